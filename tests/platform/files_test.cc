// Plain files through kernel32 and the C runtime: dispositions, access and share modes, data and
// positions, identity, and the file-name calls against open handles. Runs against the Linux layer
// and, in the Windows build, against Wine's kernel32.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "tests/support/test_folder.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Each test gets its own TestFolder; Win32 and C-runtime calls take its names through folder.win,
// while std::filesystem cleanup uses folder.host.
class Files : public ::testing::Test {
  protected:
    // The disposition defaults to OPEN_EXISTING, so a missing file fails rather than being
    // created; the flags matter only when a file is created.
    HANDLE open(const std::string& relative, DWORD access, DWORD share,
                DWORD disposition = OPEN_EXISTING) const {
        return CreateFileA(folder.win(relative).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that
    // returns a value; on failure the size stays 0.
    static uint64_t size_of(HANDLE file) {
        LARGE_INTEGER size{};
        EXPECT_TRUE(GetFileSizeEx(file, &size));
        return static_cast<uint64_t>(size.QuadPart);
    }
    // Moving by zero from FILE_CURRENT reports the position without changing it.
    static uint64_t position_of(HANDLE file) {
        LARGE_INTEGER zero{}, position{};
        EXPECT_TRUE(SetFilePointerEx(file, zero, &position, FILE_CURRENT));
        return static_cast<uint64_t>(position.QuadPart);
    }

    TestFolder folder;
};

// Each row runs either with a 5-byte "f" or with no file, and checks the handle, the last error,
// existence and size. For example, OPEN_ALWAYS on an existing file opens it, keeps 5 bytes and
// still reports ERROR_ALREADY_EXISTS; CREATE_ALWAYS on one truncates to 0.
TEST_F(Files, Dispositions) {
    const struct {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;  // the last error, after success too
        size_t size;  // of the file afterwards (the existing one holds 5 bytes)
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, 0},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, 5},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, 0},
        {0, true, false, ERROR_INVALID_PARAMETER, 5},
        {6, true, false, ERROR_INVALID_PARAMETER, 5},
    };
    // Row order does not matter: every row closes its handle and removes "f", so each one starts
    // with no file unless it writes one.
    for (const auto& c : cases) {
        const std::string what = "disposition " + std::to_string(c.disposition) +
                                 (c.exists ? " on a file" : " on no file");
        if (c.exists) folder.write("f", "12345");
        // A sentinel value, so rows expecting ERROR_SUCCESS prove that a successful open clears
        // the last error rather than leaving it alone.
        SetLastError(0xDEAD);
        // Share mode 0 would make a handle left open by an earlier row fail this open, which is
        // why each one is closed at once.
        HANDLE file = open("f", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << what;
        EXPECT_EQ(GetLastError(), c.error) << what;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        // A failed open never creates the file, so it exists afterwards only if it existed or the
        // call made it.
        EXPECT_EQ(folder.exists("f"), c.exists || c.opens) << what;
        if (folder.exists("f")) {
            EXPECT_EQ(folder.read("f").size(), c.size) << what;
        }
        // Goes through the host path so cleanup does not depend on the layer under test; on an
        // absent file it just returns false.
        std::filesystem::remove(folder.host("f"));
    }
}

TEST_F(Files, FolderDoesNotOpenAsAFile) {
    folder.make_folder("dir");
    // Both the no-access open and the read open must fail, and the error depends only on the
    // disposition.
    for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
        for (DWORD access : {DWORD{0}, DWORD{GENERIC_READ}}) {
            EXPECT_EQ(open("dir", access, kShareAll, disposition), INVALID_HANDLE_VALUE);
            // A new file cannot take the folder's name; any other open finds a folder.
            EXPECT_EQ(GetLastError(),
                      static_cast<DWORD>(disposition == CREATE_NEW ? ERROR_FILE_EXISTS
                                                                   : ERROR_ACCESS_DENIED))
                << disposition;
        }
    }
    // A trailing backslash still names the folder and is refused the same way.
    EXPECT_EQ(open("dir\\", GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileA(folder.win("dir").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // errno is cleared first so EACCES can only have come from fopen.
    errno = 0;
    EXPECT_EQ(fopen(folder.win("dir").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EACCES);
}

// Whether a second open may join a first, by Windows' share rule.
TEST_F(Files, ShareModes) {
    // A second open joins only if the first's share mode allows the second's access and the
    // second's share mode allows the first's. For example, GENERIC_READ/kShareReadWrite then
    // GENERIC_READ/FILE_SHARE_READ joins because the first does not write; with GENERIC_WRITE
    // first, the same second open is refused.
    const struct {
        DWORD access1, share1, access2, share2;
        bool joins;
    } cases[] = {
        // Opens for attributes only are not checked and restrict nothing.
        {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},
        {GENERIC_READ, 0, SYNCHRONIZE | READ_CONTROL, 0, true},
        {FILE_READ_ATTRIBUTES, 0, GENERIC_READ | GENERIC_WRITE, 0, true},
        {GENERIC_READ, 0, GENERIC_READ, kShareAll, false},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, false},
        {GENERIC_READ, kShareReadWrite, GENERIC_WRITE, kShareReadWrite, true},
        // The second need not share writing while no open writes.
        {GENERIC_READ, kShareReadWrite, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_WRITE, kShareReadWrite, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ, kShareReadWrite, DELETE, kShareAll, false},
        {GENERIC_READ, kShareAll, DELETE, kShareAll, true},
        {DELETE, kShareAll, GENERIC_READ, kShareReadWrite, false},
    };
    folder.write("f", "12345");
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.access1) + "/" + std::to_string(c.share1) +
                                 " then " + std::to_string(c.access2) + "/" +
                                 std::to_string(c.share2);
        HANDLE first = open("f", c.access1, c.share1);
        // ASSERT, because a row whose first open fails would test nothing.
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << what;
        HANDLE second = open("f", c.access2, c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.joins) << what;
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << what;
        else
            CloseHandle(second);
        CloseHandle(first);
    }
    // A refused overwrite leaves the file alone; closing the holder lets it through.
    HANDLE holder = open("f", GENERIC_READ, 0);
    // The holder shares nothing, so CREATE_ALWAYS is refused before it truncates; 684 checks that
    // the five bytes survive.
    EXPECT_EQ(open("f", GENERIC_WRITE, kShareReadWrite, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_EQ(folder.read("f"), "12345");
    // Once the holder is closed, even share mode 0 succeeds.
    HANDLE writer = open("f", GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

// Trace: the write leaves the position at 10; a seek to 2 and a 3-byte read give "234" and
// position 5; -1 from current gives 4; 0 from the end gives 10.
TEST_F(Files, DataAndPositions) {
    HANDLE file = open("f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(position_of(file), 10u);

    LARGE_INTEGER distance, position;
    distance.QuadPart = 2;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_BEGIN));
    char bytes[16] = {};
    ASSERT_TRUE(ReadFile(file, bytes, 3, &done, nullptr));
    EXPECT_EQ(std::string(bytes, done), "234");
    distance.QuadPart = -1;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 4);
    distance.QuadPart = 0;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 10);
    // -11 from an end at 10 would give -1, hence ERROR_NEGATIVE_SEEK; 3 is no valid move method.
    distance.QuadPart = -11;
    EXPECT_FALSE(SetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_FALSE(SetFilePointerEx(file, distance, &position, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 10 + INT64_MAX does not fit in the signed 64-bit position.
    distance.QuadPart = INT64_MAX;
    EXPECT_FALSE(SetFilePointerEx(file, distance, &position, FILE_END));  // beyond 2^63

    // At the end a read succeeds with nothing.
    done = 99;
    EXPECT_TRUE(ReadFile(file, bytes, sizeof bytes, &done, nullptr));
    EXPECT_EQ(done, 0u);

    // With an OVERLAPPED record a synchronous handle reads at its offset, and the file position
    // follows; at the end that read fails.
    OVERLAPPED at{};
    // Reading from offset 7 yields the three bytes "789". Internal carries the status 0 and
    // InternalHigh the count 3, and the file position moves to 10.
    at.Offset = 7;
    ASSERT_TRUE(ReadFile(file, bytes, sizeof bytes, &done, &at));
    EXPECT_EQ(std::string(bytes, done), "789");
    EXPECT_EQ(at.Internal, 0u);
    EXPECT_EQ(at.InternalHigh, 3u);
    EXPECT_EQ(position_of(file), 10u);
    at.Offset = 10;
    // A read at offset 10 with an OVERLAPPED record reports ERROR_HANDLE_EOF, unlike the plain
    // read at the end, which succeeds with 0 bytes.
    EXPECT_FALSE(ReadFile(file, bytes, sizeof bytes, &done, &at));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));

    // A write past the end fills the gap with zeros; the end can be set at the position.
    distance.QuadPart = 12;
    ASSERT_TRUE(SetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(file, "x", 1, &done, nullptr));
    EXPECT_EQ(size_of(file), 13u);
    at.Offset = 8;
    ASSERT_TRUE(ReadFile(file, bytes, sizeof bytes, &done, &at));
    EXPECT_EQ(std::string(bytes, done), std::string("89\0\0x", 5));
    // SetEndOfFile cuts the file at the current position, 4, leaving "0123".
    distance.QuadPart = 4;
    ASSERT_TRUE(SetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(size_of(file), 4u);
    // Succeeds here because the handle has write access; the read-only handle at 763 is refused.
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);
    EXPECT_EQ(folder.read("f"), "0123");
}

TEST_F(Files, AccessRightsAndHandleKinds) {
    folder.write("f", "12345");
    HANDLE reader = open("f", GENERIC_READ, kShareAll);
    HANDLE writer = open("f", GENERIC_WRITE, kShareAll);
    char bytes[4];
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(writer, bytes, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(FlushFileBuffers(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Only the failure is checked everywhere, because Wine reports a different error.
    EXPECT_FALSE(SetEndOfFile(reader));
    // Wine refuses it with another error.
    if (!under_wine()) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // None of the refused calls touched the data.
    EXPECT_EQ(folder.read("f"), "12345");
    CloseHandle(reader);
    CloseHandle(writer);

    // An event handle is no file, so file calls on it fail with ERROR_INVALID_HANDLE rather than
    // with an access error.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ReadFile(event, bytes, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    LARGE_INTEGER size;
    EXPECT_FALSE(GetFileSizeEx(event, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

// The read-only attribute refuses every open that would write the file, to every user (the tests
// run as root or as an administrator): write access, or a disposition that empties it. On Linux
// the attribute is a file no one has write permission for. Wine reports the attribute but leaves
// the refusal to the host's permissions, which let root write.
TEST_F(Files, AReadOnlyFileRefusesEveryOpenForWriting) {
    folder.write("f", "12345");
    folder.make_read_only("f");
    const struct {
        DWORD access, disposition;
        bool opens;
    } cases[] = {
        {GENERIC_READ, OPEN_EXISTING, true},
        {0, OPEN_EXISTING, true},
        {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false},
        {GENERIC_WRITE, OPEN_ALWAYS, false},
        {FILE_APPEND_DATA, OPEN_EXISTING, false},
        {GENERIC_READ, CREATE_ALWAYS, false},
    };
    // Under Wine, rows expecting a refusal are skipped while the opens that should succeed are
    // still checked.
    const bool refuses = !under_wine();
    for (const auto& c : cases) {
        if (!c.opens && !refuses) continue;
        HANDLE file = open("f", c.access, kShareAll, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.access << " " << c.disposition;
        if (file == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            continue;
        }
        // Every handle that opens must report FILE_ATTRIBUTE_READONLY.
        BY_HANDLE_FILE_INFORMATION information{};
        EXPECT_TRUE(GetFileInformationByHandle(file, &information));
        EXPECT_TRUE(information.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
        CloseHandle(file);
    }
    if (refuses) {
        errno = 0;
        // "r+b" needs write access, so the runtime is refused as well.
        EXPECT_EQ(fopen(folder.win("f").c_str(), "r+b"), nullptr);
        EXPECT_EQ(errno, EACCES);
    }
    FILE* stream = fopen(folder.win("f").c_str(), "rb");
    EXPECT_NE(stream, nullptr);
    if (stream) std::fclose(stream);
    EXPECT_EQ(folder.read("f"), "12345");
    namespace fs = std::filesystem;
    // Gives the owner write permission back, so the file no longer carries the attribute after the
    // test.
    fs::permissions(folder.host("f"), fs::perms::owner_write, fs::perm_options::add);
}

// Nor is a read-only file deleted or replaced, by anyone (DeleteFile's STATUS_CANNOT_DELETE and the
// rename's STATUS_ACCESS_DENIED are both ERROR_ACCESS_DENIED); it may itself be moved. The C
// runtime's rename never replaces, so it meets the existing name first. Wine refuses the delete too
// but moves a file over a read-only one, as root and as any other user.
TEST_F(Files, AReadOnlyFileIsNeitherDeletedNorReplaced) {
    folder.write("f", "12345");
    folder.write("g", "g");
    folder.make_read_only("f");
    EXPECT_FALSE(DeleteFileA(folder.win("f").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    if (!under_wine()) {
        EXPECT_FALSE(MoveFileExA(folder.win("g").c_str(), folder.win("f").c_str(),
                                 MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    errno = 0;
    // The runtime's rename fails with EEXIST because "f" exists, before its read-only state is
    // reached.
    EXPECT_EQ(rename(folder.win("g").c_str(), folder.win("f").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(folder.read("f"), "12345");
    // The read-only file itself may be renamed; its data moves with it.
    EXPECT_TRUE(MoveFileExA(folder.win("f").c_str(), folder.win("moved").c_str(), 0));
    EXPECT_EQ(folder.read("moved"), "12345");
    namespace fs = std::filesystem;
    fs::permissions(folder.host("moved"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Files, IdentityTellsTwoNamesOfOneFile) {
    folder.write("One.bin", "1");
    folder.write("Two.bin", "22");
    HANDLE a = open("One.bin", GENERIC_READ, kShareAll);
    // Names the same file with another spelling: a lowercase drive, forward slashes, an uppercase
    // name and a trailing dot. It opens with attribute access only, which is enough for
    // GetFileInformationByHandle.
    HANDLE b = CreateFileA(("c:/" + folder.name() + "/ONE.BIN.").c_str(), FILE_READ_ATTRIBUTES,
                           kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE c = open("Two.bin", GENERIC_READ, kShareAll);
    BY_HANDLE_FILE_INFORMATION ia, ib, ic;
    ASSERT_TRUE(GetFileInformationByHandle(a, &ia));
    ASSERT_TRUE(GetFileInformationByHandle(b, &ib));
    ASSERT_TRUE(GetFileInformationByHandle(c, &ic));
    // Same volume serial and file index means one file, whatever its name; "Two.bin" shares the
    // volume but not the index.
    EXPECT_EQ(ia.dwVolumeSerialNumber, ib.dwVolumeSerialNumber);
    EXPECT_EQ(ia.nFileIndexHigh, ib.nFileIndexHigh);
    EXPECT_EQ(ia.nFileIndexLow, ib.nFileIndexLow);
    EXPECT_EQ(ia.dwVolumeSerialNumber, ic.dwVolumeSerialNumber);
    EXPECT_FALSE(ia.nFileIndexHigh == ic.nFileIndexHigh && ia.nFileIndexLow == ic.nFileIndexLow);
    // A freshly written file carries only the archive attribute.
    EXPECT_EQ(ia.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(ic.nFileSizeLow, 2u);
    EXPECT_EQ(ic.nFileSizeHigh, 0u);
    EXPECT_EQ(ia.nNumberOfLinks, 1u);
    for (HANDLE h : {a, b, c}) CloseHandle(h);
}

// What deleting, moving away and replacing a file give while another handle holds it.
TEST_F(Files, NameCallsAgainstOpenHandles) {
    // Replacing a held file is refused with ERROR_ACCESS_DENIED in every row, even when the holder
    // shares deletion or reads only attributes. Moving and deleting it fail with
    // ERROR_SHARING_VIOLATION unless the holder shares deletion or holds attribute access only.
    const struct {
        DWORD access, share;
        DWORD delete_error, move_error, replace_error;  // 0: the call succeeds
    } cases[] = {
        {GENERIC_READ, 0, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED},
        {GENERIC_READ, kShareReadWrite, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
         ERROR_ACCESS_DENIED},
        {GENERIC_READ, kShareAll, 0, 0, ERROR_ACCESS_DENIED},
        {FILE_READ_ATTRIBUTES, 0, 0, 0, ERROR_ACCESS_DENIED},
    };
    auto outcome = [](BOOL ok) { return ok ? DWORD{0} : GetLastError(); };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.access) + "/" + std::to_string(c.share);
        folder.write("held", "held");
        folder.write("other", "other");
        HANDLE holder = open("held", c.access, c.share);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << what;
        EXPECT_EQ(outcome(MoveFileExA(folder.win("other").c_str(), folder.win("held").c_str(),
                                      MOVEFILE_REPLACE_EXISTING)),
                  c.replace_error)
            << what;
        EXPECT_EQ(outcome(MoveFileExA(folder.win("held").c_str(), folder.win("moved").c_str(), 0)),
                  c.move_error)
            << what;
        // When the move failed, the file is still under "held", so that is the name to delete.
        const std::string name = c.move_error ? "held" : "moved";
        EXPECT_EQ(outcome(DeleteFileA(folder.win(name).c_str())), c.delete_error) << what;
        CloseHandle(holder);
        // A delete that succeeded while the handle was open takes the name away once the holder
        // closes; only a refused delete leaves it.
        EXPECT_EQ(folder.exists(name), c.delete_error != 0) << what;
        // The refused replace left the source untouched.
        EXPECT_EQ(folder.read("other"), "other") << what;
        // All three names are removed so the next row starts clean.
        for (const char* n : {"held", "moved", "other"}) std::filesystem::remove(folder.host(n));
    }
}

TEST_F(Files, MoveReplacesOnlyWhenAsked) {
    folder.write("a", "new");
    folder.write("b", "old");
    EXPECT_FALSE(MoveFileExA(folder.win("a").c_str(), folder.win("b").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // "B" differs from "b" only in case, yet it replaces it: names compare without case, so "b"
    // now holds "new".
    EXPECT_TRUE(MoveFileExA(folder.win("a").c_str(), folder.win("B").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(folder.read("b"), "new");
    EXPECT_FALSE(folder.exists("a"));
    EXPECT_FALSE(MoveFileExA(folder.win("a").c_str(), folder.win("c").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder on the way gives ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(MoveFileExA(folder.win("b").c_str(), folder.win("none\\c").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    EXPECT_FALSE(DeleteFileA(folder.win("a").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The C runtime opens files sharing reading and writing, never deletion.
TEST_F(Files, RuntimeStreamsJoinTheShareModes) {
    folder.write("f", "12345");
    // The open stream stands in for a handle with read and write access that shares reading and
    // writing.
    FILE* stream = fopen(folder.win("f").c_str(), "r+b");
    ASSERT_NE(stream, nullptr);
    HANDLE other = open("f", GENERIC_READ | GENERIC_WRITE, kShareReadWrite);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
    // Sharing only reading is refused because the stream writes.
    EXPECT_EQ(open("f", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The stream does not share deletion, so delete is refused with a sharing violation while
    // replace gets ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DeleteFileA(folder.win("f").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    folder.write("g", "g");
    EXPECT_FALSE(
        MoveFileExA(folder.win("g").c_str(), folder.win("f").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    std::fclose(stream);

    // The reverse direction: a handle that shares nothing makes fopen fail, and the runtime turns
    // the sharing violation into EACCES.
    HANDLE exclusive = open("f", GENERIC_READ, 0);
    errno = 0;
    EXPECT_EQ(fopen(folder.win("f").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EACCES);
    CloseHandle(exclusive);
    // With every holder closed, the replace that was refused at 944 goes through.
    EXPECT_TRUE(
        MoveFileExA(folder.win("g").c_str(), folder.win("f").c_str(), MOVEFILE_REPLACE_EXISTING));
}

// Streams are in text mode unless opened with 'b'.
TEST_F(Files, RuntimeTextMode) {
    // A "\n" written in text mode reaches the file as "\r\n"; append mode translates the same way.
    FILE* out = fopen(folder.win("t").c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("a\nb\n", out);
    std::fclose(out);
    EXPECT_EQ(folder.read("t"), "a\r\nb\r\n");

    out = fopen(folder.win("t").c_str(), "a");
    std::fputs("c\n", out);
    std::fclose(out);
    EXPECT_EQ(folder.read("t"), "a\r\nb\r\nc\r\n");

    // The literal is split because a hex escape takes every hex digit that follows, so "\x1Aafter"
    // would swallow the "af".
    folder.write("t",
                 "a\r\nb\rc\r\n\r\nd\x1A"
                 "after");
    char text[32] = {};
    FILE* in = fopen(folder.win("t").c_str(), "r");
    const size_t got = std::fread(text, 1, sizeof text, in);
    std::fclose(in);
    // On reading, "\r\n" becomes "\n" while a lone "\r" is kept.
    EXPECT_EQ(std::string(text, got), "a\nb\rc\n\nd");  // Ctrl-Z ends the text
    in = fopen(folder.win("t").c_str(), "rb");
    // Binary mode returns all 17 bytes: 12 before and including Ctrl-Z, plus "after".
    EXPECT_EQ(std::fread(text, 1, sizeof text, in), 17u);
    std::fclose(in);
}

TEST_F(Files, RuntimeRenameKeepsAnExistingTarget) {
    folder.write("a", "a");
    folder.write("b", "b");
    errno = 0;
    // Nothing is replaced: "b" keeps its content and "a" stays.
    EXPECT_EQ(rename(folder.win("a").c_str(), folder.win("b").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(folder.read("b"), "b");
    // A free target name renames normally.
    EXPECT_EQ(rename(folder.win("a").c_str(), folder.win("c").c_str()), 0);
    EXPECT_EQ(folder.read("c"), "a");
}

#if !defined(_WIN32)
// The share modes of one process bind the others: a child holds the file open without sharing.
TEST_F(Files, ShareModesAcrossProcesses) {
    folder.write("f", "12345");
    folder.write("g", "g");
    // "opened" tells the parent that the child holds its handle; "finish" tells the child to exit.
    // This ordering keeps the parent's checks between the child's open and its exit.
    int opened[2], finish[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Share mode 0 makes this handle block every open that checks sharing, in this process or
        // any other.
        HANDLE holder = open("f", GENERIC_READ, 0);
        const char ok = holder != INVALID_HANDLE_VALUE;
        (void)!write(opened[1], &ok, 1);
        char done;
        (void)!read(finish[0], &done, 1);
        // _exit runs no destructors or exit handlers in the child, leaving the fixture and gtest
        // state to the parent.
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has reported, so the refusals below cannot race its open.
    ASSERT_EQ(read(opened[0], &ok, 1), 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(open("f", GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // An attributes-only open is not checked against the child's share mode.
    HANDLE attributes = open("f", FILE_READ_ATTRIBUTES, 0);
    EXPECT_NE(attributes, INVALID_HANDLE_VALUE);
    CloseHandle(attributes);
    errno = 0;
    EXPECT_EQ(fopen(folder.win("f").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(DeleteFileA(folder.win("f").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(
        MoveFileExA(folder.win("g").c_str(), folder.win("f").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    (void)!write(finish[1], "x", 1);
    int status = 0;
    // Waiting for the child's exit guarantees that its handle is gone before the calls below
    // expect success.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int end : {opened[0], opened[1], finish[0], finish[1]}) close(end);
    // The child's end dropped what it held.
    EXPECT_TRUE(
        MoveFileExA(folder.win("g").c_str(), folder.win("f").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(DeleteFileA(folder.win("f").c_str()));
}
#endif

}  // namespace
