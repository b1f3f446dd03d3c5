// The SM3 compression paths behind sm3_update and sm3_final, and their choice: the portable one
// and, on x86-64, the vector paths (a file each), exposed so that tests and benchmarks can run
// every one.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define SM3_HAVE_VECTOR_PATHS 1
#else
#define SM3_HAVE_VECTOR_PATHS 0
#endif

namespace crypto_internal {

enum class Sm3Path : uint8_t {
    kPortable,  // C++, on any CPU
    kAvx2,      // rounds with BMI2, message schedules with AVX2
    kAvx512,    // rounds with BMI2, message schedules with AVX-512VL's rotations and XOR
};

// Compresses n consecutive 64-byte blocks of data into state (GB/T 32905's CF once a block).
// Every path gives the same state.
using Sm3BlocksFn = void (*)(uint32_t state[8], const uint8_t* data, size_t n);

void sm3_blocks_portable(uint32_t state[8], const uint8_t* data, size_t n);
#if SM3_HAVE_VECTOR_PATHS
void sm3_blocks_avx2(uint32_t state[8], const uint8_t* data, size_t n);
void sm3_blocks_avx512(uint32_t state[8], const uint8_t* data, size_t n);
#endif

// The function of a path, null when the build has no such path.
Sm3BlocksFn sm3_blocks_for(Sm3Path path);
// Whether this CPU (and build) can run path.
bool sm3_path_supported(Sm3Path path);
const char* sm3_path_name(Sm3Path path);

}  // namespace crypto_internal
