// Waiting for a state that other threads bring about: the test goes on as soon as it holds, and
// gives up only after a margin that no load on the machine reaches. For states that come about
// whatever the scheduler does, never for timing a time-out.
#pragma once

#include <chrono>
#include <thread>

inline constexpr std::chrono::milliseconds kWideMargin{30000};

// Whether done() came true within kWideMargin.
template <typename Done>
bool until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWideMargin;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}
