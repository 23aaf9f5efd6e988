/*
 * Runs the audio filters and pins: it answers their properties, follows their state changes and
 * moves frames between KS and the shared rings. A pin's step functions send the format and the
 * start and stop messages; the process functions then copy data and send requests whose completion
 * triggers further processing. Those requests carry the pin context, so teardown stops the stream
 * and waits for them before freeing it. On render, ring base and state change under the pin's spin
 * lock. The descriptor tables and AudioFilterDescriptors::build at the end tie the handlers to KS.
 */
#include "drivers/avstream/AudioPins.h"

#include <cstring>
#include <new>

#include "PinSupport.h"
#include "drivers/avstream/AudioDevice.h"
#include "drivers/avstream/Trace.h"

namespace avstream {

using namespace usbaudio::internal;
using namespace pins;

// Open pins per direction and pin id, shared by all devices of the driver: capture uses entries 0
// and 1, render 2 and 3.
std::atomic<LONG> audioPinInstances[4];

namespace {

constexpr int kCaptureCounter = 0;
constexpr int kRenderCounter = 2;

template <typename T, typename... Args>
T* allocateContext(Args&&... args) {
    // Memory from here has to go back through freeContext, which uses the same tag.
    return poolNew<kContextTag, T>(std::forward<Args>(args)...);
}

template <typename T>
void freeContext(T* context) {
    poolDelete<kContextTag>(context);
}

ULONG outputLength(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->DeviceIoControl.OutputBufferLength; }

// ---- filters --------------------------------------------------------------

template <typename F>
NTSTATUS createFilterContext(PKSFILTER filter, FilterKind kind, F** out) {
    // At creation filter->Context still holds the device context. filterContextOf later reads the
    // filter's own context from the same field, so the device has to be fetched here.
    auto* device = static_cast<JxAvstreamAudioDevice*>(filter->Context);
    // Without a device, or for an unknown product, the filter is still created, with 0 channels.
    const uint32_t channels = device ? filterChannels(device->productId, kind) : 0;
    if (device && channels == 0) {
        traceStatus("filter for an unknown product", STATUS_UNSUCCESSFUL);
    }
    F* f = allocateContext<F>(channels);
    if (!f) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    f->filter = filter;
    f->device = device;
    f->channelCount = channels;
    KeInitializeEvent(&f->requestEvent, NotificationEvent, 0);
    *out = f;
    return STATUS_SUCCESS;
}

NTSTATUS captureFilterCreate(PKSFILTER filter, PIRP) {
    JxAvstreamAudioCaptureFilter* f = nullptr;
    const NTSTATUS status = createFilterContext(filter, FilterKind::Capture, &f);
    return NT_SUCCESS(status) ? adoptFilterContext<kContextTag>(filter, f) : status;
}

// Creates the filter context and fills its channel table from the unit, so that the first property
// reads show real values. Without a device the loop is skipped and the table keeps its initial
// contents.
NTSTATUS renderFilterCreate(PKSFILTER filter, PIRP) {
    JxAvstreamAudioRenderFilter* f = nullptr;
    NTSTATUS status = createFilterContext(filter, FilterKind::Render, &f);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The unit's current mute and volume of every channel.
    for (uint32_t c = 0; c < f->channelCount && f->device; ++c) {
        ChannelParameters query{static_cast<int32_t>(c), 0, 0, {0, 0, 0}, 0};
        ChannelParameters reply{};
        // The same query goes out twice per channel: this reply supplies the mute, the next one
        // the volume. A failed query leaves its own value in the table untouched.
        status = f->device->sendSync(JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, &query,
                                     sizeof query, &reply, sizeof reply, nullptr, &f->requestEvent);
        if (NT_SUCCESS(status)) {
            f->table.entry(static_cast<int>(c)).mute = reply.mute;
        }
        status = f->device->sendSync(JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, &query,
                                     sizeof query, &reply, sizeof reply, nullptr, &f->requestEvent);
        if (NT_SUCCESS(status)) {
            f->table.entry(static_cast<int>(c)).volume = reply.volume;
        }
    }
    if (!NT_SUCCESS(status)) {
        traceStatus("render filter: the unit's channel values", status);
        // The context has not been adopted yet, so it is freed directly. After adoptFilterContext
        // this function no longer frees it.
        freeContext(f);
        return status;
    }
    return adoptFilterContext<kContextTag>(filter, f);
}

NTSTATUS filterClose(PKSFILTER, PIRP) {
    trace("filter close");
    return STATUS_SUCCESS;
}

// Returns null when the IRP belongs to no filter or the filter has no context; the property
// handlers test for it.
JxAvstreamAudioFilterBase* filterContextOf(PIRP irp) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter ? static_cast<JxAvstreamAudioFilterBase*>(filter->Context) : nullptr;
}

template <int Counter>
NTSTATUS globalInstances(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!filterContextOf(irp)) {
        return STATUS_INVALID_PARAMETER;
    }
    // KS checks the request against the minimum size in the property item, sizeof(KSP_PIN), before
    // it calls the handler, so PinId can be read.
    const ULONG pinId = reinterpret_cast<KSP_PIN*>(request)->PinId;
    if (pinId > 1 || outputLength(irp) < sizeof(KSPIN_CINSTANCES) || !data) {
        return STATUS_INVALID_PARAMETER;
    }
    // One instance possible, then the current count. For render pin 0 the index is 2 + 0 = 2. The
    // count may show 2 for a moment while a new pin waits in initialisePin for the old one to
    // close.
    const KSPIN_CINSTANCES answer{1, static_cast<ULONG>(audioPinInstances[Counter + pinId].load())};
    memcpy(data, &answer, sizeof answer);
    irp->IoStatus.Information = sizeof answer;
    return STATUS_SUCCESS;
}

int32_t channelOf(PKSIDENTIFIER request) { return reinterpret_cast<KSNODEPROPERTY_AUDIO_CHANNEL*>(request)->Channel; }

NTSTATUS muteGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // Set before the checks, so an answer that fails carries the 4 bytes as well.
    irp->IoStatus.Information = sizeof(int32_t);
    JxAvstreamAudioFilterBase* f = filterContextOf(irp);
    if (!f) {
        return STATUS_INVALID_PARAMETER;
    }
    int32_t value = 0;
    const NTSTATUS s = f->table.getMute(channelOf(request), outputLength(irp), &value);
    if (NT_SUCCESS(s)) {
        // getMute has already refused a buffer below 4 bytes, so the copy fits.
        memcpy(data, &value, sizeof value);
    }
    return s;
}

NTSTATUS volumeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    irp->IoStatus.Information = sizeof(int32_t);
    JxAvstreamAudioFilterBase* f = filterContextOf(irp);
    if (!f) {
        return STATUS_INVALID_PARAMETER;
    }
    int32_t value = 0;
    const NTSTATUS s = f->table.getVolume(channelOf(request), outputLength(irp), &value);
    if (NT_SUCCESS(s)) {
        memcpy(data, &value, sizeof value);
    }
    return s;
}

// Stores the value and hands it to the USB audio driver's channel table.
template <bool Volume>
NTSTATUS channelSet(PIRP irp, PKSIDENTIFIER request, PVOID data, ULONG setCode) {
    irp->IoStatus.Information = 0;
    JxAvstreamAudioFilterBase* f = filterContextOf(irp);
    if (!f) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG size = outputLength(irp);
    int32_t value = 0;
    // A short buffer is not read. The value stays 0, and setVolume or setMute refuses the request
    // by its size.
    if (size >= sizeof value) {
        memcpy(&value, data, sizeof value);
    }
    ChannelParameters down{};
    const NTSTATUS s = Volume ? f->table.setVolume(channelOf(request), size, value, &down)
                              : f->table.setMute(channelOf(request), size, value, &down);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (Volume) {
        memcpy(data, &down.volume, sizeof value);  // the corrected value, as the client sees it stored
    }
    // The table already holds the new value here. With the device gone the client gets an error,
    // but later reads return the stored value.
    if (!deviceUsable(f->device)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    ChannelParameters reply{};
    // The filter brings its own event, so it does not share the device's requestEvent. The reply
    // is received and not used.
    return f->device->sendSync(setCode, &down, sizeof down, &reply, sizeof reply, nullptr, &f->requestEvent);
}

NTSTATUS captureMuteSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return channelSet<false>(irp, request, data, JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS);
}
NTSTATUS captureVolumeSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return channelSet<true>(irp, request, data, JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS);
}
NTSTATUS renderMuteSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return channelSet<false>(irp, request, data, JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS);
}
NTSTATUS renderVolumeSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return channelSet<true>(irp, request, data, JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS);
}

template <bool Volume>
NTSTATUS renderSupport(PIRP irp, PKSIDENTIFIER, PVOID data) {
    JxAvstreamAudioFilterBase* f = filterContextOf(irp);
    uint32_t information = 0;
    // Without a data buffer the size is passed as 0, which basicSupport refuses. Without a filter
    // context the description has 0 channels.
    const NTSTATUS s = basicSupport(Volume, f ? f->channelCount : 0, data, data ? outputLength(irp) : 0, &information);
    irp->IoStatus.Information = information;
    return s;
}

// ---- pins: shared -----------------------------------------------------------

bool isStreamingPin(PKSPIN pin, ULONG pinId, KSPIN_DATAFLOW flow) {
    // True for the pin that carries the client's stream in the given direction. The bridge pins
    // fail the test on their communication type, so no format is accepted for them.
    PKSFILTER filter = KsPinGetParentFilter(pin);
    if (!filter || pinId > 1 || pinId >= filter->Descriptor->PinDescriptorsCount) {
        return false;
    }
    const KSPIN_DESCRIPTOR& d = filter->Descriptor->PinDescriptors[pinId].PinDescriptor;
    return d.DataFlow == flow && d.Communication == KSPIN_COMMUNICATION_SINK;
}

// SetDataFormat's common first steps; ranges shorter than an audio range
// never match.
NTSTATUS checkAgainstRange(PKSPIN pin, const KSDATARANGE* range, KSPIN_DATAFLOW flow) {
    const KSDATAFORMAT& f = *pin->ConnectionFormat;
    // The size test also protects the cast below, which reads the channel, bit and rate limits
    // behind the plain KSDATARANGE.
    if (!range || !formatInRange(*range, f) || range->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    return checkAudioFormat(isStreamingPin(pin, pin->Id, flow), pin->ConnectionFormat, f.FormatSize,
                            *reinterpret_cast<const KSDATARANGE_AUDIO*>(range), osMajorVersion());
}

// Format setting: the pin's own descriptor and framing for the format.
template <typename P>
NTSTATUS setPinFormat(P* p, const KSDATAFORMAT* format, const KSDATARANGE* range, KSPIN_DATAFLOW flow,
                      bool renderPin) {
    // Pin creation passes no range, so the check is skipped there.
    if (range) {
        const NTSTATUS s = checkAgainstRange(p->pin, range, flow);
        if (!NT_SUCCESS(s)) {
            return s;
        }
    }
    // A render pin takes a format only in stop, a capture pin in any state but run. In pause,
    // capture may change its format and render may not.
    if (!p->filter || (renderPin ? p->state != KSSTATE_STOP : p->state == KSSTATE_RUN)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The wave format is read right behind the KSDATAFORMAT header, so specifier and size must
    // promise that it is there.
    if (!(format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) ||
        format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) {
        return STATUS_INVALID_PARAMETER;
    }
    WAVEFORMATEX wave;
    memcpy(&wave, reinterpret_cast<const uint8_t*>(format) + sizeof(KSDATAFORMAT), sizeof wave);
    PKSPIN pin = p->pin;
    // The descriptor is shared by all pins made from it. _KsEdit puts a private copy into the
    // pin's bag and redirects pin->Descriptor, so the pointer has to be read again afterwards.
    NTSTATUS s = _KsEdit(pin->Bag, reinterpret_cast<PVOID*>(const_cast<KSPIN_DESCRIPTOR_EX**>(&pin->Descriptor)), sizeof(KSPIN_DESCRIPTOR_EX),
                         sizeof(KSPIN_DESCRIPTOR_EX), kDescriptorTag);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    auto* descriptor = const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor);
    // The framing is copied as well, because capture and render pins both start out with
    // declaredFraming. Writing to it without the copy would change other pins.
    s = _KsEdit(pin->Bag, reinterpret_cast<PVOID*>(const_cast<KSALLOCATOR_FRAMING_EX**>(&descriptor->AllocatorFraming)),
                sizeof(KSALLOCATOR_FRAMING_EX), sizeof(KSALLOCATOR_FRAMING_EX), kDescriptorTag);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    const PinFormat f{wave.nChannels, wave.nSamplesPerSec, wave.wBitsPerSample};
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(descriptor->AllocatorFraming);
    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    item.Frames = renderPin ? 4 : 16;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    // Smallest and largest frame are the same, so a frame has exactly this size. The step is one
    // sample frame: 2 channels of 24 bits give 2 * (24 / 8) = 6 bytes.
    const uint32_t size = frameBytes(f, p->frameMs);
    item.FramingRange.Range = {size, size, f.channels * (f.bits / 8)};
    // Stored last, so a failure above leaves the pin with its earlier format.
    p->format = f;
    return STATUS_SUCCESS;
}

// Pin creation's shared part: the instance count (an earlier instance may
// still be closing) and the connection format.
template <typename P, typename F>
NTSTATUS initialisePin(P* p, PKSPIN pin, int counter, KSPIN_DATAFLOW flow, bool renderPin) {
    p->device = audioDeviceOf(KsPinGetDevice(pin));
    KeInitializeEvent(&p->requestEvent, NotificationEvent, 0);
    p->pin = pin;
    // At creation pin->Context holds the context of the parent filter. It is saved here before the
    // pin gets a context of its own.
    p->filter = static_cast<F*>(pin->Context);
    p->pinId = pin->Id;
    // The count is taken before any return, so that releasePin in the destroy functions can give
    // it back on the failure path too.
    if (++audioPinInstances[counter + (pin->Id & 1)] >= 2) {
        int step = 0;
        // Polls up to 20 times with a 10 ms wait, about 200 ms in all, for the other instance to
        // close.
        while (audioPinInstances[counter + (pin->Id & 1)].load() > 1 && step++ < 20) {
            wait10ms();
        }
        if (audioPinInstances[counter + (pin->Id & 1)].load() > 1) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
    }
    // Must be set before setPinFormat, which computes the frame size from it.
    p->frameMs = 10;
    // 10000 units of 100 ns ask for a timer resolution of 1 ms. releasePin withdraws the request.
    ExSetTimerResolution(10000, 1);
    return setPinFormat(p, pin->ConnectionFormat, nullptr, flow, renderPin);
}

template <typename P>
void releasePin(P* p, int counter) {
    // Uses the stored pin id because p->pin may already be null, as it is when audioFreeRenderPin
    // gets here.
    --audioPinInstances[counter + (p->pinId & 1)];
    ExSetTimerResolution(0, 0);
}

NTSTATUS latencyGet(PIRP irp, JxAvstreamAudioDevice* device, bool context, PVOID data) {
    if (!context || !deviceUsable(device)) {
        return STATUS_INVALID_PARAMETER;
    }
    // A client that asks with a short or missing buffer learns the size it needs.
    if (outputLength(irp) < sizeof(KSTIME) || !data) {
        irp->IoStatus.Information = sizeof(KSTIME);
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Reports a latency of 0 in units of 1/1.
    const KSTIME t{0, 1, 1};
    memcpy(data, &t, sizeof t);
    irp->IoStatus.Information = sizeof t;
    return STATUS_SUCCESS;
}

// ---- capture pin --------------------------------------------------------------

JxAvstreamAudioCapturePin* captureOf(PKSPIN pin) {
    return hasPinContext(pin) ? static_cast<JxAvstreamAudioCapturePin*>(pin->Context) : nullptr;
}

// Carries out one state change of a capture pin. p->state moves only when the messages for the
// step succeed. On a device that is gone it returns success without touching the state, so that
// teardown can go on.
NTSTATUS audioCaptureStep(JxAvstreamAudioCapturePin* p, KSSTATE to, KSSTATE from) {
    JxAvstreamAudioDevice* d = p->device;
    if (!deviceUsable(d)) {
        trace("capture state change on a device that is gone");
        return STATUS_SUCCESS;
    }
    if (to == from) {
        return STATUS_SUCCESS;
    }
    NTSTATUS s = STATUS_SUCCESS;
    switch (to) {
        case KSSTATE_ACQUIRE:
            // Only the way up from stop prepares the ring: the unit gets the format, the ring is
            // laid out for it, and then the unit is told that the buffer is ready. Coming down
            // from pause, the new state is just recorded.
            if (from == KSSTATE_STOP) {
                s = d->sendSetFormat(p->format, AVSM_AUDIO_CAPTURE_PIN, &p->requestEvent);
                // Without a ring the pin still reaches acquire, but the ring setup and the ready
                // message are left out.
                if (!NT_SUCCESS(s) || !d->captureRing) {
                    if (NT_SUCCESS(s)) p->state = to;
                    return s;
                }
                p->ringHeader = d->captureRing;
                // Half of the shared buffer is the limit here, since the render ring lives in the
                // same buffer and gets the same limit.
                p->ringSize = prepareRing(p->ringHeader, p->format, d->sharedBufferSize / 2);
                // 48000 Hz at 24 bits gives 48000 * 3 = 144000 bytes per second for one channel.
                p->bytesPerSecondPerChannel = p->format.rate * (p->format.bits / 8);
                s = d->sendPinMessage(AVSM_SHARED_BUFFER_READY, AVSM_AUDIO_CAPTURE_PIN, &p->requestEvent);
            }
            break;
        case KSSTATE_PAUSE:
            // The stop message belongs to the way down from run. Going up from acquire to pause
            // sends nothing.
            if (from == KSSTATE_RUN) {
                s = d->sendPinMessage(AVSM_STOP, AVSM_AUDIO_CAPTURE_PIN, &p->requestEvent);
            }
            break;
        case KSSTATE_RUN:
            s = d->sendPinMessage(AVSM_START, AVSM_AUDIO_CAPTURE_PIN, &p->requestEvent);
            break;
        default:
            break;
    }
    if (NT_SUCCESS(s)) {
        p->state = to;
    } else {
        traceStatus(stateName(to), s);
    }
    return s;
}

// Takes the pin down one state at a time, testing p->state again after each step, and then frees
// the context. A step that fails leaves the state where it was, and the steps below it are
// skipped.
void audioDestroyCapture(JxAvstreamAudioCapturePin* p) {
    if (p->state == KSSTATE_RUN) {
        audioCaptureStep(p, KSSTATE_PAUSE, KSSTATE_RUN);
        // thresholdDone uses the context, so requests still in flight get time to finish before it
        // is freed.
        waitForOutstanding(&p->outstandingThresholds, 100);
    }
    if (p->state == KSSTATE_PAUSE) audioCaptureStep(p, KSSTATE_ACQUIRE, KSSTATE_PAUSE);
    if (p->state == KSSTATE_ACQUIRE) audioCaptureStep(p, KSSTATE_STOP, KSSTATE_ACQUIRE);
    releasePin(p, kCaptureCounter);
    freeContext(p);
}

NTSTATUS captureCreate(PKSPIN pin, PIRP) {
    KFLOATING_SAVE fp;
    const bool saved = NT_SUCCESS(KeSaveFloatingPointState(&fp));
    auto* p = allocateContext<JxAvstreamAudioCapturePin>();
    // The floating-point state may be restored only if saving it worked, hence the flag.
    if (saved) {
        KeRestoreFloatingPointState(&fp);
    }
    if (!p) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The completion and processing paths need a fully built context, so the events are
    // initialised before adoptPinContext makes it reachable through the pin.
    KeInitializeEvent(&p->thresholdEvent, NotificationEvent, 0);
    const NTSTATUS s = initialisePin<JxAvstreamAudioCapturePin, JxAvstreamAudioCaptureFilter>(
        p, pin, kCaptureCounter, KSPIN_DATAFLOW_OUT, false);
    // Gets the status as well as two ways to free the context: one as a bag item and one directly,
    // for when the pin cannot be created.
    return adoptPinContext(pin, p, s, freeCapturePinItem<JxAvstreamAudioCapturePin, audioDestroyCapture>,
                           audioDestroyCapture);
}

NTSTATUS captureSetFormat(PKSPIN pin, KSDATAFORMAT* old, KSMULTIPLE_ITEM*, const KSDATARANGE* range, const void*) {
    // KS passes no old format while the pin is still being created. There is no pin context then,
    // so the format is only checked; captureCreate applies it later through initialisePin.
    if (!old) {
        return checkAgainstRange(pin, range, KSPIN_DATAFLOW_OUT);
    }
    JxAvstreamAudioCapturePin* p = captureOf(pin);
    if (!p) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS s = checkAgainstRange(pin, range, KSPIN_DATAFLOW_OUT);
    return NT_SUCCESS(s) ? setPinFormat(p, pin->ConnectionFormat, range, KSPIN_DATAFLOW_OUT, false) : s;
}

NTSTATUS thresholdDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* p = static_cast<JxAvstreamAudioCapturePin*>(context);
    // Cleared before processing is requested. A pass that still saw the flag would not send the
    // next threshold request.
    InterlockedExchange(&p->thresholdArmed, 0);
    if (NT_SUCCESS(irp->IoStatus.Status) && readCount(&p->outstandingThresholds) > 0 && p->pin) {
        // The 1 asks for asynchronous processing, so the pass does not run inside this completion
        // routine.
        KsPinAttemptProcessing(p->pin, 1);
    }
    if (readCount(&p->outstandingThresholds) > 0) {
        InterlockedDecrement(&p->outstandingThresholds);  // last: the context may go once none is left
    }
    return STATUS_SUCCESS;
}

// The client's frames seen through the leading edge.
class LeadingEdgeFrames : public FrameQueue {
public:
    // Nothing is locked until leading() is first called. The lock is then kept for the whole pass
    // and released by the destructor.
    explicit LeadingEdgeFrames(PKSPIN pin) : pin_(pin) {}
    ~LeadingEdgeFrames() override {
        // Unlocks without ejecting, so a partly filled frame stays at the leading edge for the
        // next pass.
        if (pointer_) KsStreamPointerUnlock(pointer_, 0);
    }
    bool leading(uint8_t** data, uint32_t* remaining) override {
        if (!pointer_) {
            pointer_ = KsPinGetLeadingEdgeStreamPointer(pin_, KSSTREAM_POINTER_STATE_LOCKED);
        }
        if (!pointer_) {
            return false;
        }
        *data = pointer_->Offset->Data;
        *remaining = pointer_->Offset->Remaining;
        return true;
    }
    void advance(uint32_t n) override {
        // Capture data goes out to the client, so n is given as the output offset and the input
        // offset stays 0.
        const NTSTATUS s = KsStreamPointerAdvanceOffsets(pointer_, 0, n, 0);
        if (s == STATUS_DEVICE_NOT_READY) {
            // The pointer must be forgotten here, or the destructor would unlock it a second time.
            pointer_ = nullptr;  // past the last frame: unlocked
        } else if (!NT_SUCCESS(s)) {
            traceStatus("capture advance", s);
        }
    }

private:
    PKSPIN pin_;
    PKSSTREAM_POINTER pointer_ = nullptr;
};

// Copies what the ring holds into the client's frames and, if captureProcess asks for it, sends
// one threshold request down. Its completion, thresholdDone, starts the next pass, so capture
// keeps itself going while the pin runs.
NTSTATUS captureProcessPin(PKSPIN pin) {
    JxAvstreamAudioCapturePin* p = captureOf(pin);
    if (!p || !deviceUsable(p->device) || !p->ringHeader || p->format.bits == 0 || p->state != KSSTATE_RUN) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint32_t threshold = 0;
    {
        // The inner scope ends the lock on the leading edge before the request is sent.
        LeadingEdgeFrames frames(pin);
        threshold = captureProcess(p->ringHeader, p->ringSize, frames,
                                   readCount(&p->thresholdArmed) != 0);
    }
    if (threshold) {
        // Set before sending: the request may complete inside sendAsync, and setting the flag
        // afterwards would undo the clearing in thresholdDone.
        InterlockedExchange(&p->thresholdArmed, 1);
        // No event of the pin: it would be set after the completion routine,
        // when the pin may be gone.
        const NTSTATUS s = p->device->sendAsync(JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, &threshold,
                                                sizeof threshold, nullptr, nullptr, thresholdDone, p,
                                                &p->outstandingThresholds);
        if (!NT_SUCCESS(s) && s != STATUS_PENDING) {
            traceStatus("capture threshold", s);
            // If the lower driver had the request, thresholdDone has cleared the flag. Without a
            // lower device no completion comes, so the flag is cleared here and a later pass can
            // try again.
            if (s == STATUS_INVALID_DEVICE_REQUEST && !p->device->lowerDevice()) {
                InterlockedExchange(&p->thresholdArmed, 0);  // never went down
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS captureLatency(PIRP irp, PKSIDENTIFIER, PVOID data) {
    JxAvstreamAudioCapturePin* p = captureOf(KsGetPinFromIrp(irp));
    return latencyGet(irp, p ? p->device : nullptr, p != nullptr, data);
}

// ---- render pin -----------------------------------------------------------------

JxAvstreamAudioRenderPin* renderOf(PKSPIN pin) {
    return hasPinContext(pin) ? static_cast<JxAvstreamAudioRenderPin*>(pin->Context) : nullptr;
}

// Every clone of the pin goes, its frame marked empty (the pin's lock held).
void releaseClones(JxAvstreamAudioRenderPin* p) {
    // Deleting a clone brings the next one to the front, so the loop asks for the first again
    // until there is none. With the pin already detached it does nothing.
    while (PKSSTREAM_POINTER c = p->pin ? KsPinGetFirstCloneStreamPointer(p->pin) : nullptr) {
        c->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(c);
    }
}

// Processing may run on another thread while the pin is taken down (sleep):
// the ring base and the state change under the pin's lock, and processing
// looks at them under it before every frame.
void setRingBase(JxAvstreamAudioRenderPin* p, AvstreamRingHeader* base) {
    KIRQL old;
    KeAcquireSpinLock(&p->lock, &old);
    p->ringBase = base;
    KeReleaseSpinLock(&p->lock, old);
}

// The pin's lock held.
bool renderStreaming(const JxAvstreamAudioRenderPin* p) { return p->ringBase && p->state == KSSTATE_RUN; }

// Carries out one state change of a render pin. ringBase is what processing writes through and
// goes away on the way down; ringHeader stays, so that renderPosition can still read the ring. As
// on capture, a device that is gone gives success and no state change.
NTSTATUS audioRenderStep(JxAvstreamAudioRenderPin* p, KSSTATE to, KSSTATE from) {
    JxAvstreamAudioDevice* d = p->device;
    if (!deviceUsable(d)) {
        trace("render state change on a device that is gone");
        return STATUS_SUCCESS;
    }
    if (to == from) {
        return STATUS_SUCCESS;
    }
    NTSTATUS s = STATUS_SUCCESS;
    switch (to) {
        case KSSTATE_STOP:
            setRingBase(p, nullptr);
            break;
        case KSSTATE_ACQUIRE:
            if (from == KSSTATE_STOP) {
                {
                    KIRQL old;
                    KeAcquireSpinLock(&p->lock, &old);
                    // The written count starts again with each way up from stop. It changes under
                    // the lock because renderPosition reads it from another thread.
                    p->bytesWritten = 0;
                    KeReleaseSpinLock(&p->lock, old);
                }
                s = d->sendSetFormat(p->format, AVSM_AUDIO_RENDER_PIN, &p->requestEvent);
                // With no ring the pin can still reach acquire. ringBase stays null, so
                // renderStreaming is false and no frame is taken.
                if (!NT_SUCCESS(s) || !d->renderRing) {
                    break;
                }
                AvstreamRingHeader* h = d->renderRing;
                p->ringHeader = h;
                h->renderState = RenderStop;
                p->ringSize = prepareRing(h, p->format, d->sharedBufferSize / 2);
                p->bytesPerSecondPerChannel = p->format.rate * (p->format.bits / 8);
                if (p->ringSize) {
                    // The data area is cleared so that sound from an earlier stream is not played
                    // again.
                    memset(reinterpret_cast<uint8_t*>(h) + h->dataOffset, 0, p->ringSize);
                    prepareRing(h, p->format, d->sharedBufferSize / 2);  // indices 0 again after the zeroing
                }
                // Comes after the ring is laid out and zeroed, because from here on a running pin
                // may write into it.
                setRingBase(p, h);
                s = d->sendPinMessage(AVSM_SHARED_BUFFER_READY, AVSM_AUDIO_RENDER_PIN, &p->requestEvent);
            } else {
                // On the way down the unit is told to stop first. The clones and the ring base
                // then go under one hold of the lock, so no frame can be copied or cloned between
                // the two.
                s = d->sendPinMessage(AVSM_STOP, AVSM_AUDIO_RENDER_PIN, &p->requestEvent);
                KIRQL old;
                KeAcquireSpinLock(&p->lock, &old);
                releaseClones(p);
                p->ringBase = nullptr;
                KeReleaseSpinLock(&p->lock, old);
            }
            break;
        case KSSTATE_RUN:
            s = d->sendPinMessage(AVSM_START, AVSM_AUDIO_RENDER_PIN, &p->requestEvent);
            break;
        default:
            break;
    }
    if (NT_SUCCESS(s)) {
        KIRQL old;
        KeAcquireSpinLock(&p->lock, &old);
        // The state changes under the lock, so a frame step sees either the old state or the new
        // one for its whole copy. Entering pause sends no message; this assignment alone makes
        // renderStreaming false.
        p->state = to;
        KeReleaseSpinLock(&p->lock, old);
        if (p->ringHeader) {
            // The ring header is shared with the other side of the stream. The release store makes
            // the writes before it visible to a reader that loads the state with acquire.
            std::atomic_ref<uint32_t>(p->ringHeader->renderState).store(to, std::memory_order_release);
        }
    } else {
        traceStatus(stateName(to), s);
    }
    return s;
}

// Down to stop; from run it waits up to 1 s for the requests to finish.
void takeRenderDown(JxAvstreamAudioRenderPin* p) {
    // Each test reads p->state afresh, so a pin that sleeps in pause takes just the last two
    // steps. The wait is needed because streamPointerDone still uses the context and its clones.
    if (p->state == KSSTATE_RUN) {
        audioRenderStep(p, KSSTATE_PAUSE, KSSTATE_RUN);
        waitForOutstanding(&p->outstandingStreamPointers, 100);
    }
    if (p->state == KSSTATE_PAUSE) audioRenderStep(p, KSSTATE_ACQUIRE, KSSTATE_PAUSE);
    if (p->state == KSSTATE_ACQUIRE) audioRenderStep(p, KSSTATE_STOP, KSSTATE_ACQUIRE);
}

void audioDestroyRender(JxAvstreamAudioRenderPin* p) {
    // Does nothing when audioFreeRenderPin has already brought the pin to stop. It matters when
    // this function is called on its own.
    takeRenderDown(p);
    releasePin(p, kRenderCounter);
    freeContext(p);
}

void audioFreeRenderPin(PVOID item) {
    auto* p = static_cast<JxAvstreamAudioRenderPin*>(item);
    takeRenderDown(p);  // its clones go while the pin still has them
    if (p->pin) {
        // The pin must not keep pointing at memory that is about to be freed.
        p->pin->Context = nullptr;
    }
    p->pin = nullptr;
    audioDestroyRender(p);
}

void renderSleep(PKSPIN pin, ULONG) {
    JxAvstreamAudioRenderPin* p = renderOf(pin);
    if (!p) {
        return;
    }
    // Saved before the pin is taken down, since takeRenderDown changes p->state on the way.
    p->savedState = p->state;
    if (p->state != KSSTATE_STOP) {
        takeRenderDown(p);
    }
}

void renderWake(PKSPIN pin, ULONG) {
    JxAvstreamAudioRenderPin* p = renderOf(pin);
    // A pin that slept in stop has nothing to restore.
    if (!p || p->savedState == KSSTATE_STOP) {
        return;
    }
    while (p->state < p->savedState) {
        if (!NT_SUCCESS(audioRenderStep(p, p->state + 1, p->state))) {
            break;
        }
    }
    if (p->state == KSSTATE_RUN) {
        // Frames may have queued up during sleep without a new arrival to start processing, so a
        // pass is requested here.
        KsPinAttemptProcessing(pin, 1);
    }
    // Back to stop, so a second wake without a sleep in between changes nothing.
    p->savedState = KSSTATE_STOP;
}

NTSTATUS renderCreate(PKSPIN pin, PIRP) {
    KFLOATING_SAVE fp;
    const bool saved = NT_SUCCESS(KeSaveFloatingPointState(&fp));
    auto* p = allocateContext<JxAvstreamAudioRenderPin>();
    if (saved) {
        KeRestoreFloatingPointState(&fp);
    }
    if (!p) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeEvent(&p->streamPointerEvent, NotificationEvent, 0);
    // The lock must be ready before the pin is adopted, as the state steps and processing take it.
    KeInitializeSpinLock(&p->lock);
    NTSTATUS s = initialisePin<JxAvstreamAudioRenderPin, JxAvstreamAudioRenderFilter>(p, pin, kRenderCounter,
                                                                                      KSPIN_DATAFLOW_IN, true);
    s = adoptPinContext(pin, p, s, audioFreeRenderPin, audioDestroyRender);
    if (NT_SUCCESS(s)) {
        // Registered only after adoption, because both callbacks reach the context through the
        // pin.
        KsPinRegisterPowerCallbacks(pin, renderSleep, renderWake);
    }
    return s;
}

NTSTATUS renderSetFormat(PKSPIN pin, KSDATAFORMAT* old, KSMULTIPLE_ITEM*, const KSDATARANGE* range, const void*) {
    // As in captureSetFormat, a null old format means that the pin is still being created. A later
    // change also needs the pin to be in stop, which setPinFormat checks for render.
    if (!old) {
        return checkAgainstRange(pin, range, KSPIN_DATAFLOW_IN);
    }
    JxAvstreamAudioRenderPin* p = renderOf(pin);
    if (!p) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS s = checkAgainstRange(pin, range, KSPIN_DATAFLOW_IN);
    return NT_SUCCESS(s) ? setPinFormat(p, pin->ConnectionFormat, range, KSPIN_DATAFLOW_IN, true) : s;
}

// The oldest clone stands for the oldest request: it goes with it.
void audioReleaseOldestClone(JxAvstreamAudioRenderPin* p) {
    KIRQL old;
    KeAcquireSpinLock(&p->lock, &old);
    if (PKSSTREAM_POINTER c = p->pin ? KsPinGetFirstCloneStreamPointer(p->pin) : nullptr) {
        // The clone is moved to the end of its data and then deleted. This drops its hold on the
        // frame, so KS can return the frame to the client.
        KsStreamPointerAdvanceOffsets(c, c->Offset->Remaining, 0, 0);
        KsStreamPointerDelete(c);
    }
    KeReleaseSpinLock(&p->lock, old);
}

NTSTATUS streamPointerDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* p = static_cast<JxAvstreamAudioRenderPin*>(context);
    // Decided first, while this request is still counted in outstandingStreamPointers.
    const bool wanted = NT_SUCCESS(irp->IoStatus.Status) && readCount(&p->outstandingStreamPointers) > 0 && p->pin;
    audioReleaseOldestClone(p);
    if (wanted) {
        // A finished request frees ring space and a clone, so a frame that had to wait in
        // audioRenderFrameStep gets another try.
        KsPinAttemptProcessing(p->pin, 1);
    }
    if (readCount(&p->outstandingStreamPointers) > 0) {
        InterlockedDecrement(&p->outstandingStreamPointers);  // last: the context may go once none is left
    }
    return STATUS_SUCCESS;
}

// One frame from the leading edge into the ring.
NTSTATUS audioRenderFrameStep(JxAvstreamAudioRenderPin* p) {
    // The return value steers renderProcessPin: success means go on, end of file means no frame,
    // device not ready means a frame has to wait or the queue is used up, and invalid device
    // request means the pin was taken down.
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(p->pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) {
        return STATUS_END_OF_FILE;
    }
    const ULONG len = leading->StreamHeader->DataUsed;
    KIRQL old;
    KeAcquireSpinLock(&p->lock, &old);
    if (!renderStreaming(p)) {
        // Taken down since this pass began: the frame stays for the next run.
        KeReleaseSpinLock(&p->lock, old);
        KsStreamPointerUnlock(leading, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A frame shorter than one sample, under 3 bytes at 24 bits, is not copied and sends no
    // request, but it is still counted and consumed.
    const bool copy = len >= p->format.bits / 8 && len > 0;
    if (copy) {
        // A frame waits while it does not fit or cannot be held: the ring's
        // unread bytes are never overwritten, and every request sent has its
        // clone.
        PKSSTREAM_POINTER clone = nullptr;
        // The comparison is strict, so at least one byte of the ring stays free. With a ring of
        // 1000 bytes and 400 unread, 599 bytes fit and 600 have to wait.
        const bool fits = len < p->ringSize - ringFill(p->ringBase, p->ringSize);
        // The clone is made before the copy. If it fails, nothing has been written and the frame
        // can be tried again unchanged.
        if (!fits || !NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone))) {
            KeReleaseSpinLock(&p->lock, old);
            if (fits) {
                traceStatus("render clone", STATUS_INSUFFICIENT_RESOURCES);
            }
            KsStreamPointerUnlock(leading, 0);
            return STATUS_DEVICE_NOT_READY;
        }
        // Copied with the lock held, so the ring base cannot be taken away in the middle.
        renderWrite(p->ringBase, p->ringSize, static_cast<const uint8_t*>(leading->StreamHeader->Data), len);
    }
    p->bytesWritten += len;
    KeReleaseSpinLock(&p->lock, old);
    if (copy) {
        const uint32_t count = len;
        // Sent after the lock is released: streamPointerDone may run inside this call and takes
        // the same lock in audioReleaseOldestClone, which would deadlock.
        const NTSTATUS s = p->device->sendAsync(JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, &count,
                                                sizeof count, nullptr, nullptr, streamPointerDone, p,
                                                &p->outstandingStreamPointers);
        if (!NT_SUCCESS(s) && s != STATUS_PENDING) {
            traceStatus("render stream pointer", s);
        }
    }
    // Consumes the whole frame and moves to the next one. The clone keeps the frame's data from
    // being returned to the client until the request has completed.
    const NTSTATUS s = KsStreamPointerAdvanceOffsets(leading, len, 0, 1);
    // On success the pointer is still locked, now on the next frame, and has to be unlocked. When
    // there is no next frame, KS has unlocked it already.
    if (s == STATUS_SUCCESS) {
        KsStreamPointerUnlock(leading, 0);
    }
    return s;
}

NTSTATUS renderProcessPin(PKSPIN pin) {
    JxAvstreamAudioRenderPin* p = renderOf(pin);
    if (!p || !deviceUsable(p->device) || p->format.bits == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KIRQL old;
    // An early look at the state. It does not replace the test in audioRenderFrameStep, as the pin
    // may be taken down between two frames.
    KeAcquireSpinLock(&p->lock, &old);
    const bool streaming = renderStreaming(p);
    KeReleaseSpinLock(&p->lock, old);
    if (!streaming) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS s;
    do {
        s = audioRenderFrameStep(p);
    } while (s == STATUS_SUCCESS);
    if (s == STATUS_INVALID_DEVICE_REQUEST) {
        return s;
    }
    // STATUS_PENDING tells KS not to call again at once but to wait for the next trigger, such as
    // an arriving frame or streamPointerDone.
    return s == STATUS_DEVICE_NOT_READY ? STATUS_PENDING : STATUS_SUCCESS;
}

void renderReset(PKSPIN) { trace("render reset"); }
void renderDisconnect(PKSPIN) { trace("render disconnect"); }

NTSTATUS renderPosition(PIRP irp, PKSIDENTIFIER, PVOID data) {
    JxAvstreamAudioRenderPin* p = renderOf(KsGetPinFromIrp(irp));
    if (!p || !deviceUsable(p->device)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (outputLength(irp) < sizeof(KSAUDIO_POSITION) || !data) {
        irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
        return STATUS_BUFFER_TOO_SMALL;
    }
    KFLOATING_SAVE fp;
    const bool saved = NT_SUCCESS(KeSaveFloatingPointState(&fp));
    // State and written count change under the pin's lock on the processing
    // and state-change threads.
    KIRQL old;
    KeAcquireSpinLock(&p->lock, &old);
    const KSSTATE state = p->state;
    const uint64_t written = p->bytesWritten;
    KeReleaseSpinLock(&p->lock, old);
    if (p->ringHeader) {
        KSAUDIO_POSITION position{};
        // In stop both offsets are the written count; in acquire both stay 0. In pause and run the
        // play offset comes from the ring header: with 5760 bytes written and a position of 2880,
        // half has been played.
        if (state == KSSTATE_STOP) {
            position = {written, written};
        } else if (state != KSSTATE_ACQUIRE) {
            // The position in the ring header can change at any time, so it is loaded atomically
            // and not under the pin's lock.
            position = {std::atomic_ref<uint64_t>(p->ringHeader->position).load(std::memory_order_acquire), written};
        }
        memcpy(data, &position, sizeof position);
    }
    if (saved) {
        KeRestoreFloatingPointState(&fp);
    }
    irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
    return STATUS_SUCCESS;
}

NTSTATUS renderLatency(PIRP irp, PKSIDENTIFIER, PVOID data) {
    JxAvstreamAudioRenderPin* p = renderOf(KsGetPinFromIrp(irp));
    return latencyGet(irp, p ? p->device : nullptr, p != nullptr, data);
}

// ---- descriptors ----------------------------------------------------------------

const KSFILTER_DISPATCH captureFilterDispatch{captureFilterCreate, filterClose};
const KSFILTER_DISPATCH renderFilterDispatch{renderFilterCreate, filterClose};

// The two sizes are the minimum request and data sizes, which KS checks before it calls a handler.
const KSPROPERTY_ITEM captureFilterItems[] = {
    {KSPROPERTY_PIN_GLOBALCINSTANCES, globalInstances<kCaptureCounter>, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES),
     nullptr, nullptr}};
const KSPROPERTY_ITEM renderFilterItems[] = {
    {KSPROPERTY_PIN_GLOBALCINSTANCES, globalInstances<kRenderCounter>, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES),
     nullptr, nullptr}};
const KSPROPERTY_SET captureFilterSets[] = {{&KSPROPSETID_Pin, 1, captureFilterItems}};
const KSPROPERTY_SET renderFilterSets[] = {{&KSPROPSETID_Pin, 1, renderFilterItems}};
const KSAUTOMATION_TABLE captureFilterAutomation{1, captureFilterSets};
const KSAUTOMATION_TABLE renderFilterAutomation{1, renderFilterSets};

// Declaring the full channel request as the minimum is what lets channelOf read Channel without a
// length check.
constexpr ULONG kChannelProperty = sizeof(KSNODEPROPERTY_AUDIO_CHANNEL);
const KSPROPERTY_ITEM captureMuteItems[] = {
    {KSPROPERTY_AUDIO_MUTE, muteGet, kChannelProperty, 4, captureMuteSet, nullptr}};
const KSPROPERTY_ITEM captureVolumeItems[] = {
    {KSPROPERTY_AUDIO_VOLUMELEVEL, volumeGet, kChannelProperty, 4, captureVolumeSet, nullptr}};
// Only the render controls have a basic support handler; the capture items leave that entry null.
// The 4 is the size of the int32_t that the handlers copy.
const KSPROPERTY_ITEM renderMuteItems[] = {
    {KSPROPERTY_AUDIO_MUTE, muteGet, kChannelProperty, 4, renderMuteSet, renderSupport<false>}};
const KSPROPERTY_ITEM renderVolumeItems[] = {
    {KSPROPERTY_AUDIO_VOLUMELEVEL, volumeGet, kChannelProperty, 4, renderVolumeSet, renderSupport<true>}};
const KSPROPERTY_SET captureMuteSets[] = {{&KSPROPSETID_Audio, 1, captureMuteItems}};
const KSPROPERTY_SET captureVolumeSets[] = {{&KSPROPSETID_Audio, 1, captureVolumeItems}};
const KSPROPERTY_SET renderMuteSets[] = {{&KSPROPSETID_Audio, 1, renderMuteItems}};
const KSPROPERTY_SET renderVolumeSets[] = {{&KSPROPSETID_Audio, 1, renderVolumeItems}};
const KSAUTOMATION_TABLE captureMuteAutomation{1, captureMuteSets};
const KSAUTOMATION_TABLE captureVolumeAutomation{1, captureVolumeSets};
const KSAUTOMATION_TABLE renderMuteAutomation{1, renderMuteSets};
const KSAUTOMATION_TABLE renderVolumeAutomation{1, renderVolumeSets};

// The order fixes the node numbers used by the connections: 0 converter, 1 mute, 2 volume. Capture
// runs from filter pin 1 through nodes 0, 1 and 2 to filter pin 0.
const KSNODE_DESCRIPTOR captureNodes[] = {{nullptr, &KSNODETYPE_ADC, nullptr},
                                          {&captureMuteAutomation, &KSNODETYPE_MUTE, nullptr},
                                          {&captureVolumeAutomation, &KSNODETYPE_VOLUME, nullptr}};
const KSNODE_DESCRIPTOR renderNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr},
                                         {&renderMuteAutomation, &KSNODETYPE_MUTE, nullptr},
                                         {&renderVolumeAutomation, &KSNODETYPE_VOLUME, nullptr}};
// Node pin 1 is a node's input, pin 0 its output.
const KSTOPOLOGY_CONNECTION captureConnections[] = {
    {KSFILTER_NODE, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, KSFILTER_NODE, 0}};
// Render runs the other way through the same numbers: filter pin 0, volume 2, mute 1, converter 0,
// filter pin 1.
const KSTOPOLOGY_CONNECTION renderConnections[] = {
    {KSFILTER_NODE, 0, 2, 1}, {2, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};

const GUID captureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID renderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};

constexpr GUID kCapturePinName{0xCE722CFD, 0x1FB5, 0x4C5A, {0x98, 0x80, 0x27, 0x52, 0x98, 0xA1, 0x40, 0x13}};
constexpr GUID kCaptureBridgeName{0x072663A0, 0xA8F2, 0x4D4E, {0x80, 0x29, 0xB6, 0x40, 0x56, 0x4E, 0xD6, 0xEB}};
constexpr GUID kRenderPinName{0xCE39A038, 0x1BC7, 0x4384, {0xAB, 0xF0, 0xA9, 0x41, 0x03, 0x9E, 0x8A, 0xFB}};
constexpr GUID kRenderBridgeName{0x35E1DCCE, 0xFA2C, 0x441D, {0xBA, 0xE2, 0xB4, 0x3B, 0x01, 0xDA, 0x27, 0x8A}};

// There is no close handler in the second place: the pin contexts are freed through the callbacks
// handed to adoptPinContext.
const KSPIN_DISPATCH capturePinDispatch{captureCreate, nullptr, captureProcessPin, nullptr, captureSetFormat,
                                        captureSetDeviceState, nullptr, nullptr};
const KSPIN_DISPATCH renderPinDispatch{renderCreate, nullptr, renderProcessPin, renderReset, renderSetFormat,
                                       renderSetDeviceState, nullptr, renderDisconnect};

const KSPROPERTY_ITEM capturePinItems[] = {
    {KSPROPERTY_AUDIO_LATENCY, captureLatency, sizeof(KSPROPERTY), sizeof(KSTIME), nullptr, nullptr}};
const KSPROPERTY_ITEM renderPinItems[] = {
    {KSPROPERTY_AUDIO_LATENCY, renderLatency, sizeof(KSPROPERTY), sizeof(KSTIME), nullptr, nullptr},
    {KSPROPERTY_AUDIO_POSITION, renderPosition, sizeof(KSPROPERTY), sizeof(KSAUDIO_POSITION), nullptr, nullptr}};
const KSPROPERTY_SET capturePinSets[] = {{&KSPROPSETID_Audio, 1, capturePinItems}};
const KSPROPERTY_SET renderPinSets[] = {{&KSPROPSETID_Audio, 2, renderPinItems}};
const KSAUTOMATION_TABLE capturePinAutomation{1, capturePinSets};
const KSAUTOMATION_TABLE renderPinAutomation{1, renderPinSets};

// As declared: two 8192-byte frames; a format replaces it per pin.
const KSALLOCATOR_FRAMING_EX declaredFraming{
    1,
    0,
    {1, 1, 0},
    0,
    {{KSMEMORY_TYPE_KERNEL_NONPAGED,
      kGuidNull,
      0,
      0,
      KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY,
      2,
      0,
      0,
      {0, 0xFFFFFFFF, 1},
      {{8192, 8192, 1}, 0, 0}}}};

// Holds the address of the static range in bridgeRange(), so both bridge pins can refer to the
// same object.
const KSDATARANGE* const bridgeRanges[] = {&bridgeRange()};

NTSTATUS intersect(PVOID, PIRP, KSP_PIN*, const KSDATARANGE* caller, const KSDATARANGE* descriptor, ULONG bufferSize,
                   PVOID data, ULONG* dataSize) {
    // The handler gets no separate lengths, so each range's own FormatSize serves as its size, and
    // intersectAudio checks it before copying.
    return intersectAudio(caller, caller->FormatSize, descriptor, descriptor->FormatSize, bufferSize, data, dataSize);
}

KSFILTER_DESCRIPTOR filterDescriptor(const KSFILTER_DISPATCH* dispatch, const KSAUTOMATION_TABLE* automation,
                                     const KSPIN_DESCRIPTOR_EX* pins, const GUID* categories,
                                     const KSNODE_DESCRIPTOR* nodes, const KSTOPOLOGY_CONNECTION* connections) {
    // The counts are fixed for both filters: 2 pins, 2 categories, 3 nodes and 4 connections.
    // Changing one of the arrays means changing its count here.
    return KSFILTER_DESCRIPTOR{dispatch,   automation,     KSFILTER_DESCRIPTOR_VERSION,
                               0,          &KSNAME_Filter, 2,
                               sizeof(KSPIN_DESCRIPTOR_EX), pins,        2,
                               categories, 3,              sizeof(KSNODE_DESCRIPTOR),
                               nodes,      4,              connections,
                               nullptr};
}

}  // namespace

NTSTATUS captureSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    JxAvstreamAudioCapturePin* p = captureOf(pin);
    // A pin without a context has nothing to start or stop, so the change is accepted.
    return p ? audioCaptureStep(p, to, from) : STATUS_SUCCESS;
}

NTSTATUS renderSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    JxAvstreamAudioRenderPin* p = renderOf(pin);
    return p ? audioRenderStep(p, to, from) : STATUS_SUCCESS;
}

// Fills both filter descriptors for one device. They hold pointers to the given ranges and to this
// object's own arrays, so neither object may be moved or freed while KS uses the factories.
void AudioFilterDescriptors::build(AudioRanges& ranges) {
    for (size_t i = 0; i < kAudioRangeCount; ++i) {
        // Addresses, not copies: the limits that AudioRanges::adjust sets later show up here by
        // themselves.
        captureRanges[i] = &ranges.capture[i].DataRange;
        renderRanges[i] = &ranges.render[i].DataRange;
    }
    const ULONG streamingCapture = KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_USE_STANDARD_TRANSPORT;
    // Render processing may run at dispatch level, so renderProcessPin and what it calls must not
    // block. Starting on every arrival also gives a waiting frame another try when new data comes.
    const ULONG streamingRender = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_HYPERCRITICAL_PROCESSING |
                                  KSPIN_FLAG_ASYNCHRONOUS_PROCESSING |
                                  KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL |
                                  KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_USE_STANDARD_TRANSPORT |
                                  KSPIN_FLAG_GENERATE_EOS_EVENTS;
    // The streaming pin of the capture filter: data flows out to the client. Its framing is only
    // the starting value, as setPinFormat gives each pin its own.
    capturePins[0] = {&capturePinDispatch,
                      &capturePinAutomation,
                      {0, nullptr, 0, nullptr, kAudioRangeCount, captureRanges, KSPIN_DATAFLOW_OUT,
                       KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &kCapturePinName},
                      streamingCapture,
                      1,
                      1,
                      &declaredFraming,
                      intersect};
    // The bridge pin marks the unit's side in the topology. With no dispatch table and 0 possible
    // instances it cannot be opened.
    capturePins[1] = {nullptr,
                      nullptr,
                      {0, nullptr, 0, nullptr, 1, bridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BRIDGE,
                       &KSNODETYPE_DIGITAL_AUDIO_INTERFACE, &kCaptureBridgeName},
                      0,
                      0,
                      0,
                      nullptr,
                      nullptr};
    // The mirror of the capture pin, with data flowing in from the client. isStreamingPin relies
    // on this direction and on the sink communication type.
    renderPins[0] = {&renderPinDispatch,
                     &renderPinAutomation,
                     {0, nullptr, 0, nullptr, kAudioRangeCount, renderRanges, KSPIN_DATAFLOW_IN,
                      KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &kRenderPinName},
                     streamingRender,
                     1,
                     1,
                     &declaredFraming,
                     intersect};
    renderPins[1] = {nullptr,
                     nullptr,
                     {0, nullptr, 0, nullptr, 1, bridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE,
                      &KSNODETYPE_SPEAKER, &kRenderBridgeName},
                     0,
                     0,
                     0,
                     nullptr,
                     nullptr};
    // These descriptors are what PnpStart hands to KsCreateFilterFactory, so build has to run
    // before it, as it does in Add.
    capture = filterDescriptor(&captureFilterDispatch, &captureFilterAutomation, capturePins, captureCategories,
                               captureNodes, captureConnections);
    render = filterDescriptor(&renderFilterDispatch, &renderFilterAutomation, renderPins, renderCategories,
                              renderNodes, renderConnections);
}


}  // namespace avstream
