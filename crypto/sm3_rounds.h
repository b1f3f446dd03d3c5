// What every SM3 compression path shares: the round constants and the order of the 64 rounds.
//
// The rounds rename the eight state words instead of moving them: a path file defines its round
// ROUND(j, a, b, c, d, e, f, g, h, wj, wpj), which rotates B and F in place, adds into D and H
// and leaves the new A in D and the new E in H; the statement PRE(j) that runs before round j;
// and W(j), WP(j), the message words W_j and W'_j. SM3_ROUNDS64(ROUND) then runs the 64 rounds
// in a scope that holds the words a to h.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace crypto_internal {

// T_j <<< (j mod 32).
inline constexpr std::array<uint32_t, 64> kSm3RoundConstants = [] {
    std::array<uint32_t, 64> k{};
    for (int j = 0; j < 64; ++j)
        k[static_cast<size_t>(j)] = std::rotl(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j % 32);
    return k;
}();

}  // namespace crypto_internal

// Four rounds from j.
#define SM3_ROUND4(ROUND, j)                                         \
    PRE((j) + 0);                                                    \
    ROUND((j) + 0, a, b, c, d, e, f, g, h, W((j) + 0), WP((j) + 0)); \
    PRE((j) + 1);                                                    \
    ROUND((j) + 1, d, a, b, c, h, e, f, g, W((j) + 1), WP((j) + 1)); \
    PRE((j) + 2);                                                    \
    ROUND((j) + 2, c, d, a, b, g, h, e, f, W((j) + 2), WP((j) + 2)); \
    PRE((j) + 3);                                                    \
    ROUND((j) + 3, b, c, d, a, f, g, h, e, W((j) + 3), WP((j) + 3))

#define SM3_ROUNDS64(ROUND) \
    SM3_ROUND4(ROUND, 0);   \
    SM3_ROUND4(ROUND, 4);   \
    SM3_ROUND4(ROUND, 8);   \
    SM3_ROUND4(ROUND, 12);  \
    SM3_ROUND4(ROUND, 16);  \
    SM3_ROUND4(ROUND, 20);  \
    SM3_ROUND4(ROUND, 24);  \
    SM3_ROUND4(ROUND, 28);  \
    SM3_ROUND4(ROUND, 32);  \
    SM3_ROUND4(ROUND, 36);  \
    SM3_ROUND4(ROUND, 40);  \
    SM3_ROUND4(ROUND, 44);  \
    SM3_ROUND4(ROUND, 48);  \
    SM3_ROUND4(ROUND, 52);  \
    SM3_ROUND4(ROUND, 56);  \
    SM3_ROUND4(ROUND, 60)
