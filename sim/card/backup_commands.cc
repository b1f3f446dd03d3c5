// Key backup and recovery: the card's two key pairs and its volume key, sealed under a password
// hash in a 304-byte block that any card opens with the same hash.
//
// Block: salt (16) || body encrypted with SM4-XTS (256, zero tweak) || check (32), where the XTS
// key and the check key are SM3-KDF(password hash || salt) and check = SM3(check key || salt ||
// encrypted body). A fresh salt per backup makes each block's keys its own.
#include <cstring>

#include "crypto/constant_time.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "crypto/sm2_encrypt.h"
#include "crypto/sm3.h"
#include "crypto/sm4_xts.h"
#include "sim/card/commands.h"
#include "sim/card/frame_format.h"

namespace sim::card {
namespace {
using crypto_internal::secure_wipe;

namespace block {
// Offsets in the block: 16 salt bytes at 0, 256 body bytes at 16, then the check at 272 (16 +
// 256); the assert ties the check's end to kBackupSize.
constexpr size_t kSalt = 0, kBody = 16, kCheck = 272;
constexpr uint32_t kSaltSize = 16, kBodySize = 256;
static_assert(kCheck + SM3_DIGEST_SIZE == kBackupSize && kBody + kBodySize == kCheck);
}  // namespace block

namespace body {
// Body layout: signing private key 32 bytes at 0, signing public 64 at 32, encryption private 32
// at 96, encryption public 64 at 128, a flag byte at 192 and the volume key from 193; the
// remaining bytes stay zero.
constexpr size_t kSigningPrivate = 0, kSigningPublic = 32, kEncryptionPrivate = 96;
constexpr size_t kEncryptionPublic = 128, kHasVolumeKey = 192, kVolumeKey = 193;
static_assert(kVolumeKey + kXtsKeySize <= block::kBodySize);
}  // namespace body

// The XTS key (32) and the check key (32) of a block.
struct SealKeys {
    // One 64-byte KDF output split into halves; the destructor wipes it, so every return path,
    // early or not, clears the key material.
    uint8_t bytes[64];
    ~SealKeys() { secure_wipe(bytes, sizeof bytes); }
    const uint8_t* xts() const { return bytes; }
    const uint8_t* check() const { return bytes + 32; }
};

// The KDF input is the password hash followed by the salt, and the local copy is wiped afterwards.
// A different salt yields both keys anew.
void derive(const uint8_t* password_hash, const uint8_t* salt, SealKeys& keys) {
    uint8_t input[kPasswordHashSize + block::kSaltSize];
    std::memcpy(input, password_hash, kPasswordHashSize);
    std::memcpy(input + kPasswordHashSize, salt, block::kSaltSize);
    crypto_internal::sm2_kdf(input, sizeof input, keys.bytes, sizeof keys.bytes);
    secure_wipe(input, sizeof input);
}

// Hashes the check key, the salt and the encrypted body, but never the check field itself;
// backup_keys and recover_keys both call it, so they cover the same ranges in the same order.
void check_value(const SealKeys& keys, const uint8_t* sealed, uint8_t* check) {
    crypto_internal::sm3_ctx ctx;
    crypto_internal::sm3_init(&ctx);
    crypto_internal::sm3_update(&ctx, keys.check(), 32);
    crypto_internal::sm3_update(&ctx, sealed + block::kSalt, block::kSaltSize);
    crypto_internal::sm3_update(&ctx, sealed + block::kBody, block::kBodySize);
    crypto_internal::sm3_final(&ctx, check);
}

const uint8_t kZeroTweak[kTweakSize] = {};

}  // namespace

uint32_t backup_keys(CardState& card, std::span<const uint8_t> request,
                     std::span<uint8_t> response) {
    const uint32_t status = check_logged_in(card);
    if (status != kOk) return status;
    // The block is built in place inside the response at wire::backup::kBlock.
    uint8_t* sealed = response.data() + wire::backup::kBlock;
    // If no salt can be drawn the whole block area is zeroed and kFailed returned, so the host
    // never receives a partial block.
    if (get_random(sealed + block::kSalt, block::kSaltSize) != 0) {
        std::memset(sealed, 0, kBackupSize);
        return kFailed;
    }
    // Zero-initialised so that, without a volume key, the flag byte and the key bytes stay 0.
    uint8_t plain[block::kBodySize] = {};
    std::memcpy(plain + body::kSigningPrivate, card.signing.private_key.data(), 32);
    std::memcpy(plain + body::kSigningPublic, card.signing.public_key.data(), 64);
    std::memcpy(plain + body::kEncryptionPrivate, card.encryption.private_key.data(), 32);
    std::memcpy(plain + body::kEncryptionPublic, card.encryption.public_key.data(), 64);
    if (card.volume_key) {
        plain[body::kHasVolumeKey] = 1;
        std::memcpy(plain + body::kVolumeKey, card.volume_key->data(), kXtsKeySize);
    }
    SealKeys keys;
    derive(request.data() + wire::backup::kHash, sealed + block::kSalt, keys);
    // The final argument 1 encrypts; recover_keys passes 0 to decrypt.
    sm4_xts(keys.xts(), kZeroTweak, plain, block::kBodySize, sealed + block::kBody, 1);
    // Must run after encryption, because the check covers the encrypted body.
    check_value(keys, sealed, sealed + block::kCheck);
    secure_wipe(plain, sizeof plain);
    return kOk;
}

uint32_t recover_keys(CardState& card, std::span<const uint8_t> request, std::span<uint8_t>) {
    const uint32_t status = check_logged_in(card);
    if (status != kOk) return status;
    // Recovery reads the block from the request at kRecoverBlock, while the password hash comes
    // from kHash.
    const uint8_t* sealed = request.data() + wire::backup::kRecoverBlock;
    SealKeys keys;
    derive(request.data() + wire::backup::kHash, sealed + block::kSalt, keys);
    uint8_t check[SM3_DIGEST_SIZE];
    check_value(keys, sealed, check);
    // Constant-time comparison; a wrong hash or any altered salt or body byte changes the check
    // and returns kBackupRejected before any card state is touched.
    if (!crypto_internal::ct_bytes_eq_mask(check, sealed + block::kCheck, sizeof check))
        return kBackupRejected;
    uint8_t plain[block::kBodySize];
    sm4_xts(keys.xts(), kZeroTweak, sealed + block::kBody, block::kBodySize, plain, 0);
    std::memcpy(card.signing.private_key.data(), plain + body::kSigningPrivate, 32);
    std::memcpy(card.signing.public_key.data(), plain + body::kSigningPublic, 64);
    std::memcpy(card.encryption.private_key.data(), plain + body::kEncryptionPrivate, 32);
    std::memcpy(card.encryption.public_key.data(), plain + body::kEncryptionPublic, 64);
    // Any current volume key is dropped first, so a block without one leaves the card with none.
    card.volume_key.reset();
    // Only a flag byte of exactly 1 restores the key; any other value counts as absent.
    if (plain[body::kHasVolumeKey] == 1) {
        Key32 key;
        std::memcpy(key.data(), plain + body::kVolumeKey, kXtsKeySize);
        card.volume_key = key;
        secure_wipe(key.data(), key.size());
    }
    secure_wipe(plain, sizeof plain);
    return kOk;
}

}  // namespace sim::card
