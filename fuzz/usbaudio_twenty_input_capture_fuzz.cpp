// Isochronous capture packets of any length, offset and content through the
// twenty-input family's quantum path (decode, watchdog, packet lengths,
// playback encoding), then the playback lengths they lead to: no frame
// beyond the channel buffers, no byte outside the transfer buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/usbaudio/TwentyInputBspDevice.h"

namespace {

using namespace usbaudio;

constexpr uint32_t kPackets = 48;
constexpr uint32_t kMaxPacket = 7 * 60;

void run(TwentyInputBspDevice& family, const uint8_t* data, size_t size) {
    std::vector<uint8_t> urbBytes(sizeof(URB_ISOCH_TRANSFER) + kPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
    std::vector<uint8_t> in(kPackets * kMaxPacket);
    std::vector<uint8_t> out(kPackets * 7 * 6);
    TransferSlot slot{};
    slot.in.urb = urb;
    slot.in.buffer = in.data();
    slot.in.bufferLength = static_cast<uint32_t>(in.size());
    slot.out.buffer = out.data();
    slot.out.bufferLength = static_cast<uint32_t>(out.size());
    // The input: a byte of packet count (its top bit: the stream is
    // streaming), then {u16 offset, u16 length} per packet, then the
    // buffer's bytes.
    size_t at = 0;
    const uint8_t head = size > 0 ? data[at++] : 0;
    family.setStreamState(head & 0x80 ? StreamStreaming : StreamStarting);
    const uint32_t packets = (head & 0x7F) % (kPackets + 1);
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
    family.processQuantum(&slot, false);
    static uint8_t channels[20][TwentyInputBspDevice::kChannelBytes];
    AudioBlock block{};
    for (int c = 0; c < 20; ++c) {
        block.capture[c] = channels[c];
    }
    if (family.decodeCapture(&slot, &block) == STATUS_SUCCESS && block.frames > TwentyInputBspDevice::kChannelFrames) {
        __builtin_trap();
    }
    // Every length noted goes: the next input starts with an empty store.
    for (uint32_t i = 0; i < 2 * kPackets; ++i) {
        const uint32_t n = family.outPacketLength();
        if (n % 6 != 0) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* family = new TwentyInputBspDevice(nullptr);
    run(*family, data, size);
    return 0;
}
