/*
 * Stacks two drivers in simulated hosts and plays a client that opens filters, agrees on a format,
 * opens pins and queues frames. A test calls stack() first, because it sets the device that the
 * other helpers pass on. Files opened through openFilter and openPin are remembered, so TearDown
 * can close whatever a test leaves open. The ramp counter lives in the fixture, so successive
 * play() calls continue one unbroken signal.
 */
#pragma once

// The AVStream driver stacked on the real USB audio driver and the
// simulated unit, with the helpers of a client of its filters and pins.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DriverFixture.h"
#include "KsClient.h"
#include "driverprotocol/DeviceControl.h"
#include "platform/ks/FrameworkLower.h"
#include "platform/ks/KsHost.h"

namespace avstream_test {

namespace ks = platform::ks;
namespace clk = platform::clock;
using vuvizuvivi::readU32;
using namespace usbaudio::internal;
using usbaudio_test::DriverFixture;

// 480 sample frames times 4 channels times 3 bytes.
constexpr uint32_t kFrame = 5760;  // 10 ms at 4 channels, 24 bits, 48 kHz

// Little-endian and not sign-extended: FF FF FF gives 16777215, which suits ramp comparisons
// modulo 2^24. The 16-bit reader below does extend the sign, so 00 80 gives -32768.
inline uint32_t sample24(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16; }
inline int32_t sample16(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

class AudioStackFixture : public DriverFixture {
protected:
    void stack() {
        // The lower driver must be added and started before the AVStream device is added on top of
        // it. The instance id is set before the upper device starts.
        plugAndAdd({}, KASMO_USBAUDIO_DRIVER);
        ASSERT_EQ(STATUS_SUCCESS, host->start(device));
        ASSERT_EQ(STATUS_SUCCESS, avstream.load(KASMO_AVSTREAM_DRIVER));
        ASSERT_EQ(STATUS_SUCCESS, avstream.addDevice(ks::makeFrameworkLower(*host, device), &top));
        avstream.setDeviceInstance(top, node.instanceId);
        ASSERT_EQ(STATUS_SUCCESS, avstream.start(top));
        // The client was built with a null device, so its requests are of use only from here on.
        client.device = top;
    }
    // A streaming pin of a new filter in the format the pin offers for range.
    ks::PFILE_OBJECT openStream(const std::u16string& filterName, const KSDATARANGE_AUDIO& range,
                                ks::PFILE_OBJECT* filter = nullptr) {
        ks::PFILE_OBJECT f = openFilter(filterName);
        if (filter) *filter = f;
        std::vector<uint8_t> format = client.intersect(f, 0, range);
        // A 64-byte KSDATAFORMAT followed by a 40-byte WAVEFORMATEXTENSIBLE.
        EXPECT_EQ(104u, format.size());
        return format.empty() ? nullptr : openPin(f, format);
    }
    void TearDown() override {
        // Newest first, so a pin is closed before the filter it was opened on. The upper driver
        // then unloads before the base class takes down the one below it.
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
        // Only files that really opened are recorded, so TearDown has no null entries to close.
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
        // Forgotten before the close, or TearDown would close the same file a second time.
        std::erase(files, f);
        avstream.close(top, f);
    }
    std::vector<uint8_t> channelParameters(uint32_t code, int32_t channel) {
        std::vector<uint8_t> in(16, 0);
        // The signed channel fills the first four of the sixteen request bytes; the rest stay
        // zero.
        memcpy(in.data(), &channel, 4);
        Reply r = internal(code, in, 16);
        EXPECT_TRUE(r.ok);
        return r.bytes;
    }
    const AvstreamRingHeader* renderHeader() {
        Reply r = internal(JX_IOCTL_MESSAGE, message(AVSM_GET_SHARED_BUFFER), 24);
        EXPECT_TRUE(r.ok);
        uint64_t address = 0;
        // The reply carries the buffer's size at byte 12 and its 64-bit address at byte 16. The
        // render header begins at half the size. The pointer leads to the live buffer, so its
        // indexes keep changing while a stream runs.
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
            // Tops the queue up on each pass; the default depth of 4 keeps 40 ms of sound waiting.
            while (avstream.queuedFrames(pin) < depth) {
                std::vector<uint8_t> frame(kFrame);
                // One step is one sample frame of 12 bytes, so a buffer moves rendered on by 480.
                for (uint32_t i = 0; i < kFrame; i += 12, ++rendered) {
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t s = simunit::rampSample(rendered, c);
                        // Copies the low three bytes, which relies on a little-endian host.
                        memcpy(frame.data() + i + 3 * c, &s, 3);
                    }
                }
                EXPECT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, frame.data(), kFrame, kFrame, nullptr));
            }
            clk::sleepMs(10);
            // Frames still queued when the loop ends are not counted, so the result can be less
            // than what was submitted.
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
    // Sample frames generated so far, not bytes; multiply by 12 for bytes.
    uint64_t rendered = 0;
};

}  // namespace avstream_test
