// An I/O request as kernel32 makes it: with the caller's OVERLAPPED record as its status block
// (marked pending first, as the record's owner expects; the kernel resets and signals the
// record's event), or with a status block and an event of kernel32's own, waited for when the
// request pends.
#pragma once

#include <functional>

#include "platform/ddk/io.h"
#include "platform/win32.h"

namespace platform {

struct RequestEnd {
    NTSTATUS status;
    ULONG_PTR information;  // what the status block says was moved; 0 while it pends
};

// issue makes the Nt call with the event and status block it is given.
RequestEnd io_request(LPOVERLAPPED overlapped,
                      const std::function<NTSTATUS(HANDLE event, PIO_STATUS_BLOCK iosb)>& issue);

}  // namespace platform
