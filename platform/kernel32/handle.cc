// kernel32's call on any handle: closing it.
#include "platform/core/trace.h"
#include "platform/kernel32/status.h"
#include "platform/ntdll/object.h"

extern "C" BOOL WINAPI CloseHandle(HANDLE handle) {
    TRACE("kernel32", "CloseHandle(%p)", handle);
    return platform::succeeded(NtClose(handle));
}
