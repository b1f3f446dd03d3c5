// Key pairs from the seed (private key = SM3-KDF(seed || label)), and the key exports.
#include "softcard/keys.h"

#include <cstring>

#include "crypto/sm2.h"
#include "crypto/sm2_encrypt.h"
#include "softcard/exports.h"
#include "softcard/result.h"
#include "softcard/session.h"
#include "softcard/wipe.h"

namespace {

// Each label, appended to the seed, selects one key pair. Changing a label changes every key
// derived from it, and envelopes wrapped to the old encryption key could then no longer be opened.
constexpr uint32_t LABEL_SIZE = 8;
constexpr uint8_t kSignLabel[LABEL_SIZE] = {0x73, 0xc0, 0x9e, 0x2b, 0x5a, 0x41, 0xf8, 0x6d};
constexpr uint8_t kEncLabel[LABEL_SIZE] = {0xb8, 0x1d, 0x46, 0xe0, 0xc3, 0x92, 0x7a, 0x5f};
// A wrapped volume key is the key plus the SM2 ciphertext overhead; the static_assert ties that
// size to the public IMPORT_KEY_SIZE.
constexpr uint32_t IMPORT_SIZE = STORE_VOLUME_KEY_SIZE + SM2_CIPHERTEXT_OVERHEAD;
static_assert(IMPORT_SIZE == IMPORT_KEY_SIZE);

// Deterministic: the same seed and label always give the same pair, so each call to get_dkp
// reproduces the same keys from the record's seed.
void derive_pair(const uint8_t* seed, const uint8_t* label, uint8_t* priv, uint8_t* pub) {
    uint8_t input[STORE_SEED_SIZE + LABEL_SIZE];
    // input holds the seed, so it is wiped on every return path.
    WipeOnExit wipe(input);
    std::memcpy(input, seed, STORE_SEED_SIZE);
    std::memcpy(input + STORE_SEED_SIZE, label, LABEL_SIZE);
    crypto_internal::sm2_kdf(input, sizeof input, priv, SM2_PRIVATE_KEY_SIZE);
    // Keeps the key below the curve order.
    if (priv[0] == 0xFF) priv[0] = 0xFE;
    crypto_internal::sm2_pubkey_from_private(priv, pub);
}

}  // namespace

// Rebuilds both the signing and the encryption pairs from the card record's seed. It checks
// neither the card state nor the login; callers such as logged_in_key_pairs and the envelope code
// do that first.
uint32_t get_dkp(DerivedKeyPairs* pairs) {
    if (!pairs) return SC_ARG;
    CardRecord record;
    WipeOnExit wipe(record);
    const uint32_t result = read_card_record(&record);
    if (result != SC_OK) return result;
    derive_pair(record.seed, kSignLabel, pairs->sign_private, pairs->sign_public);
    derive_pair(record.seed, kEncLabel, pairs->enc_private, pairs->enc_public);
    return SC_OK;
}

namespace {

// The checks of the key exports after their arguments (card state, then login), then the pairs.
uint32_t logged_in_key_pairs(DerivedKeyPairs* pairs) {
    const uint32_t state = CheckCardState();
    if (state != SC_OK) return state;
    if (!card_session().loggedIn) return SC_NOT_LOGGED_IN;
    return get_dkp(pairs);
}

}  // namespace

// Expects exactly IMPORT_SIZE bytes holding the volume key SM2-encrypted to the card's derived
// encryption public key, as init_card builds it. The decrypted key must be exactly
// STORE_VOLUME_KEY_SIZE bytes before it reaches StoreVolumeKey.
KELVANE_EXPORT uint32_t QeltImportKey(const uint8_t* ciphertext, int32_t length) {
    return guarded_softcard_steps([&] {
        // length is compared as int32_t, so any negative length fails here as well.
        if (!ciphertext || length != static_cast<int32_t>(IMPORT_SIZE)) return SC_ARG;
        DerivedKeyPairs pairs;
        WipeOnExit wipe_pairs(pairs);
        const uint32_t result = logged_in_key_pairs(&pairs);
        if (result != SC_OK) return result;
        uint8_t key[STORE_VOLUME_KEY_SIZE];
        WipeOnExit wipe_key(key);
        uint32_t key_length = 0;
        if (sm2_decrypt(pairs.enc_private, ciphertext, IMPORT_SIZE, key, &key_length) != 0 ||
            key_length != sizeof key)
            return SC_FAIL;
        return StoreVolumeKey(key);
    });
}

KELVANE_EXPORT uint32_t QeltExportPubkeys(uint8_t* sign_public_key, uint8_t* enc_public_key) {
    return guarded_softcard_steps([&] {
        if (!sign_public_key || !enc_public_key) return SC_ARG;
        DerivedKeyPairs pairs;
        WipeOnExit wipe(pairs);
        const uint32_t result = logged_in_key_pairs(&pairs);
        if (result != SC_OK) return result;
        std::memcpy(sign_public_key, pairs.sign_public, sizeof pairs.sign_public);
        std::memcpy(enc_public_key, pairs.enc_public, sizeof pairs.enc_public);
        return SC_OK;
    });
}

// The signature is produced into a local buffer and copied out only on success, so a failed
// signing leaves the caller's buffer untouched.
KELVANE_EXPORT uint32_t QeltSm2SignIn(const uint8_t* message, int32_t length, uint8_t* signature) {
    return guarded_softcard_steps([&] {
        if (!message || length <= 0 || !signature) return SC_ARG;
        DerivedKeyPairs pairs;
        WipeOnExit wipe(pairs);
        const uint32_t result = logged_in_key_pairs(&pairs);
        if (result != SC_OK) return result;
        uint8_t produced[SM2_SIGNATURE_SIZE];
        if (sm2_sign(pairs.sign_private, pairs.sign_public, message, static_cast<uint32_t>(length),
                     produced) != 0)
            return SC_FAIL;
        std::memcpy(signature, produced, sizeof produced);
        return SC_OK;
    });
}
