// The host's router and connections against the simulated unit's BSP peer,
// joined by the test link. The two ends share no packet code.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BspRouterFixture.h"
#include "services/testing/SimulatedRun.h"
#include "simunit/SimUnit.h"

using namespace devicelib::bsp;
using namespace devicelib::bsp::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + i * 11 plus one more for each 1024 bytes passed, modulo 256. With seed 1 the
// bytes start 1, 12, 23. The first two terms alone repeat every 256 bytes; the third makes byte
// 1024 a 2 rather than a 1, so a block swapped with one 1024 bytes on shows up in a compare.
Bytes unitPattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = uint8_t(seed + i * 11 + (i >> 10));
    }
    return b;
}

// Sends back everything the host sends.
class Echo : public simunit::BspPortHandler {
public:
    void received(simunit::BspPeer& peer) override {
        Bytes b = peer.read(SIZE_MAX);
        peer.write(b);
    }
};

// One link to test over: row indexes kBspAddressPairs, the other two go to makeLink as they are.
struct LinkCase {
    int row;
    uint32_t largest;
    uint32_t latencyMs;
};

class BspWithSimUnit : public BspRouterTest {
protected:
    // Has to run before open(), port() or unitPort(), which use the unit and the row set here.
    void join(LinkCase link = {2, 512, 0}, simunit::SimUnitConfig config = {}) {
        row_ = link.row;
        makeLink(link.row, link.largest, link.latencyMs);
        peer.reset();  // the simulated unit is the peer here
        unit = std::make_unique<simunit::SimUnit>(config);
        this->link->setPeer([this](const Bytes& record) { unit->receive(record); });
        unit->setSink([this](std::span<const uint8_t> packet) {
            Bytes record(packet.begin(), packet.end());
            // Records to the host are padded with zeros to a multiple of 4 bytes: a packet of 5
            // becomes 8, one of 8 stays as it is.
            record.resize((record.size() + 3) & ~size_t(3), 0);
            this->link->sendToHost(std::move(record));
        });
        // Started last, so that whatever the unit sends on its clock already finds the sink in
        // place.
        unit->startClockThread();
    }
    // The clock thread stops first, then both callbacks are taken off, because they use the unit
    // and this fixture. The unit itself goes after the base teardown. A test that never joined
    // skips the unhooking.
    void TearDown() override {
        if (unit) {
            unit->stopClockThread();
            unit->setSink(nullptr);
            link->setPeer(nullptr);
        }
        BspRouterTest::TearDown();
        unit.reset();
    }
    // The node goes in the high byte and the port below it: node 3 with port 0x10 would give
    // 0x0310.
    uint16_t unitPort(int index = 0) const {
        return uint16_t((bspUnitNode(row_) << 8) | kBspAddressPairs[row_].unitPorts[index]);
    }
    simunit::BspPeer& port(int index = 0) { return unit->port(size_t(index)); }

    // Advances the clock 1 ms at a time until done() holds.
    template <class Done>
    void runUntil(Done done, uint64_t limitMs = 60000) {
        // The limit counts simulated milliseconds, not real time. done() is asked before each
        // step, so a condition that already holds costs no clock time.
        for (uint64_t t = 0; !done() && t < limitMs; ++t) {
            advanceMs(1);
        }
        ASSERT_TRUE(done()) << "not done within " << limitMs << " ms of clock time";
    }

    // A failed connect is recorded as a test failure but does not stop the test: the connection is
    // returned either way.
    BspConnection* open(int32_t timeoutMs = 4000, int32_t heartbeatMs = 1000, int portIndex = 0) {
        BspConnection* c = connection(timeoutMs, heartbeatMs);
        // On a registered thread: the clock holds while the open is in flight.
        EXPECT_EQ(runSimulated([&] { return BspConnection::connect(c, unitPort(portIndex)); }), 0);
        return c;
    }

    std::unique_ptr<simunit::SimUnit> unit;
    // Kept from join() so that unitPort() addresses the row the link was made for.
    int row_ = 2;
};

}  // namespace

TEST_F(BspWithSimUnit, OpenOnEveryPortOfARewrittenRow) {
    join({5, 512, 0});
    std::vector<BspConnection*> cs;
    for (int i = 0; i < 3; ++i) {
        cs.push_back(open(4000, 1000, i));
        EXPECT_EQ(state(cs.back()), kBspOpened);
        EXPECT_EQ(cs.back()->peerLargest, 512);
        EXPECT_EQ(port(i).state(), simunit::BspPeerState::Open);
        EXPECT_EQ(port(i).hostAddress(), cs.back()->localAddress);
        EXPECT_EQ(port(i).hostLargestPacket(), 512);
        EXPECT_TRUE(port(i).timeoutsOn());
    }
    // Checked once after all three opens, so a stray or broken packet from any of them is counted.
    EXPECT_EQ(unit->unrouted(), 0u);
    EXPECT_EQ(unit->malformed(), 0u);
}

TEST_F(BspWithSimUnit, AUnitWithoutTimeoutsLeavesTheHostItsOwn) {
    simunit::SimUnitConfig config;
    config.answerTimeouts = false;
    join({2, 512, 0}, config);
    BspConnection* c = open(4000, 1000);
    // Both values are the ones passed to open(), unchanged by the exchange with the unit.
    EXPECT_EQ(c->effectiveTimeout, 4000);
    EXPECT_EQ(c->heartbeatInterval, 1000);
    EXPECT_FALSE(port().timeoutsOn());
}

class BspWithSimUnitLinks : public BspWithSimUnit, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(BspWithSimUnitLinks, EchoedStreamAcrossManyCreditWindows) {
    join(GetParam());
    Echo echo;
    port().setHandler(&echo);
    BspConnection* c = open();
    // Nearly ten times the host's 4096 bytes of credit, so the stream can only finish if credit is
    // handed back again and again in both directions.
    const Bytes data = unitPattern(40000);
    Bytes got;
    std::atomic<bool> done{false};
    // The two threads store their results here and the test checks them after the joins. The
    // buffer itself is not atomic, so it must not be looked at before reader.join().
    std::atomic<int32_t> writeResult{0}, readResult{0};
    // Both count for the clock: each step waits until they wait in it.
    platform::clock::expectSimulationThread();
    std::thread writer([&] {
        platform::clock::SimulationThread simulation(true);
        writeResult = BspConnection::write(c, data.data(), int32_t(data.size()));
    });
    platform::clock::expectSimulationThread();
    std::thread reader([&] {
        platform::clock::SimulationThread simulation(true);
        got.resize(data.size());
        readResult = BspConnection::read(c, got.data(), int32_t(got.size()));
        done = true;
    });
    // Waiting for the reader is enough: its last byte can only come back after the writer's last
    // byte went out.
    runUntil([&] { return done.load(); });
    writer.join();
    reader.join();
    EXPECT_EQ(writeResult.load(), int32_t(data.size()));
    EXPECT_EQ(readResult.load(), int32_t(data.size()));
    EXPECT_EQ(got, data);
    EXPECT_EQ(state(c), kBspOpened);
    EXPECT_EQ(port().state(), simunit::BspPeerState::Open);
    EXPECT_EQ(port().failure(), simunit::BspPeerFailure::None);
    // The handler is a local of this test while the unit lives until TearDown, so the unit must
    // let go of it first.
    port().setHandler(nullptr);
}

// A plain link, one with small packets and one with 4 ms of latency. At 64 bytes a packet the
// 40000 bytes need at least 625 packets each way.
INSTANTIATE_TEST_SUITE_P(Links, BspWithSimUnitLinks,
                         ::testing::Values(LinkCase{2, 512, 0}, LinkCase{0, 64, 0}, LinkCase{15, 512, 4}));

TEST_F(BspWithSimUnit, HeartbeatsKeepAnIdleConnectionAlive) {
    join();
    BspConnection* c = open(4000, 1000);
    // Ten seconds is well past the 4 s timeout, so the connection lasts only if heartbeats count.
    // One a second makes about 10 each way; 9 to 11 leaves room for where the first and last fall.
    advanceMs(10000);
    EXPECT_EQ(state(c), kBspOpened);
    EXPECT_EQ(port().state(), simunit::BspPeerState::Open);
    const simunit::BspPeerStats s = port().stats();
    EXPECT_GE(s.heartbeatsIn, 9u);
    EXPECT_LE(s.heartbeatsIn, 11u);
    EXPECT_GE(s.heartbeatsOut, 9u);
    EXPECT_LE(s.heartbeatsOut, 11u);
}

// Connections opened at different times beat on their own ticks at first;
// a heartbeat due within half an interval joins one going out, so soon all
// go out together, each still once a second.
TEST_F(BspWithSimUnit, HeartbeatsOfIdleConnectionsComeToShareOneTick) {
    join({5, 512, 0});
    for (int i = 0; i < 3; ++i) {
        open(4000, 1000, i);
        // Spaces the opens about a third of a second apart, so the three heartbeats start out of
        // step.
        advanceMs(330);
    }
    advanceMs(3000);
    // Counts so far are the baseline; the loop below looks only for increases.
    uint32_t seen[3];
    for (int i = 0; i < 3; ++i) {
        seen[i] = port(i).stats().heartbeatsIn;
    }
    std::vector<uint64_t> beatTimes;
    // Steps of 1 ms give the exact time of each beat. Beats of several ports within the same
    // millisecond are entered once.
    for (uint64_t t = 1; t <= 4000; ++t) {
        advanceMs(1);
        bool beat = false;
        for (int i = 0; i < 3; ++i) {
            const uint32_t in = port(i).stats().heartbeatsIn;
            beat = beat || in != seen[i];
            seen[i] = in;
        }
        if (beat) {
            beatTimes.push_back(t);
        }
    }
    // Over 4 s, three connections beating together give 4 entries; beating apart they would give
    // about 12.
    ASSERT_EQ(beatTimes.size(), 4u);
    for (size_t k = 1; k < beatTimes.size(); ++k) {
        EXPECT_EQ(beatTimes[k] - beatTimes[k - 1], 1000u);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(port(i).state(), simunit::BspPeerState::Open);
    }
}

TEST_F(BspWithSimUnit, CloseFromEitherSide) {
    join();
    BspConnection* c = open();
    // The host closes first: the unit answers with its own close.
    EXPECT_EQ(runSimulated([c] { return BspConnection::close(c); }), 0);
    EXPECT_EQ(state(c), kBspClosed);
    // Lets the closing exchange finish; only then is the unit's port listening again and ready for
    // the second open.
    settle();
    EXPECT_EQ(port().state(), simunit::BspPeerState::Listening);

    // The unit closes first: its data, then end of stream.
    c = open();
    const Bytes tail = unitPattern(300);
    ASSERT_EQ(port().write(tail), tail.size());
    ASSERT_TRUE(port().close());
    settle();
    // The host knows of the close while the 300 bytes are still unread; they must stay readable.
    EXPECT_EQ(state(c), kBspPeerClosed);
    Bytes got(400);
    // Asks for 400 and gets the 300 there are, as the stream has ended. The next read returns 0,
    // the end of the stream.
    EXPECT_EQ(BspConnection::read(c, got.data(), 400), 300);
    got.resize(300);
    EXPECT_EQ(got, tail);
    EXPECT_EQ(BspConnection::read(c, got.data(), 1), 0);
    EXPECT_EQ(BspConnection::close(c), 0);
    settle();
    EXPECT_EQ(port().state(), simunit::BspPeerState::Listening);
}

namespace {
// One fault and the host state expected after it. arm is a plain function pointer, so the lambdas
// in the table cannot capture anything.
struct FaultCase {
    const char* name;
    void (*arm)(simunit::BspPeer&);
    int32_t hostState;
};
}  // namespace

class BspWithSimUnitFaults : public BspWithSimUnit, public ::testing::WithParamInterface<FaultCase> {};

// Each fault is armed, then the unit offers 6000 bytes (more than the host's
// 4096 of credit) in many packets and the clock runs 5 s with the host
// reading nothing.
TEST_P(BspWithSimUnitFaults, TheHostNoticesOrSurvives) {
    join({2, 128, 0});
    BspConnection* c = open(4000, 1000);
    // Armed only after the open, so the fault meets the data and not the opening exchange.
    GetParam().arm(port());
    const Bytes data = unitPattern(6000);
    port().write(data);
    // Longer than the 4 s timeout, so a unit that falls silent or stops its heartbeats is given up
    // within this time.
    advanceMs(5000);
    EXPECT_EQ(state(c), GetParam().hostState) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BspWithSimUnitFaults,
    ::testing::Values(
        FaultCase{"drop", [](simunit::BspPeer& p) { p.dropNext(1, kBspData); }, kBspBadState},
        FaultCase{"duplicate", [](simunit::BspPeer& p) { p.duplicateNext(1, kBspData); }, kBspBadState},
        FaultCase{"reorder", [](simunit::BspPeer& p) { p.reorderNext(1, kBspData); }, kBspBadState},
        // Ignored by the host, and still proof that the link lives.
        FaultCase{"wrong source", [](simunit::BspPeer& p) { p.setWrongSource(0x03EE); }, kBspOpened},
        FaultCase{"beyond credit", [](simunit::BspPeer& p) { p.setIgnoreCredit(true); }, kBspBadState},
        // The host reads whatever size arrives as long as its ring holds it.
        FaultCase{"above the host's largest", [](simunit::BspPeer& p) { p.setOversize(100); }, kBspOpened},
        FaultCase{"no heartbeats", [](simunit::BspPeer& p) { p.setNoHeartbeats(true); }, kBspTimedOut},
        FaultCase{"silence", [](simunit::BspPeer& p) { p.setSilent(true); }, kBspTimedOut}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // GoogleTest takes only letters, digits and underscores in these names: "above the host's
        // largest" becomes above_the_host_s_largest. Two cases must not end up with the same name.
        std::string n;
        for (const char* s = info.param.name; *s; ++s) {
            n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
        }
        return n;
    });

TEST_F(BspWithSimUnit, WrongSourceDataIsLostButTheRestArrives) {
    join({2, 128, 0});
    BspConnection* c = open(4000, 1000);
    port().setWrongSource(0x03EE);
    port().write(unitPattern(50, 7));
    settle();
    port().setWrongSource(std::nullopt);
    // Another seed than the lost batch, so the first byte is 9 and not 7. Had any of the 50 bytes
    // got into the stream, the compare below would fail.
    const Bytes data = unitPattern(200, 9);
    port().write(data);
    settle();
    Bytes got(200);
    EXPECT_EQ(BspConnection::read(c, got.data(), 200), 200);
    EXPECT_EQ(got, data);
}
