// The Nt calls of events and waits.
#include "platform/ntdll/sync.h"

#include <string>

#include "platform/core/trace.h"
#include "platform/ntdll/strings.h"
#include "platform/ntoskrnl/zw/sync.h"

using namespace ntoskrnl;

extern "C" NTSTATUS NTAPI NtCreateEvent(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                                        POBJECT_ATTRIBUTES ObjectAttributes, EVENT_TYPE EventType,
                                        BOOLEAN InitialState) {
    // The name is traced through name_of, which prints "(null)" for null attributes.
    TRACE("ntdll", "NtCreateEvent(%p, %#x, \"%s\", %d, %d)", static_cast<void*>(EventHandle),
          DesiredAccess, platform::name_of(ObjectAttributes).c_str(), static_cast<int>(EventType),
          InitialState);
    // Only EventHandle is checked; ObjectAttributes goes on even when null.
    if (!EventHandle) return STATUS_ACCESS_VIOLATION;
    return zw::create_event(EventHandle, DesiredAccess, ObjectAttributes, EventType, InitialState);
}

extern "C" NTSTATUS NTAPI NtSetEvent(HANDLE EventHandle, PLONG PreviousState) {
    TRACE("ntdll", "NtSetEvent(%p, %p)", EventHandle, static_cast<void*>(PreviousState));
    // PreviousState goes on unchecked, null included.
    return zw::set_event(EventHandle, PreviousState);
}

extern "C" NTSTATUS NTAPI NtResetEvent(HANDLE EventHandle, PLONG PreviousState) {
    TRACE("ntdll", "NtResetEvent(%p, %p)", EventHandle, static_cast<void*>(PreviousState));
    // As NtSetEvent, only tracing before the kernel call.
    return zw::reset_event(EventHandle, PreviousState);
}

extern "C" NTSTATUS NTAPI NtWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable,
                                                PLARGE_INTEGER Timeout) {
    // A null Timeout is traced as "no time-out" and passed on as null.
    TRACE("ntdll", "NtWaitForSingleObject(%p, %d, %s)", Handle, Alertable,
          Timeout ? std::to_string(Timeout->QuadPart).c_str() : "no time-out");
    return zw::wait_for_single_object(UserMode, Handle, Alertable, Timeout);
}
