#pragma once

// Tests on the manual clock: moving time only while the program waits.
//
// advance() waits for registered simulation threads only. A program's other
// threads (a device centre's workers, a service's callbacks) may still be
// at work when a step ends; a test that steps in a loop could then run the
// design's time-outs out before a loaded machine lets them run. These step
// only once every thread that runs on the clock waits on it again, so the
// machine's speed decides nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "platform/clock/Clock.h"

namespace platform::clock::testing {

// True once every registered thread is parked and no thread that waits on
// the clock is running, with none woken during the look.
inline bool quiet() {
    settle();
    const uint64_t wakes = wakeCount();
    return awakeThreads() == 0 && wakeCount() == wakes;
}

// The stepping thread itself never counts as running while it steps: it
// may have woken from a clock wait of its own earlier.
class NotCountedHere {
public:
    NotCountedHere() { setCountedAwake(false); }
    ~NotCountedHere() { setCountedAwake(true); }
    NotCountedHere(const NotCountedHere&) = delete;
    NotCountedHere& operator=(const NotCountedHere&) = delete;
};

// Runs f on a thread of its own that counts as running from its start, so
// no step waits less than until it parks in its first clock wait. The
// future holds f's result.
template <class F>
auto startCounted(F f) -> std::future<decltype(f())> {
    std::promise<void> counted;
    std::future<void> isCounted = counted.get_future();
    auto result = std::async(std::launch::async, [f = std::move(f), &counted]() mutable {
        markAwake();
        counted.set_value();
        return f();
    });
    isCounted.wait();
    return result;
}

namespace detail {
inline std::atomic<uint64_t>& quietLimitMs() {
    static std::atomic<uint64_t> ms{120'000};
    return ms;
}

inline void awaitQuiet(const char* what) {
    const auto start = std::chrono::steady_clock::now();
    while (!quiet()) {
        const uint64_t limit = quietLimitMs().load();
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limit)) {
            std::fprintf(stderr, "clock: %s waited %llu ms of wall time for the program to wait; running:%s\n", what,
                         static_cast<unsigned long long>(limit), awakeThreadNames().c_str());
            std::fflush(stderr);
            std::abort();
        }
        std::this_thread::yield();
    }
}
}  // namespace detail

// A thread counted as running that blocks outside the clock (a bare lock or
// condition variable) keeps the program from ever being quiet. A wait for
// quiet that lasts this long in wall time (two minutes: no period of the
// design, only how long a loaded machine may take) names the threads still
// running and aborts rather than hang the run.
inline void setQuietLimitMs(uint64_t ms) { detail::quietLimitMs().store(ms); }

// Waits, in wall time, until quiet().
inline void waitQuiet() {
    NotCountedHere self;
    detail::awaitQuiet("waitQuiet");
}

// Moves the clock on in steps of stepMs until done() holds, checked each
// time the program is quiet; gives up after limitMs of clock time. Returns
// done(). beforeStep() runs before each step, and what it sets going is
// waited for before time moves.
template <class Done, class BeforeStep>
bool stepUntil(Done done, uint64_t stepMs, uint64_t limitMs, BeforeStep beforeStep) {
    NotCountedHere self;
    for (uint64_t t = 0;; t += stepMs) {
        detail::awaitQuiet("stepUntil");
        if (done()) return true;
        if (t >= limitMs) return false;
        beforeStep();
        detail::awaitQuiet("stepUntil");
        advanceMs(stepMs);
    }
}
template <class Done>
bool stepUntil(Done done, uint64_t stepMs, uint64_t limitMs) {
    return stepUntil(done, stepMs, limitMs, [] {});
}

}  // namespace platform::clock::testing
