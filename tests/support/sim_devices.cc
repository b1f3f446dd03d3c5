/*
 * Builds simulated USB devices and descriptors for the bus tests. plug_card plugs a card whose
 * bulk endpoints 0x02 and 0x86 both answer from one shared reply queue. describe keeps the default
 * card description but replaces its device descriptor and configuration sets. bulk_interface gives
 * an interface with those two bulk endpoints, and abort_requests counts the abort-pipe control
 * codes a device has received.
 */
#include "tests/support/sim_devices.h"

#include <algorithm>

#include "wire/vendor_control_codes.h"

namespace usbtest {

Card plug_card(bool superspeed) {
    Card card;
    card.device = sim::usb::plug(sim::usb::card_description(superspeed));
    card.queue = std::make_shared<sim::usb::ReplyQueue>();
    // Both endpoints are handed the same queue object, so a test queues replies in one place for
    // the card's out and in endpoints.
    card.device->set_behaviour(0x02, card.queue);
    card.device->set_behaviour(0x86, card.queue);
    return card;
}

sim::usb::Description describe(std::vector<std::vector<uint8_t>> configurations,
                               uint16_t usb_version, uint8_t max_packet0) {
    sim::usb::Description d = sim::usb::card_description(false);
    sim::usb::DeviceFields f;
    f.usb_version = usb_version;
    f.max_packet_size0 = max_packet0;
    // The count comes from the number of configuration sets given, cut to the descriptor's
    // one-byte field.
    f.configuration_count = static_cast<uint8_t>(configurations.size());
    d.device = sim::usb::device_descriptor(f);
    d.configurations = std::move(configurations);
    return d;
}

sim::usb::Interface bulk_interface(uint8_t alternate, bool companions) {
    sim::usb::Interface i;
    i.alternate = alternate;
    std::optional<sim::usb::Companion> companion;
    if (companions) companion = sim::usb::Companion{};
    // With companion descriptors the endpoints take 1024-byte packets, otherwise 512; transfer
    // type 2 marks them as bulk.
    uint16_t packet = companions ? 1024 : 512;
    i.endpoints = {{0x02, 2, packet, 0, companion}, {0x86, 2, packet, 0, companion}};
    return i;
}

size_t abort_requests(const sim::usb::Device& device) {
    const auto codes = device.control_codes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), wire::kIoctlAbortPipe));
}

}  // namespace usbtest
