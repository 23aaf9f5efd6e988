#pragma once

// The controls of the simulated kernel, for hosts and tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace platform::kernel {

// An exception the kernel raises into the caller (a release beyond a
// semaphore's limit); drivers may catch it as they would a structured one.
struct KernelException {
    NTSTATUS status;
};

// Violations: what a real kernel would punish. Each is kept until taken and
// echoed to stderr at once.
void recordViolation(const std::string& what);
std::vector<std::string> takeViolations();
size_t violationCount();

// Pool.
constexpr size_t kMappablePoolSize = 64 * 1024;
struct TagUsage {
    size_t blocks = 0;
    size_t bytes = 0;
};
// The tag as its four bytes in memory read (the way pool tags are shown).
std::string poolTagName(ULONG tag);
// Outstanding blocks by tag name.
std::map<std::string, TagUsage> outstandingPool();
// The bytes of the pool block holding address from address to the block's
// end; 0 when address lies in no outstanding block.
size_t poolBytesFrom(const void* address);
// Counts pool calls from now: the nth allocation (1 = the next) with this
// tag, or with any tag when tag is 0, fails. One rule at a time.
void failPoolAllocation(ULONG tag, unsigned nth);
void clearPoolFailure();
// Frees every outstanding block and forgets it (after a leak was reported).
void releaseOutstandingPool();

// Dispatch-level workers: run DPCs, timer expiries and work queued with
// runAtDispatch at DISPATCH_LEVEL. They are clock simulation threads. Started
// with two on first need; a host may start them itself. Like every clock
// waiter they must be stopped before a test switches the clock's mode.
void startDispatchWorkers(unsigned count);
void stopDispatchWorkers();
void runAtDispatch(std::function<void()> work);

// Runs work on an OS thread of its own, one whose earlier work ended if
// there is one: system threads start so, and so may a host that plays a
// caller per request. A simulation thread registers inside work.
void runOnReusedThread(std::function<void()> work);

// System threads still running; waitForSystemThreads waits (on the clock)
// until none runs or the deadline passes and tells whether none runs.
int liveSystemThreads();
bool waitForSystemThreads(uint64_t deadlineNs);

// Tracing sink (off by default).
void setTraceSink(std::function<void(const std::string&)> sink);

// Sets the calling thread's IRQL directly (tests that play a caller).
void setCurrentIrql(KIRQL irql);

}  // namespace platform::kernel
