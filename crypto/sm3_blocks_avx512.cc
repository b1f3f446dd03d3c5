// SM3 with AVX-512VL and BMI2: the rounds in general registers (crypto/sm3_vector_rounds.h), the
// message schedules of two blocks at a time on YMM with VPROLD and VPTERNLOGD, which leave the
// rounds enough of the core that every run goes at the rounds' own pace.
#include "crypto/sm3_internal.h"

#if SM3_HAVE_VECTOR_PATHS

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/sm3.h"
#include "crypto/sm3_rounds.h"

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl,bmi,bmi2")

#include "crypto/sm3_vector_rounds.h"

namespace crypto_internal {
namespace {

struct Avx512Ops {
    template <int N>
    static __m256i rol(__m256i x) {
        return _mm256_rol_epi32(x, N);
    }
    static __m256i xor3(__m256i a, __m256i b, __m256i c) {
        return _mm256_ternarylogic_epi32(a, b, c, 0x96);
    }
};

}  // namespace

void sm3_blocks_avx512(uint32_t state[8], const uint8_t* data, size_t n) {
    sm3_blocks_in_pairs<Avx512Ops>(state, data, n);
}

}  // namespace crypto_internal

#pragma GCC pop_options

#endif
