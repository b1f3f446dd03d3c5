// The pool: 16-byte aligned blocks from the host heap, each known with its size and tag until it
// is freed, so that freeing anything else is caught without touching it. Live bytes are counted
// per tag; the test controls can make allocations fail.
#include "platform/ntoskrnl/ex/pool.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/core/trace.h"
#include "platform/ntoskrnl/ex/freed_memory.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"

namespace ntoskrnl {
namespace {

// What the pool remembers of a live block: the size the caller asked for (not the rounded size it
// was given) and its tag. The free checks the tag against it and takes the size off the count.
struct Block {
    SIZE_T size;
    ULONG tag;
};

struct Usage {
    uint64_t bytes = 0;
    size_t blocks = 0;
};

struct Pool {
    std::mutex lock;
    // Live bytes and block counts per tag; an entry stays in the map once made, even when it falls
    // back to zero.
    std::map<ULONG, Usage> usage;
    std::unordered_map<void*, Block> blocks;
    // fault is the test's rule and applies only while faulting is set. skipped counts the matching
    // allocations let through before failing starts, and failed counts the ones failed so far.
    PoolFault fault;
    bool faulting = false;
    unsigned skipped = 0;
    int failed = 0;
};

// Made on first use and never deleted, so the pool is still there for any free made during static
// destruction.
Pool& pool() {
    static Pool* instance = new Pool;
    return *instance;
}

// Packs up to four characters with the first in the low byte, as tags are stored: "Abcd" gives
// 0x64636241. Characters past the fourth are ignored, and a shorter tag leaves the high bytes
// zero.
ULONG tag_value(const std::string& tag) {
    ULONG value = 0;
    for (size_t i = 0; i < 4 && i < tag.size(); ++i)
        value |= static_cast<ULONG>(static_cast<unsigned char>(tag[i])) << (8 * i);
    return value;
}

// With the pool lock held: whether this allocation is one the test asked to fail.
bool should_fail(Pool& p, SIZE_T bytes, ULONG tag) {
    if (!p.faulting) return false;
    const auto& f = p.fault;
    // A rule with a tag matches only that tag, and only allocations of at least min_bytes count.
    // For example, skip 2 with count 1 lets the first two matches through, fails the third, and
    // lets the rest succeed.
    if ((!f.tag.empty() && tag_value(f.tag) != tag) || bytes < f.min_bytes) return false;
    if (p.skipped < f.skip) {
        ++p.skipped;
        return false;
    }
    // A negative count fails every matching allocation after the skipped ones.
    if (f.count >= 0 && p.failed >= f.count) return false;
    ++p.failed;
    return true;
}

}  // namespace

void* pool_allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
    if (type == PagedPool) require_passive_level("ExAllocatePoolWithTag of paged pool");
    auto& p = pool();
    {
        std::lock_guard guard(p.lock);
        // The lock is dropped around the host allocation and taken again to record the block.
        if (should_fail(p, bytes, tag)) return nullptr;
    }
    // The size is rounded up to a multiple of 16, as aligned_alloc requires, and a zero-byte
    // request gets 16 so that it has an address of its own: 20 bytes gives 32, and 0 gives 16.
    void* block = std::aligned_alloc(16, (bytes + 15) / 16 * 16 + (bytes == 0 ? 16 : 0));
    if (!block) return nullptr;
    std::lock_guard guard(p.lock);
    p.blocks.emplace(block, Block{bytes, tag});
    Usage& u = p.usage[tag];
    u.bytes += bytes;
    ++u.blocks;
    return block;
}

void pool_free(void* block, const ULONG* tag, const char* routine) {
    auto& p = pool();
    Block freed;
    {
        std::lock_guard guard(p.lock);
        auto found = p.blocks.find(block);
        // A pointer the pool did not hand out, or one already freed, is reported to bug_check
        // before its memory is touched. For a null pointer the reason given is the routine's name.
        if (found == p.blocks.end())
            bug_check("BAD_POOL_CALLER", block ? "freeing what is not a live pool block" : routine);
        // The tag is compared only when the caller passed one, as ExFreePoolWithTag does.
        if (tag && *tag != found->second.tag)
            bug_check("BAD_POOL_CALLER", "freed with another tag");
        freed = found->second;
        Usage& u = p.usage[freed.tag];
        u.bytes -= freed.size;
        --u.blocks;
        p.blocks.erase(found);
    }
    // The search runs after the entry is removed and the lock is dropped, but before the memory
    // goes back to the host. The tag's four bytes serve as the block's name.
    check_freed_memory(block, freed.size, "pool",
                       std::string_view(reinterpret_cast<const char*>(&freed.tag), 4));
    std::free(block);
}

void pool_fail(const PoolFault& fault) {
    auto& p = pool();
    std::lock_guard guard(p.lock);
    p.fault = fault;
    p.faulting = true;
    p.skipped = 0;
    p.failed = 0;
}

void pool_clear_faults() {
    auto& p = pool();
    std::lock_guard guard(p.lock);
    p.faulting = false;
}

uint64_t pool_live_bytes(const std::string& tag) {
    auto& p = pool();
    std::lock_guard guard(p.lock);
    auto found = p.usage.find(tag_value(tag));
    return found == p.usage.end() ? 0 : found->second.bytes;
}

size_t pool_live_blocks(const std::string& tag) {
    auto& p = pool();
    std::lock_guard guard(p.lock);
    auto found = p.usage.find(tag_value(tag));
    return found == p.usage.end() ? 0 : found->second.blocks;
}

}  // namespace ntoskrnl

using namespace ntoskrnl;

extern "C" PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    PVOID block = pool_allocate(PoolType, NumberOfBytes, Tag);
    TRACE("ntoskrnl", "ExAllocatePoolWithTag(%d, %zu, %.4s): %p", static_cast<int>(PoolType),
          static_cast<size_t>(NumberOfBytes), reinterpret_cast<const char*>(&Tag), block);
    return block;
}

extern "C" VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag) {
    TRACE("ntoskrnl", "ExFreePoolWithTag(%p, %.4s)", P, reinterpret_cast<const char*>(&Tag));
    pool_free(P, &Tag, "ExFreePoolWithTag");
}

extern "C" VOID NTAPI ExFreePool(PVOID P) {
    TRACE("ntoskrnl", "ExFreePool(%p)", P);
    pool_free(P, nullptr, "ExFreePool");
}
