// GetOverlappedResult: the end of a request that an OVERLAPPED record is the status block of,
// waited for on the record's event or else the handle.
#include <atomic>

#include "platform/core/trace.h"
#include "platform/kernel32/status.h"
#include "platform/ntdll/sync.h"

using namespace platform;

extern "C" BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                           LPDWORD transferred, BOOL wait) {
    TRACE("kernel32", "GetOverlappedResult(%p, %p, %p, %d)", file, static_cast<void*>(overlapped),
          static_cast<void*>(transferred), wait);
    if (!overlapped || !transferred) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::atomic_ref<ULONG_PTR> internal(overlapped->Internal);
    if (internal.load(std::memory_order_acquire) == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // An auto-reset event or the handle may be signalled for another request: wait until this
        // one's status is there.
        HANDLE target = overlapped->hEvent ? overlapped->hEvent : file;
        while (internal.load(std::memory_order_acquire) == STATUS_PENDING) {
            if (const NTSTATUS status = NtWaitForSingleObject(target, FALSE, nullptr);
                !NT_SUCCESS(status))
                return fail(status);
        }
    }
    const auto status = static_cast<NTSTATUS>(internal.load(std::memory_order_acquire));
    *transferred = static_cast<DWORD>(
        std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load(std::memory_order_relaxed));
    return succeeded(status);
}
