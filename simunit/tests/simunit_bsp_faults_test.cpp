/*
 * Injects wire faults into one port of a simulated unit and checks what a host at the other end
 * then receives. Packets come from writes on the port's peer, or from polling the unit after the
 * manual clock has moved. Taking them from the host drains what got through, so the sequence
 * numbers show what became of the rest. A dropped or reordered packet has already used its number,
 * whereas a wrong-source or silenced one has not.
 */
#include <gtest/gtest.h>

#include "HostSide.h"

namespace clk = platform::clock;
using namespace hostside;
using simunit::BspPeerState;
using simunit::SimUnit;

namespace {

// The clock comes first and the unit before its host and peer, because members are initialised in
// declaration order and the later two are bound to the unit.
class UnitFaults : public ::testing::Test {
protected:
    clk::ScopedManual manual_;
    SimUnit unit_;
    Host host_{unit_};
    simunit::BspPeer& peer_ = unit_.peer(0x3ED);

    static std::vector<uint8_t> sequences(const std::vector<Seen>& packets) {
        std::vector<uint8_t> out;
        for (const Seen& s : packets) {
            out.push_back(s.sequence);
        }
        return out;
    }
    // Three data packets, numbered 2, 3 and 4 on a sound wire.
    std::vector<Seen> threeWrites() {
        for (uint8_t i = 0; i < 3; ++i) {
            peer_.write(Bytes{i});
        }
        return host_.take();
    }
};

}  // namespace

TEST_F(UnitFaults, DropDuplicateAndReorderActOnTheWire) {
    enum Kind { Drop, Duplicate, Reorder };
    const struct {
        const char* name;
        Kind kind;
        int count;
        uint8_t mask;
        std::vector<uint8_t> seen;
    } cases[] = {
        {"drop one", Drop, 1, 0xFF, {3, 4}},
        {"drop two", Drop, 2, kData, {4}},
        {"drop misses other flags", Drop, 1, kBeat, {2, 3, 4}},
        {"duplicate", Duplicate, 1, 0xFF, {2, 2, 3, 4}},
        {"reorder", Reorder, 1, kData, {3, 2, 4}},
        {"reorder twice", Reorder, 2, 0xFF, {3, 2}},  // the third waits for a fourth
    };
    for (const auto& c : cases) {
        host_.connect();
        switch (c.kind) {
        case Drop: peer_.dropNext(c.count, c.mask); break;
        case Duplicate: peer_.duplicateNext(c.count, c.mask); break;
        case Reorder: peer_.reorderNext(c.count, c.mask); break;
        }
        EXPECT_EQ(sequences(threeWrites()), c.seen) << c.name;
        // The cases share one port, so faults are cleared after each; the drop whose mask missed
        // would otherwise stay armed for a later packet.
        peer_.clearFaults();
    }
    // The port counts across its connections; the last held packet never left.
    EXPECT_EQ(peer_.stats().dropped, 3u);
    EXPECT_EQ(peer_.stats().duplicated, 1u);
    // Packet 2 of the single reorder, then packets 2 and 4 of the last case: a packet counts once
    // it is held back, even if it never leaves.
    EXPECT_EQ(peer_.stats().reordered, 3u);
}

TEST_F(UnitFaults, ADroppedHeartbeatLeavesAGapInTheNumbering) {
    host_.connect();
    peer_.dropNext(1, kBeat);
    peer_.write(Bytes{1});  // 2, not a heartbeat
    clk::advanceMs(1000);
    host_.send(kBeat);
    unit_.poll();  // 3, dropped
    clk::advanceMs(1000);
    unit_.poll();  // 4
    const std::vector<Seen> out = host_.take();
    EXPECT_EQ(sequences(out), (std::vector<uint8_t>{2, 4}));
    EXPECT_EQ(out[1].flags, kBeat);
}

TEST_F(UnitFaults, WrongSourcePacketsStandOutsideTheNumbering) {
    host_.connect();
    peer_.setWrongSource(0x3EE);
    peer_.write(Bytes{1});
    clk::advanceMs(1000);
    unit_.poll();  // a heartbeat, also from the wrong source
    peer_.setWrongSource(std::nullopt);
    peer_.write(Bytes{2});
    const std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].source, 0x3EE);
    EXPECT_EQ(out[1].source, 0x3EE);
    EXPECT_EQ(out[1].flags, kBeat);
    EXPECT_EQ(out[2].source, 0x3ED);
    // The real packet still gets 2, so a host that ignores foreign sources sees no gap.
    EXPECT_EQ(sequences(out), (std::vector<uint8_t>{2, 2, 2}));
    EXPECT_EQ(out[2].payload, Bytes{2});
}

TEST_F(UnitFaults, IgnoringCreditSendsEverythingAtOnce) {
    host_.connect();
    peer_.write(pattern(5000));
    // 5000 written less the 4096 of credit.
    EXPECT_EQ(peer_.unsent(), 904u);
    peer_.setIgnoreCredit(true);  // what waited goes at once
    EXPECT_EQ(peer_.unsent(), 0u);
    size_t total = 0;
    for (const Seen& s : host_.take()) {
        total += s.payload.size();
        EXPECT_LE(s.size, 512u);
    }
    EXPECT_EQ(total, 5000u);
    EXPECT_EQ(peer_.payloadSent(), 5000u);
    // The credit itself is unchanged; the 5000 bytes sent have simply overtaken it.
    EXPECT_EQ(peer_.hostCredit(), 4096u);
}

TEST_F(UnitFaults, OversizePacketsExceedTheHostsLargest) {
    host_.connect(kOpen | kTimeouts, 64);
    peer_.setOversize(32);
    peer_.write(pattern(200));
    const std::vector<Seen> out = host_.take();
    ASSERT_EQ(out.size(), 3u);
    // 64 + 32 = 96 bytes, less 16 of headers, leaves 80 of payload, so 200 splits into 80, 80 and
    // 40.
    EXPECT_EQ(out[0].size, 96u);
    EXPECT_EQ(out[0].payload.size(), 80u);
    EXPECT_EQ(out[2].payload.size(), 40u);
}

TEST_F(UnitFaults, NoHeartbeatsButStillAnswersWithTimeOuts) {
    peer_.setNoHeartbeats(true);
    EXPECT_EQ(host_.connect().flags, kOpen | kTimeouts);
    for (int i = 0; i < 3; ++i) {
        clk::advanceMs(1000);
        host_.send(kBeat);
        unit_.poll();
    }
    EXPECT_TRUE(host_.take().empty());
    EXPECT_EQ(unit_.nextDeadlineMs(), 7000u);  // its own time-out still runs
    peer_.setNoHeartbeats(false);
    unit_.poll();
    // The overdue heartbeat leaves at the first poll, once rather than three times.
    EXPECT_EQ(host_.take().size(), 1u);
}

TEST_F(UnitFaults, SilenceHoldsEverythingBackInOrder) {
    peer_.setSilent(true);
    // connect() hands back the answer, which silence holds, so the open is sent alone.
    host_.open();
    EXPECT_EQ(peer_.state(), BspPeerState::Open);
    host_.send(kData, pattern(10));
    peer_.read(10);
    peer_.write(pattern(3));
    clk::advanceMs(3000);
    host_.send(kBeat);
    unit_.poll();
    EXPECT_TRUE(host_.take().empty());
    EXPECT_EQ(unit_.nextDeadlineMs(), 7000u);  // no heartbeat due while silent

    peer_.setSilent(false);
    const std::vector<Seen> out = host_.take();
    // What piled up leaves as one packet: the answer with credit and data.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, kOpen | kTimeouts | kData | kCredit);
    EXPECT_EQ(out[0].sequence, 1);
    // 4096 plus the 10 bytes read during the silence.
    EXPECT_EQ(out[0].credit, 4106u);
    EXPECT_EQ(out[0].payload, pattern(3));
}

TEST_F(UnitFaults, SilenceLetsTheHostTimeOutAClose) {
    host_.connect();
    peer_.setSilent(true);
    host_.send(kClose);
    // Its own close cannot leave, which keeps the port from returning to Listening.
    EXPECT_EQ(peer_.state(), BspPeerState::PeerClosed);
    EXPECT_TRUE(host_.take().empty());
}
