/*
 * Drives a unit with two-channel audio and MIDI whose interfaces may be numbered from 0 or from 1.
 * prepareHardware reads the first number from the configuration descriptor and fills table_,
 * through which the other methods turn a position into an interface number: 1 carries MIDI, 3
 * capture and 4 playback. A unit with two interfaces has MIDI only, and audioBlocked_ then keeps
 * startStreaming from running. selectConfiguration records the pipes at setting zero, and
 * selectStreamingSettings switches to setting 1 before it sends the sample rates.
 */
#include "drivers/usbaudio/StereoMidi16Device.h"

#include <cstring>

#include "drivers/usbaudio/FamilyQuantum.h"

namespace usbaudio {

StereoMidi16Device::StereoMidi16Device(WDFDEVICE device) : KasmoDevice(device) {
    // The format is filled in here so that setEndpointRates has a rate, 48000, until another is
    // chosen.
    format_ = AudioFormat{48000.0f, 1, 16, 0, 2, {1, 1, 0}};
    captureChannels_ = kChannels2;
    playbackChannels_ = kChannels2;
    configuredPpq_ = 1;
    activePpq_ = 1;
}

NTSTATUS StereoMidi16Device::readFirstInterfaceNumber(UCHAR* number) {
    USHORT size = 0;
    // The call without a buffer is expected to fail with STATUS_BUFFER_TOO_SMALL and give the
    // size. A success is turned into an error too, as it leaves nothing to allocate for.
    NTSTATUS s = WdfUsbTargetDeviceRetrieveConfigDescriptor(usbDevice_, nullptr, &size);
    if (s != STATUS_BUFFER_TOO_SMALL || size == 0) {
        return NT_SUCCESS(s) ? STATUS_INVALID_DEVICE_REQUEST : s;
    }
    auto* bytes = static_cast<uint8_t*>(allocateZeroed(size));
    if (!bytes) {
        return STATUS_NO_MEMORY;
    }
    s = WdfUsbTargetDeviceRetrieveConfigDescriptor(usbDevice_, bytes, &size);
    NTSTATUS result = STATUS_INVALID_DEVICE_REQUEST;
    // Steps from descriptor to descriptor by the length in byte 0; a zero length ends the walk,
    // which would otherwise never advance. After a 9-byte configuration descriptor, an interface
    // descriptor at offset 9 has its type at 10 and its number at 11.
    for (size_t at = 0; NT_SUCCESS(s) && at + 2 <= size && bytes[at] != 0; at += bytes[at]) {
        if (bytes[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && at + 3 <= size) {
            *number = bytes[at + 2];
            result = STATUS_SUCCESS;
            break;
        }
    }
    freeAllocation(bytes);
    // A failed read takes precedence; a good read without an interface descriptor gives
    // STATUS_INVALID_DEVICE_REQUEST.
    return NT_SUCCESS(s) ? result : s;
}

NTSTATUS StereoMidi16Device::prepareHardware() {
    NTSTATUS s = createQueues();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // The target is needed already here, because the descriptor is read before the base class
    // prepares the device. One that exists is kept.
    if (!usbDevice_) {
        s = WdfUsbTargetDeviceCreate(device_, WDF_NO_OBJECT_ATTRIBUTES, &usbDevice_);
        if (!NT_SUCCESS(s)) {
            USBAUDIO_TRACE("no USB target: 0x%08x\n", static_cast<unsigned>(s));
            return s;
        }
    }
    UCHAR first = 0xFF;
    s = readFirstInterfaceNumber(&first);
    // Numbering must start at 0 or 1.
    if (!NT_SUCCESS(s) || first > 1) {
        USBAUDIO_TRACE("first interface numbered %u\n", first);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A first number of 0 gives 0 to 4, and 1 gives 1 to 5. This precedes the base preparation
    // because the parsing and selecting overrides read table_.
    for (UCHAR i = 0; i < 5; ++i) {
        table_[i] = static_cast<UCHAR>(first + i);
    }
    s = UsbMidiDevice::prepareHardware();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    fifoReady_ = outLengths_.create((highSpeed_ ? 48 : 6) * 4 + 4);
    if (!midiInputRing_.isValid() && !midiInputRing_.init(kMidiRingBytes16)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Runs before the MIDI reader is configured, since it records the bulk pipes in midiIn_ and
    // midiOut_.
    selectConfiguration();
    s = createControlThread();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    return configureMidiInReader();
}

NTSTATUS StereoMidi16Device::parseStreamingEndpoints() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    switch (config_->bNumInterfaces) {
    case 2:
        // MIDI only: no audio on this unit.
        audioBlocked_ = 1;
        return STATUS_SUCCESS;
    case 5: {
        // Capture is parsed before playback, so the capture endpoint is already stored when the
        // playback interface's feedback endpoint turns up.
        const NTSTATUS s = parseEndpoints(table_[3], 1);
        return NT_SUCCESS(s) ? parseEndpoints(table_[4], 1) : s;
    }
    default:
        USBAUDIO_TRACE("%u interfaces\n", config_->bNumInterfaces);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS StereoMidi16Device::parseEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting) {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Starts from the endpoints found so far, so a second call adds to the first instead of wiping
    // it; a failed search leaves the members untouched.
    SettingEndpoints e{isoInEndpoint_, isoOutEndpoint_, bulkInEndpoint_, bulkOutEndpoint_, interruptInEndpoint_,
                       interruptOutEndpoint_};
    const NTSTATUS s = findSettingEndpoints(reinterpret_cast<uint8_t*>(config_), configLength_, interfaceNumber,
                                            alternateSetting, &e, true);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // An isochronous IN endpoint of at most 4 bytes is a feedback endpoint.
    if (e.isoIn && e.isoIn->wMaxPacketSize < 5) {
        // The earlier endpoint is put back: with a 196-byte capture endpoint stored, a 4-byte one
        // on the playback interface does not replace it.
        e.isoIn = isoInEndpoint_;
    }
    isoInEndpoint_ = e.isoIn;
    isoOutEndpoint_ = e.isoOut;
    bulkInEndpoint_ = e.bulkIn;
    bulkOutEndpoint_ = e.bulkOut;
    interruptInEndpoint_ = e.interruptIn;
    interruptOutEndpoint_ = e.interruptOut;
    return STATUS_SUCCESS;
}

// Looks an interface up by its number, not its index: if numbering starts at 1, position 3 means
// interface number 4. Returns null when the unit has no such interface.
WDFUSBINTERFACE StereoMidi16Device::interfaceAt(int position) const {
    for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
        WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
        if (itf && WdfUsbInterfaceGetInterfaceNumber(itf) == table_[position]) {
            return itf;
        }
    }
    return nullptr;
}

NTSTATUS StereoMidi16Device::selectConfiguration() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // More than two interfaces means the full unit with five; otherwise only the two of a
    // MIDI-only unit are set.
    const NTSTATUS s = selectAtSettingZero(WdfUsbTargetDeviceGetNumInterfaces(usbDevice_) > 2 ? 5 : 2);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
        WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
        const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(itf);
        forEachPipe(itf, [&](WDFUSBPIPE pipe, const WDF_USB_PIPE_INFORMATION& info) {
            const bool in = (info.EndpointAddress & 0x80) != 0;
            switch (info.PipeType) {
            case WdfUsbPipeTypeIsochronous:
                // An IN pipe counts only on the capture interface, so a feedback pipe elsewhere
                // cannot take its slot. OUT pipes are taken from whichever interface has them.
                if (!in || number == table_[3]) {
                    pipes_[in ? kIsoIn : kIsoOut] = pipe;
                    pipeInfo_[in ? kIsoIn : kIsoOut] = info;
                }
                break;
            case WdfUsbPipeTypeBulk:
                // Only the bulk pipes of position 1 are used for MIDI.
                if (number == table_[1]) {
                    (in ? midiIn_ : midiOut_) = pipe;
                    (in ? midiInInfo_ : midiOutInfo_) = info;
                }
                break;
            case WdfUsbPipeTypeInterrupt:
                pipes_[in ? kInterruptIn : kInterruptOut] = pipe;
                pipeInfo_[in ? kInterruptIn : kInterruptOut] = info;
                break;
            default:
                break;
            }
        });
    }
    return s;
}

NTSTATUS StereoMidi16Device::selectStreamingSettings() {
    NTSTATUS s = STATUS_SUCCESS;
    for (int position : {3, 4}) {
        WDFUSBINTERFACE itf = interfaceAt(position);
        if (!itf) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // Setting 1 comes before recordIsoPipes because a change of setting replaces the
        // interface's pipes.
        s = selectSetting(itf, 1);
        if (!NT_SUCCESS(s)) {
            return s;
        }
        // The playback interface's IN endpoint is its feedback endpoint.
        recordIsoPipes(itf, position == 4);
    }
    const NTSTATUS rates = setEndpointRates();
    if (!NT_SUCCESS(rates)) {
        USBAUDIO_TRACE("sampling frequency not set: 0x%08x\n", static_cast<unsigned>(rates));
        // Both interfaces go back to setting 0, so no bandwidth stays reserved for a stream that
        // will not run.
        selectZeroBandwidthSettings();
        return rates;
    }
    return s;
}

// SET_CUR of each endpoint's sampling frequency, playback first.
NTSTATUS StereoMidi16Device::setEndpointRates() {
    // With either endpoint missing nothing is sent, and that counts as success.
    if (!isoInEndpoint_ || !isoOutEndpoint_) {
        return STATUS_SUCCESS;
    }
    const uint32_t rate = static_cast<uint32_t>(format_.sampleRate);
    for (const USB_ENDPOINT_DESCRIPTOR* e : {isoOutEndpoint_, isoInEndpoint_}) {
        uint8_t buffer[32]{};
        std::memcpy(buffer, &rate, 4);
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        setup.Packet.bm.Byte = 0x22;
        setup.Packet.bRequest = 1;
        setup.Packet.wValue.Value = 0x0100;
        setup.Packet.wIndex.Value = static_cast<USHORT>(e->bEndpointAddress & 0x7F);
        setup.Packet.wLength = 2;
        const NTSTATUS s = controlTransfer(&setup, buffer);
        if (!NT_SUCCESS(s)) {
            return s;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS StereoMidi16Device::selectZeroBandwidthSettings() {
    NTSTATUS s = STATUS_SUCCESS;
    for (int position : {3, 4}) {
        // A missing interface is skipped, so a MIDI-only unit gets STATUS_SUCCESS without any
        // change.
        if (WDFUSBINTERFACE itf = interfaceAt(position)) {
            s = selectSetting(itf, 0);
        }
    }
    return s;
}

NTSTATUS StereoMidi16Device::startStreaming() {
    // Set by parseStreamingEndpoints when it finds two interfaces; there are no audio endpoints to
    // stream on then.
    if (audioBlocked_) {
        USBAUDIO_TRACE("audio blocked: no stream\n");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return KasmoDevice::startStreaming();
}

// ---- the quantum path ----

uint32_t StereoMidi16Device::outPacketLength() {
    // 192 / 8 = 24 at high speed and 192 otherwise, half the lengths of the two sibling devices.
    return nextPlaybackLength(fifoReady_ ? &outLengths_ : nullptr, highSpeed_ ? 192 / 8 : 192);
}

NTSTATUS StereoMidi16Device::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    return decodeWire(slot, block, kWire, capturePacketLimit(), kChannelFrames16);
}

NTSTATUS StereoMidi16Device::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    // A null block gives a frame count of zero, and an empty block stays at zero here instead of
    // being raised to eight.
    return encodeWire(slot, block, kWire, block ? block->frames : 0);
}

NTSTATUS StereoMidi16Device::checkCapturePackets(TransferSlot* slot, bool) {
    // The three lengths are 192, the full-speed length in outPacketLength, and one step of 4 below
    // and above it.
    return noteCaptureLengths(slot, fifoReady_ ? &outLengths_ : nullptr, capturePacketLimit(), {188, 192, 196});
}

void StereoMidi16Device::processQuantum(TransferSlot* slot, bool hadError) {
    familyQuantum(slot, hadError, buffers_, {16, false});
}

}  // namespace usbaudio
