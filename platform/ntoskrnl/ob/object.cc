/*
 * Each kernel object is one 16-byte-aligned block: a Header in front of a zeroed body. The header
 * holds the object's pointer count and handle count. When the last pointer reference is dropped,
 * the type's destroy routine runs at once at PASSIVE_LEVEL, or on a single reaper thread when IRQL
 * is raised. When the last handle closes, the type's hook runs first, and then the namespace gets
 * a chance to remove the object's name.
 */
#include "platform/ntoskrnl/ob/object.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/ntoskrnl/ex/freed_memory.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/ob/header.h"
#include "platform/ntoskrnl/ob/namespace.h"

namespace ntoskrnl::ob {
namespace {

constexpr std::align_val_t kAlignment{16};

void destroy_now(void* body) {
    Header* header = header_of(body);
    header->type->destroy(body);
    check_freed_memory(body, header->body_size, "object", header->type->name);
    header->~Header();
    ::operator delete(header, kAlignment);
}

// Objects whose last reference went at a raised IRQL, destroyed by one worker thread.
class Reaper {
  public:
    void add(void* body) {
        std::lock_guard guard(lock_);
        if (!started_) {
            // The worker starts on the first object queued and is detached; it never returns.
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        queue_.push_back(body);
        wake_.notify_one();
    }

  private:
    [[noreturn]] void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return !queue_.empty(); });
            void* body = queue_.front();
            queue_.pop_front();
            // The lock is released while an object is destroyed, so add can queue more objects
            // meanwhile, including from inside a destroy routine.
            guard.unlock();
            destroy_now(body);
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<void*> queue_;
    bool started_ = false;
};

Reaper& reaper() {
    static Reaper* instance = new Reaper;
    return *instance;
}

}  // namespace

void* create_object(POBJECT_TYPE type, size_t body_size) {
    void* block = ::operator new(kHeaderSize + body_size, kAlignment);
    auto* header = new (block) Header;
    header->type = type;
    header->body_size = body_size;
    void* body = static_cast<char*>(block) + kHeaderSize;
    std::memset(body, 0, body_size);
    return body;
}

POBJECT_TYPE type_of(const void* body) {
    return header_of(body)->type;
}

void reference(void* body) {
    header_of(body)->pointers.fetch_add(1, std::memory_order_relaxed);
}

void dereference(void* body) {
    Header* header = header_of(body);
    // left is the count after this drop: zero destroys the object, and a negative count means more
    // drops than references.
    const long left = header->pointers.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left > 0) return;
    if (left < 0) bug_check("REFERENCE_BY_POINTER", header->type->name);
    if (current_thread()->irql > PASSIVE_LEVEL)
        reaper().add(body);
    else
        destroy_now(body);
}

long pointer_count(const void* body) {
    return header_of(body)->pointers.load(std::memory_order_relaxed);
}

void handle_opened(void* body) {
    header_of(body)->handles.fetch_add(1, std::memory_order_relaxed);
}

void handle_closed(void* body) {
    Header* header = header_of(body);
    // fetch_sub returns the count before the drop, so 1 means this was the last handle.
    if (header->handles.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (header->type->last_handle_closed) header->type->last_handle_closed(body);
    ob::last_handle_closed(body);
}

long handle_count(const void* body) {
    return header_of(body)->handles.load(std::memory_order_relaxed);
}

}  // namespace ntoskrnl::ob

using namespace ntoskrnl;

extern "C" LONG_PTR FASTCALL ObfDereferenceObject(PVOID Object) {
    // The returned count is read before the drop and assumes no concurrent change; for example, an
    // object with 3 references returns 2.
    const long left = ob::pointer_count(Object) - 1;
    ob::dereference(Object);
    return left;
}
