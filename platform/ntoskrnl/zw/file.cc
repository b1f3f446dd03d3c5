// The file services: opens, transfers, control requests, flushes and byte-range locks, and the
// Zw calls that enter them from kernel mode.
#include "platform/ntoskrnl/zw/file.h"

#include <string>

#include "platform/core/trace.h"
#include "platform/ddk/ntstatus.h"
#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/ke/event.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/ob/handles.h"
#include "platform/ntoskrnl/rtl/text.h"
#include "platform/ntoskrnl/zw/service.h"

namespace ntoskrnl::zw {
namespace {

// Who asked for a request and how it wants to hear of its end.
struct Caller {
    KPROCESSOR_MODE mode;
    HANDLE event;  // a user-mode event of the process's table, or null
    // Queued as a kernel APC on the current thread once a host-file request does not fail;
    // apc_context is its first argument.
    PIO_APC_ROUTINE apc;
    PVOID apc_context;
    // complete_now writes through it for host files; io::issue receives it for devices.
    PIO_STATUS_BLOCK iosb;
};

// The entry of a request (enter_file): kernel mode's event handle is not provided; user mode's,
// when it names one, is reset.
PFILE_OBJECT begin(const char* name, const Caller& caller, HANDLE handle, NTSTATUS* status) {
    // An event handle from kernel mode stops in not_implemented before the file is entered.
    if (caller.mode == KernelMode && caller.event)
        not_implemented(("Zw" + std::string(name) + " with an event handle").c_str());
    // On success the file object comes back referenced, and each path below either returns it
    // still referenced or drops that reference.
    PFILE_OBJECT file = enter_file(name, caller.mode, handle, status);
    if (!file || !caller.event) return file;
    // The event is reset before the request starts so that a wait sees only this request's signal.
    if (auto event = event_of(caller.event)) {
        event->reset();
        return file;
    }
    // A bad event handle fails the whole request, releasing the file first: a handle that exists
    // but is not an event gives STATUS_OBJECT_TYPE_MISMATCH, no handle at all
    // STATUS_INVALID_HANDLE.
    ob::dereference(file);
    *status =
        platform::handle_lookup(caller.event) ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    return nullptr;
}

// The end of a host file's request, which ends at once as the host's file system ends it: the
// status block takes the status and what was moved whatever the end (a transfer that a full disk
// cut short reports the bytes it wrote, as Wine's file calls do); a request that did not fail
// then signals the caller's event (else the file object's) and queues the caller's APC.
NTSTATUS complete_now(PFILE_OBJECT file, NTSTATUS status, ULONG_PTR information,
                      const Caller& caller) {
    caller.iosb->Status = status;
    caller.iosb->Information = information;
    // NT_ERROR holds only for error severity, so a failed request sets no event and queues no APC,
    // while a warning such as STATUS_BUFFER_OVERFLOW still signals.
    if (NT_ERROR(status)) return status;
    // The file object's own event stands in when the caller gave none; callers clear it before the
    // host work so that it marks this request's end.
    if (caller.event)
        signal_event(caller.event);
    else
        KeSetEvent(&file->Event, IO_NO_INCREMENT, FALSE);
    if (caller.apc) {
        // The APC runs later on this thread with the caller's context, status block and a zero
        // third argument, all captured now.
        queue_kernel_apc(current_thread(), [apc = caller.apc, context = caller.apc_context,
                                            iosb = caller.iosb] { apc(context, iosb, 0); });
    }
    return status;
}

// The device's part of a request: the IRP, with the caller's status block, event and APC.
NTSTATUS issue(PFILE_OBJECT file, io::Request& request, const Caller& caller) {
    // The device's request carries the caller's completion targets, so a device request's status
    // block, event and APC follow io::issue rather than complete_now.
    request.iosb = caller.iosb;
    request.user_event = caller.event;
    request.apc = caller.apc;
    request.apc_context = caller.apc_context;
    request.mode = caller.mode;
    return io::issue(file, request);
}

// The offset a read or write names: none for the handle's position.
std::optional<LONGLONG> offset_of(const LARGE_INTEGER* offset) {
    // A null offset, or HighPart -1 with FILE_USE_FILE_POINTER_POSITION, means the handle's
    // current position.
    if (!offset || (offset->HighPart == -1 && offset->LowPart == FILE_USE_FILE_POINTER_POSITION))
        return std::nullopt;
    return offset->QuadPart;
}

bool at_end_of_file(const LARGE_INTEGER* offset) {
    // HighPart -1 with FILE_WRITE_TO_END_OF_FILE asks for an append; only host writes act on it.
    return offset && offset->HighPart == -1 && offset->LowPart == FILE_WRITE_TO_END_OF_FILE;
}

// Moves data with the host file at the position byte_offset selects; done gets the bytes moved
// whatever the status.
NTSTATUS host_transfer(PFILE_OBJECT file, bool write, PVOID buffer, ULONG length,
                       const LARGE_INTEGER* byte_offset, ULONG* done) {
    // A file object without a host file reports STATUS_FILE_CLOSED.
    auto host = io::host_file(file);
    if (!host) return STATUS_FILE_CLOSED;
    // Only a write takes the end-of-file form; a read given it goes through offset_of, and any
    // QuadPart with HighPart -1 is negative, so it is rejected below.
    const bool at_end = write && at_end_of_file(byte_offset);
    const std::optional<LONGLONG> offset = at_end ? std::nullopt : offset_of(byte_offset);
    // Reading or writing at the current position needs FO_SYNCHRONOUS_IO, as only a synchronous
    // file object keeps a position; otherwise STATUS_INVALID_PARAMETER.
    if (!at_end && !offset && !(file->Flags & FO_SYNCHRONOUS_IO)) return STATUS_INVALID_PARAMETER;
    if (offset && *offset < 0) return STATUS_INVALID_PARAMETER;
    const uint64_t at = at_end ? fs::kWriteAtEnd : static_cast<uint64_t>(offset.value_or(0));
    // A null where lets the host file use its own position; fs::kWriteAtEnd asks it to append.
    const uint64_t* where = at_end || offset ? &at : nullptr;
    // moved is reported even on failure, so a short write on a full disk returns its byte count
    // with the error.
    uint32_t moved = 0;
    const NTSTATUS status = write ? host->write(buffer, length, where, &moved)
                                  : host->read(buffer, length, where, &moved);
    *done = moved;
    return status;
}

// Reads and writes: a host file completes at once through host_transfer and complete_now; any
// other file gets an IRP_MJ_READ or IRP_MJ_WRITE request whose buffer is the input for a write and
// the output for a read.
NTSTATUS transfer(KPROCESSOR_MODE mode, HANDLE handle, HANDLE event, bool write,
                  PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb, PVOID buffer,
                  ULONG length, PLARGE_INTEGER offset) {
    const Caller caller{mode, event, apc, apc_context, iosb};
    NTSTATUS status;
    PFILE_OBJECT file = begin(write ? "WriteFile" : "ReadFile", caller, handle, &status);
    if (!file) return status;
    if (io::is_host_file(file)) {
        // The file's event is cleared first because complete_now sets it when the caller passed no
        // event.
        KeClearEvent(&file->Event);
        ULONG done = 0;
        status = host_transfer(file, write, buffer, length, offset, &done);
        status = complete_now(file, status, done, caller);
    } else {
        io::Request request;
        request.major = write ? IRP_MJ_WRITE : IRP_MJ_READ;
        (write ? request.input : request.output) = buffer;
        (write ? request.input_length : request.output_length) = length;
        // A device read or write gets the offset as offset_of reads it, nullopt for the current
        // position.
        request.offset = offset_of(offset);
        status = issue(file, request, caller);
    }
    // The reference taken by begin is dropped on both paths once the request has been handed on or
    // completed.
    ob::dereference(file);
    return leave(mode, status);
}

// Device and file-system control share one path, told apart by major, which also picks the name
// begin traces.
NTSTATUS control(KPROCESSOR_MODE mode, HANDLE handle, HANDLE event, UCHAR major,
                 PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK iosb, ULONG code,
                 PVOID input, ULONG input_length, PVOID output, ULONG output_length) {
    const Caller caller{mode, event, apc, apc_context, iosb};
    NTSTATUS status;
    PFILE_OBJECT file =
        begin(major == IRP_MJ_DEVICE_CONTROL ? "DeviceIoControlFile" : "FsControlFile", caller,
              handle, &status);
    if (!file) return status;
    if (io::is_host_file(file)) {
        // The file's event is cleared for the same reason as in transfer.
        KeClearEvent(&file->Event);
        // The file system answers FSCTL_SET_SPARSE; nothing else reaches a host file here.
        if (major == IRP_MJ_FILE_SYSTEM_CONTROL && code == FSCTL_SET_SPARSE) {
            // Only FSCTL_SET_SPARSE reaches the host file system; every other code, device
            // controls included, fails with STATUS_INVALID_DEVICE_REQUEST, which still fills the
            // status block but, as an error, sets no event.
            status = on_host(file, [](fs::File& host) { return host.set_sparse(); });
        } else {
            status = STATUS_INVALID_DEVICE_REQUEST;
        }
        // Information is 0, as no output buffer is filled for a host file.
        status = complete_now(file, status, 0, caller);
    } else {
        io::Request request;
        request.major = major;
        request.code = code;
        request.input = input;
        request.input_length = input_length;
        request.output = output;
        request.output_length = output_length;
        status = issue(file, request, caller);
    }
    ob::dereference(file);
    return leave(mode, status);
}

// A request that only a host file takes, done at once on it.
template <class Act>
NTSTATUS on_host_file(const char* name, HANDLE handle, const Caller& caller, Act act) {
    NTSTATUS status;
    PFILE_OBJECT file = begin(name, caller, handle, &status);
    if (!file) return status;
    if (io::is_host_file(file)) {
        KeClearEvent(&file->Event);
        // act runs on the host file through on_host, and complete_now records its status with no
        // bytes moved.
        status = complete_now(file, on_host(file, act), 0, caller);
    } else {
        // A device's file object is refused without writing the status block or signalling
        // anything.
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    ob::dereference(file);
    return status;
}

}  // namespace

// Opens or creates a file by name through io::open_file and, on success, inserts a handle to it
// for the caller.
NTSTATUS create_file(KPROCESSOR_MODE mode, PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                     ULONG FileAttributes, ULONG ShareAccess, ULONG CreateDisposition,
                     ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
    // Only a kernel-mode open requires passive level.
    if (mode == KernelMode) require_passive_level("ZwCreateFile");
    if (EaBuffer || EaLength) not_implemented("creating a file with extended attributes");
    // FILE_OVERWRITE_IF is the largest disposition accepted; a null handle pointer, attributes,
    // name or status block is refused as well.
    if (!FileHandle || !ObjectAttributes || !ObjectAttributes->ObjectName || !IoStatusBlock ||
        CreateDisposition > FILE_OVERWRITE_IF)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    // The root directory named in ObjectAttributes, if any, is referenced for the open and
    // released right after it, whatever the result.
    void* root = reference_root(ObjectAttributes, mode, &status);
    if (!NT_SUCCESS(status)) return status;
    io::OpenParameters parameters{
        DesiredAccess, ShareAccess,    CreateDisposition,
        CreateOptions, FileAttributes, ObjectAttributes->SecurityDescriptor,
        mode};
    PFILE_OBJECT file = nullptr;
    ULONG_PTR information = 0;
    status =
        io::open_file(view_of(ObjectAttributes->ObjectName), root, parameters, &file, &information);
    if (root) ob::dereference(root);
    // On failure neither the status block nor the handle is written.
    if (!NT_SUCCESS(status)) return leave(mode, status);
    // The status block gets the open's status and the information io::open_file returned.
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = information;
    *FileHandle = ob::insert_handle(file, DesiredAccess, mode);
    // The open's own reference is dropped after the handle has been inserted.
    ob::dereference(file);
    return leave(mode, status);
}

NTSTATUS delete_file(POBJECT_ATTRIBUTES ObjectAttributes) {
    if (!ObjectAttributes || !ObjectAttributes->ObjectName) return STATUS_INVALID_PARAMETER;
    // Only an absolute name is handled; it goes to the host file system as UTF-8.
    if (ObjectAttributes->RootDirectory) not_implemented("deleting a file by a relative name");
    return fs::nt_delete_file(utf16_to_utf8(view_of(ObjectAttributes->ObjectName)));
}

NTSTATUS read_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                   PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                   PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset) {
    return transfer(mode, FileHandle, Event, false, ApcRoutine, ApcContext, IoStatusBlock, Buffer,
                    Length, ByteOffset);
}

NTSTATUS write_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                    PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                    PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset) {
    return transfer(mode, FileHandle, Event, true, ApcRoutine, ApcContext, IoStatusBlock, Buffer,
                    Length, ByteOffset);
}

NTSTATUS device_io_control_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                                PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode,
                                PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                ULONG OutputBufferLength) {
    return control(mode, FileHandle, Event, IRP_MJ_DEVICE_CONTROL, ApcRoutine, ApcContext,
                   IoStatusBlock, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                   OutputBufferLength);
}

NTSTATUS fs_control_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                         PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                         PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                         ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
    return control(mode, FileHandle, Event, IRP_MJ_FILE_SYSTEM_CONTROL, ApcRoutine, ApcContext,
                   IoStatusBlock, FsControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                   OutputBufferLength);
}

// A flush carries no event or APC, so only the status block and the file's event record its end.
NTSTATUS flush_buffers_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                            PIO_STATUS_BLOCK IoStatusBlock) {
    return on_host_file("FlushBuffersFile", FileHandle,
                        {mode, nullptr, nullptr, nullptr, IoStatusBlock},
                        [](fs::File& host) { return host.flush(); });
}

NTSTATUS lock_file(KPROCESSOR_MODE mode, HANDLE FileHandle, HANDLE Event,
                   PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                   PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length, BOOLEAN FailImmediately,
                   BOOLEAN ExclusiveLock) {
    // Both the offset and the length are needed; their signed values are passed on as unsigned.
    if (!ByteOffset || !Length) return STATUS_INVALID_PARAMETER;
    const auto offset = static_cast<uint64_t>(ByteOffset->QuadPart);
    const auto length = static_cast<uint64_t>(Length->QuadPart);
    return on_host_file(
        "LockFile", FileHandle, {mode, Event, ApcRoutine, ApcContext, IoStatusBlock},
        [=](fs::File& host) { return host.lock(offset, length, ExclusiveLock, !FailImmediately); });
}

NTSTATUS unlock_file(KPROCESSOR_MODE mode, HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                     PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length) {
    if (!ByteOffset || !Length) return STATUS_INVALID_PARAMETER;
    const auto offset = static_cast<uint64_t>(ByteOffset->QuadPart);
    const auto length = static_cast<uint64_t>(Length->QuadPart);
    // An unlock carries no event or APC.
    return on_host_file("UnlockFile", FileHandle, {mode, nullptr, nullptr, nullptr, IoStatusBlock},
                        [=](fs::File& host) { return host.unlock(offset, length); });
}

}  // namespace ntoskrnl::zw

using namespace ntoskrnl;

// AllocationSize is ignored, and the open is made as KernelMode.
extern "C" NTSTATUS NTAPI ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                       POBJECT_ATTRIBUTES ObjectAttributes,
                                       PIO_STATUS_BLOCK IoStatusBlock,
                                       PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                                       ULONG ShareAccess, ULONG CreateDisposition,
                                       ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
    (void)AllocationSize;
    TRACE("ntoskrnl", "ZwCreateFile(%p, %#x, \"%s\", %#x, %#x, %u, %#x)",
          static_cast<void*>(FileHandle), DesiredAccess,
          ObjectAttributes ? utf16_to_utf8(view_of(ObjectAttributes->ObjectName)).c_str() : "",
          FileAttributes, ShareAccess, CreateDisposition, CreateOptions);
    return zw::create_file(KernelMode, FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock,
                           FileAttributes, ShareAccess, CreateDisposition, CreateOptions, EaBuffer,
                           EaLength);
}

// Key is ignored; the trace shows -1 when no ByteOffset is given.
extern "C" NTSTATUS NTAPI ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
    (void)Key;
    TRACE("ntoskrnl", "ZwReadFile(%p, %p, %u, %lld)", FileHandle, Buffer, Length,
          ByteOffset ? static_cast<long long>(ByteOffset->QuadPart) : -1LL);
    return zw::read_file(KernelMode, FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                         Buffer, Length, ByteOffset);
}

// Key is ignored here too; a null ByteOffset means the current position or, for a device, no
// offset.
extern "C" NTSTATUS NTAPI ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                      PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                      PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                                      PULONG Key) {
    (void)Key;
    TRACE("ntoskrnl", "ZwWriteFile(%p, %p, %u, %lld)", FileHandle, Buffer, Length,
          ByteOffset ? static_cast<long long>(ByteOffset->QuadPart) : -1LL);
    return zw::write_file(KernelMode, FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                          Buffer, Length, ByteOffset);
}

// Each control entry passes its code through control, tagged with its major function.
extern "C" NTSTATUS NTAPI ZwDeviceIoControlFile(HANDLE FileHandle, HANDLE Event,
                                                PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                                PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode,
                                                PVOID InputBuffer, ULONG InputBufferLength,
                                                PVOID OutputBuffer, ULONG OutputBufferLength) {
    TRACE("ntoskrnl", "ZwDeviceIoControlFile(%p, %#x, %p, %u, %p, %u)", FileHandle, IoControlCode,
          InputBuffer, InputBufferLength, OutputBuffer, OutputBufferLength);
    return zw::device_io_control_file(KernelMode, FileHandle, Event, ApcRoutine, ApcContext,
                                      IoStatusBlock, IoControlCode, InputBuffer, InputBufferLength,
                                      OutputBuffer, OutputBufferLength);
}

extern "C" NTSTATUS NTAPI ZwFsControlFile(HANDLE FileHandle, HANDLE Event,
                                          PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                          PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode,
                                          PVOID InputBuffer, ULONG InputBufferLength,
                                          PVOID OutputBuffer, ULONG OutputBufferLength) {
    TRACE("ntoskrnl", "ZwFsControlFile(%p, %#x, %p, %u, %p, %u)", FileHandle, FsControlCode,
          InputBuffer, InputBufferLength, OutputBuffer, OutputBufferLength);
    return zw::fs_control_file(KernelMode, FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
                               FsControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                               OutputBufferLength);
}
