// Each disk ciphers its sectors in the mode and under the keys of its own OPEN: two disks in use
// at once keep their images apart in either mode, a failed OPEN on one disk leaves the other as
// it was, and a disk's keys leave the driver's memory when its image is closed, when its OPEN
// fails and when the disk is deleted. Images are read back with the OpenSSL-based XTS.
#include <algorithm>
#include <cstring>

#include "tests/driver/card_fixture.h"

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1 << 20;
constexpr size_t kSector = 512;

// A volume as a test mounts it: in card mode, or under test_key(seed).
struct Volume {
    bool card;
    uint8_t seed;
};
constexpr Volume kCardVolume{true, 0};
constexpr Volume key_volume(uint8_t seed) {
    return {false, seed};
}

// How many of the 512-byte sectors of a and b are the same.
size_t same_sectors(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t same = 0;
    for (size_t at = 0; at + kSector <= std::min(a.size(), b.size()); at += kSector)
        same += std::memcmp(a.data() + at, b.data() + at, kSector) == 0;
    return same;
}

// Whether memory holds either half of key.
bool holds_key(const std::vector<uint8_t>& memory, const Key32& key) {
    for (size_t half = 0; half < key.size(); half += key.size() / 2) {
        const auto begin = key.begin() + static_cast<ptrdiff_t>(half);
        const auto end = begin + static_cast<ptrdiff_t>(key.size() / 2);
        if (std::search(memory.begin(), memory.end(), begin, end) != memory.end()) return true;
    }
    return false;
}

class OrvikDisks : public OrvikWithCard {
  protected:
    void SetUp() override {
        OrvikWithCard::SetUp();
        a_ = disk(1);
        b_ = disk(2);
        ASSERT_NE(a_, INVALID_HANDLE_VALUE);
        ASSERT_NE(b_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        OrvikWithCard::TearDown();
        sim::kernel::watch_freed_memory({});
    }

    // The record that mounts the volume from image (1 MiB when it is made).
    MountRecord record(const Volume& volume, const std::string& image) const {
        return volume.card ? card_record(image) : soft_record(image, kMiB, volume.seed);
    }
    // The key the volume's sectors are stored under: the card's own in card mode.
    Key32 key_of(const Volume& volume) const {
        return volume.card ? volume_key_ : test_key(volume.seed);
    }
    // How many of the sectors of expected, written at offset, image holds under key.
    size_t sectors_under(const std::string& image, const Volume& volume, uint64_t offset,
                         const std::vector<uint8_t>& expected) const {
        const Key32 key = key_of(volume);
        return same_sectors(
            decrypt_sectors(folder_.read(image), key.data(), offset, expected.size()), expected);
    }
    // The extension of disk n as it is now.
    static std::vector<uint8_t> extension_of(unsigned n) {
        const std::string name = "\\Device\\orvik\\device" + std::to_string(n);
        for (const auto& device : sim::kernel::driver_devices(kService))
            if (device.name == name) return device.extension;
        ADD_FAILURE() << "no " << name;
        return {};
    }

    HANDLE a_ = INVALID_HANDLE_VALUE;
    HANDLE b_ = INVALID_HANDLE_VALUE;
};

struct PairCase {
    const char* name;
    Volume a, b;
};

class OrvikTwoDisks : public OrvikDisks, public ::testing::WithParamInterface<PairCase> {};

// A is written, then B is mounted, then both are written in turns and read back: each image
// holds its own sectors under its own key, whatever the other disk's mode and key.
TEST_P(OrvikTwoDisks, KeepTheirImagesApart) {
    const Volume a = GetParam().a, b = GetParam().b;
    constexpr size_t kHalf = 256 * kKiB, kPiece = 32 * kKiB, kSectors = kHalf / kSector;
    const std::vector<uint8_t> before = pattern(kHalf, 1), after = pattern(kHalf, 2),
                               on_b = pattern(kHalf, 3);
    ASSERT_EQ(attach(a_, record(a, "a.img")), 0u);
    ASSERT_EQ(write(a_, 0, before), 0u);
    ASSERT_EQ(attach(b_, record(b, "b.img")), 0u);
    for (size_t at = 0; at < kHalf; at += kPiece) {
        const auto piece = [at](const std::vector<uint8_t>& data) {
            return std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(at),
                                        data.begin() + static_cast<ptrdiff_t>(at + kPiece));
        };
        ASSERT_EQ(write(a_, kHalf + at, piece(after)), 0u);
        ASSERT_EQ(write(b_, at, piece(on_b)), 0u);
    }
    std::vector<uint8_t> back(kHalf);
    ASSERT_EQ(read(a_, 0, back), 0u);
    EXPECT_EQ(same_sectors(back, before), kSectors) << "A's sectors written before B's mount";
    ASSERT_EQ(read(a_, kHalf, back), 0u);
    EXPECT_EQ(same_sectors(back, after), kSectors) << "A's sectors written after B's mount";
    ASSERT_EQ(read(b_, 0, back), 0u);
    EXPECT_EQ(same_sectors(back, on_b), kSectors) << "B's sectors";
    // The card never sees a key: the frames' key field is zero.
    for (const auto& frame : card_->frames()) {
        if (frame.fpga) {
            EXPECT_TRUE(std::all_of(frame.bytes.begin() + 8, frame.bytes.begin() + 40,
                                    [](uint8_t byte) { return byte == 0; }));
        }
    }

    ASSERT_EQ(detach(a_), 0u);
    ASSERT_EQ(detach(b_), 0u);
    EXPECT_EQ(sectors_under("a.img", a, 0, before), kSectors)
        << "sectors of A's image written before B's mount, under A's key";
    EXPECT_EQ(sectors_under("a.img", a, kHalf, after), kSectors)
        << "sectors of A's image written after B's mount, under A's key";
    EXPECT_EQ(sectors_under("b.img", b, 0, on_b), kSectors) << "sectors of B's image, B's key";
}

INSTANTIATE_TEST_SUITE_P(Orvik, OrvikTwoDisks,
                         ::testing::Values(PairCase{"TwoKeys", key_volume(1), key_volume(2)},
                                           PairCase{"CardThenKey", kCardVolume, key_volume(2)},
                                           PairCase{"KeyThenCard", key_volume(1), kCardVolume}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailedOpenCase {
    const char* name;
    Volume a, b;
    void (*change)(MountRecord&);  // of B's record
    NTSTATUS status;
};

class OrvikFailedOpen : public OrvikDisks, public ::testing::WithParamInterface<FailedOpenCase> {};

// A failed OPEN on B, in whatever mode it asks for, leaves A's reads and writes as they were.
TEST_P(OrvikFailedOpen, LeavesTheOtherDiskAsItWas) {
    const Volume a = GetParam().a;
    const std::vector<uint8_t> first = pattern(64 * kKiB, 4), second = pattern(64 * kKiB, 5);
    ASSERT_EQ(attach(a_, record(a, "a.img")), 0u);
    ASSERT_EQ(write(a_, 0, first), 0u);
    MountRecord other = record(GetParam().b, "b.img");
    GetParam().change(other);
    EXPECT_EQ(attach(b_, other), error_of(GetParam().status));
    std::vector<uint8_t> back(first.size());
    ASSERT_EQ(read(a_, 0, back), 0u);
    EXPECT_EQ(same_sectors(back, first), first.size() / kSector);
    ASSERT_EQ(write(a_, first.size(), second), 0u);
    ASSERT_EQ(read(a_, first.size(), back), 0u);
    EXPECT_EQ(same_sectors(back, second), second.size() / kSector);
    ASSERT_EQ(detach(a_), 0u);
    EXPECT_EQ(sectors_under("a.img", a, 0, first), first.size() / kSector);
    EXPECT_EQ(sectors_under("a.img", a, first.size(), second), second.size() / kSector);
}

INSTANTIATE_TEST_SUITE_P(
    Orvik, OrvikFailedOpen,
    ::testing::Values(
        FailedOpenCase{"MissingImage", key_volume(1), key_volume(2),
                       [](MountRecord& r) { r.file_size = 0; }, STATUS_NO_SUCH_FILE},
        FailedOpenCase{"MissingImageBesideACardDisk", kCardVolume, key_volume(2),
                       [](MountRecord& r) { r.file_size = 0; }, STATUS_NO_SUCH_FILE},
        FailedOpenCase{"BadGuard", key_volume(1), key_volume(2),
                       [](MountRecord& r) { r.guard1 = 0; }, STATUS_INVALID_PARAMETER},
        // 120 characters do not fit the 240-byte UTF-16 buffer of the card's path.
        FailedOpenCase{
            "CardPathTooLong", key_volume(1), kCardVolume,
            [](MountRecord& r) { r.device_path = "\\GLOBAL??\\" + std::string(110, 'p'); },
            STATUS_NO_SUCH_DEVICE},
        FailedOpenCase{"NoCardThere", key_volume(1), kCardVolume,
                       [](MountRecord& r) { r.device_path = "\\GLOBAL??\\usb#no-card"; },
                       STATUS_NO_SUCH_DEVICE}),
    [](const auto& info) { return std::string(info.param.name); });

// The extension holds a disk's keys only while its image is attached: not after an OPEN that
// failed, nor after the CLOSE.
TEST_F(OrvikDisks, TheKeysLeaveTheExtensionWithTheImage) {
    const Key32 key = test_key(1);
    EXPECT_EQ(attach(a_, soft_record("none.img", 0, 1)), error_of(STATUS_NO_SUCH_FILE));
    EXPECT_FALSE(holds_key(extension_of(1), key)) << "after a failed OPEN";
    ASSERT_EQ(attach(a_, soft_record("a.img", kMiB, 1)), 0u);
    ASSERT_EQ(write(a_, 0, pattern(4096, 1)), 0u);
    ASSERT_EQ(detach(a_), 0u);
    EXPECT_FALSE(holds_key(extension_of(1), key)) << "after the CLOSE";
}

// Unload with an image attached: no memory that the driver frees, its disks' extensions among it,
// still holds the keys.
TEST_F(OrvikDisks, NoFreedMemoryHoldsTheKeys) {
    const Key32 key = test_key(1);
    ASSERT_EQ(attach(a_, soft_record("a.img", kMiB, 1)), 0u);
    ASSERT_EQ(write(a_, 0, pattern(4096, 1)), 0u);
    sim::kernel::watch_freed_memory({std::vector<uint8_t>(key.begin(), key.begin() + 16),
                                     std::vector<uint8_t>(key.begin() + 16, key.end())});
    unload();
    const std::vector<std::string> holding = sim::kernel::freed_memory_holding();
    EXPECT_TRUE(holding.empty()) << ::testing::PrintToString(holding);
}

}  // namespace
