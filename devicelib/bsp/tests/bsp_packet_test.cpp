/*
 * Checks the byte-level packet helpers against hand-written bytes, with no runtime, link or thread
 * involved. Multi-byte fields are little-endian, so several tests write a structure, compare the
 * raw bytes and then parse the same buffer back. The other tests cover walking a received buffer,
 * copying from scattered pieces, the address table and the port mode exchange. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devicelib/bsp/BspPacket.h"

using namespace devicelib::bsp;

TEST(BspPacket, HeaderWordsAndFields) {
    uint8_t b[8];
    bspWriteHeader(b, 1, 13, 0x1080, 0x0BED);
    // The first four bytes are the little-endian word 0x1800000D: type 1 in the top nibble, 2 in
    // the two-bit field at bits 26-27, and length 13 at the bottom. Source and destination follow,
    // low byte first.
    const std::vector<uint8_t> type1{0x0D, 0x00, 0x00, 0x18, 0x80, 0x10, 0xED, 0x0B};
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), type1);
    bspWriteHeader(b, 2, 0x1FF, 0x1080, 0x03ED);
    EXPECT_EQ(bspLoad32(b), 0x280001FFu);
    const BspPacketHeader h = bspParseHeader(b);
    EXPECT_EQ(h.type, 2);
    EXPECT_EQ(h.twoBit, 2);
    EXPECT_EQ(h.length, 0x1FF);
    EXPECT_EQ(h.source, 0x1080);
    EXPECT_EQ(h.destination, 0x03ED);
    // The two-bit field is read, not checked.
    const uint8_t odd[8] = {4, 0, 0, 0x14, 1, 2, 3, 4};
    EXPECT_EQ(bspParseHeader(odd).type, 1);
    EXPECT_EQ(bspParseHeader(odd).twoBit, 1);
}

TEST(BspPacket, RouteWordIsForwardedHopByHop) {
    uint8_t w[4];
    bspWriteRouteWord(w, BspRouteWord{0, 512});
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), (std::vector<uint8_t>{0, 0, 0x00, 0x02}));
    w[1] = 0x5A;  // junk a sender may leave
    // A limit of 0xFFFF cannot lower 512, so this hop changes only the count and the junk byte.
    // The next one, with 64, shows the smaller size being kept.
    bspForwardRouteWord(w, 0xFFFF);
    EXPECT_EQ(bspParseRouteWord(w).hops, 1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(bspParseRouteWord(w).largestPacket, 512);
    bspForwardRouteWord(w, 64);
    EXPECT_EQ(bspParseRouteWord(w).hops, 2);
    EXPECT_EQ(bspParseRouteWord(w).largestPacket, 64);
}

TEST(BspPacket, ConnectionHeaderBytes) {
    uint8_t b[8];
    bspWriteConnectionHeader(b, BspConnectionHeader{0x7F, kBspData | kBspCredit, 0x01020304});
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0, 0x7F, 0, 0x0C, 4, 3, 2, 1}));
    const BspConnectionHeader h = bspParseConnectionHeader(b);
    EXPECT_EQ(h.sequence, 0x7F);
    EXPECT_EQ(h.flags, 0x0C);
    EXPECT_EQ(h.creditLimit, 0x01020304u);
}

// A record is the 8-byte header plus the body rounded up to 4 bytes: length 9 gives 8 + 12 = 20.
// The largest length gives 0x10008, which no longer fits in 16 bits.
TEST(BspPacket, RecordSizes) {
    struct Case {
        uint16_t length;
        size_t record;
    } cases[] = {{0, 8}, {1, 12}, {5, 16}, {8, 16}, {9, 20}, {12, 20}, {0xFFFF, 0x10008}};
    for (const auto& c : cases) {
        EXPECT_EQ(bspRecordSize(c.length), c.record) << c.length;
    }
}

TEST(BspPacket, ReceivedBufferYieldsWholeRecordsOnly) {
    // length 5 (record 16), length 8 (16), then one claiming 40 with 12 left.
    std::vector<uint8_t> buf(16 + 16 + 12, 0);
    buf[0] = 5;
    buf[16] = 8;
    buf[32] = 40;
    std::vector<size_t> sizes;
    // The callback gets header and body without padding, 8 + 5 = 13, while the walk steps by the
    // padded 16. The cut-off third record is not handed over, yet the result is still 0.
    EXPECT_EQ(bspForEachPacket(buf.data(), buf.size(), [&](uint8_t*, size_t n) { sizes.push_back(n); }), 0);
    EXPECT_EQ(sizes, (std::vector<size_t>{13, 16}));
    // Fewer than 8 bytes left: nothing more.
    sizes.clear();
    EXPECT_EQ(bspForEachPacket(buf.data(), 7, [&](uint8_t*, size_t n) { sizes.push_back(n); }), 0);
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(bspForEachPacket(buf.data(), 0, [](uint8_t*, size_t) {}), kBspEmptyBuffer);
}

TEST(BspPacket, PiecesAreReadAcrossBoundaries) {
    uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5}, c[4] = {6, 7, 8, 9};
    const BspPiece pieces[3] = {{a, 3}, {b, 2}, {c, 4}};
    uint8_t out[8] = {};
    // The pieces read as one run of 9 bytes. Offset 2 is the last byte of a; from offset 7 only 2
    // of the 8 bytes asked for remain; offset 20 is past the end and copies nothing.
    EXPECT_EQ(bspCopyFromPieces(pieces, 3, 2, out, 5), 5u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(bspCopyFromPieces(pieces, 3, 7, out, 8), 2u);
    EXPECT_EQ(bspCopyFromPieces(pieces, 3, 20, out, 8), 0u);
}

TEST(BspPacket, AddressPlan) {
    // Host ports run on in threes and skip 0x0F, 0x1F and 0x2F.
    std::vector<uint8_t> hostPorts;
    for (int row = 0; row < kBspAddressRows; ++row) {
        const BspAddressPair& p = kBspAddressPairs[row];
        EXPECT_EQ(p.hostNode, 0x10);
        EXPECT_EQ(p.unitNode, bspUnitNode(row));
        EXPECT_EQ(p.unitNode, 4 * row + 3);
        EXPECT_EQ(p.unitPorts[0], 0xED);
        EXPECT_EQ(p.unitPorts[1], 0xEF);
        EXPECT_EQ(p.unitPorts[2], 0xF0);
        hostPorts.insert(hostPorts.end(), p.hostPorts, p.hostPorts + 3);
    }
    std::vector<uint8_t> expected;
    for (int port = 0; port <= 0x32; ++port) {
        if (port != 0x0F && port != 0x1F && port != 0x2F) {
            expected.push_back(uint8_t(port));
        }
    }
    // 16 rows of three ports make 48, which is the 51 numbers from 0 to 0x32 less the three
    // skipped.
    EXPECT_EQ(hostPorts, expected);

    // Row 2: the unit's 0x3ED is 0x0BED inside the host, and back.
    EXPECT_EQ(bspFromUnitView(0x03ED, bspUnitNode(2)), 0x0BED);
    EXPECT_EQ(bspToUnitView(0x0BED), 0x03ED);
    // Row 15 is node 4 * 15 + 3 = 0x3F. Row 0 is node 3 itself, so its addresses read the same in
    // both views.
    EXPECT_EQ(bspFromUnitView(0x03F0, bspUnitNode(15)), 0x3FF0);
    EXPECT_EQ(bspToUnitView(0x3FF0), 0x03F0);
    EXPECT_EQ(bspFromUnitView(0x03EF, bspUnitNode(0)), 0x03EF);
}

TEST(BspPacket, PortModeFrames) {
    struct Case {
        int mode;
        std::vector<uint8_t> request;
    } cases[] = {
        {1, {0, 0, 3, 0, 1, 0, 0, 0, 3}}, {2, {1, 0, 6, 0, 1, 0, 0, 0, 6}}, {3, {1, 0, 2, 0, 1, 0, 0, 0, 2}},
        {4, {1, 0, 5, 0, 1, 0, 0, 0, 5}}, {5, {1, 0, 4, 0, 1, 0, 0, 0, 4}},
    };
    // The value sent for a mode stands in byte 2 and again as the one-byte body in byte 8, with
    // the body length 1 in bytes 4-7. Mode 1 alone has 0 in byte 0 and expects no reply.
    for (const auto& c : cases) {
        uint8_t out[kBspPortModeRequestSize];
        ASSERT_TRUE(bspWritePortModeRequest(c.mode, out));
        EXPECT_EQ(std::vector<uint8_t>(out, out + 9), c.request) << c.mode;
        BspPortMode m{};
        ASSERT_TRUE(bspPortMode(c.mode, &m));
        EXPECT_EQ(m.reply, c.mode != 1);
    }
    uint8_t out[kBspPortModeRequestSize];
    EXPECT_FALSE(bspWritePortModeRequest(0, out));
    EXPECT_FALSE(bspWritePortModeRequest(6, out));

    uint8_t header[8] = {1, 0, 6, 0, 0, 0, 0, 0};
    uint32_t length = 0;
    EXPECT_EQ(bspParsePortModeReply(header, &length), kBspPortModeEmptyReply);
    // The limit is inclusive: 4088 passes and comes back through length, while 4089 is refused.
    bspStore32(header + 4, 4088);
    EXPECT_EQ(bspParsePortModeReply(header, &length), 0);
    EXPECT_EQ(length, 4088u);
    bspStore32(header + 4, 4089);
    EXPECT_EQ(bspParsePortModeReply(header, &length), kBspPortModeReplyTooLarge);
}
