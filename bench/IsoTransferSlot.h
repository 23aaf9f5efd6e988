#pragma once

// One quantum's transfer slot for the audio engines: an IN URB of `packets`
// packets, `room` bytes apart and `length` bytes long each, over a patterned
// IN buffer, and an OUT buffer of `outBytes`.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/usbaudio/UsbDeviceBase.h"

struct IsoTransferSlot {
    IsoTransferSlot(uint32_t packets, uint32_t room, uint32_t length, size_t outBytes)
        : urbBytes(96 + 12 * size_t(packets)), in(size_t(packets) * room), out(outBytes) {
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<uint8_t>(i * 7);
        }
        slot.in.urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
        slot.in.buffer = in.data();
        slot.in.bufferLength = static_cast<uint32_t>(in.size());
        slot.out.buffer = out.data();
        slot.out.bufferLength = static_cast<uint32_t>(out.size());
        slot.in.urb->NumberOfPackets = packets;
        for (uint32_t p = 0; p < packets; ++p) {
            slot.in.urb->IsoPacket[p].Offset = p * room;
            slot.in.urb->IsoPacket[p].Length = length;
        }
    }
    IsoTransferSlot(const IsoTransferSlot&) = delete;
    IsoTransferSlot& operator=(const IsoTransferSlot&) = delete;

    std::vector<uint8_t> urbBytes;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    usbaudio::TransferSlot slot{};
};
