// The standard transport of a pin: the client's frames in a queue, the
// leading edge and clones walking it, frames completing in order once
// nothing holds them; state steps; processing one pass at a time, at once
// or from a worker at the pin's level; power callbacks.

#include <atomic>
#include <cstring>
#include <thread>

#include "KsInternal.h"
#include "platform/clock/Clock.h"

namespace platform::ks {

namespace {

namespace clk = platform::clock;

// Moves a pin's frames from its queue through the driver to the completed list.
// KsPinAttemptProcessing leads to processPin, which runs the driver's Process under a per-pin
// gate; Process takes the leading edge, advances it and may clone it, and completeReadyFrames
// retires frames from the front once they are passed and no clone holds them. gateMutex guards who
// is processing or changing state, queueMutex guards the frames, clones and pointers. Process is
// called with neither held, so it can use the stream pointer functions.
std::atomic<unsigned> failingClones{0};

// Passive-level processing requests, served by one simulation thread.
class PassiveWorker {
public:
    PassiveWorker() {
        KeInitializeEvent(&wake_, NotificationEvent, 0);
        clk::expectSimulationThread();
        thread_ = std::thread([this] { run(); });
    }
    ~PassiveWorker() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        KeSetEvent(&wake_, 0, 0);
        thread_.join();
    }
    void post(std::weak_ptr<PinState> pin) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(std::move(pin));
        }
        KeSetEvent(&wake_, 0, 0);
    }

private:
    void run() {
        clk::SimulationThread sim(true);
        for (;;) {
            KeWaitForSingleObject(&wake_, Executive, KernelMode, 0, nullptr);
            std::deque<std::weak_ptr<PinState>> work;
            bool stopping;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                // Swap and clear happen under one lock, so a request pushed afterwards sets the
                // event after the clear and is not lost. One pushed just before may cause an extra
                // wake with nothing to do.
                work.swap(queue_);
                stopping = stop_;
                // While stopping, the event stays set so that the next round does not block; the
                // thread leaves after a round that finds the queue empty.
                if (!stopping) {
                    KeClearEvent(&wake_);
                }
            }
            for (const auto& w : work) {
                if (auto pin = w.lock()) {
                    processPin(pin);
                }
            }
            if (stopping && work.empty()) {
                return;
            }
        }
    }
    KEVENT wake_{};
    std::mutex mutex_;
    std::deque<std::weak_ptr<PinState>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

std::mutex workerMutex;
std::unique_ptr<PassiveWorker> worker;

StreamPointer* pointerOf(PKSSTREAM_POINTER p) { return reinterpret_cast<StreamPointer*>(p); }

void setOffsets(StreamPointer* sp) {
    Frame* f = sp->frame.get();
    PinState* p = sp->pin;
    sp->ks.Pin = &p->ks;
    sp->ks.StreamHeader = &f->header;
    auto* base = static_cast<UCHAR*>(f->header.Data);
    // An input frame is measured by the data it holds, an output frame by its room. With 100 bytes
    // and an offset of 40, Data points at byte 40, Count is 100 and Remaining is 60.
    const ULONG count = p->input() ? f->header.DataUsed : f->header.FrameExtent;
    const ULONG offset = std::min(sp->clone ? sp->offset : f->offset, count);
    const KSSTREAM_POINTER_OFFSET o{base + offset, count, count - offset};
    sp->ks.OffsetIn = p->input() ? o : KSSTREAM_POINTER_OFFSET{};
    sp->ks.OffsetOut = p->input() ? KSSTREAM_POINTER_OFFSET{} : o;
    sp->ks.Offset = p->input() ? &sp->ks.OffsetIn : &sp->ks.OffsetOut;
}

// Passed frames stay queued while a clone holds them or a frame before them, so the front of the
// queue need not be the leading edge's frame.
std::shared_ptr<Frame> firstAhead(PinState* p) {
    for (const auto& f : p->frames) {
        if (!f->passed) return f;
    }
    return nullptr;
}

std::shared_ptr<Frame> frameAfter(PinState* p, const Frame* frame) {
    for (size_t i = 0; i + 1 < p->frames.size(); ++i) {
        if (p->frames[i].get() == frame) return p->frames[i + 1];
    }
    return nullptr;
}

// Moves the pointer past its frame (queue lock held).
NTSTATUS moveOn(StreamPointer* sp) {
    PinState* p = sp->pin;
    std::shared_ptr<Frame> next;
    if (sp->clone) {
        --sp->frame->clones;
        next = frameAfter(p, sp->frame.get());
        if (next) {
            // Counted before completeReadyFrames runs below, which could otherwise retire a next
            // frame that the leading edge has already passed.
            ++next->clones;
        }
        sp->offset = 0;
    } else {
        sp->frame->passed = true;
        next = firstAhead(p);
    }
    sp->frame = next;
    completeReadyFrames(p);
    if (!next) {
        sp->locked = false;
        return STATUS_DEVICE_NOT_READY;
    }
    setOffsets(sp);
    return STATUS_SUCCESS;
}

// Waits until no Process pass or state change runs on the pin, then takes its place. Called from
// inside the pin's own Process, it would wait for ever.
void acquireGate(PinState* p) {
    std::unique_lock<std::mutex> hold(p->gateMutex);
    p->gateIdle.wait(hold, [&] { return !p->processing; });
    p->processing = true;
}

// Gives the gate back; whether a processing request came meanwhile.
bool releaseGate(PinState* p) {
    std::lock_guard<std::mutex> hold(p->gateMutex);
    p->processing = false;
    const bool again = p->again && !p->closing;
    p->again = false;
    p->gateIdle.notify_all();
    return again;
}

// Frames not yet behind the leading edge end cancelled; clones go too
// when dropClones (the pin closes).
void flush(PinState* p, bool dropClones) {
    std::vector<StreamPointer*> dropped;
    {
        std::lock_guard<std::mutex> hold(p->queueMutex);
        if (dropClones) {
            for (StreamPointer* c : p->clones) {
                if (c->frame) --c->frame->clones;
                dropped.push_back(c);
            }
            p->clones.clear();
        }
        for (const auto& f : p->frames) {
            if (!f->passed) {
                f->passed = true;
                f->status = STATUS_CANCELLED;
            }
        }
        p->leading.frame = nullptr;
        p->leading.locked = false;
        completeReadyFrames(p);
    }
    for (StreamPointer* c : dropped) delete c;
}

}  // namespace

void failNextStreamPointerClonesForTesting(unsigned n) { failingClones = n; }

void completeReadyFrames(PinState* p) {
    // Stops at the first frame still in use, which keeps completion in queue order: with frames 1
    // and 2 both passed and a clone on 1, neither completes; deleting that clone completes both.
    while (!p->frames.empty() && p->frames.front()->passed && p->frames.front()->clones == 0) {
        const Frame& f = *p->frames.front();
        const ULONG used = std::min<ULONG>(f.header.DataUsed, static_cast<ULONG>(f.data.size()));
        p->completed.push_back({f.id, f.status, std::vector<uint8_t>(f.data.begin(), f.data.begin() + used)});
        p->frames.pop_front();
    }
}

NTSTATUS setPinState(PinState* p, KSSTATE target) {
    if (target > KSSTATE_RUN) {
        return STATUS_INVALID_PARAMETER;
    }
    // Holding the gate keeps Process out while the state changes; a request arriving meanwhile
    // sets again and is served after the release.
    acquireGate(p);
    NTSTATUS status = STATUS_SUCCESS;
    auto* setState = p->ks.Descriptor->Dispatch ? p->ks.Descriptor->Dispatch->SetDeviceState : nullptr;
    p->ks.ClientState = target;
    // Goes one state at a time: STOP to RUN calls the driver for ACQUIRE, PAUSE and RUN. A failure
    // leaves DeviceState at the last state reached, and ClientState is set back to it below.
    while (p->ks.DeviceState != target) {
        const KSSTATE from = p->ks.DeviceState;
        const KSSTATE to = from < target ? from + 1 : from - 1;
        status = setState ? setState(&p->ks, to, from) : STATUS_SUCCESS;
        if (!NT_SUCCESS(status)) {
            break;
        }
        {
            std::lock_guard<std::mutex> hold(p->queueMutex);
            p->ks.DeviceState = to;
        }
        if (to == KSSTATE_STOP) {
            // Clones survive a stop, so a frame the driver still holds stays queued until its
            // clone moves on or is deleted.
            flush(p, false);
        }
    }
    p->ks.ClientState = p->ks.DeviceState;
    const bool again = releaseGate(p);
    // The gate has to be free by now, or processPin would just set again and return.
    if (p->ks.DeviceState == KSSTATE_RUN || again) {
        if (auto self = p->weak_from_this().lock()) {
            processPin(self);
        }
    }
    return status;
}

void processPin(const std::shared_ptr<PinState>& p) {
    {
        std::lock_guard<std::mutex> hold(p->gateMutex);
        if (p->closing) {
            return;
        }
        if (p->processing) {
            p->again = true;  // the running pass goes round once more
            return;
        }
        p->processing = true;
        p->again = false;
    }
    auto* process = p->ks.Descriptor->Dispatch ? p->ks.Descriptor->Dispatch->Process : nullptr;
    for (;;) {
        // The gate keeps setPinState from changing DeviceState during a pass. For a pin that
        // processes in RUN only, requests made in other states are dropped; setPinState starts a
        // pass itself on reaching RUN.
        const bool run = !(p->ks.Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) ||
                         p->ks.DeviceState == KSSTATE_RUN;
        if (run && process) {
            KIRQL old = PASSIVE_LEVEL;
            const bool raise = p->dispatchLevel() && KeGetCurrentIrql() < DISPATCH_LEVEL;
            if (raise) {
                KeRaiseIrql(DISPATCH_LEVEL, &old);
            }
            process(&p->ks);
            if (raise) {
                KeLowerIrql(old);
            }
        }
        std::lock_guard<std::mutex> hold(p->gateMutex);
        // Checking again and clearing processing under one lock leaves no gap: a request is either
        // noticed here or finds the gate free and runs its own pass.
        if (p->again && !p->closing && run) {
            p->again = false;
            continue;
        }
        p->processing = false;
        p->again = false;
        p->gateIdle.notify_all();
        return;
    }
}

void closePinStream(PinState* p) {
    acquireGate(p);
    {
        std::lock_guard<std::mutex> hold(p->gateMutex);
        // Set while holding the gate, so the last pass has ended, and processPin turns away later
        // requests.
        p->closing = true;
    }
    releaseGate(p);
}

void flushPinStream(PinState* p) { flush(p, true); }

void stopProcessingWorker() {
    std::lock_guard<std::mutex> hold(workerMutex);
    worker.reset();
}

void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous) {
    PinState* p = pinStateOf(pin);
    std::shared_ptr<PinState> self = p ? p->weak_from_this().lock() : nullptr;
    if (!self) {
        return;
    }
    if (!asynchronous) {
        processPin(self);
    } else if (self->dispatchLevel()) {
        std::weak_ptr<PinState> weak = self;
        // The queued call holds a weak pointer, so it does not keep a closed pin alive; if the pin
        // is gone by then, nothing runs. The worker's queue follows the same rule.
        kernel::runAtDispatch([weak] {
            if (auto s = weak.lock()) processPin(s);
        });
    } else {
        std::lock_guard<std::mutex> hold(workerMutex);
        if (!worker) {
            worker = std::make_unique<PassiveWorker>();
        }
        worker->post(self);
    }
}

void KsPinRegisterPowerCallbacks(PKSPIN pin, PFNKSPINPOWER sleep, PFNKSPINPOWER wake) {
    if (PinState* p = pinStateOf(pin)) {
        p->sleep = sleep;
        p->wake = wake;
    }
}

// ---- stream pointers ----------------------------------------------------

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, ULONG state) {
    PinState* p = pinStateOf(pin);
    if (!p) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(p->queueMutex);
    std::shared_ptr<Frame> f = firstAhead(p);
    if (!f) {
        p->leading.frame = nullptr;
        return nullptr;
    }
    // The pin has one leading-edge pointer, reused by each call, so a pointer returned earlier now
    // stands at this frame too.
    p->leading.frame = f;
    p->leading.locked = state == KSSTREAM_POINTER_STATE_LOCKED;
    setOffsets(&p->leading);
    return &p->leading.ks;
}

NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER pointer, ULONG inUsed, ULONG outUsed, BOOLEAN eject) {
    StreamPointer* sp = pointerOf(pointer);
    if (!sp) {
        return STATUS_INVALID_PARAMETER;
    }
    PinState* p = sp->pin;
    std::lock_guard<std::mutex> hold(p->queueMutex);
    if (!sp->frame) {
        return STATUS_DEVICE_NOT_READY;
    }
    Frame& f = *sp->frame;
    const ULONG count = p->input() ? f.header.DataUsed : f.header.FrameExtent;
    ULONG& offset = sp->clone ? sp->offset : f.offset;
    // The amount is capped at the frame's count before the addition, so a value such as 0xFFFFFFFF
    // does not wrap the sum. With 100 bytes, an offset of 40 and 80 used, the sum of 120 is cut to
    // 100 and the pointer moves on.
    offset = std::min<ULONG>(count, offset + std::min<ULONG>(p->input() ? inUsed : outUsed, count));
    if (!p->input() && !sp->clone) {
        // An output frame counts as used what the leading edge has advanced over; a larger
        // DataUsed already in the header is kept.
        f.header.DataUsed = std::max(f.header.DataUsed, offset);
    }
    if (offset >= count || eject) {
        return moveOn(sp);
    }
    setOffsets(sp);
    return STATUS_SUCCESS;
}

// Gives up the current frame without touching its DataUsed, so an output frame completes with the
// length already recorded.
NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER pointer) {
    StreamPointer* sp = pointerOf(pointer);
    if (!sp) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(sp->pin->queueMutex);
    return sp->frame ? moveOn(sp) : STATUS_DEVICE_NOT_READY;
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER pointer, BOOLEAN eject) {
    StreamPointer* sp = pointerOf(pointer);
    if (!sp) {
        return;
    }
    std::lock_guard<std::mutex> hold(sp->pin->queueMutex);
    if (eject && sp->frame && !sp->clone) {
        sp->frame->passed = true;
        completeReadyFrames(sp->pin);
    }
    if (!sp->clone) {
        // Without eject the frame is still the first one ahead and keeps its offset, so the next
        // KsPinGetLeadingEdgeStreamPointer resumes where this one stopped.
        sp->frame = nullptr;
    }
    sp->locked = false;
}

NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER pointer, PFNKSSTREAMPOINTER, ULONG contextSize,
                              PKSSTREAM_POINTER* clone) {
    StreamPointer* sp = pointerOf(pointer);
    if (!sp || !clone) {
        return STATUS_INVALID_PARAMETER;
    }
    for (unsigned n = failingClones.load(); n > 0;) {
        // The exchange retries until it has taken one failure or finds none left, so concurrent
        // callers cannot use the same one twice or count below zero.
        if (failingClones.compare_exchange_weak(n, n - 1)) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    PinState* p = sp->pin;
    std::lock_guard<std::mutex> hold(p->queueMutex);
    if (!sp->frame) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* c = new StreamPointer;
    c->pin = p;
    c->clone = true;
    c->frame = sp->frame;
    // A copy of the progress so far: from here the clone advances on its own and does not disturb
    // the leading edge.
    c->offset = sp->clone ? sp->offset : sp->frame->offset;
    ++c->frame->clones;
    c->context.assign(contextSize, 0);
    c->ks.Context = contextSize ? c->context.data() : nullptr;
    setOffsets(c);
    p->clones.push_back(c);
    *clone = &c->ks;
    return STATUS_SUCCESS;
}

void KsStreamPointerDelete(PKSSTREAM_POINTER clone) {
    StreamPointer* c = pointerOf(clone);
    // The leading edge is a member of its pin, not a heap object, so it must not reach the delete
    // below.
    if (!c || !c->clone) {
        return;
    }
    PinState* p = c->pin;
    {
        std::lock_guard<std::mutex> hold(p->queueMutex);
        auto it = std::find(p->clones.begin(), p->clones.end(), c);
        if (it == p->clones.end()) {
            return;
        }
        p->clones.erase(it);
        if (c->frame) {
            --c->frame->clones;
            // This may have been the last hold on a passed frame at the front; it then completes,
            // along with free passed frames behind it.
            completeReadyFrames(p);
        }
    }
    delete c;
}

PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin) {
    PinState* p = pinStateOf(pin);
    if (!p) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(p->queueMutex);
    return p->clones.empty() ? nullptr : &p->clones.front()->ks;
}

// Clones come in order of creation. A loop that deletes clones must fetch the next one first,
// since a deleted clone can no longer be asked for it.
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER clone) {
    StreamPointer* c = pointerOf(clone);
    if (!c) {
        return nullptr;
    }
    PinState* p = c->pin;
    std::lock_guard<std::mutex> hold(p->queueMutex);
    auto it = std::find(p->clones.begin(), p->clones.end(), c);
    if (it == p->clones.end() || ++it == p->clones.end()) {
        return nullptr;
    }
    return &(*it)->ks;
}

}  // namespace platform::ks
