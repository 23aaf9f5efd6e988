/*
 * Implements the device-wide half of a USB audio driver on WDF: registry parameters, the USB
 * target, a notifier for each open handle, control requests, the clients with their rate
 * converters, and the shared isochronous stream. Control requests enter through the two dispatch
 * methods, which complete them unless a handler answers STATUS_PENDING. Audio crosses between
 * interleaved USB buffers and per-channel blocks in decodeCapture and encodePlayback, while
 * setClientFormat prepares the converters between device and client rates. Streaming is counted:
 * the clients share one stream, and the last stop ends it. setUpIsochronousEngine creates the
 * locks that startStreaming and stopStreaming take, so it has to run before either.
 */
#include "drivers/usbaudio/UsbDeviceBase.h"

#include "UsbAudioSupport.h"

#include <cmath>
#include <new>

#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"
#include <initializer_list>
#include <cstring>

namespace usbaudio {

namespace {

constexpr NTSTATUS kTimedOut = kStatus(0x8000000A);
constexpr NTSTATUS kUnavailable = kStatus(0x80007000);

// A registry value name as the framework takes it.
struct WideName {
    // Widens byte by byte, so it suits plain ASCII names. At most 63 characters are copied,
    // leaving the last of the 64 zeroed cells as terminator. "SawStep" gives Length 14 (7
    // characters of 2 bytes, terminator not counted) and MaximumLength 128.
    explicit WideName(const char* name) {
        size_t n = 0;
        while (name[n] && n < 63) {
            text[n] = static_cast<WCHAR>(name[n]);
            ++n;
        }
        // The string points into this same object, so a WideName has to outlive the registry call
        // that uses it, and a member-wise copy would still point at the original's text.
        value.Buffer = text;
        value.Length = static_cast<USHORT>(n * sizeof(WCHAR));
        value.MaximumLength = sizeof text;
    }
    WCHAR text[64]{};
    UNICODE_STRING value{};
};

// The frequency pointer is optional for KeQueryPerformanceCounter; the constructor wants only the
// frequency and drops the returned count.
LONGLONG performanceCounter(LARGE_INTEGER* frequency) {
    return KeQueryPerformanceCounter(frequency).QuadPart;
}

}  // namespace

// ---- construction ----

UsbDeviceBase::UsbDeviceBase(WDFDEVICE device) : device_(device) {
    FloatingPointGuard fp;
    for (auto& row : captureLatency_) {
        for (auto& v : row) {
            v = 661;
        }
    }
    for (auto& row : playbackLatency_) {
        for (auto& v : row) {
            v = 1322;
        }
    }
    performanceCounter(&frequency_);
}

UsbDeviceBase::~UsbDeviceBase() {
    // Teardown order matters: clients go before the converters allocated for them, and the
    // configuration memory goes before usbDevice_, its parent object. Deleting the parent first
    // would delete the memory with it and leave configMemory_ a stale handle.
    deleteClients();
    deleteConverters();
    if (configMemory_) {
        WdfObjectDelete(configMemory_);
        configMemory_ = nullptr;
    }
    engine_.freeTransferBuffers();
    saveRegistryStatistics();
    if (usbDevice_) {
        WdfObjectDelete(usbDevice_);
        usbDevice_ = nullptr;
    }
}

// ---- registry ----

NTSTATUS UsbDeviceBase::readRegistryValue(const char* name, ULONG* value) {
    if (!WdfGetDriver()) {
        return STATUS_INVALID_DEVICE_STATE;  // a family object outside a loaded driver
    }
    WDFKEY key = nullptr;
    NTSTATUS s = WdfDriverOpenParametersRegistryKey(WdfGetDriver(), KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    WideName n(name);
    // The query fills a local and *value is written only on success. loadRegistryParameters relies
    // on this: a missing or unreadable entry leaves the caller's present value in place as the
    // default.
    ULONG v = 0;
    s = WdfRegistryQueryULong(key, &n.value, &v);
    if (NT_SUCCESS(s)) {
        *value = v;
    }
    WdfRegistryClose(key);
    return s;
}

NTSTATUS UsbDeviceBase::writeRegistryValue(const char* name, ULONG value) {
    if (!WdfGetDriver()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    WDFKEY key = nullptr;
    NTSTATUS s = WdfDriverOpenParametersRegistryKey(WdfGetDriver(), KEY_WRITE, WDF_NO_OBJECT_ATTRIBUTES, &key);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    WideName n(name);
    s = WdfRegistryAssignULong(key, &n.value, value);
    WdfRegistryClose(key);
    return s;
}

// The first four reads are optional and their status is dropped. What the method returns is the
// outcome for TolerateShortTakeoff alone, and prepareHardware gives up when that fails.
NTSTATUS UsbDeviceBase::loadRegistryParameters() {
    readRegistryValue("SawStep", &sawStep_);
    readRegistryValue("DebugFlags", &debugFlags_);
    readRegistryValue("holdOffPeriod", &holdOffPeriod_);
    readRegistryValue("holdOffMs", &holdOffMs_);
    // Seeded with the current setting, so a read that fails for a reason other than a missing name
    // stores the same setting back, limited to 1..6. A stored 9 becomes 6, a stored 0 becomes 1,
    // and 4 stays 4.
    ULONG ppq = atomicLoad(configuredPpq_);
    if (readRegistryValue("PacketsPerQuantum", &ppq) == STATUS_OBJECT_NAME_NOT_FOUND) {
        writeRegistryValue("PacketsPerQuantum", atomicLoad(configuredPpq_));
    } else {
        // A stored value beyond what a URB holds would overrun the URBs.
        atomicStore(configuredPpq_, static_cast<uint32_t>(ppq > 6 ? 6 : ppq == 0 ? 1 : ppq));
    }
    NTSTATUS s = readRegistryValue("TolerateShortTakeoff", &tolerateShortTakeoff_);
    // A missing name is not an error: the default is written out, so the value exists for the next
    // read, and the status becomes that of the write.
    if (s == STATUS_OBJECT_NAME_NOT_FOUND) {
        tolerateShortTakeoff_ = 0;
        s = writeRegistryValue("TolerateShortTakeoff", 0);
    }
    return s;
}

// Runs at each handle close and once more in the destructor. Every value is attempted even if an
// earlier write failed, and only the status of the last write is returned.
NTSTATUS UsbDeviceBase::saveRegistryStatistics() {
    writeRegistryValue("PacketsPerQuantum", atomicLoad(configuredPpq_));
    writeRegistryValue("LateInterrupts", engine_.lateCompletions());
    writeRegistryValue("VeryLateInterrupts", engine_.veryLateCompletions());
    writeRegistryValue("ResetRequests", resetRequests_);
    return writeRegistryValue("MeasuredMaxIsocInterruptTime", static_cast<ULONG>(engine_.longestIntervalMs()));
}

// ---- capabilities ----

NTSTATUS UsbDeviceBase::testSupportedMessage(uint32_t id) const {
    return caps_.supports(id) ? STATUS_SUCCESS : kStatus(0x80000000);
}

void UsbDeviceBase::declareSupportedMessage(uint32_t id) {
    caps_.declare(id);
}

// Computes value * count / device rate, dividing first. With a 48000 Hz device, value 96 and count
// 1000 give 96 / 48000 * 1000 = 2.
float UsbDeviceBase::scaleByRate(float value, uint32_t count) const {
    FloatingPointGuard fp;
    return value / format_.sampleRate * static_cast<float>(count);
}

uint32_t UsbDeviceBase::nextApplicationId() {
    // Ids run 32..255 and wrap; an id a live opener still holds is skipped,
    // or a callback request could reach the wrong opener.
    for (int attempt = 0; attempt < 224; ++attempt) {
        // Claims the current id by moving the counter on with a compare-exchange. If another
        // thread moved it first, the exchange returns the newer value and the loop retries from
        // that, so two racing callers do not take the same step. At 255 the caller gets 255 and
        // the counter returns to 32.
        LONG current = atomicLoad(reinterpret_cast<LONG volatile&>(nextApplicationId_));
        for (;;) {
            const LONG next = current + 1 >= 256 ? 32 : current + 1;
            const LONG seen = InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&nextApplicationId_), next,
                                                         current);
            if (seen == current) {
                break;
            }
            current = seen;
        }
        const auto id = static_cast<uint32_t>(current);
        if (!notifiers_.findByApplicationId(id, false)) {
            return id;
        }
    }
    // All 224 ids (32 to 255) were tried and found in use. Zero lies outside the range and serves
    // as "no id"; fileOpened and queueCallbackRequest both test for it.
    return 0;
}

// ---- hardware ----

NTSTATUS UsbDeviceBase::prepareHardware() {
    declareSupportedMessages();
    NTSTATUS s = loadRegistryParameters();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // A target that already exists is kept, so a second call does not create another one for the
    // same device.
    if (!usbDevice_) {
        s = WdfUsbTargetDeviceCreate(device_, WDF_NO_OBJECT_ATTRIBUTES, &usbDevice_);
        if (!NT_SUCCESS(s)) {
            usbDevice_ = nullptr;
            return s;
        }
    }
    WdfUsbTargetDeviceGetDeviceDescriptor(usbDevice_, &deviceDescriptor_);
    if (deviceDescriptor_.bNumConfigurations == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    USHORT size = 0;
    // The first call passes no buffer and only asks for the length, so STATUS_BUFFER_TOO_SMALL is
    // the expected answer here. Plain success or a zero length leaves nothing to allocate.
    s = WdfUsbTargetDeviceRetrieveConfigDescriptor(usbDevice_, nullptr, &size);
    if (s != STATUS_BUFFER_TOO_SMALL || size == 0) {
        return s == STATUS_BUFFER_TOO_SMALL ? STATUS_UNSUCCESSFUL : s;
    }
    WDF_OBJECT_ATTRIBUTES a;
    WDF_OBJECT_ATTRIBUTES_INIT(&a);
    // Parenting the memory to the USB target ties its lifetime to that object, so the descriptor
    // cannot outlast the device it describes.
    a.ParentObject = usbDevice_;
    void* buffer = nullptr;
    s = WdfMemoryCreate(&a, NonPagedPool, kPoolTag, size, &configMemory_, &buffer);
    if (!NT_SUCCESS(s)) {
        configMemory_ = nullptr;
        return s;
    }
    s = WdfUsbTargetDeviceRetrieveConfigDescriptor(usbDevice_, buffer, &size);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // Published only after the second retrieval succeeded. The pointer aliases configMemory_ and
    // is valid only as long as that object.
    retrievedConfig_ = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);
    configLength_ = size;
    WDF_USB_DEVICE_INFORMATION info;
    WDF_USB_DEVICE_INFORMATION_INIT(&info);
    s = WdfUsbTargetDeviceRetrieveInformation(usbDevice_, &info);
    // If the traits cannot be read, both flags fall back to zero, which also skips the idle
    // settings, and the failed status still reaches the caller at the end.
    if (NT_SUCCESS(s)) {
        highSpeed_ = (info.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) ? 1 : 0;
        remoteWake_ = info.Traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE;
    } else {
        highSpeed_ = 0;
        remoteWake_ = 0;
    }
    if (remoteWake_) {
        return assignIdleSettings();
    }
    return s;
}

NTSTATUS UsbDeviceBase::assignIdleSettings() {
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
    // WdfPowerDeviceMaximum leaves the choice of low-power state to the framework, which takes it
    // from the capabilities the bus driver reports. The idle timeout below is in milliseconds, so
    // the device has to be idle for 10 seconds.
    idle.DxState = WdfPowerDeviceMaximum;
    idle.IdleTimeout = 10000;
    idle.UserControlOfIdleSettings = 2;  // allow user control
    NTSTATUS s = WdfDeviceAssignS0IdleSettings(device_, &idle);
    // STATUS_INVALID_DEVICE_REQUEST is tolerated for both the idle and the wake settings: a device
    // that cannot take them still starts, without selective suspend or wake. Other failures are
    // passed on.
    if (!NT_SUCCESS(s) && s != STATUS_INVALID_DEVICE_REQUEST) {
        return s;
    }
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
    wake.DxState = WdfPowerDeviceMaximum;
    wake.UserControlOfWakeSettings = 2;
    s = WdfDeviceAssignSxWakeSettings(device_, &wake);
    return NT_SUCCESS(s) || s == STATUS_INVALID_DEVICE_REQUEST ? STATUS_SUCCESS : s;
}

NTSTATUS UsbDeviceBase::createQueues() {
    WDF_IO_QUEUE_CONFIG c;
    // Manual dispatch means that requests placed here stay until the driver retrieves them. The
    // threshold and render position methods further down do this as audio advances.
    WDF_IO_QUEUE_CONFIG_INIT(&c, WdfIoQueueDispatchManual);
    NTSTATUS s = WdfIoQueueCreate(device_, &c, WDF_NO_OBJECT_ATTRIBUTES, &captureThresholdQueue_);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    WDF_IO_QUEUE_CONFIG_INIT(&c, WdfIoQueueDispatchManual);
    return WdfIoQueueCreate(device_, &c, WDF_NO_OBJECT_ATTRIBUTES, &renderPositionQueue_);
}

// ---- power and openers ----

void UsbDeviceBase::setAllReleased(bool flag) {
    // The lock covers the whole walk, so no opener can be linked in or out while the next pointers
    // are followed.
    notifiers_.lock();
    for (auto* n = notifiers_.head(); n; n = n->next) {
        static_cast<CallbackNotifier*>(n->item)->setReleased(flag);
    }
    notifiers_.unlock();
}

NTSTATUS UsbDeviceBase::d0Entry(WDF_POWER_DEVICE_STATE) {
    // Openers are un-released before powerState_ becomes 1, the value ioDeviceControl requires.
    // Requests are therefore admitted only once the notifiers are ready again.
    setAllReleased(false);
    atomicStore(powerState_, 1u);
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::d0Exit(WDF_POWER_DEVICE_STATE) {
    // Sampled before the release, so that a device nobody has open skips the wait. Otherwise the
    // loop polls every 50 ms, up to 50 times, which bounds the delay at about 2.5 seconds even if
    // a handle stays open.
    const bool hadOpeners = notifiers_.count(false) > 0;
    surpriseRemoval();
    // The openers close their handles once their terminate record is in.
    for (int i = 0; hadOpeners && i < 50 && notifiers_.count(false) > 0; ++i) {
        sleepMs(50);
    }
    // The state leaves 1 only after the wait, so ioDeviceControl still serves the openers while
    // they wind down.
    atomicStore(powerState_, 5u);
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::surpriseRemoval() {
    // Also called from d0Exit. The openers are marked released first, and only then are the
    // running clients stopped.
    setAllReleased(true);
    stopActiveClients();
    return STATUS_SUCCESS;
}

void UsbDeviceBase::stopActiveClients() {
    // Only running clients are touched, and each is stopped before its shared buffer is released,
    // so audio processing has ended by the time the buffer goes.
    if (asioClient_ && asioClient_->isRunning()) {
        asioClient_->stopAsio();
        asioClient_->releaseSharedBuffer();
    }
    if (avstreamClient_ && avstreamClient_->isRunning()) {
        avstreamClient_->stopPin(internal::AVSM_AUDIO_CAPTURE_PIN);
        avstreamClient_->stopPin(internal::AVSM_AUDIO_RENDER_PIN);
        avstreamClient_->releaseSharedBuffer();
    }
}

void UsbDeviceBase::releaseOpener(CallbackNotifier* n) {
    if (!n) {
        return;
    }
    // The exchange reads and clears the flag in one step, so the claim is given back once even if
    // this runs twice for the same opener. The flag is cleared before asioClient_ is looked at, so
    // it is spent even when there is no client.
    if (n->holdsAsioClaim.exchange(false) && asioClient_) {
        asioClient_->release();
    }
    // A blocker holds up both clients, so both are unblocked; the exchange again keeps this to a
    // single time per opener.
    if (n->blocker.exchange(false)) {
        if (asioClient_) {
            asioClient_->unblockAudio();
        }
        if (avstreamClient_) {
            avstreamClient_->unblockAudio();
        }
    }
}

NTSTATUS UsbDeviceBase::requestReset() {
    return notifyClients(2);
}

NTSTATUS UsbDeviceBase::notifyClients(uint32_t parameter) {
    // Parameter 2 is the reset request that requestReset sends. It is counted here, so a direct
    // caller passing 2 is counted as well, and the total goes to the registry as ResetRequests.
    if (parameter == 2) {
        InterlockedIncrement(reinterpret_cast<LONG volatile*>(&resetRequests_));
    }
    notifiers_.lock();
    for (auto* n = notifiers_.head(); n; n = n->next) {
        static_cast<CallbackNotifier*>(n->item)->notify(parameter);
    }
    notifiers_.unlock();
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::fileOpened(FILE_CONTEXT* fc) {
    if (!fc) {
        return kNullArgument;
    }
    // Parameters are reloaded at each open, so a registry edit is picked up without restarting the
    // device. A failed load does not stop the notifier from being set up; its status is only
    // returned at the end.
    const NTSTATUS status = loadRegistryParameters();
    if (!fc->notifier) {
        const uint32_t id = nextApplicationId();
        if (id == 0) {
            return status;  // every id is live: the opener goes without
        }
        auto* n = new CallbackNotifier(id, true);
        if (!n) {
            return status;
        }
        // The file context owns the notifier from here on. It is started before it joins the list,
        // so a notifyClients walk does not meet one that has not been started.
        fc->notifier = n;
        n->start();
    }
    notifiers_.add(fc->notifier);
    return status;
}

NTSTATUS UsbDeviceBase::fileClosed(FILE_CONTEXT* fc) {
    if (!fc) {
        return kNullArgument;
    }
    const NTSTATUS status = saveRegistryStatistics();
    if (!fc->notifier) {
        return status;
    }
    CallbackNotifier* n = fc->notifier;
    // Unlinking comes first: once off the list, the notifier can no longer be reached by
    // notifyClients or an id lookup, and its claims can be released and its memory freed.
    // fc->notifier is cleared only when the object is really deleted.
    notifiers_.remove(n);
    releaseOpener(n);
    if (n->deleteOnClose()) {
        delete n;
        fc->notifier = nullptr;
    }
    return status;
}

// ---- audio clients and their converters ----

void UsbDeviceBase::createClients() {
    // Existing clients are kept, so repeated engine set-up does not replace objects that others
    // may point to.
    if (!asioClient_) {
        asioClient_ = new AsioClient(this, captureChannels_, playbackChannels_);
    }
    if (!avstreamClient_) {
        avstreamClient_ = new AvstreamClient(this, captureChannels_, playbackChannels_);
    }
}

void UsbDeviceBase::deleteClients() {
    delete asioClient_;
    asioClient_ = nullptr;
    delete avstreamClient_;
    avstreamClient_ = nullptr;
    // createClients does not make this one. Deleting a null pointer does nothing, so no test is
    // needed for any of the three.
    delete idleClient_;
    idleClient_ = nullptr;
}

void UsbDeviceBase::deleteConverters() {
    for (uint32_t k = 0; k < kClientKinds; ++k) {
        if (captureConverters_[k]) {
            for (uint32_t c = 0; c < kConvertersPerKind; ++c) {
                // The arrays were built with placement new in raw memory, so each element is
                // destroyed by hand before the block is freed; delete[] would not match that
                // allocation.
                captureConverters_[k][c].~SampleRateConverter();
            }
            freeAllocation(captureConverters_[k]);
            captureConverters_[k] = nullptr;
            // The design record must go with its converters. A record left valid would claim a
            // filter that no longer exists once the array is allocated again.
            designs_[k][0] = Design{};
        }
        if (playbackConverters_[k]) {
            for (uint32_t c = 0; c < kConvertersPerKind; ++c) {
                playbackConverters_[k][c].~FixedFrameConverter();
            }
            freeAllocation(playbackConverters_[k]);
            playbackConverters_[k] = nullptr;
            designs_[k][1] = Design{};
        }
    }
}

// The index is flat across client kinds: the quotient selects the kind and the remainder the
// converter within it. With 8 per kind, for example, index 11 would be kind 1, converter 3. An
// index past the last kind, or a kind not yet given a format, yields null.
SampleRateConverter* UsbDeviceBase::captureConverter(uint32_t index) const {
    const uint32_t k = index / kConvertersPerKind;
    return k < kClientKinds && captureConverters_[k] ? &captureConverters_[k][index % kConvertersPerKind] : nullptr;
}

FixedFrameConverter* UsbDeviceBase::playbackConverter(uint32_t index) const {
    const uint32_t k = index / kConvertersPerKind;
    return k < kClientKinds && playbackConverters_[k] ? &playbackConverters_[k][index % kConvertersPerKind]
                                                      : nullptr;
}

NTSTATUS UsbDeviceBase::setClientFormat(uint32_t clientKind, AudioFormat format) {
    if (clientKind >= kClientKinds) {
        return STATUS_INVALID_PARAMETER;
    }
    // The first format of a clientKind comes from its client's construction, at
    // passive level: the converters (large) are allocated then, not while
    // streaming, zero-filled like all audio memory.
    if (!captureConverters_[clientKind]) {
        void* p = allocateZeroed(sizeof(SampleRateConverter) * kConvertersPerKind);
        if (!p) {
            return STATUS_NO_MEMORY;
        }
        auto* a = static_cast<SampleRateConverter*>(p);
        for (uint32_t c = 0; c < kConvertersPerKind; ++c) {
            // Placement new in the zeroed block. The pointer is stored only after all elements are
            // constructed, so captureConverter cannot hand out a half-built array.
            new (&a[c]) SampleRateConverter();
        }
        captureConverters_[clientKind] = a;
    }
    if (!playbackConverters_[clientKind]) {
        void* p = allocateZeroed(sizeof(FixedFrameConverter) * kConvertersPerKind);
        if (!p) {
            // The capture array allocated above stays in place on this failure; a later call finds
            // it and retries only the playback part.
            return STATUS_NO_MEMORY;
        }
        auto* a = static_cast<FixedFrameConverter*>(p);
        // Default-initialised: "()" would first zero all 640 KB of each (the
        // class has no constructor of its own), none of it read unwritten.
        for (uint32_t c = 0; c < kConvertersPerKind; ++c) {
            new (&a[c]) FixedFrameConverter;
        }
        playbackConverters_[clientKind] = a;
    }
    FloatingPointGuard fp;
    // Every converter of a kind is configured alike: the filter is designed
    // once and copied.
    SampleRateConverter* capture = captureConverters_[clientKind];
    FixedFrameConverter* playback = playbackConverters_[clientKind];
    // Capture runs from device format to client format and playback the other way round. Slot 0 of
    // designs_ records the capture filter and slot 1 the playback filter.
    bool ok = configureFirst(capture[0], designs_[clientKind][0], format_, format);
    // The call stands before "&& ok", so playback is configured even when capture failed; swapping
    // the operands would skip it.
    ok = configureFirst(playback[0], designs_[clientKind][1], format, format_) && ok;
    for (uint32_t c = 1; c < kConvertersPerKind; ++c) {
        // The remaining converters copy the first one, which saves designing the same filter again
        // for each channel.
        capture[c].configureAs(capture[0]);
        playback[c].configureAs(playback[0]);
    }
    return ok ? STATUS_SUCCESS : kStatus(0x80000009);
}

// A configuration that succeeded depends on the two formats alone, its
// filter on their rates: one made for the same rates by another kind or
// direction is copied, and the widths set, when configure would take them.
bool UsbDeviceBase::configureFirst(SampleRateConverter& converter, Design& design, const AudioFormat& source,
                                   const AudioFormat& destination) {
    // Only the rates are recorded, since the filter does not depend on sample widths. If one kind
    // already plays 44100 to 48000 at 24 bits, another kind playing 44100 to 48000 at 16 bits
    // copies that filter and changes only the widths.
    const Design wanted{true, source.sampleRate, destination.sampleRate};
    if (SampleRateConverter::takesWidths(source.bitsPerSample, destination.bitsPerSample)) {
        for (uint32_t k = 0; k < kClientKinds; ++k) {
            for (uint32_t direction = 0; direction < 2; ++direction) {
                const Design& d = designs_[k][direction];
                SampleRateConverter* const like =
                    direction == 0 ? static_cast<SampleRateConverter*>(captureConverters_[k]) : playbackConverters_[k];
                // Skips the slot being filled, which still describes its old format, as well as
                // slots without a valid design or live converters. The rates are compared exactly,
                // so a nearly equal rate gets a design of its own.
                if (&d == &design || !d.valid || !like || d.sourceRate != wanted.sourceRate ||
                    d.destinationRate != wanted.destinationRate) {
                    continue;
                }
                // Order matters: the copy brings the other converter's widths along, so the widths
                // have to be set after it.
                converter.configureAs(*like);
                converter.setWidths(source.bitsPerSample, destination.bitsPerSample);
                design = wanted;
                return true;
            }
        }
    }
    const bool ok = converter.configure(source, destination);
    // A failed configuration clears the record, so no other kind or direction copies from this
    // converter.
    design = ok ? wanted : Design{};
    return ok;
}

bool UsbDeviceBase::clientFormatFits(uint32_t bits, uint32_t rate) const {
    // Zero for bits or rate means "not specified" and passes the test for that value. With bits
    // unspecified the size check below assumes 4 bytes, the widest sample accepted.
    if (bits != 0 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    if (rate == 0) {
        return true;
    }
    FloatingPointGuard fp;
    const double device = format_.sampleRate;
    // Written as a negated comparison so that a NaN device rate is refused too; "device <= 0.0"
    // would let it through.
    if (!(device > 0.0) || rate < 100 || rate > 300000) {
        return false;
    }
    // The converters take ratios up to 36 either way.
    if (device * 36.0 < rate || static_cast<double>(rate) * 36.0 < device) {
        return false;
    }
    // The longest quantum (six packets' worth of milliseconds) at the client
    // rate, with the converters' two frames of slack, in the widest client
    // sample the rate may meet.
    const double deviceFrames = std::ceil(device * 6.0 / 1000.0);
    // Example with a 48000 Hz device, a 44100 Hz client and bits unspecified: 288 device frames
    // make 264.6 client frames, rounded up to 265, plus 2 is 267, times 4 bytes is 1068 bytes.
    // That has to fit one channel's buffer.
    const double clientFrames = std::ceil(deviceFrames * rate / device) + 2.0;
    const uint32_t width = bits ? bits / 8 : 4;
    return clientFrames * width <= clientChannelBufferBytes();
}

// ---- position requests of the AVStream client ----

namespace {

// Empties a queue by completing its requests as unsuccessful. A queue that was never created
// counts as empty, and running out of entries is the normal way to finish; another retrieval error
// ends the loop and is returned.
NTSTATUS failAll(WDFQUEUE queue) {
    if (!queue) {
        return STATUS_SUCCESS;
    }
    for (;;) {
        WDFREQUEST r = nullptr;
        const NTSTATUS s = WdfIoQueueRetrieveNextRequest(queue, &r);
        if (s == STATUS_NO_MORE_ENTRIES) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(s)) {
            return s;
        }
        WdfRequestCompleteWithInformation(r, STATUS_UNSUCCESSFUL, 0);
    }
}

}  // namespace

// Completes one waiting request per call, the oldest. With nobody waiting it returns
// STATUS_NO_MORE_ENTRIES, the same answer as for a missing queue.
NTSTATUS UsbDeviceBase::completeCaptureThresholdRequest() {
    if (!captureThresholdQueue_) {
        return STATUS_NO_MORE_ENTRIES;
    }
    WDFREQUEST r = nullptr;
    const NTSTATUS s = WdfIoQueueRetrieveNextRequest(captureThresholdQueue_, &r);
    if (NT_SUCCESS(s)) {
        WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 0);
    }
    return s;
}

NTSTATUS UsbDeviceBase::failCaptureThresholdRequests() {
    return failAll(captureThresholdQueue_);
}

NTSTATUS UsbDeviceBase::failRenderPositionRequests() {
    return failAll(renderPositionQueue_);
}

NTSTATUS UsbDeviceBase::consumeRenderPosition(uint32_t amount) {
    NTSTATUS s = STATUS_SUCCESS;
    // Each request carries a frame or byte count still to be played, and the amount is spent on
    // them in queue order. With amount 480 and requests of 200, 200 and 300, the first two
    // complete, 80 is left, and the third goes back holding 220.
    while (amount > 0 && renderPositionQueue_) {
        WDFREQUEST r = nullptr;
        s = WdfIoQueueRetrieveNextRequest(renderPositionQueue_, &r);
        if (!NT_SUCCESS(s)) {
            break;
        }
        void* in = nullptr;
        s = WdfRequestRetrieveInputBuffer(r, 4, &in, nullptr);
        if (!NT_SUCCESS(s)) {
            // Unreadable: it can never be accounted for, so it ends here.
            WdfRequestCompleteWithInformation(r, s, 0);
            break;
        }
        uint32_t count = 0;
        std::memcpy(&count, in, 4);
        if (amount < count) {
            // The remainder is written into the request's own buffer, so the next call resumes
            // from it. Requeueing returns the request to the head of the queue, which keeps the
            // order.
            count -= amount;
            std::memcpy(in, &count, 4);
            s = WdfRequestRequeue(r);
            break;
        }
        // Reached when the amount covers the whole count, equality included. The request completes
        // with its counter at zero, and whatever is left of the amount goes on to the next one.
        amount -= count;
        count = 0;
        std::memcpy(in, &count, 4);
        WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 0);
    }
    return s;
}

// ---- device control ----

void UsbDeviceBase::ioDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength,
                                    ULONG code) {
    ULONG_PTR information = 0;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    WDFFILEOBJECT file = WdfRequestGetFileObject(request);
    // Outside power state 1, or without a file object, the request falls through with the initial
    // status and is completed below. The file check also guards GetFileContext.
    if (atomicLoad(powerState_) == 1 && file) {
        MessageArgs a{GetDeviceContext(WdfIoQueueGetDevice(queue)), GetFileContext(file), request, outputLength,
                      inputLength, &information};
        switch (code) {
        case devicecontrol::JX_IOCTL_MESSAGE:
            status = imMessage(a);
            break;
        case devicecontrol::JX_IOCTL_DEV_CAPS:
            status = getDeviceCapabilities(a);
            break;
        case devicecontrol::JX_IOCTL_CALLBACK:
            status = queueCallbackRequest(a.device, a.file, request);
            break;
        case devicecontrol::JX_IOCTL_GET_APP_CONTEXT:
            status = getApplicationContext(a);
            break;
        case devicecontrol::JX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR:
        case devicecontrol::JX_USBLIB_IOCTL_GET_DEVICE_STATUS:
            status = usbLibraryControl(code, a);
            break;
        default:
            // The internal codes come only from the driver above, as
            // internal requests: no process may inject them.
            USBAUDIO_TRACE("refused %s\n", deviceControlName(code));
            status = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
    }
    // STATUS_PENDING means a notifier has taken the request over and will complete it later.
    // Completing it here as well would complete it twice.
    if (status != STATUS_PENDING) {
        WdfRequestCompleteWithInformation(request, status, information);
    }
}

void UsbDeviceBase::ioInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                            size_t inputLength, ULONG code) {
    ULONG_PTR information = 0;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    WDFFILEOBJECT file = WdfRequestGetFileObject(request);
    // Unlike ioDeviceControl, this path accepts a request without a file object and passes a null
    // file context on, so handlers must not assume one. It does not look at powerState_ either.
    MessageArgs a{GetDeviceContext(WdfIoQueueGetDevice(queue)), file ? GetFileContext(file) : nullptr, request,
                  outputLength, inputLength, &information};
    // The same message code leads to avsmMessage here but to imMessage in ioDeviceControl: the
    // entry point, not the code, decides who is speaking.
    if (code == devicecontrol::JX_IOCTL_MESSAGE) {
        status = avsmMessage(a);
    } else if (code == internal::JX_INTERNAL_IOCTL_NO_EFFECT) {
        status = STATUS_SUCCESS;
    } else if (devicecontrol::isInternalCode(code)) {
        status = internalDeviceControl(code, a);
    }
    if (status != STATUS_PENDING) {
        WdfRequestCompleteWithInformation(request, status, information);
    }
}

void UsbDeviceBase::ioInCallerContext(WDFDEVICE device, WDFREQUEST request) {
    WDF_REQUEST_PARAMETERS p;
    WDF_REQUEST_PARAMETERS_INIT(&p);
    WdfRequestGetParameters(request, &p);
    // The type is tested first because Parameters is a union: the DeviceIoControl member means
    // something only for a device control request.
    if (p.Type == WdfRequestTypeDeviceControl &&
        p.Parameters.DeviceIoControl.IoControlCode == devicecontrol::JX_IOCTL_MESSAGE) {
        messageInCallerContext(GetDeviceContext(device), request, p.Parameters.DeviceIoControl.OutputBufferLength,
                               p.Parameters.DeviceIoControl.InputBufferLength);
    }
}

NTSTATUS UsbDeviceBase::messageInCallerContext(DEVICE_CONTEXT*, WDFREQUEST, size_t, size_t) {
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS UsbDeviceBase::imMessage(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS UsbDeviceBase::getDeviceCapabilities(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS UsbDeviceBase::queueCallbackRequest(DEVICE_CONTEXT*, FILE_CONTEXT* fc, WDFREQUEST request) {
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 4, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // Copied out instead of read through a cast pointer, which makes no assumption about the
    // buffer's alignment. Zero is refused because nextApplicationId uses it for "no id".
    uint32_t id = 0;
    std::memcpy(&id, in, 4);
    if (id == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Only the caller's own opener: a request naming another opener's id
    // would read that opener's events. The caller's handle stays open while
    // its request is in dispatch, so its notifier cannot go away here.
    notifiers_.lock();
    ClientItem* found = notifiers_.findByApplicationId(id, true);
    notifiers_.unlock();
    // After the lock is dropped, the found item is only compared, not dereferenced; the work below
    // goes through the caller's own notifier.
    if (!found || !fc || found != fc->notifier) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Success is turned into STATUS_PENDING so that ioDeviceControl leaves the request alone. A
    // request that could not be queued stays with the dispatcher, which completes it.
    return NT_SUCCESS(fc->notifier->enqueueRequest(request)) ? STATUS_PENDING : STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS UsbDeviceBase::getApplicationContext(const MessageArgs& a) {
    *a.information = 0;
    // An opener has no notifier when all ids were taken at open time, so that case is refused here
    // as well as a reply buffer under 4 bytes.
    if (!a.file || !a.file->notifier || a.outputLength < 4) {
        return STATUS_INVALID_PARAMETER;
    }
    void* out = nullptr;
    NTSTATUS s = WdfRequestRetrieveOutputBuffer(a.request, 4, &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // This is the id the opener later has to name in its callback requests; queueCallbackRequest
    // accepts no other from it.
    const uint32_t id = a.file->notifier->applicationId();
    std::memcpy(out, &id, 4);
    *a.information = 4;
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::avsmMessage(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS UsbDeviceBase::internalDeviceControl(ULONG, const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS UsbDeviceBase::usbLibraryControl(ULONG code, const MessageArgs& a) {
    *a.information = 0;
    switch (code) {
    case devicecontrol::JX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR:
        return getDeviceDescriptorRequest(a);
    case devicecontrol::JX_USBLIB_IOCTL_GET_DEVICE_STATUS:
        return getDeviceStatusRequest(a);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS UsbDeviceBase::getDeviceDescriptorRequest(const MessageArgs& a) {
    void* out = nullptr;
    NTSTATUS s = WdfRequestRetrieveOutputBuffer(a.request, sizeof(USB_DEVICE_DESCRIPTOR), &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    USB_DEVICE_DESCRIPTOR d{};
    // Queried from the framework into an aligned local and then copied, so the output buffer needs
    // no particular alignment.
    WdfUsbTargetDeviceGetDeviceDescriptor(usbDevice_, &d);
    std::memcpy(out, &d, sizeof d);
    *a.information = sizeof d;
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::getDeviceStatusRequest(const MessageArgs& a) {
    void* out = nullptr;
    NTSTATUS s = WdfRequestRetrieveOutputBuffer(a.request, 2, &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // The standard GET_STATUS request of USB: 0x80 means device to host, standard type, device as
    // recipient, and the reply is 2 bytes. It lands in a local first, so the caller's buffer stays
    // untouched when the transfer fails.
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.Packet.bm.Byte = 0x80;
    setup.Packet.bRequest = 0;
    setup.Packet.wLength = 2;
    uint8_t status[2]{};
    s = controlTransfer(&setup, status);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    std::memcpy(out, status, 2);
    *a.information = 2;
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::controlTransfer(WDF_USB_CONTROL_SETUP_PACKET*, uint8_t*) {
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Standard GET_DESCRIPTOR. The type goes in the high byte of wValue and the index in the low byte,
// so string descriptor (type 3) number 2 becomes 0x0302. wIndex 0x0409 is the language id for US
// English strings. The buffer must hold at least length bytes.
NTSTATUS UsbDeviceBase::getDescriptor(UCHAR type, UCHAR index, uint8_t* buffer, USHORT length) {
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.Packet.bm.Byte = 0x80;
    setup.Packet.bRequest = 6;
    setup.Packet.wValue.Value = static_cast<USHORT>(type << 8 | index);
    setup.Packet.wIndex.Value = 0x0409;
    setup.Packet.wLength = length;
    return controlTransfer(&setup, buffer);
}

// ---- pipes ----

NTSTATUS UsbDeviceBase::startPipes() {
    // Slots for endpoint kinds the device lacks are null and skipped, here and in stopPipes.
    for (WDFUSBPIPE p : pipes_) {
        if (p) {
            WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(p));
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::stopPipes() {
    for (WDFUSBPIPE p : pipes_) {
        if (p) {
            // Sent requests are cancelled rather than left to finish, and the framework waits for
            // them to complete, so this belongs at passive level.
            WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(p), WdfIoTargetCancelSentIo);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::resetPipe(WDFUSBPIPE pipe) {
    if (!pipe) {
        return kNullArgument;
    }
    WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
    // The pipe has to be quiet during a reset: stopping cancels what is in flight and holds back
    // new transfers until the restart below.
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
    WDF_REQUEST_SEND_OPTIONS o;
    // The target has just been stopped, and a stopped target would hold the reset request back.
    // Ignoring the target state lets it through, and the 10 ms limit bounds the wait.
    WDF_REQUEST_SEND_OPTIONS_INIT(&o, WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&o, WDF_REL_TIMEOUT_IN_MS(10));
    const NTSTATUS s = WdfUsbTargetPipeResetSynchronously(pipe, WDF_NO_HANDLE, &o);
    // Restarted whatever the reset returned; otherwise a failed reset would leave the pipe
    // stopped.
    WdfIoTargetStart(target);
    // Callers see three outcomes only: success, timed out, or unavailable for every other failure.
    if (s == STATUS_IO_TIMEOUT) {
        return kTimedOut;
    }
    return NT_SUCCESS(s) ? STATUS_SUCCESS : kUnavailable;
}

NTSTATUS UsbDeviceBase::selectSetting(WDFUSBINTERFACE usbInterface, UCHAR settingIndex) {
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS p;
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&p, settingIndex);
    return WdfUsbInterfaceSelectSetting(usbInterface, WDF_NO_OBJECT_ATTRIBUTES, &p);
}

bool UsbDeviceBase::recordPipe(WDFUSBPIPE pipe, const WDF_USB_PIPE_INFORMATION& info) {
    // Bit 7 of a USB endpoint address gives the direction: 0x81 is IN endpoint 1 and 0x01 is OUT
    // endpoint 1.
    const bool in = (info.EndpointAddress & 0x80) != 0;
    PipeIndex at;
    switch (info.PipeType) {
    case WdfUsbPipeTypeIsochronous:
        at = in ? kIsoIn : kIsoOut;
        break;
    case WdfUsbPipeTypeBulk:
        at = in ? kBulkIn : kBulkOut;
        break;
    case WdfUsbPipeTypeInterrupt:
        at = in ? kInterruptIn : kInterruptOut;
        break;
    default:
        return false;
    }
    // There is one slot per type and direction, so a second pipe of the same kind replaces the
    // first. Control and unknown pipe types were already turned away with false.
    pipes_[at] = pipe;
    pipeInfo_[at] = info;
    return true;
}

// ---- the stream ----

NTSTATUS UsbDeviceBase::setUpIsochronousEngine() {
    // The locks come first because streaming calls take them. Clients are created only after the
    // engine is ready, so a failed set-up leaves none behind.
    streamLock_.create();
    clientLock_.create();
    const NTSTATUS s = engine_.setUp();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    createClients();
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::releaseIsochronousEngine() {
    // Gives back one start through the ordinary path, which waits for the outstanding URBs if it
    // was the last one. The count and state are then forced to idle under the lock, before the
    // engine lets go of its resources.
    stopStreaming(false);
    // Clients may still hold starts: the stream ends anyway.
    streamLock_.acquire();
    startCount_ = 0;
    atomicStore(streamState_, static_cast<uint32_t>(StreamIdle));
    streamLock_.release();
    engine_.release();
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::startStreaming() {
    streamLock_.acquire();
    FloatingPointGuard fp;
    NTSTATUS status = STATUS_SUCCESS;
    // A stream that is already running just gains another holder. The engine is started, and the
    // quantum count reset, only on the way out of idle.
    if (atomicLoad(streamState_) > StreamIdle) {
        ++startCount_;
    } else {
        // The configured value can change at any handle open, so the stream works from this copy,
        // which keeps the quantum size fixed until the next start.
        activePpq_ = atomicLoad(configuredPpq_);
        atomicStore(quantumCount_, 0u);
        if (!engine_.canStart()) {
            status = STATUS_INVALID_DEVICE_REQUEST;
        } else {
            status = engine_.start();
            ++startCount_;
        }
    }
    streamLock_.release();
    return status;
}

NTSTATUS UsbDeviceBase::stopStreaming(bool lockHeld) {
    if (!lockHeld) {
        streamLock_.acquire();
    }
    // The count never drops below zero, so a surplus stop is harmless and cannot cancel out a
    // later start.
    if (startCount_ > 0) {
        --startCount_;
    }
    // True only for the call that takes the count to zero while the stream is active. With two
    // holders the first stop merely lowers the count from 2 to 1.
    const bool stopping = atomicLoad(streamState_) > StreamIdle && startCount_ == 0;
    if (stopping) {
        atomicStore(streamState_, static_cast<uint32_t>(StreamIdle));
    }
    if (!lockHeld) {
        streamLock_.release();
    }
    // The URBs out are waited for at passive level, outside the spin lock;
    // a caller at raised level leaves the wait to its control thread.
    if (stopping && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        // Each round sleeps 1 ms: negative due times are relative, in units of 100 ns. After 2000
        // rounds, at least about 2 seconds, the wait is given up, so STATUS_SUCCESS does not prove
        // that all URBs are back.
        for (int i = 0; i < 2000 && engine_.outstandingUrbs() > 0; ++i) {
            LARGE_INTEGER ms;
            ms.QuadPart = -10000;
            KeDelayExecutionThread(KernelMode, FALSE, &ms);
        }
        if (engine_.outstandingUrbs() > 0) {
            USBAUDIO_TRACE("stop: %d URBs still out\n", static_cast<int>(engine_.outstandingUrbs()));
        }
    }
    return STATUS_SUCCESS;
}

void UsbDeviceBase::processQuantum(TransferSlot* slot, bool) {
    FloatingPointGuard fp;
    atomicAdd(quantumCount_, 1u);
    const uint32_t bytes = activePpq_ * kPlainOutPacketBytes;
    // Writes a test tone of 80 Hz over the quantum's OUT data. The loop stops at the shorter of
    // the buffer and the active quantum, so no sample is written past the buffer's end. The phase
    // lives in phases_[2], which keeps the wave continuous from one quantum to the next.
    for (uint32_t i = 0; i + kPlainSampleBytes <= slot->out.bufferLength && i < bytes; i += kPlainSampleBytes) {
        testToneSample(slot->out.buffer + i, &phases_[2], 80);
    }
}

void UsbDeviceBase::testToneSample(uint8_t* destination, float* phase, uint32_t frequency) {
    constexpr double kTwoPi = 6.283185307179586;
    const double s = std::sin(static_cast<double>(*phase)) * 0.5;
    // At 48000 Hz and 80 Hz the step is 2 pi / 600, so one cycle takes 600 calls. A single
    // subtraction is enough to wrap the phase as long as the frequency is below the sample rate.
    double p = *phase + kTwoPi / format_.sampleRate * static_cast<double>(frequency);
    if (p > kTwoPi) {
        p -= kTwoPi;
    }
    *phase = static_cast<float>(p);
    // Scales to signed 24 bits. The sine was halved above, so the peak is about 4194303 and the
    // limits below would matter only with a larger amplitude.
    double v = s * 8388607.0;
    if (v > 8388606.0) {
        v = 8388606.0;
    }
    if (v < -8388607.0) {
        v = -8388607.0;
    }
    const int32_t i = static_cast<int32_t>(v);
    // Stored as three bytes, lowest first: the peak 4194303 (0x3FFFFF) becomes FF FF 3F.
    destination[0] = static_cast<uint8_t>(i);
    destination[1] = static_cast<uint8_t>(i >> 8);
    destination[2] = static_cast<uint8_t>(i >> 16);
}

NTSTATUS UsbDeviceBase::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    if (!slot || !block) {
        return kNullArgument;
    }
    block->frames = 0;
    const uint32_t b = format_.bitsPerSample / 8;
    // Bytes per interleaved frame: 24 bits and 2 channels give 6. Zero, for a format under 8 bits
    // or no capture channels, returns early with no frames, since f is a divisor below.
    const uint32_t f = b * captureChannels_;
    if (f == 0) {
        return STATUS_SUCCESS;
    }
    const URB_ISOCH_TRANSFER& u = *slot->in.urb;
    for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
        const ULONG offset = u.IsoPacket[i].Offset;
        ULONG length = u.IsoPacket[i].Length;
        // The packet table is held against the real buffer: a packet starting past the end is
        // skipped and one running over it is cut. An offset equal to the length leaves zero bytes
        // and so no frames.
        if (offset > slot->in.bufferLength) {
            continue;
        }
        if (length > slot->in.bufferLength - offset) {
            length = slot->in.bufferLength - offset;
        }
        const uint8_t* packet = slot->in.buffer + offset;
        // Whole frames only: with 6-byte frames a packet of 294 bytes gives 49, and trailing bytes
        // of a partial frame are dropped. Frames of successive packets are laid end to end in the
        // block, so each capture buffer needs room for those of the entire URB.
        for (ULONG frame = 0; frame < length / f; ++frame) {
            for (uint32_t c = 0; c < captureChannels_ && c < kBlockChannels; ++c) {
                if (block->capture[c]) {
                    std::memcpy(block->capture[c] + block->frames * b, packet + frame * f + c * b, b);
                }
            }
            // Counted once per frame, even where a channel has no buffer, so all channels stay at
            // the same position.
            ++block->frames;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceBase::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    if (!slot || !block) {
        return kNullArgument;
    }
    const uint32_t b = format_.bitsPerSample / 8;
    uint32_t at = 0;
    for (uint32_t j = 0; j < block->frames; ++j) {
        for (uint32_t c = 0; c < playbackChannels_ && c < kBlockChannels; ++c) {
            // A channel without a buffer takes no space in the output; the write position advances
            // only for samples actually copied.
            if (!block->playback[c]) {
                continue;
            }
            // Frames beyond the OUT buffer are not encoded.
            if (at + b > slot->out.bufferLength) {
                return STATUS_SUCCESS;
            }
            std::memcpy(slot->out.buffer + at, block->playback[c] + j * b, b);
            at += b;
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace usbaudio
