// The Nt calls of objects.
#include "platform/ntdll/object.h"

#include "platform/core/trace.h"
#include "platform/ntdll/strings.h"
#include "platform/ntoskrnl/zw/object.h"

using namespace ntoskrnl;
using platform::name_of;

namespace {

// NtOpenDirectoryObject and NtOpenSymbolicLinkObject: a handle to what a name names.
template <class Service>
NTSTATUS open_by_name(const char* routine, Service service, PHANDLE handle, ACCESS_MASK access,
                      POBJECT_ATTRIBUTES attributes) {
    // name_of prints "(null)" for a null attributes pointer, so the trace never needs the check
    // below first.
    TRACE("ntdll", "%s(%p, %#x, \"%s\")", routine, static_cast<void*>(handle), access,
          name_of(attributes).c_str());
    // Both the handle's destination and the attributes are required; the access mask is the kernel
    // side's to judge.
    if (!handle || !attributes) return STATUS_ACCESS_VIOLATION;
    // The open always names UserMode, whichever service was passed in.
    return service(UserMode, handle, access, attributes);
}

}  // namespace

extern "C" NTSTATUS NTAPI NtClose(HANDLE Handle) {
    TRACE("ntdll", "NtClose(%p)", Handle);
    // No argument is checked: any handle value, null included, goes to the kernel side, whose
    // status is returned.
    return zw::close(UserMode, Handle);
}

extern "C" NTSTATUS NTAPI NtMakeTemporaryObject(HANDLE Handle) {
    TRACE("ntdll", "NtMakeTemporaryObject(%p)", Handle);
    // As with NtClose, the handle reaches the kernel side unchecked.
    return zw::make_temporary_object(UserMode, Handle);
}

extern "C" NTSTATUS NTAPI NtOpenDirectoryObject(PHANDLE DirectoryHandle, ACCESS_MASK DesiredAccess,
                                                POBJECT_ATTRIBUTES ObjectAttributes) {
    // The directory is opened by name through the shared open_by_name checks.
    return open_by_name("NtOpenDirectoryObject", zw::open_directory_object, DirectoryHandle,
                        DesiredAccess, ObjectAttributes);
}

extern "C" NTSTATUS NTAPI NtQueryDirectoryObject(HANDLE DirectoryHandle, PVOID Buffer, ULONG Length,
                                                 BOOLEAN ReturnSingleEntry, BOOLEAN RestartScan,
                                                 PULONG Context, PULONG ReturnLength) {
    // *Context is read only when Context is non-null; otherwise the trace shows 0.
    TRACE("ntdll", "NtQueryDirectoryObject(%p, %p, %u, %d, %d, %u)", DirectoryHandle, Buffer,
          Length, ReturnSingleEntry, RestartScan, Context ? *Context : 0u);
    // Context is required, as the scan goes on from *Context; ReturnLength may be null, and Buffer
    // only when Length is zero.
    if (!Context || (!Buffer && Length)) return STATUS_ACCESS_VIOLATION;
    return zw::query_directory_object(UserMode, DirectoryHandle, Buffer, Length, ReturnSingleEntry,
                                      RestartScan, Context, ReturnLength);
}

extern "C" NTSTATUS NTAPI NtCreateSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                                     POBJECT_ATTRIBUTES ObjectAttributes,
                                                     PUNICODE_STRING LinkTarget) {
    // The traced attributes fall back to 0 when ObjectAttributes is null, as the name does to
    // "(null)".
    TRACE("ntdll", "NtCreateSymbolicLinkObject(%p, %#x, \"%s\", \"%s\", %#x)",
          static_cast<void*>(LinkHandle), DesiredAccess, name_of(ObjectAttributes).c_str(),
          platform::utf16_to_utf8(platform::view_of(LinkTarget)).c_str(),
          ObjectAttributes ? ObjectAttributes->Attributes : 0u);
    // All three pointers are required; the target's text is passed on as it is.
    if (!LinkHandle || !ObjectAttributes || !LinkTarget) return STATUS_ACCESS_VIOLATION;
    return zw::create_symbolic_link_object(UserMode, LinkHandle, DesiredAccess, ObjectAttributes,
                                           LinkTarget);
}

extern "C" NTSTATUS NTAPI NtOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                                   POBJECT_ATTRIBUTES ObjectAttributes) {
    // Opened by name like an object directory, through the same checks.
    return open_by_name("NtOpenSymbolicLinkObject", zw::open_symbolic_link_object, LinkHandle,
                        DesiredAccess, ObjectAttributes);
}

extern "C" NTSTATUS NTAPI NtQuerySymbolicLinkObject(HANDLE LinkHandle, PUNICODE_STRING LinkTarget,
                                                    PULONG ReturnedLength) {
    TRACE("ntdll", "NtQuerySymbolicLinkObject(%p, %p, %p)", LinkHandle,
          static_cast<void*>(LinkTarget), static_cast<void*>(ReturnedLength));
    // Only LinkTarget is checked; a null ReturnedLength goes on to the kernel side.
    if (!LinkTarget) return STATUS_ACCESS_VIOLATION;
    return zw::query_symbolic_link_object(UserMode, LinkHandle, LinkTarget, ReturnedLength);
}

extern "C" NTSTATUS NTAPI NtQuerySecurityObject(HANDLE Handle,
                                                SECURITY_INFORMATION SecurityInformation,
                                                PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                ULONG Length, PULONG LengthNeeded) {
    TRACE("ntdll", "NtQuerySecurityObject(%p, %#x, %p, %u, %p)", Handle, SecurityInformation,
          SecurityDescriptor, Length, static_cast<void*>(LengthNeeded));
    // LengthNeeded is required, so a size probe with a null descriptor and a Length of zero passes
    // and can learn the size.
    if (!LengthNeeded || (!SecurityDescriptor && Length)) return STATUS_ACCESS_VIOLATION;
    return zw::query_security_object(UserMode, Handle, SecurityInformation, SecurityDescriptor,
                                     Length, LengthNeeded);
}
