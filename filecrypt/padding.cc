/*
 * Implements the 0x80 and PKCS#7 paddings over caller buffers, each adjusting *length in place.
 */
#include "filecrypt/padding.h"

#include <cstring>

namespace {
constexpr uint32_t kLargestPkcs7Count = 16;
}

void pad_80(uint8_t* buffer, uint32_t* length, uint32_t block_size) {
    // Example, block 16: length 21 gives pad 11 and length 32; length 32 gives a full 16-byte pad.
    const uint32_t pad = block_size - *length % block_size;
    buffer[*length] = 0x80;
    std::memset(buffer + *length + 1, 0, pad - 1);
    *length += pad;
}

void unpad_80(const uint8_t* buffer, uint32_t* length) {
    // Scanning back from the end means a 0x80 in the data before the padding is never taken.
    for (uint32_t i = *length; i > 0; --i) {
        if (buffer[i - 1] == 0x80) {
            *length = i - 1;
            return;
        }
    }
}

uint32_t PadIso7816(uint8_t* buffer, uint32_t* length, uint32_t block_size) {
    pad_80(buffer, length, block_size);
    return *length;
}

uint32_t PadPkcs7(uint8_t* buffer, uint32_t* length, uint32_t block_size) {
    const uint32_t pad = block_size - *length % block_size;
    std::memset(buffer + *length, static_cast<int>(pad), pad);
    *length += pad;
    return *length;
}

int32_t UnpadPkcs7(uint8_t* buffer, uint32_t* length) {
    if (*length == 0) return -1;
    const uint32_t count = buffer[*length - 1];
    // Example: length 32 ending in 0x05 zeroes bytes 27 to 31 and leaves length 27.
    if (count == 0 || count > kLargestPkcs7Count || count > *length) return -1;
    std::memset(buffer + *length - count, 0, count);
    *length -= count;
    return 0;
}
