#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "BspRouterFixture.h"

using namespace devicelib::bsp;
using namespace devicelib::bsp::testing;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    }
    return b;
}

class BspConnectionTest : public BspRouterTest {
protected:
    // Row 2: the unit's port 0x3ED is 0x0BED inside the host.
    static constexpr uint16_t kUnitPort = 0x0BED;

    BspConnection* opened(int32_t timeoutMs = 4000, int32_t heartbeatMs = 1000, bool peerTimeouts = true,
                          uint32_t peerCredit = 4096) {
        if (!link) {
            makeLink();
        }
        peer->answerOpens(true, peerTimeouts, 512, peerCredit);
        BspConnection* c = connection(timeoutMs, heartbeatMs);
        EXPECT_EQ(BspConnection::connect(c, kUnitPort), 0);
        settle();
        return c;
    }
};

// Holds whoever passes while shut. It waits on the clock, so a settled
// test sees the held thread parked.
class ClockGate {
public:
    void pass() {
        std::unique_lock<std::mutex> hold(mutex_);
        platform::clock::waitUntil(cv_, hold, platform::clock::kNever, [this] { return open_; });
    }
    void set(bool open) {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = open;
        platform::clock::notifyAll(cv_);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
};

// A connection's outgoing link in front of the test link: each packet waits
// at the gate, then goes on, and afterSend sees it delivered.
struct GatedLink {
    explicit GatedLink(BspLink* inner) : inner(inner) {
        link.context = this;
        link.largestPacket = inner->largestPacket;
        link.deliver = deliver;
    }
    static int32_t deliver(BspLink* l, BspPacketDescriptor* d) {
        auto* self = static_cast<GatedLink*>(l->context);
        self->gate.pass();
        const int32_t rc = self->inner->deliver(self->inner, d);
        if (self->afterSend) {
            self->afterSend();
        }
        return rc;
    }
    BspLink link{};
    BspLink* inner;
    ClockGate gate;
    std::function<void()> afterSend;
};

}  // namespace

TEST_F(BspConnectionTest, OpenHandshake) {
    BspConnection* c = opened();
    EXPECT_EQ(state(c), kBspOpened);
    auto packets = peer->packets();
    ASSERT_EQ(packets.size(), 1u);
    const auto& open = packets[0];
    EXPECT_EQ(open.firstWord, 0x28000000u | 12);
    EXPECT_EQ(open.source, 0x1080);
    EXPECT_EQ(open.destination, 0x03ED);  // the unit's own view
    EXPECT_EQ(open.hops, 0);
    EXPECT_EQ(open.largest, 512);         // the outgoing link's largest packet
    EXPECT_EQ(open.sequence, 1);
    EXPECT_EQ(open.flags, kBspOpen | kBspTimeouts);
    EXPECT_EQ(open.credit, 4096u);
    EXPECT_EQ(c->peerLargest, 512);
    EXPECT_EQ(c->peerAddress, kUnitPort);
}

TEST_F(BspConnectionTest, ConnectWithoutRouteThenRetry) {
    BspConnection* c = connection();
    EXPECT_EQ(BspConnection::connect(c, kUnitPort), kBspNoRoute);
    EXPECT_EQ(state(c), kBspNoRoute);
    makeLink();
    peer->answerOpens(true);
    EXPECT_EQ(BspConnection::connect(c, kUnitPort), 0);
    EXPECT_EQ(state(c), kBspOpened);
    // Only from closed or an error.
    EXPECT_EQ(BspConnection::connect(c, kUnitPort), kBspBadState);
}

TEST_F(BspConnectionTest, OpenTimeoutsFollowTheSideThatConnected) {
    struct Case {
        int32_t timeout, heartbeat;
        bool peerAsks;
        int32_t effective, interval;
    } cases[] = {
        {4000, 1000, false, 4000, 1000},  // state 2 keeps its own values
        {-1, -1, true, -1, -1},
        {2500, 700, true, 2500, 700},
    };
    for (const auto& k : cases) {
        BspConnection* c = opened(k.timeout, k.heartbeat, k.peerAsks);
        EXPECT_EQ(c->effectiveTimeout, k.effective);
        EXPECT_EQ(c->heartbeatInterval, k.interval);
        EXPECT_EQ(BspConnection::flush(c, false), 0);
        BspConnection::abort(c);
        EXPECT_EQ(BspConnection::close(c), 0);
        EXPECT_EQ(state(c), kBspClosed);
    }
    // The open only asks for time-outs when this side runs them.
    auto packets = peer->packets();
    EXPECT_EQ(packets[0].flags, kBspOpen | kBspTimeouts);
    EXPECT_EQ(packets[1].flags, kBspOpen);
}

TEST_F(BspConnectionTest, DataBothWaysWithSequenceAndCredit) {
    BspConnection* c = opened();
    const std::string hello = "hello";
    EXPECT_EQ(BspConnection::write(c, hello.data(), 5), 5);
    settle();
    EXPECT_EQ(peer->count(), 1u);  // auto-flushed data waits for the next tick
    advanceMs(10);
    auto packets = peer->packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].firstWord, 0x18000000u | (8 + 5));
    EXPECT_EQ(packets[1].sequence, 2);
    EXPECT_EQ(packets[1].flags, kBspData);
    EXPECT_EQ(std::string(packets[1].payload.begin(), packets[1].payload.end()), hello);

    peer->send(kBspData, 4096, {'a', 'b', 'c'});
    settle();
    char got[3] = {};
    EXPECT_EQ(c->ops->read(c, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    advanceMs(10);  // the credit update goes out at the next tick
    packets = peer->packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2].flags, kBspCredit);
    EXPECT_EQ(packets[2].sequence, 3);
    EXPECT_EQ(packets[2].credit, 4096u + 3);
}

TEST_F(BspConnectionTest, SequenceGapWakesABlockedReaderWithMinus4) {
    BspConnection* c = opened();
    auto reader = std::async(std::launch::async, [c] {
        char b[10];
        return BspConnection::read(c, b, 10);
    });
    peer->send(kBspData, 4096, {1, 2}, 0, 0, /*sequenceSkip=*/1);  // expected + 2
    EXPECT_EQ(reader.get(), kBspBadState);
    EXPECT_EQ(state(c), kBspBadState);
    EXPECT_EQ(BspConnection::close(c), 0);  // close clears the error
    EXPECT_EQ(state(c), kBspClosed);
}

TEST_F(BspConnectionTest, WriteBeyondTheCreditWaitsForTheNextGrant) {
    BspConnection* c = opened();
    const Bytes data = pattern(5000);
    auto writer = std::async(std::launch::async, [&] { return BspConnection::write(c, data.data(), 5000); });
    EXPECT_EQ(writer.get(), 5000);
    settle();
    // Two full packets made room for the rest; it waits for the next tick.
    EXPECT_EQ(peer->dataReceived().size(), 2u * (512 - 16));
    advanceMs(10);
    EXPECT_EQ(peer->dataReceived(), Bytes(data.begin(), data.begin() + 4096));
    advanceMs(100);  // no credit for the last 904 bytes
    EXPECT_EQ(peer->dataReceived().size(), 4096u);
    peer->send(kBspCredit, 4096 + 4096);
    settle();
    EXPECT_EQ(peer->dataReceived(), data);
    for (const auto& p : peer->packets()) {
        EXPECT_LE(p.payload.size(), 512u - 16);
    }
}

TEST_F(BspConnectionTest, HeartbeatsAboutOnceASecondThenTimeOut) {
    BspConnection* c = opened(4000, 1000);
    auto reader = std::async(std::launch::async, [c] {
        char b[1];
        return BspConnection::read(c, b, 1);
    });
    advanceMs(3990);
    EXPECT_EQ(peer->countFlag(kBspHeartbeat), 3u);
    for (const auto& p : peer->packets()) {
        if (p.flags & kBspHeartbeat) {
            EXPECT_EQ(p.flags, kBspHeartbeat);
            EXPECT_TRUE(p.payload.empty());
        }
    }
    EXPECT_EQ(state(c), kBspOpened);
    advanceMs(20);  // 4 s after the peer's last packet
    EXPECT_EQ(reader.get(), kBspTimedOut);
    EXPECT_EQ(state(c), kBspTimedOut);
    // A connection in error sends no more heartbeats.
    const size_t beats = peer->countFlag(kBspHeartbeat);
    advanceMs(2000);
    EXPECT_EQ(peer->countFlag(kBspHeartbeat), beats);
}

// With nothing to send, the router's timer sleeps until the heartbeat is
// due instead of ticking every millisecond; data written wakes it at once
// and leaves within one period; the heartbeat keeps its second.
TEST_F(BspConnectionTest, AnIdleConnectionAsksForNoTickTillItsHeartbeatAndDataWakesItAtOnce) {
    namespace clk = platform::clock;
    BspConnection* c = opened(4000, 1000);
    advanceMs(20);
    EXPECT_TRUE(router->timerSkips());
    const uint64_t now = clk::nowNs();
    EXPECT_GE(clk::nextDeadlineNs(), now + 960'000'000u);
    const uint64_t wakes = clk::wakeCount();
    advanceMs(500);
    EXPECT_LT(clk::wakeCount() - wakes, 10u);
    EXPECT_EQ(peer->countFlag(kBspHeartbeat), 0u);

    const std::string hello = "hello";
    EXPECT_EQ(BspConnection::write(c, hello.data(), 5), 5);
    advanceMs(1);
    EXPECT_EQ(peer->dataReceived(), Bytes(hello.begin(), hello.end()));

    // A second after the data went, and not before, a heartbeat.
    advanceMs(990);
    EXPECT_EQ(peer->countFlag(kBspHeartbeat), 0u);
    advanceMs(20);
    EXPECT_EQ(peer->countFlag(kBspHeartbeat), 1u);
    EXPECT_EQ(state(c), kBspOpened);
}

// The heartbeat's countdown runs again from the tick that sends it, so an
// idle connection's housekeeping runs once per heartbeat, not once more to
// learn when the next one is due.
TEST_F(BspConnectionTest, AnIdleConnectionsHousekeepingRunsOncePerHeartbeat) {
    opened(4000, 1000);
    static std::atomic<int> ticks{0};
    BspHost::Endpoint counter;
    counter.node = &router->runtime.node;
    counter.receive = [](BspHost::Endpoint*, int32_t kind, BspPacketDescriptor*, uint32_t) {
        if (kind == kBspRxTick) {
            ++ticks;
        }
    };
    counter.due = [](BspHost::Endpoint*) { return kBspNothingDue; };
    ASSERT_EQ(BspLocalNode::bindPort(&counter, 0x21), 0);
    advanceMs(20);
    ticks = 0;
    advanceMs(3000);
    EXPECT_EQ(peer->countFlag(kBspHeartbeat), 3u);
    EXPECT_EQ(ticks.load(), 3);
    BspLocalNode::unbindPort(&counter);
}

// With nothing due the housekeeping sleeps while another timer of the
// router keeps its time running (a USB link's liveness check). A connection
// opened after seconds of that sleep is charged none of it: it stays open,
// and its time-out still runs 4 s from the peer's last packet.
TEST_F(BspConnectionTest, AConnectionOpenedAfterTheHousekeepingSleptKeepsItsWholeTimeOut) {
    makeLink();
    connection(4000, 1000);   // bound, never connected: nothing due
    BspTimer other;
    BspTimer::init(&other, &router->runtime.timers, [](BspTimer*) {}, nullptr);
    BspTimer::start(&other, 100);
    for (const uint64_t sleptMs : {20u, 3990u, 10000u}) {
        SCOPED_TRACE(sleptMs);
        advanceMs(sleptMs);
        peer->answerOpens(true, true, 512, 4096);
        BspConnection* c = connection(4000, 1000);
        ASSERT_EQ(BspConnection::connect(c, kUnitPort), 0);
        advanceMs(20);
        EXPECT_EQ(state(c), kBspOpened);
        advanceMs(3900);
        EXPECT_EQ(state(c), kBspOpened);
        advanceMs(200);
        EXPECT_EQ(state(c), kBspTimedOut);
        EXPECT_EQ(BspConnection::close(c), 0);
        // The closed connection asks for nothing: the housekeeping sleeps again.
        advanceMs(20);
    }
    BspTimer::stop(&other);
}

TEST_F(BspConnectionTest, AForeignSourceIsIgnoredButRestartsTheTimeOut) {
    BspConnection* c = opened(4000, 1000);
    advanceMs(3000);
    peer->send(kBspData, 4096, {9, 9}, 0, /*source=*/0x03EF);
    settle();
    advanceMs(3000);
    EXPECT_EQ(state(c), kBspOpened);
    EXPECT_EQ(c->rx.used(), 0u);  // its data went nowhere
    advanceMs(1010);
    EXPECT_EQ(state(c), kBspTimedOut);
}

TEST_F(BspConnectionTest, CloseFromOpenWaitsForThePeersClose) {
    BspConnection* c = opened();
    auto closer = std::async(std::launch::async, [c] { return BspConnection::close(c); });
    peer->waitForCount(2);
    EXPECT_EQ(peer->packets()[1].flags, kBspClose);
    EXPECT_EQ(state(c), kBspClosing);
    peer->send(kBspClose, 4096);
    EXPECT_EQ(closer.get(), 0);
    EXPECT_EQ(state(c), kBspClosed);
}

TEST_F(BspConnectionTest, CloseFromClosingTimesOutOnASilentPeer) {
    BspConnection* c = opened(4000, 1000);
    auto closer = std::async(std::launch::async, [c] { return BspConnection::close(c); });
    peer->waitForCount(2);
    advanceMs(4000);
    EXPECT_EQ(closer.get(), kBspTimedOut);
    EXPECT_EQ(BspConnection::close(c), 0);
}

TEST_F(BspConnectionTest, ShortReadAtTheEndOfTheStreamThenCloseAtOnce) {
    BspConnection* c = opened();
    peer->send(kBspData, 4096, {1, 2, 3, 4});
    peer->send(kBspClose, 4096);
    settle();
    EXPECT_EQ(state(c), kBspPeerClosed);
    uint8_t b[10];
    EXPECT_EQ(BspConnection::read(c, b, 10), 4);
    EXPECT_EQ(BspConnection::read(c, b, 10), 0);
    EXPECT_EQ(BspConnection::write(c, b, 1), kBspBadState);
    // Closing from 7 needs no answer.
    EXPECT_EQ(BspConnection::close(c), 0);
    EXPECT_EQ(state(c), kBspClosed);
    EXPECT_EQ(peer->packets().back().flags, kBspClose);
}

TEST_F(BspConnectionTest, BytesReadBeforeAnErrorAreReturnedFirst) {
    BspConnection* c = opened();
    peer->send(kBspData, 4096, {1, 2, 3, 4});
    peer->send(kBspData, 4096, {5}, 0, 0, /*sequenceSkip=*/3);
    settle();
    EXPECT_EQ(state(c), kBspBadState);
    uint8_t b[10] = {};
    EXPECT_EQ(BspConnection::read(c, b, 10), 4);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(BspConnection::read(c, b, 10), kBspBadState);
}

TEST_F(BspConnectionTest, AWriteCutShortReportsWhatWasQueued) {
    BspConnection* c = opened();
    const Bytes data = pattern(9000);
    auto writer = std::async(std::launch::async, [&] { return BspConnection::write(c, data.data(), 9000); });
    // 4096 bytes go out on the credit, 4096 more fill the ring, then it waits.
    // The writer is a thread of its own: the close goes only once it has
    // queued all it can, however late it was scheduled.
    auto queued = [c] {
        BspHost::Held hold(c->mutex);
        return c->tx.produced;
    };
    while (peer->dataReceived().size() < 4096 || queued() < 8192) {
        settle();
        std::this_thread::yield();
    }
    peer->send(kBspClose, 4096);
    EXPECT_EQ(writer.get(), 8192);
    EXPECT_EQ(BspConnection::write(c, data.data(), 1), kBspBadState);
}

TEST_F(BspConnectionTest, ConnectAfterAPassiveOpenStartsAfresh) {
    BspConnection* c = opened();
    auto closer = std::async(std::launch::async, [c] { return BspConnection::close(c); });
    peer->waitForCount(2);
    peer->send(kBspClose, 4096);
    ASSERT_EQ(closer.get(), 0);
    // The remembered peer opens towards the closed connection.
    peer->answerOpens(false);
    peer->resetSequence(0);
    peer->send(kBspOpen, 4096, {}, 512);
    settle();
    EXPECT_EQ(state(c), kBspOpenReceived);
    EXPECT_EQ(BspConnection::close(c), kBspBadState);
    peer->answerOpens(true);
    EXPECT_EQ(BspConnection::connect(c, kUnitPort), 0);
    EXPECT_EQ(state(c), kBspOpened);
    EXPECT_EQ(peer->packets().back().flags & kBspOpen, kBspOpen);
}

TEST_F(BspConnectionTest, ProtocolViolationsEndTheConnection) {
    struct Case {
        const char* what;
        uint8_t flags;
        size_t payload;
        int skip;
    } cases[] = {
        {"open while open", kBspOpen, 0, 0},
        {"more than the ring holds", kBspData, 4097, 0},
        {"duplicate", kBspData, 1, -1},
    };
    for (const auto& k : cases) {
        BspConnection* c = opened();
        if (k.payload > 4096) {
            // Two packets that fit the route but not the ring.
            peer->send(kBspData, 4096, pattern(4000));
            peer->send(kBspData, 4096, pattern(k.payload - 4000));
        } else {
            peer->send(k.flags, 4096, pattern(k.payload), k.flags & kBspOpen ? 512 : 0, 0, k.skip);
        }
        settle();
        EXPECT_EQ(state(c), kBspBadState) << k.what;
        EXPECT_EQ(BspConnection::close(c), 0);
    }
}

TEST_F(BspConnectionTest, LinkRefusalLossAndAbort) {
    makeLink();
    peer->answerOpens(true);
    BspConnection* c = connection();
    link->refuseNext(1, -9103);
    EXPECT_EQ(BspConnection::connect(c, kUnitPort), -9103);
    EXPECT_EQ(state(c), -9103);
    EXPECT_EQ(BspConnection::connect(c, kUnitPort), 0);

    auto reader = std::async(std::launch::async, [c] {
        char b[1];
        return BspConnection::read(c, b, 1);
    });
    BspConnection::abort(c);
    EXPECT_EQ(reader.get(), kBspAborted);
    EXPECT_EQ(BspConnection::close(c), 0);

    EXPECT_EQ(BspConnection::connect(c, kUnitPort), 0);
    c->receive(c, kBspRxLinkLost, nullptr, 0);
    EXPECT_EQ(state(c), kBspLinkLost);
    EXPECT_EQ(BspConnection::skip(c, -1, 1), kBspBadSkip);
    EXPECT_EQ(BspConnection::skip(c, 1, 0), kBspBadSkip);
    EXPECT_EQ(BspConnection::skip(c, 1, 1), kBspLinkLost);
}

TEST_F(BspConnectionTest, ExplicitFlushWithoutAutoFlushTiming) {
    BspConnection* c = opened();
    const Bytes data = pattern(1200);
    EXPECT_EQ(BspConnection::write(c, data.data(), int32_t(data.size())), 1200);
    EXPECT_EQ(BspConnection::flush(c, true), 0);  // returns once the link has all of it
    settle();
    EXPECT_EQ(peer->dataReceived(), data);
    // Three packets of at most 496 bytes.
    EXPECT_EQ(peer->count(), 1u + 3u);
}

TEST_F(BspConnectionTest, NoPayloadBeforeThePeersPacketSizeIsKnown) {
    // The peer answers with a type-1 open: no route word, so no size.
    makeLink();
    peer->answerOpens(true, true, /*largest=*/0);
    BspConnection* c = connection(4000, 1000);
    ASSERT_EQ(BspConnection::connect(c, kUnitPort), 0);
    EXPECT_EQ(c->peerLargest, 0);
    EXPECT_EQ(BspConnection::write(c, "abc", 3), 3);
    advanceMs(50);  // the pump must neither send data nor spin on empty packets
    EXPECT_EQ(peer->count(), 1u);
    EXPECT_TRUE(peer->dataReceived().empty());
    EXPECT_EQ(state(c), kBspOpened);
}

// The last packet's completion wakes a closer and the peer's close answer
// comes in while a pump the closer asked for is still due; that pump finds
// nothing to send. The closer, which looked once more while it was due,
// must be woken when it has run.
TEST_F(BspConnectionTest, CloseReturnsOnceAPumpDueAfterThePeersCloseHasRun) {
    BspConnection* c = opened(-1, -1, false);
    GatedLink gated(link->link());
    bool answered = false;
    gated.afterSend = [&] {
        // The unit answers a close at once, before the host hears of the
        // close packet's completion.
        if (!answered && (peer->packets().back().flags & kBspClose)) {
            answered = true;
            peer->send(kBspClose, 4097);
        }
    };
    c->outgoing.store(&gated.link);

    // The router's pump holds the last data packet at the gate ...
    gated.gate.set(false);
    const uint8_t byte = 7;
    ASSERT_EQ(BspConnection::write(c, &byte, 1), 1);
    ASSERT_EQ(BspConnection::flush(c, false), 0);
    settle();
    // ... the peer's credit for it is queued to the router ...
    peer->send(kBspCredit, 4097);
    // ... then a stop on the router's queue, and the close queues a pump behind both.
    ClockGate stop;
    stop.set(false);
    BspWorkItem stopItem;
    stopItem.scheduler = &router->runtime.scheduler;
    stopItem.context = &stop;
    stopItem.callback = [](BspWorkItem* item) { static_cast<ClockGate*>(item->context)->pass(); };
    BspScheduler::schedule(&stopItem);
    platform::clock::expectSimulationThread();
    std::atomic<bool> closeReturned{false};
    auto closer = std::async(std::launch::async, [c, &closeReturned] {
        platform::clock::SimulationThread simulation(true);
        const int32_t rc = BspConnection::close(c);
        closeReturned = true;  // before the thread stops counting for settle()
        return rc;
    });
    settle();

    // The held pump sends the data and the close; the peer's close is taken
    // in; the router stops before the due pump, the closer having looked.
    gated.gate.set(true);
    settle();
    ASSERT_EQ(state(c), kBspClosed);
    ASSERT_EQ(peer->countFlag(kBspClose), 1u);
    EXPECT_FALSE(closeReturned);

    // The due pump runs on this thread while the router is held, so no other
    // wake-up reaches the closer.
    BspConnection::pump(&c->pumpItem);
    settle();
    const bool returned = closeReturned;
    if (!returned) {
        BspConnection::abort(c);  // lets the closer go
    }
    stop.set(true);
    settle();
    EXPECT_TRUE(returned) << "close slept through the last pump";
    const int32_t closed = closer.get();
    if (returned) {
        EXPECT_EQ(closed, 0);
    }
    c->outgoing.store(link->link());
}
