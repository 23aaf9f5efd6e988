#pragma once

#include <cstdint>

namespace platform {

// The shortest time slice the kernel grants an ordinary thread.
constexpr uint64_t kShortSliceNs = 100'000;

// A thread that must answer soon but has no right to real time: with a
// short time slice its wake-ups preempt a core's ordinary load (a build,
// say) at once instead of waiting out the running task's slice, up to a
// scheduler tick or more. Its share of the core stays what it was. Needs no
// right. tid 0 is the calling thread. False where the kernel keeps no slice
// per thread (before Linux 6.12) or the thread runs real time.
bool requestShortSlice(uint32_t tid = 0);

// Sets the thread's slice in nanoseconds (0: the kernel's default), its
// nice level and policy untouched; *previous gets the slice it had.
bool setTimeSlice(uint32_t tid, uint64_t ns, uint64_t* previous = nullptr);

}  // namespace platform
