#pragma once

// The driver loaded by the simulation host, attached to the simulated unit
// on the simulated bus through the device registry; user mode reaches it
// through platform/deviceio. Discrete time: the test thread is one of the
// simulation threads, so time moves only while it waits on the clock.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestProbe.h"
#include "driverprotocol/Protocol.h"
#include "drivers/usbaudio/Frame.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace usbaudio_test {

namespace clk = platform::clock;
namespace dio = platform::deviceio;
namespace kernel = platform::kernel;
namespace usbsim = platform::usbsim;
namespace wdf = platform::wdf;
using namespace vuvizuvivi;

struct UnitSetup {
    usbsim::Speed speed = usbsim::Speed::High;
    uint32_t rate = 48000;
    double ppm = 0;
    uint16_t productId = simunit::UnitUsbFace::kProductId;
};

class DriverFixture : public ::testing::Test {
public:
    // Plugs the unit, loads the driver and adds the unit's node to it.
    void plugAndAdd(const UnitSetup& u = {}, const char* driver = KASMO_USBAUDIO_TEST_DRIVER) {
        unit = std::make_unique<simunit::UnitUsbFace>(u.speed, u.productId, u.rate);
        audio = std::make_unique<simunit::UnitAudioFace>(unit->device(), simunit::UnitClock(u.rate, u.ppm, u.speed));
        unit->plug(bus);
        loadAndAdd(driver);
    }
    // Loads the driver with the test's parameters and adds the plugged
    // unit's node to it.
    void loadAndAdd(const char* driver) {
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        host = std::make_unique<wdf::DriverHost>(2);
        for (const auto& [name, value] : parameters) {
            host->setParameter(name, value);
        }
        ASSERT_EQ(host->load(driver), STATUS_SUCCESS);
        for (const dio::DeviceNode& n : dio::presentDevices()) {
            if (n.instanceId.find("USB\\VID_0E41&PID_") == 0) {
                node = n;
            }
        }
        ASSERT_FALSE(node.instanceId.empty());
        ASSERT_EQ(host->addDevice({node}, &device), STATUS_SUCCESS);
    }
    void plugAndStart(const UnitSetup& u = {}) {
        plugAndAdd(u);
        ASSERT_EQ(host->start(device), STATUS_SUCCESS);
        probeFn = reinterpret_cast<UsbAudioTestProbeFn>(symbol("usbaudioTestProbe"));
        ASSERT_NE(probeFn, nullptr);
    }

    void TearDown() override {
        for (HANDLE h : handles) {
            dio::CloseHandle(h);
        }
        handles.clear();
        if (host) {
            const std::vector<std::string> problems = host->unload();
            EXPECT_EQ(problems, std::vector<std::string>{});
            host.reset();
        }
        source.reset();
        releaseUnits();
        bus.stopScheduler();
        kernel::stopDispatchWorkers();
        platform::usbtarget::releaseAll();
        EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
        wdf::clearInjections();
    }

    // The simulated units go once the driver has let go of them.
    virtual void releaseUnits() {
        audio.reset();
        unit.reset();
    }

    void* symbol(const char* name) {
        void* library = dlopen(KASMO_USBAUDIO_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD);
        if (!library) {
            return nullptr;
        }
        void* s = dlsym(library, name);
        dlclose(library);
        return s;
    }

    UsbAudioTestProbe probe() {
        UsbAudioTestProbe p{};
        EXPECT_TRUE(probeFn(device, &p));
        return p;
    }

    std::string interfacePath() {
        for (const dio::InterfaceInfo& i : dio::presentInterfaces(usbaudio::UsbAudioDeviceInterface)) {
            return i.path;
        }
        return {};
    }

    HANDLE open(const std::string& suffix = "") {
        const std::string path = interfacePath() + suffix;
        HANDLE h = dio::CreateFileA(path.c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE,
                                         dio::FILE_SHARE_READ | dio::FILE_SHARE_WRITE, nullptr, dio::OPEN_EXISTING,
                                         0, nullptr);
        EXPECT_NE(h, dio::INVALID_HANDLE_VALUE) << path;
        handles.push_back(h);
        return h;
    }
    void close(HANDLE h) {
        dio::CloseHandle(h);
        handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
    }

    struct Reply {
        bool ok;
        dio::DWORD error;
        std::vector<uint8_t> bytes;
    };
    // One device-control request: in is the request, the reply buffer has
    // outSize bytes (the request's bytes first, as buffered I/O shares them).
    static Reply control(HANDLE h, uint32_t code, std::vector<uint8_t> in, uint32_t outSize) {
        std::vector<uint8_t> out(std::max<size_t>(outSize, 1));
        dio::DWORD returned = 0;
        dio::SetLastError(0);
        const bool ok = dio::DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<dio::DWORD>(in.size()),
                                             outSize ? out.data() : nullptr, outSize, &returned, nullptr);
        out.resize(ok ? returned : 0);
        return {ok, ok ? 0u : dio::GetLastError(), out};
    }
    static std::vector<uint8_t> message(uint32_t id, std::vector<uint32_t> words = {}, uint32_t extraBytes = 0) {
        std::vector<uint8_t> m(12 + 4 * words.size() + extraBytes);
        writeU32(m.data(), static_cast<uint32_t>(m.size()));
        writeU32(m.data() + 4, id);
        for (size_t i = 0; i < words.size(); ++i) {
            writeU32(m.data() + 12 + 4 * i, words[i]);
        }
        return m;
    }
    // The device-capabilities reply's 19 words (after its 4-byte header); all
    // 0, the failure reported, when the request fails.
    static std::array<uint64_t, 19> capsWords(HANDLE h) {
        std::array<uint64_t, 19> words{};
        const Reply caps = control(h, JX_IOCTL_DEV_CAPS, {}, 156);
        EXPECT_TRUE(caps.ok && caps.bytes.size() >= 4 + sizeof words) << "device capabilities";
        if (caps.ok && caps.bytes.size() >= 4 + sizeof words) std::memcpy(words.data(), caps.bytes.data() + 4, sizeof words);
        return words;
    }
    // The little-endian word at `at` of a reply; 0 past its end.
    static uint32_t word(const Reply& r, size_t at) {
        return r.bytes.size() >= at + 4 ? readU32(r.bytes.data() + at) : 0;
    }
    static Reply send(HANDLE h, std::vector<uint8_t> m, uint32_t outSize) {
        return control(h, JX_IOCTL_MESSAGE, std::move(m), outSize);
    }
    // An internal request from the driver above; error holds the status.
    Reply internal(uint32_t code, std::vector<uint8_t> in, uint32_t outSize) {
        std::vector<uint8_t> out(std::max<size_t>(outSize, 1));
        uint32_t returned = 0;
        const NTSTATUS s = host->sendInternal(device, code, in.empty() ? nullptr : in.data(),
                                              static_cast<uint32_t>(in.size()), outSize ? out.data() : nullptr,
                                              outSize, &returned);
        out.resize(NT_SUCCESS(s) ? returned : 0);
        return {NT_SUCCESS(s), static_cast<dio::DWORD>(s), out};
    }

    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
    usbsim::Bus bus;
    std::unique_ptr<simunit::UnitUsbFace> unit;
    std::unique_ptr<simunit::UnitAudioFace> audio;
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<wdf::DriverHost> host;
    std::vector<std::pair<std::string, ULONG>> parameters;
    dio::DeviceNode node;
    WDFDEVICE device = nullptr;
    UsbAudioTestProbeFn probeFn = nullptr;
    std::vector<HANDLE> handles;
};

// A request that may stay pending, sent from a simulation thread of its own.
class PendingRequest {
public:
    explicit PendingRequest(std::function<DriverFixture::Reply()> send) {
        clk::expectSimulationThread();
        thread_ = std::thread([this, send = std::move(send)] {
            clk::SimulationThread sim(true);
            reply_ = send();
            done_ = true;
        });
    }
    ~PendingRequest() {
        if (thread_.joinable()) {
            wait();
        }
    }
    bool done() const { return done_; }
    DriverFixture::Reply wait() {
        while (!done_) {
            clk::sleepMs(1);
        }
        thread_.join();
        return reply_;
    }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    DriverFixture::Reply reply_{};
};

}  // namespace usbaudio_test
