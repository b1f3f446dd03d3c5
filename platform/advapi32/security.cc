// Tokens, file security and SDDL (platform/api/security.h), over ntdll's token and security
// calls. The descriptors of host files are the kernel's file system's, their binary form
// platform/ntdll/security_descriptor.h's, the text form sddl.h's.
#include <cstring>
#include <string>
#include <vector>

#include "platform/advapi32/sddl.h"
#include "platform/core/trace.h"
#include "platform/ddk/rtl.h"
#include "platform/ntdll/dos_path.h"
#include "platform/ntdll/file.h"
#include "platform/ntdll/object.h"
#include "platform/ntdll/process.h"
#include "platform/ntdll/strings.h"
#include "platform/win32.h"

namespace platform {

using namespace security;

namespace {

// A LocalAlloc copy of bytes.
void* local_copy(const void* bytes, size_t size) {
    // LMEM_FIXED makes the returned block directly usable as a pointer, which LocalFree later
    // takes. On allocation failure the copy is skipped and null is returned.
    void* block = LocalAlloc(LMEM_FIXED, size);
    if (block) std::memcpy(block, bytes, size);
    return block;
}

// Sets the thread's last error and returns FALSE, so the BOOL calls can end with "return
// fail(...)".
BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL fail_status(NTSTATUS status) {
    return fail(RtlNtStatusToDosError(status));
}

}  // namespace

}  // namespace platform

using namespace platform;

extern "C" BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    TRACE("advapi32", "OpenProcessToken(%p, %#x, %p)", process, access, static_cast<void*>(token));
    if (!token) return fail(ERROR_INVALID_PARAMETER);
    const NTSTATUS status = NtOpenProcessToken(process, access, token);
    return NT_SUCCESS(status) ? TRUE : fail_status(status);
}

extern "C" BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                           LPVOID information, DWORD length, PDWORD returned) {
    TRACE("advapi32", "GetTokenInformation(%p, %d, %p, %u, %p)", token,
          static_cast<int>(information_class), information, length, static_cast<void*>(returned));
    if (!returned) return fail(ERROR_INVALID_PARAMETER);
    ULONG needed = 0;
    // With no buffer the length is passed as 0, so the call only reports the size it needs.
    const NTSTATUS status = NtQueryInformationToken(token, information_class, information,
                                                    information ? length : 0, &needed);
    // The size is reported both on success and when the buffer is too small, so a caller can call
    // once with no buffer, allocate *returned bytes, then call again.
    if (status == STATUS_BUFFER_TOO_SMALL || NT_SUCCESS(status)) *returned = needed;
    return NT_SUCCESS(status) ? TRUE : fail_status(status);
}

extern "C" BOOL WINAPI ConvertSidToStringSidA(PSID sid, LPSTR* string) {
    TRACE("advapi32", "ConvertSidToStringSidA(%p, %p)", sid, static_cast<void*>(string));
    Sid value;
    size_t size = 0;
    if (!sid || !string) return fail(ERROR_INVALID_PARAMETER);
    // A bare PSID carries no length, so decoding is bounded by the largest SID size and takes the
    // real size from the sub-authority count.
    if (!decode_sid(static_cast<const uint8_t*>(sid), kMaxSidSize, &value, &size))
        return fail(ERROR_INVALID_SID);
    const std::string text = sid_string(value);
    *string = static_cast<LPSTR>(local_copy(text.c_str(), text.size() + 1));
    return *string ? TRUE : FALSE;
}

extern "C" BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR string, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
    TRACE("advapi32", "ConvertStringSecurityDescriptorToSecurityDescriptorA(\"%s\", %u)",
          string ? string : "(null)", revision);
    if (!string || !descriptor) return fail(ERROR_INVALID_PARAMETER);
    // Only revision 1 is accepted, and it is checked before any parsing.
    if (revision != SDDL_REVISION_1) return fail(ERROR_UNKNOWN_REVISION);
    Descriptor d;
    // Any text parse_sddl rejects, a SACL included, becomes ERROR_INVALID_PARAMETER.
    if (!parse_sddl(string, &d)) return fail(ERROR_INVALID_PARAMETER);
    // The descriptor is encoded in self-relative form, so the single LocalAlloc block holds the
    // owner, group and DACL too.
    const Bytes bytes = encode(d);
    *descriptor = local_copy(bytes.data(), bytes.size());
    if (!*descriptor) return FALSE;
    // The size output is optional.
    if (size) *size = static_cast<ULONG>(bytes.size());
    return TRUE;
}

extern "C" BOOL WINAPI GetFileSecurityA(LPCSTR name, SECURITY_INFORMATION requested,
                                        PSECURITY_DESCRIPTOR descriptor, DWORD length,
                                        LPDWORD needed) {
    TRACE("advapi32", "GetFileSecurityA(\"%s\", %#x, %p, %u, %p)", name ? name : "(null)",
          requested, descriptor, length, static_cast<void*>(needed));
    if (!needed) return fail(ERROR_INVALID_PARAMETER);
    // SACL requests are refused before any name lookup or open.
    if (requested & SACL_SECURITY_INFORMATION) return fail(ERROR_PRIVILEGE_NOT_HELD);
    NtName nt;
    if (!win32_name_to_nt(name, &nt)) return FALSE;
    // An open for the descriptor alone, which no share mode refuses; a folder opens too.
    ObjectName object(utf8_to_utf16(nt.path));
    HANDLE file = nullptr;
    IO_STATUS_BLOCK iosb;
    // READ_CONTROL is the only right NtQuerySecurityObject needs, so sharing every mode keeps
    // other openers of the file from blocking this call.
    NTSTATUS status = NtOpenFile(&file, READ_CONTROL | SYNCHRONIZE, object.get(), &iosb,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_SYNCHRONOUS_IO_NONALERT);
    if (!NT_SUCCESS(status)) return fail_status(status);
    ULONG size = 0;
    // With no buffer the length passed is 0, so the call only reports the size needed.
    status = NtQuerySecurityObject(file, requested, descriptor, descriptor ? length : 0, &size);
    // The handle is closed before the status is examined, so it is released on both paths.
    NtClose(file);
    *needed = size;
    // *needed is set whatever the status, so a failed size query still tells the caller how large
    // a buffer to allocate.
    return NT_SUCCESS(status) ? TRUE : fail_status(status);
}
