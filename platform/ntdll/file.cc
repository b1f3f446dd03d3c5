// The Nt file calls. What a call reads or writes through a pointer must be there: Windows probes
// it, and a null one faults into STATUS_ACCESS_VIOLATION. The rest is the kernel's to check.
#include "platform/ntdll/file.h"

#include "platform/core/trace.h"
#include "platform/ntdll/strings.h"
#include "platform/ntoskrnl/zw/file.h"

using namespace ntoskrnl;
using platform::name_of;

namespace {

// A transfer's buffer: length bytes there, or none.
bool buffer_missing(const void* buffer, ULONG length) {
    // A null buffer passes only with zero length: buffer_missing(nullptr, 0) is false, so an empty
    // transfer goes on to the service, while buffer_missing(nullptr, 16) is true and the caller
    // returns STATUS_ACCESS_VIOLATION.
    return !buffer && length;
}

// Turns an optional offset into a number for traces, with -1 for a null pointer, so a traced -1
// can come either from no offset at all or from an offset whose value is -1.
long long offset_text(const LARGE_INTEGER* offset) {
    return offset ? static_cast<long long>(offset->QuadPart) : -1LL;
}

// NtReadFile and NtWriteFile, which the service tells apart.
template <class Service>
NTSTATUS transfer(const char* routine, Service service, HANDLE file, HANDLE event,
                  PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb, PVOID buffer,
                  ULONG length, PLARGE_INTEGER offset) {
    // The trace comes before any check, so rejected calls are logged too; the APC routine and its
    // context are not traced.
    TRACE("ntdll", "%s(%p, %p, %p, %p, %u, %lld)", routine, file, event, static_cast<void*>(iosb),
          buffer, length, offset_text(offset));
    // Only the status block and a non-empty buffer are checked here; a null offset is passed on as
    // it is, and the handle, event and APC are left to the service.
    if (!iosb || buffer_missing(buffer, length)) return STATUS_ACCESS_VIOLATION;
    // The service's status is returned unchanged, so whatever the kernel side reports is what the
    // caller sees.
    return service(UserMode, file, event, apc, apc_context, iosb, buffer, length, offset);
}

// NtDeviceIoControlFile and NtFsControlFile.
template <class Service>
NTSTATUS control(const char* routine, Service service, HANDLE file, HANDLE event,
                 PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb, ULONG code,
                 PVOID input, ULONG input_length, PVOID output, ULONG output_length) {
    // The control code is traced in hex, with both buffers and their lengths, before the check
    // below.
    TRACE("ntdll", "%s(%p, %p, %p, %#x, %p, %u, %p, %u)", routine, file, event,
          static_cast<void*>(iosb), code, input, input_length, output, output_length);
    // Only the status block is checked: the input and output buffers are passed on whatever their
    // lengths, and the service decides what a null one means.
    if (!iosb) return STATUS_ACCESS_VIOLATION;
    return service(UserMode, file, event, apc, apc_context, iosb, code, input, input_length, output,
                   output_length);
}

// The information of a file or its volume, queried or set: a record of a class.
template <class Service, class Class>
NTSTATUS information(const char* routine, Service service, HANDLE file, PIO_STATUS_BLOCK iosb,
                     PVOID record, ULONG length, Class type) {
    // The class is traced as an int, so a query and a set of the same class show the same number.
    TRACE("ntdll", "%s(%p, %p, %p, %u, %d)", routine, file, static_cast<void*>(iosb), record,
          length, static_cast<int>(type));
    // Same test as a transfer: the record may be null only with zero length, whether the service
    // fills it (query) or reads it (set).
    if (!iosb || buffer_missing(record, length)) return STATUS_ACCESS_VIOLATION;
    // No event or APC reaches the service here; a file class and a volume class both go through
    // this one template, as its Class parameter takes either enum.
    return service(UserMode, file, iosb, record, length, type);
}

}  // namespace

// Checks the three pointers it needs, then rejects option sets that conflict, and only then calls
// the kernel; AllocationSize is neither traced nor forwarded.
extern "C" NTSTATUS NTAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                       POBJECT_ATTRIBUTES ObjectAttributes,
                                       PIO_STATUS_BLOCK IoStatusBlock,
                                       PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                                       ULONG ShareAccess, ULONG CreateDisposition,
                                       ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
    (void)AllocationSize;
    // name_of gives "(null)" for a null ObjectAttributes, so this trace runs even for calls that
    // the check below rejects.
    TRACE("ntdll", "NtCreateFile(%p, %#x, \"%s\", %p, %#x, %#x, %u, %#x)",
          static_cast<void*>(FileHandle), DesiredAccess, name_of(ObjectAttributes).c_str(),
          static_cast<void*>(IoStatusBlock), FileAttributes, ShareAccess, CreateDisposition,
          CreateOptions);
    // The pointer checks come first, so a call with a null pointer and conflicting options returns
    // STATUS_ACCESS_VIOLATION, not STATUS_INVALID_PARAMETER.
    if (!FileHandle || !ObjectAttributes || !IoStatusBlock) return STATUS_ACCESS_VIOLATION;
    // Synchronous I/O is waited for through the handle, which must allow it; a file is either a
    // folder or not.
    constexpr ULONG kSynchronous = FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT;
    // Three cases fail: both synchronous flags at once; one synchronous flag without SYNCHRONIZE
    // in DesiredAccess (FILE_SYNCHRONOUS_IO_NONALERT with access lacking SYNCHRONIZE is rejected,
    // the same with SYNCHRONIZE added passes); and FILE_DIRECTORY_FILE together with
    // FILE_NON_DIRECTORY_FILE.
    if ((CreateOptions & kSynchronous) == kSynchronous ||
        ((CreateOptions & kSynchronous) && !(DesiredAccess & SYNCHRONIZE)) ||
        ((CreateOptions & FILE_DIRECTORY_FILE) && (CreateOptions & FILE_NON_DIRECTORY_FILE)))
        return STATUS_INVALID_PARAMETER;
    // EaBuffer and EaLength go on unchecked; whether the file is created, opened or replaced is
    // the CreateDisposition that the kernel side handles.
    return zw::create_file(UserMode, FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock,
                           FileAttributes, ShareAccess, CreateDisposition, CreateOptions, EaBuffer,
                           EaLength);
}

extern "C" NTSTATUS NTAPI NtOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                     POBJECT_ATTRIBUTES ObjectAttributes,
                                     PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess,
                                     ULONG OpenOptions) {
    // This trace is followed by NtCreateFile's own, so each NtOpenFile shows up twice in the log.
    TRACE("ntdll", "NtOpenFile(%p, %#x, \"%s\", %p, %#x, %#x)", static_cast<void*>(FileHandle),
          DesiredAccess, name_of(ObjectAttributes).c_str(), static_cast<void*>(IoStatusBlock),
          ShareAccess, OpenOptions);
    // Opening is creating with FILE_OPEN, no attributes, no allocation size and no extended
    // attributes, so OpenOptions meet the same synchronous and directory checks as CreateOptions.
    return NtCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0,
                        ShareAccess, FILE_OPEN, OpenOptions, nullptr, 0);
}

extern "C" NTSTATUS NTAPI NtDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes) {
    TRACE("ntdll", "NtDeleteFile(\"%s\")", name_of(ObjectAttributes).c_str());
    // Unlike the other calls here, no mode is passed on to the kernel side, only the attributes.
    if (!ObjectAttributes) return STATUS_ACCESS_VIOLATION;
    return zw::delete_file(ObjectAttributes);
}

extern "C" NTSTATUS NTAPI NtReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
    (void)Key;
    // Key is dropped; the read goes through transfer, which checks the status block and buffer.
    return transfer("NtReadFile", zw::read_file, FileHandle, Event, ApcRoutine, ApcContext,
                    IoStatusBlock, Buffer, Length, ByteOffset);
}

extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                      PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                      PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                                      PULONG Key) {
    (void)Key;
    // Key is dropped here too; writing differs from reading only in the service it names.
    return transfer("NtWriteFile", zw::write_file, FileHandle, Event, ApcRoutine, ApcContext,
                    IoStatusBlock, Buffer, Length, ByteOffset);
}

extern "C" NTSTATUS NTAPI NtDeviceIoControlFile(HANDLE FileHandle, HANDLE Event,
                                                PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                                PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode,
                                                PVOID InputBuffer, ULONG InputBufferLength,
                                                PVOID OutputBuffer, ULONG OutputBufferLength) {
    // The device control code is passed through as it is; this shim checks only the status block,
    // via control.
    return control("NtDeviceIoControlFile", zw::device_io_control_file, FileHandle, Event,
                   ApcRoutine, ApcContext, IoStatusBlock, IoControlCode, InputBuffer,
                   InputBufferLength, OutputBuffer, OutputBufferLength);
}

extern "C" NTSTATUS NTAPI NtFsControlFile(HANDLE FileHandle, HANDLE Event,
                                          PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                          PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode,
                                          PVOID InputBuffer, ULONG InputBufferLength,
                                          PVOID OutputBuffer, ULONG OutputBufferLength) {
    // Same path as NtDeviceIoControlFile, with the file system's control service in place of the
    // device's.
    return control("NtFsControlFile", zw::fs_control_file, FileHandle, Event, ApcRoutine,
                   ApcContext, IoStatusBlock, FsControlCode, InputBuffer, InputBufferLength,
                   OutputBuffer, OutputBufferLength);
}

extern "C" NTSTATUS NTAPI NtFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock) {
    TRACE("ntdll", "NtFlushBuffersFile(%p, %p)", FileHandle, static_cast<void*>(IoStatusBlock));
    // Only the status block is probed; the handle is the kernel side's to check.
    if (!IoStatusBlock) return STATUS_ACCESS_VIOLATION;
    return zw::flush_buffers_file(UserMode, FileHandle, IoStatusBlock);
}

extern "C" NTSTATUS NTAPI NtLockFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                     PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length, ULONG Key,
                                     BOOLEAN FailImmediately, BOOLEAN ExclusiveLock) {
    (void)Key;
    // Both ranges are traced through offset_text, so a null ByteOffset or Length shows as -1
    // before the check below rejects it.
    TRACE("ntdll", "NtLockFile(%p, %p, %p, %lld, %lld, %d, %d)", FileHandle, Event,
          static_cast<void*>(IoStatusBlock), offset_text(ByteOffset), offset_text(Length),
          FailImmediately, ExclusiveLock);
    // A lock needs both its offset and its length, unlike a transfer, where the offset may be
    // null; Key is unused.
    if (!IoStatusBlock || !ByteOffset || !Length) return STATUS_ACCESS_VIOLATION;
    return zw::lock_file(UserMode, FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                         ByteOffset, Length, FailImmediately, ExclusiveLock);
}

extern "C" NTSTATUS NTAPI NtUnlockFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                       PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length,
                                       ULONG Key) {
    (void)Key;
    // The status block is traced as a pointer, the range as numbers, as in NtLockFile.
    TRACE("ntdll", "NtUnlockFile(%p, %p, %lld, %lld)", FileHandle,
          static_cast<void*>(IoStatusBlock), offset_text(ByteOffset), offset_text(Length));
    // The same three pointers as NtLockFile are required; there is no event or APC, so the
    // kernel's answer is the only result.
    if (!IoStatusBlock || !ByteOffset || !Length) return STATUS_ACCESS_VIOLATION;
    return zw::unlock_file(UserMode, FileHandle, IoStatusBlock, ByteOffset, Length);
}

extern "C" NTSTATUS NTAPI NtQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                                 PVOID FileInformation, ULONG Length,
                                                 FILE_INFORMATION_CLASS FileInformationClass) {
    // FileInformation is the record the service fills, Length bytes of it.
    return information("NtQueryInformationFile", zw::query_information_file, FileHandle,
                       IoStatusBlock, FileInformation, Length, FileInformationClass);
}

extern "C" NTSTATUS NTAPI NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass) {
    // Here the record is read by the service; the null and length check is the same as for the
    // query.
    return information("NtSetInformationFile", zw::set_information_file, FileHandle, IoStatusBlock,
                       FileInformation, Length, FileInformationClass);
}

extern "C" NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE FileHandle,
                                                       PIO_STATUS_BLOCK IoStatusBlock,
                                                       PVOID FsInformation, ULONG Length,
                                                       FS_INFORMATION_CLASS FsInformationClass) {
    // The volume's classes have their own enum, which the Class parameter of information takes as
    // well.
    return information("NtQueryVolumeInformationFile", zw::query_volume_information_file,
                       FileHandle, IoStatusBlock, FsInformation, Length, FsInformationClass);
}
