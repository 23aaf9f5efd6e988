// Stream lifecycle through the test host: a host without inputs, restarts
// without dispose, unplugging, and the unit's events while streaming.
#include "AsioHost.h"
#include "asio/AsioDriver.h"

#include <algorithm>

namespace asio_test {
namespace {

TEST_F(AsioHost, OutputOnlyHostStillSwitches) {
    createAndInit();
    ASSERT_EQ(prepare(256, 0, 4), pa::ASE_OK);
    const auto* region = static_cast<const uint8_t*>(state.infos[0].buffers[0]);
    ASSERT_EQ(driver->start(), pa::ASE_OK);
    runSwitches(10);
    ASSERT_EQ(driver->stop(), pa::ASE_OK);
    EXPECT_GE(state.switches.load(), 10u) << "the hidden input paces the switches";
    EXPECT_EQ(errors(), std::vector<std::string>{});
    // The hidden input sits first in the buffer area, the outputs after it.
    const uint8_t* base = region - (0x100000 + 2 * 768 + 1024);
    namespace rg = vuvizuvivi::region;
    EXPECT_EQ(rg::load(base, rg::kInputCountAt), 1u);
    EXPECT_EQ(rg::load(base, rg::inputRecordAt(0) + rg::kInChannel), 0u) << "input channel 0";
    const simunit::CheckingSink::Report r = audio->sink().report();
    EXPECT_GT(r.rampFrames, 0u);
    EXPECT_EQ(r.lost, 0u);
    EXPECT_EQ(r.broken, 0u);
}

TEST_F(AsioHost, StopAndStartWithoutDisposeBeginAfresh) {
    createAndInit();
    ASSERT_EQ(prepare(128, 4, 4), pa::ASE_OK);
    for (int round = 0; round < 3; ++round) {
        {
            // Each start primes half 0 at position 0, then switches 1, 0, ... from N.
            std::lock_guard<std::mutex> g(state.m);
            state.calls = 0;
            state.lastIndex = -1;
            state.lastPosition = 0;
            for (auto& b : state.bases) b = {};
            // The USB audio driver hands over a few frames the unit captured
            // just before the stop at the head of the next run's first
            // quantum: the check picks the ramp up from the second switch.
            state.skipSwitches = state.switches.load() + 1;
        }
        ASSERT_EQ(driver->start(), pa::ASE_OK) << round;
        EXPECT_EQ(driver->start(), pa::ASE_OK) << "a second start changes nothing";
        runSwitches(6);
        // The host's position at its stop is somewhere inside a half.
        clk::sleepMs(1);
        ASSERT_EQ(driver->stop(), pa::ASE_OK);
        clk::sleepMs(20);  // input goes on arriving at the unit while stopped
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
    EXPECT_GE(state.switches.load(), 18u);
}

// Polls until pred holds for the host's state (virtual time).
template <typename F>
bool waitFor(HostState& st, F pred) {
    // Generous: the unit's events cross several threads, slow on a loaded machine.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> g(st.m);
            if (pred()) return true;
        }
        clk::sleepMs(5);
    }
    return false;
}

// The unit's events reach the driver through the one callback read its
// Vuvizuvivi keeps with the USB audio driver: an event raised while that read
// is not held (the last record still being handled) is dropped. Polls until
// the read is held again, which also means the last record has been handled.
bool callbackReadHeld() {
    for (int i = 0; i < 2000; ++i) {
        if (wdf::parkedDeviceControls(vuvizuvivi::JX_IOCTL_CALLBACK) >= 1) return true;
        clk::sleepMs(5);
    }
    return false;
}

TEST_F(AsioHost, UnitEventsReachTheHost) {
    createAndInit();
    ASSERT_EQ(prepare(256, 4, 4), pa::ASE_OK);
    ASSERT_EQ(driver->start(), pa::ASE_OK);
    runSwitches(4);
    auto count = [&](pa::AsioLong selector) {
        return std::count(state.messages.begin(), state.messages.end(), selector);
    };
    auto countNow = [&](pa::AsioLong selector) {
        std::lock_guard<std::mutex> g(state.m);
        return count(selector);
    };
    // The unit's own first-quantum latency report may have come as well.
    ASSERT_TRUE(callbackReadHeld());
    const auto latencies = countNow(pa::kAsioLatenciesChanged);
    controlMessage(vuvizuvivi::IM_SIMULATE_CALLBACK, {16, vuvizuvivi::IM_ASIO_CALLBACK, 0, 5});
    EXPECT_TRUE(waitFor(state, [&] { return count(pa::kAsioLatenciesChanged) > latencies; }))
        << ::testing::PrintToString(state.messages);
    // A new rate while streaming takes effect at the next start: on the
    // unit's rate event the format reads the same, so the host is asked to
    // reset, both for the event the new rate raises and for a later one.
    ASSERT_TRUE(callbackReadHeld());
    controlMessage(vuvizuvivi::IM_ASIO_SET_FORMAT, {24, 44100});
    EXPECT_TRUE(waitFor(state, [&] { return count(pa::kAsioResetRequest) >= 1; }))
        << ::testing::PrintToString(state.messages);
    ASSERT_TRUE(callbackReadHeld());
    controlMessage(vuvizuvivi::IM_SIMULATE_CALLBACK, {16, vuvizuvivi::IM_ASIO_CALLBACK, 0, 6});
    EXPECT_TRUE(waitFor(state, [&] { return count(pa::kAsioResetRequest) >= 2; }))
        << ::testing::PrintToString(state.messages);
    {
        std::lock_guard<std::mutex> g(state.m);
        EXPECT_EQ(count(pa::kAsioResetRequest), 2);
        EXPECT_EQ(state.rateChanges, std::vector<double>{}) << "not while streaming";
    }
    ASSERT_EQ(driver->stop(), pa::ASE_OK);
    // Stopped, the format reads the new rate: the host hears of it.
    ASSERT_TRUE(callbackReadHeld());
    controlMessage(vuvizuvivi::IM_SIMULATE_CALLBACK, {16, vuvizuvivi::IM_ASIO_CALLBACK, 0, 6});
    EXPECT_TRUE(waitFor(state, [&] { return !state.rateChanges.empty(); }));
    {
        std::lock_guard<std::mutex> g(state.m);
        EXPECT_EQ(state.rateChanges, std::vector<double>{44100.0});
    }
    pa::AsioSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), pa::ASE_OK);
    EXPECT_EQ(rate, 44100.0);
}

TEST_F(AsioHost, UnplugAsksTheHostToReset) {
    createAndInit();
    ASSERT_EQ(prepare(128, 4, 4), pa::ASE_OK);
    ASSERT_EQ(driver->start(), pa::ASE_OK);
    runSwitches(4);
    unplug();
    clk::sleepMs(50);
    {
        std::lock_guard<std::mutex> g(state.m);
        EXPECT_GE(std::count(state.messages.begin(), state.messages.end(), pa::kAsioResetRequest), 1);
    }
    EXPECT_EQ(driver->disposeBuffers(), pa::ASE_HWMalfunction) << "the unit is gone";
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace asio_test

namespace asio_test {
namespace {

// Debug flags 1 and 2 dump outputs 1-2 and inputs 1-2 at every switch into
// the temporary folder; flag 8 silences the last output's ring slot.
TEST_F(AsioHost, DebugDumpsAndSilencedLastOutput) {
    testsupport::TempFolder tmp{"asiodump"};
    testsupport::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    createAndInit();
    const std::string prefs = "SOFTWARE\\ASIO\\ASIO Kasmo\\HostPrefs";
    ASSERT_EQ(reg::createKey(reg::Root::LocalMachine, prefs), reg::kOk);
    ASSERT_EQ(reg::setValue(reg::Root::LocalMachine, prefs, "DebugFlags", reg::kTypeString, "11", 2), reg::kOk);
    ASSERT_EQ(prepare(128, 2, 4), pa::ASE_OK);
    ASSERT_EQ(driver->start(), pa::ASE_OK);
    runSwitches(8);
    ASSERT_EQ(driver->stop(), pa::ASE_OK);
    const uint64_t calls = state.calls;  // the prime call dumps too
    ASSERT_EQ(driver->disposeBuffers(), pa::ASE_OK);
    for (const char* name : {"channel1out.dat", "channel2out.dat", "channel1in.dat", "channel2in.dat"}) {
        const fs::path file = fs::path(tmp.path()) / "zarnic" / name;
        ASSERT_TRUE(fs::exists(file)) << name;
        EXPECT_EQ(fs::file_size(file), calls * 128 * 3) << name;
    }
    // The unit's sink heard output 4 silent and outputs 1 to 3 carrying the ramp.
    const simunit::CheckingSink::Report r = audio->sink().report();
    EXPECT_GT(r.broken, 0u) << "channel 4 is out of step with the others";
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace asio_test
