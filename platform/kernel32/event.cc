// kernel32's events and waits, over ntdll's.
#include "platform/core/trace.h"
#include "platform/kernel32/status.h"
#include "platform/ntdll/sync.h"

using namespace platform;

// Named events are refused. An unnamed event is created with full access. manual_reset picks
// NotificationEvent, which stays signalled until ResetEvent. Otherwise it picks
// SynchronizationEvent, which releases one waiter and then resets itself. On failure the result is
// nullptr, with the last error set by succeeded.
extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset,
                                      BOOL initial_state, LPCSTR name) {
    (void)security;
    TRACE("kernel32", "CreateEventA(%d, %d, \"%s\")", manual_reset, initial_state,
          name ? name : "(null)");
    if (name) {
        // Named events are shared between processes; nothing here needs them.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    HANDLE event = nullptr;
    const NTSTATUS status =
        NtCreateEvent(&event, EVENT_ALL_ACCESS, nullptr,
                      manual_reset ? NotificationEvent : SynchronizationEvent, initial_state);
    return succeeded(status) ? event : nullptr;
}

extern "C" BOOL WINAPI SetEvent(HANDLE handle) {
    TRACE("kernel32", "SetEvent(%p)", handle);
    return succeeded(NtSetEvent(handle, nullptr));
}

extern "C" BOOL WINAPI ResetEvent(HANDLE handle) {
    TRACE("kernel32", "ResetEvent(%p)", handle);
    return succeeded(NtResetEvent(handle, nullptr));
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    TRACE("kernel32", "WaitForSingleObject(%p, %u)", handle, milliseconds);
    LARGE_INTEGER timeout;
    // NT takes a relative timeout as a negative count of 100 ns units, and 1 ms is 10000 of them,
    // so 250 ms becomes -2500000. INFINITE passes no timeout at all.
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    const NTSTATUS status =
        NtWaitForSingleObject(handle, FALSE, milliseconds == INFINITE ? nullptr : &timeout);
    // STATUS_TIMEOUT counts as success under NT_SUCCESS, so it must be tested first, or a timeout
    // would come back as WAIT_OBJECT_0.
    if (status == STATUS_TIMEOUT) return WAIT_TIMEOUT;
    return succeeded(status) ? WAIT_OBJECT_0 : WAIT_FAILED;
}
