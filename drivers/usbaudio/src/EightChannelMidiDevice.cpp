/*
 * Runs an eight-in, eight-out device on the shared wire code, supplying the wire layout, packet
 * limits and nominal packet size.
 */
#include "drivers/usbaudio/EightChannelMidiDevice.h"

#include <cstring>

#include "drivers/usbaudio/FamilyQuantum.h"

namespace usbaudio {

EightChannelMidiDevice::EightChannelMidiDevice(WDFDEVICE device) : KasmoDevice(device) {
    captureChannels_ = kChannels8;
    playbackChannels_ = kChannels8;
}

uint32_t EightChannelMidiDevice::outPacketLength() {
    // Eight high-speed packets of 192 bytes carry the same 1536 bytes as one full-speed packet; a
    // null queue selects this nominal length.
    return nextPlaybackLength(fifoReady_ ? &outLengths_ : nullptr, highSpeed_ ? 1536 / 8 : 1536);
}

NTSTATUS EightChannelMidiDevice::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    return decodeWire(slot, block, kWire, capturePacketLimit(), kChannelFrames);
}

NTSTATUS EightChannelMidiDevice::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    // The frame count is read ahead of encodeWire's own null check, so a null block has to be
    // caught here.
    return encodeWire(slot, block, kWire, block ? block->frames : 0);
}

void EightChannelMidiDevice::processQuantum(TransferSlot* slot, bool hadError) {
    familyQuantum(slot, hadError, buffers_, {});
}

}  // namespace usbaudio
