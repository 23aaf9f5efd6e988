// The twenty-input message-port unit: 20 capture and 2 playback channels of
// packed 24-bit samples at 48 kHz, six packets per quantum, on top of the
// message-port device: its format and latency tables, its USB configuration
// (interface 0 setting 0 and interface 1 setting 1), the vendor request
// that switches its stream, the playback packet lengths that follow the
// capture packets, the stall watchdog and its recovery on the control
// thread, the idle client, and the bulk message paths' threads.
#pragma once

#include "drivers/usbaudio/BspPortDevice.h"
#include "drivers/usbaudio/FamilyStreaming.h"

namespace usbaudio {

class TwentyInputBspDevice : public BspPortDevice {
public:
    static constexpr uint32_t kCaptureFrameBytes = 20 * 3;
    static constexpr uint32_t kPlaybackFrameBytes = 2 * 3;
    static constexpr uint32_t kRestartCountdown = 5;
    static constexpr uint32_t kCaptureChannels = 20;
    static constexpr uint32_t kPlaybackChannels = 2;
    static constexpr uint32_t kChannelFrames = 9216;  // frames of one channel buffer
    static constexpr uint32_t kChannelBytes = kChannelFrames * 3;
    static constexpr WireSlots kWire{kCaptureChannels, 3, 3};

    explicit TwentyInputBspDevice(WDFDEVICE device);
    ~TwentyInputBspDevice() override;

    NTSTATUS loadRegistryParameters() final;
    NTSTATUS declareSupportedMessages() final;
    NTSTATUS routeMessage(uint32_t id, const MessageArgs& a) final;
    // Queues, the message device and message paths, the control, reader and
    // writer threads, the bulk IN reader; with the idle client, its stream.
    NTSTATUS prepareHardware() final;
    NTSTATUS parseStreamingEndpoints() final;
    // The base engine; with ShouldIFaux set, also the idle client.
    NTSTATUS setUpIsochronousEngine() final;
    // Entering D0 empties the IN ring and runs the bulk IN reader; without a
    // bulk IN pipe, STATUS_UNSUCCESSFUL.
    NTSTATUS d0Entry(WDF_POWER_DEVICE_STATE previous) final;
    NTSTATUS d0Exit(WDF_POWER_DEVICE_STATE target) final;
    // The AVStream audio codes; JX_IOCTL_MESSAGE does nothing; the MIDI
    // codes and every other one are refused.
    NTSTATUS internalDeviceControl(ULONG code, const MessageArgs& a) final;
    // IM_HWCFG_GET_BSP_MTU: the smaller bulk maximum packet size, 16 bytes.
    NTSTATUS handleGetBspMtu(const MessageArgs& a);
    // Starts and stops arrive at dispatch level: the unit's stream switch
    // and the stream's own start and stop run on the control thread, in the
    // order the references came and went.
    NTSTATUS startStreaming() final;
    NTSTATUS stopStreaming(bool lockHeld) final;
    NTSTATUS controlThread() final;
    NTSTATUS startControlThread();
    uint32_t outPacketLength() final;
    void processQuantum(TransferSlot* slot, bool hadError) final;
    // The base's wire format, cut at the channel buffers' length.
    NTSTATUS decodeCapture(TransferSlot* slot, AudioBlock* block) final;
    uint32_t clientChannelBufferBytes() const final { return kChannelBytes; }
    virtual NTSTATUS checkCapturePackets(TransferSlot* slot, bool hadError);

    // A capture packet's length, noted for the playback packet at its turn.
    void noteCapturePacketLength(uint32_t length);
    // The watchdog's step for a quantum of `frames` capture frames; true when
    // it moved the stream to failure.
    bool watchQuantum(uint32_t frames);
    // What the first start from idle does before the base start.
    void resetForStart();

    uint32_t streamState() const { return atomicLoad(streamState_); }
    void setStreamState(uint32_t s) { atomicStore(streamState_, s); }
    void setAllowStreamRestarts(uint32_t v) { allowStreamRestarts_ = v; }
    void setEngineRecoveryDelay(uint32_t v) { engineRecoveryDelay_ = v; }
    // The status of the last stream-off request the control thread sent.
    NTSTATUS lastStreamOffStatus() const { return atomicLoad(lastStreamOff_); }
    uint32_t restartCountdown() const { return restartCountdown_; }
    bool recoveryPending() { return recovery_.wait(0); }

protected:
    NTSTATUS sendStreamSwitch(bool on);
    // Ends the control thread, waiting however long it takes.
    void endControlThread() { endWorker(workers_[0], 0); }

private:
    enum class StreamWork : uint8_t { Start, Stop };
    static constexpr uint32_t kWorkSlots = 16;
    static void controlEntry(PVOID context);
    void queueWork(StreamWork w);  // under the stream lock
    void runQueuedWork();
    void recover();

    ByteFifo outLengths_;
    KernelEvent recovery_;
    KernelEvent work_;
    StreamWork queue_[kWorkSlots]{};
    uint32_t queueHead_ = 0;
    uint32_t queueCount_ = 0;
    uint32_t references_ = 0;  // under the stream lock
    NTSTATUS volatile lastStreamOff_ = 0;
    uint32_t restartCountdown_ = 0;
    uint32_t engineRecoveryDelay_ = 10;
    uint32_t forceUnderflow_ = 0;
    uint32_t allowStreamRestarts_ = 1;
    uint32_t faux_ = 0;

    uint8_t deviceCapture_[kCaptureChannels][kChannelBytes]{};
    uint8_t asioCapture_[kCaptureChannels][kChannelBytes + 8]{};
    uint8_t avCapture_[kCaptureChannels][kChannelBytes + 8]{};
    uint8_t asioPlayback_[kPlaybackChannels][kChannelBytes + 8]{};
    uint8_t avPlayback_[kPlaybackChannels][kChannelBytes + 8]{};
    uint8_t avDevicePlayback_[kPlaybackChannels][kChannelBytes]{};
    uint8_t devicePlayback_[kPlaybackChannels][kChannelBytes]{};
};

}  // namespace usbaudio
