#pragma once

// The stereo endpoint-rate unit: two channels each way of 24-bit samples in
// 4-byte slots, the sample rate written to both isochronous endpoints before
// every streaming configuration, both clients' playback mixed with the
// render gains, and 512-frame channel buffers. Starts and stops wait for the
// control thread in the message handlers, at passive level. No MIDI: the
// USB-MIDI parts of the supported family stay unused.

#include "drivers/usbaudio/FamilyStreaming.h"
#include "drivers/usbaudio/KasmoDevice.h"

namespace usbaudio {

class StereoEndpointRateDevice : public KasmoDevice {
public:
    static constexpr uint32_t kChannels2 = 2;
    static constexpr uint32_t kChannelFrames512 = 512;
    static constexpr uint32_t kChannelBytes512 = kChannelFrames512 * 3;
    static constexpr WireSlots kWire{2, 4, 3};

    explicit StereoEndpointRateDevice(WDFDEVICE device);
    ~StereoEndpointRateDevice() override;

    NTSTATUS prepareHardware() final;
    NTSTATUS createQueues() final;
    NTSTATUS d0Entry(WDF_POWER_DEVICE_STATE previous) final;
    NTSTATUS d0Exit(WDF_POWER_DEVICE_STATE target) final;
    NTSTATUS declareSupportedMessages() final;
    NTSTATUS internalDeviceControl(ULONG code, const MessageArgs& a) final;
    NTSTATUS parseStreamingEndpoints() final;
    NTSTATUS controlThread() final;
    uint32_t clientChannelBufferBytes() const final { return kChannelBytes512; }

    uint32_t outPacketLength() final;
    void processQuantum(TransferSlot* slot, bool hadError) final;
    NTSTATUS decodeCapture(TransferSlot* slot, AudioBlock* block) final;
    NTSTATUS encodePlayback(TransferSlot* slot, AudioBlock* block) final;
    NTSTATUS checkCapturePackets(TransferSlot* slot, bool hadError) final;

protected:
    NTSTATUS selectConfiguration() final;
    NTSTATUS selectStreamingSettings() final;
    NTSTATUS selectZeroBandwidthSettings() final;
    bool defeatsOutputReposition() const final { return false; }
    // 149 frames on top of the buffer, three buffers out, and the slots in flight.
    void latencies(float rate, uint32_t bufferFrames, uint32_t slots, uint32_t ppq, float* input,
                   float* output) const final;

private:
    NTSTATUS setEndpointSampleRate(uint32_t rate);

    ChannelBuffers<kChannels2, kChannelBytes512> buffers_;
};

}  // namespace usbaudio
