// The USB-MIDI device of the supported unit's family, in the real driver
// library, against the simulated Kasmo's MIDI face: render records out as
// event packets, the unit's packets back to the waiting retrieves, System
// Exclusive in pieces both ways, and the port activation rules.
#include <cstring>

#include "DriverFixture.h"
#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/UsbMidiDevice.h"
#include "simunit/UnitMidiFace.h"

namespace usbaudio_test {
namespace {

namespace ua = usbaudio;
namespace in = usbaudio::internal;
using Bytes = std::vector<uint8_t>;

constexpr dio::DWORD kInvalidDeviceRequest = 0xC0000010;

class UsbMidiTest : public DriverFixture {
protected:
    void start() {
        plugAndAdd({}, KASMO_USBAUDIO_DRIVER);
        ASSERT_EQ(host->start(device), STATUS_SUCCESS);
        midi = std::make_unique<simunit::UnitMidiFace>(*unit);
    }
    void TearDown() override {
        midi.reset();
        DriverFixture::TearDown();
    }
    static Bytes selector(uint32_t direction, uint32_t port) {
        Bytes b(8);
        writeU32(b.data(), direction);
        writeU32(b.data() + 4, port);
        return b;
    }
    Reply activate(uint32_t direction, uint32_t port) {
        return internal(in::JX_INTERNAL_IOCTL_MIDI_ACTIVATE, selector(direction, port), 0);
    }
    Reply deactivate(uint32_t direction, uint32_t port) {
        return internal(in::JX_INTERNAL_IOCTL_MIDI_DEACTIVATE, selector(direction, port), 0);
    }
    // One render record (u32 1, u32 port, the message), answered once sent.
    Reply render(uint32_t port, const Bytes& message) {
        Bytes record = selector(1, port);
        record.insert(record.end(), message.begin(), message.end());
        PendingRequest r([this, record] { return internal(in::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, record, 0); });
        return r.wait();
    }
    std::unique_ptr<PendingRequest> retrieve(uint32_t port, uint32_t size = in::kMidiRetrieveBytes) {
        auto r = std::make_unique<PendingRequest>(
            [this, port, size] { return internal(in::JX_INTERNAL_IOCTL_MIDI_RETRIEVE, selector(0, port), size); });
        // The retrieve is queued before the unit sends.
        clk::sleepMs(5);
        return r;
    }
    // The unit's writes once n have come (or after a simulated second).
    std::vector<Bytes> writes(size_t n) {
        for (int i = 0; i < 1000; ++i) {
            midi->collect();
            if (midi->writes().size() >= n) {
                break;
            }
            clk::sleepMs(1);
        }
        return midi->writes();
    }
    std::unique_ptr<simunit::UnitMidiFace> midi;
};

TEST_F(UsbMidiTest, RenderRecordsGoOutAsEventPackets) {
    start();
    const struct {
        Bytes message;
        Bytes packets;
    } table[] = {
        {{0x93, 0x3C, 0x64}, {0x39, 0x93, 0x3C, 0x64}},  // cable nibble = channel, CIN 9
        {{0xF2, 0x10, 0x20}, {0x03, 0xF2, 0x10, 0x20}},
        {{0xF8}, {0x0F, 0xF8, 0x00, 0x00}},
        {{0x90}, {0x09, 0x90, 0x00, 0x00}},
        {{0xF1, 0x05}, {0x02, 0xF1, 0x05, 0x00}},
        {{0xC2, 0x07}, {0x2C, 0xC2, 0x07, 0x00}},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x06, 0x01, 0xF7}},
        {{0xF0, 0x01, 0x02, 0xF7}, {0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0x00, 0x00}},
        {{0xF0, 0x01, 0xF7}, {0x07, 0xF0, 0x01, 0xF7}},
        // Packed by the message's length, not the record's: the stray
        // status after the 0xF7 is no part of it.
        {{0xF0, 0x01, 0xF7, 0x90}, {0x07, 0xF0, 0x01, 0xF7}},
    };
    size_t n = 0;
    for (const auto& row : table) {
        EXPECT_TRUE(render(static_cast<uint32_t>(n % 4), row.message).ok) << n;
        const std::vector<Bytes> w = writes(++n);
        ASSERT_EQ(w.size(), n);
        EXPECT_EQ(w.back(), row.packets) << n;
    }
    EXPECT_EQ(midi->faults(), std::vector<std::string>{});
}

TEST_F(UsbMidiTest, RefusesRecordsThatAreNoMessage) {
    start();
    const Bytes refused[] = {
        {},                                // header only
        {0x3C, 0x64},                      // running-status data
        {0xF7},                            // an end without a start
        {0x90, 0x3C, 0x64, 0x80, 0x3C},    // over 3 bytes and no System Exclusive
        {0xF0, 0x01, 0x90, 0x02, 0xF7},    // a status byte breaks the message
        {0xFF, 0xFF, 0xFF},                // more bytes than the status's packet carries
        {0xC0, 0x01, 0x02},
        {0xF8, 0x00},
    };
    for (const Bytes& m : refused) {
        const Reply r = render(0, m);
        EXPECT_FALSE(r.ok) << m.size();
        EXPECT_EQ(r.error, kInvalidDeviceRequest) << m.size();
    }
    // Nothing went out, and the next message still does.
    ASSERT_TRUE(render(0, {0x80, 0x3C, 0x00}).ok);
    const std::vector<Bytes> w = writes(1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], (Bytes{0x08, 0x80, 0x3C, 0x00}));
    const Bytes bad = selector(1, 4);
    EXPECT_EQ(internal(in::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, bad, 0).error, kInvalidDeviceRequest);
}

TEST_F(UsbMidiTest, SystemExclusiveInPiecesIsWrittenOnceWhole) {
    start();
    EXPECT_TRUE(render(1, {0xF0, 0x01, 0x02, 0x03, 0x04}).ok);
    midi->collect();
    EXPECT_TRUE(midi->writes().empty());
    EXPECT_TRUE(render(1, {0x05, 0x06, 0x07, 0xF7}).ok);
    std::vector<Bytes> w = writes(1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], (Bytes{0x04, 0xF0, 0x01, 0x02, 0x04, 0x03, 0x04, 0x05, 0x07, 0x06, 0x07, 0xF7}));
    // A short last piece continues the open message too.
    EXPECT_TRUE(render(2, {0xF0, 0x10, 0x11, 0x12}).ok);
    EXPECT_TRUE(render(2, {0x13, 0xF7}).ok);
    w = writes(2);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1], (Bytes{0x04, 0xF0, 0x10, 0x11, 0x07, 0x12, 0x13, 0xF7}));
    // A long message leaves in chunks of the endpoint's packet size and
    // arrives whole at the unit.
    Bytes big{0xF0};
    for (int i = 0; i < 1500; ++i) {
        big.push_back(static_cast<uint8_t>(i & 0x7F));
    }
    big.push_back(0xF7);
    EXPECT_TRUE(render(0, big).ok);
    for (int i = 0; i < 100 && midi->messages().size() < 3; ++i) {
        writes(100);
    }
    ASSERT_EQ(midi->messages().size(), 3u);
    EXPECT_EQ(midi->messages()[2], big);
    for (const Bytes& t : midi->writes()) {
        EXPECT_LE(t.size(), unit->bulkPacketSize());
    }
    EXPECT_EQ(midi->faults(), std::vector<std::string>{});
}

// The unit takes a long message's first chunk and never ends the second
// (sent on by the completion, with no time-out of its own): removing the
// device cancels and waits for that write before the pipe it was sent to
// goes, and returns.
TEST_F(UsbMidiTest, RemovalEndsAWriteTheUnitHolds) {
    start();
    constexpr uint8_t kMidiOut = simunit::UnitUsbFace::kMidiOut;
    usbsim::Device& d = *unit->device();
    auto submitted = std::make_shared<std::atomic<int>>(0);
    d.setSubmitListener([submitted, device = &d](uint8_t endpoint) {
        if (endpoint == kMidiOut && ++*submitted == 2) {
            device->injectFault(kMidiOut, usbsim::Fault{usbsim::Fault::Timeout, 0, 0, -1});
        }
    });
    Bytes big(1202, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    ASSERT_TRUE(render(0, big).ok);
    for (int i = 0; i < 1000 && (*submitted < 2 || d.pendingTransfers(kMidiOut) == 0); ++i) {
        clk::sleepMs(1);
    }
    ASSERT_EQ(*submitted, 2);
    ASSERT_EQ(d.pendingTransfers(kMidiOut), 1u);
    host->removeDevice(device);
    EXPECT_EQ(d.pendingTransfers(kMidiOut), 0u);
}

TEST_F(UsbMidiTest, SystemExclusiveOverTheBufferIsDroppedWhole) {
    start();
    // 16390 bytes in pieces of at most 2040.
    Bytes piece{0xF0};
    size_t total = 1;
    Reply last{};
    while (total < 16389) {
        while (piece.size() < 2040 && total < 16389) {
            piece.push_back(0x55);
            ++total;
        }
        if (total == 16389) {
            piece.push_back(0xF7);
        }
        last = render(3, piece);
        piece.clear();
    }
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.error, kInvalidDeviceRequest);
    ASSERT_TRUE(render(3, {0xF0, 0x42, 0xF7}).ok);
    const std::vector<Bytes> w = writes(1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], (Bytes{0x07, 0xF0, 0x42, 0xF7}));

    // The same from the unit: the retrieve gets the next message, not a cut one.
    ASSERT_TRUE(activate(0, 0).ok);
    auto r = retrieve(0);
    Bytes long_(16400, 0x11);
    long_.front() = 0xF0;
    long_.back() = 0xF7;
    ASSERT_EQ(midi->sendMessage(long_), 0);
    ASSERT_EQ(midi->sendMessage({0xF0, 0x7D, 0x01, 0xF7}), 0);
    const Reply got = r->wait();
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.bytes, (Bytes{0xF0, 0x7D, 0x01, 0xF7}));
}

TEST_F(UsbMidiTest, UnitPacketsReachEveryWaitingRetrieve) {
    start();
    ASSERT_TRUE(activate(0, 0).ok);
    ASSERT_TRUE(activate(0, 2).ok);
    struct Case {
        Bytes transfer;
        Bytes delivered;
    };
    const Case cases[] = {
        {{0x19, 0x90, 0x40, 0x7F}, {0x90, 0x40, 0x7F}},  // cable 1 is ignored
        {{0x05, 0xF6, 0x00, 0x00, 0x05, 0xF8, 0x00, 0x00}, {0xF8}},  // tune request ignored, clock kept
        {{0x04, 0xF0, 0x7D, 0x01, 0x07, 0x02, 0x03, 0xF7}, {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}},
        {{0x0C, 0xC1, 0x05, 0x00}, {0xC1, 0x05}},
    };
    for (const Case& c : cases) {
        auto a = retrieve(0);
        auto b = retrieve(2);
        ASSERT_EQ(midi->sendRaw(c.transfer), 0);
        for (auto* r : {a.get(), b.get()}) {
            const Reply got = r->wait();
            EXPECT_TRUE(got.ok);
            EXPECT_EQ(got.bytes, c.delivered);
        }
    }
    // A System Exclusive message split across transfers arrives whole.
    auto a = retrieve(0);
    ASSERT_EQ(midi->sendRaw({0x04, 0xF0, 0x01, 0x02}), 0);
    clk::sleepMs(5);
    EXPECT_FALSE(a->done());
    ASSERT_EQ(midi->sendRaw({0x06, 0x03, 0xF7, 0x00}), 0);
    EXPECT_EQ(a->wait().bytes, (Bytes{0xF0, 0x01, 0x02, 0x03, 0xF7}));
    // A retrieve too small for the message fails; the message is consumed.
    auto small = retrieve(2, 4);
    ASSERT_EQ(midi->sendRaw({0x04, 0xF0, 0x01, 0x02, 0x07, 0x03, 0x04, 0xF7}), 0);
    EXPECT_FALSE(small->wait().ok);
}

TEST_F(UsbMidiTest, PortActivationRules) {
    start();
    EXPECT_TRUE(activate(0, 1).ok);
    EXPECT_EQ(activate(0, 1).error, kInvalidDeviceRequest);
    EXPECT_TRUE(activate(1, 1).ok);  // the render port of the same number is another port
    EXPECT_EQ(activate(0, 4).error, kInvalidDeviceRequest);
    EXPECT_EQ(deactivate(1, 7).error, kInvalidDeviceRequest);
    EXPECT_TRUE(deactivate(0, 3).ok);  // inactive
    EXPECT_EQ(internal(in::JX_INTERNAL_IOCTL_MIDI_RETRIEVE, selector(0, 9), 16).error, kInvalidDeviceRequest);
    // Deactivation fails what waits on the port.
    auto r = retrieve(1);
    EXPECT_FALSE(r->done());
    EXPECT_TRUE(deactivate(0, 1).ok);
    const Reply failed = r->wait();
    EXPECT_FALSE(failed.ok);
    // With no capture port active the unit's MIDI is discarded.
    auto later = retrieve(1);
    ASSERT_EQ(midi->sendRaw({0x09, 0x90, 0x01, 0x01}), 0);
    clk::sleepMs(20);
    EXPECT_FALSE(later->done());
    ASSERT_TRUE(activate(0, 1).ok);
    ASSERT_EQ(midi->sendRaw({0x08, 0x80, 0x02, 0x00}), 0);
    EXPECT_EQ(later->wait().bytes, (Bytes{0x80, 0x02, 0x00}));
}

// A selector's direction is 0 (capture) or 1 (render); any other value names
// no port, and no MIDI code takes it for one of them.
TEST_F(UsbMidiTest, DirectionsTheInterfaceDoesNotNameAreRefused) {
    start();
    for (const uint32_t direction : {2u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(activate(direction, 0).error, kInvalidDeviceRequest);
        EXPECT_EQ(deactivate(direction, 0).error, kInvalidDeviceRequest);
        Bytes record = selector(direction, 0);
        record.insert(record.end(), {0x90, 0x3C, 0x64});
        EXPECT_EQ(internal(in::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, record, 0).error, kInvalidDeviceRequest);
        PendingRequest retrieved(
            [this, direction] { return internal(in::JX_INTERNAL_IOCTL_MIDI_RETRIEVE, selector(direction, 0), 16); });
        clk::sleepMs(5);
        EXPECT_TRUE(retrieved.done()) << "queued as a retrieve";
        if (!retrieved.done()) {
            activate(0, 0);   // a deactivation fails it, so the test ends
            deactivate(0, 0);
        }
        EXPECT_EQ(retrieved.wait().error, kInvalidDeviceRequest);
    }
    // Neither port of either kind was opened, and nothing went to the unit.
    EXPECT_TRUE(activate(0, 0).ok);
    EXPECT_TRUE(activate(1, 0).ok);
    midi->collect();
    EXPECT_TRUE(midi->writes().empty());
}

TEST(SysExAssembler, CollectsCompleteMessagesAndDropsBrokenOnes) {
    ua::SysExAssembler a;
    ASSERT_TRUE(a.init(16));
    const uint8_t bytes[] = {0x01, 0xF0, 0x02, 0x80, 0xF0, 0x03, 0xF7, 0xF0, 0x04};
    ASSERT_TRUE(a.feed(bytes, sizeof bytes));
    EXPECT_TRUE(a.isOpen());
    uint8_t out[16]{};
    EXPECT_EQ(a.messageLength(0), 3u);
    ASSERT_EQ(a.extract(0, out, sizeof out), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xF0, 0x03, 0xF7}));
    EXPECT_EQ(a.extract(3, out, sizeof out), 0u);  // the open message is not complete
    // A message that meets its own start overflows the ring.
    ua::SysExAssembler b;
    ASSERT_TRUE(b.init(8));
    const uint8_t longer[] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(b.feed(longer, sizeof longer));
    EXPECT_EQ(ua::cinForStatus(0xF3), 2);
    EXPECT_EQ(ua::cinForStatus(0xF6), 0xF);
    EXPECT_EQ(ua::cinForStatus(0x40), 0);
    EXPECT_EQ(ua::midiBytesForCin(0xD), 2u);
    EXPECT_EQ(ua::midiBytesForCin(0x1), 0u);
    const uint8_t trailing[] = {0xF0, 0x01, 0xF7, 0x02};
    EXPECT_FALSE(ua::isCompleteSysEx(trailing, 4));
    EXPECT_TRUE(ua::isCompleteSysEx(trailing, 3));
}

}  // namespace
}  // namespace usbaudio_test
