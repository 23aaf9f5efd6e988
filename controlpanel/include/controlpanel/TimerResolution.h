#pragma once

#include <cstdint>

// The applet's hold on the 1 ms system timer resolution, counted: the first
// begin raises it, the last end lets it go. One UI thread only.
namespace controlpanel {

// ORs flags into the process-wide word.
void beginTimerPeriod(uint32_t flags);
// Nothing at a count of 0.
void endTimerPeriod();
uint32_t timerPeriodCount();
uint32_t timerPeriodFlags();

}  // namespace controlpanel
