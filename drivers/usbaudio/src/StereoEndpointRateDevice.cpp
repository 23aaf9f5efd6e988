/*
 * Drives a two-channel unit that streams on interfaces 1 and 2 and takes its sample rate through a
 * request for each isochronous endpoint. prepareHardware brings up the queues, the base device,
 * the packet-length queue and, last, the control thread. selectStreamingSettings sends the rate
 * and then switches the streaming interfaces on. On the quantum path checkCapturePackets and
 * outPacketLength share outLengths_, and the other methods pass this unit's limits to common
 * helpers.
 */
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

// This list stands in for the base class's own, which is not called, so an id missing here is not
// declared by this method.
NTSTATUS StereoEndpointRateDevice::declareSupportedMessages() {
    for (uint32_t id : {577u, 578u, 579u, 585u, 586u, 587u, 588u, 590u, 589u, 591u, 592u, 593u, 598u, 594u, 595u,
                        596u, 597u}) {
        declareSupportedMessage(id);
    }
    declareSupportedMessage(2);
    declareSupportedMessage(3);
    return STATUS_SUCCESS;
}

// The byte count is zeroed before routing, so a handler that writes no data reports none.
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
    // The size is 48 * 4 + 4 = 196 at high speed and 6 * 4 + 4 = 28 otherwise. A failed create
    // does not stop the preparation: fifoReady_ is then false and the quantum path passes a null
    // queue.
    fifoReady_ = outLengths_.create((highSpeed_ ? 48 : 6) * 4 + 4);
    selectZeroBandwidthSettings();
    // The thread starts last, once the queues, the base device and the settings have been dealt
    // with.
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
    // Without both endpoints no request is sent, and the success lets selectStreamingSettings go
    // on.
    if (!isoInEndpoint_ || !isoOutEndpoint_) {
        return STATUS_SUCCESS;
    }
    NTSTATUS s = STATUS_SUCCESS;
    for (const USB_ENDPOINT_DESCRIPTOR* e : {isoInEndpoint_, isoOutEndpoint_}) {
        uint8_t buffer[100]{};
        // The low byte goes first: 48000 is 0xBB80, so the buffer starts with 80 BB 00 00.
        std::memcpy(buffer, &rate, 4);
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        // A class request with an endpoint as recipient: request 1 is SET_CUR and 0x0100 selects
        // the sampling frequency control.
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
    // The same call as in selectConfiguration; streaming differs only in the third argument.
    return selectByPairs(3, 1, false, false);
}

NTSTATUS StereoEndpointRateDevice::selectStreamingSettings() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The rate goes out before the settings change, so when it fails the interfaces keep the
    // settings they had.
    const NTSTATUS s = setEndpointSampleRate(static_cast<uint32_t>(format_.sampleRate));
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("sample rate not set: 0x%08x\n", static_cast<unsigned>(s));
        return s;
    }
    return selectByPairs(3, 1, true, false);
}

NTSTATUS StereoEndpointRateDevice::controlThread() {
    return controlLoop({}, 10000, false);
}

// With r 48000, b 64, u 2 and q 3, the input is 64 + 149 = 213 and the output is 192 + 149 + 48 *
// 6 = 629.
void StereoEndpointRateDevice::latencies(float r, uint32_t b, uint32_t u, uint32_t q, float* input,
                                         float* output) const {
    *input = static_cast<float>(b + 149);
    *output = static_cast<float>(3 * b + 149) + r / 1000.0f * static_cast<float>(u * q);
}

// ---- the quantum path ----

uint32_t StereoEndpointRateDevice::outPacketLength() {
    // The plain length is 384 for a 1 ms frame, or 384 / 8 = 48 for a high-speed microframe, which
    // is an eighth of it.
    return nextPlaybackLength(fifoReady_ ? &outLengths_ : nullptr, highSpeed_ ? 384 / 8 : 384);
}

NTSTATUS StereoEndpointRateDevice::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    // Never past the 512 frames of the channel buffers.
    return decodeWire(slot, block, kWire, capturePacketLimit(), kChannelFrames512);
}

NTSTATUS StereoEndpointRateDevice::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    // Tested before the frame count is read; a block that has no frames is encoded as eight.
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
