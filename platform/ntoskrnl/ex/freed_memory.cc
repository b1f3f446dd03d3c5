/*
 * Keeps one search of freed memory for the whole process, made on first use and never destroyed.
 * watch_freed_memory swaps in the needles and clears the finds under the lock. check_freed_memory
 * scans each freed block for those needles and records at most one name per block.
 * freed_memory_holding copies the finds out.
 */
#include "platform/ntoskrnl/ex/freed_memory.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ntoskrnl {
namespace {

struct Watch {
    std::mutex lock;
    std::atomic<bool> on{false};  // read without the lock: most frees find no search
    std::vector<std::vector<uint8_t>> needles;
    std::vector<std::string> found;
};

Watch& watch() {
    static Watch* instance = new Watch;
    return *instance;
}

}  // namespace

// The needles are set and the finds cleared under the same lock that a search holds for its whole
// scan, so a search in progress uses either the old list or the new one, never a mix of both.
void watch_freed_memory(std::vector<std::vector<uint8_t>> needles) {
    auto& w = watch();
    std::lock_guard guard(w.lock);
    w.on = !needles.empty();
    w.needles = std::move(needles);
    w.found.clear();
}

void check_freed_memory(const void* block, size_t size, std::string_view kind,
                        std::string_view name) {
    auto& w = watch();
    if (!w.on) return;
    const auto* begin = static_cast<const uint8_t*>(block);
    const uint8_t* end = begin + size;
    std::lock_guard guard(w.lock);
    for (const auto& needle : w.needles) {
        // An empty needle is skipped, since std::search would match it at the start of any block.
        // Once any needle is found, the block is named once and the scan ends.
        if (needle.empty() || std::search(begin, end, needle.begin(), needle.end()) == end)
            continue;
        w.found.push_back(std::string(kind) + " " + std::string(name));
        return;
    }
}

std::vector<std::string> freed_memory_holding() {
    auto& w = watch();
    std::lock_guard guard(w.lock);
    return w.found;
}

}  // namespace ntoskrnl
