// The twenty-input message-port unit's own rules: its format, its latency
// report, the playback packet lengths that follow the capture packets and
// the watchdog that turns a stalled capture stream into a restart.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/TwentyInputBspDevice.h"
#include "platform/kernel/KernelSim.h"

namespace {

using namespace usbaudio;
namespace kernel = platform::kernel;

class TwentyInputTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{}); }
};

TEST_F(TwentyInputTest, FormatAndLatencyReport) {
    TwentyInputBspDevice device(nullptr);
    EXPECT_EQ(device.captureChannelCount(), 20u);
    EXPECT_EQ(device.deviceFormat().bytesPerSample, 3u);
    EXPECT_EQ(device.deviceFormat().bitsPerSample, 24u);
    EXPECT_EQ(device.configuredPacketsPerQuantum(), 6u);
    EXPECT_EQ(device.activePacketsPerQuantum(), 6u);

    // Six packets per quantum make the ASIO buffer 2048 frames at 48 kHz.
    AsioClient asio(&device, 20, 2);
    EXPECT_EQ(asio.inputLatency(6, device.captureLatencyTable()), 26499u);
    EXPECT_EQ(asio.outputLatency(6, device.playbackLatencyTable()), 29831u);
    // Fewer packets per quantum: smaller buffers, other rows and columns.
    const uint32_t table[][3] = {{1, 0, 0}, {2, 25164, 26715}, {3, 25291, 27013}, {5, 25605, 27745}};
    for (const auto& row : table) {
        device.setConfiguredPacketsPerQuantum(row[0]);
        EXPECT_EQ(asio.inputLatency(row[0], device.captureLatencyTable()), row[1]) << row[0];
        EXPECT_EQ(asio.outputLatency(row[0], device.playbackLatencyTable()), row[2]) << row[0];
    }
}

TEST_F(TwentyInputTest, PlaybackPacketsFollowTheCapturePackets) {
    TwentyInputBspDevice device(nullptr);
    EXPECT_EQ(device.outPacketLength(), 288u) << "nothing captured yet: 48 nominal frames";
    // 120 bytes carry two capture frames, 100 bytes one (the rest dropped);
    // an empty packet adds nothing, so the next playback takes the 1200.
    for (uint32_t n : {120u, 100u, 0u, 1200u, 1u}) {
        device.noteCapturePacketLength(n);
    }
    EXPECT_EQ(device.outPacketLength(), 12u);
    EXPECT_EQ(device.outPacketLength(), 6u);
    EXPECT_EQ(device.outPacketLength(), 120u);
    EXPECT_EQ(device.outPacketLength(), 288u) << "a length of 1 is taken as none";
    EXPECT_EQ(device.outPacketLength(), 288u);

    // A full store drops the newest length; a start from idle forgets them.
    for (uint32_t i = 1; i <= 50; ++i) {
        device.noteCapturePacketLength(60 * i);
    }
    for (uint32_t i = 1; i <= 48; ++i) {
        ASSERT_EQ(device.outPacketLength(), 6 * i);
    }
    EXPECT_EQ(device.outPacketLength(), 288u);
    device.noteCapturePacketLength(600);
    device.resetForStart();
    EXPECT_EQ(device.outPacketLength(), 288u);
}

TEST_F(TwentyInputTest, WatchdogFailsOnTheSixthStarvedQuantumOnly) {
    TwentyInputBspDevice device(nullptr);
    device.resetForStart();
    device.setStreamState(StreamStarting);
    // Starved quanta while starting neither promote nor count.
    for (uint32_t f : {0u, 1u, 0u, 1u, 0u, 1u, 0u}) {
        EXPECT_FALSE(device.watchQuantum(f));
    }
    EXPECT_EQ(device.streamState(), StreamStarting);
    EXPECT_FALSE(device.watchQuantum(48));
    EXPECT_EQ(device.streamState(), StreamStreaming);

    // Good quanta between the starved ones do not refill the countdown.
    const uint32_t frames[] = {0, 48, 1, 0, 288, 0, 48, 1};
    for (uint32_t f : frames) {
        EXPECT_FALSE(device.watchQuantum(f));
    }
    EXPECT_EQ(device.streamState(), StreamStreaming);
    EXPECT_EQ(device.restartCountdown(), 0u);
    EXPECT_TRUE(device.watchQuantum(0));
    EXPECT_EQ(device.streamState(), StreamFailure);

    // A new start refills the countdown; with restarts off nothing fails.
    device.resetForStart();
    device.setStreamState(StreamStreaming);
    device.setAllowStreamRestarts(0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(device.watchQuantum(0));
    }
    EXPECT_EQ(device.streamState(), StreamStreaming);
}

}  // namespace
