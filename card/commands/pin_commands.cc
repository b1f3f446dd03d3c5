// Card information, PIN, login and the card's key pairs.
#include <cstring>

#include "base/byte_access.h"
#include "card/card_api.h"
#include "card/exchange/command_frame.h"
#include "card/exchange/exchange.h"
#include "card/exchange/failures.h"
#include "crypto/hex.h"
#include "crypto/sm2.h"
#include "crypto/sm3.h"

namespace {

using frame::kHeaderSize;
using frame::kPayloadOffset;

constexpr uint32_t PIN_FIELD_LENGTH = 16;  // in frames: the PIN's characters, then zeros

// 0x720: the state byte and the 16-byte serial.
constexpr uint32_t kInfoStateOffset = kPayloadOffset;
// The serial's 16 bytes end at 89, inside the 117-byte response that the static_assert below
// checks against.
constexpr uint32_t kInfoSerialOffset = 73;
constexpr uint32_t kInfoSerialSize = 16;
constexpr CardCommand kQueryCardInfo = {CMD_QUERY_CARD_INFO, kHeaderSize, 117};
static_assert(kInfoSerialOffset + kInfoSerialSize <= kQueryCardInfo.response_length);
// The hex serial takes 2 × 16 + 1 = 33 bytes with its NUL, so the length word stored at
// CARD_INFO_SERIAL_LENGTH starts right after it.
static_assert(CARD_INFO_SERIAL + 2 * kInfoSerialSize + 1 == CARD_INFO_SERIAL_LENGTH);

// 0x721: PIN length, PIN field, this host's MAC address.
constexpr uint32_t kVerifyLengthOffset = kPayloadOffset;
constexpr uint32_t kVerifyPinOffset = 20;
constexpr uint32_t kVerifyMacOffset = 36;
// A 42-byte request: the 4-byte length at the payload offset ends at 20, the 16-byte PIN field
// runs to 36, then the address follows; the asserts below tie these together.
constexpr CardCommand kVerifyPin = {CMD_VERIFY_PIN, 42, 20};
static_assert(kVerifyPinOffset + PIN_FIELD_LENGTH == kVerifyMacOffset);
static_assert(kVerifyMacOffset + MAC_ADDRESS_SIZE == kVerifyPin.request_length);

// 0x723: old length, old PIN field, new length, new PIN field.
constexpr uint32_t kSetOldLengthOffset = kPayloadOffset;
constexpr uint32_t kSetOldPinOffset = 20;
constexpr uint32_t kSetNewLengthOffset = 36;
constexpr uint32_t kSetNewPinOffset = 40;
// The same layout twice: the old length at the payload offset, the old field from 20 to 36, the
// new length from 36 to 40, and the new field from 40 to 56.
constexpr CardCommand kSetPin = {CMD_SET_PIN, 56, 20};
static_assert(kSetOldPinOffset + PIN_FIELD_LENGTH == kSetNewLengthOffset);
static_assert(kSetNewPinOffset + PIN_FIELD_LENGTH == kSetPin.request_length);

// No payload in either direction: both frames are header only.
constexpr CardCommand kLoginOut = {CMD_LOGIN_OUT, kHeaderSize, kHeaderSize};

// 0x724: the signing key, then the encryption key.
constexpr uint32_t kSignKeyOffset = kPayloadOffset;
constexpr uint32_t kEncKeyOffset = kSignKeyOffset + SM2_PUBLIC_KEY_SIZE;
constexpr CardCommand kExportPubkeys = {CMD_EXPORT_PUBKEYS, kHeaderSize,
                                        kEncKeyOffset + SM2_PUBLIC_KEY_SIZE};
// With the payload at 16, each public key is (144 − 16) / 2 = 64 bytes.
static_assert(kExportPubkeys.response_length == 144);

// 0x725: the digest in, the signature out.
constexpr uint32_t kDigestOffset = kPayloadOffset;
constexpr uint32_t kSignatureOffset = kPayloadOffset;
constexpr CardCommand kSm2Sign = {CMD_SM2_SIGN, kDigestOffset + SM3_DIGEST_SIZE,
                                  kSignatureOffset + SM2_SIGNATURE_SIZE};
// The digest fills 48 − 16 = 32 bytes going in, and the signature fills 80 − 16 = 64 bytes coming
// out, both at the same payload offset.
static_assert(kSm2Sign.request_length == 48 && kSm2Sign.response_length == 80);

// 0x72C: the key material as given.
constexpr uint32_t kImportKeyOffset = kPayloadOffset;
constexpr CardCommand kImportKey = {CMD_IMPORT_KEY, kImportKeyOffset + IMPORT_KEY_SIZE,
                                    kHeaderSize};
static_assert(kImportKey.request_length == 144);

// Both bounds are inclusive, and the length is checked as given, not against the PIN's characters.
bool pin_length_ok(uint32_t length) {
    return length >= PIN_MIN_LENGTH && length <= PIN_MAX_LENGTH;
}

// The PIN's characters up to its NUL, at most 16; the zeroed frame supplies the padding.
void write_pin_field(uint8_t* field, const uint8_t* pin) {
    // strnlen stops at 16, so a PIN with no NUL in its first 16 bytes copies exactly 16 and stays
    // inside the field.
    const size_t length = strnlen(reinterpret_cast<const char*>(pin), PIN_FIELD_LENGTH);
    std::memcpy(field, pin, length);
}

}  // namespace

// The caller's buffer is written only inside the response handler, so a failed exchange leaves it
// as it was. On success it holds a zeroed block with the state byte, the hex serial and that
// serial's length, 32, stored little-endian.
KELVANE_EXPORT uint32_t QeltQueryCardInfo(uint8_t* info) {
    return guarded_steps(LOG_SITE, [&] {
        if (!info) return invalid_argument(LOG_SITE);
        return card_exchange(LOG_SITE, kQueryCardInfo, kNoPayload, [&](const uint8_t* response) {
            std::memset(info, 0, CARD_INFO_SIZE);
            bytes::store_le32(info + CARD_INFO_SERIAL_LENGTH, 2 * kInfoSerialSize);
            crypto_internal::bytes_to_hex(response + kInfoSerialOffset, kInfoSerialSize,
                                          reinterpret_cast<char*>(info + CARD_INFO_SERIAL));
            info[CARD_INFO_STATE] = response[kInfoStateOffset];
        });
    });
}

KELVANE_EXPORT uint32_t QeltVerifyPinCode(const uint8_t* pin, uint32_t length, uint32_t* tries) {
    return guarded_steps(LOG_SITE, [&] {
        if (!pin || !pin_length_ok(length)) return invalid_argument(LOG_SITE);
        // One site, captured so that the request builder's get_mac log and the exchange report the
        // same place.
        const LogSite site = LOG_SITE;
        return card_exchange(
            site, kVerifyPin,
            [&](uint8_t* request) {
                // The caller's length goes in big-endian ahead of the field, separately from the
                // characters that write_pin_field copies, which stop at the first NUL.
                bytes::store_be32(request + kVerifyLengthOffset, length);
                write_pin_field(request + kVerifyPinOffset, pin);
                // Without an address the frame goes out with six zero bytes.
                if (get_mac(request + kVerifyMacOffset) != 0) LOG_FAILURE(site, "get_mac fail");
            },
            kNoOutputs, tries);
    });
}

KELVANE_EXPORT uint32_t QeltCardLoginOut() {
    return guarded_steps(
        LOG_SITE, [&] { return card_exchange(LOG_SITE, kLoginOut, kNoPayload, kNoOutputs); });
}

KELVANE_EXPORT uint32_t QeltSetPinCode(const uint8_t* old_pin, uint32_t old_length,
                                       const uint8_t* new_pin, uint32_t new_length,
                                       uint32_t* tries) {
    return guarded_steps(LOG_SITE, [&] {
        // All four arguments are checked before any frame is built, so a bad new PIN stops the
        // call before the old one is sent.
        if (!old_pin || !new_pin || !pin_length_ok(old_length) || !pin_length_ok(new_length))
            return invalid_argument(LOG_SITE);
        return card_exchange(
            LOG_SITE, kSetPin,
            [&](uint8_t* request) {
                bytes::store_be32(request + kSetOldLengthOffset, old_length);
                write_pin_field(request + kSetOldPinOffset, old_pin);
                bytes::store_be32(request + kSetNewLengthOffset, new_length);
                write_pin_field(request + kSetNewPinOffset, new_pin);
            },
            kNoOutputs, tries);
    });
}

KELVANE_EXPORT uint32_t QeltExportPubkeys(uint8_t* sign_public_key, uint8_t* enc_public_key) {
    return guarded_steps(LOG_SITE, [&] {
        if (!sign_public_key || !enc_public_key) return invalid_argument(LOG_SITE);
        // Both outputs are written only when the exchange succeeds; the signing key comes first in
        // the response.
        return card_exchange(LOG_SITE, kExportPubkeys, kNoPayload, [&](const uint8_t* response) {
            std::memcpy(sign_public_key, response + kSignKeyOffset, SM2_PUBLIC_KEY_SIZE);
            std::memcpy(enc_public_key, response + kEncKeyOffset, SM2_PUBLIC_KEY_SIZE);
        });
    });
}

KELVANE_EXPORT uint32_t QeltSm2SignIn(const uint8_t* message, uint32_t length, uint8_t* signature) {
    return guarded_steps(LOG_SITE, [&] {
        if (!message || !signature || length == 0) return invalid_argument(LOG_SITE);
        // Its own exchange, finished before this one takes the lock.
        uint8_t sign_public_key[SM2_PUBLIC_KEY_SIZE] = {};
        uint8_t enc_public_key[SM2_PUBLIC_KEY_SIZE] = {};
        // A failure here, whether a bad argument or a card result, is returned unchanged and no
        // signing frame is sent.
        const uint32_t exported = QeltExportPubkeys(sign_public_key, enc_public_key);
        if (exported != 0) return exported;
        // Only the digest goes to the card.
        uint8_t digest[SM3_DIGEST_SIZE];
        // SM2 signing hashes the signer's public key together with the message, so the key
        // exported above goes into the digest.
        crypto_internal::sm2_msg_digest(sign_public_key, message, length, digest);
        return card_exchange(
            LOG_SITE, kSm2Sign,
            [&](uint8_t* request) { std::memcpy(request + kDigestOffset, digest, sizeof digest); },
            [&](const uint8_t* response) {
                // Only the fixed-size signature is copied, so the caller's buffer must hold
                // SM2_SIGNATURE_SIZE bytes.
                std::memcpy(signature, response + kSignatureOffset, SM2_SIGNATURE_SIZE);
            });
    });
}

KELVANE_EXPORT uint32_t QeltImportKey(const uint8_t* key, uint32_t length) {
    return guarded_steps(LOG_SITE, [&] {
        // Only the exact size is accepted: its 144 − 16 = 128 bytes of payload fill the request.
        if (!key || length != IMPORT_KEY_SIZE) return invalid_argument(LOG_SITE);
        return card_exchange(
            LOG_SITE, kImportKey,
            [&](uint8_t* request) {
                std::memcpy(request + kImportKeyOffset, key, IMPORT_KEY_SIZE);
            },
            kNoOutputs);
    });
}
