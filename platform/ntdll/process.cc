// The Nt calls of the process and its token.
#include "platform/ntdll/process.h"

#include "platform/core/trace.h"
#include "platform/ntoskrnl/zw/process.h"

using namespace ntoskrnl;

extern "C" NTSTATUS NTAPI NtQueryInformationProcess(HANDLE ProcessHandle,
                                                    PROCESSINFOCLASS ProcessInformationClass,
                                                    PVOID ProcessInformation,
                                                    ULONG ProcessInformationLength,
                                                    PULONG ReturnLength) {
    TRACE("ntdll", "NtQueryInformationProcess(%p, %d, %p, %u)", ProcessHandle,
          static_cast<int>(ProcessInformationClass), ProcessInformation, ProcessInformationLength);
    if (!ProcessInformation && ProcessInformationLength) return STATUS_ACCESS_VIOLATION;
    return zw::query_information_process(ProcessHandle, ProcessInformationClass, ProcessInformation,
                                         ProcessInformationLength, ReturnLength);
}

extern "C" NTSTATUS NTAPI NtOpenProcessToken(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess,
                                             PHANDLE TokenHandle) {
    TRACE("ntdll", "NtOpenProcessToken(%p, %#x, %p)", ProcessHandle, DesiredAccess,
          static_cast<void*>(TokenHandle));
    if (!TokenHandle) return STATUS_ACCESS_VIOLATION;
    return zw::open_process_token(ProcessHandle, DesiredAccess, TokenHandle);
}

extern "C" NTSTATUS NTAPI NtQueryInformationToken(HANDLE TokenHandle,
                                                  TOKEN_INFORMATION_CLASS TokenInformationClass,
                                                  PVOID TokenInformation,
                                                  ULONG TokenInformationLength,
                                                  PULONG ReturnLength) {
    TRACE("ntdll", "NtQueryInformationToken(%p, %d, %p, %u)", TokenHandle,
          static_cast<int>(TokenInformationClass), TokenInformation, TokenInformationLength);
    if (!ReturnLength || (!TokenInformation && TokenInformationLength))
        return STATUS_ACCESS_VIOLATION;
    return zw::query_information_token(TokenHandle, TokenInformationClass, TokenInformation,
                                       TokenInformationLength, ReturnLength);
}
