#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "HostSide.h"
#include "simunit/BspWire.h"

namespace clk = platform::clock;
using namespace hostside;
using simunit::BspPeer;
using simunit::BspPeerFailure;
using simunit::SimUnit;

TEST(SimUnit, PacksItsPacketsIntoBulkTransfers) {
    clk::ScopedManual manual;
    SimUnit unit;
    Host host{unit};
    host.connect();
    BspPeer& peer = unit.peer(0x3ED);
    for (size_t n : {5u, 8u, 200u, 480u}) {
        peer.write(pattern(n));
    }
    ASSERT_EQ(unit.queuedPackets(), 4u);
    // Records of 24, 24, 216 and 496 bytes.
    std::vector<uint8_t> transfer = unit.takeTransfer(512);
    EXPECT_EQ(transfer.size(), 264u);
    std::vector<size_t> sizes;
    EXPECT_EQ(simunit::bsp::forEachRecord(transfer, [&](auto p) { sizes.push_back(read(Bytes(p.begin(), p.end())).payload.size()); }), 0u);
    EXPECT_EQ(sizes, (std::vector<size_t>{5, 8, 200}));
    EXPECT_EQ(transfer[21], 0);  // padding
    EXPECT_EQ(unit.takeTransfer(512).size(), 496u);
    EXPECT_TRUE(unit.takeTransfer(512).empty());

    // A record above what the reader asked for is cut to it.
    peer.setOversize(100);
    peer.write(pattern(600));
    EXPECT_EQ(unit.takeTransfer(512).size(), 512u);
    EXPECT_EQ(unit.queuedPackets(), 1u);  // the rest of the 600
}

// A host that answers from inside the sink: every data packet is granted at
// once, re-entering the unit while it is still sending.
TEST(SimUnit, ASinkMayCallBackIntoTheUnit) {
    clk::ScopedManual manual;
    SimUnit unit;
    Host host{unit};
    std::vector<Seen> seen;
    bool opened = false;
    unit.setSink([&](std::span<const uint8_t> bytes) {
        seen.push_back(read(Bytes(bytes.begin(), bytes.end())));
        if (opened && !seen.back().payload.empty()) {
            host.grant(static_cast<uint32_t>(seen.back().payload.size()));
        }
    });
    host.open(kOpen);
    opened = true;
    const Bytes data = pattern(20000);
    unit.peer(0x3ED).write(data);
    Bytes got;
    uint8_t expected = 1;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.sequence, expected++);
        got.insert(got.end(), s.payload.begin(), s.payload.end());
    }
    EXPECT_EQ(got, data);
    EXPECT_FALSE(unit.takePacket());
}

namespace {

// A service that sends back what it reads and notes what happens to it.
struct Echo : simunit::BspPortHandler {
    std::vector<std::string> events;
    void opened(BspPeer&) override { events.push_back("opened"); }
    void received(BspPeer& peer) override {
        events.push_back("received");
        peer.write(peer.read(4096));
    }
    void peerClosed(BspPeer&) override { events.push_back("peerClosed"); }
    void ended(BspPeer&, BspPeerFailure why) override {
        events.push_back(why == BspPeerFailure::None ? "closed" : "failed");
    }
};

}  // namespace

TEST(SimUnit, AHandlerServesThePortsStream) {
    clk::ScopedManual manual;
    SimUnit unit;
    Host host{unit};
    Echo echo;
    unit.peer(0x3ED).setHandler(&echo);
    host.connect();
    host.send(kData, pattern(300));
    std::vector<Seen> out = host.take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].flags, kCredit);
    EXPECT_EQ(out[0].credit, 4396u);
    EXPECT_EQ(out[1].payload, pattern(300));
    host.send(kClose);
    EXPECT_EQ(host.take().back().flags, kClose);
    host.connect();
    host.sequence += 2;
    host.send(kBeat);
    EXPECT_EQ(echo.events, (std::vector<std::string>{"opened", "received", "peerClosed", "closed",
                                                     "opened", "failed"}));
}

// Host threads, the unit's clock thread and a unit-side writer at once, on
// the real clock (time-outs off: nothing here waits for a period).
TEST(SimUnit, ThreadsMeetOnlyThroughTheUnitsLock) {
    SimUnit unit;
    Host host{unit};
    std::mutex hostLock;
    Bytes got;
    std::atomic<bool> opened{false};
    unit.setSink([&](std::span<const uint8_t> bytes) {
        const Seen s = read(Bytes(bytes.begin(), bytes.end()));
        std::lock_guard<std::mutex> hold(hostLock);
        got.insert(got.end(), s.payload.begin(), s.payload.end());
        opened = true;
    });
    unit.startClockThread();
    host.open(kOpen);
    ASSERT_TRUE(opened.load());
    const Bytes data = pattern(64 * 1024, 3);
    std::thread writer([&] {
        for (size_t at = 0; at < data.size(); at += 1000) {
            unit.peer(0x3ED).write(std::span<const uint8_t>(data).subspan(at, std::min<size_t>(1000, data.size() - at)));
        }
    });
    // The granter alone plays the host after the open; it never holds
    // hostLock while it calls the unit, whose sink takes that lock.
    std::thread granter([&] {
        for (;;) {
            size_t received;
            {
                std::lock_guard<std::mutex> hold(hostLock);
                received = got.size();
            }
            if (received >= data.size()) {
                return;
            }
            if (host.credit < received + 4096) {
                host.grant(static_cast<uint32_t>(received + 4096 - host.credit));
            }
            unit.poll();
            std::this_thread::yield();
        }
    });
    writer.join();
    granter.join();
    unit.stopClockThread();
    EXPECT_EQ(got, data);
}
