/*
 * Carries out the messages and internal requests that device classes share, and prepares and takes
 * down the state behind them. imMessage checks the header and the id and hands over to
 * routeMessage, while avsmMessage and routeStandardInternal serve the AVStream driver. Handlers
 * set the returned byte count to 0 first and raise it once a reply is complete. Client starts and
 * stops run under clientLock_, and control transfers take turns through controlGate_. The endpoint
 * pointers point into the configuration descriptor, which has to be set before parsing.
 */
#include "drivers/usbaudio/MessageDevice.h"

#include "UsbAudioSupport.h"

#include <cstring>
#include <initializer_list>

#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"

namespace usbaudio {

using namespace vuvizuvivi;

namespace {

// The header is three 32-bit words: the size of the whole message including the header, the id,
// and a zero. Payload therefore starts at byte 12.
void writeHeader(uint8_t* at, uint32_t size, uint32_t id) {
    writeU32(at, size);
    writeU32(at + 4, id);
    writeU32(at + 8, 0);
}

// Returns null both for an output buffer that is too short and for a failed retrieval, so callers
// need a single test before they write size bytes.
uint8_t* replyBuffer(const MessageArgs& a, size_t size) {
    void* out = nullptr;
    if (a.outputLength < size || !NT_SUCCESS(WdfRequestRetrieveOutputBuffer(a.request, size, &out, nullptr))) {
        return nullptr;
    }
    return static_cast<uint8_t*>(out);
}

// A reply of 32-bit words after the header.
NTSTATUS replyWords(const MessageArgs& a, uint32_t id, std::initializer_list<uint32_t> words) {
    // Two words, for example, give 12 + 4 * 2 = 20 bytes, written at offsets 12 and 16.
    const uint32_t size = 12 + 4 * static_cast<uint32_t>(words.size());
    uint8_t* r = replyBuffer(a, size);
    if (!r) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    writeHeader(r, size, id);
    uint32_t at = 12;
    for (uint32_t w : words) {
        writeU32(r + at, w);
        at += 4;
    }
    *a.information = size;
    return STATUS_SUCCESS;
}

}  // namespace

MessageDevice::MessageDevice(WDFDEVICE device) : UsbDeviceBase(device) {
    // A synchronization event that starts signalled works as a lock: a satisfied wait resets it,
    // so one transfer passes at a time until KeSetEvent opens it again.
    KeInitializeEvent(&controlGate_, SynchronizationEvent, TRUE);
    controlIdle_.init();
    // Starts set because no transfer is under way; the destructor would otherwise wait its full
    // second on an unused device.
    controlIdle_.set();
}

MessageDevice::~MessageDevice() {
    // Streaming ends first, then a control transfer in progress gets up to a second to finish, and
    // only then are the workers stopped.
    releaseIsochronousEngine();
    controlIdle_.wait(1000);
    for (WorkerSlot& w : workers_) {
        if (!w.thread) {
            continue;
        }
        w.stop.set();
        // Polls up to 100 times 10 ms for state 2, which a worker sets when it leaves its loop.
        // Workers already ended through endWorker have a null handle and were skipped above.
        for (int i = 0; i < 100 && w.state != 2; ++i) {
            sleepMs(10);
        }
        ZwClose(w.thread);
        w.thread = nullptr;
    }
    // Notifiers get up to 50 * 100 ms = 5 seconds to leave the list by themselves. Those still
    // there are removed and deleted below.
    for (int i = 0; i < 50 && notifiers_.count(false) > 0; ++i) {
        sleepMs(100);
    }
    for (;;) {
        notifiers_.lock();
        ClientList::Node* n = notifiers_.head();
        ClientItem* item = n ? n->item : nullptr;
        // The list lock is let go before remove and delete. The head is read afresh in each round,
        // so no node pointer is kept across a removal.
        notifiers_.unlock();
        if (!item) {
            break;
        }
        notifiers_.remove(item);
        delete static_cast<CallbackNotifier*>(item);
    }
    saveRegistryStatistics();
}

// Signals the worker and waits for its thread object, which is signalled when the thread has
// really ended. A timeoutMs of 0 passes no time-out and waits without limit. The cleared handle
// makes a second call, or the destructor, do nothing.
void MessageDevice::endWorker(WorkerSlot& w, uint32_t timeoutMs) {
    if (!w.thread) {
        return;
    }
    w.stop.set();
    PVOID object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(w.thread, SYNCHRONIZE, nullptr, KernelMode, &object, nullptr))) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000LL * timeoutMs;
        KeWaitForSingleObject(object, Executive, KernelMode, FALSE, timeoutMs ? &timeout : nullptr);
        ObDereferenceObject(object);
    }
    // Closing the handle does not end the thread: after a time-out it may still be running.
    ZwClose(w.thread);
    w.thread = nullptr;
}

NTSTATUS MessageDevice::saveRegistryStatistics() {
    USBAUDIO_TRACE("saving statistics\n");
    return UsbDeviceBase::saveRegistryStatistics();
}

NTSTATUS MessageDevice::loadRegistryParameters() {
    USBAUDIO_TRACE("loading parameters\n");
    const NTSTATUS s = UsbDeviceBase::loadRegistryParameters();
    // Missing registry values are normal for a device that has not stored anything yet, so the
    // defaults stay and loading counts as a success.
    return s == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : s;
}

NTSTATUS MessageDevice::prepareHardware() {
    NTSTATUS s = UsbDeviceBase::prepareHardware();
    // Compares with STATUS_SUCCESS itself, so a status that NT_SUCCESS would accept, such as 1,
    // also ends the preparation here.
    if (s != STATUS_SUCCESS) {
        return s;
    }
    startRequest_.init();
    startDone_.init();
    stopRequest_.init();
    stopDone_.init();
    workers_[1].stop.init();
    // Sets config_, without which parseEndpoints refuses to work. The endpoints are parsed before
    // the queues and the engine are set up, so a bad descriptor ends the preparation early.
    s = useConfigurationDescriptor();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    const NTSTATUS parsed = parseStreamingEndpoints();
    if (!NT_SUCCESS(parsed)) {
        return parsed;
    }
    timer_.init();
    controlIdle_.init();
    controlIdle_.set();
    createQueues();
    setUpIsochronousEngine();
    return parsed;
}

NTSTATUS MessageDevice::useConfigurationDescriptor() {
    // The pointer is shared, not copied. The endpoint members point into the same bytes, so the
    // descriptor has to outlive them.
    config_ = retrievedConfig_;
    return STATUS_SUCCESS;
}

// Walks the descriptors by their length bytes and records the endpoints of one interface setting
// as pointers into bytes. Asked for interface 2 setting 1, it passes interface 1 and setting 0 of
// interface 2, collects after the header of setting 1, and stops at interface 3. Entries of found
// that the setting does not have stay as they were, and a setting that is absent still gives
// success.
NTSTATUS findSettingEndpoints(uint8_t* bytes, size_t length, UCHAR interfaceNumber, UCHAR alternateSetting,
                              SettingEndpoints* found, bool oneBased) {
    if (!bytes || length < sizeof(USB_CONFIGURATION_DESCRIPTOR) || !found) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto* config = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(bytes);
    // With 3 interfaces the numbers 0 to 2 are accepted, and 3 as well when the unit counts from
    // one.
    if (interfaceNumber > config->bNumInterfaces || (interfaceNumber == config->bNumInterfaces && !oneBased)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The walk stays inside both the stated total and the bytes retrieved.
    size_t total = config->wTotalLength;
    if (total > length) {
        total = length;
    }
    size_t at = config->bLength;
    bool collecting = false;
    // Two bytes have to be left, since the length and the type are read before the length can be
    // checked.
    while (at + 2 <= total) {
        const uint8_t l = bytes[at];
        const uint8_t type = bytes[at + 1];
        // A zero length would keep the walk in place forever, and one that passes the end would
        // read outside the buffer.
        if (l == 0 || at + l > total || type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            break;
        }
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && l >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            const uint8_t number = bytes[at + 2];
            const uint8_t alternate = bytes[at + 3];
            // Relies on ascending interface and setting numbers: anything later in that order
            // means the wanted setting is behind or missing.
            if (number > interfaceNumber || (number == interfaceNumber && alternate > alternateSetting)) {
                break;
            }
            collecting = number == interfaceNumber && alternate == alternateSetting;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && collecting && l >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            auto* e = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(bytes + at);
            const bool in = (e->bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
            // The mask keeps the transfer type and drops the synchronisation and usage bits of
            // isochronous endpoints. A second endpoint of the same type and direction replaces the
            // first.
            switch (e->bmAttributes & USB_ENDPOINT_TYPE_MASK) {
            case USB_ENDPOINT_TYPE_ISOCHRONOUS:
                (in ? found->isoIn : found->isoOut) = e;
                break;
            case USB_ENDPOINT_TYPE_BULK:
                (in ? found->bulkIn : found->bulkOut) = e;
                break;
            case USB_ENDPOINT_TYPE_INTERRUPT:
                (in ? found->interruptIn : found->interruptOut) = e;
                break;
            default:
                break;
            }
        }
        at += l;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::parseEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting) {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Starts from the current members, so calls for several interfaces add up. On failure the
    // members are left untouched.
    SettingEndpoints e{isoInEndpoint_, isoOutEndpoint_, bulkInEndpoint_, bulkOutEndpoint_, interruptInEndpoint_,
                       interruptOutEndpoint_};
    const NTSTATUS s =
        findSettingEndpoints(reinterpret_cast<uint8_t*>(config_), configLength_, interfaceNumber, alternateSetting, &e);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    isoInEndpoint_ = e.isoIn;
    isoOutEndpoint_ = e.isoOut;
    bulkInEndpoint_ = e.bulkIn;
    bulkOutEndpoint_ = e.bulkOut;
    interruptInEndpoint_ = e.interruptIn;
    interruptOutEndpoint_ = e.interruptOut;
    USBAUDIO_TRACE("endpoints of interface %u setting %u: iso in %p out %p\n", interfaceNumber, alternateSetting,
                   static_cast<void*>(isoInEndpoint_), static_cast<void*>(isoOutEndpoint_));
    return STATUS_SUCCESS;
}

// ---- dispatch ----

NTSTATUS MessageDevice::messageInCallerContext(DEVICE_CONTEXT*, WDFREQUEST request, size_t, size_t) {
    void* in = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("message without a header: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

NTSTATUS MessageDevice::imMessage(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    const uint32_t id = readU32(static_cast<uint8_t*>(in) + 4);
    // The id is checked against the declared messages before dispatch, so a handler listed in the
    // switch stays unreachable for a device that has not declared it.
    if (testSupportedMessage(id) != STATUS_SUCCESS) {
        USBAUDIO_TRACE("unsupported %s (%u)\n", messageName(id), id);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return routeMessage(id, a);
}

NTSTATUS MessageDevice::routeStandardMessage(uint32_t id, const MessageArgs& a) {
    switch (id) {
    case IM_USB_CONTROL_PACKET: return handleUsbControlPacket(a);
    case IM_AUDIO_GET_FORMAT: return handleAudioGetFormat(a);
    case IM_AUDIO_GET_PPQ: return handleAudioGetPpq(a);
    case IM_AUDIO_SET_PPQ: return handleAudioSetPpq(a);
    case IM_ASIO_GET_FORMAT: return handleAsioGetFormat(a);
    case IM_ASIO_SET_FORMAT: return handleAsioSetFormat(a);
    case IM_ASIO_GET_BUFFER_BOUNDS: return handleAsioGetBufferBounds(a);
    case IM_ASIO_SET_PREFERRED_BUFFER_SIZE: return handleAsioSetPreferredBufferSize(a);
    case IM_ASIO_GET_LATENCIES: return handleAsioGetLatencies(a);
    case IM_ASIO_GET_SHARED_BUFFER: return handleAsioGetSharedBuffer(a);
    case IM_ASIO_SHARED_BUFFER_READY: return handleAsioSharedBufferReady(a);
    case IM_ASIO_START: return handleAsioStart(a);
    case IM_ASIO_STOP: return handleAsioStop(a);
    case IM_DEBUG_LOOPBACK: return handleDebugLoopback(a);
    case IM_SIMULATE_CALLBACK: return handleSimulateCallback(a);
    case IM_GENERIC_DEBUG: return handleGenericDebug(a);
    case IM_GET_DRIVER_DASHBOARD: return handleGetDriverDashboard(a);
    case IM_BLOCK_AUDIO: return handleBlockAudio(a);
    default:
        *a.information = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS MessageDevice::getDeviceCapabilities(const MessageArgs& a) {
    *a.information = 0;
    if (a.outputLength < kDevCapsSize) {
        return STATUS_INVALID_PARAMETER;
    }
    void* out = nullptr;
    const NTSTATUS s = WdfRequestRetrieveOutputBuffer(a.request, kDevCapsSize, &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    std::memcpy(out, &caps_, kDevCapsSize);
    // The first word of the copy is replaced by the size, whatever caps_ holds there.
    writeU32(out, kDevCapsSize);
    *a.information = kDevCapsSize;
    return STATUS_SUCCESS;
}

// ---- control transfers ----

NTSTATUS MessageDevice::controlTransfer(WDF_USB_CONTROL_SETUP_PACKET* setup, uint8_t* buffer) {
    if (!setup || (setup->Packet.wLength && !buffer)) {
        return STATUS_INVALID_PARAMETER;
    }
    LARGE_INTEGER wait;
    wait.QuadPart = WDF_REL_TIMEOUT_IN_MS(500);
    // A timed-out wait returns STATUS_TIMEOUT, which NT_SUCCESS accepts, so the result is compared
    // with STATUS_SUCCESS. Going on without the gate would let two transfers overlap.
    if (KeWaitForSingleObject(&controlGate_, Executive, KernelMode, FALSE, &wait) != STATUS_SUCCESS) {
        return STATUS_IO_TIMEOUT;
    }
    InterlockedIncrement(&controlBusy_);
    controlIdle_.clear();
    WDF_REQUEST_SEND_OPTIONS o;
    WDF_REQUEST_SEND_OPTIONS_INIT(&o, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&o, WDF_REL_TIMEOUT_IN_MS(500));
    NTSTATUS status;
    ULONG transferred = 0;
    if (setup->Packet.wLength == 0) {
        status = WdfUsbTargetDeviceSendControlTransferSynchronously(usbDevice_, WDF_NO_HANDLE, &o, setup, nullptr,
                                                                    nullptr);
    } else {
        int timeouts = 0;
        int empties = 0;
        for (;;) {
            WDF_MEMORY_DESCRIPTOR d;
            WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&d, buffer, setup->Packet.wLength);
            ULONG n = 0;
            const NTSTATUS s =
                WdfUsbTargetDeviceSendControlTransferSynchronously(usbDevice_, WDF_NO_HANDLE, &o, setup, &d, &n);
            if (s == STATUS_IO_TIMEOUT) {
                // Ten attempts of up to 500 ms each make about 5 seconds. The gate stays closed
                // all that time, so another caller gives up after its own 500 ms.
                if (++timeouts >= 10) {
                    status = STATUS_IO_TIMEOUT;
                    break;
                }
            } else if (!NT_SUCCESS(s)) {
                status = s;
                break;
            } else if (n > 0) {
                // Any byte count above zero is a success, a short transfer included. Whether it is
                // enough is for the caller to judge.
                status = STATUS_SUCCESS;
                transferred = n;
                // An empty but successful answer is tried again after a pause of at least 1 ms, up
                // to 60000 times, which can take a minute or longer.
                break;
            } else if (++empties >= 60000) {
                status = STATUS_IO_TIMEOUT;
                break;
            }
            sleepMs(1);
        }
    }
    InterlockedDecrement(&controlBusy_);
    // controlIdle_ is set before the gate opens. In the other order the next transfer could clear
    // it first, and this late set would report an idle device during that transfer.
    controlIdle_.set();
    KeSetEvent(&controlGate_, IO_NO_INCREMENT, FALSE);
    if (NT_SUCCESS(status) && setup->Packet.wLength) {
        setup->Packet.wLength = static_cast<USHORT>(transferred);
    }
    return status;
}

NTSTATUS MessageDevice::handleUsbControlPacket(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    auto* buffer = static_cast<uint8_t*>(in);
    // A request too short for its setup packet or its data stage moves
    // nothing and says so.
    if (a.inputLength < 20) {
        return STATUS_INVALID_PARAMETER;
    }
    WDF_USB_CONTROL_SETUP_PACKET setup;
    // The setup packet lies at byte 12 and output data at byte 20. It is copied out because the
    // input and output of a buffered request share memory, and the reply is written over it.
    std::memcpy(setup.Generic.Bytes, buffer + 12, 8);
    // Kept aside because controlTransfer overwrites wLength with the bytes moved.
    const USHORT wanted = setup.Packet.wLength;
    if ((setup.Packet.bm.Byte & 0x80) == 0) {
        if (a.inputLength < 20u + wanted) {
            return STATUS_INVALID_PARAMETER;
        }
        s = controlTransfer(&setup, wanted ? buffer + 20 : nullptr);
        if (!NT_SUCCESS(s)) {
            return s;
        }
        // Data sent to the device has to go out whole; a short transfer is reported as an error.
        return setup.Packet.wLength == wanted ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    }
    if (a.outputLength < 12u + wanted) {
        return STATUS_INVALID_PARAMETER;
    }
    void* out = nullptr;
    s = WdfRequestRetrieveOutputBuffer(a.request, 12u + wanted, &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    auto* reply = static_cast<uint8_t*>(out);
    writeU32(reply, 12);
    s = controlTransfer(&setup, wanted ? reply + 12 : nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // A request for 64 bytes needs 76 bytes of output. If the device sends 18, the size word and
    // the returned count are both 12 + 18 = 30.
    const uint32_t n = wanted ? setup.Packet.wLength : 0;
    writeU32(reply, 12 + n);
    *a.information = 12 + n;
    return STATUS_SUCCESS;
}

// ---- audio and debug messages ----

NTSTATUS MessageDevice::handleAudioGetFormat(const MessageArgs& a) {
    *a.information = 0;
    uint32_t rate = 0;
    {
        // Kernel code has to save the floating point state before using it. The guard's scope
        // covers just the conversion and ends before the reply is written.
        FloatingPointGuard fp;
        rate = static_cast<uint32_t>(format_.sampleRate);
    }
    return replyWords(a, IM_AUDIO_GET_FORMAT, {format_.bitsPerSample, rate});
}

NTSTATUS MessageDevice::handleAudioGetPpq(const MessageArgs& a) {
    *a.information = 0;
    return replyWords(a, IM_AUDIO_GET_PPQ, {atomicLoad(configuredPpq_)});
}

NTSTATUS MessageDevice::handleAudioSetPpq(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (a.inputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto ppq = static_cast<int32_t>(readU32(static_cast<uint8_t*>(in) + 12));
    // Read as signed and limited to 1 to 6: 0 and 0xFFFFFFFF, which is -1, become 1, and 9 becomes
    // 6. An unsigned comparison would turn -1 into 6.
    atomicStore(configuredPpq_, ppq > 6 ? 6u : ppq <= 0 ? 1u : static_cast<uint32_t>(ppq));
    saveRegistryStatistics();
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleDebugLoopback(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (a.outputLength < a.inputLength) {
        return STATUS_INVALID_PARAMETER;
    }
    void* out = nullptr;
    s = WdfRequestRetrieveOutputBuffer(a.request, a.outputLength, &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // Input and output of a buffered request are the same memory, which memcpy does not allow.
    std::memmove(out, in, a.inputLength);
    *a.information = a.inputLength;
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleGenericDebug(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // The stream is toggled before the length is checked, so a message without a word at byte 12
    // still has its effect and just gets an error. The word itself is only traced.
    if (atomicLoad(streamState_) == StreamIdle) {
        startStreaming();
    } else {
        stopStreaming(false);
    }
    if (a.inputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    USBAUDIO_TRACE("generic debug %u\n", readU32(static_cast<uint8_t*>(in) + 12));
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleGetDriverDashboard(const MessageArgs& a) {
    *a.information = 0;
    uint8_t* r = replyBuffer(a, 24);
    if (!r) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!a.file || !a.file->userTimingRing) {
        // Without a mapped ring the answer is a success with no bytes, so the caller has to look
        // at the returned length before using the address.
        return STATUS_SUCCESS;
    }
    writeHeader(r, 24, IM_GET_DRIVER_DASHBOARD);
    writeU32(r + 12, kTimingRingSize);
    // The whole address: a user address above 4 GiB must not be cut.
    writeU64(r + 16, reinterpret_cast<uintptr_t>(a.file->userTimingRing));
    *a.information = 24;
    return STATUS_SUCCESS;
}

// ---- the ASIO client's messages ----

namespace {

// The u32 at an offset of the request's input, when the input carries it.
NTSTATUS inputWords(const MessageArgs& a, size_t minimum, uint8_t** in) {
    void* p = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &p, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (a.inputLength < minimum) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    *in = static_cast<uint8_t*>(p);
    return STATUS_SUCCESS;
}

// Only the audio pins' kinds are sent with the stream messages; MIDI has
// codes of its own and no other value names a pin.
bool isAudioPin(uint32_t kind) {
    return kind == internal::AVSM_AUDIO_CAPTURE_PIN || kind == internal::AVSM_AUDIO_RENDER_PIN;
}

// The audio pin a start or stop message names; false for a short message or
// any other pin.
bool audioPinOf(const MessageArgs& a, uint32_t* pin) {
    uint8_t* in = nullptr;
    if (inputWords(a, sizeof(internal::AvsmPinMessage), &in) != STATUS_SUCCESS || !isAudioPin(readU32(in + 12))) {
        return false;
    }
    *pin = readU32(in + 12);
    return true;
}

// The claim belongs to the notifier of one open handle. Another handle on the same device does not
// pass this test.
bool holdsClaim(const MessageArgs& a) {
    return a.file && a.file->notifier && a.file->notifier->holdsAsioClaim.load();
}

}  // namespace

NTSTATUS MessageDevice::handleAsioGetFormat(const MessageArgs& a) {
    *a.information = 0;
    if (!asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return replyWords(a, IM_ASIO_GET_FORMAT,
                      {asioClient_->effectiveBitDepth(), asioClient_->effectiveSampleRate()});
}

NTSTATUS MessageDevice::handleAsioSetFormat(const MessageArgs& a) {
    *a.information = 0;
    uint8_t* in = nullptr;
    const NTSTATUS s = inputWords(a, 20, &in);
    if (s != STATUS_SUCCESS) {
        return s;
    }
    const uint32_t bits = readU32(in + 12);
    const uint32_t rate = readU32(in + 16);
    // Only widths the converters take and rates whose quanta fit the
    // client channel buffers: neither is stored otherwise.
    if (!asioClient_ || !clientFormatFits(bits, rate) || !clientFormatFits(bits, 0)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!NT_SUCCESS(asioClient_->setBitDepth(bits)) || !NT_SUCCESS(asioClient_->setSampleRate(rate))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleAsioGetBufferBounds(const MessageArgs& a) {
    *a.information = 0;
    if (!asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return replyWords(a, IM_ASIO_GET_BUFFER_BOUNDS,
                      {asioClient_->minBufferFrames(), asioClient_->maxBufferFrames(),
                       asioClient_->preferredBufferFrames()});
}

NTSTATUS MessageDevice::handleAsioSetPreferredBufferSize(const MessageArgs& a) {
    *a.information = 0;
    uint8_t* in = nullptr;
    const NTSTATUS s = inputWords(a, 24, &in);
    if (s != STATUS_SUCCESS) {
        return s;
    }
    if (!asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The size is the word at byte 20, hence the minimum of 24. The words at 12 and 16 are not
    // looked at.
    return asioClient_->setPreferredBufferSize(readU32(in + 20));
}

NTSTATUS MessageDevice::handleAsioGetLatencies(const MessageArgs& a) {
    *a.information = 0;
    if (!asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return replyWords(a, IM_ASIO_GET_LATENCIES,
                      {asioClient_->inputLatency(atomicLoad(configuredPpq_), captureLatency_),
                       asioClient_->outputLatency(atomicLoad(configuredPpq_), playbackLatency_)});
}

NTSTATUS MessageDevice::handleAsioGetSharedBuffer(const MessageArgs& a) {
    *a.information = 0;
    if (!asioClient_ || !a.file || !a.file->notifier) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    CallbackNotifier* n = a.file->notifier;
    // A handle that already holds the claim does not acquire the client again, so repeated
    // messages still need a single release.
    if (!n->holdsAsioClaim.load()) {
        if (asioClient_->acquire() != STATUS_SUCCESS) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        n->holdsAsioClaim.store(true);
    }
    const auto giveBack = [&](NTSTATUS s) {
        // The exchange lets one caller see true, so the client is released once even if the claim
        // is dropped from two places. A failure below gives up the claim even when an earlier
        // message took it.
        if (n->holdsAsioClaim.exchange(false)) {
            asioClient_->release();
        }
        return s;
    };
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return giveBack(s);
    }
    void* out = nullptr;
    s = WdfRequestRetrieveOutputBuffer(a.request, kHeaderSize, &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return giveBack(s);
    }
    if (a.outputLength < 24 || !a.file->userSharedRegion) {
        return giveBack(STATUS_INVALID_DEVICE_REQUEST);
    }
    auto* r = static_cast<uint8_t*>(out);
    writeHeader(r, 24, IM_ASIO_GET_SHARED_BUFFER);
    writeU32(r + 12, region::kSize);
    // The whole address: a user mapping above 4 GiB must not be cut.
    writeU64(r + 16, reinterpret_cast<uintptr_t>(a.file->userSharedRegion));
    *a.information = 24;
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleAsioSharedBufferReady(const MessageArgs& a) {
    *a.information = 0;
    // Only the opener that holds the claim lays the region out; any other
    // could swap the layout under a running client.
    if (!a.device || !a.device->sharedRegion || !holdsClaim(a)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint8_t* region = a.device->sharedRegion;
    const uint32_t statesAt = region::load(region, region::kStatesAt);
    // The offset comes from the shared region, which user mode fills in. One at or past the
    // region's end leaves channelStates null.
    a.device->channelStates = statesAt < region::kSize ? region + statesAt : nullptr;
    // The ready word is whatever magic user mode wrote, bytes reversed.
    region::store(region, region::kReadyAt, __builtin_bswap32(region::load(region, region::kMagicAt)));
    if (!asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS s = asioClient_->sharedBufferReady(region, region::kSize);
    // A negative NTSTATUS is a warning or an error. Either is reported as an invalid request, and
    // the rest becomes plain success.
    return s < 0 ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleAsioStart(const MessageArgs& a) {
    *a.information = 0;
    // Starting needs the claim and is refused while audio is blocked. handleAsioStop does not test
    // the block, so a running client can still be stopped.
    if (audioBlocked_ || !holdsClaim(a) || !asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Serialises the client's start with other starts and stops. The lock is released before
    // returning because an override may go on to wait for a pending start.
    clientLock_.acquire();
    const NTSTATUS s = asioClient_->startAsio();
    clientLock_.release();
    return s;
}

NTSTATUS MessageDevice::handleAsioStop(const MessageArgs& a) {
    *a.information = 0;
    if (!holdsClaim(a) || !asioClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    clientLock_.acquire();
    const NTSTATUS s = asioClient_->stopAsio();
    clientLock_.release();
    // Waits 10 * 50 = 500 ms before answering. clientLock_ is already free, so other starts and
    // stops can go on meanwhile.
    for (int i = 0; i < 10; ++i) {
        sleepMs(50);
    }
    return s;
}

NTSTATUS MessageDevice::handleBlockAudio(const MessageArgs& a) {
    *a.information = 0;
    if (!a.file || !a.file->notifier) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Both clients have to agree to the block. If AVStream refuses, the block on the ASIO client
    // is taken back, so a failed message leaves neither blocked by it.
    NTSTATUS s = asioClient_ ? asioClient_->blockAudio() : STATUS_SUCCESS;
    if (s != STATUS_SUCCESS) {
        return s;
    }
    s = avstreamClient_ ? avstreamClient_->blockAudio() : STATUS_SUCCESS;
    if (s != STATUS_SUCCESS) {
        if (asioClient_) {
            asioClient_->unblockAudio();
        }
        return s;
    }
    audioBlocked_ = 1;
    // Ties the block to this handle, so that releaseOpener can lift it when the handle goes.
    a.file->notifier->blocker.store(true);
    return STATUS_SUCCESS;
}

void MessageDevice::releaseOpener(CallbackNotifier* notifier) {
    // Read before the base call, and the notifier is not touched afterwards, since the base
    // releases the opener.
    const bool wasBlocker = notifier && notifier->blocker.load();
    UsbDeviceBase::releaseOpener(notifier);
    // The block lasts as long as the handle that asked for it.
    if (wasBlocker) {
        audioBlocked_ = 0;
    }
}

// ---- the AVStream driver's messages and requests ----

NTSTATUS MessageDevice::avsmMessage(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    switch (readU32(static_cast<uint8_t*>(in) + 4)) {
    case internal::AVSM_SET_FORMAT: return handleAvsmSetFormat(a);
    case internal::AVSM_GET_SHARED_BUFFER: return handleAvsmGetSharedBuffer(a);
    case internal::AVSM_SHARED_BUFFER_READY: return handleAvsmSharedBufferReady(a);
    case internal::AVSM_START: return handleAvsmStart(a);
    case internal::AVSM_STOP: return handleAvsmStop(a);
    case internal::AVSM_GET_PID: return handleAvsmGetPid(a);
    default: return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS MessageDevice::handleAvsmSetFormat(const MessageArgs& a) {
    *a.information = 0;
    if (!avstreamClient_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint8_t* in = nullptr;
    const NTSTATUS s = inputWords(a, sizeof(internal::AvsmSetFormat), &in);
    if (s != STATUS_SUCCESS) {
        return s;
    }
    const uint32_t bits = readU32(in + 12);
    const uint32_t rate = readU32(in + 16);
    const uint32_t kind = readU32(in + 20);
    // The order of the tests matters: the setters run only after the pin and the format have been
    // accepted. Depth and rate are set for the whole client, the channel count below for the named
    // pin alone.
    if (!isAudioPin(kind) || !clientFormatFits(bits, rate) || !clientFormatFits(bits, 0) ||
        !NT_SUCCESS(avstreamClient_->setBitDepth(bits)) || !NT_SUCCESS(avstreamClient_->setSampleRate(rate))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const uint32_t channels = readU32(in + 24);
    if (kind == internal::AVSM_AUDIO_CAPTURE_PIN) {
        avstreamClient_->setCaptureChannels(channels);
    } else {
        avstreamClient_->setRenderChannels(channels);
    }
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleAvsmGetSharedBuffer(const MessageArgs& a) {
    *a.information = 0;
    uint8_t* r = replyBuffer(a, sizeof(internal::AvsmSharedBufferReply));
    if (!r || !a.device) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    writeHeader(r, 24, internal::AVSM_GET_SHARED_BUFFER);
    writeU32(r + 12, a.device->avstreamPoolSize);
    // The whole kernel address: a pool above 4 GiB must not be cut.
    writeU64(r + 16, reinterpret_cast<uintptr_t>(a.device->avstreamPool));
    *a.information = 24;
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleAvsmSharedBufferReady(const MessageArgs& a) {
    *a.information = 0;
    // The pool is split into two halves, and each has to have room for a ring header.
    if (!a.device || !a.device->avstreamPool || a.device->avstreamPoolSize < 2 * sizeof(internal::AvstreamRingHeader)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint8_t* in = nullptr;
    NTSTATUS s = inputWords(a, sizeof(internal::AvsmPinMessage), &in);
    if (s != STATUS_SUCCESS) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!avstreamClient_) {
        return STATUS_SUCCESS;
    }
    const uint32_t pin = readU32(in + 12);
    const uint32_t half = a.device->avstreamPoolSize / 2;
    uint8_t* header;
    if (pin == internal::AVSM_AUDIO_CAPTURE_PIN) {
        header = a.device->avstreamPool;
    } else if (pin == internal::AVSM_AUDIO_RENDER_PIN) {
        // Capture uses the first half and render the second: in a pool of 8192 bytes the render
        // header lies at 4096, and each ring is given 4096 bytes.
        header = a.device->avstreamPool + half;
    } else {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    for (int i = 0; i < 4; ++i) {
        // Copies bytes 4 to 7 in reverse order to bytes 8 to 11, so A B C D is answered with D C B
        // A, like the ready word of the ASIO region.
        header[8 + i] = header[7 - i];
    }
    s = avstreamClient_->sharedBufferReady(pin, header, half);
    return s < 0 ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleAvsmStart(const MessageArgs& a) {
    *a.information = 0;
    if (audioBlocked_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint32_t pin = 0;
    if (!audioPinOf(a, &pin)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!avstreamClient_) {
        // Without an AVStream client there is nothing to start, and the message counts as done. A
        // short message or a pin other than the two audio pins has already been refused.
        return STATUS_SUCCESS;
    }
    clientLock_.acquire();
    const NTSTATUS r = avstreamClient_->startPin(pin);
    clientLock_.release();
    return r;
}

NTSTATUS MessageDevice::handleAvsmStop(const MessageArgs& a) {
    *a.information = 0;
    uint32_t pin = 0;
    if (!audioPinOf(a, &pin)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!avstreamClient_) {
        return STATUS_SUCCESS;
    }
    clientLock_.acquire();
    const NTSTATUS r = avstreamClient_->stopPin(pin);
    clientLock_.release();
    // As with ASIO, the answer comes at least 500 ms after the stop, with the lock already
    // released.
    for (int i = 0; i < 10; ++i) {
        sleepMs(50);
    }
    return r;
}

NTSTATUS MessageDevice::handleAvsmGetPid(const MessageArgs& a) {
    *a.information = 0;
    uint8_t* r = replyBuffer(a, sizeof(internal::AvsmPidReply));
    if (!r) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    writeHeader(r, 16, internal::AVSM_GET_PID);
    writeU32(r + 12, deviceDescriptor_.idProduct);
    *a.information = 16;
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::parkCaptureThresholdRequest(const MessageArgs& a) {
    *a.information = 0;
    void* in = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, 4, &in, nullptr);
    if (!NT_SUCCESS(s) || a.inputLength < 4 || !avstreamClient_) {
        // Without an AVStream client the request is not parked and gets the status of the
        // retrieval.
        return s;
    }
    // The threshold is stored before the request enters the queue, so it is in place by the time
    // the request can be completed from there.
    avstreamClient_->setCaptureThreshold(readU32(static_cast<uint8_t*>(in)));
    const NTSTATUS f = WdfRequestForwardToIoQueue(a.request, captureThresholdQueue_);
    // STATUS_PENDING says that the queue now owns the request, and the caller must not complete
    // it. If the forward fails, the request stays with the caller, who completes it with that
    // status.
    return NT_SUCCESS(f) ? STATUS_PENDING : f;
}

NTSTATUS MessageDevice::parkRenderPositionRequest(const MessageArgs& a) {
    *a.information = 0;
    const NTSTATUS f = WdfRequestForwardToIoQueue(a.request, renderPositionQueue_);
    return NT_SUCCESS(f) ? STATUS_PENDING : f;
}

NTSTATUS MessageDevice::getChannelParameters(const MessageArgs& a, bool render) {
    *a.information = 0;
    void* in = nullptr;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, sizeof(internal::ChannelParameters), &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    void* out = nullptr;
    s = WdfRequestRetrieveOutputBuffer(a.request, sizeof(internal::ChannelParameters), &out, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    const auto index = static_cast<int32_t>(readU32(static_cast<uint8_t*>(in)));
    const uint32_t count = render ? playbackChannels_ : captureChannels_;
    // Both limits are needed: the channel count of the device, and the size of the mute and gain
    // arrays. Unlike the setter, this takes no -1 for all channels.
    if (index < 0 || static_cast<uint32_t>(index) >= count || index >= kBlockChannels) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* o = static_cast<uint8_t*>(out);
    // Mute is the byte at offset 8 and gain the word at offset 12, the same places the setter
    // reads.
    o[8] = render ? renderMute_[index] : captureMute_[index];
    writeU32(o + 12, render ? renderGain_[index] : captureGain_[index]);
    *a.information = sizeof(internal::ChannelParameters);
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::setChannelParameters(const MessageArgs& a, bool render) {
    *a.information = 0;
    void* in = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, sizeof(internal::ChannelParameters), &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    const auto* p = static_cast<uint8_t*>(in);
    const auto index = static_cast<int32_t>(readU32(p));
    const uint32_t valid = readU32(p + 4);
    uint32_t count = render ? playbackChannels_ : captureChannels_;
    if (count > kBlockChannels) {
        count = kBlockChannels;
    }
    uint32_t first = 0;
    uint32_t last = count;
    // Index -1 means all channels. With a count of 2, index 1 covers the range 1 to 2, -1 covers 0
    // to 2, and index 2 is refused. The count was limited above so that the loop stays inside the
    // arrays.
    if (index >= 0 && static_cast<uint32_t>(index) < count) {
        first = static_cast<uint32_t>(index);
        last = first + 1;
    } else if (index != -1) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint8_t* mute = render ? renderMute_ : captureMute_;
    uint32_t* gain = render ? renderGain_ : captureGain_;
    for (uint32_t c = first; c < last; ++c) {
        // The mask names the fields that are valid, so mute can change without touching the gain
        // and the other way round. The atomic stores keep a concurrent reader from seeing half a
        // value.
        if (valid & internal::kChannelMuteValid) {
            atomicStore(*reinterpret_cast<volatile uint8_t*>(&mute[c]), p[8]);
        }
        if (valid & internal::kChannelVolumeValid) {
            atomicStore(*reinterpret_cast<volatile uint32_t*>(&gain[c]), readU32(p + 12));
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::routeStandardInternal(ULONG code, const MessageArgs& a) {
    switch (code) {
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD: return parkCaptureThresholdRequest(a);
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER: return parkRenderPositionRequest(a);
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS: return getChannelParameters(a, true);
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
        return getChannelParameters(a, false);
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS: return setChannelParameters(a, true);
    case internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
        return setChannelParameters(a, false);
    default:
        *a.information = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS MessageDevice::handleSimulateCallback(const MessageArgs& a) {
    *a.information = 0;
    if (!a.file || !a.file->notifier) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    void* in = nullptr;
    size_t inLength = 0;
    NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, &inLength);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // The embedded record is read only as far as the message carries it.
    const size_t carried = inLength > kHeaderSize ? inLength - kHeaderSize : 0;
    if (carried < 4) {
        return STATUS_INVALID_PARAMETER;
    }
    const uint32_t size = readU32(static_cast<uint8_t*>(in) + kHeaderSize);
    // The size counts its own four bytes. With 20 bytes carried, a size of 16 passes, while 3 and
    // 24 are refused. These tests come before the dequeue, so a bad message does not use up a
    // waiting request.
    if (size < 4 || size > carried) {
        return STATUS_INVALID_PARAMETER;
    }
    CallbackNotifier* n = a.file->notifier;
    WDFREQUEST pending = n->dequeueRequest();
    // With no request waiting, the record is dropped and the sender still gets success.
    if (!pending) {
        return STATUS_SUCCESS;
    }
    void* out = nullptr;
    size_t outLength = 0;
    s = WdfRequestRetrieveOutputBuffer(pending, 12, &out, &outLength);
    if (!NT_SUCCESS(s) || outLength < size) {
        // A dequeued request no longer belongs to the notifier, so it has to be completed on this
        // path too, or its owner would wait on. The sender gets success when the waiting buffer
        // was merely too small.
        WdfRequestCompleteWithInformation(pending, STATUS_INVALID_DEVICE_REQUEST, 0);
        return NT_SUCCESS(s) ? STATUS_SUCCESS : s;
    }
    std::memcpy(out, static_cast<uint8_t*>(in) + kHeaderSize, size);
    // The buffer behind out belongs to the request and must not be used after this call.
    WdfRequestCompleteWithInformation(pending, STATUS_SUCCESS, size);
    return STATUS_SUCCESS;
}

// ---- timing ring ----

void MessageDevice::recordTimingEntry(TransferSlot*, AudioBlock* block) {
    if (!device_) {
        return;  // no framework device, no timing ring
    }
    DEVICE_CONTEXT* dc = GetDeviceContext(device_);
    if (!dc || !dc->timingRing || !block) {
        return;
    }
    uint8_t* ring = dc->timingRing;
    // The ring begins with a count of recorded blocks and the current index, followed by 12-byte
    // entries holding a 64-bit performance counter value and a frame count.
    writeU32(ring, readU32(ring) + 1);
    // The index is read back from the ring, so it is masked before use. The mask works only if
    // kTimingRingEntries is a power of two.
    const uint32_t index = readU32(ring + 4) & (kTimingRingEntries - 1);
    // Entry 3, for example, starts at 8 + 3 * 12 = 44. The index does not move here, so another
    // record before advanceTimingRing overwrites the same entry.
    uint8_t* entry = ring + 8 + index * 12;
    writeU64(entry, static_cast<uint64_t>(KeQueryPerformanceCounter(nullptr).QuadPart));
    writeU32(entry + 8, block->frames);
}

void MessageDevice::advanceTimingRing() {
    if (!device_) {
        return;
    }
    DEVICE_CONTEXT* dc = GetDeviceContext(device_);
    if (!dc || !dc->timingRing) {
        return;
    }
    uint8_t* ring = dc->timingRing;
    // Adding one and masking wraps the last entry round to 0.
    const uint32_t index = (readU32(ring + 4) + 1) & (kTimingRingEntries - 1);
    writeU32(ring + 4, index);
    // The new current entry is cleared, so until the next record it reads as zeros and not as data
    // from the previous round.
    std::memset(ring + 8 + index * 12, 0, 12);
}

}  // namespace usbaudio
