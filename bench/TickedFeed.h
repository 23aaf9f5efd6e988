#pragma once

// The host's bytes for the unit, handed on at once (the earlier-flush way),
// or held for the next 10 ms housekeeping tick as the tick-driven sending
// does, with the time they waited for it added up. Where the process allows
// time-critical threads, the tick runs raised, as the product's tick does.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"
#include "platform/timers/Timers.h"

class TickedFeed {
public:
    using Clock = std::chrono::steady_clock;
    using Feed = std::function<void(std::span<const uint8_t>)>;
    static constexpr auto kTick = std::chrono::milliseconds(10);

    // feed gets the bytes, unlocked, on the caller's thread or the tick's.
    TickedFeed(bool ticked, Feed feed) : ticked_(ticked), feed_(std::move(feed)) {}
    ~TickedFeed() { stop(); }
    TickedFeed(const TickedFeed&) = delete;
    TickedFeed& operator=(const TickedFeed&) = delete;

    // Starts the tick, when ticked.
    void start() {
        if (!ticked_) return;
        thread_ = platform::Thread::start(
            [](void* self) -> uint32_t {
                static_cast<TickedFeed*>(self)->run();
                return 0;
            },
            this);
        if (thread_ && platform::timers::timeCriticalAllowed()) platform::raiseTimeCritical(*thread_);
    }
    void stop() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        if (thread_) thread_->wait(platform::kInfinite);
        thread_.reset();
    }
    void fromHost(std::span<const uint8_t> b) {
        if (!ticked_) {
            feed_(b);
            return;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (held_.empty()) firstHeld_ = Clock::now();
        held_.insert(held_.end(), b.begin(), b.end());
    }
    // When ticked, sleeps a random part of the tick period, so that requests
    // come at any moment of it (the same moments each run).
    void randomPhaseWait() {
        if (ticked_) std::this_thread::sleep_for(std::chrono::microseconds(phase_(random_)));
    }
    // The same, out of the benchmark's timing.
    void untimedRandomPhaseWait(benchmark::State& state) {
        if (!ticked_) return;
        state.PauseTiming();
        randomPhaseWait();
        state.ResumeTiming();
    }
    // The waits for the tick since the last call.
    Clock::duration takeWait() {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::exchange(wait_, {});
    }

private:
    void run() {
        auto next = Clock::now() + kTick;
        for (;;) {
            std::this_thread::sleep_until(next);
            next += kTick;
            std::vector<uint8_t> bytes;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (stop_) return;
                bytes.swap(held_);
                if (!bytes.empty()) wait_ += Clock::now() - firstHeld_;
            }
            if (!bytes.empty()) feed_(bytes);
        }
    }

    const bool ticked_;
    const Feed feed_;
    std::mutex mutex_;
    std::vector<uint8_t> held_;
    Clock::time_point firstHeld_;
    Clock::duration wait_{};
    bool stop_ = false;
    std::unique_ptr<platform::Thread> thread_;
    std::mt19937 random_{7};
    std::uniform_int_distribution<int> phase_{0, 9999};
};
