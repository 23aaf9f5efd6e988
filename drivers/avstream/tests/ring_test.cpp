/*
 * Exercises the ring arithmetic shared by the capture and render sides on a plain byte vector,
 * with no driver or device loaded. The fixture writes both ring headers, and each test then calls
 * prepareRing to size the ring it uses. For capture, a producer advances the write index and
 * captureProcess moves the bytes into an in-memory frame queue; for render, renderWrite fills the
 * ring and the test plays the consumer by moving the read index. Data patterns that run on across
 * rounds expose a lost, repeated or misplaced byte at the wrap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "drivers/avstream/AudioRing.h"
#include "drivers/avstream/DeviceSupport.h"

namespace avstream {
namespace {

using namespace usbaudio::internal;

constexpr uint32_t kBufferSize = 2 * 0x600000;  // two halves of 6 MiB

// Every frame keeps its full size and its bytes after completion, so tests read next as the number
// of frames filled and then inspect the contents.
class Frames : public FrameQueue {
public:
    Frames(size_t count, uint32_t size) {
        for (size_t i = 0; i < count; ++i) frames.emplace_back(size, 0);
    }
    bool leading(uint8_t** data, uint32_t* remaining) override {
        if (next >= frames.size()) return false;
        *data = frames[next].data() + offset;
        *remaining = static_cast<uint32_t>(frames[next].size()) - offset;
        return true;
    }
    // The caller must not advance past the space leading() reported: a frame completes only when
    // the offset lands exactly on its size.
    void advance(uint32_t n) override {
        offset += n;
        if (offset == frames[next].size()) {
            ++next;
            offset = 0;
        }
    }
    std::vector<std::vector<uint8_t>> frames;
    size_t next = 0;
    uint32_t offset = 0;
};

// The USB audio driver's side: writes a 24-bit ramp into the capture ring.
struct RampProducer {
    // Each byte's index is wrapped separately, so a sample may straddle the ring's end. The bytes
    // go in low byte first, and the count should be a multiple of 3 because whole samples are
    // written. The write index moves only after the data is in place.
    void produce(AvstreamRingHeader* h, uint32_t ringSize, uint32_t bytes) {
        uint8_t* data = reinterpret_cast<uint8_t*>(h) + h->dataOffset;
        for (uint32_t i = 0; i < bytes; i += 3, ++sample) {
            for (int b = 0; b < 3; ++b) data[(h->writeIndex + i + b) % ringSize] = static_cast<uint8_t>(sample >> (8 * b));
        }
        h->writeIndex = (h->writeIndex + bytes) % ringSize;
    }
    uint32_t sample = 0;
};

class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(STATUS_SUCCESS, writeRingHeaders(buffer.data(), kBufferSize, 0x424B));
        headers = ringHeaderAddresses(buffer.data(), kBufferSize);
    }
    // The headers point into this vector, so it must not be resized once SetUp has run.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize, 0);
    RingHeaders headers;
    PinFormat format{4, 48000, 24};
};

TEST_F(RingTest, PrepareSizesOneSecondAndWritesEntryZero) {
    // Stale values, so the zeros checked below prove that prepareRing resets them.
    headers.capture->writeIndex = 77;
    headers.capture->position = 9;
    EXPECT_EQ(5760u, frameBytes(format, 10));
    ASSERT_EQ(576000u, prepareRing(headers.capture, format, kBufferSize / 2));
    EXPECT_EQ(0u, headers.capture->writeIndex);
    EXPECT_EQ(0u, headers.capture->position);
    RingTableEntry e;
    memcpy(&e, buffer.data() + 60, sizeof e);
    // The entry counts samples over all channels: 48000 * 4 = 192000, and at 3 bytes each that
    // makes the 576000-byte ring.
    EXPECT_EQ(192000u, e.samplesPerSecond);
    EXPECT_EQ(576000u, e.ringSize);
    EXPECT_EQ(headers.capture->dataOffset, e.dataOffset);
    // A ring that does not fit in its half is refused.
    EXPECT_EQ(0u, prepareRing(headers.capture, {4, 96000, 24}, 1000000));
    headers.render->ringChannels = 27;  // too many for the table: left alone
    EXPECT_EQ(0u, prepareRing(headers.render, format, kBufferSize / 2));
}

TEST_F(RingTest, CaptureContinuesTheRampAcrossTheWrap) {
    const uint32_t ring = prepareRing(headers.capture, format, kBufferSize / 2);
    RampProducer unit;
    uint32_t expected = 0;
    // 250 frames of 10 ms: the 576000-byte ring wraps more than twice.
    for (int round = 0; round < 250; ++round) {
        // The 12 extra bytes, one 3-byte sample for each of 4 channels, stay in the ring for all
        // rounds. Without them each round would offer exactly 5760 bytes, which captureProcess
        // does not accept as enough.
        unit.produce(headers.capture, ring, 5760 + (round == 0 ? 12 : 0));  // one sample ahead
        Frames frames(1, 5760);
        EXPECT_EQ(0u, captureProcess(headers.capture, ring, frames, false)) << round;
        ASSERT_EQ(1u, frames.next) << round;
        const auto& f = frames.frames[0];
        for (uint32_t i = 0; i < f.size(); i += 3, ++expected) {
            const uint32_t got = f[i] | f[i + 1] << 8 | f[i + 2] << 16;
            ASSERT_EQ(expected & 0xFFFFFF, got) << round << " " << i;
        }
    }
}

TEST_F(RingTest, CaptureAsksForAThresholdWhenTooLittleOrNothingIsThere) {
    const uint32_t ring = prepareRing(headers.capture, format, kBufferSize / 2);
    RampProducer unit;
    Frames frames(1, 5760);
    // Empty ring: a threshold goes down, but not a second while it waits.
    EXPECT_EQ(5760u, captureProcess(headers.capture, ring, frames, false));
    EXPECT_EQ(0u, captureProcess(headers.capture, ring, frames, true));
    // Exactly a frame's worth is not enough.
    unit.produce(headers.capture, ring, 5760);
    EXPECT_EQ(5760u, captureProcess(headers.capture, ring, frames, false));
    EXPECT_EQ(0u, frames.next);
    // Now 5763 bytes are there: the frame takes 5760 and 3 remain.
    unit.produce(headers.capture, ring, 3);
    EXPECT_EQ(0u, captureProcess(headers.capture, ring, frames, false));
    EXPECT_EQ(1u, frames.next);
    EXPECT_EQ(3u, ringFill(headers.capture, ring));
}

TEST_F(RingTest, RenderWrapsAtTheHundredthFrameAndWaitsWhenFull) {
    const uint32_t ring = prepareRing(headers.render, format, kBufferSize / 2);
    uint8_t* data = reinterpret_cast<uint8_t*>(headers.render) + headers.render->dataOffset;
    std::vector<uint8_t> frame(5760);
    uint32_t sample = 0, consumed = 0, checked = 0;
    for (int n = 0; n < 150; ++n) {
        for (auto& b : frame) b = static_cast<uint8_t>(sample++ * 7 + 1);
        ASSERT_TRUE(renderWrite(headers.render, ring, frame.data(), 5760)) << n;
        // The consumer takes everything at once, checking the ramp.
        const uint32_t fill = ringFill(headers.render, ring);
        // checked counts bytes over the whole run while consumed wraps with the ring, so the
        // pattern is followed across laps.
        for (uint32_t i = 0; i < fill; ++i, ++checked) {
            ASSERT_EQ(static_cast<uint8_t>(checked * 7 + 1), data[(consumed + i) % ring]) << n;
        }
        consumed = (consumed + fill) % ring;
        headers.render->readIndex = consumed;
        if (n == 99) {
            EXPECT_EQ(0u, headers.render->writeIndex);  // the 100th frame ends at the ring's end
        }
    }
    // Without a consumer the ring fills; a frame that does not fit waits.
    int written = 0;
    while (renderWrite(headers.render, ring, frame.data(), 5760)) ++written;
    // The indexes are equal when the loop starts, meaning empty. A 100th frame would bring the
    // write index round to the read index again, so only 99 * 5760 = 570240 bytes fit.
    EXPECT_EQ(99, written);
    const uint32_t before = headers.render->writeIndex;
    EXPECT_FALSE(renderWrite(headers.render, ring, frame.data(), 5760));
    EXPECT_EQ(before, headers.render->writeIndex);
}

}  // namespace
}  // namespace avstream
