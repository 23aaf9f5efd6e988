/*
 * Streams MIDI between kernel-streaming pins and the driver below. Incoming bytes arrive in
 * asynchronous retrieves; retrieveDone puts them in order into the pin's FIFO and
 * midiCaptureProcess turns them into events in frames. Outgoing events are cut from frames by
 * midiRenderFrameStep and sent as one record each, with a stream pointer clone held until
 * sendDone. Both kinds of pin share claimPort, midiStep and takeDown for their port, state changes
 * and teardown. Requests still down point into a pin's memory, so teardown waits on their count
 * before it frees anything.
 */
#include "drivers/avstream/MidiPins.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "PinSupport.h"
#include "drivers/avstream/AudioDevice.h"
#include "drivers/avstream/AudioPins.h"
#include "drivers/avstream/Trace.h"

namespace avstream {

using namespace usbaudio::internal;
using namespace pins;

// Capture and render ports are counted apart, so one pin of each kind can hold the same port
// number.
MidiPortSlots midiCaptureSlots;
MidiPortSlots midiRenderSlots;

// ---- FIFO -------------------------------------------------------------------

uint32_t MidiByteFifo::take(uint8_t* out, uint32_t n, bool consume) {
    n = std::min(n, available());
    uint32_t pos = readPos_;
    uint32_t done = 0;
    // Copies up to the end of the storage, then goes on from its start: with size 8, position 6
    // and 5 bytes, the pieces are 2 and 3 and the position ends at 3.
    while (done < n) {
        const uint32_t piece = std::min(n - done, size_ - pos);
        memcpy(out + done, storage_ + pos, piece);
        done += piece;
        pos += piece;
        if (pos == size_) {
            pos = 0;
        }
    }
    // A peek (consume false) leaves the position and the counts alone, so the same bytes come back
    // next time.
    if (consume) {
        readPos_ = pos;
        read_ += n;
        readSeenByWriter_ += n;
    }
    return n;
}

uint32_t MidiByteFifo::write(const uint8_t* in, uint32_t n) {
    n = std::min(n, freeBytes());
    uint32_t done = 0;
    while (done < n) {
        const uint32_t piece = std::min(n - done, size_ - writePos_);
        memcpy(storage_ + writePos_, in + done, piece);
        done += piece;
        writePos_ += piece;
        if (writePos_ == size_) {
            writePos_ = 0;
        }
    }
    written_ += n;
    writtenSeenByReader_ += n;
    return n;
}

// Positions and counts go to zero together, since they describe the same bytes; the storage is not
// wiped. prepareForPause calls this under the cancel spin lock, which the other users of the FIFO
// take too.
void MidiByteFifo::clear() {
    readPos_ = writePos_ = 0;
    read_ = readSeenByWriter_ = written_ = writtenSeenByReader_ = 0;
}

// ---- port slots -------------------------------------------------------------

int MidiPortSlots::claim() {
    for (uint32_t p = 0; p < kMidiPorts; ++p) {
        bool expected = false;
        if (used_[p].compare_exchange_strong(expected, true)) {
            ++open_;
            return static_cast<int>(p);
        }
    }
    return -1;
}

void MidiPortSlots::release(uint32_t port) {
    // The exchange makes a second release of the same port do nothing, so open_ drops once per
    // claim. A port out of range is ignored.
    if (port < kMidiPorts && used_[port].exchange(false)) {
        --open_;
    }
}

namespace {

constexpr ULONG kMidiTag = 0x644D784A;  // 'JxMd'

template <typename T>
T* allocateObject() {
    return poolNew<kMidiTag, T>();
}

template <typename T>
void freeObject(T* object) {
    poolDelete<kMidiTag>(object);
}

// Returns zeroed memory, or null. It has to be nonpaged because completion routines use it and may
// run at DISPATCH_LEVEL.
uint8_t* allocateBytes(uint32_t n) {
    auto* b = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, n, kMidiTag));
    if (b) {
        memset(b, 0, n);
    }
    return b;
}

void freeBytes(uint8_t*& b) {
    if (b) {
        ExFreePoolWithTag(b, kMidiTag);
        b = nullptr;
    }
}

NTSTATUS sendSelector(JxAvstreamAudioDevice* d, ULONG code, uint32_t direction, uint32_t port, KEVENT* event) {
    const MidiPortSelector selector{direction, port};
    return d->sendSync(code, &selector, sizeof selector, nullptr, 0, nullptr, event);
}

// ---- filters ----------------------------------------------------------------

NTSTATUS midiFilterCreate(PKSFILTER filter, PIRP) {
    auto* f = allocateObject<JxAvstreamMidiFilter>();
    if (!f) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    f->filter = filter;
    // filter->Context still holds the device here, so it has to be read before adoptFilterContext
    // is given the new object.
    f->device = static_cast<JxAvstreamAudioDevice*>(filter->Context);
    return adoptFilterContext<kMidiTag>(filter, f);
}

NTSTATUS midiFilterClose(PKSFILTER, PIRP) {
    trace("MIDI filter close");
    return STATUS_SUCCESS;
}

// At creation the pin's context is still its filter's.
NTSTATUS midiSetFormat(PKSPIN pin, const KSDATARANGE* range) {
    const KSDATAFORMAT& f = *pin->ConnectionFormat;
    if (!range || !formatInRange(*range, f)) {
        return STATUS_NO_MATCH;
    }
    return pin->Context ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

// The creation steps both pins share: the port slot, the pin's fields.
template <typename P>
NTSTATUS claimPort(P* p, PKSPIN pin, MidiPortSlots& slots) {
    p->device = audioDeviceOf(KsPinGetDevice(pin));
    KeInitializeEvent(&p->requestEvent, NotificationEvent, 0);
    const int port = slots.claim();
    if (port < 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    p->port = static_cast<uint32_t>(port);
    // Set as soon as the port is held, so takeDown can give it back even when the pin id check
    // below refuses the pin.
    p->portClaimed = true;
    p->pin = pin;
    p->filter = static_cast<JxAvstreamMidiFilter*>(pin->Context);
    p->pinId = pin->Id;
    if (pin->Id > 1) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // In units of 100 ns: asks for a system timer of 1 ms.
    ExSetTimerResolution(10000, 1);
    return STATUS_SUCCESS;
}

// What tells one side of the MIDI pins from the other.
struct MidiSide {
    uint32_t direction;  // of the port selector: 0 capture, 1 render
    // `gone` is traced when the device is no longer usable, `deactivate` when the request on
    // leaving run fails, `failed` when the one on entering run does.
    const char* gone;
    const char* deactivate;
    const char* failed;
};
constexpr MidiSide kCaptureSide{0, "MIDI capture state change on a device that is gone", "MIDI capture deactivate",
                                "MIDI capture state"};
constexpr MidiSide kRenderSide{1, "MIDI render state change on a device that is gone", "MIDI render deactivate",
                               "MIDI render state"};

// On its way up from acquire to pause a capture pin starts with its
// retrieves and FIFO empty.
void prepareForPause(JxAvstreamMidiCapturePin* p) {
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    // The two positions must start equal: midiCaptureProcess sends slots in order from the first,
    // retrieveDone empties them in order from the second. Were only one reset, retrieveDone could
    // wait at a slot that was not sent.
    p->nextRetrieveBuffer = 0;
    p->nextToFifo = 0;
    for (MidiRetrieveSlot& slot : p->retrieveSlots) {
        slot.answered = false;
    }
    p->fifo.clear();
    IoReleaseCancelSpinLock(old);
}
void prepareForPause(JxAvstreamMidiRenderPin*) {}

// The port is active while the pin runs; leaving run waits for the
// requests still down (`outstanding`).
template <typename P>
NTSTATUS midiStep(P* p, KSSTATE to, KSSTATE from, const MidiSide& side, const LONG* outstanding) {
    JxAvstreamAudioDevice* d = p->device;
    if (!deviceUsable(d)) {
        trace(side.gone);
        return STATUS_SUCCESS;
    }
    if (to == from) {
        return STATUS_SUCCESS;
    }
    NTSTATUS s = STATUS_SUCCESS;
    if (to == KSSTATE_PAUSE && from == KSSTATE_ACQUIRE) {
        prepareForPause(p);
    } else if (to == KSSTATE_PAUSE && from == KSSTATE_RUN) {
        // The state leaves run before the request goes down, so the process routines and
        // completions start no new work while the wait below lets the count run down. A failed
        // deactivate puts run back, with the activation still counted.
        storeState(&p->state, KSSTATE_PAUSE);
        if (p->activations != 0) {
            s = sendSelector(d, JX_INTERNAL_IOCTL_MIDI_DEACTIVATE, side.direction, p->port, &p->requestEvent);
            if (!NT_SUCCESS(s)) {
                storeState(&p->state, from);
                traceStatus(side.deactivate, s);
                return s;
            }
            --p->activations;
        }
        waitForOutstanding(outstanding, 500);
    } else if (to == KSSTATE_RUN && p->activations == 0) {
        // The other way round from pausing: the port is activated first, and run is stored only if
        // that succeeded. While an activation is still counted, no second request is sent.
        s = sendSelector(d, JX_INTERNAL_IOCTL_MIDI_ACTIVATE, side.direction, p->port, &p->requestEvent);
        if (NT_SUCCESS(s)) {
            ++p->activations;
        }
    }
    if (NT_SUCCESS(s)) {
        storeState(&p->state, to);
    } else {
        traceStatus(side.failed, s);
    }
    return s;
}

// Down to stop, the requests still down waited for, and the port given back.
template <typename P>
void takeDown(P* p, const MidiSide& side, const LONG* outstanding, MidiPortSlots& slots) {
    // Each step reads the state anew, so one that did not go through skips those after it: if the
    // deactivate fails the state stays at run and neither later test matches. A claimed port is
    // released all the same.
    if (readState(&p->state) == KSSTATE_RUN) {
        midiStep(p, KSSTATE_PAUSE, KSSTATE_RUN, side, outstanding);
    }
    // Requests still down hold this context: none may outlive it.
    waitForOutstanding(outstanding, 500);
    if (readState(&p->state) == KSSTATE_PAUSE) midiStep(p, KSSTATE_ACQUIRE, KSSTATE_PAUSE, side, outstanding);
    if (readState(&p->state) == KSSTATE_ACQUIRE) midiStep(p, KSSTATE_STOP, KSSTATE_ACQUIRE, side, outstanding);
    if (p->portClaimed) {
        slots.release(p->port);
        ExSetTimerResolution(0, 0);
    }
}

// ---- capture pin ------------------------------------------------------------

NTSTATUS midiCaptureStep(JxAvstreamMidiCapturePin* p, KSSTATE to, KSSTATE from) {
    return midiStep(p, to, from, kCaptureSide, &p->outstandingRetrieves);
}

void midiDestroyCapture(JxAvstreamMidiCapturePin* p) {
    // Has to come first: retrieves still down write into these buffers, and retrieveDone touches
    // the slots and the FIFO.
    takeDown(p, kCaptureSide, &p->outstandingRetrieves, midiCaptureSlots);
    freeBytes(p->fifoStorage);
    freeBytes(p->peekBuffer);
    for (uint8_t*& b : p->retrieveBuffers) {
        freeBytes(b);
    }
    freeObject(p);
}

NTSTATUS midiCaptureCreate(PKSPIN pin, PIRP) {
    auto* p = allocateObject<JxAvstreamMidiCapturePin>();
    if (!p) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeEvent(&p->retrieveEvent, NotificationEvent, 0);
    bool allocated = true;
    for (uint32_t i = 0; i < kMidiRetrieveBuffers; ++i) {
        p->retrieveBuffers[i] = allocateBytes(kMidiRetrieveBufferBytes);
        // The slot is the completion context: it leads retrieveDone to the pin and to the buffer
        // that was filled.
        p->retrieveSlots[i] = {p, p->retrieveBuffers[i]};
        allocated = allocated && p->retrieveBuffers[i];
    }
    p->peekBuffer = allocateBytes(kMidiPeekBytes);
    p->fifoStorage = allocateBytes(kMidiFifoBytes);
    // Stands unless every buffer was allocated; then claimPort decides. Either way the status goes
    // to adoptPinContext together with the pin object and its destroy routine, which copes with
    // null buffers.
    NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
    if (allocated && p->peekBuffer && p->fifoStorage) {
        p->fifo.attach(p->fifoStorage, kMidiFifoBytes);
        s = claimPort(p, pin, midiCaptureSlots);
    }
    return adoptPinContext(pin, p, s, freeCapturePinItem<JxAvstreamMidiCapturePin, midiDestroyCapture>, midiDestroyCapture);
}

NTSTATUS midiCaptureClose(PKSPIN, PIRP) { return STATUS_SUCCESS; }

NTSTATUS midiCaptureSetFormat(PKSPIN pin, KSDATAFORMAT*, KSMULTIPLE_ITEM*, const KSDATARANGE* range, const void*) {
    return midiSetFormat(pin, range);
}

NTSTATUS midiCaptureSetState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    JxAvstreamMidiCapturePin* p = midiCaptureOf(pin);
    return p ? midiCaptureStep(p, to, from) : STATUS_SUCCESS;
}

NTSTATUS retrieveDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* slot = static_cast<MidiRetrieveSlot*>(context);
    JxAvstreamMidiCapturePin* p = slot->pin;
    const bool ok = NT_SUCCESS(irp->IoStatus.Status);
    if (!ok) {
        traceStatus("MIDI retrieve", irp->IoStatus.Status);
    }
    uint64_t dropped = 0;
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    // A failed retrieve is kept as an answer of length 0: it must still pass through the loop
    // below, or the slots behind it would not be reached.
    slot->length = ok ? static_cast<uint32_t>(std::min<ULONG_PTR>(irp->IoStatus.Information, kMidiRetrieveBufferBytes))
                      : 0;
    slot->answered = true;
    // Blocks enter the FIFO in the order their retrieves were sent. If slot 2 answers while slot 1
    // is still down, the loop stops at slot 1; once slot 1 answers, it writes 1 and then 2.
    // Clearing `answered` on the way ends the walk after one full turn at most.
    for (;;) {
        MidiRetrieveSlot& next = p->retrieveSlots[p->nextToFifo];
        if (!next.answered) {
            break;
        }
        if (next.length > 0) {
            // A block goes in whole or is dropped whole, so the FIFO never holds the front part of
            // one.
            if (p->fifo.freeBytes() >= next.length) {
                p->fifo.write(next.buffer, next.length);
            } else {
                ++dropped;
            }
        }
        next.answered = false;
        p->nextToFifo = (p->nextToFifo + 1) % kMidiRetrieveBuffers;
    }
    IoReleaseCancelSpinLock(old);
    if (dropped) {
        p->droppedBlocks += dropped;
        trace("MIDI retrieve: no room in the FIFO, block dropped");
    }
    if (readState(&p->state) == KSSTATE_RUN && p->pin) {
        // The 1 asks for asynchronous processing, so midiCaptureProcess does not run inside this
        // completion routine.
        KsPinAttemptProcessing(p->pin, 1);
    }
    InterlockedDecrement(&p->outstandingRetrieves);  // last: the context may go once none is left
    return STATUS_SUCCESS;
}

// ---- render pin -------------------------------------------------------------

// The oldest clone stands for the oldest send: it goes with it.
void midiReleaseOldestClone(JxAvstreamMidiRenderPin* p) {
    KIRQL old;
    KeAcquireSpinLock(&p->cloneLock, &old);
    if (PKSSTREAM_POINTER c = p->pin ? KsPinGetFirstCloneStreamPointer(p->pin) : nullptr) {
        KsStreamPointerAdvanceOffsets(c, c->Offset->Remaining, 0, 0);
        // A frame cannot complete while a clone refers to it, so deleting the clone is what lets
        // it go back to the client. The lock keeps two completions from taking the same first
        // clone.
        KsStreamPointerDelete(c);
    }
    KeReleaseSpinLock(&p->cloneLock, old);
}

void releaseAllClones(JxAvstreamMidiRenderPin* p) {
    KIRQL old;
    KeAcquireSpinLock(&p->cloneLock, &old);
    while (PKSSTREAM_POINTER c = p->pin ? KsPinGetFirstCloneStreamPointer(p->pin) : nullptr) {
        KsStreamPointerDelete(c);
    }
    KeReleaseSpinLock(&p->cloneLock, old);
}

NTSTATUS midiRenderStep(JxAvstreamMidiRenderPin* p, KSSTATE to, KSSTATE from) {
    return midiStep(p, to, from, kRenderSide, &p->outstandingSends);
}

void midiDestroyRender(JxAvstreamMidiRenderPin* p) {
    // Sends read from sendBuffers until they complete, so the buffers are freed only after
    // takeDown has waited.
    takeDown(p, kRenderSide, &p->outstandingSends, midiRenderSlots);
    for (uint8_t*& b : p->sendBuffers) {
        freeBytes(b);
    }
    freeObject(p);
}

void midiFreeRenderPin(PVOID item) {
    auto* p = static_cast<JxAvstreamMidiRenderPin*>(item);
    // Saved first, as p is freed before the pin is touched again. Clearing the context then keeps
    // later lookups through the pin from reaching the freed object.
    PKSPIN pin = p->pin;
    midiDestroyRender(p);  // the sends are waited for while the pin still has their clones
    if (pin) {
        pin->Context = nullptr;
    }
}

NTSTATUS midiRenderCreate(PKSPIN pin, PIRP) {
    auto* p = allocateObject<JxAvstreamMidiRenderPin>();
    if (!p) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeEvent(&p->sendEvent, NotificationEvent, 0);
    KeInitializeSpinLock(&p->cloneLock);
    bool allocated = true;
    for (uint8_t*& b : p->sendBuffers) {
        b = allocateBytes(kMidiSendBufferBytes);
        allocated = allocated && b;
    }
    NTSTATUS s = allocated ? claimPort(p, pin, midiRenderSlots) : STATUS_INSUFFICIENT_RESOURCES;
    return adoptPinContext(pin, p, s, midiFreeRenderPin, midiDestroyRender);
}

NTSTATUS midiRenderClose(PKSPIN pin, PIRP) {
    // The clones go with the pin: a send completing later finds none.
    if (JxAvstreamMidiRenderPin* p = midiRenderOf(pin)) {
        if (readState(&p->state) == KSSTATE_RUN) {
            midiRenderStep(p, KSSTATE_PAUSE, KSSTATE_RUN);
        }
        // Completions that arrive in time release their own clones; releaseAllClones then takes
        // what is left.
        waitForOutstanding(&p->outstandingSends, 500);
        releaseAllClones(p);
    }
    return STATUS_SUCCESS;
}

NTSTATUS midiRenderSetFormat(PKSPIN pin, KSDATAFORMAT*, KSMULTIPLE_ITEM*, const KSDATARANGE* range, const void*) {
    return midiSetFormat(pin, range);
}

NTSTATUS midiRenderSetState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    JxAvstreamMidiRenderPin* p = midiRenderOf(pin);
    return p ? midiRenderStep(p, to, from) : STATUS_SUCCESS;
}

NTSTATUS sendDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* p = static_cast<JxAvstreamMidiRenderPin*>(context);
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        traceStatus("MIDI render record", irp->IoStatus.Status);
    }
    midiReleaseOldestClone(p);
    // A frame may be waiting for this send, refused or not.
    if (readState(&p->state) == KSSTATE_RUN && p->pin) {
        KsPinAttemptProcessing(p->pin, 1);
    }
    // The test keeps the count from going below zero, which would let midiRenderFrameStep put down
    // more sends than there are buffers.
    if (readCount(&p->outstandingSends) > 0) {
        InterlockedDecrement(&p->outstandingSends);  // last: the context may go once none is left
    }
    return STATUS_SUCCESS;
}

// Two 32-bit words, a time delta and a byte count: 8 bytes ahead of the data of each event.
constexpr uint32_t kEventHeader = sizeof(KSMUSICFORMAT);

// Every event of the leading frame, in order, one record each. A frame
// whose next event finds every send taken stays where it is.
NTSTATUS midiRenderFrameStep(JxAvstreamMidiRenderPin* p) {
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(p->pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) {
        return STATUS_END_OF_FILE;
    }
    for (;;) {
        const uint8_t* data = leading->Offset->Data;
        const ULONG remaining = leading->Offset->Remaining;
        ULONG step = remaining;  // trailing bytes too short for an event go
        if (remaining >= kEventHeader) {
            KSMUSICFORMAT event;
            memcpy(&event, data, sizeof event);
            const ULONG n = event.ByteCount;
            // The subtraction cannot wrap, since at least a header remains. `step` stays at
            // `remaining` here: without a usable length the next event cannot be found, so the
            // rest of the frame goes too.
            if (n > remaining - kEventHeader) {
                ++p->droppedEvents;
                trace("MIDI render: event past the frame, rest dropped");
            } else if (n > kMidiSendBufferBytes - kEventHeader) {
                ++p->droppedEvents;
                trace("MIDI render: event over 2040 bytes dropped");
                // Events are padded to four bytes, here and below: n = 4 takes 8 + 4 = 12 bytes, n
                // = 5 takes 8 + 8 = 16. The min covers a last event that comes without its
                // padding.
                step = std::min<ULONG>(remaining, kEventHeader + ((n + 3) & ~3u));
            } else if (n == 0) {
                step = kEventHeader;
            } else if (readCount(&p->outstandingSends) >= static_cast<LONG>(kMidiSendBuffers)) {
                // Nothing is advanced, so the next call meets the same event again. Events already
                // sent from this frame lie behind the offset and are not repeated.
                KsStreamPointerUnlock(leading, 0);
                return STATUS_PENDING;  // waits for a send to complete
            } else {
                PKSSTREAM_POINTER clone = nullptr;
                // Cloned before the send, because sendDone may run before sendAsync returns and
                // then looks for a clone to release.
                if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone))) {
                    traceStatus("MIDI render clone", STATUS_INSUFFICIENT_RESOURCES);
                    KsStreamPointerUnlock(leading, 0);
                    return STATUS_PENDING;  // waits for a send to complete
                }
                uint8_t* record = p->sendBuffers[p->nextSendBuffer];
                // Buffers go round in turn. With fewer than kMidiSendBuffers sends down, the next
                // one is free as long as sends complete in the order they went down.
                p->nextSendBuffer = (p->nextSendBuffer + 1) % kMidiSendBuffers;
                memset(record, 0, kMidiSendBufferBytes);
                // These two words replace the event's header and are just as long, so the data
                // keeps its offset. The time delta is not passed on, and the byte count shows only
                // in the request length.
                const uint32_t head[2] = {1, p->port};
                memcpy(record, head, sizeof head);
                memcpy(record + kEventHeader, data + kEventHeader, n);
                const NTSTATUS s = p->device->sendAsync(JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, record,
                                                        kEventHeader + n, nullptr, nullptr, sendDone, p,
                                                        &p->outstandingSends);
                if (!NT_SUCCESS(s) && s != STATUS_PENDING) {
                    traceStatus("MIDI render record not sent", s);
                    if (s == STATUS_INVALID_DEVICE_REQUEST && !p->device->lowerDevice()) {
                        midiReleaseOldestClone(p);  // never went down: no completion will release it
                    }
                }
                step = std::min<ULONG>(remaining, kEventHeader + ((n + 3) & ~3u));
            }
        }
        const bool last = step >= remaining;
        const NTSTATUS s = KsStreamPointerAdvanceOffsets(leading, step, 0, 0);
        if (last) {
            // Once the frame is used up, a successful advance leaves the pointer locked on the
            // next one, so it is unlocked here and midiRenderProcess calls again. Any other status
            // ends that loop.
            if (s == STATUS_SUCCESS) {
                KsStreamPointerUnlock(leading, 0);
            }
            return s;
        }
        if (s != STATUS_SUCCESS) {
            return s;
        }
    }
}

// ---- descriptors ------------------------------------------------------------

const KSFILTER_DISPATCH midiFilterDispatch{midiFilterCreate, midiFilterClose};

const KSPIN_DISPATCH midiCapturePinDispatch{midiCaptureCreate, midiCaptureClose, midiCaptureProcess, nullptr,
                                            midiCaptureSetFormat, midiCaptureSetState, nullptr, nullptr};
const KSPIN_DISPATCH midiRenderPinDispatch{midiRenderCreate, midiRenderClose, midiRenderProcess, nullptr,
                                           midiRenderSetFormat, midiRenderSetState, nullptr, nullptr};

// 96 is the size of the structure: a 64-byte KSDATARANGE, a 16-byte GUID and three 32-bit words
// make 92, rounded up to a multiple of 8. The mask 0xFFFF has one bit for each of the 16 MIDI
// channels.
const KSDATARANGE_MUSIC midiRange{{96, 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                                   KSDATAFORMAT_SPECIFIER_NONE},
                                  KSMUSIC_TECHNOLOGY_PORT, 0, 0, 0xFFFF};
const KSDATARANGE captureBridgeRange{64, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                     KSDATAFORMAT_SPECIFIER_NONE};
const KSDATARANGE renderBridgeRange{64, 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS,
                                    KSDATAFORMAT_SPECIFIER_NONE};
const KSDATARANGE* const midiRanges[] = {&midiRange.DataRange};
const KSDATARANGE* const captureBridgeRanges[] = {&captureBridgeRange};
const KSDATARANGE* const renderBridgeRanges[] = {&renderBridgeRange};

constexpr ULONG kFramingFlags =
    KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;  // 0x80000002
// Suggests 128 frames of exactly 4096 bytes. The flags make this a preference only, so
// midiCaptureProcess checks the room in each frame itself.
const KSALLOCATOR_FRAMING_EX captureFraming{
    1, 0, {1, 1, 0}, 0,
    {{KSMEMORY_TYPE_KERNEL_NONPAGED, kGuidNull, 0, 0, kFramingFlags, 128, 0, 0, {0, 0xFFFFFFFF, 1},
      {{4096, 4096, 1}, 0, 0}}}};
// Suggests 8 frames of any size from one byte up, so midiRenderFrameStep has to check each event
// against what remains of its frame.
const KSALLOCATOR_FRAMING_EX renderFraming{
    1, 0, {1, 1, 0}, 0,
    {{KSMEMORY_TYPE_KERNEL_NONPAGED, kGuidNull, 0, 0, kFramingFlags, 8, 0, 0, {0, 0xFFFFFFFF, 1},
      {{1, 0xFFFFFFFF, 1}, 0, 0}}}};

constexpr GUID kMidiCapturePinName{0xC831ED5E, 0x1A99, 0x4DF8, {0x8B, 0x83, 0x5C, 0x62, 0xEC, 0xD6, 0x03, 0x1C}};
constexpr GUID kMidiRenderPinName{0x15DF9487, 0xDF78, 0x4F20, {0x8B, 0x32, 0x7F, 0x87, 0x70, 0xA8, 0x14, 0x81}};

// Pin 0 streams, pin 1 is the bridge. The two 1s after the flags are the instances possible and
// necessary; the bridge has 0 of both and no dispatch table, so clients cannot open it.
const KSPIN_DESCRIPTOR_EX midiCapturePins[2] = {
    {&midiCapturePinDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, midiRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO,
      &kMidiCapturePinName},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY,
     1,
     1,
     &captureFraming,
     nullptr},
    {nullptr,
     nullptr,
     {0, nullptr, 0, nullptr, 1, captureBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BRIDGE,
      &KSCATEGORY_AUDIO, nullptr},
     0,
     0,
     0,
     nullptr,
     nullptr}};
const KSPIN_DESCRIPTOR_EX midiRenderPins[2] = {
    {&midiRenderPinDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, midiRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO,
      &kMidiRenderPinName},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_GENERATE_EOS_EVENTS,
     1,
     1,
     &renderFraming,
     nullptr},
    {nullptr,
     nullptr,
     {0, nullptr, 0, nullptr, 1, renderBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE,
      &KSCATEGORY_AUDIO, nullptr},
     0,
     0,
     0,
     nullptr,
     nullptr}};

const GUID midiCategories[] = {KSCATEGORY_AUDIO};
// From pin 1 to pin 0: the bridge feeds the streaming pin. Render runs the other way, and neither
// filter has nodes in between.
const KSTOPOLOGY_CONNECTION midiCaptureConnections[] = {{KSFILTER_NODE, 1, KSFILTER_NODE, 0}};
const KSTOPOLOGY_CONNECTION midiRenderConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};

}  // namespace

JxAvstreamMidiCapturePin* midiCaptureOf(PKSPIN pin) {
    return hasPinContext(pin) ? static_cast<JxAvstreamMidiCapturePin*>(pin->Context) : nullptr;
}

JxAvstreamMidiRenderPin* midiRenderOf(PKSPIN pin) {
    return hasPinContext(pin) ? static_cast<JxAvstreamMidiRenderPin*>(pin->Context) : nullptr;
}

NTSTATUS midiCaptureProcess(PKSPIN pin) {
    JxAvstreamMidiCapturePin* p = midiCaptureOf(pin);
    if (!p || readState(&p->state) != KSSTATE_RUN) {
        return STATUS_SUCCESS;
    }
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    uint32_t c = p->fifo.available();
    // Only looked at, not taken: there may be no frame to put the bytes in, and then they stay in
    // the FIFO.
    const uint32_t n = p->fifo.peek(p->peekBuffer, kMidiPeekBytes);
    if (n == c && n != 0) {
        // A System Exclusive message ends its event: what follows it waits.
        const uint8_t* end = static_cast<const uint8_t*>(memchr(p->peekBuffer, 0xF7, n));
        // In F0 7E F7 90 3C 40 the end is at index 2 of 6 bytes, so c becomes 3 and the note waits
        // for the next frame. An F7 in last place changes nothing.
        if (end && end < p->peekBuffer + n - 1) {
            c = static_cast<uint32_t>(end - p->peekBuffer) + 1;
        }
    }
    IoReleaseCancelSpinLock(old);
    NTSTATUS result = STATUS_PENDING;
    if (c != 0) {
        result = STATUS_SUCCESS;
        if (PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED)) {
            // Clears the whole frame, so the padding after the data reads as zero.
            memset(leading->StreamHeader->Data, 0, leading->StreamHeader->FrameExtent);
            const ULONG remaining = leading->Offset->Remaining;
            if (remaining > kEventHeader) {
                const uint32_t d = std::min<uint32_t>(c, remaining - kEventHeader);
                const KSMUSICFORMAT event{0, d};
                memcpy(leading->Offset->Data, &event, sizeof event);
                IoAcquireCancelSpinLock(&old);
                // Bytes that retrieveDone added since the peek lie behind those already seen, so
                // the cut made above still holds.
                const uint32_t got = p->fifo.read(leading->Offset->Data + kEventHeader, d);
                IoReleaseCancelSpinLock(old);
                if (got != d) {
                    trace("MIDI capture: short read from the FIFO");
                }
                // One event per frame: the final 1 ejects it. With d = 3 it uses 4 + 8 = 12 bytes,
                // the same padding that midiRenderFrameStep reads.
                result = KsStreamPointerAdvanceOffsets(leading, 0, ((d + 3) & ~3u) + kEventHeader, 1);
            } else {
                // No room for a header and one byte: the frame goes back empty and the FIFO keeps
                // its bytes.
                result = KsStreamPointerAdvanceOffsets(leading, 0, 0, 1);
            }
            if (result == STATUS_SUCCESS) {
                KsStreamPointerUnlock(leading, 0);
            }
            // Bytes left behind (after a System Exclusive end, or past the
            // frame) go in the next frame, not when the unit next sends.
            IoAcquireCancelSpinLock(&old);
            const bool more = p->fifo.available() > 0;
            IoReleaseCancelSpinLock(old);
            if (more) {
                KsPinAttemptProcessing(pin, 1);
            }
        }
    }
    // Every free retrieve goes down: the driver below gives each message
    // only to retrieves already waiting, so one sent per pass loses the
    // second of two messages arriving together.
    while (readState(&p->state) == KSSTATE_RUN && readCount(&p->outstandingRetrieves) < kMidiMaxRetrieves) {
        const uint32_t index = p->nextRetrieveBuffer;
        p->nextRetrieveBuffer = (index + 1) % kMidiRetrieveBuffers;
        memset(p->retrieveBuffers[index], 0, kMidiRetrieveBufferBytes);
        const MidiPortSelector selector{0, p->port};
        // No event or status block of the pin: the request finishes after
        // its completion routine, when the pin may be gone.
        const NTSTATUS s = p->device->sendAsync(JX_INTERNAL_IOCTL_MIDI_RETRIEVE, &selector, sizeof selector,
                                                nullptr, nullptr, retrieveDone, &p->retrieveSlots[index],
                                                &p->outstandingRetrieves, p->retrieveBuffers[index],
                                                kMidiRetrieveBufferBytes);
        if (!NT_SUCCESS(s) && s != STATUS_PENDING) {
            traceStatus("MIDI retrieve not sent", s);
            // Slots must go down in the order retrieveDone empties them. Skipping one that never
            // went down would hold retrieveDone there until the next prepareForPause, as nothing
            // would answer it.
            if (!p->device->lowerDevice()) {
                p->nextRetrieveBuffer = index;  // never went down: its turn is still free
            }
            break;
        }
    }
    return result;
}

NTSTATUS midiRenderProcess(PKSPIN pin) {
    JxAvstreamMidiRenderPin* p = midiRenderOf(pin);
    if (!p || !deviceUsable(p->device) || readState(&p->state) != KSSTATE_RUN) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A success means a whole frame was used up. No frame, no free send or a failed advance ends
    // the loop.
    while (midiRenderFrameStep(p) == STATUS_SUCCESS) {
    }
    return STATUS_PENDING;
}

// The counts are written by hand and must match the arrays: 2 pins, 1 category, 0 nodes and 1
// connection, here and in the render descriptor.
const KSFILTER_DESCRIPTOR midiCaptureFilterDescriptor{
    &midiFilterDispatch, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &KSNAME_Filter, 2, sizeof(KSPIN_DESCRIPTOR_EX),
    midiCapturePins, 1, midiCategories, 0, sizeof(KSNODE_DESCRIPTOR), nullptr, 1, midiCaptureConnections,
    nullptr};
const KSFILTER_DESCRIPTOR midiRenderFilterDescriptor{
    &midiFilterDispatch, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &KSNAME_Filter, 2, sizeof(KSPIN_DESCRIPTOR_EX),
    midiRenderPins, 1, midiCategories, 0, sizeof(KSNODE_DESCRIPTOR), nullptr, 1, midiRenderConnections,
    nullptr};

}  // namespace avstream
