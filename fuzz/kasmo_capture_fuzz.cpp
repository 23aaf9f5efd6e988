// Isochronous capture packets of any length and content through the
// supported family's decodeCapture and checkCapturePackets, then the
// playback lengths and encoding they lead to: no frame beyond the channel
// buffers, no byte beyond the transfer buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/usbaudio/KasmoDevice.h"

namespace {

using namespace usbaudio;

constexpr uint32_t kPackets = 48;
constexpr uint32_t kMaxPacket = 112;  // seven 16-byte frames

class Family : public KasmoDevice {
public:
    Family() : KasmoDevice(nullptr) {
        endpoint_.wMaxPacketSize = kMaxPacket;
        isoInEndpoint_ = &endpoint_;
        fifoReady_ = outLengths_.create(kPackets * 4 + 4);
        highSpeed_ = 1;
    }
    void run(const uint8_t* data, size_t size) {
        std::vector<uint8_t> urbBytes(sizeof(URB_ISOCH_TRANSFER) + kPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
        auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
        std::vector<uint8_t> in(kPackets * kMaxPacket);
        std::vector<uint8_t> out(kPackets * kMaxPacket);
        TransferSlot slot{};
        slot.in.urb = urb;
        slot.in.buffer = in.data();
        slot.in.bufferLength = static_cast<uint32_t>(in.size());
        slot.out.buffer = out.data();
        slot.out.bufferLength = static_cast<uint32_t>(out.size());
        // The input: a packet count, then {u16 offset, u16 length} per
        // packet, then the buffer's bytes.
        size_t at = 0;
        const uint32_t packets = size > 0 ? data[at++] % (kPackets + 1) : 0;
        urb->NumberOfPackets = packets;
        for (uint32_t i = 0; i < packets; ++i) {
            uint16_t v[2] = {0, 0};
            if (at + 4 <= size) {
                std::memcpy(v, data + at, 4);
                at += 4;
            }
            urb->IsoPacket[i].Offset = v[0];
            urb->IsoPacket[i].Length = v[1];
        }
        std::memcpy(in.data(), data + at, std::min(size - at, in.size()));
        static uint8_t channels[4][KasmoDevice::kChannelBytes];
        AudioBlock block{};
        for (int c = 0; c < 4; ++c) {
            block.capture[c] = channels[c];
            block.playback[c] = channels[c];
        }
        decodeCapture(&slot, &block);
        if (block.frames > KasmoDevice::kChannelFrames) {
            __builtin_trap();
        }
        checkCapturePackets(&slot, false);
        for (uint32_t i = 0; i < packets; ++i) {
            if (outPacketLength() > kMaxPacket) {
                __builtin_trap();
            }
        }
        encodePlayback(&slot, &block);
    }

private:
    USB_ENDPOINT_DESCRIPTOR endpoint_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* family = new Family;
    family->run(data, size);
    return 0;
}
