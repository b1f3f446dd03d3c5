// Tokens, SIDs, security descriptors and files created with one. Runs against the Linux layer and,
// in the Windows build, against Wine's advapi32; how a DACL becomes the host's file permissions is
// the Linux layer's own mapping and is checked there only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/test_folder.h"

namespace {

// Uses EXPECT rather than ASSERT because ASSERT can only be used in a function returning void. It
// makes the usual two calls: the first, with no buffer, must fail with ERROR_INSUFFICIENT_BUFFER
// and report the size, and the second fills a buffer of that size.
std::string user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint8_t> user(needed);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), needed, &needed));
    // The token is closed as soon as TOKEN_USER is copied out. The SID pointer inside the copy
    // points into the vector's own bytes, so it stays usable after this.
    CloseHandle(token);
    char* text = nullptr;
    EXPECT_TRUE(
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
    // Guards against a failed conversion that leaves text null; the test then gets an empty string
    // and its "S-1-" check fails.
    const std::string sid = text ? text : "";
    LocalFree(text);
    return sid;
}

TEST(Security, TokenUserAndDescriptorStrings) {
    const std::string sid = user_sid();
    // rfind with position 0 only matches at the start, so this checks that the SID string begins
    // with "S-1-".
    EXPECT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
    for (const std::string& good : {"D:P(A;;FA;;;" + sid + ")", std::string("D:(A;;FR;;;WD)"),
                                    std::string("O:BAG:SYD:AI(D;OICI;0x1f01ff;;;BU)")}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ULONG size = 0;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
            good.c_str(), SDDL_REVISION_1, &descriptor, &size))
            << good;
        // A self-relative descriptor is at least its 20-byte header, so a smaller size would mean
        // the conversion returned nothing usable.
        EXPECT_GE(size, 20u) << good;
        LocalFree(descriptor);
    }
    // Each string is wrong in one place: an unknown ACE type, unknown rights, an incomplete SID,
    // and an unknown section letter.
    for (const char* bad : {"D:(X;;FA;;;WD)", "D:(A;;ZZ;;;WD)", "D:(A;;FA;;;S-1)", "Q:WD"}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA(bad, SDDL_REVISION_1,
                                                                          &descriptor, nullptr))
            << bad;
    }
}

TEST(Security, FileSecurityOfMissingAndPresentFiles) {
    TestFolder folder;
    DWORD needed = 0;
    // A missing file must fail with ERROR_FILE_NOT_FOUND rather than the buffer-size error, so
    // callers can tell the two apart.
    EXPECT_FALSE(GetFileSecurityA(folder.win("missing").c_str(), DACL_SECURITY_INFORMATION, nullptr,
                                  0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    folder.write("present", "x");
    EXPECT_FALSE(GetFileSecurityA(folder.win("present").c_str(), DACL_SECURITY_INFORMATION, nullptr,
                                  0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint8_t> descriptor(needed);
    EXPECT_TRUE(GetFileSecurityA(folder.win("present").c_str(), DACL_SECURITY_INFORMATION,
                                 descriptor.data(), needed, &needed));
}

#if !defined(_WIN32)
// A file made with the DACL that sddl gives; its host permissions.
std::filesystem::perms made_with(const TestFolder& folder, const std::string& name,
                                 const std::string& sddl) {
    // The descriptor is converted from SDDL and freed right after CreateFileA. It is only needed
    // while the file is being created.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << sddl;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    // CREATE_NEW fails if the file already exists, so each call needs a name that no earlier call
    // in the folder has used.
    HANDLE file = CreateFileA(folder.win(name).c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << sddl;
    CloseHandle(file);
    // Masking with perms::all keeps only the nine rwx bits and drops set-id and sticky bits, so
    // the results compare with plain owner/group/others sets.
    return std::filesystem::status(folder.host(name)).permissions() & std::filesystem::perms::all;
}

// The Linux layer's mapping of DACLs onto host permissions (Wine has its own).
TEST(Security, DaclOfANewFileBecomesItsPermissions) {
    using std::filesystem::perms;
    TestFolder folder;
    const std::string user = user_sid();
    // Full access for the process user alone becomes owner rwx and nothing for group or others.
    EXPECT_EQ(made_with(folder, "user", "D:P(A;;FA;;;" + user + ")"), perms::owner_all);
    EXPECT_EQ(made_with(folder, "owner-rights", "D:P(A;;FRFW;;;OW)"),
              perms::owner_read | perms::owner_write);
    // The Everyone read ACE adds read for both group and others, on top of the user's rwx.
    EXPECT_EQ(made_with(folder, "everyone", "D:P(A;;FA;;;" + user + ")(A;;FR;;;WD)"),
              perms::owner_all | perms::group_read | perms::others_read);
    // The deny ACE for the user removes owner write even though the later Everyone ACE allows
    // write. Group and others keep read and write from the Everyone ACEs.
    EXPECT_EQ(made_with(folder, "denied", "D:P(D;;FW;;;" + user + ")(A;;FR;;;WD)(A;;FW;;;WD)"),
              perms::owner_read | perms::group_read | perms::group_write | perms::others_read |
                  perms::others_write);
}

// A file's DACL, read with GetFileSecurityA, gives a new file the same permissions, except the
// read-only attribute (no write permission for anyone), which is no part of a DACL.
TEST(Security, FileSecurityCarriesThePermissionsOver) {
    using std::filesystem::perms;
    TestFolder folder;
    // Each case pairs the source file's permissions with what the copy is expected to get.
    const struct {
        perms source, copy;
    } cases[] = {
        {perms::owner_read | perms::owner_write | perms::group_read,
         perms::owner_read | perms::owner_write | perms::group_read},
        {perms::owner_read | perms::owner_write, perms::owner_read | perms::owner_write},
        {perms::owner_all, perms::owner_all},
        {perms::owner_read | perms::group_read,
         perms::owner_read | perms::owner_write | perms::group_read},
    };
    for (const auto& c : cases) {
        folder.write("source", "x");
        std::filesystem::permissions(folder.host("source"), c.source);
        DWORD needed = 0;
        // This first call's result is not checked. It only reports the size that the next, checked
        // call needs.
        GetFileSecurityA(folder.win("source").c_str(), DACL_SECURITY_INFORMATION, nullptr, 0,
                         &needed);
        std::vector<uint8_t> descriptor(needed);
        ASSERT_TRUE(GetFileSecurityA(folder.win("source").c_str(), DACL_SECURITY_INFORMATION,
                                     descriptor.data(), needed, &needed));
        SECURITY_ATTRIBUTES security = {sizeof security, descriptor.data(), FALSE};
        HANDLE file = CreateFileA(folder.win("copy").c_str(), GENERIC_WRITE, 0, &security,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        EXPECT_EQ(std::filesystem::status(folder.host("copy")).permissions() & perms::all, c.copy);
        // Both files are removed so the next case can make "source" and "copy" again; CREATE_NEW
        // would fail on a leftover copy.
        std::filesystem::remove(folder.host("copy"));
        std::filesystem::remove(folder.host("source"));
    }
}
#endif

}  // namespace
