// kernel32's calls on file names: a move is an open of the file for DELETE and its rename through
// the handle (FileRenameInformation), a delete NtDeleteFile.
#include <cstring>
#include <vector>

#include "platform/core/trace.h"
#include "platform/kernel32/names.h"
#include "platform/kernel32/status.h"
#include "platform/ntdll/file.h"
#include "platform/ntdll/object.h"
#include "platform/ntdll/strings.h"

using namespace platform;

namespace {

// MOVEFILE_COPY_ALLOWED is taken, but no copy is made: drives do not share a volume, so a move
// between them fails.
constexpr DWORD kMoveFileCopyAllowed = 0x2;
constexpr DWORD kMoveFlags =
    MOVEFILE_REPLACE_EXISTING | kMoveFileCopyAllowed | MOVEFILE_WRITE_THROUGH;

// The file or folder from renamed to the NT name to.
NTSTATUS rename(const std::string& from, const std::string& to, bool replace, bool write_through) {
    ObjectName source(utf8_to_utf16(from));
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK iosb;
    NTSTATUS status =
        NtOpenFile(&handle, DELETE | SYNCHRONIZE, source.get(), &iosb,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_SYNCHRONOUS_IO_NONALERT | (write_through ? FILE_WRITE_THROUGH : 0));
    if (!NT_SUCCESS(status)) return status;
    const std::u16string target = utf8_to_utf16(to);
    constexpr size_t kName = offsetof(FILE_RENAME_INFORMATION, FileName);
    std::vector<uint8_t> record(kName + target.size() * sizeof(char16_t));
    FILE_RENAME_INFORMATION rename{};
    rename.ReplaceIfExists = replace;
    rename.FileNameLength = static_cast<ULONG>(target.size() * sizeof(char16_t));
    std::memcpy(record.data(), &rename, kName);
    std::memcpy(record.data() + kName, target.data(), rename.FileNameLength);
    status = NtSetInformationFile(handle, &iosb, record.data(), static_cast<ULONG>(record.size()),
                                  FileRenameInformation);
    NtClose(handle);
    return status;
}

}  // namespace

extern "C" BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags) {
    TRACE("kernel32", "MoveFileExA(\"%s\", \"%s\", %#x)", existing ? existing : "(null)",
          new_name ? new_name : "(null)", flags);
    if (flags & ~kMoveFlags) return fail(STATUS_INVALID_PARAMETER);
    NtName from, to;
    if (!win32_name_to_nt(existing, &from)) return FALSE;
    if (!win32_name_to_nt(new_name, &to)) return FALSE;
    return succeeded(rename(from.path, to.path, (flags & MOVEFILE_REPLACE_EXISTING) != 0,
                            (flags & MOVEFILE_WRITE_THROUGH) != 0));
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR name) {
    TRACE("kernel32", "DeleteFileA(\"%s\")", name ? name : "(null)");
    NtName nt;
    if (!win32_name_to_nt(name, &nt)) return FALSE;
    ObjectName object(utf8_to_utf16(nt.path));
    return succeeded(NtDeleteFile(object.get()));
}
