// The one clock behind every wait, sleep, timer and tick of the system.
//
// Virtual milliseconds run at `scale` times real time. Production code never changes the
// scale (1.0); a test may speed time up so that a 60000 ms time-out passes in milliseconds.
// The scale is process-wide and should be set before the threads under test start.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/win/types.h"

namespace win::clock {

using RealTime = std::chrono::steady_clock::time_point;

// Virtual milliseconds since the process started. Monotonic.
uint64_t NowMs();

// The real time point at which `ms` virtual milliseconds from now have passed.
RealTime DeadlineAfter(uint64_t ms);

// Real time left until a deadline, never negative.
std::chrono::nanoseconds RealLeft(RealTime deadline);

// Test only: virtual milliseconds per real millisecond (> 0). Returns the previous scale.
double SetTimeScale(double scale);
double TimeScale();

// Sets the scale for the lifetime of a test scope and restores it afterwards.
class ScopedTimeScale {
public:
    explicit ScopedTimeScale(double scale) : previous_(SetTimeScale(scale)) {}
    ~ScopedTimeScale() { SetTimeScale(previous_); }
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

private:
    double previous_;
};

}  // namespace win::clock

// Sleep and tick counts on the clock above.
void Sleep(DWORD ms);
DWORD GetTickCount();  // 32 bits, wraps after 49.7 days
ULONGLONG GetTickCount64();
