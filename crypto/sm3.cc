// SM3 (GB/T 32905): the streaming context, the one-shot digest, and the choice of the compression
// path, the fastest that the CPU supports.
#include "crypto/sm3.h"

#include <atomic>
#include <cstring>

#include "base/byte_access.h"
#include "crypto/cpu_features.h"
#include "crypto/secure_wipe.h"
#include "crypto/sm3_internal.h"

namespace crypto_internal {
namespace {

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// The fastest first.
constexpr Sm3Path kPreference[] = {Sm3Path::kAvx512, Sm3Path::kAvx2, Sm3Path::kPortable};

// The chosen path: null until the first compression. Constant-initialised, so a library holding
// it runs nothing at load; racing first uses choose the same path.
std::atomic<Sm3BlocksFn> g_blocks{nullptr};

Sm3BlocksFn blocks() {
    Sm3BlocksFn fn = g_blocks.load(std::memory_order_relaxed);
    if (!fn) {
        for (Sm3Path path : kPreference) {
            if (sm3_path_supported(path)) {
                fn = sm3_blocks_for(path);
                break;
            }
        }
        g_blocks.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

// The last blocks of a message into out (room for two): its last tail_len bytes (below 64), 0x80,
// zeros and the message's length in bits, 64 bits big-endian. One block when the tail is below 56
// bytes, else two. Returns the number of blocks. Blocks are cleared one at a time: a 64-byte
// clear is a few vector stores, a longer one a string instruction that costs more to start.
size_t pad(uint8_t* out, const uint8_t* tail, uint32_t tail_len, uint64_t bits) {
    const size_t n = tail_len < SM3_BLOCK_SIZE - 8 ? 1 : 2;
    std::memset(out, 0, SM3_BLOCK_SIZE);
    if (n == 2) std::memset(out + SM3_BLOCK_SIZE, 0, SM3_BLOCK_SIZE);
    if (tail_len != 0) std::memcpy(out, tail, tail_len);  // tail may be null when empty
    out[tail_len] = 0x80;
    uint8_t* const length = out + SM3_BLOCK_SIZE * n - 8;
    bytes::store_be32(length, static_cast<uint32_t>(bits >> 32));
    bytes::store_be32(length + 4, static_cast<uint32_t>(bits));
    return n;
}

// Wipes n blocks that held message bytes, one at a time as pad clears them.
void wipe_blocks(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) secure_wipe(p + SM3_BLOCK_SIZE * i, SM3_BLOCK_SIZE);
}

// The chaining value as the digest, big-endian words. Not inlined: the vectoriser would turn the
// stores of a local state into a long run of baseline SSE2 shuffles.
__attribute__((noinline)) void store_digest(uint8_t* digest, const uint32_t state[8]) {
    for (int i = 0; i < 8; ++i) bytes::store_be32(digest + 4 * i, state[i]);
}

// The one-shot digest. The whole blocks go straight from the input, an even number of them: an odd
// last one joins the padding, so that the paths that compress two blocks at a time meet one block
// alone at most.
void digest_of(const uint8_t* data, uint32_t len, uint8_t* digest) {
    uint32_t state[8];
    std::memcpy(state, kIv, sizeof state);
    const uint32_t whole = len / SM3_BLOCK_SIZE;
    const uint32_t direct = whole - whole % 2;
    if (direct != 0) blocks()(state, data, direct);
    uint8_t last[3 * SM3_BLOCK_SIZE];
    size_t n = 0;
    if (whole != direct) {
        std::memcpy(last, data + SM3_BLOCK_SIZE * direct, SM3_BLOCK_SIZE);
        n = 1;
    }
    const uint32_t tail_at = whole * SM3_BLOCK_SIZE;
    const uint8_t* tail = len != 0 ? data + tail_at : nullptr;  // data may be null when empty
    n += pad(last + SM3_BLOCK_SIZE * n, tail, len - tail_at, 8ull * len);
    blocks()(state, last, n);
    store_digest(digest, state);
    wipe_blocks(last, n);
}

}  // namespace

Sm3BlocksFn sm3_blocks_for(Sm3Path path) {
    switch (path) {
        case Sm3Path::kPortable:
            return sm3_blocks_portable;
#if SM3_HAVE_VECTOR_PATHS
        case Sm3Path::kAvx2:
            return sm3_blocks_avx2;
        case Sm3Path::kAvx512:
            return sm3_blocks_avx512;
#else
        case Sm3Path::kAvx2:
        case Sm3Path::kAvx512:
            return nullptr;
#endif
    }
    return nullptr;
}

bool sm3_path_supported(Sm3Path path) {
    if (sm3_blocks_for(path) == nullptr) return false;
    const CpuFeatures cpu = cpu_features();
    switch (path) {
        case Sm3Path::kPortable:
            return true;
        case Sm3Path::kAvx2:
            return cpu.avx2 && cpu.bmi2;
        case Sm3Path::kAvx512:
            return cpu.avx2 && cpu.avx512vl && cpu.bmi2;
    }
    return false;
}

const char* sm3_path_name(Sm3Path path) {
    switch (path) {
        case Sm3Path::kPortable:
            return "portable";
        case Sm3Path::kAvx2:
            return "avx2";
        case Sm3Path::kAvx512:
            return "avx512";
    }
    return "?";
}

void sm3_init(sm3_ctx* ctx) {
    ctx->bit_count = 0;
    ctx->position = 0;
    std::memcpy(ctx->state, kIv, sizeof kIv);
    std::memset(ctx->block, 0, sizeof ctx->block);
}

void sm3_compress(sm3_ctx* ctx) {
    blocks()(ctx->state, ctx->block, 1);
}

void sm3_update(sm3_ctx* ctx, const uint8_t* data, uint32_t len) {
    if (len == 0) return;  // data may then be null
    // Whole blocks are compressed straight from the input; only a partial block is buffered.
    if (ctx->position > 0) {
        uint32_t take = SM3_BLOCK_SIZE - ctx->position;
        if (take > len) take = len;
        std::memcpy(ctx->block + ctx->position, data, take);
        ctx->position += take;
        data += take;
        len -= take;
        if (ctx->position < SM3_BLOCK_SIZE) return;
        sm3_compress(ctx);
        ctx->bit_count += 512;
        ctx->position = 0;
    }
    if (len >= SM3_BLOCK_SIZE) {
        const uint32_t n = len / SM3_BLOCK_SIZE;
        blocks()(ctx->state, data, n);
        ctx->bit_count += 512ull * n;
        data += n * SM3_BLOCK_SIZE;
        len -= n * SM3_BLOCK_SIZE;
    }
    if (len > 0) {
        std::memcpy(ctx->block, data, len);
        ctx->position = len;
    }
}

void sm3_final(sm3_ctx* ctx, uint8_t* digest) {
    uint8_t last[2 * SM3_BLOCK_SIZE];
    const size_t n = pad(last, ctx->block, ctx->position, ctx->bit_count + 8ull * ctx->position);
    blocks()(ctx->state, last, n);
    store_digest(digest, ctx->state);
    // Both hold message bytes.
    wipe_blocks(last, n);
    secure_wipe(ctx, sizeof *ctx);
}

}  // namespace crypto_internal

extern "C" void sm3(const uint8_t* data, uint32_t len, uint8_t* digest) {
    crypto_internal::digest_of(data, len, digest);
}
