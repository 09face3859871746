#include "platform/com/remote/rpc_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/win/clock.h"

namespace com::remote {

struct RpcPool::State {
    mutable std::mutex mutex;
    std::condition_variable work;             // tasks arrived
    std::condition_variable idle;             // a task ended
    std::deque<std::function<void()>> tasks;  // guarded by mutex
    int threads = 0;                          // guarded by mutex
    int idleThreads = 0;                      // guarded by mutex
    int running = 0;                          // guarded by mutex
    std::atomic<int> parked{0};               // running tasks in a Parked scope
};

RpcPool& RpcPool::Instance() {
    static auto* pool = new RpcPool();
    return *pool;
}

RpcPool::State& RpcPool::S() const {
    static auto* state = new State();
    return *state;
}

void RpcPool::Submit(std::function<void()> task) {
    State& s = S();
    bool start = false;
    {
        std::lock_guard lock(s.mutex);
        s.tasks.push_back(std::move(task));
        // Each idle thread takes one queued task; a task beyond them gets a thread of its own.
        if (s.tasks.size() > static_cast<size_t>(s.idleThreads) && s.threads < kMaxThreads) {
            ++s.threads;
            start = true;
        }
    }
    if (!start) {
        s.work.notify_one();
        return;
    }
    try {
        std::thread([&s] {
            std::unique_lock lock(s.mutex);
            for (;;) {
                if (s.tasks.empty()) {
                    ++s.idleThreads;
                    bool woke = s.work.wait_until(lock, win::clock::DeadlineAfter(kIdleMs),
                                                  [&] { return !s.tasks.empty(); });
                    --s.idleThreads;
                    if (!woke) break;
                    continue;
                }
                std::function<void()> task = std::move(s.tasks.front());
                s.tasks.pop_front();
                ++s.running;
                lock.unlock();
                try {
                    task();
                } catch (...) {
                    // Tasks do not throw; nothing could report it here.
                }
                task = nullptr;
                lock.lock();
                --s.running;
                s.idle.notify_all();
            }
            --s.threads;
            s.idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(s.mutex);
        --s.threads;  // the task waits for another thread
    }
}

bool RpcPool::Drain(unsigned timeoutMs) {
    State& s = S();
    const auto deadline = win::clock::DeadlineAfter(timeoutMs);
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.tasks.empty() && s.running == s.parked.load()) return true;
        if (win::clock::RealLeft(deadline).count() == 0) return false;
        // Parking is not announced: look again now and then.
        s.idle.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                       std::chrono::milliseconds(10)));
    }
}

RpcPool::Parked::Parked() { RpcPool::Instance().S().parked.fetch_add(1); }
RpcPool::Parked::~Parked() { RpcPool::Instance().S().parked.fetch_sub(1); }

int RpcPool::Threads() const {
    std::lock_guard lock(S().mutex);
    return S().threads;
}

}  // namespace com::remote
