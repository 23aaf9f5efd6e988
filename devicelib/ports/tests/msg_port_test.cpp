/*
 * Tests the message ports, first for observer bookkeeping and mode rules without a router, then
 * over a simulated unit. The fixture puts one mode service on each port of the unit and builds
 * host ports addressed to them. Time there is simulated, so a call that waits for the unit runs
 * inside whileAdvancing or on a counted thread that stepUntil moves along. Recorder keeps the
 * notifications in their order, and the tests compare these with result codes and with what the
 * service saw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "devicelib/ports/JxMsgPort.h"
#include "devicelib/ports/ReplyLimit.h"
#include "devicelib/usb/testing/UnitOnBus.h"
#include "simunit/PortModeService.h"

namespace devicelib::ports {
namespace {

namespace clk = platform::clock;
using usb::testing::whileAdvancing;

struct Seen {
    std::string name;
    int32_t oldMode = 0;
    int32_t newMode = 0;
};

class Recorder : public IDevicePortObserver {
public:
    void portNotification(IDevicePort*, const char* name, const JxVariant& args) override {
        std::lock_guard<std::mutex> lock(mutex);
        Seen s{name};
        // Notifications such as "Ping" come with an empty variant; their modes stay 0.
        if (args.asDictionary()) {
            s.oldMode = args["oldMode"].toInt32();
            s.newMode = args["newMode"].toInt32();
        }
        seen.push_back(s);
    }
    // Copies the names under the lock, so a test can look at them while another thread is still
    // notifying.
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const Seen& s : seen) {
            out.push_back(s.name);
        }
        return out;
    }
    std::mutex mutex;
    std::vector<Seen> seen;
};

// --- The observer gate ------------------------------------------------------

TEST(MsgPortObservers, DuplicateAddKeepsOneEntryAndRemovingAStrangerChangesNothing) {
    Recorder a, b, stranger;
    JxMsgPort port(7, 0, 0);
    port.addObserver(&a);
    port.addObserver(&b);
    port.addObserver(&a);
    port.removeObserver(&stranger);
    // Three adds, one of them a repeat, and the removal of an unknown observer leave 2 entries.
    EXPECT_EQ(port.observerCount(), 2u);
    port.notifyObservers("Ping", JxVariant());
    EXPECT_EQ(a.names(), std::vector<std::string>{"Ping"});
    EXPECT_EQ(b.names(), std::vector<std::string>{"Ping"});
    port.removeObserver(&a);
    port.notifyObservers("Pong", JxVariant());
    // a was removed before "Pong" and stays at 1 name; b has both.
    EXPECT_EQ(a.names().size(), 1u);
    EXPECT_EQ(b.names().size(), 2u);
    EXPECT_EQ(port.getPortId(), 7);
    EXPECT_EQ(port.changePortMode(2), kPortNotSupported);
    EXPECT_EQ(port.read(nullptr, 1), kPortNotOpen);
}

TEST(MsgPortObservers, WillDestroyReachesObserversStillRegistered) {
    Recorder r;
    {
        // The inner scope destroys the port while r is still registered and alive to receive the
        // call.
        JxMsgPort port(1, 0, 0);
        port.addObserver(&r);
    }
    EXPECT_EQ(r.names(), std::vector<std::string>{"WillDestroy"});
}

// Blocks inside its notification until released.
class Latch : public IDevicePortObserver {
public:
    void portNotification(IDevicePort*, const char*, const JxVariant&) override {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        // Waiting gives up the mutex, so waitEntered() and release() can take it while the
        // notification is parked here. released is not reset, so a later notification would pass
        // straight through.
        cv.wait(lock, [this] { return released; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
};

TEST(MsgPortObservers, ObserverChangeWaitsForRunningNotificationsAndLaterOnesWaitForIt) {
    Latch latch;
    Recorder other;
    JxMsgPort port(1, 0, 0);
    port.addObserver(&latch);
    port.addObserver(&other);
    std::thread notifier([&] { port.notifyObservers("First", JxVariant()); });
    // Without this the removal could come before "First" has begun, and there would be nothing for
    // it to wait behind.
    latch.waitEntered();

    std::atomic<bool> removed{false};
    // A simulation thread of a manual clock, so settle() returns once the
    // remover has either finished or parked behind the notification.
    clk::ScopedManual manual;
    // Announced before the thread is created, since the remover registers itself only once it
    // runs.
    clk::expectSimulationThread();
    std::thread remover([&] {
        clk::SimulationThread simulation(true);
        port.removeObserver(&other);
        removed = true;
    });
    clk::settle();
    EXPECT_FALSE(removed);   // the change is pending behind the running notification
    // The latch was added first and holds the round of notifications before it gets to other.
    EXPECT_TRUE(other.names().empty());
    latch.release();
    notifier.join();
    remover.join();
    EXPECT_TRUE(removed);
    // "First" reached the other observer before it went; nothing after.
    port.removeObserver(&latch);
    port.notifyObservers("Second", JxVariant());
    // The pending removal could not cut "First" short, so other still received it after the
    // release; "Second" came after the removal.
    EXPECT_EQ(other.names(), std::vector<std::string>{"First"});
}

// --- Ports without a router ---------------------------------------------------

TEST(CorvanePortModes, AllowTableRefusesWithoutTraffic) {
    // Precondition of the whole table: with a router the ports could get a connection, and allowed
    // changes would no longer end in a short request.
    ASSERT_EQ(bsp::BspRouter::current(), nullptr);
    struct Case {
        int32_t from, to, result;
    };
    // Allowed changes reach the request, which a port without connection
    // cannot write (-9124); refused ones never get that far.
    const Case cases[] = {
        {2, 2, kPortModeShortRequest}, {2, 3, kPortModeRefused}, {2, 5, kPortModeRefused},
        {5, 5, kPortModeShortRequest}, {5, 4, kPortModeRefused}, {3, 2, kPortModeRefused},
        {3, 4, kPortModeShortRequest}, {4, 3, kPortModeShortRequest}, {1, 4, kPortModeShortRequest},
        {4, 1, kPortModeShortRequest}, {4, 5, kPortModeRefused}, {3, 0, kPortModeRefused},
        {3, 6, kPortModeRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        Recorder r;
        JxCorvaneMsgPort port(c.from, 0, 0x03ED, 4000, 1000);
        port.addObserver(&r);
        // For example, 3 -> 4 passes the table and fails at the write, while 3 -> 2 is refused by
        // the table itself. A change to the same mode, such as 2 -> 2, counts as allowed.
        EXPECT_EQ(port.changePortMode(c.to), c.result);
        // Both kinds of failure leave the port in the mode it was made with.
        EXPECT_EQ(port.getPortId(), c.from);
        // The announcement goes out before the table is consulted, so even a refused change yields
        // "WillChangePortMode", with no "DidChangePortMode" after it.
        ASSERT_EQ(r.seen.size(), 1u);
        EXPECT_EQ(r.seen[0].name, "WillChangePortMode");
        EXPECT_EQ(r.seen[0].oldMode, c.from);
        EXPECT_EQ(r.seen[0].newMode, c.to);
        port.removeObserver(&r);
    }
}

TEST(CorvanePortModes, PortMadeWithoutARouterOpensToNothing) {
    Recorder r;
    JxCorvaneMsgPort port(2, 0, 0x03ED, 4000, 1000);
    port.addObserver(&r);
    EXPECT_EQ(port.getTransport(), nullptr);
    // Success here does not mean that the port is open: without a transport open() returns 0 and
    // isOpen() stays false, so a caller has to check both.
    EXPECT_EQ(port.open(), 0);
    EXPECT_FALSE(port.isOpen());
    uint8_t b[4];
    EXPECT_EQ(port.read(b, 4), kPortNotOpen);
    EXPECT_EQ(port.readExact(b, 4), kPortNotOpen);
    EXPECT_EQ(port.write(b, 4), kPortNotOpen);
    EXPECT_EQ(port.close(), 0);
    EXPECT_TRUE(r.names().empty());
    port.removeObserver(&r);
}

// --- Ports over the simulated unit -------------------------------------------

class PortsOnUnit : public usb::testing::UnitOnBus {
protected:
    void SetUp() override {
        UnitOnBus::SetUp();
        // A fatal assertion in the base SetUp() leaves just that function, so this one must stop
        // by itself before it touches the unit.
        if (HasFatalFailure()) {
            return;
        }
        for (size_t i = 0; i < unit->portCount(); ++i) {
            services.push_back(std::make_unique<simunit::PortModeService>(unit->port(i)));
        }
    }
    void beforeTeardown() override {
        // The ports go before the services that answer them, and with the clock moving, since
        // closing a port may wait for simulated time.
        whileAdvancing([&] { ports.clear(); });
        services.clear();
    }
    // Port i of the unit (0x0BED, 0x0BEF, 0x0BF0 in the host's view).
    JxCorvaneMsgPort& makePort(int32_t mode, size_t i) {
        // The node goes into the high byte and the low byte of the unit's own port address is
        // kept: node 0x0B and low byte 0xED give 0x0BED.
        const uint16_t remote = uint16_t((kUnitNode << 8) | (unit->port(i).address() & 0xFF));
        ports.push_back(std::make_unique<JxCorvaneMsgPort>(mode, 0, remote, 4000, 1000));
        // The reference stays valid when more ports are made, because the vector moves the owning
        // pointers and not the ports.
        return *ports.back();
    }
    // Runs fn while simulated time moves on and hands back its result. Called directly, an fn that
    // waits for a reply or a time-out would have nothing to wake it.
    template <class Fn>
    static int32_t advancing(Fn fn) {
        int32_t rc = 0;
        whileAdvancing([&] { rc = fn(); });
        return rc;
    }

    std::vector<std::unique_ptr<simunit::PortModeService>> services;
    std::vector<std::unique_ptr<JxCorvaneMsgPort>> ports;
};

TEST_F(PortsOnUnit, PortsOpenIntoTheirModesAndKeepTheReply) {
    // Only the first service gets a reply text; it is checked after all three ports are open,
    // which shows that each port keeps its own reply buffer.
    services[0]->setReply(2, {'e', 'd', 'i', 't'});
    const int32_t modes[] = {2, 3, 5};
    for (size_t i = 0; i < 3; ++i) {
        JxCorvaneMsgPort& port = makePort(modes[i], i);
        Recorder r;
        port.addObserver(&r);
        ASSERT_EQ(advancing([&] { return port.open(); }), 0);
        EXPECT_EQ(services[i]->mode(), modes[i]);
        EXPECT_EQ(r.names(), (std::vector<std::string>{"WillOpen", "DidOpen", "WillChangePortMode",
                                                      "DidChangePortMode"}));
        // Opening requests the mode the port was made with, so old and new mode are equal in the
        // notification.
        EXPECT_EQ(r.seen[3].oldMode, modes[i]);
        EXPECT_EQ(r.seen[3].newMode, modes[i]);
        const uint8_t* reply = port.replyBuffer();
        // As read here and in the identity test, the reply has a 16-bit word at 0, another at 2, a
        // 32-bit payload length at 4, and the payload from 8 on.
        EXPECT_EQ(bsp::bspLoad16(reply), 1);
        EXPECT_GT(bsp::bspLoad32(reply + 4), 0u);
        EXPECT_EQ(port.open(), kPortAlreadyOpen);
        port.removeObserver(&r);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ports[0]->replyBuffer() + 8), 4), "edit");
    EXPECT_EQ(unit->unrouted(), 0u);

    // The stream after the request is the service's.
    const uint8_t hello[3] = {1, 2, 3};
    ASSERT_EQ(ports[1]->write(hello, 3), 3);
    std::vector<uint8_t> got;
    whileAdvancing([&] {
        // The stream may arrive in pieces, so parts are collected until 3 bytes are there, with
        // simulated time passing between the looks.
        while (got.size() < 3) {
            auto part = services[1]->takeStream();
            got.insert(got.end(), part.begin(), part.end());
            clk::sleepMs(10);
        }
    });
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PortsOnUnit, IdentityModeThenLibrarianOnTheSameConnection) {
    std::vector<uint8_t> identity(simunit::PortModeService::kIdentitySize);
    for (size_t i = 0; i < identity.size(); ++i) {
        // Each byte differs, 0xC0 up to 0xD7 for 24 bytes, so a shifted or cut payload would not
        // compare equal.
        identity[i] = uint8_t(0xC0 + i);
    }
    services[1]->setReply(4, identity);
    JxCorvaneMsgPort& port = makePort(4, 1);
    ASSERT_EQ(advancing([&] { return port.open(); }), 0);
    EXPECT_EQ(bsp::bspLoad16(port.replyBuffer() + 2), 5);
    EXPECT_EQ(bsp::bspLoad32(port.replyBuffer() + 4), 24u);
    EXPECT_EQ(std::vector<uint8_t>(port.replyBuffer() + 8, port.replyBuffer() + 32), identity);

    ASSERT_EQ(advancing([&] { return port.changePortMode(3); }), 0);
    EXPECT_EQ(port.getPortId(), 3);
    EXPECT_EQ(services[1]->mode(), 3);

    // From 3 the Editor's mode is refused before anything is sent.
    const uint64_t before = unit->port(1).stats().bytesIn;
    // Called without advancing the clock: a refusal is decided on the host and waits for nothing.
    EXPECT_EQ(port.changePortMode(2), kPortModeRefused);
    // Gives a request sent by mistake the time to arrive before the byte count is compared.
    clk::advanceMs(50);
    EXPECT_EQ(unit->port(1).stats().bytesIn, before);
    // One request came from open() and one from the change to mode 3; the refused change added
    // none.
    EXPECT_EQ(services[1]->requests(), 2u);
}

TEST_F(PortsOnUnit, UpdaterModeWaitsForNoReply) {
    JxCorvaneMsgPort& port = makePort(1, 2);
    const uint64_t start = clk::nowMs();
    ASSERT_EQ(advancing([&] { return port.open(); }), 0);
    // Even with no reply to wait for, open() lets at least 50 ms of simulated time pass.
    EXPECT_GE(clk::nowMs() - start, 50u);
    EXPECT_EQ(services[2]->mode(), 1);
    EXPECT_EQ(unit->port(2).stats().bytesOut, 0u) << "the unit answers nothing";
}

TEST_F(PortsOnUnit, FaultyRepliesFailTheModeChange) {
    struct Case {
        simunit::PortModeFault fault;
        int32_t result;
    };
    const Case cases[] = {
        {simunit::PortModeFault::EmptyReply, kPortModeEmptyReply},
        {simunit::PortModeFault::ShortHeader, kPortModeShortReply},
        {simunit::PortModeFault::OversizeReply, kPortModeReplyTooLarge},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        services[i]->setFault(cases[i].fault);
        JxCorvaneMsgPort& port = makePort(i == 2 ? 5 : 2, i);
        Recorder r;
        port.addObserver(&r);
        EXPECT_EQ(advancing([&] { return port.open(); }), cases[i].result);
        // The failed exchange ends the sequence: neither "DidChangePortMode" nor a close
        // notification follows.
        EXPECT_EQ(r.names().back(), "WillChangePortMode");
        port.removeObserver(&r);
    }
}

// A unit that keeps its connection alive but never answers the request: the
// open fails after the reply limit, the port closed, instead of waiting for ever.
TEST_F(PortsOnUnit, UnansweredModeRequestFailsAfterTheReplyLimit) {
    services[0]->setServiceDelayMs(UINT32_MAX);
    JxCorvaneMsgPort& port = makePort(2, 0);
    const uint64_t start = clk::nowMs();
    std::future<int32_t> opened = clk::testing::startCounted([&] { return port.open(); });
    // A zero wait polls the future. A blocking wait on this thread would stop the stepping that
    // lets the open finish.
    auto ended = [&] { return opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Steps of 10 ms, for up to 60 s of simulated time.
    if (!clk::testing::stepUntil(ended, 10, 60'000)) {
        // The read would hold the open for ever: closing sends it back.
        whileAdvancing([&] { port.close(); });
        FAIL() << "the open still waits for the unit";
    }
    const uint64_t took = clk::nowMs() - start;
    EXPECT_EQ(opened.get(), kPortModeNoReply);
    EXPECT_GE(took, uint64_t(kReplyLimitMs));
    EXPECT_LT(took, uint64_t(kReplyLimitMs) + 1000);
    // The request did reach the unit and was taken; just the answer is missing.
    EXPECT_EQ(services[0]->mode(), 2);
    EXPECT_FALSE(port.isOpen());
    uint8_t b;
    EXPECT_EQ(port.read(&b, 1), kPortNotOpen);
}

// An abort from another thread ends an open that waits for a slow unit's
// answer at once, and the port opens no more.
TEST_F(PortsOnUnit, AbortEndsAnOpenUnderWayAndRefusesLaterOnes) {
    constexpr uint32_t kLateMs = 3000;
    services[0]->setServiceDelayMs(kLateMs);
    JxCorvaneMsgPort& port = makePort(2, 0);
    std::future<int32_t> opened = clk::testing::startCounted([&] { return port.open(); });
    // The service taking on mode 2 is the sign that the request has arrived and that open() now
    // waits for the delayed reply.
    ASSERT_TRUE(clk::testing::stepUntil([&] { return services[0]->mode() == 2; }, 10, 10'000));
    const uint64_t asked = clk::nowMs();
    whileAdvancing([&] { port.abort(); });
    auto ended = [&] { return opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(clk::testing::stepUntil(ended, 10, 10'000));
    EXPECT_LT(clk::nowMs() - asked, uint64_t(kLateMs));
    EXPECT_EQ(opened.get(), kPortAborted);
    EXPECT_FALSE(port.isOpen());
    // Taken after the aborted open, so the comparison below shows that the later open() fails
    // without sending another request.
    const uint32_t requests = services[0]->requests();
    EXPECT_EQ(port.open(), kPortAborted);
    EXPECT_EQ(services[0]->requests(), requests);
}

// A unit unplugged while its reply to a mode request is awaited: the open
// fails as the link does, not as a short reply of the unit's.
TEST_F(PortsOnUnit, UnpluggedUnitFailsTheModeExchangeAsLinkLost) {
    constexpr uint32_t kLateMs = 3000;
    services[0]->setServiceDelayMs(kLateMs);
    JxCorvaneMsgPort& waiting = makePort(2, 0);
    std::future<int32_t> opened = clk::testing::startCounted([&] { return waiting.open(); });
    ASSERT_TRUE(clk::testing::stepUntil([&] { return services[0]->mode() == 2; }, 10, 10'000));
    // Partway into the unit's delay, not at the moment it was asked.
    const uint64_t asked = clk::nowMs();
    // One second into a delay of three, so the reply is still outstanding when the unit goes.
    ASSERT_TRUE(clk::testing::stepUntil([&] { return clk::nowMs() - asked >= 1000; }, 10, 10'000));
    face->unplug();
    auto ended = [&] { return opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(clk::testing::stepUntil(ended, 10, 10'000));
    EXPECT_LT(clk::nowMs() - asked, uint64_t(kLateMs));
    EXPECT_EQ(opened.get(), bsp::kBspLinkLost);
}

TEST_F(PortsOnUnit, ReadExactShortOfTheCountIsAnError) {
    JxCorvaneMsgPort& port = makePort(2, 0);
    ASSERT_EQ(advancing([&] { return port.open(); }), 0);
    simunit::BspPeer& peer = unit->port(0);
    ASSERT_EQ(peer.write(std::vector<uint8_t>{1, 2, 3, 4, 5}), 5u);
    // The unit sends 5 bytes and closes, so a read of exactly 8 can't be completed.
    ASSERT_TRUE(peer.close());
    uint8_t buffer[8];
    EXPECT_EQ(advancing([&] { return port.readExact(buffer, 8); }), kPortShortRead);
    // The error replaces the count, but the 5 bytes that did arrive are in the buffer.
    EXPECT_EQ(buffer[4], 5);

    // Registered after the open, so the list below holds the close notifications alone; the second
    // close() adds none.
    Recorder r;
    port.addObserver(&r);
    EXPECT_EQ(advancing([&] { return port.close(); }), 0);
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(r.names(), (std::vector<std::string>{"WillClose", "DidClose"}));
    EXPECT_EQ(port.read(buffer, 1), kPortNotOpen);
    port.removeObserver(&r);
}

TEST_F(PortsOnUnit, UnpluggedUnitEndsReadsAsLinkLost) {
    JxCorvaneMsgPort& port = makePort(5, 2);
    ASSERT_EQ(advancing([&] { return port.open(); }), 0);
    std::future<int32_t> result = clk::testing::startCounted([&] {
        uint8_t b;
        return port.read(&b, 1);
    });
    clk::testing::waitQuiet();   // the reader waits in the connection
    face->unplug();
    auto ended = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Well before the 4 s receive time-out.
    EXPECT_TRUE(clk::testing::stepUntil(ended, 10, 500));
    // A read still waiting ends by its time-out: the test fails instead of hanging.
    clk::testing::stepUntil(ended, 10, 10'000);
    EXPECT_EQ(result.get(), bsp::kBspLinkLost);
}

// As an unplug does: the link fails under a reader parked in the connection
// and the port is destroyed at once, before the woken reader has run. The
// read must be out of the connection before the connection goes.
TEST_F(PortsOnUnit, DestroyWaitsForAReadStillInTheConnection) {
    const uint16_t remote = uint16_t((kUnitNode << 8) | (unit->port(2).address() & 0xFF));
    // Whether the reader or the destruction gets on first is up to the scheduler, so the race is
    // run 40 times.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        auto port = std::make_unique<JxBspMsgPort>(5, 0, remote, 4000, 1000);
        ASSERT_EQ(advancing([&] { return port->open(); }), 0);
        // The reader uses a plain pointer, because port itself is reset on this thread while the
        // read is under way.
        JxBspMsgPort* raw = port.get();
        // 1 is neither of the accepted results, so a read that stored nothing would show up.
        std::atomic<int32_t> result{1};
        clk::expectSimulationThread();
        std::thread reader([&] {
            clk::SimulationThread simulation(true);
            uint8_t b;
            result = raw->read(&b, 1);
        });
        clk::settle();  // parked inside the connection's read
        bsp::BspConnection::abort(static_cast<bsp::BspConnection*>(port->getTransport()));
        port.reset();
        reader.join();
        // Woken by the failure, or by the close that came first.
        EXPECT_TRUE(result.load() == bsp::kBspAborted || result.load() == 0) << result.load();
    }
}

}  // namespace
}  // namespace devicelib::ports
