/*
 * Keeps the list of bound MAC addresses in the card record and mirrors this machine's binding into
 * the login session. FindBoundMac only reads the record. AddBoundMac and RemoveBoundMac edit it
 * through LockedCardRecord and write it back, and only then update session.bound and
 * session.curBindIndex, when the change concerns the logged-in machine. The exports check the card
 * state and the login, then call these helpers; QeltQueryBindedMac reads the record itself to
 * report the list. Bind indexes are one-based, so a curBindIndex of 0 means no binding.
 */
#include "softcard/binding.h"

#include <cstring>

#include "card/commands/mac.h"
#include "softcard/exports.h"
#include "softcard/result.h"
#include "softcard/session.h"
#include "softcard/wipe.h"

namespace {

// A slot matches only when its used flag is exactly 1 and all MAC_ADDRESS_SIZE bytes are equal; a
// slot with any other used value never matches.
bool holds(const BindSlot& slot, const uint8_t* mac) {
    return slot.used == 1 && std::memcmp(slot.mac, mac, MAC_ADDRESS_SIZE) == 0;
}

// The checks every bind-list export starts with: the card state, then the login.
uint32_t check_usable_and_logged_in() {
    const uint32_t state = CheckCardState();
    if (state != SC_OK) return state;
    return card_session().loggedIn ? SC_OK : SC_NOT_LOGGED_IN;
}

}  // namespace

// Gives the one-based slot of mac in *index, or SC_NOT_BOUND with *index left at 0. Only the first
// bind_allowed slots are searched, capped at BIND_SLOT_COUNT, and a negative bind_allowed counts
// as 0. For example, with bind_allowed 2, a MAC held in slot index 2 is reported as not bound.
uint32_t FindBoundMac(const uint8_t* mac, uint32_t* index) {
    *index = 0;
    CardRecord record;
    // The record also holds the seed and the PIN, so it is wiped on every return path.
    WipeOnExit wipe(record);
    const uint32_t result = read_card_record(&record);
    if (result != SC_OK) return result;
    const uint32_t allowed =
        record.bind_allowed < 0 ? 0 : static_cast<uint32_t>(record.bind_allowed);
    for (uint32_t i = 0; i < BIND_SLOT_COUNT && i < allowed; ++i) {
        if (holds(record.slots[i], mac)) {
            *index = i + 1;
            return SC_OK;
        }
    }
    return SC_NOT_BOUND;
}

// Fills the first slot whose used flag is not 1. The record is written before the session is
// touched, so a failed write leaves the session as it was.
uint32_t AddBoundMac(const uint8_t* mac) {
    LockedCardRecord locked;
    // A failure to get the record is returned as it is, before anything is changed.
    if (locked.result() != SC_OK) return locked.result();
    CardRecord& record = locked.record();
    // The duplicate scan covers every slot, not only the first bind_allowed, so this add never
    // lists a MAC twice.
    for (const BindSlot& slot : record.slots)
        if (holds(slot, mac)) return SC_ALREADY_BOUND;
    for (uint32_t i = 0; i < BIND_SLOT_COUNT; ++i) {
        BindSlot& slot = record.slots[i];
        if (slot.used == 1) continue;
        slot.used = 1;
        std::memcpy(slot.mac, mac, MAC_ADDRESS_SIZE);
        const uint32_t result = write_card_record(record);
        if (result != SC_OK) return result;
        CardSession& session = card_session();
        // The session takes the new slot only when it is logged in and not yet bound, so adding
        // another MAC keeps the current index. For example, free slot i = 2 gives curBindIndex 3.
        if (session.loggedIn == 1 && session.bound == 0) {
            session.bound = 1;
            session.curBindIndex = i + 1;
        }
        return SC_OK;
    }
    return SC_NO_FREE_SLOT;
}

// Resets the first slot holding mac to a value-initialised BindSlot and writes the record back.
// Gives SC_MAC_NOT_LISTED when no slot holds it.
uint32_t RemoveBoundMac(const uint8_t* mac) {
    LockedCardRecord locked;
    if (locked.result() != SC_OK) return locked.result();
    CardRecord& record = locked.record();
    for (uint32_t i = 0; i < BIND_SLOT_COUNT; ++i) {
        BindSlot& slot = record.slots[i];
        if (!holds(slot, mac)) continue;
        slot = BindSlot{};
        const uint32_t result = write_card_record(record);
        if (result != SC_OK) return result;
        CardSession& session = card_session();
        // The session drops its binding only when the removed slot is the one it is bound through;
        // removing another MAC leaves bound and curBindIndex unchanged.
        if (session.loggedIn == 1 && session.bound == 1 && session.curBindIndex == i + 1) {
            session.bound = 0;
            session.curBindIndex = 0;
        }
        return SC_OK;
    }
    return SC_MAC_NOT_LISTED;
}

// Binds the MAC that GetMac reads. A session that is already bound is refused, so one login cannot
// add a second slot for itself. A failed GetMac becomes SC_MAC_UNREADABLE.
KELVANE_EXPORT uint32_t QeltBindCurMac() {
    return guarded_softcard_steps([&] {
        const uint32_t checked = CheckCardState();
        if (checked != SC_OK) return checked;
        CardSession& session = card_session();
        if (!session.loggedIn) return SC_NOT_LOGGED_IN;
        if (session.bound) return SC_ALREADY_BOUND;
        uint8_t mac[MAC_ADDRESS_SIZE];
        if (GetMac(mac) != 0) return SC_MAC_UNREADABLE;
        return AddBoundMac(mac);
    });
}

// mac is checked before the card state, so a null argument gives SC_ARG even on a card that is not
// usable.
KELVANE_EXPORT uint32_t QeltUnbindMac(const uint8_t* mac) {
    return guarded_softcard_steps([&] {
        if (!mac) return SC_ARG;
        const uint32_t checked = check_usable_and_logged_in();
        if (checked != SC_OK) return checked;
        return RemoveBoundMac(mac);
    });
}

// hasBindMac receives the used MACs packed back to back in slot order, MAC_ADDRESS_SIZE bytes
// each, and hasBindCnt gives how many.
KELVANE_EXPORT uint32_t QeltQueryBindedMac(uint32_t* curBindIndex, uint32_t* hasBindCnt,
                                           uint32_t* leftBindCnt, uint8_t* hasBindMac) {
    return guarded_softcard_steps([&] {
        if (!curBindIndex || !hasBindCnt || !leftBindCnt || !hasBindMac) return SC_ARG;
        const uint32_t checked = check_usable_and_logged_in();
        if (checked != SC_OK) return checked;
        CardRecord record;
        WipeOnExit wipe(record);
        const uint32_t result = read_card_record(&record);
        if (result != SC_OK) return result;
        uint32_t used = 0;
        for (const BindSlot& slot : record.slots) {
            if (slot.used != 1) continue;
            std::memcpy(hasBindMac + used * MAC_ADDRESS_SIZE, slot.mac, MAC_ADDRESS_SIZE);
            ++used;
        }
        // The difference is taken in 64 bits and clamped at zero, so a negative bind_allowed or
        // more used slots than allowed gives 0 rather than a wrapped count. For example,
        // bind_allowed 2 with 3 used slots gives leftBindCnt 0.
        const int64_t left = static_cast<int64_t>(record.bind_allowed) - used;
        *curBindIndex = card_session().curBindIndex;
        *hasBindCnt = used;
        *leftBindCnt = left > 0 ? static_cast<uint32_t>(left) : 0;
        return SC_OK;
    });
}
