/*
 * Runs a USB audio unit with twenty capture and two playback channels, from interface selection to
 * the handling of each completed quantum. Starts and stops are counted under the stream lock and
 * only queued; the control thread later sends the device request and runs the base engine. In
 * processQuantum, captured samples pass through converters to the ASIO and AVStream clients, and
 * their playback returns at the device rate. The capture packet lengths are kept in a FIFO and set
 * the playback packet lengths. Too many empty quanta mark the stream as failed, which wakes the
 * control thread to stop and restart the clients.
 */
#include "drivers/usbaudio/TwentyInputBspDevice.h"

#include "UsbAudioSupport.h"

#include <cstring>

#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"

namespace usbaudio {

using vuvizuvivi::writeU32;

namespace {

// Rows: packets per quantum 1-6; columns: other buffer sizes, then 128 to
// 4096 frames.
constexpr uint32_t kCaptureLatency[6][7] = {
    {0, 25126, 25203, 25357, 25665, 26279, 27316}, {0, 25164, 25247, 25398, 25701, 26320, 27548},
    {0, 25215, 25291, 25559, 25866, 26481, 27710}, {0, 25143, 25217, 25371, 25678, 26292, 27521},
    {0, 25068, 25145, 25298, 25605, 26220, 27488}, {0, 25347, 25424, 25577, 25884, 26499, 27728}};
// Laid out like the capture table, and the constructor copies both in one loop, so their shapes
// must stay alike. Six packets per quantum with 512 frames is entry [5][3], 27680.
constexpr uint32_t kPlaybackLatency[6][7] = {
    {0, 26627, 26808, 27167, 27886, 29318, 31737}, {0, 26715, 26910, 27263, 27969, 29412, 32280},
    {0, 26835, 27013, 27638, 28353, 29790, 32656}, {0, 26667, 26840, 27198, 27915, 29349, 32215},
    {0, 26492, 26671, 27030, 27745, 29179, 32046}, {0, 27142, 27323, 27680, 28395, 29831, 32698}};

}  // namespace

TwentyInputBspDevice::TwentyInputBspDevice(WDFDEVICE device) : BspPortDevice(device) {
    // Kernel code has to save the floating-point state before using it, and the sample rate set
    // below is a float.
    FloatingPointGuard fp;
    format_.sampleRate = 48000.0f;
    format_.bitsPerSample = 24;
    format_.bytesPerSample = 3;
    captureChannels_ = 20;
    playbackChannels_ = 2;
    setConfiguredPacketsPerQuantum(6);
    activePpq_ = 6;
    // 48 lengths; a failed allocation leaves every playback packet nominal.
    outLengths_.create(193);
    // Both events must be initialised before startControlThread, since its thread waits on them.
    recovery_.init();
    work_.init();
    for (int p = 0; p < 6; ++p) {
        for (int c = 0; c < 7; ++c) {
            captureLatency_[p][c] = kCaptureLatency[p][c];
            playbackLatency_[p][c] = kPlaybackLatency[p][c];
        }
    }
}

TwentyInputBspDevice::~TwentyInputBspDevice() {
    if (idleClient_) {
        idleClient_->stop();
    }
    // A recovery may keep the thread busy for its whole pause: the object
    // stays until the thread has left it.
    endControlThread();
    // What the thread had not come to yet (the idle client's stop among
    // them) runs here, so the unit hears its stream-off.
    runQueuedWork();
    outLengths_.release();
}

NTSTATUS TwentyInputBspDevice::loadRegistryParameters() {
    NTSTATUS s = MessageDevice::loadRegistryParameters();
    readRegistryValue("EngineRecoveryDelay", &engineRecoveryDelay_);
    readRegistryValue("ShouldIForceUnderflow", &forceUnderflow_);
    readRegistryValue("ShouldIAllowStreamRestarts", &allowStreamRestarts_);
    readRegistryValue("ShouldIFaux", &faux_);
    // The registry value can raise the buffer count but cannot bring it below
    // AppEndpointChannel::kBuffers.
    ULONG appBuffers = appBufferCount_;
    s = readRegistryValue("NumPacketsForAppChannel", &appBuffers);
    appBufferCount_ = appBuffers < AppEndpointChannel::kBuffers ? AppEndpointChannel::kBuffers : appBuffers;
    // An absent value keeps its default and is no failure.
    return s == 1 || s == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : s;
}

NTSTATUS TwentyInputBspDevice::declareSupportedMessages() {
    for (uint32_t id : {577u, 578u, 579u, 585u, 586u, 587u, 588u, 591u, 592u, 593u, 590u, 589u, 598u, 594u, 595u,
                        596u, 597u, 646u, kImJxLsi}) {
        declareSupportedMessage(id);
    }
    declareSupportedMessage(vuvizuvivi::IM_CALLBACK_DEBUG);
    declareSupportedMessage(kCallbackJxLsi);
    declareSupportedMessage(vuvizuvivi::IM_ASIO_CALLBACK);
    return STATUS_SUCCESS;
}

// Only two messages are handled here; other ids go on to the shared handler.
NTSTATUS TwentyInputBspDevice::routeMessage(uint32_t id, const MessageArgs& a) {
    switch (id) {
    case vuvizuvivi::IM_HWCFG_GET_BSP_MTU: return handleGetBspMtu(a);
    case kImJxLsi: return onLsiMessage(a);
    default: return routeStandardMessage(id, a);
    }
}

// Builds a reply of four 32-bit words: the size 16, the message id, 0 and the packet size. The
// information count is zeroed first, so a refused request reports no data.
NTSTATUS TwentyInputBspDevice::handleGetBspMtu(const MessageArgs& a) {
    *a.information = 0;
    void* out = nullptr;
    size_t length = 0;
    const NTSTATUS s = WdfRequestRetrieveOutputBuffer(a.request, 16, &out, &length);
    // The retrieved buffer and the length stated with the message must both reach 16 before the
    // four words are written.
    if (!NT_SUCCESS(s) || length < 16 || a.outputLength < 16) {
        USBAUDIO_TRACE("IM_HWCFG_GET_BSP_MTU: reply of %zu bytes, %u needed\n", a.outputLength, 16u);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const ULONG outSize = pipeInfo_[kBulkOut].MaximumPacketSize;
    const ULONG inSize = pipeInfo_[kBulkIn].MaximumPacketSize;
    auto* reply = static_cast<uint8_t*>(out);
    writeU32(reply, 16);
    writeU32(reply + 4, vuvizuvivi::IM_HWCFG_GET_BSP_MTU);
    writeU32(reply + 8, 0);
    // The smaller packet size holds for both directions: 512 out and 1024 in gives 512.
    writeU32(reply + 12, outSize < inSize ? outSize : inSize);
    *a.information = 16;
    return STATUS_SUCCESS;
}

// ---- prepare, configuration and power ----

NTSTATUS TwentyInputBspDevice::prepareHardware() {
    // A failing step ends the sequence with its status. Only the idle client at the end may fail
    // without failing the whole preparation.
    NTSTATUS s = createQueues();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = BspPortDevice::prepareHardware();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("message-port prepare: 0x%08x\n", static_cast<unsigned>(s));
        return s;
    }
    // Comes before the idle client is started, because this thread carries out the stream starts
    // that are queued.
    s = startControlThread();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = startReaderThread();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = configureBulkInReader();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = startWriterThread();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (idleClient_) {
        // Holds the same lock as recover, so this start cannot fall in the middle of the
        // recovery's stops or restarts.
        clientLock_.acquire();
        const NTSTATUS f = idleClient_->startFaux();
        clientLock_.release();
        if (!NT_SUCCESS(f)) {
            USBAUDIO_TRACE("idle client not started: 0x%08x\n", static_cast<unsigned>(f));
        }
    }
    return STATUS_SUCCESS;
}

// The idle client exists only if ShouldIFaux was read as nonzero, so the registry must be loaded
// first. A repeated set-up keeps the client already made.
NTSTATUS TwentyInputBspDevice::setUpIsochronousEngine() {
    const NTSTATUS s = UsbDeviceBase::setUpIsochronousEngine();
    if (NT_SUCCESS(s) && faux_ != 0 && !idleClient_) {
        idleClient_ = new FauxClient(this, kCaptureChannels, kPlaybackChannels);
        if (!idleClient_) {
            USBAUDIO_TRACE("no idle client\n");
        }
    }
    return s;
}

// Selects setting 0 of interface 0 and setting 1 of interface 1, then parses their endpoints and
// records their pipes. Each way out after the allocation has to free the pair array.
NTSTATUS TwentyInputBspDevice::parseStreamingEndpoints() {
    if (!config_) {
        USBAUDIO_TRACE("no configuration descriptor\n");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usbDevice_);
    // The unit has two interfaces; with fewer there is nothing to select
    // (more stay at their first setting).
    if (count < 2) {
        USBAUDIO_TRACE("%u interfaces, two needed\n", count);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* pairs = static_cast<WDF_USB_INTERFACE_SETTING_PAIR*>(
        ExAllocatePoolWithTag(PagedPool, count * sizeof(WDF_USB_INTERFACE_SETTING_PAIR), kPoolTag));
    if (!pairs) {
        USBAUDIO_TRACE("no memory for the interface pairs\n");
        return STATUS_NO_MEMORY;
    }
    // This allocation call does not clear its memory. There is room for count entries, but only
    // the first two are filled in and passed on.
    std::memset(pairs, 0, count * sizeof(WDF_USB_INTERFACE_SETTING_PAIR));
    pairs[0].UsbInterface = WdfUsbTargetDeviceGetInterface(usbDevice_, 0);
    pairs[0].SettingIndex = 0;
    pairs[1].UsbInterface = WdfUsbTargetDeviceGetInterface(usbDevice_, 1);
    pairs[1].SettingIndex = 1;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 2, pairs);
    NTSTATUS s = WdfUsbTargetDeviceSelectConfig(usbDevice_, WDF_NO_OBJECT_ATTRIBUTES, &p);
    if (NT_SUCCESS(s)) {
        // Interface 1 gets its setting once more on its own; if this fails, the whole set-up fails
        // just as if the configuration had been refused.
        s = selectSetting(pairs[1].UsbInterface, 1);
        if (!NT_SUCCESS(s)) {
            USBAUDIO_TRACE("interface 1 setting 1 not selected again: 0x%08x\n", static_cast<unsigned>(s));
        }
    } else {
        USBAUDIO_TRACE("configuration not selected: 0x%08x\n", static_cast<unsigned>(s));
    }
    if (!NT_SUCCESS(s)) {
        ExFreePoolWithTag(pairs, kPoolTag);
        return s;
    }
    parseEndpoints(0, 1);
    const NTSTATUS result = parseEndpoints(1, 0);
    // Comes after the selection, since the framework has pipes for these settings only then. A
    // pipe that recordPipe declines is traced and skipped, and does not change the result.
    for (UCHAR i = 0; i < 2; ++i) {
        forEachPipe(pairs[i].UsbInterface, [&](WDFUSBPIPE pipe, const WDF_USB_PIPE_INFORMATION& info) {
            if (!recordPipe(pipe, info)) {
                USBAUDIO_TRACE("pipe of type %d skipped\n", static_cast<int>(info.PipeType));
            }
        });
    }
    ExFreePoolWithTag(pairs, kPoolTag);
    return result;
}

// The base class powers up first and the bulk IN reader second; d0Exit undoes this in reverse
// order. The bulk IN pipe must have been recorded by now, or the power-up fails.
NTSTATUS TwentyInputBspDevice::d0Entry(WDF_POWER_DEVICE_STATE previous) {
    BspPortDevice::d0Entry(previous);
    if (!pipes_[kBulkIn]) {
        USBAUDIO_TRACE("no bulk IN pipe at D0 entry\n");
        return STATUS_UNSUCCESSFUL;
    }
    const NTSTATUS s = startBulkIn();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("bulk IN not started: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

NTSTATUS TwentyInputBspDevice::d0Exit(WDF_POWER_DEVICE_STATE target) {
    if (pipes_[kBulkIn]) {
        stopBulkIn();
    } else {
        USBAUDIO_TRACE("no bulk IN pipe at D0 exit\n");
    }
    return BspPortDevice::d0Exit(target);
}

// A stream message is answered with success and no data, the six AVStream codes go to the shared
// handler, and other codes are refused.
NTSTATUS TwentyInputBspDevice::internalDeviceControl(ULONG code, const MessageArgs& a) {
    *a.information = 0;
    switch (code) {
    case devicecontrol::JX_IOCTL_MESSAGE:
        USBAUDIO_TRACE("stream message on the internal path ignored\n");
        return STATUS_SUCCESS;
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
        return routeStandardInternal(code, a);
    default:
        USBAUDIO_TRACE("internal code 0x%08x refused\n", static_cast<unsigned>(code));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// ---- starts, stops and the control thread ----

NTSTATUS TwentyInputBspDevice::sendStreamSwitch(bool on) {
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    // 0x40 marks a vendor request to the device in the host-to-device direction. There is no data
    // stage, so on or off travels in wValue alone.
    setup.Packet.bm.Byte = 0x40;
    setup.Packet.bRequest = 2;
    setup.Packet.wValue.Value = on ? 1 : 0;
    setup.Packet.wIndex.Value = 0;
    setup.Packet.wLength = 0;
    return controlTransfer(&setup, nullptr);
}

// The caller holds streamLock_, which guards the queue and its two indices. New work goes into the
// slot at head plus count, wrapped by kWorkSlots, so the oldest entry stays at queueHead_.
void TwentyInputBspDevice::queueWork(StreamWork w) {
    // Starts and stops alternate, so a full queue cannot happen; were it
    // full, the newest pair would cancel out anyway.
    if (queueCount_ < kWorkSlots) {
        queue_[(queueHead_ + queueCount_++) % kWorkSlots] = w;
    }
    work_.set();
}

// Only the first of overlapping starts queues work: two clients bring references_ to 1 and then 2,
// but cause a single Start. Success means the request was counted; a later failure in the control
// thread is only traced.
NTSTATUS TwentyInputBspDevice::startStreaming() {
    streamLock_.acquire();
    if (references_++ == 0) {
        // Done before the work is queued and under the same lock, so the control thread cannot
        // start the engine with lengths from the previous run.
        resetForStart();
        queueWork(StreamWork::Start);
    }
    streamLock_.release();
    return STATUS_SUCCESS;
}

NTSTATUS TwentyInputBspDevice::stopStreaming(bool lockHeld) {
    if (!lockHeld) {
        streamLock_.acquire();
    }
    // Only the stop that takes the count from 1 to 0 queues work. A surplus stop at 0 is ignored,
    // where a plain decrement would spoil the count for the next start.
    if (references_ > 0 && --references_ == 0) {
        queueWork(StreamWork::Stop);
    }
    if (!lockHeld) {
        streamLock_.release();
    }
    return STATUS_SUCCESS;
}

// Empties the queue in order. It runs in the control thread, directly or through recover, and in
// the destructor after that thread has ended, so these runs do not overlap.
void TwentyInputBspDevice::runQueuedWork() {
    for (;;) {
        streamLock_.acquire();
        // Cleared under the lock and before the count is tested. Work queued later sets the event
        // again, so no wake-up is lost.
        work_.clear();
        if (queueCount_ == 0) {
            streamLock_.release();
            return;
        }
        const StreamWork w = queue_[queueHead_];
        queueHead_ = (queueHead_ + 1) % kWorkSlots;
        --queueCount_;
        // Dropped before the transfer, so clients can queue further starts and stops while it
        // runs.
        streamLock_.release();
        if (w == StreamWork::Start) {
            // The device is switched on before the engine starts, and for a stop the engine ends
            // before the device is switched off. If the stream-on request fails, the engine is
            // started all the same.
            const NTSTATUS on = sendStreamSwitch(true);
            if (!NT_SUCCESS(on)) {
                USBAUDIO_TRACE("stream-on request: 0x%08x\n", static_cast<unsigned>(on));
            }
            const NTSTATUS s = UsbDeviceBase::startStreaming();
            if (!NT_SUCCESS(s)) {
                USBAUDIO_TRACE("stream start: 0x%08x\n", static_cast<unsigned>(s));
            }
        } else {
            // Names the base class explicitly: this class's own stopStreaming only counts and
            // queues, and would not stop the engine.
            UsbDeviceBase::stopStreaming(false);
            const NTSTATUS off = sendStreamSwitch(false);
            atomicStore(lastStreamOff_, off);
            if (!NT_SUCCESS(off)) {
                USBAUDIO_TRACE("stream-off request: 0x%08x\n", static_cast<unsigned>(off));
            }
        }
    }
}

// Stops the clients that are running, waits, and starts just those again; the running array
// carries the choice across the pause. It must run in the control thread, because it sleeps and
// drains the queue itself.
void TwentyInputBspDevice::recover() {
    AudioClient* clients[3] = {asioClient_, avstreamClient_, idleClient_};
    bool running[3]{};
    clientLock_.acquire();
    for (int i = 0; i < 3; ++i) {
        running[i] = clients[i] && clients[i]->isRunning();
        if (running[i]) {
            clients[i]->stop();
        }
    }
    clientLock_.release();
    // The control thread is busy in this very method, so the Stop queued by the clients has to be
    // run here. Left in the queue, it would be reached only after the restart.
    runQueuedWork();
    atomicStore(streamState_, static_cast<uint32_t>(StreamIdle));
    USBAUDIO_TRACE("stream recovery: %u pauses\n", static_cast<unsigned>(engineRecoveryDelay_));
    // One pause is 500000 units of 100 ns, or 50 ms. An engineRecoveryDelay_ of 20 thus waits
    // about one second, and 0 does not wait.
    for (uint32_t i = 0; i < engineRecoveryDelay_; ++i) {
        LARGE_INTEGER pause;
        pause.QuadPart = -10000LL * 50;
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    clientLock_.acquire();
    for (int i = 0; i < 3; ++i) {
        if (running[i]) {
            clients[i]->start();
        }
    }
    // Quanta that completed before the stream went down may have set the event again. Clearing it
    // here keeps the control thread from starting a second recovery for the same failure.
    recovery_.clear();
    clientLock_.release();
    // Carries out the Start that the restarted clients have queued, before the ASIO openers are
    // told to reset.
    runQueuedWork();
    // Only the ASIO client has openers to tell.
    if (running[0]) {
        asioClient_->requestReset();
    }
}

// Thread entry point: the device object arrives as the context pointer. A system thread ends
// itself through PsTerminateSystemThread, so that call is made with or without a context.
void TwentyInputBspDevice::controlEntry(PVOID context) {
    if (context) {
        static_cast<TwentyInputBspDevice*>(context)->controlThread();
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS TwentyInputBspDevice::startControlThread() {
    // The thread takes its work from the queue under the stream lock, which
    // the isochronous set-up may not have made yet.
    if (!streamLock_.create()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The stop event has to be ready before the thread exists, as the thread waits on it straight
    // away.
    workers_[0].stop.init();
    const NTSTATUS s =
        PsCreateSystemThread(&workers_[0].thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, controlEntry, this);
    if (!NT_SUCCESS(s)) {
        workers_[0].thread = nullptr;
        USBAUDIO_TRACE("no control thread: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

NTSTATUS TwentyInputBspDevice::controlThread() {
    InterlockedExchange(&workers_[0].state, 1);
    // The order fixes the wait results below: STATUS_WAIT_0 is stop, STATUS_WAIT_1 is recovery,
    // and one more than that is queued work.
    PVOID objects[3] = {workers_[0].stop.object(), recovery_.object(), work_.object()};
    KWAIT_BLOCK waitBlocks[3]{};
    NTSTATUS last = STATUS_SUCCESS;
    for (;;) {
        LARGE_INTEGER timeout;
        // This is 100,000,000 units of 100 ns, or 10 s. The timeout starts afresh with each wait,
        // so notifiers are reaped only after ten seconds without an event.
        timeout.QuadPart = -10000LL * 10000;
        last = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, waitBlocks);
        if (last == STATUS_WAIT_0) {
            // Work still in the queue at this point is left for the destructor, which runs it once
            // the thread is gone.
            break;
        }
        if (last == STATUS_WAIT_1) {
            recover();
        } else if (last == STATUS_WAIT_1 + 1) {
            runQueuedWork();
        } else if (last == STATUS_TIMEOUT) {
            reapRetiredNotifiers(false);
        } else {
            USBAUDIO_TRACE("control thread wait: 0x%08x\n", static_cast<unsigned>(last));
            break;
        }
    }
    InterlockedExchange(&workers_[0].state, 2);
    return last;
}

// An empty capture packet is noted too: its playback packet then carries no
// frames, so no packet is sent over bytes this quantum did not encode.
void TwentyInputBspDevice::noteCapturePacketLength(uint32_t length) {
    // The FIFO keeps one byte unused, so its 193 bytes hold 48 lengths of 4 bytes. Writes are all
    // or nothing: with the FIFO full, the new length is dropped whole and later reads still begin
    // at the start of a length.
    outLengths_.write(4, reinterpret_cast<const uint8_t*>(&length));
}

uint32_t TwentyInputBspDevice::outPacketLength() {
    uint32_t v = 0;
    if (outLengths_.read(4, reinterpret_cast<uint8_t*>(&v)) == 4) {
        // Dividing first drops any partial frame, so the playback packet carries as many whole
        // frames as the capture packet did.
        return v / kCaptureFrameBytes * kPlaybackFrameBytes;
    }
    // With no noted length, the packet gets the nominal size for one millisecond. The
    // constructor's format gives 3 bytes times 48 frames times 2 channels, or 288 bytes; at 44100
    // Hz the fraction is cut and 264 remain.
    FloatingPointGuard fp;
    return static_cast<uint32_t>(format_.bytesPerSample * (format_.sampleRate / 1000.0f) * playbackChannels_);
}

// Called by startStreaming for the first reference only, with the stream lock held. It also gives
// the new run a full allowance of empty quanta.
void TwentyInputBspDevice::resetForStart() {
    outLengths_.flush();
    restartCountdown_ = kRestartCountdown;
}

// A quantum of 0 or 1 frames counts as empty. While streaming with restarts allowed,
// kRestartCountdown empty quanta are tolerated and the next one sets StreamFailure. Good quanta in
// between do not refill the countdown. The result is true only for the quantum that causes the
// failure.
bool TwentyInputBspDevice::watchQuantum(uint32_t frames) {
    const uint32_t state = atomicLoad(streamState_);
    if (frames <= 1) {
        if (state == StreamStreaming && allowStreamRestarts_ != 0) {
            if (restartCountdown_ > 0) {
                --restartCountdown_;
            } else {
                atomicStore(streamState_, static_cast<uint32_t>(StreamFailure));
                return true;
            }
        }
    } else if (state == StreamStarting) {
        // The first quantum with real frames ends the starting phase. Empty quanta before it cost
        // nothing, because the countdown runs only in the streaming state.
        atomicStore(streamState_, static_cast<uint32_t>(StreamStreaming));
        restartCountdown_ = kRestartCountdown;
    }
    return false;
}

NTSTATUS TwentyInputBspDevice::checkCapturePackets(TransferSlot* slot, bool) {
    if (!slot || !slot->in.urb) {
        return kNullArgument;
    }
    const URB_ISOCH_TRANSFER& u = *slot->in.urb;
    // Takes the length that each packet really delivered, in packet order; outPacketLength hands
    // the lengths out in that same order.
    for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
        noteCapturePacketLength(u.IsoPacket[i].Length);
    }
    return STATUS_SUCCESS;
}

NTSTATUS TwentyInputBspDevice::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    // No packet limit of its own: a packet is cut at the IN buffer only.
    return decodeWire(slot, block, kWire, 0xFFFFFFFFu, kChannelFrames);
}

// Handles one completed transfer from capture to playback. If decoding fails, no client runs and
// no playback is encoded, but the failure check at the end still takes place.
void TwentyInputBspDevice::processQuantum(TransferSlot* slot, bool hadError) {
    FloatingPointGuard fp;
    atomicAdd(quantumCount_, 1u);
    const uint32_t count = atomicLoad(quantumCount_);
    // Inactive unless ShouldIForceUnderflow is nonzero. Then quanta 5000, 10000 and so on are held
    // up by a busy wait that occupies the processor.
    if (forceUnderflow_ != 0 && count % 5000 == 0) {
        USBAUDIO_TRACE("forced underflow: quantum %u stalls for 1 s\n", count);
        KeStallExecutionProcessor(1000000);
    }
    // Cleared for each quantum, so a client that is stopped or writes nothing yields silence and
    // not a repeat of the previous quantum.
    std::memset(asioPlayback_, 0, sizeof asioPlayback_);
    std::memset(avPlayback_, 0, sizeof avPlayback_);
    std::memset(avDevicePlayback_, 0, sizeof avDevicePlayback_);
    std::memset(devicePlayback_, 0, sizeof devicePlayback_);
    AudioBlock& block = block_;
    // The block is a member and keeps its values between quanta, so its counts and pointers are
    // reset before the capture buffers are attached.
    block = AudioBlock{};
    for (uint32_t c = 0; c < kCaptureChannels; ++c) {
        block.capture[c] = deviceCapture_[c];
    }
    if (NT_SUCCESS(decodeCapture(slot, &block))) {
        const uint32_t frames = block.frames;
        // The return value is not needed, because the stream state is read again at the end of
        // this method.
        watchQuantum(frames);
        recordTimingEntry(slot, &block);
        // Has to come before encodePlayback, so that this quantum's capture lengths are in the
        // FIFO by the time the playback packets are built.
        checkCapturePackets(slot, hadError);

        // Takes one client through a quantum: capture to the client's rate, the client's own
        // processing, playback back to the device rate. The argument first selects the converters,
        // from 0 for ASIO and from 10 for AVStream, so the two clients do not share any. A client
        // that is not running leaves its buffers cleared.
        const auto run = [&](AudioClient* client, uint32_t first, uint8_t (*capture)[kChannelBytes + 8],
                             uint8_t (*playback)[kChannelBytes + 8], uint8_t (*deviceRate)[kChannelBytes]) {
            if (!client || !client->isRunning()) {
                return false;
            }
            uint32_t converted = 0;
            for (uint32_t pair = 0; pair < kCaptureChannels / 2; ++pair) {
                uint32_t n = 0;
                if (SampleRateConverter* c = captureConverter(first + pair)) {
                    c->convert(deviceCapture_[2 * pair], deviceCapture_[2 * pair + 1], frames, capture[2 * pair],
                               capture[2 * pair + 1], n);
                }
                // The client is given the frame count of the last pair. The pairs are all fed the
                // same number of device frames; a pair without a converter counts as zero.
                converted = n;
            }
            AudioBlock b{};
            b.frames = converted;
            for (uint32_t c = 0; c < kCaptureChannels; ++c) {
                b.capture[c] = capture[c];
            }
            b.playback[0] = playback[0];
            b.playback[1] = playback[1];
            const bool more = client->processQuantum(&b);
            // Playback must come out as exactly the number of frames captured, whatever the
            // client's rate, so that output keeps pace with the device. This is done even if the
            // client answered false.
            if (FixedFrameConverter* c = playbackConverter(first)) {
                c->convertExact(playback[0], playback[1], b.frames, deviceRate[0], deviceRate[1], frames);
            }
            return more;
        };
        // The ASIO path writes the device playback whatever its client
        // answers; the AVStream path is mixed in only when it asks.
        run(asioClient_, 0, asioCapture_, asioPlayback_, devicePlayback_);
        if (avstreamClient_ && avstreamClient_->isRunning()) {
            AudioClient* av = avstreamClient_;
            if (run(av, 10, avCapture_, avPlayback_, avDevicePlayback_)) {
                for (uint32_t c = 0; c < kPlaybackChannels; ++c) {
                    // The gain is stored in decibels and converted for each channel; a nonzero
                    // renderMute_ entry mutes that channel. Mixing adds to the ASIO playback
                    // already in the buffer, so the ASIO run has to come first.
                    mixWithGain(devicePlayback_[c], avDevicePlayback_[c], 24, frames,
                                decibelsToGain(static_cast<int32_t>(renderGain_[c])), renderMute_[c] != 0);
                }
            }
        }
        // The playback block uses the captured frame count, which matches what both conversions
        // above produced.
        block.frames = frames;
        block.playback[0] = devicePlayback_[0];
        block.playback[1] = devicePlayback_[1];
        encodePlayback(slot, &block);
        advanceTimingRing();
    }
    // Only signals the control thread: recover sleeps and waits for transfers, which must not hold
    // up the handling of a quantum.
    if (atomicLoad(streamState_) == StreamFailure) {
        recovery_.set();
    }
}

}  // namespace usbaudio
