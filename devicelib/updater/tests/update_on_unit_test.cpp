// A whole firmware update over the device stack: a message port in mode 1,
// its BSP connection, the router and the bulk channel on the simulated bus,
// to the simulated unit's update service behind its port-mode service->
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <tuple>

#include "devicelib/updater/testing/ImageBytes.h"
#include "devicelib/ports/JxMsgPort.h"
#include "devicelib/updater/ImageArchive.h"
#include "devicelib/updater/UpdateDevice.h"
#include "devicelib/updater/UpdateEngines.h"
#include "devicelib/updater/UpdateHandshake.h"
#include "devicelib/usb/testing/UnitOnBus.h"
#include "platform/threads/Mutex.h"
#include "simunit/PortModeService.h"
#include "simunit/UpdateService.h"

namespace {

using namespace imagebytes;
namespace clk = platform::clock;
using devicelib::bsp::BspConnection;
using devicelib::ports::JxCorvaneMsgPort;
using devicelib::usb::testing::whileAdvancing;

constexpr uint32_t kUnitDeviceId = 0x210007;
// Far beyond any wait of a run; only how long a state may take before it
// counts as never coming.
constexpr uint64_t kSimulatedMinuteMs = 60'000;

struct ArchiveImage {
    uint32_t id;
    uint32_t wordSize;
    uint32_t wordCount;
};

JxUUE::ImageArchive makeArchive(std::initializer_list<ArchiveImage> images) {
    JxUUE::ImageArchive a;
    a.nodes.push_back(std::make_unique<JxUUE::ImageArchive::Node>());
    for (const ArchiveImage& spec : images) {
        auto im = std::make_unique<JxUUE::ImageArchive::Image>();
        im->id = spec.id;
        im->version = 9;
        im->type = JxUUE::kImageType_MainCode;
        im->wordSize = spec.wordSize;
        im->wordCount = spec.wordCount;
        im->words.resize(size_t(spec.wordSize) * spec.wordCount);
        for (size_t i = 0; i < im->words.size(); ++i) im->words[i] = uint8_t(i * 7 + spec.id + (i >> 8));
        a.nodes[0]->images.push_back(std::move(im));
    }
    return a;
}

// An image file as the device object hands it over: two payload ranges, the
// archive in the first.
Bytes imageFileWith(JxUUE::ImageArchive& archive) {
    OutStreamGlue out;
    archive.write(out);
    const Bytes bytes = out.bytes();
    Bytes payload = bytes;
    payload.resize(payload.size() + 32, 0xEE);
    Bytes body = chunk("HEAD", head(kUnitDeviceId, 0, uint32_t(payload.size())));
    append(body, chunk("dinf", dinf(0, 0, 0, uint32_t(bytes.size()))));
    append(body, chunk("dinf", dinf(0, 0, uint32_t(bytes.size()), 32)));
    append(body, chunk("data", payload));
    return form("JxFF", body);
}

struct UnitCalls {
    std::mutex mutex;
    std::vector<std::tuple<int32_t, float, int32_t>> calls;
    static void callback(int32_t state, float progress, int32_t error, void* user) {
        auto* c = static_cast<UnitCalls*>(user);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->calls.push_back({state, progress, error});
    }
};

class UpdateOnUnit : public devicelib::usb::testing::UnitOnBus {
protected:
    void SetUp() override {
        UnitOnBus::SetUp();
        if (HasFatalFailure()) return;
        modes = std::make_unique<simunit::PortModeService>(unit->port(1));
        freshService();
    }
    // A unit whose update service has seen nothing yet.
    void freshService() {
        updatePort.reset();
        service = std::make_unique<simunit::UpdateService>();
        updatePort = std::make_unique<simunit::UpdatePort>(*modes, *service);
    }
    void beforeTeardown() override {
        whileAdvancing([&] { port.reset(); });
        updatePort.reset();
        modes.reset();
    }
    // Port B of the unit in mode 1. Time-outs stay off: the engine's thread
    // is not one the clock waits for, so clock time may run ahead of it.
    JxCorvaneMsgPort& openPort() {
        const uint16_t remote = uint16_t((kUnitNode << 8) | (unit->port(1).address() & 0xFF));
        port = std::make_unique<JxCorvaneMsgPort>(1, 0, remote, 0, 0);
        int32_t rc = -1;
        whileAdvancing([&] { rc = port->open(); });
        EXPECT_EQ(rc, 0);
        return *port;
    }
    int32_t handshake() {
        int32_t rc = 0;
        whileAdvancing([&] { rc = JxUUE::updateHandshake(port.get()); });
        return rc;
    }
    int32_t connectionState() { return static_cast<BspConnection*>(port->getTransport())->currentState(); }
    // Starts the engine on its own thread and waits for its outcome.
    void runEngine(const Bytes& file, UnitCalls& calls) {
        JxBspUpdateEngine engine(kUnitDeviceId, ~0u);
        engine.setExpectedRecords(2);
        int32_t rc = -1;
        whileAdvancing(
            [&] {
                rc = engine.start(port.get(), UnitCalls::callback, &calls, file.data(), uint32_t(file.size()));
                engine.joinThread();
            },
            1, false);
        EXPECT_EQ(rc, 0);
        // The run stops watching the port it leaves.
        EXPECT_EQ(port->observerCount(), 0u);
    }

    std::unique_ptr<simunit::PortModeService> modes;
    std::unique_ptr<simunit::UpdateService> service;
    std::unique_ptr<simunit::UpdatePort> updatePort;
    std::unique_ptr<JxCorvaneMsgPort> port;
};

TEST_F(UpdateOnUnit, WholeUpdateThroughPortModeOne) {
    const struct {
        uint8_t countWidth;
        uint8_t valueWidth;
    } widths[] = {{4, 1}, {2, 2}, {3, 4}};
    for (const auto& w : widths) {
        SCOPED_TRACE(testing::Message() << "count width " << int(w.countWidth) << ", value width "
                                        << int(w.valueWidth));
        freshService();
        service->setWidths(1, 4, w.countWidth, w.valueWidth);
        service->setNegotiation(1, 64, {{1, {1, 0x40}}});
        // Device images 0 (32-bit words), 1 (never written) and 2 (16-bit).
        simunit::UnitImage main;
        main.wordSize = 4;
        simunit::UnitImage locked;
        locked.state = 3;
        simunit::UnitImage small;
        small.wordSize = 2;
        for (uint32_t i = 0; i < 3; ++i) service->addImage(i == 0 ? main : i == 1 ? locked : small);

        JxUUE::ImageArchive archive = makeArchive({{0, 4, 300}, {1, 4, 10}, {2, 2, 101}});
        const Bytes file = imageFileWith(archive);
        const uint64_t before = clk::nowMs();
        openPort();
        EXPECT_GE(clk::nowMs() - before, 50u);   // the updater answers nothing; the host waits
        EXPECT_EQ(modes->mode(), 1);
        ASSERT_EQ(handshake(), 0);

        UnitCalls calls;
        runEngine(file, calls);

        ASSERT_FALSE(calls.calls.empty());
        EXPECT_EQ(std::get<0>(calls.calls.front()), 1);
        EXPECT_EQ(std::get<0>(calls.calls.back()), 5);
        EXPECT_EQ(std::get<2>(calls.calls.back()), 0);
        float last = 0;
        size_t progress = 0;
        for (size_t i = 1; i + 1 < calls.calls.size(); ++i) {
            EXPECT_EQ(std::get<0>(calls.calls[i]), 2);
            EXPECT_GE(std::get<1>(calls.calls[i]), last);
            last = std::get<1>(calls.calls[i]);
            ++progress;
        }
        // Two images of 5 and 2 chunks, each starting from 0.
        EXPECT_EQ(progress, 2u + 5u + 2u);
        EXPECT_FLOAT_EQ(last, 1.0f);

        const simunit::UnitImage got0 = service->image(0);
        const simunit::UnitImage got1 = service->image(1);
        const simunit::UnitImage got2 = service->image(2);
        EXPECT_EQ(got0.words, archive.nodes[0]->images[0]->words);
        EXPECT_EQ(got0.chunks, 5u);
        EXPECT_TRUE(got0.ended);
        EXPECT_EQ(got1.chunks, 0u);
        EXPECT_EQ(got2.words, archive.nodes[0]->images[2]->words);
        EXPECT_TRUE(got2.ended);
        EXPECT_EQ(service->sumMismatches(), 0u);
        EXPECT_TRUE(service->finished());
        // Query, information, begin, the three image records, then per
        // image negotiate, start, the chunks and end; finish last.
        const std::vector<uint8_t> expected = {1, 3, 2, 4, 4, 4, 5, 6, 7, 7, 7, 7, 7, 9, 5, 6, 7, 7, 9, 10};
        EXPECT_EQ(service->commands(), expected);
        EXPECT_EQ(updatePort->handshakes(), 1u);
        EXPECT_EQ(updatePort->foreignBytes(), 0u);
        EXPECT_EQ(updatePort->badHandshakes(), 0u);
        // A successful run ends the connection.
        EXPECT_EQ(connectionState(), devicelib::bsp::kBspClosed);
        whileAdvancing([&] { port->close(); });
    }
}

TEST_F(UpdateOnUnit, UnitFailureEndsTheRunAndLeavesTheConnection) {
    const struct {
        const char* name;
        std::function<void(simunit::UpdateService&)> fault;
        int32_t error;
    } cases[] = {
        {"negative chunk result", [](simunit::UpdateService& s) { s.failCommand(7, -5); }, -5},
        {"damaged chunk", [](simunit::UpdateService& s) { s.damageChunk(1); }, simunit::UpdateService::kSumMismatch},
        {"start refused", [](simunit::UpdateService& s) { s.failCommand(6, -7); }, -7},
        {"image declined", [](simunit::UpdateService& s) { s.setNegotiation(0, 64); },
         int32_t(JxUUE::kResultDeclined)},
    };
    for (const auto& c : cases) {
        freshService();
        service->setWidths(1, 4, 4, 4);
        simunit::UnitImage main;
        main.wordSize = 4;
        service->addImage(main);
        c.fault(*service);
        JxUUE::ImageArchive archive = makeArchive({{0, 4, 100}});
        const Bytes file = imageFileWith(archive);
        openPort();
        ASSERT_EQ(handshake(), 0) << c.name;
        UnitCalls calls;
        runEngine(file, calls);
        ASSERT_FALSE(calls.calls.empty()) << c.name;
        const int32_t last = std::get<0>(calls.calls.back());
        // The unit declining the image counts as a cancelled run.
        EXPECT_EQ(last, c.error == int32_t(JxUUE::kResultDeclined) ? 3 : 4) << c.name;
        EXPECT_EQ(std::get<2>(calls.calls.back()), c.error) << c.name;
        EXPECT_FALSE(service->finished()) << c.name;
        EXPECT_FALSE(service->image(0).ended) << c.name;
        EXPECT_EQ(connectionState(), devicelib::bsp::kBspOpened) << c.name;
        EXPECT_EQ(unit->port(1).state(), simunit::BspPeerState::Open) << c.name;
        whileAdvancing([&] { port->close(); });
    }
}

TEST_F(UpdateOnUnit, HandshakeAnswers) {
    const struct {
        const char* name;
        size_t payload;
        int32_t result;
    } cases[] = {
        {"two bytes", 2, 0},
        {"empty", 0, JxUUE::kHandshakeReplyFailed},
        {"one byte", 1, JxUUE::kHandshakeReplyFailed},
        {"three bytes", 3, JxUUE::kHandshakeReplyFailed},
        {"beyond the reply room", 57, JxUUE::kHandshakeReplyFailed},
    };
    for (const auto& c : cases) {
        updatePort->setHandshakePayload(Bytes(c.payload, 0x11));
        openPort();
        EXPECT_EQ(handshake(), c.result) << c.name;
        whileAdvancing([&] { port->close(); });
    }
    EXPECT_EQ(updatePort->handshakes(), 5u);
    // A port that is not open sends nothing.
    EXPECT_EQ(JxUUE::updateHandshake(port.get()), JxUUE::kHandshakeWriteFailed);
    EXPECT_EQ(JxUUE::updateHandshake(nullptr), JxUUE::kHandshakeWriteFailed);
    EXPECT_EQ(updatePort->handshakes(), 5u);
}

// A unit that keeps the connection alive but never answers the greeting:
// the handshake gives up after the reply's time limit, as a service request
// would, and leaves the port closed so no read stays blocked on it.
TEST_F(UpdateOnUnit, AnUnansweredHandshakeFailsAfterTheReplyLimit) {
    updatePort.reset();
    openPort();
    const uint64_t started = clk::nowMs();
    EXPECT_EQ(handshake(), JxUUE::kHandshakeReplyFailed);
    const uint64_t took = clk::nowMs() - started;
    EXPECT_GE(took, uint64_t(JxUUE::kHandshakeReplyTimeoutMs));
    EXPECT_LT(took, uint64_t(JxUUE::kHandshakeReplyTimeoutMs) + 1000);
    EXPECT_FALSE(port->isOpen());
    // The greeting did reach the unit: it is the answer that never came.
    EXPECT_FALSE(modes->takeStream().empty());

    // An answer within the limit is taken, and the port stays open.
    freshService();
    openPort();
    EXPECT_EQ(handshake(), 0);
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(updatePort->handshakes(), 1u);
}

// A callback that stops the engine at its n-th progress report until the
// test opens the gate: the spot where an unplug can come between two chunks.
struct GatedCalls : UnitCalls {
    std::condition_variable cv;
    size_t stopAt = 3;
    size_t reports = 0;
    bool stopped = false;
    bool open = false;
    static void callback(int32_t state, float progress, int32_t error, void* user) {
        auto* c = static_cast<GatedCalls*>(user);
        std::unique_lock<std::mutex> lock(c->mutex);
        c->calls.push_back({state, progress, error});
        if (state == 2 && ++c->reports == c->stopAt) {
            c->stopped = true;
            c->cv.notify_all();
            c->cv.wait(lock, [c] { return c->open; });
        }
    }
};

// As an unplug in the middle of an update: the device retires and deletes
// the port the engine writes through while the engine is between two
// chunks. The engine must not go back into the freed connection.
TEST_F(UpdateOnUnit, PortDeletedBetweenTwoChunks) {
    service->setWidths(1, 4, 4, 4);
    simunit::UnitImage main;
    main.wordSize = 4;
    service->addImage(main);
    service->setNegotiation(1, 16);
    JxUUE::ImageArchive archive = makeArchive({{0, 4, 200}});
    const Bytes file = imageFileWith(archive);
    openPort();
    ASSERT_EQ(handshake(), 0);

    GatedCalls calls;
    JxBspUpdateEngine engine(kUnitDeviceId, ~0u);
    engine.setExpectedRecords(2);
    int32_t rc = -1;
    whileAdvancing([&] { rc = engine.start(port.get(), GatedCalls::callback, &calls, file.data(),
                                           uint32_t(file.size())); }, 1, false);
    ASSERT_EQ(rc, 0);
    {
        std::unique_lock<std::mutex> lock(calls.mutex);
        calls.cv.wait(lock, [&] { return calls.stopped; });
    }
    const size_t chunksBefore = service->image(0).chunks;
    whileAdvancing([&] {
        port->retire();
        port.reset();
    });
    {
        std::lock_guard<std::mutex> lock(calls.mutex);
        calls.open = true;
        calls.cv.notify_all();
    }
    whileAdvancing([&] { engine.joinThread(); }, 1, false);

    ASSERT_FALSE(calls.calls.empty());
    EXPECT_EQ(std::get<0>(calls.calls.back()), 4);
    EXPECT_EQ(std::get<2>(calls.calls.back()), kEngineNoConnection);
    EXPECT_EQ(service->image(0).chunks, chunksBefore);
    EXPECT_FALSE(service->finished());
}

// A port whose n-th pin stops at a gate the test opens: the engine holds the
// pin there and goes into the connection next. The gate waits on the clock,
// so a stepping test sees the engine parked there.
class UnitGatedPinPort : public JxCorvaneMsgPort {
public:
    UnitGatedPinPort(uint16_t remote, int stopAt) : JxCorvaneMsgPort(1, 0, remote, 0, 0), stopAt_(stopAt) {}
    void pin() override {
        JxCorvaneMsgPort::pin();
        std::unique_lock<std::mutex> lock(mutex);
        if (++pins == stopAt_) {
            stopped = true;
            clk::waitUntil(cv, lock, clk::kNever, [this] { return open; });
        }
    }
    bool atGate() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopped;
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        clk::notifyAll(cv);
    }
    std::mutex mutex;
    std::condition_variable cv;
    int pins = 0;
    bool stopped = false;
    bool open = false;

private:
    int stopAt_;
};

// As an unplug that meets the engine inside the connection, with the
// device's removal holding the lock the engine's last callback takes (the
// device closes its connection from that callback). The removal waits for
// the engine to leave the port, and the engine gives its pin back before it
// calls back, so neither waits for the other.
TEST_F(UpdateOnUnit, RemovalMeetsTheEnginesLastCallback) {
    service->setWidths(1, 4, 4, 4);
    simunit::UnitImage main;
    main.wordSize = 4;
    service->addImage(main);
    service->setNegotiation(1, 16);
    JxUUE::ImageArchive archive = makeArchive({{0, 4, 32}});
    const Bytes file = imageFileWith(archive);
    const uint16_t remote = uint16_t((kUnitNode << 8) | (unit->port(1).address() & 0xFF));
    // Two chunks, each reported: the fourth pin is the last, taken after the
    // last report, so the run calls back next only when it ends.
    auto gated = std::make_unique<UnitGatedPinPort>(remote, 4);
    UnitGatedPinPort* raw = gated.get();
    port = std::move(gated);
    int32_t rc = -1;
    whileAdvancing([&] { rc = port->open(); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(handshake(), 0);

    struct Removal {
        platform::Mutex lock;  // the device's own, held across the removal; waits on the clock
        std::atomic<bool> gone{false};
        std::atomic<bool> ended{false};
        bool goneAtLastCallback = false;
        UnitCalls calls;
    } removal;
    auto callback = [](int32_t state, float progress, int32_t error, void* user) {
        auto* r = static_cast<Removal*>(user);
        if (state >= 3) {
            r->lock.lock();
            r->goneAtLastCallback = r->gone.load();
            r->lock.unlock();
        }
        UnitCalls::callback(state, progress, error, &r->calls);
        if (state >= 3) r->ended = true;
    };
    // Hears the port's end before the engine does (observers hear in the
    // order they came), while the engine still waits at the gate. The removal
    // then waits for the engine's lock, outside the clock, until the gate
    // opens: it counts as running again only once the engine has heard.
    struct Announced : devicelib::ports::IDevicePortObserver {
        std::atomic<bool> seen{false};
        void portNotification(devicelib::ports::IDevicePort*, const char* name, const JxVariant&) override {
            if (std::strcmp(name, "WillDestroy") != 0) return;
            seen = true;
            clk::setCountedAwake(false);
        }
    } announced;
    struct HeardByTheEngine : devicelib::ports::IDevicePortObserver {
        void portNotification(devicelib::ports::IDevicePort*, const char* name, const JxVariant&) override {
            if (std::strcmp(name, "WillDestroy") != 0) return;
            clk::setCountedAwake(true);
            clk::markAwake();
        }
    } heard;
    raw->addObserver(&announced);
    JxBspUpdateEngine engine(kUnitDeviceId, ~0u);
    engine.setExpectedRecords(2);
    whileAdvancing([&] { rc = engine.start(port.get(), callback, &removal, file.data(), uint32_t(file.size())); },
                   1, false);
    ASSERT_EQ(rc, 0);
    raw->addObserver(&heard);
    ASSERT_TRUE(clk::testing::stepUntil([&] { return raw->atGate(); }, 1, kSimulatedMinuteMs))
        << "the engine never took its last pin";
    std::future<void> device = clk::testing::startCounted([&] {
        removal.lock.lock();
        port->retire();
        port.reset();
        removal.gone = true;
        removal.lock.unlock();
    });
    // The gate opens only once the removal has closed the port and holds the
    // device's lock, so the engine's next step meets a retired port and its
    // last callback meets the removal.
    EXPECT_TRUE(clk::testing::stepUntil([&] { return announced.seen.load(); }, 1, kSimulatedMinuteMs))
        << "the removal never announced the port's end";
    EXPECT_FALSE(removal.gone.load());  // the engine still holds the port
    raw->openGate();
    if (!clk::testing::stepUntil([&] { return removal.gone.load() && removal.ended.load(); }, 1,
                                 kSimulatedMinuteMs)) {
        ADD_FAILURE() << "the removal and the engine wait for each other";
        std::abort();
    }
    device.get();
    whileAdvancing([&] { engine.joinThread(); }, 1, false);

    EXPECT_TRUE(removal.goneAtLastCallback);
    ASSERT_FALSE(removal.calls.calls.empty());
    EXPECT_EQ(std::get<0>(removal.calls.calls.back()), 4);
    EXPECT_NE(std::get<2>(removal.calls.calls.back()), 0);
    EXPECT_FALSE(service->finished());
}

}  // namespace
