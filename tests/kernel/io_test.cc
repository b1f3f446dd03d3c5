// The I/O manager as drivers and callers see it on Windows: the requests of an open file (create,
// cleanup and close at the last handle), buffered, direct and neither I/O, pending and
// completion in Windows' order, and the faults a bug check stops.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/win32.h"
#include "tests/kernel/kernel_test.h"
#include "tests/support/test_folder.h"

namespace {

// The three control codes differ only in their transfer method, so one handler can tell them apart
// by IoControlCode and see each method's own buffer handling.
constexpr DWORD kBuffered = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kNeither = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr DWORD kOutDirect =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);

// Each test gets a device named \Device\KtIo with the user-mode link KtIo, so open() can reach it
// as \\.\KtIo.
class Io : public TestDriver {
  protected:
    void SetUp() override {
        TestDriver::SetUp();
        device_ = create_device(u"\\Device\\KtIo");
        link(u"KtIo", u"\\Device\\KtIo");
    }
    // The handle is synchronous unless flags carry FILE_FLAG_OVERLAPPED. Both share modes are
    // passed, so a second open of the device is not refused by sharing.
    HANDLE open(DWORD flags = 0) {
        return CreateFileA("\\\\.\\KtIo", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                           nullptr);
    }
    // A kernel handle of the device, asynchronous unless options say otherwise.
    HANDLE open_kernel(ULONG options = 0) {
        Attributes object(u"\\??\\KtIo");
        IO_STATUS_BLOCK iosb;
        HANDLE handle = nullptr;
        // SYNCHRONIZE is requested so a test can later wait on the file object's event.
        EXPECT_EQ(ZwCreateFile(&handle, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, object.get(),
                               &iosb, nullptr, 0, 0, FILE_OPEN, options, nullptr, 0),
                  STATUS_SUCCESS);
        return handle;
    }
    // Control requests go pending and wait in *held for the test to complete them.
    static void hold_device_controls(std::atomic<PIRP>* held) {
        // Majors other than device control complete at once, so the create, cleanup and close that
        // open and close send still succeed. The IRP is marked pending before STATUS_PENDING is
        // returned, which IoFaults shows is required.
        set_handler([held](PDEVICE_OBJECT, PIRP irp) {
            if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
                return complete(irp, STATUS_SUCCESS);
            IoMarkIrpPending(irp);
            *held = irp;
            return STATUS_PENDING;
        });
    }
    // Keeps only the major function codes of what the handler saw, in order, for checks of request
    // order.
    static std::vector<UCHAR> majors() {
        std::vector<UCHAR> out;
        for (const auto& s : seen()) out.push_back(s.major);
        return out;
    }
    PDEVICE_OBJECT device_ = nullptr;
};

// The driver sets only create and close. Every other major keeps the default dispatch, which Win32
// callers see as ERROR_INVALID_FUNCTION for both device control and read.
TEST(DefaultDispatch, EveryMajorFunctionStartsAsAnInvalidDeviceRequest) {
    // The lambda captures nothing, so the unary + at load_driver turns it into a plain function
    // pointer for the driver entry.
    static const auto entry = [](PDRIVER_OBJECT driver, PUNICODE_STRING) -> NTSTATUS {
        KernelString name(u"\\Device\\KtPlain"), link(u"\\??\\KtPlain");
        PDEVICE_OBJECT device;
        NTSTATUS status =
            IoCreateDevice(driver, 0, name.get(), FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
        if (NT_SUCCESS(status)) status = IoCreateSymbolicLink(link.get(), name.get());
        driver->MajorFunction[IRP_MJ_CREATE] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
            return TestDriver::complete(irp, STATUS_SUCCESS);
        };
        // Close shares create's handler, which only completes with success.
        driver->MajorFunction[IRP_MJ_CLOSE] = driver->MajorFunction[IRP_MJ_CREATE];
        // Unload removes the link before deleting the one device the entry created.
        driver->DriverUnload = [](PDRIVER_OBJECT driver) {
            KernelString link(u"\\??\\KtPlain");
            IoDeleteSymbolicLink(link.get());
            IoDeleteDevice(driver->DeviceObject);
        };
        return status;
    };
    ASSERT_EQ(sim::kernel::load_driver("KtPlain", +entry), STATUS_SUCCESS);
    HANDLE handle =
        CreateFileA("\\\\.\\KtPlain", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    char buffer[8];
    EXPECT_FALSE(DeviceIoControl(handle, kBuffered, nullptr, 0, buffer, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_FALSE(ReadFile(handle, buffer, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // Cleanup also falls to the default dispatch and is refused, yet CloseHandle still reports
    // success.
    EXPECT_TRUE(CloseHandle(handle));  // its refused cleanup does not fail the close
    EXPECT_EQ(sim::kernel::unload_driver("KtPlain"), STATUS_SUCCESS);
}

TEST_F(Io, CleanupThenCloseAtTheLastHandleOfEachFile) {
    // Two opens give two file objects on one device, and ReferenceCount counts them: 2, then 1,
    // then 0.
    HANDLE first = open(), second = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(device_->ReferenceCount, 2);
    auto opened = seen();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].file, opened[1].file);
    clear_seen();
    // Closing the last handle of one file sends cleanup and then close, both for that file alone.
    EXPECT_TRUE(CloseHandle(first));
    auto closed = seen();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].major, IRP_MJ_CLEANUP);
    EXPECT_EQ(closed[1].major, IRP_MJ_CLOSE);
    EXPECT_EQ(closed[0].file, opened[0].file);
    EXPECT_EQ(closed[1].file, opened[0].file);
    EXPECT_EQ(device_->ReferenceCount, 1);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(device_->ReferenceCount, 0);
    // The handle is gone after its first close, so a second close fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Io, CloseWaitsForTheRequestsStillPending) {
    std::atomic<PIRP> held{nullptr};
    // The device control below stays pending until the test calls complete on held.
    hold_device_controls(&held);
    HANDLE handle = open(FILE_FLAG_OVERLAPPED);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(DeviceIoControl(handle, kBuffered, nullptr, 0, nullptr, 0, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    clear_seen();
    // CloseHandle returns after cleanup alone. IRP_MJ_CLOSE waits while the file still has a live
    // request, so live_irps is 1.
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(majors(), std::vector<UCHAR>{IRP_MJ_CLEANUP});
    EXPECT_EQ(sim::kernel::live_irps(), 1u);
    // Completing the held IRP is what releases the close, sets the OVERLAPPED event and frees the
    // IRP.
    complete(held, STATUS_SUCCESS);
    EXPECT_EQ(majors(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(sim::kernel::live_irps(), 0u);
    CloseHandle(overlapped.hEvent);
}

TEST_F(Io, BufferedOutputIsCopiedBackUnlessTheStatusIsAnError) {
    struct Case {
        const char* name;
        NTSTATUS status;
        ULONG_PTR information;
        BOOL result;
        DWORD error;
        DWORD returned;  // 0xDEAD: not written
        size_t copied;   // bytes of the output that changed
    };
    const Case cases[] = {
        {"success", STATUS_SUCCESS, 5, TRUE, 0, 5, 5},
        {"warning", STATUS_BUFFER_OVERFLOW, 8, FALSE, ERROR_MORE_DATA, 8, 8},
        {"error", STATUS_INVALID_PARAMETER, 8, FALSE, ERROR_INVALID_PARAMETER, 0xDEAD, 0},
    };
    for (const auto& c : cases) {
        set_handler([&](PDEVICE_OBJECT, PIRP irp) {
            PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
            if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return complete(irp, STATUS_SUCCESS);
            // One system buffer of max(input, output) holding the input.
            auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
            EXPECT_EQ(stack->Parameters.DeviceIoControl.InputBufferLength, 3u);
            EXPECT_EQ(stack->Parameters.DeviceIoControl.OutputBufferLength, 8u);
            EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
            // All 8 bytes are overwritten, but only Information bytes reach the caller. For the
            // success case that is 5, so bytes 5 to 7 keep 0xAA.
            std::memset(buffer, 0x5A, 8);
            return complete(irp, c.status, c.information);
        });
        HANDLE handle = open();
        uint8_t output[8];
        std::memset(output, 0xAA, sizeof output);
        DWORD returned = 0xDEAD;
        EXPECT_EQ(DeviceIoControl(handle, kBuffered, const_cast<char*>("abc"), 3, output, 8,
                                  &returned, nullptr),
                  c.result)
            << c.name;
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
        EXPECT_EQ(returned, c.returned) << c.name;
        for (size_t i = 0; i < sizeof output; ++i)
            EXPECT_EQ(output[i], i < c.copied ? 0x5A : 0xAA) << c.name << " byte " << i;
        CloseHandle(handle);
    }
}

TEST_F(Io, NeitherAndDirectMethodsHandOverTheCallersBuffers) {
    uint8_t input[4] = {1, 2, 3, 4};
    uint8_t output[16] = {};
    set_handler([&](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return complete(irp, STATUS_SUCCESS);
        const auto& p = stack->Parameters.DeviceIoControl;
        // METHOD_NEITHER hands the driver the caller's own input and output pointers, unchanged.
        if (p.IoControlCode == kNeither) {
            EXPECT_EQ(p.Type3InputBuffer, input);
            EXPECT_EQ(irp->UserBuffer, output);
            return complete(irp, STATUS_SUCCESS, 0);
        }
        // METHOD_OUT_DIRECT: the input in a system buffer, the output described by an MDL.
        EXPECT_NE(irp->AssociatedIrp.SystemBuffer, input);
        EXPECT_EQ(std::memcmp(irp->AssociatedIrp.SystemBuffer, input, 4), 0);
        EXPECT_EQ(MmGetMdlByteCount(irp->MdlAddress), sizeof output);
        EXPECT_EQ(MmGetMdlVirtualAddress(irp->MdlAddress), output);
        PVOID mapped = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
        // The mapping can fail; the handler then completes with STATUS_INSUFFICIENT_RESOURCES
        // rather than writing through a null pointer.
        if (!mapped) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        std::memset(mapped, 7, sizeof output);
        return complete(irp, STATUS_SUCCESS, sizeof output);
    });
    HANDLE handle = open();
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(handle, kNeither, input, 4, output, 16, &returned, nullptr));
    EXPECT_TRUE(DeviceIoControl(handle, kOutDirect, input, 4, output, 16, &returned, nullptr));
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(output[15], 7);
    // Only the next mapping fails. The status maps to ERROR_NO_SYSTEM_RESOURCES, and the retry
    // after it succeeds.
    sim::kernel::fail_mdl_mappings(1);
    EXPECT_FALSE(DeviceIoControl(handle, kOutDirect, input, 4, output, 16, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
    EXPECT_TRUE(DeviceIoControl(handle, kOutDirect, input, 4, output, 16, &returned, nullptr));
    CloseHandle(handle);
}

TEST_F(Io, ReadsAndWritesFollowTheDevicesBufferingAndTheFilePosition) {
    std::vector<std::pair<ULONG, LONGLONG>> transfers;
    set_handler([&](PDEVICE_OBJECT device, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (stack->MajorFunction != IRP_MJ_READ) return complete(irp, STATUS_SUCCESS);
        const ULONG length = stack->Parameters.Read.Length;
        transfers.emplace_back(length, stack->Parameters.Read.ByteOffset.QuadPart);
        // The handler reads the device's flags on each request, so changing device_->Flags between
        // passes switches how the buffer arrives.
        void* buffer = (device->Flags & DO_DIRECT_IO)
                           ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                           : irp->AssociatedIrp.SystemBuffer;
        std::memset(buffer, 'r', length);
        // The handler fills the whole Length but reports half. For 20 bytes the status block says
        // 10.
        return complete(irp, STATUS_SUCCESS, length / 2);  // half of it is there
    });
    char buffer[64];
    for (ULONG flags : {DO_DIRECT_IO, DO_BUFFERED_IO}) {
        // The flags are cleared of both kinds before one is set, so the device never carries
        // direct and buffered I/O together.
        device_->Flags = (device_->Flags & ~(DO_DIRECT_IO | DO_BUFFERED_IO)) | flags;
        transfers.clear();
        HANDLE handle = open();  // synchronous: reads follow its position
        std::memset(buffer, 0, sizeof buffer);
        DWORD done = 0;
        EXPECT_TRUE(ReadFile(handle, buffer, 20, &done, nullptr));
        EXPECT_EQ(done, 10u);
        // The first read reported 10 bytes, so the file position moved to 10 and this read starts
        // there, as the transfers list records.
        EXPECT_TRUE(ReadFile(handle, buffer, 20, &done, nullptr));
        EXPECT_EQ(buffer[9], 'r');
        // A buffered read copies back what the driver says it read; a direct one lets it write.
        EXPECT_EQ(buffer[10], flags == DO_DIRECT_IO ? 'r' : 0);
        CloseHandle(handle);
        EXPECT_EQ(transfers, (std::vector<std::pair<ULONG, LONGLONG>>{{20, 0}, {20, 10}}));
    }
    // An asynchronous handle takes its offset from the OVERLAPPED record, and needs one.
    transfers.clear();
    HANDLE handle = open(FILE_FLAG_OVERLAPPED);
    OVERLAPPED overlapped{};
    // The offset is OffsetHigh:Offset, here 1 << 32 | 0x200 = 0x100000200.
    overlapped.Offset = 0x200;
    overlapped.OffsetHigh = 1;
    DWORD done = 0;
    // The handler completes at once, so the overlapped read succeeds synchronously, and done is 8
    // / 2 = 4.
    EXPECT_TRUE(ReadFile(handle, buffer, 8, &done, &overlapped));
    EXPECT_EQ(done, 4u);
    // A read with no OVERLAPPED on an asynchronous handle is refused before it reaches the driver,
    // so transfers holds only one entry.
    EXPECT_FALSE(ReadFile(handle, buffer, 8, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(handle);
    EXPECT_EQ(transfers, (std::vector<std::pair<ULONG, LONGLONG>>{{8, 0x100000200LL}}));
}

struct InformationCase {
    const char* name;
    bool host;  // a host file, else the device
    FILE_INFORMATION_CLASS type;
    // The record sizes follow the x64 layouts. Basic is four LARGE_INTEGERs and a ULONG, 36 bytes
    // padded to 40. Standard is two LARGE_INTEGERs, a ULONG and two BOOLEANs, 22 bytes padded to
    // 24.
    ULONG_PTR record;  // its size on Windows x64
};

// A query writes its record and reports in the status block how many bytes that was, whatever
// room the buffer had.
TEST_F(Io, InformationQueriesReportTheBytesOfTheirRecord) {
    TestFolder folder;
    folder.write("f", "12345");
    const std::string win = "\\??\\" + folder.win("f");
    Attributes name(std::u16string(win.begin(), win.end()));
    IO_STATUS_BLOCK iosb;
    HANDLE host = nullptr;
    ASSERT_EQ(ZwCreateFile(&host, GENERIC_READ | SYNCHRONIZE, name.get(), &iosb, nullptr, 0,
                           FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
              STATUS_SUCCESS);
    HANDLE device = open_kernel(FILE_SYNCHRONOUS_IO_NONALERT);
    const InformationCase cases[] = {
        {"host basic", true, FileBasicInformation, 40},
        {"host standard", true, FileStandardInformation, 24},
        {"host position", true, FilePositionInformation, 8},
        {"host alignment", true, FileAlignmentInformation, 4},
        {"device position", false, FilePositionInformation, 8},
        {"device alignment", false, FileAlignmentInformation, 4},
    };
    for (const auto& c : cases) {
        uint8_t buffer[128];
        // Sentinels, so a query that skipped the status block would fail both checks.
        iosb.Status = STATUS_PENDING;
        iosb.Information = 0xDEAD;
        EXPECT_EQ(
            ZwQueryInformationFile(c.host ? host : device, &iosb, buffer, sizeof buffer, c.type),
            STATUS_SUCCESS)
            << c.name;
        EXPECT_EQ(iosb.Status, STATUS_SUCCESS) << c.name;
        // Information is the record's size, not the 128 bytes the buffer offered.
        EXPECT_EQ(iosb.Information, c.record) << c.name;
    }
    ZwClose(host);
    ZwClose(device);
}

// Any other class is the device's to answer: IRP_MJ_QUERY_INFORMATION with the class and the
// buffer's length, the record copied back; a device that does not answer it refuses it.
TEST_F(Io, OtherInformationQueriesGoToTheDevice) {
    // No handler answers FileStandardInformation yet, so the query ends with
    // STATUS_INVALID_DEVICE_REQUEST.
    HANDLE device = open_kernel(FILE_SYNCHRONOUS_IO_NONALERT);
    FILE_STANDARD_INFORMATION standard{};
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(
        ZwQueryInformationFile(device, &iosb, &standard, sizeof standard, FileStandardInformation),
        STATUS_INVALID_DEVICE_REQUEST);
    set_handler([](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (stack->MajorFunction != IRP_MJ_QUERY_INFORMATION) return complete(irp, STATUS_SUCCESS);
        // The handler accepts only the exact class and a length equal to the record, which shows
        // both are passed through unchanged.
        if (stack->Parameters.QueryFile.FileInformationClass != FileStandardInformation ||
            stack->Parameters.QueryFile.Length != sizeof(FILE_STANDARD_INFORMATION))
            return complete(irp, STATUS_INVALID_PARAMETER);
        // The record is written into a system buffer, and Information bytes of it are copied back
        // to standard.
        auto* answer = static_cast<FILE_STANDARD_INFORMATION*>(irp->AssociatedIrp.SystemBuffer);
        answer->EndOfFile.QuadPart = 4096;
        return complete(irp, STATUS_SUCCESS, sizeof *answer);
    });
    EXPECT_EQ(
        ZwQueryInformationFile(device, &iosb, &standard, sizeof standard, FileStandardInformation),
        STATUS_SUCCESS);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 4096);
    EXPECT_EQ(iosb.Information, sizeof standard);
    ZwClose(device);
}

TEST_F(Io, NoBufferingHandlesTransferWholeSectors) {
    // The fixture's device is replaced with a direct-I/O disk device, whose SectorSize of 512 sets
    // the unit for unbuffered transfers.
    IoDeleteDevice(device_);
    device_ = create_device(u"\\Device\\KtIo", DO_DIRECT_IO, FILE_DEVICE_DISK);
    ASSERT_EQ(device_->SectorSize, 512);
    set_handler([](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        // Writes report their full length and everything else reports 0.
        return complete(irp, STATUS_SUCCESS,
                        stack->MajorFunction == IRP_MJ_WRITE ? stack->Parameters.Write.Length : 0);
    });
    HANDLE handle = open(FILE_FLAG_NO_BUFFERING);
    static uint8_t sector[1024];
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(handle, sector, 1024, &done, nullptr));
    // 100 is not a multiple of the 512-byte sector, so a FILE_FLAG_NO_BUFFERING handle refuses it
    // with ERROR_INVALID_PARAMETER; 1024 passes.
    EXPECT_FALSE(WriteFile(handle, sector, 100, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(handle);
}

// Completion order as a Zw caller sees it: at the end of a pending request the output is copied,
// the status block written and the file signalled, and only then, inside the issuing thread's
// next wait, its APC runs.
struct ApcRecord {
    // record_apc fills these in when it runs. That shows which thread ran it, what the status
    // block said then, and whether the output had already been copied.
    std::thread::id thread;
    IO_STATUS_BLOCK seen{};
    uint8_t output_first = 0;
    uint8_t* output = nullptr;
    bool ran = false;
};

VOID NTAPI record_apc(PVOID context, PIO_STATUS_BLOCK iosb, ULONG) {
    auto* record = static_cast<ApcRecord*>(context);
    record->thread = std::this_thread::get_id();
    record->seen = *iosb;
    // The first output byte is captured at APC time to prove the copy back happened before the
    // APC.
    record->output_first = record->output[0];
    record->ran = true;
}

TEST_F(Io, PendingRequestsEndInWindowsOrderAndTheirApcRunsInTheIssuersWait) {
    std::atomic<PIRP> held{nullptr};
    hold_device_controls(&held);
    HANDLE handle = open_kernel();
    uint8_t output[4] = {};
    ApcRecord record;
    record.output = output;
    IO_STATUS_BLOCK iosb;
    // 0x1234 is a sentinel: a pending return must leave the status block unwritten.
    iosb.Status = 0x1234;
    ASSERT_EQ(ZwDeviceIoControlFile(handle, nullptr, record_apc, &record, &iosb, kBuffered, nullptr,
                                    0, output, 4),
              STATUS_PENDING);
    EXPECT_EQ(iosb.Status, 0x1234);
    // Completion comes from another thread, so the APC, bound to this thread, cannot run during
    // it.
    std::thread([&] {
        PIRP irp = held;
        std::memset(irp->AssociatedIrp.SystemBuffer, 9, 4);
        complete(irp, STATUS_SUCCESS, 4);
    }).join();
    // By the time completion returns, the status block and the copied output are already in place.
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 4u);
    EXPECT_EQ(output[3], 9);
    EXPECT_FALSE(record.ran);  // not before this thread waits
    PFILE_OBJECT file;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode,
                                        reinterpret_cast<PVOID*>(&file), nullptr),
              STATUS_SUCCESS);
    LARGE_INTEGER now{};
    // A zero-timeout wait on the file's event is this thread's next wait. The queued APC runs
    // inside it, on this thread.
    EXPECT_EQ(KeWaitForSingleObject(&file->Event, Executive, KernelMode, FALSE, &now),
              STATUS_SUCCESS);
    ObDereferenceObject(file);
    EXPECT_TRUE(record.ran);
    EXPECT_EQ(record.thread, std::this_thread::get_id());
    EXPECT_EQ(record.seen.Status, STATUS_SUCCESS);
    EXPECT_EQ(record.output_first, 9);
    ZwClose(handle);
}

TEST_F(Io, RequestsThatEndAtOnceQueueTheirApcOnlyWithoutAnError) {
    NTSTATUS answer = STATUS_SUCCESS;
    set_handler([&](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
            return complete(irp, STATUS_SUCCESS);
        // The request completes before the dispatch routine returns, with the status chosen for
        // the current loop pass.
        return complete(irp, answer, 0);
    });
    HANDLE handle = open_kernel();
    for (NTSTATUS status : {STATUS_SUCCESS, STATUS_INVALID_PARAMETER}) {
        answer = status;
        uint8_t output[1];
        ApcRecord record;
        record.output = output;
        IO_STATUS_BLOCK iosb;
        iosb.Status = 0x1234;
        EXPECT_EQ(ZwDeviceIoControlFile(handle, nullptr, record_apc, &record, &iosb, kBuffered,
                                        nullptr, 0, output, 1),
                  status);
        // The event starts signalled, so the wait returns at once but still gives any queued APC
        // its chance to run.
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, TRUE);
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(record.ran, NT_SUCCESS(status));
        // On an error the APC is never queued and the status block keeps 0x1234; on success both
        // are written.
        EXPECT_EQ(iosb.Status, NT_SUCCESS(status) ? STATUS_SUCCESS : 0x1234);
    }
    ZwClose(handle);
}

TEST_F(Io, DevicesAreListedNewestFirstAndOpenedOnlyWhenReady) {
    PDEVICE_OBJECT second = create_device(u"\\Device\\KtSecond");
    // A new device goes to the head of the driver's device list, and NextDevice links it to the
    // older one.
    EXPECT_EQ(driver_->DeviceObject, second);
    EXPECT_EQ(second->NextDevice, device_);
    auto devices = sim::kernel::driver_devices("KernelTest");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "\\Device\\KtSecond");
    EXPECT_EQ(devices[1].name, "\\Device\\KtIo");

    KernelString name(u"\\Device\\KtSecure"), sddl(u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)");
    KernelString bad_sddl(u"D:(A;;GA;;;SY)");
    PDEVICE_OBJECT secure;
    EXPECT_EQ(IoCreateDeviceSecure(driver_, 24, name.get(), FILE_DEVICE_DISK, 0, TRUE,
                                   bad_sddl.get(), nullptr, &secure),
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(IoCreateDeviceSecure(driver_, 24, name.get(), FILE_DEVICE_DISK, 0, TRUE, sddl.get(),
                                   nullptr, &secure),
              STATUS_SUCCESS);
    // \Device\KtSecure now exists, so a second create under that name fails with a name collision.
    EXPECT_EQ(IoCreateDevice(driver_, 0, name.get(), FILE_DEVICE_DISK, 0, FALSE, &second),
              STATUS_OBJECT_NAME_COLLISION);
    // A name whose directory does not exist is refused with STATUS_OBJECT_PATH_NOT_FOUND rather
    // than creating the directory.
    KernelString orphan(u"\\Device\\KtNoDirectory\\device1");
    EXPECT_EQ(IoCreateDevice(driver_, 0, orphan.get(), FILE_DEVICE_DISK, 0, FALSE, &second),
              STATUS_OBJECT_PATH_NOT_FOUND);
    devices = sim::kernel::driver_devices("KernelTest");
    ASSERT_EQ(devices.size(), 3u);
    // The applied descriptor shows GA expanded to the file all-access mask 0x1f01ff and the
    // aliases SY, BA and BU as their SIDs.
    EXPECT_EQ(
        devices[0].security,
        "D:P(A;;0x1f01ff;;;S-1-5-18)(A;;0x1f01ff;;;S-1-5-32-544)(A;;0x1f01ff;;;S-1-5-32-545)");
    EXPECT_EQ(devices[0].extension_size, 24u);
    // The device starts out initialising. Exclusive TRUE adds DO_EXCLUSIVE, and a named device
    // carries DO_DEVICE_HAS_NAME.
    EXPECT_EQ(devices[0].flags, ULONG{DO_DEVICE_INITIALIZING | DO_EXCLUSIVE | DO_DEVICE_HAS_NAME});
    const auto* extension = static_cast<const uint8_t*>(secure->DeviceExtension);
    // All 24 bytes of the new extension start at zero.
    EXPECT_TRUE(std::all_of(extension, extension + 24, [](uint8_t b) { return b == 0; }));

    // Still initialising: no open; an exclusive device: one open at a time.
    link(u"KtSecure", u"\\Device\\KtSecure");
    auto open_secure = [] {
        return CreateFileA("\\\\.\\KtSecure", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    // While DO_DEVICE_INITIALIZING is set, opens fail with ERROR_NO_SUCH_DEVICE.
    EXPECT_EQ(open_secure(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVICE));
    secure->Flags &= ~DO_DEVICE_INITIALIZING;
    HANDLE first = open_secure();
    EXPECT_NE(first, INVALID_HANDLE_VALUE);
    // DO_EXCLUSIVE allows one open at a time, so the second open gets ERROR_ACCESS_DENIED until
    // first is closed.
    EXPECT_EQ(open_secure(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(first);
}

// What a device's extension holds now, and what freed memory held: a secret written into an
// extension and into a pool block is found where it was left, not where it was wiped first.
TEST_F(Io, ExtensionsAndFreedMemoryShowWhatTheyHeld) {
    // The tag is packed low byte first, so it reads Ktst, the name freed_memory_holding reports
    // for the pool block.
    constexpr ULONG kTag = 'K' | 't' << 8 | 's' << 16 | 't' << 24;
    const std::vector<uint8_t> secret = {0x5E, 0xC2, 0xE7, 0x01, 0x9A, 0x33, 0x6D, 0xF0};
    KernelString kept_name(u"\\Device\\KtKept"), wiped_name(u"\\Device\\KtWiped");
    PDEVICE_OBJECT kept, wiped;
    ASSERT_EQ(IoCreateDevice(driver_, 64, kept_name.get(), FILE_DEVICE_UNKNOWN, 0, FALSE, &kept),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver_, 64, wiped_name.get(), FILE_DEVICE_UNKNOWN, 0, FALSE, &wiped),
              STATUS_SUCCESS);
    // The secret sits at offset 40 of both extensions.
    for (PDEVICE_OBJECT d : {kept, wiped})
        std::memcpy(static_cast<uint8_t*>(d->DeviceExtension) + 40, secret.data(), secret.size());
    const auto devices = sim::kernel::driver_devices("KernelTest");
    ASSERT_EQ(devices.size(), 3u);
    // devices[0] is the newest device, wiped, whose extension still holds the secret before it is
    // wiped.
    ASSERT_EQ(devices[0].extension.size(), 64u);
    EXPECT_TRUE(std::equal(secret.begin(), secret.end(), devices[0].extension.begin() + 40));

    // The search looks for any of the listed byte patterns in memory freed from now on.
    sim::kernel::watch_freed_memory({{0x77, 0x77}, secret});
    // wiped is zeroed before deletion, so only kept's freed extension reports the secret as
    // "object Device".
    std::memset(wiped->DeviceExtension, 0, 64);
    IoDeleteDevice(wiped);
    IoDeleteDevice(kept);
    auto* pool = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 100, kTag));
    ASSERT_NE(pool, nullptr);
    // Bytes 92 to 99 are the block's last eight, so a match is found at the very end of a freed
    // block.
    std::memcpy(pool + 92, secret.data(), secret.size());  // its last bytes
    ExFreePoolWithTag(pool, kTag);
    EXPECT_EQ(sim::kernel::freed_memory_holding(),
              (std::vector<std::string>{"object Device", "pool Ktst"}));

    // An empty list ends the search.
    sim::kernel::watch_freed_memory({});
    EXPECT_TRUE(sim::kernel::freed_memory_holding().empty());
    // With the search ended, this freed block holding the secret goes unreported.
    pool = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 8, kTag));
    ASSERT_NE(pool, nullptr);
    std::memcpy(pool, secret.data(), secret.size());
    ExFreePoolWithTag(pool, kTag);
    EXPECT_TRUE(sim::kernel::freed_memory_holding().empty());
}

class IoFaults : public Io {
  protected:
    void SetUp() override {
        // The threadsafe style re-runs the test binary for each death statement rather than
        // forking a process that already has threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Io::SetUp();
    }
};

TEST_F(IoFaults, ASecondCompletionOfOneIrpStopsTheProcess) {
    set_handler([](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
            return complete(irp, STATUS_SUCCESS);
        // The second completion of the same IRP is what triggers the
        // MULTIPLE_IRP_COMPLETE_REQUESTS stop.
        complete(irp, STATUS_SUCCESS);
        return complete(irp, STATUS_SUCCESS);
    });
    HANDLE handle = open();
    DWORD returned;
    EXPECT_DEATH(DeviceIoControl(handle, kBuffered, nullptr, 0, nullptr, 0, &returned, nullptr),
                 "MULTIPLE_IRP_COMPLETE_REQUESTS");
    CloseHandle(handle);
}

TEST_F(IoFaults, PendingWithoutMarkingOrReturningWithoutCompletingStopsTheProcess) {
    HANDLE handle = open();
    DWORD returned;
    // Returning STATUS_PENDING without IoMarkIrpPending stops the process.
    set_handler([](PDEVICE_OBJECT, PIRP) { return STATUS_PENDING; });
    EXPECT_DEATH(DeviceIoControl(handle, kBuffered, nullptr, 0, nullptr, 0, &returned, nullptr),
                 "without IoMarkIrpPending");
    // Returning a status without completing the IRP stops the process too.
    set_handler([](PDEVICE_OBJECT, PIRP) { return STATUS_SUCCESS; });
    EXPECT_DEATH(DeviceIoControl(handle, kBuffered, nullptr, 0, nullptr, 0, &returned, nullptr),
                 "without completing");
    // The handler is cleared before the close so cleanup and close are not sent to the faulty
    // handlers above.
    set_handler(nullptr);
    CloseHandle(handle);
}

}  // namespace
