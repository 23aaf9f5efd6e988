/*
 * Tests how a simulated USB device runs isochronous transfers against a controlled clock. A
 * transfer is given consecutive intervals, one packet in each, and reaches its sink once the
 * interval of its last packet has ended. The parameterised tests advance the clock and call
 * runIso() themselves, so completions arrive on the test's own thread; the scheduler tests leave
 * that to the bus's thread. Setup goes in the order plug, open, select a streaming setting,
 * submit. Transfers, buffers and sinks are passed by address, so they must stay alive and in place
 * for as long as a transfer is queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/clock/Clock.h"
#include "platform/usbsim/Bus.h"

namespace platform::usbsim {
namespace {

// Bit 7 of an endpoint address is the direction, set for IN: these are endpoint 3 IN and endpoint
// 2 OUT.
constexpr uint8_t kIsoIn = 0x83;
constexpr uint8_t kIsoOut = 0x02;
// Serves as the endpoints' packet size and mostly as the spacing in the buffers too, so packet i
// of such a transfer starts at byte i * 112.
constexpr uint16_t kMax = 112;

// Interface 1 carries the OUT endpoint and interface 2 the IN one, each only in alternate setting
// 1. Setting 0 has no endpoint, so a test must select setting 1 before it can stream and can stop
// the stream by going back.
std::shared_ptr<Device> makeStreamingDevice(Speed speed) {
    const Bytes config = ConfigurationBuilder(1, 0x80, 50)
                             .interface(1, 0, 0x01, 0x02, 0x20)
                             .interface(1, 1, 0x01, 0x02, 0x20)
                             .endpoint(kIsoOut, kIsochronous | 0x04, kMax, 1, true)
                             .interface(2, 0, 0x01, 0x02, 0x20)
                             .interface(2, 1, 0x01, 0x02, 0x20)
                             .endpoint(kIsoIn, kIsochronous | 0x04 | 0x20, kMax, 1, true)
                             .build();
    DeviceDescriptorFields f;
    f.idVendor = 0x1234;
    f.idProduct = 0x9999;
    return std::make_shared<Device>(deviceDescriptorBytes(f), std::vector<Bytes>{config}, speed);
}

// Records transfers in the order they complete, with the clock's reading at that moment. The mutex
// is there for the scheduler tests, where isoDone() runs on another thread than the checks.
struct IsoSink : IsoCompletionSink {
    void isoDone(IsoTransfer& t) override {
        std::lock_guard lock(mutex);
        done.push_back(&t);
        times.push_back(clock::nowNs());
    }
    std::mutex mutex;
    std::deque<IsoTransfer*> done;
    std::deque<uint64_t> times;
};

// Bundles a transfer with the buffer it points into. Packets are laid end to end, so 3 packets of
// 112 start at 0, 112 and 224 in 336 bytes. A copy would still point at the original's buffer, so
// build it in place.
struct Urb {
    Urb(uint8_t ep, int packets, uint32_t packetSize, IsoSink& sink) : data(packets * packetSize) {
        t.endpoint = ep;
        t.buffer = data.data();
        t.bufferLength = static_cast<uint32_t>(data.size());
        for (int i = 0; i < packets; ++i) {
            t.packets.push_back({static_cast<uint32_t>(i) * packetSize, packetSize});
        }
        t.sink = &sink;
    }
    Bytes data;
    IsoTransfer t;
};

// Sends the standard SET_INTERFACE request: the alternate goes in wValue and the interface number
// in wIndex. There is no data stage, so success is 0 bytes transferred.
int setAlternate(Device& d, const void* host, uint8_t interfaceNumber, uint8_t alternate) {
    SetupPacket s{0x01, 0x0B, alternate, interfaceNumber, 0};
    return d.hostControl(host, s, nullptr, 0);
}

// Opens a streaming device with both endpoints active at time 0, inside interval 0. Expected times
// are written in multiples of the period, which lets the same test hold at either speed.
class IsoTest : public ::testing::TestWithParam<Speed> {
protected:
    void SetUp() override {
        device = makeStreamingDevice(GetParam());
        bus.plug(device);
        ASSERT_EQ(device->hostOpen(host), kSuccess);
        ASSERT_EQ(setAlternate(*device, host, 1, 1), 0);
        ASSERT_EQ(setAlternate(*device, host, 2, 1), 0);
        period = device->intervalNs();
        device->setIsoHandlers(
            [this](uint8_t, uint64_t frame, uint8_t* data, int capacity) {
                inFrames.push_back(frame);
                // A null buffer means that no transfer covers this interval. The frame is still
                // recorded above, which lets a test see that the device was asked.
                if (!data) {
                    return 0;
                }
                // Less than the 112 bytes on offer, so actualLength can be told from the requested
                // length. Filling with the frame number shows later which interval a packet was
                // served in.
                const int n = std::min(capacity, 48);
                std::fill(data, data + n, static_cast<uint8_t>(frame));
                return n;
            },
            [this](const IsoOutPacket& p) { outPackets.push_back(p); });
    }
    // Declared before the bus: its unplug at the end still completes them.
    clock::ScopedManual manual{0};
    IsoSink sink;
    // A deque keeps references to its elements valid when more are appended, so the transfers
    // returned by urb() and queued in the device stay where they are.
    std::deque<Urb> urbs;
    std::vector<uint64_t> inFrames;
    std::vector<IsoOutPacket> outPackets;
    Bus bus;
    std::shared_ptr<Device> device;
    const int hostTag = 0;
    const void* host = &hostTag;
    uint64_t period = 0;

    IsoTransfer& urb(uint8_t ep, int packets, uint32_t packetSize) {
        return urbs.emplace_back(ep, packets, packetSize, sink).t;
    }
    Bytes& dataOf(const IsoTransfer& t) {
        for (Urb& u : urbs) {
            if (&u.t == &t) {
                return u.data;
            }
        }
        throw std::logic_error("no such transfer");
    }

    // Moves one interval at a time and services the device after each. The clock alone completes
    // nothing here, as no scheduler is started in these tests.
    void step(uint64_t frames) {
        for (uint64_t i = 0; i < frames; ++i) {
            clock::advance(period);
            device->runIso();
        }
    }
};

TEST_P(IsoTest, AsapTransfersQueueBehindEachOtherAndCompleteAfterTheirLastPacket) {
    // Starting off a boundary shows that the interval under way is not used: at 10.5 periods the
    // earliest start is 11. Every later step also lands on a half, so step(3) reaches 13.5.
    clock::jumpTo(period * 10 + period / 2);  // in the middle of interval 10
    IsoTransfer& a = urb(kIsoIn, 3, kMax);
    IsoTransfer& b = urb(kIsoIn, 2, kMax);
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);
    ASSERT_EQ(device->hostSubmitIso(host, b), kSuccess);
    EXPECT_EQ(a.startFrame, 11u);  // the next interval
    EXPECT_EQ(b.startFrame, 14u);  // behind the last
    // Transfer a covers intervals 11 to 13 and is due when 13 ends, at 14 periods.
    EXPECT_EQ(device->nextIsoDeadline(), 14 * period);
    step(3);  // now inside interval 13: a's last packet (13) not done yet
    EXPECT_TRUE(sink.done.empty());
    step(1);
    ASSERT_EQ(sink.done.size(), 1u);
    EXPECT_EQ(sink.done[0], &a);
    EXPECT_EQ(a.status, TransferStatus::Completed);
    // The stamp is the interval's end, not the time of servicing, which is half a period later at
    // 14.5.
    EXPECT_EQ(a.completedAtNs, 14 * period);
    for (const IsoPacket& p : a.packets) {
        EXPECT_EQ(p.actualLength, 48u);
    }
    EXPECT_EQ(dataOf(a)[0], 11);
    EXPECT_EQ(dataOf(a)[2 * kMax], 13);
    step(2);
    ASSERT_EQ(sink.done.size(), 2u);
    EXPECT_EQ(dataOf(b)[kMax], 15);
    EXPECT_EQ(device->dryFrames(kIsoIn), 0u);
}

TEST_P(IsoTest, ADryBusIsCountedAndTheDevicesDataOfThoseIntervalsAreLost) {
    // Takes intervals 1 and 2, as the clock stands in interval 0, and is due at 3 periods.
    IsoTransfer& a = urb(kIsoIn, 2, kMax);
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);  // intervals 1 and 2
    step(3);
    ASSERT_EQ(sink.done.size(), 1u);
    step(4);  // nothing queued while intervals 3 to 6 pass
    EXPECT_EQ(device->dryFrames(kIsoIn), 4u);
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);
    EXPECT_EQ(a.startFrame, 8u);  // interval 7 is under way: it goes by empty too
    step(1);
    EXPECT_EQ(device->dryFrames(kIsoIn), 5u);
    // Dry intervals count here too: 1 and 2 were carried by the transfer, 3 to 7 were offered with
    // a null buffer.
    ASSERT_EQ(inFrames.size(), 7u);  // the device was asked for every interval, in order
    for (size_t i = 0; i < inFrames.size(); ++i) {
        EXPECT_EQ(inFrames[i], i + 1);
    }
    // Back at the zero-bandwidth setting nothing streams, so nothing runs dry.
    ASSERT_EQ(setAlternate(*device, host, 2, 0), 0);
    EXPECT_EQ(a.status, TransferStatus::Cancelled);
    ASSERT_EQ(setAlternate(*device, host, 2, 1), 0);
    // Setting 1 is selected again, but nothing has been submitted since, so these five intervals
    // add nothing. The earlier count of 5 survives both changes of setting.
    step(5);
    EXPECT_EQ(device->dryFrames(kIsoIn), 5u);
}

// With a handler for lost runs, a gap is one call however long, and the IN
// source hears only of the intervals that carried a transfer.
TEST_P(IsoTest, ADryGapReachesALostRunHandlerAsOneCall) {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    device->setIsoHandlers(
        [this](uint8_t, uint64_t frame, uint8_t* data, int) {
            inFrames.push_back(frame);
            return data ? 8 : 0;
        },
        nullptr, [&runs](uint8_t endpoint, uint64_t first, uint64_t count) {
            EXPECT_EQ(endpoint, kIsoIn);
            runs.emplace_back(first, count);
        });
    IsoTransfer& a = urb(kIsoIn, 2, kMax);
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);  // intervals 1 and 2
    step(3);
    // The clock goes from 3 to 4003 periods in one move, so a single runIso() has to account for
    // intervals 3 to 4002, which is 4000 of them.
    clock::advance(4000 * period);  // dry from interval 3 on, serviced at once
    device->runIso();
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);
    EXPECT_EQ(a.startFrame, 4004u);  // 4003 is under way: it goes by empty too
    step(3);
    // The 4000 of the long gap plus interval 4003, which ended before the new transfer's first
    // packet at 4004.
    EXPECT_EQ(device->dryFrames(kIsoIn), 4001u);
    EXPECT_EQ(inFrames, (std::vector<uint64_t>{1, 2, 4004, 4005}));
    EXPECT_EQ(runs, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 4000}, {4003, 1}}));
}

TEST_P(IsoTest, OutPacketsReachTheModelWithTheirPlaceInTheBuffer) {
    IsoTransfer& a = urb(kIsoOut, 3, 96);
    // Packet 1 is now 128 bytes from offset 96 and ends at 224, still inside the 288-byte buffer,
    // so only the endpoint's limit is broken.
    a.packets[1].length = kMax + 16;  // longer than the endpoint's maximum
    // Here 250 + 96 = 346 lies beyond the 288 bytes, so the model is handed no data pointer for
    // it.
    a.packets[2].offset = 250;        // runs past the buffer's end
    for (size_t i = 0; i < dataOf(a).size(); ++i) {
        dataOf(a)[i] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);
    step(4);
    ASSERT_EQ(outPackets.size(), 3u);
    EXPECT_EQ(outPackets[0].data[5], 5);
    EXPECT_TRUE(outPackets[0].insideBuffer);
    EXPECT_EQ(outPackets[1].length, kMax + 16u);
    EXPECT_EQ(outPackets[1].maxPacketSize, kMax);
    EXPECT_FALSE(outPackets[2].insideBuffer);
    EXPECT_EQ(outPackets[2].data, nullptr);
    EXPECT_EQ(a.packets[0].status, TransferStatus::Completed);
    EXPECT_EQ(a.packets[1].status, TransferStatus::Overflow);
    EXPECT_EQ(a.packets[2].status, TransferStatus::Overflow);
    // Bad packets are reported one by one; the transfer as a whole still completes.
    EXPECT_EQ(a.status, TransferStatus::Completed);
}

TEST_P(IsoTest, FaultsDelayFailAndUnplugCompleteAsGone) {
    IsoTransfer& a = urb(kIsoIn, 2, kMax);
    IsoTransfer& b = urb(kIsoIn, 2, kMax);
    IsoTransfer& c = urb(kIsoIn, 2, kMax);
    // Faults are used up in the order injected, one transfer each: a is held back for three
    // periods and b fails.
    device->injectFault(kIsoIn, Fault{Fault::Delay, 3 * period, 0, 1});
    device->injectFault(kIsoIn, Fault{Fault::Error, 0, 0, 1});
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);
    ASSERT_EQ(device->hostSubmitIso(host, b), kSuccess);
    step(3);
    EXPECT_TRUE(sink.done.empty());  // a held back
    // Transfer b ends with interval 4 and is due at 5, ahead of a, which was due at 3 and is held
    // until 6.
    EXPECT_EQ(device->nextIsoDeadline(), 5 * period);
    step(2);
    ASSERT_EQ(sink.done.size(), 1u);
    step(1);
    ASSERT_EQ(sink.done.size(), 2u);
    EXPECT_EQ(sink.done[0], &b);  // b finished at 5, a released at 6
    EXPECT_EQ(b.status, TransferStatus::Error);
    EXPECT_EQ(b.packets[0].status, TransferStatus::Error);
    EXPECT_EQ(a.status, TransferStatus::Completed);
    ASSERT_EQ(device->hostSubmitIso(host, c), kSuccess);
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);
    // Both transfers are still queued, so unplugging has to hand them back itself, without the
    // clock moving.
    bus.unplug(device);
    ASSERT_EQ(sink.done.size(), 4u);
    EXPECT_EQ(c.status, TransferStatus::NoDevice);
    EXPECT_EQ(a.status, TransferStatus::NoDevice);
    EXPECT_EQ(device->hostSubmitIso(host, a), kErrorNoDevice);
}

TEST_P(IsoTest, ExplicitStartFramesAndRefusals) {
    IsoTransfer& a = urb(kIsoIn, 2, kMax);
    a.asap = false;
    // The clock is at 0, inside interval 0, so an explicit start there comes too late and is
    // refused rather than moved on.
    a.startFrame = 0;  // already begun
    EXPECT_EQ(device->hostSubmitIso(host, a), kErrorInvalidParam);
    a.startFrame = 5;
    ASSERT_EQ(device->hostSubmitIso(host, a), kSuccess);
    // The same transfer is still queued, and a second submit must not queue it twice.
    EXPECT_EQ(device->hostSubmitIso(host, a), kErrorBusy);
    step(7);
    ASSERT_EQ(sink.done.size(), 1u);
    EXPECT_EQ(dataOf(a)[0], 5);
    EXPECT_EQ(device->hostSubmitIso(host, urb(0x05, 1, 8)), kErrorNotFound);
    ASSERT_EQ(setAlternate(*device, host, 2, 0), 0);
    EXPECT_EQ(device->hostSubmitIso(host, a), kErrorNotFound);  // no bandwidth at setting 0
}

// A full-speed interval is 1 ms and a high-speed one 125 µs; the tests read the length from
// intervalNs().
INSTANTIATE_TEST_SUITE_P(Speeds, IsoTest, ::testing::Values(Speed::Full, Speed::High));

// The scheduler thread serves the bus on a discrete clock: a host that
// resubmits each transfer from its completion streams without a gap.
TEST(IsoScheduler, StreamsFrameByFrameOnTheDiscreteClock) {
    clock::ScopedDiscrete discrete(0);
    auto device = makeStreamingDevice(Speed::High);
    std::atomic<int> completions{0};
    {
        Bus bus;
        bus.plug(device);
        const int tag = 0;
        ASSERT_EQ(device->hostOpen(&tag), kSuccess);
        ASSERT_EQ(setAlternate(*device, &tag, 2, 1), 0);
        device->setIsoHandlers([](uint8_t, uint64_t, uint8_t*, int) { return 96; }, nullptr);
        // Queues each completed transfer again from inside its own completion, on the scheduler's
        // thread. The counter and the stop flag are atomic because the test thread uses them as
        // well.
        struct Resubmit : IsoCompletionSink {
            Device* d;
            const void* host;
            std::atomic<int>* count;
            std::atomic<bool> stop{false};
            void isoDone(IsoTransfer& t) override {
                ++*count;
                if (!stop && t.status == TransferStatus::Completed) {
                    d->hostSubmitIso(host, t);
                }
            }
        } resubmit;
        resubmit.d = device.get();
        resubmit.host = &tag;
        resubmit.count = &completions;
        std::vector<std::unique_ptr<Urb>> urbs;
        bus.startScheduler();
        {
            clock::SimulationThread me;
            // Three transfers of 16 microframes keep two queued while the third is being
            // resubmitted, so the endpoint has work at every moment.
            for (int i = 0; i < 3; ++i) {
                urbs.push_back(std::make_unique<Urb>(kIsoIn, 16, kMax, *reinterpret_cast<IsoSink*>(&resubmit)));
                urbs.back()->t.sink = &resubmit;
                ASSERT_EQ(device->hostSubmitIso(&tag, urbs.back()->t), kSuccess);
            }
            // Microframes 1 to 799 have passed: 49 whole transfers of 16.
            clock::sleepMs(100);
            EXPECT_EQ(device->dryFrames(kIsoIn), 0u);
            EXPECT_EQ(completions.load(), 49);
            // From here completions are still counted but not resubmitted. The queued transfers
            // reach up to microframe 832 and 10 ms more takes the clock to 880, so the last 47 or
            // so run dry.
            resubmit.stop = true;
            clock::sleepMs(10);
        }
        EXPECT_EQ(completions.load(), 52);  // the three still queued came back
        EXPECT_GT(device->dryFrames(kIsoIn), 0u);  // the host stopped feeding a streaming endpoint
        bus.stopScheduler();
        bus.unplug(device);
    }
}

// A transfer submitted behind others falls due after the scheduler's own
// wait ends: the scheduler sleeps on. One that falls due sooner wakes it, and
// every transfer still completes after its last packet.
TEST(IsoScheduler, WakesOnlyForATransferDueBeforeItsWaitEnds) {
    clock::ScopedManual manual(0);
    auto device = makeStreamingDevice(Speed::Full);
    IsoSink sink;
    std::deque<Urb> urbs;
    {
        Bus bus;
        bus.plug(device);
        const int tag = 0;
        ASSERT_EQ(device->hostOpen(&tag), kSuccess);
        ASSERT_EQ(setAlternate(*device, &tag, 1, 1), 0);
        ASSERT_EQ(setAlternate(*device, &tag, 2, 1), 0);
        device->setIsoHandlers([](uint8_t, uint64_t, uint8_t*, int) { return 0; }, nullptr);
        bus.startScheduler();
        const uint64_t period = device->intervalNs();
        auto submit = [&](uint8_t ep, int packets) {
            IsoTransfer& t = urbs.emplace_back(ep, packets, kMax, sink).t;
            t.asap = true;
            EXPECT_EQ(device->hostSubmitIso(&tag, t), kSuccess);
        };
        // The count of wakes is read only after settle(), so that this first submit's own wake is
        // not mistaken for one caused by the next.
        submit(kIsoIn, 4);  // frames 1-4, due at the end of frame 4
        clock::settle();
        uint64_t wakes = clock::wakeCount();
        submit(kIsoIn, 2);  // queued behind: frames 5-6
        clock::settle();
        EXPECT_EQ(clock::wakeCount(), wakes) << "the scheduler woke for a transfer due after its wait";
        // The OUT endpoint has its own queue, so this transfer is due at 2 periods, before the 5
        // the scheduler is waiting for.
        submit(kIsoOut, 1);  // frame 1 on an idle endpoint: due first
        clock::settle();
        EXPECT_GT(clock::wakeCount(), wakes);
        // One advance covers all three deadlines, yet the sink must read 2, 5 and 7 periods, not
        // 10, at the completions.
        clock::advance(10 * period);
        {
            std::lock_guard lock(sink.mutex);
            ASSERT_EQ(sink.done.size(), 3u);
            EXPECT_EQ(sink.done[0], &urbs[2].t);
            EXPECT_EQ(sink.times[0], 2 * period);
            EXPECT_EQ(sink.times[1], 5 * period);
            EXPECT_EQ(sink.times[2], 7 * period);
        }
        bus.stopScheduler();
        bus.unplug(device);
    }
}

}  // namespace
}  // namespace platform::usbsim
