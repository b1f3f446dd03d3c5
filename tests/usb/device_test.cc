// The device object: counting, attaching, binding the current interface, endpoint lookup,
// detaching, and the texts it raises.
#include "usb/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/ddk/ntstatus.h"
#include "platform/testing/notification_controls.h"
#include "tests/support/sim_devices.h"
#include "wire/usb_descriptors.h"

namespace {

using usbtest::Bus;

// Copies a NUL-ended char16_t array up to its first NUL, so fixed-size text fields compare
// directly with u"" literals.
std::u16string text(const char16_t* units) {
    return std::u16string(units);
}

TEST_F(Bus, NoDevicePresentCountsZeroAndAttachesNothing) {
    // Built with last argument 0, the object only counts devices and attaches nothing until
    // AttachDevice is called.
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    EXPECT_EQ(device.CountDevices(), 0);
    EXPECT_FALSE(device.AttachDevice(0));
    EXPECT_EQ(device.DeviceHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(device.DeviceIndex, 0);
    EXPECT_EQ(device.EndPointCount(), 0);
    EXPECT_EQ(device.FindEndPoint(0x86), nullptr);
    uint8_t byte = 0;
    // An IoControl on the invalid handle fails, and LastErrorCode must stay 0.
    EXPECT_FALSE(device.IoControl(0x220008, &byte, 1));
    EXPECT_EQ(device.LastErrorCode, 0u);
}

// The parameter selects the card: false plugs a high-speed card, true a SuperSpeed one.
class CardAttach : public Bus, public ::testing::WithParamInterface<bool> {};

TEST_P(CardAttach, BindsBulkEndpointsOfInterfaceZero) {
    bool superspeed = GetParam();
    auto card = usbtest::plug_card(superspeed);
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    ASSERT_TRUE(device.AttachDevice(0));
    EXPECT_EQ(std::string(device.DevicePath), card.device->path());
    // There are three endpoints: the control endpoint in table slot 0, plus bulk out 0x02 and bulk
    // in 0x86 of interface 0.
    EXPECT_EQ(device.EndPointCount(), 3);
    auto* out = device.FindEndPoint(0x02);
    auto* in = device.FindEndPoint(0x86);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_NE(dynamic_cast<CCyBulkEndPoint*>(out), nullptr);
    EXPECT_NE(dynamic_cast<CCyBulkEndPoint*>(in), nullptr);
    // Address 0 always resolves to the control endpoint, which is also table slot 0.
    EXPECT_EQ(device.FindEndPoint(0), device.ControlEndPoint);
    EXPECT_EQ(device.FirstBulkOut, out);
    EXPECT_EQ(device.FirstBulkIn, in);
    EXPECT_EQ(device.FirstIsocIn, nullptr);
    EXPECT_EQ(device.FirstInterruptOut, nullptr);
    EXPECT_EQ(device.EndPointTable[0], device.ControlEndPoint);
    // Every endpoint after slot 0 has TransferMode 1, while the control endpoint has 0.
    for (int e = 1; e < device.EndPointCount(); ++e)
        EXPECT_EQ(device.EndPointTable[e]->TransferMode, 1u);
    EXPECT_EQ(device.ControlEndPoint->TransferMode, 0u);
    // The bulk in endpoint's packet size follows the speed: 1024 bytes on SuperSpeed, 512 on high
    // speed.
    EXPECT_EQ(in->MaxPacketSize, superspeed ? 1024 : 512);
    EXPECT_TRUE(in->IsIn);
    EXPECT_FALSE(out->IsIn);

    // These fields come from the descriptors and strings the simulated card describes, and from
    // the simulated driver's version and names.
    EXPECT_EQ(device.VendorId, 0x1209);
    EXPECT_EQ(device.ProductId, 0x7A01);
    EXPECT_EQ(device.UsbVersion, superspeed ? 0x0300 : 0x0200);
    // For USB 3 the descriptor's packet-size byte is an exponent, so the SuperSpeed card gets 512.
    // A USB 2 card's 64 is taken as bytes.
    EXPECT_EQ(device.Ep0PacketSize, superspeed ? 512 : 64);
    EXPECT_EQ(device.ControlEndPoint->MaxPacketSize, superspeed ? 512 : 64);
    EXPECT_EQ(device.ConfigurationCount, 1);
    EXPECT_EQ(device.InterfaceCount, 1);
    EXPECT_EQ(device.InterfaceObjectCount, 1);
    EXPECT_EQ(device.ConfigValue, 1);
    EXPECT_EQ(device.InterfaceClass, 0xFF);
    EXPECT_EQ(device.LangId, 0x0409);
    EXPECT_EQ(text(device.ManufacturerText), u"Halden");
    EXPECT_EQ(text(device.ProductText), u"Security card");
    EXPECT_EQ(text(device.SerialNumberText), u"0001");
    EXPECT_EQ(device.UsbAddress, 1);
    EXPECT_EQ(device.DriverVersionNumber, 0x01020304u);
    EXPECT_EQ(device.UsbdiVersionNumber, 0x600u);
    EXPECT_STREQ(device.DriverFriendlyName, "Halden USB bridge");
    EXPECT_STREQ(device.DriverDeviceName, "USB bridge function driver");
    EXPECT_EQ(device.IsHighSpeed, !superspeed);
    EXPECT_EQ(device.IsSuperSpeed, superspeed);
    // Byte 0 is the descriptor's length, 18 for a device descriptor.
    EXPECT_EQ(device.DeviceDescriptor[0], 18);
    EXPECT_EQ(device.LastUsbdStatus, 0u);
    // The BOS is read only for the SuperSpeed card. Its three capability pointers are set there,
    // and BosInfo stays null otherwise.
    if (superspeed) {
        ASSERT_NE(device.BosInfo, nullptr);
        EXPECT_NE(device.BosInfo->Usb20ExtensionCap, nullptr);
        EXPECT_NE(device.BosInfo->SuperSpeedCap, nullptr);
        EXPECT_NE(device.BosInfo->ContainerIdCap, nullptr);
    } else {
        EXPECT_EQ(device.BosInfo, nullptr);
    }
    // Attach holds one handle on the card. Detach closes it and puts DeviceHandle back to
    // INVALID_HANDLE_VALUE.
    EXPECT_EQ(card.device->open_handles(), 1u);
    device.DetachDevice();
    EXPECT_EQ(card.device->open_handles(), 0u);
    EXPECT_EQ(device.DeviceHandle, INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Speeds, CardAttach, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SuperSpeed" : "HighSpeed"; });

// The card's endpoints are 0x02 and 0x86. 0x82 has the in direction bit with the wrong number, and
// 0x06 the right number without the bit. Both must miss, so the lookup compares the whole address.
TEST_F(Bus, FindEndPointComparesTheDirectionBit) {
    usbtest::plug_card();
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    ASSERT_TRUE(device.AttachDevice(0));
    EXPECT_EQ(device.FindEndPoint(0x82), nullptr);
    EXPECT_EQ(device.FindEndPoint(0x06), nullptr);
}

// A language table for string descriptor 0, and the id the device must choose from it.
struct LangIdCase {
    std::vector<uint16_t> table;
    uint16_t expected;
};

// Prints the ids in hex, or "empty" for an empty table, so failing instances can be told apart.
void PrintTo(const LangIdCase& c, std::ostream* os) {
    if (c.table.empty()) *os << "empty";
    for (uint16_t id : c.table) *os << std::hex << id << " ";
}

class LanguageTables : public Bus, public ::testing::WithParamInterface<LangIdCase> {};

TEST_P(LanguageTables, PreferUsEnglish) {
    auto d = sim::usb::card_description();
    d.strings[0] = sim::usb::langid_descriptor(GetParam().table);
    sim::usb::plug(d);
    // With last argument 1 the descriptors are already read when construction ends, as LangId
    // shows without any AttachDevice call.
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 1);
    EXPECT_EQ(device.LangId, GetParam().expected);
}

// 0x0409 wins wherever it stands in the table. Otherwise the first id is taken (0x0407 alone,
// 0x0411 before 0x0407), and an empty table gives 0.
INSTANTIATE_TEST_SUITE_P(Tables, LanguageTables,
                         ::testing::Values(LangIdCase{{0x0407, 0x0409}, 0x0409},
                                           LangIdCase{{0x0407}, 0x0407}, LangIdCase{{}, 0},
                                           LangIdCase{{0x0409, 0x0407}, 0x0409},
                                           LangIdCase{{0x0411, 0x0407}, 0x0411}));

TEST_F(Bus, StringRequestsCarryTheLanguageId) {
    auto d = sim::usb::card_description();
    d.strings[0] = sim::usb::langid_descriptor({0x0407});
    auto dev = sim::usb::plug(d);
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 1);
    int strings = 0;
    for (const auto& t : dev->transfers()) {
        // In a GET_DESCRIPTOR setup, the high byte of wValue is the descriptor type and the low
        // byte the string index. Index 0 is the language table, which is requested before any
        // language is known.
        const bool string_text = t.setup.request == wire::kGetDescriptor &&
                                 (t.setup.value >> 8) == wire::descriptor_type::kString &&
                                 (t.setup.value & 0xFF) != 0;
        if (!string_text) continue;
        EXPECT_EQ(t.setup.index, 0x0407);
        ++strings;
    }
    // Two requests per string are expected, for manufacturer, product and serial number: a short
    // one for the length, then the whole descriptor.
    EXPECT_EQ(strings, 6);  // three strings, each read for its length and then whole
}

// The card's USB version and packet-size byte for endpoint 0, and the packet size the device must
// derive.
struct Ep0Case {
    uint16_t usb_version;
    uint8_t max_packet0;
    int32_t expected;
};

void PrintTo(const Ep0Case& c, std::ostream* os) {
    *os << std::hex << c.usb_version << " " << std::dec << int(c.max_packet0);
}

class Ep0Sizes : public Bus, public ::testing::WithParamInterface<Ep0Case> {};

TEST_P(Ep0Sizes, FollowTheUsbVersion) {
    auto c = GetParam();
    sim::usb::Configuration config;
    // The bulk interface is given the SuperSpeed layout from 0x0300 up, so the card stays
    // consistent with its version.
    config.interfaces = {usbtest::bulk_interface(0, c.usb_version >= 0x0300)};
    sim::usb::plug(
        usbtest::describe({sim::usb::configuration_set(config)}, c.usb_version, c.max_packet0));
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 1);
    EXPECT_EQ(device.Ep0PacketSize, c.expected);
    EXPECT_EQ(device.ControlEndPoint->MaxPacketSize, static_cast<uint16_t>(c.expected));
}

// From 0x0300 up the byte is an exponent, so 9 gives 1 << 9 = 512 for both 0x0300 and 0x0310.
// Below 0x0300 it is bytes: 64 for 0x0200 and 0x0210, 8 for 0x0110.
INSTANTIATE_TEST_SUITE_P(Versions, Ep0Sizes,
                         ::testing::Values(Ep0Case{0x0300, 9, 512}, Ep0Case{0x0200, 64, 64},
                                           Ep0Case{0x0210, 64, 64}, Ep0Case{0x0310, 9, 512},
                                           Ep0Case{0x0110, 8, 8}));

TEST_F(Bus, AttachTwiceEndsAsOneAttach) {
    auto card = usbtest::plug_card(true);
    CCyUSBDriverDevice once(nullptr, UsbDriverInterfaceGuid, 0);
    ASSERT_TRUE(once.AttachDevice(0));
    CCyUSBDriverDevice twice(nullptr, UsbDriverInterfaceGuid, 0);
    ASSERT_TRUE(twice.AttachDevice(0));
    // A second attach on an attached object must leave one handle per object, two in all and not
    // three. It must also rebuild the same tables, descriptor bytes, counts and BOS as a single
    // attach, with FirstBulkIn pointing into the new table.
    ASSERT_TRUE(twice.AttachDevice(0));
    EXPECT_EQ(card.device->open_handles(), 2u);
    EXPECT_EQ(twice.EndPointCount(), once.EndPointCount());
    EXPECT_EQ(std::memcmp(twice.DeviceDescriptor, once.DeviceDescriptor, 18), 0);
    EXPECT_EQ(twice.ConfigurationCount, once.ConfigurationCount);
    EXPECT_EQ(twice.InterfaceObjectCount, once.InterfaceObjectCount);
    EXPECT_EQ(twice.InterfaceIndex, once.InterfaceIndex);
    EXPECT_EQ(twice.LangId, once.LangId);
    EXPECT_NE(twice.BosInfo, nullptr);
    EXPECT_EQ(twice.FindEndPoint(0x86)->MaxPacketSize, once.FindEndPoint(0x86)->MaxPacketSize);
    EXPECT_EQ(twice.FirstBulkIn, twice.FindEndPoint(0x86));
}

TEST_F(Bus, DetachOnAClosedObjectDoesNothing) {
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    // Detach on an object that never attached must not throw. Neither must two detaches in a row
    // after an attach.
    EXPECT_NO_THROW(device.DetachDevice());
    usbtest::plug_card();
    ASSERT_TRUE(device.AttachDevice(0));
    EXPECT_NO_THROW(device.DetachDevice());
    EXPECT_NO_THROW(device.DetachDevice());
    // Detach frees the control endpoint and the endpoint table, but keeps the texts and the driver
    // version read during the attach.
    EXPECT_EQ(device.ControlEndPoint, nullptr);
    EXPECT_EQ(device.EndPointTable, nullptr);
    // What detach keeps.
    EXPECT_EQ(text(device.ProductText), u"Security card");
    EXPECT_EQ(device.DriverVersionNumber, 0x01020304u);
}

TEST_F(Bus, NoAlternateSettingLeavesTheInterfaceUnbound) {
    auto card = usbtest::plug_card();
    card.device->set_faults({.no_alternate_setting = true});
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    // The attach still reports success, but no interface is bound, so there is no endpoint table
    // and no first bulk in endpoint.
    ASSERT_TRUE(device.AttachDevice(0));
    EXPECT_EQ(device.EndPointTable, nullptr);
    EXPECT_EQ(device.FirstBulkIn, nullptr);
    EXPECT_EQ(device.FindEndPoint(0), device.ControlEndPoint);
    // Any address other than 0 then throws a const char* text, not null. This is the form in which
    // the device object raises all its texts.
    try {
        device.FindEndPoint(0x86);
        ADD_FAILURE() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Failed to find endpoint.");
    }
}

TEST_F(Bus, RefusedOpenReportsTheSystemError) {
    auto card = usbtest::plug_card();
    card.device->set_faults({.open_error = ERROR_ACCESS_DENIED});
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    // A refused open fails the attach, stores the system error in LastErrorCode and leaves the
    // handle invalid. The card was still found, so PresentDevices is 1.
    EXPECT_FALSE(device.AttachDevice(0));
    EXPECT_EQ(device.LastErrorCode, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(device.DeviceHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(device.PresentDevices, 1);
}

TEST_F(Bus, FailedDeviceDescriptorReadStopsBeforeBinding) {
    auto card = usbtest::plug_card();
    // Type 1 makes the device descriptor read fail. The attach stops there: no configuration is
    // counted or parsed, the descriptor bytes stay zero, and lookup returns null instead of
    // throwing.
    card.device->set_faults({.failing_descriptors = {1}});
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    EXPECT_FALSE(device.AttachDevice(0));
    EXPECT_NE(device.DeviceHandle, INVALID_HANDLE_VALUE);  // open until detached
    EXPECT_EQ(device.ConfigurationCount, 0);
    EXPECT_EQ(device.Configurations[0], nullptr);
    for (uint8_t b : device.DeviceDescriptor) EXPECT_EQ(b, 0);
    EXPECT_EQ(device.FindEndPoint(0x02), nullptr);
    // Repeating the read records the simulator's stall status and STATUS_UNSUCCESSFUL as the last
    // statuses.
    device.ReadDeviceDescriptor();
    EXPECT_EQ(device.LastUsbdStatus, sim::usb::kUsbdStall);
    EXPECT_EQ(device.LastNtStatus, STATUS_UNSUCCESSFUL);
    device.DetachDevice();
    EXPECT_EQ(card.device->open_handles(), 0u);
}

TEST_F(Bus, FailedConfigurationReadStopsBeforeBinding) {
    auto card = usbtest::plug_card();
    // Type 2 fails the configuration read. The count of 1 already came from the device descriptor,
    // but slot 0 is never filled.
    card.device->set_faults({.failing_descriptors = {2}});
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    EXPECT_FALSE(device.AttachDevice(0));
    EXPECT_EQ(device.ConfigurationCount, 1);
    EXPECT_EQ(device.Configurations[0], nullptr);
}

// Configuration 0 without an interface descriptor: nothing can be bound, so the attach fails;
// the handle stays open until the detach.
TEST_F(Bus, ConfigurationWithoutInterfaceZeroIsNotAttached) {
    sim::usb::Configuration config;
    auto plugged = sim::usb::plug(usbtest::describe({sim::usb::configuration_set(config)}));
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    EXPECT_FALSE(device.AttachDevice(0));
    // The configuration itself is parsed, but its interface slot 0 stays empty, so no endpoint
    // table is built.
    ASSERT_NE(device.Configurations[0], nullptr);
    EXPECT_EQ(device.Configurations[0]->InterfaceObjects[0], nullptr);
    EXPECT_EQ(device.EndPointTable, nullptr);
    EXPECT_EQ(plugged->open_handles(), 1u);
    device.DetachDevice();
    EXPECT_EQ(plugged->open_handles(), 0u);
}

// A string is taken only from a descriptor of type 3 with at least one byte of text; otherwise
// the target keeps what it held.
TEST_F(Bus, StringIsTakenOnlyFromAStringDescriptor) {
    struct Case {
        const char* name;
        std::vector<uint8_t> descriptor;
        std::u16string expected;
    };
    auto other_type = sim::usb::string_descriptor(u"Halden");
    // Byte 1 of a descriptor is its type, and 3 is a string. 0x21 keeps the text but changes the
    // type.
    other_type[1] = 0x21;
    const Case cases[] = {
        {"string", sim::usb::string_descriptor(u"Halden"), u"Halden"},
        {"other type", other_type, u"kept"},
        {"no text", {2, 3}, u"kept"},
    };
    for (const Case& c : cases) {
        auto d = sim::usb::card_description();
        d.strings[1] = c.descriptor;
        auto plugged = sim::usb::plug(d);
        CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 1);
        // Pre-filled, so a rejected descriptor shows by leaving "kept" in place.
        char16_t target[kStringUnits] = u"kept";
        device.ReadStringDescriptor(target, 1);
        EXPECT_EQ(text(target), c.expected) << c.name;
        plugged->unplug();
    }
}

// Every GET_DESCRIPTOR request (device, string, configuration, BOS) has 5 seconds in the
// envelope's time-out field, bytes 8 to 11.
TEST_F(Bus, EveryDescriptorRequestCarriesFiveSeconds) {
    auto card = usbtest::plug_card(true);  // SuperSpeed: the BOS is read too
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 1);
    std::set<int> types;
    for (const auto& t : card.device->transfers()) {
        if (t.setup.request != wire::kGetDescriptor) continue;
        types.insert(t.setup.value >> 8);
        // Every descriptor request goes to the driver in a 38-byte envelope. Bytes 8 to 11 hold 5
        // as a little-endian 32-bit value.
        ASSERT_EQ(t.envelope.size(), 38u);
        EXPECT_EQ(std::vector<uint8_t>(t.envelope.begin() + 8, t.envelope.begin() + 12),
                  (std::vector<uint8_t>{5, 0, 0, 0}))
            << "type " << (t.setup.value >> 8);
    }
    // The requests cover types 1 (device), 2 (configuration), 3 (string) and 15 (BOS).
    EXPECT_EQ(types, (std::set<int>{1, 2, 3, 15}));
}

TEST_F(Bus, FailedStringReadsLeaveTheTextsEmpty) {
    auto card = usbtest::plug_card();
    // Type 3 makes every string read fail, including the language table. LangId therefore stays 0
    // and the texts stay empty, yet the attach succeeds and the endpoints are bound.
    card.device->set_faults({.failing_descriptors = {3}});
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    EXPECT_TRUE(device.AttachDevice(0));
    EXPECT_EQ(device.LangId, 0);
    EXPECT_EQ(device.ManufacturerText[0], 0);
    EXPECT_NE(device.FindEndPoint(0x86), nullptr);
}

TEST_F(Bus, CurrentAlternateSettingPicksTheBoundInterface) {
    sim::usb::Configuration config;
    auto alt1 = usbtest::bulk_interface(1);
    // In each endpoint tuple, the second value is the endpoint's transfer type: 3 is interrupt and
    // 2 is bulk.
    alt1.endpoints = {{0x04, 3, 64, 1, {}}, {0x88, 2, 512, 0, {}}};
    config.interfaces = {usbtest::bulk_interface(0), alt1};
    auto d = usbtest::describe({sim::usb::configuration_set(config)});
    d.alternate_setting = 1;
    sim::usb::plug(d);
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 1);
    // Alternate setting 1 is bound, and both settings count as interface objects of one interface.
    // 0x86 belongs only to setting 0, so it is not found.
    EXPECT_EQ(device.InterfaceIndex, 1);
    EXPECT_EQ(device.InterfaceObjectCount, 2);
    EXPECT_EQ(device.InterfaceCount, 1);
    EXPECT_EQ(device.FindEndPoint(0x86), nullptr);
    EXPECT_EQ(device.FirstInterruptOut, device.FindEndPoint(0x04));
    EXPECT_EQ(device.FirstBulkIn, device.FindEndPoint(0x88));
    EXPECT_EQ(device.FirstBulkOut, nullptr);
}

TEST_F(Bus, MoreThanTwoConfigurationsUseTwoSlots) {
    sim::usb::Configuration config;
    config.interfaces = {usbtest::bulk_interface()};
    auto set = sim::usb::configuration_set(config);
    sim::usb::plug(usbtest::describe({set, set, set}));
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 1);
    // The count reports all three configurations, slots 0 and 1 are filled, and the endpoints are
    // still bound.
    EXPECT_EQ(device.ConfigurationCount, 3);
    EXPECT_NE(device.Configurations[0], nullptr);
    EXPECT_NE(device.Configurations[1], nullptr);
    EXPECT_NE(device.FindEndPoint(0x02), nullptr);
}

TEST_F(Bus, TwoDevicesAreOpenedByIndex) {
    auto first = usbtest::plug_card();
    auto second = usbtest::plug_card(true);
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    EXPECT_EQ(device.CountDevices(), 2);
    // Index 1 opens the second card plugged, and the first card gets no handle.
    ASSERT_TRUE(device.AttachDevice(1));
    EXPECT_EQ(device.DeviceIndex, 1);
    EXPECT_EQ(std::string(device.DevicePath), second.device->path());
    EXPECT_EQ(second.device->open_handles(), 1u);
    EXPECT_EQ(first.device->open_handles(), 0u);
    // With two cards, index 2 fails. The failed attach has also closed the handle on the second
    // card and reset DeviceIndex to 0.
    EXPECT_FALSE(device.AttachDevice(2));
    EXPECT_EQ(device.DeviceIndex, 0);
    EXPECT_EQ(second.device->open_handles(), 0u);
}

TEST_F(Bus, EnumerationFailureSkipsOnlyThatIndex) {
    usbtest::plug_card();
    auto broken = usbtest::plug_card();
    // The middle card fails enumeration. The count skips only that index, and the third card is
    // still counted.
    broken.device->set_faults({.enum_error = ERROR_GEN_FAILURE});
    usbtest::plug_card();
    CCyUSBDriverDevice device(nullptr, UsbDriverInterfaceGuid, 0);
    EXPECT_EQ(device.CountDevices(), 2);
}

TEST_F(Bus, WindowGetsBothNotificationsAndDropsThem) {
    usbtest::plug_card();
    size_t interfaces = sim::notifications_interface_registrations();
    size_t handles = sim::notifications_handle_registrations();
    HWND window = reinterpret_cast<HWND>(0x2000);
    {
        CCyUSBDriverDevice device(window, UsbDriverInterfaceGuid, 1);
        EXPECT_NE(device.InterfaceNotification, nullptr);
        EXPECT_NE(device.HandleNotification, nullptr);
        EXPECT_EQ(sim::notifications_interface_registrations(), interfaces + 1);
        EXPECT_EQ(sim::notifications_handle_registrations(), handles + 1);
        device.DetachDevice();
        EXPECT_EQ(device.HandleNotification, nullptr);
        EXPECT_EQ(sim::notifications_handle_registrations(), handles);
    }
    EXPECT_EQ(sim::notifications_interface_registrations(), interfaces);

    // Without a window nothing is registered.
    CCyUSBDriverDevice plain(nullptr, UsbDriverInterfaceGuid, 1);
    EXPECT_EQ(plain.InterfaceNotification, nullptr);
    EXPECT_EQ(sim::notifications_interface_registrations(), interfaces);
}

TEST_F(Bus, FailedRegistrationIsRecordedAndConstructionGoesOn) {
    usbtest::plug_card();
    sim::notifications_fail_register(true);
    CCyUSBDriverDevice device(reinterpret_cast<HWND>(0x2000), UsbDriverInterfaceGuid, 1);
    // Registration failure is switched off again right after construction, so later objects
    // register normally.
    sim::notifications_fail_register(false);
    // The failed registration leaves the pointer null and records ERROR_NOT_ENOUGH_MEMORY, but
    // construction still binds the endpoints.
    EXPECT_EQ(device.InterfaceNotification, nullptr);
    EXPECT_EQ(device.LastErrorCode, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_NE(device.FindEndPoint(0x86), nullptr);
}

// Returns the const char* text an action throws, or "" if it throws nothing. Other exception types
// propagate to the test.
std::string raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const char* text) {
        return text;
    }
    return "";
}

TEST_F(Bus, RefusedClosesRaiseTheirTexts) {
    auto card = usbtest::plug_card();
    HWND window = reinterpret_cast<HWND>(0x2000);
    // Created with new so that the destructor's text can be caught around delete.
    auto* device = new CCyUSBDriverDevice(window, UsbDriverInterfaceGuid, 1);

    sim::notifications_fail_unregister(true);
    EXPECT_EQ(raised([&] { device->DetachDevice(); }),
              "Failed to close the handle notification handle.");
    sim::notifications_fail_unregister(false);
    // The unregistration failure raises its text, but the endpoints are freed before it.
    EXPECT_EQ(device->ControlEndPoint, nullptr);  // freed all the same

    card.device->set_faults({.close_refused = true});
    // A refused close raises its own text. After the faults are cleared, the next detach closes
    // the handle without any text, leaving the card with no open handle.
    EXPECT_EQ(raised([&] { device->DetachDevice(); }), "Failed to close handle to driver.");
    card.device->clear_faults();
    EXPECT_EQ(raised([&] { device->DetachDevice(); }), "");
    EXPECT_EQ(card.device->open_handles(), 0u);

    sim::notifications_fail_unregister(true);
    // The destructor unregisters the interface notification, and a refusal there raises a third,
    // separate text.
    EXPECT_EQ(raised([&] { delete device; }), "Failed to close the device notification handle.");
    sim::notifications_fail_unregister(false);
}

}  // namespace
