// QeltEvEncFile and QeltEvDecFile: files to envelope files and back.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "crypto/sm2_encrypt.h"
#include "crypto/sm4_xts_units.h"
#include "filecrypt/block_loops.h"
#include "filecrypt/same_file.h"
#include "platform/win32.h"
#include "softcard/envelope_format.h"
#include "softcard/envelope_messages.h"
#include "softcard/exports.h"
#include "softcard/keys.h"
#include "softcard/result.h"
#include "softcard/wipe.h"

namespace {

constexpr uint8_t kZeroTweak[16] = {};

// Closes the file when the scope ends, on every path.
class ScopedFile {
  public:
    // fopen's null result on failure is kept, and every caller tests get() before using the file.
    ScopedFile(const char* path, const char* mode) : file_(fopen(path, mode)) {}
    ~ScopedFile() {
        if (file_) std::fclose(file_);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    FILE* get() const { return file_; }

  private:
    FILE* file_;
};

// With an element size of 1, fwrite returns a byte count, so a short write of any size shows up as
// a mismatch.
bool write_all(FILE* file, const uint8_t* data, size_t size) {
    return std::fwrite(data, 1, size, file) == size;
}

// The file's length as a 64-bit position, or -1 when it cannot be taken.
int64_t file_length(FILE* file) {
    // Leaves the position at the end of the file, so a caller that reads afterwards must rewind
    // first.
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    return _ftelli64(file);
}

// A heap buffer for the plaintext of a run, wiped before it is freed; null when there is no
// memory for it.
class RunBuffer {
  public:
    // nothrow new leaves data_ null instead of throwing. The exports test get() and turn that case
    // into SC_FAIL.
    explicit RunBuffer(size_t size) : data_(new (std::nothrow) uint8_t[size]), size_(size) {}
    ~RunBuffer() {
        // The wipe runs in the destructor body, before the unique_ptr member frees the memory.
        if (data_) crypto_internal::secure_wipe(data_.get(), size_);
    }
    RunBuffer(const RunBuffer&) = delete;
    RunBuffer& operator=(const RunBuffer&) = delete;
    uint8_t* get() const { return data_.get(); }

  private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
};

// The envelope's transform: each block one XTS data unit under the file key with the all-zero
// tweak, a run of them under one key set-up.
struct XtsBlocks {
    const uint8_t* key;
    bool encrypt;
};

// Has the callback shape that BlockLoop stores. The context is the XtsBlocks, and the blocks units
// of ENVELOPE_BLOCK_SIZE bytes are transformed in place, so source and destination are the same
// pointer. It always reports SC_OK.
uint32_t xts_blocks(const void* context, uint8_t* data, size_t blocks) {
    const XtsBlocks& xts = *static_cast<const XtsBlocks*>(context);
    crypto_internal::sm4_xts_units(xts.key, kZeroTweak, data, data, blocks, ENVELOPE_BLOCK_SIZE,
                                   xts.encrypt);
    return SC_OK;
}

// Works in blocks of ENVELOPE_BLOCK_SIZE and hands up to ENVELOPE_RUN_SIZE / ENVELOPE_BLOCK_SIZE
// of them to each callback. Only the address of xts is stored, so xts must outlive the loop; the
// callers keep it on their own stack for the whole call.
BlockLoop envelope_loop(const XtsBlocks& xts) {
    return {ENVELOPE_BLOCK_SIZE, ENVELOPE_RUN_SIZE / ENVELOPE_BLOCK_SIZE, {xts_blocks, &xts}};
}

// run holds ENVELOPE_RUN_SIZE bytes.
uint32_t encrypt_blocks(const uint8_t* key, FILE* in, FILE* out, uint8_t* run) {
    const XtsBlocks xts = {key, true};
    const BlockOutcome outcome = pad_and_transform_blocks(envelope_loop(xts), in, out, run);
    if (outcome.failed == BlockStep::kNone) return SC_OK;
    // The XTS of a run does not fail: a read or a write did.
    std::printf(outcome.failed == BlockStep::kRead ? MSG_PT_READ_FAILED
                                                   : MSG_WRITE_CT_BLOCK_FAILED);
    return SC_FAIL;
}

// run holds ENVELOPE_RUN_SIZE bytes and one block more.
uint32_t decrypt_blocks(const uint8_t* key, uint64_t blocks, FILE* in, FILE* out, uint8_t* run) {
    const XtsBlocks xts = {key, false};
    const BlockOutcome outcome =
        transform_and_unpad_blocks(envelope_loop(xts), blocks, in, out, run);
    switch (outcome.failed) {
        case BlockStep::kNone:
            return SC_OK;
        case BlockStep::kRead:
            // The failing count is cast to int to match the %d of the message.
            std::printf(MSG_CT_READ_FAILED, static_cast<int>(outcome.count));
            return SC_DEC_READ;
        case BlockStep::kWrite:
            std::printf(MSG_WRITE_PT_BLOCK_FAILED);
            return SC_DEC_BLOCK_WRITE;
        default:  // the final write: the XTS of a run does not fail
            std::printf(MSG_WRITE_FINAL_FAILED);
            return SC_DEC_FINAL_WRITE;
    }
}

}  // namespace

// Writes the envelope as pke, then csk (the file key wrapped to pke), then the XTS body.
// QeltEvDecFile reads it back in that same order. The file key is random for each call and is
// wiped on every return.
KELVANE_EXPORT uint32_t QeltEvEncFile(const uint8_t* pke, const char* ptFileName,
                                      const char* ctFileName) {
    return guarded_softcard_steps([&] {
        if (!pke || !envelope_path_ok(ptFileName) || !envelope_path_ok(ctFileName)) return SC_ARG;
        const uint32_t checked = check_card_login_and_binding();
        if (checked != SC_OK) return checked;
        // The output is opened with "wb", which truncates it, so writing to the input's own file
        // would destroy the plaintext before it is read.
        if (same_file(ptFileName, ctFileName)) return SC_FAIL;

        uint8_t key[ENVELOPE_FILE_KEY_SIZE];
        WipeOnExit wipe(key);
        if (get_random(key, sizeof key) != 0) return SC_FAIL;
        uint8_t csk[ENVELOPE_CSK_SIZE];
        // Only the holder of the private key that matches pke can recover the file key from csk.
        if (sm2_encrypt(pke, key, sizeof key, csk, nullptr) != 0) return SC_FAIL;

        // The run buffer is allocated before any file is opened, so running out of memory creates
        // or truncates no file.
        RunBuffer run(ENVELOPE_RUN_SIZE);
        if (!run.get()) return SC_FAIL;
        ScopedFile in(ptFileName, "rb");
        if (!in.get()) {
            std::printf(MSG_PT_OPEN_FAILED);
            return SC_FAIL;
        }
        // The output is opened only after the input opens, so a missing plaintext leaves any
        // existing ciphertext file untouched.
        ScopedFile out(ctFileName, "wb");
        if (!out.get()) {
            std::printf(MSG_CT_OPEN_FAILED);
            return SC_FAIL;
        }
        // The header keeps pke so that decryption can check that the envelope was made for this
        // card's encryption key.
        if (!write_all(out.get(), pke, ENVELOPE_PKE_SIZE)) {
            std::printf(MSG_WRITE_PKE_FAILED);
            return SC_FAIL;
        }
        if (!write_all(out.get(), csk, sizeof csk)) {
            std::printf(MSG_WRITE_CSK_FAILED);
            return SC_FAIL;
        }
        return encrypt_blocks(key, in.get(), out.get(), run.get());
    });
}

KELVANE_EXPORT uint32_t QeltEvDecFile(const char* ctFileName, const char* ptFileName) {
    return guarded_softcard_steps([&] {
        if (!envelope_path_ok(ctFileName) || !envelope_path_ok(ptFileName)) return SC_ARG;
        const uint32_t checked = check_card_login_and_binding();
        if (checked != SC_OK) return checked;
        if (same_file(ctFileName, ptFileName)) return SC_FAIL;

        RunBuffer run(ENVELOPE_RUN_SIZE + ENVELOPE_BLOCK_SIZE);
        if (!run.get()) return SC_FAIL;
        ScopedFile out(ptFileName, "wb");
        if (!out.get()) {
            std::printf(MSG_PT_OPEN_FAILED);
            return SC_FAIL;
        }
        ScopedFile in(ctFileName, "rb");
        if (!in.get()) {
            std::printf(MSG_CT_OPEN_FAILED);
            return SC_FAIL;
        }
        // The length must cover the header and leave a whole number of blocks. With header size H
        // and block size B, H + 3B passes and H + 3B + 1 is refused. A failed file_length gives
        // -1, which is below the header size and is refused too.
        const int64_t length = file_length(in.get());
        if (length < ENVELOPE_HEADER_SIZE ||
            (length - ENVELOPE_HEADER_SIZE) % ENVELOPE_BLOCK_SIZE != 0) {
            std::printf(MSG_CT_LENGTH_WRONG);
            return SC_FAIL;
        }
        // Needed because file_length left the position at the end of the file.
        std::rewind(in.get());
        uint8_t pke[ENVELOPE_PKE_SIZE];
        if (std::fread(pke, 1, sizeof pke, in.get()) != sizeof pke) {
            std::printf(MSG_READ_PKE_FAILED);
            return SC_FAIL;
        }
        uint8_t csk[ENVELOPE_CSK_SIZE];
        if (std::fread(csk, 1, sizeof csk, in.get()) != sizeof csk) {
            std::printf(MSG_READ_CSK_FAILED);
            return SC_FAIL;
        }
        DerivedKeyPairs pairs;
        WipeOnExit wipe_pairs(pairs);
        const uint32_t derived = get_dkp(&pairs);
        if (derived != SC_OK) {
            std::printf("get_dkp err\n");
            return derived;
        }
        // The header's pke is compared with the card's derived encryption public key before any
        // decryption, so an envelope made for another key stops here with MSG_PKE_MISMATCH.
        if (std::memcmp(pke, pairs.enc_public, sizeof pke) != 0) {
            std::printf(MSG_PKE_MISMATCH);
            return SC_FAIL;
        }
        uint8_t key[ENVELOPE_FILE_KEY_SIZE];
        WipeOnExit wipe_key(key);
        uint32_t key_length = 0;
        // A recovered key of any other length is refused, so the XTS key is always a full
        // ENVELOPE_FILE_KEY_SIZE bytes.
        if (sm2_decrypt(pairs.enc_private, csk, sizeof csk, key, &key_length) != 0 ||
            key_length != sizeof key) {
            std::printf("sm2_decrypt err\n");
            return SC_FAIL;
        }
        // length is at least the header size here, so the difference cannot be negative before the
        // unsigned cast.
        const uint64_t blocks =
            static_cast<uint64_t>(length - ENVELOPE_HEADER_SIZE) / ENVELOPE_BLOCK_SIZE;
        return decrypt_blocks(key, blocks, in.get(), out.get(), run.get());
    });
}
