/*
 * Drives the ASIO driver the way a host does and checks the audio it delivers. The fixture
 * registers a copy of the module, creates the driver from its registry entry and hands it free
 * callback functions, which reach the test's HostState through the global current. On each buffer
 * switch HostState checks the index, the sample position and the input ramp, then writes the next
 * stretch of its own ramp to the outputs. Tests go through SetUpWith, createAndInit and prepare,
 * start the driver, advance virtual time with runSwitches and read the collected errors.
 */
#pragma once

// The ASIO test host: one process holding the simulated Kasmo on the
// simulated bus, the USB audio driver in the simulation host, the
// Vuvizuvivi and its back-end installed in a temporary all-users folder, a
// temporary in-memory registry, and the driver library registered there and
// created through COM, as an audio application finds it. Discrete clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KasmoDriverFixture.h"
#include "driverprotocol/AsioRegion.h"
#include "driverprotocol/Protocol.h"
#include "drivers/usbaudio/Frame.h"
#include "platform/asio/Asio.h"
#include "platform/clock/Clock.h"
#include "platform/com/Com.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/registry/Registry.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "testsupport/EventuallyOnClock.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace asio_test {

namespace fs = std::filesystem;
namespace clk = platform::clock;
namespace dio = platform::deviceio;
namespace kernel = platform::kernel;
namespace usbsim = platform::usbsim;
namespace wdf = platform::wdf;
namespace pa = platform::asio;
namespace pc = platform::com;
namespace reg = platform::registry;

// Message boxes of the server, captured.
struct CapturedMessages {
    std::mutex m;
    std::vector<std::string> texts;
    // self is the CapturedMessages passed to setMessageHook along with this function. A box is
    // kept as "caption: text", so a test can match both at once.
    static void hook(void* self, const char* text, const char* caption, uint32_t) {
        auto* c = static_cast<CapturedMessages*>(self);
        std::lock_guard<std::mutex> g(c->m);
        c->texts.push_back(std::string(caption) + ": " + text);
    }
};

// Sample codec of the three client formats, in 24-bit units.
inline void putSample(uint8_t* at, uint32_t bits, uint32_t v24) {
    // Shifting bit 23 up to the sign bit and back down extends the sign: 0xFFFFFF becomes -1.
    const int32_t s = static_cast<int32_t>(v24 << 8) >> 8;
    if (bits == 24) {
        at[0] = static_cast<uint8_t>(v24);
        at[1] = static_cast<uint8_t>(v24 >> 8);
        at[2] = static_cast<uint8_t>(v24 >> 16);
    } else if (bits == 16) {
        const int16_t v = static_cast<int16_t>(s >> 8);
        std::memcpy(at, &v, 2);
    } else {
        // The divisor makes 0x7FFFFF exactly 1.0, so the lowest value, -8388608, lands just below
        // -1.0.
        const float f = static_cast<float>(s) / 8388607.0f;
        std::memcpy(at, &f, 4);
    }
}
inline int32_t getSample(const uint8_t* at, uint32_t bits) {
    if (bits == 24) {
        const uint32_t v = at[0] | at[1] << 8 | at[2] << 16;
        return static_cast<int32_t>(v << 8) >> 8;
    }
    if (bits == 16) {
        int16_t v;
        std::memcpy(&v, at, 2);
        // Back to 24-bit units with the low byte zero: 0x123456 stored as 0x1234 returns as
        // 0x123400, up to 255 below the original.
        return v * 256;
    }
    float f;
    std::memcpy(&f, at, 4);
    // The cast truncates toward zero, so half a unit is added away from zero first to round to the
    // nearest value.
    return static_cast<int32_t>(f * 8388607.0f + (f >= 0 ? 0.5f : -0.5f));
}
inline int32_t signed24(uint32_t v) { return static_cast<int32_t>(v << 8) >> 8; }

// What the host's callbacks see and check, switch by switch.
struct HostState {
    std::mutex m;
    uint32_t bits = 24;
    uint32_t frames = 0;
    std::vector<pa::AsioBufferInfo> infos;
    pa::IAsio* driver = nullptr;
    bool timeInfo = false;
    bool checkInput = true;
    int32_t tolerance = 0;            // in 24-bit units
    uint64_t calls = 0;               // including the prime call
    int32_t lastIndex = -1;
    uint64_t lastPosition = 0;
    uint64_t skipSwitches = 0;
    struct Base {
        bool have = false;
        uint64_t frame = 0;           // the unit's ramp frame at baseSwitch
        uint64_t atSwitch = 0;
    };
    // Indexed by channel number & 31, so channels 0 to 31 have a base each and channel 32 would
    // share that of channel 0.
    Base bases[32];
    uint64_t hostFrame = 0;           // next frame of the host's ramp
    std::vector<std::string> errors;
    std::vector<int32_t> messages;    // asioMessage selectors other than queries
    std::vector<double> rateChanges;
    // Switches after the prime call. It is atomic because runSwitches polls it without taking m.
    std::atomic<uint64_t> switches{0};

    void error(const std::string& e) {
        // The first 20 are enough to show where things went wrong; a fault that repeats on every
        // switch would otherwise flood the list.
        if (errors.size() < 20) errors.push_back(e);
    }
    void onSwitch(int32_t index) {
        std::lock_guard<std::mutex> g(m);
        pa::AsioSamples pos{};
        pa::AsioTimeStamp stamp{};
        driver->getSamplePosition(&pos, &stamp);
        const uint64_t p = (uint64_t{pos.hi} << 32) | pos.lo;
        // The prime call must come with index 0 and position 0. Its input is not checked and it
        // doesn't count in switches, but its outputs are filled as on later calls.
        if (calls == 0) {
            if (index != 0 || p != 0) error("prime call: index " + std::to_string(index) + " pos " + std::to_string(p));
        } else {
            if (index != 1 - lastIndex) error("index did not alternate at call " + std::to_string(calls));
            // The position moves by one buffer per call: with 256 frames it must read 0, 256, 512
            // and so on.
            if (p != lastPosition + frames) {
                error("position " + std::to_string(p) + " after " + std::to_string(lastPosition));
            }
            if (checkInput) checkInputs(index);
            switches.fetch_add(1);
        }
        lastIndex = index;
        lastPosition = p;
        ++calls;
        writeOutputs(index);
    }
    // Each input continues the unit's ramp: its first checked switch fixes
    // where the ramp stands (the format converter of other depths delays
    // it and starts with a transient, so those skip a switch first).
    void checkInputs(int32_t index) {
        const uint32_t bytes = bits / 8;
        const uint64_t n = switches.load();
        if (n < skipSwitches) return;
        for (const pa::AsioBufferInfo& b : infos) {
            if (!b.isInput) continue;
            const auto* at = static_cast<const uint8_t*>(b.buffers[index]);
            Base& bs = bases[b.channelNum & 31];
            if (!bs.have) {
                bs.have = true;
                bs.atSwitch = n;
                // The distance from the channel's sample at frame 0 is taken as the frame number,
                // which relies on the ramp rising by one per frame. The mask keeps it right after
                // a 24-bit wrap.
                bs.frame = (static_cast<uint32_t>(getSample(at, bits)) - simunit::rampSample(0, b.channelNum)) & 0xFFFFFF;
            }
            // The base is never fixed again, so a lost or repeated buffer shows up on the switches
            // after it. With base 1000 taken at switch 2 and 256 frames, switch 5 must start at
            // 1000 + 3 * 256 = 1768.
            const uint64_t first = bs.frame + (n - bs.atSwitch) * frames;
            for (uint32_t k = 0; k < frames; ++k) {
                const int32_t want = signed24(simunit::rampSample(first + k, b.channelNum));
                const int32_t got = getSample(at + k * bytes, bits);
                int32_t d = got - want;
                // The ramp wraps at 24 bits, so the difference is taken the short way round:
                // -8388608 where 8388607 was expected is -16777215, which becomes 1.
                if (d > 0x800000) d -= 0x1000000;
                if (d < -0x800000) d += 0x1000000;
                if (d > tolerance || d < -tolerance) {
                    error("input " + std::to_string(b.channelNum) + " switch " + std::to_string(n) + " frame " +
                          std::to_string(k) + ": " + std::to_string(got) + " for " + std::to_string(want));
                    // One error per input and switch; the remaining frames would mostly repeat it.
                    break;
                }
            }
        }
    }
    void writeOutputs(int32_t index) {
        const uint32_t bytes = bits / 8;
        for (const pa::AsioBufferInfo& b : infos) {
            if (b.isInput) continue;
            auto* at = static_cast<uint8_t*>(b.buffers[index]);
            for (uint32_t k = 0; k < frames; ++k) {
                putSample(at + k * bytes, bits, simunit::rampSample(hostFrame + k, b.channelNum));
            }
        }
        // Moved on after the loop, so all outputs of one switch carry the same stretch of the
        // ramp.
        hostFrame += frames;
    }
};

// ASIO callbacks carry no context: one host at a time.
inline HostState* current = nullptr;

inline void bufferSwitch(pa::AsioLong index, pa::AsioBool) { current->onSwitch(index); }
inline pa::AsioTime* bufferSwitchTimeInfo(pa::AsioTime* t, pa::AsioLong index, pa::AsioBool) {
    current->onSwitch(index);
    return t;
}
inline void sampleRateDidChange(pa::AsioSampleRate rate) {
    std::lock_guard<std::mutex> g(current->m);
    current->rateChanges.push_back(rate);
}
inline pa::AsioLong asioMessage(pa::AsioLong selector, pa::AsioLong, void*, double*) {
    // The time info query gets the answer prepare chose and is not recorded. Any other selector is
    // recorded and answered with 1.
    if (selector == pa::kAsioSupportsTimeInfo) return current->timeInfo ? 1 : 0;
    std::lock_guard<std::mutex> g(current->m);
    current->messages.push_back(selector);
    return 1;
}

class AsioHost : public kasmo_driver_test::KasmoDriverFixture {
public:
    struct Setup {
        usbsim::Speed speed = usbsim::Speed::High;
        uint16_t productId = simunit::UnitUsbFace::kProductId;
        bool registerFirst = true;
    };

    void SetUp() override { SetUpWith(Setup{}); }
    void SetUpWith(const Setup& s) {
        // Comes before anything that can register, so the tests work on the in-memory registry.
        reg::useInMemory();
        pc::setMessageHook(&CapturedMessages::hook, &boxes);
        installVuvizuvivi(data.path());
        fs::create_directories(installed.path());
        modulePath = installed / fs::path(KASMO_ASIO_MODULE).filename().string();
        fs::copy_file(KASMO_ASIO_MODULE, modulePath);
        startKasmo(s.speed, s.productId);
        // A fatal assertion in startKasmo returns from that function alone, so the failure has to
        // be looked for here.
        if (HasFatalFailure()) {
            return;
        }
        if (s.registerFirst) {
            ASSERT_EQ(pc::callServerExport(modulePath, "DllRegisterServer"), pc::S_OK);
        }
    }
    void TearDown() override {
        // The callbacks use current without a null check, so the driver is released before current
        // is cleared. The release also has to come before the unused libraries are freed, as a
        // live object keeps the server loaded.
        if (driver) {
            driver->Release();
            driver = nullptr;
        }
        current = nullptr;
        pc::freeUnusedLibraries();
        EXPECT_EQ(pc::loadedServerCount(), 0u) << "every object released, the server unloads";
        // The hook holds a pointer to boxes, a member of this fixture, so it must be gone before
        // the fixture is.
        pc::setMessageHook(nullptr, nullptr);
        stopKasmo();
    }

    // As a host finds the driver: its key under SOFTWARE\ASIO, the class id
    // there, created through COM asking for that class id.
    pa::IAsio* findAndCreate(const std::string& name = "ASIO Kasmo") {
        std::vector<std::string> names;
        EXPECT_TRUE(reg::keyExists(reg::Root::LocalMachine, pa::kAsioRegistryKey)) << reg::dump();
        if (reg::enumSubkeys(reg::Root::LocalMachine, pa::kAsioRegistryKey, names) != reg::kOk) return nullptr;
        for (const std::string& n : names) {
            if (n != name) continue;
            char text[64] = {};
            uint32_t len = sizeof text - 1;
            const std::string key = std::string(pa::kAsioRegistryKey) + "\\" + n;
            if (reg::queryValue(reg::Root::LocalMachine, key, "CLSID", nullptr, text, &len) != reg::kOk) return nullptr;
            pc::Clsid clsid{};
            if (!pc::clsidFromString(std::string(text, len), clsid)) return nullptr;
            void* p = nullptr;
            // ASIO has no separate interface id: the class id is passed as the interface id as
            // well. The caller owns the reference returned.
            const pc::HResult h = pc::createInstance(clsid, nullptr, clsid, &p);
            EXPECT_EQ(h, pc::S_OK) << reg::dump();
            if (h != pc::S_OK) return nullptr;
            return static_cast<pa::IAsio*>(p);
        }
        return nullptr;
    }
    void createAndInit() {
        driver = findAndCreate();
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(driver->init(nullptr), 1);
    }
    // A Vuvizuvivi of the test's own, beside the driver's, for messages the
    // control panel would send.
    void controlMessage(uint32_t id, std::vector<uint32_t> words) {
        vuvizuvivi::VuvizuviviLibrary lib;
        ASSERT_EQ(vuvizuvivi::loadVuvizuvivi(lib), 0);
        ASSERT_GE(lib.init(), 0);
        std::vector<uint8_t> d(532);
        int32_t count = 0, size = 0;
        ASSERT_EQ(lib.getDescriptorCount(&count, &size), 0);
        // Exactly one unit is expected, so the first descriptor is the right one and the word at
        // its offset 4 is what openPipe takes.
        ASSERT_EQ(count, 1);
        ASSERT_EQ(lib.getDescriptors(d.data(), 532), 0);
        vuvizuvivi::VuvizuviviPipe pipe = nullptr;
        ASSERT_GE(lib.openPipe(vuvizuvivi::readU32(d.data() + 4), &pipe), 0);
        // Layout: total size at 0, id at 4, the word at 8 left zero, then the payload from 12. Two
        // words make a message of 20 bytes.
        std::vector<uint8_t> m(12 + 4 * words.size());
        vuvizuvivi::writeU32(m.data(), static_cast<uint32_t>(m.size()));
        vuvizuvivi::writeU32(m.data() + 4, id);
        for (size_t i = 0; i < words.size(); ++i) vuvizuvivi::writeU32(m.data() + 12 + 4 * i, words[i]);
        EXPECT_EQ(lib.message(pipe, m.data(), nullptr, 0, nullptr), 0);
        lib.closePipe(pipe);
        lib.cleanup();
        vuvizuvivi::unloadVuvizuvivi(lib);
    }

    // Buffers for `inputs` and `outputs` channels 0.. and the host callbacks.
    pa::AsioError prepare(uint32_t frames, uint32_t inputs, uint32_t outputs, bool timeInfo = false) {
        // The state and current are set before createBuffers, since the driver may call back from
        // inside it. Call counts, ramp bases and errors are not reset here and carry over from an
        // earlier prepare.
        state.frames = frames;
        state.timeInfo = timeInfo;
        state.driver = driver;
        state.infos.clear();
        for (uint32_t i = 0; i < inputs; ++i) state.infos.push_back({1, static_cast<pa::AsioLong>(i), {}});
        for (uint32_t i = 0; i < outputs; ++i) state.infos.push_back({0, static_cast<pa::AsioLong>(i), {}});
        // Asks about input channel 0, and its sample type then stands for all channels. A type
        // other than the 16 and 24-bit integers is handled as 32-bit float; if the query fails,
        // bits keeps its value.
        pa::AsioChannelInfo ci{0, 1, 0, 0, 0, {}};
        if (driver->getChannelInfo(&ci) == pa::ASE_OK) {
            state.bits = ci.type == pa::ASIOSTInt16LSB ? 16 : ci.type == pa::ASIOSTInt24LSB ? 24 : 32;
        }
        current = &state;
        return driver->createBuffers(state.infos.data(), static_cast<pa::AsioLong>(state.infos.size()),
                                     static_cast<pa::AsioLong>(frames), &callbacks);
    }
    // Runs virtual time until the host has seen `count` more switches (or
    // the limit passes).
    void runSwitches(uint64_t count, uint64_t limitMs = 5000) {
        // Counted from the present total, so calls can follow one another. Reaching the limit is
        // not reported here; a test has to check the switches itself.
        const uint64_t target = state.switches.load() + count;
        testsupport::eventuallyOnClock([&] { return state.switches.load() >= target; }, limitMs, 2);
    }
    std::vector<std::string> errors() {
        std::lock_guard<std::mutex> g(state.m);
        return state.errors;
    }

    testsupport::TempFolder data{"asiohost"};
    testsupport::TempFolder installed{"asiomod"};
    // Must stay below data, whose path it reads when it is constructed; being destroyed first, it
    // also ends before the folder does.
    testsupport::ScopedEnv env{"XDG_DATA_DIRS", data.path().c_str()};
    CapturedMessages boxes;
    std::string modulePath;
    pa::IAsio* driver = nullptr;
    HostState state;
    // Kept as a member so that the structure handed to createBuffers outlives the driver, which
    // TearDown releases.
    pa::AsioCallbacks callbacks{&bufferSwitch, &sampleRateDidChange, &asioMessage, &bufferSwitchTimeInfo};
};

}  // namespace asio_test
