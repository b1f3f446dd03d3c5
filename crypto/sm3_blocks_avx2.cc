// SM3 with AVX2 and BMI2: the rounds in general registers (crypto/sm3_vector_rounds.h), the
// message schedules on YMM. Long runs expand eight blocks at a time, one a lane, while the rounds
// run on the previous eight; shorter runs expand two at a time.
#include "crypto/sm3_internal.h"

#if SM3_HAVE_VECTOR_PATHS

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/sm3.h"
#include "crypto/sm3_rounds.h"

#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")

#include "crypto/sm3_vector_rounds.h"

namespace crypto_internal {
namespace {

// Rotations as two shifts and an OR.
struct Avx2Ops {
    template <int N>
    static __m256i rol(__m256i x) {
        return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
    }
    static __m256i xor3(__m256i a, __m256i b, __m256i c) {
        return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
    }
};

// Runs from this many blocks on take eight lanes: below, the first group's expansion, which no
// rounds hide, costs more than the lanes save.
constexpr size_t kEightLaneRun = 32;

// The message schedules of up to eight blocks, lane-interleaved: W_j of lane l at
// words[8 * j + l], W'_j at words[kWp + 8 * j + l]. Steps may run four words past the end
// (W_68..W_71, W'_64..W'_67); those words are never read by a round.
struct Schedule {
    static constexpr size_t kWp = 72 * 8;
    uint32_t words[kWp + 68 * 8];
};

inline __m256i load8(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store8(uint32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// W_0..W_15 of `lanes` (1 to 8) consecutive blocks, and W'_0..W'_11; unused lanes repeat the last
// block. Each half of the blocks' words is an 8 x 8 transposition.
void load_schedule(Schedule& s, const uint8_t* data, size_t lanes) {
    const __m256i byte_swap =
        _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                         4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int half = 0; half < 2; ++half) {
        __m256i r[8];
        for (size_t l = 0; l < 8; ++l) {
            const uint8_t* block = data + SM3_BLOCK_SIZE * (l < lanes ? l : lanes - 1);
            r[l] = _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * half)), byte_swap);
        }
        __m256i t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
            u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
            u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
            u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        uint32_t* w = s.words + 8 * 8 * half;
        for (int k = 0; k < 4; ++k) {
            store8(w + 8 * k, _mm256_permute2x128_si256(u[k], u[k + 4], 0x20));
            store8(w + 8 * (k + 4), _mm256_permute2x128_si256(u[k], u[k + 4], 0x31));
        }
    }
    for (int j = 0; j < 12; ++j)
        store8(s.words + Schedule::kWp + 8 * j,
               _mm256_xor_si256(load8(s.words + 8 * j), load8(s.words + 8 * (j + 4))));
}

// One expansion step: W_j and W'_{j-4} (16 <= j <= 71) for all lanes, wj pointing at W_j.
inline void expand_step(uint32_t* wj) {
    const __m256i t = _mm256_xor_si256(_mm256_xor_si256(load8(wj - 8 * 16), load8(wj - 8 * 9)),
                                       Avx2Ops::rol<15>(load8(wj - 8 * 3)));
    const __m256i p1 =
        _mm256_xor_si256(_mm256_xor_si256(t, Avx2Ops::rol<15>(t)), Avx2Ops::rol<23>(t));
    const __m256i w = _mm256_xor_si256(_mm256_xor_si256(p1, Avx2Ops::rol<7>(load8(wj - 8 * 13))),
                                       load8(wj - 8 * 6));
    store8(wj, w);
    store8(wj + Schedule::kWp - 8 * 4, _mm256_xor_si256(load8(wj - 8 * 4), w));
}

// Groups of eight blocks: the rounds run lane by lane on one group's schedule while the vector
// unit expands the next group's, seven steps per block, so the expansion costs no round time.
// Aligned so that the placement of the rounds in the instruction cache does not depend on the
// link: some placements cost a quarter of the speed.
__attribute__((aligned(64))) void eight_lanes(uint32_t state[8], const uint8_t* data, size_t n) {
    Schedule schedules[2];
    size_t lanes = n < 8 ? n : 8;
    load_schedule(schedules[0], data, lanes);
    for (int j = 16; j < 68; ++j) expand_step(schedules[0].words + 8 * j);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    int current = 0;
    for (;; current ^= 1) {
        lanes = n < 8 ? n : 8;
        const size_t rest = n - lanes;
        const Schedule& now = schedules[current];
        Schedule& next = schedules[current ^ 1];
        // During the last group the steps run on zeros, which expand to zeros.
        if (rest > 0)
            load_schedule(next, data + SM3_BLOCK_SIZE * lanes, rest < 8 ? rest : 8);
        else
            wipe_schedule(next);
        for (size_t l = 0; l < lanes; ++l) {
            const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
            const uint32_t* w = now.words + l;
            const uint32_t* wp = w + Schedule::kWp;
            uint32_t* step = next.words + 8 * (16 + 7 * l);
#define PRE(j) \
    if ((j) % 9 == 4) expand_step(step + 8 * ((j) / 9))
#define W(j) w[8 * (j)]
#define WP(j) wp[8 * (j)]
            SM3_ROUNDS64(SM3_ROUND_BMI2);
#undef PRE
#undef W
#undef WP
            a ^= a0, b ^= b0, c ^= c0, d ^= d0, e ^= e0, f ^= f0, g ^= g0, h ^= h0;
        }
        if (rest == 0) break;
        data += SM3_BLOCK_SIZE * lanes;
        n = rest;
    }
    state[0] = a, state[1] = b, state[2] = c, state[3] = d;
    state[4] = e, state[5] = f, state[6] = g, state[7] = h;
    wipe_schedule(schedules[current]);
}

}  // namespace

void sm3_blocks_avx2(uint32_t state[8], const uint8_t* data, size_t n) {
    if (n >= kEightLaneRun) {
        eight_lanes(state, data, n);
    } else {
        sm3_blocks_in_pairs<Avx2Ops>(state, data, n);
    }
}

}  // namespace crypto_internal

#pragma GCC pop_options

#endif
