#include "drivers/usbaudio/StereoEndpointRateDevice.h"

#include <cstring>

#include "drivers/usbaudio/FamilyQuantum.h"

namespace usbaudio {

using namespace vuvizuvivi;

StereoEndpointRateDevice::StereoEndpointRateDevice(WDFDEVICE device) : KasmoDevice(device) {
    captureChannels_ = kChannels2;
    playbackChannels_ = kChannels2;
}

StereoEndpointRateDevice::~StereoEndpointRateDevice() {
    // Whatever the thread is doing, it ends before the object goes.
    endControlThread(0);
}

NTSTATUS StereoEndpointRateDevice::createQueues() {
    const NTSTATUS s = UsbDeviceBase::createQueues();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("queues not created: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

NTSTATUS StereoEndpointRateDevice::d0Entry(WDF_POWER_DEVICE_STATE previous) {
    USBAUDIO_TRACE("D0 entry\n");
    return UsbDeviceBase::d0Entry(previous);
}

NTSTATUS StereoEndpointRateDevice::d0Exit(WDF_POWER_DEVICE_STATE target) {
    USBAUDIO_TRACE("D0 exit\n");
    return UsbDeviceBase::d0Exit(target);
}

NTSTATUS StereoEndpointRateDevice::declareSupportedMessages() {
    for (uint32_t id : {577u, 578u, 579u, 585u, 586u, 587u, 588u, 590u, 589u, 591u, 592u, 593u, 598u, 594u, 595u,
                        596u, 597u}) {
        declareSupportedMessage(id);
    }
    declareSupportedMessage(2);
    declareSupportedMessage(3);
    return STATUS_SUCCESS;
}

NTSTATUS StereoEndpointRateDevice::internalDeviceControl(ULONG code, const MessageArgs& a) {
    *a.information = 0;
    return routeStandardInternal(code, a);
}

NTSTATUS StereoEndpointRateDevice::prepareHardware() {
    NTSTATUS s = createQueues();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = MessageDevice::prepareHardware();
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("prepare failed: 0x%08x\n", static_cast<unsigned>(s));
        return s;
    }
    fifoReady_ = outLengths_.create((highSpeed_ ? 48 : 6) * 4 + 4);
    selectZeroBandwidthSettings();
    return createControlThread();
}

NTSTATUS StereoEndpointRateDevice::parseStreamingEndpoints() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    parseEndpoints(1, 1);
    return parseEndpoints(2, 1);
}

NTSTATUS StereoEndpointRateDevice::setEndpointSampleRate(uint32_t rate) {
    if (!isoInEndpoint_ || !isoOutEndpoint_) {
        return STATUS_SUCCESS;
    }
    NTSTATUS s = STATUS_SUCCESS;
    for (const USB_ENDPOINT_DESCRIPTOR* e : {isoInEndpoint_, isoOutEndpoint_}) {
        uint8_t buffer[100]{};
        std::memcpy(buffer, &rate, 4);
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        setup.Packet.bm.Byte = 0x22;
        setup.Packet.bRequest = 1;
        setup.Packet.wValue.Value = 0x0100;
        setup.Packet.wIndex.Value = static_cast<USHORT>(e->bEndpointAddress & 0x7F);
        setup.Packet.wLength = 4;
        s = controlTransfer(&setup, buffer);
        if (!NT_SUCCESS(s)) {
            return s;
        }
    }
    return s;
}

// The unit's three interfaces, one pair each: 1 and 2 at setting 1 to stream.
NTSTATUS StereoEndpointRateDevice::selectConfiguration() {
    return selectByPairs(3, 1, false, false);
}

NTSTATUS StereoEndpointRateDevice::selectZeroBandwidthSettings() {
    return selectByPairs(3, 1, false, false);
}

NTSTATUS StereoEndpointRateDevice::selectStreamingSettings() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS s = setEndpointSampleRate(static_cast<uint32_t>(format_.sampleRate));
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("sample rate not set: 0x%08x\n", static_cast<unsigned>(s));
        return s;
    }
    return selectByPairs(3, 1, true, false);
}

NTSTATUS StereoEndpointRateDevice::controlThread() {
    InterlockedExchange(&workers_[0].state, 1);
    PVOID objects[3] = {workers_[0].stop.object(), startRequest_.object(), stopRequest_.object()};
    KWAIT_BLOCK waitBlocks[3]{};
    NTSTATUS last = STATUS_SUCCESS;
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000LL * 10000;
        last = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, waitBlocks);
        if (last == STATUS_WAIT_0) {
            break;
        }
        if (last == STATUS_WAIT_1) {
            startRequest_.clear();
            startOnThread();
            startDone_.set();
        } else if (last == STATUS_WAIT_1 + 1) {
            stopRequest_.clear();
            stopOnThread();
            stopDone_.set();
        } else if (last != STATUS_TIMEOUT) {
            break;
        }
    }
    InterlockedExchange(&workers_[0].state, 2);
    return last;
}

NTSTATUS StereoEndpointRateDevice::handleAsioGetLatencies(const MessageArgs& a) {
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
    const uint32_t q = idle ? configured : activePpq_;
    const uint32_t b = AsioClient::bufferFramesForIndex(q);
    const uint32_t u = idle ? (highSpeed_ ? 3 : (configured == 1 ? 6 : 4)) : slotsInUse_;
    const float input = static_cast<float>(b + 149);
    const float output = static_cast<float>(3 * b + 149) + r / 1000.0f * static_cast<float>(u * q);
    auto* reply = static_cast<uint8_t*>(out);
    writeU32(reply, 20);
    writeU32(reply + 4, IM_ASIO_GET_LATENCIES);
    writeU32(reply + 8, 0);
    writeU32(reply + 12, static_cast<uint32_t>(input));
    writeU32(reply + 16, output > 0.0f ? static_cast<uint32_t>(output) : 0);
    *a.information = 20;
    return STATUS_SUCCESS;
}

// ---- the quantum path ----

uint32_t StereoEndpointRateDevice::outPacketLength() {
    return nextPlaybackLength(fifoReady_ ? &outLengths_ : nullptr, highSpeed_ ? 384 / 8 : 384);
}

NTSTATUS StereoEndpointRateDevice::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    // Never past the 512 frames of the channel buffers.
    return decodeWire(slot, block, kWire, capturePacketLimit(), kChannelFrames512);
}

NTSTATUS StereoEndpointRateDevice::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    if (!block) {
        return kStatus(0x80000002);
    }
    return encodeWire(slot, block, kWire, block->frames ? block->frames : 8);
}

NTSTATUS StereoEndpointRateDevice::checkCapturePackets(TransferSlot* slot, bool) {
    const NTSTATUS s = noteCaptureLengths(slot, fifoReady_ ? &outLengths_ : nullptr, capturePacketLimit(), {});
    return s;
}

void StereoEndpointRateDevice::processQuantum(TransferSlot* slot, bool hadError) {
    // Both clients' playback is mixed with the render gain and mute of its channel.
    familyQuantum(slot, hadError, buffers_, {24, true});
}

}  // namespace usbaudio
