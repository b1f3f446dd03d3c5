#include "platform/ntoskrnl/zw/process.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/trace.h"
#include "platform/ntoskrnl/fs/file_security.h"
#include "platform/ntoskrnl/ob/namespace.h"
#include "platform/unix/unix_name.h"

namespace ntoskrnl::zw {
namespace {

// Token holds no data; the dynamic_pointer_cast in query_information_token is what tells a token
// handle from a handle to any other object.
class Token : public platform::Object {};

// The letters that MS-DOS devices name ("\GLOBAL??\X:"), as drive bits.
ULONG device_letters() {
    ULONG drives = 0;
    std::vector<std::u16string> names;
    ob::list_directory(u"\\GLOBAL??", &names, &ob::symbolic_link_type);
    for (const auto& name : names) {
        // Checking name[0] < 0x80 first keeps the value given to std::isalpha inside the unsigned
        // char range it accepts. "Z:" sets bit 25 and "c:" is upper-cased to bit 2, while names
        // such as "COM1" fail the size test.
        if (name.size() == 2 && name[0] < 0x80 && std::isalpha(static_cast<int>(name[0])) &&
            name[1] == u':')
            drives |= 1u << (std::toupper(static_cast<int>(name[0])) - 'A');
    }
    return drives;
}

}  // namespace

NTSTATUS query_information_process(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength,
                                   PULONG ReturnLength) {
    if (ProcessHandle != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    if (ProcessInformationClass != ProcessDeviceMap) {
        TRACE("ntoskrnl", "process information class %d is not provided",
              static_cast<int>(ProcessInformationClass));
        return STATUS_INVALID_INFO_CLASS;
    }
    PROCESS_DEVICEMAP_INFORMATION map{};
    // Only the Query half of the union is written, so a buffer of sizeof map.Query is enough; a
    // shorter one fails before anything is written and leaves ReturnLength alone.
    if (ProcessInformationLength < sizeof map.Query) return STATUS_INFO_LENGTH_MISMATCH;
    // OR merges the two sources, so a letter that is both a host drive and a device link still
    // gives one bit.
    map.Query.DriveMap = platform::host_drives() | device_letters();
    std::memcpy(ProcessInformation, &map.Query, sizeof map.Query);
    if (ReturnLength) *ReturnLength = sizeof map.Query;
    return STATUS_SUCCESS;
}

NTSTATUS open_process_token(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PHANDLE TokenHandle) {
    (void)DesiredAccess;
    if (ProcessHandle != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    *TokenHandle = platform::handle_insert(std::make_shared<Token>());
    return STATUS_SUCCESS;
}

NTSTATUS query_information_token(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                 PVOID TokenInformation, ULONG TokenInformationLength,
                                 PULONG ReturnLength) {
    auto entry = platform::handle_lookup(TokenHandle);
    if (!std::dynamic_pointer_cast<Token>(entry))
        return entry ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    if (TokenInformationClass != TokenUser) {
        TRACE("ntoskrnl", "token information class %d is not provided",
              static_cast<int>(TokenInformationClass));
        return STATUS_INVALID_INFO_CLASS;
    }
    const security::Bytes user = security::encode_sid(fs::process_user());
    const ULONG needed = static_cast<ULONG>(sizeof(TOKEN_USER) + user.size());
    *ReturnLength = needed;
    if (!TokenInformation || TokenInformationLength < needed) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<uint8_t*>(TokenInformation);
    std::memcpy(out + sizeof(TOKEN_USER), user.data(), user.size());
    // The header's Sid points at the copy just placed right after it in the caller's buffer, so
    // the result needs no memory of its own.
    const TOKEN_USER header = {{out + sizeof(TOKEN_USER), 0}};
    std::memcpy(out, &header, sizeof header);
    return STATUS_SUCCESS;
}

}  // namespace ntoskrnl::zw
