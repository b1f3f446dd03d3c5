/*
 * Tests the block padding of filecrypt/padding.h. PadIso7816 writes a 0x80 marker and zeros up to
 * the next multiple of the block. PadPkcs7 appends count bytes that each hold the count.
 * UnpadPkcs7 strips valid PKCS#7 padding and zeroes it. Each padder updates the length through its
 * pointer and returns the same new length. Bad counts make UnpadPkcs7 return -1 and change
 * nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filecrypt/padding.h"

namespace {

TEST(PadIso7816, MarkerThenZerosAWholeBlockWhenAligned) {
    for (uint32_t length : {0u, 1u, 511u, 512u, 700u}) {
        // length + 512 leaves room for the longest pad, a whole block when length is already
        // aligned. The 0xAB filler shows which bytes the pad wrote.
        std::vector<uint8_t> buffer(length + 512, 0xAB);
        uint32_t n = length;
        const uint32_t padded = PadIso7816(buffer.data(), &n, 512);
        EXPECT_EQ(padded, n);
        // The length always moves past itself: 0 and 511 pad to 512, 512 and 700 pad to 1024.
        EXPECT_EQ(n, (length / 512 + 1) * 512) << length;
        EXPECT_EQ(buffer[length], 0x80);
        for (uint32_t i = length + 1; i < n; ++i) ASSERT_EQ(buffer[i], 0);
    }
}

TEST(PadPkcs7, CountBytesOfTheCount) {
    for (uint32_t length : {0u, 1u, 15u, 16u, 17u}) {
        std::vector<uint8_t> buffer(length + 16, 0xAB);
        uint32_t n = length;
        EXPECT_EQ(PadPkcs7(buffer.data(), &n, 16), n);
        // For example, 17 gives 16 - 1 = 15 bytes of value 15, and 16 gives a whole block of
        // sixteen 16s.
        const uint32_t count = 16 - length % 16;
        EXPECT_EQ(n, length + count);
        for (uint32_t i = length; i < n; ++i) ASSERT_EQ(buffer[i], count);
    }
}

TEST(UnpadPkcs7, RemovesAndZeroesThePadding) {
    std::vector<uint8_t> buffer = {1, 2, 3, 4, 4, 4, 4};
    uint32_t n = 7;
    // The last byte, 4, names four padding bytes, so 7 - 4 = 3 data bytes remain.
    ASSERT_EQ(UnpadPkcs7(buffer.data(), &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0}));
}

// A count of 0, above the block or above the length is refused without touching anything.
TEST(UnpadPkcs7, RefusesBadCounts) {
    const std::vector<std::vector<uint8_t>> cases = {
        {1, 2, 0}, {5, 5, 17}, {3, 3}, {}, {0xFF},
    };
    for (const auto& original : cases) {
        // A guard byte behind the buffer shows any write outside it.
        std::vector<uint8_t> buffer = original;
        buffer.push_back(0x5A);
        uint32_t n = static_cast<uint32_t>(original.size());
        EXPECT_EQ(UnpadPkcs7(buffer.data(), &n), -1);
        EXPECT_EQ(n, original.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end() - 1), original);
        EXPECT_EQ(buffer.back(), 0x5A);
    }
}

}  // namespace
