/*
 * Drives UpdateDevice through a scripted connection and compares the bytes of its exchanges. A
 * test queues the device's reply, issues a command, then checks the result code, the decoded
 * values and the bytes sent. A command goes out as a four-byte header followed by its fields,
 * whose widths come from the last accepted query, so tests with such fields call widths() first.
 * The return value tells whether the exchange worked; the device's own result is a separate
 * output.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "devicelib/updater/UpdateDevice.h"

using namespace JxUUE;
using devicelib::bsp::BspConnection;
using Bytes = std::vector<uint8_t>;

namespace {

// A connection whose operation table talks to a script: what was written is
// kept, reads take from the queued reply and fail when it runs dry.
struct ScriptedConnection {
    BspConnection connection;
    Bytes sent;
    std::deque<uint8_t> reply;
    int flushes = 0;
    bool failWrites = false;

    // The operations are plain functions that get only the connection's address, so this table
    // leads them back to the script. An address that isn't registered makes at() in of() throw.
    static std::map<BspConnection*, ScriptedConnection*>& all() {
        static std::map<BspConnection*, ScriptedConnection*> map;
        return map;
    }
    static ScriptedConnection& of(BspConnection* c) { return *all().at(c); }
    static int32_t read(BspConnection* c, void* buffer, int32_t n) {
        auto& s = of(c);
        // An empty queue is an error while a partly filled one gives a short count, so a test can
        // cut a reply at the start or in the middle of a field.
        if (s.reply.empty()) return -19;
        int32_t k = 0;
        for (; k < n && !s.reply.empty(); ++k) {
            static_cast<uint8_t*>(buffer)[k] = s.reply.front();
            s.reply.pop_front();
        }
        return k;
    }
    static int32_t write(BspConnection* c, const void* data, int32_t n) {
        auto& s = of(c);
        if (s.failWrites) return -19;
        const auto* p = static_cast<const uint8_t*>(data);
        s.sent.insert(s.sent.end(), p, p + n);
        return n;
    }
    static int32_t skip(BspConnection*, int32_t, int32_t) { return -1; }
    static int32_t flush(BspConnection* c, bool) {
        ++of(c).flushes;
        return 0;
    }
    static constexpr devicelib::bsp::BspHost::ConnectionOps kOps{read, write, skip, flush};

    ScriptedConnection() {
        connection.ops = &kOps;
        all()[&connection] = this;
    }
    ~ScriptedConnection() { all().erase(&connection); }
    void answer(const Bytes& b) { reply.insert(reply.end(), b.begin(), b.end()); }
};

Bytes header(uint8_t code) { return {0xAA, 0, 0, code}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class UpdateDeviceTest : public ::testing::Test {
protected:
    // Sets the widths: version 3, width A 1, count width c, value width v.
    void widths(uint8_t count, uint8_t value) {
        // The query's own traffic is wiped from the script afterwards, so that a test's checks on
        // sent bytes and flushes start from zero.
        conn.answer({3, 1, count, value});
        QueryRecord q;
        ASSERT_EQ(device.query(&q), kResultDone);
        conn.sent.clear();
        conn.flushes = 0;
    }
    ScriptedConnection conn;
    UpdateDevice device{&conn.connection};
};

TEST_F(UpdateDeviceTest, QueryWidths) {
    EXPECT_EQ(device.widths().countWidth, 4u);
    EXPECT_EQ(device.widths().valueWidth, 1u);
    // The rows build on one another, since a refused reply leaves the stored widths alone. Value
    // width 0 and width A 5 are out of range and keep 1; the third row stores 2, and the cut reply
    // of the fourth keeps that 2.
    const struct { Bytes reply; uint32_t result; uint32_t valueWidth; } cases[] = {
        {{1, 1, 4, 0}, kResultQueryOutOfRange, 1},
        {{1, 5, 4, 2}, kResultQueryOutOfRange, 1},
        {{1, 1, 3, 2}, kResultDone, 2},
        {{1, 1, 3}, kResultExchangeFailed, 2},
    };
    for (const auto& c : cases) {
        conn.reply.clear();
        conn.sent.clear();
        conn.answer(c.reply);
        QueryRecord q;
        EXPECT_EQ(device.query(&q), c.result);
        EXPECT_EQ(conn.sent, header(1));
        EXPECT_EQ(device.widths().valueWidth, c.valueWidth);
    }
    EXPECT_EQ(device.widths().countWidth, 3u);
}

TEST_F(UpdateDeviceTest, FieldWidthsOnTheWire) {
    widths(3, 2);
    // Read with these widths: state 1 in two bytes, version in four, type 2 and word size 4 in two
    // each, then one byte per flag and a property count of zero.
    conn.answer({1, 0, 0x12, 0x34, 0x56, 0x78, 2, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0});
    DeviceImageRecord r;
    ASSERT_EQ(device.getImageInfo(0x12345, &r), kResultDone);
    // Value width 2 sends the low two bytes, least significant first.
    EXPECT_EQ(conn.sent, cat({header(4), {0x45, 0x23}}));
    EXPECT_EQ(conn.flushes, 1);
    EXPECT_EQ(r.state, 1u);
    EXPECT_EQ(r.version, 0x78563412u);   // always four bytes
    EXPECT_EQ(r.type, 2u);
    EXPECT_EQ(r.wordSize, 4u);
    EXPECT_EQ(r.flagA, 1);
    EXPECT_EQ(r.flagB, 0);
    EXPECT_TRUE(r.properties.empty());
}

TEST_F(UpdateDeviceTest, VersionIsFourBytesWithValueWidthOne) {
    widths(1, 1);
    conn.answer({4, 1, 2, 3, 4, 7, 2, 1, 0, 1, 9, 5, 6});
    DeviceImageRecord r;
    ASSERT_EQ(device.getImageInfo(1, &r), kResultDone);
    EXPECT_EQ(r.version, 0x04030201u);
    EXPECT_EQ(r.type, 7u);
    EXPECT_EQ(r.flagA, 1);
    EXPECT_EQ(r.properties, (PairTable{{9, {5, 6}}}));
}

TEST_F(UpdateDeviceTest, Negotiation) {
    widths(2, 1);
    ImageRequest request;
    request.imageId = 7;
    request.wordCount = 0x1234;
    request.attribute2 = 5;

    // Answer 0 consumes four more bytes and declines.
    conn.answer({0, 9, 9, 9, 9, 0xEE});
    NegotiationAnswer a;
    EXPECT_EQ(device.negotiateImage(request, &a), kResultDeclined);
    // The byte left is 0xEE: the decline took its code and four bytes and did not run into what
    // follows.
    EXPECT_EQ(conn.reply.size(), 1u);
    // The id goes at the value width of one byte, the other fields at the count width of two, low
    // byte first: 0x1234 becomes 0x34, 0x12.
    EXPECT_EQ(conn.sent, cat({header(5), {7}, {0, 0}, {0x34, 0x12}, {0, 0}, {5, 0}, {0, 0}, {0, 0}}));
    conn.reply.clear();

    // Answer 1: chunk limit and properties; 1..3 with first value 1 are kept.
    conn.answer({1, 64, 0, 4, 0, 1, 1, 10, 0, 2, 0, 20, 0, 3, 1, 30, 0, 4, 1, 40, 0});
    ASSERT_EQ(device.negotiateImage(request, &a), kResultDone);
    EXPECT_EQ(a.chunkLimit, 64u);
    EXPECT_EQ(a.properties.size(), 4u);
    // Key 1 is stored as 6 and key 3 as 9, with their second values. Key 2 has first value 0 and
    // key 4 lies past the range, yet both still appear in the answer's own table.
    EXPECT_EQ(device.properties(), (std::map<uint32_t, uint32_t>{{6, 10}, {9, 30}}));
    EXPECT_TRUE(conn.reply.empty());

    conn.answer({2});
    EXPECT_EQ(device.negotiateImage(request, &a), kResultFailure);
    conn.answer({1, 64});   // cut after the limit's first byte
    EXPECT_EQ(device.negotiateImage(request, &a), kResultExchangeFailed);

    // beginUpdate forgets them.
    conn.answer({0, 0, 0, 0});
    int32_t result = 1;
    EXPECT_EQ(device.beginUpdate(&result), kResultDone);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(device.properties().empty());
}

TEST_F(UpdateDeviceTest, ChunkAndResults) {
    widths(2, 2);
    const Bytes words = {1, 2, 3, 4, 5, 6};
    UpdateChunk chunk{3, 0x1111, 0x2222, 3, 2, words.data()};
    // FE FF FF FF is -2 as a signed four-byte result, followed by 64 in two bytes. The word size 2
    // is not sent; the three words simply follow the fields as six raw bytes.
    conn.answer({0xFE, 0xFF, 0xFF, 0xFF, 0x40, 0x00});
    int32_t result = 0;
    uint32_t next = 0;
    ASSERT_EQ(device.sendChunk(chunk, &result, &next), kResultDone);
    EXPECT_EQ(result, -2);   // negative device results pass up
    EXPECT_EQ(next, 64u);
    EXPECT_EQ(conn.sent, cat({header(7), {3, 0}, {0x11, 0x11}, {0x22, 0x22}, {3, 0}, words}));

    conn.answer({0, 0, 0});   // the result cut short
    EXPECT_EQ(device.sendChunk(chunk, &result, &next), kResultExchangeFailed);
}

TEST_F(UpdateDeviceTest, FinishAndOtherCommands) {
    widths(1, 1);
    // The second argument and the reply's value travel only when their flag is 1; with 0 the
    // command ends after the flag, and so does the reply.
    conn.answer({0, 0, 0, 0, 1, 0x33});
    int32_t result = -1;
    FinishReply reply;
    ASSERT_EQ(device.finishSession(1, 0x22, &result, &reply), kResultDone);
    EXPECT_EQ(conn.sent, cat({header(10), {1, 0x22}}));
    EXPECT_EQ(reply.flag, 1);
    EXPECT_EQ(reply.value, 0x33u);
    conn.sent.clear();
    conn.answer({0, 0, 0, 0, 0});
    ASSERT_EQ(device.finishSession(0, 0x22, &result, &reply), kResultDone);
    EXPECT_EQ(conn.sent, cat({header(10), {0}}));
    EXPECT_EQ(reply.flag, 0);

    conn.sent.clear();
    conn.answer({1, 2, 3, 4});
    Command12Record r;
    const int flushes = conn.flushes;
    ASSERT_EQ(device.command12(5, 6, &r), kResultDone);
    EXPECT_EQ(conn.flushes, flushes);
    EXPECT_EQ(r.values[3], 4u);
    EXPECT_EQ(conn.sent, cat({header(12), {5, 6}}));

    // Device information: count, byte table, pair table.
    conn.answer({2, 1, 5, 6, 1, 7, 8, 9});
    DeviceInfo info;
    ASSERT_EQ(device.getDeviceInfo(&info), kResultDone);
    EXPECT_EQ(info.imageCount, 2u);
    EXPECT_EQ(info.bytes, (std::map<uint32_t, uint32_t>{{5, 6}}));
    EXPECT_EQ(info.pairs, (PairTable{{7, {8, 9}}}));

    // No output: nothing is read.
    conn.sent.clear();
    // The reply queue is empty here, so an attempt to read would come back as
    // kResultExchangeFailed instead.
    EXPECT_EQ(device.startImage(nullptr), kResultDone);
    EXPECT_EQ(conn.sent, header(6));
    EXPECT_STREQ(device.resultText(-3), "unknown DeviceResult");
    EXPECT_EQ(device.getUpdateInterface(1), static_cast<IDevUpdateInterface_V1*>(&device));
}

TEST_F(UpdateDeviceTest, FailuresOfTheConnection) {
    // A write that fails and a reply that never comes give the same code; a connection without
    // operations has a code of its own.
    conn.failWrites = true;
    int32_t result = 0;
    EXPECT_EQ(device.endImage(&result), kResultExchangeFailed);
    conn.failWrites = false;
    EXPECT_EQ(device.command8(&result), kResultExchangeFailed);   // no reply

    BspConnection bare;   // no operation table: nothing is sent
    UpdateDevice none(&bare);
    QueryRecord q;
    EXPECT_EQ(none.query(&q), kResultNoConnection);
    EXPECT_EQ(none.beginUpdate(&result), kResultNoConnection);
    EXPECT_EQ(none.sendChunk({}, &result, nullptr), kResultNoConnection);
}

}  // namespace
