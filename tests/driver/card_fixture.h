// Orvik with a card plugged in: the card's firmware model holding the volume key volume_key_, the
// driver loaded with two disks, and the records that mount an image in card mode.
#pragma once

#include <memory>
#include <string>

#include "sim/card/card_controls.h"
#include "tests/support/orvik_test.h"

class OrvikWithCard : public Orvik {
  protected:
    void SetUp() override {
        Orvik::SetUp();
        sim::card::CardState state = sim::card::random_card();
        state.volume_key = volume_key_;
        card_ = sim::card::plug(state);
        ASSERT_EQ(load(2), STATUS_SUCCESS);
    }
    void TearDown() override {
        Orvik::TearDown();
        sim::usb::unplug_all();
    }

    // A card-mode record for the image named relative, reaching the card as the volume functions
    // name it: "\GLOBAL??\" and its interface path without "\\?\".
    MountRecord card_record(const std::string& relative, int64_t file_size = 1 << 20,
                            uint32_t chunk_size = 0x10000) const {
        MountRecord record = soft_record(relative, file_size);
        record.soft = false;
        record.key = {};
        record.chunk_size = chunk_size;
        record.device_path = "\\GLOBAL??\\" + card_->path().substr(4);
        return record;
    }

    const sim::card::Key32 volume_key_ = test_key(9);
    std::shared_ptr<sim::card::Card> card_;
};
