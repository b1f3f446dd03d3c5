// The Nt calls of the process and its token.
#include "platform/ntdll/process.h"

#include "platform/core/trace.h"
#include "platform/ntoskrnl/zw/process.h"

using namespace ntoskrnl;

namespace {

// NtQueryInformationProcess and NtQueryInformationToken: a record of a class about handle.
template <class Service, class Class>
NTSTATUS query(const char* routine, Service service, HANDLE handle, Class type, PVOID record,
               ULONG length, PULONG returned, bool returned_required) {
    // The returned-length pointer is not traced.
    TRACE("ntdll", "%s(%p, %d, %p, %u)", routine, handle, static_cast<int>(type), record, length);
    // returned_required picks whether ReturnLength may be null: false for the process, true for
    // the token, so NtQueryInformationToken(h, TokenUser, nullptr, 0, nullptr) fails here while
    // the same query of the process goes on.
    if ((returned_required && !returned) || (!record && length)) return STATUS_ACCESS_VIOLATION;
    // No mode is passed, unlike the file and object calls.
    return service(handle, type, record, length, returned);
}

}  // namespace

extern "C" NTSTATUS NTAPI NtQueryInformationProcess(HANDLE ProcessHandle,
                                                    PROCESSINFOCLASS ProcessInformationClass,
                                                    PVOID ProcessInformation,
                                                    ULONG ProcessInformationLength,
                                                    PULONG ReturnLength) {
    // ReturnLength is optional here (false), and the class goes on unchecked to the kernel side.
    return query("NtQueryInformationProcess", zw::query_information_process, ProcessHandle,
                 ProcessInformationClass, ProcessInformation, ProcessInformationLength,
                 ReturnLength, false);
}

extern "C" NTSTATUS NTAPI NtOpenProcessToken(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess,
                                             PHANDLE TokenHandle) {
    TRACE("ntdll", "NtOpenProcessToken(%p, %#x, %p)", ProcessHandle, DesiredAccess,
          static_cast<void*>(TokenHandle));
    // Only the token handle's destination is checked; the process handle and access are the kernel
    // side's.
    if (!TokenHandle) return STATUS_ACCESS_VIOLATION;
    return zw::open_process_token(ProcessHandle, DesiredAccess, TokenHandle);
}

extern "C" NTSTATUS NTAPI NtQueryInformationToken(HANDLE TokenHandle,
                                                  TOKEN_INFORMATION_CLASS TokenInformationClass,
                                                  PVOID TokenInformation,
                                                  ULONG TokenInformationLength,
                                                  PULONG ReturnLength) {
    // ReturnLength is required here (true), unlike for the process.
    return query("NtQueryInformationToken", zw::query_information_token, TokenHandle,
                 TokenInformationClass, TokenInformation, TokenInformationLength, ReturnLength,
                 true);
}
