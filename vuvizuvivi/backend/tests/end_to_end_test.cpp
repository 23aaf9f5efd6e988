// A program's view: the Vuvizuvivi loaded with dlopen from the all-users data
// folder, its Kasmo back-end loaded by it, the USB audio driver in the
// simulation host and the simulated Kasmo on the simulated bus, all in this
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KasmoDriverFixture.h"
#include "driverprotocol/AsioRegion.h"
#include "driverprotocol/Protocol.h"
#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Frame.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"
#include "testsupport/EventuallyOnClock.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace {

using namespace vuvizuvivi;
namespace clk = platform::clock;
namespace dio = platform::deviceio;

struct Log {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::vector<uint32_t>> asio;            // ASIO callback records
    std::vector<std::pair<uint32_t, uint32_t>> connect; // event, device number
    static void onAsio(void* c, const void* r) {
        auto* self = static_cast<Log*>(c);
        std::vector<uint32_t> w(4);
        std::memcpy(w.data(), r, 16);
        std::lock_guard<std::mutex> g(self->m);
        self->asio.push_back(w);
        clk::notifyAll(self->changed);
    }
    static void onConnect(void* c, const void* r) {
        auto* self = static_cast<Log*>(c);
        const auto* rec = static_cast<const VuvizuviviConnectCallbackRecord*>(r);
        std::lock_guard<std::mutex> g(self->m);
        self->connect.push_back({rec->event, rec->descriptor.deviceNumber});
        clk::notifyAll(self->changed);
    }
    // The reports come from the library's own threads, which discrete time
    // does not wait for: a bound in simulated time can pass before they run,
    // so only a generous wall-time bound ends a wait for one that never comes.
    template <typename F>
    void waitUntil(F done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::unique_lock<std::mutex> g(m);
        while (!done() && std::chrono::steady_clock::now() < until)
            clk::waitUntil(changed, g, clk::deadlineAfterMs(10), done);
    }
};

class EndToEnd : public kasmo_driver_test::KasmoDriverFixture {
public:
    void SetUp() override {
        installVuvizuvivi(data.path());
        startKasmo();
    }
    void TearDown() override {
        if (lib.module) {
            while (lib.cleanup() == 0) {
            }
            unloadVuvizuvivi(lib);
        }
        stopKasmo();
    }
    static std::vector<uint8_t> message(uint32_t id, std::vector<uint32_t> words = {}) {
        std::vector<uint8_t> m(12 + 4 * words.size());
        writeU32(m.data(), static_cast<uint32_t>(m.size()));
        writeU32(m.data() + 4, id);
        for (size_t i = 0; i < words.size(); ++i) writeU32(m.data() + 12 + 4 * i, words[i]);
        return m;
    }
    std::vector<VuvizuviviDeviceDescriptor> descriptors() {
        int32_t count = 0;
        int32_t size = 0;
        EXPECT_EQ(lib.getDescriptorCount(&count, &size), 0);
        EXPECT_EQ(size, 532);
        std::vector<VuvizuviviDeviceDescriptor> out(count);
        if (count > 0) {
            EXPECT_EQ(lib.getDescriptors(out.data(), count * size), 0);
        }
        return out;
    }

    testsupport::TempFolder data{"vze2e"};
    testsupport::ScopedEnv env{"XDG_DATA_DIRS", data.path().c_str()};
    VuvizuviviLibrary lib;
};

TEST_F(EndToEnd, EnumerateOpenExchangeCallbacksRemoval) {
    ASSERT_EQ(loadVuvizuvivi(lib), 0) << lib.path;
    ASSERT_EQ(lib.init(), 0);
    uint32_t version = 0;
    EXPECT_EQ(lib.getVersion(&version), 0);
    EXPECT_EQ(version, 0x01950000u);
    std::vector<VuvizuviviDeviceDescriptor> d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].productId, simunit::UnitUsbFace::kProductId);
    EXPECT_STREQ(d[0].name, "Kasmo");

    Log log;
    ASSERT_EQ(lib.registerCallback(reinterpret_cast<VuvizuviviPipe>(1), Log::onConnect, &log, 6, 0), 0);
    VuvizuviviPipe pipe = nullptr;
    ASSERT_EQ(lib.openPipe(d[0].deviceNumber, &pipe), 0);
    ASSERT_NE(pipe, nullptr);
    uint32_t appId = 0;
    EXPECT_EQ(lib.getApplicationId(pipe, &appId), 0);
    EXPECT_NE(appId, 0u);
    ASSERT_EQ(lib.registerCallback(pipe, Log::onAsio, &log, 3, 0), 0);
    uint32_t capsSize = 0;
    ASSERT_EQ(lib.getDevCapsSize(pipe, &capsSize), 0);
    ASSERT_EQ(capsSize, 156u);
    VuvizuviviDevCaps caps{};
    ASSERT_EQ(lib.getDevCaps(pipe, &caps, capsSize), 0);
    EXPECT_EQ(caps.size, 156u);
    EXPECT_TRUE(caps.supports(IM_AUDIO_GET_FORMAT));
    EXPECT_TRUE(caps.supports(IM_DEBUG_LOOPBACK));

    std::vector<uint8_t> reply(256);
    uint32_t bytes = 0;
    std::vector<uint8_t> m = message(IM_AUDIO_GET_FORMAT);
    ASSERT_EQ(lib.message(pipe, m.data(), reply.data(), 256, &bytes), 0);
    EXPECT_EQ(readU32(reply.data() + 4), IM_AUDIO_GET_FORMAT);
    EXPECT_EQ(readU32(reply.data()), bytes);
    m = message(IM_AUDIO_SET_PPQ, {4});
    ASSERT_EQ(lib.message(pipe, m.data(), reply.data(), 256, &bytes), 0);
    m = message(IM_AUDIO_GET_PPQ, {0});
    ASSERT_EQ(lib.message(pipe, m.data(), reply.data(), 256, &bytes), 0);
    ASSERT_EQ(bytes, 16u);
    EXPECT_EQ(readU32(reply.data() + 12), 4u);
    m = message(IM_DEBUG_LOOPBACK, {1, 2, 0xDEADBEEF});
    ASSERT_EQ(lib.message(pipe, m.data(), m.data(), static_cast<uint32_t>(m.size()), &bytes), 0);   // in place
    EXPECT_EQ(readU32(m.data() + 4), IM_DEBUG_LOOPBACK);

    // An event raised while the callback thread's read is not yet held in
    // the driver would be dropped.
    testsupport::eventuallyOnClock([] { return platform::wdf::parkedDeviceControls(JX_IOCTL_CALLBACK) > 0; }, 10000, 5);
    ASSERT_GE(platform::wdf::parkedDeviceControls(JX_IOCTL_CALLBACK), 1u);
    m = message(IM_SIMULATE_CALLBACK, {16, IM_ASIO_CALLBACK, 0, 5});
    ASSERT_EQ(lib.message(pipe, m.data(), nullptr, 0, nullptr), 0);
    log.waitUntil([&] { return !log.asio.empty(); });
    {
        std::lock_guard<std::mutex> g(log.m);
        ASSERT_EQ(log.asio.size(), 1u);
        EXPECT_EQ(log.asio[0], (std::vector<uint32_t>{16, 3, 0, 5}));
    }

    // Unplugged with the pipe open: the removal reaches the connect
    // registration, the pipe is gone, and the ASIO side hears value 1 (once
    // the callback thread holds its next read in the driver again).
    testsupport::eventuallyOnClock([] { return platform::wdf::parkedDeviceControls(JX_IOCTL_CALLBACK) > 0; }, 10000, 5);
    ASSERT_GE(platform::wdf::parkedDeviceControls(JX_IOCTL_CALLBACK), 1u);
    unplug();
    // The two reports come from different threads, in either order.
    log.waitUntil([&] { return !log.connect.empty() && log.asio.size() >= 2; });
    {
        std::lock_guard<std::mutex> g(log.m);
        EXPECT_EQ(log.connect, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
        ASSERT_GE(log.asio.size(), 2u);
        EXPECT_EQ(log.asio[1], (std::vector<uint32_t>{16, 3, 0, 1}));
    }
    EXPECT_EQ(lib.message(pipe, m.data(), nullptr, 0, nullptr), kVzNotFound);
    EXPECT_EQ(lib.closePipe(pipe), kVzNotFound);
    EXPECT_TRUE(descriptors().empty());

    // Plugged in again: its driver interface comes after its USB interface,
    // and it is listed under a new number.
    plug();
    dio::flushNotifications();
    log.waitUntil([&] { return log.connect.size() >= 2; });
    d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].deviceNumber, 1u);
    {
        std::lock_guard<std::mutex> g(log.m);
        EXPECT_EQ(log.connect.back(), (std::pair<uint32_t, uint32_t>{0, 1}));
    }
    ASSERT_EQ(lib.openPipe(1, &pipe), 0);
    m = message(IM_AUDIO_GET_FORMAT);
    EXPECT_EQ(lib.message(pipe, m.data(), reply.data(), 256, &bytes), 0);
    EXPECT_EQ(lib.closePipe(pipe), 0);
    EXPECT_EQ(lib.cleanup(), 0);
    EXPECT_EQ(lib.cleanup(), kVzNotInitialised);
}

// Several threads call the exports at once while the unit is unplugged and
// plugged in again: pipes opened and shared, messages, registrations and
// simulated callbacks, against removal and the callback threads.
TEST_F(EndToEnd, ConcurrentCallersWhileTheUnitComesAndGoes) {
    ASSERT_EQ(loadVuvizuvivi(lib), 0) << lib.path;
    ASSERT_EQ(lib.init(), 0);
    struct Counts {
        std::atomic<int> exchanges{0};
        std::atomic<int> callbacks{0};
        std::atomic<int> finished{0};
    } counts;
    const auto onCallback = [](void* c, const void*) { ++static_cast<Counts*>(c)->callbacks; };
    std::atomic<bool> stop{false};
    // The unit may be gone under any call: its pipe is then unknown, its
    // requests fail, or its back-end object is an empty one.
    const auto allowed = [](int32_t s) {
        return s >= 0 || s == kVzNotFound || s == kVzUnavailable || s == kVzNotSupported || s == kVzNotInitialised;
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        clk::expectSimulationThread();
        callers.emplace_back([&, t] {
            clk::SimulationThread sim(true);
            while (!stop) {
                int32_t count = 0;
                int32_t size = 0;
                EXPECT_EQ(lib.getDescriptorCount(&count, &size), 0);
                std::vector<VuvizuviviDeviceDescriptor> d(count > 0 ? count : 1);
                const int32_t listed = count > 0 ? lib.getDescriptors(d.data(), count * size) : kVzNoDevices;
                // The list may have grown since the count.
                EXPECT_TRUE(listed == 0 || listed == kVzNoDevices || listed == kVzBadArgument) << listed;
                if (listed != 0) {
                    clk::sleepMs(1);
                    continue;
                }
                VuvizuviviPipe pipe = nullptr;
                const int32_t opened = lib.openPipe(d[0].deviceNumber, &pipe);
                EXPECT_TRUE(allowed(opened)) << std::hex << opened;
                if (opened < 0) {
                    clk::sleepMs(1);
                    continue;
                }
                int32_t s = lib.registerCallback(pipe, onCallback, &counts, 3, t);
                EXPECT_TRUE(allowed(s)) << std::hex << s;
                std::vector<uint8_t> m = message(IM_AUDIO_GET_FORMAT);
                std::vector<uint8_t> reply(64);
                uint32_t bytes = 0;
                s = lib.message(pipe, m.data(), reply.data(), 64, &bytes);
                EXPECT_TRUE(allowed(s)) << std::hex << s;
                if (s == 0) {
                    ++counts.exchanges;
                    EXPECT_EQ(readU32(reply.data() + 4), IM_AUDIO_GET_FORMAT);
                }
                m = message(IM_SIMULATE_CALLBACK, {16, IM_ASIO_CALLBACK, 0, 5});
                EXPECT_TRUE(allowed(lib.message(pipe, m.data(), nullptr, 0, nullptr)));
                clk::sleepMs(1);
                s = lib.registerCallback(pipe, nullptr, nullptr, 3, t);
                EXPECT_TRUE(allowed(s)) << std::hex << s;
                s = lib.closePipe(pipe);
                EXPECT_TRUE(s == 0 || s == kVzNotFound) << std::hex << s;
            }
            ++counts.finished;
        });
    }
    for (int round = 0; round < 4; ++round) {
        clk::sleepMs(20);
        unplug();
        clk::sleepMs(5);
        plug();
    }
    clk::sleepMs(20);
    stop = true;
    // This thread drives the clock: wait on it, not in a bare join.
    EXPECT_TRUE(testsupport::eventuallyOnClock([&] { return counts.finished >= 3; }, 60000));
    for (std::thread& t : callers) t.join();
    EXPECT_GT(counts.exchanges.load(), 0);
    // Still usable afterwards: the last unit listed answers.
    const std::vector<VuvizuviviDeviceDescriptor> d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    VuvizuviviPipe pipe = nullptr;
    ASSERT_EQ(lib.openPipe(d[0].deviceNumber, &pipe), 0);
    std::vector<uint8_t> m = message(IM_AUDIO_GET_FORMAT);
    std::vector<uint8_t> reply(64);
    uint32_t bytes = 0;
    EXPECT_EQ(lib.message(pipe, m.data(), reply.data(), 64, &bytes), 0);
    EXPECT_EQ(readU32(reply.data() + 4), IM_AUDIO_GET_FORMAT);
    EXPECT_EQ(lib.closePipe(pipe), 0);
}

// The region the pipe hands out is the memory the driver streams into: what
// the driver writes shows at that address, and what the program lays out
// there is what the driver reads.
TEST_F(EndToEnd, TheSharedBufferAddressShowsWhatTheDriverWrites) {
    namespace region = vuvizuvivi::region;
    ASSERT_EQ(loadVuvizuvivi(lib), 0) << lib.path;
    ASSERT_EQ(lib.init(), 0);
    const std::vector<VuvizuviviDeviceDescriptor> d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    VuvizuviviPipe pipe = nullptr;
    ASSERT_EQ(lib.openPipe(d[0].deviceNumber, &pipe), 0);
    std::vector<uint8_t> shared(24);
    uint32_t bytes = 0;
    const auto send = [&](uint32_t id) {
        const std::vector<uint8_t> m = message(id);
        return lib.message(pipe, m.data(), shared.data(), static_cast<uint32_t>(shared.size()), &bytes);
    };
    ASSERT_EQ(send(IM_ASIO_GET_SHARED_BUFFER), 0);
    shared.resize(bytes);
    ASSERT_EQ(shared.size(), 24u);
    EXPECT_EQ(readU32(shared.data() + 4), IM_ASIO_GET_SHARED_BUFFER);
    EXPECT_EQ(readU32(shared.data() + 12), region::kSize);
    uint64_t address = 0;
    std::memcpy(&address, shared.data() + 16, 8);
    ASSERT_NE(address, 0u);
    auto* base = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));

    // The layout an ASIO host writes: four inputs and four outputs of 128 frames.
    const uint32_t frames = 128, half = frames * 3, n = 4;
    const uint32_t outputRecords = region::outputRecordsAt(n);
    std::memset(base, 0, region::kBufferArea);
    const uint32_t header[][2] = {{region::kVersionAt, region::kVersion}, {region::kMagicAt, region::kMagic},
                                  {region::kHostEntriesAt, 2 * n}, {region::kInputCountAt, n},
                                  {region::kOutputCountAt, n}, {region::kBufferFramesAt, frames},
                                  {region::kHalfSizeAt, half}, {region::kInputRecordsAt, region::kRecordsStart},
                                  {region::kOutputRecordsAt, outputRecords},
                                  {region::kTableAt, region::tableAt(n, n)},
                                  {region::kStatesAt, region::statesAt(n, n)},
                                  {region::kBufferAreaAt, region::kBufferArea},
                                  {region::kInputRingsAt, region::kInputRings}};
    for (const auto& [at, value] : header) region::store(base, at, value);
    const uint32_t ringBytes = 144000;   // one second of 24-bit frames
    uint32_t buffers = region::kBufferArea;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = base + region::inputRecordAt(i);
        region::store(r, region::kInChannel, i);
        region::store(r, region::kInFrames, frames);
        region::store(r, region::kInRate, 48000);
        region::store(r, region::kInRingSize, ringBytes);
        region::store(r, region::kInRingOffset, region::kInputRings + ringBytes * i);
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = base + outputRecords + region::kRecordBytes * i;
        region::store(r, region::kOutChannel, i);
        region::store(r, region::kOutFrames, frames);
        region::store(r, region::kOutHalfSize, half);
        region::store(r, region::kOutHalf0, buffers);
        region::store(r, region::kOutHalf1, buffers + half);
        region::store(r, region::kOutRingFrames, 4 * frames);
        region::store(r, region::kOutRingSize, 4 * half);
        region::store(r, region::kOutRingOffset, buffers + 2 * half + region::kSpare);
        buffers += 7 * half + 2 * region::kSpare;
    }
    ASSERT_EQ(send(IM_ASIO_SHARED_BUFFER_READY), 0);
    // The driver's answer to the layout, written where the program reads.
    EXPECT_EQ(region::load(base, region::kReadyAt), region::kReadyMark);

    ASSERT_EQ(send(IM_ASIO_START), 0);
    clk::sleepMs(50);
    const uint32_t written = region::load(base, region::kInputWriteAt);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, ringBytes);
    // The unit's ramp arrived in the first input ring, up to the write position.
    const uint8_t* ring = base + region::kInputRings;
    EXPECT_TRUE(std::any_of(ring, ring + written, [](uint8_t b) { return b != 0; }));
    ASSERT_EQ(send(IM_ASIO_STOP), 0);
    EXPECT_EQ(lib.closePipe(pipe), 0);
}

}  // namespace
