// Byte-range locks of one handle, as Windows grants and enforces them, held on the host as
// open-file-description locks so that handles of other processes are excluded as well. The host's
// locks are advisory, so every transfer asks them (check_transfer) before it moves a byte.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ddk/ntstatus.h"

namespace ntoskrnl::fs {

class RangeLocks {
  public:
    explicit RangeLocks(int fd) : fd_(fd) {}

    // Windows' rules: an exclusive lock may overlap no lock of this handle; a shared one may lie
    // over this handle's own locks; a lock of length 0 conflicts with nothing. wait: block until
    // other handles free the range, else STATUS_LOCK_NOT_GRANTED.
    NTSTATUS lock(uint64_t offset, uint64_t length, bool exclusive, bool wait);
    // Releases the lock taken with exactly this offset and length; STATUS_RANGE_NOT_LOCKED if none.
    NTSTATUS unlock(uint64_t offset, uint64_t length);
    // Whether this handle may read or write length bytes at offset (LockFileEx's rules): a read
    // may touch no range that another handle locks exclusively; a write no range that another
    // handle locks at all, nor one that this handle locks shared. STATUS_FILE_LOCK_CONFLICT if not.
    NTSTATUS check_transfer(uint64_t offset, uint64_t length, bool write) const;

  private:
    struct Range {
        uint64_t offset, length;
        bool exclusive;
        uint64_t end() const { return offset + length; }  // 0 when the range reaches 2^64
    };

    // Sets the host's locks over the range to what the held ranges say.
    void sync_host(uint64_t offset, uint64_t length);

    const int fd_;
    std::vector<Range> held_;
};

}  // namespace ntoskrnl::fs
