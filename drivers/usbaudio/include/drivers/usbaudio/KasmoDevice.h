#pragma once

// The supported unit's family: four channels each way of 24-bit samples in
// 4-byte slots at 48 kHz, its USB configuration, the control thread that
// changes alternate settings at passive level for starts and stops that
// arrive at dispatch level, the quantum path between the wire and the two
// audio clients, and the ASIO latency report.

#include "drivers/usbaudio/FamilyStreaming.h"
#include "drivers/usbaudio/UsbMidiDevice.h"

namespace usbaudio {

class KasmoDevice : public UsbMidiDevice {
public:
    static constexpr uint32_t kChannels = 4;
    static constexpr uint32_t kChannelFrames = 1184;  // frames of one channel buffer
    static constexpr uint32_t kChannelBytes = kChannelFrames * 3;
    static constexpr uint32_t kFrameBytes = 16;  // four 4-byte sample slots
    static constexpr WireSlots kWire{kChannels, 4, 3};
    static constexpr uint32_t kMidiRingBytes = 2048;

    explicit KasmoDevice(WDFDEVICE device);
    ~KasmoDevice() override;

    NTSTATUS loadRegistryParameters() override;
    NTSTATUS startStreaming() override;
    NTSTATUS stopStreaming(bool lockHeld) override;
    NTSTATUS declareSupportedMessages() override;
    NTSTATUS prepareHardware() override;
    NTSTATUS createQueues() override;
    NTSTATUS d0Entry(WDF_POWER_DEVICE_STATE previous) override;
    NTSTATUS d0Exit(WDF_POWER_DEVICE_STATE target) override;
    NTSTATUS internalDeviceControl(ULONG code, const MessageArgs& a) override;
    NTSTATUS routeMessage(uint32_t id, const MessageArgs& a) override;
    uint32_t clientChannelBufferBytes() const override { return kChannelBytes; }

    uint32_t outPacketLength() override;
    void processQuantum(TransferSlot* slot, bool hadError) override;
    NTSTATUS decodeCapture(TransferSlot* slot, AudioBlock* block) override;
    NTSTATUS encodePlayback(TransferSlot* slot, AudioBlock* block) override;
    NTSTATUS controlThread() override;
    NTSTATUS parseStreamingEndpoints() override;

    NTSTATUS handleAsioGetLatencies(const MessageArgs& a) override;
    NTSTATUS handleAsioStart(const MessageArgs& a) override;
    NTSTATUS handleAsioStop(const MessageArgs& a) override;
    NTSTATUS handleAvsmStart(const MessageArgs& a) override;
    NTSTATUS handleAvsmStop(const MessageArgs& a) override;
    NTSTATUS handleGenericDebug(const MessageArgs& a) override;

    virtual NTSTATUS checkCapturePackets(TransferSlot* slot, bool hadError);

    static void controlThreadEntry(PVOID context);

protected:
    virtual NTSTATUS selectConfiguration();
    virtual NTSTATUS selectStreamingSettings();
    virtual NTSTATUS selectZeroBandwidthSettings();
    // Whether starts set the AVStream client's Defeat2ChannelOutputReposition.
    virtual bool defeatsOutputReposition() const { return true; }
    // The second factor of the latency report at the ASIO client's rate.
    virtual uint32_t latencyRateFactor(float rate) const;
    // The latency report's input and output frames from the ASIO client's
    // rate, the buffer frames of the packets per quantum, the transfer slots
    // and the packets per quantum.
    virtual void latencies(float rate, uint32_t bufferFrames, uint32_t slots, uint32_t ppq, float* input,
                           float* output) const;
    // The control thread's loop: terminate, start and stop requests, then
    // the family's own events, served by serveControlEvent with their index;
    // a wake every timeoutMs. The registry statistics are saved after a stop
    // with saveStatistics.
    NTSTATUS controlLoop(std::initializer_list<KernelEvent*> events, uint32_t timeoutMs, bool saveStatistics);
    virtual void serveControlEvent(size_t index);
    void startOnThread();
    void stopOnThread();
    // Waits for a done event after a PENDING answer: five 1-second waits.
    static NTSTATUS waitDone(KernelEvent& done, NTSTATUS status);
    uint32_t capturePacketLimit() const;
    // The four control events and the control thread; the creation's status.
    NTSTATUS createControlThread();
    void endControlThread(uint32_t timeoutMs) { endWorker(workers_[0], timeoutMs); }
    // The whole configuration selected again, one pair for each of the first
    // `interfaces` interfaces, those from `firstStreaming` on at setting 1
    // when streaming. Zero bandwidth forgets the isochronous pipes; streaming
    // records the configured pipes of the paired interfaces, or of every
    // interface with allInterfaces.
    NTSTATUS selectByPairs(UCHAR interfaces, UCHAR firstStreaming, bool streaming, bool allInterfaces);
    // The whole configuration selected again with the first `interfaces`
    // interfaces (at most 16) at setting 0.
    NTSTATUS selectAtSettingZero(UCHAR interfaces);
    // The interface's isochronous pipes into the base's; with skipIn not its IN pipe.
    void recordIsoPipes(WDFUSBINTERFACE itf, bool skipIn);
    // The quantum path of the families over ChannelBuffers (FamilyQuantum.h).
    struct QuantumStyle {
        uint32_t sampleBits = 24;
        bool mixAsio = false;  // the ASIO playback mixed with the render gains too, not written
    };
    template <uint32_t N, uint32_t Bytes>
    void familyQuantum(TransferSlot* slot, bool hadError, ChannelBuffers<N, Bytes>& b, QuantumStyle style);

    ByteFifo outLengths_;
    bool fifoReady_ = false;
    bool startQueued_ = false;  // under the stream lock


private:
    ChannelBuffers<kChannels, kChannelBytes> kasmoBuffers_;
};

}  // namespace usbaudio
