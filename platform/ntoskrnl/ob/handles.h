// The handle tables: the kernel's, of the system process, which every Zw call and system thread
// uses (kernel handles have the top bit set, as on Windows); and the process's
// (platform/core/object.h), in which user mode's handles to kernel objects stand beside the DLLs'
// own objects.
#pragma once

#include "platform/ntoskrnl/ob/object.h"

namespace ntoskrnl::ob {

// A new handle to body (taking a reference and a handle count of its own) in the table of mode:
// KernelMode the kernel's, UserMode the process's.
HANDLE insert_handle(void* body, ACCESS_MASK access, KPROCESSOR_MODE mode = KernelMode);
// The object behind handle, referenced: a kernel handle, or a handle of the process's table that
// names a kernel object; a caller of user mode may not use kernel handles. Null with *status set
// (STATUS_INVALID_HANDLE, STATUS_OBJECT_TYPE_MISMATCH) when there is none of that type (type null:
// any).
void* reference_handle(HANDLE handle, POBJECT_TYPE type, NTSTATUS* status,
                       KPROCESSOR_MODE mode = KernelMode);
// Closes a handle of the table of mode. A user handle that is not open gives
// STATUS_INVALID_HANDLE; a kernel handle that is not open is a bug check, as on Windows.
NTSTATUS close_handle(HANDLE handle, KPROCESSOR_MODE mode);
// The number of open kernel handles (for the test controls).
size_t kernel_handles();

}  // namespace ntoskrnl::ob
