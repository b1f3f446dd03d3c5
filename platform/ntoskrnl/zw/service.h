// What the system services share on their way in and out.
#pragma once

#include "platform/wdm.h"

namespace ntoskrnl::zw {

// The directory that the name in attributes is relative to, referenced: null with *status
// STATUS_SUCCESS when there is none, null with the failure when RootDirectory names no directory.
void* reference_root(const OBJECT_ATTRIBUTES* attributes, KPROCESSOR_MODE mode, NTSTATUS* status);
// The file object behind a handle of the caller's mode, referenced (null with *status set).
PFILE_OBJECT reference_file(HANDLE handle, KPROCESSOR_MODE mode, NTSTATUS* status);
// The end of a service that may have run driver code on the calling thread: a caller of user
// mode returns to user mode, which it may not do with extended processor state saved. Gives
// status back.
NTSTATUS leave(KPROCESSOR_MODE mode, NTSTATUS status);

}  // namespace ntoskrnl::zw
