#pragma once

// The eight-channel units: the supported family with eight channels each
// way (32-byte wire frames) and everything else as there.

#include "drivers/usbaudio/FamilyStreaming.h"
#include "drivers/usbaudio/KasmoDevice.h"

namespace usbaudio {

class EightChannelMidiDevice : public KasmoDevice {
public:
    static constexpr uint32_t kChannels8 = 8;
    static constexpr WireSlots kWire{8, 4, 3};

    explicit EightChannelMidiDevice(WDFDEVICE device);

    uint32_t outPacketLength() final;
    void processQuantum(TransferSlot* slot, bool hadError) final;
    NTSTATUS decodeCapture(TransferSlot* slot, AudioBlock* block) final;
    NTSTATUS encodePlayback(TransferSlot* slot, AudioBlock* block) final;

private:
    ChannelBuffers<kChannels8, kChannelBytes> buffers_;
};

}  // namespace usbaudio
