#pragma once

#include <chrono>
#include <cstdint>

#include "platform/threads/Wait.h"

namespace platform::detail {

// Waits on cond (with lock held) until ready() or the time-out passes;
// returns ready(). Spurious wake-ups are absorbed.
template <class Lock, class Cond, class Pred>
bool waitFor(Cond& cond, Lock& lock, uint32_t timeoutMs, Pred ready) {
    if (timeoutMs == kInfinite) {
        cond.wait(lock, ready);
        return true;
    }
    return cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace platform::detail
