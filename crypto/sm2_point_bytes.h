// Conversion between the 64-byte big-endian point encoding (x then y) and the limb form.
#pragma once

#include <cstdint>

#include "crypto/bn256.h"
#include "include/pemra.h"

namespace crypto_internal {

// One coordinate of the encoding; a point is x then y.
constexpr uint32_t SM2_COORDINATE_SIZE = 32;
static_assert(2 * SM2_COORDINATE_SIZE == SM2_PUBLIC_KEY_SIZE);

inline void point_from_bytes(ec_point* point, const uint8_t* bytes) {
    bn_from_bytes(point->x, bytes);
    bn_from_bytes(point->y, bytes + SM2_COORDINATE_SIZE);
}

inline void point_to_bytes(uint8_t* bytes, const ec_point* point) {
    bn_from_bytes(bytes, point->x);
    bn_from_bytes(bytes + SM2_COORDINATE_SIZE, point->y);
}

}  // namespace crypto_internal
