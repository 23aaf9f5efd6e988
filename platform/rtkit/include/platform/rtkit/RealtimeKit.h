#pragma once

#include <cstdint>

namespace platform::rtkit {

// The desktop's real-time broker (RealtimeKit on the system bus), asked for
// a thread's real time by a process that has no right to it. Off until
// enable: the shipped program's main turns it on; tests and the test runner
// keep their threads at normal priority.

// busAddress names another bus than the system's (tests). No connection is
// made before the first ask. Calling it again starts over.
void enable(const char* busAddress = nullptr);
void disable();

// Asks for real time for thread `tid` of this process at the broker's
// highest level, first limiting the process's real-time CPU time as the
// broker demands (RLIMIT_RTTIME); refused, a high priority at the broker's
// lowest nice level. True for real time; *niceTaken (optional) gets the nice
// level granted instead, 0 for none. False at once when off or when there
// is no bus or no broker on it, and after about a second when the broker
// does not answer; either is remembered until the next enable. Any thread.
bool raise(uint32_t tid, int* niceTaken = nullptr);

}  // namespace platform::rtkit
