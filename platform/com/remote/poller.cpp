/*
 * Watches the connections' sockets with one epoll instance, on which leader tasks of the RPC pool
 * wait. A leader takes one report, looks the connection up by key and calls its OnReadable;
 * HandOff gives the role up so that another can wait instead, and the thread may lead again once
 * OnReadable returns. Separately, Watch queues a connection's hold for a watchdog thread, which
 * calls HoldCheck when it is due. mutex_ guards the connection table, holdMutex_ the holds, and
 * the leader counts are atomic.
 */
#include "platform/com/remote/poller.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/com/remote/connection.h"
#include "platform/com/remote/rpc_pool.h"

namespace com::remote {

namespace {
// True while this thread has one of the places counted in leaders_. HandOff clears it, and Lead
// reads it after OnReadable to learn whether the role is gone.
thread_local bool t_leader = false;
}  // namespace

namespace detail {
bool IsPollLeader() { return t_leader; }
}  // namespace detail

Poller& Poller::Instance() {
    // Never deleted, so leader and watchdog threads still running at process exit keep a valid
    // object.
    static auto* poller = new Poller();
    return *poller;
}

Poller::Poller() : epfd_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epfd_ < 0) return;
    leaders_.fetch_add(1);
    RpcPool::Instance().Submit([this] { Lead(); });
}

bool Poller::Add(const std::shared_ptr<Connection>& c, int fd, uint64_t* key) {
    if (epfd_ < 0) return false;
    {
        std::lock_guard lock(mutex_);
        *key = nextKey_++;
        // Entered before epoll knows the socket, so that a report can find its connection. The
        // entry is a weak reference and does not keep the connection alive.
        connections_[*key] = c;
    }
    epoll_event ev{};
    ev.events = 0;  // armed when nobody reads it
    ev.data.u64 = *key;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    std::lock_guard lock(mutex_);
    connections_.erase(*key);
    return false;
}

void Poller::Arm(int fd, uint64_t key, bool on) {
    epoll_event ev{};
    ev.events = on ? (EPOLLIN | EPOLLRDHUP | EPOLLET) : 0;
    ev.data.u64 = key;
    // EPOLL_CTL_MOD checks the socket afresh, so bytes that came before arming are reported too,
    // although the edge-triggered mode otherwise reports only new arrivals.
    epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
}

// A report already taken from epoll may still carry this key; Lead then finds no entry and drops
// it.
void Poller::Remove(int fd, uint64_t key) {
    epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(mutex_);
    connections_.erase(key);
}

// With one leader and none waiting, leaders_ goes from 1 to 0 and back to 1 for the task submitted
// here, which is counted before it runs. On a thread that does not lead, the call changes nothing.
void Poller::HandOff() {
    if (!t_leader) return;
    t_leader = false;
    leaders_.fetch_sub(1);
    // Another leader that waits already takes the next report; else a new one starts.
    if (waiting_.load() == 0) {
        leaders_.fetch_add(1);
        RpcPool::Instance().Submit([this] { Lead(); });
    }
}

void Poller::Watch(const std::shared_ptr<Connection>& c) {
    bool start = false, wake = false;
    {
        std::lock_guard lock(holdMutex_);
        held_.push_back(
            {c, std::chrono::steady_clock::now() + std::chrono::microseconds(Connection::kHoldUs)});
        wake = dozing_;
        dozing_ = false;
        if (!watchdog_) start = watchdog_ = true;
    }
    if (wake) holdWork_.notify_one();
    if (!start) return;
    try {
        std::thread([this] { Watchdog(); }).detach();
    } catch (const std::system_error&) {
        // No thread: the holds end now, and the next Watch tries again.
        std::vector<Held> held;
        {
            std::lock_guard lock(holdMutex_);
            watchdog_ = false;
            held.swap(held_);
        }
        for (Held& h : held)
            if (auto conn = h.connection.lock())
                while (conn->HoldCheck())
                    std::this_thread::sleep_for(std::chrono::microseconds(Connection::kHoldUs));
    }
}

void Poller::Watchdog() {
    std::unique_lock lock(holdMutex_);
    for (;;) {
        if (held_.empty()) {
            dozing_ = true;
            holdWork_.wait(lock, [&] { return !held_.empty(); });
            continue;
        }
        auto due = held_.front().due;
        for (const Held& h : held_) due = std::min(due, h.due);
        if (std::chrono::steady_clock::now() < due) {
            // Watch does not notify this wait, as dozing_ is false; an entry added meanwhile is
            // seen when the wait ends and the minimum is taken anew.
            holdWork_.wait_until(lock, due);
            continue;
        }
        std::vector<Held> ready;
        auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < held_.size();) {
            if (held_[i].due <= now) {
                ready.push_back(std::move(held_[i]));
                // The last entry fills the gap and i stays, so that entry is tested next. This
                // mixes the order of held_, which is why the earliest due time is searched for
                // above.
                held_[i] = std::move(held_.back());
                held_.pop_back();
            } else {
                ++i;
            }
        }
        // HoldCheck runs without holdMutex_, so Watch can add holds meanwhile. Holds that go on
        // are queued again afterwards with the time it answered.
        lock.unlock();
        std::vector<Held> again;
        for (Held& h : ready) {
            auto conn = h.connection.lock();
            if (!conn) continue;
            if (auto next = conn->HoldCheck()) again.push_back({h.connection, *next});
        }
        lock.lock();
        for (Held& h : again) held_.push_back(std::move(h));
    }
}

void Poller::Lead() {
    t_leader = true;
    for (;;) {
        epoll_event ev{};
        int n;
        {
            RpcPool::Parked parked;
            waiting_.fetch_add(1);
            n = epoll_wait(epfd_, &ev, 1, static_cast<int>(RpcPool::kIdleMs));
            waiting_.fetch_sub(1);
        }
        if (n < 0 && errno != EINTR) {
            t_leader = false;  // the loop cannot go on; a new leader tries again
            usleep(10000);
            // leaders_ is left as it is: the submitted task takes over this thread's place.
            RpcPool::Instance().Submit([this] { Lead(); });
            return;
        }
        if (n == 0) {
            // Nothing came for a while: all leaders but one end.
            int now = leaders_.load();
            // A failed exchange reloads now, so of two leaders that time out together at 2, one
            // ends and the other sees 1 and stays. now above 1 after the loop means this thread
            // gave up its place.
            while (now > 1 && !leaders_.compare_exchange_weak(now, now - 1)) {
            }
            if (now > 1) {
                t_leader = false;
                return;
            }
            continue;
        }
        if (n == 1) {
            std::shared_ptr<Connection> c;
            {
                std::lock_guard lock(mutex_);
                auto it = connections_.find(ev.data.u64);
                if (it != connections_.end()) c = it->second.lock();
            }
            if (c) c->OnReadable((ev.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
        }
        if (t_leader) continue;
        // This thread ran a call after handing off: it leads again while few do.
        if (leaders_.fetch_add(1) >= kMaxLeaders) {
            leaders_.fetch_sub(1);
            return;
        }
        t_leader = true;
    }
}

}  // namespace com::remote
