#pragma once

// The sixteen-bit stereo units: two channels of packed 16-bit samples each
// way, one packet per quantum, interfaces found through a table of
// interface numbers (the units number them from 0 or from 1), the endpoints'
// sampling frequency set at every start, and MIDI without audio on a unit
// that offers only its control and MIDI interfaces.

#include "drivers/usbaudio/FamilyStreaming.h"
#include "drivers/usbaudio/KasmoDevice.h"

namespace usbaudio {

class StereoMidi16Device : public KasmoDevice {
public:
    static constexpr uint32_t kChannels2 = 2;
    static constexpr uint32_t kChannelFrames16 = 3132;
    static constexpr uint32_t kChannelBytes16 = kChannelFrames16 * 2;
    static constexpr uint32_t kMidiRingBytes16 = 1024;
    static constexpr WireSlots kWire{2, 2, 2};

    explicit StereoMidi16Device(WDFDEVICE device);

    NTSTATUS prepareHardware() final;
    NTSTATUS startStreaming() final;
    NTSTATUS parseStreamingEndpoints() final;
    NTSTATUS parseEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting) final;
    uint32_t clientChannelBufferBytes() const final { return kChannelBytes16; }

    uint32_t outPacketLength() final;
    void processQuantum(TransferSlot* slot, bool hadError) final;
    NTSTATUS decodeCapture(TransferSlot* slot, AudioBlock* block) final;
    NTSTATUS encodePlayback(TransferSlot* slot, AudioBlock* block) final;
    NTSTATUS checkCapturePackets(TransferSlot* slot, bool hadError) final;

    const UCHAR* interfaceTable() const { return table_; }

protected:
    NTSTATUS selectConfiguration() final;
    NTSTATUS selectStreamingSettings() final;
    NTSTATUS selectZeroBandwidthSettings() final;
    uint32_t latencyRateFactor(float) const final { return 0; }

private:
    // The first interface's number from the configuration descriptor.
    NTSTATUS readFirstInterfaceNumber(UCHAR* number);
    WDFUSBINTERFACE interfaceAt(int position) const;
    NTSTATUS setEndpointRates();

    UCHAR table_[5]{};
    ChannelBuffers<kChannels2, kChannelBytes16> buffers_;
};

}  // namespace usbaudio
