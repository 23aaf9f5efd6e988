/*
 * Drives a simulated unit through the open, data, credit, heartbeats and close of its connections,
 * and checks both the packets it sends and the state of its ports. Host packets go in through
 * receive() or the Host helper, which numbers them, while the peer's read, write and close stand
 * for the software on the unit's side. Credit runs in both directions as a total counted from the
 * open, not as an increment. Time is a manual clock, so deadlines are exact and, unless the clock
 * thread is started, take effect when the test polls.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "HostSide.h"

namespace clk = platform::clock;
using namespace hostside;
using simunit::BspPeerFailure;
using simunit::BspPeerState;
using simunit::SimUnit;
using simunit::SimUnitConfig;

namespace {

// Each test gets a fresh clock, unit and host. The clock is declared first so that it is in place
// before the unit exists and outlives it on the way down.
class UnitPeer : public ::testing::Test {
protected:
    clk::ScopedManual manual_;
    SimUnit unit_;
    Host host_{unit_};
    simunit::BspPeer& peer_ = unit_.peer(0x3ED);

    // Joins the payloads in arrival order, so a stream can be compared without regard to where the
    // packets were cut.
    Bytes payloadOf(const std::vector<Seen>& packets) {
        Bytes all;
        for (const Seen& s : packets) {
            all.insert(all.end(), s.payload.begin(), s.payload.end());
        }
        return all;
    }
};

}  // namespace

// --- open ----------------------------------------------------------------------

TEST_F(UnitPeer, AnswersTheOpenWithItsOwnLargestPacketAndCredit) {
    unit_.receive(packet(0x1000, 0x3ED, 1, kOpen | kTimeouts, 4096, 512));
    auto out = unit_.takePacket();
    ASSERT_TRUE(out);
    // Type 2, length 12, from the port to the host, route {0, 0, 512},
    // sequence 1, open|time-outs, credit 4096.
    EXPECT_EQ(*out, (Bytes{0x0C, 0x00, 0x00, 0x28, 0xED, 0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02,
                           0x00, 0x01, 0x00, 0x21, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(peer_.state(), BspPeerState::Open);
    EXPECT_EQ(peer_.hostAddress(), 0x1000);
    EXPECT_EQ(peer_.hostLargestPacket(), 512);
    EXPECT_EQ(peer_.hostCredit(), 4096u);
    EXPECT_FALSE(unit_.takePacket());
}

// Time-outs run if the host asks for them and the unit's configuration agrees; either side can
// leave them off by itself.
TEST(SimUnitBspOpen, TimeOutsFollowTheHostUnlessTheUnitDeclines) {
    const struct {
        const char* name;
        uint8_t hostFlags;
        bool answerTimeouts;
        uint8_t answerFlags;
    } cases[] = {
        {"host asks, unit follows", kOpen | kTimeouts, true, kOpen | kTimeouts},
        {"host does not ask", kOpen, true, kOpen},
        {"host asks, unit declines", kOpen | kTimeouts, false, kOpen},
    };
    for (const auto& c : cases) {
        clk::ScopedManual manual;
        SimUnitConfig config;
        config.answerTimeouts = c.answerTimeouts;
        config.largestPacket = 1024;
        SimUnit unit(config);
        Host host{unit, 0x1003, 0x3EF};
        const Seen answer = host.connect(c.hostFlags, 256);
        EXPECT_EQ(answer.flags, c.answerFlags) << c.name;
        EXPECT_EQ(answer.routeLargest, 1024) << c.name;
        EXPECT_EQ(answer.source, 0x3EF) << c.name;
        EXPECT_EQ(answer.destination, 0x1003) << c.name;
        const bool on = (c.answerFlags & kTimeouts) != 0;
        EXPECT_EQ(unit.peer(0x3EF).timeoutsOn(), on) << c.name;
        // The first heartbeat, due 1000 ms after the answer, comes before the time-out at 4000.
        EXPECT_EQ(unit.nextDeadlineMs(), on ? 1000u : clk::kNever) << c.name;
        // Ten quiet seconds: heartbeats and a time-out only with time-outs on.
        clk::advanceMs(10000);
        unit.poll();
        // Nothing came from the host for 10000 ms, well past the 4000 allowed. Without time-outs
        // the same quiet leaves the port open.
        EXPECT_EQ(unit.peer(0x3EF).state(), on ? BspPeerState::Failed : BspPeerState::Open) << c.name;
    }
}

TEST_F(UnitPeer, PortsAreIndependentAndUnknownAddressesCounted) {
    Host other{unit_, 0x1002, 0x3F0};
    host_.connect();
    other.connect(kOpen);
    EXPECT_EQ(unit_.peer(0x3F0).hostAddress(), 0x1002);
    EXPECT_EQ(unit_.peer(0x3EF).state(), BspPeerState::Listening);

    unit_.receive(packet(0x1000, 0x3EE, 1, kOpen, 4096));  // no such port
    unit_.receive(packet(0x1000, 0x0BED, 1, kOpen, 4096)); // host view: not rewritten
    EXPECT_EQ(unit_.unrouted(), 2u);
    // Three bytes cannot hold the 8 that come before a packet's counted part, so this is malformed
    // rather than unrouted.
    unit_.receive(Bytes{0x01, 0x02, 0x03});
    EXPECT_EQ(unit_.malformed(), 1u);
    EXPECT_TRUE(host_.take().empty());
}

TEST_F(UnitPeer, AnOpenRestartsTheConnection) {
    host_.connect();
    peer_.write(pattern(10));
    host_.send(kData, pattern(5));
    ASSERT_EQ(host_.take().size(), 1u);
    // The port is still open with 5 unread bytes; a second open discards them and starts numbering
    // and credit afresh, while the opens counter carries on.
    const Seen again = host_.connect();
    EXPECT_EQ(again.sequence, 1);
    EXPECT_EQ(again.credit, 4096u);
    EXPECT_EQ(peer_.available(), 0u);
    EXPECT_EQ(peer_.unsent(), 0u);
    EXPECT_EQ(peer_.stats().opens, 2u);
}

TEST_F(UnitPeer, PacketsOutsideAConnectionAreStray) {
    // No open has been seen, so both packets are counted and dropped, with neither a reply nor a
    // failure.
    host_.sequence = 4;
    host_.send(kData, pattern(3));
    host_.send(kBeat);
    EXPECT_EQ(peer_.stats().strayIn, 2u);
    EXPECT_EQ(peer_.state(), BspPeerState::Listening);
    EXPECT_EQ(peer_.available(), 0u);
    EXPECT_TRUE(host_.take().empty());
}

// --- numbering ----------------------------------------------------------------

TEST_F(UnitPeer, NumbersEveryPacketAndWrapsAt256) {
    host_.connect();
    for (int i = 0; i < 300; ++i) {
        peer_.write(Bytes{static_cast<uint8_t>(i)});
    }
    const std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 300u);
    uint8_t expected = 2;  // the answer was 1
    for (const Seen& s : out) {
        EXPECT_EQ(s.sequence, expected);
        EXPECT_EQ(s.flags, kData);
        ++expected;
    }
    // Entry i carries i + 2 modulo 256, so 253 gives 255 and 254 gives 0.
    EXPECT_EQ(out[253].sequence, 255);
    EXPECT_EQ(out[254].sequence, 0);
}

TEST_F(UnitPeer, ChecksTheHostsNumbering) {
    const struct {
        const char* name;
        // The open need not start at 1; the packet after it is judged against whatever number it
        // carried.
        uint8_t firstHostSequence;  // of the open
        uint8_t step;               // to the next packet
        BspPeerState state;
    } cases[] = {
        {"next", 1, 1, BspPeerState::Open},
        {"wraps after 255", 255, 1, BspPeerState::Open},
        {"gap", 1, 2, BspPeerState::Failed},
        {"repeated", 1, 0, BspPeerState::Failed},
    };
    for (const auto& c : cases) {
        unit_.receive(packet(0x1000, 0x3ED, c.firstHostSequence, kOpen, 4096));
        // The cast brings 255 + 1 back to 0, the number the unit expects after 255. A step of 0
        // repeats the open's own number and fails just as a gap does.
        unit_.receive(packet(0x1000, 0x3ED, static_cast<uint8_t>(c.firstHostSequence + c.step), kData,
                             4096, 0, pattern(4)));
        EXPECT_EQ(peer_.state(), c.state) << c.name;
        if (c.state == BspPeerState::Failed) {
            EXPECT_EQ(peer_.failure(), BspPeerFailure::Sequence) << c.name;
            EXPECT_EQ(peer_.available(), 0u) << c.name;
        } else {
            EXPECT_EQ(peer_.read(10), pattern(4)) << c.name;
        }
        host_.take();
    }
}

TEST_F(UnitPeer, AFailedPortStaysQuietUntilTheNextOpen) {
    host_.connect();
    // Skips three numbers, so the data packet is out of sequence and the port fails; its time-out
    // and heartbeats stop with it.
    host_.sequence += 3;
    host_.send(kData, pattern(4));
    ASSERT_EQ(peer_.state(), BspPeerState::Failed);
    EXPECT_EQ(peer_.write(pattern(4)), 0u);
    host_.send(kBeat);
    clk::advanceMs(5000);
    unit_.poll();
    EXPECT_TRUE(host_.take().empty());
    EXPECT_EQ(unit_.nextDeadlineMs(), clk::kNever);
    host_.connect();
    EXPECT_EQ(peer_.state(), BspPeerState::Open);
}

// --- credit --------------------------------------------------------------------

TEST_F(UnitPeer, GrantsAbsoluteCreditAsItConsumes) {
    // Credit follows what the unit's reader takes, not what arrives, so 992 unread bytes bring no
    // grant.
    host_.connect();
    host_.send(kData, pattern(496));  // 512 - 16: the largest payload the unit takes
    host_.send(kData, pattern(496, 1));
    EXPECT_TRUE(host_.take().empty());  // nothing consumed, nothing to say
    EXPECT_EQ(peer_.available(), 992u);

    const Bytes first = pattern(496);
    EXPECT_EQ(peer_.read(100), Bytes(first.begin(), first.begin() + 100));
    std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, kCredit);
    EXPECT_EQ(out[0].credit, 4196u);
    EXPECT_TRUE(out[0].payload.empty());

    peer_.read(892);
    out = host_.take();
    ASSERT_EQ(out.size(), 1u);
    // The total read is 100 + 892 = 992; the grant states the new limit, not the 892 added.
    EXPECT_EQ(out[0].credit, 4096u + 992u);
    EXPECT_EQ(peer_.ownCredit(), 5088u);
    EXPECT_TRUE(peer_.read(10).empty());
    EXPECT_TRUE(host_.take().empty());  // an empty read grants nothing new
}

TEST_F(UnitPeer, RefusesMoreThanItGranted) {
    host_.connect();
    for (int i = 0; i < 8; ++i) {
        host_.send(kData, pattern(496));  // 3968
    }
    host_.send(kData, pattern(128));  // exactly 4096
    ASSERT_EQ(peer_.state(), BspPeerState::Open);
    // Nothing has been read, so the limit still stands at 4096 and this is byte 4097.
    host_.send(kData, pattern(1));
    EXPECT_EQ(peer_.state(), BspPeerState::Failed);
    EXPECT_EQ(peer_.failure(), BspPeerFailure::CreditOverrun);
}

TEST_F(UnitPeer, RefusesAPacketAboveItsLargest) {
    host_.connect();
    host_.send(kData, pattern(497));  // 513 bytes with its headers
    EXPECT_EQ(peer_.failure(), BspPeerFailure::Oversize);
}

TEST_F(UnitPeer, SendsWithinTheHostsCreditAndPacketSize) {
    host_.connect(kOpen | kTimeouts, 64);  // 48 payload bytes per packet
    const Bytes data = pattern(5000);
    // The peer takes the whole buffer and queues what the credit does not cover.
    EXPECT_EQ(peer_.write(data), 5000u);
    std::vector<Seen> out = host_.take();
    Bytes got = payloadOf(out);
    EXPECT_EQ(got.size(), 4096u);
    for (const Seen& s : out) {
        EXPECT_LE(s.size, 64u);
        EXPECT_EQ(s.flags, kData);
    }
    EXPECT_EQ(out.size(), 86u);  // 85 * 48 + 16
    EXPECT_EQ(peer_.unsent(), 904u);

    // Raises the limit to 4596, which leaves 404 bytes for the next grant.
    host_.grant(500);
    const Bytes more = payloadOf(host_.take());
    EXPECT_EQ(more.size(), 500u);
    got.insert(got.end(), more.begin(), more.end());
    host_.grant(4096);
    const Bytes rest = payloadOf(host_.take());
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, data);
    EXPECT_EQ(peer_.unsent(), 0u);
}

// --- heartbeats and the receive time-out ----------------------------------------

TEST_F(UnitPeer, HeartbeatsFollowTheLastPacketSent) {
    host_.connect();
    clk::advanceMs(999);
    unit_.poll();
    EXPECT_TRUE(host_.take().empty());
    clk::advanceMs(1);
    unit_.poll();
    std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, kBeat);
    EXPECT_EQ(out[0].sequence, 2);
    EXPECT_EQ(out[0].credit, 4096u);
    EXPECT_EQ(out[0].type(), 1u);

    host_.send(kBeat);  // keeps the unit's time-out away
    clk::advanceMs(500);
    peer_.write(pattern(3));  // t = 1500: data restarts the countdown
    ASSERT_EQ(host_.take().size(), 1u);
    // Without the write the next heartbeat would be due at 2000, counted from the one at 1000.
    EXPECT_EQ(unit_.nextDeadlineMs(), 2500u);
    clk::advanceMs(999);
    unit_.poll();
    EXPECT_TRUE(host_.take().empty());
    clk::advanceMs(1);
    unit_.poll();
    EXPECT_EQ(host_.take().size(), 1u);
    EXPECT_EQ(peer_.stats().heartbeatsOut, 2u);
    EXPECT_EQ(peer_.stats().heartbeatsIn, 1u);
}

TEST_F(UnitPeer, TimesOutAfterFourQuietSeconds) {
    host_.connect();
    clk::advanceMs(3000);
    host_.send(kBeat);  // t = 3000
    // t = 6999: the 4000 ms run from the host's packet at 3000, and the heartbeats the unit sends
    // do not extend them.
    clk::advanceMs(3999);
    unit_.poll();
    EXPECT_EQ(peer_.state(), BspPeerState::Open);
    clk::advanceMs(1);
    unit_.poll();
    EXPECT_EQ(peer_.state(), BspPeerState::Failed);
    EXPECT_EQ(peer_.failure(), BspPeerFailure::TimedOut);
}

TEST_F(UnitPeer, AForeignSourceIsIgnoredButKeepsThePortAlive) {
    host_.connect();
    clk::advanceMs(3000);
    // Without this arrival the port would fail at 4000. The foreign packet restarts the time-out,
    // but its number 9 and its payload are not taken.
    unit_.receive(packet(0x1005, 0x3ED, 9, kData, 4096, 0, pattern(4)));
    EXPECT_EQ(peer_.stats().foreignIn, 1u);
    EXPECT_EQ(peer_.available(), 0u);
    clk::advanceMs(3999);
    unit_.poll();
    EXPECT_EQ(peer_.state(), BspPeerState::Open);
    host_.send(kData, pattern(2));  // its numbering did not move
    EXPECT_EQ(peer_.available(), 2u);
}

// The unit's own clock thread: a manual clock's advance() returns once the
// unit has acted on every period it crossed.
TEST_F(UnitPeer, ItsClockThreadSendsAHeartbeatEachSecond) {
    unit_.setTrace(true);
    unit_.startClockThread();
    host_.connect();
    for (int i = 0; i < 3; ++i) {
        clk::advanceMs(1000);
        host_.send(kBeat);
    }
    // Crosses 4000, 5000 and 6000 in one call and stops at 6999, one short of the time-out counted
    // from the host's packet at 3000.
    clk::advanceMs(3999);
    EXPECT_EQ(peer_.state(), BspPeerState::Open);
    clk::advanceMs(1);
    EXPECT_EQ(peer_.failure(), BspPeerFailure::TimedOut);
    // The thread is stopped before the trace is read, so nothing adds to it meanwhile.
    unit_.stopClockThread();

    std::vector<uint64_t> beats;
    for (const auto& e : unit_.trace()) {
        if (e.outgoing && e.flags == kBeat) {
            beats.push_back(e.ms);
        }
    }
    // None at 7000, where a heartbeat and the time-out fall due together: the time-out wins.
    EXPECT_EQ(beats, (std::vector<uint64_t>{1000, 2000, 3000, 4000, 5000, 6000}));
}

// --- close -----------------------------------------------------------------------

TEST_F(UnitPeer, AnswersTheHostsCloseAfterItsData) {
    host_.connect(kOpen | kTimeouts, 64);
    peer_.write(pattern(100));  // 48 + 48 + 4
    host_.take();
    peer_.write(pattern(20));
    host_.take();
    host_.credit = 4096;
    // Nothing waits: the close comes right back.
    host_.send(kClose);
    std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, kClose);
    EXPECT_EQ(peer_.state(), BspPeerState::Listening);
    EXPECT_EQ(peer_.failure(), BspPeerFailure::None);
    EXPECT_EQ(unit_.nextDeadlineMs(), clk::kNever);
}

TEST_F(UnitPeer, HoldsItsCloseBehindDataWaitingForCredit) {
    host_.connect();
    peer_.write(pattern(4200));
    EXPECT_EQ(payloadOf(host_.take()).size(), 4096u);
    host_.send(kClose);
    // 104 of the 4200 bytes still wait, and the unit's close must not overtake them.
    EXPECT_EQ(peer_.state(), BspPeerState::PeerClosed);
    EXPECT_TRUE(host_.take().empty());
    EXPECT_EQ(peer_.write(pattern(1)), 0u);  // its own close is queued
    host_.grant(4096);
    std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, kData | kClose);
    EXPECT_EQ(out[0].payload.size(), 104u);
    EXPECT_EQ(peer_.state(), BspPeerState::Listening);
}

TEST_F(UnitPeer, ClosesItsOwnDirectionThenWaitsForTheHost) {
    host_.connect();
    peer_.write(pattern(10));
    ASSERT_TRUE(peer_.close());
    std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].flags, kClose);
    EXPECT_EQ(peer_.state(), BspPeerState::Closing);
    EXPECT_EQ(peer_.write(pattern(1)), 0u);
    // The host may still send what it had under way.
    host_.send(kData, pattern(3));
    EXPECT_EQ(peer_.available(), 3u);
    // No heartbeat while closing, but the time-out still runs.
    EXPECT_EQ(unit_.nextDeadlineMs(), 4000u);
    host_.send(kClose);
    EXPECT_EQ(peer_.state(), BspPeerState::Listening);
    // The unit's close has already gone, so the host's one ends the connection without a reply.
    EXPECT_TRUE(host_.take().empty());
    EXPECT_FALSE(peer_.close());
}

TEST_F(UnitPeer, ProtocolBreachesAfterTheHostsClose) {
    const struct {
        const char* name;
        uint8_t flags;
        Bytes payload;
    } cases[] = {
        {"data after close", kData, pattern(4)},
        {"second close", kClose, {}},
    };
    for (const auto& c : cases) {
        host_.connect();
        // The 904 bytes beyond the credit hold the port in PeerClosed. With nothing waiting, the
        // first close would return it to Listening and the next packet would count as stray, not
        // as a breach.
        peer_.write(pattern(5000));  // keeps the unit's close back
        host_.take();
        host_.send(kClose);
        ASSERT_EQ(peer_.state(), BspPeerState::PeerClosed) << c.name;
        host_.send(c.flags, c.payload);
        EXPECT_EQ(peer_.failure(), BspPeerFailure::WrongState) << c.name;
    }
}

// Random traffic both ways with a fixed seed, checked against the host's own
// bookkeeping after every step: both streams arrive whole and in order, the
// unit never exceeds the credit it was given, and the credit it grants is
// always what its reader consumed plus 4096.
TEST_F(UnitPeer, RandomTrafficKeepsBothStreamsAndTheCredit) {
    // A linear congruential generator; unsigned overflow wraps by definition, and the shift drops
    // the low bits, which repeat with short periods.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Time-outs are off, so no heartbeat appears and the clock can stand still for the whole run.
    host_.connect(kOpen, 200);
    // The "to" buffers hold what was sent or written, the "at" buffers what reached the other
    // side's reader.
    Bytes toUnit, toHost, atUnit, atHost;
    uint32_t unitCredit = 4096;  // what the unit granted, as the host last saw it
    uint8_t unitSequence = 1;
    size_t unitConsumed = 0;
    for (int step = 0; step < 3000; ++step) {
        switch (next(4)) {
        case 0: {  // the host sends what the unit's credit allows
            // Both count from the open, and sends are kept within the credit, so the subtraction
            // cannot go below zero.
            const size_t room = unitCredit - toUnit.size();
            // The smallest of three limits: the credit left, a random size and the 496 payload
            // bytes that fit one packet.
            const size_t n = std::min<size_t>({room, next(600), 512 - 16});
            if (n > 0) {
                const Bytes chunk = pattern(n, static_cast<uint8_t>(step));
                toUnit.insert(toUnit.end(), chunk.begin(), chunk.end());
                host_.send(kData, chunk);
            }
            break;
        }
        case 1: {  // the unit's reader
            const Bytes got = peer_.read(next(700));
            unitConsumed += got.size();
            atUnit.insert(atUnit.end(), got.begin(), got.end());
            break;
        }
        case 2: {  // the unit's writer
            const Bytes chunk = pattern(next(900), static_cast<uint8_t>(step * 3));
            ASSERT_EQ(peer_.write(chunk), chunk.size());
            toHost.insert(toHost.end(), chunk.begin(), chunk.end());
            break;
        }
        case 3:  // the host's reader grants what it has taken
            // Whatever reached the host counts as taken, so the limit moves to 4096 beyond it.
            host_.credit = static_cast<uint32_t>(atHost.size() + 4096);
            host_.send(kCredit);
            break;
        }
        for (const Seen& s : host_.take()) {
            // Starts from the answer's 1, so the first packet must be 2; the 8-bit counter wraps
            // together with the wire's.
            ASSERT_EQ(s.sequence, ++unitSequence) << step;
            ASSERT_LE(s.size, 200u) << step;
            ASSERT_GE(s.credit, unitCredit) << step;
            unitCredit = s.credit;
            atHost.insert(atHost.end(), s.payload.begin(), s.payload.end());
            ASSERT_LE(atHost.size(), host_.credit) << step;
        }
        ASSERT_EQ(peer_.state(), simunit::BspPeerState::Open) << step;
        ASSERT_EQ(peer_.ownCredit(), unitConsumed + 4096) << step;
    }
    // The reader may have left some bytes unread, so what it got is compared with the front of
    // what was sent.
    EXPECT_EQ(atUnit, Bytes(toUnit.begin(), toUnit.begin() + static_cast<std::ptrdiff_t>(atUnit.size())));
    EXPECT_EQ(atHost, Bytes(toHost.begin(), toHost.begin() + static_cast<std::ptrdiff_t>(atHost.size())));
    EXPECT_EQ(peer_.unsent(), toHost.size() - atHost.size());
    // Guards against a run that passes by moving almost nothing: 100000 bytes is more than 24
    // times the 4096 window.
    EXPECT_GT(atUnit.size(), 100000u);
    EXPECT_GT(atHost.size(), 100000u);
    EXPECT_EQ(peer_.payloadSent(), atHost.size());
}
