/*
 * Runs a whole device centre in a test without hardware or real waiting. A test adds units, calls
 * start(), acts on the bus, calls settle() and then reads from the Recorder what the delegate was
 * told. Blocking calls go through whileAdvancing, because they wait on a clock that moves only
 * when the test moves it. System sources are switched off, so the simulated bus supplies the
 * devices.
 */
#pragma once

// The device centre over the simulated bus, on the manual clock, with
// simulated Kasmo units that carry their three services.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicelib/usb/testing/UnitOnBus.h"
#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "devicelib/usbdevice/JxKasmoDevice.h"
#include "platform/clock/Clock.h"
#include "platform/clock/testing/Steps.h"
#include "platform/deviceio/testing/UsbBusSource.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "simunit/PortModeService.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitIdentities.h"
#include "simunit/UnitServices.h"
#include "simunit/UnitUsbFace.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace usbdevice_testing {

using namespace devicelib::usbdevice;
using devicelib::usb::testing::whileAdvancing;

// Every notification the centre hands its delegate, with its payload.
class Recorder : public IJxDeviceLibNotificationDelegate {
public:
    struct Entry {
        std::string name;  // "<name> <handle>"
        JxVariant payload;
    };
    // The listener is copied under the lock and called after it is released. It can therefore call
    // take() or count() itself, which would deadlock on this mutex if the lock were still held.
    void notification(uint32_t handle, const JxString& name, const JxVariant& payload, void*) override {
        const std::string entry = std::string(name.cString()) + " " + std::to_string(handle);
        std::function<void(const std::string&)> listener;
        {
            std::lock_guard hold(mutex);
            entries.push_back({entry, payload});
            listener = onEntry;
        }
        if (listener) listener(entry);
    }
    // Runs on the notifying thread, as a listener answering at once would.
    void setOnEntry(std::function<void(const std::string& entry)> f) {
        std::lock_guard hold(mutex);
        onEntry = std::move(f);
    }
    // Empties the record and drops the payloads. saw() and count() afterwards know only the
    // entries that came later, so a test should not take an entry it still means to look for.
    std::vector<std::string> take() {
        std::lock_guard hold(mutex);
        std::vector<std::string> out;
        for (Entry& e : entries) out.push_back(e.name);
        entries.clear();
        return out;
    }
    std::vector<Entry> takeEntries() {
        std::lock_guard hold(mutex);
        return std::exchange(entries, {});
    }
    bool saw(const std::string& entry) { return count(entry) > 0; }
    size_t count(const std::string& entry) {
        std::lock_guard hold(mutex);
        size_t n = 0;
        for (const Entry& e : entries) n += e.name == entry ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<Entry> entries;
    std::function<void(const std::string& entry)> onEntry;
};

// Lets through the two model ids of the Kasmo table rows and nothing else.
inline bool kasmoFilter(const JxVariant& d) {
    const uint32_t id = uint32_t(d["DeviceMidiId"].toInt64());
    return id == 0x210007 || id == 0x210008;
}

// A unit with its USB face, packet transport, port-mode answers and services.
struct SimulatedKasmo {
    explicit SimulatedKasmo(uint16_t pid = simunit::UnitUsbFace::kProductId)
        : face(platform::usbsim::Speed::High, pid) {
        simunit::SimUnitConfig config;
        // The unit's packet limit follows the bulk packet size of its USB face, so the two sides
        // agree.
        config.largestPacket = face.bulkPacketSize();
        unit = std::make_unique<simunit::SimUnit>(config);
        pipe = std::make_unique<simunit::UnitBulkPipe>(face, *unit);
        onPorts = std::make_unique<simunit::UnitServices>(*unit);
        // Each port starts out answering with the main image identity, which is what lets
        // readMainIdentity accept the unit. A test can set another reply through services to
        // imitate a different image.
        for (size_t i = 0; i < unit->portCount(); ++i) {
            services.push_back(&onPorts->modes(i));
            services.back()->setReply(4, simunit::mainImageIdentity());
        }
        // Started last, when the pipe, the services and the replies are in place.
        unit->startClockThread();
    }
    ~SimulatedKasmo() {
        // The clock thread stops before anything it may use is taken apart. The raw pointers in
        // services go before onPorts, which owns their targets, and the pipe goes before the unit
        // it refers to.
        unit->stopClockThread();
        services.clear();
        onPorts.reset();
        pipe.reset();
    }
    simunit::UnitUsbFace face;
    std::unique_ptr<simunit::SimUnit> unit;
    std::unique_ptr<simunit::UnitBulkPipe> pipe;
    std::unique_ptr<simunit::UnitServices> onPorts;
    std::vector<simunit::PortModeService*> services;
};

class CentreOnBus : public ::testing::Test {
protected:
    // The centre is shut down while its bus source and units still exist, and those are dropped
    // only afterwards. beforeTeardown() runs first, so a derived test can still use the centre
    // there.
    void TearDown() override {
        beforeTeardown();
        if (centre) {
            whileAdvancing([&] { centre->shutdown(); }, 10);
            centre.reset();
        }
        source.reset();
        units.clear();
    }
    virtual void beforeTeardown() {}

    SimulatedKasmo& addUnit(uint16_t pid = simunit::UnitUsbFace::kProductId) {
        units.push_back(std::make_unique<SimulatedKasmo>(pid));
        return *units.back();
    }
    virtual std::unique_ptr<JxDeviceCenter_Win> makeCentre() { return std::make_unique<JxDeviceCenter_Win>(); }
    // The system sources have to be off before initialize, which reads that switch. The bus source
    // exists before the centre does, and the delegate is set before the start, so notifications
    // from the first scan are recorded too.
    int32_t start() {
        source = std::make_unique<platform::deviceio::testing::UsbBusSource>(bus);
        JxDeviceCenter_Win::useSystemSources(false);
        centre = makeCentre();
        centre->setDelegate(&recorder, nullptr);
        int32_t rc = -1;
        whileAdvancing([&] { rc = centre->initialize(nullptr, &kasmoFilter, true); }, 10);
        return rc;
    }
    void settle() {
        whileAdvancing([&] { centre->waitIdle(); }, 10);
    }
    // Gives nullptr unless exactly one device is listed and it is a JxKasmoDevice, so a test can
    // check the count and the type in one step.
    JxKasmoDevice* onlyDevice() {
        JxArray<uint32_t> handles;
        centre->getDeviceHandles(handles);
        if (handles.count() != 1) return nullptr;
        return dynamic_cast<JxKasmoDevice*>(centre->findDeviceHeld(handles.at(0)));
    }
    // Moves the clock on until the recorder saw the entry, at most limitMs.
    bool advanceUntilSeen(const std::string& entry, uint64_t limitMs = 40'000) {
        return platform::clock::testing::stepUntil([&] { return recorder.saw(entry); }, 10, limitMs);
    }

    // The order of these members matters: dataHome takes its path from home, and simulated refers
    // to bus. Destruction runs backwards, so recorder goes first, and TearDown must have dropped
    // the centre that reports to it by then.
    testsupport::TempFolder home{"usbdevice"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    platform::clock::ScopedManual manual{1'000'000'000u};
    platform::usbsim::Bus bus;
    platform::usb::ScopedSimulatedBus simulated{bus};
    std::vector<std::unique_ptr<SimulatedKasmo>> units;
    std::unique_ptr<platform::deviceio::testing::UsbBusSource> source;
    std::unique_ptr<JxDeviceCenter_Win> centre;
    Recorder recorder;
};

}  // namespace usbdevice_testing
