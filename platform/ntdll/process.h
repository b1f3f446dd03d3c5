// ntdll's calls of the process and its token (platform/ntoskrnl/zw/process.h). The process is the
// calling one, NtCurrentProcess().
#pragma once

#include "platform/api/security.h"
#include "platform/ddk/ps.h"

extern "C" {

// ProcessDeviceMap alone: its Query part.
NTSTATUS NTAPI NtQueryInformationProcess(HANDLE ProcessHandle,
                                         PROCESSINFOCLASS ProcessInformationClass,
                                         PVOID ProcessInformation, ULONG ProcessInformationLength,
                                         PULONG ReturnLength);
NTSTATUS NTAPI NtOpenProcessToken(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess,
                                  PHANDLE TokenHandle);
// TokenUser alone.
NTSTATUS NTAPI NtQueryInformationToken(HANDLE TokenHandle,
                                       TOKEN_INFORMATION_CLASS TokenInformationClass,
                                       PVOID TokenInformation, ULONG TokenInformationLength,
                                       PULONG ReturnLength);

}  // extern "C"
