#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock/Clock.h"
#include "platform/threads/Wait.h"

namespace platform::detail {

// Waits on cond (with lock held) until ready() or the time-out passes on the
// system clock; returns ready(). Spurious wake-ups are absorbed.
template <class Pred>
bool waitFor(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
             Pred ready) {
    const uint64_t deadline = timeoutMs == kInfinite ? clock::kNever : clock::deadlineAfterMs(timeoutMs);
    return clock::waitUntil(cond, lock, deadline, ready);
}

}  // namespace platform::detail
