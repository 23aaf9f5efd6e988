#pragma once

#include <atomic>

namespace platform::clock {

// Tests: *flag shows whether the calling thread is parked in a clock wait,
// so a helper can move manual time only while that thread waits on it. It is
// notified when it turns true, so the helper can block in flag->wait(false).
// Null stops it.
void watchParking(std::atomic<bool>* flag);

}  // namespace platform::clock
