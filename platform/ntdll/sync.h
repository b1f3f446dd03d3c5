// ntdll's calls of events and waits (platform/ntoskrnl/zw/sync.h): events of user mode in the
// process's table, and waits on any waitable handle of the process.
#pragma once

#include "platform/ddk/ke.h"

extern "C" {

// An unnamed event (a named one is not provided); NotificationEvent stays signalled until reset,
// SynchronizationEvent releases one wait.
NTSTATUS NTAPI NtCreateEvent(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                             POBJECT_ATTRIBUTES ObjectAttributes, EVENT_TYPE EventType,
                             BOOLEAN InitialState);
NTSTATUS NTAPI NtSetEvent(HANDLE EventHandle, PLONG PreviousState);
NTSTATUS NTAPI NtResetEvent(HANDLE EventHandle, PLONG PreviousState);
// Timeout in 100 ns units, negative relative; null waits without a limit. STATUS_SUCCESS when the
// object is signalled, STATUS_TIMEOUT when the time is up.
NTSTATUS NTAPI NtWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout);

}  // extern "C"
