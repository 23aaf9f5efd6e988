#pragma once

#include <atomic>

namespace platform::clock {

// Tests: *flag shows whether the calling thread is parked in a clock wait,
// so a helper can move manual time only while that thread waits on it. It is
// notified when it turns true, so the helper can block in flag->wait(false).
// Null stops it.
void watchParking(std::atomic<bool>* flag);

// The calling thread's next park calls hook(arg) once, on that thread, just
// before it sleeps: its wait is registered and the clock's lock let go, so
// time cannot pass the wait unseen. A null hook clears it. A driver of a
// simulation hands the rest of its work to another thread there.
void onNextPark(void (*hook)(void*), void* arg);

}  // namespace platform::clock
