#include "platform/threads/Slice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// The kernel's own layout; glibc 2.36 declares no wrapper for it.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
    uint32_t utilMin;
    uint32_t utilMax;
};

constexpr uint64_t kResetOnFork = 0x01;

bool readAttr(uint32_t tid, SchedAttr& a) {
    std::memset(&a, 0, sizeof a);
    return syscall(SYS_sched_getattr, pid_t(tid), &a, unsigned(sizeof a), 0u) == 0;
}

}  // namespace

bool setTimeSlice(uint32_t tid, uint64_t ns, uint64_t* previous) {
    SchedAttr a;
    if (!readAttr(tid, a) || (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH)) {
        return false;
    }
    if (previous) {
        *previous = a.runtime;
    }
    // Everything else as read: writing the attributes back whole would
    // otherwise reset a nice level the thread was given.
    a.size = sizeof a;
    a.flags &= kResetOnFork;
    a.runtime = ns;
    if (syscall(SYS_sched_setattr, pid_t(tid), &a, 0u) != 0) {
        return false;
    }
    // Kernels without custom slices take the call and ignore the value.
    SchedAttr now;
    return ns == 0 || (readAttr(tid, now) && now.runtime == ns);
}

bool requestShortSlice(uint32_t tid) {
    return setTimeSlice(tid, kShortSliceNs);
}

}  // namespace platform
