// Test support for threads: a gate that a thread waits at until the test opens it, a record
// of (drawing, state) calls, and a wait for a condition. Every wait gives up after a long,
// real-time guard so that a fault fails the test instead of hanging it; no test measures
// time with them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class QorPrFile;

namespace sync_test {

constexpr auto kGuard = std::chrono::seconds(60);

class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Waits until the gate is open; false after the guard time.
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kGuard, [&] { return open_; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls `done` every millisecond; false when it is still false after the guard time.
inline bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// (drawing, state) pairs in the order they came, from any thread.
class Calls {
public:
    void Add(QorPrFile* drawing, int32_t state) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(drawing, state);
    }
    std::vector<std::pair<QorPrFile*, int32_t>> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<int32_t> StatesOf(QorPrFile* drawing) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int32_t> out;
        for (const auto& [d, s] : calls_) {
            if (d == drawing) out.push_back(s);
        }
        return out;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<QorPrFile*, int32_t>> calls_;
};

}  // namespace sync_test
