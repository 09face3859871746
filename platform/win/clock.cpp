/*
 * Maps the steady clock to virtual milliseconds and turns virtual waits into real deadlines. One
 * process-wide state holds a pair of bases and a scale; reading the time and changing the scale
 * take its mutex, while deadlines read just the atomic scale. Sleep and the tick counts sit on
 * top.
 */
#include "platform/win/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace win::clock {
namespace {

// Virtual time = virtualBase + (now - realBase) * scale; rebased whenever the scale changes
// so that virtual time never jumps backwards.
struct State {
    std::mutex mu;
    RealTime realBase = std::chrono::steady_clock::now();
    double virtualBaseMs = 0.0;
    std::atomic<double> scale{1.0};
};

State& state() {
    static State s;
    return s;
}

// The caller holds mu, since both bases must come from the same rebase. With a virtual base of 500
// ms and scale 100, 2 real ms later gives 700.
double virtualNowLocked(State& s, RealTime now) {
    std::chrono::duration<double, std::milli> real = now - s.realBase;
    return s.virtualBaseMs + real.count() * s.scale.load(std::memory_order_relaxed);
}

}  // namespace

uint64_t NowMs() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return static_cast<uint64_t>(virtualNowLocked(s, std::chrono::steady_clock::now()));
}

// The deadline is fixed at the current scale: 60000 ms at scale 1000 is 60 real ms, and a later
// scale change does not move it.
RealTime DeadlineAfter(uint64_t ms) {
    double scale = state().scale.load(std::memory_order_relaxed);
    std::chrono::duration<double, std::milli> real(static_cast<double>(ms) / scale);
    auto now = std::chrono::steady_clock::now();
    // Clamp far deadlines so the arithmetic cannot overflow.
    if (real > std::chrono::hours(24 * 365)) real = std::chrono::hours(24 * 365);
    return now + std::chrono::duration_cast<std::chrono::nanoseconds>(real);
}

std::chrono::nanoseconds RealLeft(RealTime deadline) {
    auto now = std::chrono::steady_clock::now();
    if (deadline <= now) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
}

double SetTimeScale(double scale) {
    // The negated test also turns NaN into 1.0.
    if (!(scale > 0)) scale = 1.0;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto now = std::chrono::steady_clock::now();
    // Needs the old real base and old scale, so it runs before both are replaced.
    s.virtualBaseMs = virtualNowLocked(s, now);
    s.realBase = now;
    return s.scale.exchange(scale);
}

double TimeScale() { return state().scale.load(); }

}  // namespace win::clock

void Sleep(DWORD ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    if (ms == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_until(win::clock::DeadlineAfter(ms));
}

DWORD GetTickCount() { return static_cast<DWORD>(win::clock::NowMs()); }
ULONGLONG GetTickCount64() { return win::clock::NowMs(); }
