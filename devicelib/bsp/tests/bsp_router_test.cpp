#include <gtest/gtest.h>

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
}  // namespace

TEST_F(BspRouterTest, EveryMillisecondTickAndTheHousekeepingInOrder) {
    static TickLog log;
    log.listTimes.clear();
    log.endpointTicks.clear();
    BspTimer everyMs;
    BspTimer::init(&everyMs, &router->runtime.timers,
                   [](BspTimer* t) {
                       std::lock_guard<std::mutex> hold(log.mutex);
                       log.listTimes.push_back(t->list->now);
                   },
                   nullptr);
    BspTimer::start(&everyMs, 1);
    BspHost::Endpoint e;
    e.node = &router->runtime.node;
    e.receive = [](BspHost::Endpoint*, int32_t kind, BspPacketDescriptor*, uint32_t ms) {
        if (kind == kBspRxTick) {
            std::lock_guard<std::mutex> hold(log.mutex);
            log.endpointTicks.push_back(ms);
        }
    };
    ASSERT_EQ(BspLocalNode::bindPort(&e, 0x20), 0);
    const uint64_t start = router->runtime.timers.now;

    advanceMs(35);
    BspTimer::stop(&everyMs);
    BspLocalNode::unbindPort(&e);
    std::vector<uint64_t> expected;
    for (uint64_t t = start + 1; t <= start + 35; ++t) {
        expected.push_back(t);
    }
    std::lock_guard<std::mutex> hold(log.mutex);
    EXPECT_EQ(log.listTimes, expected);
    EXPECT_EQ(log.endpointTicks, (std::vector<uint32_t>{10, 10, 10}));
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
    static TickLog log;
    log.listTimes.clear();
    log.endpointTicks.clear();
    settle();
    EXPECT_TRUE(router->timerSleeps());
    const uint64_t asleep = listNow(router);
    advanceMs(5000);
    EXPECT_EQ(listNow(router), asleep);

    BspTimer timer;
    BspTimer::init(&timer, &router->runtime.timers,
                   [](BspTimer* t) {
                       std::lock_guard<std::mutex> hold(log.mutex);
                       log.listTimes.push_back(t->list->now);
                   },
                   nullptr);
    BspTimer::start(&timer, 3);
    EXPECT_FALSE(router->timerSleeps());
    advanceMs(3);
    BspTimer::disarm(&timer);
    advanceMs(1);
    EXPECT_TRUE(router->timerSleeps());
    {
        std::lock_guard<std::mutex> hold(log.mutex);
        EXPECT_EQ(log.listTimes, std::vector<uint64_t>{asleep + 3});
    }

    BspHost::Endpoint e;
    e.node = &router->runtime.node;
    e.receive = [](BspHost::Endpoint*, int32_t kind, BspPacketDescriptor*, uint32_t ms) {
        if (kind == kBspRxTick) {
            std::lock_guard<std::mutex> hold(log.mutex);
            log.endpointTicks.push_back(ms);
        }
    };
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
    std::lock_guard<std::mutex> hold(log.mutex);
    EXPECT_EQ(log.endpointTicks, (std::vector<uint32_t>{10, 10}));
}
