#pragma once

// Waits for a state the program reaches while time of the system's clock
// (platform/clock) passes; for tests that link platform_clock.

#include <cstdint>

#include "platform/clock/Clock.h"

namespace testsupport {

// True once p() holds, looked at every stepMs of the clock; false when
// limitMs of it passed first. On the manual clock the caller's wait is what
// moves time (a simulation thread of runSimulated, or the thread that drives
// the clock), so the bound is one of simulated time.
template <class Pred>
bool eventuallyOnClock(Pred p, uint64_t limitMs, uint64_t stepMs = 1) {
    for (uint64_t waited = 0; !p(); waited += stepMs) {
        if (waited >= limitMs) return p();
        platform::clock::sleepMs(stepMs);
    }
    return true;
}

}  // namespace testsupport
