// The block paddings of the file functions: the system's 0x80 padding, which every file format
// ends its data with, and PKCS#7, which the software card's buffer envelope uses.
#pragma once

#include <cstdint>

// Appends 0x80 and zeros up to the next multiple of block_size (> 0), a whole block when length
// already is one; length grows by the pad. buffer must hold length + pad bytes.
void pad_80(uint8_t* buffer, uint32_t* length, uint32_t block_size);

// Sets length to the index of the last 0x80 byte; without one, length stays.
void unpad_80(const uint8_t* buffer, uint32_t* length);

// pad_80 under the envelope's name: returns the new length, also written to *length.
uint32_t PadIso7816(uint8_t* buffer, uint32_t* length, uint32_t block_size);

// Appends n bytes of value n, n = block_size - length % block_size (1..block_size).
uint32_t PadPkcs7(uint8_t* buffer, uint32_t* length, uint32_t block_size);
// Removes the padding whose count is the last byte: those bytes are zeroed and the length cut.
// 0; -1 when the count is 0, above 16 (the SM4 block) or above the length, with nothing changed.
int32_t UnpadPkcs7(uint8_t* buffer, uint32_t* length);
