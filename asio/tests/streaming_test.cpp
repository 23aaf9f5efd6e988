// The host streams through the driver: every switch is checked (index,
// sample position, the unit's ramp on the inputs) and the unit's sink
// checks the host's ramp on the outputs.
#include "AsioHost.h"
#include "asio/AsioDriver.h"

namespace asio_test {
namespace {

struct StreamCase {
    uint32_t frames;   // chooses the quantum length: 64 -> 1 packet ... 2048 -> 6
    uint32_t bits;
    usbsim::Speed speed;
    bool timeInfo;
};

std::string caseName(const ::testing::TestParamInfo<StreamCase>& i) {
    return std::to_string(i.param.frames) + "f" + std::to_string(i.param.bits) + "b" +
           (i.param.speed == usbsim::Speed::High ? "high" : "full") + (i.param.timeInfo ? "TimeInfo" : "");
}

class Stream : public AsioHost, public ::testing::WithParamInterface<StreamCase> {
public:
    void SetUp() override {
        Setup s;
        s.speed = GetParam().speed;
        SetUpWith(s);
    }
};

TEST_P(Stream, EverySwitchCarriesTheRampsBothWays) {
    const StreamCase c = GetParam();
    if (c.bits != 24) controlMessage(vuvizuvivi::IM_ASIO_SET_FORMAT, {c.bits, 48000});
    createAndInit();
    // 16 bits keep the top of each sample (and the converter's scale differs
    // by one part in 32767); the float path rounds in its last bits near full scale.
    state.tolerance = c.bits == 16 ? 600 : c.bits == 32 ? 8 : 0;
    state.skipSwitches = c.bits == 24 ? 0 : 2;
    ASSERT_EQ(prepare(c.frames, 4, 4, c.timeInfo), pa::ASE_OK);
    ASSERT_EQ(state.bits, c.bits);
    ASSERT_EQ(driver->start(), pa::ASE_OK);
    // The quantum the host's buffer size chose, and the timer period after it.
    const uint32_t ppq = c.frames <= 64 ? 1 : c.frames <= 128 ? 2 : c.frames <= 256 ? 3 : c.frames <= 512 ? 4
                                                                      : c.frames <= 1024 ? 5 : 6;
    runSwitches(16);
    ASSERT_EQ(driver->stop(), pa::ASE_OK);
    EXPECT_GE(state.switches.load(), 16u);
    EXPECT_EQ(errors(), std::vector<std::string>{});
    const simunit::CheckingSink::Report r = audio->sink().report();
    EXPECT_GT(r.frames, 0u);
    // The sink judges a 24-bit ramp; other depths reach it through the
    // format converter, where neighbouring frames may meet (16 bits keep one
    // value for 256 ramp steps), so only their arrival is checked there.
    if (c.bits == 24) {
        EXPECT_EQ(r.repeated, 0u);
        EXPECT_EQ(r.stale, 0u);
        // Bit exact: the whole ramp arrives, nothing lost, nothing silent once begun.
        EXPECT_GE(r.rampFrames, (state.switches.load() - 4) * c.frames);
        EXPECT_EQ(r.lost, 0u);
        EXPECT_EQ(r.broken, 0u);
        EXPECT_EQ(r.silentFrames, 0u);
    }
    EXPECT_EQ(static_cast<asio::AsioZuRovuzuziviDrv*>(driver)->packetsPerQuantum(), ppq);
    EXPECT_EQ(static_cast<asio::AsioZuRovuzuziviDrv*>(driver)->timerPeriod(),
              std::max(1u, asio::AsioZuRovuzuziviDrv::computeTimerPeriod(ppq, c.frames)));
    EXPECT_EQ(driver->disposeBuffers(), pa::ASE_OK);
}

// Pairwise over size (and with it the quantum), depth, speed and the time-info call.
INSTANTIATE_TEST_SUITE_P(Pairwise, Stream,
                         ::testing::Values(StreamCase{64, 24, usbsim::Speed::High, false},
                                           StreamCase{64, 16, usbsim::Speed::Full, true},
                                           StreamCase{64, 32, usbsim::Speed::High, true},
                                           StreamCase{128, 24, usbsim::Speed::Full, true},
                                           StreamCase{128, 16, usbsim::Speed::High, false},
                                           StreamCase{128, 32, usbsim::Speed::Full, false},
                                           StreamCase{256, 24, usbsim::Speed::High, true},
                                           StreamCase{256, 32, usbsim::Speed::Full, false},
                                           StreamCase{512, 16, usbsim::Speed::Full, true},
                                           StreamCase{512, 24, usbsim::Speed::High, false},
                                           StreamCase{1024, 32, usbsim::Speed::High, true},
                                           StreamCase{1024, 24, usbsim::Speed::Full, false},
                                           StreamCase{2048, 16, usbsim::Speed::High, false},
                                           StreamCase{2048, 24, usbsim::Speed::Full, true}),
                         caseName);

}  // namespace
}  // namespace asio_test
