#pragma once

// The UI thread's librarian calls wait for the unit, whose replies need bus
// time to pass; on the bench the UI thread is the one that moves time, so it
// would wait forever. While a ClockPump lives, a thread of its own moves the
// manual clock on, each step once every thread that runs on the clock waits
// again: a loaded machine cannot run a reply's time-out out before the
// reply was handled.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/clock/testing/Steps.h"

namespace kabench {

class ClockPump {
public:
    // stepMs of time per step; pause is the real time between steps (none:
    // as fast as the machine allows).
    explicit ClockPump(uint64_t stepMs = 1, std::chrono::microseconds pause = std::chrono::microseconds(0))
        : thread_([this, stepMs, pause] {
              platform::clock::testing::NotCountedHere self;
              while (!stop_.load()) {
                  if (!platform::clock::testing::quiet()) {
                      std::this_thread::yield();
                      continue;
                  }
                  platform::clock::advanceMs(stepMs);
                  if (pause.count() > 0)
                      std::this_thread::sleep_for(pause);
                  else
                      std::this_thread::yield();
              }
          }) {}
    ~ClockPump() {
        stop_ = true;
        thread_.join();
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs f while a ClockPump moves the clock in 1 ms steps.
template <class F>
decltype(auto) withClockRunning(F&& f) {
    ClockPump pump;
    return f();
}

}  // namespace kabench
