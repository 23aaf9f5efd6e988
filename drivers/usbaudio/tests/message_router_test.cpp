/*
 * Exercises the message router on a simulated kernel and a virtual clock. A test takes a buffer
 * from a channel, writes a framed message into it and submits it. The router's thread then queues
 * a record on the channel whose range holds the destination, or drops the message. A queued record
 * still points into the producer's buffer, so the buffer goes home only when the receiver
 * completes the record. Channels need a started router to open, and they are closed before it
 * stops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "drivers/usbaudio/MessageRouter.h"
#include "drivers/usbaudio/Notifier.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "testsupport/EventuallyOnClock.h"

namespace {

using namespace usbaudio;
namespace clk = platform::clock;
namespace kernel = platform::kernel;

// Counts the notices that a buffer came home. The count is atomic because releases need not all
// happen on the thread that reads it.
struct CountingOwner : ChannelOwner {
    void bufferReleased() override { ++released; }
    std::atomic<int> released{0};
};

// Writes one framed message into the buffer and returns its record length.
uint32_t frame(ChannelBuffer* b, uint16_t destination, uint16_t length, uint8_t type = 1, uint8_t fill = 0x5A) {
    // The length takes the low bits and the type the top four: length 12 with type 1 gives
    // 0x1000000C. Source and destination follow at offsets 4 and 6, and the payload starts at 8.
    const uint32_t word = length | (uint32_t(type) << 28);
    std::memcpy(b->message, &word, 4);
    const uint16_t source = 0x0100;
    std::memcpy(b->message + 4, &source, 2);
    std::memcpy(b->message + 6, &destination, 2);
    // The fill is cut at the end of the message area while the header keeps the full length, so a
    // test can claim 0xFFFF bytes without writing past the buffer.
    std::memset(b->message + 8, fill, std::min<size_t>(length, ChannelBuffer::kMessageArea - 8));
    b->reserved = 0;
    return length + 8u;
}

// Flattens a record through its descriptor, so the tests compare the bytes a receiver would read
// and not the producer's buffer.
std::vector<uint8_t> copyOut(KernelBsp::PacketDescriptor* r) {
    std::vector<uint8_t> v(r->totalLength);
    r->copy(0, v.data(), v.size());
    return v;
}

// Opens three channels of eight buffers on one router, each owning a base plus a mask: bulk has
// 0x0000-0x0FFF, app21 0x2100-0x21FF and app22 0x2200-0x22FF. Addresses between and above these
// have no route.
class MessageRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The virtual clock and this thread's place on it come before the router starts its own
        // thread; TearDown takes them down in the reverse order.
        discrete = std::make_unique<clk::ScopedDiscrete>(0);
        me = std::make_unique<clk::SimulationThread>();
        ASSERT_EQ(router.start(), STATUS_SUCCESS);
        ASSERT_EQ(bulk.open(&owner, &router, BulkEndpointChannel::kMaxMessage, 0x0000, 0x0FFF, -1, "Bulk"),
                  STATUS_SUCCESS);
        ASSERT_EQ(app21.open(&owner, &router, AppEndpointChannel::kMaxMessage, 0x2100, 0x00FF, -1, "APP"),
                  STATUS_SUCCESS);
        ASSERT_EQ(app22.open(&owner, &router, AppEndpointChannel::kMaxMessage, 0x2200, 0x00FF, -1, "APP"),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        bulk.close();
        app21.close();
        app22.close();
        router.stop();
        me.reset();
        discrete.reset();
        // Checked while the channel members still exist, so it is close and stop that must have
        // given back the pool memory, not the destructors.
        EXPECT_TRUE(kernel::outstandingPool().empty());
        EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
    }
    // Lets the threads run until cond holds, for at most 1000 ms of virtual time.
    template <class Cond>
    static bool waitFor(Cond cond) {
        return testsupport::eventuallyOnClock(cond, 1000);
    }
    // Submits one message from a channel and waits until it is routed.
    void send(EndpointChannel& from, uint16_t destination, uint16_t length, uint8_t type = 1) {
        // Returns once submit has accepted the message, so a caller still waits for the record to
        // be queued or the buffer to come home. A failed ASSERT leaves only this helper; the test
        // runs on.
        ChannelBuffer* b = from.takeFreeBuffer();
        ASSERT_NE(b, nullptr);
        frame(b, destination, length, type);
        ASSERT_EQ(from.submit(b), STATUS_SUCCESS);
    }
    // Completes what is queued on the fixture's three channels, which sends the buffers back to
    // their producers. Records on a channel local to a test need their own loop.
    void drainAll() {
        for (EndpointChannel* c : {static_cast<EndpointChannel*>(&bulk), static_cast<EndpointChannel*>(&app21),
                                   static_cast<EndpointChannel*>(&app22)}) {
            while (auto* r = c->popQueuedRecord()) {
                EXPECT_EQ(c->complete(r, 0), STATUS_SUCCESS);
            }
        }
    }

    std::unique_ptr<clk::ScopedDiscrete> discrete;
    std::unique_ptr<clk::SimulationThread> me;
    MessageRouter router;
    CountingOwner owner;
    BulkEndpointChannel bulk{8};
    AppEndpointChannel app21{nullptr, 8};
    AppEndpointChannel app22{nullptr, 8};
};

TEST_F(MessageRouterTest, DestinationsReachTheChannelOwningTheirRange) {
    struct Case {
        uint16_t destination;
        EndpointChannel* expected;  // null: no route
    };
    // Covers both ends of bulk's range, the last address of app21 beside the first of app22, a gap
    // at 0x1800 and the first address past app22. For 0x2200 the sender is its own receiver.
    const Case cases[] = {
        {0x0A00, &bulk}, {0x0000, &bulk}, {0x0FFF, &bulk}, {0x2105, &app21},
        {0x21FF, &app21}, {0x2200, &app22}, {0x1800, nullptr}, {0x2300, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        send(app22, c.destination, 12);
        if (c.expected) {
            ASSERT_TRUE(waitFor([&] { return c.expected->hasQueuedRecords(); }));
        } else {
            // A dropped message queues nothing, so the buffer's return is the only sign that the
            // router has dealt with it.
            ASSERT_TRUE(waitFor([&] { return app22.allBuffersHome(); }));
        }
        for (EndpointChannel* ch : {static_cast<EndpointChannel*>(&bulk), static_cast<EndpointChannel*>(&app21),
                                    static_cast<EndpointChannel*>(&app22)}) {
            if (ch != c.expected) {
                EXPECT_FALSE(ch->hasQueuedRecords());
            }
        }
        if (c.expected) {
            auto* r = c.expected->popQueuedRecord();
            ASSERT_NE(r, nullptr);
            const auto bytes = copyOut(r);
            // 12 payload bytes plus the 8-byte header.
            ASSERT_EQ(bytes.size(), 20u);
            EXPECT_EQ(bytes[6] | (bytes[7] << 8), c.destination);
            EXPECT_FALSE(app22.allBuffersHome());  // the record still points into the producer's buffer
            // The status passed in does not decide what complete answers: with -99 it still
            // succeeds and the buffer goes home.
            EXPECT_EQ(c.expected->complete(r, -99), STATUS_SUCCESS);
        }
        EXPECT_TRUE(waitFor([&] { return app22.allBuffersHome(); }));
        EXPECT_EQ(router.recordsInUse(), 0u);
        EXPECT_EQ(app22.outstanding(), 0);
    }
}

TEST_F(MessageRouterTest, AChannelNeverHandsOutItsLastFreeBuffer) {
    BulkEndpointChannel two(2);
    ASSERT_EQ(two.open(&owner, &router, 512, 0x0000, 0x0FFF, -1, "two"), STATUS_SUCCESS);
    // With two buffers only one can be out at a time; likewise an eight-buffer channel has at most
    // seven in flight.
    ChannelBuffer* first = two.takeFreeBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(two.takeFreeBuffer(), nullptr);
    two.returnFreeBuffer(first);
    EXPECT_TRUE(two.allBuffersHome());
    // Buffers come out in address order, and a returned one goes to the end.
    ChannelBuffer* again = two.takeFreeBuffer();
    // Taking the first left only the second in the list, and the return put the first behind it,
    // so the second comes out now.
    EXPECT_NE(again, first);
    two.returnFreeBuffer(again);
}

TEST_F(MessageRouterTest, BuffersGoHomeToTheirProducerNotTheReceiver) {
    // An opener's request to the unit, then the unit's reply to the opener.
    send(app21, 0x0A00, 40);
    ASSERT_TRUE(waitFor([&] { return bulk.hasQueuedRecords(); }));
    EXPECT_EQ(app21.freeCount(), 7u);
    send(bulk, 0x2110, 40);
    ASSERT_TRUE(waitFor([&] { return app21.hasQueuedRecords(); }));
    EXPECT_EQ(bulk.freeCount(), 7u);

    const int before = owner.released.load();
    auto* toUnit = bulk.popQueuedRecord();
    ASSERT_EQ(bulk.complete(toUnit, 0), STATUS_SUCCESS);
    EXPECT_EQ(app21.freeCount(), 8u);
    // Bulk's own buffer is still held by the record queued on app21, so completing the other
    // record leaves this count at 7.
    EXPECT_EQ(bulk.freeCount(), 7u);
    EXPECT_EQ(owner.released.load(), before);  // an App buffer: the device hears nothing

    auto* toApp = app21.popQueuedRecord();
    ASSERT_EQ(app21.complete(toApp, 0), STATUS_SUCCESS);
    EXPECT_EQ(bulk.freeCount(), 8u);
    EXPECT_EQ(owner.released.load(), before + 1);  // the Bulk buffer came home
}

TEST_F(MessageRouterTest, AMessageTooLongForItsReceiverIsDroppedAndItsBufferReturns) {
    const int before = owner.released.load();
    send(bulk, 0x0A00, 512 - 8);  // exactly the limit
    ASSERT_TRUE(waitFor([&] { return bulk.hasQueuedRecords(); }));
    drainAll();
    // The limit counts the header: 504 + 8 = 512 passed above, while 505 + 8 = 513 is one byte
    // over.
    send(app21, 0x0A00, 512 - 7);
    EXPECT_TRUE(waitFor([&] { return app21.allBuffersHome(); }));
    EXPECT_FALSE(bulk.hasQueuedRecords());
    EXPECT_EQ(router.recordsInUse(), 0u);
    // The one notice comes from bulk's own message, completed in drainAll. The dropped one used an
    // App buffer, which gives the owner none.
    EXPECT_EQ(owner.released.load(), before + 1);
}

TEST_F(MessageRouterTest, MessagesOfEveryLengthAreRouted) {
    // Lengths whose record is not a multiple of four were never routed when
    // submit gave the core the unrounded length.
    for (uint16_t length : {0, 1, 2, 3, 4, 5, 6, 7, 503}) {
        SCOPED_TRACE(length);
        send(app21, 0x0A00, length);
        ASSERT_TRUE(waitFor([&] { return bulk.hasQueuedRecords(); }));
        auto* r = bulk.popQueuedRecord();
        // Rounding must not show in the record: length 3 gives 11 bytes here, not 12.
        EXPECT_EQ(r->totalLength, length + 8u);
        bulk.complete(r, 0);
        // No wait is needed, because complete returns the buffer before it comes back.
        EXPECT_TRUE(app21.allBuffersHome());
    }
}

TEST_F(MessageRouterTest, ALengthBeyondTheMessageAreaIsNotRouted) {
    // Submit still answers success, as send asserts; the refusal shows only in the buffer coming
    // home with no record queued.
    send(app21, 0x0A00, 0xFFFF);
    EXPECT_TRUE(waitFor([&] { return app21.allBuffersHome(); }));
    EXPECT_FALSE(bulk.hasQueuedRecords());
}

TEST_F(MessageRouterTest, RouteWordsOfTypeTwoCountAHopAndTakeTheReceiversLimit) {
    struct Case {
        uint16_t destination;
        uint16_t limit;
        uint16_t expected;
        EndpointChannel* to;
    };
    // The limit that arrives is the smaller of the one sent and the receiver's own: 4000 becomes
    // 512 at bulk, 300 stays, and 4000 stays at app21.
    const Case cases[] = {{0x0A00, 4000, 512, &bulk}, {0x0A00, 300, 300, &bulk}, {0x2101, 4000, 4000, &app21}};
    for (const Case& c : cases) {
        ChannelBuffer* b = app22.takeFreeBuffer();
        frame(b, c.destination, 8, 2);
        // Set after frame, whose fill covers bytes 8 to 15 and would overwrite these fields.
        b->message[8] = 0xFF;  // hops wrap
        b->message[9] = 0x77;
        std::memcpy(b->message + 10, &c.limit, 2);
        ASSERT_EQ(app22.submit(b), STATUS_SUCCESS);
        ASSERT_TRUE(waitFor([&] { return c.to->hasQueuedRecords(); }));
        auto* r = c.to->popQueuedRecord();
        const auto bytes = copyOut(r);
        // 0xFF plus one hop wraps to 0 with no carry into byte 9, which the router clears from
        // 0x77.
        EXPECT_EQ(bytes[8], 0);
        EXPECT_EQ(bytes[9], 0);
        EXPECT_EQ(bytes[10] | (bytes[11] << 8), c.expected);
        c.to->complete(r, 0);
    }
}

TEST_F(MessageRouterTest, ClosingAChannelRemovesOnlyItsRoutes) {
    app21.close();
    send(bulk, 0x2105, 4);
    EXPECT_TRUE(waitFor([&] { return bulk.allBuffersHome(); }));
    EXPECT_FALSE(app21.hasQueuedRecords());
    send(bulk, 0x2205, 4);
    ASSERT_TRUE(waitFor([&] { return app22.hasQueuedRecords(); }));
    drainAll();
    // Reopened, it owns its range again.
    ASSERT_EQ(app21.open(&owner, &router, 4096, 0x2100, 0x00FF, -1, "APP"), STATUS_SUCCESS);
    send(bulk, 0x2105, 4);
    EXPECT_TRUE(waitFor([&] { return app21.hasQueuedRecords(); }));
    drainAll();
}

TEST_F(MessageRouterTest, OpenFailuresLeaveNoReachableChannel) {
    AppEndpointChannel c(nullptr, 4);
    EXPECT_EQ(c.open(nullptr, &router, 4096, 0x3000, 0xFF, -1, "APP"), kRouterMissingArgument);
    EXPECT_EQ(c.open(&owner, nullptr, 4096, 0x3000, 0xFF, -1, "APP"), kRouterMissingArgument);
    EXPECT_FALSE(c.isOpen());

    // No buffer block: the open fails instead of answering success with no route.
    kernel::failPoolAllocation(kRouterTag, 1);
    EXPECT_FALSE(NT_SUCCESS(c.open(&owner, &router, 4096, 0x3000, 0xFF, -1, "APP")));
    kernel::clearPoolFailure();
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(c.takeFreeBuffer(), nullptr);
    // Probes for a route left behind by the failed opens: if one remained, this message could
    // reach the closed channel.
    send(bulk, 0x3001, 4);
    EXPECT_TRUE(waitFor([&] { return bulk.allBuffersHome(); }));
    EXPECT_FALSE(c.hasQueuedRecords());

    // A full route table: the 62 more routes fit beside the three, the next fails and closes itself.
    std::vector<std::unique_ptr<AppEndpointChannel>> extra;
    // These 61 routes and the fixture's three make 64. Their bases run from 0x4000 to 0x7C00 in
    // steps of 0x100, so no two ranges overlap.
    for (int i = 0; i < 61; ++i) {
        extra.push_back(std::make_unique<AppEndpointChannel>(nullptr, 2));
        ASSERT_EQ(extra.back()->open(&owner, &router, 4096, uint16_t(0x4000 + (i << 8)), 0xFF, -1, "APP"),
                  STATUS_SUCCESS);
    }
    EXPECT_EQ(c.open(&owner, &router, 4096, 0x3000, 0xFF, -1, "APP"), kRouterFailed);
    EXPECT_FALSE(c.isOpen());
    extra.clear();
}

TEST_F(MessageRouterTest, TheBaseKindRefusesEverything) {
    struct Base : EndpointChannel {
        Base() : EndpointChannel(2) {}
    } base;
    ASSERT_EQ(base.open(&owner, &router, 4096, 0x3000, 0xFF, -1, "base"), STATUS_SUCCESS);
    // The buffer is spent on a refused submit, and with two buffers it was the only one this
    // channel would hand out.
    EXPECT_EQ(base.submit(base.takeFreeBuffer()), kChannelBaseSubmit);
    EXPECT_EQ(base.complete(nullptr, 0), kRouterMissingArgument);
    send(bulk, 0x3001, 4);  // its deliver refuses: the message is dropped
    EXPECT_TRUE(waitFor([&] { return bulk.allBuffersHome(); }));
    EXPECT_FALSE(base.hasQueuedRecords());
}

TEST_F(MessageRouterTest, StopWakesTheWaitingThreadAndARestartWorks) {
    clk::sleepMs(5);  // the router thread is parked on its semaphore
    EXPECT_EQ(router.threadState(), 2);
    bulk.close();
    app21.close();
    app22.close();
    const uint64_t t0 = clk::nowMs();
    EXPECT_EQ(router.stop(), STATUS_SUCCESS);
    // Finishing in less than one stop round shows that the thread was woken, not that stop sat out
    // its time limit.
    EXPECT_LT(clk::nowMs() - t0, MessageRouter::kStopRoundMs);
    EXPECT_EQ(router.threadState(), 1);
    EXPECT_FALSE(router.isOpen());
    EXPECT_EQ(kernel::liveSystemThreads(), 0);
    EXPECT_EQ(router.stop(), STATUS_SUCCESS);  // closed: nothing to do

    // App22 stays closed from here on, so drainAll and TearDown also rely on popping from and
    // closing a closed channel being harmless.
    ASSERT_EQ(router.start(), STATUS_SUCCESS);
    ASSERT_EQ(bulk.open(&owner, &router, 512, 0x0000, 0x0FFF, -1, "Bulk"), STATUS_SUCCESS);
    ASSERT_EQ(app21.open(&owner, &router, 4096, 0x2100, 0x00FF, -1, "APP"), STATUS_SUCCESS);
    send(app21, 0x0A00, 4);
    EXPECT_TRUE(waitFor([&] { return bulk.hasQueuedRecords(); }));
    drainAll();
}

TEST_F(MessageRouterTest, AProducerClosedWhileTheRouterHoldsItsBuffersFreesThemSafely) {
    // Closing frees the buffer block: buffers still queued for routing, or
    // in a walk, must not be touched afterwards.
    AppEndpointChannel producer(nullptr, 8);
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(producer.open(&owner, &router, 4096, 0x3000, 0x00FF, -1, "APP"), STATUS_SUCCESS);
        // Takes seven of the eight buffers, since the last one is never handed out, and then
        // closes at once without waiting for the router.
        while (ChannelBuffer* b = producer.takeFreeBuffer()) {
            frame(b, 0x1800, 100);  // no route: dropped, nothing left anywhere
            ASSERT_EQ(producer.submit(b), STATUS_SUCCESS);
        }
        producer.close();
    }
    clk::sleepMs(5);
    EXPECT_EQ(router.recordsInUse(), 0u);
}

TEST_F(MessageRouterTest, ArrivalsWakeTheirConsumer) {
    // Opens up the notifier's arrival event so the test can poll it with a zero wait and clear it
    // between steps.
    struct Probe : CallbackNotifier {
        Probe() : CallbackNotifier(0x21, false) {}
        bool woken() { return arrived_.wait(0); }
        void reset() { arrived_.clear(); }
    };
    auto* notifier = new Probe;
    // Frees the 0x2100 range, so that messages to it reach the channel that has the notifier.
    app21.close();
    AppEndpointChannel withNotifier(notifier, 8);
    ASSERT_EQ(withNotifier.open(&owner, &router, 4096, 0x2100, 0x00FF, -1, "APP"), STATUS_SUCCESS);
    EXPECT_FALSE(notifier->woken());
    send(bulk, 0x2101, 4);
    ASSERT_TRUE(waitFor([&] { return withNotifier.hasQueuedRecords(); }));
    EXPECT_TRUE(notifier->woken());
    notifier->reset();
    withNotifier.kick();  // still queued: woken again
    EXPECT_TRUE(notifier->woken());

    // Cleared first, so a set event can only come from the message sent next. Bulk has no notifier
    // and signals its own event.
    bulk.event().clear();
    send(app22, 0x0A00, 4);
    ASSERT_TRUE(waitFor([&] { return bulk.hasQueuedRecords(); }));
    EXPECT_TRUE(bulk.event().wait(0));
    drainAll();
    // The record still holds one of bulk's buffers, and drainAll does not cover this channel.
    while (auto* r = withNotifier.popQueuedRecord()) {
        withNotifier.complete(r, 0);
    }
    bulk.event().clear();
    bulk.kick();  // nothing queued: no wake
    EXPECT_FALSE(bulk.event().wait(0));
    // Closed before the notifier is deleted, because the channel was built with a pointer to it.
    withNotifier.close();
    delete notifier;
}

TEST_F(MessageRouterTest, RecordsComeFromBlocksOfThirtyTwo) {
    // Forty buffers let all 33 messages be in flight at once without reaching the last free one.
    AppEndpointChannel producer(nullptr, 40);
    ASSERT_EQ(producer.open(&owner, &router, 4096, 0x3000, 0x00FF, -1, "APP"), STATUS_SUCCESS);
    // The narrower route wins over "Bulk" for 0x0000-0x00FF.
    BulkEndpointChannel big(4);
    ASSERT_EQ(big.open(&owner, &router, 512, 0x0000, 0x00FF, -1, "big"), STATUS_SUCCESS);
    EXPECT_EQ(router.recordBlocks(), 1u);
    for (int i = 0; i < 33; ++i) {
        send(producer, 0x0001, 4);
    }
    ASSERT_TRUE(waitFor([&] { return router.recordsInUse() == 33; }));
    // The first 32 records fill the block that was there from the start, and the 33rd needs a
    // second.
    EXPECT_EQ(router.recordBlocks(), 2u);
    EXPECT_FALSE(bulk.hasQueuedRecords());
    while (auto* r = big.popQueuedRecord()) {
        big.complete(r, 0);
    }
    EXPECT_TRUE(producer.allBuffersHome());
    EXPECT_EQ(router.recordBlocks(), 2u);  // the pool never shrinks
}

}  // namespace
