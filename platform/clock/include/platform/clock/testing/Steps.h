#pragma once

// Tests on the manual clock: moving time only while the program waits.
//
// advance() waits for registered simulation threads only. A program's other
// threads (a device centre's workers, a service's callbacks) may still be
// at work when a step ends; a test that steps in a loop could then run the
// design's time-outs out before a loaded machine lets them run. These step
// only once every thread that runs on the clock waits on it again, so the
// machine's speed decides nothing.

#include <cstdint>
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

// Waits, in wall time and with no bound of its own, until quiet().
inline void waitQuiet() {
    NotCountedHere self;
    while (!quiet()) std::this_thread::yield();
}

// Moves the clock on in steps of stepMs until done() holds, checked each
// time the program is quiet; gives up after limitMs of clock time. Returns
// done(). beforeStep() runs before each step, and what it sets going is
// waited for before time moves.
template <class Done, class BeforeStep>
bool stepUntil(Done done, uint64_t stepMs, uint64_t limitMs, BeforeStep beforeStep) {
    NotCountedHere self;
    for (uint64_t t = 0;; t += stepMs) {
        while (!quiet()) std::this_thread::yield();
        if (done()) return true;
        if (t >= limitMs) return false;
        beforeStep();
        while (!quiet()) std::this_thread::yield();
        advanceMs(stepMs);
    }
}
template <class Done>
bool stepUntil(Done done, uint64_t stepMs, uint64_t limitMs) {
    return stepUntil(done, stepMs, limitMs, [] {});
}

}  // namespace platform::clock::testing
