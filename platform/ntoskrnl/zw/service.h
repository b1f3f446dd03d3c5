// What the system services share on their way in and out.
#pragma once

#include "platform/ntoskrnl/io/io.h"
#include "platform/wdm.h"

namespace ntoskrnl::zw {

// The directory that the name in attributes is relative to, referenced: null with *status
// STATUS_SUCCESS when there is none, null with the failure when RootDirectory names no directory.
void* reference_root(const OBJECT_ATTRIBUTES* attributes, KPROCESSOR_MODE mode, NTSTATUS* status);
// The file object behind a handle of the caller's mode, referenced (null with *status set).
PFILE_OBJECT reference_file(HANDLE handle, KPROCESSOR_MODE mode, NTSTATUS* status);
// The entry of a file service named Zw<name> or Nt<name> by the caller's mode: kernel mode at
// PASSIVE_LEVEL; then the file object behind the handle, referenced (null with *status set).
PFILE_OBJECT enter_file(const char* name, KPROCESSOR_MODE mode, HANDLE handle, NTSTATUS* status);
// act on the host file that file has open, or STATUS_FILE_CLOSED once its last handle is closed.
template <class Act>
NTSTATUS on_host(PFILE_OBJECT file, Act act) {
    auto host = io::host_file(file);
    return host ? act(*host) : STATUS_FILE_CLOSED;
}
// The end of a service that may have run driver code on the calling thread: a caller of user
// mode returns to user mode, which it may not do with extended processor state saved. Gives
// status back.
NTSTATUS leave(KPROCESSOR_MODE mode, NTSTATUS status);

}  // namespace ntoskrnl::zw
