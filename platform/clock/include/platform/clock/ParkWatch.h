#pragma once

#include <atomic>

namespace platform::clock {

// Tests: *flag shows whether the calling thread is parked in a clock wait,
// so a helper can move manual time only while that thread waits on it.
// Null stops it.
void watchParking(std::atomic<bool>* flag);

}  // namespace platform::clock
