#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/threads/Event.h"
#include "platform/threads/Wait.h"
#include "platform/timers/Timers.h"

namespace clk = platform::clock;
namespace mmt = platform::timers;

namespace {

struct Ticks {
    std::mutex mutex;
    std::vector<uint64_t> at;
    void record() {
        std::lock_guard<std::mutex> hold(mutex);
        at.push_back(clk::nowMs());
    }
    std::vector<uint64_t> copy() {
        std::lock_guard<std::mutex> hold(mutex);
        return at;
    }
};

void recordTick(uint32_t, void* user) {
    static_cast<Ticks*>(user)->record();
}

}  // namespace

TEST(PlatformTimers, CapabilitiesAndPeriods) {
    mmt::TimerCaps caps{};
    ASSERT_EQ(mmt::getDevCaps(&caps), mmt::kTimerOk);
    EXPECT_EQ(caps.periodMin, 1u);
    EXPECT_GE(caps.periodMax, caps.periodMin);
    EXPECT_EQ(mmt::getDevCaps(nullptr), mmt::kTimerInvalidParam);
    mmt::failNextCapsForTesting(1);
    EXPECT_EQ(mmt::getDevCaps(&caps), mmt::kTimerNoCanDo);
    EXPECT_EQ(mmt::getDevCaps(&caps), mmt::kTimerOk);

    EXPECT_EQ(mmt::beginPeriod(0), mmt::kTimerNoCanDo);
    EXPECT_EQ(mmt::endPeriod(7), mmt::kTimerNoCanDo);  // never begun
    EXPECT_EQ(mmt::beginPeriod(7), mmt::kTimerOk);
    EXPECT_EQ(mmt::beginPeriod(7), mmt::kTimerOk);
    EXPECT_EQ(mmt::endPeriod(7), mmt::kTimerOk);
    EXPECT_EQ(mmt::endPeriod(7), mmt::kTimerOk);
    EXPECT_EQ(mmt::endPeriod(7), mmt::kTimerNoCanDo);
}

TEST(PlatformTimers, PeriodicTimerSeesEveryPeriodOfAManualClock) {
    clk::ScopedManual manual(1'000'000'000u);
    Ticks ticks;
    uint32_t id = mmt::setEvent(1, 1, recordTick, &ticks, mmt::kTimerPeriodic | mmt::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    clk::advanceMs(35);
    std::vector<uint64_t> expected;
    for (uint64_t t = 1001; t <= 1035; ++t) {
        expected.push_back(t);
    }
    EXPECT_EQ(ticks.copy(), expected);
    EXPECT_EQ(mmt::killEvent(id), mmt::kTimerOk);
    EXPECT_EQ(mmt::killEvent(id), mmt::kTimerInvalidParam);
    // Killed synchronously: no tick after the kill returned.
    clk::advanceMs(10);
    EXPECT_EQ(ticks.copy().size(), 35u);
}

// A real-clock tick that came late: the next one stays on the period grid,
// and periods already past are skipped, not fired back to back.
TEST(PlatformTimers, LateRealClockTickKeepsThePeriodGrid) {
    constexpr uint64_t ms = 1'000'000;
    struct Case {
        uint64_t lateBy;  // past the due time the tick fired for
        uint64_t next;    // relative to that due time
    } cases[] = {
        {0, 1 * ms},
        {ms / 2, 1 * ms},
        {ms - 1, 1 * ms},
        {ms, 2 * ms},          // the next period's time has come: skipped
        {ms + ms / 10, 2 * ms},
        {3 * ms + ms / 2, 4 * ms},
    };
    const uint64_t due = 5'000 * ms;
    for (const Case& c : cases) {
        EXPECT_EQ(mmt::nextDueNs(due, ms, due + c.lateBy), due + c.next) << "late by " << c.lateBy;
    }
    EXPECT_EQ(mmt::nextDueNs(due, 10 * ms, due + 25 * ms), due + 30 * ms);
}

TEST(PlatformTimers, OneShotFiresOnce) {
    clk::ScopedManual manual;
    Ticks ticks;
    uint32_t id = mmt::setEvent(5, 1, recordTick, &ticks, mmt::kTimerOneShot);
    ASSERT_NE(id, 0u);
    clk::advanceMs(20);
    EXPECT_EQ(ticks.copy(), std::vector<uint64_t>{5});
    EXPECT_EQ(mmt::killEvent(id), mmt::kTimerOk);
}

TEST(PlatformTimers, RefusedTimers) {
    Ticks ticks;
    EXPECT_EQ(mmt::setEvent(0, 1, recordTick, &ticks, mmt::kTimerPeriodic), 0u);
    EXPECT_EQ(mmt::setEvent(1, 1, nullptr, &ticks, mmt::kTimerPeriodic), 0u);
    clk::ScopedManual manual;
    mmt::failNextSetEventsForTesting(1);
    EXPECT_EQ(mmt::setEvent(1, 1, recordTick, &ticks, mmt::kTimerPeriodic), 0u);
    // The refused timer left no simulation thread behind for advance to wait on.
    clk::advanceMs(3);
    EXPECT_TRUE(ticks.copy().empty());
}

namespace {
struct SelfKill {
    std::atomic<uint32_t> id{0};
    std::atomic<int> calls{0};
    std::atomic<uint32_t> result{99};
    platform::Event done{true, false};
};
void killFromTick(uint32_t id, void* user) {
    auto* s = static_cast<SelfKill*>(user);
    if (s->calls.fetch_add(1) == 2) {
        s->result = mmt::killEvent(id);
        s->done.set();
    }
}
}  // namespace

TEST(PlatformTimers, KillFromItsOwnTickDoesNotWaitForItself) {
    clk::ScopedManual manual;
    SelfKill s;
    s.id = mmt::setEvent(2, 1, killFromTick, &s, mmt::kTimerPeriodic | mmt::kTimerKillSynchronous);
    ASSERT_NE(s.id.load(), 0u);
    clk::advanceMs(6);
    ASSERT_TRUE(s.done.wait(platform::kInfinite));
    EXPECT_EQ(s.result.load(), mmt::kTimerOk);
    clk::advanceMs(10);
    EXPECT_EQ(s.calls.load(), 3);
    EXPECT_EQ(mmt::killEvent(s.id), mmt::kTimerInvalidParam);
}

TEST(PlatformTimers, RealClockTicksAndKillsSynchronously) {
    Ticks ticks;
    uint32_t id = mmt::setEvent(1, 1, recordTick, &ticks, mmt::kTimerPeriodic | mmt::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    while (ticks.copy().size() < 3) {
        clk::sleepMs(1);
    }
    EXPECT_EQ(mmt::killEvent(id), mmt::kTimerOk);
    const size_t after = ticks.copy().size();
    clk::sleepMs(5);
    EXPECT_EQ(ticks.copy().size(), after);
}

// The killer waits for the timer's thread to end; with another timer still
// due, a discrete clock must not run on while that thread is on its way out.
TEST(PlatformTimers, KillUnderADiscreteClockLetsNoTimePass) {
    clk::ScopedDiscrete discrete(0);
    clk::SimulationThread me;
    Ticks other;
    const uint32_t keepsTimeDue =
        mmt::setEvent(1, 1, recordTick, &other, mmt::kTimerPeriodic | mmt::kTimerKillSynchronous);
    ASSERT_NE(keepsTimeDue, 0u);
    for (int i = 0; i < 20; ++i) {
        Ticks ticks;
        const uint32_t id = mmt::setEvent(5, 5, recordTick, &ticks, mmt::kTimerPeriodic | mmt::kTimerKillSynchronous);
        ASSERT_NE(id, 0u);
        clk::sleepMs(12);
        EXPECT_EQ(ticks.copy().size(), 2u);
        const uint64_t before = clk::nowNs();
        EXPECT_EQ(mmt::killEvent(id), mmt::kTimerOk);
        EXPECT_EQ(clk::nowNs(), before) << "round " << i;
    }
    EXPECT_EQ(mmt::killEvent(keepsTimeDue), mmt::kTimerOk);
}

namespace {
struct HoldOnThird {
    Ticks ticks;
    std::atomic<uint32_t> result{99};
};
void holdOnThirdTick(uint32_t id, void* user) {
    auto* h = static_cast<HoldOnThird*>(user);
    h->ticks.record();
    if (h->ticks.copy().size() == 3) h->result = mmt::holdEvent(id);
}
}  // namespace

// A held timer sleeps through any stretch of time and ticks a whole period
// after its resume, whether held from outside or from its own tick.
TEST(PlatformTimers, HeldTimerSleepsUntilResumed) {
    clk::ScopedManual manual(1'000'000'000u);
    HoldOnThird h;
    const uint32_t id = mmt::setEvent(2, 1, holdOnThirdTick, &h, mmt::kTimerPeriodic | mmt::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    clk::advanceMs(500);
    EXPECT_EQ(h.ticks.copy(), (std::vector<uint64_t>{1002, 1004, 1006}));
    EXPECT_EQ(h.result.load(), mmt::kTimerOk);
    EXPECT_EQ(mmt::resumeEvent(id), mmt::kTimerOk);
    clk::advanceMs(5);
    EXPECT_EQ(h.ticks.copy(), (std::vector<uint64_t>{1002, 1004, 1006, 1502, 1504}));
    EXPECT_EQ(mmt::holdEvent(id), mmt::kTimerOk);
    EXPECT_EQ(mmt::holdEvent(id), mmt::kTimerOk);  // held twice is held once
    clk::advanceMs(7);
    EXPECT_EQ(mmt::resumeEvent(id), mmt::kTimerOk);
    EXPECT_EQ(mmt::resumeEvent(id), mmt::kTimerOk);  // resuming a running timer changes nothing
    clk::advanceMs(3);
    EXPECT_EQ(h.ticks.copy().size(), 6u);
    EXPECT_EQ(h.ticks.copy().back(), 1514u);
    // A held timer is killed at once.
    EXPECT_EQ(mmt::holdEvent(id), mmt::kTimerOk);
    EXPECT_EQ(mmt::killEvent(id), mmt::kTimerOk);
    EXPECT_EQ(mmt::holdEvent(id), mmt::kTimerInvalidParam);
    EXPECT_EQ(mmt::resumeEvent(id), mmt::kTimerInvalidParam);
}

namespace {
struct SkipOnSecond {
    Ticks ticks;
    uint32_t periods = 0;
};
void skipOnSecondTick(uint32_t id, void* user) {
    auto* s = static_cast<SkipOnSecond*>(user);
    s->ticks.record();
    if (s->ticks.copy().size() == 2) mmt::skipEvent(id, s->periods);
}
}  // namespace

// A skip from the tick sleeps through that many calls and keeps the grid; a
// later skip counts from the call due next; a resume ends the sleep, its
// first call a period on; a one-shot timer and an unknown id are left alone.
TEST(PlatformTimers, SkippedCallsKeepTheGridUntilAResume) {
    clk::ScopedManual manual(1'000'000'000u);
    SkipOnSecond s;
    s.periods = 4;
    const uint32_t id = mmt::setEvent(2, 1, skipOnSecondTick, &s, mmt::kTimerPeriodic | mmt::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    clk::advanceMs(16);
    EXPECT_EQ(s.ticks.copy(), (std::vector<uint64_t>{1002, 1004, 1014, 1016}));

    // From outside, twice: the second count replaces the first.
    EXPECT_EQ(mmt::skipEvent(id, 10), mmt::kTimerOk);
    EXPECT_EQ(mmt::skipEvent(id, 1), mmt::kTimerOk);
    clk::advanceMs(6);
    EXPECT_EQ(s.ticks.copy(), (std::vector<uint64_t>{1002, 1004, 1014, 1016, 1020, 1022}));

    EXPECT_EQ(mmt::skipEvent(id, 1000), mmt::kTimerOk);
    clk::advanceMs(9);
    EXPECT_EQ(s.ticks.copy().size(), 6u);
    EXPECT_EQ(mmt::resumeEvent(id), mmt::kTimerOk);
    clk::advanceMs(2);
    EXPECT_EQ(s.ticks.copy().back(), 1033u);
    EXPECT_EQ(mmt::skipEvent(id, 0), mmt::kTimerOk);  // no change
    clk::advanceMs(2);
    EXPECT_EQ(s.ticks.copy().back(), 1035u);
    EXPECT_EQ(mmt::killEvent(id), mmt::kTimerOk);
    EXPECT_EQ(mmt::skipEvent(id, 3), mmt::kTimerInvalidParam);

    Ticks once;
    const uint32_t shot = mmt::setEvent(3, 1, recordTick, &once, mmt::kTimerOneShot | mmt::kTimerKillSynchronous);
    ASSERT_NE(shot, 0u);
    EXPECT_EQ(mmt::skipEvent(shot, 5), mmt::kTimerOk);
    clk::advanceMs(3);
    EXPECT_EQ(once.copy(), (std::vector<uint64_t>{1038}));
    EXPECT_EQ(mmt::killEvent(shot), mmt::kTimerOk);
}

// Tests run at normal priority: once refused, a later allow (as the driver
// module gives when it loads) raises no timer that asks to be time-critical.
TEST(PlatformTimers, RefusedTimeCriticalOutlastsALaterAllow) {
    mmt::refuseTimeCritical();
    mmt::allowTimeCritical();
    EXPECT_FALSE(mmt::timeCriticalAllowed());
    clk::ScopedManual manual(0);
    struct Seen {
        int policy = -1;
        int nice = -100;
    } seen;
    uint32_t id = mmt::setEvent(1, 1, [](uint32_t, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->policy = sched_getscheduler(0);
        s->nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's
    }, &seen, mmt::kTimerOneShot | mmt::kTimerTimeCritical | mmt::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    clk::advanceMs(1);
    EXPECT_EQ(mmt::killEvent(id), mmt::kTimerOk);
    EXPECT_EQ(seen.policy, SCHED_OTHER);
    EXPECT_EQ(seen.nice, getpriority(PRIO_PROCESS, 0));
}
