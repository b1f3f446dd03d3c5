/*
 * Helpers the zw services call on their way in and out. reference_root and reference_file take
 * references through ob::reference_handle with the type they require, the caller's mode choosing
 * the handle table. enter_file adds the kernel-mode IRQL check before referencing. leave receives
 * a service's status at its end, checks a user-mode thread's saved extended state and gives the
 * status back.
 */
#include "platform/ntoskrnl/zw/service.h"

#include <string>

#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/ob/handles.h"
#include "platform/ntoskrnl/ob/namespace.h"

namespace ntoskrnl::zw {

void* reference_root(const OBJECT_ATTRIBUTES* attributes, KPROCESSOR_MODE mode, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    if (!attributes->RootDirectory) return nullptr;
    return ob::reference_handle(attributes->RootDirectory, &ob::directory_type, status, mode);
}

PFILE_OBJECT reference_file(HANDLE handle, KPROCESSOR_MODE mode, NTSTATUS* status) {
    return static_cast<PFILE_OBJECT>(ob::reference_handle(handle, &io::file_type, status, mode));
}

PFILE_OBJECT enter_file(const char* name, KPROCESSOR_MODE mode, HANDLE handle, NTSTATUS* status) {
    // Only kernel-mode callers are checked, so the check's message names the service by its Zw
    // form.
    if (mode == KernelMode) require_passive_level(("Zw" + std::string(name)).c_str());
    return reference_file(handle, mode, status);
}

NTSTATUS leave(KPROCESSOR_MODE mode, NTSTATUS status) {
    // A thread that never entered the kernel has nothing saved.
    if (_KTHREAD* thread = current_thread_if_entered(); mode == UserMode && thread)
        require_no_saved_extended_state(thread,
                                        "a thread returned to user mode with extended state saved");
    return status;
}

}  // namespace ntoskrnl::zw
