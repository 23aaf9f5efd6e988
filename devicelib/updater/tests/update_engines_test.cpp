/*
 * Runs two firmware update engines against simulated units and checks the result codes, the
 * reported states and the data that arrives. Both take the same container: a header with a device
 * id, ranges into the payload, and the payload. The DFU engine sends the second range in blocks
 * over a USB control port, on the caller's thread or a pool thread; the BSP engine takes an
 * archive from the first range and sends it through a connection's operations. Some DFU tests
 * delete or watch the port during a run, with gates that fix the order of events between threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "devicelib/updater/testing/ImageBytes.h"
#include "devicelib/updater/ImageArchive.h"
#include "devicelib/updater/UpdateEngines.h"
#include "platform/clock/Clock.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "simunit/DfuBootLoader.h"
#include "simunit/UpdateService.h"
#include "testsupport/Eventually.h"

using namespace imagebytes;
using namespace devicelib::control;
namespace clk = platform::clock;
using devicelib::bsp::BspConnection;

namespace {

constexpr uint32_t kDeviceId = 0x1234;

// An image file for device id with payload ranges given as {offset, length}.
Bytes fileFor(uint32_t id, const Bytes& payload, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    // Each range becomes one dinf chunk, its offset counted from the start of the payload. The DFU
    // engine downloads the second range and the BSP engine the first, so their order in the list
    // matters.
    Bytes body = chunk("HEAD", head(id, 0, uint32_t(payload.size())));
    for (auto [offset, length] : ranges) append(body, chunk("dinf", dinf(0, 0, offset, length)));
    append(body, chunk("data", payload));
    return form("JxFF", body);
}

// Keeps the reports in plain vectors without a lock, so tests read them after run() or join() has
// returned. It also remembers the thread of the last state report, which tells a run in place from
// one on the pool.
struct RecordingListener : UpdateEngineListener {
    std::vector<int32_t> states;
    std::vector<float> progresses;
    std::thread::id thread;
    void state(int32_t s, int32_t) override {
        states.push_back(s);
        thread = std::this_thread::get_id();
    }
    void progress(float f) override { progresses.push_back(f); }
};

class DfuEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.plug(loader.device());
        // The unit is plugged in and the record filled before the port is created and opened,
        // because the port reaches the record through ref.
        record.vid = simunit::DfuBootLoader::kVendorId;
        record.pid = simunit::DfuBootLoader::kProductId;
        ASSERT_EQ(port.createEndpointItf(), 0);
        ASSERT_EQ(port.open(), 0);
        engine.setDfuAttributes(0x0B, 64, 0);   // download, upload, will detach
        engine.setListener(&listener);
        engine.setControlPort(&port);
        payload.resize(200);
        // Each byte equals its own offset, so a block taken from the wrong place shows up in the
        // comparison.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
    }
    int32_t runWith(const Bytes& file) {
        engine.setImage(file.data(), uint32_t(file.size()));
        return engine.run();
    }

    // Declaration order matters: members are destroyed in reverse, so the engine goes before the
    // listener and port it points to, and the port before ref and the bus.
    platform::usbsim::Bus bus;
    platform::usb::ScopedSimulatedBus scopedBus{bus};
    clk::ScopedDiscrete discrete;
    clk::SimulationThread simulation;
    simunit::DfuBootLoader loader;
    UsbDeviceRecord record;
    DeviceDescriptorRef ref{kDescriptorUsb, &record};
    JxUsbControlEndpointMsgPort port{kEndpointLibUsb, 0, 0, &ref};
    RecordingListener listener;
    JxDfuUpdateEngine engine{kDeviceId, 0xFFFF, 64};
    Bytes payload;
};

// The id 0x51234 masked with 0xFFFF is 0x1234, so the file is accepted. From offset 20, 130 bytes
// make blocks of 64, 64 and 2, and an empty block closes the download. The first range leaves no
// trace in the image.
TEST_F(DfuEngineTest, DownloadsTheSecondRangeInBlocks) {
    loader.setBusyPolls(2);
    loader.setPollTimeoutMs(5);
    const uint64_t start = clk::nowNs();
    // The header's id differs only outside the mask.
    ASSERT_EQ(runWith(fileFor(kDeviceId | 0x50000, payload, {{0, 10}, {20, 130}})), 0);
    EXPECT_EQ(loader.blockSizes(), (std::vector<uint16_t>{64, 64, 2, 0}));
    EXPECT_EQ(loader.image(), Bytes(payload.begin() + 20, payload.begin() + 150));
    EXPECT_EQ(listener.states, (std::vector<int32_t>{1, 6}));
    EXPECT_EQ(listener.progresses.back(), 100.0f);
    EXPECT_EQ(loader.clearRequests(), 0u);
    // Two busy answers and the final one make three polls per block; three blocks at 5 ms a poll
    // give at least 45 ms.
    EXPECT_GE(clk::nowNs() - start, 3 * 3 * 5'000'000ull);   // every status answer's poll time-out was waited
}

TEST_F(DfuEngineTest, StartRunsTheDownloadOnAPoolThread) {
    loader.setBusyPolls(1);
    loader.setPollTimeoutMs(5);
    const Bytes file = fileFor(kDeviceId, payload, {{0, 10}, {20, 130}});
    ASSERT_EQ(engine.start(&port, file.data(), uint32_t(file.size())), 0);
    EXPECT_EQ(engine.join(), 0);
    EXPECT_EQ(loader.blockSizes(), (std::vector<uint16_t>{64, 64, 2, 0}));
    EXPECT_EQ(loader.image(), Bytes(payload.begin() + 20, payload.begin() + 150));
    EXPECT_EQ(listener.states, (std::vector<int32_t>{1, 6}));
    EXPECT_NE(listener.thread, std::this_thread::get_id());
}

TEST_F(DfuEngineTest, ManifestationTolerantDeviceIsWaitedForAndReset) {
    // In the DFU attribute byte 0x05 means download plus manifestation tolerant. Such a device can
    // still answer after the last block, so the engine polls it through manifestation and then
    // issues one reset.
    engine.setDfuAttributes(0x05, 64, 0);
    loader.setManifestPolls(3);
    ASSERT_EQ(runWith(fileFor(kDeviceId, payload, {{0, 1}, {0, 64}})), 0);
    EXPECT_EQ(loader.resets(), 1u);
    EXPECT_EQ(loader.state(), simunit::DfuBootLoader::kIdle);
}

TEST_F(DfuEngineTest, Failures) {
    const Bytes good = fileFor(kDeviceId, payload, {{0, 1}, {0, 100}});
    struct Case {
        const char* name;
        std::function<void()> setup;
        Bytes file;
        int32_t result;
        // Clear-status requests the engine itself is expected to send.
        uint32_t clears;
    };
    // The range row ends at 150 + 51 = 201, one byte past the 200-byte payload. One record is
    // refused just as three are, since the engine wants exactly two.
    const Case cases[] = {
        {"other device", [] {}, fileFor(kDeviceId + 1, payload, {{0, 1}, {0, 100}}), -9211, 0},
        {"one record", [] {}, fileFor(kDeviceId, payload, {{0, 100}}), -9211, 0},
        {"three records", [] {}, fileFor(kDeviceId, payload, {{0, 1}, {0, 100}, {0, 2}}), -9211, 0},
        {"range past the payload", [] {}, fileFor(kDeviceId, payload, {{0, 1}, {150, 51}}), -9211, 0},
        {"stays busy", [this] { loader.setStayBusy(true); }, good, -9209, 1},
        {"bad block status", [this] { loader.setBlockStatus(3); }, good, -9209, 1},
        {"status stalls", [this] { loader.device()->injectFault(0, {platform::usbsim::Fault::Stall, 0, 0, 1});
                                   loader.setBusyPolls(0); }, good, -9108, 0},
        {"silent manifestation", [this] { engine.setDfuAttributes(0x05, 64, 0);
                                          loader.setSilentInManifestation(true); }, good, -9302, 1},
        {"silent manifestation, lenient", [this] { engine.setDfuAttributes(0x05, 64, 0);
                                                   engine.setLenientManifestation(true);
                                                   loader.setSilentInManifestation(true); }, good, 0, 0},
        {"no download", [this] { engine.setDfuAttributes(0x0A, 64, 0); }, good, -3, 0},
    };
    for (const Case& c : cases) {
        loader.setStayBusy(false);
        loader.setBlockStatus(0);
        loader.setSilentInManifestation(false);
        engine.setDfuAttributes(0x0B, 64, 0);
        engine.setLenientManifestation(false);
        // Back to dfuIDLE between cases.
        const uint32_t before = loader.clearRequests();
        port.controlTransfer(4, kRequestClass, kDirectionNoData, kRecipientInterface, 0, 0, nullptr, 0);
        c.setup();
        listener.states.clear();
        EXPECT_EQ(runWith(c.file), c.result) << c.name;
        EXPECT_EQ(loader.clearRequests() - before - 1, c.clears) << c.name;
        EXPECT_EQ(listener.states.back(), c.result < 0 ? 5 : 6) << c.name;
    }
}

// A null port, a null image and a length of zero get -4 from start(). Calling run() without a port
// still reports state 1 first, so the listener sees a beginning and an end even then.
TEST_F(DfuEngineTest, StartRefusals) {
    EXPECT_EQ(engine.start(nullptr, payload.data(), 1), -4);
    EXPECT_EQ(engine.start(&port, nullptr, 1), -4);
    EXPECT_EQ(engine.start(&port, payload.data(), 0), -4);
    JxDfuUpdateEngine noPort(kDeviceId, ~0u, 64);
    noPort.setListener(&listener);
    listener.states.clear();
    EXPECT_EQ(noPort.run(), -1);
    EXPECT_EQ(listener.states, (std::vector<int32_t>{1, 5}));
}

// A listener that stops the engine at its n-th progress report until the
// test opens the gate: the spot where an unplug can come between two blocks.
struct GatedListener : UpdateEngineListener {
    std::mutex mutex;
    std::condition_variable cv;
    size_t stopAt = 2;
    size_t reports = 0;
    bool stopped = false;
    bool open = false;
    std::vector<int32_t> states;
    void state(int32_t s, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(s);
    }
    void progress(float) override {
        std::unique_lock<std::mutex> lock(mutex);
        if (++reports != stopAt) return;
        stopped = true;
        cv.notify_all();
        // The wait gives up the mutex, so release() can set open while the engine's thread sleeps
        // here. Reports other than the one numbered stopAt have already returned above.
        cv.wait(lock, [this] { return open; });
    }
    void waitStopped() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stopped; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// As the device's closeUpdater on an unplug: the port is deleted while the
// engine is between two blocks. The engine must not go back into it.
TEST_F(DfuEngineTest, PortDeletedBetweenTwoBlocks) {
    port.close();
    auto owned = std::make_unique<JxUsbControlEndpointMsgPort>(kEndpointLibUsb, 0, 0, &ref);
    ASSERT_EQ(owned->createEndpointItf(), 0);
    ASSERT_EQ(owned->open(), 0);
    GatedListener gated;
    engine.setListener(&gated);
    const Bytes file = fileFor(kDeviceId, payload, {{0, 1}, {0, 200}});
    // The engine gets a bare pointer; ownership stays with the test so that it can delete the port
    // in mid-run.
    ASSERT_EQ(engine.start(owned.get(), file.data(), uint32_t(file.size())), 0);
    gated.waitStopped();   // the first report is the run's 0, the second follows block 1
    const size_t blocksBefore = loader.blockSizes().size();
    owned.reset();
    gated.release();
    EXPECT_EQ(engine.join(), kEngineControlPortMissing);
    // Blocks 0 and 1 carried 128 of the 200 bytes. Once the port is gone, neither the rest nor the
    // closing empty block may reach the unit.
    EXPECT_EQ(blocksBefore, 2u);
    EXPECT_EQ(loader.blockSizes().size(), blocksBefore);
    EXPECT_EQ(gated.states, (std::vector<int32_t>{1, 5}));
}

// A run on its own port stops watching it before it ends.
TEST_F(DfuEngineTest, ARunLeavesThePortItWatched) {
    // Counted from the run's own reports: the run may be over before start returns.
    struct Watch : UpdateEngineListener {
        JxUsbControlEndpointMsgPort* port = nullptr;
        // Atomic because progress() writes it on the engine's thread and the test reads it from
        // its own. It holds the highest count seen, so a later, lower count can't hide that the
        // engine was watching.
        std::atomic<size_t> during{0};
        void state(int32_t, int32_t) override {}
        void progress(float) override { during = std::max<size_t>(during, port->observerCount()); }
    } watch;
    watch.port = &port;
    engine.setListener(&watch);
    const Bytes file = fileFor(kDeviceId, payload, {{0, 1}, {0, 100}});
    ASSERT_EQ(engine.start(&port, file.data(), uint32_t(file.size())), 0);
    EXPECT_EQ(engine.join(), 0);
    EXPECT_EQ(watch.during.load(), 1u);
    EXPECT_EQ(port.observerCount(), 0u);
}

// A port whose n-th pin stops at a gate the test opens: the engine holds the
// pin there and goes into the port next.
class GatedPinPort : public JxUsbControlEndpointMsgPort {
public:
    GatedPinPort(const DeviceDescriptorRef* ref, int stopAt)
        : JxUsbControlEndpointMsgPort(kEndpointLibUsb, 0, 0, ref), stopAt_(stopAt) {}
    void pin() override {
        // The base class pins first: the engine must really hold the port while it waits at the
        // gate, or the removal would have nothing to wait for.
        JxUsbControlEndpointMsgPort::pin();
        std::unique_lock<std::mutex> lock(mutex);
        if (++pins == stopAt_) {
            stopped = true;
            cv.notify_all();
            cv.wait(lock, [this] { return released; });
        }
    }
    std::mutex mutex;
    std::condition_variable cv;
    int pins = 0;
    bool stopped = false;
    bool released = false;

private:
    int stopAt_;
};

// As an unplug that meets the engine inside a transfer, with the device's
// removal holding the lock the engine's last report takes (the device closes
// its connection from there). The removal waits for the engine's pin, and
// the engine lets go before it reports, so neither waits for the other.
TEST_F(DfuEngineTest, RemovalMeetsTheEnginesLastCallback) {
    port.close();
    // One block: the third pin is the closing empty block's.
    auto gatedPort = std::make_unique<GatedPinPort>(&ref, 3);
    // The removal thread empties gatedPort, so the test reaches the gate through this pointer. It
    // stays valid until the gate opens because the engine's pin holds the port.
    GatedPinPort* raw = gatedPort.get();
    ASSERT_EQ(gatedPort->createEndpointItf(), 0);
    ASSERT_EQ(gatedPort->open(), 0);
    struct Removal : UpdateEngineListener {
        std::mutex lock;
        std::atomic<bool> gone{false};
        std::atomic<bool> ended{false};
        bool goneAtLastCallback = false;
        std::vector<int32_t> states;
        void state(int32_t s, int32_t) override {
            // The lock is taken for the end states alone. The device thread holds it throughout
            // the removal, so the last callback gets in after gone is set; an engine that still
            // pinned the port here would deadlock with the removal.
            if (s == 5 || s == 6) {
                std::lock_guard<std::mutex> hold(lock);
                goneAtLastCallback = gone.load();
                ended = true;
            }
            states.push_back(s);
        }
        void progress(float) override {}
    } removal;
    // Hears the port's end before the engine does (observers hear in the
    // order they came), while the engine still waits at the gate.
    struct Announced : devicelib::ports::IDevicePortObserver {
        std::atomic<bool> seen{false};
        void portNotification(devicelib::ports::IDevicePort*, const char* name, const JxVariant&) override {
            if (std::strcmp(name, "WillDestroy") == 0) seen = true;
        }
    } announced;
    raw->addObserver(&announced);
    engine.setListener(&removal);
    const Bytes file = fileFor(kDeviceId, payload, {{0, 1}, {0, 64}});
    ASSERT_EQ(engine.start(raw, file.data(), uint32_t(file.size())), 0);
    {
        std::unique_lock<std::mutex> lock(raw->mutex);
        raw->cv.wait(lock, [raw] { return raw->stopped; });
    }
    std::thread device([&] {
        std::lock_guard<std::mutex> hold(removal.lock);
        // The port is retired while the object is still whole. The flag gone is set last and still
        // under the lock, so it means that the port no longer exists.
        gatedPort->retire();
        gatedPort.reset();
        removal.gone = true;
    });
    // The gate opens only once the removal is under way, so the engine's
    // next transfer meets a retired port.
    ASSERT_TRUE(testsupport::eventually([&] { return announced.seen.load(); }))
        << "the removal never announced the port's end";
    // The removal tells the engine next, which waits at the gate holding
    // its lock: nothing of the machine's speed decides what follows.
    EXPECT_FALSE(removal.gone.load());   // the engine still holds the port
    {
        // Set under the mutex the gate waits with, so the wake-up can't be missed. After this
        // block raw must not be used again, since the engine's release lets the removal delete the
        // port.
        std::lock_guard<std::mutex> lock(raw->mutex);
        raw->released = true;
        raw->cv.notify_all();
    }
    // A deadlock would make the joins below hang and hide the failure, so the process is ended
    // instead.
    if (!testsupport::eventually([&] { return removal.gone.load() && removal.ended.load(); })) {
        ADD_FAILURE() << "the removal and the engine wait for each other";
        std::abort();
    }
    device.join();
    EXPECT_LT(engine.join(), 0);
    EXPECT_TRUE(removal.goneAtLastCallback);
    EXPECT_EQ(removal.states, (std::vector<int32_t>{1, 5}));
    // The closing empty block never reached the unit.
    EXPECT_EQ(loader.blockSizes(), (std::vector<uint16_t>{64}));
}

// ---- BSP engine ----

struct ServiceConnection {
    BspConnection connection;
    simunit::UpdateService service;
    std::deque<uint8_t> replies;
    std::mutex mutex;

    // The operations ignore their connection argument and find the service through this one
    // pointer, so only one ServiceConnection can be in use at a time. The tests make and drop them
    // in turn.
    static ServiceConnection*& current() {
        static ServiceConnection* c = nullptr;
        return c;
    }
    static int32_t read(BspConnection*, void* buffer, int32_t n) {
        auto& s = *current();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.replies.empty()) return -19;
        int32_t k = 0;
        for (; k < n && !s.replies.empty(); ++k) {
            static_cast<uint8_t*>(buffer)[k] = s.replies.front();
            s.replies.pop_front();
        }
        return k;
    }
    static int32_t write(BspConnection*, const void* data, int32_t n) {
        auto& s = *current();
        // The service gets the bytes at once and its answer is queued before write returns, so a
        // following read finds it. The mutex guards the queue, not the service.
        const Bytes out = s.service.consume(static_cast<const uint8_t*>(data), size_t(n));
        std::lock_guard<std::mutex> lock(s.mutex);
        s.replies.insert(s.replies.end(), out.begin(), out.end());
        return n;
    }
    static int32_t skip(BspConnection*, int32_t, int32_t) { return -1; }
    static int32_t flush(BspConnection*, bool) { return 0; }
    static constexpr devicelib::bsp::BspHost::ConnectionOps kOps{read, write, skip, flush};

    ServiceConnection() {
        connection.ops = &kOps;
        current() = this;
    }
    ~ServiceConnection() { current() = nullptr; }
};

// The engine calls a plain function, and user carries the object to it. The list is locked because
// the calls come from the engine's thread; tests that read calls directly do so once the engine is
// done.
struct Calls {
    std::mutex mutex;
    std::vector<std::tuple<int32_t, float, int32_t>> calls;
    static void callback(int32_t state, float progress, int32_t error, void* user) {
        auto* c = static_cast<Calls*>(user);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->calls.push_back({state, progress, error});
    }
    std::vector<int32_t> states() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int32_t> s;
        for (auto& c : calls) s.push_back(std::get<0>(c));
        return s;
    }
};

Bytes archiveBytes(uint32_t words) {
    JxUUE::ImageArchive a;
    a.nodes.push_back(std::make_unique<JxUUE::ImageArchive::Node>());
    auto im = std::make_unique<JxUUE::ImageArchive::Image>();
    im->id = 0;
    im->version = 3;
    im->wordSize = 4;
    im->wordCount = words;
    // With four bytes a word, 250 words take 1000 bytes; the count is widened before the
    // multiplication so that the product can't wrap at 32 bits.
    im->words.resize(size_t(words) * 4);
    for (size_t i = 0; i < im->words.size(); ++i) im->words[i] = uint8_t(i * 13);
    a.nodes[0]->images.push_back(std::move(im));
    OutStreamGlue out;
    a.write(out);
    return out.bytes();
}

TEST(BspEngine, WholeUpdateOnItsThread) {
    ServiceConnection conn;
    simunit::UnitImage unit;
    unit.wordSize = 4;
    conn.service.addImage(unit);
    conn.service.setNegotiation(1, 100);
    const Bytes archive = archiveBytes(250);
    // Sixteen filler bytes come before the archive, so an engine that read from offset 0 instead
    // of the range's 16 would miss the magic.
    Bytes payload(16, 0xEE);
    append(payload, archive);
    const Bytes file = fileFor(kDeviceId, payload, {{16, uint32_t(archive.size())}, {0, 16}});

    JxBspUpdateEngine engine(kDeviceId, ~0u);
    engine.setExpectedRecords(2);
    Calls calls;
    ASSERT_EQ(engine.start(&conn.connection, Calls::callback, &calls, file.data(), uint32_t(file.size())), 0);
    EXPECT_EQ(engine.joinThread(), 0);
    EXPECT_EQ(calls.states(), (std::vector<int32_t>{1, 2, 2, 2, 2, 5}));
    EXPECT_FLOAT_EQ(std::get<1>(calls.calls[4]), 1.0f);
    // The negotiated limit of 100 counts words: 250 words go as 100, 100 and 50.
    EXPECT_EQ(conn.service.image(0).chunks, 3u);
    EXPECT_TRUE(conn.service.finished());
}

TEST(BspEngine, Failures) {
    const Bytes archive = archiveBytes(10);
    // The range row asks for one byte more than the payload has; the archive row starts at byte 1
    // and so misses the magic. Command 6 is the one startImage sends, and the device's -44 is
    // passed on unchanged.
    const struct {
        const char* name;
        Bytes file;
        int32_t deviceResult;
        int32_t error;
    } cases[] = {
        {"one record", fileFor(kDeviceId, archive, {{0, uint32_t(archive.size())}}), 0, -9211},
        {"other device", fileFor(7, archive, {{0, uint32_t(archive.size())}, {0, 1}}), 0, -9211},
        {"range outside", fileFor(kDeviceId, archive, {{0, uint32_t(archive.size()) + 1}, {0, 1}}), 0, -9211},
        {"not an archive", fileFor(kDeviceId, archive, {{1, 10}, {0, 1}}), 0, -1},
        {"device result", fileFor(kDeviceId, archive, {{0, uint32_t(archive.size())}, {0, 1}}), -44, -44},
        {"not a file", Bytes(40, 1), 0, -10000},
    };
    for (const auto& c : cases) {
        ServiceConnection conn;
        simunit::UnitImage unit;
        conn.service.addImage(unit);
        if (c.deviceResult) conn.service.failCommand(6, c.deviceResult);
        JxBspUpdateEngine engine(kDeviceId, ~0u);
        engine.setExpectedRecords(2);
        Calls calls;
        // A bad file is not refused here: start() returns 0, and the failure arrives through the
        // callback with state 4.
        ASSERT_EQ(engine.start(&conn.connection, Calls::callback, &calls, c.file.data(), uint32_t(c.file.size())), 0);
        engine.joinThread();
        ASSERT_FALSE(calls.calls.empty()) << c.name;
        EXPECT_EQ(std::get<0>(calls.calls.back()), 4) << c.name;
        EXPECT_EQ(std::get<2>(calls.calls.back()), c.error) << c.name;
    }
    // Nothing to write through: refused at once, with or without a port.
    for (int withPort = 0; withPort < 2; ++withPort) {
        JxBspUpdateEngine engine(kDeviceId, ~0u);
        Calls calls;
        // A bare nullptr would fit both overloads, so the casts pick the port or the connection
        // version. The refusal does not show in the return value: it comes as a single callback
        // with state 0 and error -1, made before start() returns.
        const int32_t rc =
            withPort ? engine.start(static_cast<devicelib::ports::IDevicePort*>(nullptr), Calls::callback, &calls,
                                    archive.data(), 1)
                     : engine.start(static_cast<devicelib::bsp::BspConnection*>(nullptr), Calls::callback, &calls,
                                    archive.data(), 1);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(calls.states(), (std::vector<int32_t>{0}));
        EXPECT_EQ(std::get<2>(calls.calls[0]), -1);
    }
}

}  // namespace
