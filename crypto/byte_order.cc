/*
 * Detects host byte order by inspecting the bytes of a stored 16-bit value, swaps 32-bit values
 * according to that test, and reverses byte ranges in place.
 */
#include "crypto/byte_order.h"

#include <cstring>

namespace crypto_internal {

bool host_is_big_endian() {
    const uint16_t probe = 0x0031;
    uint8_t bytes[2];
    std::memcpy(bytes, &probe, sizeof bytes);
    // On a big-endian host, the low-order byte sits second in memory.
    return bytes[1] == 0x31;
}

bool host_is_little_endian() {
    return !host_is_big_endian();
}

namespace {

void reverse_bytes(uint8_t* buffer, uint32_t n) {
    for (uint32_t i = 0; i < n / 2; ++i) {
        uint8_t t = buffer[i];
        buffer[i] = buffer[n - 1 - i];
        buffer[n - 1 - i] = t;
    }
}

uint32_t swap32(uint32_t v) {
    // Reverses the four bytes, so 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0x0000ff00u) | ((v << 8) & 0x00ff0000u) | (v << 24);
}

}  // namespace

uint32_t to_little_endian32(uint32_t value) {
    return host_is_big_endian() ? swap32(value) : value;
}

uint32_t to_big_endian32(uint32_t value) {
    return host_is_big_endian() ? value : swap32(value);
}

void reverse_16_bytes(uint8_t* buffer) {
    reverse_bytes(buffer, 16);
}

void reverse_bytes_if_little_endian(uint8_t* buffer, uint32_t n) {
    if (host_is_little_endian()) reverse_bytes(buffer, n);
}

}  // namespace crypto_internal
