// The volume functions of the device build where no disk is reached: drive letters, error texts,
// the mount record's layout, the refusals before a disk is opened, the exports without a card or
// a driver, and the hex dump. Runs on Linux and under Wine.
#include "volume/steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_access.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/test_folder.h"
#include "tests/support/volume_test.h"
#include "volume/exports.h"
#include "volume/trace.h"
#include "wire/orvik_interface.h"

namespace {

namespace fd = wire::file_descriptor;

// The key every mount in this file passes. MountRecord checks that it lands unchanged in bytes 505
// to 536 of the record.
const uint8_t kKey[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                          0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                          0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// ---- Drive letters ----

TEST(DriveLetters, NeverOfferedWhetherFreeOrNot) {
    // '@', '[', '`' and '{' sit just outside A–Z and a–z, so they test the range's bounds. 0xC1
    // tests a char with its top bit set. A, B and D are refused in either case. The streamed int
    // names the failing character.
    for (char letter : {'A', 'B', 'D', 'a', 'b', 'd', '0', '9', '@', '[', '`', '{', ' ', ':', '\0',
                        static_cast<char>(0xC1)})
        EXPECT_FALSE(IsDriveLetterAvailable(letter)) << static_cast<int>(letter);
}

// C's bit is 'C' - 'A' = 2. The mask offers it, but GetLogicalDrives shows it in use, so only the
// in-use check can refuse it.
TEST(DriveLetters, CPassesTheMaskButIsInUse) {
    EXPECT_NE(kFreeLetterMask & (1u << 2), 0u);
    EXPECT_NE(GetLogicalDrives() & (1u << 2), 0u);
    EXPECT_FALSE(IsDriveLetterAvailable('C'));
    EXPECT_FALSE(IsDriveLetterAvailable('c'));
}

// free_letter yields an unused offered letter. Defining it onto \Device\Null makes both cases
// unavailable, and removing the definition frees it again.
TEST(DriveLetters, AFreeLetterInEitherCaseUntilItIsDefined) {
    const char letter = free_letter();
    const char lower = static_cast<char>(letter - 'A' + 'a');
    EXPECT_TRUE(IsDriveLetterAvailable(letter));
    EXPECT_TRUE(IsDriveLetterAvailable(lower));
    const char name[3] = {letter, ':', '\0'};
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, "\\Device\\Null"));
    EXPECT_FALSE(IsDriveLetterAvailable(letter));
    EXPECT_FALSE(IsDriveLetterAvailable(lower));
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, name, nullptr));
    EXPECT_TRUE(IsDriveLetterAvailable(letter));
}

// For 'd' the function upper-cases to D, takes bit index 'D' - 'A' = 3 and logs the machine's
// drive mask in hex. It then logs bit mask 1 << 3 = 8. That makes five lines at LOG_TRACE, all
// attributed to "Kelvane".
TEST(DriveLetters, TracesEachStep) {
    LogCapture log;
    LogSetLevel(LOG_TRACE);
    EXPECT_FALSE(IsDriveLetterAvailable('d'));
    const std::vector<LoggedLine> lines = log.all();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].message, " === IsDriveLetterAvailable == chUpperLetter D\n");
    EXPECT_EQ(lines[1].message, " === IsDriveLetterAvailable == chBitIndex 3\n");
    char logical[64];
    std::snprintf(logical, sizeof logical, " === IsDriveLetterAvailable == dwLogical %x\n",
                  static_cast<unsigned>(GetLogicalDrives()));
    EXPECT_EQ(lines[2].message, logical);
    EXPECT_EQ(lines[4].message, " === IsDriveLetterAvailable == dwBitMask 8\n");
    for (const LoggedLine& line : lines) {
        EXPECT_EQ(line.level, LOG_TRACE);
        EXPECT_EQ(line.file, "Kelvane");
    }
    log.clear();
    // A character outside the letters stops after its first trace line.
    EXPECT_FALSE(IsDriveLetterAvailable('7'));
    ASSERT_EQ(log.messages(LOG_TRACE).size(), 1u);
}

// ---- Error texts ----

TEST(ErrorText, OperationDetailAndTheSystemsMessage) {
    // The text is "[operation]detail " followed by the system's message for the last error. The
    // call leaves the last error as it found it.
    ErrorText out;
    SetLastError(ERROR_FILE_NOT_FOUND);
    ReportLastError("CreateFile", "\\\\.\\Q:", out.text, ErrorText::kSize);
    EXPECT_EQ(out.str(), "[CreateFile]\\\\.\\Q: " + system_message(ERROR_FILE_NOT_FOUND));
    if (!under_wine()) {  // Wine has texts of its own
        EXPECT_EQ(out.str(),
                  "[CreateFile]\\\\.\\Q: The system cannot find the file specified.\r\n");
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ErrorText, ACodeWithoutAMessageIsNamed) {
    ErrorText out;
    // 0x20000001 is 536870912 + 1 = 536870913 in decimal. Without a system text the code's decimal
    // value is named instead.
    SetLastError(0x20000001);  // customer code: the system has no text for it
    ReportLastError("LockVolume", "Failed", out.text, ErrorText::kSize);
    EXPECT_EQ(out.str(), "[LockVolume]Failed system error 536870913");
}

TEST(ErrorText, WrittenWithinTheCallersSize) {
    // A size of 8 holds 7 characters and the terminator, giving "[LockVo". The bytes past the size
    // keep ErrorText's '#' fill. A zero size writes nothing, and a null buffer must be accepted
    // without a write.
    ErrorText out;
    SetLastError(ERROR_ACCESS_DENIED);
    ReportLastError("LockVolume", "Failed", out.text, 8);
    EXPECT_EQ(std::string(out.text), "[LockVo");
    for (size_t i = 8; i < ErrorText::kSize; ++i) ASSERT_EQ(out.text[i], '#') << i;
    ErrorText none;
    ReportLastError("LockVolume", "Failed", none.text, 0);
    EXPECT_TRUE(none.untouched());
    ReportLastError("LockVolume", "Failed", nullptr, 100);
}

TEST(ErrorText, LoggedInTheDeviceBuild) {
    // In the device build the same text, plus a newline, is logged once under "Kelvane".
    LogCapture log;
    LogSetLevel(LOG_TRACE);
    ErrorText out;
    SetLastError(ERROR_ACCESS_DENIED);
    ReportLastError("LockVolume", "Failed", out.text, ErrorText::kSize);
    const auto lines = log.all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, out.str() + "\n");
    EXPECT_EQ(lines[0].file, "Kelvane");
}

// ---- The mount record ----

std::vector<uint8_t> record_of(const fd::Contents& contents) {
    // The 0xA5 fill makes any byte Encode leaves unwritten stand out instead of passing a zero
    // check.
    uint8_t record[fd::kSize];
    std::memset(record, 0xA5, sizeof record);
    fd::Encode(contents, record);
    return std::vector<uint8_t>(record, record + sizeof record);
}

std::string text_at(const std::vector<uint8_t>& record, size_t offset, size_t size) {
    // strnlen bounds the read to the field's size, so a field without a terminator yields at most
    // size characters.
    return std::string(reinterpret_cast<const char*>(record.data() + offset),
                       strnlen(reinterpret_cast<const char*>(record.data() + offset), size));
}

// Every byte of [from, to) is zero.
void expect_zero(const std::vector<uint8_t>& record, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) ASSERT_EQ(record[i], 0) << "byte " << i;
}

TEST(MountRecord, SoftwareKeyFieldByField) {
    const std::string image = "C:\\v\\images\\vol1.img";
    ASSERT_EQ(image.size(), 20u);
    const std::vector<uint8_t> r =
        record_of({image.c_str(), "", int64_t{5} << 30, 0x10000, true, kKey});
    ASSERT_EQ(r.size(), 537u);
    EXPECT_EQ(text_at(r, 0, 240), "\\??\\" + image);
    expect_zero(r, 24, 240);
    EXPECT_EQ(bytes::load_le32(r.data() + 240), 0xCCCCCCCCu);
    EXPECT_EQ(text_at(r, 244, 240), "\\GLOBAL??\\");
    expect_zero(r, 254, 484);
    EXPECT_EQ(bytes::load_le32(r.data() + 484), 0xCCCCCCCCu);
    EXPECT_EQ(bytes::load_le16(r.data() + 488), 24u);
    EXPECT_EQ(bytes::load_le16(r.data() + 490), 10u);
    EXPECT_EQ(bytes::load_le32(r.data() + 492), 0x10000u);
    EXPECT_EQ(bytes::load_le64(r.data() + 496), uint64_t{5} << 30);
    EXPECT_EQ(r[504], 1);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 505, r.begin() + 537),
              std::vector<uint8_t>(kKey, kKey + 32));
}

// A path of kMaxImagePath characters plus the 4-character prefix gives 239 characters, which
// leaves byte 239 for the terminator of the 240-byte field. The card field likewise ends at 483.
// In card mode the flag at 504 is 0 and the key bytes stay zero.
TEST(MountRecord, CardModeWithTheLongestPaths) {
    const std::string image = "C:\\" + std::string(fd::kMaxImagePath - 3, 'i');
    const std::string card = "usb#" + std::string(fd::kMaxCardDevicePath - 4, 'c');
    const uint8_t zero[32] = {};
    const std::vector<uint8_t> r =
        record_of({image.c_str(), card.c_str(), 0, 0x10000, false, zero});
    EXPECT_EQ(text_at(r, 0, 240), "\\??\\" + image);
    EXPECT_EQ(r[239], 0);
    EXPECT_EQ(text_at(r, 244, 240), "\\GLOBAL??\\" + card);
    EXPECT_EQ(r[483], 0);
    EXPECT_EQ(bytes::load_le16(r.data() + 488), 239u);
    EXPECT_EQ(bytes::load_le16(r.data() + 490), 239u);
    EXPECT_EQ(bytes::load_le64(r.data() + 496), 0u);
    EXPECT_EQ(r[504], 0);
    expect_zero(r, 505, 537);
}

// ---- Refusals before a disk is opened ----

class VolumeSteps : public ::testing::Test {
  protected:
    // An image of 1 MiB at "C:\Halden\<name>".
    std::string image(const std::string& name = "vol.img") {
        // Each call writes 1 MiB of zeros under the temporary machine root and returns the Windows
        // form of the path.
        root_.make_folder("C:/Halden");
        std::ofstream(root_.path("C:/Halden/" + name), std::ios::binary)
            << std::string(1 << 20, '\0');
        return "C:\\Halden\\" + name;
    }
    bool mount(const std::string& path, char letter, ErrorText& out, const std::string& card = "") {
        // The record holds size 0, the chunk size, software mode and kKey. It goes to disk 1 at
        // the given letter.
        return Mount({{path.c_str(), card.c_str(), 0, kVolumeChunkSize, true, kKey}, 1, letter},
                     out.text, ErrorText::kSize);
    }

    TempMachineRoot root_;
};

// The step's own text names the letter. C: is skipped in the definition check because the system
// volume already defines it.
TEST_F(VolumeSteps, ALetterThatIsNotOfferedDefinesNothing) {
    for (char letter : {'A', 'b', 'D', '1', 'C', 'c'}) {
        ErrorText out;
        EXPECT_FALSE(mount(image(), letter, out));
        EXPECT_EQ(out.str(), std::string("Drive ") + letter + ": is not available");
        if (letter != 'C' && letter != 'c') {
            EXPECT_FALSE(letter_defined(letter));
        }
    }
}

// A letter paired with the last error IsDriveLetterAvailable leaves for it.
struct RefusedLetter {
    char letter;
    DWORD error;
};

// The export's text says why a letter is refused: in use, or never offered.
TEST_F(VolumeSteps, ARefusedLetterSaysWhy) {
    // In-use letters (C, c, a freshly defined one) set ERROR_ALREADY_EXISTS. Letters never offered
    // set ERROR_INVALID_DRIVE. B is asserted free so its refusal cannot come from use.
    const char defined = free_letter();
    const char name[3] = {defined, ':', '\0'};
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, "\\Device\\Null"));
    ASSERT_EQ(GetLogicalDrives() & (1u << ('B' - 'A')), 0u) << "B: is free";
    const RefusedLetter cases[] = {
        {'C', ERROR_ALREADY_EXISTS}, {'c', ERROR_ALREADY_EXISTS}, {defined, ERROR_ALREADY_EXISTS},
        {'B', ERROR_INVALID_DRIVE},  {'1', ERROR_INVALID_DRIVE},  {'[', ERROR_INVALID_DRIVE},
    };
    const std::string path = image();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        // Clearing the last error first keeps a stale code from satisfying the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(IsDriveLetterAvailable(c.letter));
        EXPECT_EQ(GetLastError(), c.error);
        const VolumeMountArgs args{path.c_str(), 1, c.letter};
        ErrorText out;
        EXPECT_EQ(QeltMountVolume(&args, out.text, ErrorText::kSize, 1, kKey), 1u);
        EXPECT_EQ(out.str(), "[MountVolume]failed " + system_message(c.error));
    }
    EXPECT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, name, nullptr));
}

TEST_F(VolumeSteps, APathTooLongForTheRecordIsRefusedBeforeAnythingIsDefined) {
    const char letter = free_letter();
    // kMaxImagePath - 2 characters after "C:\" is one over the limit. The card path is likewise
    // one over. Both are refused with ERROR_FILENAME_EXCED_RANGE before any letter is defined.
    const std::string long_image = "C:\\" + std::string(fd::kMaxImagePath - 2, 'i');
    ErrorText out;
    EXPECT_FALSE(mount(long_image, letter, out));
    EXPECT_EQ(out.str(), "[Mount]" + long_image + " " + system_message(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(letter_defined(letter));

    const std::string long_card(fd::kMaxCardDevicePath + 1, 'c');
    ErrorText card_out;
    EXPECT_FALSE(mount(image(), letter, card_out, long_card));
    EXPECT_EQ(card_out.str(),
              "[Mount]" + long_card + " " + system_message(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(letter_defined(letter));
}

// The driver's directory does not exist: the letter is defined, the drive does not open, and the
// definition goes again. The text describes the open. The longest paths are taken.
TEST_F(VolumeSteps, WithoutTheDriverTheOpenFailsAndTheLetterGoes) {
    const char letter = free_letter();
    // These are the longest accepted paths. The letter is defined, opening \\.\X: fails with
    // ERROR_PATH_NOT_FOUND, that error stays as the last error, and the definition is removed so
    // the letter is offered again.
    const std::string longest = "C:\\" + std::string(fd::kMaxImagePath - 3, 'i');
    ErrorText out;
    EXPECT_FALSE(mount(longest, letter, out, std::string(fd::kMaxCardDevicePath, 'c')));
    const std::string drive = std::string("\\\\.\\") + letter + ":";
    EXPECT_EQ(out.str(), "[CreateFile]" + drive + " " + system_message(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(letter_defined(letter));
    EXPECT_TRUE(IsDriveLetterAvailable(letter));
}

TEST_F(VolumeSteps, DismountOfALetterThatNamesNothing) {
    const char letter = free_letter();
    ErrorText out;
    // Even with force, an undefined letter fails at QueryDosDevice with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(Dismount(letter, true, out.text, ErrorText::kSize));
    EXPECT_EQ(out.str(), std::string("[QueryDosDevice]") + letter + ": " +
                             system_message(ERROR_FILE_NOT_FOUND));
}

struct ForeignLetter {
    const char* what;
    char letter;
    // When a target is set, the case defines the letter onto it and removes it afterwards.
    const char* target;  // defined for the case; null: as the machine has it
    DWORD error;
};

// A letter that does not name one of Orvik's disks is left as it is, even with force: C: (the
// system volume), a letter defined onto another device, a letter that names nothing.
TEST_F(VolumeSteps, DismountLeavesEveryOtherLetterAsItIs) {
    const char other = free_letter();
    // Searching from the letter after other keeps missing distinct from other.
    const char missing = free_letter(static_cast<char>(other + 1));
    const ForeignLetter cases[] = {
        {"C:", 'C', nullptr, ERROR_INVALID_FUNCTION},
        {"another device", other, "\\Device\\Null", ERROR_INVALID_FUNCTION},
        {"nothing", missing, nullptr, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char name[3] = {c.letter, ':', '\0'};
        if (c.target) {
            ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, c.target));
        }
        // Targets and the drive mask are taken before the call and compared after, so any change
        // to the letter shows. A defined foreign letter fails with ERROR_INVALID_FUNCTION, and one
        // naming nothing fails with ERROR_FILE_NOT_FOUND.
        const std::string targets = letter_targets(c.letter);
        const DWORD drives = GetLogicalDrives();
        const VolumeDismountArgs args{c.letter, 1};
        ErrorText out;
        EXPECT_EQ(QeltDismountVolume(&args, out.text, ErrorText::kSize), 1u);
        EXPECT_EQ(out.str(), "[DismountVolume]failed " + system_message(c.error));
        EXPECT_EQ(letter_targets(c.letter), targets);
        EXPECT_EQ(GetLogicalDrives(), drives);
        if (c.target) {
            EXPECT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, name, nullptr));
        }
    }
}

// ---- The exports without a card and without a driver ----

TEST_F(VolumeSteps, MountWithoutTheDriverFailsUnderItsOwnText) {
    const char letter = free_letter();
    const std::string path = image();
    const VolumeMountArgs args{path.c_str(), 1, letter};
    ErrorText out;
    // Result 1 carries the export's own prefix, with the open's ERROR_PATH_NOT_FOUND message.
    EXPECT_EQ(QeltMountVolume(&args, out.text, ErrorText::kSize, 1, kKey), 1u);
    EXPECT_EQ(out.str(), "[MountVolume]failed " + system_message(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(letter_defined(letter));
}

// The mount step's own text ("Drive D: is not available") gives way to the export's.
TEST_F(VolumeSteps, TheExportsTextReplacesTheSteps) {
    const std::string path = image();
    // D is never offered, so the mount step refuses it. Only the prefix of the export's text is
    // checked.
    const VolumeMountArgs args{path.c_str(), 1, 'D'};
    ErrorText out;
    EXPECT_EQ(QeltMountVolume(&args, out.text, ErrorText::kSize, 1, kKey), 1u);
    EXPECT_EQ(out.str().rfind("[MountVolume]failed ", 0), 0u) << out.str();
}

TEST_F(VolumeSteps, AMissingImageIsResult5AndNothingIsDefined) {
    const char letter = free_letter();
    const std::string path = "C:\\Halden\\missing.img";
    // The folder exists and only the image is missing. That gives result 5 with
    // ERROR_FILE_NOT_FOUND, before any letter is defined.
    root_.make_folder("C:/Halden");
    const VolumeMountArgs args{path.c_str(), 1, letter};
    ErrorText out;
    EXPECT_EQ(QeltMountVolume(&args, out.text, ErrorText::kSize, 1, kKey), 5u);
    EXPECT_EQ(out.str(),
              "[MountVolume]Raw file not exists " + system_message(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(letter_defined(letter));
}

// Without a software key the card is looked for first: no card is 17, before the image is probed,
// and the text says why (the search for the card's interface found none).
TEST_F(VolumeSteps, WithoutACardCardModeIsResult17) {
    const char letter = free_letter();
    const VolumeMountArgs mount_args{"C:\\Halden\\missing.img", 1, letter};
    ErrorText mount_out;
    // The image is missing, yet the result is 17 rather than 5, which shows the card search comes
    // first. Format fails the same way and creates no file.
    EXPECT_EQ(QeltMountVolume(&mount_args, mount_out.text, ErrorText::kSize, 0, nullptr), 17u);
    EXPECT_EQ(mount_out.str(), "[MountVolume]Card error " + system_message(ERROR_NO_MORE_ITEMS));

    const VolumeFormatArgs format_args{"C:\\Halden\\new.img", 1 << 20, 1, letter};
    ErrorText format_out;
    EXPECT_EQ(QeltFormatVolume(&format_args, format_out.text, ErrorText::kSize), 17u);
    EXPECT_EQ(format_out.str(), "[CreateVolume]Card error " + system_message(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(letter_defined(letter));
    EXPECT_FALSE(std::filesystem::exists(root_.path("C:/Halden/new.img")));
}

TEST_F(VolumeSteps, DismountExportOfALetterThatNamesNothing) {
    // The export turns the step's QueryDosDevice failure into result 1 under its own prefix.
    const VolumeDismountArgs args{free_letter(), 0};
    ErrorText out;
    EXPECT_EQ(QeltDismountVolume(&args, out.text, ErrorText::kSize), 1u);
    EXPECT_EQ(out.str(), "[DismountVolume]failed " + system_message(ERROR_FILE_NOT_FOUND));
}

TEST_F(VolumeSteps, NullRecordsPathsAndKeysAreResult3) {
    ErrorText out;
    // A null record, null path or null key with the software flag set each give result 3 with
    // ERROR_INVALID_PARAMETER's message. A null text buffer of size 0 still yields 3.
    EXPECT_EQ(QeltFormatVolume(nullptr, out.text, ErrorText::kSize), 3u);
    EXPECT_EQ(out.str(), "[CreateVolume]invalid arg " + system_message(ERROR_INVALID_PARAMETER));
    const VolumeFormatArgs no_path{nullptr, 1 << 20, 1, 'Q'};
    EXPECT_EQ(QeltFormatVolume(&no_path, out.text, ErrorText::kSize), 3u);
    EXPECT_EQ(QeltMountVolume(nullptr, out.text, ErrorText::kSize, 1, kKey), 3u);
    const std::string path = image();
    const VolumeMountArgs args{path.c_str(), 1, 'Q'};
    EXPECT_EQ(QeltMountVolume(&args, out.text, ErrorText::kSize, 1, nullptr), 3u);
    EXPECT_EQ(out.str(), "[MountVolume]invalid arg " + system_message(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(QeltDismountVolume(nullptr, out.text, ErrorText::kSize), 3u);
    EXPECT_EQ(QeltMountVolume(&args, nullptr, 0, 1, nullptr), 3u);
}

// ---- The hex dump ----

std::vector<std::string> hex_dump(const char* title, size_t length) {
    LogCapture log;
    LogSetLevel(LOG_TRACE);
    // Bytes run 0xF0, 0xF1 and so on. The seventeenth is 0xF0 + 16 = 0x100, which wraps to 00. The
    // dump's lines are attributed to "api", not "Kelvane".
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(0xF0 + i);
    LogHexDump(title, data.data(), data.size());
    for (const LoggedLine& line : log.all()) EXPECT_EQ(line.file, "api");
    return log.messages(LOG_TRACE);
}

TEST(HexDump, EveryPieceIsALine) {
    // Each of the two 16-byte rows is an address line, 16 byte lines and "\n", which makes 18
    // lines. With the title and a final "\n" that gives 1 + 36 + 1 = 38.
    const std::vector<std::string> key = hex_dump("SWkey", 32);
    ASSERT_EQ(key.size(), 38u);
    EXPECT_EQ(key[0], "SWkey: \n");
    EXPECT_EQ(key[1], "0x00000: ");
    EXPECT_EQ(key[2], "f0 ");
    EXPECT_EQ(key[18], "\n");
    EXPECT_EQ(key[19], "0x00010: ");
    EXPECT_EQ(key[36], "\n");
    EXPECT_EQ(key[37], "\n");

    // An empty buffer logs only the title and the closing newline.
    EXPECT_EQ(hex_dump("empty", 0), (std::vector<std::string>{"empty: \n", "\n"}));

    const std::vector<std::string> odd = hex_dump(nullptr, 17);
    ASSERT_EQ(odd.size(), 21u);
    EXPECT_EQ(odd[0], "0x00000: ");
    EXPECT_EQ(odd[18], "0x00010: ");
    EXPECT_EQ(odd[19], "00 ");
    EXPECT_EQ(odd[20], "\n");
}

}  // namespace
