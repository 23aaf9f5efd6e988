#pragma once

// The stereo message-device units: two channels each way of 24-bit samples
// in 4-byte slots, alternate settings changed by selecting the whole
// configuration again, and raw message packets queued for the control
// thread. No MIDI: the USB-MIDI parts of the supported family stay unused.

#include "drivers/usbaudio/FamilyStreaming.h"
#include "drivers/usbaudio/KasmoDevice.h"

namespace usbaudio {

class StereoMessageDevice : public KasmoDevice {
public:
    static constexpr uint32_t kChannels2 = 2;
    static constexpr WireSlots kWire{2, 4, 3};
    static constexpr uint32_t kRawLimit = 512;
    static constexpr uint32_t kRawBuffers = 32;
    static constexpr uint32_t kRawBufferBytes = 1072;

    explicit StereoMessageDevice(WDFDEVICE device);
    ~StereoMessageDevice() override;

    NTSTATUS prepareHardware() final;
    NTSTATUS createQueues() final;
    NTSTATUS d0Entry(WDF_POWER_DEVICE_STATE previous) final;
    NTSTATUS d0Exit(WDF_POWER_DEVICE_STATE target) final;
    NTSTATUS declareSupportedMessages() final;
    NTSTATUS routeMessage(uint32_t id, const MessageArgs& a) final;
    NTSTATUS internalDeviceControl(ULONG code, const MessageArgs& a) final;
    NTSTATUS parseStreamingEndpoints() final;
    NTSTATUS controlThread() final;

    uint32_t outPacketLength() final;
    void processQuantum(TransferSlot* slot, bool hadError) final;
    NTSTATUS decodeCapture(TransferSlot* slot, AudioBlock* block) final;
    NTSTATUS encodePlayback(TransferSlot* slot, AudioBlock* block) final;
    NTSTATUS checkCapturePackets(TransferSlot* slot, bool hadError) final;

    NTSTATUS handleGetBspMtu(const MessageArgs& a);
    NTSTATUS handleBspRaw(const MessageArgs& a);
    uint32_t freeRawBuffers();

protected:
    NTSTATUS selectConfiguration() final;
    NTSTATUS selectStreamingSettings() final;
    NTSTATUS selectZeroBandwidthSettings() final;
    bool defeatsOutputReposition() const final { return false; }
    uint32_t latencyRateFactor(float rate) const final { return rate < 48000.0f ? 7 : KasmoDevice::latencyRateFactor(rate); }
    // The raw-packet event: the queued packets go back to the free list.
    void serveControlEvent(size_t index) final;

private:
    struct RawPacket {
        RawPacket* next;
        uint8_t header[12];
        uint8_t payload[kRawBufferBytes - 12 - sizeof(RawPacket*)];
    };
    static_assert(sizeof(RawPacket) == kRawBufferBytes);
    void drainRawPackets();

    RawPacket* rawBlock_ = nullptr;
    RawPacket* freeList_ = nullptr;
    RawPacket* sendHead_ = nullptr;
    RawPacket* sendTail_ = nullptr;
    uint32_t freeCount_ = 0;
    uint32_t totalCount_ = 0;
    SpinLockHolder rawLock_;
    KernelEvent rawEvent_;
    ChannelBuffers<kChannels2, kChannelBytes> buffers_;
};

}  // namespace usbaudio
