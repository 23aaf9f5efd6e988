#pragma once

// The root of every device family: the unit's USB target and descriptors,
// the stream state over its isochronous engine, the registry parameters, the
// capabilities record and the openers' notifiers.
//
// A family (MessageDevice and below) must provide declareSupportedMessages,
// routeMessage and MessageDevice::parseStreamingEndpoints (pure here and
// there). Its other hooks are grouped below: steps it extends by calling the
// base's version, its audio path (every product family replaces the plain
// default), the requests MessageDevice serves, and defaults no family
// replaces. Called on the framework's threads as each member says; the
// completion path runs at dispatch level.

#include <cstdint>

#include "driverprotocol/Protocol.h"
#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/IsochronousEngine.h"
#include "drivers/usbaudio/Notifier.h"
#include "drivers/usbaudio/Support.h"
#include "platform/usbtarget/UsbTarget.h"

namespace usbaudio {

enum StreamState : uint32_t { StreamIdle = 0, StreamStarting = 1, StreamStreaming = 2, StreamFailure = 3 };

struct AudioFormat {
    float sampleRate;
    uint32_t formatWord;
    uint32_t bitsPerSample;
    uint32_t reserved;
    uint32_t bytesPerSample;
    uint32_t reserved2[3];
};

constexpr int kBlockChannels = 20;
struct AudioBlock {
    uint32_t frames;
    uint8_t* capture[kBlockChannels];
    uint8_t* playback[kBlockChannels];
};

class UsbDeviceBase;
class AsioClient;
class AvstreamClient;
class FauxClient;
class SampleRateConverter;
class FixedFrameConverter;

// Converters per client kind: one per channel pair.
constexpr uint32_t kConvertersPerKind = 10;
constexpr uint32_t kClientKinds = 3;

enum PipeIndex { kInterruptIn, kInterruptOut, kBulkIn, kBulkOut, kIsoIn, kIsoOut, kPipeCount };

// What every message handler receives.
struct MessageArgs {
    DEVICE_CONTEXT* device;
    FILE_CONTEXT* file;
    WDFREQUEST request;
    size_t outputLength;
    size_t inputLength;
    ULONG_PTR* information;
};

// Words that completions on the workers and request threads share.
template <class T>
inline T atomicLoad(const volatile T& v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <class T>
inline void atomicStore(volatile T& v, T value) {
    __atomic_store_n(&v, value, __ATOMIC_RELEASE);
}
template <class T>
inline void atomicAdd(volatile T& v, T value) {
    __atomic_fetch_add(&v, value, __ATOMIC_ACQ_REL);
}

class UsbDeviceBase : public PoolObject {
public:
    explicit UsbDeviceBase(WDFDEVICE device);
    virtual ~UsbDeviceBase();
    UsbDeviceBase(const UsbDeviceBase&) = delete;
    UsbDeviceBase& operator=(const UsbDeviceBase&) = delete;

    // ---- What a family must provide ----
    // Every family is a MessageDevice below this class (MessageDevice.h adds
    // parseStreamingEndpoints to this list). A class that serves no messages
    // (a test's stand-in for the clients) declares none and refuses every id.

    // Declares the message ids the family answers into the capabilities
    // record (declareSupportedMessage); called by prepareHardware.
    virtual NTSTATUS declareSupportedMessages() = 0;
    // The handler of one message id that passed the supported-message test:
    // the family's dispatch table. Sets *a.information to the bytes written.
    virtual NTSTATUS routeMessage(uint32_t id, const MessageArgs& a) = 0;

    // ---- Steps a family extends: an override calls its base's version ----
    // and adds its own part around it.
    virtual NTSTATUS loadRegistryParameters();
    virtual NTSTATUS saveRegistryStatistics();
    // Retrieves the descriptors, the bus speed and remote wake; a family
    // then selects its configuration and sets up its engine.
    virtual NTSTATUS prepareHardware();
    // The capture-threshold and render-position queues of the AVStream client.
    virtual NTSTATUS createQueues();
    virtual NTSTATUS d0Entry(WDF_POWER_DEVICE_STATE previous);
    virtual NTSTATUS d0Exit(WDF_POWER_DEVICE_STATE target);
    // Reference-counted across the clients; a family adds its settings.
    virtual NTSTATUS startStreaming();
    virtual NTSTATUS stopStreaming(bool lockHeld);
    virtual NTSTATUS setUpIsochronousEngine();
    virtual NTSTATUS fileOpened(FILE_CONTEXT* fc);
    virtual NTSTATUS fileClosed(FILE_CONTEXT* fc);
    // Gives back what a closing opener held: the ASIO claim, the audio block.
    virtual void releaseOpener(CallbackNotifier* notifier);

    // ---- The family's audio path ----
    // The defaults are a plain format (interleaved little-endian PCM at the
    // device format, a test tone out) that every product family replaces;
    // tests and benches of the base engine run on them.
    // The plain format: 3-byte samples, 1184 frames a channel buffer, and a
    // nominal playback packet of one millisecond (48 frames of two channels).
    static constexpr uint32_t kPlainSampleBytes = 3;
    static constexpr uint32_t kPlainChannelBufferBytes = 1184 * kPlainSampleBytes;
    static constexpr uint32_t kPlainOutPacketBytes = 48 * 2 * kPlainSampleBytes;
    // Bytes of one client channel buffer of the family's audio path.
    virtual uint32_t clientChannelBufferBytes() const { return kPlainChannelBufferBytes; }
    virtual uint32_t outPacketLength() { return kPlainOutPacketBytes; }
    // One completed quantum, on the completion path (dispatch level).
    virtual void processQuantum(TransferSlot* slot, bool hadError);
    virtual NTSTATUS decodeCapture(TransferSlot* slot, AudioBlock* block);
    virtual NTSTATUS encodePlayback(TransferSlot* slot, AudioBlock* block);

    // ---- Requests: the defaults refuse; MessageDevice serves them ----
    virtual NTSTATUS messageInCallerContext(DEVICE_CONTEXT* dc, WDFREQUEST request, size_t outputLength,
                                            size_t inputLength);
    virtual NTSTATUS imMessage(const MessageArgs& a);
    virtual NTSTATUS getDeviceCapabilities(const MessageArgs& a);
    virtual NTSTATUS avsmMessage(const MessageArgs& a);
    // The AVStream driver's internal codes; a family without that client
    // keeps the refusal.
    virtual NTSTATUS internalDeviceControl(ULONG code, const MessageArgs& a);
    // A synchronous control transfer on the default pipe.
    virtual NTSTATUS controlTransfer(WDF_USB_CONTROL_SETUP_PACKET* setup, uint8_t* buffer);

    // ---- Defaults every family keeps ----
    // Virtual only as seams: tests stand in for the device behind the
    // clients through them. No product family overrides them.
    // Sets up the ten capture and ten playback converters of a client kind
    // for the client's format (device format to client, client to device).
    virtual NTSTATUS setClientFormat(uint32_t clientKind, AudioFormat format);
    // The AVStream client's position requests.
    virtual NTSTATUS completeCaptureThresholdRequest();
    virtual NTSTATUS failCaptureThresholdRequests();
    virtual NTSTATUS consumeRenderPosition(uint32_t amount);
    virtual NTSTATUS failRenderPositionRequests();
    virtual NTSTATUS surpriseRemoval();
    virtual NTSTATUS requestReset();
    virtual NTSTATUS notifyClients(uint32_t parameter);
    // The framework's entry points: dispatch to the handlers above.
    virtual void ioDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength,
                                 ULONG code);
    virtual void ioInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                         size_t inputLength, ULONG code);
    virtual void ioInCallerContext(WDFDEVICE device, WDFREQUEST request);
    virtual NTSTATUS queueCallbackRequest(DEVICE_CONTEXT* dc, FILE_CONTEXT* fc, WDFREQUEST request);
    virtual NTSTATUS getApplicationContext(const MessageArgs& a);
    virtual NTSTATUS usbLibraryControl(ULONG code, const MessageArgs& a);
    // Stops and resets the audio clients that report themselves active.
    virtual void stopActiveClients();
    virtual NTSTATUS startPipes();
    virtual NTSTATUS stopPipes();
    virtual NTSTATUS resetPipe(WDFUSBPIPE pipe);
    virtual NTSTATUS selectSetting(WDFUSBINTERFACE usbInterface, UCHAR settingIndex);
    virtual uint32_t activePacketsPerQuantum() const { return activePpq_; }
    virtual uint32_t configuredPacketsPerQuantum() const { return atomicLoad(configuredPpq_); }
    virtual NTSTATUS getDescriptor(UCHAR type, UCHAR index, uint8_t* buffer, USHORT length);
    virtual NTSTATUS getDeviceDescriptorRequest(const MessageArgs& a);
    virtual NTSTATUS getDeviceStatusRequest(const MessageArgs& a);
    virtual void testToneSample(uint8_t* destination, float* phase, uint32_t frequency);
    virtual NTSTATUS assignIdleSettings();
    virtual NTSTATUS releaseIsochronousEngine();

    // Non-virtual.
    // Whether a client format can run: 16, 24 or 32 bits (0: unchanged) and
    // a rate (0: unchanged) the converters take from and to the device rate
    // and whose longest quantum fits the client channel buffers.
    bool clientFormatFits(uint32_t bits, uint32_t rate) const;
    AsioClient* asioClient() const { return asioClient_; }
    AvstreamClient* avstreamClient() const { return avstreamClient_; }
    FauxClient* idleClient() const { return idleClient_; }
    SampleRateConverter* captureConverter(uint32_t index) const;
    FixedFrameConverter* playbackConverter(uint32_t index) const;
    SpinLockHolder& clientLock() { return clientLock_; }
    // Limited to 1..6; takes effect at the next stream start.
    void setConfiguredPacketsPerQuantum(uint32_t ppq) { atomicStore(configuredPpq_, ppq > 6 ? 6u : ppq == 0 ? 1u : ppq); }
    uint32_t captureChannelCount() const { return captureChannels_; }
    uint32_t playbackChannelCount() const { return playbackChannels_; }
    LONGLONG latestCompletion() const { return engine_.latestCompletion(); }
    const uint32_t (*captureLatencyTable() const)[7] { return captureLatency_; }
    const uint32_t (*playbackLatencyTable() const)[7] { return playbackLatency_; }
    const uint8_t* renderMute() const { return renderMute_; }
    const uint32_t* renderGain() const { return renderGain_; }
    const uint8_t* captureMute() const { return captureMute_; }
    const uint32_t* captureGain() const { return captureGain_; }
    void setAllReleased(bool flag);
    NTSTATUS testSupportedMessage(uint32_t id) const;
    void declareSupportedMessage(uint32_t id);
    float scaleByRate(float value, uint32_t count) const;
    // Skips ids of live openers; 0 when every id is in use.
    uint32_t nextApplicationId();
    uint32_t resetRequests() const { return atomicLoad(resetRequests_); }
    uint32_t notifierCount() { return notifiers_.count(false); }
    NTSTATUS readRegistryValue(const char* name, ULONG* value);
    NTSTATUS writeRegistryValue(const char* name, ULONG value);

    // What tests and families read.
    const vuvizuvivi::VuvizuviviDevCaps& capabilities() const { return caps_; }
    uint32_t slotsInUse() const { return engine_.slotsInUse(); }
    const TransferSlot& slot(int i) const { return engine_.slot(i); }
    uint32_t streamState() const { return atomicLoad(streamState_); }
    uint32_t powerState() const { return atomicLoad(powerState_); }
    LONG outstandingUrbs() const { return engine_.outstandingUrbs(); }
    uint32_t lateCompletions() const { return engine_.lateCompletions(); }
    uint32_t veryLateCompletions() const { return engine_.veryLateCompletions(); }
    uint32_t quantumCount() const { return atomicLoad(quantumCount_); }
    bool highSpeed() const { return highSpeed_ != 0; }
    const AudioFormat& deviceFormat() const { return format_; }
    WDFUSBDEVICE usbDevice() const { return usbDevice_; }
    // Packets per URB at the bus speed: 6 at full speed, 48 at high speed.
    uint32_t packetsPerUrbLimit() const { return highSpeed_ ? 48 : 6; }

protected:
    friend class IsochronousEngine;
    // Every configured pipe of the interface, its maximum-packet check off,
    // to onPipe(pipe, info).
    template <typename OnPipe>
    static void forEachPipe(WDFUSBINTERFACE itf, OnPipe&& onPipe) {
        for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(itf, k, &info);
            if (!pipe) {
                continue;
            }
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
            onPipe(pipe, info);
        }
    }

    // A configured pipe into pipes_ at its type and direction; false for
    // another type.
    bool recordPipe(WDFUSBPIPE pipe, const WDF_USB_PIPE_INFORMATION& info);

    vuvizuvivi::VuvizuviviDevCaps caps_{};
    WDFDEVICE device_;
    WDFMEMORY configMemory_ = nullptr;
    WDFUSBDEVICE usbDevice_ = nullptr;
    LARGE_INTEGER frequency_{};
    USB_DEVICE_DESCRIPTOR deviceDescriptor_{};
    USB_CONFIGURATION_DESCRIPTOR* retrievedConfig_ = nullptr;
    USB_CONFIGURATION_DESCRIPTOR* config_ = nullptr;
    size_t configLength_ = 0;  // bytes retrieved: no walk reads beyond them
    uint32_t remoteWake_ = 0;
    uint8_t highSpeed_ = 0;
    uint32_t volatile configuredPpq_ = 1;  // set by messages, read by the stream and the control thread
    uint32_t activePpq_ = 1;
    AudioFormat format_{48000.0f, 1, 24, 0, 3, {1, 1, 0}};
    uint32_t captureChannels_ = 2;
    uint32_t playbackChannels_ = 2;
    SpinLockHolder streamLock_;
    SpinLockHolder clientLock_;
    uint32_t volatile streamState_ = StreamIdle;
    uint32_t volatile powerState_ = 5;
    uint32_t tolerateShortTakeoff_ = 0;
    uint32_t holdOffPeriod_ = 60000;
    uint32_t holdOffMs_ = 1;
    WDFUSBPIPE pipes_[kPipeCount]{};
    WDF_USB_PIPE_INFORMATION pipeInfo_[kPipeCount]{};
    USB_ENDPOINT_DESCRIPTOR* isoInEndpoint_ = nullptr;
    USB_ENDPOINT_DESCRIPTOR* isoOutEndpoint_ = nullptr;
    uint32_t startCount_ = 0;
    uint32_t volatile quantumCount_ = 0;
    // Creates the ASIO and AVStream clients once (a failed allocation
    // leaves the pointer null); deleteClients ends them.
    void createClients();
    void deleteClients();
    void deleteConverters();

    AsioClient* asioClient_ = nullptr;
    AvstreamClient* avstreamClient_ = nullptr;
    FauxClient* idleClient_ = nullptr;
    // Allocated per kind when a client of that kind first sets its format.
    SampleRateConverter* captureConverters_[kClientKinds]{};
    FixedFrameConverter* playbackConverters_[kClientKinds]{};
    // The rates each kind's first capture [0] and playback [1] converter
    // was configured from, when that succeeded: another converter of the
    // same rates takes its filter instead of designing it again.
    struct Design {
        bool valid = false;
        float sourceRate = 0.0f;
        float destinationRate = 0.0f;
    };
    Design designs_[kClientKinds][2];
    bool configureFirst(SampleRateConverter& converter, Design& design, const AudioFormat& source,
                        const AudioFormat& destination);
    AudioBlock block_{};
    uint32_t captureLatency_[6][7];
    uint32_t playbackLatency_[6][7];
    ClientList notifiers_;
    uint32_t nextApplicationId_ = 32;
    WDFQUEUE captureThresholdQueue_ = nullptr;
    WDFQUEUE renderPositionQueue_ = nullptr;
    uint8_t renderMute_[20]{};
    uint32_t renderGain_[20]{};
    uint8_t captureMute_[20]{};
    uint32_t captureGain_[20]{};
    float phases_[4]{};
    uint32_t debugFlags_ = 0;
    uint32_t sawStep_ = 32;
    uint32_t resetRequests_ = 0;

    // Declared last: it reads the device's members until it goes.
    IsochronousEngine engine_{*this};
};

}  // namespace usbaudio
