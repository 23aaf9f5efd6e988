#pragma once

namespace platform::clock {

// Once the calling thread unregisters as a simulation thread it still counts
// until it next parks in a clock wait or ends: what it does on its way out
// (the signal a thread joining it waits on) is then not passed by a step.
// Only for a thread that never blocks on anything but the clock after
// unregistering (a pooled thread whose joiner waits on the clock).
void countUntilThreadEnds();

}  // namespace platform::clock
