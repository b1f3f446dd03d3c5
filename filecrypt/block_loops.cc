/*
 * Runs a format's in-place block transform over a file a run at a time, padding the tail when
 * encrypting and cutting the padding when decrypting. Both loops work in the caller's buffer and
 * return the first failing step as a BlockOutcome, kDone when none failed; encryption stops at the
 * first short read, decryption after the caller's block count.
 */
#include "filecrypt/block_loops.h"

#include <algorithm>
#include <cstring>

#include "filecrypt/padding.h"

namespace {

constexpr BlockOutcome kDone = {};

// Transforms size bytes of whole blocks at data and writes them.
BlockOutcome transform_and_write(const BlockLoop& loop, uint8_t* data, size_t size, FILE* out) {
    // size must be whole blocks, since the transform gets a count; a nonzero result returns before
    // this run is written.
    const uint32_t result =
        loop.transform.run(loop.transform.context, data, size / loop.block_size);
    if (result != 0) return {BlockStep::kTransform, result, 0};
    const size_t written = std::fwrite(data, 1, size, out);
    if (written != size) return {BlockStep::kWrite, 0, written};
    return kDone;
}

}  // namespace

BlockOutcome pad_and_transform_blocks(const BlockLoop& loop, FILE* in, FILE* out, uint8_t* buffer) {
    const size_t run = size_t{loop.run_blocks} * loop.block_size;
    for (;;) {
        const size_t got = std::fread(buffer, 1, run, in);
        if (got == run) {
            const BlockOutcome outcome = transform_and_write(loop, buffer, run, out);
            if (outcome.failed != BlockStep::kNone) return outcome;
            continue;
        }
        const size_t whole = got - got % loop.block_size;
        // A short read without end of file counts as a failed read; the whole blocks before it
        // still go out and count gives the leftover bytes.
        if (std::ferror(in) || !std::feof(in)) {
            if (whole > 0) {
                const BlockOutcome outcome = transform_and_write(loop, buffer, whole, out);
                if (outcome.failed != BlockStep::kNone) return outcome;
            }
            return {BlockStep::kRead, 0, got - whole};
        }
        // got is below the run, so the padded last block fits behind the whole ones.
        uint32_t rest = static_cast<uint32_t>(got - whole);
        // With 16-byte blocks and 37 bytes read: whole 32, rest 5, pad 11, 48 bytes transformed;
        // an empty read gives one block of padding alone.
        pad_80(buffer + whole, &rest, loop.block_size);
        const BlockOutcome outcome =
            transform_and_write(loop, buffer, whole + loop.block_size, out);
        if (outcome.failed != BlockStep::kNone) return outcome;
        if (std::fflush(out) != 0) return {BlockStep::kWrite, 0, 0};
        return kDone;
    }
}

BlockOutcome transform_and_unpad_blocks(const BlockLoop& loop, uint64_t blocks, FILE* in, FILE* out,
                                        uint8_t* buffer) {
    const size_t block = loop.block_size;
    uint64_t transformed = 0, written = 0;
    // Writes the held blocks that the rule lets go and moves the others to the start of buffer,
    // where at most one waits between runs.
    auto write_ready = [&](size_t held) -> BlockOutcome {
        // Writes stop one block behind the newest transformed one and before the last two of
        // blocks, so unpad_80 sees both; with blocks 5 and run 4, the first run writes 3.
        const uint64_t ready_to = transformed >= 2 ? std::min(transformed - 1, blocks - 2) : 0;
        const size_t ready = static_cast<size_t>(ready_to > written ? ready_to - written : 0);
        if (ready > 0) {
            const size_t put = std::fwrite(buffer, 1, ready * block, out);
            if (put != ready * block) return {BlockStep::kWrite, 0, put};
        }
        written += ready;
        std::memmove(buffer, buffer + ready * block, (held - ready) * block);
        return kDone;
    };
    while (transformed < blocks) {
        const size_t held = static_cast<size_t>(transformed - written);
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(blocks - transformed, loop.run_blocks));
        uint8_t* at = buffer + held * block;
        const size_t got = std::fread(at, 1, want * block, in);
        const size_t whole = got / block;
        if (whole > 0) {
            const uint32_t result = loop.transform.run(loop.transform.context, at, whole);
            if (result != 0) return {BlockStep::kTransform, result, 0};
        }
        transformed += whole;
        const BlockOutcome outcome = write_ready(held + whole);
        if (outcome.failed != BlockStep::kNone) return outcome;
        if (whole < want) return {BlockStep::kRead, 0, got % block};
    }
    // The held blocks, at most two, sit at buffer's start; a last block of 0x80 and zeros is
    // dropped whole, and without any 0x80 all are written.
    uint32_t final_size = static_cast<uint32_t>((transformed - written) * block);
    unpad_80(buffer, &final_size);
    if (std::fwrite(buffer, 1, final_size, out) != final_size || std::fflush(out) != 0)
        return {BlockStep::kFinalWrite, 0, 0};
    return kDone;
}
