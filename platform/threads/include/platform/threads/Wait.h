#pragma once

#include <cstdint>

// Shared by every waitable object of the threads layer.
namespace platform {

// A time-out meaning "wait without limit" (the bits of a signed -1).
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds on a monotonic clock, wrapping at 2^32 like a tick count.
uint32_t tickCountMs();

// Suspends the calling thread for at least ms milliseconds.
void sleepMs(uint32_t ms);

// The kernel's id of the calling thread.
uint32_t currentThreadId();

}  // namespace platform
