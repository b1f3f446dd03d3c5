// Endpoint objects on a simulated card: packet sizes, the envelope they send, direct, buffered,
// control and isochronous transfers, and the time-out and abort rule.
#include "usb/endpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <vector>

#include "tests/support/sim_devices.h"
#include "usb/bytes.h"
#include "wire/transfer_envelope.h"
#include "wire/vendor_control_codes.h"

namespace {

using usbtest::Bus;

// Builds a 7-byte USB endpoint descriptor: length 7, type 5 (endpoint), address, attributes,
// wMaxPacketSize low byte then high byte, and bInterval. For example, 0x1400 is written as 0x00
// then 0x14.
std::vector<uint8_t> endpoint_descriptor(uint8_t address, uint8_t attributes, uint16_t max_packet,
                                         uint8_t interval = 0) {
    return {7,
            5,
            address,
            attributes,
            static_cast<uint8_t>(max_packet),
            static_cast<uint8_t>(max_packet >> 8),
            interval};
}

// One packet-size case. attributes holds the USB transfer type (1 isochronous, 2 bulk, 3
// interrupt), and max_packet is the raw wMaxPacketSize, high bits included. companion chooses
// whether a SuperSpeed companion descriptor is passed, and expected and multiplier are the
// MaxPacketSize and PacketMultiplier the endpoint must report.
struct PacketCase {
    uint8_t attributes;
    uint16_t max_packet;
    bool companion;
    uint8_t max_burst, companion_attributes;
    uint16_t expected, multiplier;
};

// gtest finds this overload by argument-dependent lookup and uses it to name failing cases by
// max_packet in hex and burst in decimal.
void PrintTo(const PacketCase& c, std::ostream* os) {
    *os << std::hex << c.max_packet << " burst " << std::dec << int(c.max_burst);
}

class PacketSizes : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PacketSizes, FollowTheDescriptors) {
    auto p = GetParam();
    auto d = endpoint_descriptor(0x81, p.attributes, p.max_packet);
    // Companion descriptor: length 6, type 0x30, bMaxBurst, bmAttributes, then wBytesPerInterval
    // as little-endian 0x0400. A null pointer is passed instead when the case has no companion.
    std::vector<uint8_t> c = {6, 0x30, p.max_burst, p.companion_attributes, 0, 4};
    CCyBulkEndPoint ep(INVALID_HANDLE_VALUE, d.data(), p.companion ? c.data() : nullptr);
    EXPECT_EQ(ep.MaxPacketSize, p.expected);
    EXPECT_EQ(ep.PacketMultiplier, p.multiplier);
    // The constructor sets direct mode (1) and a 10 s time-out. BytesPerInterval comes only from a
    // companion, so it stays 0 without one.
    EXPECT_TRUE(ep.IsIn);
    EXPECT_EQ(ep.TransferMode, 1u);
    EXPECT_EQ(ep.TimeoutMs, 10000u);
    EXPECT_EQ(ep.BytesPerInterval, p.companion ? 0x400 : 0);
}

// Traced cases. Bulk 0x200 gives 512. Isochronous 0x1400 has 1024 in its low 11 bits and 2 in bits
// 11–12, so three transactions make 3072 with multiplier 3. Bulk with burst 15 gives 1024×16 =
// 16384. Isochronous with burst 1 and companion attributes 2 gives 1024×2×3 = 6144 with multiplier
// 1. Interrupt 0x0840 has 64 bytes and two transactions, giving 128 with multiplier 2.
INSTANTIATE_TEST_SUITE_P(Rules, PacketSizes,
                         ::testing::Values(PacketCase{2, 0x0200, false, 0, 0, 512, 1},
                                           PacketCase{1, 0x1400, false, 0, 0, 3072, 3},
                                           PacketCase{2, 1024, true, 15, 0, 16384, 1},
                                           PacketCase{1, 1024, true, 1, 2, 6144, 1},
                                           PacketCase{3, 0x0840, true, 0, 2, 128, 2}));

// By this table, zero stays zero and any nonzero value under a second becomes 1. From one second
// up, whole seconds are truncated, so 2500 gives 2.
TEST(ControlTimeouts, RoundToWholeSeconds) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},    {1, 1},    {999, 1},
                                                   {1000, 1}, {2500, 2}, {10000, 10}};
    for (auto [ms, seconds] : cases) EXPECT_EQ(ControlTimeoutSeconds(ms), seconds) << ms;
}

// A card opened straight through CreateFileA, for endpoint objects of the test's own making.
class OpenCard : public Bus {
  protected:
    // The ASSERT stops the test if the simulated card's path cannot be opened for overlapped I/O.
    void SetUp() override {
        Bus::SetUp();
        card = usbtest::plug_card();
        handle = CreateFileA(card.device->path().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        CloseHandle(handle);
        Bus::TearDown();
    }
    // Makes a bulk endpoint with 512-byte packets. It is returned by value, so every test using it
    // depends on a copy keeping the handle and settings, which CopiesKeepSettingsButNotStatus
    // checks.
    CCyBulkEndPoint bulk(uint8_t address) {
        auto d = endpoint_descriptor(address, 2, 512);
        return CCyBulkEndPoint(handle, d.data());
    }
    // No descriptor is given, so the 64-byte packet size is set by hand.
    CCyControlEndPoint control() {
        CCyControlEndPoint ep(handle, nullptr);
        ep.MaxPacketSize = 64;
        return ep;
    }
    // If nothing was recorded, the expectation fails and a default record is returned, so later
    // checks fail instead of reading past an empty list.
    sim::usb::TransferRecord last_transfer() {
        auto t = card.device->transfers();
        EXPECT_FALSE(t.empty());
        return t.empty() ? sim::usb::TransferRecord{} : t.back();
    }
    size_t aborts() const { return usbtest::abort_requests(*card.device); }

    usbtest::Card card;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

struct RequestTypeCase {
    uint32_t target, request_type, direction;
    uint8_t expected;
};

void PrintTo(const RequestTypeCase& c, std::ostream* os) {
    *os << std::hex << int(c.expected);
}

class ControlRequestTypes : public OpenCard,
                            public ::testing::WithParamInterface<RequestTypeCase> {};

// Each case sets Target, RequestType and Direction, then decodes the envelope the control ioctl
// carried to check the combined request byte and the other setup fields.
TEST_P(ControlRequestTypes, AreEncodedInTheEnvelope) {
    auto p = GetParam();
    struct Acknowledge : sim::usb::EndpointBehaviour {
        sim::usb::Reply control(const sim::usb::SetupPacket&, std::span<uint8_t> data) override {
            return sim::usb::Reply::ok(static_cast<uint32_t>(data.size()));
        }
    };
    // The behaviour is attached to endpoint 0, the control pipe. Acknowledge reports the whole
    // data stage as done.
    card.device->set_behaviour(0, std::make_shared<Acknowledge>());
    auto ep = control();
    ep.Target = p.target;
    ep.RequestType = p.request_type;
    ep.Direction = p.direction;
    ep.RequestCode = 0xB5;
    ep.Value = 0x1234;
    ep.Index = 0xABCD;
    // ControlTimeoutSeconds turns 2500 ms into the envelope's timeout_seconds of 2.
    ep.TimeoutMs = 2500;
    uint8_t data[4] = {1, 2, 3, 4};
    int32_t length = 4;
    EXPECT_TRUE(ep.TransferData(data, length));
    EXPECT_EQ(length, 4);
    // IsIn follows the Direction chosen for the transfer.
    EXPECT_EQ(ep.IsIn, p.direction == 1);
    auto t = last_transfer();
    EXPECT_EQ(t.code, wire::kIoctlControlTransfer);
    auto e = wire::TransferEnvelope::decode(t.envelope.data());
    EXPECT_EQ(e.request_type, p.expected);
    EXPECT_EQ(e.request, 0xB5);
    EXPECT_EQ(e.value, 0x1234);
    EXPECT_EQ(e.index, 0xABCD);
    EXPECT_EQ(e.length, 4);
    EXPECT_EQ(e.timeout_seconds, 2u);
    EXPECT_EQ(e.endpoint, 0);
    // The data stage sits directly behind the 38-byte envelope.
    EXPECT_EQ(e.data_offset, 38u);
    EXPECT_EQ(e.data_length, 4u);
}

// The request byte is direction<<7 | type<<5 | target. So {0,2,1} gives 0x80|0x40 = 0xC0, {1,1,1}
// gives 0x80|0x20|1 = 0xA1, and {2,0,0} gives 0x02.
INSTANTIATE_TEST_SUITE_P(Kinds, ControlRequestTypes,
                         ::testing::Values(RequestTypeCase{0, 2, 1, 0xC0},
                                           RequestTypeCase{0, 2, 0, 0x40},
                                           RequestTypeCase{1, 1, 1, 0xA1},
                                           RequestTypeCase{2, 0, 0, 0x02}));

TEST_F(OpenCard, ControlReadCopiesTheAnswerBehindTheEnvelope) {
    struct Answer : sim::usb::EndpointBehaviour {
        sim::usb::Reply control(const sim::usb::SetupPacket& setup,
                                std::span<uint8_t> data) override {
            // Requests with bit 7 clear (host to device) are only acknowledged, which lets the
            // ControlWrite below succeed.
            if (!(setup.request_type & 0x80))
                return sim::usb::Reply::ok(static_cast<uint32_t>(data.size()));
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(setup.request + i);
            // It fills the buffer with request+i but reports one byte fewer, so the read must come
            // back with 7, not the 8 asked for.
            return sim::usb::Reply::ok(static_cast<uint32_t>(data.size() - 1));
        }
    };
    card.device->set_behaviour(0, std::make_shared<Answer>());
    auto ep = control();
    ep.RequestCode = 0x10;
    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    int32_t length = 8;
    EXPECT_TRUE(ep.ControlRead(data, length));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(ep.BytesTransferred, 7u);
    EXPECT_EQ(data[0], 0x10);
    EXPECT_EQ(data[6], 0x16);
    // Only the 7 reported bytes are copied back, so the 0xEE fill survives at index 7.
    EXPECT_EQ(data[7], 0xEE);
    EXPECT_EQ(ep.Direction, 1u);
    length = 8;
    // ControlWrite switches Direction to 0 and sends all 8 bytes as the data stage.
    EXPECT_TRUE(ep.ControlWrite(data, length));
    EXPECT_EQ(ep.Direction, 0u);
    EXPECT_EQ(last_transfer().out_data.size(), 8u);
}

TEST_F(OpenCard, DirectBulkEnvelopeCarriesOnlyTheAddress) {
    auto ep = bulk(0x02);
    std::vector<uint8_t> frame(64, 0x77);
    int32_t length = 64;
    EXPECT_TRUE(ep.TransferData(frame.data(), length));
    EXPECT_EQ(length, 64);
    auto t = last_transfer();
    EXPECT_EQ(t.code, wire::kIoctlDirectTransfer);
    ASSERT_EQ(t.envelope.size(), 38u);
    // In direct mode the 38-byte envelope is all zero except byte 13, which holds the endpoint
    // address.
    for (size_t i = 0; i < 38; ++i) EXPECT_EQ(t.envelope[i], i == 13 ? 0x02 : 0) << i;
    EXPECT_EQ(t.out_data, frame);
    ASSERT_EQ(card.queue->received().size(), 1u);
}

TEST_F(OpenCard, BufferedInTransferCopiesFromBehindTheEnvelope) {
    std::vector<uint8_t> reply(64);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 3);
    // The reply is queued before the read. Address 0x86 has bit 7 set, so this is an IN endpoint.
    card.queue->push(reply);
    auto ep = bulk(0x86);
    // Mode 0 selects the buffered ioctl, whose data is copied through the region behind the
    // envelope. Mode 1 selects the direct ioctl.
    ep.TransferMode = 0;
    std::vector<uint8_t> buffer(64);
    int32_t length = 64;
    EXPECT_TRUE(ep.TransferData(buffer.data(), length));
    EXPECT_EQ(length, 64);
    EXPECT_EQ(buffer, reply);
    auto t = last_transfer();
    EXPECT_EQ(t.code, wire::kIoctlBufferedTransfer);
    auto e = wire::TransferEnvelope::decode(t.envelope.data());
    EXPECT_EQ(e.data_offset, 38u);
    EXPECT_EQ(e.data_length, 64u);
    EXPECT_EQ(e.endpoint, 0x86);
}

TEST_F(OpenCard, ShortTransferSucceedsWithTheSmallerLength) {
    card.queue->push(std::vector<uint8_t>(128, 1));
    // The fault caps the transfer at 10 bytes. A short transfer still counts as success and
    // reports the smaller length.
    card.device->set_fault(0x86, {.max_bytes = 10});
    auto ep = bulk(0x86);
    std::vector<uint8_t> buffer(128);
    int32_t length = 128;
    EXPECT_TRUE(ep.TransferData(buffer.data(), length));
    EXPECT_EQ(length, 10);
}

// usbd and nt are the status words expected after a failed transfer. Each fault fills only its own
// word, and the other stays 0.
struct StatusCase {
    const char* name;
    sim::usb::EndpointFault fault;
    uint32_t usbd, nt;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedTransfers : public OpenCard, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(FailedTransfers, ReportTheirStatusWords) {
    auto p = GetParam();
    card.queue->push({1, 2, 3});
    card.device->set_fault(0x86, p.fault);
    auto ep = bulk(0x86);
    uint8_t buffer[16];
    int32_t length = 16;
    EXPECT_FALSE(ep.TransferData(buffer, length));
    EXPECT_EQ(ep.LastUsbdStatus, p.usbd);
    EXPECT_EQ(ep.LastNtStatus, p.nt);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailedTransfers,
    ::testing::Values(StatusCase{"Stall", {.usbd_status = 0xC0000004}, 0xC0000004, 0},
                      StatusCase{"NtError", {.nt_status = 0xC0000001}, 0, 0xC0000001},
                      StatusCase{"Refused", {.refuse_status = 0xC000000D}, 0, 0xC000000D}),
    [](const auto& info) { return info.param.name; });

// A refusal ends the transfer at once: no wait, so no time-out and no abort. A wait would last the
// 30 s time-out and end in an abort; no load stretches a refusal to a third of that.
TEST_F(OpenCard, RefusedTransferIsNotWaitedFor) {
    // With a refusal the call must return at once. The 30 s time-out makes any wait show up well
    // beyond the 10 s bound.
    card.device->set_fault(0x86, {.refuse_status = 0xC000000D});
    auto ep = bulk(0x86);
    ep.TimeoutMs = 30000;
    uint8_t buffer[16];
    int32_t length = 16;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ep.TransferData(buffer, length));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The test expects the refusal to appear in LastError as ERROR_INVALID_PARAMETER, and no abort
    // to be sent.
    EXPECT_EQ(ep.LastError, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(aborts(), 0u);
}

TEST_F(OpenCard, UnknownEndpointFails) {
    // The simulated card has no endpoint 0x88, so the device reports kUsbdInvalidPipe.
    auto ep = bulk(0x88);
    uint8_t buffer[16];
    int32_t length = 16;
    EXPECT_FALSE(ep.TransferData(buffer, length));
    EXPECT_EQ(ep.LastUsbdStatus, sim::usb::kUsbdInvalidPipe);
}

TEST_F(OpenCard, NoHandleOrNegativeLengthMovesNothing) {
    auto d = endpoint_descriptor(0x86, 2, 512);
    // Without a handle, TransferData fails and leaves length unchanged, and both Begin calls
    // return null.
    CCyBulkEndPoint unbound(INVALID_HANDLE_VALUE, d.data());
    uint8_t buffer[16];
    int32_t length = 16;
    EXPECT_FALSE(unbound.TransferData(buffer, length));
    EXPECT_EQ(length, 16);
    EXPECT_EQ(unbound.BeginDirectTransfer(buffer, 16, nullptr), nullptr);
    EXPECT_EQ(unbound.BeginBufferedTransfer(buffer, 16, nullptr), nullptr);
    auto ep = bulk(0x86);
    // A negative length fails before anything reaches the device, so no transfer is recorded.
    length = -1;
    EXPECT_FALSE(ep.TransferData(buffer, length));
    EXPECT_TRUE(card.device->transfers().empty());
}

// The time-out rule: wait TimeoutMs, abort, wait 50 ms more, abort again and wait for good.
// Whether a transfer completes before or after an abort is decided by the abort itself (the
// simulated device completes it when the abort arrives, or only after it), completions meant to
// beat or miss the time-out are seconds away from it, and durations are checked from below
// only, so a loaded machine cannot flip a case.
struct TimeoutCase {
    // result is what TransferData must return, and aborts is how many aborts the device must see.
    // cancelled means LastUsbdStatus must end as kUsbdCanceled. timeout_ms defaults to 100 so the
    // failing cases stay short.
    const char* name;
    sim::usb::EndpointFault fault;
    bool result;
    size_t aborts;
    bool cancelled;
    uint32_t timeout_ms = 100;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Timeouts : public OpenCard, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeouts, AbortAndGrace) {
    auto p = GetParam();
    // Four bytes are queued against an 8-byte read, so success must report length 4 with the
    // queued bytes in the buffer.
    card.queue->push({5, 6, 7, 8});
    card.device->set_fault(0x86, p.fault);
    auto ep = bulk(0x86);
    ep.TimeoutMs = p.timeout_ms;
    uint8_t buffer[8] = {};
    int32_t length = 8;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ep.TransferData(buffer, length), p.result);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(aborts(), p.aborts);
    // Waits end no earlier than asked, whatever the load: the first abort comes after TimeoutMs,
    // the second after 50 ms more.
    if (p.aborts >= 1) {
        EXPECT_GE(took, std::chrono::milliseconds(p.timeout_ms));
    }
    if (p.aborts >= 2) {
        EXPECT_GE(took, std::chrono::milliseconds(p.timeout_ms + 50));
    }
    // A cancelled transfer must report length 0. Otherwise, if it fails, length is not checked.
    EXPECT_EQ(ep.LastUsbdStatus == sim::usb::kUsbdCanceled, p.cancelled);
    if (p.result) {
        EXPECT_EQ(length, 4);
        EXPECT_EQ(buffer[0], 5);
    } else if (p.cancelled) {
        EXPECT_EQ(length, 0);
    }
    // Every outcome, aborted or not, must leave no transfer pending on the device.
    EXPECT_EQ(card.device->pending_transfers(), 0u);
}

// InTime completes after 30 ms, long before its 30 s time-out. FirstAbortEndsIt and
// NeverCompletesUntilAborted are cancelled by the first abort at 100 ms. In the WithinGrace cases
// the first abort is ignored and the transfer completes at once inside the 50 ms grace, with data
// or with a USBD status. BeyondGraceSecondAbort needs a second abort to cancel. In
// BeyondGraceWaitsForGood both aborts are ignored and the final unbounded wait collects the
// completion 300 ms later.
INSTANTIATE_TEST_SUITE_P(
    Rule, Timeouts,
    ::testing::Values(
        TimeoutCase{"InTime", {.delay_ms = 30}, true, 0, false, 30000},
        TimeoutCase{"FirstAbortEndsIt", {.delay_ms = 60000}, false, 1, true},
        TimeoutCase{"NeverCompletesUntilAborted", {.never_complete = true}, false, 1, true},
        TimeoutCase{"WithinGrace",
                    {.never_complete = true, .aborts_ignored = 1, .completes_after_ignored_ms = 0},
                    true,
                    1,
                    false},
        TimeoutCase{"WithinGraceWithStatus",
                    {.usbd_status = 0xC0000004,
                     .never_complete = true,
                     .aborts_ignored = 1,
                     .completes_after_ignored_ms = 0},
                    false,
                    1,
                    false},
        TimeoutCase{"BeyondGraceSecondAbort",
                    {.never_complete = true, .aborts_ignored = 1},
                    false,
                    2,
                    true},
        TimeoutCase{
            "BeyondGraceWaitsForGood",
            {.never_complete = true, .aborts_ignored = 2, .completes_after_ignored_ms = 300},
            true,
            2,
            false}),
    [](const auto& info) { return info.param.name; });

class IsochronousCard : public Bus {
  protected:
    // Plugs a card of its own with isochronous endpoints 0x83 (IN) and 0x04 (OUT), both 256-byte
    // packets. Replies are queued on 0x83. Share mode 3 is FILE_SHARE_READ|FILE_SHARE_WRITE.
    void SetUp() override {
        Bus::SetUp();
        sim::usb::Configuration c;
        sim::usb::Interface i;
        i.endpoints = {{0x83, 0x05, 256, 1, {}}, {0x04, 0x01, 256, 1, {}}};
        c.interfaces = {i};
        device = sim::usb::plug(usbtest::describe({sim::usb::configuration_set(c)}));
        queue = std::make_shared<sim::usb::ReplyQueue>();
        device->set_behaviour(0x83, queue);
        handle = CreateFileA(device->path().c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    void TearDown() override {
        CloseHandle(handle);
        Bus::TearDown();
    }
    std::shared_ptr<sim::usb::Device> device;
    std::shared_ptr<sim::usb::ReplyQueue> queue;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(IsochronousCard, PacketRecordsTravelWithTheEnvelope) {
    // Both modes run on one card. A fresh 300-byte reply, filled with mode+1, is queued for each
    // pass.
    for (uint32_t mode : {1u, 0u}) {
        queue->push(std::vector<uint8_t>(300, static_cast<uint8_t>(mode + 1)));
        auto d = endpoint_descriptor(0x83, 0x05, 256, 1);
        CCyIsocEndPoint ep(handle, d.data());
        ep.TransferMode = mode;
        int32_t count = 0;
        // 512 bytes at 256 per packet needs 2 records. The caller owns the array and frees it with
        // delete[].
        IsoPacketRecord* records = ep.NewPacketInfoArray(512, count);
        ASSERT_EQ(count, 2);
        std::vector<uint8_t> buffer(512);
        int32_t length = 512;
        EXPECT_TRUE(ep.TransferData(buffer.data(), length, records)) << mode;
        EXPECT_EQ(length, 300);
        EXPECT_EQ(buffer[299], mode + 1);
        // The 300 received bytes split into one full packet of 256 and a remainder of 44.
        EXPECT_EQ(records[0].Length, 256u);
        EXPECT_EQ(records[1].Length, 44u);
        delete[] records;
        auto t = device->transfers().back();
        auto e = wire::TransferEnvelope::decode(t.envelope.data());
        EXPECT_EQ(t.code, mode ? wire::kIoctlDirectTransfer : wire::kIoctlBufferedTransfer);
        // The packet records ride behind the envelope at offset 38, two records in 16 bytes. In
        // buffered mode the data follows them at 38+16 = 54. In direct mode the data is not in the
        // envelope, so both data fields are 0.
        EXPECT_EQ(e.packet_offset, 38u);
        EXPECT_EQ(e.packet_length, 16u);
        EXPECT_EQ(e.data_offset, mode ? 0u : 54u);
        EXPECT_EQ(e.data_length, mode ? 0u : 512u);
    }
}

TEST_F(IsochronousCard, NoPacketSizeNoTransfer) {
    // Without a descriptor there is no packet size, so the transfer fails. NewPacketInfoArray
    // returns null and resets count from 5 to 0.
    CCyIsocEndPoint ep(handle, nullptr);
    ep.Address = 0x83;
    uint8_t buffer[16];
    int32_t length = 16;
    EXPECT_FALSE(ep.TransferData(buffer, length));
    int32_t count = 5;
    EXPECT_EQ(ep.NewPacketInfoArray(100, count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(OpenCard, PipeRequests) {
    auto ep = bulk(0x86);
    EXPECT_TRUE(ep.ResetPipe());
    // The transfer size starts at 0x10000. 1000 is rounded up to 1024, the next multiple of 512.
    // The code list shows each SetTransferSize followed by a GetTransferSize.
    EXPECT_EQ(ep.GetTransferSize(), 0x10000u);
    ep.SetTransferSize(1000);
    EXPECT_EQ(ep.GetTransferSize(), 1024u);  // a multiple of MaxPacketSize
    EXPECT_TRUE(ep.AbortPipe());
    auto codes = card.device->control_codes();
    EXPECT_EQ(codes, (std::vector<uint32_t>{wire::kIoctlResetPipe, wire::kIoctlGetTransferSize,
                                            wire::kIoctlSetTransferSize,
                                            wire::kIoctlGetTransferSize, wire::kIoctlAbortPipe}));
    // Once these codes fail, ResetPipe reports ERROR_GEN_FAILURE in LastError, and GetTransferSize
    // returns 0, as it also does with no handle.
    card.device->set_faults(
        {.failing_codes = {wire::kIoctlResetPipe, wire::kIoctlGetTransferSize}});
    EXPECT_FALSE(ep.ResetPipe());
    EXPECT_EQ(ep.LastError, static_cast<uint32_t>(ERROR_GEN_FAILURE));
    EXPECT_EQ(ep.GetTransferSize(), 0u);
    auto d = endpoint_descriptor(0x86, 2, 512);
    CCyBulkEndPoint unbound(INVALID_HANDLE_VALUE, d.data());
    EXPECT_EQ(unbound.GetTransferSize(), 0u);
}

TEST_F(OpenCard, WaitForCompletionFollowsTheLastError) {
    auto ep = bulk(0x86);
    // The event is auto-reset (second argument FALSE), so each successful wait consumes the
    // signal.
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ep.LastError = 0;
    // The wait depends on LastError. With 0 the result is true at once, and with any other error
    // except ERROR_IO_PENDING it is false. With ERROR_IO_PENDING it waits on the event up to the
    // given milliseconds: false while unsignalled, true once set.
    EXPECT_TRUE(ep.WaitForCompletion(&overlapped, 0));
    ep.LastError = ERROR_GEN_FAILURE;
    EXPECT_FALSE(ep.WaitForCompletion(&overlapped, 0));
    ep.LastError = ERROR_IO_PENDING;
    EXPECT_FALSE(ep.WaitForCompletion(&overlapped, 10));
    SetEvent(overlapped.hEvent);
    EXPECT_TRUE(ep.WaitForCompletion(&overlapped, 10));
    CloseHandle(overlapped.hEvent);
}

TEST_F(OpenCard, CopiesKeepSettingsButNotStatus) {
    auto ep = control();
    ep.TimeoutMs = 777;
    ep.RequestCode = 0xA0;
    ep.Direction = 1;
    ep.Value = 9;
    ep.LastError = 5;
    ep.LastUsbdStatus = 0xC0000004;
    ep.PacketMultiplier = 2;
    // A copy keeps the handle and the transfer settings but starts with LastError, LastUsbdStatus
    // and PacketMultiplier at 0.
    CCyControlEndPoint copy(ep);
    EXPECT_EQ(copy.DeviceHandle, handle);
    EXPECT_EQ(copy.TimeoutMs, 777u);
    EXPECT_EQ(copy.MaxPacketSize, 64);
    EXPECT_EQ(copy.TransferMode, 0u);
    EXPECT_EQ(copy.RequestCode, 0xA0);
    EXPECT_EQ(copy.Direction, 1u);
    EXPECT_EQ(copy.Value, 9);
    EXPECT_EQ(copy.LastError, 0u);
    EXPECT_EQ(copy.LastUsbdStatus, 0u);
    EXPECT_EQ(copy.PacketMultiplier, 0);

    auto d = endpoint_descriptor(0x81, 3, 0x0840, 4);
    // The companion's bMaxBurst of 2 and little-endian wBytesPerInterval bytes 0x80, 0 must reach
    // the copy as MaxBurst 2 and BytesPerInterval 0x80, along with Interval 4 and the chosen
    // TransferMode.
    std::vector<uint8_t> companion = {6, 0x30, 2, 0, 0x80, 0};
    CCyInterruptEndPoint interrupt(handle, d.data(), companion.data());
    interrupt.TransferMode = 0;
    CCyInterruptEndPoint second(interrupt);
    EXPECT_EQ(second.MaxPacketSize, interrupt.MaxPacketSize);
    EXPECT_EQ(second.MaxBurst, 2);
    EXPECT_EQ(second.BytesPerInterval, 0x80);
    EXPECT_EQ(second.Interval, 4);
    EXPECT_EQ(second.TransferMode, 0u);
    EXPECT_TRUE(second.IsIn);
}

}  // namespace
