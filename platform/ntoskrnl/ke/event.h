// The kernel's event objects that user mode creates (NtCreateEvent) and names by handles of the
// process's table; the I/O manager signals one when a request that names it completes.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/core/object.h"

namespace ntoskrnl {

class Event : public platform::Waitable {
  public:
    Event(bool manual_reset, bool initial_state);
    // Each gives the state the event had.
    bool set();
    bool reset();
    bool wait(Deadline until) override;

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    const bool manual_reset_;
    bool signalled_;
};

// The event behind a handle of the process's table; null when it names none.
std::shared_ptr<Event> event_of(HANDLE handle);
// Signals the event behind handle; false when handle names no event.
bool signal_event(HANDLE handle);

}  // namespace ntoskrnl
