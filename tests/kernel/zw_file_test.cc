// The Zw file services on files of the machine's drives, as Windows answers them: dispositions
// and what they did, end of file, sparseness and attributes kept with the file, positions,
// unbuffered transfers, and share access and byte-range locks that user-mode and kernel-mode
// handles see alike.
#include <cstring>
#include <filesystem>

#include "platform/win32.h"
#include "tests/kernel/kernel_test.h"
#include "tests/support/test_folder.h"

namespace {

class ZwFiles : public ::testing::Test {
  protected:
    // "\??\C:\<folder>\<relative>".
    std::u16string nt_name(const std::string& relative) const {
        // Each char is widened on its own, so only ASCII paths come through intact.
        const std::string win = folder_.win(relative);
        return u"\\??\\" + std::u16string(win.begin(), win.end());
    }
    NTSTATUS create(const std::string& relative, ULONG disposition, HANDLE* handle,
                    ULONG_PTR* information = nullptr, ULONG options = FILE_SYNCHRONOUS_IO_NONALERT,
                    ULONG share = 0, ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE,
                    ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
        Attributes object(nt_name(relative));
        IO_STATUS_BLOCK iosb{};
        // A sentinel value: a create that fails without touching Information returns 0xDEAD, which
        // the FILE_CREATE collision step expects.
        iosb.Information = 0xDEAD;
        const NTSTATUS status = ZwCreateFile(handle, access, object.get(), &iosb, nullptr,
                                             attributes, share, disposition, options, nullptr, 0);
        if (information) *information = iosb.Information;
        return status;
    }
    template <class Info>
    NTSTATUS query(HANDLE handle, FILE_INFORMATION_CLASS type, Info* info) {
        IO_STATUS_BLOCK iosb;
        return ZwQueryInformationFile(handle, &iosb, info, sizeof *info, type);
    }
    template <class Info>
    NTSTATUS set(HANDLE handle, FILE_INFORMATION_CLASS type, Info* info) {
        IO_STATUS_BLOCK iosb;
        return ZwSetInformationFile(handle, &iosb, info, sizeof *info, type);
    }

    TestFolder folder_;
};

TEST_F(ZwFiles, DispositionsSayWhatTheyDid) {
    HANDLE handle;
    ULONG_PTR information = 0;
    // FILE_OPEN of a missing file fails on the name, while a missing directory fails on the path
    // even with FILE_OPEN_IF.
    EXPECT_EQ(create("image.img", FILE_OPEN, &handle), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(create("missing\\image.img", FILE_OPEN_IF, &handle), STATUS_OBJECT_PATH_NOT_FOUND);
    struct Step {
        bool exists;  // "old" is there before the open
        ULONG disposition;
        NTSTATUS status;
        ULONG_PTR information;
        const char* content;  // afterwards
    };
    // Each step starts from a clean state. For example, FILE_OVERWRITE_IF on an existing "old"
    // truncates the file to "" and reports FILE_OVERWRITTEN, while FILE_CREATE collides, leaves
    // "old" and returns the sentinel.
    const Step steps[] = {
        {false, FILE_OPEN_IF, STATUS_SUCCESS, FILE_CREATED, ""},
        {true, FILE_OPEN_IF, STATUS_SUCCESS, FILE_OPENED, "old"},
        {true, FILE_OPEN, STATUS_SUCCESS, FILE_OPENED, "old"},
        {true, FILE_CREATE, STATUS_OBJECT_NAME_COLLISION, 0xDEAD, "old"},
        {true, FILE_OVERWRITE_IF, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
        {true, FILE_SUPERSEDE, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
    };
    for (const auto& step : steps) {
        // std::filesystem::remove returns false for a missing file instead of throwing, so the
        // first step can start without the file.
        std::filesystem::remove(folder_.host("image.img"));
        if (step.exists) folder_.write("image.img", "old");
        // Streaming the disposition names the failing step in the test output.
        EXPECT_EQ(create("image.img", step.disposition, &handle, &information), step.status)
            << step.disposition;
        EXPECT_EQ(information, step.information) << step.disposition;
        // Only a successful create returned a handle to close.
        if (NT_SUCCESS(step.status)) ZwClose(handle);
        EXPECT_EQ(folder_.read("image.img"), step.content) << step.disposition;
    }
}

TEST_F(ZwFiles, EndOfFileSparsenessAndTheHiddenAttributeAreKept) {
    HANDLE handle;
    ULONG_PTR information = 0;
    ASSERT_EQ(create("image.img", FILE_OPEN_IF, &handle, &information), STATUS_SUCCESS);
    ASSERT_EQ(information, FILE_CREATED);
    IO_STATUS_BLOCK iosb;
    // The file is made sparse before it is extended, so the extension needs no allocated data.
    EXPECT_EQ(ZwFsControlFile(handle, nullptr, nullptr, nullptr, &iosb, FSCTL_SET_SPARSE, nullptr,
                              0, nullptr, 0),
              STATUS_SUCCESS);
    FILE_END_OF_FILE_INFORMATION end;
    // 1 << 20 is 1,048,576 bytes.
    end.EndOfFile.QuadPart = 1 << 20;
    EXPECT_EQ(set(handle, FileEndOfFileInformation, &end), STATUS_SUCCESS);
    FILE_STANDARD_INFORMATION standard;
    ASSERT_EQ(query(handle, FileStandardInformation, &standard), STATUS_SUCCESS);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 1 << 20);
    EXPECT_LT(standard.AllocationSize.QuadPart, 1 << 20);  // nothing written yet
    EXPECT_FALSE(standard.Directory);
    FILE_BASIC_INFORMATION basic;
    ASSERT_EQ(query(handle, FileBasicInformation, &basic), STATUS_SUCCESS);
    // A new file shows ARCHIVE, and FSCTL_SET_SPARSE adds SPARSE_FILE; FILE_ATTRIBUTE_NORMAL,
    // passed at create, does not appear.
    EXPECT_EQ(basic.FileAttributes, ULONG{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SPARSE_FILE});
    basic.FileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    // The whole structure returned by the query is set back, so only the attributes change.
    EXPECT_EQ(set(handle, FileBasicInformation, &basic), STATUS_SUCCESS);
    // Pre-filled with 0xFF so that a query which writes nothing cannot pass the check below.
    FILE_ALIGNMENT_INFORMATION alignment{0xFF};
    ASSERT_EQ(query(handle, FileAlignmentInformation, &alignment), STATUS_SUCCESS);
    EXPECT_EQ(alignment.AlignmentRequirement, ULONG{FILE_BYTE_ALIGNMENT});
    // Eight bytes is smaller than FILE_BASIC_INFORMATION, so the length is rejected.
    EXPECT_EQ(ZwQueryInformationFile(handle, &iosb, &basic, 8, FileBasicInformation),
              STATUS_INFO_LENGTH_MISMATCH);
    ZwClose(handle);

    // Kept with the file: a later open, and user mode, see them.
    ASSERT_EQ(create("image.img", FILE_OPEN, &handle), STATUS_SUCCESS);
    ASSERT_EQ(query(handle, FileBasicInformation, &basic), STATUS_SUCCESS);
    EXPECT_EQ(basic.FileAttributes,
              ULONG{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_HIDDEN});
    ZwClose(handle);
    HANDLE user = CreateFileA(folder_.win("image.img").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(user, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(user, &info));
    EXPECT_EQ(info.dwFileAttributes,
              DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_HIDDEN});
    // 1 << 20 fits in the low half; the high half is not checked.
    EXPECT_EQ(info.nFileSizeLow, 1u << 20);
    CloseHandle(user);

    // Created hidden.
    ASSERT_EQ(create("hidden.bin", FILE_CREATE, &handle, nullptr, FILE_SYNCHRONOUS_IO_NONALERT, 0,
                     GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_HIDDEN),
              STATUS_SUCCESS);
    ASSERT_EQ(query(handle, FileBasicInformation, &basic), STATUS_SUCCESS);
    EXPECT_EQ(basic.FileAttributes, ULONG{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN});
    ZwClose(handle);
}

TEST_F(ZwFiles, TransfersGoAtOffsetsOrAtTheHandlesPosition) {
    HANDLE handle;
    ASSERT_EQ(create("data.bin", FILE_OPEN_IF, &handle), STATUS_SUCCESS);
    IO_STATUS_BLOCK iosb;
    char abc[] = "abc", de[] = "de";
    // A null ByteOffset on this synchronous handle writes at the current position, 0, and leaves
    // the position at 3.
    EXPECT_EQ(ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, abc, 3, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 3u);
    LARGE_INTEGER at_position;
    // HighPart -1 with LowPart FILE_USE_FILE_POINTER_POSITION names the current position
    // explicitly, so "de" goes at 3 and the position becomes 5.
    at_position.HighPart = -1;
    at_position.LowPart = FILE_USE_FILE_POINTER_POSITION;
    EXPECT_EQ(ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, de, 2, &at_position, nullptr),
              STATUS_SUCCESS);
    FILE_POSITION_INFORMATION position;
    ASSERT_EQ(query(handle, FilePositionInformation, &position), STATUS_SUCCESS);
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 5);
    char back[8] = {};
    LARGE_INTEGER zero{};
    // An explicit offset of 0 asks for 8 bytes but gets the 5 that exist; back was zeroed, so
    // EXPECT_STREQ can read it.
    EXPECT_EQ(ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, back, 8, &zero, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 5u);
    EXPECT_STREQ(back, "abcde");
    // The position is 5, the end of the file, so a read there ends with STATUS_END_OF_FILE.
    EXPECT_EQ(ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, back, 8, nullptr, nullptr),
              STATUS_END_OF_FILE);
    position.CurrentByteOffset.QuadPart = 1;
    EXPECT_EQ(set(handle, FilePositionInformation, &position), STATUS_SUCCESS);
    // With the position set to 1, a two-byte read gives bytes 1 and 2, "bc".
    EXPECT_EQ(ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, back, 2, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(back, 2), "bc");
    ZwClose(handle);
    // An asynchronous handle has no position to go on from.
    ASSERT_EQ(create("data.bin", FILE_OPEN, &handle, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, back, 2, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    ZwClose(handle);
}

TEST_F(ZwFiles, UnbufferedTransfersAreWholeSectors) {
    HANDLE handle;
    ASSERT_EQ(create("image.img", FILE_OPEN_IF, &handle, nullptr,
                     FILE_NO_INTERMEDIATE_BUFFERING | FILE_SYNCHRONOUS_IO_NONALERT |
                         FILE_NON_DIRECTORY_FILE | FILE_RANDOM_ACCESS),
              STATUS_SUCCESS);
    // Room for 1024 bytes after a 72-byte skip, so data + 72 is a buffer that sits off any sector
    // boundary.
    static uint8_t data[1024 + 72];
    IO_STATUS_BLOCK iosb;
    LARGE_INTEGER offset;
    // The offset is a multiple of 512, and so is the length of 1024 below.
    offset.QuadPart = 512;
    // Any buffer address: the file's alignment requirement is a byte.
    EXPECT_EQ(
        ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, data + 72, 1024, &offset, nullptr),
        STATUS_SUCCESS);
    // A length of 100 is not a whole number of 512-byte sectors.
    EXPECT_EQ(ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, data, 100, &offset, nullptr),
              STATUS_INVALID_PARAMETER);
    // Here the offset, 100, is not on a sector boundary, even though the length of 512 is.
    offset.QuadPart = 100;
    EXPECT_EQ(ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, data, 512, &offset, nullptr),
              STATUS_INVALID_PARAMETER);
    ZwClose(handle);
}

struct ReadOnlyOpen {
    ACCESS_MASK access;
    ULONG disposition;
    NTSTATUS status;
};

// Kernel mode as user mode: the read-only attribute (no write permission for anyone on the host)
// refuses every open that would write the file, though the tests run as root.
TEST_F(ZwFiles, AReadOnlyFileRefusesEveryOpenForWriting) {
    folder_.write("ro.img", "old");
    folder_.make_read_only("ro.img");
    // Changing only attributes is allowed, while FILE_OVERWRITE and FILE_SUPERSEDE are refused
    // even with GENERIC_READ, because both would truncate the file.
    const ReadOnlyOpen cases[] = {
        {GENERIC_READ, FILE_OPEN, STATUS_SUCCESS},
        {FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, STATUS_SUCCESS},
        {GENERIC_READ | GENERIC_WRITE, FILE_OPEN, STATUS_ACCESS_DENIED},
        {FILE_WRITE_DATA, FILE_OPEN_IF, STATUS_ACCESS_DENIED},
        {FILE_APPEND_DATA, FILE_OPEN, STATUS_ACCESS_DENIED},
        {GENERIC_READ, FILE_OVERWRITE, STATUS_ACCESS_DENIED},
        {GENERIC_READ, FILE_SUPERSEDE, STATUS_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        HANDLE handle;
        // The hex access mask and the disposition identify the failing case in the test output.
        EXPECT_EQ(create("ro.img", c.disposition, &handle, nullptr, FILE_SYNCHRONOUS_IO_NONALERT,
                         FILE_SHARE_READ, c.access),
                  c.status)
            << std::hex << c.access << " " << c.disposition;
        if (NT_SUCCESS(c.status)) ZwClose(handle);
    }
    HANDLE handle;
    ASSERT_EQ(create("ro.img", FILE_OPEN, &handle, nullptr, FILE_SYNCHRONOUS_IO_NONALERT, 0,
                     GENERIC_READ),
              STATUS_SUCCESS);
    FILE_BASIC_INFORMATION basic;
    ASSERT_EQ(query(handle, FileBasicInformation, &basic), STATUS_SUCCESS);
    EXPECT_TRUE(basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
    ZwClose(handle);
    // None of the refused opens changed the content.
    EXPECT_EQ(folder_.read("ro.img"), "old");
}

// A range that a user-mode handle locks refuses the kernel's transfers as any other handle's: an
// exclusive lock reads and writes, a shared one writes.
TEST_F(ZwFiles, RangesLockedInUserModeRefuseKernelTransfers) {
    folder_.write("image.img", std::string(16, 'x'));
    HANDLE user =
        CreateFileA(folder_.win("image.img").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(user, INVALID_HANDLE_VALUE);
    // The exclusive lock covers bytes 0 to 3 (offset 0), the shared lock bytes 8 to 11.
    OVERLAPPED exclusive{}, shared{};
    shared.Offset = 8;
    ASSERT_TRUE(
        LockFileEx(user, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &exclusive));
    // Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared.
    ASSERT_TRUE(LockFileEx(user, LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &shared));
    HANDLE kernel;
    ASSERT_EQ(create("image.img", FILE_OPEN, &kernel, nullptr, FILE_SYNCHRONOUS_IO_NONALERT,
                     FILE_SHARE_READ | FILE_SHARE_WRITE),
              STATUS_SUCCESS);
    // Two-byte transfers. Offset 2 falls in the exclusive range, so both read and write are
    // refused. Offset 8 falls in the shared range, so only the write is refused. Offset 4 covers
    // bytes 4 and 5, outside both locks, and succeeds.
    const struct {
        bool write;
        LONGLONG offset;
        NTSTATUS status;
    } cases[] = {
        {false, 2, STATUS_FILE_LOCK_CONFLICT},
        {true, 2, STATUS_FILE_LOCK_CONFLICT},
        {false, 8, STATUS_SUCCESS},
        {true, 8, STATUS_FILE_LOCK_CONFLICT},
        {true, 4, STATUS_SUCCESS},
    };
    for (const auto& c : cases) {
        char bytes[2] = {'k', 'k'};
        IO_STATUS_BLOCK iosb{};
        LARGE_INTEGER offset;
        offset.QuadPart = c.offset;
        const NTSTATUS status =
            c.write
                ? ZwWriteFile(kernel, nullptr, nullptr, nullptr, &iosb, bytes, 2, &offset, nullptr)
                : ZwReadFile(kernel, nullptr, nullptr, nullptr, &iosb, bytes, 2, &offset, nullptr);
        EXPECT_EQ(status, c.status) << c.write << " " << c.offset;
    }
    ZwClose(kernel);
    CloseHandle(user);
    // Only the write at offset 4 reached the file.
    EXPECT_EQ(folder_.read("image.img"), "xxxxkkxxxxxxxxxx");
}

TEST_F(ZwFiles, ShareAccessHoldsBetweenUserAndKernelMode) {
    folder_.write("image.img", "x");
    HANDLE kernel;
    // Share 0 with data access, so no other open with data access can join this handle.
    ASSERT_EQ(create("image.img", FILE_OPEN, &kernel), STATUS_SUCCESS);  // share 0, data access
    const std::string win = folder_.win("image.img");
    HANDLE user = CreateFileA(win.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    // The user-mode open asks for read data access, so the kernel handle's share 0 refuses it.
    EXPECT_EQ(user, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // An open without data access (attributes only) is not refused.
    HANDLE attributes_only;
    // Only FILE_READ_ATTRIBUTES is asked for, so the share 0 of the kernel handle does not apply.
    EXPECT_EQ(create("image.img", FILE_OPEN, &attributes_only, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_READ_ATTRIBUTES),
              STATUS_SUCCESS);
    ZwClose(attributes_only);
    ZwClose(kernel);

    // The reverse direction: a user-mode handle with share 0 refuses a kernel open that wants data
    // access.
    user = CreateFileA(win.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(user, INVALID_HANDLE_VALUE);
    EXPECT_EQ(create("image.img", FILE_OPEN, &kernel, nullptr, FILE_SYNCHRONOUS_IO_NONALERT,
                     FILE_SHARE_READ | FILE_SHARE_WRITE),
              STATUS_SHARING_VIOLATION);
    CloseHandle(user);
    // Once the user handle is closed, the same kernel open succeeds.
    EXPECT_EQ(create("image.img", FILE_OPEN, &kernel), STATUS_SUCCESS);
    ZwClose(kernel);
}

}  // namespace
