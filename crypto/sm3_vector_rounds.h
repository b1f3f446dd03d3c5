// The SM3 rounds and message schedules that the vector paths share. The rounds run in general
// registers with RORX (BMI2); the message schedules of two blocks are expanded side by side in
// the two lanes of YMM registers, written against a type Ops that gives the path's rotation
// (rol<N>) and three-way XOR (xor3). Each path file includes this after its target pragma;
// everything here has internal linkage, and it includes no standard header (which would then be
// compiled for the path's target): the path file includes <immintrin.h>, <cstddef>, <cstdint>,
// sm3.h and sm3_rounds.h first.
#pragma once

namespace crypto_internal {
namespace {

// Round J of GB/T 32905 on the named words (crypto/sm3_rounds.h), in a fixed instruction order: the
// chain from E to the new E (SS1, GG, the sum, P0) comes first, the rest fills in around it. The
// compiler's own order costs about 20%. The rounds from 16 on differ in GG and FF alone.
#define SM3_BMI2_HEAD                                \
    "rorx $20, %[a], %[t1]\n\t"    /* A <<< 12 */    \
    "lea %c[k](%q[t1]), %[t2]\n\t" /* + T_j <<< j */ \
    "mov %[f], %[t3]\n\t"                            \
    "xor %[g], %[t3]\n\t"                            \
    "add %[w], %[h]\n\t" /* H + W_j */               \
    "add %[e], %[t2]\n\t"
#define SM3_BMI2_GG_XOR                   \
    "xor %[e], %[t3]\n\t"        /* GG */ \
    "rorx $25, %[t2], %[t2]\n\t" /* SS1 */
#define SM3_BMI2_GG_CHOOSE                 \
    "and %[e], %[t3]\n\t"                  \
    "rorx $25, %[t2], %[t2]\n\t" /* SS1 */ \
    "xor %[g], %[t3]\n\t"        /* GG = ((F ^ G) & E) ^ G */
#define SM3_BMI2_MIDDLE                  \
    "add %[t3], %[h]\n\t"                \
    "add %[t2], %[h]\n\t"  /* TT2 */     \
    "xor %[t2], %[t1]\n\t" /* SS2 */     \
    "rorx $23, %[h], %[t3]\n\t"          \
    "rorx $15, %[h], %[t4]\n\t"          \
    "xor %[t4], %[t3]\n\t"               \
    "xor %[t3], %[h]\n\t" /* P0(TT2) */  \
    "add %[wp], %[d]\n\t" /* D + W'_j */ \
    "mov %[a], %[t3]\n\t"
#define SM3_BMI2_FF_XOR   \
    "xor %[b], %[t3]\n\t" \
    "xor %[c], %[t3]\n\t" /* FF */
#define SM3_BMI2_FF_MAJORITY \
    "or %[b], %[t3]\n\t"     \
    "and %[c], %[t3]\n\t"    \
    "mov %[a], %[t4]\n\t"    \
    "and %[b], %[t4]\n\t"    \
    "or %[t4], %[t3]\n\t" /* FF = (A & B) | (C & (A | B)) */
#define SM3_BMI2_TAIL                        \
    "add %[t3], %[d]\n\t"                    \
    "add %[t1], %[d]\n\t"      /* TT1 */     \
    "rorx $23, %[b], %[b]\n\t" /* B <<< 9 */ \
    "rorx $13, %[f], %[f]"     /* F <<< 19 */
#define SM3_BMI2_OPERANDS                                                                 \
    : [b] "+r"(b), [d] "+r"(d), [f] "+r"(f), [h] "+r"(h), [t1] "=&r"(t1), [t2] "=&r"(t2),       \
      [t3] "=&r"(t3), [t4] "=&r"(t4)                                                            \
    : [a] "r"(a), [c] "r"(c), [e] "r"(e), [g] "r"(g), [w] "m"(wj), [wp] "m"(wpj),               \
      [k] "i"(static_cast<int32_t>(kSm3RoundConstants[J]))                                      \
    : "cc"

template <int J>
__attribute__((always_inline)) inline void round_bmi2(uint32_t a, uint32_t& b, uint32_t c,
                                                      uint32_t& d, uint32_t e, uint32_t& f,
                                                      uint32_t g, uint32_t& h, const uint32_t& wj,
                                                      const uint32_t& wpj) {
    uint32_t t1, t2, t3, t4;
    if constexpr (J < 16) {
        asm(SM3_BMI2_HEAD SM3_BMI2_GG_XOR SM3_BMI2_MIDDLE SM3_BMI2_FF_XOR SM3_BMI2_TAIL
                SM3_BMI2_OPERANDS);
    } else {
        asm(SM3_BMI2_HEAD SM3_BMI2_GG_CHOOSE SM3_BMI2_MIDDLE SM3_BMI2_FF_MAJORITY SM3_BMI2_TAIL
                SM3_BMI2_OPERANDS);
    }
}

#undef SM3_BMI2_HEAD
#undef SM3_BMI2_GG_XOR
#undef SM3_BMI2_GG_CHOOSE
#undef SM3_BMI2_MIDDLE
#undef SM3_BMI2_FF_XOR
#undef SM3_BMI2_FF_MAJORITY
#undef SM3_BMI2_TAIL
#undef SM3_BMI2_OPERANDS

#define SM3_ROUND_BMI2(j, a, b, c, d, e, f, g, h, wj, wpj) \
    round_bmi2<(j)>(a, b, c, d, e, f, g, h, wj, wpj)

// The message schedules of two blocks side by side, in groups of four words, so that one YMM
// register holds a group of both: W_j of block b at w[8 * (j / 4) + 4 * b + j % 4], and W'_j
// likewise in wp.
struct PairSchedule {
    uint32_t w[8 * 17];
    uint32_t wp[8 * 16];
};

// The expansion of a PairSchedule, four words of both blocks a step.
template <class Ops>
class PairExpansion {
  public:
    // W_0..W_15 of the blocks at first and second (second may be first), and W'_0..W'_11. The
    // first block's words are stored from its own loads: its rounds start at once, while the
    // second block's loads may wait for the stores that just wrote it (a padding block).
    PairExpansion(PairSchedule& s, const uint8_t* first, const uint8_t* second) : s_(s) {
        const __m128i byte_swap =
            _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        __m128i lo[4], hi[4];
        for (int k = 0; k < 4; ++k) {
            lo[k] = _mm_shuffle_epi8(load(first + 16 * k), byte_swap);
            hi[k] = _mm_shuffle_epi8(load(second + 16 * k), byte_swap);
            store(s_.w + 8 * k, lo[k]);
            store(s_.w + 8 * k + 4, hi[k]);
            x_[k] = _mm256_set_m128i(hi[k], lo[k]);
        }
        for (int k = 0; k < 3; ++k) {
            store(s_.wp + 8 * k, _mm_xor_si128(lo[k], lo[k + 1]));
            store(s_.wp + 8 * k + 4, _mm_xor_si128(hi[k], hi[k + 1]));
        }
    }

    // Step k (0 to 12): W_{16+4k}..W_{19+4k} and W'_{12+4k}..W'_{15+4k}.
    void step(int k) {
        // W_j = P1(W_{j-16} ^ W_{j-9} ^ (W_{j-3} <<< 15)) ^ (W_{j-13} <<< 7) ^ W_{j-6} for four
        // j at once; the fourth needs the first, W_j, as its W_{j-3}: it is added in afterwards,
        // P1 being linear.
        const __m256i w9 = _mm256_alignr_epi8(x_[2], x_[1], 12);
        const __m256i w3 = _mm256_srli_si256(x_[3], 4);
        const __m256i w13 = _mm256_alignr_epi8(x_[1], x_[0], 12);
        const __m256i w6 = _mm256_alignr_epi8(x_[3], x_[2], 8);
        __m256i w = p1(Ops::xor3(x_[0], w9, Ops::template rol<15>(w3)));
        w = Ops::xor3(w, Ops::template rol<7>(w13), w6);
        w = _mm256_xor_si256(w, p1(Ops::template rol<15>(_mm256_slli_si256(w, 12))));
        store(s_.w + 8 * (4 + k), w);
        store(s_.wp + 8 * (3 + k), _mm256_xor_si256(x_[3], w));
        x_[0] = x_[1];
        x_[1] = x_[2];
        x_[2] = x_[3];
        x_[3] = w;
    }

  private:
    static __m256i p1(__m256i x) {
        return Ops::xor3(x, Ops::template rol<15>(x), Ops::template rol<23>(x));
    }
    static __m128i load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(uint32_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static void store(uint32_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

    PairSchedule& s_;
    __m256i x_[4];  // W_{j-16..j-13}, W_{j-12..j-9}, W_{j-8..j-5}, W_{j-4..j-1} for the next j
};

// Clears schedules, which hold message words, with vector stores that can run beside the last
// rounds. The asm after each store keeps the stores from being dropped as dead or merged into a
// string instruction, which would start only after the rounds.
template <class Schedule>
inline void wipe_schedule(Schedule& s) {
    static_assert(sizeof s % 32 == 0);
    auto* p = reinterpret_cast<uint8_t*>(&s);
    for (size_t i = 0; i < sizeof s; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_setzero_si256());
        asm volatile("" : : "r"(p + i) : "memory");
    }
}

// n blocks, two at a time: the rounds of the first block of a pair run while the vector unit
// expands the schedules of both, and those of the second on the finished schedule.
template <class Ops>
inline void sm3_blocks_in_pairs(uint32_t state[8], const uint8_t* data, size_t n) {
    if (n == 0) return;
    alignas(32) PairSchedule s;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (;;) {
        const size_t blocks = n < 2 ? n : 2;
        PairExpansion<Ops> expansion(s, data, data + SM3_BLOCK_SIZE * (blocks - 1));
        for (size_t block = 0; block < blocks; ++block) {
            const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
            const uint32_t* w = s.w + 4 * block;
            const uint32_t* wp = s.wp + 4 * block;
            // Step k makes W_{16+4k}, which round 12 + 4k needs first.
#define PRE(j) \
    if (block == 0 && (j) % 4 == 0 && (j) / 4 < 13) expansion.step((j) / 4)
#define W(j) w[8 * ((j) / 4) + (j) % 4]
#define WP(j) wp[8 * ((j) / 4) + (j) % 4]
            SM3_ROUNDS64(SM3_ROUND_BMI2);
#undef PRE
#undef W
#undef WP
            a ^= a0, b ^= b0, c ^= c0, d ^= d0, e ^= e0, f ^= f0, g ^= g0, h ^= h0;
        }
        n -= blocks;
        if (n == 0) break;
        data += SM3_BLOCK_SIZE * blocks;
    }
    state[0] = a, state[1] = b, state[2] = c, state[3] = d;
    state[4] = e, state[5] = f, state[6] = g, state[7] = h;
    wipe_schedule(s);
}

}  // namespace
}  // namespace crypto_internal
