/*
 * Drives a two-channel unit that streams on interfaces 3 and 4 and also accepts raw packets by
 * message. A fixed pool of packets moves between two lists under rawLock_: handleBspRaw takes one
 * from the free list, fills it and appends it to the send list, then signals rawEvent_. The
 * control thread answers that event by putting the queued packets back on the free list.
 * prepareHardware must have built the lock, the pool and the event before the thread starts. Audio
 * goes through the helpers shared with the sibling devices.
 */
#include "drivers/usbaudio/StereoMessageDevice.h"

#include <cstring>

#include "drivers/usbaudio/FamilyQuantum.h"
#include "drivers/usbaudio/Notifier.h"

namespace usbaudio {

using namespace vuvizuvivi;

StereoMessageDevice::StereoMessageDevice(WDFDEVICE device) : KasmoDevice(device) {
    captureChannels_ = kChannels2;
    playbackChannels_ = kChannels2;
}

StereoMessageDevice::~StereoMessageDevice() {
    // The control thread, which drains the lists, ends before the block goes.
    endControlThread(0);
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
    // The base list is kept and two ids are added; routeMessage handles the same two and hands
    // other ids to the base, so both places change together.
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
    // The size is 196 at high speed and 28 otherwise. If this fails, preparation goes on without
    // the queue and a null pointer is passed in its place.
    fifoReady_ = outLengths_.create((highSpeed_ ? 48 : 6) * 4 + 4);
    // The lock and the pool are made only once: a repeated prepare finds them and leaves the lists
    // and counts alone.
    if (!rawLock_.exists() && !rawLock_.create()) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!rawBlock_) {
        rawBlock_ = static_cast<RawPacket*>(allocateZeroed(kRawBuffers * sizeof(RawPacket)));
        if (!rawBlock_) {
            return STATUS_UNSUCCESSFUL;
        }
        for (uint32_t i = 0; i < kRawBuffers; ++i) {
            // Each packet is pushed at the head, so the list starts with the last element of the
            // block and ends with the first.
            rawBlock_[i].next = freeList_;
            freeList_ = &rawBlock_[i];
            ++freeCount_;
            ++totalCount_;
        }
    }
    selectZeroBandwidthSettings();
    // The event is set up before the thread is created, because controlLoop is given its address.
    rawEvent_.init();
    return createControlThread();
}

NTSTATUS StereoMessageDevice::parseStreamingEndpoints() {
    if (!config_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    parseEndpoints(3, 1);
    return parseEndpoints(4, 1);
}

// Five interfaces, one pair each; streaming puts 3 and 4 at setting 1 and
// records the pipes of every interface.
NTSTATUS StereoMessageDevice::selectConfiguration() {
    return selectByPairs(5, 3, false, true);
}

NTSTATUS StereoMessageDevice::selectStreamingSettings() {
    return selectByPairs(5, 3, true, true);
}

NTSTATUS StereoMessageDevice::selectZeroBandwidthSettings() {
    return selectByPairs(5, 3, false, true);
}

NTSTATUS StereoMessageDevice::controlThread() {
    // rawEvent_ is the one extra event handed to the loop, which is why serveControlEvent ignores
    // its index.
    return controlLoop({&rawEvent_}, 10000, false);
}

void StereoMessageDevice::serveControlEvent(size_t) {
    // Cleared first: a packet queued meanwhile signals it again.
    rawEvent_.clear();
    drainRawPackets();
}

// ---- raw packets ----

NTSTATUS StereoMessageDevice::handleGetBspMtu(const MessageArgs& a) {
    *a.information = 0;
    void* out = nullptr;
    const NTSTATUS s = WdfRequestRetrieveOutputBuffer(a.request, 16, &out, nullptr);
    // The reply needs 16 bytes; on failure the information count keeps the zero set above.
    if (!NT_SUCCESS(s) || a.outputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* reply = static_cast<uint8_t*>(out);
    // Four 32-bit words: the total size, the message id, zero, and kRawLimit, the largest payload
    // handleBspRaw accepts.
    writeU32(reply, 16);
    writeU32(reply + 4, IM_HWCFG_GET_BSP_MTU);
    writeU32(reply + 8, 0);
    writeU32(reply + 12, kRawLimit);
    *a.information = 16;
    return STATUS_SUCCESS;
}

NTSTATUS StereoMessageDevice::handleBspRaw(const MessageArgs& a) {
    *a.information = 0;
    // Raw packets are taken only from an opener that has a notifier.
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
    // The first word counts header and payload together. The test against kHeaderSize comes first,
    // so the unsigned subtraction after it cannot go below zero.
    const uint32_t size = readU32(header);
    // The size is checked before anything is copied: no payload, or one
    // beyond the limit or beyond the bytes given, is refused.
    if (size <= kHeaderSize || size - kHeaderSize > kRawLimit || length < size) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    rawLock_.acquire();
    RawPacket* p = nullptr;
    // The last free packet is never handed out: with two free one is taken, with one free the
    // caller gets STATUS_NO_MEMORY.
    if (freeCount_ >= 2 && freeList_) {
        p = freeList_;
        freeList_ = p->next;
        --freeCount_;
    }
    rawLock_.release();
    if (!p) {
        return STATUS_NO_MEMORY;
    }
    // Copied without the lock, since the packet is on neither list now and belongs to this call
    // alone.
    std::memcpy(p->header, header, kHeaderSize);
    std::memcpy(p->payload, header + kHeaderSize, size - kHeaderSize);
    p->next = nullptr;
    rawLock_.acquire();
    // Appended at the tail to keep the order of arrival; a null tail means the list is empty, so
    // the packet becomes its head too.
    if (sendTail_) {
        sendTail_->next = p;
    } else {
        sendHead_ = p;
    }
    sendTail_ = p;
    rawLock_.release();
    // Signalled only after the packet is linked, so the control thread finds it when it wakes.
    rawEvent_.set();
    return STATUS_SUCCESS;
}

// Empties the send list in one hold of the lock and pushes each packet on the free list, which
// makes it available to handleBspRaw again.
void StereoMessageDevice::drainRawPackets() {
    rawLock_.acquire();
    while (RawPacket* p = sendHead_) {
        sendHead_ = p->next;
        p->next = freeList_;
        freeList_ = p;
        ++freeCount_;
    }
    // The old tail is on the free list now; left in place, the next append would link to it and
    // sendHead_ would stay null.
    sendTail_ = nullptr;
    rawLock_.release();
}

// The count is a snapshot and may have changed by the time the caller uses it.
uint32_t StereoMessageDevice::freeRawBuffers() {
    rawLock_.acquire();
    const uint32_t n = freeCount_;
    rawLock_.release();
    return n;
}

// ---- the quantum path ----

uint32_t StereoMessageDevice::outPacketLength() {
    // 384 / 8 = 48 at high speed, where a packet covers an eighth of a millisecond, and 384
    // otherwise.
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
    // The queue given here is the one outPacketLength reads, so playback packet lengths can follow
    // those of capture.
    return noteCaptureLengths(slot, fifoReady_ ? &outLengths_ : nullptr, capturePacketLimit(), {40, 48});
}

void StereoMessageDevice::processQuantum(TransferSlot* slot, bool hadError) {
    familyQuantum(slot, hadError, buffers_, {});
}

}  // namespace usbaudio
