// The process services behind ntdll's NtQueryInformationProcess, NtOpenProcessToken and
// NtQueryInformationToken. The one process is the calling one (NtCurrentProcess()).
#pragma once

#include "platform/wdm.h"
#include "platform/win32.h"

namespace ntoskrnl::zw {

// ProcessDeviceMap alone: the drives of the machine root's folders (C: always) and the letters
// that "\GLOBAL??" links (MS-DOS devices). Their types are not kept (DriveType stays 0).
NTSTATUS query_information_process(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength,
                                   PULONG ReturnLength);
// The process's token, in the process's table; its user is the host's effective user
// (platform/ntoskrnl/fs/file_security.h).
NTSTATUS open_process_token(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PHANDLE TokenHandle);
// TokenUser alone (another class: STATUS_INVALID_INFO_CLASS): a TOKEN_USER whose SID follows it;
// STATUS_BUFFER_TOO_SMALL with the size in *ReturnLength when it does not fit.
NTSTATUS query_information_token(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                 PVOID TokenInformation, ULONG TokenInformationLength,
                                 PULONG ReturnLength);

}  // namespace ntoskrnl::zw
