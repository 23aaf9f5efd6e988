#include "drivers/usbaudio/StereoMessageDevice.h"

#include <cstring>

#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"
#include "drivers/usbaudio/Notifier.h"

namespace usbaudio {

using namespace vuvizuvivi;

StereoMessageDevice::StereoMessageDevice(WDFDEVICE device) : KasmoDevice(device) {
    captureChannels_ = kChannels2;
    playbackChannels_ = kChannels2;
}

StereoMessageDevice::~StereoMessageDevice() {
    // The control thread, which drains the lists, ends before the block goes.
    if (workers_[0].thread) {
        workers_[0].stop.set();
        PVOID object = nullptr;
        if (NT_SUCCESS(ObReferenceObjectByHandle(workers_[0].thread, SYNCHRONIZE, nullptr, KernelMode, &object,
                                                 nullptr))) {
            KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(object);
        }
        ZwClose(workers_[0].thread);
        workers_[0].thread = nullptr;
    }
    freeAllocation(rawBlock_);
}

NTSTATUS StereoMessageDevice::createQueues() {
    return UsbDeviceBase::createQueues();
}

NTSTATUS StereoMessageDevice::d0Entry(WDF_POWER_DEVICE_STATE previous) {
    return UsbDeviceBase::d0Entry(previous);
}

NTSTATUS StereoMessageDevice::d0Exit(WDF_POWER_DEVICE_STATE target) {
    return UsbDeviceBase::d0Exit(target);
}

NTSTATUS StereoMessageDevice::declareSupportedMessages() {
    KasmoDevice::declareSupportedMessages();
    declareSupportedMessage(IM_HWCFG_GET_BSP_MTU);
    declareSupportedMessage(IM_JX_BSP_RAW);
    return STATUS_SUCCESS;
}

NTSTATUS StereoMessageDevice::routeMessage(uint32_t id, const MessageArgs& a) {
    switch (id) {
    case IM_HWCFG_GET_BSP_MTU:
        return handleGetBspMtu(a);
    case IM_JX_BSP_RAW:
        return handleBspRaw(a);
    default:
        return KasmoDevice::routeMessage(id, a);
    }
}

NTSTATUS StereoMessageDevice::internalDeviceControl(ULONG code, const MessageArgs& a) {
    *a.information = 0;
    return routeStandardInternal(code, a);
}

NTSTATUS StereoMessageDevice::prepareHardware() {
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
    if (!rawLock_.exists() && !rawLock_.create()) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!rawBlock_) {
        rawBlock_ = static_cast<RawPacket*>(allocateZeroed(kRawBuffers * sizeof(RawPacket)));
        if (!rawBlock_) {
            return STATUS_UNSUCCESSFUL;
        }
        for (uint32_t i = 0; i < kRawBuffers; ++i) {
            rawBlock_[i].next = freeList_;
            freeList_ = &rawBlock_[i];
            ++freeCount_;
            ++totalCount_;
        }
    }
    selectZeroBandwidthSettings();
    workers_[0].stop.init();
    rawEvent_.init();
    startRequest_.init();
    startDone_.init();
    stopRequest_.init();
    stopDone_.init();
    s = PsCreateSystemThread(&workers_[0].thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, controlThreadEntry,
                             this);
    if (!NT_SUCCESS(s)) {
        workers_[0].thread = nullptr;
    }
    return s;
}

NTSTATUS StereoMessageDevice::parseStreamingEndpoints() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    parseEndpoints(3, 1);
    return parseEndpoints(4, 1);
}

NTSTATUS StereoMessageDevice::selectConfiguration() {
    return selectByPairs(false);
}

NTSTATUS StereoMessageDevice::selectStreamingSettings() {
    return selectByPairs(true);
}

NTSTATUS StereoMessageDevice::selectZeroBandwidthSettings() {
    return selectByPairs(false);
}

NTSTATUS StereoMessageDevice::selectByPairs(bool streaming) {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    WDF_USB_INTERFACE_SETTING_PAIR pairs[5]{};
    UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usbDevice_) ? 5 : 0;
    for (UCHAR i = 0; i < count; ++i) {
        pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
        pairs[i].SettingIndex = streaming && i >= 3 ? 1 : 0;
        if (!pairs[i].UsbInterface) {
            if (streaming) {
                return STATUS_INVALID_DEVICE_REQUEST;
            }
            count = 0;  // no interface objects before the first selection: all at setting 0 anyway
        }
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, count, count ? pairs : nullptr);
    const NTSTATUS s = WdfUsbTargetDeviceSelectConfig(usbDevice_, WDF_NO_OBJECT_ATTRIBUTES, &p);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (!streaming) {
        pipes_[kIsoIn] = nullptr;
        pipes_[kIsoOut] = nullptr;
        return s;
    }
    for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
        WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
        for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(itf, k, &info);
            if (!pipe) {
                continue;
            }
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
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
                continue;
            }
            pipes_[at] = pipe;
            pipeInfo_[at] = info;
        }
    }
    return s;
}

NTSTATUS StereoMessageDevice::controlThread() {
    InterlockedExchange(&workers_[0].state, 1);
    PVOID objects[4] = {workers_[0].stop.object(), startRequest_.object(), stopRequest_.object(), rawEvent_.object()};
    KWAIT_BLOCK waitBlocks[4]{};
    NTSTATUS last = STATUS_SUCCESS;
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000LL * 10000;
        last = KeWaitForMultipleObjects(4, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, waitBlocks);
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
        } else if (last == STATUS_WAIT_1 + 2) {
            // Cleared first: a packet queued meanwhile signals it again.
            rawEvent_.clear();
            drainRawPackets();
        } else if (last != STATUS_TIMEOUT) {
            break;
        }
    }
    InterlockedExchange(&workers_[0].state, 2);
    return last;
}

// ---- raw packets ----

NTSTATUS StereoMessageDevice::handleGetBspMtu(const MessageArgs& a) {
    *a.information = 0;
    void* out = nullptr;
    const NTSTATUS s = WdfRequestRetrieveOutputBuffer(a.request, 16, &out, nullptr);
    if (!NT_SUCCESS(s) || a.outputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* reply = static_cast<uint8_t*>(out);
    writeU32(reply, 16);
    writeU32(reply + 4, IM_HWCFG_GET_BSP_MTU);
    writeU32(reply + 8, 0);
    writeU32(reply + 12, kRawLimit);
    *a.information = 16;
    return STATUS_SUCCESS;
}

NTSTATUS StereoMessageDevice::handleBspRaw(const MessageArgs& a) {
    *a.information = 0;
    if (!a.file || !a.file->notifier) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    void* in = nullptr;
    size_t length = 0;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, kHeaderSize, &in, &length);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    const auto* header = static_cast<const uint8_t*>(in);
    const uint32_t size = readU32(header);
    // The size is checked before anything is copied: no payload, or one
    // beyond the limit or beyond the bytes given, is refused.
    if (size <= kHeaderSize || size - kHeaderSize > kRawLimit || length < size) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    rawLock_.acquire();
    RawPacket* p = nullptr;
    if (freeCount_ >= 2 && freeList_) {
        p = freeList_;
        freeList_ = p->next;
        --freeCount_;
    }
    rawLock_.release();
    if (!p) {
        return STATUS_NO_MEMORY;
    }
    std::memcpy(p->header, header, kHeaderSize);
    std::memcpy(p->payload, header + kHeaderSize, size - kHeaderSize);
    p->next = nullptr;
    rawLock_.acquire();
    if (sendTail_) {
        sendTail_->next = p;
    } else {
        sendHead_ = p;
    }
    sendTail_ = p;
    rawLock_.release();
    rawEvent_.set();
    return STATUS_SUCCESS;
}

void StereoMessageDevice::drainRawPackets() {
    rawLock_.acquire();
    while (RawPacket* p = sendHead_) {
        sendHead_ = p->next;
        p->next = freeList_;
        freeList_ = p;
        ++freeCount_;
    }
    sendTail_ = nullptr;
    rawLock_.release();
}

uint32_t StereoMessageDevice::freeRawBuffers() {
    rawLock_.acquire();
    const uint32_t n = freeCount_;
    rawLock_.release();
    return n;
}

// ---- the quantum path ----

uint32_t StereoMessageDevice::outPacketLength() {
    return nextPlaybackLength(fifoReady_ ? &outLengths_ : nullptr, highSpeed_ ? 384 / 8 : 384);
}

NTSTATUS StereoMessageDevice::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    return decodeWire(slot, block, kWire, capturePacketLimit(), kChannelFrames);
}

NTSTATUS StereoMessageDevice::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    if (!block) {
        return kStatus(0x80000002);
    }
    // A quantum without frames still sends eight, from the start of the buffers.
    return encodeWire(slot, block, kWire, block->frames ? block->frames : 8);
}

NTSTATUS StereoMessageDevice::checkCapturePackets(TransferSlot* slot, bool) {
    return noteCaptureLengths(slot, fifoReady_ ? &outLengths_ : nullptr, capturePacketLimit(), {40, 48});
}

void StereoMessageDevice::processQuantum(TransferSlot* slot, bool hadError) {
    FloatingPointGuard fp;
    atomicAdd(quantumCount_, 1u);
    ChannelBuffers<kChannels2, kChannelBytes>& b = buffers_;
    std::memset(b.devicePlayback, 0, sizeof b.devicePlayback);
    AudioBlock& block = block_;
    block = AudioBlock{};
    block.capture[0] = b.deviceCapture[0];
    block.capture[1] = b.deviceCapture[1];
    if (!NT_SUCCESS(decodeCapture(slot, &block))) {
        return;
    }
    const uint32_t frames = block.frames;
    if (debugFlags_ & 1) {
        for (uint32_t f = 0; f < frames; ++f) {
            testToneSample(b.deviceCapture[0] + 3 * f, &phases_[0], 80);
            testToneSample(b.deviceCapture[1] + 3 * f, &phases_[1], 80);
        }
    }
    if (atomicLoad(streamState_) == StreamStarting) {
        atomicStore(streamState_, static_cast<uint32_t>(StreamStreaming));
    }
    recordTimingEntry(slot, &block);
    checkCapturePackets(slot, hadError);

    using Device = Rows<kChannels2, kChannelBytes>;
    using Client = Rows<kChannels2, kChannelBytes + 8>;
    const Device capture(b.deviceCapture);
    runClientPairs(*this, asioClient_, 0, kChannels2, capture.at, Client(b.asioCapture).at,
                   Client(b.asioPlayback).at, Device(b.devicePlayback).at, frames);
    if (runClientPairs(*this, avstreamClient_, 10, kChannels2, capture.at, Client(b.avCapture).at,
                       Client(b.avPlayback).at, Device(b.avDevicePlayback).at, frames)) {
        for (uint32_t c = 0; c < kChannels2; ++c) {
            mixWithGain(b.devicePlayback[c], b.avDevicePlayback[c], 24, frames,
                        decibelsToGain(static_cast<int32_t>(renderGain_[c])), renderMute_[c] != 0);
        }
    }
    block.frames = frames;
    block.playback[0] = b.devicePlayback[0];
    block.playback[1] = b.devicePlayback[1];
    encodePlayback(slot, &block);
    advanceTimingRing();
}

}  // namespace usbaudio
