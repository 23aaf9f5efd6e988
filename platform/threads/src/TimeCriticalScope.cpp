#include "platform/threads/TimeCriticalScope.h"

#include <pthread.h>

#include "RealTimeRefusal.h"
#include "platform/threads/Slice.h"

namespace platform {

TimeCriticalScope::TimeCriticalScope() {
    if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0) {
        return;
    }
    // Already real time: its own level stands.
    if (policy_ == SCHED_FIFO || policy_ == SCHED_RR) {
        return;
    }
    if (!detail::realTimeRefusedForTesting()) {
        sched_param raised{};
        raised.sched_priority = sched_get_priority_max(SCHED_FIFO);
        raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &raised) == 0;
    }
    if (!raised_) {
        // Refused: a short slice still keeps its wake-ups from waiting out a
        // busy core's running task.
        sliced_ = setTimeSlice(0, kShortSliceNs, &slice_);
    }
}

TimeCriticalScope::~TimeCriticalScope() {
    if (raised_) {
        // Back to ordinary scheduling the kernel keeps the thread's nice level.
        pthread_setschedparam(pthread_self(), policy_, &param_);
    }
    if (sliced_) {
        setTimeSlice(0, slice_);
    }
}

}  // namespace platform
