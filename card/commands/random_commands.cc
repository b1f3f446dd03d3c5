// Random bytes, the device count, activation and the unsupported probe.
#include <algorithm>
#include <cstring>

#include "base/byte_access.h"
#include "card/card_api.h"
#include "card/commands/card_random.h"
#include "card/exchange/command_frame.h"
#include "card/exchange/exchange.h"
#include "card/exchange/failures.h"
#include "card/exchange/result.h"
#include "usb/card_link.h"

namespace {

using frame::kHeaderSize;
using frame::kPayloadOffset;

// 0x72D: the requested length in, the bytes out.
constexpr uint32_t kRandomLengthOffset = kPayloadOffset;
constexpr uint32_t kRandomRequestLength = kRandomLengthOffset + 4;
constexpr uint32_t kRandomBytesOffset = kPayloadOffset;
static_assert(kRandomRequestLength == 20);

// A command that is header only in both directions, for the exports that send nothing and read
// nothing back.
uint32_t payloadless_command(LogSite site, uint32_t code) {
    return card_exchange(site, CardCommand{code, kHeaderSize, kHeaderSize}, kNoPayload, kNoOutputs);
}

}  // namespace

// The response length follows the request: asking for 32 bytes expects kRandomBytesOffset + 32
// back, so length is capped at CARD_RANDOM_MAX first.
uint32_t brel_gen_random(uint8_t* buffer, uint32_t length) {
    if (!buffer || length == 0 || length > CARD_RANDOM_MAX) return invalid_argument(LOG_SITE);
    const CardCommand command = {CMD_GEN_RANDOM, kRandomRequestLength, kRandomBytesOffset + length};
    return card_exchange(
        LOG_SITE, command,
        [&](uint8_t* request) { bytes::store_be32(request + kRandomLengthOffset, length); },
        [&](const uint8_t* response) {
            std::memcpy(buffer, response + kRandomBytesOffset, length);
        });
}

// Accepts and ignores both arguments and always reports 0.
uint32_t brel_noop(uint64_t, uint64_t) {
    return 0;
}

KELVANE_EXPORT uint32_t QeltGenRand(uint8_t* buffer, uint32_t length) {
    return guarded_steps(LOG_SITE, [&] {
        if (!buffer || length == 0) return invalid_argument(LOG_SITE);
        // One exchange, and one lock hold, per chunk.
        for (uint32_t offset = 0; offset < length;) {
            // Each chunk is at most CARD_RANDOM_MAX, so a request of twice the cap plus 5 goes out
            // as cap, cap, then 5. A failed chunk returns at once, and the chunks before it stay
            // written in the buffer.
            const uint32_t chunk = std::min(length - offset, CARD_RANDOM_MAX);
            const uint32_t result = brel_gen_random(buffer + offset, chunk);
            if (result != CARD_OK) return result;
            offset += chunk;
        }
        return CARD_OK;
    });
}

// The count comes from count_usb_dev, with no card exchange.
KELVANE_EXPORT uint32_t QeltGetCardCnt(uint32_t* count) {
    return guarded_steps(LOG_SITE, [&] {
        if (!count) return invalid_argument(LOG_SITE);
        *count = count_usb_dev();
        return CARD_OK;
    });
}

KELVANE_EXPORT uint32_t QeltActiveDevEx() {
    return guarded_steps(LOG_SITE, [&] { return payloadless_command(LOG_SITE, CMD_ACTIVE_DEV); });
}

KELVANE_EXPORT uint32_t BREL_Unsupport() {
    return guarded_steps(LOG_SITE, [&] { return payloadless_command(LOG_SITE, CMD_UNSUPPORT); });
}
