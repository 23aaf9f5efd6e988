// The message-port device in a driver library, on the supported unit's bulk
// pair: openers send framed messages with IM_JX_LSI, a peer on the unit's
// side answers, and the answers come back to the right opener as callback
// records; openers that close with messages still out are parked.
#include <dlfcn.h>

#include <mutex>

#include "DriverFixture.h"
#include "simunit/UnitUsbFace.h"

namespace usbaudio_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kImJxLsi = 1154;
constexpr uint32_t kCallbackJxLsi = 5;

Bytes words(std::initializer_list<uint32_t> w) {
    Bytes b(4 * w.size());
    size_t i = 0;
    for (uint32_t v : w) {
        writeU32(b.data() + 4 * i++, v);
    }
    return b;
}

// One framed message of length L from source to destination; the payload
// counts from seed.
Bytes framed(uint16_t length, uint16_t source, uint16_t destination, uint8_t seed) {
    Bytes m(8 + length);
    m[0] = uint8_t(length);
    m[1] = uint8_t(length >> 8);
    m[3] = 0x10;
    m[4] = uint8_t(source);
    m[5] = uint8_t(source >> 8);
    m[6] = uint8_t(destination);
    m[7] = uint8_t(destination >> 8);
    for (uint16_t i = 0; i < length; ++i) {
        m[8 + i] = uint8_t(seed + i);
    }
    return m;
}

class BspPortDeviceTest : public DriverFixture {
protected:
    // The unit's side: every OUT transfer is kept and, unless muted, sent
    // back to its source with the addresses swapped.
    void start(usbsim::Speed speed = usbsim::Speed::High) {
        UnitSetup u;
        u.speed = speed;
        plugAndAdd(u, KASMO_USBAUDIO_BSP_DRIVER);
        unit->device()->setOutListener([this](uint8_t endpoint) {
            if (endpoint != simunit::UnitUsbFace::kBulkOut) {
                return;
            }
            while (auto t = unit->device()->takeOut(simunit::UnitUsbFace::kBulkOut)) {
                Bytes reply = *t;
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    received.push_back(*t);
                }
                if (reply.size() >= 8 && echo) {
                    std::swap_ranges(reply.begin() + 4, reply.begin() + 6, reply.begin() + 6);
                    reply.resize((reply.size() + 3) & ~size_t(3));
                    unit->device()->feedIn(simunit::UnitUsbFace::kBulkIn, reply);
                }
            }
        });
        ASSERT_EQ(host->start(device), STATUS_SUCCESS);
    }
    void TearDown() override {
        if (unit) {
            unit->device()->setOutListener(nullptr);
        }
        DriverFixture::TearDown();
    }
    int retired(bool reap) {
        void* library = dlopen(KASMO_USBAUDIO_BSP_DRIVER, RTLD_NOW | RTLD_NOLOAD);
        auto fn = library ? reinterpret_cast<int (*)(WDFDEVICE, bool)>(dlsym(library, "usbaudioTestBspRetired"))
                          : nullptr;
        const int n = fn ? fn(device, reap) : -1;
        if (library) {
            dlclose(library);
        }
        return n;
    }
    struct Opener {
        HANDLE handle;
        uint32_t id;
    };
    Opener openArmed() {
        HANDLE h = open();
        const uint32_t id = readU32(control(h, JX_IOCTL_GET_APP_CONTEXT, {}, 4).bytes.data());
        EXPECT_FALSE(control(h, JX_IOCTL_CALLBACK, words({id}), 16).ok) << "the first request arms";
        return {h, id};
    }
    Reply lsi(HANDLE h, const Bytes& m, int64_t size = -1) {
        Bytes in(12 + m.size());
        writeU32(in.data(), size >= 0 ? uint32_t(size) : uint32_t(in.size()));
        writeU32(in.data() + 4, kImJxLsi);
        std::copy(m.begin(), m.end(), in.begin() + 12);
        return send(h, in, 12);
    }
    std::unique_ptr<PendingRequest> callback(const Opener& o, uint32_t outSize = 12 + 600) {
        auto p = std::make_unique<PendingRequest>(
            [o, outSize] { return control(o.handle, JX_IOCTL_CALLBACK, words({o.id}), outSize); });
        clk::sleepMs(5);
        return p;
    }
    size_t receivedCount() {
        std::lock_guard<std::mutex> hold(mutex);
        return received.size();
    }
    std::mutex mutex;
    std::vector<Bytes> received;
    std::atomic<bool> echo{true};
};

TEST_F(BspPortDeviceTest, TwoOpenersExchangeMessagesWithTheUnitEachGettingItsOwnAnswers) {
    start();
    const Opener a = openArmed();
    const Opener b = openArmed();
    ASSERT_NE(a.id, b.id);
    for (uint8_t round = 0; round < 20; ++round) {
        const uint16_t lengthA = uint16_t(4 + round * 7), lengthB = uint16_t(1 + round * 5);
        const Bytes toA = framed(lengthA, uint16_t(a.id << 8 | 5), 0x0A00, round);
        const Bytes toB = framed(lengthB, uint16_t(b.id << 8 | 9), 0x0A00, uint8_t(round + 100));
        auto pa = callback(a);
        auto pb = callback(b);
        ASSERT_TRUE(lsi(a.handle, toA).ok) << int(round);
        ASSERT_TRUE(lsi(b.handle, toB).ok) << int(round);
        for (auto [p, sent] : {std::pair{pa.get(), &toA}, std::pair{pb.get(), &toB}}) {
            const Reply r = p->wait();
            ASSERT_TRUE(r.ok) << int(round);
            ASSERT_GE(r.bytes.size(), 12u);
            // The answer: the unit's record with its addresses swapped,
            // rounded to whole words by the router.
            Bytes expect = *sent;
            std::swap_ranges(expect.begin() + 4, expect.begin() + 6, expect.begin() + 6);
            EXPECT_EQ(readU32(r.bytes.data() + 4), kCallbackJxLsi);
            EXPECT_EQ(readU32(r.bytes.data()), r.bytes.size());
            const Bytes body(r.bytes.begin() + 12, r.bytes.end());
            ASSERT_GE(body.size(), expect.size());
            EXPECT_EQ(Bytes(body.begin(), body.begin() + long(expect.size())), expect) << int(round);
        }
    }
    // Every message went out as one transfer of exactly L + 8 bytes.
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(received.size(), 40u);
    for (const Bytes& t : received) {
        EXPECT_EQ(t.size(), size_t(t[0] | t[1] << 8) + 8);
    }
}

TEST_F(BspPortDeviceTest, OpenerMessagesBeyondTheBulkLimitsAreRefusedOrCompletedWithoutLosingBuffers) {
    start(usbsim::Speed::Full);  // bulk packets of 64 bytes
    echo = false;
    const Opener a = openArmed();
    const uint16_t from = uint16_t(a.id << 8 | 1);
    EXPECT_FALSE(lsi(a.handle, framed(505, from, 0x0A00, 1)).ok) << "L + 8 = 513";
    EXPECT_FALSE(lsi(a.handle, framed(4, from, 0x0A00, 1), 19).ok) << "size below a message header";
    EXPECT_FALSE(lsi(a.handle, framed(40, from, 0x0A00, 1), 12 + 20).ok) << "record beyond the size";
    // Longer than the pipe's packets: accepted, never sent, and its buffer
    // comes home; twice the channel's buffers go through (an opener that
    // runs ahead is held back until its buffers return).
    // The last ones may still be out when the next is sent, so every send
    // retries while its opener is held back.
    auto sendHeldBack = [&](const Bytes& m) {
        for (int attempt = 0; attempt < 5000; ++attempt) {
            if (lsi(a.handle, m).ok) {
                return true;
            }
            clk::sleepMs(1);
        }
        return false;
    };
    for (int i = 0; i < 128; ++i) {
        ASSERT_TRUE(sendHeldBack(framed(100, from, 0x0A00, uint8_t(i)))) << i;
    }
    ASSERT_TRUE(sendHeldBack(framed(56, from, 0x0A00, 7)));  // 64 bytes: fits
    for (int i = 0; i < 1000 && receivedCount() < 1; ++i) {
        clk::sleepMs(1);
    }
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], framed(56, from, 0x0A00, 7));
}

TEST_F(BspPortDeviceTest, AnOpenerClosingWithMessagesOutIsParkedUntilTheyComeHome) {
    start();
    const Opener a = openArmed();
    const Opener b = openArmed();
    // A's message to B waits on B's channel, holding A's buffer.
    const Bytes m = framed(12, uint16_t(a.id << 8 | 3), uint16_t(b.id << 8 | 4), 9);
    ASSERT_TRUE(lsi(a.handle, m).ok);
    clk::sleepMs(20);
    close(a.handle);
    EXPECT_EQ(retired(false), 1);
    EXPECT_EQ(retired(true), 1) << "still out";
    const Reply r = callback(b)->wait();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Bytes(r.bytes.begin() + 12, r.bytes.begin() + 12 + long(m.size())), m);
    clk::sleepMs(20);
    EXPECT_EQ(retired(true), 0);
    // A parked opener left at unload goes with the device, without leaks.
    const Opener c = openArmed();
    ASSERT_TRUE(lsi(c.handle, framed(8, uint16_t(c.id << 8), uint16_t(b.id << 8), 1)).ok);
    clk::sleepMs(20);
    close(c.handle);
    EXPECT_EQ(retired(false), 1);
}

TEST_F(BspPortDeviceTest, AnAnswerTooLongForTheCallbackBufferFailsThatRequestAndTheNextGetsTheNext) {
    start();
    const Opener a = openArmed();
    const uint16_t from = uint16_t(a.id << 8 | 2);
    ASSERT_TRUE(lsi(a.handle, framed(100, from, 0x0A00, 1)).ok);
    ASSERT_TRUE(lsi(a.handle, framed(8, from, 0x0A00, 2)).ok);
    clk::sleepMs(20);
    EXPECT_FALSE(callback(a, 12 + 50)->wait().ok);
    const Reply r = callback(a)->wait();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readU32(r.bytes.data()), 12u + 16u);
    EXPECT_EQ(r.bytes[12 + 8], 2);
}

TEST_F(BspPortDeviceTest, AnOpenerThatFallsBehindHoldsBackTheUnitsMessagesAndGetsAllInOrder) {
    start();
    const Opener a = openArmed();
    // More than "Bulk" can hold while the opener asks for nothing: the
    // reader stops draining and each delivered message lets the next in.
    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i) {
        Bytes m = framed(8, 0x0100, uint16_t(a.id << 8 | 1), uint8_t(i));
        unit->device()->feedIn(simunit::UnitUsbFace::kBulkIn, m);
    }
    clk::sleepMs(50);
    for (int i = 0; i < kMessages; ++i) {
        const Reply r = callback(a)->wait();
        ASSERT_TRUE(r.ok) << i;
        ASSERT_EQ(r.bytes.size(), 12u + 16u) << i;
        EXPECT_EQ(r.bytes[12 + 8], uint8_t(i)) << "in the unit's order";
    }
}

TEST_F(BspPortDeviceTest, MessagesLeftForAnOpenerThatClosedDoNotUseUpTheBulkBuffers) {
    start();
    // Each opener leaves 100 of the unit's messages unread: more than
    // "Bulk" has buffers once the two are added up.
    for (int opener = 0; opener < 2; ++opener) {
        const Opener o = openArmed();
        for (int i = 0; i < 100; ++i) {
            unit->device()->feedIn(simunit::UnitUsbFace::kBulkIn, framed(8, 0x0100, uint16_t(o.id << 8), 1));
        }
        clk::sleepMs(50);
        close(o.handle);
    }
    const Opener c = openArmed();
    unit->device()->feedIn(simunit::UnitUsbFace::kBulkIn, framed(8, 0x0100, uint16_t(c.id << 8), 0x55));
    const Reply r = callback(c)->wait();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes[12 + 8], 0x55);
}

}  // namespace
}  // namespace usbaudio_test
