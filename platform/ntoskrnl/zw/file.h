// The file services of the system, which the Zw calls enter from kernel mode and ntdll's Nt calls
// from user mode. Each takes the caller's previous mode, which picks the handle table
// (platform/ntoskrnl/ob/handles.h) and the requestor mode of the IRPs it sends. An Event of user
// mode is a handle of the process's table (platform/ntoskrnl/ke/event.h), reset as the request
// starts and signalled as it ends; kernel mode's Event is not provided. A request on a host file
// ends before the call returns; a device's becomes IRPs through the I/O manager. After a request
// that may have run driver code on the thread, a user-mode caller returns to user mode.
#pragma once

#include "platform/wdm.h"

namespace ntoskrnl::zw {

NTSTATUS create_file(KPROCESSOR_MODE mode, PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                     ULONG FileAttributes, ULONG ShareAccess, ULONG CreateDisposition,
                     ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
// Deletes a host file by name, as an open for DELETE that shares everything would
// (platform/ntoskrnl/fs/file.h).
NTSTATUS delete_file(POBJECT_ATTRIBUTES ObjectAttributes);
// ByteOffset null, or FILE_USE_FILE_POINTER_POSITION: at a synchronous file's position;
// FILE_WRITE_TO_END_OF_FILE: a host file's writes at its end.
NTSTATUS read_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                   PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                   PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset);
NTSTATUS write_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                    PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                    PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset);
// A host file answers FSCTL_SET_SPARSE alone; a device's request goes to its driver (a file
// system control to the file system mounted on a volume).
NTSTATUS device_io_control_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                                PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode,
                                PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                ULONG OutputBufferLength);
NTSTATUS fs_control_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                         PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                         PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                         ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
// Flushing, locking and unlocking are a host file's; a device's file refuses them
// (STATUS_INVALID_DEVICE_REQUEST: no driver here takes IRP_MJ_FLUSH_BUFFERS or
// IRP_MJ_LOCK_CONTROL).
NTSTATUS flush_buffers_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                            PIO_STATUS_BLOCK IoStatusBlock);
NTSTATUS lock_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                   PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                   PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length, BOOLEAN FailImmediately,
                   BOOLEAN ExclusiveLock);
NTSTATUS unlock_file(KPROCESSOR_MODE mode, HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                     PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length);

// A host file answers FileBasicInformation, FileStandardInformation, FileInternalInformation,
// FilePositionInformation and FileAlignmentInformation; the I/O manager answers a device's file's
// position and alignment itself, and sends any other class to the device.
NTSTATUS query_information_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                                PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass);
// A host file takes FileBasicInformation (its attributes), FileEndOfFileInformation,
// FilePositionInformation and FileRenameInformation (a full NT name); a device's file its position.
NTSTATUS set_information_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass);
// FileFsVolumeInformation of a host file: the host's device stands for the volume, which has no
// label. A device's file refuses it (STATUS_INVALID_DEVICE_REQUEST: no file system here takes
// IRP_MJ_QUERY_VOLUME_INFORMATION).
NTSTATUS query_volume_information_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                                       PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                       ULONG Length, FS_INFORMATION_CLASS FsInformationClass);

}  // namespace ntoskrnl::zw
