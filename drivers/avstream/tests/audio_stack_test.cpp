// Capture and render through the AVStream driver's filters and pins, the
// real USB audio driver below it and the simulated unit at the far end, in
// discrete time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DriverFixture.h"
#include "KsClient.h"
#include "drivers/usbaudio/InternalInterface.h"
#include "platform/ks/FrameworkLower.h"
#include "platform/ks/KsHost.h"

namespace avstream {
namespace {

namespace ks = platform::ks;
namespace clk = platform::clock;
using vuvizuvivi::readU32;
using namespace usbaudio::internal;
using avstream_test::asInt;
using avstream_test::audioRange;
using avstream_test::KsClient;
using usbaudio_test::DriverFixture;

constexpr uint32_t kFrame = 5760;  // 10 ms at 4 channels, 24 bits, 48 kHz

uint32_t sample24(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16; }
int32_t sample16(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

class AudioStackTest : public DriverFixture {
protected:
    void stack() {
        plugAndAdd({}, KASMO_USBAUDIO_DRIVER);
        ASSERT_EQ(STATUS_SUCCESS, host->start(device));
        ASSERT_EQ(STATUS_SUCCESS, avstream.load(KASMO_AVSTREAM_DRIVER));
        ASSERT_EQ(STATUS_SUCCESS, avstream.addDevice(ks::makeFrameworkLower(*host, device), &top));
        avstream.setDeviceInstance(top, node.instanceId);
        ASSERT_EQ(STATUS_SUCCESS, avstream.start(top));
    }
    void TearDown() override {
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            avstream.close(top, *it);
        }
        files.clear();
        avstream.unload();
        DriverFixture::TearDown();
    }
    ks::PFILE_OBJECT openFilter(const std::u16string& name) {
        ks::PFILE_OBJECT f = nullptr;
        EXPECT_EQ(STATUS_SUCCESS, avstream.create(top, name, &f));
        if (f) files.push_back(f);
        return f;
    }
    ks::PFILE_OBJECT openPin(ks::PFILE_OBJECT filter, const std::vector<uint8_t>& format) {
        ks::PFILE_OBJECT p = nullptr;
        EXPECT_EQ(STATUS_SUCCESS, avstream.createPin(top, filter, 0, format.data(),
                                                     static_cast<ULONG>(format.size()), &p));
        if (p) files.push_back(p);
        return p;
    }
    void closeFile(ks::PFILE_OBJECT f) {
        std::erase(files, f);
        avstream.close(top, f);
    }
    std::vector<uint8_t> channelParameters(uint32_t code, int32_t channel) {
        std::vector<uint8_t> in(16, 0);
        memcpy(in.data(), &channel, 4);
        Reply r = internal(code, in, 16);
        EXPECT_TRUE(r.ok);
        return r.bytes;
    }
    const AvstreamRingHeader* renderHeader() {
        Reply r = internal(JX_IOCTL_MESSAGE, message(AVSM_GET_SHARED_BUFFER), 24);
        EXPECT_TRUE(r.ok);
        uint64_t address = 0;
        memcpy(&address, r.bytes.data() + 16, 8);
        const auto* pool = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
        return reinterpret_cast<const AvstreamRingHeader*>(pool + readU32(r.bytes.data() + 12) / 2);
    }
    uint64_t silentFrames() { return audio->sink().report().silentFrames; }
    uint64_t rampFrames() { return audio->sink().report().rampFrames; }

    // Keeps `depth` render frames queued, each continuing the ramp, for ms
    // milliseconds; returns the bytes of frames completed.
    uint64_t play(ks::PFILE_OBJECT pin, int ms, size_t depth = 4) {
        uint64_t completed = 0;
        for (int t = 0; t < ms; t += 10) {
            while (avstream.queuedFrames(pin) < depth) {
                std::vector<uint8_t> frame(kFrame);
                for (uint32_t i = 0; i < kFrame; i += 12, ++rendered) {
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t s = simunit::rampSample(rendered, c);
                        memcpy(frame.data() + i + 3 * c, &s, 3);
                    }
                }
                EXPECT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, frame.data(), kFrame, kFrame, nullptr));
            }
            clk::sleepMs(10);
            for (const auto& f : avstream.takeCompletedFrames(pin)) {
                completed += f.data.size();
            }
        }
        return completed;
    }

    ks::KsHost avstream;
    ks::PKSDEVICE top = nullptr;
    KsClient client{avstream, nullptr};
    std::vector<ks::PFILE_OBJECT> files;
    uint64_t rendered = 0;
};

TEST_F(AudioStackTest, CaptureContinuesTheUnitsRampAcrossTheRingWrap) {
    stack();
    client.device = top;
    ks::PFILE_OBJECT filter = openFilter(u"\\GLOBAL");
    std::vector<uint8_t> format = client.intersect(filter, 0, audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_EQ(104u, format.size());
    ks::PFILE_OBJECT pin = openPin(filter, format);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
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
                if (!begun) {
                    begun = true;
                    next = first;
                }
                for (uint32_t c = 0; c < 4; ++c) {
                    ASSERT_EQ((next + c * 0x400000u) & 0xFFFFFF, sample24(f.data.data() + i + 3 * c))
                        << "frame " << frames << " byte " << i << " channel " << c;
                }
                next = (next + 1) & 0xFFFFFF;
            }
            ++frames;
            ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, nullptr, 0, kFrame, nullptr));
        }
    }
    EXPECT_GE(frames, 120) << "more than the ring's 100 frames came through";
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
    for (const auto& f : avstream.takeCompletedFrames(pin)) {
        EXPECT_EQ(STATUS_CANCELLED, f.status) << "frames still queued at stop are cancelled";
    }
}

TEST_F(AudioStackTest, SixteenBitCaptureAtOtherRatesFollowsTheConvertedRamp) {
    stack();
    client.device = top;
    for (uint32_t rate : {44100u, 96000u}) {
        ks::PFILE_OBJECT filter = openFilter(u"\\GLOBAL");
        std::vector<uint8_t> format = client.intersect(filter, 0, audioRange(2, 16, 16, rate, rate));
        ASSERT_EQ(104u, format.size());
        ks::WAVEFORMATEXTENSIBLE wave;
        memcpy(&wave, format.data() + 64, sizeof wave);
        ASSERT_EQ(2, wave.Format.nChannels);
        ASSERT_EQ(16, wave.Format.wBitsPerSample);
        ASSERT_EQ(rate, wave.Format.nSamplesPerSec);
        ks::PFILE_OBJECT pin = openPin(filter, format);
        ASSERT_NE(nullptr, pin);
        ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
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
        ASSERT_GT(left.size(), rate / 4) << rate;
        // The 24-bit ramp read at 16 bits rises by one every 256 of the
        // unit's frames: after the converter's settling it climbs evenly at
        // the rate's ratio, the channels 0x4000 apart.
        const size_t settle = 256;
        for (size_t i = settle + 1; i < left.size(); ++i) {
            ASSERT_LE(std::abs(left[i] - left[i - 1]), 1) << rate << " at " << i;
            ASSERT_LE(std::abs(right[i] - left[i] - 0x4000), 2) << rate << " at " << i;
        }
        const double expected = (left.size() - 1 - settle) * 48000.0 / rate / 256.0;
        EXPECT_NEAR(expected, left.back() - left[settle], 2.0) << rate;
        ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
        closeFile(pin);
        closeFile(filter);
    }
}

TEST_F(AudioStackTest, RenderedRampReachesTheUnitPausePlaysSilenceAndPositionFollows) {
    stack();
    client.device = top;
    ks::PFILE_OBJECT filter = openFilter(u"\\AudioRender");
    std::vector<uint8_t> format = client.intersect(filter, 0, audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_EQ(104u, format.size());
    ks::PFILE_OBJECT pin = openPin(filter, format);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    const uint64_t completed = play(pin, 1500);
    const simunit::CheckingSink::Report report = audio->sink().report();
    EXPECT_GT(report.rampFrames, 48u * 1300) << "the ramp reached the unit";
    EXPECT_EQ(0u, report.lost);
    EXPECT_EQ(0u, report.repeated);
    EXPECT_EQ(0u, report.stale);
    EXPECT_EQ(0u, report.broken);
    EXPECT_EQ(0u, report.silentFrames) << "the ring never ran dry";
    // More than the ring's hundred frames went through it: it wrapped.
    ASSERT_GT(rendered * 12, 100u * kFrame);
    EXPECT_EQ((rendered * 12) % 576000, renderHeader()->writeIndex);

    KsClient::Answer position =
        client.property(pin, KsClient::request(ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_POSITION,
                                               ks::KSPROPERTY_TYPE_GET),
                        std::vector<uint8_t>(16));
    ASSERT_EQ(STATUS_SUCCESS, position.status);
    uint64_t play = 0, write = 0;
    memcpy(&play, position.data.data(), 8);
    memcpy(&write, position.data.data() + 8, 8);
    EXPECT_EQ(rendered * 12, write) << "the write offset counts every byte taken from the client";
    EXPECT_GE(play, completed) << "a frame completes once the unit has taken its bytes";
    EXPECT_LE(play, write);

    // Pause: the unit hears silence, nothing of the ramp.
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_PAUSE));
    clk::sleepMs(10);  // what the USB transfers in flight already carry
    const uint64_t ramp = rampFrames();
    clk::sleepMs(200);
    EXPECT_GT(silentFrames(), 48u * 150);
    EXPECT_EQ(ramp, rampFrames());
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
}

}  // namespace
}  // namespace avstream
