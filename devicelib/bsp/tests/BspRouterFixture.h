#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "BspRawPeer.h"
#include "BspTestLink.h"
#include "devicelib/bsp/BspRouter.h"
#include "platform/clock/Clock.h"

namespace devicelib::bsp::testing {

// A live router on a manual clock. advance() steps the clock 1 ms tick by
// tick and returns once the router and timer threads are idle again.
class BspRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        router = BspRouter::acquire();
        ASSERT_NE(router, nullptr);
        // The housekeeping timer's first run only notes the time.
        advanceMs(kBspHousekeepingMs);
    }
    void TearDown() override {
        for (BspConnection* c : connections) {
            // An open connection would wait for the peer's close.
            BspConnection::abort(c);
            BspConnection::destroy(c);
        }
        connections.clear();
        peer.reset();
        link.reset();
        BspRouter::release();
    }

    static void advanceMs(uint64_t ms) { platform::clock::advanceMs(ms); }
    // Returns once the router and timer threads are parked.
    static void settle() { platform::clock::advance(0); }

    // A connection on a free port number (0x1080 for the first).
    BspConnection* connection(int32_t timeoutMs = -1, int32_t heartbeatMs = -1) {
        BspConnection* c = bspCreateConnection();
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(BspLocalNode::bindPort(c, 0), 0);
        BspConnection::setTimeouts(c, timeoutMs, heartbeatMs);
        connections.push_back(c);
        return c;
    }
    void makeLink(int row = 2, uint32_t largest = 512, uint32_t latencyMs = 0) {
        link = std::make_unique<BspTestLink>(&router->runtime, row, largest, latencyMs);
        ASSERT_TRUE(link->routed());
        peer = std::make_unique<BspRawPeer>(*link, uint16_t(0x0300 | 0xED));
    }
    static int32_t state(BspConnection* c) { return c->currentState(); }

    platform::clock::ScopedManual manual{1'000'000'000u};
    BspRouter* router = nullptr;
    std::vector<BspConnection*> connections;
    std::unique_ptr<BspTestLink> link;
    std::unique_ptr<BspRawPeer> peer;
};

}  // namespace devicelib::bsp::testing
