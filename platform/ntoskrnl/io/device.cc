// Driver and device objects, and the symbolic links to devices.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/core/trace.h"
#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/ob/namespace.h"
#include "platform/ntoskrnl/rtl/text.h"

namespace ntoskrnl::io {
namespace {

// The driver object's body. driver must stay the first member, because body_of casts a
// PDRIVER_OBJECT straight to its DriverBody. The two strings own the text that DriverName and
// ServiceKeyName point into, so they must not be changed after create_driver sets those views.
struct DriverBody {
    DRIVER_OBJECT driver;
    DRIVER_EXTENSION extension;
    std::u16string name;     // DriverName's text
    std::u16string service;  // ServiceKeyName's text
    // Set under device_lock by set_driver_unloading; once set, device_open refuses every new open
    // of the driver's devices.
    bool unloading = false;
};

// Rounds up to a multiple of 16, e.g. 20 to 32 and 48 to 48.
constexpr size_t round16(size_t n) {
    return (n + 15) & ~size_t{15};
}

// Guards every driver's device list and the devices' reference counts.
std::mutex& device_lock() {
    // Allocated once and never freed, so the lock stays usable during static destruction.
    static std::mutex* instance = new std::mutex;
    return *instance;
}

// Signalled by device_closed and waited on, under device_lock, by wait_until_devices_closed.
std::condition_variable& devices_closed() {
    static std::condition_variable* instance = new std::condition_variable;
    return *instance;
}

// Correct only for driver objects made by create_driver, which puts the DriverBody at the start of
// the object body.
DriverBody* body_of(PDRIVER_OBJECT driver) {
    return reinterpret_cast<DriverBody*>(driver);
}

// Only runs the destructor; the memory itself belongs to the object manager.
void destroy_driver(void* body) {
    static_cast<DriverBody*>(body)->~DriverBody();
}

// Reads DriverObject before the record's destructor runs. It then drops the driver reference taken
// in create_device, so a driver object outlives every device body that names it.
void destroy_device(void* body) {
    auto* device = static_cast<PDEVICE_OBJECT>(body);
    PDRIVER_OBJECT driver = device->DriverObject;
    device->DeviceObjectExtension->~_DEVOBJ_EXTENSION();
    ob::dereference(driver);
}

// What every major function does until the driver says otherwise.
NTSTATUS NTAPI invalid_device_request(PDEVICE_OBJECT, PIRP irp) {
    // Completes the IRP at once with STATUS_INVALID_DEVICE_REQUEST and returns that status.
    return complete_request(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Disk and disk file system devices get 512-byte sectors; every other type gets 0.
USHORT sector_size(DEVICE_TYPE type) {
    switch (type) {
        case FILE_DEVICE_DISK:
        case FILE_DEVICE_DISK_FILE_SYSTEM:
            return 512;
        default:
            return 0;
    }
}

}  // namespace

// Lays out one object body as the DEVICE_OBJECT, then the driver's extension at a 16-byte
// boundary, then the _DEVOBJ_EXTENSION record after the extension rounded up to 16. E.g. an
// extension of 20 bytes puts the record 32 bytes after the extension's start.
NTSTATUS create_device(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                       DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                       PDEVICE_OBJECT* out) {
    const size_t extension_offset = round16(sizeof(DEVICE_OBJECT));
    const size_t record_offset = extension_offset + round16(extension_size);
    void* body = ob::create_object(&device_type, record_offset + sizeof(_DEVOBJ_EXTENSION));
    auto* device = static_cast<PDEVICE_OBJECT>(body);
    auto* record = new (static_cast<char*>(body) + record_offset) _DEVOBJ_EXTENSION;
    record->Type = 13;  // IO_TYPE_DEVICE_OBJECT_EXTENSION
    record->Size = sizeof(_DEVOBJ_EXTENSION);
    record->DeviceObject = device;
    record->extension_size = extension_size;
    device->Type = kIoTypeDevice;
    // Size counts the extension unrounded, unlike the layout above.
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extension_size);
    device->DriverObject = driver;
    // DO_DEVICE_INITIALIZING makes device_open refuse the device until ready_devices clears it.
    device->Flags =
        DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0) | (name ? DO_DEVICE_HAS_NAME : 0);
    device->Characteristics = characteristics;
    // A zero-sized extension leaves DeviceExtension null rather than pointing at the record.
    device->DeviceExtension =
        extension_size ? static_cast<char*>(body) + extension_offset : nullptr;
    device->DeviceType = type;
    device->StackSize = 1;
    device->SectorSize = sector_size(type);
    device->DeviceObjectExtension = record;
    KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
    // Taken before insertion, so destroy_device, which drops it, has a reference to drop even when
    // a failed insert destroys the body.
    ob::reference(driver);
    if (name) {
        // A named device is inserted as permanent; IoDeleteDevice makes it temporary again.
        const NTSTATUS status = ob::insert_object(body, view_of(name), nullptr, OBJ_PERMANENT);
        if (!NT_SUCCESS(status)) {
            ob::dereference(body);
            return status;
        }
    }
    {
        // The device goes to the head of the driver's list, so the list runs newest first.
        std::lock_guard guard(device_lock());
        device->NextDevice = driver->DeviceObject;
        driver->DeviceObject = device;
    }
    *out = device;
    return STATUS_SUCCESS;
}

_OBJECT_TYPE driver_type{"Driver", destroy_driver, nullptr};
_OBJECT_TYPE device_type{"Device", destroy_device, nullptr};

// The object's name is directory, a backslash and service; e.g. directory u"\\Driver" and service
// u"Svc" give "\Driver\Svc".
NTSTATUS create_driver(std::u16string_view service, PDRIVER_OBJECT* out,
                       std::u16string_view directory) {
    void* body = ob::create_object(&driver_type, sizeof(DriverBody));
    auto* record = new (body) DriverBody;
    record->name = std::u16string(directory) + u"\\" + std::u16string(service);
    record->service = service;
    PDRIVER_OBJECT driver = &record->driver;
    driver->Type = kIoTypeDriver;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &record->extension;
    record->extension.DriverObject = driver;
    // Every major function starts out as invalid_device_request until the driver replaces it.
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = invalid_device_request;
    // The UNICODE_STRINGs view the record's own strings, with lengths in bytes rather than
    // characters.
    const auto set = [](UNICODE_STRING* string, std::u16string& text) {
        string->Buffer = text.data();
        string->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
        string->MaximumLength = string->Length;
    };
    set(&driver->DriverName, record->name);
    set(&record->extension.ServiceKeyName, record->service);
    const NTSTATUS status = ob::insert_object(body, record->name, nullptr, OBJ_PERMANENT);
    if (!NT_SUCCESS(status)) {
        ob::dereference(body);
        return status;
    }
    *out = driver;
    return STATUS_SUCCESS;
}

// Taken under device_lock so that no device_open can see a stale value.
void set_driver_unloading(PDRIVER_OBJECT driver) {
    std::lock_guard guard(device_lock());
    body_of(driver)->unloading = true;
}

// Returns at once if no device of the driver has a reference. Otherwise it rechecks every device's
// ReferenceCount each time device_closed notifies.
void wait_until_devices_closed(PDRIVER_OBJECT driver) {
    std::unique_lock guard(device_lock());
    devices_closed().wait(guard, [driver] {
        for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice)
            if (d->ReferenceCount > 0) return false;
        return true;
    });
}

// Clears DO_DEVICE_INITIALIZING on every device the driver has created so far, which lets
// device_open accept them.
void ready_devices(PDRIVER_OBJECT driver) {
    std::lock_guard guard(device_lock());
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice)
        d->Flags &= ~DO_DEVICE_INITIALIZING;
}

// A deleted, still-initializing or unloading device fails with STATUS_NO_SUCH_DEVICE. An exclusive
// device that already has one reference fails with STATUS_ACCESS_DENIED; e.g. the second open of
// an exclusive device while the first is still open.
NTSTATUS device_open(PDEVICE_OBJECT device) {
    std::lock_guard guard(device_lock());
    if (device->DeviceObjectExtension->delete_pending || (device->Flags & DO_DEVICE_INITIALIZING) ||
        body_of(device->DriverObject)->unloading)
        return STATUS_NO_SUCH_DEVICE;
    if ((device->Flags & DO_EXCLUSIVE) && device->ReferenceCount > 0) return STATUS_ACCESS_DENIED;
    ++device->ReferenceCount;
    return STATUS_SUCCESS;
}

// Decrements under the lock but notifies after releasing it, so woken waiters do not block at once
// on device_lock.
void device_closed(PDEVICE_OBJECT device) {
    {
        std::lock_guard guard(device_lock());
        --device->ReferenceCount;
    }
    devices_closed().notify_all();
}

// Written without device_lock; close_refused in file.cc reads it.
void set_close_refused(PDEVICE_OBJECT device, bool refused) {
    device->DeviceObjectExtension->close_refused = refused;
}

// Copies raw device pointers and extension sizes under the lock; no references are taken on the
// devices.
std::vector<DeviceSnapshot> driver_devices(PDRIVER_OBJECT driver) {
    std::vector<DeviceSnapshot> devices;
    std::lock_guard guard(device_lock());
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice)
        devices.push_back({d, d->DeviceObjectExtension->extension_size});
    return devices;
}

}  // namespace ntoskrnl::io

using namespace ntoskrnl;

extern "C" NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                                         PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                                         ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                                         PDEVICE_OBJECT* DeviceObject) {
    TRACE("ntoskrnl", "IoCreateDevice(%p, %u, \"%s\", %#x, %#x, %d)",
          static_cast<void*>(DriverObject), DeviceExtensionSize,
          utf16_to_utf8(view_of(DeviceName)).c_str(), DeviceType, DeviceCharacteristics, Exclusive);
    // Fails unless called at passive level, as are all four exported routines here.
    require_passive_level("IoCreateDevice");
    return io::create_device(DriverObject, DeviceExtensionSize, DeviceName, DeviceType,
                             DeviceCharacteristics, Exclusive, DeviceObject);
}

// Marks the device delete-pending so device_open refuses it, then unlinks it from its driver's
// list. Finding it absent means a second delete, which is a bug check. Making the object temporary
// lets its name go with its last reference, and the dereference drops the reference create_device
// returned. Files still open keep the body alive through their own references.
extern "C" VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    TRACE("ntoskrnl", "IoDeleteDevice(%p)", static_cast<void*>(DeviceObject));
    require_passive_level("IoDeleteDevice");
    {
        std::lock_guard guard(io::device_lock());
        DeviceObject->DeviceObjectExtension->delete_pending = true;
        PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
        while (*link && *link != DeviceObject) link = &(*link)->NextDevice;
        if (!*link) bug_check("IO_MANAGER", "IoDeleteDevice of a device deleted already");
        *link = DeviceObject->NextDevice;
    }
    ob::make_temporary(DeviceObject);
    ob::dereference(DeviceObject);
}

extern "C" NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName,
                                               PUNICODE_STRING DeviceName) {
    TRACE("ntoskrnl", "IoCreateSymbolicLink(\"%s\", \"%s\")",
          utf16_to_utf8(view_of(SymbolicLinkName)).c_str(),
          utf16_to_utf8(view_of(DeviceName)).c_str());
    require_passive_level("IoCreateSymbolicLink");
    // Creates the link in the object namespace from the two names, viewed as UTF-16 text.
    return ob::create_symbolic_link(view_of(SymbolicLinkName), view_of(DeviceName));
}

extern "C" NTSTATUS NTAPI IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
    TRACE("ntoskrnl", "IoDeleteSymbolicLink(\"%s\")",
          utf16_to_utf8(view_of(SymbolicLinkName)).c_str());
    require_passive_level("IoDeleteSymbolicLink");
    return ob::delete_symbolic_link(view_of(SymbolicLinkName));
}
