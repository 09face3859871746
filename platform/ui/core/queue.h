// Internal to platform/ui: the message queue of one thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/messages.h"
#include "platform/win/sync.h"

namespace ui::detail {

class ThreadQueue {
public:
    // Any thread.
    void Post(const ::MSG& msg);
    // The owning thread: the next posted message.
    bool TakePosted(::MSG& msg, bool remove);
    bool Empty();

private:
    win::CheckedMutex mu_{"a message queue's mu_"};
    std::deque<::MSG> messages_ QOR_GUARDED_BY(mu_);
};

// The queue of a thread; made on first use and kept for the process's life.
ThreadQueue& QueueFor(std::thread::id thread);
ThreadQueue& CurrentQueue();

}  // namespace ui::detail
