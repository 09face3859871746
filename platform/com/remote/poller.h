// The one readiness loop of the process's connections (epoll).
//
// Promised behaviour:
// - A connection is added once (Add) and armed (Arm) whenever nobody reads it; one arming
//   gives one readiness report (EPOLLONESHOT). Remove forgets it; a report that races with it
//   finds nothing.
// - The loop runs as a task of the RPC pool, the leader. On a report it takes the ready
//   connection's reader role (Connection::OnReadable). When what it read holds an incoming
//   call, it hands leadership on first (to a leader already waiting, else to a new pool
//   task) and runs the call itself, so a call runs on the thread that read it and no thread
//   waits for an idle connection. After the call the thread leads again while fewer than
//   kMaxLeaders do, so a steady flow of calls alternates between two threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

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

private:
    static constexpr int kMaxLeaders = 2;

    Poller();
    void Lead();

    int epfd_ = -1;
    std::atomic<int> leaders_{0};  // threads in Lead that have not handed off
    std::atomic<int> waiting_{0};  // of them, those in epoll_wait
    std::mutex mutex_;
    std::unordered_map<uint64_t, std::weak_ptr<Connection>> connections_;  // guarded by mutex_
    uint64_t nextKey_ = 1;                                                  // guarded by mutex_
};

namespace detail {
// True on the thread that leads the loop now (and has not handed off).
bool IsPollLeader();
}  // namespace detail

}  // namespace com::remote
