#include <tuple>

#include "AsioRegionHost.h"
#include "DriverFixture.h"

namespace usbaudio_test {
namespace {

struct StreamCase {
    usbsim::Speed speed;
    uint32_t rate;
    uint32_t ppq;
    double ppm;
};

std::string caseName(const ::testing::TestParamInfo<StreamCase>& i) {
    const StreamCase& c = i.param;
    return std::string(c.speed == usbsim::Speed::High ? "High" : "Full") + std::to_string(c.rate) + "Ppq" +
           std::to_string(c.ppq) + (c.ppm > 0 ? "Fast" : c.ppm < 0 ? "Slow" : "Exact");
}

class LoopbackTest : public DriverFixture, public ::testing::WithParamInterface<StreamCase> {
protected:
    // Starts and stops the engine the way a debugging tool does.
    void toggleStreaming(HANDLE h) {
        Reply r = send(h, message(IM_GENERIC_DEBUG, {0}), 16);
        ASSERT_TRUE(r.ok) << r.error;
    }
};

// The unit's ramp comes back through the engine bit-exact: every frame the
// driver captured is played back in order, none lost or repeated at slot
// boundaries, and the completions all come on time.
TEST_P(LoopbackTest, CarriesTheRampBitExact) {
    const StreamCase c = GetParam();
    parameters.push_back({"PacketsPerQuantum", c.ppq});
    plugAndStart({c.speed, c.rate, c.ppm});
    HANDLE h = open();
    toggleStreaming(h);
    clk::sleepMs(300);
    const UsbAudioTestProbe running = probe();
    // The engine kept URBs queued: the bus never ran dry while streaming.
    EXPECT_EQ(unit->device()->dryFrames(simunit::UnitUsbFace::kCaptureIn), 0u);
    EXPECT_EQ(unit->device()->dryFrames(simunit::UnitUsbFace::kPlaybackOut), 0u);
    toggleStreaming(h);

    const bool high = c.speed == usbsim::Speed::High;
    EXPECT_EQ(running.slotsInUse, high ? 3u : (c.ppq == 1 ? 6u : 4u));
    EXPECT_EQ(running.inUrbSize, high ? 672u : 168u);
    EXPECT_EQ(running.outUrbSize, running.inUrbSize);
    EXPECT_EQ(running.packetsPerUrb, c.ppq * (high ? 8 : 1));
    EXPECT_EQ(running.activePpq, c.ppq);
    EXPECT_EQ(running.late, 0u);
    EXPECT_EQ(running.veryLate, 0u);
    EXPECT_EQ(running.maxConcurrentQuanta, 1u);
    EXPECT_EQ(running.outOfOrderQuanta, 0u);
    EXPECT_GE(running.quanta, 300 / c.ppq - running.slotsInUse - 1);

    const UsbAudioTestProbe stopped = probe();
    EXPECT_EQ(stopped.outstanding, 0);
    EXPECT_EQ(stopped.streamState, 0u);

    // 300 ms of the unit's clock, less what is still queued or in flight.
    const double perMs = c.rate * (1 + c.ppm / 1e6) / 1000.0;
    EXPECT_TRUE(rampCameBack(audio->sink().report(),
                             static_cast<uint64_t>(perMs * (300 - 4.0 * running.slotsInUse * c.ppq)), 0));
    EXPECT_EQ(audio->generator().framesLost(), 0u);
}

// A pairwise subset of speeds, rates, packets per quantum and drift.
INSTANTIATE_TEST_SUITE_P(Matrix, LoopbackTest,
                         ::testing::Values(StreamCase{usbsim::Speed::Full, 44100, 1, 0},
                                           StreamCase{usbsim::Speed::Full, 48000, 2, 120},
                                           StreamCase{usbsim::Speed::Full, 96000, 6, -80},
                                           StreamCase{usbsim::Speed::Full, 44100, 5, 250},
                                           StreamCase{usbsim::Speed::High, 44100, 3, -200},
                                           StreamCase{usbsim::Speed::High, 48000, 1, 0},
                                           StreamCase{usbsim::Speed::High, 96000, 4, 100},
                                           StreamCase{usbsim::Speed::High, 48000, 6, -30}),
                         caseName);

}  // namespace
}  // namespace usbaudio_test
