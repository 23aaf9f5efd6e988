// The supported family's capture decoding held to its bounds: no packet
// longer than the endpoint's maximum, no quantum beyond the 1184-frame
// channel buffers, whatever lengths the URB reports; and the playback
// lengths that follow from the capture packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/usbaudio/KasmoDevice.h"

namespace {

using namespace usbaudio;

class Family : public KasmoDevice {
public:
    explicit Family(uint16_t maxPacket, bool highSpeed = true) : KasmoDevice(nullptr) {
        endpoint_.wMaxPacketSize = maxPacket;
        isoInEndpoint_ = &endpoint_;
        highSpeed_ = highSpeed ? 1 : 0;
        fifoReady_ = outLengths_.create((highSpeed ? 48 : 6) * 4 + 4);
    }
    // The capture lengths of one transfer into the FIFO, then the playback
    // lengths the engine would ask for.
    std::vector<uint32_t> playbackLengths(const std::vector<uint32_t>& capture, size_t asked) {
        std::vector<uint8_t> urbBytes(sizeof(URB_ISOCH_TRANSFER) +
                                      capture.size() * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
        auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
        urb->NumberOfPackets = static_cast<ULONG>(capture.size());
        for (size_t p = 0; p < capture.size(); ++p) {
            urb->IsoPacket[p].Length = capture[p];
        }
        TransferSlot slot{};
        slot.in.urb = urb;
        checkCapturePackets(&slot, false);
        std::vector<uint32_t> lengths;
        for (size_t i = 0; i < asked; ++i) {
            lengths.push_back(outPacketLength());
        }
        return lengths;
    }
    // Packets of the given reported length, each frame's channel c sample
    // (packet << 12 | frame << 4 | c), into channel buffers of exactly
    // 1184 frames.
    uint32_t decode(uint32_t packets, uint32_t reported, uint32_t stride, std::vector<std::vector<uint8_t>>& out) {
        std::vector<uint8_t> urbBytes(sizeof(URB_ISOCH_TRANSFER) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
        auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
        std::vector<uint8_t> in(packets * stride);
        for (uint32_t p = 0; p < packets; ++p) {
            urb->IsoPacket[p].Offset = p * stride;
            urb->IsoPacket[p].Length = reported;
            for (uint32_t f = 0; f < stride / kFrameBytes; ++f) {
                for (uint32_t c = 0; c < kChannels; ++c) {
                    const uint32_t v = p << 12 | f << 4 | c;
                    uint8_t* slot = in.data() + p * stride + f * kFrameBytes + 4 * c;
                    slot[1] = static_cast<uint8_t>(v);
                    slot[2] = static_cast<uint8_t>(v >> 8);
                    slot[3] = static_cast<uint8_t>(v >> 16);
                }
            }
        }
        urb->NumberOfPackets = packets;
        TransferSlot slot{};
        slot.in.urb = urb;
        slot.in.buffer = in.data();
        slot.in.bufferLength = static_cast<uint32_t>(in.size());
        out.assign(kChannels, std::vector<uint8_t>(kChannelBytes));
        AudioBlock block{};
        for (uint32_t c = 0; c < kChannels; ++c) {
            block.capture[c] = out[c].data();
        }
        EXPECT_EQ(decodeCapture(&slot, &block), STATUS_SUCCESS);
        return block.frames;
    }

private:
    USB_ENDPOINT_DESCRIPTOR endpoint_{};
};

uint32_t capsSample(const std::vector<uint8_t>& channel, uint32_t frame) {
    const uint8_t* s = channel.data() + 3 * frame;
    return static_cast<uint32_t>(s[0] | s[1] << 8 | s[2] << 16);
}

TEST(KasmoCaptureBounds, PacketsLongerThanTheEndpointSendsAreCut) {
    Family family(112);  // seven 16-byte frames
    std::vector<std::vector<uint8_t>> out;
    // Each packet claims 400 bytes (25 frames) of a 512-byte stride.
    ASSERT_EQ(family.decode(16, 400, 512, out), 16u * 7);
    for (uint32_t p = 0; p < 16; ++p) {
        for (uint32_t f = 0; f < 7; ++f) {
            EXPECT_EQ(capsSample(out[2], p * 7 + f), p << 12 | f << 4 | 2) << p << " " << f;
        }
    }
}

TEST(KasmoCaptureBounds, AQuantumStopsAtTheChannelBuffers) {
    const struct {
        uint32_t packets, maxPacket, reported;
        uint32_t frames;
    } cases[] = {
        {48, 1024, 1024, KasmoDevice::kChannelFrames},  // 3072 frames reported
        {48, 400, 400, KasmoDevice::kChannelFrames},    // 1200: just over
        {48, 384, 384, 48 * 24},                        // 1152: under the cap
        {37, 512, 512, KasmoDevice::kChannelFrames},    // 1184 exactly
    };
    for (const auto& c : cases) {
        Family family(static_cast<uint16_t>(c.maxPacket));
        std::vector<std::vector<uint8_t>> out;
        EXPECT_EQ(family.decode(c.packets, c.reported, c.maxPacket, out), c.frames) << c.maxPacket;
        // The last frame kept is the one the cap reached, in order.
        const uint32_t perPacket = c.maxPacket / KasmoDevice::kFrameBytes;
        const uint32_t last = c.frames - 1;
        EXPECT_EQ(capsSample(out[3], last), (last / perPacket) << 12 | (last % perPacket) << 4 | 3);
    }
}

// Each playback packet takes the length of the capture packet in its
// place: never longer than the endpoint sends, none for a capture packet
// without frames, the nominal length only when no capture length is left.
TEST(KasmoCaptureBounds, PlaybackLengthsFollowTheCapturePacketsWithinTheEndpoint) {
    const struct {
        bool highSpeed;
        std::vector<uint32_t> capture;
        size_t asked;
        std::vector<uint32_t> playback;
    } cases[] = {
        {true, {96, 112, 80}, 3, {96, 112, 80}},
        {true, {400, 0, 96}, 4, {112, 0, 96, 96}},     // cut to the maximum; none for none; then nominal
        {true, {}, 2, {96, 96}},                        // nothing captured yet: 6 frames
        {false, {}, 1, {768}},                          // full speed: 48 frames
        {false, {784, 768, 752, 0, 99999, 16}, 6, {784, 768, 752, 0, 784, 16}},
    };
    for (const auto& c : cases) {
        Family family(c.highSpeed ? 112 : 784, c.highSpeed);
        EXPECT_EQ(family.playbackLengths(c.capture, c.asked), c.playback) << c.capture.size();
    }
    // Lengths beyond the FIFO's room (one high-speed transfer's 48) are
    // dropped, never written past it.
    Family family(112);
    const std::vector<uint32_t> many(60, 112);
    const std::vector<uint32_t> got = family.playbackLengths(many, 60);
    EXPECT_EQ(std::count(got.begin(), got.end(), 112u), 48);
    EXPECT_EQ(std::count(got.begin(), got.end(), 96u), 12) << "the rest nominal";
}

}  // namespace
