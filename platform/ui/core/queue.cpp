/*
 * Gives each thread a locked queue of posted messages: a sender finds the target thread's queue
 * through QueueFor and appends, and the owner takes from the front, so order is kept.
 */
#include "platform/ui/core/queue.h"

#include <unordered_map>

#include "platform/ui/backend.h"
#include "platform/ui/core/registry.h"
#include "platform/win/sync.h"

namespace ui::detail {

void ThreadQueue::Post(const ::MSG& msg) {
    {
        win::CheckedLock lock(mu_);
        messages_.push_back(msg);
    }
    // Called once the message is in place and the lock is released, so a woken thread finds it and
    // the backend does not run under mu_.
    CurrentBackend().Wake();
}

bool ThreadQueue::TakePosted(::MSG& msg, bool remove) {
    win::CheckedLock lock(mu_);
    if (messages_.empty()) return false;
    msg = messages_.front();
    if (remove) messages_.pop_front();
    return true;
}

bool ThreadQueue::Empty() {
    win::CheckedLock lock(mu_);
    return messages_.empty();
}

ThreadQueue& QueueFor(std::thread::id thread) {
    static win::CheckedMutex mu{"queue.cpp's mu"};
    static auto* queues = new std::unordered_map<std::thread::id, std::unique_ptr<ThreadQueue>>;
    win::CheckedLock lock(mu);
    auto& slot = (*queues)[thread];
    if (!slot) slot = std::make_unique<ThreadQueue>();
    return *slot;
}

ThreadQueue& CurrentQueue() {
    // Cached per thread, so the table is searched once. The pointer stays valid because entries
    // are never erased.
    thread_local ThreadQueue* queue = &QueueFor(std::this_thread::get_id());
    return *queue;
}

}  // namespace ui::detail
