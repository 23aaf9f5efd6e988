#include "drivers/usbaudio/MessageDevice.h"

#include <cstring>

namespace usbaudio {

using namespace vuvizuvivi;

namespace {

void writeHeader(uint8_t* at, uint32_t size, uint32_t id) {
    writeU32(at, size);
    writeU32(at + 4, id);
    writeU32(at + 8, 0);
}

void sleepMs(uint32_t ms) {
    LARGE_INTEGER t;
    t.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

}  // namespace

MessageDevice::MessageDevice(WDFDEVICE device) : UsbDeviceBase(device) {
    KeInitializeEvent(&controlGate_, SynchronizationEvent, TRUE);
    controlIdle_.init();
    controlIdle_.set();
}

MessageDevice::~MessageDevice() {
    releaseIsochronousEngine();
    controlIdle_.wait(1000);
    for (WorkerSlot& w : workers_) {
        if (!w.thread) {
            continue;
        }
        w.stop.set();
        for (int i = 0; i < 100 && w.state != 2; ++i) {
            sleepMs(10);
        }
        ZwClose(w.thread);
        w.thread = nullptr;
    }
    for (int i = 0; i < 50 && notifiers_.count(false) > 0; ++i) {
        sleepMs(100);
    }
    for (;;) {
        notifiers_.lock();
        ClientList::Node* n = notifiers_.head();
        ClientItem* item = n ? n->item : nullptr;
        notifiers_.unlock();
        if (!item) {
            break;
        }
        notifiers_.remove(item);
        delete static_cast<CallbackNotifier*>(item);
    }
    saveRegistryStatistics();
}

NTSTATUS MessageDevice::saveRegistryStatistics() {
    USBAUDIO_TRACE("saving statistics\n");
    return UsbDeviceBase::saveRegistryStatistics();
}

NTSTATUS MessageDevice::loadRegistryParameters() {
    USBAUDIO_TRACE("loading parameters\n");
    const NTSTATUS s = UsbDeviceBase::loadRegistryParameters();
    return s == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : s;
}

NTSTATUS MessageDevice::prepareHardware() {
    NTSTATUS s = UsbDeviceBase::prepareHardware();
    if (s != STATUS_SUCCESS) {
        return s;
    }
    startRequest_.init();
    startDone_.init();
    stopRequest_.init();
    stopDone_.init();
    workers_[1].stop.init();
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
    config_ = retrievedConfig_;
    return STATUS_SUCCESS;
}

NTSTATUS findSettingEndpoints(uint8_t* bytes, size_t length, UCHAR interfaceNumber, UCHAR alternateSetting,
                              SettingEndpoints* found) {
    if (!bytes || length < sizeof(USB_CONFIGURATION_DESCRIPTOR) || !found) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto* config = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(bytes);
    if (interfaceNumber >= config->bNumInterfaces) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The walk stays inside both the stated total and the bytes retrieved.
    size_t total = config->wTotalLength;
    if (total > length) {
        total = length;
    }
    size_t at = config->bLength;
    bool collecting = false;
    while (at + 2 <= total) {
        const uint8_t l = bytes[at];
        const uint8_t type = bytes[at + 1];
        if (l == 0 || at + l > total || type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            break;
        }
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && l >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            const uint8_t number = bytes[at + 2];
            const uint8_t alternate = bytes[at + 3];
            if (number > interfaceNumber || (number == interfaceNumber && alternate > alternateSetting)) {
                break;
            }
            collecting = number == interfaceNumber && alternate == alternateSetting;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && collecting && l >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            auto* e = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(bytes + at);
            const bool in = (e->bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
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
                if (++timeouts >= 10) {
                    status = STATUS_IO_TIMEOUT;
                    break;
                }
            } else if (!NT_SUCCESS(s)) {
                status = s;
                break;
            } else if (n > 0) {
                status = STATUS_SUCCESS;
                transferred = n;
                break;
            } else if (++empties >= 60000) {
                status = STATUS_IO_TIMEOUT;
                break;
            }
            sleepMs(1);
        }
    }
    InterlockedDecrement(&controlBusy_);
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
    std::memcpy(setup.Generic.Bytes, buffer + 12, 8);
    const USHORT wanted = setup.Packet.wLength;
    if ((setup.Packet.bm.Byte & 0x80) == 0) {
        if (a.inputLength < 20u + wanted) {
            return STATUS_INVALID_PARAMETER;
        }
        s = controlTransfer(&setup, wanted ? buffer + 20 : nullptr);
        if (!NT_SUCCESS(s)) {
            return s;
        }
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
    const uint32_t n = wanted ? setup.Packet.wLength : 0;
    writeU32(reply, 12 + n);
    *a.information = 12 + n;
    return STATUS_SUCCESS;
}

// ---- audio and debug messages ----

NTSTATUS MessageDevice::handleAudioGetFormat(const MessageArgs& a) {
    *a.information = 0;
    void* out = nullptr;
    if (a.outputLength < 20 || !NT_SUCCESS(WdfRequestRetrieveOutputBuffer(a.request, 20, &out, nullptr))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* r = static_cast<uint8_t*>(out);
    writeHeader(r, 20, IM_AUDIO_GET_FORMAT);
    writeU32(r + 12, format_.bitsPerSample);
    {
        FloatingPointGuard fp;
        writeU32(r + 16, static_cast<uint32_t>(format_.sampleRate));
    }
    *a.information = 20;
    return STATUS_SUCCESS;
}

NTSTATUS MessageDevice::handleAudioGetPpq(const MessageArgs& a) {
    *a.information = 0;
    void* out = nullptr;
    if (a.outputLength < 16 || !NT_SUCCESS(WdfRequestRetrieveOutputBuffer(a.request, 16, &out, nullptr))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* r = static_cast<uint8_t*>(out);
    writeHeader(r, 16, IM_AUDIO_GET_PPQ);
    writeU32(r + 12, configuredPpq_);
    *a.information = 16;
    return STATUS_SUCCESS;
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
    configuredPpq_ = ppq > 6 ? 6 : ppq <= 0 ? 1 : static_cast<uint32_t>(ppq);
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
    void* out = nullptr;
    if (a.outputLength < 24 || !NT_SUCCESS(WdfRequestRetrieveOutputBuffer(a.request, 24, &out, nullptr))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!a.file || !a.file->userTimingRing) {
        return STATUS_SUCCESS;
    }
    auto* r = static_cast<uint8_t*>(out);
    writeHeader(r, 24, IM_GET_DRIVER_DASHBOARD);
    writeU32(r + 12, kTimingRingSize);
    // The whole address: a user address above 4 GiB must not be cut.
    writeU64(r + 16, reinterpret_cast<uintptr_t>(a.file->userTimingRing));
    *a.information = 24;
    return STATUS_SUCCESS;
}

// The ASIO client, the callback notifiers and the client blocking come with
// their own parts of the driver; until a family has an ASIO client these
// messages are refused, as they are for a family without one.
NTSTATUS MessageDevice::handleAsioGetFormat(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioSetFormat(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioGetBufferBounds(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioSetPreferredBufferSize(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioGetLatencies(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioGetSharedBuffer(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioSharedBufferReady(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioStart(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleAsioStop(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS MessageDevice::handleBlockAudio(const MessageArgs& a) {
    *a.information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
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
    if (size < 4 || size > carried) {
        return STATUS_INVALID_PARAMETER;
    }
    CallbackNotifier* n = a.file->notifier;
    WDFREQUEST pending = n->dequeueRequest();
    if (!pending) {
        return STATUS_SUCCESS;
    }
    void* out = nullptr;
    size_t outLength = 0;
    s = WdfRequestRetrieveOutputBuffer(pending, 12, &out, &outLength);
    if (!NT_SUCCESS(s) || outLength < size) {
        WdfRequestCompleteWithInformation(pending, STATUS_INVALID_DEVICE_REQUEST, 0);
        return NT_SUCCESS(s) ? STATUS_SUCCESS : s;
    }
    std::memcpy(out, static_cast<uint8_t*>(in) + kHeaderSize, size);
    WdfRequestCompleteWithInformation(pending, STATUS_SUCCESS, size);
    return STATUS_SUCCESS;
}

// ---- timing ring ----

void MessageDevice::recordTimingEntry(TransferSlot*, AudioBlock* block) {
    DEVICE_CONTEXT* dc = GetDeviceContext(device_);
    if (!dc || !dc->timingRing || !block) {
        return;
    }
    uint8_t* ring = dc->timingRing;
    writeU32(ring, readU32(ring) + 1);
    const uint32_t index = readU32(ring + 4) & (kTimingRingEntries - 1);
    uint8_t* entry = ring + 8 + index * 12;
    writeU64(entry, static_cast<uint64_t>(KeQueryPerformanceCounter(nullptr).QuadPart));
    writeU32(entry + 8, block->frames);
}

void MessageDevice::advanceTimingRing() {
    DEVICE_CONTEXT* dc = GetDeviceContext(device_);
    if (!dc || !dc->timingRing) {
        return;
    }
    uint8_t* ring = dc->timingRing;
    const uint32_t index = (readU32(ring + 4) + 1) & (kTimingRingEntries - 1);
    writeU32(ring + 4, index);
    std::memset(ring + 8 + index * 12, 0, 12);
}

}  // namespace usbaudio
