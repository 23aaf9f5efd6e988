/*
 * Moves framed messages both ways through BspPortPaths on a simulated kernel and a virtual clock.
 * Inbound transfers go through onBulkInRead into a byte ring, drainInRing turns the ring's
 * contents into records, and the high byte of a message's destination picks the channel that
 * receives them. Outbound messages enter through sendLsi and surface on the bulk channel. The
 * fixture gives each test fresh paths with one channel open at 0x21. A popped record must be
 * completed, or its buffer never comes home and TearDown fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include "drivers/usbaudio/BspPortPaths.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "testsupport/EventuallyOnClock.h"

namespace {

using namespace usbaudio;
namespace clk = platform::clock;
namespace kernel = platform::kernel;

// One framed message: length L, destination, then L bytes counting from seed.
std::vector<uint8_t> message(uint16_t length, uint16_t destination, uint8_t seed = 1) {
    // Eight header bytes come before the payload, and the length and both addresses are stored low
    // byte first: message(261, 0x2101) starts with 05 01 and has 01 21 at offsets 6 and 7. The
    // length counts the payload only, so the whole message takes length + 8 bytes.
    std::vector<uint8_t> m(8 + length);
    m[0] = uint8_t(length);
    m[1] = uint8_t(length >> 8);
    m[3] = 0x10;  // type 1
    m[4] = 0x00;
    m[5] = 0x01;  // from 0x0100
    m[6] = uint8_t(destination);
    m[7] = uint8_t(destination >> 8);
    for (uint16_t i = 0; i < length; ++i) {
        m[8 + i] = uint8_t(seed + i);
    }
    return m;
}

// Messages laid out as the unit sends them: each padded to four bytes.
std::vector<uint8_t> transfer(std::initializer_list<std::vector<uint8_t>> messages, bool padLast = true) {
    std::vector<uint8_t> t;
    size_t i = 0;
    for (const auto& m : messages) {
        t.insert(t.end(), m.begin(), m.end());
        // Rounds the running total up, which pads just this message because the total was a
        // multiple of four before it: 12 + 14 = 26 becomes 28. With padLast false the final
        // message keeps its own end.
        if (++i < messages.size() || padLast) {
            t.resize((t.size() + 3) & ~size_t(3));
        }
    }
    return t;
}

// Puts the 12-byte header that sendLsi takes in front of a message: the total size, the id and
// four bytes left zero. The default of -1 writes the true size; any value from 0 up is written as
// given, so a test can claim a size that disagrees with the input.
std::vector<uint8_t> lsi(const std::vector<uint8_t>& m, int64_t size = -1) {
    std::vector<uint8_t> in(12 + m.size());
    const uint32_t s = size >= 0 ? uint32_t(size) : uint32_t(in.size());
    const uint32_t id = 1154;
    std::memcpy(in.data(), &s, 4);
    std::memcpy(in.data() + 4, &id, 4);
    std::memcpy(in.data() + 12, m.data(), m.size());
    return in;
}

// Copies the record's bytes without completing it, so the result stays usable after the record has
// been given back.
std::vector<uint8_t> bytesOf(KernelBsp::PacketDescriptor* r) {
    std::vector<uint8_t> v(r->totalLength);
    r->copy(0, v.data(), v.size());
    return v;
}

class BspPortPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock comes first, then this thread's place in the simulation, then the paths that
        // run on both; TearDown lets go of them in the opposite order.
        discrete = std::make_unique<clk::ScopedDiscrete>(0);
        me = std::make_unique<clk::SimulationThread>();
        paths = std::make_unique<BspPortPaths>();
        ASSERT_EQ(paths->prepare(), STATUS_SUCCESS);
        ASSERT_EQ(paths->openAppChannel(app, 0x21), STATUS_SUCCESS);
    }
    void TearDown() override {
        // A channel goes only once its buffers are home (the port device
        // retires an opener's channel until then).
        EXPECT_TRUE(waitFor([&] {
            // Both ends are drained on each poll because a test may leave records on either one;
            // the hold-back test ends with a message still on its way to the bulk channel.
            drain(app);
            drain(paths->bulk());
            return app.allBuffersHome();
        }));
        app.close();
        paths.reset();
        me.reset();
        discrete.reset();
        // Checked only after the paths are gone, since whatever they still held would count as
        // outstanding.
        EXPECT_TRUE(kernel::outstandingPool().empty());
        EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
    }
    // Lets the threads run until cond holds, for at most 2000 ms of virtual time.
    template <class Cond>
    static bool waitFor(Cond cond) {
        return testsupport::eventuallyOnClock(cond, 2000);
    }
    // Collects and completes records until count have arrived or the wait runs out. The result can
    // be shorter than count, or longer when several were queued, so callers check its size.
    std::vector<std::vector<uint8_t>> receive(EndpointChannel& c, size_t count) {
        std::vector<std::vector<uint8_t>> got;
        waitFor([&] {
            while (auto* r = c.popQueuedRecord()) {
                got.push_back(bytesOf(r));
                c.complete(r, 0);
            }
            return got.size() >= count;
        });
        return got;
    }
    void drain(EndpointChannel& c) {
        while (auto* r = c.popQueuedRecord()) {
            c.complete(r, 0);
        }
    }
    // Peeking leaves the ring as it was, so a test can look at the same contents twice.
    std::vector<uint8_t> ringBytes() {
        std::vector<uint8_t> v(paths->inRing().usedBytes());
        paths->inRing().peek(uint32_t(v.size()), v.data());
        return v;
    }

    std::unique_ptr<clk::ScopedDiscrete> discrete;
    std::unique_ptr<clk::SimulationThread> me;
    std::unique_ptr<BspPortPaths> paths;
    AppEndpointChannel app{nullptr};
};

TEST_F(BspPortPathsTest, BulkInTransfersBecomeWholeMessagesInTheRing) {
    const auto a = message(4, 0x2101, 10), b = message(6, 0x2102, 20), c = message(8, 0x2103, 30);
    // Joins messages without padding, which is how the ring holds them: b takes 16 bytes in a
    // transfer but 14 in the ring.
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> v;
        for (const auto& p : parts) {
            v.insert(v.end(), p.begin(), p.end());
        }
        return v;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> transfer;
        uint32_t maxPacket;
        std::vector<uint8_t> ring;
    };
    std::vector<uint8_t> cut = transfer({a, b});
    // The transfer was 12 + 16 = 28 bytes. Cutting three leaves 13 for b, which needs 14.
    cut.resize(cut.size() - 3);  // b claims more than is left
    std::vector<uint8_t> tail = transfer({a});
    tail.insert(tail.end(), {0x01, 0x00, 0x00});  // a stray end shorter than a header
    // The three-message transfer is 12 + 16 + 16 = 44 bytes, so a packet size of 40 refuses it
    // whole, even though the first two messages would have fitted.
    const Case cases[] = {
        {"three messages, padding skipped", transfer({a, b, c}), 512, cat({a, b, c})},
        {"the last ends the transfer unpadded", transfer({a, b}, false), 512, cat({a, b})},
        {"longer than the endpoint's packet", transfer({a, b, c}), 40, {}},
        {"a record past the end drops the rest", cut, 512, a},
        {"a stray end is dropped", tail, 512, a},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from an empty ring and a cleared event, so nothing carries over from
        // the one before.
        paths->inRing().reset(false);
        paths->readerEvent().clear();
        paths->onBulkInRead(k.transfer.data(), uint32_t(k.transfer.size()), k.maxPacket);
        EXPECT_EQ(ringBytes(), k.ring);
    }
    // Looks at what the last case left: only a in the ring, and the event set again by that one
    // transfer.
    EXPECT_EQ(ringBytes().size(), a.size());
    EXPECT_TRUE(paths->readerEvent().wait(0));
}

TEST_F(BspPortPathsTest, AMessageThatDoesNotFitTheRingIsLostAndLaterOnesAreKept) {
    // Leave 150 bytes free: the 208 bytes of the first message do not fit.
    std::vector<uint8_t> filler(4000, 0);
    // Ends with more than 150 and at most 4150 bytes free, so the rest computed below is between 1
    // and 4000 and the filler covers it.
    while (paths->inRing().freeSpace(false) > 4150) {
        ASSERT_EQ(paths->inRing().write(4000, filler.data()), 4000u);
    }
    const uint32_t rest = paths->inRing().freeSpace(false) - 150;
    ASSERT_EQ(paths->inRing().write(rest, filler.data()), rest);
    const uint32_t before = paths->inRing().usedBytes();
    const auto big = message(200, 0x2101), small = message(8, 0x2102);
    const auto t = transfer({big, small});
    paths->onBulkInRead(t.data(), uint32_t(t.size()), 512);
    EXPECT_EQ(paths->lostMessages(), 1u);
    // Growth by exactly the 16 bytes of the small message shows that no part of the big one was
    // left behind, which would break the framing for the reader.
    EXPECT_EQ(paths->inRing().usedBytes(), before + small.size());
    paths->inRing().reset(false);
}

TEST_F(BspPortPathsTest, TheReaderDrainsMessagesToTheirOpenerIncludingOneAcrossTheRingsEnd) {
    // Move the ring's positions to 1 byte before its end, so the next
    // message's length word straddles the wrap.
    std::vector<uint8_t> filler(4095, 0);
    ASSERT_EQ(paths->inRing().write(4095, filler.data()), 4095u);
    ASSERT_EQ(paths->inRing().read(4095, filler.data()), 4095u);
    // 4095 + 15 * 4096 = 65535. Writing and reading in pairs moves both positions forward while
    // the ring stays empty.
    for (int i = 0; i < 15; ++i) {
        std::vector<uint8_t> f(4096);
        paths->inRing().write(4096, f.data());
        paths->inRing().read(4096, f.data());
    }
    ASSERT_EQ(paths->inRing().freeSpace(false), BspPortPaths::kInRingSize);
    // 261 is 0x0105, so both halves of the split length word are nonzero and a wrong read of
    // either one shows. Both destinations have the high byte 0x21 and so reach app.
    const auto first = message(261, 0x2101, 7), second = message(3, 0x2177, 99);
    const auto t = transfer({first, second});
    paths->onBulkInRead(t.data(), uint32_t(t.size()), 512);
    ASSERT_EQ(paths->drainInRing(), STATUS_SUCCESS);
    const auto got = receive(app, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
    EXPECT_EQ(paths->inRing().usedBytes(), 0u);
    EXPECT_TRUE(waitFor([&] { return paths->bulk().allBuffersHome(); }));
}

TEST_F(BspPortPathsTest, DrainingStopsWith127BulkBuffersOutAndResumesOnTheNextReturn) {
    AppEndpointChannel wide(nullptr, 200);
    ASSERT_EQ(paths->openAppChannel(wide, 0x30), STATUS_SUCCESS);
    for (int i = 0; i < 130; ++i) {
        const auto t = transfer({message(4, 0x3000, uint8_t(i))});
        paths->onBulkInRead(t.data(), uint32_t(t.size()), 512);
    }
    paths->drainInRing();
    ASSERT_TRUE(waitFor([&] { return paths->router().recordsInUse() == 127; }));
    // Draining stops with one buffer still free, not when the buffers run out.
    EXPECT_EQ(paths->bulk().freeCount(), 1u);
    // 127 of the 130 messages became records; the other three wait in the ring at 12 bytes each.
    EXPECT_EQ(paths->inRing().usedBytes(), 3u * 12);

    // Cleared first, so that finding the event set below can only come from the completion.
    paths->readerEvent().clear();
    auto* r = wide.popQueuedRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bytesOf(r)[8], 0);  // in order
    wide.complete(r, 0);
    EXPECT_TRUE(paths->readerEvent().wait(0));  // the returned buffer wakes the reader
    // One returned buffer lets exactly one more message out, and the count goes back to the limit:
    // 36 bytes become 24.
    paths->drainInRing();
    EXPECT_EQ(paths->inRing().usedBytes(), 2u * 12);
    drain(wide);
    // Draining the opener frees buffers and draining the ring uses them again, so the two
    // alternate until nothing is left.
    EXPECT_TRUE(waitFor([&] {
        drain(wide);
        paths->drainInRing();
        return paths->inRing().usedBytes() == 0 && paths->bulk().allBuffersHome();
    }));
    // This channel is local to the test and is closed here, once its buffers are home, because
    // TearDown closes only app.
    wide.close();
}

TEST_F(BspPortPathsTest, AMessageLargerThanAnyBufferIsReadAwayNotCopied) {
    const auto huge = message(5000, 0x2101), after = message(4, 0x2102);
    const auto t = transfer({huge, after});
    // The transfer is 5008 + 12 = 5020 bytes. With a packet size of 512 it would be refused whole
    // and the oversized message would never reach the ring.
    paths->onBulkInRead(t.data(), uint32_t(t.size()), 8192);
    paths->drainInRing();
    const auto got = receive(app, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], after);
    EXPECT_EQ(paths->lostMessages(), 1u);
}

TEST_F(BspPortPathsTest, OpenerMessagesAreCheckedBeforeAnythingIsCopied) {
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        NTSTATUS expected;
    };
    const auto ok512 = lsi(message(504, 0x0A00));
    std::vector<uint8_t> shortInput = lsi(message(4, 0x0A00));
    shortInput.resize(19);
    // Sizes count the 12-byte header, so the smallest valid input is 12 + 8 = 20. A size of 24
    // leaves 12 bytes for a record that needs 16, and 29 is one more than the 28 bytes given.
    const Case cases[] = {
        {"an empty message", lsi(message(0, 0x0A00)), STATUS_SUCCESS},
        {"L + 8 = 512", ok512, STATUS_SUCCESS},
        {"L + 8 = 513", lsi(message(505, 0x0A00)), STATUS_INVALID_DEVICE_REQUEST},
        {"input shorter than 20", shortInput, STATUS_BUFFER_TOO_SMALL},
        {"size 19", lsi(message(8, 0x0A00), 19), STATUS_INVALID_DEVICE_REQUEST},
        {"size 0", lsi(message(8, 0x0A00), 0), STATUS_INVALID_DEVICE_REQUEST},
        {"size beyond the input", lsi(message(8, 0x0A00), 29), STATUS_INVALID_DEVICE_REQUEST},
        {"size beyond a buffer", lsi(std::vector<uint8_t>(4097, 0), 12 + 4097), STATUS_INVALID_DEVICE_REQUEST},
        {"a record longer than the size gives", lsi(message(8, 0x0A00), 24), STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(paths->sendLsi(&app, k.input.data(), k.input.size()), k.expected);
        if (k.expected == STATUS_SUCCESS) {
            const auto got = receive(paths->bulk(), 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], std::vector<uint8_t>(k.input.begin() + 12, k.input.end()));
        }
        // A refused message must hold no buffer and put nothing on the bulk channel.
        EXPECT_TRUE(waitFor([&] { return app.allBuffersHome(); }));
        EXPECT_FALSE(paths->bulk().hasQueuedRecords());
    }
    // The same input succeeded above, so only the null opener can be the reason for the refusal.
    EXPECT_EQ(paths->sendLsi(nullptr, ok512.data(), ok512.size()), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(BspPortPathsTest, OpenersAreHeldBackWhileTheInRingIsHalfFullOrTheirBuffersAreOut) {
    const auto in = lsi(message(4, 0x0A00));
    std::vector<uint8_t> half(BspPortPaths::kInRingSize / 2, 0);
    paths->inRing().write(uint32_t(half.size()), half.data());
    EXPECT_EQ(paths->sendLsi(&app, in.data(), in.size()), STATUS_NO_MEMORY);
    paths->inRing().reset(false);

    // Sends one fewer than kBuffers. Nothing takes the records off the bulk channel meanwhile, so
    // the next send is held back with one buffer left.
    for (uint32_t i = 0; i + 1 < AppEndpointChannel::kBuffers; ++i) {
        ASSERT_EQ(paths->sendLsi(&app, in.data(), in.size()), STATUS_SUCCESS);
    }
    EXPECT_EQ(paths->sendLsi(&app, in.data(), in.size()), STATUS_NO_MEMORY);
    // Completing the 63 records gives the opener its buffers back, and the next send goes through.
    EXPECT_EQ(receive(paths->bulk(), 63).size(), 63u);
    EXPECT_EQ(paths->sendLsi(&app, in.data(), in.size()), STATUS_SUCCESS);
}

}  // namespace

namespace {

TEST_F(BspPortPathsTest, TwoOpenersAndTheUnitExchangeMessagesAtOnce) {
    // Each opener sends requests to the unit; the unit answers every request
    // to its sender through bulk IN transfers. Plain threads that never wait
    // on the clock, beside the router thread.
    AppEndpointChannel other(nullptr);
    ASSERT_EQ(paths->openAppChannel(other, 0x22), STATUS_SUCCESS);
    constexpr int kRequests = 300;
    std::atomic<int> answered[2]{};
    std::atomic<bool> failed{false};
    auto opener = [&](AppEndpointChannel* ch, uint16_t self, int index) {
        int sent = 0;
        // Runs until the replies are in, not just the sends. A failure on either side ends both
        // openers, so the joins below return.
        while (answered[index].load() < kRequests && !failed.load()) {
            if (sent < kRequests) {
                auto m = message(4, 0x0A00, uint8_t(sent));
                m[4] = uint8_t(self);
                m[5] = uint8_t(self >> 8);
                const auto in = lsi(m);
                const NTSTATUS s = paths->sendLsi(ch, in.data(), in.size());
                // STATUS_NO_MEMORY only means held back: sent stays as it is and the same request
                // is tried again on the next turn. Any other error fails the test.
                if (s == STATUS_SUCCESS) {
                    ++sent;
                } else if (s != STATUS_NO_MEMORY) {
                    failed = true;
                }
            }
            while (auto* r = ch->popQueuedRecord()) {
                const auto bytes = bytesOf(r);
                if ((bytes[6] | bytes[7] << 8) != self) {
                    failed = true;
                }
                ch->complete(r, 0);
                ++answered[index];
            }
            std::this_thread::yield();
        }
    };
    std::atomic<bool> done{false};
    std::thread unit([&] {
        while (!done.load()) {
            while (auto* r = paths->bulk().popQueuedRecord()) {
                const auto request = bytesOf(r);
                paths->bulk().complete(r, 0);
                // The reply goes to the address the request came from and carries on from its
                // first payload byte. The request was copied before, so its record could already
                // be completed.
                const auto reply = message(6, uint16_t(request[4] | request[5] << 8), request[8]);
                const auto t = transfer({reply});
                paths->onBulkInRead(t.data(), uint32_t(t.size()), 512);
            }
            paths->drainInRing();
            std::this_thread::yield();
        }
    });
    std::thread a(opener, &app, 0x2100, 0);
    std::thread b(opener, &other, 0x2200, 1);
    a.join();
    b.join();
    // The unit has to keep answering until both openers have finished, so it is told to stop only
    // after they are joined.
    done = true;
    unit.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(answered[0].load(), kRequests);
    EXPECT_EQ(answered[1].load(), kRequests);
    EXPECT_TRUE(waitFor([&] {
        drain(other);
        return other.allBuffersHome() && paths->bulk().allBuffersHome();
    }));
    other.close();
}

}  // namespace
