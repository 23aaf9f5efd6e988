/*
 * Holds the platform's 1 ms timer period from the first begin to the last matching end by counting
 * holders; the flags only accumulate and are never cleared.
 */
#include "controlpanel/TimerResolution.h"

#include "platform/timers/Timers.h"

namespace controlpanel {

namespace {
uint32_t gCount = 0;
uint32_t gFlags = 0;
}  // namespace

void beginTimerPeriod(uint32_t flags) {
    gFlags |= flags;
    if (gCount == 0) platform::timers::beginPeriod(1);
    ++gCount;
}

void endTimerPeriod() {
    if (gCount == 0) return;
    if (--gCount == 0) platform::timers::endPeriod(1);
}

uint32_t timerPeriodCount() { return gCount; }
uint32_t timerPeriodFlags() { return gFlags; }

}  // namespace controlpanel
