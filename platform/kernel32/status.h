// The end of a kernel32 call that made an Nt call: the status's Win32 error becomes the thread's
// last error (RtlNtStatusToDosError, the layer's one table).
#pragma once

#include "platform/ddk/rtl.h"
#include "platform/win32.h"

namespace platform {

// FALSE with the last error of status.
inline BOOL fail(NTSTATUS status) {
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
}

// TRUE for a success (warnings and information are not), else as fail.
inline BOOL succeeded(NTSTATUS status) {
    return NT_SUCCESS(status) ? TRUE : fail(status);
}

}  // namespace platform
