#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "devicelib/usb/testing/UnitOnBus.h"

namespace devicelib::usb {
namespace {

namespace clk = platform::clock;
namespace pu = platform::usb;
using bsp::BspConnection;
using bsp::BspLocalNode;
using bsp::BspPacketDescriptor;
using platform::usbsim::Bytes;
using simunit::UnitUsbFace;
using testing::UnitOnBus;
using testing::whileAdvancing;

// Waits for something other threads do; with stepMs the clock moves on by
// that much between looks (for work done at the router's ticks), each step
// once those threads wait again. The two minutes of wall time are only how
// long a loaded machine may take before the condition counts as never met.
template <class Pred>
bool eventually(Pred pred, uint64_t stepMs = 0) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    clk::testing::NotCountedHere self;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return pred();
        }
        if (stepMs && clk::testing::quiet()) {
            clk::advanceMs(stepMs);
        }
        std::this_thread::yield();
    }
    return true;
}

// How long a closing channel waits for its slots to come home.
constexpr uint64_t kHomeBoundMs = uint64_t(JxUsbBulkMsgChannel::kHomeStepMs) * JxUsbBulkMsgChannel::kHomeSteps;

// A bare endpoint on the host node that keeps every packet routed to it,
// and when asked holds their descriptors (the router keeps their buffers).
struct Catcher : bsp::BspHost::Endpoint {
    std::mutex mutex;
    std::vector<Bytes> packets;
    std::vector<BspPacketDescriptor*> held;
    bool hold = false;

    static void onReceive(bsp::BspHost::Endpoint* e, int32_t kind, BspPacketDescriptor* d, uint32_t) {
        if (kind != bsp::kBspRxPacket) {
            return;
        }
        auto* c = static_cast<Catcher*>(e);
        Bytes bytes(d->totalLength);
        d->copy(0, bytes.data(), bytes.size());
        std::lock_guard<std::mutex> lock(c->mutex);
        c->packets.push_back(std::move(bytes));
        if (c->hold) {
            c->held.push_back(d);
        } else {
            d->complete(0);
        }
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
    void releaseHeld() {
        std::vector<BspPacketDescriptor*> out;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
            out.swap(held);
        }
        for (BspPacketDescriptor* d : out) {
            d->complete(0);
        }
    }
};

// A type-1 packet of the unit as it is on the wire: source in the unit's
// view, the rest payload bytes counting up from first.
Bytes unitPacket(uint16_t payload, uint16_t destination, uint8_t first = 0, uint16_t source = 0x03ED) {
    Bytes p(8 + payload);
    bsp::bspStore32(p.data(), 0x18000000u | payload);
    bsp::bspStore16(p.data() + 4, source);
    bsp::bspStore16(p.data() + 6, destination);
    for (uint16_t i = 0; i < payload; ++i) {
        p[8 + i] = uint8_t(first + i);
    }
    return p;
}

Bytes records(std::initializer_list<Bytes> packets) {
    Bytes t;
    for (const Bytes& p : packets) {
        t.insert(t.end(), p.begin(), p.end());
        t.resize((t.size() + 3) & ~size_t{3}, 0);
    }
    return t;
}

class BulkChannelTest : public UnitOnBus {
protected:
    void SetUp() override {
        UnitOnBus::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        catcher.node = &router->runtime.node;
        catcher.receive = Catcher::onReceive;
        ASSERT_EQ(BspLocalNode::bindPort(&catcher, kCatcherPort), 0);
    }
    void beforeTeardown() override {
        catcher.releaseHeld();
        for (BspConnection* c : connections) {
            BspConnection::abort(c);
            BspConnection::destroy(c);
        }
        BspLocalNode::unbindPort(&catcher);
    }
    BspConnection* connection(int32_t timeoutMs = -1) {
        BspConnection* c = bsp::bspCreateConnection();
        EXPECT_EQ(BspLocalNode::bindPort(c, 0), 0);
        BspConnection::setTimeouts(c, timeoutMs, timeoutMs > 0 ? 1000 : -1);
        connections.push_back(c);
        return c;
    }

    static constexpr uint8_t kCatcherPort = 0x20;
    static constexpr uint16_t kCatcher = 0x1000 | kCatcherPort;
    Catcher catcher;
    std::vector<BspConnection*> connections;
};

TEST_F(BulkChannelTest, SplitsInTransfersIntoOneBufferPerRecord) {
    struct Case {
        const char* what;
        Bytes transfer;
        uint64_t buffers;      // handed to the router
        size_t packets;        // that reach the host endpoint
        std::vector<size_t> sizes;
    };
    const Bytes cut = unitPacket(16, kCatcher);  // record of 24, only 12 of it sent
    const Case cases[] = {
        {"one record of 20", unitPacket(12, kCatcher), 1, 1, {20}},
        {"records of 16 and 24", records({unitPacket(8, kCatcher), unitPacket(13, kCatcher)}), 2, 2, {16, 21}},
        {"a cut last record", records({unitPacket(8, kCatcher), Bytes(cut.begin(), cut.begin() + 12)}), 2, 1,
         {16}},
        {"fewer than 8 bytes left", records({unitPacket(4, kCatcher), Bytes{1, 2, 3, 4}}), 1, 1, {12}},
        {"a header alone", Bytes{4, 0, 0, 0x18}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = channel->buffersHanded();
        const size_t seen = catcher.count();
        ASSERT_EQ(pipe->feedRaw(c.transfer), 0);
        ASSERT_TRUE(eventually([&] { return channel->buffersHanded() == before + c.buffers; }));
        ASSERT_TRUE(eventually([&] { return channel->freeReceiveSlots() == JxUsbBulkMsgChannel::kSlots - 1; }));
        ASSERT_TRUE(eventually([&] { return catcher.count() == seen + c.packets; }));
        std::lock_guard<std::mutex> lock(catcher.mutex);
        for (size_t i = 0; i < c.packets; ++i) {
            const Bytes& p = catcher.packets[seen + i];
            EXPECT_EQ(p.size(), c.sizes[i]);
            EXPECT_EQ(bsp::bspLoad16(p.data() + 4), 0x0BED) << "source moved into the unit's block";
        }
    }
}

TEST_F(BulkChannelTest, ConnectionCarriesDataBothWaysWithAddressesRewritten) {
    simunit::BspPeer& port = unit->peer(0x3ED);
    BspConnection* c = connection();
    ASSERT_EQ(BspConnection::connect(c, 0x0BED), 0);
    EXPECT_EQ(port.state(), simunit::BspPeerState::Open);
    EXPECT_EQ(unit->unrouted(), 0u) << "destinations leave in the unit's view";
    EXPECT_EQ(port.hostLargestPacket(), 512);

    // More than one packet's worth: the host sizes packets by the link.
    std::vector<uint8_t> data(1500);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 7);
    }
    ASSERT_EQ(BspConnection::write(c, data.data(), int32_t(data.size())), int32_t(data.size()));
    ASSERT_TRUE(eventually([&] { return port.available() == data.size(); }, 10));
    EXPECT_EQ(port.read(data.size()), data);
    EXPECT_EQ(pipe->outOfFrame(), 0u) << "one record per OUT transfer";

    ASSERT_EQ(port.write(std::vector<uint8_t>(data.rbegin(), data.rend())), data.size());
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(BspConnection::read(c, back.data(), int32_t(back.size())), int32_t(back.size()));
    EXPECT_EQ(back, std::vector<uint8_t>(data.rbegin(), data.rend()));
}

class FullSpeedChannelTest : public BulkChannelTest {
protected:
    platform::usbsim::Speed speed() const override { return platform::usbsim::Speed::Full; }
};

TEST_F(FullSpeedChannelTest, ConnectionsSizePacketsByTheLinkNotOnlyByThePeer) {
    // 64-byte bulk packets, while the unit's peer takes 512.
    simunit::BspPeer& port = unit->peer(0x3ED);
    EXPECT_EQ(unit->config().largestPacket, 64);
    BspConnection* c = connection();
    ASSERT_EQ(BspConnection::connect(c, 0x0BED), 0);
    std::vector<uint8_t> data(300, 0x42);
    ASSERT_EQ(BspConnection::write(c, data.data(), int32_t(data.size())), 300);
    ASSERT_TRUE(eventually([&] { return port.available() == data.size(); }, 10));
    EXPECT_EQ(c->currentState(), bsp::kBspOpened) << "no packet was refused as too large";
    EXPECT_EQ(pipe->outOfFrame(), 0u);
}

TEST_F(BulkChannelTest, DataOfTheFirstSecondIsDiscarded) {
    destroyChannel();
    channel = std::make_unique<JxUsbBulkMsgChannel>(router, handle, UnitUsbFace::kBulkIn, UnitUsbFace::kBulkOut,
                                                    face->bulkPacketSize());
    ASSERT_EQ(channel->allocateTransfers(0x0800), 0);
    ASSERT_EQ(bsp::BspRouteTable::addRoute(&router->runtime.table, 0x0B00, channel->link()), 0);

    std::atomic<bool> started{false};
    clk::expectSimulationThread();
    std::thread starter([&] {
        clk::SimulationThread simulation(true);
        EXPECT_EQ(channel->start(), 0);
        started = true;
    });
    clk::advanceMs(400);  // the liveness timer has run; reception is armed
    ASSERT_EQ(channel->state(), JxUsbBulkMsgChannel::kRunning);
    {
        // Its work done, the liveness timer asks the router for no tick.
        bsp::BspHost::Held hold(router->runtime.timers.mutex);
        for (bsp::BspTimer* t = router->runtime.timers.armed.head; t; t = t->next) {
            if (t != &router->runtime.housekeeping) {
                EXPECT_EQ(t->due, bsp::core::kTimerNever);
            }
        }
    }
    ASSERT_EQ(pipe->feedRaw(unitPacket(4, kCatcher, 1)), 0);
    clk::advanceMs(100);
    EXPECT_FALSE(started);
    EXPECT_EQ(catcher.count(), 0u);
    EXPECT_EQ(channel->buffersHanded(), 0u);
    clk::advanceMs(400);  // 900 ms after the first liveness tick
    EXPECT_FALSE(started);
    ASSERT_TRUE(eventually([&] { return started.load(); }, 10));
    starter.join();
    ASSERT_EQ(pipe->feedRaw(unitPacket(4, kCatcher, 2)), 0);
    ASSERT_TRUE(eventually([&] { return catcher.count() == 1; }));
    std::lock_guard<std::mutex> lock(catcher.mutex);
    EXPECT_EQ(catcher.packets[0][8], 2);
}

// A silent unit: the receive waits without a time-out and the event thread
// without rounds, so neither wakes; a packet still comes through at once.
TEST_F(BulkChannelTest, ASilentUnitWakesNeitherTheReceiveNorTheEventThread) {
    {
        bsp::BspHost::Held hold(router->runtime.node.mutex);
        catcher.due = [](bsp::BspHost::Endpoint*) { return bsp::kBspNothingDue; };
    }
    clk::advanceMs(1000);
    const uint64_t wakes = clk::wakeCount();
    clk::advanceMs(10000);
    EXPECT_LT(clk::wakeCount() - wakes, 5u);
    EXPECT_EQ(face->device()->pendingTransfers(UnitUsbFace::kBulkIn), 1u);
    ASSERT_EQ(pipe->feedRaw(unitPacket(4, kCatcher)), 0);
    ASSERT_TRUE(eventually([&] { return catcher.count() == 1; }));
}

TEST_F(BulkChannelTest, SixtyFifthOutstandingPacketIsRefusedAndItsConnectionTakesTheError) {
    platform::usbsim::Fault stuck;
    stuck.kind = platform::usbsim::Fault::Timeout;
    stuck.count = -1;
    face->device()->injectFault(UnitUsbFace::kBulkOut, stuck);

    const Bytes packet = unitPacket(8, 0x0BED, 0, 0x1020);
    bsp::BspPiece piece{const_cast<uint8_t*>(packet.data()), uint32_t(packet.size())};
    int completions = 0;
    BspPacketDescriptor d;
    d.completion = [](void* context, BspPacketDescriptor*, int32_t status) {
        EXPECT_EQ(status, 0);
        ++*static_cast<int*>(context);
    };
    d.context = &completions;
    d.pieces = &piece;
    d.pieceCount = 1;
    d.totalLength = uint32_t(packet.size());
    bsp::BspLink* link = channel->link();
    for (int i = 0; i < JxUsbBulkMsgChannel::kSlots; ++i) {
        ASSERT_EQ(link->deliver(link, &d), 0) << i;
    }
    EXPECT_EQ(completions, JxUsbBulkMsgChannel::kSlots);
    EXPECT_EQ(link->deliver(link, &d), kUsbBulkNoSendSlot);
    EXPECT_EQ(completions, JxUsbBulkMsgChannel::kSlots) << "a refused packet is not completed";

    BspConnection* c = connection();
    EXPECT_EQ(BspConnection::connect(c, 0x0BED), kUsbBulkNoSendSlot);
    EXPECT_EQ(c->currentState(), kUsbBulkNoSendSlot);

    // The stuck transfers end at their time-out and give their slots back.
    face->device()->clearFaults(UnitUsbFace::kBulkOut);
    clk::advanceMs(JxUsbBulkMsgChannel::kOutTimeoutMs);
    ASSERT_TRUE(eventually([&] { return channel->freeSendSlots() == size_t(JxUsbBulkMsgChannel::kSlots); }));
    EXPECT_EQ(BspConnection::connect(c, 0x0BED), 0);
}

TEST_F(BulkChannelTest, PacketLargerThanAnOutSlotIsRefused) {
    Bytes big = unitPacket(512 - 8 + 8, 0x0BED, 0, 0x1020);  // 512 + 8 bytes, above maxMsg + 4
    bsp::BspPiece piece{big.data(), uint32_t(big.size())};
    BspPacketDescriptor d;
    d.completion = [](void*, BspPacketDescriptor*, int32_t) { ADD_FAILURE() << "refused packets complete not"; };
    d.pieces = &piece;
    d.pieceCount = 1;
    d.totalLength = uint32_t(big.size());
    EXPECT_EQ(channel->link()->deliver(channel->link(), &d), kUsbBulkPacketTooLarge);
    EXPECT_EQ(channel->freeSendSlots(), size_t(JxUsbBulkMsgChannel::kSlots));
}

TEST_F(BulkChannelTest, UnplugEndsConnectionsAsLinkLostWithoutWaitingForTheirTimeOut) {
    BspConnection* c = connection(4000);
    ASSERT_EQ(BspConnection::connect(c, 0x0BED), 0);
    face->unplug();
    ASSERT_TRUE(eventually([&] { return c->currentState() == bsp::kBspLinkLost; }));
    EXPECT_TRUE(channel->linkLost());
    uint8_t byte;
    EXPECT_EQ(BspConnection::read(c, &byte, 1), bsp::kBspLinkLost);
    // Reception is not re-armed on a unit that is gone (the open answer's
    // buffer may still be on its way back from the router).
    EXPECT_TRUE(eventually([&] { return channel->freeReceiveSlots() == size_t(JxUsbBulkMsgChannel::kSlots); }));
}

TEST_F(BulkChannelTest, RecordsWaitForReleasedSlotsInsteadOfLosingTheTail) {
    catcher.hold = true;
    constexpr int kPerTransfer = 30;
    for (int t = 0; t < 3; ++t) {
        Bytes transfer;
        for (int i = 0; i < kPerTransfer; ++i) {
            const Bytes p = unitPacket(8, kCatcher, uint8_t(t * kPerTransfer + i));
            transfer.insert(transfer.end(), p.begin(), p.end());
        }
        ASSERT_EQ(pipe->feedRaw(transfer), 0);
    }
    // Two transfers' records are held by the router; the third waits.
    ASSERT_TRUE(eventually([&] { return catcher.count() == size_t(2 * kPerTransfer); }));
    ASSERT_TRUE(eventually([&] { return channel->receptionWaiting(); }));
    EXPECT_EQ(catcher.count(), size_t(2 * kPerTransfer));
    catcher.releaseHeld();
    ASSERT_TRUE(eventually([&] { return catcher.count() == size_t(3 * kPerTransfer); }));
    std::lock_guard<std::mutex> lock(catcher.mutex);
    for (int i = 0; i < 3 * kPerTransfer; ++i) {
        EXPECT_EQ(catcher.packets[size_t(i)][8], uint8_t(i)) << "in order, none lost";
    }
}

TEST_F(BulkChannelTest, DestructorWaitsForBuffersTheRouterHolds) {
    catcher.hold = true;
    ASSERT_EQ(pipe->feedRaw(unitPacket(4, kCatcher)), 0);
    ASSERT_TRUE(eventually([&] { return catcher.count() == 1; }));
    std::atomic<bool> gone{false};
    std::future<void> destroyer = clk::testing::startCounted([&] {
        channel.reset();
        gone = true;
    });
    EXPECT_FALSE(clk::testing::stepUntil([&] { return gone.load(); }, 250, 5000))
        << "the router still holds a received buffer";
    catcher.releaseHeld();
    EXPECT_TRUE(clk::testing::stepUntil([&] { return gone.load(); }, 250, 2 * kHomeBoundMs))
        << "the destructor never returned";
    destroyer.get();
}

// A closing unit waits for its timer's answer, its slots and its event
// thread, each of which comes at once: never for a period of the clock, so
// quitting the program with a unit open is quick. The clock stands still.
TEST_F(BulkChannelTest, ChannelAndEventThreadEndWhileTheClockStandsStill) {
    const uint64_t before = clk::nowNs();
    std::atomic<bool> gone{false};
    std::thread closer([&] {
        channel.reset();
        events->requestStop();
        events->join();
        gone = true;
    });
    const bool ended = eventually([&] { return gone.load(); });
    // A close stuck on a period ends only as time goes by: let it, so this fails rather than hangs.
    while (!gone) {
        clk::advanceMs(10);
        std::this_thread::yield();
    }
    closer.join();
    events.reset();
    EXPECT_TRUE(ended) << "the close waited for the clock to move";
    EXPECT_EQ(face->device()->pendingTransfers(UnitUsbFace::kBulkIn), 0u) << "reception outlived the channel";
    EXPECT_EQ(clk::nowNs(), before);
}

// Past the destructor's wait, what is still out must still find the slots,
// the link and the lock it comes back to: the last of it frees them.
TEST_F(BulkChannelTest, BufferReleasedAfterTheChannelIsGoneComesBackToLiveSlots) {
    catcher.hold = true;  // a connection that never reads
    ASSERT_EQ(pipe->feedRaw(unitPacket(4, kCatcher)), 0);
    ASSERT_TRUE(eventually([&] { return catcher.count() == 1; }));
    std::atomic<bool> gone{false};
    std::future<void> destroyer = clk::testing::startCounted([&] {
        channel.reset();
        gone = true;
    });
    ASSERT_TRUE(clk::testing::stepUntil([&] { return gone.load(); }, 250, 2 * kHomeBoundMs))
        << "the destructor waits for the held buffer for ever";
    destroyer.get();
    catcher.releaseHeld();
    // The release neither re-arms reception nor reaches the router again.
    clk::advanceMs(100);
    EXPECT_EQ(face->device()->pendingTransfers(UnitUsbFace::kBulkIn), 0u);
    EXPECT_EQ(catcher.count(), 1u);
}

TEST_F(BulkChannelTest, ReceiveCompletedAfterTheChannelIsGoneComesBackToLiveSlots) {
    // Nobody handles events while the channel closes: libusb gives the
    // cancelled receive back only afterwards.
    events->requestStop();
    whileAdvancing([&] { events->join(); }, 200, false);
    events.reset();
    whileAdvancing([&] { channel.reset(); }, 250);
    ASSERT_EQ(pipe->feedRaw(unitPacket(4, kCatcher)), 0);
    timeval tv{0, 0};
    pu::libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    EXPECT_EQ(face->device()->pendingTransfers(UnitUsbFace::kBulkIn), 0u) << "reception outlived the channel";
    EXPECT_EQ(catcher.count(), 0u);
}

TEST_F(BulkChannelTest, UnitPacksSeveralRecordsIntoOneInTransferWithinThePacketSize) {
    // Three connections opened at once make the unit answer in one drain.
    simunit::BspPeer& port = unit->peer(0x3ED);
    BspConnection* c = connection();
    ASSERT_EQ(BspConnection::connect(c, 0x0BED), 0);
    const uint32_t before = pipe->inTransfers();
    // 40 small writes by the unit queue 40 packets before the pipe drains.
    port.setSilent(true);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(port.write(std::vector<uint8_t>(20, uint8_t(i))), 20u);
    }
    port.setSilent(false);
    std::vector<uint8_t> got(800);
    ASSERT_EQ(BspConnection::read(c, got.data(), 800), 800);
    EXPECT_EQ(got[799], 39);
    const uint32_t transfers = pipe->inTransfers() - before;
    EXPECT_LT(transfers, 40u);
    EXPECT_GE(transfers, 800u / 512u);
}

// The close cancels the receive in flight (or the unplug ends it) while the
// event thread completes it: once that completion has put its slot back it
// must neither re-arm reception nor touch the channel the close frees.
// Many rounds, since each gives the race one chance.
class CloseRaceTest : public BulkChannelTest {
protected:
    void reopenChannel() {
        channel = std::make_unique<JxUsbBulkMsgChannel>(router, handle, simunit::UnitUsbFace::kBulkIn,
                                                        simunit::UnitUsbFace::kBulkOut, face->bulkPacketSize());
        ASSERT_EQ(channel->allocateTransfers(uint16_t((kUnitNode & 0xFC) << 8)), 0);
        ASSERT_EQ(bsp::BspRouteTable::addRoute(&router->runtime.table, uint16_t(kUnitNode << 8), channel->link()),
                  0);
        int32_t rc = -1;
        whileAdvancing([&] { rc = channel->start(); }, 100);
        ASSERT_EQ(rc, 0);
    }
    void close() {
        whileAdvancing([&] { channel.reset(); }, 100);
        EXPECT_EQ(face->device()->pendingTransfers(UnitUsbFace::kBulkIn), 0u) << "reception outlived the channel";
    }
    void replug() {
        pu::libusb_close(handle);
        handle = nullptr;
        face->plug(bus);
        pu::libusb_device** list = nullptr;
        const ssize_t n = pu::libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n; ++i) {
            pu::libusb_device_descriptor d{};
            pu::libusb_get_device_descriptor(list[i], &d);
            if (d.idVendor == UnitUsbFace::kVendorId && !handle) {
                EXPECT_EQ(pu::libusb_open(list[i], &handle), pu::LIBUSB_SUCCESS);
            }
        }
        pu::libusb_free_device_list(list, 1);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(pu::libusb_claim_interface(handle, UnitUsbFace::kVendorInterface), 0);
    }
};

TEST_F(CloseRaceTest, ClosingWithAReceiveInFlightLeavesNothingRunningOnTheChannel) {
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(channel->freeReceiveSlots(), size_t(JxUsbBulkMsgChannel::kSlots - 1)) << "round " << round;
        close();
        reopenChannel();
        ASSERT_FALSE(HasFatalFailure());
    }
}

TEST_F(CloseRaceTest, UnplugDuringTheCloseWithAReceiveInFlightLeavesNothingRunningOnTheChannel) {
    for (int round = 0; round < 20; ++round) {
        std::thread unplugger([&] { face->unplug(); });
        close();
        unplugger.join();
        replug();
        ASSERT_FALSE(HasFatalFailure());
        reopenChannel();
        ASSERT_FALSE(HasFatalFailure());
    }
}

}  // namespace
}  // namespace devicelib::usb
