/*
 * Runs a service against a fake port and a simulated unit to check its reader thread, its
 * handshake and the rules for opening and closing. Frames pushed into the port are taken by the
 * reader on its own thread, so a test polls with eventually() before it looks at counters or
 * state. Requests that must block run through std::async, with the unit told not to answer, until
 * the test sends a reply, ends the stream or raises a port event. Posts and port events are then
 * compared to see that each outcome is reported once and with the right code.
 */
#include <gtest/gtest.h>

#include "ServiceTestKit.h"

namespace {

// Builds a successful reply by hand: key 102 carries the sequence that pairs it with its request,
// 103 the status 0, and 104 the value the caller gets back.
std::vector<uint8_t> replyFrame(uint16_t seq, uint32_t value) {
    simunit::UnitPacker p;
    p.map(3).key(102).u32(seq).key(103).u32(0).key(104).u32(value);
    const std::vector<uint8_t> body = p.take();
    return simunit::unitFrame(1, 6, body);
}

}  // namespace

TEST(KasmoServiceBase, FrameBufferGrowsInKilobyteStepsAndIsReused) {
    Rig rig;
    ASSERT_EQ(0, rig.service.open());
    EXPECT_EQ(0u, rig.service.frameCapacity());
    // 1500 bytes round up to 2048, 2048 fit exactly, and 100 leave the larger buffer in place, so
    // the capacity neither grows a step too early nor shrinks.
    for (uint32_t length : {1500u, 2048u, 100u}) {
        const std::vector<uint8_t> body(length, 0xc0);
        rig.port.push(simunit::unitFrame(1, 6, body));
    }
    ASSERT_TRUE(eventually([&] { return rig.service.frames.load() == 3; }));
    EXPECT_EQ(2048u, rig.service.frameCapacity());
    // One byte past 2048 takes the next step, 3072. This frame has kind 0, which is counted in
    // frames just as kind 1 is.
    rig.port.push(simunit::unitFrame(0, 6, std::vector<uint8_t>(2049, 0xc0)));
    ASSERT_TRUE(eventually([&] { return rig.service.frames.load() == 4; }));
    EXPECT_EQ(3072u, rig.service.frameCapacity());
}

TEST(KasmoServiceBase, FrameOfUnknownKindIsSkippedWhole) {
    Rig rig;
    ASSERT_EQ(0, rig.service.open());
    // A kind-7 frame whose body looks like a header of its own.
    const std::vector<uint8_t> inner = simunit::unitFrameHeader(1, 6, 0x7fffffff);
    // If only the outer header were skipped, the reader would take the inner bytes for a frame of
    // 0x7fffffff bytes and never get to the reply pushed below.
    rig.port.push(simunit::unitFrame(7, 6, inner));
    rig.unit.queueMode(simunit::ReplyMode::None);
    JxVariant reply;
    auto f = std::async(std::launch::async, [&] { return rig.service.request(1, JxVariant(), reply); });
    ASSERT_TRUE(eventually([&] { return rig.unit.requests().size() == 1; }));
    // The reply has to carry the sequence the unit recorded, which is why the request must have
    // arrived first.
    rig.port.push(replyFrame(rig.unit.requests()[0].sequence, 77));
    EXPECT_EQ(0, f.get());
    EXPECT_EQ(77u, reply.toUInt32());
    // Only the reply is counted; the kind-7 frame leaves the counter alone.
    EXPECT_EQ(1, rig.service.frames.load());
    EXPECT_TRUE(rig.service.readerRunning());
}

// How the reader ends, and what it reports.
TEST(KasmoServiceBase, ReaderEnds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t error;   // 0: the port closed
    };
    // Five bytes are fewer than the 8 of a header. The two length cases send a header and no body,
    // as the length alone must end the reader; adding 8 to 0xFFFFFFFF in 32 bits would wrap to 7.
    const std::vector<Case> cases = {
        {"closed at a frame boundary", {}, 0},
        {"short header", {1, 0, 6, 0, 9}, KasmoServiceBase::kShortHeader},
        {"length above the limit", simunit::unitFrameHeader(1, 6, kServiceFrameMaxLength + 1),
         KasmoServiceBase::kFrameTooLong},
        {"length near 4 GiB", simunit::unitFrameHeader(1, 6, 0xFFFFFFFFu), KasmoServiceBase::kFrameTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        PortEvents events;
        rig.port.addObserver(&events);
        ASSERT_EQ(0, rig.service.open());
        rig.unit.queueMode(simunit::ReplyMode::None);
        JxVariant reply;
        auto f = std::async(std::launch::async, [&] { return rig.service.request(1, JxVariant(), reply); });
        ASSERT_TRUE(eventually([&] { return rig.unit.requests().size() == 1; }));
        rig.port.push(c.bytes);
        // These two cases need the end of the stream to release a reader waiting for more bytes.
        // The length cases must end without it.
        if (c.error == 0 || c.error == KasmoServiceBase::kShortHeader) {
            rig.port.endStream();
        }
        // The waiting request is aborted, not left to time out.
        EXPECT_EQ(CorvaneXferEngine::kAborted, f.get());
        // The request's return does not show that the reader has finished, so that is polled for
        // separately.
        ASSERT_TRUE(eventually([&] { return !rig.service.readerRunning(); }));
        EXPECT_FALSE(rig.service.isHandshaken());
        if (c.error == 0) {
            EXPECT_EQ(1, rig.posts.count(kServiceClosing));
            EXPECT_EQ(0, rig.posts.count(kServiceAborting));
            EXPECT_TRUE(events.named("ConnectionFailed").empty());
        } else {
            EXPECT_EQ(0, rig.posts.count(kServiceClosing));
            // The handshake has posted before this, so the abort is looked for at the end of the
            // list.
            const auto all = rig.posts.all();
            ASSERT_EQ(kServiceAborting, all.back().first);
            EXPECT_EQ(c.error, all.back().second);
            const auto failed = events.named("ConnectionFailed");
            ASSERT_EQ(1u, failed.size());
            EXPECT_EQ(c.error, failed[0].value);
        }
        // Requests are refused from now on.
        EXPECT_EQ(-8207, rig.service.request(1, JxVariant(), reply));
        // A close after the port went away posts nothing more.
        const size_t before = rig.posts.all().size();
        rig.service.close();
        EXPECT_EQ(before, rig.posts.all().size());
        EXPECT_EQ(nullptr, rig.service.engine());
        // The rig is declared before events and so outlives it; the port must let go of the
        // observer first.
        rig.port.removeObserver(&events);
    }
}

TEST(KasmoServiceBase, OpenTwiceIsRefusedAndPostsNothing) {
    Rig rig;
    ASSERT_EQ(0, rig.service.open());
    EXPECT_EQ(1, rig.posts.count(kServiceHandshakeComplete));
    CorvaneXferEngine* engine = rig.service.engine();
    // The refused call must leave the running engine, the port and the earlier handshake post as
    // they were.
    EXPECT_EQ(KasmoServiceBase::kRefused, rig.service.open());
    EXPECT_EQ(1, rig.posts.count(kServiceHandshakeComplete));
    EXPECT_EQ(engine, rig.service.engine());
    EXPECT_EQ(1, rig.port.opens());
    // A service closing its own port posts no "Service_Closing".
    EXPECT_EQ(0, rig.service.close());
    EXPECT_FALSE(rig.service.readerRunning());
    EXPECT_EQ(nullptr, rig.service.engine());
    EXPECT_EQ(0, rig.posts.count(kServiceClosing));
    EXPECT_EQ(KasmoServiceBase::kRefused, rig.service.close());
}

TEST(KasmoServiceBase, FailedHandshakeThenRetryStartsNothingTwice) {
    Rig rig;
    PortEvents events;
    rig.port.addObserver(&events);
    rig.service.handshakeResult = -1;
    EXPECT_EQ(-1, rig.service.open());
    EXPECT_FALSE(rig.service.isOpened());
    const auto all = rig.posts.all();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(kServiceHandshakeComplete, all[0].first);
    EXPECT_EQ(-1, all[0].second);
    ASSERT_EQ(1u, events.named("HandshakeFailed").size());
    EXPECT_EQ(-1, events.named("HandshakeFailed")[0].value);
    JxVariant reply;
    EXPECT_EQ(-8207, rig.service.request(1, JxVariant(), reply));

    // A failed handshake leaves the engine, the open port and the reader in place, so the next
    // open repeats the handshake alone.
    CorvaneXferEngine* engine = rig.service.engine();
    ASSERT_NE(nullptr, engine);
    rig.service.handshakeResult = 0;
    EXPECT_EQ(0, rig.service.open());
    EXPECT_EQ(engine, rig.service.engine());   // no second engine
    EXPECT_EQ(1, rig.port.opens());            // no second open, no second reader
    EXPECT_EQ(1u, events.named("HandshakeSucceeded").size());
    EXPECT_EQ(0, rig.service.request(1, JxVariant(), reply));
    rig.port.removeObserver(&events);
}

TEST(KasmoServiceBase, CloseAfterFailedHandshakeFreesTheEngine) {
    Rig rig;
    rig.service.handshakeResult = -1;
    EXPECT_EQ(-1, rig.service.open());
    // The service never counted as opened, so close reports a refusal, yet it still frees the
    // engine and stops the reader.
    EXPECT_EQ(KasmoServiceBase::kRefused, rig.service.close());
    EXPECT_EQ(nullptr, rig.service.engine());
    EXPECT_FALSE(rig.service.readerRunning());
    EXPECT_EQ(0, rig.posts.count(kServiceClosing));
    // And a later open starts afresh.
    rig.service.handshakeResult = 0;
    EXPECT_EQ(0, rig.service.open());
    EXPECT_EQ(2, rig.port.opens());
}

TEST(KasmoServiceBase, WillCloseAbortsAndWillDestroyStopsTheEngine) {
    // Time stands still here, so the aborted request below cannot be a time-out.
    platform::clock::ScopedManual clock;
    JxEdLibNotificationCenter centre;
    auto port = std::make_unique<FakeDevicePort>();
    simunit::ServiceEndpoint unit(6);
    port->setUnit([&](std::span<const uint8_t> b) { unit.feed(b); });
    ReplyService service(&centre, port.get());
    ASSERT_EQ(0, service.open());
    unit.queueMode(simunit::ReplyMode::None);
    JxVariant reply;
    auto f = std::async(std::launch::async, [&] { return service.request(1, JxVariant(), reply); });
    ASSERT_TRUE(eventually([&] { return unit.requests().size() == 1; }));
    port->notifyObservers("WillClose", JxVariant());
    EXPECT_EQ(CorvaneXferEngine::kAborted, f.get());
    EXPECT_EQ(-8207, service.request(1, JxVariant(), reply));
    // WillClose refuses new requests but does not by itself end the stream; the reader has to be
    // off the port before the port is destroyed.
    port->endStream();
    ASSERT_TRUE(eventually([&] { return !service.readerRunning(); }));
    // The service holds a plain pointer to the port and must clear it during this call, after
    // which open has nothing to work on.
    port.reset();   // "WillDestroy"
    EXPECT_EQ(nullptr, service.port());
    EXPECT_EQ(KasmoServiceBase::kRefused, service.open());
}
