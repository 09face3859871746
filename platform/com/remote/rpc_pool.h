// The pool of RPC threads that runs incoming calls and the remoting layer's deferred work.
//
// Promised behaviour:
// - Submit never blocks and never runs the task on the calling thread. A task runs at once on
//   an idle thread; when none is idle, a new thread is started (up to kMaxThreads), so a task
//   that waits for another one (a call that calls back into this process) does not starve it.
//   Past kMaxThreads tasks wait in order for a thread.
// - A thread that found no work for kIdleMs (win::clock) ends.
// - Tasks must not throw; an exception is caught and dropped at the thread's edge.
// - Drain waits (bounded) until the queue is empty and no task runs but those parked (a
//   Parked scope: a task that waits for work of its own, as the readiness loop does); for
//   orderly ends and tests.
#pragma once

#include <functional>

namespace com::remote {

class RpcPool {
public:
    static constexpr int kMaxThreads = 256;
    static constexpr unsigned kIdleMs = 10000;

    static RpcPool& Instance();  // never destroyed

    void Submit(std::function<void()> task);
    // True when the pool became idle within timeoutMs.
    bool Drain(unsigned timeoutMs);
    class Parked {
    public:
        Parked();
        ~Parked();
        Parked(const Parked&) = delete;
        Parked& operator=(const Parked&) = delete;
    };
    int Threads() const;

private:
    RpcPool() = default;
    struct State;
    State& S() const;
};

}  // namespace com::remote
