// Requests on a device's file object, as NtReadFile, NtWriteFile, NtDeviceIoControlFile,
// NtFsControlFile and NtQueryInformationFile build them: the buffers go to the driver as the
// device (reads and writes) or the control code's method asks (a query's record is buffered), the
// IRP is sent, and a synchronous file object's request is waited for.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/ntoskrnl/ex/pool.h"
#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/mm/mdl.h"

namespace ntoskrnl::io {
namespace {

// A system buffer of length bytes that starts with source_length bytes of source (none without
// a source) and is zeroed after them.
PVOID system_buffer(ULONG length, const void* source, ULONG source_length) {
    // Nonpaged pool from the kernel's tag; a null result is passed back for the caller to turn
    // into STATUS_INSUFFICIENT_RESOURCES.
    auto* buffer = static_cast<UCHAR*>(pool_allocate(NonPagedPool, length, kKernelPoolTag));
    if (!buffer) return nullptr;
    // Without a source nothing is copied, so a read's or a query's buffer starts fully zeroed. For
    // example, length 16 with source_length 4 copies 4 bytes and zeroes the remaining 12;
    // source_length must not exceed length.
    const ULONG copied = source ? source_length : 0;
    if (copied) std::memcpy(buffer, source, copied);
    std::memset(buffer + copied, 0, length - copied);
    return buffer;
}

// Fills the stack location of a read or write and hands the caller's buffer to the driver as the
// device's flags ask: a system buffer, an MDL over the caller's memory, or the caller's address
// itself.
NTSTATUS prepare_transfer(PIRP irp, PIO_STACK_LOCATION stack, PDEVICE_OBJECT device,
                          const Request& request, LONGLONG offset) {
    const bool read = request.major == IRP_MJ_READ;
    PVOID buffer = read ? request.output : request.input;
    const ULONG length = read ? request.output_length : request.input_length;
    // Parameters.Read and Parameters.Write share one layout, so writes are filled through Read
    // too.
    stack->Parameters.Read.Length = length;
    stack->Parameters.Read.ByteOffset.QuadPart = offset;
    irp->Flags |= read ? IRP_READ_OPERATION : IRP_WRITE_OPERATION;
    // A zero-length transfer still reaches the driver, with its length, offset and direction set
    // but no buffer.
    if (length == 0) return STATUS_SUCCESS;
    if (device->Flags & DO_BUFFERED_IO) {
        // A write's data is copied in now. A read's buffer starts zeroed and is copied back to
        // UserBuffer at completion, up to the output length set below. A write sets that length to
        // 0, so nothing is copied back.
        irp->AssociatedIrp.SystemBuffer = system_buffer(length, read ? nullptr : buffer, length);
        if (!irp->AssociatedIrp.SystemBuffer) return STATUS_INSUFFICIENT_RESOURCES;
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (read ? IRP_INPUT_OPERATION : 0);
        irp->UserBuffer = buffer;
        set_output_length(irp, read ? length : 0);
    } else if (device->Flags & DO_DIRECT_IO) {
        // Direct I/O: the driver works on the caller's pages through the MDL, and no copy is made.
        irp->MdlAddress = mm::create_mdl(buffer, length);
    } else {
        // Neither flag: the driver gets the caller's raw address.
        irp->UserBuffer = buffer;
    }
    return STATUS_SUCCESS;
}

// The control code's method picks how each buffer reaches the driver; the stack location always
// carries both lengths and the code.
NTSTATUS prepare_control(PIRP irp, PIO_STACK_LOCATION stack, const Request& request) {
    stack->Parameters.DeviceIoControl.OutputBufferLength = request.output_length;
    stack->Parameters.DeviceIoControl.InputBufferLength = request.input_length;
    stack->Parameters.DeviceIoControl.IoControlCode = request.code;
    switch (METHOD_FROM_CTL_CODE(request.code)) {
        case METHOD_BUFFERED: {
            // One buffer serves both directions, so it is as large as the larger of the two. For
            // example, input 8 and output 32 give a 32-byte buffer holding the 8 input bytes and
            // 24 zeroes, with up to 32 bytes copied back.
            const ULONG length = std::max(request.input_length, request.output_length);
            if (length == 0) return STATUS_SUCCESS;
            irp->AssociatedIrp.SystemBuffer =
                system_buffer(length, request.input, request.input_length);
            if (!irp->AssociatedIrp.SystemBuffer) return STATUS_INSUFFICIENT_RESOURCES;
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            // With no output buffer nothing is marked for copy-back.
            if (request.output) {
                irp->Flags |= IRP_INPUT_OPERATION;
                irp->UserBuffer = request.output;
                set_output_length(irp, request.output_length);
            }
            return STATUS_SUCCESS;
        }
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
            // For the direct methods the input is still buffered, and the output buffer is
            // described by an MDL.
            if (request.input_length) {
                irp->AssociatedIrp.SystemBuffer =
                    system_buffer(request.input_length, request.input, request.input_length);
                if (!irp->AssociatedIrp.SystemBuffer) return STATUS_INSUFFICIENT_RESOURCES;
                irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            }
            if (request.output && request.output_length)
                irp->MdlAddress = mm::create_mdl(request.output, request.output_length);
            return STATUS_SUCCESS;
        default:  // METHOD_NEITHER
            // METHOD_NEITHER passes both caller addresses through untouched.
            stack->Parameters.DeviceIoControl.Type3InputBuffer = request.input;
            irp->UserBuffer = request.output;
            return STATUS_SUCCESS;
    }
}

// The information class's record comes back through a system buffer.
NTSTATUS prepare_query(PIRP irp, PIO_STACK_LOCATION stack, const Request& request) {
    stack->Parameters.QueryFile.Length = request.output_length;
    stack->Parameters.QueryFile.FileInformationClass =
        static_cast<FILE_INFORMATION_CLASS>(request.code);
    if (request.output_length == 0) return STATUS_SUCCESS;
    // The record is written by the driver into zeroed memory and copied back to request.output,
    // bounded by output_length.
    irp->AssociatedIrp.SystemBuffer = system_buffer(request.output_length, nullptr, 0);
    if (!irp->AssociatedIrp.SystemBuffer) return STATUS_INSUFFICIENT_RESOURCES;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | IRP_INPUT_OPERATION;
    irp->UserBuffer = request.output;
    set_output_length(irp, request.output_length);
    return STATUS_SUCCESS;
}

// On a file opened without intermediate buffering, transfers are whole sectors of the device at
// sector offsets, in buffers aligned as the device requires.
bool aligned_transfer(PFILE_OBJECT file, PDEVICE_OBJECT device, const Request& request,
                      LONGLONG offset) {
    // Only FO_NO_INTERMEDIATE_BUFFERING files are checked, and a device reporting SectorSize 0 is
    // exempt.
    if (!(file->Flags & FO_NO_INTERMEDIATE_BUFFERING) || device->SectorSize == 0) return true;
    const bool read = request.major == IRP_MJ_READ;
    const ULONG length = read ? request.output_length : request.input_length;
    const auto address = reinterpret_cast<uintptr_t>(read ? request.output : request.input);
    // AlignmentRequirement is used as a mask. For example, with SectorSize 512 and mask 3, a
    // 1024-byte transfer at offset 512 passes only if the buffer address is a multiple of 4.
    return length % device->SectorSize == 0 && offset % device->SectorSize == 0 &&
           (address & device->AlignmentRequirement) == 0;
}

}  // namespace

NTSTATUS issue(PFILE_OBJECT file, const Request& request) {
    PDEVICE_OBJECT device = target_device(file);
    const bool synchronous = (file->Flags & FO_SYNCHRONOUS_IO) != 0;
    const bool transfer = request.major == IRP_MJ_READ || request.major == IRP_MJ_WRITE;
    std::unique_lock<std::mutex> one_at_a_time;
    // The lock is held until return, through the wait and the position update. Concurrent requests
    // on one synchronous file therefore each read and advance CurrentByteOffset in turn.
    if (synchronous) one_at_a_time = std::unique_lock(file_lock(file));
    LONGLONG offset = 0;
    if (transfer) {
        // An explicit offset wins. Otherwise only a synchronous file has a position to use, so an
        // asynchronous transfer without an offset is refused.
        if (request.offset)
            offset = *request.offset;
        else if (synchronous)
            offset = file->CurrentByteOffset.QuadPart;
        else
            return STATUS_INVALID_PARAMETER;
        if (offset < 0 || !aligned_transfer(file, device, request, offset))
            return STATUS_INVALID_PARAMETER;
    }
    // Both events are cleared before the IRP exists, so a later wait sees only this request's
    // completion and not a leftover signal.
    KeClearEvent(&file->Event);
    if (request.event) KeClearEvent(request.event);

    PIRP irp = allocate_irp(device->StackSize, file);
    // The flags are assigned here, before the prepare functions OR their own bits in; assigning
    // them later would drop the buffering flags. IRP_DEFER_IO_COMPLETION leaves the I/O manager's
    // end of completion to finish_deferred below.
    irp->Flags = IRP_DEFER_IO_COMPLETION | (synchronous ? IRP_SYNCHRONOUS_API : 0);
    irp->RequestorMode = request.mode;
    irp->UserIosb = request.iosb;
    irp->UserEvent = request.event;
    set_user_event(irp, request.user_event);
    irp->Overlay.AsynchronousParameters.UserApcRoutine = request.apc;
    irp->Overlay.AsynchronousParameters.UserApcContext = request.apc_context;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = request.major;
    stack->FileObject = file;
    NTSTATUS status = transfer ? prepare_transfer(irp, stack, device, request, offset)
                      : request.major == IRP_MJ_QUERY_INFORMATION
                          ? prepare_query(irp, stack, request)
                          : prepare_control(irp, stack, request);
    if (!NT_SUCCESS(status)) {
        // Never sent: completed here with the failure, which touches nothing of the caller's.
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        finish_deferred(irp);
        release_irp(irp);
        return status;
    }
    status = call_driver(device, irp);
    // The issuer finishes the completion only when the driver did not return STATUS_PENDING. Its
    // own IRP reference is dropped either way.
    if (status != STATUS_PENDING) finish_deferred(irp);
    release_irp(irp);
    if (status == STATUS_PENDING && synchronous) {
        // A synchronous file's pending request is waited for on the file's event, alertably only
        // for FO_ALERTABLE_IO files, and its result is taken from FinalStatus.
        KeWaitForSingleObject(&file->Event, Executive, request.mode,
                              (file->Flags & FO_ALERTABLE_IO) != 0, nullptr);
        status = file->FinalStatus;
    }
    // The position advances only after a successful, ended transfer. For example, a read at offset
    // 100 returning 50 bytes leaves CurrentByteOffset at 150.
    if (transfer && synchronous && NT_SUCCESS(status) && status != STATUS_PENDING)
        file->CurrentByteOffset.QuadPart = offset + request.iosb->Information;
    return status;
}

}  // namespace ntoskrnl::io
