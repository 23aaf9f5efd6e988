#pragma once

// The consumers of the unit's audio stream: the base client, the AVStream
// client (rings in the AVStream pool), the idle client and the ASIO client
// (rings in the shared audio region that user mode lays out).

#include <atomic>
#include <cstdint>

#include "driverprotocol/AsioRegion.h"
#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/UsbDeviceBase.h"

namespace usbaudio {

enum AudioClientKind : uint32_t { AUDIO_CLIENT_ASIO = 0, AUDIO_CLIENT_AVSTREAM = 1, AUDIO_CLIENT_FAUX = 2 };

constexpr NTSTATUS kClientBusy = kStatus(0x80000006);
constexpr NTSTATUS kClientNotReady = kStatus(0x80000009);

class AudioClient : public PoolObject {
public:
    AudioClient(UsbDeviceBase* device, uint32_t captureChannels, uint32_t renderChannels, uint32_t kind);
    virtual ~AudioClient();
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;

    virtual NTSTATUS saveSettings() { return STATUS_SUCCESS; }
    virtual NTSTATUS loadSettings() { return STATUS_SUCCESS; }
    virtual bool isRunning() const { return running_.load(); }
    virtual bool processQuantum(AudioBlock* block) = 0;
    virtual NTSTATUS stop();
    virtual NTSTATUS start();
    virtual void secondQuantumRoutine() {}
    virtual NTSTATUS setBitDepth(uint32_t bits);
    virtual NTSTATUS setSampleRate(uint32_t rate);
    virtual void releaseSharedBuffer() {}

    bool applyPendingFormat();
    uint32_t effectiveBitDepth();
    uint32_t effectiveSampleRate();
    NTSTATUS blockAudio();
    NTSTATUS unblockAudio();
    NTSTATUS checkNotBlocked() const { return blocked_.load() ? kClientBusy : STATUS_SUCCESS; }

    uint32_t kind() const { return kind_; }
    AudioFormat format() const { return format_; }
    AudioFormat pendingFormat() const { return pendingFormat_; }
    uint32_t captureChannels() const { return captureChannels_; }
    uint32_t renderChannels() const { return renderChannels_; }
    void setCaptureChannels(uint32_t n) { captureChannels_ = n; }
    void setRenderChannels(uint32_t n) { renderChannels_ = n; }
    bool blocked() const { return blocked_.load(); }
    uint32_t quantumCount() const { return quantumCount_; }

protected:
    // Callers hold lock_.
    uint32_t effectiveBitDepthLocked() const;
    uint32_t effectiveSampleRateLocked() const;

    std::atomic<bool> running_{false};
    SpinLockHolder lock_;
    UsbDeviceBase* device_;
    uint32_t kind_;
    uint32_t quantumCount_ = 0;
    AudioFormat format_{48000.0f, 1, 24, 0, 3, {0, 0, 0}};
    AudioFormat pendingFormat_{};
    uint32_t captureChannels_;
    uint32_t renderChannels_;
    std::atomic<bool> blocked_{false};
};

// ---- AVStream client ----

// The driver's copy of one ring channel's table entry, and its position.
struct WorkingEntry {
    uint32_t samplesPerSecond;
    uint32_t ringSize;
    uint32_t position;
};
static_assert(sizeof(WorkingEntry) == internal::kRingTableEntryBytes);

class AvstreamClient : public AudioClient {
public:
    AvstreamClient(UsbDeviceBase* device, uint32_t captureChannels, uint32_t renderChannels);
    ~AvstreamClient() override;

    NTSTATUS loadSettings() override;
    bool processQuantum(AudioBlock* block) override;
    NTSTATUS setBitDepth(uint32_t bits) override;
    NTSTATUS setSampleRate(uint32_t rate) override;
    void releaseSharedBuffer() override;

    // halfBytes: the bytes of the pool half the header starts.
    NTSTATUS sharedBufferReady(uint32_t pin, uint8_t* header, uint32_t halfBytes);
    NTSTATUS startPin(uint32_t pin);
    NTSTATUS stopPin(uint32_t pin);
    void setCaptureThreshold(uint32_t bytes) { captureThreshold_ = bytes; }
    void setSpareWord(uint32_t value) { spareWord_ = value; }
    void setDefeat2ChannelOutputReposition(uint32_t v) { atomicStore(defeat2ChannelOutputReposition_, v); }

    uint32_t activePins() const { return activePins_.load(); }
    uint32_t gateCount() const { return gateCount_; }
    uint32_t captureThreshold() const { return captureThreshold_; }
    uint32_t sampleRateHz() const { return sampleRateHz_; }
    uint32_t outputGateCount() const { return outputGateCount_; }
    uint32_t defeat2ChannelOutputReposition() const { return atomicLoad(defeat2ChannelOutputReposition_); }

private:
    struct Ring {
        internal::AvstreamRingHeader* header = nullptr;
        uint8_t* table = nullptr;  // the working area
        WorkingEntry* state = nullptr;
        uint8_t* data = nullptr;
        uint32_t size = 0;      // checked against the half at ready
        uint32_t position = 0;  // kept here; mirrored into the working area
    };
    static uint32_t filled(const Ring& r);
    NTSTATUS takeRing(uint32_t pin, uint8_t* header, uint32_t halfBytes);
    bool moveSamples(AudioBlock* block, uint32_t* consumed, bool* thresholdMet);

    // Held by the quantum path and by whatever replaces the rings: a ready
    // never changes a ring under a running quantum.
    SpinLockHolder ringLock_;
    Ring capture_;
    Ring render_;
    std::atomic<uint32_t> activePins_{0};
    uint32_t gateCount_ = 0;
    uint32_t outputGateCount_ = 1;
    // Set by starts on the client and control threads, read by the quantum.
    uint32_t volatile defeat2ChannelOutputReposition_ = 0;
    uint32_t captureThreshold_ = 1000;
    uint32_t spareWord_ = 0;
    uint32_t sampleRateHz_ = 0;
};

// ---- idle client ----

class FauxClient : public AudioClient {
public:
    FauxClient(UsbDeviceBase* device, uint32_t captureChannels, uint32_t renderChannels)
        : AudioClient(device, captureChannels, renderChannels, AUDIO_CLIENT_FAUX) {}
    bool processQuantum(AudioBlock*) override { return true; }
    NTSTATUS startFaux();
};

// ---- ASIO client and the shared audio region ----

namespace region = vuvizuvivi::region;

class AsioClient : public AudioClient {
public:
    // What the driver took from the region header when it became ready,
    // each value checked against the region: the quantum path uses only
    // this, never the header's own words again.
    struct Channel {
        uint32_t channel;     // 20 or more: no device channel, skipped
        uint32_t ringOffset;  // from the region start
        uint32_t ringSize;
        uint32_t position;    // input: write position; output: read position
        uint32_t recordAt;    // the record's offset (outputs: its ring write word)
    };
    static constexpr uint32_t kMaxChannels = 512;
    struct Layout {
        uint32_t inputs = 0;
        uint32_t outputs = 0;
        uint32_t bufferFrames = 0;
        uint32_t halfSize = 0;
        uint32_t statesAt = 0;
        Channel channels[kMaxChannels];  // inputs, then outputs
    };

    AsioClient(UsbDeviceBase* device, uint32_t captureChannels, uint32_t renderChannels);
    ~AsioClient() override;

    NTSTATUS saveSettings() override;
    NTSTATUS loadSettings() override;
    bool processQuantum(AudioBlock* block) override;
    NTSTATUS requestReset();
    NTSTATUS setBitDepth(uint32_t bits) override;
    NTSTATUS setSampleRate(uint32_t rate) override;
    void releaseSharedBuffer() override;
    // regionBytes: the bytes mapped at region (the region's size).
    NTSTATUS sharedBufferReady(uint8_t* region, uint32_t regionBytes);
    NTSTATUS startAsio();
    NTSTATUS stopAsio();

    NTSTATUS acquire() { return inUse_.exchange(1) ? kClientBusy : STATUS_SUCCESS; }
    void release() { inUse_.exchange(0); }
    bool inUse() const { return inUse_.load() != 0; }
    NTSTATUS setPreferredBufferSize(uint32_t frames);
    uint32_t ppqBufferFrames() const;
    static uint32_t bufferFramesForIndex(uint32_t k);
    static uint32_t indexForBufferFrames(uint32_t n);
    uint32_t inputLatency(uint32_t ppq, const uint32_t (*table)[7]);
    uint32_t outputLatency(uint32_t ppq, const uint32_t (*table)[7]);
    uint32_t estimatedOutputLatency();

    uint32_t minBufferFrames() const { return minBufferFrames_; }
    uint32_t maxBufferFrames() const { return maxBufferFrames_; }
    uint32_t preferredBufferFrames() const { return preferredBufferFrames_; }
    uint32_t measuredOutputLatency() const { return measuredOutputLatency_; }
    bool regionKnown() const { return region_ != nullptr && layoutValid_; }
    const Layout& layout() const { return *layout_; }

private:
    uint32_t latency(uint32_t ppq, const uint32_t (*table)[7], const char* adjustmentName, int32_t* adjustment);
    void stampWrap();
    void mirrorPosition(uint32_t index);

    uint8_t* region_ = nullptr;
    uint32_t regionBytes_ = 0;
    uint8_t* channelStates_ = nullptr;
    Layout* layout_ = nullptr;  // kernel copy, allocated with the client
    bool layoutValid_ = false;
    std::atomic<uint32_t> inUse_{0};
    uint32_t minBufferFrames_ = 64;
    uint32_t maxBufferFrames_ = 2048;
    uint32_t preferredBufferFrames_ = 512;
    int32_t inputLatencyAdjustment_ = 0;
    int32_t outputLatencyAdjustment_ = 0;
    uint32_t measuredOutputLatency_ = 0;
    uint32_t reportedOutputLatency_ = 0;
    bool firstQuantum_ = true;
    uint32_t debugFlags_ = 0;
    uint32_t silenceHead_ = 0;
};

}  // namespace usbaudio
