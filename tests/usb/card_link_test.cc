// The card link's results against simulated cards.
#include "usb/card_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "tests/support/sim_devices.h"
#include "tests/support/until.h"

namespace {

using usbtest::Bus;

// With no card plugged, open returns -2 and leaves the handle null. Closing that null handle
// returns -1, and the card count is 0.
TEST_F(Bus, NoCardMeansOpenFailsAndCloseOfNullIsRejected) {
    CCyUSBDriverDevice* handle = nullptr;
    EXPECT_EQ(open_usb_dev(&handle), -2);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(close_usb_dev(handle), -1);
    EXPECT_EQ(count_usb_dev(), 0u);
}

// A null out-parameter, a null handle and a null buffer are each rejected with -1. The open in the
// middle is there so that the null-buffer calls get a real handle.
TEST_F(Bus, NullArgumentsGiveMinusOne) {
    auto card = usbtest::plug_card();
    EXPECT_EQ(open_usb_dev(nullptr), -1);
    uint8_t buffer[64] = {};
    EXPECT_EQ(write_usb_dev(nullptr, buffer, 64), -1);
    EXPECT_EQ(read_usb_dev(nullptr, buffer, 64), -1);
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    EXPECT_EQ(write_usb_dev(handle, nullptr, 64), -1);
    EXPECT_EQ(read_usb_dev(handle, nullptr, 64), -1);
    EXPECT_EQ(close_usb_dev(handle), 0);
    // The card's log may hold the open's control requests, which have endpoint 0. It must not end
    // on a bulk endpoint, which shows that none of the rejected calls reached the card.
    EXPECT_TRUE(card.device->transfers().empty() || card.device->transfers().back().endpoint == 0);
}

// The 128 queued answer bytes count down from 0xFF (0xFF, 0xFE, … 0x80), so any shifted, repeated
// or truncated copy into answer fails the comparison.
TEST_F(Bus, WriteThenReadOneFrame) {
    auto card = usbtest::plug_card();
    std::vector<uint8_t> reply(128);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0xFF - i);
    card.queue->push(reply);
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> frame(64, 0x35);
    EXPECT_EQ(write_usb_dev(handle, frame.data(), 64), 0);
    std::vector<uint8_t> answer(128);
    EXPECT_EQ(read_usb_dev(handle, answer.data(), 128), 0);
    EXPECT_EQ(answer, reply);
    // Exactly one frame arrived, equal to the 64 bytes of 0x35 written, so the write was neither
    // split nor repeated.
    ASSERT_EQ(card.queue->received().size(), 1u);
    EXPECT_EQ(card.queue->received()[0], frame);
    // The open sets 3000 ms on both bulk endpoints, out 0x02 and in 0x86.
    EXPECT_EQ(handle->FindEndPoint(0x02)->TimeoutMs, 3000u);
    EXPECT_EQ(handle->FindEndPoint(0x86)->TimeoutMs, 3000u);
    // Both transfers went direct on the card's endpoints.
    std::vector<uint8_t> endpoints;
    // Control requests carry endpoint 0 and are skipped. What remains are the bulk transfers in
    // order: the write on 0x02, then the read on 0x86.
    for (const auto& t : card.device->transfers())
        if (t.endpoint) endpoints.push_back(t.endpoint);
    EXPECT_EQ(endpoints, (std::vector<uint8_t>{0x02, 0x86}));
    EXPECT_EQ(close_usb_dev(handle), 0);
    // The close releases the one handle the open took on the simulated card.
    EXPECT_EQ(card.device->open_handles(), 0u);
}

// Popping the interface's last endpoint leaves a card without 0x86. The open still succeeds, and
// each read returns -3. The second read shows that the handle survives the first failure, and a
// write on 0x02 still returns 0.
TEST_F(Bus, MissingInEndpointGivesMinusThreeAndKeepsTheHandle) {
    sim::usb::Configuration config;
    auto only_out = usbtest::bulk_interface();
    only_out.endpoints.pop_back();
    config.interfaces = {only_out};
    auto device = sim::usb::plug(usbtest::describe({sim::usb::configuration_set(config)}));
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    uint8_t buffer[64] = {};
    EXPECT_EQ(read_usb_dev(handle, buffer, 64), -3);
    EXPECT_EQ(read_usb_dev(handle, buffer, 64), -3);
    EXPECT_EQ(write_usb_dev(handle, buffer, 64), 0);
    EXPECT_EQ(close_usb_dev(handle), 0);
    EXPECT_EQ(device->open_handles(), 0u);
}

// With no alternate setting the device object binds no interface, and its FindEndPoint then
// throws. Here the link must turn that into -3 for both directions, because an escaping exception
// would abort the test.
TEST_F(Bus, UnboundInterfaceGivesMinusThreeWithoutAnException) {
    auto card = usbtest::plug_card();
    card.device->set_faults({.no_alternate_setting = true});
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    uint8_t buffer[64] = {};
    EXPECT_EQ(write_usb_dev(handle, buffer, 64), -3);
    EXPECT_EQ(read_usb_dev(handle, buffer, 64), -3);
    EXPECT_EQ(close_usb_dev(handle), 0);
}

// The card answers 64 bytes to a 128-byte read. The link reports the short transfer as -2, but the
// bytes that did arrive are kept, as buffer[63] == 1 shows.
TEST_F(Bus, ShortReadGivesMinusTwo) {
    auto card = usbtest::plug_card();
    card.queue->push(std::vector<uint8_t>(64, 1));
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    uint8_t buffer[128] = {};
    EXPECT_EQ(read_usb_dev(handle, buffer, 128), -2);
    EXPECT_EQ(buffer[63], 1);
    EXPECT_EQ(close_usb_dev(handle), 0);
}

// One fault on one endpoint and the result the link must give. Endpoint 0x02 makes the test write,
// and any other endpoint makes it read.
struct FaultCase {
    const char* name;
    uint8_t endpoint;
    sim::usb::EndpointFault fault;
    int32_t result;
};

// Lets gtest print the case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferFaults : public Bus, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransferFaults, MapToLinkResults) {
    auto p = GetParam();
    auto card = usbtest::plug_card();
    // A 64-byte answer is queued so that an unfaulted read would succeed; only the fault decides
    // the result.
    card.queue->push(std::vector<uint8_t>(64, 2));
    card.device->set_fault(p.endpoint, p.fault);
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    uint8_t buffer[64] = {};
    int32_t result =
        p.endpoint == 0x02 ? write_usb_dev(handle, buffer, 64) : read_usb_dev(handle, buffer, 64);
    EXPECT_EQ(result, p.result);
    EXPECT_EQ(close_usb_dev(handle), 0);
}

// Three status or refusal faults map to -3. A write that moves only 63 of its 64 bytes maps to -2,
// like the short read. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFaults,
    ::testing::Values(FaultCase{"Stall", 0x02, {.usbd_status = 0xC0000004}, -3},
                      FaultCase{"NtStatus", 0x86, {.nt_status = 0xC0000001}, -3},
                      FaultCase{"Refused", 0x02, {.refuse_status = 0xC000009D}, -3},
                      FaultCase{"ShortWrite", 0x02, {.max_bytes = 63}, -2}),
    [](const auto& info) { return info.param.name; });

// A card that answers only once the read has gone pending: the link waits for the answer. The
// read is held in the link's thread until the answer is in, so no time-out runs before it.
TEST_F(Bus, ReadAnsweredAfterGoingPendingSucceeds) {
    auto card = usbtest::plug_card();
    card.queue->push(std::vector<uint8_t>(64, 2));
    // The in endpoint's first transfer is held once it has gone pending, so the read blocks until
    // release_held. It therefore runs on its own thread.
    card.device->set_fault(0x86, {.transfers = 1, .delay_ms = 1, .held_once_pending = true});
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    uint8_t buffer[64] = {};
    // Starts at a value none of the checks accept, so a read that never stored its result fails
    // below.
    int32_t result = 1;
    std::thread reading([&] { result = read_usb_dev(handle, buffer, 64); });
    const auto answered = [&] {
        const auto transfers = card.device->transfers();
        return !transfers.empty() && transfers.back().endpoint == 0x86;
    };
    // The test releases only once the simulator holds exactly one transfer and has logged it last
    // on 0x86. The read is then certainly pending when it is answered, whatever the scheduler did.
    EXPECT_TRUE(until([&] { return card.device->held_transfers() == 1 && answered(); }));
    card.device->release_held();
    // Joined before checking, since the thread writes both result and buffer.
    reading.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(buffer[63], 2);
    // No abort was sent: the link waited out the pending read instead of cancelling it.
    EXPECT_EQ(usbtest::abort_requests(*card.device), 0u);
    EXPECT_EQ(close_usb_dev(handle), 0);
}

// A read that the card never answers is aborted once the link's 3000 ms have passed. The bound
// from above tells 3 s from the 10 s that an endpoint waits unless told otherwise, which a link
// that left the time-out as it was would take; no load stretches a 3 s wait by 7 s.
TEST_F(Bus, ReadThatNeverCompletesIsAbortedAfterThreeSeconds) {
    auto card = usbtest::plug_card();
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    uint8_t buffer[64] = {};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_usb_dev(handle, buffer, 64), -3);  // nothing queued: the card never answers
    auto took = std::chrono::steady_clock::now() - start;
    // The abort cannot come before the 3000 ms set at open. The upper bound separates that from a
    // 10 s endpoint default.
    EXPECT_GE(took, std::chrono::milliseconds(3000));
    EXPECT_LT(took, std::chrono::milliseconds(10000));
    // Exactly one abort was issued, aimed at the read on 0x86. Nothing is left pending, so the
    // close that follows finds the card idle.
    EXPECT_EQ(usbtest::abort_requests(*card.device), 1u);
    const auto transfers = card.device->transfers();
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers.back().endpoint, 0x86);
    EXPECT_TRUE(transfers.back().aborted);
    EXPECT_EQ(card.device->pending_transfers(), 0u);
    EXPECT_EQ(close_usb_dev(handle), 0);
}

// A card that cannot be opened, read or bound: -2, no handle, and nothing left open.
TEST_F(Bus, CardThatCannotBeSetUpIsNotOpened) {
    // Each case plugs its own card and unplugs it at the end of the loop, so device 0 is always
    // the card of the current case.
    struct Case {
        const char* name;
        sim::usb::Description description;
        sim::usb::DeviceFaults faults;
    };
    // A description whose only configuration has no interfaces, used for the "no interface 0"
    // case.
    auto without_interfaces = sim::usb::card_description();
    without_interfaces.configurations = {sim::usb::configuration_set({})};
    const Case cases[] = {
        {"open refused", sim::usb::card_description(), {.open_error = ERROR_ACCESS_DENIED}},
        {"device descriptor", sim::usb::card_description(), {.failing_descriptors = {1}}},
        {"configuration", sim::usb::card_description(), {.failing_descriptors = {2}}},
        {"no interface 0", without_interfaces, {}},
    };
    for (const Case& c : cases) {
        auto device = sim::usb::plug(c.description);
        device->set_faults(c.faults);
        CCyUSBDriverDevice* handle = nullptr;
        EXPECT_EQ(open_usb_dev(&handle), -2) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
        // Whichever setup step fails, the link leaves no handle open on the card before returning
        // -2.
        EXPECT_EQ(device->open_handles(), 0u) << c.name;
        device->unplug();
    }
}

// Two cards are counted, but every open uses device 0, the first plugged. All three rounds reach
// the first card, and the second sees no bulk transfer.
TEST_F(Bus, TwoCardsAreCountedAndDeviceZeroIsUsed) {
    auto first = usbtest::plug_card();
    auto second = usbtest::plug_card();
    EXPECT_EQ(count_usb_dev(), 2u);
    for (int command = 0; command < 3; ++command) {
        // Each round's answer is filled with the round number (0, 1, 2), so buffer[0] shows the
        // read got this round's answer and not a stale one.
        first.queue->push(std::vector<uint8_t>(64, static_cast<uint8_t>(command)));
        CCyUSBDriverDevice* handle = nullptr;
        ASSERT_EQ(open_usb_dev(&handle), 0);
        uint8_t buffer[64] = {};
        EXPECT_EQ(write_usb_dev(handle, buffer, 64), 0);
        EXPECT_EQ(read_usb_dev(handle, buffer, 64), 0);
        EXPECT_EQ(buffer[0], command);
        EXPECT_EQ(close_usb_dev(handle), 0);
    }
    EXPECT_EQ(first.queue->received().size(), 3u);
    EXPECT_TRUE(second.queue->received().empty());
    EXPECT_TRUE(second.device->transfers().empty() ||
                second.device->transfers().back().endpoint == 0);
    EXPECT_EQ(first.device->open_handles(), 0u);
    EXPECT_EQ(second.device->open_handles(), 0u);
}

TEST_F(Bus, RefusedCloseStaysInsideTheLink) {
    auto card = usbtest::plug_card();
    CCyUSBDriverDevice* handle = nullptr;
    ASSERT_EQ(open_usb_dev(&handle), 0);
    // The close refusal is set after the open so that only the close is affected. The device
    // object raises a text for a refused close, and close_usb_dev must still return 0.
    card.device->set_faults({.close_refused = true});
    EXPECT_EQ(close_usb_dev(handle), 0);
}

}  // namespace
