// The service loader with the test driver of echo_driver.cc, a shared library as a driver
// would be: DriverEntry with the service key, the I/O path end to end, and unload leaving
// nothing behind; then what the loader checks.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/testing/registry_controls.h"
#include "platform/win32.h"
#include "tests/kernel/echo_driver.h"
#include "tests/kernel/kernel_test.h"
#include "tests/support/until.h"

namespace {

// Service name passed to every loader call; the loader names the driver object "\Driver\" plus
// this name, so it also appears in the object names that expect_nothing_left checks.
constexpr char kService[] = "HaldenEcho";
// Machine-relative key the tests write. The driver is handed it in NT form, as the expected log
// line "\Registry\Machine\System\CurrentControlSet\Services\HaldenEcho" shows.
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\HaldenEcho";

// SetUp takes baselines of system threads and kernel handles so that expect_nothing_left compares
// counts after an unload rather than absolute numbers. TearDown undoes whatever a test left loaded
// or linked.
class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared so that a test can compare the whole debug log against only the lines its own
        // load produced.
        sim::kernel::clear_debug_output();
        // Removes any Devices value left by an earlier test, so
        // AMissingValueGivesTheDriversDefault really sees a key without it.
        sim::registry_delete_key(kServiceKey);
        threads_before_ = sim::kernel::system_threads().size();
        handles_before_ = sim::kernel::kernel_handles();
    }
    void TearDown() override {
        // Cleared before the unload so that an allocation fault a test armed cannot act on the
        // unload below.
        sim::kernel::pool_clear_faults();
        // Unloaded only if still loaded, because several tests unload the driver themselves.
        if (sim::kernel::driver_loaded(kService)) {
            EXPECT_EQ(sim::kernel::unload_driver(kService), STATUS_SUCCESS);
        }
        // The symbolic links are separate from the driver and are not removed by an unload, so
        // each name that link() recorded is deleted here.
        for (auto& name : links_) {
            KernelString link(name);
            IoDeleteSymbolicLink(link.get());
        }
    }
    NTSTATUS load(uint32_t devices) {
        // The value is written before the load so DriverEntry can read it; load(2) gives
        // \Device\HaldenEcho1 and \Device\HaldenEcho2.
        sim::registry_set_dword(kServiceKey, "Devices", devices);
        return sim::kernel::load_driver(kService, HALDEN_ECHO_DRIVER);
    }
    // "\\.\HaldenEcho<n>" for user mode.
    void link(int n) {
        // Gives one digit, so only n from 0 to 9 is meant; n = 1 gives u"1".
        const std::u16string number(1, static_cast<char16_t>(u'0' + n));
        KernelString name(u"\\??\\HaldenEcho" + number), target(u"\\Device\\HaldenEcho" + number);
        ASSERT_EQ(IoCreateSymbolicLink(name.get(), target.get()), STATUS_SUCCESS);
        // Recorded only after the assertion has passed, since a failing ASSERT returns from this
        // function; TearDown then deletes only links that exist.
        links_.push_back(u"\\??\\HaldenEcho" + number);
    }
    static HANDLE open(DWORD flags = 0) {
        // Share mode 0 and, by default, no FILE_FLAG_OVERLAPPED, so the handle is synchronous and
        // keeps a file position. It always opens device 1, so link(1) must come first.
        return CreateFileA("\\\\.\\HaldenEcho1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    void expect_nothing_left() {
        EXPECT_FALSE(sim::kernel::driver_loaded(kService));
        EXPECT_FALSE(sim::kernel::object_exists("\\Driver\\HaldenEcho"));
        EXPECT_FALSE(sim::kernel::object_exists("\\Device\\HaldenEcho1"));
        // Pool bytes are counted by the driver's "Echo" tag, so this catches a device store that
        // was never freed.
        EXPECT_EQ(sim::kernel::pool_live_bytes("Echo"), 0u);
        EXPECT_EQ(sim::kernel::system_threads().size(), threads_before_);
        EXPECT_EQ(sim::kernel::live_irps(), 0u);
        EXPECT_EQ(sim::kernel::kernel_handles(), handles_before_);
    }

    size_t threads_before_ = 0, handles_before_ = 0;
    std::vector<std::u16string> links_;
};

TEST_F(Loader, DriverEntryGetsItsServiceKeyAndItsDevicesAreReady) {
    // Two devices, so the log, the device list and the pool counts below all show two.
    ASSERT_EQ(load(2), STATUS_SUCCESS);
    EXPECT_EQ(sim::kernel::debug_output(),
              (std::vector<std::string>{
                  "echo: loading from \\Registry\\Machine\\System\\CurrentControlSet\\Services\\"
                  "HaldenEcho\n",
                  "echo: 2 devices\n"}));
    EXPECT_TRUE(sim::kernel::object_exists("\\Driver\\HaldenEcho"));
    auto devices = sim::kernel::driver_devices(kService);
    ASSERT_EQ(devices.size(), 2u);
    // Devices are listed in reverse order of creation, so HaldenEcho2, made second, comes first.
    EXPECT_EQ(devices[0].name, "\\Device\\HaldenEcho2");  // newest first
    EXPECT_EQ(devices[1].name, "\\Device\\HaldenEcho1");
    EXPECT_EQ(
        devices[1].security,
        "D:P(A;;0x1f01ff;;;S-1-5-18)(A;;0x1f01ff;;;S-1-5-32-544)(A;;0x1f01ff;;;S-1-5-32-545)");
    // The mask requires DO_DIRECT_IO to be set and DO_DEVICE_INITIALIZING to be cleared, which is
    // what a finished DriverEntry leaves.
    EXPECT_EQ(devices[1].flags & (DO_DIRECT_IO | DO_DEVICE_INITIALIZING), ULONG{DO_DIRECT_IO});
    // One pool block of kStoreSize per device.
    EXPECT_EQ(sim::kernel::pool_live_bytes("Echo"), 2 * echo::kStoreSize);
    EXPECT_EQ(sim::kernel::pool_live_blocks("Echo"), 2u);
    // Each worker raises itself to 16 once it runs.
    EXPECT_TRUE(until([] {
        auto threads = sim::kernel::system_threads();
        return std::count_if(threads.begin(), threads.end(), [](const auto& t) {
                   return t.priority == LOW_REALTIME_PRIORITY;
               }) == 2;
    }));
    EXPECT_EQ(sim::kernel::system_threads().size(), threads_before_ + 2);
    // A second load of the same service is refused and leaves the first load in place, so the
    // unload that follows still succeeds.
    EXPECT_EQ(load(1), STATUS_IMAGE_ALREADY_LOADED);
    EXPECT_EQ(sim::kernel::unload_driver(kService), STATUS_SUCCESS);
    expect_nothing_left();
}

TEST_F(Loader, RequestsRunThroughTheDriversWorkerEndToEnd) {
    ASSERT_EQ(load(1), STATUS_SUCCESS);
    link(1);
    HANDLE handle = open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // back is pre-filled with 0xEE, so the read has to overwrite every byte to compare equal.
    std::vector<uint8_t> sector(512), back(512, 0xEE);
    // The pattern is truncated to a byte; for example, i = 40 gives 280, which is stored as 24.
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(handle, sector.data(), 512, &done, nullptr));
    EXPECT_EQ(done, 512u);
    // A zeroed OVERLAPPED on this synchronous handle gives an explicit offset of 0, so the read
    // starts at the sector just written.
    OVERLAPPED at_zero{};
    ASSERT_TRUE(ReadFile(handle, back.data(), 512, &done, &at_zero));
    EXPECT_EQ(back, sector);
    // A synchronous handle goes on from where the last transfer ended.
    ASSERT_TRUE(ReadFile(handle, back.data(), 512, &done, nullptr));
    // Bytes 512 to 1023 were never written, so they read back as zeros.
    EXPECT_EQ(back, std::vector<uint8_t>(512, 0));
    char text[] = "abcdef";
    char reversed[8] = {};
    // The six input bytes carry no terminator. done counts only the six reversed bytes, and the
    // last two bytes of the eight-byte output stay zero, so EXPECT_STREQ can use it.
    ASSERT_TRUE(DeviceIoControl(handle, echo::kIoctlReverse, text, 6, reversed, 8, &done, nullptr));
    EXPECT_EQ(done, 6u);
    EXPECT_STREQ(reversed, "fedcba");
    char short_output[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(
        DeviceIoControl(handle, echo::kIoctlReverse, text, 6, short_output, 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::string(short_output, 4), "fedx");
    char untouched[4] = {'u', 'u', 'u', 'u'};
    EXPECT_FALSE(
        DeviceIoControl(handle, echo::kIoctlFail, nullptr, 0, untouched, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(std::string(untouched, 4), "uuuu");
    EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(Loader, UnloadWaitsForTheLastOpenFileAndRefusesNewOpens) {
    ASSERT_EQ(load(1), STATUS_SUCCESS);
    link(1);
    HANDLE handle = open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::atomic<bool> unloaded{false};
    // The unload runs on its own thread because it does not return while the file opened above is
    // still open.
    std::thread unloader([&] {
        EXPECT_EQ(sim::kernel::unload_driver(kService), STATUS_SUCCESS);
        unloaded = true;
    });
    // Once the unload has begun, the device takes no new file.
    HANDLE other = INVALID_HANDLE_VALUE;
    // driver_loaded turns false once the unload has begun, even though unload_driver has not
    // returned yet.
    EXPECT_TRUE(until([] { return !sim::kernel::driver_loaded(kService); }));
    other = open();
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVICE));
    // The unloader is still blocked by the open handle.
    EXPECT_FALSE(unloaded);
    char text[] = "ab";
    char out[2];
    DWORD done = 0;
    // A handle opened before the unload is still served while the unload waits.
    EXPECT_TRUE(DeviceIoControl(handle, echo::kIoctlReverse, text, 2, out, 2, &done, nullptr));
    EXPECT_TRUE(CloseHandle(handle));
    // Closing the last file lets the unload finish, so the join returns.
    unloader.join();
    EXPECT_TRUE(unloaded);
    expect_nothing_left();
}

TEST_F(Loader, AFailedDriverEntryLeavesNothingLoaded) {
    // The fault skips one "Echo" allocation and fails the next. With two devices, the failure
    // comes after one store already exists, and expect_nothing_left shows that this store was
    // freed again.
    sim::kernel::pool_fail({.tag = "Echo", .skip = 1, .count = 1});
    EXPECT_EQ(load(2), STATUS_INSUFFICIENT_RESOURCES);
    expect_nothing_left();
    // Once the fault is cleared, a fresh load succeeds, so the failed attempt left nothing that
    // blocks the service.
    sim::kernel::pool_clear_faults();
    EXPECT_EQ(load(2), STATUS_SUCCESS);
}

TEST_F(Loader, AMissingValueGivesTheDriversDefault) {
    // The key exists but has no Devices value, so the driver uses its default of one device.
    sim::registry_create_key(kServiceKey);
    ASSERT_EQ(sim::kernel::load_driver(kService, HALDEN_ECHO_DRIVER), STATUS_SUCCESS);
    EXPECT_EQ(sim::kernel::driver_devices(kService).size(), 1u);
    EXPECT_EQ(sim::kernel::load_driver("NoSuchLibrary", "/nonexistent/libNoSuch.so"),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// Drivers given by their entry point, for what the loader checks.
PDRIVER_OBJECT seen_driver = nullptr;
// Atomic because it is written from whatever thread the loader runs the entry point on.
std::atomic<bool> entry_on_system_thread{false};

NTSTATUS NTAPI records_its_thread(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    seen_driver = driver;
    // The set of system threads is non-empty only while the entry point runs inside one.
    entry_on_system_thread = !sim::kernel::system_threads().empty();
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI leaves_a_device(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // An empty unload routine makes the unload allowed, but the device is never deleted, so the
    // unload is expected to stop the process.
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    PDEVICE_OBJECT device;
    return IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
}

NTSTATUS NTAPI fails_leaving_a_device(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    PDEVICE_OBJECT device;
    IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    // Failing after a device has been created is what the loader rejects in
    // DevicesLeftBehindStopTheProcess.
    return STATUS_UNSUCCESSFUL;
}

TEST(LoaderChecks, EntryRunsOnASystemThreadAndADriverWithoutUnloadStays) {
    // A driver without an unload routine stays for the life of the process: a name of its own.
    static int loads = 0;
    // Each run of this body in the process gets a new name, for example "KtNoUnload1" and then
    // "KtNoUnload2", since the earlier driver can never be unloaded.
    const std::string service = "KtNoUnload" + std::to_string(++loads);
    entry_on_system_thread = false;
    ASSERT_EQ(sim::kernel::load_driver(service, records_its_thread), STATUS_SUCCESS);
    EXPECT_TRUE(entry_on_system_thread);
    ASSERT_NE(seen_driver, nullptr);
    // Length is in bytes, so dividing by 2 gives the number of UTF-16 units; each unit is narrowed
    // to char, which holds for this ASCII name.
    const std::string name(seen_driver->DriverName.Buffer,
                           seen_driver->DriverName.Buffer + seen_driver->DriverName.Length / 2);
    EXPECT_EQ(name, "\\Driver\\" + service);
    // Without a DriverUnload routine the unload is refused and the driver stays loaded.
    EXPECT_EQ(sim::kernel::unload_driver(service), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(sim::kernel::driver_loaded(service));
    EXPECT_EQ(sim::kernel::unload_driver("KtNeverLoaded"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(LoaderChecks, DevicesLeftBehindStopTheProcess) {
    // The threadsafe death-test style starts the child process afresh, which gtest advises when
    // the process already has threads, as this loader's process does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sim::kernel::load_driver("KtFailsLeaving", fails_leaving_a_device),
                 "DriverEntry failed and left device objects");
    EXPECT_DEATH(
        {
            sim::kernel::load_driver("KtLeaves", leaves_a_device);
            sim::kernel::unload_driver("KtLeaves");
        },
        "DRIVER_UNLOADED_WITHOUT_DELETING_DEVICES");
}

}  // namespace
