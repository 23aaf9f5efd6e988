/*
 * Carries MIDI between per-port request queues and two USB pipes, one for each direction. Incoming
 * 4-byte packets are sorted into a ring for short messages and an assembler for System Exclusive,
 * and the input worker hands at most one of each per pass to waiting requests. The output worker
 * takes records port by port, turns them into packets and sends one USB write at a time, whose
 * completion wakes it again. inputLock_ guards what the pipe reader and the input worker share,
 * and prepareHardware makes the buffers both workers depend on.
 */
#include "drivers/usbaudio/UsbMidiDevice.h"

#include <cstring>

#include "driverprotocol/DeviceControl.h"

namespace usbaudio {

namespace {

constexpr ULONG kWriteMarker = 0x5A5A5A5A;

// Travels with a USB write from makeMidiWrite to midiWriteDone. A write longer than one pipe
// packet goes out in chunks, and this keeps its progress between completions.
struct MIDI_WRITE_CONTEXT {
    ULONG flags;
    WDFMEMORY memory;
    ULONG marker;
    size_t remaining;
    // Bytes the pipe has taken so far, and so the offset at which the next chunk starts.
    size_t sent;
};

}  // namespace

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(MIDI_WRITE_CONTEXT, GetMidiWriteContext)

// ---- the assembler ----

SysExAssembler::~SysExAssembler() {
    freeAllocation(data_);
}

// May be called again: a buffer that exists is kept and the ring only emptied. Since size_ is
// still taken from the argument, each call must pass the same size, as prepareHardware does.
bool SysExAssembler::init(uint32_t size) {
    if (!data_) {
        data_ = static_cast<uint8_t*>(allocateZeroed(size));
    }
    size_ = data_ ? size : 0;
    reset();
    return data_ != nullptr;
}

// Empties the ring but keeps its memory. The read position lives with the caller, who must set it
// to 0 at the same time, or it would point into bytes from before the reset.
void SysExAssembler::reset() {
    write_ = 0;
    openStart_ = -1;
}

// Appends the System Exclusive bytes of a stream to the ring. openStart_ is the index of the 0xF0
// of a message still without its end, or -1, and readers stop there, so an unfinished message
// stays invisible to them. Returns false without a buffer or when the open message fills the ring;
// the callers then reset.
bool SysExAssembler::feed(const uint8_t* bytes, uint32_t n) {
    if (!data_ || size_ == 0) {
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0xF7) {
            // An end byte with no message open is ignored, so a stray 0xF7 never reaches the ring.
            if (openStart_ >= 0) {
                data_[write_] = b;
                write_ = (write_ + 1) % size_;
                openStart_ = -1;
            }
            continue;
        }
        if (b >= 0x80 && b != 0xF0) {
            // Another status byte breaks off the open message, and its bytes are taken back. With
            // 0xF0 at 10 and one data byte at 11, write_ falls from 12 to 10 and nothing of it can
            // be read.
            if (openStart_ >= 0) {
                write_ = static_cast<uint32_t>(openStart_);
                openStart_ = -1;
            }
            continue;
        }
        if (b == 0xF0) {
            // A new start while a message is open replaces the unfinished one, in the same place.
            if (openStart_ >= 0) {
                write_ = static_cast<uint32_t>(openStart_);
            }
            data_[write_] = b;
            openStart_ = static_cast<int32_t>(write_);
        } else if (openStart_ < 0) {
            continue;
        } else {
            data_[write_] = b;
        }
        write_ = (write_ + 1) % size_;
        // write_ has come round to the open message's own start. In a ring of 8 with the start at
        // 2, this happens after 8 bytes without an end. Going on would overwrite the message's
        // first byte, and a full ring would look like an empty one.
        if (static_cast<int32_t>(write_) == openStart_) {
            return false;
        }
    }
    return true;
}

// Copies one finished message, with its 0xF7, from readPos on. The ring itself is not changed: the
// caller moves its read position by the returned count. In a ring of 8, F0 01 F7 stored at 6, 7
// and 0 returns 3, and the next position is (6 + 3) % 8 = 1. If capacity runs out first, the copy
// stops in mid-message, so callers compare messageLength with their buffer beforehand.
uint32_t SysExAssembler::extract(uint32_t readPos, uint8_t* destination, uint32_t capacity) const {
    if (!data_ || size_ == 0) {
        return 0;
    }
    uint32_t at = readPos % size_;
    uint32_t n = 0;
    while (n < capacity && at != write_ && static_cast<int32_t>(at) != openStart_) {
        const uint8_t b = data_[at];
        destination[n++] = b;
        at = (at + 1) % size_;
        if (b == 0xF7) {
            break;
        }
    }
    return n;
}

// Walks the ring with the same stops as extract but copies nothing, so the two must change
// together. 0 means no finished message is waiting, even if one is still open.
uint32_t SysExAssembler::messageLength(uint32_t readPos) const {
    if (!data_ || size_ == 0) {
        return 0;
    }
    uint32_t at = readPos % size_;
    uint32_t n = 0;
    while (at != write_ && static_cast<int32_t>(at) != openStart_) {
        const uint8_t b = data_[at];
        ++n;
        at = (at + 1) % size_;
        if (b == 0xF7) {
            break;
        }
    }
    return n;
}

// ---- packet tables ----

uint32_t midiBytesForCin(uint8_t cin) {
    // The upper half of the packet's first byte is masked off, so callers can pass that byte as it
    // came. The result counts the MIDI bytes behind it that are in use; the rest are padding.
    switch (cin & 0x0F) {
    case 0x0:
    case 0x1:
        return 0;
    case 0x5:
    case 0xF:
        return 1;
    case 0x2:
    case 0x6:
    case 0xC:
    case 0xD:
        return 2;
    default:
        return 3;
    }
}

// Picks the packet code for a message that fits one packet: 0x90 gives 9, 0xF2 gives 3, 0xF8 gives
// 0xF. A data byte gives 0, for which midiBytesForCin allows no bytes. System Exclusive goes
// through cinForSysExRemaining instead.
uint8_t cinForStatus(uint8_t status) {
    if (status >= 0x80 && status <= 0xEF) {
        return static_cast<uint8_t>(status >> 4);
    }
    if (status == 0xF1 || status == 0xF3) {
        return 2;
    }
    if (status == 0xF2) {
        return 3;
    }
    return status >= 0xF0 ? 0xF : 0;
}

// Exactly 3 bytes left gives 7, an end packet, while 4 or more gives 4, which tells the receiver
// that more follows. The codes 5, 6 and 7 end the message with 1, 2 and 3 bytes.
uint8_t cinForSysExRemaining(uint32_t n) {
    return n >= 4 ? 4 : n == 3 ? 7 : n == 2 ? 6 : n == 1 ? 5 : 0;
}

// True just when the first 0xF7 is also the last byte, so two messages run together fail as surely
// as one that was cut short.
bool isCompleteSysEx(const uint8_t* bytes, uint32_t n) {
    if (n == 0 || bytes[0] != 0xF0) {
        return false;
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (bytes[i] == 0xF7) {
            return i == n - 1;
        }
    }
    return false;
}

namespace {

uint8_t channelOf(uint8_t status) {
    return status >= 0x80 && status <= 0xEF ? static_cast<uint8_t>(status & 0x0F) : 0;
}

bool isRealTime(uint8_t b) {
    return b == 0xF8 || b == 0xFA || b == 0xFB || b == 0xFC || b == 0xFE || b == 0xFF;
}

}  // namespace

// ---- the device ----

UsbMidiDevice::UsbMidiDevice(WDFDEVICE device) : MessageDevice(device) {}

UsbMidiDevice::~UsbMidiDevice() {
    // A write in flight completes into this object and its pipe: both stay
    // until it has.
    stopMidiOutput();
    // The workers are what normally empties these queues; requests still waiting are completed
    // here so that their senders do not wait on a device that is gone.
    for (uint32_t p = 0; p < kPorts; ++p) {
        failQueued(renderPorts_[p].queue);
        failQueued(capturePorts_[p].queue);
    }
    freeAllocation(inputDelivery_);
    freeAllocation(outputBuffer_);
    freeAllocation(packed_);
}

void UsbMidiDevice::stopMidiOutput() {
    if (midiOut_) {
        // Cancels writes already sent and waits for them to complete, so midiWriteDone has
        // finished with this object when the call returns.
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(midiOut_), WdfIoTargetCancelSentIo);
    }
}

void UsbMidiDevice::failQueued(WDFQUEUE queue) {
    if (!queue) {
        return;
    }
    WDFREQUEST r = nullptr;
    // An empty queue answers STATUS_NO_MORE_ENTRIES, which NT_SUCCESS counts as a failure, and
    // that ends the loop.
    while (NT_SUCCESS(WdfIoQueueRetrieveNextRequest(queue, &r))) {
        WdfRequestCompleteWithInformation(r, STATUS_UNSUCCESSFUL, 0);
    }
}

NTSTATUS UsbMidiDevice::createQueues() {
    NTSTATUS s = MessageDevice::createQueues();
    // A first render queue that is already there means an earlier call came this way; the handles
    // are then not overwritten.
    if (!NT_SUCCESS(s) || renderPorts_[0].queue) {
        return s;
    }
    for (uint32_t p = 0; p < kPorts; ++p) {
        for (MidiPortSlot* slot : {&renderPorts_[p], &capturePorts_[p]}) {
            WDF_IO_QUEUE_CONFIG c;
            // Manual dispatch leaves requests in the queue until a worker retrieves them. Without
            // power management the queue can still be emptied while the device is out of its
            // working state.
            WDF_IO_QUEUE_CONFIG_INIT(&c, WdfIoQueueDispatchManual);
            c.PowerManaged = WdfFalse;
            s = WdfIoQueueCreate(device_, &c, WDF_NO_OBJECT_ATTRIBUTES, &slot->queue);
            if (!NT_SUCCESS(s)) {
                slot->queue = nullptr;
                USBAUDIO_TRACE("MIDI port queue %u not created: 0x%08x\n", p, static_cast<unsigned>(s));
                return s;
            }
        }
    }
    return s;
}

NTSTATUS UsbMidiDevice::prepareHardware() {
    const NTSTATUS s = MessageDevice::prepareHardware();
    // Compared with STATUS_SUCCESS itself, so even another success code from the base class
    // returns before anything is set up here.
    if (s != STATUS_SUCCESS) {
        return s;
    }
    midiOutputWork_.init();
    midiInputWork_.init();
    if (!inputLock_.exists()) {
        inputLock_.create();
    }
    // Both read positions wrap at kAssemblerBytes, so the rings must have exactly this size or the
    // positions would drift away from the data.
    inputAssembler_.init(kAssemblerBytes);
    outputAssembler_.init(kAssemblerBytes);
    // The buffers outlive a repeated prepare and are freed in the destructor, hence the checks
    // before each allocation.
    if (!inputDelivery_) {
        inputDelivery_ = static_cast<uint8_t*>(allocateZeroed(kBufferBytes));
    }
    if (!outputBuffer_) {
        outputBuffer_ = static_cast<uint8_t*>(allocateZeroed(kBufferBytes));
    }
    if (!packed_) {
        packed_ = static_cast<uint8_t*>(allocateZeroed(kPackedBytes));
    }
    if (!inputDelivery_ || !outputBuffer_ || !packed_) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Each assembler and its read position go back together, because the position is an index into
// that assembler's ring. The input half needs the lock against midiInRead and the input worker.
void UsbMidiDevice::resetMidiState() {
    inputLock_.acquire();
    midiInputRing_.reset(false);
    inputAssembler_.reset();
    inputReadPos_ = 0;
    inputLock_.release();
    outputAssembler_.reset();
    outputReadPos_ = 0;
}

NTSTATUS UsbMidiDevice::configureMidiInReader() {
    if (!midiIn_ || midiInInfo_.MaximumPacketSize == 0) {
        USBAUDIO_TRACE("no MIDI input pipe for the reader\n");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    WDF_USB_CONTINUOUS_READER_CONFIG c;
    // Each read asks for one packet of the pipe's maximum size, which is also the limit midiInRead
    // accepts.
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&c, onMidiInRead, this, midiInInfo_.MaximumPacketSize);
    c.NumPendingReads = 1;
    const NTSTATUS s = WdfUsbTargetPipeConfigContinuousReader(midiIn_, &c);
    USBAUDIO_TRACE("MIDI reader: 0x%08x\n", static_cast<unsigned>(s));
    return s;
}

// ---- MIDI in ----

void UsbMidiDevice::onMidiInRead(WDFUSBPIPE, WDFMEMORY memory, size_t bytes, WDFCONTEXT context) {
    auto* self = static_cast<UsbMidiDevice*>(context);
    if (!self) {
        return;
    }
    size_t size = 0;
    const auto* data = memory ? static_cast<const uint8_t*>(WdfMemoryGetBuffer(memory, &size)) : nullptr;
    if (!data) {
        return;
    }
    self->midiInRead(data, bytes < size ? bytes : size);
}

// Takes one transfer apart into 4-byte packets. System Exclusive packets feed the assembler with
// just the bytes their code declares, and other packets go whole into the ring, so that
// deliverShortMessage can read the length from the first byte.
void UsbMidiDevice::midiInRead(const uint8_t* data, size_t bytes) {
    if (!midiIn_) {
        USBAUDIO_TRACE("MIDI data without an input pipe\n");
        return;
    }
    bool active = false;
    // The ports share one input stream, so data is kept as soon as one capture port is active, and
    // dropped when none is.
    for (const MidiPortSlot& slot : capturePorts_) {
        active = active || atomicLoad(slot.activation) != 0;
    }
    if (!active || bytes == 0) {
        return;
    }
    if (bytes > midiInInfo_.MaximumPacketSize) {
        USBAUDIO_TRACE("MIDI transfer of %zu bytes dropped\n", bytes);
        return;
    }
    inputLock_.acquire();
    bool fed = true;
    // Only whole packets are read: of 10 bytes, two packets are used and the last 2 bytes are
    // left.
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
        const uint8_t* p = data + at;
        switch (p[0] & 0x0F) {
        case 0x4:
            if (p[1] >= 0xF0) {
                USBAUDIO_TRACE("incoming System Exclusive\n");
            }
            fed = inputAssembler_.feed(p + 1, 3);
            break;
        case 0x5:
            // A one-byte packet can be the end of a System Exclusive message or a real-time byte.
            // The latter goes to the ring as a short message, since the assembler would take it as
            // a break in the open message.
            if (p[1] == 0xF7) {
                fed = inputAssembler_.feed(p + 1, 1);
            } else if (isRealTime(p[1])) {
                if (midiInputRing_.write(4, p) != 4) {
                    USBAUDIO_TRACE("MIDI input ring full\n");
                }
            } else {
                USBAUDIO_TRACE("single MIDI byte 0x%02x ignored\n", p[1]);
            }
            break;
        case 0x6:
            fed = inputAssembler_.feed(p + 1, 2);
            break;
        case 0x7:
            fed = inputAssembler_.feed(p + 1, 3);
            break;
        default:
            if (midiInputRing_.write(4, p) != 4) {
                USBAUDIO_TRACE("MIDI input ring full\n");
            }
            break;
        }
    }
    if (!fed) {
        USBAUDIO_TRACE("MIDI input assembler overflow\n");
        // Finished messages that were not yet delivered go too, since the ring is emptied as a
        // whole.
        inputAssembler_.reset();
        inputReadPos_ = 0;
    }
    inputLock_.release();
    midiInputWork_.set();
}

NTSTATUS UsbMidiDevice::runMidiInputWork() {
    // One pass delivers at most one System Exclusive message and then one short message. If both
    // are there, the first takes the oldest request of a port and the second takes the next one.
    deliverSysEx();
    const NTSTATUS s = deliverShortMessage();
    // Several transfers may have come for one wake: go round again while
    // anything is left, so nothing waits for the next transfer.
    inputLock_.acquire();
    const bool more = inputAssembler_.messageLength(static_cast<uint32_t>(inputReadPos_)) > 0 ||
                      midiInputRing_.usedBytes() >= 4;
    inputLock_.release();
    if (more) {
        midiInputWork_.set();
    }
    return s;
}

// Gives the oldest finished message to one waiting request on each capture port. The lock is held
// throughout, so that neither the ring nor the read position can change between measuring, copying
// and moving on.
NTSTATUS UsbMidiDevice::deliverSysEx() {
    inputLock_.acquire();
    if (!inputDelivery_) {
        inputLock_.release();
        return STATUS_UNSUCCESSFUL;
    }
    std::memset(inputDelivery_, 0, kBufferBytes);
    const uint32_t length = inputAssembler_.messageLength(static_cast<uint32_t>(inputReadPos_));
    uint32_t consumed = 0;
    if (length > kBufferBytes) {
        // Too long for the delivery buffer: skipped whole rather than cut.
        consumed = length;
        // Counts dropped messages of both directions, which run in different workers, so the
        // increment must be atomic.
        InterlockedIncrement(reinterpret_cast<LONG volatile*>(&droppedSysEx_));
        USBAUDIO_TRACE("incoming System Exclusive of %u bytes dropped\n", length);
    } else if (length > 0) {
        consumed = inputAssembler_.extract(static_cast<uint32_t>(inputReadPos_), inputDelivery_, kBufferBytes);
        for (uint32_t p = 0; p < kPorts; ++p) {
            WDFREQUEST r = nullptr;
            const NTSTATUS s = WdfIoQueueRetrieveNextRequest(capturePorts_[p].queue, &r);
            if (!NT_SUCCESS(s)) {
                if (s != STATUS_NO_MORE_ENTRIES) {
                    USBAUDIO_TRACE("MIDI retrieve queue %u: 0x%08x\n", p, static_cast<unsigned>(s));
                }
                continue;
            }
            void* out = nullptr;
            // Asks for room for the whole message. A request with a smaller buffer gets the error,
            // and the other ports still get their copy.
            const NTSTATUS b = WdfRequestRetrieveOutputBuffer(r, consumed, &out, nullptr);
            if (!NT_SUCCESS(b)) {
                WdfRequestCompleteWithInformation(r, b, 0);
                continue;
            }
            std::memcpy(out, inputDelivery_, consumed);
            WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, consumed);
        }
    }
    // Moves on even if no port had a request waiting, so an unclaimed message is not offered again
    // and cannot hold up those behind it.
    inputReadPos_ = static_cast<int32_t>((static_cast<uint32_t>(inputReadPos_) + consumed) % kAssemblerBytes);
    inputLock_.release();
    return STATUS_SUCCESS;
}

// Takes one packet from the ring and offers it to one request on each capture port. The packet is
// a local copy, so the lock can be released before requests are completed.
NTSTATUS UsbMidiDevice::deliverShortMessage() {
    uint8_t packet[4]{};
    inputLock_.acquire();
    if (midiInputRing_.usedBytes() < 4) {
        inputLock_.release();
        return STATUS_SUCCESS;
    }
    const uint32_t read = midiInputRing_.read(4, packet);
    inputLock_.release();
    // The packet 09 90 3C 40 gives 3 and returns 90 3C 40; 0C C0 05 00 gives 2 and returns C0 05,
    // without the padding.
    const uint32_t length = midiBytesForCin(packet[0]);
    for (uint32_t p = 0; p < kPorts; ++p) {
        WDFREQUEST r = nullptr;
        if (!NT_SUCCESS(WdfIoQueueRetrieveNextRequest(capturePorts_[p].queue, &r))) {
            continue;
        }
        void* out = nullptr;
        size_t size = 0;
        // Room for 3 bytes is demanded even for a shorter message, because the sender cannot know
        // which length comes next.
        const NTSTATUS b = WdfRequestRetrieveOutputBuffer(r, 3, &out, &size);
        if (!NT_SUCCESS(b)) {
            WdfRequestCompleteWithInformation(r, b, 0);
        } else if (size < length) {
            WdfRequestCompleteWithInformation(r, STATUS_UNSUCCESSFUL, 0);
        } else if (read == 4) {
            std::memcpy(out, packet + 1, length);
            WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, length);
        } else {
            WdfRequestCompleteWithInformation(r, STATUS_UNSUCCESSFUL, read);
        }
    }
    return STATUS_SUCCESS;
}

// ---- MIDI out ----

NTSTATUS UsbMidiDevice::runMidiOutputWork() {
    NTSTATUS s = STATUS_SUCCESS;
    for (uint32_t i = 0; i < kPorts; ++i) {
        s = portOutputLoop(static_cast<uint32_t>(currentRenderPort_));
        // A write is still in flight. currentRenderPort_ stays as it is, so the wake from
        // midiWriteDone resumes at the same port; the turn passes on only when a port's loop ends
        // in another way.
        if (s == STATUS_PENDING) {
            return STATUS_SUCCESS;
        }
        currentRenderPort_ = (currentRenderPort_ + 1) % static_cast<int32_t>(kPorts);
    }
    return s;
}

// Sends records from one port until its queue is empty, a write is in flight or an error other
// than a refused record occurs. STATUS_PENDING means a write is in flight, not that a request was
// kept.
NTSTATUS UsbMidiDevice::portOutputLoop(uint32_t port) {
    NTSTATUS s = STATUS_SUCCESS;
    while (s == STATUS_SUCCESS) {
        // Checked before a request is taken, so at most one write is under way and messages leave
        // in queue order. A record that only adds to an open System Exclusive message starts no
        // write, and the loop goes straight on.
        if (atomicLoad(outstandingMidiWrites_) != 0) {
            return STATUS_PENDING;
        }
        WDFREQUEST r = nullptr;
        s = WdfIoQueueRetrieveNextRequest(renderPorts_[port].queue, &r);
        if (!NT_SUCCESS(s)) {
            if (s != STATUS_NO_MORE_ENTRIES) {
                USBAUDIO_TRACE("MIDI render queue %u: 0x%08x\n", port, static_cast<unsigned>(s));
            }
            return s;
        }
        void* in = nullptr;
        size_t size = 0;
        s = WdfRequestRetrieveInputBuffer(r, kRecordHeaderBytes, &in, &size);
        if (!NT_SUCCESS(s)) {
            WdfRequestCompleteWithInformation(r, s, 0);
            continue;
        }
        if (size <= kRecordHeaderBytes) {
            // A record without a message byte: nothing to read past its header.
            WdfRequestCompleteWithInformation(r, STATUS_INVALID_DEVICE_REQUEST, 0);
            s = STATUS_SUCCESS;
            continue;
        }
        s = renderMessage(static_cast<const uint8_t*>(in) + kRecordHeaderBytes,
                          static_cast<uint32_t>(size - kRecordHeaderBytes));
        // The record is completed once its bytes are copied or sent on, not when the USB write
        // ends. A later write failure is therefore only traced and does not reach the sender.
        WdfRequestCompleteWithInformation(r, s, 0);
        if (s == STATUS_INVALID_DEVICE_REQUEST) {
            s = STATUS_SUCCESS;  // that record is refused; the queue goes on
        }
    }
    return s;
}

NTSTATUS UsbMidiDevice::renderMessage(const uint8_t* m, uint32_t n) {
    if (n == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Pieces that continue an open System Exclusive message go to it.
    const bool continues = outputAssembler_.isOpen() && (m[0] < 0x80 || m[0] == 0xF7);
    // A short message with its own status byte passes by the assembler even while a System
    // Exclusive message is open there, so 0xF8 between two pieces goes out at once and leaves the
    // open message whole.
    if (m[0] == 0xF0 || n > 3 || continues) {
        return sendSysEx(m, n);
    }
    if (m[0] < 0x80 || m[0] == 0xF7) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Bytes past what the status's packet carries would go out in its
    // unused places, where the unit never reads them: refused, not lost.
    const uint8_t cin = cinForStatus(m[0]);
    if (n > midiBytesForCin(cin)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint8_t packet[4]{};
    packet[0] = static_cast<uint8_t>((channelOf(m[0]) << 4) | cin);
    // Unused places are zeroed. C0 05 becomes 0C C0 05 00, while C0 with two data bytes was
    // refused above, since code 0xC carries 2 bytes.
    for (uint32_t i = 0; i < 3; ++i) {
        packet[1 + i] = i < n ? m[i] : 0;
    }
    return writePackets(packet, 4);
}

// Copies the packets into memory owned by the new write, so packed_ or a caller's local array can
// be reused as soon as this returns.
NTSTATUS UsbMidiDevice::writePackets(const uint8_t* packets, uint32_t length) {
    uint8_t* out = nullptr;
    WDFREQUEST w = makeMidiWrite(length, &out);
    if (!w) {
        return STATUS_UNSUCCESSFUL;
    }
    std::memcpy(out, packets, length);
    return sendMidiWrite(w);
}

// Collects pieces until a message is finished, then sends it as packets. F0 01 02 alone is held
// and reported as success; 03 F7 then completes 5 bytes, which go out as 04 F0 01 02 and 06 03 F7
// 00.
NTSTATUS UsbMidiDevice::sendSysEx(const uint8_t* bytes, uint32_t n) {
    if (!outputBuffer_ || !packed_) {
        return STATUS_UNSUCCESSFUL;
    }
    const bool wasOpen = outputAssembler_.isOpen();
    if (!wasOpen && bytes[0] != 0xF0) {
        // Neither a System Exclusive message nor a piece of one.
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!outputAssembler_.feed(bytes, n)) {
        USBAUDIO_TRACE("MIDI output assembler overflow\n");
        outputAssembler_.reset();
        outputReadPos_ = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    std::memset(outputBuffer_, 0, kBufferBytes);
    const uint32_t length = outputAssembler_.messageLength(static_cast<uint32_t>(outputReadPos_));
    if (length == 0) {
        // The pieces wait for their end; a message broken by a status byte
        // left nothing open and nothing to send.
        return outputAssembler_.isOpen() ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    }
    if (length > kBufferBytes) {
        // The read position skips the whole message, or the next call would measure the same one
        // again and drop it once more.
        outputReadPos_ = static_cast<int32_t>((static_cast<uint32_t>(outputReadPos_) + length) % kAssemblerBytes);
        InterlockedIncrement(reinterpret_cast<LONG volatile*>(&droppedSysEx_));
        USBAUDIO_TRACE("outgoing System Exclusive of %u bytes dropped\n", length);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const uint32_t got = outputAssembler_.extract(static_cast<uint32_t>(outputReadPos_), outputBuffer_, kBufferBytes);
    outputReadPos_ = static_cast<int32_t>((static_cast<uint32_t>(outputReadPos_) + got) % kAssemblerBytes);
    if (!isCompleteSysEx(outputBuffer_, got)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const uint16_t product = deviceDescriptor_.idProduct;
    // For these products one particular message also sets audioBlocked_; it is still sent like any
    // other. The length check comes first, as byte 6 is read. Byte 5 is not compared.
    if ((product >= 0x5068 && product <= 0x506C) || product == 0x506F) {
        static constexpr uint8_t kBlock[] = {0xF0, 0x00, 0x2D, 0x5B, 0x22};
        if (got >= 7 && std::memcmp(outputBuffer_, kBlock, sizeof kBlock) == 0 && outputBuffer_[6] == 0x7A) {
            audioBlocked_ = 1;
        }
    }
    // Packed by the message's own length, not the request's.
    const uint32_t packets = (got + 2) / 3;
    // packed_ must hold 4 bytes for every 3, or part of 3, in outputBuffer_: with got at its limit
    // that is (kBufferBytes + 2) / 3 * 4.
    uint8_t* out = packed_;
    uint32_t at = 0;
    for (uint32_t k = 0; k < packets; ++k) {
        const uint32_t left = got - at;
        const uint8_t cin = cinForSysExRemaining(left);
        const uint32_t take = left >= 3 ? 3 : left;
        out[4 * k] = cin;
        for (uint32_t i = 0; i < 3; ++i) {
            out[4 * k + 1 + i] = i < take ? outputBuffer_[at + i] : 0;
        }
        at += take;
    }
    return writePackets(out, packets * 4);
}

// Returns a request with a buffer of its own for the caller to fill, or null with nothing left
// behind. The caller passes it to sendMidiWrite, which from then on is responsible for deleting
// it.
WDFREQUEST UsbMidiDevice::makeMidiWrite(uint32_t length, uint8_t** buffer) {
    if (!midiOut_) {
        USBAUDIO_TRACE("no MIDI output pipe\n");
        return nullptr;
    }
    WDF_OBJECT_ATTRIBUTES a;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&a, MIDI_WRITE_CONTEXT);
    WDFREQUEST r = nullptr;
    NTSTATUS s = WdfRequestCreate(&a, WdfUsbTargetPipeGetIoTarget(midiOut_), &r);
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("MIDI write request not made: 0x%08x\n", static_cast<unsigned>(s));
        return nullptr;
    }
    WDF_OBJECT_ATTRIBUTES m;
    WDF_OBJECT_ATTRIBUTES_INIT(&m);
    // The memory is a child of the request, so deleting the request frees both.
    m.ParentObject = r;
    WDFMEMORY memory = nullptr;
    void* data = nullptr;
    // Non-paged, because the completion routine and the USB stack may use it where page faults are
    // not allowed.
    s = WdfMemoryCreate(&m, NonPagedPool, kPoolTag, length, &memory, &data);
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("MIDI write memory not made: 0x%08x\n", static_cast<unsigned>(s));
        WdfObjectDelete(r);
        return nullptr;
    }
    MIDI_WRITE_CONTEXT* c = GetMidiWriteContext(r);
    c->flags = 0;
    c->memory = memory;
    c->marker = kWriteMarker;
    c->remaining = 0;
    c->sent = 0;
    *buffer = static_cast<uint8_t*>(data);
    return r;
}

// Sends the first chunk and leaves the rest to midiWriteDone. With a maximum packet of 64, 148
// bytes start as 64 with 84 remaining, followed by chunks of 64 and 20. Each failure path deletes
// the request, so the caller must not touch it afterwards.
NTSTATUS UsbMidiDevice::sendMidiWrite(WDFREQUEST request) {
    MIDI_WRITE_CONTEXT* c = GetMidiWriteContext(request);
    size_t size = 0;
    WdfMemoryGetBuffer(c->memory, &size);
    // With no packet size known, the whole buffer goes in one chunk.
    const size_t maxPacket = midiOutInfo_.MaximumPacketSize ? midiOutInfo_.MaximumPacketSize : size;
    const size_t chunk = size < maxPacket ? size : maxPacket;
    WDFMEMORY_OFFSET offset{0, chunk};
    NTSTATUS s = WdfUsbTargetPipeFormatRequestForWrite(midiOut_, request, c->memory, &offset);
    if (!NT_SUCCESS(s)) {
        WdfObjectDelete(request);
        return s;
    }
    WdfRequestSetCompletionRoutine(request, midiWriteDone, this);
    // Allocated ahead, so the timed send below cannot fail for want of memory for its timer.
    s = WdfRequestAllocateTimer(request);
    if (!NT_SUCCESS(s)) {
        WdfObjectDelete(request);
        return s;
    }
    c->remaining = size - chunk;
    c->sent = 0;
    WDF_REQUEST_SEND_OPTIONS o;
    WDF_REQUEST_SEND_OPTIONS_INIT(&o, WDF_REQUEST_SEND_OPTION_TIMEOUT);
    // Negative means relative, in units of 100 ns: 50,000,000 of them are 5 seconds.
    o.Timeout = -50000000LL;
    // Counted before the send: the completion may run before it returns.
    InterlockedIncrement(&outstandingMidiWrites_);
    // A false result means the completion routine will not run, so the count and the request are
    // cleaned up here.
    if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(midiOut_), &o)) {
        s = WdfRequestGetStatus(request);
        InterlockedDecrement(&outstandingMidiWrites_);
        WdfObjectDelete(request);
        // The request was not sent, so a success code must not pass for a sent message.
        return NT_SUCCESS(s) ? STATUS_UNSUCCESSFUL : s;
    }
    return STATUS_SUCCESS;
}

void UsbMidiDevice::midiWriteDone(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                                  WDFCONTEXT context) {
    auto* self = static_cast<UsbMidiDevice*>(context);
    MIDI_WRITE_CONTEXT* c = GetMidiWriteContext(request);
    const NTSTATUS status = params ? params->IoStatus.Status : STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
        size_t done = params->IoStatus.Information;
        // The pipe's own transfer length is preferred to the general information field when it is
        // present.
        if (params->Parameters.Usb.Completion) {
            done = params->Parameters.Usb.Completion->Parameters.PipeWrite.Length;
        }
        c->sent += done;
        c->remaining = c->remaining > done ? c->remaining - done : 0;
        size_t size = 0;
        WdfMemoryGetBuffer(c->memory, &size);
        // A write that moved no bytes is not continued, or it could repeat the same chunk forever.
        if (c->sent < size && done > 0) {
            const size_t maxPacket = self->midiOutInfo_.MaximumPacketSize;
            const size_t left = size - c->sent;
            WDFMEMORY_OFFSET offset{c->sent, left < maxPacket ? left : maxPacket};
            if (NT_SUCCESS(WdfUsbTargetPipeFormatRequestForWrite(self->midiOut_, request, c->memory, &offset))) {
                WdfRequestSetCompletionRoutine(request, midiWriteDone, self);
                // The next chunk is on its way: the write still counts as outstanding, so the
                // worker cannot put another message between two chunks.
                if (WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(self->midiOut_), WDF_NO_SEND_OPTIONS)) {
                    return;
                }
            }
            USBAUDIO_TRACE("MIDI write chunk not re-sent\n");
        }
    } else {
        USBAUDIO_TRACE("MIDI write failed: 0x%08x\n", static_cast<unsigned>(status));
    }
    WdfObjectDelete(request);
    // The count must fall before the worker is woken. The other way round, it could still see a
    // write in flight, go back to waiting and get no further wake for the queued records.
    InterlockedDecrement(&self->outstandingMidiWrites_);
    self->midiOutputWork_.set();
}

// ---- ports and requests ----

NTSTATUS UsbMidiDevice::activatePort(bool capture, uint32_t port) {
    if (port >= kPorts) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    MidiPortSlot& slot = capture ? capturePorts_[port] : renderPorts_[port];
    if (atomicLoad(slot.activation) != 0) {
        USBAUDIO_TRACE("MIDI port %u already active\n", port);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Short messages from before the activation are discarded. This comes before the flag is set,
    // because from then on midiInRead may store packets meant for this port.
    if (capture) {
        inputLock_.acquire();
        midiInputRing_.reset(false);
        inputLock_.release();
    }
    InterlockedExchange(&slot.activation, 1);
    return STATUS_SUCCESS;
}

NTSTATUS UsbMidiDevice::deactivatePort(bool capture, uint32_t port) {
    if (port >= kPorts) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    MidiPortSlot& slot = capture ? capturePorts_[port] : renderPorts_[port];
    // The exchange lets just one caller go on to empty the queue; deactivating an idle port
    // succeeds and does nothing.
    if (InterlockedExchange(&slot.activation, 0) == 0) {
        return STATUS_SUCCESS;
    }
    for (;;) {
        WDFREQUEST r = nullptr;
        const NTSTATUS s = WdfIoQueueRetrieveNextRequest(slot.queue, &r);
        if (s == STATUS_NO_MORE_ENTRIES) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(s)) {
            USBAUDIO_TRACE("MIDI port %u queue: 0x%08x\n", port, static_cast<unsigned>(s));
            return s;
        }
        // Waiting requests end with an error and no data, so their senders can tell this from a
        // delivered message.
        WdfRequestCompleteWithInformation(r, STATUS_UNSUCCESSFUL, 0);
    }
}

// Copies the selector from the start of the request's input and checks its direction. The port
// number is not checked here, so each caller must do so before using it as an index.
NTSTATUS UsbMidiDevice::selectPort(WDFREQUEST request, size_t, internal::MidiPortSelector* selector) {
    void* in = nullptr;
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(request, sizeof *selector, &in, nullptr);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    std::memcpy(selector, in, sizeof *selector);
    // Any other direction is no port of either kind.
    if (selector->direction != internal::kMidiCapture && selector->direction != internal::kMidiRender) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_SUCCESS;
}

// Returns a status and does not complete the request. The range of the port number is checked in
// activatePort.
NTSTATUS UsbMidiDevice::onMidiActivate(WDFREQUEST request, size_t, size_t inputLength, ULONG_PTR* information) {
    *information = 0;
    internal::MidiPortSelector sel{};
    const NTSTATUS s = selectPort(request, inputLength, &sel);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (inputLength < sizeof sel) {
        return STATUS_SUCCESS;
    }
    return activatePort(sel.direction == internal::kMidiCapture, sel.port);
}

NTSTATUS UsbMidiDevice::onMidiDeactivate(WDFREQUEST request, size_t, size_t inputLength, ULONG_PTR* information) {
    *information = 0;
    internal::MidiPortSelector sel{};
    const NTSTATUS s = selectPort(request, inputLength, &sel);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    if (inputLength < sizeof sel) {
        return STATUS_SUCCESS;
    }
    return deactivatePort(sel.direction == internal::kMidiCapture, sel.port);
}

NTSTATUS UsbMidiDevice::onMidiRenderStreamPointer(WDFREQUEST request, size_t, size_t inputLength,
                                                  ULONG_PTR* information) {
    return queueForPort(request, inputLength, information, renderPorts_, midiOutputWork_,
                        "MIDI render record");
}

// Completed later by deliverSysEx or deliverShortMessage, with one message per request, so a
// sender that wants a steady stream keeps several queued.
NTSTATUS UsbMidiDevice::onMidiRetrieve(WDFREQUEST request, size_t, size_t inputLength, ULONG_PTR* information) {
    return queueForPort(request, inputLength, information, capturePorts_, midiInputWork_,
                        "MIDI retrieve");
}

// The request waits in its port's queue until the worker of its direction,
// woken here, takes it.
NTSTATUS UsbMidiDevice::queueForPort(WDFREQUEST request, size_t inputLength, ULONG_PTR* information,
                                     MidiPortSlot (&ports)[kPorts], KernelEvent& work, const char* what) {
    *information = 0;
    internal::MidiPortSelector sel{};
    NTSTATUS s = selectPort(request, inputLength, &sel);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // Must come before the index below, as the number comes straight from the request.
    if (sel.port >= kPorts) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    s = WdfRequestForwardToIoQueue(request, ports[sel.port].queue);
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("%s not queued: 0x%08x\n", what, static_cast<unsigned>(s));
        return s;
    }
    // Set after the request is in the queue, so the woken worker finds it there.
    work.set();
    // The queue now owns the request, and a worker or deactivatePort completes it. With any other
    // status it was not queued and is still the caller's.
    return STATUS_PENDING;
}

}  // namespace usbaudio
