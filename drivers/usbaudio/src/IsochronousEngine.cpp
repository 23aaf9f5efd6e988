/*
 * Keeps a ring of transfer slots cycling, each pairing an OUT and an IN isochronous URB. Once
 * setUp has built requests and buffers, start sends the slots, and from then on completions drive
 * the stream. When both halves of a slot are back, the slot is queued, timed, passed to the
 * device's processQuantum and sent again. Slots are processed one at a time even if they complete
 * on several processors. A slot leaves the cycle when the stream goes idle or the device is gone,
 * and release cancels what is still out before freeing memory.
 */
#include "drivers/usbaudio/IsochronousEngine.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "drivers/usbaudio/UsbDeviceBase.h"

namespace usbaudio {

namespace {

LONGLONG performanceCounter(LARGE_INTEGER* frequency) {
    return KeQueryPerformanceCounter(frequency).QuadPart;
}

void isochCompletion(WDFREQUEST, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    // The slot is the completion context of both halves and leads back to its engine.
    auto* slot = static_cast<TransferSlot*>(context);
    if (slot && slot->engine) {
        slot->engine->transferCompleted(target, params, slot);
    }
}

}  // namespace

// Measures the distance from the expected interval in either direction. With 4 ms expected, 7 ms
// is on time, 8 and 12 ms are late, and 12.5 ms is very late. A completion that comes right after
// the previous one, at 0 ms, also counts as late.
Lateness classifyInterval(double intervalMs, double expectedMs) {
    const double d = std::fabs(intervalMs - expectedMs);
    if (d > 2 * expectedMs) {
        return Lateness::VeryLate;
    }
    return d >= expectedMs ? Lateness::Late : Lateness::OnTime;
}

LONG IsochronousEngine::outstandingUrbs() const {
    return atomicLoad(outstanding_);
}

uint32_t IsochronousEngine::lateCompletions() const {
    return atomicLoad(late_);
}

uint32_t IsochronousEngine::veryLateCompletions() const {
    return atomicLoad(veryLate_);
}

NTSTATUS IsochronousEngine::allocateTransferBuffers() {
    const uint32_t n = device_.packetsPerUrbLimit();
    // Room for the largest URB: 200-byte packets with a limit of 8 give 1600 bytes.
    const uint32_t inBytes = device_.isoInEndpoint_->wMaxPacketSize * n;
    const uint32_t outBytes = device_.isoOutEndpoint_->wMaxPacketSize * n;
    if (!slots_[0].in.buffer) {
        for (auto& s : slots_) {
            s.in.buffer = static_cast<uint8_t*>(allocateZeroed(inBytes));
            s.out.buffer = static_cast<uint8_t*>(allocateZeroed(outBytes));
            if (!s.in.buffer || !s.out.buffer) {
                return STATUS_NO_MEMORY;
            }
        }
    }
    // Buffers kept from an earlier setUp are cleared too, so no old audio is sent or decoded.
    for (auto& s : slots_) {
        std::memset(s.in.buffer, 0, inBytes);
        std::memset(s.out.buffer, 0, outBytes);
    }
    return STATUS_SUCCESS;
}

void IsochronousEngine::freeTransferBuffers() {
    for (auto& s : slots_) {
        if (s.out.mdl) {
            IoFreeMdl(s.out.mdl);
            s.out.mdl = nullptr;
        }
        if (s.in.mdl) {
            IoFreeMdl(s.in.mdl);
            s.in.mdl = nullptr;
        }
        freeAllocation(s.in.buffer);
        s.in.buffer = nullptr;
        freeAllocation(s.out.buffer);
        s.out.buffer = nullptr;
    }
}

// May run again after a success: existing requests, URBs and buffers are kept, while sequence and
// pending counts are reset. Channel counts and both endpoints must be known beforehand, because
// the sizes come from them.
NTSTATUS IsochronousEngine::setUp() {
    processLock_.create();
    if (device_.captureChannels_ == 0 || device_.playbackChannels_ == 0 || !device_.isoInEndpoint_ || !device_.isoOutEndpoint_) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS s = allocateTransferBuffers();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    const uint32_t n = device_.packetsPerUrbLimit();
    // A fixed 96 bytes plus 12 for each packet descriptor, so 8 packets need 192 bytes.
    const uint32_t urbSize = 96 + 12 * n;
    auto makeUrb = [&](TransferSlot::Half& h) {
        WDF_OBJECT_ATTRIBUTES a;
        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&a, ISOCH_CONTEXT);
        NTSTATUS r = WdfRequestCreate(&a, WdfUsbTargetDeviceGetIoTarget(device_.usbDevice_), &h.request);
        if (!NT_SUCCESS(r)) {
            h.request = nullptr;
            return r;
        }
        WDF_OBJECT_ATTRIBUTES m;
        WDF_OBJECT_ATTRIBUTES_INIT(&m);
        // With the request as parent, the URB memory is deleted along with it, and release need
        // not free it separately.
        m.ParentObject = h.request;
        void* buffer = nullptr;
        r = WdfMemoryCreate(&m, NonPagedPool, kPoolTag, urbSize, &h.urbMemory, &buffer);
        if (!NT_SUCCESS(r)) {
            h.urbMemory = nullptr;
            return r;
        }
        h.urb = static_cast<URB_ISOCH_TRANSFER*>(buffer);
        h.mdl = nullptr;
        h.packetSize = 0;
        h.urbSize = urbSize;
        return STATUS_SUCCESS;
    };
    for (uint32_t i = 0; i < kMaxSlots; ++i) {
        TransferSlot& slot = slots_[i];
        slot.index = i;
        slot.sequence = 0;
        slot.pending = 0;
        slot.engine = this;
        if (!slot.in.request && !NT_SUCCESS(s = makeUrb(slot.in))) {
            return s;
        }
    }
    for (auto& slot : slots_) {
        if (!slot.out.request && !NT_SUCCESS(s = makeUrb(slot.out))) {
            return s;
        }
    }
    for (auto& slot : slots_) {
        slot.in.bufferLength = device_.isoInEndpoint_->wMaxPacketSize * n;
        slot.in.packetSize = device_.isoInEndpoint_->wMaxPacketSize;
        slot.out.bufferLength = device_.isoOutEndpoint_->wMaxPacketSize * n;
        slot.out.packetSize = device_.isoOutEndpoint_->wMaxPacketSize;
    }
    return STATUS_SUCCESS;
}

void IsochronousEngine::release() {
    // Every URB out is cancelled and awaited before its request, URB and
    // buffers go.
    for (WDFUSBPIPE p : {device_.pipes_[kIsoIn], device_.pipes_[kIsoOut]}) {
        if (p) {
            WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(p), WdfIoTargetCancelSentIo);
        }
    }
    // The buffers go after both pipes have stopped, because until then the controller may still
    // read or write them.
    freeTransferBuffers();
    for (auto& slot : slots_) {
        for (TransferSlot::Half* h : {&slot.in, &slot.out}) {
            if (h->request) {
                WdfObjectDelete(h->request);  // its URB memory with it
            }
            h->request = nullptr;
            h->urb = nullptr;
            h->urbMemory = nullptr;
        }
    }
}

bool IsochronousEngine::canStart() const {
    // With a URB still out, a restart would format a request that is in use. Slot 0 stands for all
    // slots.
    return atomicLoad(outstanding_) <= 0 && slots_[0].in.request && slots_[0].in.buffer;
}

NTSTATUS IsochronousEngine::start() {
    longestIntervalMs_ = 0.0f;
    previousCompletion_ = currentCompletion_ = 0;
    atomicStore(completionCount_, 0u);
    firstCompletion_ = true;
    ULONG frame = 0;
    const NTSTATUS status = WdfUsbTargetDeviceRetrieveCurrentFrameNumber(device_.usbDevice_, &frame);
    startFrame_ = frame + 3;
    // Short URBs need more of them in flight: at full speed, six slots at a setting of 1,
    // otherwise four; high speed uses three.
    slotsInUse_ = device_.highSpeed_ ? 3 : (atomicLoad(device_.configuredPpq_) == 1 ? 6 : 4);
    // The state has to leave idle before the first send. A URB may complete at once, and
    // transferCompleted drops slots while the stream is idle.
    atomicStore(device_.streamState_, static_cast<uint32_t>(StreamStarting));
    for (uint32_t i = 0; i < slotsInUse_; ++i) {
        TransferSlot& s = slots_[i];
        std::memset(s.in.buffer, 0, s.in.bufferLength);
        std::memset(s.out.buffer, 0, s.out.bufferLength);
        atomicStore(s.hadError, false);
        atomicStore(s.ended, false);
        s.nextReady = nullptr;
        submitSlot(&s);
    }
    // This is the result of the frame query; a failed send shows up in the slot's hadError
    // instead.
    return status;
}

void IsochronousEngine::submitSlot(TransferSlot* slot) {
    // Without both pipes nothing is sent, and the slot drops out of the cycle.
    if (device_.pipes_[kIsoIn] && device_.pipes_[kIsoOut]) {
        submitOutTransfer(slot);
        submitInTransfer(slot);
        // One slot covers activePpq_ frames of 1 ms; at high speed that is eight packets per
        // frame.
        startFrame_ += device_.activePpq_;
    }
}

namespace {

// Formats, sets the completion and sends one half; the counts stay raised
// only for a URB that is really out.
void sendHalf( WDFUSBPIPE pipe, TransferSlot* slot, TransferSlot::Half& h,
              LONG volatile* outstanding, bool in) {
    NTSTATUS s = WdfUsbTargetPipeFormatRequestForUrb(pipe, h.request, h.urbMemory, nullptr);
    if (NT_SUCCESS(s)) {
        WdfRequestSetCompletionRoutine(h.request, isochCompletion, slot);
        // Both counts are raised before the send, since the completion may run, and lower them,
        // before WdfRequestSend returns.
        InterlockedIncrement(&slot->pending);
        InterlockedIncrement(outstanding);
        if (WdfRequestSend(h.request, WdfUsbTargetPipeGetIoTarget(pipe), WDF_NO_SEND_OPTIONS)) {
            return;
        }
        s = WdfRequestGetStatus(h.request);
        // A request that was not sent gets no completion call, so the counts are taken back here.
        InterlockedDecrement(&slot->pending);
        InterlockedDecrement(outstanding);
    }
    USBAUDIO_TRACE("%s URB of slot %u not sent: 0x%08x\n", in ? "IN" : "OUT", slot->index, static_cast<unsigned>(s));
    atomicStore(slot->hadError, true);
    if (in) {
        // Nothing arrived: no stale capture is decoded for it.
        for (ULONG i = 0; i < h.urb->NumberOfPackets; ++i) {
            h.urb->IsoPacket[i].Length = 0;
        }
    }
}

}  // namespace

uint32_t IsochronousEngine::beginIsoUrb(TransferSlot::Half& h, WDFUSBPIPE pipe, ULONG flags) {
    URB_ISOCH_TRANSFER& u = *h.urb;
    // An activePpq_ of 2 gives 16 packets at high speed and 2 at full speed. The limit is the one
    // that sized the URB and its buffers.
    uint32_t packets = device_.activePpq_ * (device_.highSpeed_ ? 8 : 1);
    if (packets > device_.packetsPerUrbLimit()) {
        packets = device_.packetsPerUrbLimit();
    }
    // The URB is reused each round, so leftover status, lengths and buffer pointers are wiped
    // first.
    std::memset(&u, 0, h.urbSize);
    u.Hdr.Length = static_cast<USHORT>(h.urbSize);
    u.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    u.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(pipe);
    u.TransferFlags = flags;
    u.StartFrame = startFrame_;
    u.NumberOfPackets = packets;
    return packets;
}

void IsochronousEngine::submitOutTransfer(TransferSlot* slot) {
    TransferSlot::Half& h = slot->out;
    URB_ISOCH_TRANSFER& u = *h.urb;
    const uint32_t packets = beginIsoUrb(h, device_.pipes_[kIsoOut], USBD_START_ISO_TRANSFER_ASAP);
    // A URB names its data by MDL or by address; the field not set here stays null from the wipe.
    if (h.mdl) {
        u.TransferBufferMDL = h.mdl;
    } else {
        u.TransferBuffer = h.buffer;
    }
    uint32_t offset = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        // Asked once per packet, because the device may take each length from a FIFO of capture
        // lengths.
        uint32_t length = device_.outPacketLength();
        // Every packet within the endpoint's size and the OUT buffer.
        if (length > h.packetSize) {
            length = h.packetSize;
        }
        // offset never exceeds bufferLength, so the difference cannot wrap; when the buffer is
        // full, the remaining packets get length 0.
        if (length > h.bufferLength - offset) {
            length = h.bufferLength - offset;
        }
        // Packets lie back to back: lengths 192, 200 and 192 start at 0, 192 and 392, for 584
        // bytes in total.
        u.IsoPacket[i].Offset = offset;
        u.IsoPacket[i].Length = length;
        offset += length;
    }
    u.TransferBufferLength = offset;
    sendHalf(device_.pipes_[kIsoOut], slot, h, &outstanding_, false);
}

void IsochronousEngine::submitInTransfer(TransferSlot* slot) {
    TransferSlot::Half& h = slot->in;
    URB_ISOCH_TRANSFER& u = *h.urb;
    const uint32_t packets = beginIsoUrb(
        h, device_.pipes_[kIsoIn], USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP);
    u.TransferBuffer = h.buffer;
    for (uint32_t i = 0; i < packets; ++i) {
        // IN packets have a fixed stride, since their real size is unknown until they arrive. On
        // completion Length holds the bytes received, which is what the capture decoding reads.
        u.IsoPacket[i].Offset = i * h.packetSize;
        u.IsoPacket[i].Length = h.packetSize;
    }
    u.TransferBufferLength = packets * h.packetSize;
    sendHalf(device_.pipes_[kIsoIn], slot, h, &outstanding_, true);
}

void IsochronousEngine::transferCompleted(WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, TransferSlot* slot) {
    InterlockedDecrement(&outstanding_);
    // The decrement yields zero for just one of the two halves, and that one carries the pair on
    // to processing.
    const LONG left = InterlockedDecrement(&slot->pending);
    InterlockedIncrement(reinterpret_cast<LONG volatile*>(&completionCount_));
    const NTSTATUS io = params->IoStatus.Status;
    const USBD_STATUS usbd = params->Parameters.Usb.Completion ? params->Parameters.Usb.Completion->UsbdStatus : 0;
    if (io != STATUS_SUCCESS || usbd != USBD_STATUS_SUCCESS) {
        USBAUDIO_TRACE("slot %u: status 0x%08x usbd 0x%08x\n", slot->index, static_cast<unsigned>(io),
                       static_cast<unsigned>(usbd));
        // The error is kept on the slot and not acted on here, so it reaches processQuantum
        // whichever half failed.
        atomicStore(slot->hadError, true);
    }
    if (io == STATUS_DEVICE_NOT_CONNECTED || io == STATUS_NO_SUCH_DEVICE) {
        // The device is gone: this slot no longer cycles, whichever half
        // comes back last.
        atomicStore(slot->ended, true);
        return;
    }
    // A slot dropped here is not sent again, so the outstanding count runs down to zero after a
    // stop.
    if (atomicLoad(device_.streamState_) == StreamIdle || left != 0 || atomicLoad(slot->ended)) {
        return;
    }
    processReadySlots(slot);
}

void IsochronousEngine::processReadySlots(TransferSlot* slot) {
    // Pairs that come back on different workers queue here and are
    // processed one at a time, in the order they completed.
    processLock_.acquire();
    slot->nextReady = nullptr;
    if (readyTail_) {
        readyTail_->nextReady = slot;
    } else {
        readyHead_ = slot;
    }
    readyTail_ = slot;
    // Another thread is already draining the queue and will pick this slot up, so this one need
    // not wait.
    if (processing_) {
        processLock_.release();
        return;
    }
    processing_ = true;
    while (TransferSlot* s = readyHead_) {
        // The slot is unlinked before the lock is released, because submitSlot can bring it back
        // into the queue through nextReady.
        readyHead_ = s->nextReady;
        if (!readyHead_) {
            readyTail_ = nullptr;
        }
        // Processing runs without the lock, so that completions on other processors can still add
        // their slots.
        processLock_.release();

        // Debug aid: stalls at completion counts divisible by holdOffPeriod_, with the
        // milliseconds turned into the microseconds the call expects.
        if ((device_.debugFlags_ & 0x10) && device_.holdOffPeriod_ && atomicLoad(completionCount_) % device_.holdOffPeriod_ == 0) {
            KeStallExecutionProcessor(device_.holdOffMs_ * 1000);
        }
        {
            // Kernel code has to guard the floating-point state around its own use of it; the
            // scope covers just the timing.
            FloatingPointGuard fp;
            currentCompletion_ = performanceCounter(&device_.frequency_);
            // The first completion after a start has no predecessor to measure from.
            if (firstCompletion_) {
                firstCompletion_ = false;
            } else if (device_.frequency_.QuadPart > 0) {
                // Ticks to milliseconds: 40,000 ticks at 10 MHz give 4.0.
                const double interval =
                    static_cast<double>(currentCompletion_ - previousCompletion_) / device_.frequency_.QuadPart * 1000.0;
                if (interval > longestIntervalMs_) {
                    longestIntervalMs_ = static_cast<float>(interval);
                }
                // The packets of one URB span activePpq_ milliseconds, which is therefore the
                // expected interval.
                const Lateness l = classifyInterval(interval, device_.activePpq_);
                if (l != Lateness::OnTime) {
                    atomicAdd(late_, 1u);
                }
                if (l == Lateness::VeryLate) {
                    atomicAdd(veryLate_, 1u);
                    if (device_.debugFlags_ & 0x20) {
                        device_.requestReset();
                    }
                }
            }
            previousCompletion_ = currentCompletion_;
        }
        // Wraps from 0xFFFF to 0.
        s->sequence = (s->sequence + 1) & 0xFFFF;
        const bool hadError = atomicLoad(s->hadError);
        // Cleared before the slot is sent again, since a failed send sets it for the next round.
        atomicStore(s->hadError, false);
        // The state is tested again because the stream may have stopped while the slot waited in
        // the queue.
        if (atomicLoad(device_.streamState_) > StreamIdle && !atomicLoad(s->ended)) {
            device_.processQuantum(s, hadError);
            submitSlot(s);
        }

        processLock_.acquire();
    }
    // Cleared under the same hold of the lock that found the queue empty. Releasing in between
    // would let a slot be queued for a drainer that has already finished.
    processing_ = false;
    processLock_.release();
}

}  // namespace usbaudio
