#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "BspRouterFixture.h"
#include "platform/threads/Thread.h"
#include "platform/timers/Timers.h"

using namespace devicelib::bsp;
using namespace devicelib::bsp::testing;
namespace clk = platform::clock;

TEST(BspRouterLife, AcquireAndReleaseCount) {
    clk::ScopedManual manual;
    EXPECT_EQ(BspRouter::current(), nullptr);
    BspRouter* a = BspRouter::acquire();
    ASSERT_NE(a, nullptr);
    BspRouter* b = BspRouter::acquire();
    EXPECT_EQ(a, b);
    EXPECT_EQ(BspRouter::referenceCount(), 2);
    EXPECT_EQ(a->timerPeriodMs(), 1u);
    EXPECT_FALSE(a->threadIsRealTime());  // tests never ask for it
    BspRouter::release();
    EXPECT_EQ(BspRouter::current(), a);
    BspRouter::release();
    EXPECT_EQ(BspRouter::current(), nullptr);
    EXPECT_EQ(BspRouter::referenceCount(), 0);
    BspRouter::release();  // one too many does nothing
    EXPECT_EQ(BspRouter::referenceCount(), 0);
    EXPECT_EQ(bspCreateConnection(), nullptr);  // no router, no connection
}

TEST(BspRouterLife, FailedStartLeavesNothingRunning) {
    clk::ScopedManual manual;
    platform::timers::failNextSetEventsForTesting(1);
    EXPECT_EQ(BspRouter::acquire(), nullptr);
    EXPECT_EQ(BspRouter::current(), nullptr);
    platform::failNextThreadStartsForTesting(1);
    EXPECT_EQ(BspRouter::acquire(), nullptr);
    // No simulation thread was left behind: time still moves.
    clk::advanceMs(5);
    EXPECT_EQ(clk::nowMs(), 5u);
    // Without readable timer capabilities the period is 1 ms.
    platform::timers::failNextCapsForTesting(1);
    BspRouter* r = BspRouter::acquire();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->timerPeriodMs(), 1u);
    BspRouter::release();
}

namespace {
struct TickLog {
    std::mutex mutex;
    std::vector<uint64_t> listTimes;
    std::vector<uint32_t> endpointTicks;
};
TickLog gLog;

// A timer of the router's list and an endpoint of its node, both logging.
void initLoggingTimer(BspTimer* t, BspRouter* router) {
    gLog.listTimes.clear();
    gLog.endpointTicks.clear();
    BspTimer::init(t, &router->runtime.timers,
                   [](BspTimer* timer) {
                       std::lock_guard<std::mutex> hold(gLog.mutex);
                       gLog.listTimes.push_back(timer->list->now);
                   },
                   nullptr);
}
void initLoggingEndpoint(BspHost::Endpoint* e, BspRouter* router) {
    e->node = &router->runtime.node;
    e->receive = [](BspHost::Endpoint*, int32_t kind, BspPacketDescriptor*, uint32_t ms) {
        if (kind == kBspRxTick) {
            std::lock_guard<std::mutex> hold(gLog.mutex);
            gLog.endpointTicks.push_back(ms);
        }
    };
}
}  // namespace

TEST_F(BspRouterTest, EveryMillisecondTickAndTheHousekeepingInOrder) {
    BspTimer everyMs;
    initLoggingTimer(&everyMs, router);
    BspTimer::start(&everyMs, 1);
    BspHost::Endpoint e;
    initLoggingEndpoint(&e, router);
    ASSERT_EQ(BspLocalNode::bindPort(&e, 0x20), 0);
    const uint64_t start = router->runtime.timers.now;

    advanceMs(35);
    BspTimer::stop(&everyMs);
    BspLocalNode::unbindPort(&e);
    std::vector<uint64_t> expected;
    for (uint64_t t = start + 1; t <= start + 35; ++t) {
        expected.push_back(t);
    }
    std::lock_guard<std::mutex> hold(gLog.mutex);
    EXPECT_EQ(gLog.listTimes, expected);
    EXPECT_EQ(gLog.endpointTicks, (std::vector<uint32_t>{10, 10, 10}));
}


namespace {
uint64_t listNow(BspRouter* r) {
    BspHost::Held hold(r->runtime.timers.mutex);
    return r->runtime.timers.now;
}
}  // namespace

// With no endpoint and no timer armed the multimedia timer sleeps, however
// long; a timer started or a port bound wakes it, and its periods are whole
// again from there.
TEST_F(BspRouterTest, TimerSleepsWithNothingArmedAndWakesOnAStartOrABind) {
    settle();
    EXPECT_TRUE(router->timerSleeps());
    const uint64_t asleep = listNow(router);
    advanceMs(5000);
    EXPECT_EQ(listNow(router), asleep);

    BspTimer timer;
    initLoggingTimer(&timer, router);
    BspTimer::start(&timer, 3);
    EXPECT_FALSE(router->timerSleeps());
    advanceMs(3);
    BspTimer::disarm(&timer);
    advanceMs(3);  // the tick planned for its next period finds nothing armed
    EXPECT_TRUE(router->timerSleeps());
    {
        std::lock_guard<std::mutex> hold(gLog.mutex);
        EXPECT_EQ(gLog.listTimes, std::vector<uint64_t>{asleep + 3});
    }

    BspHost::Endpoint e;
    initLoggingEndpoint(&e, router);
    ASSERT_EQ(BspLocalNode::bindPort(&e, 0x20), 0);
    EXPECT_FALSE(router->timerSleeps());
    advanceMs(25);
    EXPECT_FALSE(router->timerSleeps());
    BspLocalNode::unbindPort(&e);
    advanceMs(10);  // the next housekeeping finds no endpoint and rests
    EXPECT_TRUE(router->timerSleeps());
    const uint64_t restedAt = listNow(router);
    advanceMs(1000);
    EXPECT_EQ(listNow(router), restedAt);
    BspTimer::stop(&timer);
    std::lock_guard<std::mutex> hold(gLog.mutex);
    EXPECT_EQ(gLog.endpointTicks, (std::vector<uint32_t>{10, 10}));
}

// A pull wakes a timer that slept with every armed timer postponed for good;
// the list's time stood still meanwhile, so the pulled timer runs a period
// after its last run in list time, not the sleep's length later.
TEST_F(BspRouterTest, APullAfterALongSleepChargesNoneOfTheSleep) {
    BspTimer timer;
    BspTimer::init(&timer, &router->runtime.timers,
                   [](BspTimer* t) {
                       {
                           std::lock_guard<std::mutex> hold(gLog.mutex);
                           gLog.listTimes.push_back(t->list->now);
                       }
                       BspTimer::postpone(t, core::kTimerNever);
                   },
                   nullptr);
    gLog.listTimes.clear();
    BspTimer::start(&timer, 3);
    advanceMs(3);
    advanceMs(1);  // the tick after the run finds nothing due and holds
    ASSERT_TRUE(router->timerSleeps());
    const uint64_t ranAt = listNow(router);
    advanceMs(5000);
    EXPECT_EQ(listNow(router), ranAt);

    BspTimer::pull(&timer);
    advanceMs(3);
    BspTimer::stop(&timer);
    std::lock_guard<std::mutex> hold(gLog.mutex);
    ASSERT_EQ(gLog.listTimes.size(), 2u);
    EXPECT_EQ(gLog.listTimes[1], gLog.listTimes[0] + 3);
}

namespace {
std::atomic<int> gRoundsOpen{0};
std::atomic<int> gRounds{0};
std::atomic<int> gOpenWhenRun{-1};

void countRound(bool open) {
    if (open) {
        gRoundsOpen.fetch_add(1);
        gRounds.fetch_add(1);
    } else {
        gRoundsOpen.fetch_sub(1);
    }
}
}  // namespace

// A link coalesces what one round of the router's work sends: the round's
// items run between its open and its close, on the router's thread.
TEST_F(BspRouterTest, EachRoundOfWorkRunsInsideTheLinksBracket) {
    router->aroundWork.store(&countRound);
    settle();
    const int before = gRounds.load();
    BspWorkItem items[3];
    for (BspWorkItem& item : items) {
        BspWorkItem::init(&item, &router->runtime.scheduler,
                          [](BspWorkItem*) { gOpenWhenRun.store(gRoundsOpen.load()); }, nullptr);
    }
    for (BspWorkItem& item : items) {
        ASSERT_EQ(BspScheduler::schedule(&item), 0);
    }
    settle();
    router->aroundWork.store(nullptr);
    EXPECT_EQ(gOpenWhenRun.load(), 1);
    EXPECT_EQ(gRoundsOpen.load(), 0) << "a round was left open";
    EXPECT_GE(gRounds.load() - before, 1);
    EXPECT_LE(gRounds.load() - before, 3);
}
