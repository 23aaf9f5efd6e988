/*
 * Keeps a fixed set of slots circulating: start() submits each slot, and the completion routine
 * brings it back to transferCompleted(), which decodes, encodes and submits it again once both its
 * URBs are in. Captured frames and packet lengths travel from decode() to encode() through two
 * queues shared by the slots, so audio keeps its capture order. One recursive mutex guards the
 * queues, counters and slot state. The destructor frees requests and buffers without waiting, so
 * call stop() and see outstanding() at zero before the engine is destroyed.
 */
#pragma once

// A test driver's streaming engine, written as the USB audio engine works:
// transfer slots of one isochronous IN and one OUT URB submitted together,
// completed at dispatch level, processed once both are back and sent again.
// Processing plays back what was captured, packet for packet: each OUT
// packet takes the length of the capture packet in the same position of an
// earlier quantum (nominal lengths until there is one).

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/usbtarget/UsbTarget.h"

namespace usbtest {

// Pool tag of the engine's blocks ("JxD2" in a pool listing).
constexpr ULONG kEngineTag = 0x3244784A;

// One entry of failures(): a URB that completed with an error, or a send that was refused, in
// which case usbd is 0.
struct UrbStatus {
    NTSTATUS io;
    USBD_STATUS usbd;
    bool in;
};

class UsbEngine {
public:
    // Lengths are in bytes, with 16 bytes to a frame. A nominalOut of 0 selects 48 kHz: 96 bytes
    // are 6 frames for each of 8000 packets a second, 768 bytes are 48 frames for each of 1000.
    UsbEngine(WDFUSBDEVICE usb, WDFUSBPIPE in, WDFUSBPIPE out, int packetsPerQuantum, bool highSpeed,
              uint32_t nominalOut = 0)
        : in_(in), out_(out), nominal_(nominalOut ? nominalOut : highSpeed ? 96 : 768) {
        // A quantum is counted in milliseconds: 2 gives 16 packets at high speed and 2 at full
        // speed. formatUrb() copies descriptors into a 48-entry array, so packets_ must not exceed
        // 48.
        packets_ = packetsPerQuantum * (highSpeed ? 8 : 1);
        WDF_USB_PIPE_INFORMATION info;
        WDF_USB_PIPE_INFORMATION_INIT(&info);
        WdfUsbTargetPipeGetInformation(in, &info);
        inPacket_ = info.MaximumPacketSize;
        WdfUsbTargetPipeGetInformation(out, &info);
        outPacket_ = info.MaximumPacketSize;
        // The slots set how much is queued ahead: at high speed with a quantum of 2, three slots
        // hold 6 ms.
        const int slots = highSpeed ? 3 : (packetsPerQuantum == 1 ? 6 : 4);
        for (int i = 0; i < slots; ++i) {
            // Slots live on the heap because the halves and the completion contexts point into
            // them; their addresses must survive the vector growing.
            slots_.push_back(std::make_unique<Slot>());
            Slot& s = *slots_.back();
            s.engine = this;
            s.halves[0] = {&s, true};
            s.halves[1] = {&s, false};
            // In the arrays of a slot, index 0 is the IN side and index 1 the OUT side.
            for (int h = 0; h < 2; ++h) {
                WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(usb), &s.request[h]);
                void* urb = nullptr;
                // The size is 96 bytes plus 12 for each packet descriptor, 288 bytes for 16
                // packets; formatUrb() clears and declares the same size.
                WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, kEngineTag, 96 + 12 * packets_, &s.urbMemory[h], &urb);
                s.urb[h] = static_cast<URB_ISOCH_TRANSFER*>(urb);
                s.buffer[h] = static_cast<uint8_t*>(
                    ExAllocatePoolWithTag(NonPagedPool, (h == 0 ? inPacket_ : outPacket_) * packets_, kEngineTag));
            }
        }
    }

    ~UsbEngine() {
        for (auto& s : slots_) {
            for (int h = 0; h < 2; ++h) {
                WdfObjectDelete(s->request[h]);
                WdfObjectDelete(s->urbMemory[h]);
                ExFreePoolWithTag(s->buffer[h], kEngineTag);
            }
        }
    }

    void start() {
        // Held over the whole loop, so a completion on another thread waits until the slots have
        // been submitted.
        std::lock_guard lock(mutex_);
        stopping_ = false;
        for (auto& s : slots_) {
            submit(*s);
        }
    }

    // Stops resubmitting and waits (on the clock) for the URBs out.
    bool stop() {
        {
            // The lock is dropped before the wait below, because completions need it to count
            // outstanding_ down.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Gives up after 2000 sleeps of 1 ms; a false result means URBs are still out and their
        // buffers still in use.
        for (int i = 0; i < 2000 && outstanding_ > 0; ++i) {
            platform::clock::sleepMs(1);
        }
        return outstanding_ == 0;
    }

    int outstanding() const { return outstanding_; }
    uint64_t framesCaptured() const { std::lock_guard lock(mutex_); return decoded_; }
    uint64_t framesPlayed() const { std::lock_guard lock(mutex_); return encoded_; }
    uint64_t quanta() const { std::lock_guard lock(mutex_); return quanta_; }
    std::vector<UrbStatus> failures() const { std::lock_guard lock(mutex_); return failures_; }
    std::vector<USBD_STATUS> badCapturePackets() const { std::lock_guard lock(mutex_); return badPackets_; }
    // Makes the next OUT URB's first packet longer than the endpoint allows.
    void overlongNextOut(uint32_t extra) { std::lock_guard lock(mutex_); overlong_ = extra; }
    // Makes the next OUT URB's last packet run past its buffer.
    void outsideNextOut() { std::lock_guard lock(mutex_); outside_ = true; }

private:
    struct Slot;
    // The completion context of one URB, telling the callback which slot and direction came back.
    struct Half {
        Slot* slot;
        bool in;
    };
    struct Slot {
        UsbEngine* engine = nullptr;
        WDFREQUEST request[2]{};
        WDFMEMORY urbMemory[2]{};
        URB_ISOCH_TRANSFER* urb[2]{};
        uint8_t* buffer[2]{};
        Half halves[2];
        // URBs of this slot still out, from 0 to 2; the slot is processed when it falls back to 0.
        int pending = 0;
        bool hadError = false;
        // Set once the device is reported gone, so that the other half's return does not process
        // the slot.
        bool ended = false;
    };

    static void completed(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
        auto* half = static_cast<Half*>(context);
        half->slot->engine->transferCompleted(*half, params);
    }

    void transferCompleted(Half& half, PWDF_REQUEST_COMPLETION_PARAMS params) {
        std::lock_guard lock(mutex_);
        Slot& s = *half.slot;
        --outstanding_;
        --s.pending;
        const NTSTATUS io = params->IoStatus.Status;
        const USBD_STATUS usbd = params->Parameters.Usb.Completion ? params->Parameters.Usb.Completion->UsbdStatus : 0;
        // Recording a failure does not end the slot: after an ordinary error it is still decoded
        // and sent again.
        if (io != STATUS_SUCCESS || usbd != USBD_STATUS_SUCCESS) {
            failures_.push_back({io, usbd, half.in});
            s.hadError = true;
        }
        // Comes after the recording above, so both halves of a removed slot are listed: three
        // slots give six failures.
        if (io == STATUS_DEVICE_NOT_CONNECTED || io == STATUS_NO_SUCH_DEVICE) {
            s.ended = true;
            return;
        }
        if (s.pending > 0 || s.ended) {
            return;
        }
        // Decoding precedes the stop check so that frames arriving during a stop are still
        // counted, and precedes encode() so that it finds the new lengths.
        decode(s);
        if (stopping_) {
            return;
        }
        encode(s);
        submit(s);
    }

    void decode(Slot& s) {
        ++quanta_;
        const URB_ISOCH_TRANSFER& in = *s.urb[0];
        for (ULONG i = 0; i < in.NumberOfPackets; ++i) {
            const USBD_ISO_PACKET_DESCRIPTOR& p = in.IsoPacket[i];
            if (!USBD_SUCCESS(p.Status)) {
                badPackets_.push_back(p.Status);
            }
            // Rounds down to whole frames: 112 bytes give 7, and 100 would give 6. The length is
            // queued even for a failed packet, which keeps OUT packets matched by position.
            const uint32_t frames = p.Length / 16;
            lengths_.push_back(p.Length);
            for (uint32_t f = 0; f < frames; ++f) {
                std::array<uint8_t, 16> frame;
                // Reads at the packet's own offset, since a short IN packet leaves a gap before
                // the next one.
                std::copy(s.buffer[0] + p.Offset + f * 16, s.buffer[0] + p.Offset + f * 16 + 16, frame.begin());
                frames_.push_back(frame);
            }
            decoded_ += frames;
        }
    }

    void encode(Slot& s) {
        // The OUT buffer is rewritten from its start for every quantum.
        uint32_t at = 0;
        URB_ISOCH_TRANSFER& out = *s.urb[1];
        for (int i = 0; i < packets_; ++i) {
            uint32_t length = nominal_;
            if (!lengths_.empty()) {
                length = lengths_.front();
                lengths_.pop_front();
            }
            const uint32_t frames = length / 16;
            // The lengths come from the capture endpoint, so the copy is also bounded by the OUT
            // buffer's size.
            for (uint32_t f = 0; f < frames && at + 16 <= outPacket_ * packets_; ++f) {
                if (!frames_.empty()) {
                    std::copy(frames_.front().begin(), frames_.front().end(), s.buffer[1] + at);
                    frames_.pop_front();
                    ++encoded_;
                } else {
                    // Silence fills in when frames run out and is left out of encoded_.
                    std::fill(s.buffer[1] + at, s.buffer[1] + at + 16, 0);
                }
                at += 16;
            }
            out.IsoPacket[i].Length = frames * 16;
        }
    }

    void formatUrb(Slot& s, int h) {
        URB_ISOCH_TRANSFER& u = *s.urb[h];
        const bool in = h == 0;
        // The OUT lengths set by encode() or submit() exist only in the URB, so they are saved
        // before the memset wipes it.
        const std::array<USBD_ISO_PACKET_DESCRIPTOR, 48> keep = [&] {
            std::array<USBD_ISO_PACKET_DESCRIPTOR, 48> k{};
            for (int i = 0; i < packets_; ++i) {
                k[i] = u.IsoPacket[i];
            }
            return k;
        }();
        std::memset(&u, 0, 96 + 12 * packets_);
        u.Hdr.Length = static_cast<USHORT>(96 + 12 * packets_);
        u.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        u.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(in ? in_ : out_);
        u.TransferFlags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP)
                             : USBD_START_ISO_TRANSFER_ASAP;
        u.TransferBuffer = s.buffer[h];
        u.NumberOfPackets = static_cast<ULONG>(packets_);
        uint32_t offset = 0;
        for (int i = 0; i < packets_; ++i) {
            // IN packets sit at fixed steps of the maximum size, OUT packets back to back as
            // encode() wrote them: lengths 96, 112, 96 give offsets 0, 96, 208 and a total of 304.
            u.IsoPacket[i].Offset = in ? i * inPacket_ : offset;
            u.IsoPacket[i].Length = in ? inPacket_ : keep[i].Length;
            offset += u.IsoPacket[i].Length;
        }
        if (!in && overlong_) {
            // Changed after the offsets are laid out, so the other packets stay where they were.
            // The request is used up by one URB.
            u.IsoPacket[0].Length = outPacket_ + overlong_;
            overlong_ = 0;
        }
        if (!in && outside_) {
            // Starting 8 bytes before the buffer's end with a length of 32, the packet reaches 24
            // bytes past it.
            u.IsoPacket[packets_ - 1].Offset = outPacket_ * packets_ - 8;
            u.IsoPacket[packets_ - 1].Length = 32;
            outside_ = false;
        }
        u.TransferBufferLength = in ? packets_ * inPacket_ : offset;
    }

    // Callers hold mutex_.
    void submit(Slot& s) {
        // The first quantum of a slot plays silence at the nominal length.
        if (s.pending == 0 && quanta_ == 0 && !s.urb[1]->NumberOfPackets) {
            for (int i = 0; i < packets_; ++i) {
                s.urb[1]->IsoPacket[i].Length = nominal_;
            }
            std::memset(s.buffer[1], 0, outPacket_ * packets_);
        }
        for (int h : {1, 0}) {
            formatUrb(s, h);
            WdfUsbTargetPipeFormatRequestForUrb(h == 0 ? in_ : out_, s.request[h], s.urbMemory[h], nullptr);
            WdfRequestSetCompletionRoutine(s.request[h], completed, &s.halves[h == 0 ? 0 : 1]);
            // Counted before the send, because the completion can run before WdfRequestSend
            // returns.
            ++s.pending;
            ++outstanding_;
            // A refused send brings no completion, so the counts are taken back here.
            if (!WdfRequestSend(s.request[h], WdfUsbTargetPipeGetIoTarget(h == 0 ? in_ : out_), WDF_NO_SEND_OPTIONS)) {
                failures_.push_back({WdfRequestGetStatus(s.request[h]), 0, h == 0});
                --s.pending;
                --outstanding_;
            }
        }
    }

    WDFUSBPIPE in_;
    WDFUSBPIPE out_;
    uint32_t nominal_;
    int packets_ = 0;
    uint32_t inPacket_ = 0;
    uint32_t outPacket_ = 0;
    std::vector<std::unique_ptr<Slot>> slots_;
    // Recursive because a completion delivered on the sending thread enters transferCompleted()
    // while submit() still holds the lock.
    mutable std::recursive_mutex mutex_;
    // Atomic because stop() and outstanding() read it without the mutex.
    std::atomic<int> outstanding_{0};
    bool stopping_ = false;
    uint32_t overlong_ = 0;
    bool outside_ = false;
    uint64_t quanta_ = 0;
    uint64_t decoded_ = 0;
    uint64_t encoded_ = 0;
    std::deque<uint32_t> lengths_;
    std::deque<std::array<uint8_t, 16>> frames_;
    std::vector<UrbStatus> failures_;
    std::vector<USBD_STATUS> badPackets_;
};

}  // namespace usbtest
