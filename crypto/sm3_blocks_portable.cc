// SM3's compression in portable C++, on any CPU.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/byte_access.h"
#include "crypto/secure_wipe.h"
#include "crypto/sm3.h"
#include "crypto/sm3_internal.h"
#include "crypto/sm3_rounds.h"

namespace crypto_internal {
namespace {

// Applied to TT2 in each round to give the new E, which SM3_ROUND leaves in h.
inline uint32_t p0(uint32_t x) {
    return x ^ std::rotl(x, 9) ^ std::rotl(x, 17);
}
// Used only by SM3_EXPAND, on the XOR of W_{j-16}, W_{j-9} and W_{j-3} <<< 15.
inline uint32_t p1(uint32_t x) {
    return x ^ std::rotl(x, 15) ^ std::rotl(x, 23);
}

// W_{j+4} from the 16-word window w (indexed mod 16), stored over W_{j-12}.
#define SM3_EXPAND(j)                                                                   \
    w[((j) + 4) & 15] =                                                                 \
        p1(w[((j) + 4) & 15] ^ w[((j) + 11) & 15] ^ std::rotl(w[((j) + 1) & 15], 15)) ^ \
        std::rotl(w[((j) + 7) & 15], 7) ^ w[((j) + 14) & 15]

// SS2 is ss1 ^ a12, added into d with FF and W'_j to make the new A; j is always a literal, so the
// j < 16 choice of FF and GG folds away.
#define SM3_ROUND(j, a, b, c, d, e, f, g, h, wj, wpj)                           \
    do {                                                                        \
        const uint32_t a12 = std::rotl(a, 12);                                  \
        const uint32_t ss1 = std::rotl(a12 + e + kSm3RoundConstants[j], 7);     \
        const uint32_t ff = (j) < 16 ? (a ^ b ^ c) : ((a & b) | (c & (a | b))); \
        const uint32_t gg = (j) < 16 ? (e ^ f ^ g) : (((f ^ g) & e) ^ g);       \
        d += ff + (ss1 ^ a12) + (wpj);                                          \
        h = p0(h + gg + ss1 + (wj));                                            \
        b = std::rotl(b, 9);                                                    \
        f = std::rotl(f, 19);                                                   \
    } while (0)

}  // namespace

void sm3_blocks_portable(uint32_t state[8], const uint8_t* data, size_t n) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // The message words; the expansion runs four words ahead of the rounds: W_{j+4} is made in
    // round j.
    uint32_t w[16];
    for (; n > 0; --n, data += SM3_BLOCK_SIZE) {
        // Kept for the feed-forward after the 64 rounds, V_{i+1} = ABCDEFGH ^ V_i.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
        for (int i = 0; i < 16; ++i) w[i] = bytes::load_be32(data + 4 * i);
// Round j reads W_{j+4} through WP(j), so expansion starts at round 12: PRE(12) writes W_16 into
// w[0] from W_0, W_7, W_13, W_3 and W_10, and PRE(63) makes the last, W_67.
#define PRE(j) \
    if ((j) >= 12) SM3_EXPAND(j)
#define W(j) w[(j)&15]
// W'_j = W_j ^ W_{j+4}, whose second word PRE(j) has just stored in the slot of W_{j-12}.
#define WP(j) (w[(j)&15] ^ w[((j) + 4) & 15])
        SM3_ROUNDS64(SM3_ROUND);
#undef PRE
#undef W
#undef WP
        a ^= a0, b ^= b0, c ^= c0, d ^= d0, e ^= e0, f ^= f0, g ^= g0, h ^= h0;
    }
    state[0] = a, state[1] = b, state[2] = c, state[3] = d;
    state[4] = e, state[5] = f, state[6] = g, state[7] = h;
    // w holds message words of the last block; with n == 0 it was never written and state is
    // stored back unchanged.
    secure_wipe(w, sizeof w);
}

}  // namespace crypto_internal

#undef SM3_ROUND
#undef SM3_EXPAND
