#include "platform/win/threadpool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/win/clock.h"
#include "platform/win/sync.h"

// Design notes.
//
// A worker is either running an item, or idle (waiting on cv), or claimed: an idle worker for
// which a queued item in `ready` is meant. Invariants, all under mu:
//  1. idle counts the waiting workers that are not claimed; ready.size() counts the claimed
//     ones. A new item takes an unclaimed idle worker, or a new thread, or (a default item
//     at the limit) a place in `backlog`.
//  2. A worker that finishes a default item first takes the oldest backlog item, so backlog
//     drains at the limit's pace; a worker that finishes a long item takes backlog only when
//     shortRunning is below the limit.
//  3. A waiting worker that wakes to an empty `ready` after its idle time-out is unclaimed and
//     may end.

namespace {

constexpr uint64_t kIdleMs = 30000;

struct Item {
    LPTHREAD_START_ROUTINE function;
    LPVOID context;
    bool isLong;
};

struct Pool {
    win::CheckedMutex mu{"the thread pool's mu"};
    std::condition_variable_any cv;
    std::deque<Item> ready QOR_GUARDED_BY(mu);
    std::deque<Item> backlog QOR_GUARDED_BY(mu);
    int idle QOR_GUARDED_BY(mu) = 0;
    int shortRunning QOR_GUARDED_BY(mu) = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: workers may outlive static destruction
    return *p;
}

void run(const Item& item) {
    try {
        item.function(item.context);
    } catch (...) {
        // Exceptions do not cross the pool thread's edge.
    }
}

void worker(Item first) {
    Pool& p = pool();
    Item item = first;
    for (;;) {
        run(item);
        win::CheckedUniqueLock lk(p.mu);
        if (!item.isLong) --p.shortRunning;
        if (!p.backlog.empty() && p.shortRunning < win::kDefaultWorkLimit) {
            item = p.backlog.front();
            p.backlog.pop_front();
            ++p.shortRunning;
            continue;
        }
        ++p.idle;
        for (;;) {
            bool timedOut = p.cv.wait_until(lk, win::clock::DeadlineAfter(kIdleMs)) ==
                            std::cv_status::timeout;
            if (!p.ready.empty()) break;
            if (timedOut) {
                --p.idle;
                return;
            }
        }
        item = p.ready.front();  // counted in shortRunning when it was queued
        p.ready.pop_front();
    }
}

}  // namespace

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, LPVOID context, ULONG flags) {
    if (function == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Item item{function, context, (flags & WT_EXECUTELONGFUNCTION) != 0};
    Pool& p = pool();
    win::CheckedUniqueLock lk(p.mu);
    if (!item.isLong && p.shortRunning >= win::kDefaultWorkLimit) {
        p.backlog.push_back(item);
        return TRUE;
    }
    if (!item.isLong) ++p.shortRunning;
    if (p.idle > 0) {
        --p.idle;
        p.ready.push_back(item);
        lk.unlock();
        p.cv.notify_one();
        return TRUE;
    }
    try {
        std::thread(worker, item).detach();
    } catch (...) {
        if (!item.isLong && --p.shortRunning > 0) {
            p.backlog.push_back(item);  // runs when a running default item ends
            return TRUE;
        }
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
