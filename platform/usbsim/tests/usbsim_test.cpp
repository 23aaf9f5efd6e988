/*
 * Tests the simulated USB bus and device apart from isochronous streaming: descriptors, bulk
 * transfers, control requests, claims, injected faults, time-outs, reset and unplug. A test plays
 * both sides, submitting through the host calls and feeding or taking packets through the device
 * calls. A transfer completes inside the call that satisfies it, and its sink records it there;
 * endings that depend on time need the clock advanced and then bus.runDue(). Transfers and sinks
 * are passed by address, so a test has to end or cancel its transfers before they go out of scope.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/usbsim/Bus.h"

namespace platform::usbsim {
namespace {

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

// Interface 0 has a bulk pair that works without choosing a setting. Interface 1 has its
// isochronous endpoint only in alternate setting 1, which gives the tests an endpoint that appears
// and disappears.
Bytes testConfiguration(uint16_t packet = 64) {
    return ConfigurationBuilder(1, 0x80, 50)
        .interface(0, 0, 0xFF, 0, 0)
        .endpoint(kIn, kBulk, packet, 0)
        .endpoint(kOut, kBulk, packet, 0)
        .interface(1, 0, 0x01, 0x02, 0)
        .interface(1, 1, 0x01, 0x02, 0)
        .extra({5, kDescClassInterface, 1, 2, 3})
        .endpoint(0x03, kIsochronous | 0x04, 192, 1, true)
        .build();
}

std::shared_ptr<Device> makeDevice(uint16_t packet = 64) {
    DeviceDescriptorFields f;
    f.idVendor = 0x1234;
    f.idProduct = 0x5678;
    return std::make_shared<Device>(deviceDescriptorBytes(f), std::vector<Bytes>{testConfiguration(packet)},
                                    Speed::Full);
}

// Takes no lock, since these tests start no scheduler and completions come on the calling thread.
// It keeps bare pointers, so clear the list before reusing it once the transfers in it are gone.
struct Sink : CompletionSink {
    void transferDone(Transfer& t) override { done.push_back(&t); }
    std::deque<Transfer*> done;
};

// A bulk transfer together with its buffer. The transfer holds the address of the data, so the
// object must not be copied, nor its data resized, while it is in use.
struct Xfer {
    explicit Xfer(uint8_t ep, int length, Sink& sink, uint64_t timeoutMs = 0) : data(static_cast<size_t>(length)) {
        t.endpoint = ep;
        t.type = kBulk;
        t.buffer = data.data();
        t.length = length;
        t.timeoutNs = timeoutMs * 1000000u;
        t.sink = &sink;
    }
    Bytes data;
    Transfer t;
};

// Starts each test with a plugged device that one host has open. The sink is destroyed before the
// bus, and transfers are locals of the test bodies, so none may still be queued when a test
// returns.
class UsbsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.plug(device);
        ASSERT_EQ(device->hostOpen(host), kSuccess);
    }
    // A start other than 0 makes a deadline computed from zero instead of from the current time
    // show up in the checks.
    clock::ScopedManual manual{1000};
    Bus bus;
    std::shared_ptr<Device> device = makeDevice();
    // A host is known by an address alone, so any distinct object can stand for one.
    const int hostTag = 0;
    HostId host = &hostTag;
    Sink sink;
};

TEST(UsbsimDescriptors, BuilderWritesCountsAndLengths) {
    const Bytes bytes = ConfigurationBuilder(2, 0xC0, 10)
                            .extra({4, 0x0B, 0, 2})
                            .interface(0, 0, 0xFF, 1, 2)
                            .endpoint(0x81, kBulk, 512, 0)
                            .endpoint(0x01, kBulk, 512, 0)
                            .build();
    // The total length is 9 + 4 + 9 + 7 + 7 = 36. Lengths are little-endian, so a packet size of
    // 512 is written as 0x00, 0x02.
    const Bytes expected{9,    2, 36, 0, 1, 2, 0, 0xC0, 10,  // configuration
                         4,    0x0B, 0, 2,                    // extra
                         9,    4, 0, 0, 2, 0xFF, 1, 2, 0,    // interface, two endpoints
                         7,    5, 0x81, 2, 0x00, 0x02, 0,     // bulk IN 512
                         7,    5, 0x01, 2, 0x00, 0x02, 0};    // bulk OUT 512
    EXPECT_EQ(bytes, expected);

    const auto info = parseConfiguration(testConfiguration());
    ASSERT_TRUE(info);
    // Interfaces are counted by number and alternates singly: 0/0, 1/0 and 1/1 make two interfaces
    // and three alternates.
    EXPECT_EQ(info->numInterfaces, 2);
    ASSERT_EQ(info->alternates.size(), 3u);
    ASSERT_NE(info->find(1, 1), nullptr);
    ASSERT_EQ(info->find(1, 1)->endpoints.size(), 1u);
    EXPECT_EQ(info->find(1, 1)->endpoints[0].maxPacketSize, 192);
    // The endpoint's attributes were given as kIsochronous | 0x04; type() must leave the extra bit
    // out.
    EXPECT_EQ(info->find(1, 1)->endpoints[0].type(), kIsochronous);
    EXPECT_EQ(info->find(1, 0)->endpoints.size(), 0u);
}

TEST(UsbsimDescriptors, MalformedConfigurationsAreRefused) {
    Bytes good = testConfiguration();
    Bytes zeroLength = good;
    // A parser that steps by each descriptor's length byte would never move past a length of 0.
    zeroLength[9] = 0;  // first interface descriptor
    Bytes pastTotal = good;
    // Announces four bytes more than there are. Writing the low byte is enough because the whole
    // length is far below 256.
    pastTotal[2] = static_cast<uint8_t>(good.size() + 4);
    Bytes cutShort = good;
    // Nine bytes of header and only three of the nine in the interface descriptor that follows.
    cutShort[2] = 12;  // ends inside the first interface descriptor
    for (const Bytes& bad : {zeroLength, pastTotal, cutShort, Bytes{9, 2}}) {
        EXPECT_FALSE(parseConfiguration(bad));
    }
}

TEST_F(UsbsimTest, InTransfersEndOnShortPacketFullLengthOrOverflow) {
    // Feeds packets to a single transfer; left is the number of packets that must remain queued in
    // the device afterwards.
    struct Case {
        std::vector<size_t> packets;
        int length;
        bool done;
        TransferStatus status;
        int actual;
        size_t left;
    };
    const Case cases[] = {
        {{64}, 64, true, TransferStatus::Completed, 64, 0},
        {{64, 10, 5}, 512, true, TransferStatus::Completed, 74, 1},  // the short packet ends it
        {{64, 64}, 128, true, TransferStatus::Completed, 128, 0},
        {{64}, 512, false, TransferStatus::Completed, 64, 0},  // waits for more
        {{0}, 512, true, TransferStatus::Completed, 0, 0},      // zero-length packet
        {{40}, 20, true, TransferStatus::Overflow, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Xfer x(kIn, c.length, sink);
        ASSERT_EQ(device->hostSubmit(host, x.t), kSuccess);
        uint8_t fill = 1;
        for (size_t n : c.packets) {
            // Packet n is filled with the value n, so the last byte received tells which packet it
            // came from. With 64 + 10 bytes, byte 73 must be 2.
            ASSERT_EQ(device->feedIn(kIn, Bytes(n, fill++)), kSuccess);
        }
        EXPECT_EQ(sink.done.size(), c.done ? 1u : 0u);
        // Also checked for a transfer that is still waiting: its 64 bytes are counted as they
        // arrive. On overflow the count is the 20 bytes that fitted, and the rest of the packet is
        // dropped.
        EXPECT_EQ(x.t.actualLength, c.actual);
        if (c.done) {
            EXPECT_EQ(x.t.status, c.status);
            if (c.actual > 0) {
                EXPECT_EQ(x.data[0], 1);
                EXPECT_EQ(x.data[static_cast<size_t>(c.actual) - 1], c.actual > 64 ? 2 : 1);
            }
        } else {
            EXPECT_EQ(device->hostCancel(host, x.t), kSuccess);
            EXPECT_EQ(x.t.status, TransferStatus::Cancelled);
        }
        EXPECT_EQ(device->inQueued(kIn), c.left);
        // Takes away what the case left over, so the next one starts with an empty queue. The
        // packet left here is 5 bytes, short enough to end the draining transfer at once.
        while (device->inQueued(kIn)) {
            Xfer drain(kIn, 512, sink);
            device->hostSubmit(host, drain.t);
        }
        // The recorded pointers refer to transfers of this pass, which are about to be destroyed.
        sink.done.clear();
    }
    // One byte more than the endpoint's packet size of 64; a packet is refused, not split.
    EXPECT_EQ(device->feedIn(kIn, Bytes(65)), kErrorInvalidParam);
    EXPECT_EQ(device->feedIn(0x85, Bytes(1)), kErrorNotFound);
}

TEST_F(UsbsimTest, OutTransfersWaitWhileTheDeviceQueueIsFull) {
    int told = 0;
    device->setOutListener([&](uint8_t ep) { told += ep == kOut; });
    // Room for two transfers' data, so the third stays pending on the host side and the listener
    // is not told of it yet.
    device->setOutCapacity(kOut, 2);
    std::vector<std::unique_ptr<Xfer>> xs;
    for (uint8_t i = 0; i < 3; ++i) {
        xs.push_back(std::make_unique<Xfer>(kOut, 3, sink));
        // Same length as given to the constructor; a longer list could move the storage away from
        // the address held by the transfer.
        xs.back()->data = {i, i, i};
        ASSERT_EQ(device->hostSubmit(host, xs.back()->t), kSuccess);
    }
    EXPECT_EQ(sink.done.size(), 2u);
    EXPECT_EQ(device->pendingTransfers(kOut), 1u);
    EXPECT_EQ(told, 2);
    // Taking the oldest entry makes room, and the waiting transfer completes within this very
    // call.
    EXPECT_EQ(device->takeOut(kOut), (Bytes{0, 0, 0}));
    EXPECT_EQ(sink.done.size(), 3u);  // room again
    EXPECT_EQ(sink.done.back(), &xs[2]->t);
    EXPECT_EQ(device->takeOut(kOut), (Bytes{1, 1, 1}));
    EXPECT_EQ(device->takeOut(kOut), (Bytes{2, 2, 2}));
    EXPECT_FALSE(device->takeOut(kOut));
}

TEST_F(UsbsimTest, ClaimsAreExclusiveAndRefusedWhenHeldElsewhere) {
    const int otherTag = 0;
    HostId other = &otherTag;
    ASSERT_EQ(device->hostOpen(other), kSuccess);
    EXPECT_EQ(device->hostClaim(host, 0), kSuccess);
    // Claiming again by the holder succeeds, while the other host is refused and cannot release
    // what it does not hold.
    EXPECT_EQ(device->hostClaim(host, 0), kSuccess);
    EXPECT_EQ(device->hostClaim(other, 0), kErrorBusy);
    EXPECT_EQ(device->hostRelease(other, 0), kErrorNotFound);
    EXPECT_EQ(device->hostClaim(host, 7), kErrorNotFound);
    // A transfer claims the interface as usbfs does; another host's is refused.
    Xfer x(kIn, 64, sink);
    EXPECT_EQ(device->hostSubmit(other, x.t), kErrorBusy);
    EXPECT_EQ(device->hostRelease(host, 0), kSuccess);
    // Submitting claims interface 0 for the other host, which is why the first host's explicit
    // claim fails next.
    EXPECT_EQ(device->hostSubmit(other, x.t), kSuccess);
    EXPECT_EQ(device->hostClaim(host, 0), kErrorBusy);
    device->hostClose(other);  // cancels its transfer, drops its claim
    EXPECT_EQ(x.t.status, TransferStatus::Cancelled);

    // Stands for a holder outside the simulated hosts. No host has a claim at this point, yet
    // claims and submits are both refused until it is lifted.
    device->setInterfaceHeldElsewhere(0, true);
    EXPECT_EQ(device->hostClaim(host, 0), kErrorBusy);
    EXPECT_EQ(device->hostSubmit(host, x.t), kErrorBusy);
    device->setInterfaceHeldElsewhere(0, false);
    EXPECT_EQ(device->hostClaim(host, 0), kSuccess);
}

TEST_F(UsbsimTest, UnplugEndsTransfersAndRefusesCalls) {
    std::vector<std::pair<uint16_t, bool>> seen;
    // Registered after the fixture plugged the device, so the first event seen is the departure.
    const int id = bus.addListener([&](const std::shared_ptr<Device>& d, bool arrived) {
        seen.emplace_back(d->productId(), arrived);
    });
    Xfer in(kIn, 64, sink);
    Xfer out(kOut, 8, sink);
    // With no room at all the OUT transfer stays pending, so the unplug has one transfer to end in
    // each direction.
    device->setOutCapacity(kOut, 0);
    ASSERT_EQ(device->hostSubmit(host, in.t), kSuccess);
    ASSERT_EQ(device->hostSubmit(host, out.t), kSuccess);
    bus.unplug(device);
    ASSERT_EQ(sink.done.size(), 2u);
    EXPECT_EQ(in.t.status, TransferStatus::NoDevice);
    EXPECT_EQ(out.t.status, TransferStatus::NoDevice);
    EXPECT_TRUE(bus.devices().empty());
    EXPECT_EQ(device->hostSubmit(host, in.t), kErrorNoDevice);
    EXPECT_EQ(device->hostClaim(host, 0), kErrorNoDevice);
    EXPECT_EQ(device->hostControl(host, {0x80, 0x06, 0x0100, 0, 18}, in.data.data(), 0), kErrorNoDevice);
    EXPECT_EQ(device->hostOpen(host), kErrorNoDevice);
    // Back on the bus it is a new arrival: old handles stay dead.
    bus.plug(device);
    // The host's earlier open does not carry over to the new arrival; it has to open the device
    // again.
    EXPECT_EQ(device->hostClaim(host, 0), kErrorNoDevice);
    EXPECT_EQ(device->hostOpen(host), kSuccess);
    // The last unplug comes after the listener is gone, so only one departure and one arrival are
    // expected.
    bus.removeListener(id);
    bus.unplug(device);
    EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, bool>>{{0x5678, false}, {0x5678, true}}));
}

TEST_F(UsbsimTest, TimeOutsAndDelaysFollowTheClock) {
    Xfer in(kIn, 64, sink, 100);
    ASSERT_EQ(device->hostSubmit(host, in.t), kSuccess);
    EXPECT_EQ(bus.nextDeadline(), 1000 + 100000000u);
    // One millisecond short of the deadline nothing may end; the next advance lands exactly on it,
    // which already counts as expired.
    clock::advanceMs(99);
    bus.runDue();
    EXPECT_TRUE(sink.done.empty());
    clock::advanceMs(1);
    bus.runDue();
    ASSERT_EQ(sink.done.size(), 1u);
    EXPECT_EQ(in.t.status, TransferStatus::TimedOut);
    sink.done.clear();

    // The data is there at submit, but the completion is held for 30 ms. That comes before the
    // transfer's 100 ms time-out, so it is the next deadline.
    device->injectFault(kIn, {Fault::Delay, 30000000});
    device->feedIn(kIn, Bytes(5, 7));
    ASSERT_EQ(device->hostSubmit(host, in.t), kSuccess);
    EXPECT_TRUE(sink.done.empty());
    EXPECT_EQ(bus.nextDeadline(), clock::nowNs() + 30000000u);
    clock::advanceMs(30);
    bus.runDue();
    ASSERT_EQ(sink.done.size(), 1u);
    EXPECT_EQ(in.t.actualLength, 5);

    // A transfer never served ends at its time-out even with data waiting.
    sink.done.clear();
    device->injectFault(kIn, {Fault::Timeout});
    device->feedIn(kIn, Bytes(5, 7));
    ASSERT_EQ(device->hostSubmit(host, in.t), kSuccess);
    clock::advanceMs(100);
    bus.runDue();
    ASSERT_EQ(sink.done.size(), 1u);
    EXPECT_EQ(in.t.status, TransferStatus::TimedOut);
    // The packet was not taken by the transfer that timed out and is still there for a later one.
    EXPECT_EQ(device->inQueued(kIn), 1u);
}

// A host that wakes a thread for its completions is woken once the device
// lets go of its lock (the woken thread would block on it at once), after
// its transfers were queued; every way a transfer ends that is taken apart
// so wakes it, and a sink that cannot queue alone is told as before.
TEST_F(UsbsimTest, WakingSinksAreWokenAfterTheDeviceLetsGoOfItsLock) {
    // Accepts completions by queueing them and waits for a separate wake. Each wake notes how many
    // transfers were queued by then, so a wake that came before its transfer would show a count
    // too low.
    struct WakingSink : CompletionSink {
        void transferDone(Transfer& t) override { told.push_back(&t); }
        bool queueOnly(Transfer& t) override {
            queued.push_back(&t);
            return true;
        }
        void wake() override {
            // Takes the device's lock: a wake under it would never return.
            (void)device->inQueued(kIn);
            wakes.push_back(queued.size());
        }
        Device* device = nullptr;
        std::deque<Transfer*> told, queued;
        std::vector<size_t> wakes;  // transfers queued at each wake
    };
    WakingSink waking;
    waking.device = device.get();
    // An IN the device's data ends.
    Xfer in(kIn, 64, sink);
    in.t.sink = &waking;
    ASSERT_EQ(device->hostSubmit(host, in.t), kSuccess);
    EXPECT_TRUE(waking.wakes.empty());
    ASSERT_EQ(device->feedIn(kIn, Bytes(10, 1)), kSuccess);
    EXPECT_EQ(waking.wakes, std::vector<size_t>{1});
    // An OUT the device takes at once.
    Xfer out(kOut, 8, sink);
    out.t.sink = &waking;
    ASSERT_EQ(device->hostSubmit(host, out.t), kSuccess);
    // The counts grow by one per ending, which shows one wake for each and that it came after the
    // queueing.
    EXPECT_EQ(waking.wakes, (std::vector<size_t>{1, 2}));
    // An IN whose time runs out.
    Xfer late(kIn, 64, sink, 5);
    late.t.sink = &waking;
    ASSERT_EQ(device->hostSubmit(host, late.t), kSuccess);
    clock::advanceMs(5);
    bus.runDue();
    EXPECT_EQ(waking.wakes, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(waking.queued, (std::deque<Transfer*>{&in.t, &out.t, &late.t}));
    EXPECT_EQ(late.t.status, TransferStatus::TimedOut);
    EXPECT_TRUE(waking.told.empty());
    // A sink that cannot queue alone is told under the lock, as before.
    Xfer plain(kIn, 64, sink);
    ASSERT_EQ(device->hostSubmit(host, plain.t), kSuccess);
    ASSERT_EQ(device->feedIn(kIn, Bytes(3, 2)), kSuccess);
    EXPECT_EQ(sink.done, std::deque<Transfer*>{&plain.t});
    // The plain sink's completion must not wake the other one, so the count stays at three.
    EXPECT_EQ(waking.wakes.size(), 3u);
}

TEST_F(UsbsimTest, FaultsApplyToTheNextTransfers) {
    // The faults are given no repeat count, and the check on the following transfer shows that
    // each is used up by one.
    struct Case {
        Fault fault;
        TransferStatus status;
        int actual;
    };
    const Case cases[] = {
        {{Fault::Stall}, TransferStatus::Stall, 0},
        {{Fault::Error}, TransferStatus::Error, 0},
        {{Fault::Empty}, TransferStatus::Completed, 0},
        {{Fault::Short, 0, 3}, TransferStatus::Completed, 3},
    };
    for (uint8_t ep : {kIn, kOut}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << int(ep) << " " << c.fault.kind);
            device->injectFault(ep, c.fault);
            Xfer x(ep, 10, sink);
            if (ep == kIn) {
                device->feedIn(kIn, Bytes(10, 1));
            }
            ASSERT_EQ(device->hostSubmit(host, x.t), kSuccess);
            ASSERT_EQ(sink.done.size(), 1u);
            EXPECT_EQ(x.t.status, c.status);
            EXPECT_EQ(x.t.actualLength, c.actual);
            sink.done.clear();
            // The next transfer is served normally.
            Xfer next(ep, 10, sink);
            // Some faults may leave the packet fed above in the queue. Feeding only when it is
            // empty keeps one packet per transfer, so none spills into the next case.
            if (ep == kIn && device->inQueued(kIn) == 0) {
                device->feedIn(kIn, Bytes(10, 1));
            }
            ASSERT_EQ(device->hostSubmit(host, next.t), kSuccess);
            ASSERT_EQ(sink.done.size(), 1u);
            EXPECT_EQ(next.t.status, TransferStatus::Completed);
            EXPECT_EQ(next.t.actualLength, 10);
            sink.done.clear();
            // Empties the device's side, so data from earlier OUT transfers does not mix with the
            // check after the loops.
            while (device->takeOut(kOut)) {
            }
        }
    }
    // A short OUT transfer delivers only its first bytes to the device.
    device->injectFault(kOut, {Fault::Short, 0, 2});
    Xfer out(kOut, 4, sink);
    out.data = {1, 2, 3, 4};
    device->hostSubmit(host, out.t);
    EXPECT_EQ(device->takeOut(kOut), (Bytes{1, 2}));
}

TEST_F(UsbsimTest, StickyStallLastsUntilTheHaltIsCleared) {
    // A count of -1 keeps the fault in force instead of using it up, hence the same stall for both
    // transfers in the loop.
    device->injectFault(kIn, {Fault::Stall, 0, 0, -1});
    for (int i = 0; i < 2; ++i) {
        Xfer x(kIn, 10, sink);
        device->hostSubmit(host, x.t);
        EXPECT_EQ(x.t.status, TransferStatus::Stall);
    }
    EXPECT_EQ(device->hostControl(host, {0x02, 0x01, 0, kIn, 0}, nullptr, 0), 0);  // CLEAR_FEATURE
    Xfer x(kIn, 10, sink);
    // Drops the pointers to the loop's transfers, so an empty list now means that this one is
    // waiting: the stall is gone and no data has been fed.
    sink.done.clear();
    device->hostSubmit(host, x.t);
    EXPECT_TRUE(sink.done.empty());
    // The transfer is a local, so it has to leave the device's queue before the test returns.
    device->hostCancel(host, x.t);
}

TEST_F(UsbsimTest, ControlRequests) {
    Bytes seenOut;
    // Answers two vendor requests, refuses class requests and declines everything else with
    // nullopt. Standard requests fall under that last case, yet the device answers them from its
    // descriptors.
    device->setControlHandler([&](const SetupPacket& s, const Bytes& out) -> std::optional<ControlReply> {
        if (s.kind() == 2 && s.bRequest == 0x10) {
            return ControlReply{kSuccess, Bytes{1, 2, 3, 4, 5, 6}};
        }
        if (s.kind() == 2 && s.bRequest == 0x11) {
            seenOut = out;
            return ControlReply{};
        }
        if (s.kind() == 1) {
            return ControlReply{kErrorPipe, {}};
        }
        return std::nullopt;
    });
    uint8_t data[64] = {};
    // The host offers 64 bytes and gets the 18 of the device descriptor; byte 8 is the low half of
    // the vendor id 0x1234.
    EXPECT_EQ(device->hostControl(host, {0x80, 0x06, 0x0100, 0, 64}, data, 0), 18);
    EXPECT_EQ(data[8], 0x34);
    // Asking for only the 9-byte header is enough to read the total length from bytes 2 and 3.
    // Index 1 in the request after it names a second configuration, which this device lacks.
    EXPECT_EQ(device->hostControl(host, {0x80, 0x06, 0x0200, 0, 9}, data, 0), 9);
    EXPECT_EQ(data[2] | data[3] << 8, static_cast<int>(testConfiguration().size()));
    EXPECT_EQ(device->hostControl(host, {0x80, 0x06, 0x0201, 0, 9}, data, 0), kErrorPipe);
    // The handler replies with six bytes, and the host gets the four it asked for.
    EXPECT_EQ(device->hostControl(host, {0xC0, 0x10, 0, 0, 4}, data, 0), 4);
    EXPECT_EQ(data[3], 4);
    data[0] = 9;
    // For a request that sends data the result is the number of bytes sent, although the reply
    // itself is empty.
    EXPECT_EQ(device->hostControl(host, {0x40, 0x11, 0, 0, 1}, data, 0), 1);
    EXPECT_EQ(seenOut, Bytes{9});
    EXPECT_EQ(device->hostControl(host, {0xA1, 0x01, 0, 0, 4}, data, 0), kErrorPipe);
    // The handler declines this one, and a vendor request nobody answers ends as a stall.
    EXPECT_EQ(device->hostControl(host, {0xC0, 0x55, 0, 0, 4}, data, 0), kErrorPipe);

    // Endpoint 0 takes faults for control requests. Each is used once, so the final request gets
    // its full six bytes again.
    device->injectFault(0, {Fault::Short, 0, 2});
    EXPECT_EQ(device->hostControl(host, {0xC0, 0x10, 0, 0, 6}, data, 0), 2);
    device->injectFault(0, {Fault::Stall});
    EXPECT_EQ(device->hostControl(host, {0xC0, 0x10, 0, 0, 6}, data, 0), kErrorPipe);
    device->injectFault(0, {Fault::Empty});
    EXPECT_EQ(device->hostControl(host, {0xC0, 0x10, 0, 0, 6}, data, 0), 0);
    EXPECT_EQ(device->hostControl(host, {0xC0, 0x10, 0, 0, 6}, data, 0), 6);
}

TEST_F(UsbsimTest, AlternateSettingsChooseTheEndpoints) {
    Xfer iso(0x03, 192, sink);
    iso.t.type = kIsochronous;
    // The type is refused before the endpoint is looked up: setting 0 has no endpoint 0x03, yet
    // the error is not kErrorNotFound.
    EXPECT_EQ(device->hostSubmit(host, iso.t), kErrorNotSupported);
    Xfer bulkOnIso(0x03, 192, sink);
    EXPECT_EQ(device->hostSubmit(host, bulkOnIso.t), kErrorNotFound);  // alternate 0 has none
    EXPECT_EQ(device->hostControl(host, {0x01, 0x0B, 1, 1, 0}, nullptr, 0), 0);
    EXPECT_EQ(device->alternateSetting(1), 1);
    EXPECT_EQ(device->hostSubmit(host, bulkOnIso.t), kErrorInvalidParam);  // wrong type
    // Interface 1 has no setting 2. The failed request leaves setting 1 in place, as the query
    // after it shows.
    EXPECT_EQ(device->hostControl(host, {0x01, 0x0B, 2, 1, 0}, nullptr, 0), kErrorPipe);
    uint8_t alt = 0xFF;
    EXPECT_EQ(device->hostControl(host, {0x81, 0x0A, 0, 1, 1}, &alt, 0), 1);
    EXPECT_EQ(alt, 1);
    // Selecting the configuration again puts every interface back at 0.
    EXPECT_EQ(device->hostControl(host, {0x00, 0x09, 1, 0, 0}, nullptr, 0), 0);
    EXPECT_EQ(device->alternateSetting(1), 0);
    EXPECT_EQ(device->hostSubmit(host, bulkOnIso.t), kErrorNotFound);
}

// A configuration that does not parse offers nothing to select: a setting
// asked of it fails as on a device that has none, and unconfiguring works.
TEST(UsbsimDevice, AConfigurationThatDoesNotParseRefusesEverySetting) {
    clock::ScopedManual manual{1000};
    Bus bus;
    DeviceDescriptorFields f;
    // Six bytes that announce 200. The last one sits where the configuration value belongs, so the
    // request for value 1 names this very configuration and is refused all the same.
    auto device = std::make_shared<Device>(deviceDescriptorBytes(f), std::vector<Bytes>{{9, 2, 200, 0, 9, 1}},
                                           Speed::Full);
    bus.plug(device);
    const int hostTag = 0;
    ASSERT_EQ(device->hostOpen(&hostTag), kSuccess);
    EXPECT_EQ(device->hostControl(&hostTag, {0x00, 0x09, 1, 0, 0}, nullptr, 0), kErrorPipe);
    EXPECT_EQ(device->hostControl(&hostTag, {0x01, 0x0B, 1, 0, 0}, nullptr, 0), kErrorPipe);
    // Value 0 means unconfigured and needs no descriptor, so it succeeds.
    EXPECT_EQ(device->hostControl(&hostTag, {0x00, 0x09, 0, 0, 0}, nullptr, 0), 0);
}

// A standard request sent the other way than it is defined is stalled, not
// answered with nothing.
TEST_F(UsbsimTest, AStandardRequestInTheWrongDirectionStalls) {
    // Large enough for the longest data stage below, 254 bytes.
    uint8_t data[256] = {};
    const std::vector<SetupPacket> wrong = {
        {0x02, 0x01, 0, 0x0002, 254},  // CLEAR_FEATURE with a data stage
        {0x00, 0x00, 0, 0, 2},         // GET_STATUS sent host to device
        {0x00, 0x06, 0x0100, 0, 18},   // GET_DESCRIPTOR sent host to device
        {0x80, 0x09, 1, 0, 0},         // SET_CONFIGURATION marked device to host
        {0x01, 0x0B, 1, 1, 4},         // SET_INTERFACE with a data stage
    };
    for (const SetupPacket& s : wrong) {
        EXPECT_EQ(device->hostControl(host, s, data, 0), kErrorPipe) << int(s.bRequest);
    }
    // The same requests in their defined form succeed, so the stalls above come from the direction
    // or the data stage and not from the request codes.
    EXPECT_EQ(device->hostControl(host, {0x80, 0x00, 0, 0, 2}, data, 0), 2);  // the right way
    EXPECT_EQ(device->hostControl(host, {0x01, 0x0B, 1, 1, 0}, nullptr, 0), 0);
}

TEST_F(UsbsimTest, ResetEndsTransfersAndMayLeaveTheBus) {
    Xfer x(kIn, 64, sink);
    device->hostSubmit(host, x.t);
    // A reset ends the pending transfer with an error, but the device stays plugged and the host's
    // handle stays usable.
    EXPECT_EQ(device->hostReset(host), kSuccess);
    EXPECT_EQ(x.t.status, TransferStatus::Error);
    // The handler takes the device off the bus from inside hostReset() and returns false. The
    // caller then gets kErrorNotFound, not the kErrorNoDevice of a call made after an unplug.
    device->setResetHandler([&] {
        bus.unplug(device);
        return false;
    });
    EXPECT_EQ(device->hostReset(host), kErrorNotFound);
    EXPECT_FALSE(device->plugged());
}

}  // namespace
}  // namespace platform::usbsim
