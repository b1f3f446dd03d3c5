/*
 * Runs one Nt I/O call for kernel32 through the issue callback. With an OVERLAPPED record, the
 * record's Internal and InternalHigh fields serve as the status block, so completion lands in the
 * caller's record. Without one, a private notification event and a local status block are made.
 * The call is waited on when it pends, and the event is then closed.
 */
#include "platform/kernel32/request.h"

#include <atomic>

#include "platform/ntdll/object.h"
#include "platform/ntdll/sync.h"

namespace platform {

RequestEnd io_request(LPOVERLAPPED overlapped,
                      const std::function<NTSTATUS(HANDLE event, PIO_STATUS_BLOCK iosb)>& issue) {
    if (overlapped) {
        // The count is zeroed and Internal marked pending before the call. The release store makes
        // GetOverlappedResult's acquire load see pending, with the count already 0, until the
        // kernel writes the final status.
        std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(0, std::memory_order_relaxed);
        std::atomic_ref<ULONG_PTR>(overlapped->Internal)
            .store(STATUS_PENDING, std::memory_order_release);
        const NTSTATUS status =
            issue(overlapped->hEvent, reinterpret_cast<PIO_STATUS_BLOCK>(&overlapped->Internal));
        if (status == STATUS_PENDING) return {status, 0};
        return {
            status,
            std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load(std::memory_order_relaxed)};
    }
    // An event of the request's own, which no other request on the handle can take the signal of,
    // as it could the handle's.
    HANDLE event = nullptr;
    NTSTATUS status = NtCreateEvent(&event, EVENT_ALL_ACCESS, nullptr, NotificationEvent, FALSE);
    if (!NT_SUCCESS(status)) return {status, 0};
    IO_STATUS_BLOCK iosb{};
    status = issue(event, &iosb);
    // Only a pending call is waited on. Its final status comes from the status block, not from the
    // call's return.
    if (status == STATUS_PENDING) {
        NtWaitForSingleObject(event, FALSE, nullptr);
        status = iosb.Status;
    }
    NtClose(event);
    return {status, iosb.Information};
}

}  // namespace platform
