// The system volume: "\GLOBAL??\C:" names "\Device\HarddiskVolume1" from the start, as on
// Windows. C:'s files are the host's (platform/ntoskrnl/fs/), so only the volume itself opens
// here ("\\.\C:"), and it answers as Windows' system volume does: the system holds its own files
// open on it, so the volume is neither locked nor dismounted. It has no sectors to give: every
// other request is refused.
#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/ob/namespace.h"

namespace ntoskrnl::io {
namespace {

// IRP_MJ_CREATE and IRP_MJ_CLOSE; runs in the caller's thread. A name on the volume is not
// opened here: C:'s files are reached by their drive names.
NTSTATUS NTAPI dispatch_create_close(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_CREATE && stack->FileObject->FileName.Length != 0)
        return complete_request(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    return complete_request(irp, STATUS_SUCCESS, FILE_OPENED);
}

// IRP_MJ_FILE_SYSTEM_CONTROL; runs in the caller's thread.
NTSTATUS NTAPI dispatch_volume_control(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction != IRP_MN_USER_FS_REQUEST)
        return complete_request(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (stack->Parameters.FileSystemControl.FsControlCode) {
        case FSCTL_LOCK_VOLUME:
        case FSCTL_DISMOUNT_VOLUME:
            return complete_request(irp, STATUS_ACCESS_DENIED);
        case FSCTL_UNLOCK_VOLUME:
            return complete_request(irp, STATUS_NOT_LOCKED);
        default:
            return complete_request(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Runs as the platform library loads, before any thread has entered the kernel.
void start_system_volume() {
    PDRIVER_OBJECT driver = nullptr;
    if (!NT_SUCCESS(create_driver(u"SystemVolume", &driver)))
        bug_check("IO_MANAGER", "the system volume's driver cannot be made");
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create_close;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_create_close;
    driver->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = dispatch_volume_control;
    std::u16string name = fs::kSystemVolume;
    UNICODE_STRING device_name{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                               static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
    PDEVICE_OBJECT device = nullptr;
    // A file system's volume device, so that no file system is mounted in front of it.
    if (!NT_SUCCESS(create_device(driver, 0, &device_name, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE,
                                  &device)))
        bug_check("IO_MANAGER", "the system volume cannot be made");
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    if (!NT_SUCCESS(ob::create_symbolic_link(u"\\GLOBAL??\\C:", fs::kSystemVolume)))
        bug_check("IO_MANAGER", "C: cannot name the system volume");
}

const bool started = (start_system_volume(), true);

}  // namespace
}  // namespace ntoskrnl::io
