// The device build's format and mount: card mode (the card encrypts the sectors), or for a mount a
// key that the caller supplies.
#include <cstring>

#include "volume/card_path.h"
#include "volume/exports.h"
#include "volume/trace.h"

// Formats a new volume in card mode: after the argument check and a successful QeltInit,
// CreateVolume runs with soft false, so the card at the current card path encrypts the sectors.
KELVANE_EXPORT uint32_t QeltFormatVolume(const VolumeFormatArgs* args, char* error_text,
                                         uint32_t error_text_size) {
    return guarded_volume_steps(kCreateVolume, error_text, error_text_size, [&] {
        if (!args || !args->path)
            return VolumeInvalidArgs(kCreateVolume, error_text, error_text_size);
        const VolumeKey key;  // zero: the card encrypts
        // A nonzero QeltInit result stops before any image is touched and reports VOLUME_NO_CARD.
        if (QeltInit() != 0)
            return VolumeFailure(kCreateVolume, "Card error", VOLUME_NO_CARD, error_text,
                                 error_text_size);
        return CreateVolume(*args, false, key.bytes, error_text, error_text_size);
    });
}

// Mounts an existing image; a nonzero use_software_key means key supplies the key bytes and the
// driver encrypts, otherwise the card does and QeltInit must succeed first.
KELVANE_EXPORT uint32_t QeltMountVolume(const VolumeMountArgs* args, char* error_text,
                                        uint32_t error_text_size, uint32_t use_software_key,
                                        const uint8_t* key) {
    return guarded_volume_steps(kMountVolume, error_text, error_text_size, [&] {
        const uint32_t refused =
            BeginMountVolume(args, use_software_key, key, error_text, error_text_size);
        if (refused != VOLUME_OK) return refused;
        VolumeKey volume_key;
        if (use_software_key != 0) {
            // key must hold at least sizeof volume_key.bytes bytes; BeginMountVolume has already
            // refused a null key in this mode.
            std::memcpy(volume_key.bytes, key, sizeof volume_key.bytes);
            LogHexDump("SWkey", volume_key.bytes, sizeof volume_key.bytes);
        } else if (QeltInit() != 0) {
            return VolumeFailure(kMountVolume, "Card error", VOLUME_NO_CARD, error_text,
                                 error_text_size);
        }
        return MountImage(*args, use_software_key != 0, volume_key.bytes, error_text,
                          error_text_size);
    });
}
