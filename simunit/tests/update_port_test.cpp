#include <gtest/gtest.h>

#include "HostSide.h"
#include "platform/clock/Clock.h"
#include "simunit/SimUnit.h"
#include "simunit/UpdateService.h"

namespace simunit {
namespace {

using namespace hostside;

// The unit's payload bytes towards the host, in order.
Bytes payloadOf(Host& host) {
    Bytes out;
    for (const Seen& s : host.take()) out.insert(out.end(), s.payload.begin(), s.payload.end());
    return out;
}

const Bytes kHandshake = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
const Bytes kQuery = {0xAA, 0, 0, 1};

class UpdatePortTest : public ::testing::Test {
protected:
    platform::clock::ScopedManual manual{0};
    SimUnit unit;
    PortModeService modes{unit.port(1)};
    UpdateService service;
    UpdatePort update{modes, service};
    Host host{unit, 0x1081, 0x3EF};
};

TEST_F(UpdatePortTest, RequestGreetingAndCommandInOnePacket) {
    service.setWidths(1, 4, 2, 2);
    host.connect();
    Bytes all = PortModeService::request(0, 3);
    all.insert(all.end(), kHandshake.begin(), kHandshake.end());
    all.insert(all.end(), kQuery.begin(), kQuery.end());
    host.send(kData, all);
    // The greeting's answer {1, 0, 2} and two bytes, then the query's widths.
    EXPECT_EQ(payloadOf(host), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 4, 2, 2}));
    EXPECT_EQ(modes.mode(), 1);
    EXPECT_EQ(update.handshakes(), 1u);
    EXPECT_EQ(service.commands(), Bytes{1});
}

TEST_F(UpdatePortTest, EveryConnectionStartsWithAGreetingAndTheFirstWidths) {
    service.setWidths(1, 4, 2, 2);
    host.connect();
    host.send(kData, PortModeService::request(0, 3));
    EXPECT_TRUE(payloadOf(host).empty());   // mode 1 answers nothing
    host.send(kData, kHandshake);
    host.send(kData, kQuery);
    payloadOf(host);
    // A command cut by the end of the connection is forgotten.
    host.send(kData, {0xAA, 0, 0, 4, 0x01});
    EXPECT_TRUE(payloadOf(host).empty());

    host.connect();
    host.send(kData, PortModeService::request(0, 3));
    // Without a greeting a command is not one.
    host.send(kData, kQuery);
    EXPECT_TRUE(payloadOf(host).empty());
    EXPECT_EQ(update.badHandshakes(), 0u);   // fewer than 10 bytes so far
    host.send(kData, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(update.badHandshakes(), 1u);
    EXPECT_TRUE(payloadOf(host).empty());
    host.send(kData, kHandshake);
    // Image record 0 asked with the first widths (value width 1): an answer
    // in those widths, since no query came on this connection.
    host.send(kData, {0xAA, 0, 0, 4, 0});
    const Bytes answer = payloadOf(host);
    ASSERT_EQ(answer.size(), 10u + 1 + 4 + 4 * 1 + 4);   // greeting, then state, version, 4 fields, empty table
    EXPECT_EQ(update.handshakes(), 2u);
}

TEST_F(UpdatePortTest, OtherModesReachNoUpdateService) {
    host.connect();
    host.send(kData, PortModeService::request(1, 2));
    payloadOf(host);
    host.send(kData, kHandshake);
    EXPECT_TRUE(payloadOf(host).empty());
    EXPECT_EQ(update.foreignBytes(), kHandshake.size());
    EXPECT_EQ(update.handshakes(), 0u);
}

}  // namespace
}  // namespace simunit
