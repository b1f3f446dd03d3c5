// The object services, and the Zw calls that enter them from kernel mode.
#include "platform/ntoskrnl/zw/object.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/ntoskrnl/fs/file_security.h"
#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/ob/handles.h"
#include "platform/ntoskrnl/ob/namespace.h"
#include "platform/ntoskrnl/ob/security.h"
#include "platform/ntoskrnl/rtl/text.h"
#include "platform/ntoskrnl/zw/service.h"

namespace ntoskrnl::zw {
namespace {

namespace sd = ntoskrnl::security;

// The object that ObjectAttributes names, which must be of type (a symbolic link as the last name
// is the link itself), referenced; null with *status set.
void* reference_by_name(KPROCESSOR_MODE mode, const OBJECT_ATTRIBUTES* attributes,
                        POBJECT_TYPE type, NTSTATUS* status) {
    // A missing record or name is refused before any root or lookup is referenced.
    if (!attributes || !attributes->ObjectName) {
        *status = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    // reference_root resolves the RootDirectory handle with the caller's mode; a null root leaves
    // the lookup to the absolute name.
    void* root = reference_root(attributes, mode, status);
    if (!NT_SUCCESS(*status)) return nullptr;
    ob::Lookup found;
    *status = ob::lookup_object(view_of(attributes->ObjectName), root, true, &found);
    // The root's reference is dropped right after the lookup, whether it succeeded or not.
    if (root) ob::dereference(root);
    if (!NT_SUCCESS(*status)) return nullptr;
    // A name that stops inside an object with text left over is refused like one of the wrong
    // type.
    if (ob::type_of(found.object) == type && found.remaining.empty()) return found.object;
    // The reference the lookup took is dropped on refusal, so nothing stays held.
    ob::dereference(found.object);
    *status = STATUS_OBJECT_TYPE_MISMATCH;
    return nullptr;
}

// A handle of the caller's mode to the object ObjectAttributes names.
NTSTATUS open_by_name(KPROCESSOR_MODE mode, PHANDLE handle, ACCESS_MASK access,
                      const OBJECT_ATTRIBUTES* attributes, POBJECT_TYPE type) {
    // A null handle pointer is refused before any lookup, so a failed call references nothing.
    if (!handle) return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    void* body = reference_by_name(mode, attributes, type, &status);
    if (!body) return status;
    *handle = ob::insert_handle(body, access, mode);
    ob::dereference(body);
    return STATUS_SUCCESS;
}

// Enters a new object under the name ObjectAttributes gives and opens a handle of the caller's
// mode to it (or, with OBJ_OPENIF, to the object of its type already there:
// STATUS_OBJECT_NAME_EXISTS). Takes over the caller's reference to body.
NTSTATUS insert_named(KPROCESSOR_MODE mode, void* body, PHANDLE handle, ACCESS_MASK access,
                      const OBJECT_ATTRIBUTES* attributes) {
    NTSTATUS status;
    // attributes and its ObjectName must be non-null: ZwCreateDirectoryObject and
    // create_symbolic_link_object check them before calling.
    void* root = reference_root(attributes, mode, &status);
    if (!NT_SUCCESS(status)) {
        // On a failed root the caller's reference to body is still consumed, as this function
        // takes over that reference.
        ob::dereference(body);
        return status;
    }
    void* existing = nullptr;
    status = ob::insert_object(body, view_of(attributes->ObjectName), root, attributes->Attributes,
                               &existing);
    if (root) ob::dereference(root);
    // With OBJ_OPENIF and a name already taken, the new object is released and the handle goes to
    // the existing one; NT_SUCCESS admits this informational status.
    if (status == STATUS_OBJECT_NAME_EXISTS) {
        ob::dereference(body);
        body = existing;
    }
    if (NT_SUCCESS(status)) *handle = ob::insert_handle(body, access, mode);
    // Drops the reference that the handle no longer needs, or the last one on body when insertion
    // failed.
    ob::dereference(body);
    return status;
}

// A name's text and its terminator written at to; where the next one goes.
uint8_t* put_name(uint8_t* to, const std::u16string& text, UNICODE_STRING* name) {
    // For "abc" this writes 6 bytes and a 2-byte terminator, sets Length 6 and MaximumLength 8,
    // and returns to + 8.
    const size_t bytes = text.size() * sizeof(char16_t);
    std::memcpy(to, text.data(), bytes);
    std::memset(to + bytes, 0, sizeof(char16_t));
    name->Buffer = reinterpret_cast<PWSTR>(to);
    name->Length = static_cast<USHORT>(bytes);
    name->MaximumLength = static_cast<USHORT>(bytes + sizeof(char16_t));
    return to + bytes + sizeof(char16_t);
}

// The descriptor of the object behind body: a host file's from the file system.
NTSTATUS security_of(void* body, SECURITY_INFORMATION information, sd::Descriptor* d) {
    // The cast is used only once the type check shows body is a file object.
    const auto file = static_cast<PFILE_OBJECT>(body);
    // An object that is not a host file takes the descriptor the object manager keeps for it.
    if (ob::type_of(body) != &io::file_type || !io::is_host_file(file)) {
        *d = ob::object_security(body, information);
        return STATUS_SUCCESS;
    }
    // A host file's descriptor is built from the host query; on a failed query d is not set.
    return on_host(file, [&](fs::File& host) {
        platform::unix_file::Status status;
        const NTSTATUS result = host.query(&status);
        if (result == STATUS_SUCCESS) *d = fs::host_file_descriptor(status, information);
        return result;
    });
}

}  // namespace

NTSTATUS close(KPROCESSOR_MODE mode, HANDLE Handle) {
    // Kernel-mode callers must be at PASSIVE_LEVEL.
    if (mode == KernelMode) require_passive_level("ZwClose");
    if (mode == UserMode) {
        NTSTATUS status;
        // A user-mode handle that is not a file fails reference_file and falls through to close
        // the handle; a file that io::close_refused marks is not closed at all.
        if (PFILE_OBJECT file = reference_file(Handle, mode, &status)) {
            const bool refused = io::close_refused(file);
            ob::dereference(file);
            if (refused) return STATUS_INVALID_HANDLE;
        }
    }
    // close_handle's status returns through leave, with the caller's mode, to the caller.
    return leave(mode, ob::close_handle(Handle, mode));
}

NTSTATUS create_directory_object(KPROCESSOR_MODE mode, PHANDLE DirectoryHandle,
                                 ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    // The new directory's reference goes to insert_named, which owns it from here, even on
    // failure.
    return insert_named(mode, ob::create_directory(), DirectoryHandle, DesiredAccess,
                        ObjectAttributes);
}

NTSTATUS make_temporary_object(KPROCESSOR_MODE mode, HANDLE Handle) {
    if (mode == KernelMode) require_passive_level("ZwMakeTemporaryObject");
    NTSTATUS status;
    // A null type accepts an object of any type.
    void* body = ob::reference_handle(Handle, nullptr, &status, mode);
    if (!body) return status;
    // The handle's reference is dropped right after, so only the object manager's own references
    // remain.
    ob::make_temporary(body);
    ob::dereference(body);
    return STATUS_SUCCESS;
}

NTSTATUS open_directory_object(KPROCESSOR_MODE mode, PHANDLE DirectoryHandle,
                               ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    return open_by_name(mode, DirectoryHandle, DesiredAccess, ObjectAttributes,
                        &ob::directory_type);
}

NTSTATUS query_directory_object(KPROCESSOR_MODE mode, HANDLE DirectoryHandle, PVOID Buffer,
                                ULONG Length, BOOLEAN ReturnSingleEntry, BOOLEAN RestartScan,
                                PULONG Context, PULONG ReturnLength) {
    // Only one entry per call is provided, and Context is required to carry the index between
    // calls.
    if (!ReturnSingleEntry) not_implemented("NtQueryDirectoryObject of several entries at once");
    if (!Context) return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    void* directory = ob::reference_handle(DirectoryHandle, &ob::directory_type, &status, mode);
    if (!directory) return status;
    // The entries are listed afresh on each call, so an index counts through the directory as it
    // is at that call.
    std::vector<ob::DirectoryEntry> entries;
    status = ob::directory_entries(directory, &entries);
    ob::dereference(directory);
    if (!NT_SUCCESS(status)) return status;
    // RestartScan starts at 0 whatever Context holds; past the last entry the call fails with
    // Context unchanged.
    const ULONG index = RestartScan ? 0 : *Context;
    if (index >= entries.size()) return STATUS_NO_MORE_ENTRIES;
    const std::u16string& name = entries[index].name;
    const std::u16string type = utf8_to_utf16(entries[index].type->name);
    // Two records, the entry and an all-zero one that ends the list, then both names with
    // terminators: for "Foo" of type "Device" on a 64-bit build that is 2 * 32 + (4 + 7) * 2 = 86
    // bytes.
    const size_t needed = 2 * sizeof(OBJECT_DIRECTORY_INFORMATION) +
                          (name.size() + 1 + type.size() + 1) * sizeof(char16_t);
    // The needed size is reported before the length check, so a caller with too small a buffer
    // learns what to pass next.
    if (ReturnLength) *ReturnLength = static_cast<ULONG>(needed);
    // Nothing is written and Context does not advance when the buffer is short.
    if (Length < needed) return STATUS_BUFFER_TOO_SMALL;
    OBJECT_DIRECTORY_INFORMATION entry{}, end{};
    // The names go after both records, and their UNICODE_STRINGs point into the same buffer.
    auto* at = static_cast<uint8_t*>(Buffer) + 2 * sizeof entry;
    at = put_name(at, name, &entry.Name);
    put_name(at, type, &entry.TypeName);
    // The records are copied only after put_name has filled in their names' pointers and lengths.
    std::memcpy(Buffer, &entry, sizeof entry);
    std::memcpy(static_cast<uint8_t*>(Buffer) + sizeof entry, &end, sizeof end);
    *Context = index + 1;
    return STATUS_SUCCESS;
}

NTSTATUS create_symbolic_link_object(KPROCESSOR_MODE mode, PHANDLE LinkHandle,
                                     ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                     PUNICODE_STRING LinkTarget) {
    // The arguments are checked before the link is made, so a bad call creates no object.
    if (!LinkHandle || !ObjectAttributes || !ObjectAttributes->ObjectName || !LinkTarget)
        return STATUS_INVALID_PARAMETER;
    // The new link's reference passes to insert_named, which owns it from here.
    return insert_named(mode, ob::new_symbolic_link(view_of(LinkTarget)), LinkHandle, DesiredAccess,
                        ObjectAttributes);
}

NTSTATUS open_symbolic_link_object(KPROCESSOR_MODE mode, PHANDLE LinkHandle,
                                   ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    return open_by_name(mode, LinkHandle, DesiredAccess, ObjectAttributes, &ob::symbolic_link_type);
}

NTSTATUS query_symbolic_link_object(KPROCESSOR_MODE mode, HANDLE LinkHandle,
                                    PUNICODE_STRING LinkTarget, PULONG ReturnedLength) {
    NTSTATUS status;
    void* link = ob::reference_handle(LinkHandle, &ob::symbolic_link_type, &status, mode);
    if (!link) return status;
    const std::u16string target = ob::symbolic_link_target(link);
    ob::dereference(link);
    // The length counts bytes without a terminator: a 10-character target needs MaximumLength of
    // at least 20.
    const size_t bytes = target.size() * sizeof(char16_t);
    // The needed length is reported before the check, even when LinkTarget is null.
    if (ReturnedLength) *ReturnedLength = static_cast<ULONG>(bytes);
    if (!LinkTarget || LinkTarget->MaximumLength < bytes) return STATUS_BUFFER_TOO_SMALL;
    // No terminator is written and MaximumLength keeps the caller's value.
    std::memcpy(LinkTarget->Buffer, target.data(), bytes);
    LinkTarget->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS query_security_object(KPROCESSOR_MODE mode, HANDLE Handle,
                               SECURITY_INFORMATION SecurityInformation,
                               PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Length,
                               PULONG LengthNeeded) {
    NTSTATUS status;
    // A null type accepts a handle to an object of any type.
    void* body = ob::reference_handle(Handle, nullptr, &status, mode);
    if (!body) return status;
    sd::Descriptor d;
    status = security_of(body, SecurityInformation, &d);
    ob::dereference(body);
    // Only exactly STATUS_SUCCESS goes on; any other status from the host query is returned as it
    // is.
    if (status != STATUS_SUCCESS) return status;
    const sd::Bytes bytes = sd::encode(d);
    *LengthNeeded = static_cast<ULONG>(bytes.size());
    // A short buffer receives nothing, but the needed size has already been reported.
    if (Length < bytes.size()) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(SecurityDescriptor, bytes.data(), bytes.size());
    return STATUS_SUCCESS;
}

}  // namespace ntoskrnl::zw

using namespace ntoskrnl;

extern "C" NTSTATUS NTAPI ZwClose(HANDLE Handle) {
    TRACE("ntoskrnl", "ZwClose(%p)", Handle);
    // Runs the service in kernel mode, which checks the IRQL and uses the kernel handle table.
    return zw::close(KernelMode, Handle);
}

extern "C" NTSTATUS NTAPI ZwCreateDirectoryObject(PHANDLE DirectoryHandle,
                                                  ACCESS_MASK DesiredAccess,
                                                  POBJECT_ATTRIBUTES ObjectAttributes) {
    // The converted name is a temporary that lives until the end of the full expression, so c_str
    // stays valid while TRACE formats it.
    TRACE("ntoskrnl", "ZwCreateDirectoryObject(%p, %#x, \"%s\", %#x)",
          static_cast<void*>(DirectoryHandle), DesiredAccess,
          ObjectAttributes ? utf16_to_utf8(view_of(ObjectAttributes->ObjectName)).c_str() : "",
          ObjectAttributes ? ObjectAttributes->Attributes : 0u);
    require_passive_level("ZwCreateDirectoryObject");
    // The IRQL and the arguments are checked here, as zw::create_directory_object checks neither.
    if (!DirectoryHandle || !ObjectAttributes || !ObjectAttributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    return zw::create_directory_object(KernelMode, DirectoryHandle, DesiredAccess,
                                       ObjectAttributes);
}

extern "C" NTSTATUS NTAPI ZwMakeTemporaryObject(HANDLE Handle) {
    TRACE("ntoskrnl", "ZwMakeTemporaryObject(%p)", Handle);
    // Runs the service in kernel mode, which also checks the IRQL.
    return zw::make_temporary_object(KernelMode, Handle);
}

extern "C" NTSTATUS NTAPI ZwQuerySecurityObject(HANDLE Handle,
                                                SECURITY_INFORMATION SecurityInformation,
                                                PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                ULONG Length, PULONG LengthNeeded) {
    TRACE("ntoskrnl", "ZwQuerySecurityObject(%p, %#x, %p, %u)", Handle, SecurityInformation,
          SecurityDescriptor, Length);
    // Runs the service in kernel mode, so LengthNeeded must point to writable memory even when the
    // buffer is large enough.
    return zw::query_security_object(KernelMode, Handle, SecurityInformation, SecurityDescriptor,
                                     Length, LengthNeeded);
}
