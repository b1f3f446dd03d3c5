/*
 * Handles to object-manager bodies live in one of two tables. User-mode handles are ObjectHandle
 * entries in the process's platform table. Kernel handles are keys of a private map with the top
 * bits set. Each handle of either kind holds one pointer reference and one handle count on its
 * body. reference_handle turns either kind, or the current-thread pseudo-handle, into a referenced
 * body of the wanted type; close_handle gives back what insert_handle took. The exported Ob
 * routines wrap these for drivers.
 */
#include "platform/ntoskrnl/ob/handles.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/core/object.h"
#include "platform/core/trace.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"

namespace ntoskrnl::ob {
namespace {

// Every kernel handle is this mask or'ed with a multiple of 4, so all 33 top bits are set; the
// first one issued is 0xFFFFFFFF80000004.
constexpr uintptr_t kKernelHandleBit = 0xFFFFFFFF80000000ull;
// NtCurrentThread(): the calling thread, without a table entry.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

struct Entry {
    void* body;
    ACCESS_MASK access;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, Entry> entries;
    // Starts at 4 and only ever grows by 4, so a closed kernel handle value is never issued again.
    uintptr_t next = 4;
};

Table& table() {
    // Allocated once and never freed, so the table stays usable while other statics are being
    // destroyed.
    static Table* instance = new Table;
    return *instance;
}

bool is_kernel_handle(HANDLE handle) {
    return (reinterpret_cast<uintptr_t>(handle) & kKernelHandleBit) == kKernelHandleBit;
}

// An entry of the process's table that names a kernel object.
class ObjectHandle : public platform::Object {
  public:
    // The reference is held until the wrapper itself is destroyed; the handle count is given back
    // by close, which close_handle calls once.
    explicit ObjectHandle(void* body) : body_(body) {
        reference(body_);
        handle_opened(body_);
    }
    ~ObjectHandle() override { dereference(body_); }
    void close() override { handle_closed(body_); }
    void* body() const { return body_; }

  private:
    void* const body_;
};

}  // namespace

HANDLE insert_handle(void* body, ACCESS_MASK access, KPROCESSOR_MODE mode) {
    // User-mode handles are owned by the process table, and the access mask is not recorded for
    // them.
    if (mode == UserMode) return platform::handle_insert(std::make_shared<ObjectHandle>(body));
    reference(body);
    handle_opened(body);
    auto& t = table();
    std::lock_guard guard(t.lock);
    const uintptr_t value = kKernelHandleBit | t.next;
    t.next += 4;
    t.entries.emplace(value, Entry{body, access});
    return reinterpret_cast<HANDLE>(value);
}

void* reference_handle(HANDLE handle, POBJECT_TYPE type, NTSTATUS* status, KPROCESSOR_MODE mode) {
    void* body = nullptr;
    // The pseudo-handle has no entry; it resolves to the calling thread's object, which
    // current_thread makes on first use.
    if (handle == kCurrentThread) {
        body = current_thread();
        reference(body);
    } else if (!is_kernel_handle(handle)) {
        auto entry = platform::handle_lookup(handle);
        if (!entry) {
            *status = STATUS_INVALID_HANDLE;
            return nullptr;
        }
        auto object = std::dynamic_pointer_cast<ObjectHandle>(entry);
        if (!object) {
            *status = STATUS_OBJECT_TYPE_MISMATCH;
            return nullptr;
        }
        body = object->body();
        reference(body);
    } else if (mode == UserMode) {
        *status = STATUS_INVALID_HANDLE;
        return nullptr;
    } else {
        auto& t = table();
        std::lock_guard guard(t.lock);
        auto found = t.entries.find(reinterpret_cast<uintptr_t>(handle));
        if (found == t.entries.end()) {
            *status = STATUS_INVALID_HANDLE;
            return nullptr;
        }
        body = found->second.body;
        // The reference is taken while the table lock is held, so a concurrent close cannot drop
        // the last reference before this one counts.
        reference(body);
    }
    // On a wrong type, the reference just taken is dropped, so a failed call leaves the pointer
    // count unchanged.
    if (type && type_of(body) != type) {
        dereference(body);
        *status = STATUS_OBJECT_TYPE_MISMATCH;
        return nullptr;
    }
    *status = STATUS_SUCCESS;
    return body;
}

NTSTATUS close_handle(HANDLE handle, KPROCESSOR_MODE mode) {
    if (mode == UserMode) {
        auto entry = platform::handle_lookup(handle);
        // Whoever takes the entry out of the table closes it, once.
        if (!entry || !platform::handle_erase(handle)) return STATUS_INVALID_HANDLE;
        entry->close();
        return STATUS_SUCCESS;
    }
    void* body = nullptr;
    {
        auto& t = table();
        std::lock_guard guard(t.lock);
        auto found = t.entries.find(reinterpret_cast<uintptr_t>(handle));
        if (found != t.entries.end()) {
            body = found->second.body;
            t.entries.erase(found);
        }
    }
    // Closing a kernel handle twice, or one never issued, stops the process instead of returning
    // an error.
    if (!body) bug_check("INVALID_KERNEL_HANDLE", "ZwClose of a handle that is not open");
    handle_closed(body);
    dereference(body);
    return STATUS_SUCCESS;
}

size_t kernel_handles() {
    auto& t = table();
    std::lock_guard guard(t.lock);
    return t.entries.size();
}

}  // namespace ntoskrnl::ob

using namespace ntoskrnl;

extern "C" NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                                    POBJECT_TYPE ObjectType,
                                                    KPROCESSOR_MODE AccessMode, PVOID* Object,
                                                    POBJECT_HANDLE_INFORMATION HandleInformation) {
    TRACE("ntoskrnl", "ObReferenceObjectByHandle(%p, %#x, %p, %d)", Handle, DesiredAccess,
          static_cast<void*>(ObjectType), AccessMode);
    NTSTATUS status;
    *Object = ob::reference_handle(Handle, ObjectType, &status, AccessMode);
    if (NT_SUCCESS(status) && HandleInformation) {
        // No access check is made: the granted access simply echoes what was asked for.
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = DesiredAccess;
    }
    return status;
}

extern "C" NTSTATUS NTAPI ObOpenObjectByPointer(PVOID Object, ULONG HandleAttributes,
                                                PACCESS_STATE PassedAccessState,
                                                ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                                KPROCESSOR_MODE AccessMode, PHANDLE Handle) {
    TRACE("ntoskrnl", "ObOpenObjectByPointer(%p, %#x, %p, %#x, %p, %d)", Object, HandleAttributes,
          static_cast<void*>(PassedAccessState), DesiredAccess, static_cast<void*>(ObjectType),
          AccessMode);
    // A user-mode open would be checked against the object's DACL, which is not modelled.
    if (AccessMode != KernelMode || PassedAccessState)
        not_implemented("ObOpenObjectByPointer with an access check");
    // The type is checked before the handle is made, so a mismatch creates no handle and takes no
    // reference.
    if (ObjectType && ob::type_of(Object) != ObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
    *Handle = ob::insert_handle(Object, DesiredAccess);
    return STATUS_SUCCESS;
}
