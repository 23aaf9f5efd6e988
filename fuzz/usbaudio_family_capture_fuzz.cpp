// Isochronous capture packets of any length and content through each of the
// other families' decodeCapture and checkCapturePackets, then the playback
// lengths and encoding they lead to: no frame beyond a family's channel
// buffers, no playback packet longer than the endpoint's, no byte beyond the
// transfer buffers. The first byte chooses the family.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/usbaudio/EightChannelMidiDevice.h"
#include "drivers/usbaudio/StereoEndpointRateDevice.h"
#include "drivers/usbaudio/StereoMessageDevice.h"
#include "drivers/usbaudio/StereoMidi16Device.h"

namespace {

using namespace usbaudio;

constexpr uint32_t kPackets = 48;
constexpr uint32_t kMaxPacket = 1024;

class Run {
public:
    virtual ~Run() = default;
    virtual void run(const uint8_t* data, size_t size) = 0;
};

template <class F>
class Family : public F, public Run {
public:
    explicit Family(uint32_t frameLimit) : F(nullptr), frameLimit_(frameLimit) {
        endpoint_.wMaxPacketSize = kMaxPacket;
        this->isoInEndpoint_ = &endpoint_;
        this->fifoReady_ = this->outLengths_.create(kPackets * 4 + 4);
        this->highSpeed_ = 1;
    }
    void run(const uint8_t* data, size_t size) override {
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
        // A packet count, then {u16 offset, u16 length} per packet, then the
        // buffer's bytes.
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
        static uint8_t channels[8][StereoMidi16Device::kChannelBytes16];
        AudioBlock block{};
        for (int c = 0; c < 8; ++c) {
            block.capture[c] = channels[c];
            block.playback[c] = channels[c];
        }
        this->decodeCapture(&slot, &block);
        if (block.frames > frameLimit_) {
            __builtin_trap();
        }
        this->checkCapturePackets(&slot, false);
        for (uint32_t i = 0; i < packets; ++i) {
            if (this->outPacketLength() > kMaxPacket) {
                __builtin_trap();
            }
        }
        this->encodePlayback(&slot, &block);
    }

private:
    USB_ENDPOINT_DESCRIPTOR endpoint_{};
    uint32_t frameLimit_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Run* families[] = {
        new Family<EightChannelMidiDevice>(KasmoDevice::kChannelFrames),
        new Family<StereoMidi16Device>(StereoMidi16Device::kChannelFrames16),
        new Family<StereoMessageDevice>(KasmoDevice::kChannelFrames),
        new Family<StereoEndpointRateDevice>(StereoEndpointRateDevice::kChannelFrames512),
    };
    if (size == 0) {
        return 0;
    }
    families[data[0] % 4]->run(data + 1, size - 1);
    return 0;
}
