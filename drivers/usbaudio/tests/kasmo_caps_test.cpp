// The supported family's capture decoding held to its bounds: no packet
// longer than the endpoint's maximum, no quantum beyond the 1184-frame
// channel buffers, whatever lengths the URB reports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "drivers/usbaudio/KasmoDevice.h"

namespace {

using namespace usbaudio;

class Family : public KasmoDevice {
public:
    explicit Family(uint16_t maxPacket) : KasmoDevice(nullptr) {
        endpoint_.wMaxPacketSize = maxPacket;
        isoInEndpoint_ = &endpoint_;
        highSpeed_ = 1;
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

uint32_t sample(const std::vector<uint8_t>& channel, uint32_t frame) {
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
            EXPECT_EQ(sample(out[2], p * 7 + f), p << 12 | f << 4 | 2) << p << " " << f;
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
        EXPECT_EQ(sample(out[3], last), (last / perPacket) << 12 | (last % perPacket) << 4 | 3);
    }
}

}  // namespace
