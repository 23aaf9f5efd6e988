/*
 * Runs a USB audio and MIDI unit whose streams are switched on and off by a control thread instead
 * of in the caller's context. startStreaming and stopStreaming count references under streamLock_,
 * signal a request event and answer STATUS_PENDING; controlLoop serves the event, changes the
 * alternate settings of interfaces 2 and 1, and sets a done event on which the message handlers
 * wait. The same thread serves MIDI input and output work. On the quantum path, outLengths_
 * carries packet lengths from capture to playback. prepareHardware has to come first, since it
 * creates the FIFO, the events and the thread.
 */
#include "drivers/usbaudio/KasmoDevice.h"

#include "UsbAudioSupport.h"

#include <cstring>

#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"
#include "drivers/usbaudio/FamilyQuantum.h"

namespace usbaudio {

using namespace vuvizuvivi;

KasmoDevice::KasmoDevice(WDFDEVICE device) : UsbMidiDevice(device) {
    format_ = AudioFormat{48000.0f, 1, 24, 0, 4, {1, 1, 0}};
    captureChannels_ = kChannels;
    playbackChannels_ = kChannels;
    // Both values start equal. handleAudioSetPpq later stores into configuredPpq_ alone, so the
    // two can differ while a stream runs.
    configuredPpq_ = 2;
    activePpq_ = 2;
}

KasmoDevice::~KasmoDevice() {
    // The control thread goes before anything it uses.
    endControlThread(1000);
    // The engine's quantum work uses this class's methods and outLengths_, so it is released
    // before the FIFO. ~MessageDevice releases the engine again, but by then the members of this
    // class no longer exist.
    releaseIsochronousEngine();
    outLengths_.release();
}

NTSTATUS KasmoDevice::loadRegistryParameters() {
    const NTSTATUS s = MessageDevice::loadRegistryParameters();
    // A status of 1 passes NT_SUCCESS yet differs from STATUS_SUCCESS, which is 0, so a caller
    // testing for equality would take it for a failure. Other values, errors included, go back
    // unchanged.
    return s == 1 ? STATUS_SUCCESS : s;
}

NTSTATUS KasmoDevice::declareSupportedMessages() {
    // imMessage refuses an id that testSupportedMessage does not accept before routeMessage sees
    // it, so a handler is reachable by message only once its id has been declared.
    for (uint32_t id : {519u, 577u, 578u, 579u, 585u, 586u, 587u, 588u, 590u, 589u, 591u, 592u, 593u, 598u, 594u,
                        595u, 596u, 597u}) {
        declareSupportedMessage(id);
    }
    declareSupportedMessage(2);
    declareSupportedMessage(3);
    return STATUS_SUCCESS;
}

NTSTATUS KasmoDevice::routeMessage(uint32_t id, const MessageArgs& a) {
    if (id == 0xF0000000u) {
        *a.information = 0;
        return STATUS_SUCCESS;
    }
    return routeStandardMessage(id, a);
}

// ---- prepare ----

NTSTATUS KasmoDevice::prepareHardware() {
    // MessageDevice::prepareHardware also calls createQueues but drops the status, so this earlier
    // call is the one that can end the preparation.
    NTSTATUS s = createQueues();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = UsbMidiDevice::prepareHardware();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("prepare failed: 0x%08x\n", static_cast<unsigned>(s));
        return s;
    }
    // The size is 48 * 4 + 4 = 196 at high speed and 6 * 4 + 4 = 28 otherwise. A failed create
    // does not end the preparation: fifoReady_ stays false, the quantum path then passes a null
    // FIFO and startOnThread skips the flush.
    fifoReady_ = outLengths_.create((highSpeed_ ? 48 : 6) * 4 + 4);
    if (!midiInputRing_.isValid() && !midiInputRing_.init(kMidiRingBytes)) {
        return STATUS_UNSUCCESSFUL;
    }
    // The unit's clock, for the log only.
    for (UCHAR request : {UCHAR{1}, UCHAR{2}}) {
        uint8_t buffer[100]{};
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        // 0xA1 is a class request to an interface with data towards the host. The two answers, 4
        // and 14 bytes, fit the buffer, and the status is ignored, so a unit that refuses them is
        // still prepared.
        setup.Packet.bm.Byte = 0xA1;
        setup.Packet.bRequest = request;
        setup.Packet.wValue.Value = 0x0100;
        setup.Packet.wIndex.Value = 0x1001;
        setup.Packet.wLength = request == 1 ? 4 : 14;
        controlTransfer(&setup, buffer);
    }
    s = selectConfiguration();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("configuration not selected: 0x%08x\n", static_cast<unsigned>(s));
    }
    // The thread comes after the base preparation and the FIFO because startOnThread uses both as
    // soon as a start request is signalled.
    s = createControlThread();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    return configureMidiInReader();
}

NTSTATUS KasmoDevice::createControlThread() {
    // The events are initialised before the thread exists, since controlLoop collects their wait
    // objects as its first step.
    workers_[0].stop.init();
    startRequest_.init();
    startDone_.init();
    stopRequest_.init();
    stopDone_.init();
    const NTSTATUS s = PsCreateSystemThread(&workers_[0].thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                            controlThreadEntry, this);
    if (!NT_SUCCESS(s)) {
        // A null handle tells endWorker and the destructor that there is no thread to stop or
        // close.
        workers_[0].thread = nullptr;
        USBAUDIO_TRACE("no control thread: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

NTSTATUS KasmoDevice::createQueues() {
    const NTSTATUS s = UsbMidiDevice::createQueues();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("queues not created: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

NTSTATUS KasmoDevice::d0Entry(WDF_POWER_DEVICE_STATE previous) {
    UsbMidiDevice::d0Entry(previous);
    resetMidiState();
    if (midiOut_) {
        WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(midiOut_));
    }
    if (!midiIn_) {
        return STATUS_UNSUCCESSFUL;
    }
    // The input target's status becomes the result of the power-up, whereas a failed start of the
    // output target above goes unreported.
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(midiIn_));
}

NTSTATUS KasmoDevice::d0Exit(WDF_POWER_DEVICE_STATE target) {
    if (midiIn_) {
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(midiIn_), WdfIoTargetCancelSentIo);
    } else {
        USBAUDIO_TRACE("no MIDI input pipe to stop\n");
    }
    // Writes in flight end within their time-out; polled on the clock.
    for (int i = 0; i < 100 && outstandingMidiWrites() != 0; ++i) {
        LARGE_INTEGER ms;
        // Negative times are relative and count 100 ns units: 10000 * 50 is 50 ms, so 100 rounds
        // wait about 5 seconds at least before going on with writes still outstanding.
        ms.QuadPart = -10000LL * 50;
        KeDelayExecutionThread(KernelMode, FALSE, &ms);
    }
    // A chunk sent on by a completion has no time-out: what the unit still
    // holds is cancelled, and nothing more goes out until D0 again.
    stopMidiOutput();
    return UsbMidiDevice::d0Exit(target);
}

NTSTATUS KasmoDevice::parseStreamingEndpoints() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The streaming endpoints of interfaces 2 and 1 (the unit may carry its
    // playback endpoint on either), then the MIDI interface's.
    parseEndpoints(2, 1);
    // parseEndpoints keeps what an earlier call found unless the new setting has an endpoint of
    // the same kind, so interface 1 wins over interface 2 when both carry one. The status of the
    // last call is the result.
    parseEndpoints(1, 1);
    return parseEndpoints(3, 1);
}

NTSTATUS KasmoDevice::selectAtSettingZero(UCHAR interfaces) {
    WDF_USB_INTERFACE_SETTING_PAIR pairs[16]{};
    UCHAR count = interfaces < 16 ? interfaces : 16;
    for (UCHAR i = 0; i < count; ++i) {
        pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
        pairs[i].SettingIndex = 0;
        if (!pairs[i].UsbInterface) {
            // A count of 0 also ends the loop, and the parameters are then built without a pair
            // array. A partly filled array is never passed on.
            count = 0;  // no interface objects before the first selection: all at setting 0 anyway
        }
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, count, count ? pairs : nullptr);
    return WdfUsbTargetDeviceSelectConfig(usbDevice_, WDF_NO_OBJECT_ATTRIBUTES, &p);
}

NTSTATUS KasmoDevice::selectConfiguration() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS s = selectAtSettingZero(WdfUsbTargetDeviceGetNumInterfaces(usbDevice_));
    if (!NT_SUCCESS(s)) {
        return s;
    }
    for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
        WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
        forEachPipe(itf, [&](WDFUSBPIPE pipe, const WDF_USB_PIPE_INFORMATION& info) {
            // Bulk pipes are the MIDI pipes here.
            if (info.PipeType == WdfUsbPipeTypeBulk) {
                // Bit 7 of a USB endpoint address gives the direction, set for input: 0x81 goes to
                // midiIn_ and 0x01 to midiOut_. With several bulk pipes in one direction the last
                // one visited is kept.
                const bool in = (info.EndpointAddress & 0x80) != 0;
                (in ? midiIn_ : midiOut_) = pipe;
                (in ? midiInInfo_ : midiOutInfo_) = info;
            } else {
                recordPipe(pipe, info);
            }
        });
    }
    return s;
}

// Selects the configuration with a setting for each listed interface. With interfaces 4,
// firstStreaming 1 and streaming true, interface index 0 gets setting 0 and indexes 1 to 3 get
// setting 1. If the unit reports just 3 interfaces, a streaming request is refused before anything
// is selected, while an idle one goes ahead with 3 pairs.
NTSTATUS KasmoDevice::selectByPairs(UCHAR interfaces, UCHAR firstStreaming, bool streaming, bool allInterfaces) {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    WDF_USB_INTERFACE_SETTING_PAIR pairs[8]{};
    const UCHAR reported = WdfUsbTargetDeviceGetNumInterfaces(usbDevice_);
    const UCHAR wanted = interfaces < 8 ? interfaces : 8;
    UCHAR count = reported < wanted ? reported : wanted;
    for (UCHAR i = 0; i < count; ++i) {
        pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
        pairs[i].SettingIndex = streaming && i >= firstStreaming ? 1 : 0;
        if (!pairs[i].UsbInterface) {
            if (streaming) {
                return STATUS_INVALID_DEVICE_REQUEST;
            }
            count = 0;  // no interface objects before the first selection: all at setting 0 anyway
        }
    }
    if (streaming && count < wanted) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, count, count ? pairs : nullptr);
    const NTSTATUS s = WdfUsbTargetDeviceSelectConfig(usbDevice_, WDF_NO_OBJECT_ATTRIBUTES, &p);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (!streaming) {
        // The pipes recorded for streaming do not survive the new selection, so the pointers are
        // cleared.
        pipes_[kIsoIn] = nullptr;
        pipes_[kIsoOut] = nullptr;
        return s;
    }
    const UCHAR recorded = allInterfaces ? WdfUsbTargetDeviceGetNumInterfaces(usbDevice_) : count;
    for (UCHAR i = 0; i < recorded; ++i) {
        forEachPipe(WdfUsbTargetDeviceGetInterface(usbDevice_, i),
                    [&](WDFUSBPIPE pipe, const WDF_USB_PIPE_INFORMATION& info) { recordPipe(pipe, info); });
    }
    return s;
}

NTSTATUS KasmoDevice::selectStreamingSettings() {
    NTSTATUS s = STATUS_SUCCESS;
    for (UCHAR number : {UCHAR{2}, UCHAR{1}}) {
        WDFUSBINTERFACE itf = nullptr;
        for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
            WDFUSBINTERFACE candidate = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
            // Interfaces are matched by descriptor number, because the framework's index need not
            // equal it. Both numbers have to be found, or the stream start fails.
            if (WdfUsbInterfaceGetInterfaceNumber(candidate) == number) {
                itf = candidate;
            }
        }
        if (!itf) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        s = selectSetting(itf, 1);
        if (!NT_SUCCESS(s)) {
            return s;
        }
        recordIsoPipes(itf, false);
    }
    return s;
}

void KasmoDevice::recordIsoPipes(WDFUSBINTERFACE itf, bool skipIn) {
    for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
        WDF_USB_PIPE_INFORMATION info;
        WDF_USB_PIPE_INFORMATION_INIT(&info);
        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(itf, k, &info);
        if (!pipe || info.PipeType != WdfUsbPipeTypeIsochronous || (skipIn && (info.EndpointAddress & 0x80))) {
            continue;
        }
        // The framework's check that a transfer is a multiple of the maximum packet size is
        // switched off per pipe object. Selecting a setting creates new pipe objects, so this is
        // repeated whenever pipes are recorded.
        WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        recordPipe(pipe, info);
    }
}

// Puts interfaces 2 and 1 back to setting 0. An interface that is not found is skipped, and the
// result is the status of the last selection made.
NTSTATUS KasmoDevice::selectZeroBandwidthSettings() {
    NTSTATUS s = STATUS_SUCCESS;
    for (UCHAR number : {UCHAR{2}, UCHAR{1}}) {
        for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
            WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
            if (WdfUsbInterfaceGetInterfaceNumber(itf) == number) {
                s = selectSetting(itf, 0);
            }
        }
    }
    return s;
}

// ---- start and stop ----

// Every start is counted when it is answered, a pending one included, so
// two clients starting while idle hold two references and a stop that
// comes before the thread's start leaves nothing running.
NTSTATUS KasmoDevice::startStreaming() {
    if (avstreamClient_ && defeatsOutputReposition()) {
        avstreamClient_->setDefeat2ChannelOutputReposition(1);
    }
    streamLock_.acquire();
    NTSTATUS s;
    // Three cases: with a running stream the count rises and the answer is immediate. The first
    // start while idle sets the request and is pending. A second start before the thread gets to
    // it raises the count to 2, sets no new request and waits for the same done event.
    if (atomicLoad(streamState_) != StreamIdle && !startQueued_) {
        ++startCount_;
        s = STATUS_SUCCESS;
    } else {
        ++startCount_;
        if (!startQueued_) {
            startQueued_ = true;
            // Cleared before the request is set; otherwise a waiter could see the completion of an
            // earlier start.
            startDone_.clear();
            startRequest_.set();
        }
        s = STATUS_PENDING;
    }
    streamLock_.release();
    return s;
}

// The base stop runs with streamLock_ held, by this method or by the caller when lockHeld is true.
// Once the count is 0, the rest is left to the control thread and the answer is pending; with
// references left, the base status goes back.
NTSTATUS KasmoDevice::stopStreaming(bool lockHeld) {
    if (!lockHeld) {
        streamLock_.acquire();
    }
    NTSTATUS s = UsbDeviceBase::stopStreaming(true);
    if (startCount_ == 0) {
        stopDone_.clear();
        stopRequest_.set();
        s = STATUS_PENDING;
    }
    if (!lockHeld) {
        streamLock_.release();
    }
    return s;
}

void KasmoDevice::startOnThread() {
    if (avstreamClient_ && defeatsOutputReposition()) {
        avstreamClient_->setDefeat2ChannelOutputReposition(1);
    }
    streamLock_.acquire();
    // From here on a new start may queue a request again. A start arriving earlier is already
    // covered by startCount_, which is read under the same lock.
    startQueued_ = false;
    const bool wanted = startCount_ > 0 && atomicLoad(streamState_) == StreamIdle;
    if (wanted && fifoReady_) {
        // Lengths left from the previous stream would size the first playback packets of the new
        // one.
        outLengths_.flush();
    }
    streamLock_.release();
    if (!wanted) {
        return;  // stopped again before the thread came to it
    }
    NTSTATUS s = selectStreamingSettings();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("streaming settings not selected: 0x%08x\n", static_cast<unsigned>(s));
        return;
    }
    s = UsbDeviceBase::startStreaming();
    // The base start counts a reference: the request already holds its own.
    streamLock_.acquire();
    // With two clients waiting the count is 2, the base makes it 3, and this brings it back to 2,
    // one for each later stop.
    if (startCount_ > 0) {
        --startCount_;
    }
    streamLock_.release();
    USBAUDIO_TRACE("stream start on the control thread: 0x%08x\n", static_cast<unsigned>(s));
}

void KasmoDevice::stopOnThread() {
    streamLock_.acquire();
    const bool idle = startCount_ == 0;
    streamLock_.release();
    if (!idle) {
        return;  // started again meanwhile
    }
    // The URBs of the stopped stream come back before the bandwidth goes.
    for (int i = 0; i < 2000 && engine_.outstandingUrbs() > 0; ++i) {
        LARGE_INTEGER ms;
        ms.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &ms);
    }
    selectZeroBandwidthSettings();
}

void KasmoDevice::controlThreadEntry(PVOID context) {
    if (context) {
        static_cast<KasmoDevice*>(context)->controlThread();
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS KasmoDevice::controlThread() {
    // The position in this list is the index serveControlEvent receives: 0 for MIDI input, 1 for
    // MIDI output. Keep the two in step.
    return controlLoop({&midiInputWork_, &midiOutputWork_}, 5000, true);
}

void KasmoDevice::serveControlEvent(size_t index) {
    if (index == 0) {
        // Cleared before the work runs, so that work signalled in the meantime wakes the thread
        // once more.
        midiInputWork_.clear();
        runMidiInputWork();
    } else {
        midiOutputWork_.clear();
        runMidiOutputWork();
    }
}

// Waits for the stop, start and stop-stream events in slots 0 to 2 and the caller's events from
// slot 3. Start and stop work is serialised by running on this one thread. A time-out just begins
// another round; the stop event or an unexpected status ends the loop.
NTSTATUS KasmoDevice::controlLoop(std::initializer_list<KernelEvent*> events, uint32_t timeoutMs,
                                  bool saveStatistics) {
    InterlockedExchange(&workers_[0].state, 1);
    PVOID objects[8] = {workers_[0].stop.object(), startRequest_.object(), stopRequest_.object()};
    ULONG count = 3;
    for (KernelEvent* e : events) {
        if (count < 8) {
            // The array has room for five caller events, and further ones are dropped.
            objects[count++] = e->object();
        }
    }
    // The kernel needs wait blocks from the caller when a thread waits for more than three
    // objects.
    KWAIT_BLOCK waitBlocks[8]{};
    NTSTATUS last = STATUS_SUCCESS;
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000LL * timeoutMs;
        last = KeWaitForMultipleObjects(count, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, waitBlocks);
        if (last == STATUS_WAIT_0) {
            break;
        }
        if (last == STATUS_WAIT_1) {
            // Cleared before the work: a request that comes meanwhile is
            // served by another round.
            startRequest_.clear();
            startOnThread();
            startDone_.set();
        } else if (last == STATUS_WAIT_1 + 1) {
            stopRequest_.clear();
            stopOnThread();
            stopDone_.set();
            // The statistics are written after stopDone_ is set, so the waiting client is not held
            // up by the registry.
            if (saveStatistics) {
                saveRegistryStatistics();
            }
        } else if (last >= STATUS_WAIT_1 + 2 && last < STATUS_WAIT_0 + static_cast<NTSTATUS>(count)) {
            // Slot 3 becomes index 0 and slot 4 becomes index 1.
            serveControlEvent(static_cast<size_t>(last - (STATUS_WAIT_1 + 2)));
        } else if (last != STATUS_TIMEOUT) {
            break;
        }
    }
    // State 2 is what ~MessageDevice polls for before it closes the thread handle.
    InterlockedExchange(&workers_[0].state, 2);
    return last;
}

// Turns a pending start or stop into a final status by waiting up to five times one second.
// Success means that the thread has served the request; statuses other than pending pass straight
// through.
NTSTATUS KasmoDevice::waitDone(KernelEvent& done, NTSTATUS status) {
    if (status != STATUS_PENDING) {
        return status;
    }
    for (int i = 0; i < 5; ++i) {
        if (done.wait(1000)) {
            return STATUS_SUCCESS;
        }
    }
    return STATUS_TIMEOUT;
}

NTSTATUS KasmoDevice::handleAsioStart(const MessageArgs& a) {
    // The base handler has released clientLock_ by the time it returns, so other clients are not
    // blocked during the wait.
    return waitDone(startDone_, MessageDevice::handleAsioStart(a));
}

NTSTATUS KasmoDevice::handleAsioStop(const MessageArgs& a) {
    return waitDone(stopDone_, MessageDevice::handleAsioStop(a));
}

NTSTATUS KasmoDevice::handleAvsmStart(const MessageArgs& a) {
    return waitDone(startDone_, MessageDevice::handleAvsmStart(a));
}

NTSTATUS KasmoDevice::handleAvsmStop(const MessageArgs& a) {
    return waitDone(stopDone_, MessageDevice::handleAvsmStop(a));
}

// Toggles under the client lock, and waits as the start and stop messages
// do: the count stays balanced and nobody is left with a pending answer.
NTSTATUS KasmoDevice::handleGenericDebug(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    clientLock_.acquire();
    // The count is tested too, because a queued start has raised it while the state is still idle.
    const bool idle = atomicLoad(streamState_) == StreamIdle && startCount_ == 0;
    const NTSTATUS t = idle ? startStreaming() : stopStreaming(false);
    clientLock_.release();
    waitDone(idle ? startDone_ : stopDone_, t);
    return a.inputLength < 16 ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
}

NTSTATUS KasmoDevice::handleAsioGetLatencies(const MessageArgs& a) {
    *a.information = 0;
    if (!asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    void* out = nullptr;
    s = WdfRequestRetrieveOutputBuffer(a.request, kHeaderSize, &out, nullptr);
    if (!NT_SUCCESS(s) || a.outputLength < 20) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    FloatingPointGuard fp;
    const float r = static_cast<float>(asioClient_->effectiveSampleRate());
    const bool idle = atomicLoad(streamState_) == StreamIdle;
    const uint32_t configured = atomicLoad(configuredPpq_);
    // An idle device reports with the configured value the next stream would use, a running one
    // with the value in use.
    const uint32_t q = idle ? configured : activePpq_;
    const uint32_t b = AsioClient::bufferFramesForIndex(q);
    const uint32_t u = idle ? (highSpeed_ ? 3 : (configured == 1 ? 6 : 4)) : engine_.slotsInUse();
    float input = 0;
    float output = 0;
    latencies(r, b, u, q, &input, &output);
    auto* reply = static_cast<uint8_t*>(out);
    writeU32(reply, 20);
    writeU32(reply + 4, IM_ASIO_GET_LATENCIES);
    writeU32(reply + 8, 0);
    // Converting a negative float to an unsigned integer is undefined in C++, so results below
    // zero are reported as 0.
    writeU32(reply + 12, input > 0.0f ? static_cast<uint32_t>(input) : 0);
    writeU32(reply + 16, output > 0.0f ? static_cast<uint32_t>(output) : 0);
    *a.information = 20;
    return STATUS_SUCCESS;
}

// Needs a non-null asioClient_, which the caller has checked. Both directions share the
// rate-dependent sum; output adds one millisecond of frames for each of the u * q units. At 48000
// with u = 3 and q = 2 that is 48 * 6 = 288 frames.
void KasmoDevice::latencies(float r, uint32_t b, uint32_t u, uint32_t q, float* input, float* output) const {
    const uint32_t k = latencyRateFactor(r);
    const float sum = scaleByRate(r, 149) - scaleByRate(r, k);
    *input = sum + static_cast<float>(b);
    *output = (sum + static_cast<float>(asioClient_->estimatedOutputLatency())) + r / 1000.0f * static_cast<float>(u * q);
}

uint32_t KasmoDevice::latencyRateFactor(float rate) const {
    // The limits belong to the upper range: 44100 gives 4, 48000 gives 23, and 88200 gives 10.
    return rate < 48000.0f ? 4 : rate < 88200.0f ? 23 : 10;
}

NTSTATUS KasmoDevice::internalDeviceControl(ULONG code, const MessageArgs& a) {
    *a.information = 0;
    switch (code) {
    case internal::JX_INTERNAL_IOCTL_MIDI_ACTIVATE:
        USBAUDIO_TRACE("MIDI activate\n");
        return onMidiActivate(a.request, a.outputLength, a.inputLength, a.information);
    case internal::JX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
        USBAUDIO_TRACE("MIDI deactivate\n");
        return onMidiDeactivate(a.request, a.outputLength, a.inputLength, a.information);
    case internal::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
        return onMidiRenderStreamPointer(a.request, a.outputLength, a.inputLength, a.information);
    case internal::JX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        return onMidiRetrieve(a.request, a.outputLength, a.inputLength, a.information);
    default:
        return routeStandardInternal(code, a);
    }
}

// ---- the quantum path ----

uint32_t KasmoDevice::capturePacketLimit() const {
    // Without a parsed capture endpoint the limit is 0. Decoding and the length check both use
    // this value, so they agree on the largest packet.
    return isoInEndpoint_ ? isoInEndpoint_->wMaxPacketSize : 0;
}

NTSTATUS KasmoDevice::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    // Never more than the endpoint sends, nor past the buffer.
    return decodeWire(slot, block, kWire, capturePacketLimit(), kChannelFrames);
}

NTSTATUS KasmoDevice::checkCapturePackets(TransferSlot* slot, bool) {
    return noteCaptureLengths(slot, fifoReady_ ? &outLengths_ : nullptr, capturePacketLimit(), {160, 192, 224});
}

// A capture packet without frames gets a playback packet without frames: no
// bytes are sent that this quantum did not write.
uint32_t KasmoDevice::outPacketLength() {
    // The second argument is 768 / 8 = 96 at high speed, where a millisecond has eight
    // microframes, and 768 otherwise.
    return nextPlaybackLength(fifoReady_ ? &outLengths_ : nullptr, highSpeed_ ? 768 / 8 : 768);
}

NTSTATUS KasmoDevice::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    // A null block is encoded as zero frames.
    return encodeWire(slot, block, kWire, block ? block->frames : 0);
}

void KasmoDevice::processQuantum(TransferSlot* slot, bool hadError) {
    familyQuantum(slot, hadError, kasmoBuffers_, {});
}

}  // namespace usbaudio
