/*
 * Keeps a count between 0 and its maximum under one mutex: release adds to it and wakes waiters,
 * wait blocks until it is positive and takes one.
 */
#include "platform/threads/Semaphore.h"

#include <algorithm>

#include "Deadline.h"

namespace platform {

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : maximum_(std::max<int32_t>(maximumCount, 1)),
      count_(std::clamp<int32_t>(initialCount, 0, std::max<int32_t>(maximumCount, 1))) {}

bool Semaphore::release(int32_t count, int32_t* previousCount) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Compares against the room left, so the sum cannot overflow: maximum 2, count 1, release 2
    // fails since 2 > 1.
    if (count <= 0 || count > maximum_ - count_) {
        return false;
    }
    if (previousCount) {
        *previousCount = count_;
    }
    count_ += count;
    if (count == 1) {
        clock::notifyOne(cond_);
    } else {
        clock::notifyAll(cond_);
    }
    return true;
}

bool Semaphore::wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!detail::waitFor(cond_, hold, timeoutMs, [this] { return count_ > 0; })) {
        return false;
    }
    --count_;
    return true;
}

}  // namespace platform
