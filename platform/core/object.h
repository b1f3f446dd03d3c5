// The process's handle table: every user-mode HANDLE names one Object, whether the kernel's (a
// file, an event, a registry key) or a DLL's own (a device information list, a crypt provider).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/win32.h"

namespace platform {

class Object {
  public:
    virtual ~Object() = default;
    // Its handle is closed: called once, when the handle has left the table and whoever closed it
    // still holds the object.
    virtual void close() {}
};

// An object a thread can wait on (NtWaitForSingleObject).
class Waitable : public Object {
  public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    // True when the object became signalled before until (none: no limit); a satisfied wait on an
    // auto-reset object consumes the signal.
    virtual bool wait(Deadline until) = 0;
};

HANDLE handle_insert(std::shared_ptr<Object> object);
// Drops the handle from the table; false when it names nothing.
bool handle_erase(HANDLE handle);

// The object behind handle, or null.
std::shared_ptr<Object> handle_lookup(HANDLE handle);
// The object behind handle if it is of kind T; otherwise null with ERROR_INVALID_HANDLE set.
template <class T>
std::shared_ptr<T> handle_get(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<T>(handle_lookup(handle));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace platform
