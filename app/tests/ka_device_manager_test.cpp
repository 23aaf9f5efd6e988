#include "app/KaDeviceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "CentreRig.h"
#include "devicelib/device/testing/InterlockHolder.h"
#include "devicelib/ports/ReplyLimit.h"
#include "app/KaAppManager.h"
#include "app/KasmoEditApp.h"
#include "edlib/testing/NullEditorLibrarian.h"
#include "platform/clock/testing/Steps.h"
#include "xg/testing/OffscreenPort.h"
#include "testsupport/Joined.h"

namespace {

using devicelib::usb::testing::whileAdvancing;
using devicelib::usbdevice::JxDeviceCenter_Win;
using usbdevice_testing::SimulatedKasmo;

// A device id as the event carries it: s (signed), u (unsigned), - (null).
std::string idText(const JxVariant& v) {
    if (v.isNull()) return "-";
    if (v.type() == JxVariant::kInt32) return "s" + std::to_string(v.toInt32());
    if (v.type() == JxVariant::kUInt32) return "u" + std::to_string(v.toUInt32());
    return "?";
}

std::string eventText(int32_t code, const JxVariant& v) {
    if (v.type() == JxVariant::kDictionary && v["arriving"].toBool()) return std::to_string(code) + " arriving";
    if (v.type() == JxVariant::kDictionary) return std::to_string(code) + " " + idText(v["device"]);
    return std::to_string(code) + " " + idText(v);
}

class RecordingLibrarian : public NullEditorLibrarian {
public:
    int32_t connectDevice(const JxString& udid, uint32_t modelId, uint32_t, const int32_t[3],
                          devicelib::ports::IDevicePort* const ports[3], int32_t count) override {
        std::lock_guard hold(mutex);
        const bool allPorts = ports[0] != nullptr && ports[1] != nullptr && ports[2] != nullptr;
        calls.push_back("connect " + std::string(udid.cString()) + " " + std::to_string(modelId) +
                        (allPorts ? " ports" : " missing") + " " + std::to_string(count));
        if (results.empty()) return connectResult;
        const int32_t r = results.front();
        results.erase(results.begin());
        return r;
    }
    int32_t disconnectDevice() override {
        std::lock_guard hold(mutex);
        calls.push_back("disconnect");
        return 0;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    int32_t connectResult = 0;
    std::vector<int32_t> results;   // answered first, one per connect
};

class RecordingOwner : public IKaDeviceManagerOwner {
public:
    void deviceArrived(uint32_t id, uint32_t modelId) override {
        std::unique_lock hold(mutex);
        if (waitForUiThread) {
            // As the UI thread binding a window: only a thread that serves
            // answers. The bound is no period of the design, only how long a
            // loaded machine may take before the answer counts as never coming.
            // Blocked outside the clock, this thread holds no step back.
            platform::clock::setCountedAwake(false);
            uiWaiting = true;
            uiAnswered = uiServed.wait_for(hold, std::chrono::minutes(2), [&] { return uiServing; });
            platform::clock::setCountedAwake(true);
            platform::clock::markAwake();
        }
        arrived.push_back(id);
        models.push_back(modelId);
    }
    bool hasAppForDevice(uint32_t id) override {
        std::lock_guard hold(mutex);
        return id == 0 || std::find(arrived.begin(), arrived.end(), id) != arrived.end();
    }
    IJxEditorLibrarian* librarianOfApp(uint32_t) override { return librarian; }
    void registerUpdateDevice(const JxString& name, uint32_t id) override {
        std::lock_guard hold(mutex);
        registered.push_back(std::string(name.cString()) + " " + std::to_string(id));
    }
    void postDeviceEvent(KaUIEvent code, const JxVariant& value) override {
        std::lock_guard hold(mutex);
        events.push_back(eventText(toCode(code), value));
        values.push_back({code, value});
        if (centreShutDown && centreShutDown()) events.back() += " after-shutdown";
    }
    void librarianConnecting(uint32_t id) override {
        std::lock_guard hold(mutex);
        connecting.push_back(id);
    }
    std::vector<uint32_t> connecting;
    void postDeviceFailure(uint32_t id, int32_t status) override {
        {
            std::lock_guard hold(mutex);
            failedUnits.push_back(id);
        }
        postDeviceEvent(KaUIEvent::ConnectFailed, JxVariant(status));
    }
    std::vector<uint32_t> failedUnits;
    bool waitForUiThread = false;
    bool uiServing = false;
    std::atomic<bool> uiWaiting{false};
    bool uiAnswered = false;
    std::condition_variable uiServed;
    std::vector<std::string> take() {
        std::lock_guard hold(mutex);
        values.clear();
        return std::exchange(events, {});
    }
    // Without the unit's state reports, which come and go with the bus.
    std::vector<std::string> takeSequence() {
        std::vector<std::string> out;
        for (std::string& e : take())
            if (e.rfind("10 ", 0) != 0) out.push_back(e);
        return out;
    }
    std::mutex mutex;
    std::vector<uint32_t> arrived;
    std::vector<uint32_t> models;
    std::vector<std::string> registered;
    std::vector<std::string> events;
    std::vector<std::pair<KaUIEvent, JxVariant>> values;
    IJxEditorLibrarian* librarian = nullptr;
    std::function<bool()> centreShutDown;
};

class DeviceManagerOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        JxDeviceCenter_Win::useSystemSources(false);
        source = std::make_unique<platform::deviceio::testing::UsbBusSource>(bus);
        owner.librarian = &librarian;
    }
    void TearDown() override {
        if (manager) {
            stopManager();
            manager.reset();
        }
        source.reset();
        units.clear();
    }
    SimulatedKasmo& plugUnit() {
        units.push_back(std::make_unique<SimulatedKasmo>());
        units.back()->face.plug(bus);
        return *units.back();
    }
    void startManager() {
        manager = std::make_unique<KaDeviceManager>(&owner);
        manager->start();
        settle();
    }
    // Once the queue is idle stop waits for no job, and its thread counts:
    // time moves only while the closes and the centre's shutdown wait.
    void stopManager() {
        settle();
        whileAdvancing([&] { manager->stop(); });
    }
    // Between the cases of a table: the manager gone, its units and records cleared.
    void endCase() {
        stopManager();
        manager.reset();
        units.clear();
        owner.take();
        owner.failedUnits.clear();
        librarian.calls.clear();
    }
    // The centre's events handled, then every job they queued. The manager's
    // wait is a bare one, so its thread cannot count; it does no work of its
    // own, and the jobs run on the queue's thread, which the clock counts.
    void settle() {
        whileAdvancing([&] {
            manager->waitIdle();
            manager->deviceCenter()->waitIdle();
            manager->waitIdle();
        }, 10, false);
    }
    std::vector<uint32_t> openIds() {
        JxArray<uint32_t> open;
        manager->openDevices(open);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < open.count(); ++i) out.push_back(open.at(i));
        return out;
    }
    static bool has(const std::vector<std::string>& events, const std::string& e) {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    static std::string listed(const std::vector<std::string>& events) {
        std::string out;
        for (const std::string& e : events) out += "[" + e + "] ";
        return out;
    }
    static std::string s(uint32_t id) { return testsupport::joined({"s", std::to_string(id)}); }
    static std::string u(uint32_t id) { return testsupport::joined({"u", std::to_string(id)}); }

    testsupport::TempFolder home{"devicemanager"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    platform::clock::ScopedManual manual{1'000'000'000u};
    platform::usbsim::Bus bus;
    platform::usb::ScopedSimulatedBus simulated{bus};
    std::vector<std::unique_ptr<SimulatedKasmo>> units;
    std::unique_ptr<platform::deviceio::testing::UsbBusSource> source;
    RecordingLibrarian librarian;
    RecordingOwner owner;
    std::unique_ptr<KaDeviceManager> manager;
};

TEST_F(DeviceManagerOnBus, TwoUnitsAtStartEachAnnounceBusyOpenedIdle) {
    plugUnit();
    plugUnit();
    startManager();
    ASSERT_EQ(owner.arrived.size(), 2u);
    const uint32_t a = owner.arrived[0];
    const uint32_t b = owner.arrived[1];
    EXPECT_EQ(owner.models[0], 0x210007u);
    EXPECT_EQ(owner.take(), (std::vector<std::string>{"4 -", "4 " + u(a), "4 " + u(b), "5 -",
                                                     "4 " + s(a), "6 " + s(a), "5 -",
                                                     "4 " + s(b), "6 " + s(b), "5 -"}));
    EXPECT_EQ(openIds(), (std::vector<uint32_t>{a, b}));
    ASSERT_EQ(owner.registered.size(), 2u);
    ASSERT_EQ(librarian.calls.size(), 2u);
    EXPECT_NE(librarian.calls[0].find(" 2162695 ports 3"), std::string::npos) << librarian.calls[0];
}

TEST_F(DeviceManagerOnBus, OpenedEventCarriesTheUnitsIdentity) {
    plugUnit();
    startManager();
    ASSERT_EQ(owner.arrived.size(), 1u);
    JxVariant info;
    manager->deviceCenter()->getDeviceProperties(owner.arrived[0], info);
    std::lock_guard hold(owner.mutex);
    const JxVariant* opened = nullptr;
    for (auto& [code, value] : owner.values)
        if (code == KaUIEvent::DeviceOpened) opened = &value;
    ASSERT_NE(opened, nullptr);
    EXPECT_STREQ((*opened)["udid"].toString().cString(), info["DeviceSerialNo"].toString().cString());
    EXPECT_EQ((*opened)["product_id"].toUInt32(), 0x210007u);
    EXPECT_EQ((*opened)["version"].type(), JxVariant::kUInt32);
    // The unit's packed version ends in a space suffix, which reads as none.
    ASSERT_EQ(info["DeviceFirmwareVersion"].toUInt32() & 0xFFu, 0x20u);
    EXPECT_EQ((*opened)["version"].toUInt32(), info["DeviceFirmwareVersion"].toUInt32() & ~0xFFu);
    EXPECT_STREQ((*opened)["version_string"].toString().cString(), "1.32.3");
}

// A failed bind is shown by the unit's application, and the unit stays open.
TEST_F(DeviceManagerOnBus, FailedConnectPostsItsCodeBetweenOpenedAndIdle) {
    struct Case {
        bool withLibrarian;
        int32_t result;
        JxVariant expected;
    };
    for (const Case& c : {Case{true, -8207, JxVariant(int32_t(-8207))}, Case{false, 0, JxVariant(int32_t(-1))}}) {
        SCOPED_TRACE(c.withLibrarian);
        owner.librarian = c.withLibrarian ? &librarian : nullptr;
        librarian.connectResult = c.result;
        owner.arrived.clear();
        plugUnit();
        startManager();
        ASSERT_EQ(owner.arrived.size(), 1u);
        const uint32_t a = owner.arrived[0];
        {
            std::lock_guard hold(owner.mutex);
            bool found = false;
            for (auto& [code, value] : owner.values) {
                if (code != KaUIEvent::ConnectFailed) continue;
                found = true;
                EXPECT_EQ(value.type(), JxVariant::kInt32);
                EXPECT_EQ(value.toInt32(), c.expected.toInt32());
            }
            EXPECT_TRUE(found);
            EXPECT_EQ(owner.failedUnits, std::vector<uint32_t>{a});
            owner.failedUnits.clear();
        }
        EXPECT_EQ(owner.take(), (std::vector<std::string>{"4 -", "4 " + u(a), "5 -", "4 " + s(a), "6 " + s(a),
                                                         "35 s" + std::to_string(c.expected.toInt32()), "5 -"}));
        EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
        stopManager();
        manager.reset();
        units.clear();
        owner.take();
    }
}

TEST_F(DeviceManagerOnBus, UnplugClosesAndReplugOpensAgain) {
    SimulatedKasmo& unit = plugUnit();
    startManager();
    ASSERT_EQ(owner.arrived.size(), 1u);
    const uint32_t a = owner.arrived[0];
    owner.take();
    unit.face.unplug();
    settle();
    EXPECT_EQ(owner.takeSequence(), std::vector<std::string>{"7 " + s(a)});
    EXPECT_TRUE(openIds().empty());
    EXPECT_EQ(librarian.calls.back(), "disconnect");

    unit.face.plug(bus);
    settle();
    EXPECT_EQ(owner.takeSequence(), (std::vector<std::string>{"4 " + u(a), "4 " + s(a), "6 " + s(a), "5 -"}));
    EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
}

// The process has one librarian: a unit it refused (-8001) while it served
// another is connected, as a unit that just arrived, once that one leaves; a
// refused unit that leaves does not take the librarian from the unit it serves.
TEST_F(DeviceManagerOnBus, ARefusedUnitGetsTheLibrarianWhenItsHolderLeaves) {
    librarian.results = {0, -8001, -8001};
    SimulatedKasmo& first = plugUnit();
    startManager();
    plugUnit();
    settle();
    SimulatedKasmo& third = plugUnit();
    settle();
    ASSERT_EQ(3u, owner.arrived.size());
    const uint32_t a = owner.arrived[0], b = owner.arrived[1], c = owner.arrived[2];
    EXPECT_EQ(owner.failedUnits, (std::vector<uint32_t>{b, c}));
    EXPECT_EQ(owner.connecting, std::vector<uint32_t>{a});

    third.face.unplug();
    settle();
    EXPECT_EQ(std::count(librarian.calls.begin(), librarian.calls.end(), "disconnect"), 0);
    owner.take();

    first.face.unplug();
    settle();
    EXPECT_EQ(owner.takeSequence(), (std::vector<std::string>{"7 " + s(a), "4 " + s(b), "6 " + s(b), "5 -"}));
    EXPECT_EQ(owner.connecting, (std::vector<uint32_t>{a, b}));
    ASSERT_GE(librarian.calls.size(), 2u);
    EXPECT_EQ("disconnect", librarian.calls[librarian.calls.size() - 2]);
    EXPECT_EQ(0u, librarian.calls.back().rfind("connect ", 0));
    EXPECT_EQ(owner.failedUnits, (std::vector<uint32_t>{b, c}));
    EXPECT_EQ(openIds(), std::vector<uint32_t>{b});
}

// While a firmware update owns the unit, its departure is the update's business.
TEST_F(DeviceManagerOnBus, UnitUnderUpdateIsNeitherClosedNorReopened) {
    SimulatedKasmo& unit = plugUnit();
    startManager();
    const uint32_t a = owner.arrived.at(0);
    JxDevice* device = manager->deviceCenter()->findDeviceHeld(a);
    ASSERT_NE(device, nullptr);
    device->setUpdateInProgress(true);
    EXPECT_EQ(manager->reopenDevice(a), KaDeviceManager::kUpdateInProgress);
    owner.take();
    unit.face.unplug();
    settle();
    for (const std::string& e : owner.takeSequence()) EXPECT_NE(e, "7 " + s(a));
    EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
}

// A unit that left during its update is closed, as after a plain unplug,
// once the update ends however it ends; one that came back meanwhile (a
// restart the update asked for) stays open.
TEST_F(DeviceManagerOnBus, AUnitThatLeftDuringTheUpdateClosesWhenTheUpdateEnds) {
    const struct {
        const char* end;
        bool back;
    } cases[] = {{"DeviceUpdateFailed", false}, {"DeviceUpdateFinished", false}, {"DeviceUpdateCancelled", false},
                 {"DeviceUpdateFailed", true},  {"DeviceUpdateFinished", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.end) + (c.back ? ", back" : ", away"));
        owner.arrived.clear();
        SimulatedKasmo& unit = plugUnit();
        startManager();
        const uint32_t a = owner.arrived.at(0);
        JxDevice* device = manager->deviceCenter()->findDeviceHeld(a);
        ASSERT_NE(device, nullptr);
        device->setUpdateInProgress(true);
        owner.take();
        unit.face.unplug();
        settle();
        if (c.back) {
            unit.face.plug(bus);
            settle();
        }
        EXPECT_FALSE(has(owner.takeSequence(), "7 " + s(a)));
        ASSERT_EQ(openIds(), std::vector<uint32_t>{a});

        // The end as the device tells it: its update state over first.
        device->setUpdateInProgress(false);
        manager->notification(a, c.end, JxVariant(int32_t(-9207)), nullptr);
        settle();
        const std::vector<std::string> after = owner.takeSequence();
        if (c.back) {
            EXPECT_FALSE(has(after, "7 " + s(a))) << listed(after);
            EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
        } else {
            EXPECT_TRUE(has(after, "7 " + s(a))) << listed(after);
            EXPECT_TRUE(openIds().empty());
            EXPECT_EQ(librarian.calls.back(), "disconnect");
            // Plugged again, it opens as any arriving unit.
            unit.face.plug(bus);
            settle();
            EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
        }
        endCase();
    }
}

TEST_F(DeviceManagerOnBus, ReopenClosesThenOpensTheUnit) {
    plugUnit();
    startManager();
    const uint32_t a = owner.arrived.at(0);
    owner.take();
    EXPECT_EQ(manager->reopenDevice(a), 0);
    settle();
    EXPECT_EQ(owner.take(), (std::vector<std::string>{"4 " + s(a), "7 " + s(a), "4 " + s(a), "4 " + s(a),
                                                     "6 " + s(a), "5 -"}));
    EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
    // A unit without an application is left alone.
    EXPECT_EQ(manager->reopenDevice(a + 1000), 0);
    settle();
    EXPECT_TRUE(owner.take().empty());
}

// After a failed firmware hand-off the application opens its unit again; a
// unit that never went away stays open and bound, and no failure is posted.
TEST_F(DeviceManagerOnBus, OpeningAUnitStillOpenIsQuietSuccess) {
    plugUnit();
    startManager();
    const uint32_t a = owner.arrived.at(0);
    owner.take();
    const size_t callsBefore = librarian.calls.size();
    manager->openDeviceAsync(a);
    settle();
    EXPECT_EQ(owner.take(), (std::vector<std::string>{"4 " + u(a), "4 " + s(a), "5 -"}));
    {
        std::lock_guard hold(owner.mutex);
        EXPECT_TRUE(owner.failedUnits.empty());
    }
    EXPECT_EQ(librarian.calls.size(), callsBefore);
    EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
    // The unit is still closed and reopened normally afterwards.
    EXPECT_EQ(manager->reopenDevice(a), 0);
    settle();
    EXPECT_EQ(owner.take(), (std::vector<std::string>{"4 " + s(a), "7 " + s(a), "4 " + s(a), "4 " + s(a),
                                                     "6 " + s(a), "5 -"}));
    EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
}

TEST_F(DeviceManagerOnBus, StopClosesEveryOpenUnitBeforeTheCentreShutsDown) {
    for (int i = 0; i < 3; ++i) plugUnit();
    startManager();
    ASSERT_EQ(openIds().size(), 3u);
    owner.take();
    librarian.calls.clear();
    owner.centreShutDown = [this] { return !manager->deviceCenter()->notificationThreadRunning(); };
    stopManager();
    const auto events = owner.take();
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i], "7 " + s(owner.arrived[i]));
    EXPECT_EQ(librarian.calls, std::vector<std::string>(3, "disconnect"));
    EXPECT_FALSE(manager->deviceCenter()->notificationThreadRunning());
    EXPECT_TRUE(openIds().empty());
}

// A unit arriving while the program closes: stop serves the UI thread's
// messages while it waits, so the arrival's window request is answered.
TEST_F(DeviceManagerOnBus, StopServesTheUiThreadWhileAnArrivalWaitsOnIt) {
    plugUnit();
    owner.waitForUiThread = true;
    manager = std::make_unique<KaDeviceManager>(&owner);
    manager->start();
    // A simulated minute: the connect's own time-outs and retries end well
    // within it.
    ASSERT_TRUE(platform::clock::testing::stepUntil([&] { return owner.uiWaiting.load(); }, 10, 60'000))
        << "the unit never arrived";
    whileAdvancing([&] {
        manager->stop([&] {
            std::lock_guard hold(owner.mutex);
            owner.uiServing = true;
            owner.uiServed.notify_all();
        });
    }, 10, false);
    EXPECT_TRUE(owner.uiAnswered);
    // Nothing is opened once closing began.
    EXPECT_TRUE(openIds().empty());
    const auto events = owner.take();
    EXPECT_EQ(std::find(events.begin(), events.end(), "6 " + s(owner.arrived.at(0))), events.end());
}

// A unit that starts its services late still connects; one that never
// answers its port-mode request fails its open after the reply limit, shown
// by its application, instead of holding the device jobs for ever.
TEST_F(DeviceManagerOnBus, ASlowUnitConnectsAndASilentOneFailsAfterTheReplyLimit) {
    struct Case {
        uint32_t delayMs;
        bool opens;
    };
    for (const Case& c : {Case{3000, true}, Case{UINT32_MAX, false}}) {
        SCOPED_TRACE(c.delayMs);
        owner.arrived.clear();
        SimulatedKasmo& unit = plugUnit();
        for (simunit::PortModeService* port : unit.services) port->setServiceDelayMs(c.delayMs);
        const uint64_t started = platform::clock::nowMs();
        manager = std::make_unique<KaDeviceManager>(&owner);
        manager->start();
        const auto answered = [&] {
            std::lock_guard hold(owner.mutex);
            for (const auto& [code, value] : owner.values)
                if (code == KaUIEvent::DeviceOpened || code == KaUIEvent::ConnectFailed) return true;
            return false;
        };
        if (!platform::clock::testing::stepUntil(answered, 10, 60'000)) {
            // The open waits for the unit for ever: only its leaving ends it.
            unit.face.unplug();
            settle();
            FAIL() << "the open still waits for the unit";
        }
        settle();
        ASSERT_EQ(owner.arrived.size(), 1u);
        const uint32_t a = owner.arrived[0];
        const auto events = owner.takeSequence();
        if (c.opens) {
            EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
            EXPECT_TRUE(has(events, "6 " + s(a))) << listed(events);
            EXPECT_TRUE(owner.failedUnits.empty());
        } else {
            EXPECT_TRUE(openIds().empty());
            EXPECT_FALSE(has(events, "6 " + s(a))) << listed(events);
            EXPECT_TRUE(has(events, "35 s-9126")) << listed(events);
            EXPECT_EQ(owner.failedUnits, std::vector<uint32_t>{a});
            EXPECT_GE(platform::clock::nowMs() - started, uint64_t(devicelib::ports::kReplyLimitMs));
            EXPECT_TRUE(librarian.calls.empty());
        }
        endCase();
    }
}

// Quitting or unplugging while a slow unit connects: the open is cut short
// rather than waiting the seconds until the unit answers, and the stop waits
// on the program's clock, which moves only while every thread waits on it.
// Neither is a failure of the unit's to show, at whatever moment of its
// connect it came: the first port's answer awaited, or a later port's.
TEST_F(DeviceManagerOnBus, AnOpenUnderWayEndsPromptlyOnStopOrUnplug) {
    constexpr uint32_t kLateMs = 3000;
    enum class End { Stop, StopServing, Unplug };
    struct Case {
        End end;
        uint32_t afterMs;   // after the unit was first asked
    };
    for (const Case& c : {Case{End::Stop, 0}, Case{End::StopServing, 0}, Case{End::Unplug, 0},
                          Case{End::Unplug, 1000}, Case{End::Unplug, 2900}, Case{End::Unplug, 3100}}) {
        SCOPED_TRACE(std::to_string(int(c.end)) + " after " + std::to_string(c.afterMs) + " ms");
        owner.arrived.clear();
        SimulatedKasmo& unit = plugUnit();
        for (simunit::PortModeService* port : unit.services) port->setServiceDelayMs(kLateMs);
        manager = std::make_unique<KaDeviceManager>(&owner);
        manager->start();
        // The open asks the unit's first port for the Editor and waits for it.
        ASSERT_TRUE(platform::clock::testing::stepUntil([&] { return unit.services[0]->mode() == 2; }, 10, 60'000))
            << "the open never asked the unit";
        const uint64_t asked = platform::clock::nowMs();
        ASSERT_TRUE(platform::clock::testing::stepUntil(
            [&] { return platform::clock::nowMs() - asked >= c.afterMs; }, 10, 60'000));
        const uint64_t cut = platform::clock::nowMs();
        int served = 0;
        std::future<bool> ended;
        if (c.end == End::Unplug) {
            unit.face.unplug();
            ended = platform::clock::testing::startCounted([&] {
                manager->waitIdle();
                return true;
            });
        } else {
            ended = platform::clock::testing::startCounted([&] {
                if (c.end == End::StopServing) {
                    manager->stop([&] { ++served; });
                } else {
                    manager->stop();
                }
                return true;
            });
        }
        const auto isEnded = [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        ASSERT_TRUE(platform::clock::testing::stepUntil(isEnded, 10, 60'000));
        // Well before the answer the open waited for.
        EXPECT_LT(platform::clock::nowMs() - cut, uint64_t(kLateMs) / 3);
        // The unit's departure handled too, as its window hears of it.
        if (c.end == End::Unplug) settle();
        if (c.end == End::StopServing) {
            EXPECT_GT(served, 0);
        }
        EXPECT_TRUE(openIds().empty());
        const auto events = owner.takeSequence();
        ASSERT_EQ(owner.arrived.size(), 1u);
        // Never opened, and the unit's window shows no failure of its own.
        EXPECT_FALSE(has(events, "6 " + s(owner.arrived[0]))) << listed(events);
        EXPECT_TRUE(owner.failedUnits.empty()) << listed(events);
        EXPECT_TRUE(librarian.calls.empty());
        endCase();
    }
}

// A unit whose open fails while it is plugged keeps its failure when it is
// unplugged afterwards: only an open its leaving cut short goes unreported.
TEST_F(DeviceManagerOnBus, AFailureBeforeTheUnplugIsStillReported) {
    SimulatedKasmo& unit = plugUnit();
    for (simunit::PortModeService* port : unit.services) port->setRefuseServices(true);
    startManager();
    ASSERT_EQ(owner.arrived.size(), 1u);
    const uint32_t a = owner.arrived[0];
    EXPECT_EQ(owner.failedUnits, std::vector<uint32_t>{a});
    unit.face.unplug();
    settle();
    const auto events = owner.takeSequence();
    EXPECT_TRUE(has(events, "35 s" + std::to_string(devicelib::ports::kPortModeShortReply))) << listed(events);
    EXPECT_EQ(owner.failedUnits, std::vector<uint32_t>{a});
    EXPECT_TRUE(openIds().empty());
}

// No window is bound for a fifth unit, so none is left "Connecting...".
TEST_F(DeviceManagerOnBus, FifthUnitIsRefusedBeforeAWindowIsBound) {
    for (int i = 0; i < 5; ++i) plugUnit();
    startManager();
    EXPECT_EQ(owner.arrived.size(), 4u);
    EXPECT_EQ(owner.registered.size(), 4u);
    EXPECT_EQ(openIds().size(), 4u);
    std::set<std::string> busy;
    for (const std::string& e : owner.take())
        if (e.rfind("4 u", 0) == 0) busy.insert(e);
    EXPECT_EQ(busy.size(), 4u);

    // A re-check reaches open units only: the waiting fifth is known, not open.
    JxArray<uint32_t> handles;
    manager->deviceCenter()->getDeviceHandles(handles);
    ASSERT_EQ(handles.count(), 5u);
    const std::vector<uint32_t> open = openIds();
    for (uint32_t i = 0; i < handles.count(); ++i) {
        const uint32_t h = handles.at(i);
        const bool isOpen = std::find(open.begin(), open.end(), h) != open.end();
        EXPECT_EQ(manager->wakeDevice(h), isOpen ? 0 : -9114) << h;
    }
    EXPECT_EQ(manager->wakeDevice(0), -9002);
    EXPECT_EQ(manager->wakeDevice(0x7FFF0000u), -9002);

    // Once one leaves, the waiting unit's next arrival is taken.
    units[0]->face.unplug();
    settle();
    units[4]->face.unplug();
    settle();
    units[4]->face.plug(bus);
    settle();
    EXPECT_EQ(owner.arrived.size(), 5u);
    EXPECT_EQ(openIds().size(), 4u);
}

// An application on an off-screen port that records the events it handles.
class UnitApp : public KasmoEditApp {
public:
    ~UnitApp() override {
        if (isInitialised()) exit();
    }
    bool handleUIEvent(const JxUIEvent& event) override {
        handled.push_back({kindOf(event), event.value});
        return KasmoEditApp::handleUIEvent(event);
    }
    std::vector<std::pair<KaUIEvent, JxVariant>> handled;

protected:
    XGRootWidget* attachWindow(platform::window::WindowHandle) override { return port_.rootWidget(); }

private:
    xgtesting::OffscreenPort port_{900, 700};
};

// ReopenDevice reopens the application's unit; RecheckUnit re-checks it and
// reports a refusal as FirmwareUpdateEnded.
TEST_F(DeviceManagerOnBus, ApplicationReopensAndRechecksItsUnit) {
    plugUnit();
    startManager();
    ASSERT_EQ(owner.arrived.size(), 1u);
    const uint32_t a = owner.arrived[0];
    owner.take();

    void* self = dlopen(nullptr, RTLD_NOW);
    KaLaunchRecord record;
    record.moduleInstance = self;
    record.resourcesFolder = KASMO_SOURCE_DIR "/res";
    const KaAppFactories saved = kaAppFactories();
    kaAppFactories().librarian = nullptr;
    {
        KaAppManager apps;
        apps.setDeviceManager(manager.get());
        UnitApp app;
        ASSERT_TRUE(app.init(record));
        app.setManagers(&apps);
        auto run = [&](KaUIEvent code) {
            app.handled.clear();
            app.postUIEvent(uiEvent(code, code == KaUIEvent::ReopenDevice ? JxVariant(int32_t(0)) : JxVariant()));
            app.processUIEvents();
            app.processUIEvents();
        };
        app.setDeviceKey(a);
        run(KaUIEvent::RecheckUnit);
        ASSERT_EQ(app.handled.size(), 1u);   // an open unit: nothing to report

        app.setDeviceKey(a + 1000);
        run(KaUIEvent::RecheckUnit);
        ASSERT_EQ(app.handled.size(), 2u);
        EXPECT_EQ(app.handled[1].first, KaUIEvent::FirmwareUpdateEnded);
        EXPECT_EQ(app.handled[1].second["error"].type(), JxVariant::kInt32);
        EXPECT_EQ(app.handled[1].second["error"].toInt32(), -9002);
        EXPECT_FALSE(app.updateCheckDone);

        app.setDeviceKey(a);
        run(KaUIEvent::ReopenDevice);
        settle();
        EXPECT_EQ(owner.takeSequence(), (std::vector<std::string>{"4 " + s(a), "7 " + s(a), "4 " + s(a), "4 " + s(a),
                                                                 "6 " + s(a), "5 -"}));
        EXPECT_EQ(openIds(), std::vector<uint32_t>{a});
        apps.setDeviceManager(nullptr);
    }
    kaAppFactories() = saved;
    dlclose(self);
}

class QuestionApp : public UnitApp {
public:
    void askQuestion(int32_t id, int32_t, const char*, void*, const char*) override { questions.push_back(id); }
    std::vector<int32_t> questions;
};

// Another program holds the unit: the window asks once, however often the
// centre reports it, until the question is answered.
TEST_F(DeviceManagerOnBus, UnitHeldByAnotherProgramAsksOnce) {
    InterlockHolder other;
    ASSERT_EQ(other.status(), "0");
    plugUnit();

    void* self = dlopen(nullptr, RTLD_NOW);
    const KaAppFactories saved = kaAppFactories();
    kaAppFactories().librarian = nullptr;
    {
        KaAppManager apps;
        QuestionApp* app = nullptr;
        apps.setAppFactory([&] { return app = new QuestionApp(); });
        KaLaunchRecord record;
        record.moduleInstance = self;
        record.resourcesFolder = KASMO_SOURCE_DIR "/res";
        apps.launch(record);
        ASSERT_NE(app, nullptr);
        manager = std::make_unique<KaDeviceManager>(&apps);
        apps.setDeviceManager(manager.get());
        manager->start();
        settle();
        whileAdvancing([&] { manager->deviceCenter()->rescan(0); });
        settle();
        for (int i = 0; i < 3; ++i) app->processUIEvents();
        EXPECT_TRUE(apps.hasAppForDevice(0));   // no unit took the window
        EXPECT_EQ(app->questions, std::vector<int32_t>{4});
        EXPECT_TRUE(apps.questionShown.load());
        size_t held = 0;
        for (auto& [code, value] : app->handled) held += code == KaUIEvent::DeviceHeldElsewhere;
        EXPECT_EQ(held, 2u);
        app->msgBoxCompleted(4, 0, false, nullptr);
        EXPECT_FALSE(apps.questionShown.load());

        stopManager();
        apps.setDeviceManager(nullptr);
        manager.reset();
        apps.closeAll();
        for (KasmoEditApp* made : apps.takeApps()) delete made;
    }
    kaAppFactories() = saved;
    dlclose(self);
}

class DeviceManagerNotifications : public DeviceManagerOnBus {};

TEST_F(DeviceManagerNotifications, EachNameBecomesItsEvent) {
    manager = std::make_unique<KaDeviceManager>(&owner);
    JxVariant state;
    state.makeDictionary();
    state["DeviceState"] = int32_t(3);
    state["DeviceSerialNo"] = "SN-9";
    JxVariant updating = state;
    updating["UpdateInProgress"] = true;
    JxVariant suspended;
    suspended.makeDictionary();
    suspended["url"] = "https://example.invalid/fix";

    manager->notification(7, "DeviceState", state, nullptr);
    manager->notification(0, "DeviceState", state, nullptr);       // no unit: nothing
    manager->notification(7, "DeviceState", updating, nullptr);    // update owns it: nothing
    manager->notification(7, "DeviceUpdateStarting", JxVariant(), nullptr);
    manager->notification(7, "DeviceUpdateFinished", JxVariant(int32_t(-5)), nullptr);
    manager->notification(7, "DeviceUpdateFailed", JxVariant(int32_t(-5)), nullptr);
    manager->notification(7, "DeviceUpdateFinished", JxVariant(int32_t(0)), nullptr);
    manager->notification(7, "DeviceUpdateStatus", JxVariant(0.5f), nullptr);
    manager->notification(7, "DeviceUpdateStatus", JxVariant("half"), nullptr);
    manager->notification(7, "DeviceUpdateSuspended", suspended, nullptr);
    manager->notification(7, "DeviceVerifyingEnvironment", JxVariant(), nullptr);
    manager->notification(7, "ActiveDevice", JxVariant(), nullptr);
    manager->notification(7, "Device_Bricked", JxVariant(), nullptr);
    manager->notification(7, "DeviceInterlockHeld", JxVariant(), nullptr);

    std::lock_guard hold(owner.mutex);
    ASSERT_EQ(owner.events, (std::vector<std::string>{"10 u7", "42 u7", "43 u7", "43 u7", "43 u7", "44 u7",
                                                      "44 u7", "45 u7", "10 u7", "5 u7", "11 u7"}));
    const auto& v = owner.values;
    EXPECT_EQ(v[0].second["deviceState"].toInt32(), 3);
    EXPECT_STREQ(v[0].second["udid"].toString().cString(), "SN-9");
    // Both ends keep the 32 bits: a negative result never reads as success.
    EXPECT_EQ(v[2].second["error"].type(), JxVariant::kInt32);
    EXPECT_EQ(v[2].second["error"].toInt32(), -5);
    EXPECT_EQ(v[3].second["error"].type(), JxVariant::kUInt32);
    EXPECT_EQ(v[3].second["error"].toUInt32(), 0xFFFFFFFBu);
    EXPECT_EQ(v[4].second["error"].toInt32(), 0);
    EXPECT_FLOAT_EQ(variantToFloat(v[5].second["progress"], -1.0f), 0.5f);
    EXPECT_FLOAT_EQ(variantToFloat(v[6].second["progress"], -1.0f), 0.0f);
    EXPECT_STREQ(v[7].second["url"].toString().cString(), "https://example.invalid/fix");
    EXPECT_EQ(v[8].second["deviceState"].toInt32(), 5);
    // A held unit reaches every application as idle, then as held.
    EXPECT_EQ(v[9].second["udid"].type(), JxVariant::kString);
    EXPECT_EQ(v[10].second["device"].toUInt32(), 7u);
}

TEST(KaDeviceManagerFilter, AdmitsOnlyKasmoModels) {
    struct Case {
        JxVariant midi;
        bool admitted;
    };
    for (const Case& c : {Case{JxVariant(uint32_t(0x210007)), true}, Case{JxVariant(int32_t(0x210008)), true},
                          Case{JxVariant(uint32_t(0x210009)), false}, Case{JxVariant(), false}}) {
        JxVariant d;
        d.makeDictionary();
        d["DeviceMidiId"] = c.midi;
        EXPECT_EQ(KaDeviceManager::kasmoDeviceFilter(d), c.admitted);
    }
    EXPECT_FALSE(KaDeviceManager::kasmoDeviceFilter(JxVariant(uint32_t(0x210007))));
}

}  // namespace
