// SM4 in CBC mode, both directions, and the CBC-MAC over it.
#include <cstring>
#include <new>

#include "crypto/secure_wipe.h"
#include "crypto/sm4.h"
#include "crypto/sm4_internal.h"

namespace crypto_internal {

namespace {

// out_k = E(in_k xor C), C = out_k. in and out may be the same buffer.
void cbc_encrypt_blocks(const sm4_ctx& ctx, uint8_t* iv, const uint8_t* in, uint32_t len,
                        uint8_t* out) {
    // len is a whole number of blocks, checked by the callers, so every step covers 16 full bytes.
    for (uint32_t offset = 0; offset < len; offset += SM4_BLOCK_SIZE) {
        // This block of in is read before anything writes it, which keeps in == out correct; iv
        // holds the previous ciphertext block.
        xor_block(out + offset, in + offset, iv);
        sm4_crypt_block(ctx.rk, out + offset, out + offset);
        // Afterwards iv holds the last ciphertext block, so a later call continues the chain.
        std::memcpy(iv, out + offset, SM4_BLOCK_SIZE);
    }
}

}  // namespace

int32_t sm4_cbc_encrypt(const uint8_t* key, uint8_t* iv, const uint8_t* in, uint32_t len,
                        uint8_t* out) {
    // Rejected before the key is expanded or iv touched, so nothing is written.
    if (!key || !iv || !in || !out || !sm4_whole_blocks(len)) return 1;
    sm4_ctx ctx;
    sm4_set_encrypt_key(&ctx, key);
    cbc_encrypt_blocks(ctx, iv, in, len, out);
    secure_wipe(&ctx, sizeof ctx);
    return 0;
}

int32_t sm4_cbc_decrypt(const uint8_t* key, uint8_t* iv, const uint8_t* in, uint32_t len,
                        uint8_t* out) {
    if (!key || !iv || !in || !out || !sm4_whole_blocks(len)) return 1;
    sm4_ctx ctx;
    sm4_set_decrypt_key(&ctx, key);
    uint8_t saved[SM4_BLOCK_SIZE];
    for (uint32_t offset = 0; offset < len; offset += SM4_BLOCK_SIZE) {
        // Saved first: with in == out the block is overwritten below.
        std::memcpy(saved, in + offset, SM4_BLOCK_SIZE);
        // Decrypts from the copy, then XORs in the previous ciphertext block: P_k = D(C_k) ^
        // C_{k-1}.
        sm4_crypt_block(ctx.rk, saved, out + offset);
        xor_block(out + offset, out + offset, iv);
        // From saved, not in, since with in == out this ciphertext block is overwritten by now.
        std::memcpy(iv, saved, SM4_BLOCK_SIZE);
    }
    secure_wipe(&ctx, sizeof ctx);
    return 0;
}

int32_t sm4_cbc_mac(const uint8_t* key, uint8_t* iv, const uint8_t* in, uint32_t len,
                    uint8_t* mac) {
    if (!key || !iv || !in || !mac || !sm4_whole_blocks(len)) return 1;
    // Holds the whole CBC output so that mac needs only 16 bytes; a failed allocation returns 2
    // before anything is written.
    uint8_t* work = new (std::nothrow) uint8_t[len];
    if (!work) return 2;
    sm4_ctx ctx;
    sm4_set_encrypt_key(&ctx, key);
    cbc_encrypt_blocks(ctx, iv, in, len, work);
    // len is at least 16, so the last block starts at len - 16.
    std::memcpy(mac, work + len - SM4_BLOCK_SIZE, SM4_BLOCK_SIZE);
    secure_wipe(&ctx, sizeof ctx);
    secure_wipe(work, len);
    delete[] work;
    return 0;
}

}  // namespace crypto_internal
