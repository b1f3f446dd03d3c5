/*
 * Implements the file steps that the V1 and V2 containers share: opening the plaintext and
 * container as a pair, writing and reading fixed header fields, checking a container's length, and
 * running whole blocks through a card path. ContainerFiles owns both FILE handles and records
 * whether this call created its output, which V2's ending uses to decide whether to remove a
 * failed output. The block steps wrap a BlockPath as a loop of one block per run for filecrypt's
 * padding loops. They turn each loop outcome into the containers' log message and a result.
 * release_slot ends a call by freeing the card slot that its steps filled.
 */
#include "card/containers/container_steps.h"

#include <cstring>

#include "card/commands/key_slots.h"
#include "card/containers/container_format.h"
#include "card/containers/container_messages.h"
#include "card/exchange/result.h"
#include "card/log/log_site.h"
#include "crypto/secure_wipe.h"
#include "filecrypt/base_name.h"
#include "filecrypt/block_loops.h"
#include "filecrypt/same_file.h"
#include "platform/win32.h"

namespace {

using container::kBlockSize;

constexpr size_t kPathMax = 254;

}  // namespace

bool container_path_ok(const char* path) {
    if (!path) return false;
    // Counting stops at 255, so an overlong path is refused without scanning past that point; an
    // empty path is refused too.
    const size_t length = strnlen(path, kPathMax + 1);
    return length >= 1 && length <= kPathMax;
}

uint32_t ContainerFiles::open_for_encryption(LogSite site, const char* plaintext_path,
                                             const char* container_path) {
    // If a later step fails, the plaintext stays open here until close() or the destructor
    // releases it.
    plaintext_ = fopen(plaintext_path, "rb");
    if (!plaintext_) {
        LOG_FAILURE(site, MSG_PT_OPEN_FAILED);
        return CARD_FILE_FAILED;
    }
    // When the two paths name the same file, container_ stays null and is reported as an open
    // failure, without touching the input.
    container_ = same_file(plaintext_path, container_path) ? nullptr : fopen(container_path, "wb");
    if (!container_) {
        LOG_FAILURE(site, MSG_CT_OPEN_FAILED);
        return CARD_FILE_FAILED;
    }
    // Set only once the output really exists, so a refused or failed output open leaves it false.
    output_opened_ = true;
    std::setvbuf(container_, nullptr, _IONBF, 0);
    return CARD_OK;
}

uint32_t ContainerFiles::open_for_decryption(LogSite site, const char* container_path,
                                             const char* plaintext_path) {
    // The output is opened first, so output_opened_ is already true if the container then fails to
    // open.
    plaintext_ = same_file(container_path, plaintext_path) ? nullptr : fopen(plaintext_path, "wb");
    if (!plaintext_) {
        LOG_FAILURE(site, MSG_PT_OPEN_FAILED);
        return CARD_FILE_FAILED;
    }
    output_opened_ = true;
    std::setvbuf(plaintext_, nullptr, _IONBF, 0);
    container_ = fopen(container_path, "rb");
    if (!container_) {
        LOG_FAILURE(site, MSG_CT_OPEN_FAILED);
        return CARD_FILE_FAILED;
    }
    return CARD_OK;
}

void ContainerFiles::close() {
    if (plaintext_) std::fclose(plaintext_);
    if (container_) std::fclose(container_);
    // Nulling both lets the destructor call close() again after an explicit close without a second
    // fclose.
    plaintext_ = container_ = nullptr;
}

uint32_t write_name_field(LogSite site, FILE* container, const char* plaintext_path) {
    // Zeroed so that whatever get_base_name writes is followed by NUL padding up to the field's
    // full size.
    char name[container::kNameSize] = {};
    get_base_name(plaintext_path, name);
    return write_header_field(site, container, reinterpret_cast<const uint8_t*>(name), sizeof name,
                              "write fn err, cnt[%d]");
}

uint32_t write_header_field(LogSite site, FILE* container, const uint8_t* field, uint32_t size,
                            const char* failure_format) {
    const size_t written = std::fwrite(field, 1, size, container);
    if (written == size) return CARD_OK;
    LOG_FAILURE(site, failure_format, static_cast<int>(written));
    return CARD_FILE_FAILED;
}

uint32_t read_header_field(LogSite site, FILE* container, uint8_t* field, uint32_t size,
                           const char* failure_message) {
    if (std::fread(field, 1, size, container) == size) return CARD_OK;
    LOG_FAILURE(site, "%s", failure_message);
    return CARD_FILE_FAILED;
}

uint32_t container_blocks_length(LogSite site, FILE* container, uint32_t header_size,
                                 uint64_t* blocks_length) {
    // A failed seek gives −1, which the check below refuses like a malformed length.
    const int64_t length = _fseeki64(container, 0, SEEK_END) == 0 ? _ftelli64(container) : -1;
    if (length < 0 || !container::length_ok(static_cast<uint64_t>(length), header_size)) {
        LOG_FAILURE(site, MSG_CT_LENGTH_WRONG);
        return CARD_FILE_FAILED;
    }
    *blocks_length = static_cast<uint64_t>(length) - header_size;
    return CARD_OK;
}

namespace {

// The card's transform of whole blocks in place, one card operation a block. Each block's output
// starts zeroed, so that a card that hands back fewer bytes leaves zeros, not the block it was
// given.
uint32_t card_blocks(const void* context, uint8_t* data, size_t blocks) {
    const BlockPath& path = *static_cast<const BlockPath*>(context);
    uint8_t out[kBlockSize];
    const crypto_internal::WipeOnExit wipe(out);
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t* block = data + b * kBlockSize;
        std::memset(out, 0, kBlockSize);
        const uint32_t result = path.crypt(path.context, block, out);
        // On failure the block keeps its input bytes, since out is copied back only after a
        // success.
        if (result != CARD_OK) return result;
        std::memcpy(block, out, kBlockSize);
    }
    return CARD_OK;
}

// A block a run: each one is an exchange with the card of its own.
BlockLoop card_loop(const BlockPath& path) {
    // The loop keeps path's address, so path must outlive it.
    return {kBlockSize, 1, {card_blocks, &path}};
}

uint32_t block_failure(LogSite site, const BlockPath& path, uint32_t result) {
    LOG_FAILURE(site, path.failure_format, static_cast<int>(result));
    return result;
}

}  // namespace

uint32_t encrypt_blocks(LogSite site, FILE* plaintext, FILE* container, const BlockPath& path) {
    uint8_t run[kBlockSize];
    const crypto_internal::WipeOnExit wipe(run);
    const BlockOutcome outcome =
        pad_and_transform_blocks(card_loop(path), plaintext, container, run);
    switch (outcome.failed) {
        case BlockStep::kNone:
            return CARD_OK;
        case BlockStep::kRead:
            LOG_FAILURE(site, MSG_PT_READ_FAILED);
            return CARD_FILE_FAILED;
        case BlockStep::kTransform:
            return block_failure(site, path, outcome.result);
        case BlockStep::kWrite:
        // Both write failures fall through to one message carrying the count from the outcome.
        case BlockStep::kFinalWrite:
            break;
    }
    LOG_FAILURE(site, "write ctBlock err[%d]", static_cast<int>(outcome.count));
    return CARD_FILE_FAILED;
}

uint32_t decrypt_blocks(LogSite site, FILE* container, FILE* plaintext, uint64_t blocks_length,
                        const BlockPath& path) {
    uint8_t hold[2 * kBlockSize];
    const crypto_internal::WipeOnExit wipe(hold);
    const BlockOutcome outcome = transform_and_unpad_blocks(
        card_loop(path), blocks_length / kBlockSize, container, plaintext, hold);
    switch (outcome.failed) {
        case BlockStep::kNone:
            return CARD_OK;
        case BlockStep::kRead:
            LOG_FAILURE(site, MSG_CT_READ_FAILED, static_cast<int>(outcome.count));
            return CARD_FILE_FAILED;
        case BlockStep::kTransform:
            return block_failure(site, path, outcome.result);
        case BlockStep::kWrite:
            LOG_FAILURE(site, MSG_WRITE_PT_BLOCK_FAILED);
            return CARD_FILE_FAILED;
        // The final write's failure has its own message, logged after the switch.
        case BlockStep::kFinalWrite:
            break;
    }
    LOG_FAILURE(site, MSG_WRITE_FINAL_FAILED);
    return CARD_FILE_FAILED;
}

void release_slot(uint32_t slot) noexcept {
    // Slot 0 means nothing was filled, so no card call is made.
    if (slot == 0) return;
    try {
        brel_free_sk(slot);
    } catch (...) {
    }
}
