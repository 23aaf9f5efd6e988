#pragma once

// What the USB audio driver's capture fuzz targets share: an isochronous IN
// transfer built from the input, and a family's walk over it (capture
// decoding, packet check, the playback lengths it leads to, the encoding)
// with its limits checked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/usbaudio/UsbDeviceBase.h"

namespace capture_fuzz {

using namespace usbaudio;

constexpr uint32_t kPackets = 48;

struct Transfer {
    Transfer(uint32_t inBytes, uint32_t outBytes)
        : urbBytes(sizeof(URB_ISOCH_TRANSFER) + kPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR)),
          in(inBytes),
          out(outBytes) {
        urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
        slot.in.urb = urb;
        slot.in.buffer = in.data();
        slot.in.bufferLength = static_cast<uint32_t>(in.size());
        slot.out.buffer = out.data();
        slot.out.bufferLength = static_cast<uint32_t>(out.size());
    }
    // From data[at]: {u16 offset, u16 length} per packet, then the buffer's
    // bytes.
    void fill(uint32_t packets, const uint8_t* data, size_t size, size_t at) {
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
        if (at < size) {
            std::memcpy(in.data(), data + at, std::min(size - at, in.size()));
        }
    }

    std::vector<uint8_t> urbBytes;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    URB_ISOCH_TRANSFER* urb = nullptr;
    TransferSlot slot{};
};

// A family whose capture endpoint sends at most maxPacket bytes: the input
// is a byte of packet count, then the transfer. No frame beyond frameLimit,
// no playback packet longer than the endpoint's, no byte beyond the
// transfer buffers.
template <class F, uint32_t Channels, uint32_t ChannelBytes>
class Family : public F {
public:
    Family(uint32_t maxPacket, uint32_t frameLimit) : F(nullptr), maxPacket_(maxPacket), frameLimit_(frameLimit) {
        endpoint_.wMaxPacketSize = static_cast<USHORT>(maxPacket);
        this->isoInEndpoint_ = &endpoint_;
        this->fifoReady_ = this->outLengths_.create(kPackets * 4 + 4);
        this->highSpeed_ = 1;
    }
    void run(const uint8_t* data, size_t size) {
        Transfer t(kPackets * maxPacket_, kPackets * maxPacket_);
        const uint32_t packets = size > 0 ? data[0] % (kPackets + 1) : 0;
        t.fill(packets, data, size, 1);
        static uint8_t channels[Channels][ChannelBytes];
        AudioBlock block{};
        for (uint32_t c = 0; c < Channels; ++c) {
            block.capture[c] = channels[c];
            block.playback[c] = channels[c];
        }
        this->decodeCapture(&t.slot, &block);
        if (block.frames > frameLimit_) {
            __builtin_trap();
        }
        this->checkCapturePackets(&t.slot, false);
        for (uint32_t i = 0; i < packets; ++i) {
            if (this->outPacketLength() > maxPacket_) {
                __builtin_trap();
            }
        }
        this->encodePlayback(&t.slot, &block);
    }

private:
    USB_ENDPOINT_DESCRIPTOR endpoint_{};
    uint32_t maxPacket_;
    uint32_t frameLimit_;
};

}  // namespace capture_fuzz
