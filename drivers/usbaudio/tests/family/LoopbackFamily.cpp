// A small family for tests, derived from the message device as every
// family is: it answers the supported unit's messages, configures the
// unit's streaming interfaces and plays back what it captures, each OUT
// packet as long as the IN packet in the same place of an earlier quantum.

#include <atomic>
#include <cstring>

#include "TestProbe.h"
#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/MessageDevice.h"

namespace {

using namespace usbaudio;

constexpr uint32_t kChannels = 4;
constexpr uint32_t kRingFrames = 1 << 14;
constexpr uint32_t kRingLengths = 1 << 10;
// Frames of one quantum at most: a whole IN or OUT buffer of 16-byte frames.
constexpr uint32_t kBlockFrames = 1024;

// A close held inside the family while a test acts beside it.
struct CloseGate {
    std::atomic<bool> armed{false};
    KEVENT entered;
    KEVENT open;
};
CloseGate closeGate;

class LoopbackFamily : public MessageDevice {
public:
    explicit LoopbackFamily(WDFDEVICE device) : MessageDevice(device) {
        format_.bitsPerSample = 32;  // the unit's 4-byte slots, moved whole
        format_.bytesPerSample = 4;
        captureChannels_ = kChannels;
        playbackChannels_ = kChannels;
    }

    NTSTATUS declareSupportedMessages() override {
        for (uint32_t id : {2u, 3u, 519u, 577u, 578u, 579u}) {
            declareSupportedMessage(id);
        }
        for (uint32_t id = 585; id <= 598; ++id) {
            declareSupportedMessage(id);
        }
        return STATUS_SUCCESS;
    }

    NTSTATUS fileClosed(FILE_CONTEXT* fc) override {
        if (closeGate.armed.exchange(false)) {
            KeSetEvent(&closeGate.entered, 0, FALSE);
            KeWaitForSingleObject(&closeGate.open, Executive, KernelMode, FALSE, nullptr);
        }
        return MessageDevice::fileClosed(fc);
    }

    NTSTATUS routeMessage(uint32_t id, const MessageArgs& a) override { return routeStandardMessage(id, a); }
    NTSTATUS internalDeviceControl(ULONG code, const MessageArgs& a) override {
        return routeStandardInternal(code, a);
    }

    NTSTATUS parseStreamingEndpoints() override {
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 0, nullptr);
        NTSTATUS s = WdfUsbTargetDeviceSelectConfig(usbDevice_, WDF_NO_OBJECT_ATTRIBUTES, &p);
        if (!NT_SUCCESS(s)) {
            return s;
        }
        // Playback OUT is on interface 1, capture IN on interface 2.
        for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
            WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
            const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(itf);
            if (number != 1 && number != 2) {
                continue;
            }
            s = selectSetting(itf, 1);
            if (!NT_SUCCESS(s)) {
                return s;
            }
            for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
                WDF_USB_PIPE_INFORMATION info;
                WDF_USB_PIPE_INFORMATION_INIT(&info);
                WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(itf, k, &info);
                if (info.PipeType == WdfUsbPipeTypeIsochronous) {
                    const PipeIndex at = (info.EndpointAddress & 0x80) ? kIsoIn : kIsoOut;
                    pipes_[at] = pipe;
                    pipeInfo_[at] = info;
                }
            }
        }
        parseEndpoints(2, 1);
        parseEndpoints(1, 1);
        // The unit's sampling frequency, from its clock.
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        setup.Packet.bm.Byte = 0xA1;
        setup.Packet.bRequest = 1;
        setup.Packet.wValue.Value = 0x0100;
        setup.Packet.wIndex.Value = 0x1001;
        setup.Packet.wLength = 4;
        uint8_t rate[4]{};
        if (NT_SUCCESS(controlTransfer(&setup, rate))) {
            format_.sampleRate = static_cast<float>(rate[0] | rate[1] << 8 | rate[2] << 16 | rate[3] << 24);
        }
        if (!isoInEndpoint_ || !isoOutEndpoint_ ||
            static_cast<uint32_t>(isoInEndpoint_->wMaxPacketSize) * packetsPerUrbLimit() / 16 > kBlockFrames ||
            static_cast<uint32_t>(isoOutEndpoint_->wMaxPacketSize) * packetsPerUrbLimit() / 16 > kBlockFrames) {
            return STATUS_UNSUCCESSFUL;
        }
        return STATUS_SUCCESS;
    }

    void processQuantum(TransferSlot* slot, bool hadError) override {
        const int now = ++processingNow_;
        if (now > maxConcurrent_) {
            maxConcurrent_ = now;
        }
        if (lastSlot_ >= 0 && slot->index != (static_cast<uint32_t>(lastSlot_) + 1) % slotsInUse()) {
            ++outOfOrder_;
        }
        lastSlot_ = static_cast<int>(slot->index);
        if (!loopback_) {
            UsbDeviceBase::processQuantum(slot, hadError);
            --processingNow_;
            return;
        }
        atomicAdd(quantumCount_, 1u);
        // Capture: through the base decoder into channel buffers, then into
        // the ring of frames waiting to be played.
        AudioBlock block{};
        for (uint32_t c = 0; c < kChannels; ++c) {
            block.capture[c] = reinterpret_cast<uint8_t*>(capture_[c]);
        }
        decodeCapture(slot, &block);
        recordTimingEntry(slot, &block);
        for (uint32_t f = 0; f < block.frames; ++f) {
            for (uint32_t c = 0; c < kChannels; ++c) {
                frames_[framesWrite_ % kRingFrames][c] = capture_[c][f];
            }
            ++framesWrite_;
        }
        const URB_ISOCH_TRANSFER& in = *slot->in.urb;
        for (ULONG i = 0; i < in.NumberOfPackets; ++i) {
            lengths_[lengthsWrite_++ % kRingLengths] = in.IsoPacket[i].Length / 16 * 16;
        }
        // Playback: the next quantum's lengths, and their frames through the
        // base encoder.
        const uint32_t packets = activePacketsPerQuantum() * (highSpeed() ? 8 : 1);
        uint32_t frames = 0;
        nextLengths_ = 0;
        nextLengthAt_ = 0;
        for (uint32_t i = 0; i < packets; ++i) {
            uint32_t length = 0;
            if (lengthsRead_ < lengthsWrite_) {
                length = lengths_[lengthsRead_++ % kRingLengths];
            }
            outLengths_[nextLengths_++] = length;
            frames += length / 16;
        }
        AudioBlock out{};
        uint32_t n = 0;
        for (; n < frames && framesRead_ < framesWrite_; ++n, ++framesRead_) {
            for (uint32_t c = 0; c < kChannels; ++c) {
                playback_[c][n] = frames_[framesRead_ % kRingFrames][c];
            }
        }
        if (frames > kBlockFrames) {
            frames = kBlockFrames;
        }
        for (; n < frames; ++n) {
            for (uint32_t c = 0; c < kChannels; ++c) {
                playback_[c][n] = 0;
            }
        }
        out.frames = frames;
        for (uint32_t c = 0; c < kChannels; ++c) {
            out.playback[c] = reinterpret_cast<uint8_t*>(playback_[c]);
        }
        encodePlayback(slot, &out);
        advanceTimingRing();
        --processingNow_;
    }

    uint32_t outPacketLength() override {
        if (!loopback_) {
            return UsbDeviceBase::outPacketLength();
        }
        return nextLengthAt_ < nextLengths_ ? outLengths_[nextLengthAt_++] : 0;
    }

    void probe(UsbAudioTestProbe* p) {
        p->slotsInUse = slotsInUse();
        p->inUrbSize = slot(0).in.urbSize;
        p->outUrbSize = slot(0).out.urbSize;
        p->inBufferLength = slot(0).in.bufferLength;
        p->outBufferLength = slot(0).out.bufferLength;
        p->packetsPerUrb = slot(0).in.urb ? slot(0).in.urb->NumberOfPackets : 0;
        p->outstanding = outstandingUrbs();
        p->late = lateCompletions();
        p->veryLate = veryLateCompletions();
        p->quanta = quantumCount();
        p->streamState = streamState();
        p->powerState = powerState();
        p->configuredPpq = atomicLoad(configuredPpq_);
        p->activePpq = activePpq_;
        p->highSpeed = highSpeed_;
        p->maxConcurrentQuanta = static_cast<uint32_t>(maxConcurrent_.load());
        p->outOfOrderQuanta = outOfOrder_.load();
        p->sampleRate = static_cast<uint32_t>(format_.sampleRate);
        p->endedSlots = 0;
        for (uint32_t i = 0; i < slotsInUse(); ++i) {
            p->endedSlots += atomicLoad(slot(i).ended) ? 1 : 0;
        }
    }

    bool loopback_ = true;

private:
    int32_t capture_[kChannels][kBlockFrames]{};
    int32_t playback_[kChannels][kBlockFrames]{};
    // The rings are read only where written: not cleared, so a device start
    // does not touch all 260 KB of them.
    int32_t frames_[kRingFrames][kChannels];
    uint64_t framesWrite_ = 0;
    uint64_t framesRead_ = 0;
    uint32_t lengths_[kRingLengths];
    uint64_t lengthsWrite_ = 0;
    uint64_t lengthsRead_ = 0;
    uint32_t outLengths_[48]{};
    uint32_t nextLengths_ = 0;
    uint32_t nextLengthAt_ = 0;
    std::atomic<int> processingNow_{0};
    std::atomic<int> maxConcurrent_{0};
    int lastSlot_ = -1;
    std::atomic<uint32_t> outOfOrder_{0};
};

UsbDeviceBase* makeFamily(WDFDEVICE device) {
    return new LoopbackFamily(device);
}

const bool registered = (setFamilyFactory(FamilyKind::Kasmo, makeFamily), true);

LoopbackFamily* familyOf(WDFDEVICE device) {
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    return dc ? static_cast<LoopbackFamily*>(dc->family) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool usbaudioTestProbe(WDFDEVICE device, UsbAudioTestProbe* out) {
    LoopbackFamily* f = familyOf(device);
    if (!f || !out) {
        return false;
    }
    f->probe(out);
    return true;
}

extern "C" __attribute__((visibility("default"))) void usbaudioTestMode(WDFDEVICE device, bool loopback) {
    if (LoopbackFamily* f = familyOf(device)) {
        f->loopback_ = loopback;
    }
}

// n samples of the base engine's test tone at 80 Hz from phase 0, each the
// 24-bit value sign-extended.
extern "C" __attribute__((visibility("default"))) void usbaudioTestTone(WDFDEVICE device, int32_t* out, uint32_t n) {
    LoopbackFamily* f = familyOf(device);
    if (!f) {
        return;
    }
    float phase = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t b[3];
        f->testToneSample(b, &phase, 80);
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                               static_cast<uint32_t>(b[2]) << 16);
        out[i] = (v << 8) >> 8;
    }
}

// Broadcasts a callback parameter to every opener, as the engine and the
// audio clients do ("usbaudioTestNotify").
extern "C" __attribute__((visibility("default"))) void usbaudioTestNotify(WDFDEVICE device, uint32_t parameter) {
    if (LoopbackFamily* f = familyOf(device)) {
        f->notifyClients(parameter);
    }
}

// The AVStream client's taking of render bytes, as the family's quantum
// path reports it ("usbaudioTestConsumeRender").
extern "C" __attribute__((visibility("default"))) void usbaudioTestConsumeRender(WDFDEVICE device, uint32_t amount) {
    if (LoopbackFamily* f = familyOf(device)) {
        f->consumeRenderPosition(amount);
    }
}

// One quantum of frames through a running client of a kind, as the
// family's audio path hands it over; false when the client is not running
// ("usbaudioTestClientQuantum").
extern "C" __attribute__((visibility("default"))) bool usbaudioTestClientQuantum(WDFDEVICE device, uint32_t kind,
                                                                                 uint32_t frames) {
    LoopbackFamily* f = familyOf(device);
    if (!f || frames > 1024) {
        return false;
    }
    static uint8_t buffers[2][kChannels][1024 * 4];
    AudioBlock block{};
    block.frames = frames;
    for (uint32_t c = 0; c < kChannels; ++c) {
        block.capture[c] = buffers[0][c];
        block.playback[c] = buffers[1][c];
    }
    AudioClient* client = kind == AUDIO_CLIENT_ASIO ? static_cast<AudioClient*>(f->asioClient())
                                                    : static_cast<AudioClient*>(f->avstreamClient());
    if (!client || !client->isRunning()) {
        return false;
    }
    return client->processQuantum(&block);
}

// Holds the next close inside the family (step 0), tells whether one is held
// there (1) and lets it go on (2) ("usbaudioTestHoldClose").
extern "C" __attribute__((visibility("default"))) bool usbaudioTestHoldClose(int step) {
    switch (step) {
    case 0:
        KeInitializeEvent(&closeGate.entered, NotificationEvent, FALSE);
        KeInitializeEvent(&closeGate.open, NotificationEvent, FALSE);
        closeGate.armed = true;
        return true;
    case 1:
        return KeReadStateEvent(&closeGate.entered) != 0;
    case 2:
        KeSetEvent(&closeGate.open, 0, FALSE);
        return true;
    default:
        return false;
    }
}
