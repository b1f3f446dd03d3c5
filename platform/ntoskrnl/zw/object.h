// The object services: handles, object directories, symbolic links and security descriptors,
// behind ntdll's Nt calls of user mode and the Zw calls of kernel mode. Each takes the caller's
// previous mode, which picks the handle table (platform/ntoskrnl/ob/handles.h). Names are looked
// up in the one namespace (platform/ntoskrnl/ob/namespace.h), relative to RootDirectory when it
// is given.
#pragma once

#include "platform/wdm.h"

namespace ntoskrnl::zw {

// A user handle of a device's file whose close a simulated device refuses stays open
// (STATUS_INVALID_HANDLE).
NTSTATUS close(KPROCESSOR_MODE mode, HANDLE Handle);
// The object's name goes with its last handle (at once when it has none).
NTSTATUS make_temporary_object(KPROCESSOR_MODE mode, HANDLE Handle);

// OBJ_PERMANENT keeps the directory after its last handle; OBJ_OPENIF opens one already there.
NTSTATUS create_directory_object(KPROCESSOR_MODE mode, PHANDLE DirectoryHandle,
                                 ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS open_directory_object(KPROCESSOR_MODE mode, PHANDLE DirectoryHandle,
                               ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
// One entry a call (ReturnSingleEntry; several at once are not provided), at *Context, which then
// moves on: an OBJECT_DIRECTORY_INFORMATION, a zeroed one after it, then the two names with their
// terminators. STATUS_NO_MORE_ENTRIES after the last, STATUS_BUFFER_TOO_SMALL (with the size in
// *ReturnLength) when the entry does not fit.
NTSTATUS query_directory_object(KPROCESSOR_MODE mode, HANDLE DirectoryHandle, PVOID Buffer,
                                ULONG Length, BOOLEAN ReturnSingleEntry, BOOLEAN RestartScan,
                                PULONG Context, PULONG ReturnLength);

// OBJ_PERMANENT keeps the link after its last handle.
NTSTATUS create_symbolic_link_object(KPROCESSOR_MODE mode, PHANDLE LinkHandle,
                                     ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                     PUNICODE_STRING LinkTarget);
// The link itself, not followed: STATUS_OBJECT_TYPE_MISMATCH when the name is another object.
NTSTATUS open_symbolic_link_object(KPROCESSOR_MODE mode, PHANDLE LinkHandle,
                                   ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
// The whole target text, stacked definitions and the NULs between them included;
// STATUS_BUFFER_TOO_SMALL when LinkTarget cannot hold it. *ReturnedLength: its size in bytes.
NTSTATUS query_symbolic_link_object(KPROCESSOR_MODE mode, HANDLE LinkHandle,
                                    PUNICODE_STRING LinkTarget, PULONG ReturnedLength);

// A host file's descriptor is the file system's (platform/ntoskrnl/fs/file_security.h), any other
// object's the one it was given.
NTSTATUS query_security_object(KPROCESSOR_MODE mode, HANDLE Handle,
                               SECURITY_INFORMATION SecurityInformation,
                               PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Length,
                               PULONG LengthNeeded);

}  // namespace ntoskrnl::zw
