// Internal to platform/ui: the message queue of one thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/messages.h"

namespace ui::detail {

class ThreadQueue {
public:
    // Any thread.
    void Post(const MSG& msg);
    void PostQuit(int exitCode);
    // The owning thread: the next posted message (WM_QUIT is not one).
    bool TakePosted(MSG& msg, bool remove);
    // The owning thread: WM_QUIT when a quit is pending.
    bool TakeQuit(MSG& msg, bool remove);
    bool Empty();

    // The owning thread only.
    std::shared_ptr<ExternalMessageSource> external;

private:
    std::mutex mu_;
    std::deque<MSG> messages_;  // guarded by mu_
    bool quit_ = false;         // guarded by mu_
    int quitCode_ = 0;          // guarded by mu_
};

// The queue of a thread; made on first use and kept for the process's life.
ThreadQueue& QueueFor(std::thread::id thread);
ThreadQueue& CurrentQueue();

}  // namespace ui::detail
