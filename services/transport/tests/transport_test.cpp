/*
 * Checks the frame header, the engine that pairs replies with requests, and the mapping of its
 * errors. Some tests start an engine directly on a fake port, where the unit's callback can answer
 * from inside the write; others use the rig, whose reader thread passes replies to the engine.
 * Waiting is governed by a manual clock, so a request times out only when a test advances it, and
 * a result obtained without advancing shows that no time-out was involved. Token counts at the end
 * of many tests show that success, failure, time-out and abort alike give the token back.
 */
#include <gtest/gtest.h>

#include <future>

#include "ServiceTestKit.h"
#include "corelib/containers/JxBuffer.h"
#include "services/CorvaneXferEngine.h"
#include "servicemaps/KasmoServiceError.h"
#include "services/ServiceFrame.h"
#include "wire/TagKey.h"

namespace {

// Widens a 16-bit tag so that the lookups here use 32-bit unsigned keys.
JxVariant tag(uint16_t t) { return JxVariant(uint32_t(t)); }

// A unit that answers from inside the port's write, before the sender waits:
// replies reach the engine through handleReply on the writing thread.
struct SyncUnit {
    // Not owned; it must be set before the first request, since feed() calls it as soon as a frame
    // is whole.
    CorvaneXferEngine* engine = nullptr;
    std::vector<uint8_t> pending;
    std::vector<uint16_t> sequences;
    void feed(std::span<const uint8_t> b) {
        // Header and body may come in separate writes, so bytes are gathered until 8 plus the
        // header's length are there.
        pending.insert(pending.end(), b.begin(), b.end());
        if (pending.size() < 8) return;
        const ServiceFrameHeader h = decodeServiceFrameHeader(pending.data());
        if (pending.size() < 8 + h.length) return;
        JxVariant request;
        readMsgPack(pending.data() + 8, h.length, request, false);
        // Dropping everything is enough because the next request is sent only after this one is
        // answered, so no bytes of a second frame can be waiting.
        pending.clear();
        const uint16_t seq = request[tag(kTagSequence)].toUInt16();
        sequences.push_back(seq);
        JxVariant reply;
        reply.makeDictionary();
        reply[tag(kTagSequence)] = JxVariant(seq);
        reply[tag(kTagStatus)] = JxVariant(uint32_t(0));
        // The value repeats the sequence, which lets a caller read from its reply which number the
        // engine used.
        reply[tag(kTagValue)] = JxVariant(uint32_t(seq));
        engine->handleReply(reply);
    }
};

}  // namespace

TEST(ServiceFrame, HeaderIsLittleEndian) {
    // Bytes 0-1 hold the kind, 2-3 the service and 4-7 the length, each with the low byte first,
    // so 0x01020304 goes out as 4, 3, 2, 1.
    uint8_t b[8];
    encodeServiceFrameHeader({1, 6, 0x01020304}, b);
    const uint8_t want[8] = {1, 0, 6, 0, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(b, want, 8));
    const ServiceFrameHeader h = decodeServiceFrameHeader(b);
    EXPECT_EQ(1, h.kind);
    EXPECT_EQ(6, h.service);
    EXPECT_EQ(0x01020304u, h.length);
}

// What python3-msgpack packs for {102: 1000, 100: 7, 101: {1: b"abc\0", 2: 300,
// 3: -5, 4: None}} with use_bin_type=False: the unit's expected bytes.
TEST(CorvaneXferEngine, RequestBytesMatchReferencePacker) {
    platform::clock::ScopedManual clock;
    FakeDevicePort port;
    std::vector<uint8_t> wire;
    // The unit records and never answers, so the wire holds exactly one request and the call can
    // end only by its time-out.
    port.setUnit([&](std::span<const uint8_t> b) { wire.insert(wire.end(), b.begin(), b.end()); });
    CorvaneXferEngine engine;
    ASSERT_EQ(0, engine.start(&port));
    JxVariant args;
    args.makeDictionary();
    // The second argument is the key seen on the wire: makeTagKey(1, 2) is packed as key 2, and
    // the first argument does not appear in the bytes.
    args[makeTagKey(0, 1)] = JxVariant("abc");
    args[makeTagKey(1, 2)] = JxVariant(int32_t(300));
    args[makeTagKey(2, 3)] = JxVariant(int32_t(-5));
    args[makeTagKey(3, 4)] = JxVariant();
    JxVariant reply;
    // sendRequest blocks, so it runs on another thread while this one advances the clock.
    auto f = platform::clock::testing::startCounted([&] { return engine.sendRequest(6, 7, args, reply); });
    EXPECT_EQ(CorvaneXferEngine::kTimedOut, advanceUntilReady(f));
    // The outer map opens with 0x66 (102) and the sequence 0xcd 03 e8 (1000), then 0x64 (100) with
    // operation 7, then 0x65 (101) with the arguments. The string has length 4, as its closing
    // zero is sent too, and the null argument is sent as 0xc0 rather than left out. The order is
    // checked as well as the content.
    const std::vector<uint8_t> body = {0x83, 0x66, 0xcd, 0x03, 0xe8, 0x64, 0x07, 0x65, 0x84, 0x01, 0xa4, 0x61,
                                       0x62, 0x63, 0x00, 0x02, 0xcd, 0x01, 0x2c, 0x03, 0xfb, 0x04, 0xc0};
    ASSERT_EQ(8 + body.size(), wire.size());
    const ServiceFrameHeader h = decodeServiceFrameHeader(wire.data());
    EXPECT_EQ(1, h.kind);
    EXPECT_EQ(6, h.service);
    EXPECT_EQ(body.size(), h.length);
    EXPECT_EQ(body, std::vector<uint8_t>(wire.begin() + 8, wire.end()));
}

TEST(CorvaneXferEngine, SequencesStartAt1000AndSkipZeroOnWrap) {
    platform::clock::ScopedManual clock;
    FakeDevicePort port;
    CorvaneXferEngine engine;
    SyncUnit unit;
    unit.engine = &engine;
    port.setUnit([&](std::span<const uint8_t> b) { unit.feed(b); });
    ASSERT_EQ(0, engine.start(&port));
    JxVariant reply;
    ASSERT_EQ(0, engine.sendRequest(6, 1, JxVariant(), reply));
    EXPECT_EQ(1000u, reply.toUInt32());
    ASSERT_EQ(0, engine.sendRequest(6, 1, JxVariant(), reply));
    EXPECT_EQ(1001u, reply.toUInt32());
    // The loop stops with 65535 still unused. The first request after it takes that number and the
    // second has to show the wrap.
    while (engine.nextSequence() != 65535) {
        ASSERT_EQ(0, engine.sendRequest(6, 1, JxVariant(), reply));
    }
    ASSERT_EQ(0, engine.sendRequest(6, 1, JxVariant(), reply));
    ASSERT_EQ(0, engine.sendRequest(6, 1, JxVariant(), reply));
    EXPECT_EQ(1u, reply.toUInt32());   // 65535 is followed by 1, never 0
    // Tens of thousands of requests have gone through by now, so a token lost even now and then
    // would show.
    EXPECT_EQ(CorvaneXferEngine::kTokenCount, engine.freeTokenCount());
}

TEST(CorvaneXferEngine, StoppedEngineFailsWithoutWriting) {
    platform::clock::ScopedManual clock;
    FakeDevicePort port;
    CorvaneXferEngine engine;
    // Starting from 9 makes the isNull() check below prove that a failed request clears the
    // caller's variant.
    JxVariant reply(uint32_t(9));
    EXPECT_EQ(CorvaneXferEngine::kAborted, engine.sendRequest(6, 1, JxVariant(), reply));
    ASSERT_EQ(0, engine.start(&port));
    engine.stop();
    EXPECT_EQ(CorvaneXferEngine::kAborted, engine.sendRequest(6, 1, JxVariant(), reply));
    EXPECT_TRUE(reply.isNull());
    EXPECT_EQ(0u, port.written());
}

// Each reply mode of the unit, through the service's reader thread.
TEST(CorvaneXferEngine, ReplyModes) {
    // A negative code under key 111 becomes the result; 0 and 3 would read as success or as no
    // error, so -1000 takes their place. In plain Failure mode the result is -1000 even though the
    // unit's code is set to -5.
    struct Case {
        simunit::ReplyMode mode;
        int32_t code;   // the failure's code 111
        int32_t result;
        bool hasReply;
    } const cases[] = {
        {simunit::ReplyMode::Normal, -5, 0, true},
        {simunit::ReplyMode::Interim, -5, 0, true},   // status 1 dropped, the final reply counts
        {simunit::ReplyMode::Failure, -5, -1000, false},
        {simunit::ReplyMode::FailureCode111, -5, -5, false},
        // A failure status stays a failure whatever code it carries.
        {simunit::ReplyMode::FailureCode111, 0, -1000, false},
        {simunit::ReplyMode::FailureCode111, 3, -1000, false},
    };
    // One rig serves all the cases, so the sequences run on from one to the next and can be
    // checked as a series below.
    Rig rig;
    rig.unit.setOperation(9, [](const simunit::UnitRequest&) {
        simunit::UnitPacker p;
        p.map(1).key(1).str("Clean");
        return p.take();
    });
    ASSERT_EQ(0, rig.service.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + ", code " + std::to_string(c.code));
        rig.unit.setFailureCode(c.code);
        rig.unit.queueMode(c.mode);
        JxVariant reply;
        EXPECT_EQ(c.result, rig.service.request(9, JxVariant(), reply));
        EXPECT_EQ(c.hasReply, !reply.isNull());
        if (c.hasReply) {
            EXPECT_STREQ("Clean", reply[tag(1)].bufferToString().cString());
        }
    }
    // Status 0 carrying code 111 makes the code the result and leaves no reply.
    rig.unit.setOperation(10, [](const simunit::UnitRequest&) {
        // Here the code sits in the value of a reply whose status is success, and it still
        // overrides that status.
        simunit::UnitPacker p;
        p.map(1).key(111).i32(-5);
        return p.take();
    });
    JxVariant reply;
    EXPECT_EQ(-5, rig.service.request(10, JxVariant(), reply));
    EXPECT_TRUE(reply.isNull());
    const auto reqs = rig.unit.requests();
    // Six cases and the request for operation 10 make seven, numbered 1000 to 1006. The interim
    // reply did not use up a sequence of its own.
    ASSERT_EQ(7u, reqs.size());
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(1000 + i, reqs[i].sequence);
    }
    EXPECT_EQ(CorvaneXferEngine::kTokenCount, rig.service.engine()->freeTokenCount());
}

TEST(CorvaneXferEngine, TimeOutThenLateReplyIsDropped) {
    Rig rig;
    ASSERT_EQ(0, rig.service.open());
    rig.unit.queueMode(simunit::ReplyMode::Late);
    JxVariant reply;
    auto f = platform::clock::testing::startCounted([&] { return rig.service.request(3, JxVariant(), reply); });
    EXPECT_EQ(CorvaneXferEngine::kTimedOut, advanceUntilReady(f));
    EXPECT_EQ(-8212, mapServiceError(CorvaneXferEngine::kTimedOut));
    // By now the request has given up, so no waiting token matches the sequence in this reply.
    rig.unit.releaseLate();
    // The frame count shows that the reader has taken the stale reply; checking the tokens earlier
    // could pass before it arrived.
    ASSERT_TRUE(eventually([&] { return rig.service.frames.load() == 1; }));
    EXPECT_EQ(0u, rig.service.engine()->busyTokenCount());
    // The next request is answered normally, not by the stale reply.
    rig.unit.setOperation(4, [](const simunit::UnitRequest&) {
        simunit::UnitPacker p;
        p.u32(44);
        return p.take();
    });
    EXPECT_EQ(0, rig.service.request(4, JxVariant(), reply));
    EXPECT_EQ(44u, reply.toUInt32());
    EXPECT_EQ(CorvaneXferEngine::kTokenCount, rig.service.engine()->freeTokenCount());
}

TEST(CorvaneXferEngine, AbortAllFailsTheWaitingRequest) {
    Rig rig;
    ASSERT_EQ(0, rig.service.open());
    rig.unit.queueMode(simunit::ReplyMode::None);
    JxVariant reply(uint32_t(5));
    auto f = std::async(std::launch::async, [&] { return rig.service.request(3, JxVariant(), reply); });
    CorvaneXferEngine* engine = rig.service.engine();
    // The request must be registered before abortAll(), which would otherwise find nothing to fail
    // and leave the request waiting on a clock that does not move.
    ASSERT_TRUE(eventually([&] { return engine->busyTokenCount() == 1; }));
    engine->abortAll();
    EXPECT_EQ(CorvaneXferEngine::kAborted, f.get());
    EXPECT_TRUE(reply.isNull());
    EXPECT_EQ(-8200, mapServiceError(CorvaneXferEngine::kAborted));
    EXPECT_EQ(CorvaneXferEngine::kTokenCount, engine->freeTokenCount());
    EXPECT_EQ(0u, engine->busyTokenCount());
}

TEST(CorvaneXferEngine, ShortWritesFailWithoutWaiting) {
    for (int32_t limit : {4, 12}) {   // inside the header, inside the body
        SCOPED_TRACE(limit);
        Rig rig;
        ASSERT_EQ(0, rig.service.open());
        // With 4, the 8-byte header itself is cut short. With 12, the header passes whole.
        rig.port.limitNextWrite(limit);
        // The callback runs when the header has been written and sets a limit of 12 - 8 = 4 for
        // the body. It also replaces the rig's unit, so nothing can answer the request.
        if (limit > 8) {
            // The header goes whole; the limit applies to the body write.
            rig.port.setUnit([&](std::span<const uint8_t>) { rig.port.limitNextWrite(limit - 8); });
        }
        JxVariant reply;
        // No clock advance: a wait for the reply would never end.
        EXPECT_EQ(CorvaneXferEngine::kShortWrite, rig.service.request(3, JxVariant(), reply));
        EXPECT_EQ(CorvaneXferEngine::kTokenCount, rig.service.engine()->freeTokenCount());
    }
}

TEST(CorvaneXferEngine, InterimStatusDeliveredThroughNotifyFails) {
    platform::clock::ScopedManual clock;
    FakeDevicePort port;
    CorvaneXferEngine engine;
    ASSERT_EQ(0, engine.start(&port));
    port.setUnit([&](std::span<const uint8_t> b) {
        // The engine writes header and body separately, so a write of 8 bytes is taken to be the
        // header and the other one the packed request.
        if (b.size() == 8) return;   // header
        JxVariant request;
        readMsgPack(b.data(), uint32_t(b.size()), request, false);
        JxVariant m;
        m.makeDictionary();
        m[tag(kTagSequence)] = request[tag(kTagSequence)];
        m[tag(kTagStatus)] = JxVariant(uint32_t(1));
        // The same message goes in by both paths, in this order: had the first call completed the
        // request, the second could not have made it a failed reply.
        engine.handleReply(m);          // own port: not final, dropped
        engine.handleNotifiedReply(m);  // through Notify: final
    });
    JxVariant reply;
    // Both calls happen inside the write, so the outcome is already there when the sender begins
    // to wait, and the clock need not move.
    EXPECT_EQ(CorvaneXferEngine::kFailedReply, engine.sendRequest(2, 1, JxVariant(), reply));
}

TEST(ServiceError, MapTable) {
    // Several engine codes share one service error, for example -116, -32 and -6 all give -8216. 0
    // and 1 pass through unchanged, but the positive 5 does not: it becomes -8200, like -25 and
    // -41.
    const std::pair<int32_t, int32_t> table[] = {
        {0, 0}, {1, 1}, {-2002, -8214}, {-2001, -8601}, {-2000, -8600}, {-1000, -8213}, {-116, -8216},
        {-32, -8216}, {-6, -8216}, {-101, -8218}, {-47, -8206}, {-45, -8209}, {-43, -8209}, {-31, -2},
        {-13, -2}, {-9, -2}, {-30, -4}, {-3, -4}, {-28, -8212}, {-19, -8611}, {-7, -8201}, {-2, -3},
        {-25, -8200}, {-41, -8200}, {5, -8200}};
    for (auto [in, out] : table) {
        EXPECT_EQ(out, mapServiceError(in)) << in;
    }
}

TEST(CorvaneXferEngine, UnitFaultReplies) {
    {
        // A body that is not MessagePack is dropped; the request times out.
        Rig rig;
        ASSERT_EQ(0, rig.service.open());
        rig.unit.queueMode(simunit::ReplyMode::Garbage);
        JxVariant reply;
        auto f = platform::clock::testing::startCounted([&] { return rig.service.request(1, JxVariant(), reply); });
        EXPECT_EQ(CorvaneXferEngine::kTimedOut, advanceUntilReady(f));
        // The bad body costs only its own request; the frame was read whole, so the reader is
        // still in step with the stream.
        EXPECT_TRUE(rig.service.readerRunning());
    }
    {
        // An absurd length ends the reader before anything is allocated.
        Rig rig;
        ASSERT_EQ(0, rig.service.open());
        rig.unit.queueMode(simunit::ReplyMode::Oversized);
        JxVariant reply;
        // The clock is not advanced: the reader's end aborts the request.
        EXPECT_EQ(CorvaneXferEngine::kAborted, rig.service.request(1, JxVariant(), reply));
        ASSERT_TRUE(eventually([&] { return !rig.service.readerRunning(); }));
        // This was the first frame of the connection, so a capacity of 0 shows that the length was
        // refused before the buffer grew.
        EXPECT_EQ(0u, rig.service.frameCapacity());
        ASSERT_EQ(1, rig.posts.count(kServiceAborting));
        EXPECT_EQ(KasmoServiceBase::kFrameTooLong, rig.posts.all().back().second);
    }
}
