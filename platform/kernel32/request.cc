#include "platform/kernel32/request.h"

#include <atomic>

#include "platform/ntdll/object.h"
#include "platform/ntdll/sync.h"

namespace platform {
namespace {

// The thread's own event, which its requests without an OVERLAPPED record end on: another
// request on the same handle cannot take its signal, as it could the handle's.
class ThreadEvent {
  public:
    ThreadEvent() { NtCreateEvent(&event_, EVENT_ALL_ACCESS, nullptr, NotificationEvent, FALSE); }
    ~ThreadEvent() { NtClose(event_); }
    HANDLE get() const { return event_; }

  private:
    HANDLE event_ = nullptr;
};

HANDLE thread_event() {
    thread_local ThreadEvent event;
    return event.get();
}

}  // namespace

RequestEnd io_request(LPOVERLAPPED overlapped,
                      const std::function<NTSTATUS(HANDLE event, PIO_STATUS_BLOCK iosb)>& issue) {
    if (overlapped) {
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
    IO_STATUS_BLOCK iosb{};
    const HANDLE event = thread_event();
    NTSTATUS status = issue(event, &iosb);
    if (status == STATUS_PENDING) {
        NtWaitForSingleObject(event, FALSE, nullptr);
        status = iosb.Status;
    }
    return {status, iosb.Information};
}

}  // namespace platform
