/*
 * Acts as a simulated-kernel disk driver that keeps every device control request it receives so
 * tests can inspect them afterwards. One shared State, guarded by its mutex, links the test-side
 * functions to the driver callbacks. load resets that state and then runs driver_entry through
 * sim::kernel::load_driver, so the disk count must be set before the load. Afterwards, tests read
 * or adjust the state between calls while dispatch_control appends a Request for each control it
 * gets.
 */
#include "tests/volume/record_driver.h"

#include <mutex>
#include <string>

#include "platform/testing/kernel_controls.h"
#include "platform/wdm.h"
#include "wire/orvik_interface.h"

namespace record_driver {
namespace {

constexpr char kService[] = "OrvikRecorder";

struct State {
    std::mutex lock;
    std::vector<Request> requests;
    NTSTATUS open_status = STATUS_SUCCESS;
    char letter_to_remove = 0;
    unsigned count = 0;
    HANDLE directory = nullptr;
};

struct DiskExtension {
    unsigned number;
};

State& state() {
    // Created on first use and never deleted, so all callers share one State for the life of the
    // process.
    static State* instance = new State;
    return *instance;
}

// Information is always 0, so no request returns output bytes.
NTSTATUS complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS NTAPI dispatch_create_close(PDEVICE_OBJECT, PIRP irp) {
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS NTAPI dispatch_control(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const auto* input = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    char letter_to_remove = 0;
    // Read before the lock is taken. It counts the volume controls answered before this request,
    // which lets a test merge the two logs into one timeline.
    const size_t controls = sim::kernel::volume_controls().size();
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.requests.push_back({static_cast<DiskExtension*>(device->DeviceExtension)->number, code,
                              std::vector<uint8_t>(input, input + (input ? length : 0)), controls});
        // Only OPEN and CLOSE change the status; every other code keeps
        // STATUS_INVALID_DEVICE_REQUEST.
        if (code == IOCTL_ORVIK_OPEN_IMAGE) status = s.open_status;
        if (code == IOCTL_ORVIK_CLOSE_IMAGE) {
            status = STATUS_SUCCESS;
            letter_to_remove = s.letter_to_remove;
        }
    }
    if (letter_to_remove != 0) {
        std::u16string name = u"\\??\\X:";
        name[4] = static_cast<char16_t>(letter_to_remove);
        UNICODE_STRING link{static_cast<USHORT>(name.size() * 2),
                            static_cast<USHORT>(name.size() * 2), name.data()};
        IoDeleteSymbolicLink(&link);
    }
    return complete(irp, status);
}

VOID NTAPI driver_unload(PDRIVER_OBJECT driver) {
    while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
    State& s = state();
    // This closes the handle taken in driver_entry; since the directory was made temporary,
    // closing it lets the directory go away.
    ZwClose(s.directory);
    s.directory = nullptr;
}

NTSTATUS NTAPI driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    State& s = state();
    UNICODE_STRING directory_name;
    RtlInitUnicodeString(&directory_name, u"\\Device\\orvik");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &directory_name, OBJ_PERMANENT, nullptr, nullptr);
    NTSTATUS status = ZwCreateDirectoryObject(&s.directory, DIRECTORY_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status)) return status;
    // OBJ_PERMANENT keeps the name alive during creation; making the object temporary ties its
    // lifetime to the handle closed in driver_unload.
    ZwMakeTemporaryObject(s.directory);
    // Numbering starts at 1, so a count of 2 gives device1 and device2. A count of 0 creates no
    // disk and still succeeds.
    for (unsigned n = 1; n <= s.count; ++n) {
        const std::string text = "\\Device\\orvik\\device" + std::to_string(n);
        // Widens each char to one char16_t, which is enough for this ASCII name.
        std::u16string name(text.begin(), text.end());
        UNICODE_STRING device_name{static_cast<USHORT>(name.size() * 2),
                                   static_cast<USHORT>(name.size() * 2), name.data()};
        PDEVICE_OBJECT device = nullptr;
        status = IoCreateDevice(driver, sizeof(DiskExtension), &device_name, FILE_DEVICE_DISK, 0,
                                FALSE, &device);
        if (!NT_SUCCESS(status)) {
            // Deletes the disks made so far and closes the directory before the error is returned.
            driver_unload(driver);
            return status;
        }
        static_cast<DiskExtension*>(device->DeviceExtension)->number = n;
        device->Flags |= DO_DIRECT_IO;
        // Until this flag is cleared, the device cannot be opened.
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create_close;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_create_close;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_control;
    driver->DriverUnload = driver_unload;
    return STATUS_SUCCESS;
}

}  // namespace

// Resets the state under the lock before loading, because driver_entry reads count. The result is
// true only for STATUS_SUCCESS.
bool load(unsigned count) {
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.count = count;
        s.requests.clear();
        s.open_status = STATUS_SUCCESS;
        s.letter_to_remove = 0;
    }
    return sim::kernel::load_driver(kService, driver_entry) == STATUS_SUCCESS;
}

void unload() {
    sim::kernel::unload_driver(kService);
}

std::vector<Request> requests() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.requests;
}

std::vector<uint8_t> last_open() {
    // Takes a copy under the lock, then searches from the newest request backwards.
    const std::vector<Request> all = requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->code == IOCTL_ORVIK_OPEN_IMAGE) return it->input;
    return {};
}

void clear() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.requests.clear();
}

void answer_open_with(uint32_t status) {
    State& s = state();
    std::lock_guard guard(s.lock);
    // The value is reinterpreted as a signed NTSTATUS, so for example 0xC000000D becomes an error
    // status.
    s.open_status = static_cast<NTSTATUS>(status);
}

void remove_letter_on_close(char letter) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.letter_to_remove = letter;
}

}  // namespace record_driver
