// Challenge, unlock, PIN reset and zeroise, each on a challenge signed with the administrator's
// key. A failed check leaves the challenge pending.
#include <cstring>

#include "crypto/random.h"
#include "crypto/sm2.h"
#include "softcard/admin_key.h"
#include "softcard/exports.h"
#include "softcard/result.h"
#include "softcard/session.h"
#include "softcard/wipe.h"

namespace {

// Matches only while a challenge is pending and all CHALLENGE_SIZE bytes equal the latest one from
// QeltGetChallengeCode.
bool challenge_matches(const uint8_t* challenge) {
    const CardSession& session = card_session();
    return session.challengePending == 1 &&
           std::memcmp(challenge, session.pendingChallenge, CHALLENGE_SIZE) == 0;
}

// A signature counts as valid only when sm2_verify returns 0 for the administrator's public key.
bool admin_signed(const uint8_t* message, uint32_t length, const uint8_t* signature) {
    return sm2_verify(kAdminPublicKey, message, length, signature) == 0;
}

// challenge || extra, the message of unlock and zeroise.
bool challenge_and_extra_signed(const uint8_t* challenge, const uint8_t* extra,
                                const uint8_t* signature) {
    uint8_t message[CHALLENGE_SIZE + EXTRA_SIZE];
    std::memcpy(message, challenge, CHALLENGE_SIZE);
    std::memcpy(message + CHALLENGE_SIZE, extra, EXTRA_SIZE);
    return admin_signed(message, sizeof message, signature);
}

// The PIN's length up to its NUL within the 17-byte field, or -1 without a NUL.
int32_t pin_field_length(const uint8_t* newPin) {
    // Example: "1234" followed by a NUL gives 4; seventeen bytes with no NUL give -1, which then
    // fails the minimum-length check.
    const void* nul = std::memchr(newPin, 0, PIN_FIELD_SIZE);
    return nul ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - newPin) : -1;
}

}  // namespace

KELVANE_EXPORT uint32_t QeltGetChallengeCode(uint8_t* challenge) {
    return guarded_softcard_steps([&] {
        if (!challenge) return SC_ARG;
        uint8_t drawn[CHALLENGE_SIZE];
        // The challenge is drawn into a local first, so a failed draw leaves both the caller's
        // buffer and the pending challenge unchanged.
        if (get_random(drawn, sizeof drawn) != 0) return SC_FAIL;
        std::memcpy(challenge, drawn, sizeof drawn);
        CardSession& session = card_session();
        // Each call replaces the pending challenge, so only the most recent one can be used.
        std::memcpy(session.pendingChallenge, drawn, sizeof drawn);
        session.challengePending = 1;
        return SC_OK;
    });
}

KELVANE_EXPORT uint32_t QeltUnlockCard(const uint8_t* challenge, const uint8_t* extra,
                                       const uint8_t* signature) {
    return guarded_softcard_steps([&] {
        if (!challenge || !extra || !signature) return SC_ARG;
        StoreLock lock;  // the card is still locked when it is unlocked
        // Only a card in the locked state can be unlocked; any other state returns SC_FAIL.
        if (CheckCardState() != SC_LOCKED) return SC_FAIL;
        if (!challenge_matches(challenge)) return SC_FAIL;
        if (!challenge_and_extra_signed(challenge, extra, signature)) return SC_FAIL;
        // If the retry reset fails its result is returned and the challenge stays pending.
        const uint32_t result = ResetPinRetries();
        if (result != SC_OK) return result;
        clear_challenge(card_session());
        return SC_OK;
    });
}

KELVANE_EXPORT uint32_t QeltResetPin(const uint8_t* challenge, const uint8_t* extra,
                                     const uint8_t* newPin, const uint8_t* signature) {
    return guarded_softcard_steps([&] {
        if (!challenge || !extra || !newPin || !signature) return SC_ARG;
        const int32_t length = pin_field_length(newPin);
        // The length is checked before the challenge and the signature, so a malformed PIN returns
        // SC_ARG even when the signature is good.
        if (length < PIN_MIN_LENGTH || length > PIN_MAX_LENGTH) return SC_ARG;
        if (!challenge_matches(challenge)) return SC_FAIL;
        // The signed message is challenge, then the full 17-byte PIN field (including any bytes
        // after the NUL), then extra; WipeOnExit clears it on every return.
        uint8_t message[CHALLENGE_SIZE + PIN_FIELD_SIZE + EXTRA_SIZE];
        WipeOnExit wipe_message(message);
        std::memcpy(message, challenge, CHALLENGE_SIZE);
        std::memcpy(message + CHALLENGE_SIZE, newPin, PIN_FIELD_SIZE);
        std::memcpy(message + CHALLENGE_SIZE + PIN_FIELD_SIZE, extra, EXTRA_SIZE);
        if (!admin_signed(message, sizeof message, signature)) return SC_FAIL;

        LockedCardRecord locked;
        if (locked.result() != SC_OK) return locked.result();
        CardRecord& record = locked.record();
        // Only the bytes before the NUL are stored, and the rest of record.pin is zeroed.
        record.pin_length = length;
        std::memset(record.pin, 0, sizeof record.pin);
        std::memcpy(record.pin, newPin, static_cast<size_t>(length));
        // The new PIN and the reset tries go into one write, so they take effect together.
        record.retries_left = PIN_TRIES;
        // If the write fails, the login and the pending challenge stay as they were.
        const uint32_t result = write_card_record(record);
        if (result != SC_OK) return result;
        CardSession& session = card_session();
        // After a reset the session is logged out, so the next login must use the new PIN.
        session.loggedIn = 0;
        clear_challenge(session);
        return SC_OK;
    });
}

KELVANE_EXPORT uint32_t QeltZeroSetCard(const uint8_t* challenge, const uint8_t* extra,
                                        const uint8_t* signature) {
    return guarded_softcard_steps([&] {
        if (!challenge || !extra || !signature) return SC_ARG;
        CardSession& session = card_session();
        // Unlike unlock and PIN reset, zeroise also needs an existing login.
        if (!session.loggedIn) return SC_NOT_LOGGED_IN;
        if (!challenge_matches(challenge)) return SC_FAIL;
        if (!challenge_and_extra_signed(challenge, extra, signature)) return SC_FAIL;
        // If init_cfg fails, its result is returned while the challenge and the login are kept.
        const uint32_t result = init_cfg();
        if (result != SC_OK) return result;
        clear_challenge(session);
        end_login(session);
        return SC_OK;
    });
}
