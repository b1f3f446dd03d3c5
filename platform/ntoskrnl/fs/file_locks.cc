/*
 * Keeps a handle's byte-range locks in held_ and mirrors them onto host locks on the same
 * descriptor, where other handles see them. Ranges are an offset and a length, with an end of 0
 * standing for 2^64, and are cut to the host's range before each host call. An exclusive lock
 * needs no overlapping lock of this handle and an exclusive host lock. A shared lock makes only
 * the parts not already held exclusively shared on the host. Unlocking removes one exact entry,
 * and sync_host then recomputes the host lock of each piece of that range from what remains.
 */
#include "platform/ntoskrnl/fs/file_locks.h"

#include <algorithm>

#include "platform/ddk/ntstatus.h"
#include "platform/unix/unix_file.h"

namespace ntoskrnl::fs {

namespace unix_file = platform::unix_file;
namespace {

using unix_file::LockType;

constexpr uint64_t kHostEnd = unix_file::kShareBytes;

// Ends are exclusive; 0 stands for 2^64.
bool overlaps(uint64_t a_start, uint64_t a_end, uint64_t b_start, uint64_t b_end) {
    const bool a_before_b_ends = b_end == 0 || a_start < b_end;
    const bool b_before_a_ends = a_end == 0 || b_start < a_end;
    return a_before_b_ends && b_before_a_ends;
}

bool ends_before(uint64_t a, uint64_t b) {  // a < b with 0 as 2^64
    return b == 0 ? a != 0 : (a != 0 && a < b);
}

struct HostRange {
    uint64_t start, length;
};

// The host's offsets end below 2^63 and the layer keeps the last ones: ranges are cut at
// kHostEnd, and one that starts beyond it stands on the last byte before it.
HostRange host_range(uint64_t offset, uint64_t end) {
    // With H as kHostEnd, offset 10 with end 0 gives [10, H), an offset past H gives the single
    // byte at H-1, and an end not after the start still covers one byte.
    const uint64_t start = std::min(offset, kHostEnd - 1);
    const uint64_t stop = (end == 0 || end > kHostEnd) ? kHostEnd : std::max(end, start + 1);
    return {start, stop - start};
}

NTSTATUS host_set(int fd, uint64_t offset, uint64_t end, LockType type, bool wait) {
    const HostRange host = host_range(offset, end);
    return unix_file::set_lock(fd, host.start, host.length, type, wait);
}

}  // namespace

void RangeLocks::sync_host(uint64_t offset, uint64_t length) {
    const uint64_t end = offset + length;
    // The range is cut at every start and end of a held lock that falls inside it, so each piece
    // lies wholly inside or outside each held range. Each piece is then set to the strongest lock
    // still covering it, or unlocked.
    std::vector<uint64_t> cuts = {offset};
    for (const auto& r : held_) {
        if (r.length == 0 || !overlaps(r.offset, r.end(), offset, end)) continue;
        if (r.offset > offset) cuts.push_back(r.offset);
        if (ends_before(r.end(), end)) cuts.push_back(r.end());
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t i = 0; i < cuts.size(); ++i) {
        const uint64_t piece_start = cuts[i];
        const uint64_t piece_end = i + 1 < cuts.size() ? cuts[i + 1] : end;
        LockType type = LockType::kUnlock;
        for (const auto& r : held_) {
            if (r.length == 0 || !overlaps(r.offset, r.end(), piece_start, piece_end)) continue;
            if (r.exclusive)
                type = LockType::kExclusive;
            else if (type == LockType::kUnlock)
                type = LockType::kShared;
        }
        // Only unlocking and turning exclusive into shared happen here: neither waits nor fails.
        host_set(fd_, piece_start, piece_end, type, false);
    }
}

NTSTATUS RangeLocks::lock(uint64_t offset, uint64_t length, bool exclusive, bool wait) {
    const uint64_t end = offset + length;
    // An end that wraps past 2^64 to a nonzero value is refused; an end of exactly 2^64 wraps to 0
    // and is allowed.
    if (length != 0 && end != 0 && end < offset) return STATUS_INVALID_PARAMETER;
    if (length == 0) {
        // Zero-length locks are only recorded: they never conflict and never reach the host.
        held_.push_back({offset, length, exclusive});
        return STATUS_SUCCESS;
    }
    if (exclusive) {
        // Any overlapping lock of this handle, even a shared one, refuses an exclusive lock at
        // once, without waiting.
        for (const auto& r : held_)
            if (r.length != 0 && overlaps(r.offset, r.end(), offset, end))
                return STATUS_LOCK_NOT_GRANTED;
        const NTSTATUS status = host_set(fd_, offset, end, LockType::kExclusive, wait);
        if (status == STATUS_SUCCESS) held_.push_back({offset, length, true});
        return status;
    }
    // Shared: the parts that this handle does not hold exclusively become shared on the host.
    held_.push_back({offset, length, false});
    // The new entry is recorded before the host calls, so a failure can pop it off the back.
    std::vector<std::pair<uint64_t, uint64_t>> free_parts = {{offset, end}};
    for (const auto& r : held_) {
        if (!r.exclusive || r.length == 0) continue;
        std::vector<std::pair<uint64_t, uint64_t>> rest;
        for (auto [s, e] : free_parts) {
            if (!overlaps(r.offset, r.end(), s, e)) {
                rest.push_back({s, e});
                continue;
            }
            if (s < r.offset) rest.push_back({s, r.offset});
            if (ends_before(r.end(), e)) rest.push_back({r.end(), e});
        }
        free_parts = std::move(rest);
    }
    // If a part fails, the new entry is removed and sync_host rebuilds the host state from the
    // remaining locks, undoing parts already made shared.
    for (auto [s, e] : free_parts) {
        const NTSTATUS status = host_set(fd_, s, e, LockType::kShared, wait);
        if (status != STATUS_SUCCESS) {
            held_.pop_back();
            sync_host(offset, length);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS RangeLocks::unlock(uint64_t offset, uint64_t length) {
    // Only a lock with the same offset and length matches, and only the first such entry is
    // removed.
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Range& r) {
        return r.offset == offset && r.length == length;
    });
    if (it == held_.end()) return STATUS_RANGE_NOT_LOCKED;
    held_.erase(it);
    if (length != 0) sync_host(offset, length);
    return STATUS_SUCCESS;
}

NTSTATUS RangeLocks::check_transfer(uint64_t offset, uint64_t length, bool write) const {
    if (length == 0) return STATUS_SUCCESS;
    // An end past 2^64 is taken as 2^64, written 0.
    const uint64_t end = offset + length < offset ? 0 : offset + length;
    if (write) {
        // A write overlapping this handle's own shared lock conflicts, while its exclusive locks
        // allow both reads and writes.
        for (const auto& r : held_)
            if (!r.exclusive && r.length != 0 && overlaps(r.offset, r.end(), offset, end))
                return STATUS_FILE_LOCK_CONFLICT;
    }
    const HostRange host = host_range(offset, end);
    const LockType wanted = write ? LockType::kExclusive : LockType::kShared;
    return unix_file::locked_elsewhere(fd_, host.start, host.length, wanted)
               ? STATUS_FILE_LOCK_CONFLICT
               : STATUS_SUCCESS;
}

}  // namespace ntoskrnl::fs
