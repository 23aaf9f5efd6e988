/*
 * Sends a byte stream through a live connection to a peer that echoes it, and compares what comes
 * back. Separate threads connect, write and read with blocking calls, while the test thread steps
 * the manual clock 1 ms at a time until an atomic flag ends its loop. The echo peer works inside
 * the link's callback: it takes in a record, updates the credit in both directions and sends what
 * the host's credit allows. The test runs once without latency and once with 3 ms.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "BspRouterFixture.h"

using namespace devicelib::bsp;
using namespace devicelib::bsp::testing;

namespace {

// A unit port that sends back everything it receives, within the host's
// credit, and grants credit as it takes data in.
class EchoPeer {
public:
    EchoPeer(BspTestLink& link, uint16_t own) : link_(link), own_(own) {
        link_.setPeer([this](const std::vector<uint8_t>& r) { onRecord(r); });
    }
    ~EchoPeer() { link_.setPeer(nullptr); }

private:
    void onRecord(const std::vector<uint8_t>& r) {
        const uint32_t w0 = bspLoad32(&r[0]);
        const bool type2 = (w0 >> 28) == 2;
        const size_t headers = type2 ? 20 : 16;
        const uint16_t host = bspLoad16(&r[4]);
        // Flags and credit sit at the end of either header: from bytes 11 and 12 in the 16-byte
        // one, from 15 and 16 in the 20-byte one.
        const uint8_t flags = r[headers - 5];
        const uint32_t credit = bspLoad32(&r[headers - 4]);
        const size_t payload = (w0 & 0xFFFF) + 8 - headers;
        std::vector<std::vector<uint8_t>> out;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            host_ = host;
            hostCredit_ = credit;
            if (flags & kBspOpen) {
                out.push_back(BspRawPeer::build(kBspOpen | kBspTimeouts, 4096, {}, 512, own_, host_, ++seq_));
            }
            if (payload > 0) {
                consumed_ += uint32_t(payload);
                echo_.insert(echo_.end(), r.begin() + long(headers), r.begin() + long(headers + payload));
            }
            // An echoed data packet carries the new credit as well, so a separate grant is needed
            // only when payload came in and no echo could leave.
            bool granted = payload == 0;
            for (;;) {
                // Credit is a running total, not an increment. With 1000 bytes to echo and room
                // for 600, packets of 496 and 104 go out and 400 bytes wait for a later record.
                const uint32_t room = hostCredit_ - sent_;
                size_t n = std::min<size_t>({echo_.size(), size_t(512 - 16), size_t(room)});
                if (n == 0) {
                    break;
                }
                std::vector<uint8_t> chunk(echo_.begin(), echo_.begin() + long(n));
                echo_.erase(echo_.begin(), echo_.begin() + long(n));
                sent_ += uint32_t(n);
                out.push_back(BspRawPeer::build(kBspData | kBspCredit, consumed_ + 4096, chunk, 0, own_, host_, ++seq_));
                granted = true;
            }
            if (!granted) {
                out.push_back(BspRawPeer::build(kBspCredit, consumed_ + 4096, {}, 0, own_, host_, ++seq_));
            }
            if ((flags & kBspHeartbeat) && out.empty()) {
                out.push_back(BspRawPeer::build(kBspHeartbeat, consumed_ + 4096, {}, 0, own_, host_, ++seq_));
            }
        }
        // Peer callbacks come one at a time, so the order holds.
        for (auto& p : out) {
            link_.sendToHost(std::move(p));
        }
    }

    BspTestLink& link_;
    uint16_t own_;
    std::mutex mutex_;
    uint16_t host_ = 0;
    uint8_t seq_ = 0;
    uint32_t hostCredit_ = 0;
    uint32_t sent_ = 0;
    uint32_t consumed_ = 0;
    std::deque<uint8_t> echo_;
};

class BspConcurrencyTest : public BspRouterTest, public ::testing::WithParamInterface<uint32_t> {};

}  // namespace

// Reader, writer, pump, tick and receive all at once, with the clock moving
// under them; the stream must come back whole and in order.
TEST_P(BspConcurrencyTest, EchoedStreamSurvivesEverythingAtOnce) {
    makeLink(2, 512, GetParam());
    // The link holds one peer callback and the raw peer's destructor clears it, so that peer has
    // to go before the echo peer sets its own.
    peer.reset();
    EchoPeer echo(*link, 0x03ED);
    BspConnection* c = connection(4000, 1000);
    std::atomic<bool> connected{false};
    std::atomic<bool> done{false};
    std::atomic<int32_t> connectResult{1};
    // Opener, writer and reader count for the clock: each step waits until
    // they wait in it, so no time-out passes while the machine holds them.
    platform::clock::expectSimulationThread();
    std::thread opener([&] {
        platform::clock::SimulationThread simulation(true);
        connectResult = BspConnection::connect(c, 0x0BED);
        // Set even if connect() failed, so the loop below ends and the result is checked after the
        // join.
        connected = true;
    });
    while (!connected) {
        advanceMs(1);
    }
    opener.join();
    ASSERT_EQ(connectResult.load(), 0);

    constexpr size_t kTotal = 48 * 1024;
    std::vector<uint8_t> data(kTotal);
    for (size_t i = 0; i < kTotal; ++i) {
        // i * 13 alone repeats after 256 bytes; adding i >> 9 makes a misplaced 512-byte block
        // show, as byte 0 is 0 and byte 512 is 1.
        data[i] = uint8_t(i * 13 + (i >> 9));
    }
    std::vector<uint8_t> got;
    std::atomic<int32_t> writeError{0}, readError{0};
    platform::clock::expectSimulationThread();
    std::thread writer([&] {
        platform::clock::SimulationThread simulation(true);
        for (size_t at = 0; at < kTotal;) {
            // Sizes vary from 777 to 2276 until the remainder is smaller: full writes take 777,
            // 1554, then 1608 bytes. A short write moves on by what was taken.
            const int32_t n = int32_t(std::min<size_t>(777 + at % 1500, kTotal - at));
            const int32_t rc = c->ops->write(c, data.data() + at, n);
            if (rc <= 0) {
                writeError = rc;
                return;
            }
            at += size_t(rc);
        }
    });
    platform::clock::expectSimulationThread();
    std::thread reader([&] {
        platform::clock::SimulationThread simulation(true);
        std::vector<uint8_t> buf(3000);
        while (got.size() < kTotal) {
            // Reads ask for 1 to 2999 bytes, within the 3000 of buf; full reads go 1, 2, 4, 8.
            const int32_t want = int32_t(std::min<size_t>(1 + got.size() % 2999, kTotal - got.size()));
            const int32_t rc = c->ops->read(c, buf.data(), want);
            if (rc <= 0) {
                readError = rc;
                break;
            }
            got.insert(got.end(), buf.begin(), buf.begin() + rc);
        }
        // Reached after a read error too, so the clock loop below ends either way.
        done = true;
    });
    while (!done) {
        advanceMs(1);
    }
    writer.join();
    reader.join();
    EXPECT_EQ(writeError.load(), 0);
    EXPECT_EQ(readError.load(), 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(state(c), kBspOpened);
}

INSTANTIATE_TEST_SUITE_P(Latency, BspConcurrencyTest, ::testing::Values(0u, 3u));
