// The twenty-input message-port unit's own rules: its format, its latency
// report, the playback packet lengths that follow the capture packets and
// the watchdog that turns a stalled capture stream into a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/TwentyInputBspDevice.h"
#include "platform/clock/Clock.h"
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
    // an empty or frameless capture packet gets a playback packet without
    // frames, so the later ones keep their own turns.
    for (uint32_t n : {120u, 100u, 0u, 1200u, 1u}) {
        device.noteCapturePacketLength(n);
    }
    for (uint32_t expected : {12u, 6u, 0u, 120u, 0u, 288u}) {
        EXPECT_EQ(device.outPacketLength(), expected);
    }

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

// A completed slot whose IN transfer holds `lengths` packets, every byte
// distinct from its neighbours.
struct CaptureSlot {
    explicit CaptureSlot(const std::vector<uint32_t>& lengths, uint32_t outBytes = 48 * 6 * 48) {
        urbBytes.resize(sizeof(URB_ISOCH_TRANSFER) + lengths.size() * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
        auto* u = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
        uint32_t total = 0;
        for (uint32_t n : lengths) {
            total += n;
        }
        in.resize(total);
        out.assign(outBytes, 0xEE);
        u->NumberOfPackets = static_cast<ULONG>(lengths.size());
        uint32_t at = 0;
        for (size_t i = 0; i < lengths.size(); ++i) {
            u->IsoPacket[i].Offset = at;
            u->IsoPacket[i].Length = lengths[i];
            at += lengths[i];
        }
        for (uint32_t i = 0; i < total; ++i) {
            in[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        slot.in.urb = u;
        slot.in.buffer = in.data();
        slot.in.bufferLength = total;
        slot.out.buffer = out.data();
        slot.out.bufferLength = outBytes;
    }
    std::vector<uint8_t> urbBytes, in, out;
    TransferSlot slot{};
};

TEST_F(TwentyInputTest, CapturePacketsSetThePlaybackLengthsInOrder) {
    TwentyInputBspDevice device(nullptr);
    CaptureSlot s({600, 0, 60, 1020, 0, 120});
    EXPECT_EQ(device.checkCapturePackets(&s.slot, false), STATUS_SUCCESS);
    for (uint32_t expected : {60u, 0u, 6u, 102u, 0u, 12u, 288u}) {
        EXPECT_EQ(device.outPacketLength(), expected);
    }
    EXPECT_NE(device.checkCapturePackets(nullptr, false), STATUS_SUCCESS);
}

TEST_F(TwentyInputTest, DecodeKeepsEveryChannelAndCutsAtTheBuffers) {
    auto device = std::make_unique<TwentyInputBspDevice>(nullptr);
    std::vector<std::vector<uint8_t>> channels(20, std::vector<uint8_t>(TwentyInputBspDevice::kChannelBytes + 60, 0xAA));
    AudioBlock block{};
    for (uint32_t c = 0; c < 20; ++c) {
        block.capture[c] = channels[c].data();
    }
    // 120 + 59 bytes: three frames, the partial one dropped.
    CaptureSlot small({120, 59, 60});
    ASSERT_EQ(device->decodeCapture(&small.slot, &block), STATUS_SUCCESS);
    EXPECT_EQ(block.frames, 3u);
    const uint32_t frameAt[] = {0, 60, 179};
    for (uint32_t c = 0; c < 20; ++c) {
        for (uint32_t f = 0; f < 3; ++f) {
            EXPECT_EQ(std::memcmp(channels[c].data() + 3 * f, small.in.data() + frameAt[f] + 3 * c, 3), 0) << c << " " << f;
        }
    }
    // More frames than a channel buffer holds: cut, nothing written past it.
    CaptureSlot big(std::vector<uint32_t>(10, 1000 * 60));
    ASSERT_EQ(device->decodeCapture(&big.slot, &block), STATUS_SUCCESS);
    EXPECT_EQ(block.frames, TwentyInputBspDevice::kChannelFrames);
    for (uint32_t c = 0; c < 20; ++c) {
        EXPECT_EQ(channels[c][TwentyInputBspDevice::kChannelBytes], 0xAA) << c;
    }
}

TEST_F(TwentyInputTest, StarvedQuantaThroughTheQuantumPathRaiseRecovery) {
    auto device = std::make_unique<TwentyInputBspDevice>(nullptr);
    device->resetForStart();
    device->setStreamState(StreamStarting);
    CaptureSlot good(std::vector<uint32_t>(6, 48 * 60));
    CaptureSlot starved({60, 0, 0, 0, 0, 0});
    device->processQuantum(&good.slot, false);
    EXPECT_EQ(device->streamState(), StreamStreaming);
    // No client runs: the device playback is silence, one 6-byte frame per
    // capture frame.
    for (size_t i = 0; i < 288 * 6; ++i) {
        ASSERT_EQ(good.out[i], 0) << i;
    }
    EXPECT_EQ(good.out[288 * 6], 0xEE);
    for (int i = 0; i < 5; ++i) {
        device->processQuantum(&starved.slot, false);
        EXPECT_FALSE(device->recoveryPending()) << i;
    }
    device->processQuantum(&starved.slot, false);
    EXPECT_EQ(device->streamState(), StreamFailure);
    EXPECT_TRUE(device->recoveryPending());
}

// ---- the control thread ----

// Records the stream switch requests with the level they were sent at.
struct SwitchLog {
    std::mutex m;
    std::vector<std::pair<uint16_t, KIRQL>> requests;
    std::vector<std::pair<uint16_t, KIRQL>> take() {
        std::lock_guard<std::mutex> l(m);
        return std::exchange(requests, {});
    }
};

class RecordingTwentyInput : public TwentyInputBspDevice {
public:
    explicit RecordingTwentyInput(SwitchLog* log) : TwentyInputBspDevice(nullptr), log_(log) {}
    ~RecordingTwentyInput() override { endControlThread(); }
    NTSTATUS controlTransfer(WDF_USB_CONTROL_SETUP_PACKET* setup, uint8_t*) override {
        EXPECT_EQ(setup->Packet.bm.Byte, 0x40);
        EXPECT_EQ(setup->Packet.bRequest, 2);
        std::lock_guard<std::mutex> l(log_->m);
        log_->requests.emplace_back(setup->Packet.wValue.Value, KeGetCurrentIrql());
        return log_->requests.size() == 2 ? kStatus(0xC0000001) : STATUS_SUCCESS;
    }

private:
    SwitchLog* log_;
};

// Waits on the clock for the control thread to have sent `n` requests.
std::vector<std::pair<uint16_t, KIRQL>> awaitRequests(SwitchLog& log, size_t n) {
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> l(log.m);
            if (log.requests.size() >= n) {
                break;
            }
        }
        platform::clock::sleepNs(1000000);
    }
    return log.take();
}

TEST_F(TwentyInputTest, StartsAndStopsAtDispatchLevelSwitchTheStreamOnTheControlThreadInOrder) {
    SwitchLog log;
    auto device = std::make_unique<RecordingTwentyInput>(&log);
    ASSERT_EQ(device->startControlThread(), STATUS_SUCCESS);
    KIRQL old = 0;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Two references: one stream-on; both gone: one stream-off; then again.
    EXPECT_EQ(device->startStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(device->startStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(device->stopStreaming(false), STATUS_SUCCESS);
    EXPECT_EQ(device->stopStreaming(false), STATUS_SUCCESS);
    EXPECT_EQ(device->startStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(device->stopStreaming(false), STATUS_SUCCESS);
    EXPECT_EQ(device->stopStreaming(false), STATUS_SUCCESS) << "an unmatched stop changes nothing";
    KeLowerIrql(old);
    const auto sent = awaitRequests(log, 4);
    ASSERT_EQ(sent.size(), 4u);
    const uint16_t order[] = {1, 0, 1, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].first, order[i]) << i;
        EXPECT_EQ(sent[i].second, PASSIVE_LEVEL) << i;
    }
    // The first stream-off failed; the second's status replaces it once sent.
    for (int i = 0; i < 2000 && device->lastStreamOffStatus() != STATUS_SUCCESS; ++i) {
        platform::clock::sleepNs(1000000);
    }
    EXPECT_EQ(device->lastStreamOffStatus(), STATUS_SUCCESS);
}

TEST_F(TwentyInputTest, RecoveryReturnsAFailedStreamToIdle) {
    SwitchLog log;
    auto device = std::make_unique<RecordingTwentyInput>(&log);
    device->setEngineRecoveryDelay(0);
    ASSERT_EQ(device->startControlThread(), STATUS_SUCCESS);
    device->resetForStart();
    device->setStreamState(StreamStreaming);
    CaptureSlot starved({0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 6; ++i) {
        device->processQuantum(&starved.slot, false);
    }
    for (int i = 0; i < 2000 && device->recoveryPending(); ++i) {
        platform::clock::sleepNs(1000000);
    }
    EXPECT_FALSE(device->recoveryPending());
    EXPECT_EQ(device->streamState(), StreamIdle);
    EXPECT_TRUE(log.take().empty()) << "no client ran: nothing to stop or start";
}

// The destructor outlasts a recovery pause of two seconds on the clock; were
// the object freed earlier, the thread would run on in freed memory.
TEST_F(TwentyInputTest, DestructionWaitsForARecoveryInProgress) {
    platform::clock::ScopedManual clock;
    SwitchLog log;
    auto* device = new RecordingTwentyInput(&log);
    device->setEngineRecoveryDelay(40);
    ASSERT_EQ(device->startControlThread(), STATUS_SUCCESS);
    device->resetForStart();
    device->setStreamState(StreamStreaming);
    CaptureSlot starved({0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 6; ++i) {
        device->processQuantum(&starved.slot, false);
    }
    platform::clock::settle();  // the thread is in its pause
    std::atomic<bool> gone{false};
    // A simulation thread, so each step of the clock waits for it to park
    // or finish.
    platform::clock::expectSimulationThread();
    std::thread destroyer([&] {
        platform::clock::SimulationThread sim(true);
        delete device;
        gone = true;
    });
    uint64_t advanced = 0;
    while (!gone && advanced < 10000) {
        platform::clock::advanceMs(50);
        advanced += 50;
    }
    destroyer.join();
    EXPECT_GE(advanced, 2000u) << "freed during the pause";
    EXPECT_LT(advanced, 3000u) << "destruction ends once the pause is over";
}

}  // namespace
