#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/clock/Clock.h"

// Runs f on a registered simulation thread of the manual clock and moves time
// on from deadline to deadline, each step only once every registered thread
// (f's own, the services' readers) is parked in a clock wait. A reply still
// being handled therefore holds time still, however slow the machine, and
// time stops where it is the moment f returns.
//
// Every thread that does work for f must be registered (a service reader:
// setReaderIsSimulationThread before open) or do it synchronously on f's
// thread, and block only through clock waits.
template <class F>
auto runSimulated(F f) -> std::invoke_result_t<F&> {
    namespace clk = platform::clock;
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    std::mutex mutex;
    bool done = false;
    Slot result{};
    clk::expectSimulationThread();
    std::thread worker([&] {
        clk::SimulationThread simulated(true);
        if constexpr (std::is_void_v<R>) {
            f();
        } else {
            result.emplace(f());
        }
        std::lock_guard<std::mutex> hold(mutex);
        done = true;
    });
    // A wait with no deadline and nothing in flight would never end: a thread
    // that is not registered gets as long as a loaded machine may take (no
    // period of the design), then the run stops.
    bool idle = false;
    std::chrono::steady_clock::time_point idleSince{};
    for (;;) {
        clk::settle();
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (done) {
                break;
            }
        }
        const uint64_t next = clk::nextDeadlineNs();
        const uint64_t now = clk::nowNs();
        if (next == clk::kNever || next <= now) {
            if (next != clk::kNever) {
                idle = false;
            } else if (!idle) {
                idle = true;
                idleSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::minutes(2)) {
                std::fprintf(stderr, "runSimulated: the operation waits for nothing that can happen\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        idle = false;
        clk::advance(next - now);
    }
    worker.join();
    if constexpr (!std::is_void_v<R>) {
        return std::move(*result);
    }
}
