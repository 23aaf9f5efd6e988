/*
 * Pins the byte layout of packets, and of the padded records that carry them in a bulk transfer,
 * against bytes written out by hand. A packet's length field counts what follows its first 8
 * bytes: a connection header, preceded by a route word when the open flag is set, and then the
 * payload. Parsing and building are checked separately, and the walk over a transfer is then fed
 * with built packets.
 */
#include <gtest/gtest.h>

#include <vector>

#include "simunit/BspWire.h"

namespace bsp = simunit::bsp;
using Bytes = std::vector<uint8_t>;

namespace {

// The host's open towards port 0x3ED, byte by byte from the wire tables:
// first word 0x28000000 | 12, source 0x1000, destination 0x03ED, route word
// {hops 1, 0, largest 512}, connection header {0, seq 1, 0, open|time-outs,
// credit 4096}.
const Bytes kHostOpen = {0x0C, 0x00, 0x00, 0x28, 0x00, 0x10, 0xED, 0x03, 0x01, 0x00,
                         0x00, 0x02, 0x00, 0x01, 0x00, 0x21, 0x00, 0x10, 0x00, 0x00};

}  // namespace

TEST(SimUnitBspWire, ReadsTheHostsOpenFieldByField) {
    bsp::Packet p;
    ASSERT_EQ(bsp::parse(kHostOpen, p), bsp::ParseStatus::Ok);
    EXPECT_EQ(p.type, 2);
    EXPECT_EQ(p.marker, 2);
    // 20 bytes in total less the first 8: 4 of route word and 8 of connection header.
    EXPECT_EQ(p.length, 12);
    EXPECT_EQ(p.source, 0x1000);
    EXPECT_EQ(p.destination, 0x03ED);
    EXPECT_EQ(p.hops, 1);
    EXPECT_EQ(p.routeLargest, 512);
    EXPECT_EQ(p.sequence, 1);
    EXPECT_EQ(p.flags, 0x21);
    EXPECT_EQ(p.credit, 4096u);
    EXPECT_TRUE(p.payload.empty());
}

TEST(SimUnitBspWire, BuildsType1AndType2ByTheOpenFlag) {
    bsp::PacketFields f;
    f.source = 0x3ED;
    f.destination = 0x1002;
    f.sequence = 7;
    f.flags = bsp::flag::kData | bsp::flag::kCredit;
    f.credit = 0x01020304;
    f.routeLargest = 512;  // not written: no open flag
    const Bytes payload = {0xAA, 0xBB, 0xCC};
    // The first byte 0x0B is 11: 8 bytes of connection header and 3 of payload. Credit is written
    // low byte first.
    EXPECT_EQ(bsp::build(f, payload),
              (Bytes{0x0B, 0x00, 0x00, 0x18, 0xED, 0x03, 0x02, 0x10, 0x00, 0x07, 0x00, 0x0C, 0x04, 0x03,
                     0x02, 0x01, 0xAA, 0xBB, 0xCC}));

    // With the open flag the same fields give type 2, and the 512 set above now appears as 00 02.
    f.flags = bsp::flag::kOpen;
    f.sequence = 1;
    f.credit = 4096;
    EXPECT_EQ(bsp::build(f, {}), (Bytes{0x0C, 0x00, 0x00, 0x28, 0xED, 0x03, 0x02, 0x10, 0x00, 0x00,
                                        0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00}));
}

TEST(SimUnitBspWire, RefusesWhatIsNotAConnectionPacket) {
    struct Case {
        const char* name;
        Bytes bytes;
        bsp::ParseStatus status;
    };
    // The second case claims 8 + 9 = 17 bytes and has 16. The last two hold what they claim, but
    // too little for the headers of their type: 8 bytes for type 1, 12 for type 2.
    const Case cases[] = {
        {"under 8 bytes", {0x08, 0x00, 0x00, 0x18, 0x00, 0x10, 0xED}, bsp::ParseStatus::Short},
        {"length beyond the bytes", {0x09, 0x00, 0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         bsp::ParseStatus::Short},
        {"type 3", {0x08, 0x00, 0x00, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, bsp::ParseStatus::BadType},
        {"type 1 without connection header", {0x04, 0x00, 0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0},
         bsp::ParseStatus::NoHeaders},
        {"type 2 without route word room", {0x08, 0x00, 0x00, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         bsp::ParseStatus::NoHeaders},
    };
    for (const Case& c : cases) {
        bsp::Packet p;
        EXPECT_EQ(bsp::parse(c.bytes, p), c.status) << c.name;
    }
}

TEST(SimUnitBspWire, RecordSizesPadToFourBytes) {
    const struct {
        uint16_t length;
        // Needs more than 16 bits: 65535 + 8 = 65543, padded to 65544.
        size_t record;
    } cases[] = {{0, 8}, {1, 12}, {8, 16}, {12, 20}, {13, 24}, {16, 24}, {65535, 65544}};
    for (const auto& c : cases) {
        EXPECT_EQ(bsp::recordSize(c.length), c.record) << c.length;
        Bytes transfer;
        bsp::appendRecord(transfer, Bytes(size_t{c.length} + 8, 0x5A));
        EXPECT_EQ(transfer.size(), c.record) << c.length;
    }
}

TEST(SimUnitBspWire, WalksTheRecordsOfATransfer) {
    bsp::PacketFields f;
    f.flags = bsp::flag::kData;
    const Bytes a = bsp::build(f, Bytes{1, 2, 3, 4, 5});  // 21 bytes, record 24
    const Bytes b = bsp::build(f, Bytes(8, 9));           // 24 bytes, record 24
    Bytes transfer;
    bsp::appendRecord(transfer, a);
    bsp::appendRecord(transfer, b);
    ASSERT_EQ(transfer.size(), 48u);

    std::vector<Bytes> seen;
    auto collect = [&](std::span<const uint8_t> p) { seen.emplace_back(p.begin(), p.end()); };
    EXPECT_EQ(bsp::forEachRecord(transfer, collect), 0u);
    EXPECT_EQ(seen, (std::vector<Bytes>{a, b}));

    // A last record that claims more than remains yields only those before.
    seen.clear();
    Bytes cut(transfer.begin(), transfer.end() - 4);
    // 44 bytes remain after the cut; the first record takes 24, and the 20 left cannot hold the
    // 24-byte second one.
    EXPECT_EQ(bsp::forEachRecord(cut, collect), 20u);
    EXPECT_EQ(seen, (std::vector<Bytes>{a}));

    // A single packet without its padding is whole.
    seen.clear();
    // 21 bytes are fewer than the 24 of the padded record, yet the packet itself is complete, so
    // nothing counts as left over.
    EXPECT_EQ(bsp::forEachRecord(a, collect), 0u);
    EXPECT_EQ(seen, (std::vector<Bytes>{a}));
}
