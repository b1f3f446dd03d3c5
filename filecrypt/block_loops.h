// The block loops of the file formats of both builds. A format's data is its plaintext in blocks
// of one size, the last block the plaintext's remaining bytes padded with 0x80 and zeros (pad_80),
// so that every file has at least one block; the format transforms each block. Back, one
// transformed block is held back, so that the padding is cut from the last two blocks together
// (unpad_80) and a last block of padding alone is dropped whole.
//
// The loops read, transform and write a run of blocks at a time. They say which step failed; the
// format gives its own message and result for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Transforms blocks whole blocks of data in place: 0, or the format's nonzero result.
struct BlockTransform {
    uint32_t (*run)(const void* context, uint8_t* data, size_t blocks);
    const void* context;
};

struct BlockLoop {
    uint32_t block_size;
    uint32_t run_blocks;  // blocks read, transformed and written at once (1 or more)
    BlockTransform transform;
};

enum class BlockStep {
    kNone,        // every block was written
    kRead,        // a read failed before the end of the file
    kTransform,   // the transform failed
    kWrite,       // a write failed (encryption: any block; decryption: one before the last two)
    kFinalWrite,  // decryption: the write of what is left after the cut failed
};

struct BlockOutcome {
    BlockStep failed = BlockStep::kNone;
    uint32_t result = 0;  // kTransform: the transform's result
    // kRead: bytes of the incomplete block read; kWrite: bytes of the run written (0 when the
    // flush failed).
    size_t count = 0;
};

// Reads in to its end and writes its blocks transformed to out: the read that comes back short of
// a run ends the plaintext, and its bytes, padded, are the last blocks. A read that fails is
// reported after the whole blocks read before it are written. The last write is flushed, so that
// bytes that cannot reach the file fail it. buffer holds run_blocks blocks.
BlockOutcome pad_and_transform_blocks(const BlockLoop& loop, FILE* in, FILE* out, uint8_t* buffer);

// Reads blocks blocks from in and writes them transformed to out, cut at the padding: block i is
// written once block i + 1 is transformed and at least one block follows that. The last write is
// flushed. buffer holds run_blocks + 1 blocks.
BlockOutcome transform_and_unpad_blocks(const BlockLoop& loop, uint64_t blocks, FILE* in, FILE* out,
                                        uint8_t* buffer);
