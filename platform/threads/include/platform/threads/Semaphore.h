#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A counting semaphore with a maximum count. Thread-safe; the object must
// outlive every waiter.
class Semaphore {
public:
    // initialCount is clamped to [0, maximumCount]; maximumCount at least 1.
    Semaphore(int32_t initialCount, int32_t maximumCount);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds count (> 0). False, with nothing changed, when that would pass the
    // maximum. previousCount (optional) receives the count before.
    bool release(int32_t count = 1, int32_t* previousCount = nullptr);
    // True when a count was taken within timeoutMs (kInfinite: no limit).
    bool wait(uint32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    const int32_t maximum_;
    int32_t count_;
};

}  // namespace platform
