/*
 * Event services and single-object waits. Events are Event objects in the process's table;
 * event_named tells a missing handle from one of another type, and change_event gives set_event
 * and reset_event that one lookup, each passing the Event member to call. wait_for_single_object
 * takes one of two routes: a user-mode handle whose object is a platform::Waitable is waited on
 * directly, and any other handle is referenced through the ob table and waited on with
 * KeWaitForSingleObject. ZwWaitForSingleObject is the kernel-mode entry.
 */
#include "platform/ntoskrnl/zw/sync.h"

#include <memory>
#include <string>

#include "platform/core/trace.h"
#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/ke/event.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/ob/handles.h"
#include "platform/ntoskrnl/ps/system_threads.h"

namespace ntoskrnl::zw {
namespace {

// What an event handle names: an event, STATUS_INVALID_HANDLE for nothing, or
// STATUS_OBJECT_TYPE_MISMATCH for another object.
std::shared_ptr<Event> event_named(HANDLE handle, NTSTATUS* status) {
    auto event = event_of(handle);
    if (!event)
        *status =
            platform::handle_lookup(handle) ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    return event;
}

NTSTATUS change_event(HANDLE handle, PLONG previous, bool (Event::*change)()) {
    NTSTATUS status;
    auto event = event_named(handle, &status);
    if (!event) return status;
    // The member's result is the state before the change, stored into the LONG as 1 or 0.
    const bool was = ((*event).*change)();
    if (previous) *previous = was;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS create_event(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, EVENT_TYPE EventType,
                      BOOLEAN InitialState) {
    (void)DesiredAccess;
    // Attributes without a name are accepted; a named event goes to not_implemented.
    if (ObjectAttributes && ObjectAttributes->ObjectName) not_implemented("a named event");
    // Any other EVENT_TYPE is rejected before a handle is made.
    if (EventType != NotificationEvent && EventType != SynchronizationEvent)
        return STATUS_INVALID_PARAMETER;
    *EventHandle = platform::handle_insert(
        std::make_shared<Event>(EventType == NotificationEvent, InitialState != FALSE));
    return STATUS_SUCCESS;
}

NTSTATUS set_event(HANDLE EventHandle, PLONG PreviousState) {
    return change_event(EventHandle, PreviousState, &Event::set);
}

NTSTATUS reset_event(HANDLE EventHandle, PLONG PreviousState) {
    return change_event(EventHandle, PreviousState, &Event::reset);
}

NTSTATUS wait_for_single_object(KPROCESSOR_MODE mode, HANDLE Handle, BOOLEAN Alertable,
                                PLARGE_INTEGER Timeout) {
    if (mode == UserMode) {
        // A user handle that is missing from the process's table or not waitable falls through to
        // the ob route, so threads and files still wait there.
        if (auto waitable =
                std::dynamic_pointer_cast<platform::Waitable>(platform::handle_lookup(Handle)))
            return waitable->wait(wait_deadline(Timeout)) ? STATUS_SUCCESS : STATUS_TIMEOUT;
    }
    NTSTATUS status;
    // A null type accepts an object of any type; the type is checked below.
    void* body = ob::reference_handle(Handle, nullptr, &status, mode);
    if (!body) return status;
    // A thread is its own dispatcher object; a file is waited for through its event.
    PVOID object = nullptr;
    if (ob::type_of(body) == &thread_type)
        object = body;
    else if (ob::type_of(body) == &io::file_type)
        object = &static_cast<PFILE_OBJECT>(body)->Event;
    // The wait reason is UserRequest for user-mode callers and Executive for kernel-mode ones.
    status = object ? KeWaitForSingleObject(object, mode == UserMode ? UserRequest : Executive,
                                            mode, Alertable, Timeout)
                    : STATUS_OBJECT_TYPE_MISMATCH;
    // The reference is dropped after the wait whatever its outcome, and also when the type did not
    // match.
    ob::dereference(body);
    return status;
}

}  // namespace ntoskrnl::zw

extern "C" NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable,
                                                PLARGE_INTEGER Timeout) {
    // The string that std::to_string returns lives to the end of this statement, so its c_str
    // stays valid while TRACE formats it.
    TRACE("ntoskrnl", "ZwWaitForSingleObject(%p, %d, %s)", Handle, Alertable,
          Timeout ? std::to_string(Timeout->QuadPart).c_str() : "no time-out");
    return ntoskrnl::zw::wait_for_single_object(KernelMode, Handle, Alertable, Timeout);
}
