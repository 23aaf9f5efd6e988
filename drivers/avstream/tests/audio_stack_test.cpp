// Capture and render through the AVStream driver's filters and pins, the
// real USB audio driver below it and the simulated unit at the far end, in
// discrete time.

#include "AudioStackFixture.h"

namespace avstream_test {
namespace {

class AudioStackTest : public AudioStackFixture {};

// Takes the first sample received as the start and then requires every later sample frame to be
// exactly one higher, through to the end. A lost, repeated or stale piece at the ring's wrap
// breaks the sequence.
TEST_F(AudioStackTest, CaptureContinuesTheUnitsRampAcrossTheRingWrap) {
    stack();
    ks::PFILE_OBJECT filter = openFilter(u"\\GLOBAL");
    // The wide range leaves the choice to the driver; the checks below need it to be four channels
    // of 24 bits.
    std::vector<uint8_t> format = client.intersect(filter, 0, audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_EQ(104u, format.size());
    ks::PFILE_OBJECT pin = openPin(filter, format);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    // Sixteen buffers hold 160 ms. Each one that completes is replaced in the loop below, so the
    // queue keeps its depth.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, nullptr, 0, kFrame, nullptr));
    }
    // 1.5 s: the 576000-byte ring (one second) wraps while frames go on.
    bool begun = false;
    uint32_t next = 0;
    int frames = 0;
    for (int ms = 0; ms < 1500; ms += 10) {
        clk::sleepMs(10);
        for (const auto& f : avstream.takeCompletedFrames(pin)) {
            ASSERT_EQ(STATUS_SUCCESS, f.status);
            ASSERT_EQ(kFrame, f.data.size()) << "only whole frames are handed back";
            for (uint32_t i = 0; i < kFrame; i += 12) {
                const uint32_t first = sample24(f.data.data() + i);
                // The ramp's value when capture begins is not known, so the first sample sets the
                // expectation.
                if (!begun) {
                    begun = true;
                    next = first;
                }
                for (uint32_t c = 0; c < 4; ++c) {
                    // Channels lie a quarter of the 24-bit range apart, and the mask folds the sum
                    // back. With next at 0x500000, channel 3 expects 0x1100000, which becomes
                    // 0x100000.
                    ASSERT_EQ((next + c * 0x400000u) & 0xFFFFFF, sample24(f.data.data() + i + 3 * c))
                        << "frame " << frames << " byte " << i << " channel " << c;
                }
                next = (next + 1) & 0xFFFFFF;
            }
            ++frames;
            ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, nullptr, 0, kFrame, nullptr));
        }
    }
    // 1500 ms can yield about 150 buffers of 10 ms; 120 allows for the start and still exceeds the
    // 100 that fill the ring.
    EXPECT_GE(frames, 120) << "more than the ring's 100 frames came through";
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
    // The loop above emptied the completed list on its last pass, so what appears here was
    // finished by the stop.
    for (const auto& f : avstream.takeCompletedFrames(pin)) {
        EXPECT_EQ(STATUS_CANCELLED, f.status) << "frames still queued at stop are cancelled";
    }
}

// Runs the same capture below and above the unit's 48 kHz. Converted samples cannot be matched
// exactly, so the test checks smoothness, channel spacing and overall slope.
TEST_F(AudioStackTest, SixteenBitCaptureAtOtherRatesFollowsTheConvertedRamp) {
    stack();
    for (uint32_t rate : {44100u, 96000u}) {
        ks::PFILE_OBJECT filter = openFilter(u"\\GLOBAL");
        std::vector<uint8_t> format = client.intersect(filter, 0, audioRange(2, 16, 16, rate, rate));
        ASSERT_EQ(104u, format.size());
        ks::WAVEFORMATEXTENSIBLE wave;
        // The wave format follows the 64-byte KSDATAFORMAT.
        memcpy(&wave, format.data() + 64, sizeof wave);
        ASSERT_EQ(2, wave.Format.nChannels);
        ASSERT_EQ(16, wave.Format.wBitsPerSample);
        ASSERT_EQ(rate, wave.Format.nSamplesPerSec);
        ks::PFILE_OBJECT pin = openPin(filter, format);
        ASSERT_NE(nullptr, pin);
        ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
        // 10 ms of two 16-bit channels: 441 * 4 = 1764 bytes at 44100, 3840 at 96000.
        const uint32_t frameBytes = rate / 100 * 4;
        for (int i = 0; i < 8; ++i) {
            avstream.submitFrame(pin, nullptr, 0, frameBytes, nullptr);
        }
        std::vector<int32_t> left, right;
        for (int ms = 0; ms < 600; ms += 10) {
            clk::sleepMs(10);
            for (const auto& f : avstream.takeCompletedFrames(pin)) {
                ASSERT_EQ(frameBytes, f.data.size());
                for (uint32_t i = 0; i < f.data.size(); i += 4) {
                    left.push_back(sample16(f.data.data() + i));
                    right.push_back(sample16(f.data.data() + i + 2));
                }
                avstream.submitFrame(pin, nullptr, 0, frameBytes, nullptr);
            }
        }
        // At least a quarter second of samples, so that the slope below is measured over a useful
        // length.
        ASSERT_GT(left.size(), rate / 4) << rate;
        // The 24-bit ramp read at 16 bits rises by one every 256 of the
        // unit's frames: after the converter's settling it climbs evenly at
        // the rate's ratio, the channels 0x4000 apart.
        const size_t settle = 256;
        for (size_t i = settle + 1; i < left.size(); ++i) {
            // One 16-bit step spans about 235 output samples at 44100 and 512 at 96000, so
            // neighbours differ by at most one. A larger jump means lost or misplaced data.
            ASSERT_LE(std::abs(left[i] - left[i - 1]), 1) << rate << " at " << i;
            ASSERT_LE(std::abs(right[i] - left[i] - 0x4000), 2) << rate << " at " << i;
        }
        // Output samples are turned back into unit frames, then into 16-bit steps. At 44100, 22050
        // samples after settling are 24000 unit frames, or 93.75 steps.
        const double expected = (left.size() - 1 - settle) * 48000.0 / rate / 256.0;
        EXPECT_NEAR(expected, left.back() - left[settle], 2.0) << rate;
        ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
        // Pin first, then its filter, so the next rate starts with both opened afresh.
        closeFile(pin);
        closeFile(filter);
    }
}

// Follows the rendered bytes at three points: the ramp seen by the unit, the write index in the
// shared ring, and the position reported to the client.
TEST_F(AudioStackTest, RenderedRampReachesTheUnitPausePlaysSilenceAndPositionFollows) {
    stack();
    ks::PFILE_OBJECT filter = openFilter(u"\\AudioRender");
    std::vector<uint8_t> format = client.intersect(filter, 0, audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_EQ(104u, format.size());
    ks::PFILE_OBJECT pin = openPin(filter, format);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    const uint64_t completed = play(pin, 1500);
    const simunit::CheckingSink::Report report = audio->sink().report();
    // The unit takes 48 frames a millisecond. 1300 of the 1500 ms are required, which leaves room
    // for the start and for what is still queued.
    EXPECT_GT(report.rampFrames, 48u * 1300) << "the ramp reached the unit";
    EXPECT_EQ(0u, report.lost);
    EXPECT_EQ(0u, report.repeated);
    EXPECT_EQ(0u, report.stale);
    EXPECT_EQ(0u, report.broken);
    EXPECT_EQ(0u, report.silentFrames) << "the ring never ran dry";
    // More than the ring's hundred frames went through it: it wrapped.
    ASSERT_GT(rendered * 12, 100u * kFrame);
    // The index is a byte offset that wraps at the ring's 576000 bytes. After 150 buffers, 864000
    // bytes were written and it stands at 288000.
    EXPECT_EQ((rendered * 12) % 576000, renderHeader()->writeIndex);

    KsClient::Answer position =
        client.property(pin, KsClient::request(ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_POSITION,
                                               ks::KSPROPERTY_TYPE_GET),
                        std::vector<uint8_t>(16));
    ASSERT_EQ(STATUS_SUCCESS, position.status);
    // From here on play is this variable and hides the fixture's method of the same name.
    uint64_t play = 0, write = 0;
    memcpy(&play, position.data.data(), 8);
    memcpy(&write, position.data.data() + 8, 8);
    EXPECT_EQ(rendered * 12, write) << "the write offset counts every byte taken from the client";
    // Together with the next check this orders the counts: completed bytes, then bytes played,
    // then bytes written. Play may run ahead of completed, because a frame counts there only when
    // it is whole.
    EXPECT_GE(play, completed) << "a frame completes once the unit has taken its bytes";
    EXPECT_LE(play, write);

    // Pause: the unit hears silence, nothing of the ramp.
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_PAUSE));
    clk::sleepMs(10);  // what the USB transfers in flight already carry
    // Sampled after the wait above, so the ramp count must then stay exactly the same through the
    // pause.
    const uint64_t ramp = rampFrames();
    clk::sleepMs(200);
    // 150 of the 200 ms, or 7200 frames, must be silent.
    EXPECT_GT(silentFrames(), 48u * 150);
    EXPECT_EQ(ramp, rampFrames());
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
}

}  // namespace
}  // namespace avstream_test
