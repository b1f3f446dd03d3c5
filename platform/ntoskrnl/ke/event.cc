/*
 * Each event is a flag and a condition variable under one mutex: set raises the flag and wakes
 * every waiter of a manual-reset event but only one of an auto-reset event, whose successful wait
 * lowers the flag again.
 */
#include "platform/ntoskrnl/ke/event.h"

#include <utility>

namespace ntoskrnl {

Event::Event(bool manual_reset, bool initial_state)
    : manual_reset_(manual_reset), signalled_(initial_state) {}

bool Event::set() {
    bool was;
    {
        std::lock_guard guard(lock_);
        was = std::exchange(signalled_, true);
    }
    if (manual_reset_)
        changed_.notify_all();
    else
        changed_.notify_one();
    return was;
}

bool Event::reset() {
    std::lock_guard guard(lock_);
    return std::exchange(signalled_, false);
}

bool Event::wait(Deadline until) {
    std::unique_lock guard(lock_);
    auto ready = [this] { return signalled_; };
    if (!until) {
        changed_.wait(guard, ready);
    } else if (!changed_.wait_until(guard, *until, ready)) {
        return false;
    }
    // The flag is lowered under the lock, so each set of an auto-reset event lets exactly one
    // waiter through.
    if (!manual_reset_) signalled_ = false;
    return true;
}

std::shared_ptr<Event> event_of(HANDLE handle) {
    return std::dynamic_pointer_cast<Event>(platform::handle_lookup(handle));
}

bool signal_event(HANDLE handle) {
    auto event = event_of(handle);
    if (!event) return false;
    event->set();
    return true;
}

}  // namespace ntoskrnl
