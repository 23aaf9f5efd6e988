#pragma once

#include <sched.h>

#include <cstdint>

namespace platform {

// Raises the calling thread to time-critical (real-time) scheduling for the
// scope, so that the wake-up ending a wait inside it is not queued behind
// the machine's load, and gives the thread back its own scheduling (policy,
// priority, nice level and time slice) at the end. Refused (no right to real
// time), the thread runs on with a short time slice (Slice.h) and raised()
// is false. Made and destroyed on the
// same thread; not copyable.
class TimeCriticalScope {
public:
    TimeCriticalScope();
    ~TimeCriticalScope();
    TimeCriticalScope(const TimeCriticalScope&) = delete;
    TimeCriticalScope& operator=(const TimeCriticalScope&) = delete;

    // Whether the thread runs raised within the scope.
    bool raised() const { return raised_; }

private:
    bool raised_ = false;
    int policy_ = SCHED_OTHER;
    sched_param param_{};
    bool sliced_ = false;
    uint64_t slice_ = 0;
};

}  // namespace platform
