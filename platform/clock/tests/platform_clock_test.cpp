#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/clock/ParkWatch.h"
#include "platform/clock/StepHook.h"
#include "platform/clock/ThreadEnd.h"
#include "platform/clock/testing/Steps.h"

namespace clk = platform::clock;

namespace {

// A condition guarded the way the platform's primitives guard theirs.
struct Flag {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;

    void raise() {
        std::lock_guard<std::mutex> hold(m);
        set = true;
        clk::notifyAll(cv);
    }
    bool waitUntil(uint64_t deadline) {
        std::unique_lock<std::mutex> hold(m);
        return clk::waitUntil(cv, hold, deadline, [this] { return set; });
    }
};

// A flag whose waiter counts how often it tests it: a test beyond the first
// means the waiter was woken.
struct CountedFlag : Flag {
    std::atomic<int> tests{0};

    bool waitUntil(uint64_t deadline) {
        std::unique_lock<std::mutex> hold(m);
        return clk::waitUntil(cv, hold, deadline, [this] {
            ++tests;
            return set;
        });
    }
};

}  // namespace

TEST(PlatformClock, ManualTimeStandsUntilAdvanced) {
    clk::ScopedManual manual(5'000'000'000u);
    EXPECT_EQ(clk::mode(), clk::Mode::Manual);
    EXPECT_EQ(clk::nowMs(), 5000u);
    EXPECT_EQ(clk::nowMs(), 5000u);
    clk::advanceMs(35);
    EXPECT_EQ(clk::nowNs(), 5'035'000'000u);
    clk::jumpTo(1);  // never backwards
    EXPECT_EQ(clk::nowMs(), 5035u);
    EXPECT_EQ(clk::deadlineAfterNs(clk::kNever), clk::kNever);
}

TEST(PlatformClock, TimedWaitEndsExactlyAtItsDeadline) {
    clk::ScopedManual manual;
    Flag flag;
    std::atomic<int> result{-1};
    std::atomic<uint64_t> endedAt{0};
    clk::expectSimulationThread();
    std::thread waiter([&] {
        clk::SimulationThread sim(true);
        result = flag.waitUntil(clk::deadlineAfterMs(4000)) ? 1 : 0;
        endedAt = clk::nowMs();
    });
    // advance() returns only once the waiter has parked again.
    clk::advanceMs(3999);
    EXPECT_EQ(result.load(), -1);
    clk::advanceMs(1);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(endedAt.load(), 4000u);
}

// settle() holds the driver until a started simulation thread has parked;
// nextDeadlineNs() then names the deadline it parked with.
TEST(PlatformClock, SettleWaitsForParkingAndNamesTheNextDeadline) {
    clk::ScopedManual manual(1'000'000'000u);
    EXPECT_EQ(clk::nextDeadlineNs(), clk::kNever);
    Flag flag;
    std::atomic<bool> busy{true};
    std::atomic<bool> go{false};
    clk::expectSimulationThread();
    std::thread waiter([&] {
        clk::SimulationThread sim(true);
        while (!go) std::this_thread::yield();
        busy = false;
        flag.waitUntil(clk::deadlineAfterMs(250));
    });
    std::thread release([&] {
        // Keeps the waiter busy a while: settle() waits however long that is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        go = true;
    });
    clk::settle();
    EXPECT_FALSE(busy.load());
    EXPECT_EQ(clk::nextDeadlineNs(), 1'250'000'000u);
    EXPECT_EQ(clk::nowMs(), 1000u);
    flag.raise();
    waiter.join();
    release.join();
    clk::settle();  // nothing registered: returns at once
    EXPECT_EQ(clk::nextDeadlineNs(), clk::kNever);
}

// A background thread's waits (a bus's frames) are no deadline of the
// program: nextProgramDeadlineNs() passes over them, nextDeadlineNs() does
// not, and the mark stays with the thread that made it.
TEST(PlatformClock, ProgramDeadlinePassesOverBackgroundWaits) {
    clk::ScopedManual manual(1'000'000'000u);
    Flag frames, timeout;
    clk::expectSimulationThread();
    std::thread bus([&] {
        clk::SimulationThread sim(true);
        clk::markBackgroundThread();
        frames.waitUntil(clk::deadlineAfterMs(1));
    });
    clk::expectSimulationThread();
    std::thread program([&] {
        clk::SimulationThread sim(true);
        timeout.waitUntil(clk::deadlineAfterMs(5000));
    });
    clk::settle();
    EXPECT_EQ(clk::nextDeadlineNs(), 1'001'000'000u);
    EXPECT_EQ(clk::nextProgramDeadlineNs(), 6'000'000'000u);
    timeout.raise();
    program.join();
    clk::settle();
    EXPECT_EQ(clk::nextProgramDeadlineNs(), clk::kNever);
    EXPECT_EQ(clk::nextDeadlineNs(), 1'001'000'000u);
    frames.raise();
    bus.join();
}

// A pooled thread that unregistered still counts until it parks or ends:
// what it does on its way out (the signal a thread joining it waits for) must
// not be passed by a step, however long the thread takes to get there.
TEST(PlatformClock, APooledThreadThatUnregisteredCountsUntilItParksOrEnds) {
    clk::ScopedManual manual;
    Flag ended;
    Flag idle;
    std::atomic<bool> left{false};
    std::atomic<bool> go{false};
    std::atomic<int> joined{-1};
    clk::expectSimulationThread();
    clk::expectSimulationThread();
    std::thread ending([&] {
        clk::countUntilThreadEnds();
        { clk::SimulationThread sim(true); }
        left = true;
        while (!go) std::this_thread::yield();
        ended.raise();
    });
    std::thread joiner([&] {
        clk::SimulationThread sim(true);
        joined = ended.waitUntil(clk::deadlineAfterMs(250)) ? 1 : 0;
    });
    // One that unregisters and then waits on the clock stops counting there.
    std::thread idler([&] {
        clk::countUntilThreadEnds();
        { clk::SimulationThread sim; }
        idle.waitUntil(clk::kNever);
    });
    while (!left) std::this_thread::yield();
    std::thread release([&] {
        // Keeps the leaving thread away a while: the step waits however long that is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        go = true;
    });
    clk::advanceMs(1000);
    EXPECT_EQ(joined.load(), 1);
    EXPECT_EQ(clk::nowMs(), 1000u);
    ending.join();
    joiner.join();
    release.join();
    idle.raise();
    idler.join();
}

TEST(PlatformClock, NotifyEndsAWaitBeforeItsDeadline) {
    clk::ScopedManual manual;
    Flag flag;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = flag.waitUntil(clk::deadlineAfterMs(1000)) ? 1 : 0; });
    flag.raise();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(clk::nowMs(), 0u);
}

// A stepped program moves time on only once every thread that runs waits:
// a thread counts from its wait's end (or its start) until it parks again,
// also while it blocks on something other than the clock.
TEST(PlatformClock, AwakeCountsAThreadFromItsWakingUntilItParksAgain) {
    clk::ScopedManual manual;
    const int before = clk::awakeThreads();
    Flag go, back;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const uint64_t wakes = clk::wakeCount();
    std::thread worker([&] {
        clk::markAwake();
        go.waitUntil(clk::kNever);
        released.wait();   // busy outside the clock
        back.waitUntil(clk::kNever);
    });
    while (clk::wakeCount() == wakes || clk::awakeThreads() != before) std::this_thread::yield();
    go.raise();
    EXPECT_EQ(clk::awakeThreads(), before + 1);   // woken, whether it has run yet or not
    release.set_value();
    while (clk::awakeThreads() != before) std::this_thread::yield();
    back.raise();
    worker.join();
    EXPECT_EQ(clk::awakeThreads(), before);
    EXPECT_EQ(clk::nowMs(), 0u);
}

// A test's steps wait for a thread woken by the last one, registered or not,
// however long the machine keeps it busy: its time-outs see no extra time.
TEST(PlatformClock, StepUntilMovesOnOnlyOnceTheWokenThreadsWaitAgain) {
    clk::ScopedManual manual;
    Flag never;
    const uint64_t due = clk::deadlineAfterMs(100);
    std::future<uint64_t> answeredAt = clk::testing::startCounted([&] {
        never.waitUntil(due);
        // A loaded machine: the woken thread gets no processor for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return clk::nowMs();
    });
    EXPECT_TRUE(clk::testing::stepUntil(
        [&] { return answeredAt.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10, 1000));
    EXPECT_EQ(answeredAt.get(), 100u);
    EXPECT_EQ(clk::nowMs(), 100u) << "a step after the answer";
    EXPECT_FALSE(clk::testing::stepUntil([] { return false; }, 10, 50));
    EXPECT_EQ(clk::nowMs(), 150u);
}

// A creator that parks until its new thread runs: the steps wait for the new
// thread too, however long it waits for a processor before it can count
// itself. A start that never happens gives the count back.
TEST(PlatformClock, AThreadCountedByItsCreatorHoldsTheStepsUntilItWaits) {
    clk::ScopedManual manual;
    clk::expectAwakeThread();
    EXPECT_EQ(clk::awakeThreads(), 1);
    clk::cancelExpectedAwakeThread();
    EXPECT_EQ(clk::awakeThreads(), 0);

    Flag started;
    std::thread child;
    std::atomic<uint64_t> answeredAt{0};
    std::future<void> creator = clk::testing::startCounted([&] {
        clk::expectAwakeThread();
        child = std::thread([&] {
            // A loaded machine: the new thread gets no processor for a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            clk::markAwake(true);
            started.raise();
            clk::sleepMs(100);
            answeredAt = clk::nowMs();
        });
        started.waitUntil(clk::kNever);
    });
    EXPECT_TRUE(clk::testing::stepUntil([&] { return answeredAt.load() != 0; }, 10, 1000));
    const uint64_t at = answeredAt.load();
    clk::advanceMs(1000);   // lets a child still asleep end
    creator.get();
    child.join();
    EXPECT_EQ(at, 100u) << "time ran on before the new thread first waited";
}

TEST(PlatformClock, AdvanceStepsThroughEveryPeriodInOrder) {
    clk::ScopedManual manual;
    std::vector<uint64_t> ticks;
    clk::expectSimulationThread();
    std::thread periodic([&] {
        clk::SimulationThread sim(true);
        for (int i = 0; i < 35; ++i) {
            clk::sleepMs(1);
            ticks.push_back(clk::nowMs());
        }
    });
    clk::advanceMs(35);
    periodic.join();
    ASSERT_EQ(ticks.size(), 35u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i], i + 1) << "tick " << i;
    }
}

TEST(PlatformClock, DiscreteTimeJumpsOnceEverySimulationThreadWaits) {
    clk::ScopedDiscrete discrete;
    Flag ready;
    std::atomic<uint64_t> setAt{0}, seenAt{0};
    std::atomic<int> seen{-1}, late{-1};
    clk::SimulationThread self;  // the test thread takes part while it waits
    clk::expectSimulationThread();
    clk::expectSimulationThread();
    std::thread producer([&] {
        clk::SimulationThread sim(true);
        clk::sleepMs(20000);
        setAt = clk::nowMs();
        ready.raise();
    });
    std::thread consumer([&] {
        clk::SimulationThread sim(true);
        seen = ready.waitUntil(clk::deadlineAfterMs(60000)) ? 1 : 0;
        seenAt = clk::nowMs();
        // Nothing else pending: the wait times out at its own deadline.
        Flag never;
        late = never.waitUntil(clk::deadlineAfterMs(5000)) ? 1 : 0;
    });
    Flag done;
    EXPECT_FALSE(done.waitUntil(clk::deadlineAfterMs(100000)));  // parks the test thread
    producer.join();
    consumer.join();
    EXPECT_EQ(setAt.load(), 20000u);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(seenAt.load(), 20000u);
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(clk::nowMs(), 100000u);
}

namespace {

// When a background thread waiting every millisecond until 100 ms and a
// program thread sleeping 20 ms wake, with the test thread parked until
// 100 ms and the stride set: {background wake times, the program thread's}.
std::pair<std::vector<uint64_t>, uint64_t> wakesWithStride(uint64_t strideNs) {
    clk::ScopedDiscrete discrete;
    clk::setBackgroundStride(strideNs);
    std::vector<uint64_t> frames;
    std::atomic<uint64_t> programAt{0};
    clk::SimulationThread self;
    clk::expectSimulationThread();
    clk::expectSimulationThread();
    std::thread bus([&] {
        clk::SimulationThread sim(true);
        clk::markBackgroundThread();
        Flag never;
        while (clk::nowMs() < 100) {
            never.waitUntil(clk::deadlineAfterMs(1));
            frames.push_back(clk::nowMs());
        }
    });
    std::thread program([&] {
        clk::SimulationThread sim(true);
        clk::sleepMs(20);
        programAt = clk::nowMs();
    });
    Flag never;
    EXPECT_FALSE(never.waitUntil(clk::deadlineAfterMs(100)));
    program.join();
    bus.join();
    clk::setBackgroundStride(0);
    return {frames, programAt.load()};
}

}  // namespace

// A jump made once every thread parked passes background deadlines by at
// least the stride (kNever: it goes from one program deadline to the next),
// and never passes a deadline of the program.
TEST(PlatformClock, ABackgroundStrideBatchesFramesButStopsAtProgramDeadlines) {
    std::vector<uint64_t> everyMs;
    for (uint64_t ms = 1; ms <= 100; ++ms) {
        everyMs.push_back(ms);
    }
    const struct {
        uint64_t strideNs;
        std::vector<uint64_t> frames;
    } cases[] = {
        {0, everyMs},
        {10'000'000, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {25'000'000, {20, 45, 70, 95, 100}},
        {clk::kNever, {20, 100}},
    };
    for (const auto& c : cases) {
        const auto [frames, programAt] = wakesWithStride(c.strideNs);
        EXPECT_EQ(frames, c.frames) << "stride " << c.strideNs;
        EXPECT_EQ(programAt, 20u) << "stride " << c.strideNs;
    }
}

// A notify wakes only the waiters on its condition variable.
TEST(PlatformClock, NotifyWakesOnlyTheWaitersOnItsConditionVariable) {
    for (const bool one : {false, true}) {
        clk::ScopedManual manual;
        CountedFlag a, b;
        clk::expectSimulationThread();
        clk::expectSimulationThread();
        std::thread onA([&] {
            clk::SimulationThread sim(true);
            a.waitUntil(clk::kNever);
        });
        std::thread onB([&] {
            clk::SimulationThread sim(true);
            b.waitUntil(clk::kNever);
        });
        clk::settle();
        ASSERT_EQ(a.tests.load(), 1);
        ASSERT_EQ(b.tests.load(), 1);
        const int awake = clk::awakeThreads();
        const uint64_t wakes = clk::wakeCount();
        {
            // Nothing changed: a's waiter re-tests and parks again.
            std::lock_guard<std::mutex> hold(a.m);
            if (one) clk::notifyOne(a.cv);
            else clk::notifyAll(a.cv);
            EXPECT_EQ(clk::awakeThreads(), awake + 1) << "notifyOne " << one;
        }
        clk::settle();
        EXPECT_EQ(a.tests.load(), 2) << "notifyOne " << one;
        EXPECT_EQ(b.tests.load(), 1) << "notifyOne " << one;
        EXPECT_EQ(clk::wakeCount(), wakes + 2) << "notifyOne " << one;   // a's unpark and park
        EXPECT_EQ(clk::awakeThreads(), awake);
        a.raise();
        b.raise();
        onA.join();
        onB.join();
    }
}

// A step of time wakes only the waiters whose deadline it passed.
TEST(PlatformClock, AStepWakesOnlyTheWaitersItMadeDue) {
    clk::ScopedManual manual;
    CountedFlag soon, later, never;
    std::atomic<int> soonResult{-1}, laterResult{-1}, neverResult{-1};
    for (int i = 0; i < 3; ++i) clk::expectSimulationThread();
    std::thread threads[] = {
        std::thread([&] {
            clk::SimulationThread sim(true);
            soonResult = soon.waitUntil(clk::deadlineAfterMs(10)) ? 1 : 0;
        }),
        std::thread([&] {
            clk::SimulationThread sim(true);
            laterResult = later.waitUntil(clk::deadlineAfterMs(30)) ? 1 : 0;
        }),
        std::thread([&] {
            clk::SimulationThread sim(true);
            neverResult = never.waitUntil(clk::kNever) ? 1 : 0;
        }),
    };
    clk::settle();
    clk::advanceMs(10);
    EXPECT_EQ(soonResult.load(), 0);
    EXPECT_EQ(later.tests.load(), 1);
    EXPECT_EQ(never.tests.load(), 1);
    clk::jumpTo(25'000'000);   // short of the later deadline
    clk::settle();
    EXPECT_EQ(later.tests.load(), 1);
    clk::advanceMs(5);
    EXPECT_EQ(laterResult.load(), 0);
    EXPECT_EQ(never.tests.load(), 1);
    EXPECT_EQ(clk::nextDeadlineNs(), clk::kNever);
    never.raise();
    for (auto& t : threads) t.join();
    EXPECT_EQ(neverResult.load(), 1);
    EXPECT_EQ(soon.tests.load(), 3);   // the first, on waking at its deadline, and the final answer
}

// A discrete jump wakes the waiter due at the new time and leaves the others parked.
TEST(PlatformClock, DiscreteJumpWakesOnlyTheDueWaiter) {
    clk::ScopedDiscrete discrete;
    CountedFlag later, never;
    clk::SimulationThread self;
    clk::expectSimulationThread();
    clk::expectSimulationThread();
    std::atomic<uint64_t> laterEndedAt{0};
    std::thread laterWaiter([&] {
        clk::SimulationThread sim(true);
        later.waitUntil(clk::deadlineAfterMs(9000));
        laterEndedAt = clk::nowMs();
    });
    std::thread neverWaiter([&] {
        clk::SimulationThread sim(true);
        never.waitUntil(clk::kNever);
    });
    clk::settle();
    Flag done;
    EXPECT_FALSE(done.waitUntil(clk::deadlineAfterMs(5000)));   // time jumps to 5 s
    EXPECT_EQ(clk::nowMs(), 5000u);
    EXPECT_EQ(later.tests.load(), 1);
    EXPECT_EQ(never.tests.load(), 1);
    EXPECT_FALSE(done.waitUntil(clk::deadlineAfterMs(95000)));   // on through 9 s to 100 s
    laterWaiter.join();
    EXPECT_EQ(laterEndedAt.load(), 9000u);
    EXPECT_EQ(later.tests.load(), 3);   // the first, on waking at its deadline, and the final answer
    EXPECT_EQ(never.tests.load(), 1);
    EXPECT_EQ(clk::nowMs(), 100000u);
    never.raise();
    neverWaiter.join();
}

TEST(PlatformClock, RealModeFollowsTheHostClock) {
    ASSERT_EQ(clk::mode(), clk::Mode::Real);
    const uint64_t before = clk::nowNs();
    clk::sleepMs(2);
    EXPECT_GE(clk::nowNs() - before, 2'000'000u);
    Flag flag;
    EXPECT_FALSE(flag.waitUntil(clk::deadlineAfterMs(1)));
    clk::advanceMs(1000);  // only simulated time can be advanced
    EXPECT_EQ(clk::mode(), clk::Mode::Real);
}

// A switch away from real time tells the waits under way in real time, with
// a deadline or without, so each parks on the clock at once.
TEST(PlatformClock, ASwitchFromRealTimeTellsTheRealTimeWaits) {
    for (const uint64_t deadlineMs : {clk::kNever, uint64_t(3'600'000)}) {
        clk::installReal();
        std::mutex m;
        std::condition_variable cv;
        bool started = false, done = false;
        clk::expectSimulationThread();
        std::thread waiter([&] {
            clk::SimulationThread simulation(true);
            std::unique_lock<std::mutex> hold(m);
            started = true;
            const uint64_t deadline = deadlineMs == clk::kNever ? clk::kNever : clk::deadlineAfterMs(deadlineMs);
            clk::waitUntil(cv, hold, deadline, [&] { return done; });
        });
        // Holding the lock with started set, the waiter is asleep in real time.
        for (;;) {
            std::lock_guard<std::mutex> hold(m);
            if (started) break;
        }
        clk::setStallLimitMs(20000);
        clk::installManual(0);
        clk::settle();  // it parked on the clock
        clk::setStallLimitMs(120000);
        {
            std::lock_guard<std::mutex> hold(m);
            done = true;
            clk::notifyAll(cv);
        }
        waiter.join();
    }
    clk::installReal();
}

TEST(PlatformClock, AnExpectedThreadThatNeverStartedIsTakenBack) {
    clk::ScopedManual manual;
    clk::expectSimulationThread();
    clk::cancelExpectedSimulationThread();
    // Nothing left for advance() to wait on.
    clk::advanceMs(7);
    EXPECT_EQ(clk::nowMs(), 7u);
}

// A registered thread blocked outside the clock: advance() and settle() name
// it and fail instead of waiting for ever.
TEST(PlatformClockDeathTest, AWaitForAThreadThatNeverParksFailsNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool advancing : {true, false}) {
        EXPECT_DEATH(
            {
                clk::ScopedManual manual;
                clk::setStallLimitMs(50);
                std::mutex m;
                std::condition_variable bare;
                std::atomic<bool> registered{false};
                std::thread stuck([&] {
                    pthread_setname_np(pthread_self(), "stuck-sim");
                    clk::SimulationThread sim;
                    registered = true;
                    std::unique_lock<std::mutex> hold(m);
                    bare.wait(hold);  // not a clock wait: never parks
                });
                while (!registered.load()) std::this_thread::yield();
                if (advancing) clk::advanceMs(1);
                else clk::settle();
                stuck.detach();
            },
            advancing ? "advance waited .*not parked: \"stuck-sim\" \\(tid [0-9]+, state S"
                      : "settle waited .*not parked: \"stuck-sim\" \\(tid [0-9]+, state S");
    }
}

// A counted thread blocked outside the clock: a test's steps name it and
// fail instead of waiting for ever.
TEST(PlatformClockDeathTest, StepsForAProgramThatNeverWaitsFailNamingTheRunningThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            clk::ScopedManual manual;
            clk::testing::setQuietLimitMs(50);
            std::mutex m;
            std::condition_variable bare;
            std::atomic<bool> named{false};
            std::future<void> stuck = clk::testing::startCounted([&] {
                pthread_setname_np(pthread_self(), "stuck-counted");
                named = true;
                std::unique_lock<std::mutex> hold(m);
                // Not a clock wait: runs on for the clock. The bound only
                // lets a step that went by it end the test.
                bare.wait_for(hold, std::chrono::seconds(5));
            });
            while (!named.load()) std::this_thread::yield();
            clk::testing::stepUntil([] { return false; }, 10, 100);
            std::_Exit(0);  // a step went by the running thread: no death
        },
        "stepUntil waited .*running: \"stuck-counted\" \\(tid [0-9]+, state S");
}

// A registered thread that ended without unregistering can never park: the
// report says it is gone rather than leave someone looking for it.
TEST(PlatformClockDeathTest, AThreadThatEndedWhileRegisteredIsReportedGone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            clk::ScopedManual manual;
            clk::setStallLimitMs(50);
            std::thread leaver([] {
                pthread_setname_np(pthread_self(), "leaver");
                clk::registerSimulationThread();
            });
            leaver.join();
            clk::advanceMs(1);
        },
        "not parked: \"leaver\" \\(tid [0-9]+, gone: ended while registered\\)");
}

// A watched thread shows its clock waits, so a helper moves time only then.
TEST(ClockParkWatch, FlagShowsOnlyTheWatchedThreadsWaits) {
    clk::ScopedManual manual(0);
    const uint64_t t0 = clk::nowMs();
    std::atomic<bool> parked{false};
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        clk::watchParking(&parked);
        clk::sleepMs(5);
        woke = true;
        clk::watchParking(nullptr);
    });
    // An unwatched waiter leaves the flag alone.
    std::atomic<bool> otherDone{false};
    std::thread other([&] {
        clk::sleepMs(50);
        otherDone = true;
    });
    while (!parked.load()) std::this_thread::yield();
    EXPECT_FALSE(woke.load());
    while (!woke.load()) {
        if (parked.load()) clk::advanceMs(1);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(parked.load());
    EXPECT_GE(clk::nowMs() - t0, 5u);
    // Only the unwatched thread waits now: the flag stays down.
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    EXPECT_FALSE(parked.load());
    // The other thread may have started its sleep late: move time until it ends.
    while (!otherDone.load()) {
        clk::advanceMs(1);
        std::this_thread::yield();
    }
    other.join();
}

// The park hook runs once, on the parking thread, with its wait already
// registered (its deadline shows), and is gone for the thread's next park.
TEST(ClockParkWatch, TheNextParkCallsItsHookOnceBeforeSleeping) {
    clk::ScopedManual manual(0);
    struct Seen {
        std::atomic<int> calls{0};
        std::thread::id on;
        uint64_t deadlineShown = 0;
    } seen;
    clk::expectSimulationThread();
    std::thread waiter([&] {
        clk::SimulationThread sim(true);
        clk::onNextPark(
            [](void* arg) {
                auto& seen = *static_cast<Seen*>(arg);
                seen.on = std::this_thread::get_id();
                seen.deadlineShown = clk::nextDeadlineNs();
                ++seen.calls;
            },
            &seen);
        clk::sleepMs(5);
        clk::sleepMs(5);
    });
    const std::thread::id waiterId = waiter.get_id();
    // Time stands still until the hook has looked.
    while (seen.calls.load() == 0) {
        std::this_thread::yield();
    }
    clk::advanceMs(10);
    waiter.join();
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(seen.on, waiterId);
    EXPECT_EQ(seen.deadlineShown, 5'000'000u);
}

// The step hook runs on the stepping thread at each step it is due for, with
// the new time showing and before the threads the step wakes run; inside it
// time stands still: a nested step is refused and a timed wait ends at once.
TEST(PlatformClock, StepHookRunsAtItsDueTimeBeforeTheWokenThreads) {
    clk::ScopedManual manual;
    static std::vector<uint64_t> seen;
    static std::atomic<bool> sleeperWoke{false};
    static std::thread::id stepper;
    static bool wrongThread = false, timeMovedInside = false, wokeFirst = false;
    seen.clear();
    stepper = std::this_thread::get_id();
    clk::expectSimulationThread();
    std::thread sleeper([] {
        clk::SimulationThread sim(true);
        clk::sleepMs(2);
        sleeperWoke = true;
    });
    clk::setStepHook([](uint64_t now) {
        seen.push_back(now);
        wrongThread |= std::this_thread::get_id() != stepper || !clk::inStepHook();
        wokeFirst |= now == 2'000'000 && sleeperWoke.load();
        clk::advanceMs(7);
        clk::jumpTo(now + 9'000'000);
        clk::sleepMs(3);
        Flag never;
        EXPECT_FALSE(never.waitUntil(clk::deadlineAfterMs(1)));
        timeMovedInside |= clk::nowNs() != now;
        clk::setStepHookDueNs(now < 3'000'000 ? 3'000'000 : clk::kNever);
    });
    clk::setStepHookDueNs(1'000'000);
    EXPECT_EQ(clk::nextDeadlineNs(), 1'000'000u);
    clk::advanceMs(5);
    sleeper.join();
    EXPECT_FALSE(clk::inStepHook());
    clk::setStepHook(nullptr);
    clk::setStepHookDueNs(clk::kNever);
    // The sleeper's deadline is a step of its own; the hook runs at each.
    EXPECT_EQ(seen, (std::vector<uint64_t>{1'000'000, 2'000'000, 3'000'000, 5'000'000}));
    EXPECT_EQ(clk::nowMs(), 5u);
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(timeMovedInside);
    EXPECT_FALSE(wokeFirst) << "a thread woken by the step ran before the hook";
    EXPECT_TRUE(sleeperWoke.load());
}

// One notify or one step may unpark more waiters than the clock batches its
// wakes for: every one of them still runs and ends its wait.
TEST(PlatformClock, OneNotifyOrStepWakesEveryWaiterOfAHundred) {
    constexpr int kWaiters = 100;
    for (const bool byStep : {false, true}) {
        SCOPED_TRACE(byStep ? "step" : "notify");
        clk::ScopedManual manual;
        Flag flag;
        std::atomic<int> ended{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kWaiters; ++i) {
            clk::expectSimulationThread();
            threads.emplace_back([&] {
                clk::SimulationThread sim(true);
                flag.waitUntil(byStep ? clk::deadlineAfterMs(10) : clk::kNever);
                ++ended;
            });
        }
        clk::settle();
        EXPECT_EQ(ended.load(), 0);
        if (byStep) {
            clk::advanceMs(10);
        } else {
            flag.raise();
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(ended.load(), kWaiters);
    }
}
