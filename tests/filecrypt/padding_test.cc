/*
 * Tests the 0x80-marker padding of pad_80 and unpad_80 together with PadIso7816, PadPkcs7 and
 * UnpadPkcs7. expect_80_padding runs any padder with the (buffer, &length, block) shape over a
 * table of PadCase rows. That lets pad_80 and a lambda around PadIso7816 share one check of the
 * length, the marker, the zeros and the untouched data. unpad_80 takes only the buffer and its
 * length, and cuts at the last 0x80 it finds. A round trip therefore keeps data that itself ends
 * in 0x80, because the pad's own marker always comes after it.
 */
#include "filecrypt/padding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// padded is both the length the pad must reach and the exact size of the buffer built for the
// case.
struct PadCase {
    uint32_t length;
    uint32_t block;
    uint32_t padded;
};

// Pads every case with pad(buffer, &length, block) and checks the length, the marker, the zeros
// behind it and the bytes before it.
template <class Pad>
void expect_80_padding(std::initializer_list<PadCase> cases, Pad pad) {
    for (const auto& c : cases) {
        // The 0xAA filler lets the helper tell data the pad must keep from bytes it must have
        // written.
        std::vector<uint8_t> buffer(c.padded, 0xAA);
        uint32_t length = c.length;
        pad(buffer.data(), &length, c.block);
        EXPECT_EQ(length, c.padded) << c.length;
        // The marker goes at the old length, the first byte after the data.
        EXPECT_EQ(buffer[c.length], 0x80);
        for (uint32_t i = c.length + 1; i < c.padded; ++i) ASSERT_EQ(buffer[i], 0) << i;
        for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(buffer[i], 0xAA) << i;
    }
}

TEST(Pad80, PadsToTheNextBlockAWholeBlockWhenAligned) {
    // An aligned length such as 4096 or 16 gets a whole extra block, so the marker always has a
    // byte of its own.
    expect_80_padding({{0, 4096, 4096},
                       {1, 4096, 4096},
                       {4095, 4096, 4096},
                       {4096, 4096, 8192},
                       {5, 16, 16},
                       {16, 16, 32}},
                      pad_80);
}

TEST(Unpad80, CutsAtTheLastMarker) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t expected;
    };
    // The expected value is the length left after the cut, which is the index of the last 0x80, or
    // the whole size when there is none.
    const Case cases[] = {
        {{0x01, 0x80, 0x00, 0x00}, 1},
        {{0x80, 0x80, 0x00}, 1},        // data ending in 0x80 keeps it
        {{0x80, 0x00, 0x80, 0x33}, 2},  // bytes after the last marker are not examined
        {{0x01, 0x02, 0x03}, 3},        // no marker: the whole length stays
        {{0x80}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        uint32_t length = static_cast<uint32_t>(c.data.size());
        // unpad_80 never learns the block size; it works only from the bytes and the length.
        unpad_80(c.data.data(), &length);
        EXPECT_EQ(length, c.expected);
    }
}

TEST(Pad80, RoundTripKeepsTrailingMarkerBytes) {
    // 32 zero bytes give room for padding 3 bytes up to 16.
    std::vector<uint8_t> buffer(32, 0);
    const uint8_t data[] = {0x80, 0x11, 0x80};
    std::memcpy(buffer.data(), data, sizeof data);
    uint32_t length = sizeof data;
    // Trace: length 3 pads to 16, with the marker at index 3 and zeros at 4 to 15. unpad_80 then
    // finds that marker last and sets length back to 3, keeping the data's own 0x80 at index 2.
    pad_80(buffer.data(), &length, 16);
    unpad_80(buffer.data(), &length);
    EXPECT_EQ(length, sizeof data);
}

TEST(PadIso7816, MarkerThenZerosAWholeBlockWhenAligned) {
    expect_80_padding(
        {{0, 512, 512}, {1, 512, 512}, {511, 512, 512}, {512, 512, 1024}, {700, 512, 1024}},
        [](uint8_t* buffer, uint32_t* length, uint32_t block) {
            // The returned length must match the one written through the pointer, which the helper
            // then checks against the table.
            const uint32_t padded = PadIso7816(buffer, length, block);
            EXPECT_EQ(padded, *length);
        });
}

TEST(PadPkcs7, CountBytesOfTheCount) {
    struct Case {
        uint32_t length;
        uint32_t padded;
        uint8_t value;  // of every byte appended
    };
    const Case cases[] = {
        {0, 16, 0x10}, {1, 16, 0x0F}, {15, 16, 0x01}, {16, 32, 0x10}, {17, 32, 0x0F}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(c.padded, 0xAB);
        uint32_t length = c.length;
        EXPECT_EQ(PadPkcs7(buffer.data(), &length, 16), c.padded) << c.length;
        EXPECT_EQ(length, c.padded) << c.length;
        // The data before the pad must keep its 0xAB filler; only the appended bytes take the
        // count.
        for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;
        for (uint32_t i = c.length; i < c.padded; ++i) ASSERT_EQ(buffer[i], c.value) << i;
    }
}

TEST(UnpadPkcs7, RemovesAndZeroesThePadding) {
    std::vector<uint8_t> buffer = {1, 2, 3, 4, 4, 4, 4};
    uint32_t n = 7;
    // The final byte 4 is both the count and the value of the four bytes it removes; they are
    // zeroed, not just dropped.
    ASSERT_EQ(UnpadPkcs7(buffer.data(), &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0}));
}

// A count of 0, above the block or above the length is refused without touching anything.
TEST(UnpadPkcs7, RefusesBadCounts) {
    // Count 0, count 17 above the block, count 3 above a length of 2, an empty buffer, and 0xFF
    // above everything.
    const std::vector<std::vector<uint8_t>> cases = {
        {1, 2, 0}, {5, 5, 17}, {3, 3}, {}, {0xFF},
    };
    for (const auto& original : cases) {
        // A guard byte behind the buffer shows any write outside it.
        std::vector<uint8_t> buffer = original;
        // The guard byte is outside the length given, so it must stay 0x5A unless UnpadPkcs7
        // writes past n.
        buffer.push_back(0x5A);
        uint32_t n = static_cast<uint32_t>(original.size());
        EXPECT_EQ(UnpadPkcs7(buffer.data(), &n), -1);
        EXPECT_EQ(n, original.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end() - 1), original);
        EXPECT_EQ(buffer.back(), 0x5A);
    }
}

}  // namespace
