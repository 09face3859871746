// The one readiness loop of the process's connections (epoll).
//
// Promised behaviour:
// - A connection is added once (Add) and armed (Arm) while no caller of this process reads
//   it. An armed connection is reported each time new bytes arrive (edge-triggered), so
//   reading needs no arming again; a report that finds its reader role held tells the holder
//   to read on (Connection::OnReadable). Remove forgets it; a report that races with it
//   finds nothing.
// - The loop runs as tasks of the RPC pool, the leaders, each waiting for a report. On a
//   report a leader takes the ready connection's reader role. When what it read holds an
//   incoming call, it hands leadership on first (to a leader already waiting, else to a new
//   pool task) and runs the call itself, so a call runs on the thread that read it and no
//   thread waits for an idle connection. After the call the thread leads again while fewer
//   than kMaxLeaders do, so calls that overlap find leaders waiting and no thread is woken
//   for a hand-off. A leader that got no report for RpcPool::kIdleMs ends, all but one.
// - While the thread runs the call, its connection is held (connection.h); one watchdog
//   thread ends a hold whose call runs long (Connection::HoldCheck).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace com::remote {

class Connection;

class Poller {
public:
    static Poller& Instance();  // never destroyed

    bool Add(const std::shared_ptr<Connection>& c, int fd, uint64_t* key);
    void Arm(int fd, uint64_t key, bool on);
    void Remove(int fd, uint64_t key);

    // For a thread that read an incoming call as the leader: a new leader takes over.
    void HandOff();
    // The watchdog asks c for HoldCheck when its hold is due, and again while it goes on.
    void Watch(const std::shared_ptr<Connection>& c);

private:
    static constexpr int kMaxLeaders = 8;

    Poller();
    void Lead();
    void Watchdog();

    int epfd_ = -1;
    std::atomic<int> leaders_{0};  // threads in Lead that have not handed off
    std::atomic<int> waiting_{0};  // of them, those in epoll_wait
    std::mutex mutex_;
    std::unordered_map<uint64_t, std::weak_ptr<Connection>> connections_;  // guarded by mutex_
    uint64_t nextKey_ = 1;                                                 // guarded by mutex_

    struct Held {
        std::weak_ptr<Connection> connection;
        std::chrono::steady_clock::time_point due;
    };
    std::mutex holdMutex_;
    std::condition_variable holdWork_;
    std::vector<Held> held_;  // guarded by holdMutex_
    bool watchdog_ = false;   // guarded by holdMutex_: its thread runs
    bool dozing_ = false;     // guarded by holdMutex_: it waits with nothing held
};

namespace detail {
// True on the thread that leads the loop now (and has not handed off).
bool IsPollLeader();
}  // namespace detail

}  // namespace com::remote
