#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// An in-process event. Manual reset: stays signalled until reset and
// releases every waiter. Auto reset: one successful wait consumes the signal.
// Thread-safe; the object must outlive every waiter.
class Event {
public:
    Event(bool manualReset, bool initiallySignalled);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // True when signalled within timeoutMs (kInfinite: no limit, 0: a poll).
    bool wait(uint32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    const bool manualReset_;
    bool signalled_;
};

}  // namespace platform
