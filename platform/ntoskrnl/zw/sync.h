// Events and waits: the services behind ntdll's NtCreateEvent, NtSetEvent, NtResetEvent and
// NtWaitForSingleObject, and kernel mode's ZwWaitForSingleObject.
#pragma once

#include "platform/wdm.h"

namespace ntoskrnl::zw {

// A new event of user mode in the process's table (platform/ntoskrnl/ke/event.h). A named event
// is not provided.
NTSTATUS create_event(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, EVENT_TYPE EventType,
                      BOOLEAN InitialState);
// PreviousState, when given, receives the state the event had (1 signalled, 0 not).
NTSTATUS set_event(HANDLE EventHandle, PLONG PreviousState);
NTSTATUS reset_event(HANDLE EventHandle, PLONG PreviousState);
// Waits for the object behind a handle of the caller's mode: a thread, or a file (its event);
// for user mode any other waitable object of the process's table too (an event, a process).
// STATUS_SUCCESS, STATUS_TIMEOUT, or STATUS_OBJECT_TYPE_MISMATCH for an object that is not
// waitable.
NTSTATUS wait_for_single_object(KPROCESSOR_MODE mode, HANDLE Handle, BOOLEAN Alertable,
                                PLARGE_INTEGER Timeout);

}  // namespace ntoskrnl::zw
