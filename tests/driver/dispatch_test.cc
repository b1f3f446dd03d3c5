// The dispatch answers: OPEN's record checks and mode switch, the refusals without media, and the
// disk, storage and mount-manager queries.
#include <cstring>

#include "base/byte_access.h"
#include "platform/ddk/mountdev.h"
#include "tests/support/orvik_test.h"

namespace {

namespace fd = wire::file_descriptor;

// The one debug line a software OPEN writes when it switches its own disk's mode; tests compare
// the debug output with it or count its lines.
constexpr char kSwitchLine[] = "=== Open ===: set g_dwEnableCrypte = SW_CRYPT\n";

class OrvikDispatch : public Orvik {
  protected:
    // Disk 1 is opened without media, and the debug output is then cleared so that each test's
    // counts start from zero.
    void SetUp() override {
        Orvik::SetUp();
        ASSERT_EQ(load(2), STATUS_SUCCESS);
        disk1_ = disk(1);
        ASSERT_NE(disk1_, INVALID_HANDLE_VALUE);
        sim::kernel::clear_debug_output();
    }
    // Disk 1 with a 1 MiB image attached in software mode.
    void attach_image() { ASSERT_EQ(attach(disk1_, soft_record("vol.img", 1 << 20)), 0u); }
    HANDLE disk1_ = INVALID_HANDLE_VALUE;
};

// A change made to a valid software record, how many of the record's bytes the OPEN passes, and
// the Win32 error expected back (0 for success).
struct RecordCase {
    const char* name;
    void (*change)(MountRecord&);
    size_t size;
    DWORD error;
};

class OrvikRecord : public OrvikDispatch, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(OrvikRecord, OpenChecksTheRecord) {
    MountRecord record = soft_record("vol.img", 1 << 20);
    GetParam().change(record);
    EXPECT_EQ(attach(disk1_, record, GetParam().size), GetParam().error);
    // A refused record changes nothing: no image, no mode switch.
    if (GetParam().error != 0) {
        EXPECT_FALSE(folder_.exists("vol.img"));
        EXPECT_TRUE(sim::kernel::debug_output().empty());
        EXPECT_EQ(detach(disk1_), error_of(STATUS_NO_MEDIA_IN_DEVICE));
    }
}

const DWORD kInvalid = error_of(STATUS_INVALID_PARAMETER);

// The record must be at least fd::kSize bytes, and longer is taken. Either guard other than its
// expected value is refused. A name length of 240 is the largest accepted and 241 is refused.
INSTANTIATE_TEST_SUITE_P(
    Orvik, OrvikRecord,
    ::testing::Values(
        RecordCase{"Whole", [](MountRecord&) {}, fd::kSize, 0},
        RecordCase{"Longer", [](MountRecord&) {}, fd::kSize + 100, 0},
        RecordCase{"OneByteShort", [](MountRecord&) {}, fd::kSize - 1, kInvalid},
        RecordCase{"Empty", [](MountRecord&) {}, 0, kInvalid},
        RecordCase{"Guard1", [](MountRecord& r) { r.guard1 = 0xCCCCCCCD; }, fd::kSize, kInvalid},
        RecordCase{"Guard2", [](MountRecord& r) { r.guard2 = 0; }, fd::kSize, kInvalid},
        RecordCase{"NameLength240",
                   [](MountRecord& r) {
                       // The name is padded to the whole buffer so that all 240 bytes the length
                       // claims are really there.
                       r.file_name.resize(fd::kFileNameSize, 'x');
                       r.file_name_length = 240;
                   },
                   fd::kSize, 0},
        RecordCase{"NameLength241", [](MountRecord& r) { r.file_name_length = 241; }, fd::kSize,
                   kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

// Only file_name_length bytes make the name: the image opened is vol.img, not the longer string
// behind it.
TEST_F(OrvikDispatch, OpenTakesExactlyTheNameLengthBytes) {
    MountRecord record = soft_record("vol.img", 1 << 20);
    const auto length = static_cast<uint16_t>(record.file_name.size());
    record.file_name += "-not-this";  // no NUL where the length ends
    record.file_name_length = length;
    EXPECT_EQ(attach(disk1_, record), 0u);
    EXPECT_TRUE(folder_.exists("vol.img"));
}

// A second OPEN on a disk with media is refused. other.img is not created, and sector 0 still
// decrypts to the first data, so the disk's key was not replaced.
TEST_F(OrvikDispatch, OpenWithMediaIsRefusedAndChangesNothing) {
    attach_image();
    const std::vector<uint8_t> data = pattern(512, 9);
    ASSERT_EQ(write(disk1_, 0, data), 0u);
    sim::kernel::clear_debug_output();
    MountRecord other = soft_record("other.img", 1 << 20, 2);
    EXPECT_EQ(attach(disk1_, other), error_of(STATUS_INVALID_DEVICE_REQUEST));
    EXPECT_FALSE(folder_.exists("other.img"));
    std::vector<uint8_t> back(512);
    ASSERT_EQ(read(disk1_, 0, back), 0u);
    EXPECT_EQ(back, data);  // still the first key
}

// Without media, every request but OPEN answers no media, even a zero-length read and the control
// codes.
TEST_F(OrvikDispatch, WithoutMediaOnlyOpenIsTaken) {
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(detach(disk1_), error_of(STATUS_NO_MEDIA_IN_DEVICE));
    EXPECT_EQ(read(disk1_, 0, buffer), error_of(STATUS_NO_MEDIA_IN_DEVICE));
    EXPECT_EQ(write(disk1_, 0, buffer), error_of(STATUS_NO_MEDIA_IN_DEVICE));
    std::vector<uint8_t> empty;
    EXPECT_EQ(read(disk1_, 0, empty), error_of(STATUS_NO_MEDIA_IN_DEVICE));
    EXPECT_EQ(control(disk1_, IOCTL_DISK_IS_WRITABLE, nullptr, 0),
              error_of(STATUS_NO_MEDIA_IN_DEVICE));
    EXPECT_EQ(control(disk1_, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, nullptr, 64),
              error_of(STATUS_NO_MEDIA_IN_DEVICE));
}

// moved starts at 99 to show the driver sets it. Empty transfers succeed even at 1 GiB, far past
// the 1 MiB image.
TEST_F(OrvikDispatch, EmptyTransfersSucceedWithMedia) {
    attach_image();
    std::vector<uint8_t> empty;
    DWORD moved = 99;
    EXPECT_EQ(read(disk1_, 0, empty, &moved), 0u);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(write(disk1_, 1 << 30, empty, &moved), 0u);
    EXPECT_EQ(moved, 0u);
}

// Each disk has its own mode: a software OPEN switches its disk (with the debug line) once, a card
// OPEN switches it back even when it fails, and neither changes another disk's.
TEST_F(OrvikDispatch, ModeSwitchesForItsOwnDiskOnly) {
    attach_image();
    EXPECT_EQ(sim::kernel::debug_output(), std::vector<std::string>{kSwitchLine});
    HANDLE disk2 = disk(2);
    ASSERT_EQ(attach(disk2, soft_record("second.img", 1 << 20, 2)), 0u);
    // The second line is disk 2's own switch, so modes are kept per disk.
    EXPECT_EQ(sim::kernel::debug_output().size(), 2u);  // disk 2's own switch
    ASSERT_EQ(detach(disk2), 0u);
    // Size 0 is accepted here only because second.img now exists. No line is added, since disk 2
    // is already in software mode.
    ASSERT_EQ(attach(disk2, soft_record("second.img", 0, 2)), 0u);
    EXPECT_EQ(sim::kernel::debug_output().size(), 2u);  // disk 2 is in software mode already
    ASSERT_EQ(detach(disk2), 0u);

    // A card path of 120 characters does not fit the 240-byte UTF-16 buffer.
    MountRecord card = soft_record("third.img", 1 << 20);
    card.soft = false;
    card.device_path = "\\GLOBAL??\\" + std::string(110, 'p');
    EXPECT_EQ(attach(disk2, card), error_of(STATUS_NO_SUCH_DEVICE));
    EXPECT_FALSE(folder_.exists("third.img"));
    // Disk 1 still serves its requests in software mode.
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(read(disk1_, 0, buffer), 0u);
    // Disk 2 is in card mode now: its next software OPEN switches it again.
    ASSERT_EQ(attach(disk2, soft_record("second.img", 0, 2)), 0u);
    // A third line: the failed card OPEN had switched disk 2 to card mode.
    EXPECT_EQ(sim::kernel::debug_output().size(), 3u);
}

TEST_F(OrvikDispatch, GeometryAndLengthOfAOneMebibyteImage) {
    attach_image();
    std::vector<uint8_t> out;
    // A cylinder is 2 tracks of 32 sectors of 512 bytes, which is 32 KiB, so 1 MiB gives 32
    // cylinders.
    ASSERT_EQ(control(disk1_, IOCTL_DISK_GET_DRIVE_GEOMETRY, &out, 64), 0u);
    ASSERT_EQ(out.size(), sizeof(DISK_GEOMETRY));
    DISK_GEOMETRY geometry;
    std::memcpy(&geometry, out.data(), sizeof geometry);
    EXPECT_EQ(geometry.Cylinders.QuadPart, 32);
    EXPECT_EQ(geometry.MediaType, FixedMedia);
    EXPECT_EQ(geometry.TracksPerCylinder, 2u);
    EXPECT_EQ(geometry.SectorsPerTrack, 32u);
    EXPECT_EQ(geometry.BytesPerSector, 512u);

    ASSERT_EQ(control(disk1_, IOCTL_DISK_GET_LENGTH_INFO, &out, 8), 0u);
    ASSERT_EQ(out.size(), 8u);
    // The length comes back as 8 little-endian bytes.
    EXPECT_EQ(bytes::load_le64(out.data()), 1u << 20);

    ASSERT_EQ(control(disk1_, IOCTL_DISK_GET_PARTITION_INFO_EX, &out, 200), 0u);
    ASSERT_EQ(out.size(), sizeof(PARTITION_INFORMATION_EX));
    // The answer is compared byte for byte with a zeroed struct, so every field not set here must
    // be zero.
    PARTITION_INFORMATION_EX expected{};
    expected.PartitionStyle = PARTITION_STYLE_MBR;
    expected.PartitionLength.QuadPart = 1 << 20;
    expected.Mbr.HiddenSectors = 1;
    EXPECT_EQ(std::memcmp(out.data(), &expected, sizeof expected), 0);

    ASSERT_EQ(control(disk1_, IOCTL_STORAGE_GET_HOTPLUG_INFO, &out, 8), 0u);
    // The first four bytes, little-endian, are the size 8; all flags are zero.
    EXPECT_EQ(out, (std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 0}));
}

// The geometry counts whole cylinders of 32 KiB; the length is exact.
TEST_F(OrvikDispatch, GeometryTruncatesAnImageOfPartCylinders) {
    // 3 cylinders of 32768 bytes plus one sector is 98816 bytes. The geometry reports 3 cylinders
    // and the length reports all 98816 bytes.
    folder_.write("odd.img", std::string(32768 * 3 + 512, '\0'));
    ASSERT_EQ(attach(disk1_, soft_record("odd.img")), 0u);
    std::vector<uint8_t> out;
    // 24 bytes is a whole DISK_GEOMETRY, and Cylinders is its first 8 bytes.
    ASSERT_EQ(control(disk1_, IOCTL_DISK_GET_DRIVE_GEOMETRY, &out, 24), 0u);
    EXPECT_EQ(bytes::load_le64(out.data()), 3u);
    ASSERT_EQ(control(disk1_, IOCTL_DISK_GET_LENGTH_INFO, &out, 8), 0u);
    EXPECT_EQ(bytes::load_le64(out.data()), 32768u * 3 + 512);
}

// A control code, the output and input buffer sizes given to it, and the status it must end with.
struct ControlCase {
    DWORD code;
    size_t out_size;
    size_t in_size;
    NTSTATUS status;
};

TEST_F(OrvikDispatch, ControlCodesAndTheirLengthChecks) {
    attach_image();
    // Each short buffer is one byte below its answer: 24, 144, 8, 8, and 4 for the name's length
    // field. SET_PARTITION_INFO needs at least one input byte. Codes the dispatch does not serve
    // answer invalid device request.
    const ControlCase cases[] = {
        {IOCTL_DISK_GET_DRIVE_GEOMETRY, 23, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_GET_PARTITION_INFO_EX, 143, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_GET_LENGTH_INFO, 7, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_STORAGE_GET_HOTPLUG_INFO, 7, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, 3, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_SET_PARTITION_INFO, 0, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_DISK_SET_PARTITION_INFO, 0, 1, STATUS_SUCCESS},
        {IOCTL_DISK_IS_WRITABLE, 0, 0, STATUS_SUCCESS},
        {IOCTL_DISK_CHECK_VERIFY, 0, 0, STATUS_SUCCESS},
        {IOCTL_DISK_MEDIA_REMOVAL, 0, 0, STATUS_SUCCESS},
        {IOCTL_STORAGE_CHECK_VERIFY, 0, 0, STATUS_SUCCESS},
        {IOCTL_STORAGE_MEDIA_REMOVAL, 0, 0, STATUS_SUCCESS},
        {IOCTL_STORAGE_GET_DEVICE_NUMBER, 64, 0, STATUS_INVALID_DEVICE_REQUEST},
        {IOCTL_STORAGE_QUERY_PROPERTY, 64, 12, STATUS_INVALID_DEVICE_REQUEST},
        {CTL_CODE(FILE_DEVICE_DISK, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS), 64, 0,
         STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " out " << c.out_size);
        std::vector<uint8_t> out;
        EXPECT_EQ(control(disk1_, c.code, &out, c.out_size, std::vector<uint8_t>(c.in_size, 0x07)),
                  c.status == STATUS_SUCCESS ? 0 : error_of(c.status));
        // Codes that succeed write no output.
        if (c.status == STATUS_SUCCESS) {
            EXPECT_TRUE(out.empty());
        }
    }
}

// NameLength first; the name itself only when the output holds it and NameLength (its byte
// length and 2), without a terminator.
TEST_F(OrvikDispatch, DeviceNameQuery) {
    attach_image();
    const std::u16string name = u"\\Device\\orvik\\device1";
    const size_t name_bytes = name.size() * 2;
    struct NameCase {
        size_t out_size;
        DWORD error;
        size_t returned;
    };
    // The answer is 2 + name_bytes. Up to name_bytes + 1 only the 4-byte header comes back with
    // ERROR_MORE_DATA. From name_bytes + 2 up, the whole answer comes back and nothing more.
    const NameCase cases[] = {
        {4, ERROR_MORE_DATA, 4},
        {name_bytes + 1, ERROR_MORE_DATA, 4},
        {name_bytes + 2, 0, name_bytes + 2},  // exactly the whole answer
        {256, 0, name_bytes + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "out " << c.out_size);
        std::vector<uint8_t> out;
        EXPECT_EQ(control(disk1_, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, &out, c.out_size), c.error);
        ASSERT_EQ(out.size(), c.returned);
        // NameLength is name_bytes in every case, including the ERROR_MORE_DATA ones.
        EXPECT_EQ(bytes::load_le16(out.data()), name_bytes);
        if (c.error == 0) {
            // The name follows NameLength with no terminator counted.
            EXPECT_EQ(std::memcmp(out.data() + 2, name.data(), name_bytes), 0);
        }
    }
}

}  // namespace
