/*
 * Keeps the registry of live framework objects and carries each I/O request from its sender to the
 * driver and back. A handle is an object's address, and a lookup in the live set decides whether
 * it may be used. Requests go from deliver through a queue to a driver callback, and
 * completeRequest finishes the IRP, wakes its waiter and presents the next one waiting. One mutex
 * guards the registry and the objects' links and states, and it is released before driver
 * callbacks run, since these call back into the framework. Deletion takes a whole subtree, cleanup
 * callbacks first and memory last.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WdfApi.h"
#include "WdfInit.h"

namespace platform::wdf::fx {
namespace {

// The live objects by address, open-addressed: creating and deleting an
// object then allocates nothing here (a node set did, on every request a
// stream sends).
class LiveSet {
public:
    // Linear probing ends at the first null slot and passes erased ones. It terminates because
    // insert keeps at least half the slots null. The marker itself is refused up front, or it
    // would match an erased slot.
    bool contains(const Object* o) const {
        if (slots_.empty() || o == gone()) {
            return false;
        }
        for (size_t i = home(o);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == o) {
                return true;
            }
            if (slots_[i] == nullptr) {
                return false;
            }
        }
    }
    void insert(const Object* o) {
        if (contains(o)) {
            return;
        }
        // Counts filled slots, erased ones included, as those lengthen probes too. With 64 slots
        // the 32nd fill still fits (64 > 64 is false), and the next insert rehashes first.
        if ((used_ + 1) * 2 > slots_.size()) {
            rehash();
        }
        size_t i = home(o);
        while (slots_[i] != nullptr && slots_[i] != gone()) {
            i = (i + 1) & (slots_.size() - 1);
        }
        // Taking over an erased slot leaves used_ as it was, because that slot was counted when
        // first filled.
        used_ += slots_[i] == nullptr;
        slots_[i] = o;
        ++count_;
    }
    // Leaves a marker, not null. If A and B share home slot 5 and B sits in 6, a null in 5 would
    // end the search for B too early. used_ stays, since the slot still occupies a probe chain.
    void erase(const Object* o) {
        if (slots_.empty()) {
            return;
        }
        for (size_t i = home(o); slots_[i] != nullptr; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == o) {
                slots_[i] = gone();
                --count_;
                return;
            }
        }
    }

private:
    // Marks a slot whose object was erased, so later probes go on past it.
    static const Object* gone() { return reinterpret_cast<const Object*>(alignof(Object)); }
    size_t home(const Object* o) const {
        // The low address bits differ little between heap objects, so they are shifted out before
        // the multiply spreads the rest. The mask stands in for a modulo and needs a power of two,
        // which rehash provides by doubling from 64.
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(o) >> 4) * 0x9E3779B97F4A7C15ull) &
               (slots_.size() - 1);
    }
    // Sizes by live objects alone, so erased slots are dropped: 32 live give 128 slots, while 10
    // live among 32 used ones stay at 64. At most a quarter is filled afterwards, so the inserts
    // below cannot start another rehash.
    void rehash() {
        size_t size = 64;
        while (size < count_ * 4) {
            size *= 2;
        }
        std::vector<const Object*> old(size, nullptr);
        old.swap(slots_);
        used_ = count_ = 0;
        for (const Object* o : old) {
            if (o != nullptr && o != gone()) {
                insert(o);
            }
        }
    }
    std::vector<const Object*> slots_;
    size_t used_ = 0;   // slots ever filled since the last rehash
    size_t count_ = 0;  // objects in the set
};

// What the framework calls share, guarded by mutex, which lock() hands out to the rest of the
// framework.
struct Registry {
    std::mutex mutex;
    std::condition_variable cv;
    LiveSet live;
    // Set by each driver attached and cleared when that same driver is destroyed; it does not fall
    // back to an earlier one.
    Driver* lastDriver = nullptr;
    struct Rule {
        std::string function;
        // Matching calls still to come, the failing one included; injected counts it down.
        unsigned remaining;
        NTSTATUS status;
    };
    std::vector<Rule> rules;
    // Device-control requests from handles whose driver's dispatch has
    // returned without completing them.
    std::multiset<ULONG> parked;
};

Registry& reg() {
    // Allocated once and never freed, so the lock stays usable for threads and static destructors
    // that run late in process exit.
    static auto* r = new Registry;
    return *r;
}

// An object and its descendants, children first. Most objects deleted are
// leaves (requests, memory, keys): a few fit without an allocation.
class DeleteOrder {
public:
    // The first eight stay in place. The ninth copies them into more_ and everything goes there
    // from then on, so order is kept and more_ being empty tells begin() and end() which storage
    // counts.
    void push(Object* o) {
        if (more_.empty() && few_ < std::size(first_)) {
            first_[few_++] = o;
            return;
        }
        if (more_.empty()) {
            more_.assign(first_, first_ + few_);
        }
        more_.push_back(o);
    }
    Object* const* begin() const { return more_.empty() ? first_ : more_.data(); }
    Object* const* end() const { return more_.empty() ? first_ + few_ : more_.data() + more_.size(); }

private:
    Object* first_[8];
    size_t few_ = 0;
    std::vector<Object*> more_;
};

// Needs the lock held. Marking the whole subtree at once makes a destroy of any part of it, say
// from a cleanup callback, return without effect. A device with one queue gives the order queue,
// device.
void collect(Object* o, DeleteOrder& order) {
    o->deleting = true;
    for (Object* c : o->children) {
        collect(c, order);
    }
    order.push(o);
}

}  // namespace

// Not recursive: find, attach, injected and destroy take it themselves and must be called without
// it, while isLive and the functions named Locked expect the caller to hold it.
std::mutex& lock() {
    return reg().mutex;
}

std::condition_variable& changed() {
    return reg().cv;
}

void notifyLocked() {
    clk::notifyAll(reg().cv);
}

// A rule for the third call goes 3, 2, 1 and fires on reaching 0, then is removed. Rules of other
// functions are not counted down. The loop stops at the rule that fires, so a later rule for the
// same function does not count that call.
bool injected(const char* function, NTSTATUS* status) {
    Registry& r = reg();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (auto it = r.rules.begin(); it != r.rules.end(); ++it) {
        if (it->function == function && --it->remaining == 0) {
            *status = it->status;
            r.rules.erase(it);
            return true;
        }
    }
    return false;
}

// Contexts are set up and the parent is resolved before the object enters the live set, so no
// other thread can find it half built.
NTSTATUS attach(Object* object, Object* parent, const WDF_OBJECT_ATTRIBUTES* attributes) {
    if (attributes && attributes->ContextTypeInfo) {
        const size_t size = attributes->ContextSizeOverride ? attributes->ContextSizeOverride
                                                            : attributes->ContextTypeInfo->ContextSize;
        // Zeroed, and at least one byte even for an empty context, as calloc of size 0 may return
        // null and would then look like a missing context.
        void* memory = calloc(1, size ? size : 1);
        object->contexts.push_back(
            Context{attributes->ContextTypeInfo, memory, attributes->EvtCleanupCallback, attributes->EvtDestroyCallback});
    } else if (attributes && (attributes->EvtCleanupCallback || attributes->EvtDestroyCallback)) {
        // Callbacks without a context type still need an entry, or destroy would not run them; its
        // null info keeps context lookups from matching it.
        object->contexts.push_back(
            Context{nullptr, nullptr, attributes->EvtCleanupCallback, attributes->EvtDestroyCallback});
    }
    // Has to come before the lock is taken, as find locks too. A named parent overrides the one
    // passed in; one that is no longer live is passed over without a violation, and the argument
    // stands.
    if (attributes && attributes->ParentObject) {
        Object* p = find(attributes->ParentObject, Kind::Driver, nullptr);
        if (p) {
            parent = p;
        }
    }
    std::lock_guard<std::mutex> hold(lock());
    object->parent = parent;
    if (parent) {
        parent->children.push_back(object);
    }
    reg().live.insert(object);
    if (object->kind == Kind::Driver) {
        reg().lastDriver = static_cast<Driver*>(object);
    }
    return STATUS_SUCCESS;
}

// kind Driver with call null: any live object (parents of any kind).
Object* find(WDFOBJECT handle, Kind kind, const char* call) {
    // Only the address is used until the live set has confirmed it, so a stale handle is not read
    // through. The lock is released on return: the pointer stays good only while nobody deletes
    // the object.
    auto* o = static_cast<Object*>(handle);
    std::lock_guard<std::mutex> hold(lock());
    if (!o || !reg().live.contains(o)) {
        if (call) {
            recordViolation(std::string(call) + " with a handle that is not a live framework object");
        }
        return nullptr;
    }
    if (call && o->kind != kind) {
        recordViolation(std::string(call) + " with a handle of the wrong type");
        return nullptr;
    }
    return o;
}

// Call with the lock held; find would deadlock there. The answer holds only until the lock is
// released.
bool isLive(Object* o) {
    return reg().live.contains(o);
}

Driver* lastDriverLocked() {
    return reg().lastDriver;
}

}  // namespace platform::wdf::fx

namespace platform::wdf::fx {


std::string narrow(PCUNICODE_STRING s) {
    std::string out;
    if (!s || !s->Buffer) {
        return out;
    }
    // Length counts bytes, so 6 means three characters, and no terminator is relied on. Each
    // UTF-16 unit outside ASCII turns into one '?', a surrogate pair into two.
    for (USHORT i = 0; i < s->Length / 2; ++i) {
        out.push_back(static_cast<char>(s->Buffer[i] < 0x80 ? s->Buffer[i] : '?'));
    }
    return out;
}

// The request gets no parent, so deleting the device does not collect it; completion destroys it.
// It is attached before irp->current points at it, so that cancelIrp finds a live object there.
// Its state stays Created until a queue or the caller presents it.
Request* newFrameworkRequest(Device* device, Irp* irp) {
    auto* r = new Request;
    r->irp = irp;
    r->device = device;
    attach(r, nullptr, device->hasRequestAttributes ? &device->requestAttributes : nullptr);
    std::lock_guard<std::mutex> hold(lock());
    irp->current = r;
    return r;
}

// Decides under the lock and calls the driver after it. On a sequential queue the first request
// sets busy and is presented, a second one waits, and completeRequest hands it on when the first
// ends. Setting busy in the same locked section keeps two senders from both being presented. A
// manual queue holds everything until it is fetched.
void queueAdd(Queue* q, Request* r, bool atHead) {
    {
        std::lock_guard<std::mutex> hold(lock());
        r->queue = q;
        const auto type = q->config.DispatchType;
        if (type == WdfIoQueueDispatchManual || (type == WdfIoQueueDispatchSequential && q->busy)) {
            r->state = Request::State::Queued;
            if (atHead) {
                q->waiting.push_front(r);
            } else {
                q->waiting.push_back(r);
            }
            notifyLocked();
            return;
        }
        if (type == WdfIoQueueDispatchSequential) {
            q->busy = true;
        }
        r->state = Request::State::Presented;
    }
    present(r);
}

// Expects the state to be Presented already. Each branch returns straight after the callback,
// because the driver may have completed the request in it, and then neither r nor its IRP may be
// touched again.
void present(Request* r) {
    Queue* q = r->queue;
    const WDF_IO_QUEUE_CONFIG& c = q->config;
    const Irp* irp = r->irp;
    const auto qh = handleOf<WDFQUEUE>(q);
    const auto rh = handleOf<WDFREQUEST>(r);
    switch (irp->type) {
    case WdfRequestTypeDeviceControl:
        if (c.EvtIoDeviceControl) {
            c.EvtIoDeviceControl(qh, rh, irp->outLen, irp->inLen, irp->code);
            return;
        }
        break;
    case WdfRequestTypeDeviceControlInternal:
        if (c.EvtIoInternalDeviceControl) {
            c.EvtIoInternalDeviceControl(qh, rh, irp->outLen, irp->inLen, irp->code);
            return;
        }
        break;
    case WdfRequestTypeRead:
        if (c.EvtIoRead) {
            c.EvtIoRead(qh, rh, irp->outLen);
            return;
        }
        break;
    case WdfRequestTypeWrite:
        if (c.EvtIoWrite) {
            c.EvtIoWrite(qh, rh, irp->inLen);
            return;
        }
        break;
    default:
        break;
    }
    // Reached when the queue has no callback for this type. With no default one either, the
    // request is failed here, as its sender would otherwise wait without end.
    if (c.EvtIoDefault) {
        c.EvtIoDefault(qh, rh);
        return;
    }
    completeRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, nullptr);
}

// A queued request leaves its queue cancelled.
void cancelQueued(Request* r) {
    // The caller has already taken the request out of the waiting list. With a cancel callback the
    // driver owns it from here and has to complete it; otherwise it is completed below. The state
    // leaves Queued first, because completeRequest reports a queued request as a violation.
    Queue* q = r->queue;
    if (q->config.EvtIoCanceledOnQueue) {
        {
            std::lock_guard<std::mutex> hold(lock());
            r->state = Request::State::Presented;
        }
        q->config.EvtIoCanceledOnQueue(handleOf<WDFQUEUE>(q), handleOf<WDFREQUEST>(r));
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock());
        r->state = Request::State::Presented;
    }
    completeRequest(r, STATUS_CANCELLED, 0, nullptr);
}

// A null call marks a completion by the framework itself. The liveness check is skipped then, so
// such callers must be sure that r still exists.
void completeRequest(Request* r, NTSTATUS status, ULONG_PTR information, const char* call) {
    Request* next = nullptr;
    Irp* irp = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (call && (!isLive(r) || r->kind != Kind::Request)) {
            recordViolation(std::string(call) + " of a request that is gone: completed twice, or never presented");
            return;
        }
        if (r->state == Request::State::Completed) {
            recordViolation(std::string(call ? call : "completion") + " of a request completed twice");
            return;
        }
        // The IRP of a driver-created request belongs to the request and has no sender waiting
        // above, so completing it this way is reported and ignored.
        if (r->ownsIrp) {
            recordViolation(std::string(call ? call : "completion") +
                            " of a request the driver created (only its target completes it)");
            return;
        }
        // Reported but still completed: it leaves the waiting list first, or the queue would keep
        // a pointer to a request destroyed below.
        if (r->state == Request::State::Queued) {
            recordViolation(std::string(call ? call : "completion") + " of a request still in a queue");
            auto& w = r->queue->waiting;
            w.erase(std::remove(w.begin(), w.end(), r), w.end());
        }
        if (r->state == Request::State::Sent) {
            recordViolation(std::string(call ? call : "completion") + " of a request sent to a target");
            return;
        }
        r->state = Request::State::Completed;
        irp = r->irp;
        // With an output length of 64, information 100 is recorded and cut to 64. Error statuses
        // and other request types pass unchanged.
        if (irp->type == WdfRequestTypeDeviceControl && information > irp->outLen && NT_SUCCESS(status)) {
            recordViolation("request completed with information " + std::to_string(information) +
                            " beyond its output length " + std::to_string(irp->outLen));
            information = irp->outLen;
        }
        irp->status = status;
        irp->info = information;
        Queue* q = r->queue;
        if (q && q->config.DispatchType == WdfIoQueueDispatchSequential && isLive(q)) {
            // Releasing the queue and claiming it for the next waiter happen in one locked
            // section, so a request arriving in between cannot overtake those waiting.
            q->busy = false;
            if (!q->waiting.empty()) {
                next = q->waiting.front();
                q->waiting.pop_front();
                q->busy = true;
                next->state = Request::State::Presented;
            }
        }
    }
    // This may wake a sender whose IRP lives on its own stack, so the IRP is not touched
    // afterwards. The finished request is destroyed before the driver sees the next one.
    completeIrp(irp);
    destroy(r);
    if (next) {
        present(next);
    }
}

namespace {

// The targets whose backends this thread is inside a cancel of, innermost
// last. A completion the cancel runs here may delete the target: that
// deletion cannot wait for this thread, and clears its entry instead.
thread_local std::vector<Target*> cancellingHere;

}  // namespace

// Cancels an IRP wherever it waits below: out of a queue, or through the
// cancel routine of the driver holding it. With a target, only while the IRP
// is still in flight through it (else it may be gone already).
void cancelIrp(Irp* irp, Target* sentThrough) {
    Request* queued = nullptr;
    Request* holder = nullptr;
    PFN_WDF_REQUEST_CANCEL routine = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock());
        // The IRP is compared by address alone until it is known to be in flight through a live
        // target, since it may have been freed.
        if (sentThrough &&
            (!isLive(sentThrough) || sentThrough->cancelsShut || !sentThrough->sent.count(irp))) {
            return;
        }
        irp->cancelled = true;
        if (sentThrough && sentThrough->backend) {
            TargetBackend* backend = sentThrough->backend;
            // Counted while the lock is open, so that a deletion of the target on another thread
            // waits until the backend has returned.
            ++sentThrough->cancelling;
            cancellingHere.push_back(sentThrough);
            hold.unlock();
            backend->cancel(irp);
            hold.lock();
            // Null when a completion inside the cancel deleted the target on this thread. The
            // target is gone then, and its count must not be touched.
            Target* still = cancellingHere.back();
            cancellingHere.pop_back();
            if (still) {
                --still->cancelling;
                // Only a deletion waits on the count, and not always for
                // zero: the cancels of its own thread stay counted.
                if (still->cancelsShut) {
                    clk::notifyAll(still->drained);
                }
            }
            return;
        }
        Request* cur = irp->current;
        if (!cur || !isLive(cur)) {
            return;
        }
        if (cur->state == Request::State::Queued) {
            auto& w = cur->queue->waiting;
            w.erase(std::remove(w.begin(), w.end(), cur), w.end());
            queued = cur;
        } else if (cur->state == Request::State::Presented && cur->cancel) {
            holder = cur;
            routine = cur->cancel;
            // Cleared under the lock, so the routine runs at most once. A presented request
            // without one merely keeps its cancelled flag.
            cur->cancel = nullptr;
        }
    }
    if (queued) {
        cancelQueued(queued);
    } else if (holder) {
        routine(handleOf<WDFREQUEST>(holder));
    }
}

}  // namespace platform::wdf::fx


namespace platform::wdf::fx {

// timerRef is the reference that keeps the send state alive while its timer runs. Moving it to
// keep drops that self-reference, yet holds the state until the cancel below has returned, which
// may itself complete the send. If the completion came first, finished is set and nothing is
// cancelled.
void sendTimedOut(PKDPC, PVOID context, PVOID, PVOID) {
    auto* s = static_cast<SendState*>(context);
    std::shared_ptr<SendState> keep;
    Irp* irp = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        keep = std::move(s->timerRef);
        if (!s->finished) {
            s->timedOut = true;
            irp = s->request->irp;
        }
    }
    if (irp) {
        cancelIrp(irp, s->target);
    }
}

// Runs when the IRP comes back from a target. It gives the request back to the driver that sent
// it, then ends in one of three ways: waking a synchronous sender, calling the completion routine,
// or passing the result on up for a presented request without a routine.
void sendCompleted(const std::shared_ptr<SendState>& s, Irp* irp) {
    std::shared_ptr<SendState> timerRelease;
    Request* r = nullptr;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE routine = nullptr;
    WDFCONTEXT context = nullptr;
    bool synchronous = false;
    bool ownsIrp = false;
    bool counted = false;
    {
        std::lock_guard<std::mutex> hold(lock());
        r = s->request;
        s->finished = true;
        if (isLive(s->target)) {
            s->target->sent.erase(irp);
            // A stop waiting for sent I/O also waits for this routine: the
            // driver may free what it touches once the stop returns.
            counted = !s->synchronous && r->completion;
            if (counted) {
                ++s->target->completing;
            } else if (s->target->sent.empty() && s->target->completing == 0) {
                clk::notifyAll(s->target->drained);
            }
        }
        // Puts back the handler of the level above, so that completing the request later goes
        // there and not into this function again.
        irp->onComplete = std::move(s->previous);
        irp->current = r;
        // Only a cancelled IRP becomes a timeout; one that finished with another status as the
        // timer fired keeps its own.
        if (s->timedOut && irp->status == STATUS_CANCELLED) {
            irp->status = STATUS_IO_TIMEOUT;
        }
        // True means the timer was still pending and sendTimedOut will not run, so its reference
        // is released here, after the lock. Otherwise sendTimedOut drops it.
        if (s->timerArmed && KeCancelTimer(&s->timer)) {
            timerRelease = std::move(s->timerRef);
        }
        if (irp->outputMemory && isLive(irp->outputMemory) && NT_SUCCESS(irp->status)) {
            // The smallest of the three bounds the copy: 512 bytes reported, a 64-byte memory
            // object and 256 bytes of storage copy 64.
            const size_t n = std::min({static_cast<size_t>(irp->info), irp->outputMemory->size, irp->storage.size()});
            if (n) {
                memcpy(irp->outputMemory->buffer, irp->buffer(), n);
            }
        }
        r->completionParams = WDF_REQUEST_COMPLETION_PARAMS{sizeof(WDF_REQUEST_COMPLETION_PARAMS), irp->type,
                                                            {irp->status, irp->info}, {{irp->usbCompletion}}};
        // A driver-created request is back in its initial state, while a presented one is again
        // the driver's to complete.
        r->state = r->ownsIrp ? Request::State::Created : Request::State::Presented;
        r->send.reset();
        routine = r->completion;
        context = r->completionContext;
        synchronous = s->synchronous;
        ownsIrp = r->ownsIrp;
        if (synchronous) {
            clk::notifyAll(s->finishedChanged);
        }
    }
    if (synchronous) {
        return;
    }
    if (routine) {
        routine(handleOf<WDFREQUEST>(r), handleOf<WDFIOTARGET>(s->target), &r->completionParams, context);
        // The routine may have deleted the request or the target, so r is left alone and the count
        // is lowered only on a live target.
        if (counted) {
            std::lock_guard<std::mutex> hold(lock());
            if (isLive(s->target) && --s->target->completing == 0 && s->target->sent.empty()) {
                clk::notifyAll(s->target->drained);
            }
        }
    } else if (!ownsIrp) {
        completeRequest(r, irp->status, irp->info, nullptr);
    }
}

}  // namespace platform::wdf::fx

namespace platform::wdf::fx {

// Takes the subtree out under the lock, then makes two passes, children first in both: cleanup
// callbacks for all of it, then destroy callbacks and freeing. Every object's memory thus still
// exists while any cleanup runs. Call it without the lock; a second call on the same object does
// nothing.
void destroy(Object* object) {
    DeleteOrder order;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (!isLive(object) || object->deleting) {
            return;
        }
        collect(object, order);
        if (object->parent) {
            auto& siblings = object->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
        }
    }
    for (Object* o : order) {
        if (o->kind == Kind::Queue) {
            std::deque<Request*> waiting;
            {
                std::lock_guard<std::mutex> hold(lock());
                waiting.swap(static_cast<Queue*>(o)->waiting);
            }
            for (Request* r : waiting) {
                {
                    std::lock_guard<std::mutex> hold(lock());
                    r->state = Request::State::Presented;
                    // Without its queue, completeRequest does not look for a next request to
                    // present from a queue that is going away.
                    r->queue = nullptr;
                }
                completeRequest(r, STATUS_CANCELLED, 0, nullptr);
            }
        }
        // Cleanup runs from the context attached last to the first; the destroy callbacks below go
        // in the order attached.
        for (size_t i = o->contexts.size(); i-- > 0;) {
            if (const auto cleanup = o->contexts[i].cleanup) {
                cleanup(o);
            }
        }
    }
    for (Object* o : order) {
        switch (o->kind) {
        case Kind::Memory: {
            auto* m = static_cast<Memory*>(o);
            if (m->owned && m->buffer) {
                ExFreePoolWithTag(m->buffer, m->tag);
            }
            break;
        }
        case Kind::Request: {
            auto* r = static_cast<Request*>(o);
            if (r->ownsIrp) {
                delete r->irp;
            }
            break;
        }
        case Kind::Device: {
            auto* d = static_cast<Device*>(o);
            std::lock_guard<std::mutex> hold(lock());
            if (d->link) {
                // Open handles share this link, so a later request through one fails with
                // STATUS_NO_SUCH_DEVICE.
                d->link->device = nullptr;
            }
            break;
        }
        case Kind::Target: {
            auto* t = static_cast<Target*>(o);
            {
                // The backend may be freed with the target (a USB device
                // frees its pipes): a cancel still inside it must return
                // first.
                std::unique_lock<std::mutex> hold(lock());
                t->cancelsShut = true;
                // This thread's own cancels cannot return while it waits here. With three cancels
                // inside, two of them its own, it waits until two are left. Its entries then
                // become null, which tells those cancels on their way out that the target is gone.
                const auto ownHere = [&] {
                    return std::count(cancellingHere.begin(), cancellingHere.end(), t);
                };
                clk::waitUntil(t->drained, hold, clk::kNever, [&] { return t->cancelling == ownHere(); });
                std::replace(cancellingHere.begin(), cancellingHere.end(), t, static_cast<Target*>(nullptr));
            }
            if (TargetBackend* b = t->backend) {
                b->deleted();
            }
            break;
        }
        case Kind::File: {
            auto* f = static_cast<File*>(o);
            std::lock_guard<std::mutex> hold(lock());
            if (f->device && isLive(f->device)) {
                f->device->files.erase(f);
            }
            break;
        }
        default:
            break;
        }
        for (size_t i = 0; i < o->contexts.size(); ++i) {
            const Context c = o->contexts[i];
            if (c.destroy) {
                c.destroy(o);
            }
            free(c.memory);
        }
        {
            // The destroy callbacks above could still use the handle. The address has to leave the
            // set before the delete, since the allocator may give it to a new object at once.
            std::lock_guard<std::mutex> hold(lock());
            reg().live.erase(o);
            if (reg().lastDriver == o) {
                reg().lastDriver = nullptr;
            }
        }
        delete o;
    }
}

// Runs on the sender's thread. A caller-context callback sees I/O before any queue does, and then
// it is up to the driver to queue or complete it. On return the request may be pending or already
// completed and destroyed.
void deliver(Device* device, Irp* irp) {
    Request* r = newFrameworkRequest(device, irp);
    const bool io = irp->type == WdfRequestTypeDeviceControl || irp->type == WdfRequestTypeDeviceControlInternal ||
                    irp->type == WdfRequestTypeRead || irp->type == WdfRequestTypeWrite;
    if (io && device->inCallerContext) {
        device->inCallerContext(handleOf<WDFDEVICE>(device), handleOf<WDFREQUEST>(r));
        return;
    }
    if (device->defaultQueue) {
        queueAdd(device->defaultQueue, r, false);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock());
        r->state = Request::State::Presented;
    }
    completeRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, nullptr);
}

void completeIrp(Irp* irp) {
    std::function<void(Irp*)> next;
    {
        std::lock_guard<std::mutex> hold(lock());
        // Copied, because the handler may replace irp->onComplete while it runs, as sendCompleted
        // does. An IRP with no handler has reached its sender.
        next = irp->onComplete;
        if (!next) {
            if (irp->parked) {
                irp->parked = false;
                // Erases one entry through its iterator; erasing by value would drop every parked
                // request with the same code.
                reg().parked.erase(reg().parked.find(irp->code));
            }
            irp->done = true;
            // Notified with the lock held: the waiter owns the IRP and can free it, condition
            // included, as soon as it gets the lock.
            clk::notifyAll(irp->doneChanged);
            notifyLocked();
            return;
        }
    }
    next(irp);
}

// Has no time limit: it returns once completeIrp has set done, and status and info are final by
// then.
void waitIrp(Irp* irp) {
    std::unique_lock<std::mutex> hold(lock());
    clk::waitUntil(irp->doneChanged, hold, clk::kNever, [&] { return irp->done; });
}

// Cancels the file's requests still waiting in the device's queues, then tells the driver. Those
// already presented are left to it, and closeFile waits for them. The requests are gathered under
// the lock and cancelled after it, as cancelling calls the driver.
void cleanupFile(File* file) {
    std::vector<Request*> cancelled;
    Device* device = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock());
        if (!isLive(file)) {
            return;
        }
        if (file->cleanupStage != 0) {
            // Liveness comes first in the condition, since the file may be freed during the wait
            // and its stage could not be read then.
            clk::waitUntil(changed(), hold, clk::kNever, [&] { return !isLive(file) || file->cleanupStage == 2; });
            return;
        }
        file->cleanupStage = 1;
        device = file->device;
        for (Queue* q : device->queues) {
            for (auto it = q->waiting.begin(); it != q->waiting.end();) {
                if ((*it)->irp->file == file) {
                    cancelled.push_back(*it);
                    it = q->waiting.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (Request* r : cancelled) {
        cancelQueued(r);
    }
    if (device->fileConfig.EvtFileCleanup) {
        device->fileConfig.EvtFileCleanup(handleOf<WDFFILEOBJECT>(file));
    }
    std::lock_guard<std::mutex> hold(lock());
    if (isLive(file)) {
        file->cleanupStage = 2;
    }
    notifyLocked();
}

// Waits up to a minute of clock time for the file's requests to end, calls the driver's close
// callback and frees the file. If requests are still held after that, the file is marked orphaned
// and the last sender to return frees it.
void closeFile(File* file) {
    Device* device = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock());
        if (!isLive(file)) {
            return;
        }
        if (file->closing) {
            // The other closer frees the file: return only once it is gone
            // (or left to a request the driver still holds).
            clk::waitUntil(changed(), hold, clk::kNever, [&] { return !isLive(file) || file->orphaned; });
            return;
        }
        file->closing = true;
        device = file->device;
        const bool idle =
            clk::waitUntil(file->idle, hold, clk::deadlineAfterMs(60000), [&] { return file->outstanding == 0; });
        if (!idle) {
            recordViolation("file closed while the driver still holds " + std::to_string(file->outstanding) +
                            " of its requests after a minute");
        }
    }
    if (device->fileConfig.EvtFileClose) {
        device->fileConfig.EvtFileClose(handleOf<WDFFILEOBJECT>(file));
    }
    {
        std::lock_guard<std::mutex> hold(lock());
        // A request still held refers to the file: its sender frees it.
        if (file->outstanding > 0) {
            file->orphaned = true;
            notifyLocked();
            return;
        }
    }
    destroy(file);
    // Wakes a second closer only after the file has left the live set, which is what it waits for.
    std::lock_guard<std::mutex> hold(lock());
    notifyLocked();
}

namespace {

// Outlives the device and the file if need be: the shared link tells whether the device still
// exists, and the file pointer is checked against the live set before use.
class FileHandle : public deviceio::OpenFile {
public:
    FileHandle(std::shared_ptr<DeviceLink> link, File* file) : link_(std::move(link)), file_(file) {}
    ~FileHandle() override = default;

    NTSTATUS deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t* information) override {
        *information = 0;
        Device* device = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock());
            device = link_->device;
            if (!device || !isLive(file_)) {
                return STATUS_NO_SUCH_DEVICE;
            }
            // Raised in the same locked section as the checks, so a close coming now waits for
            // this request before it frees the file.
            ++file_->outstanding;
        }
        Irp irp;
        irp.type = WdfRequestTypeDeviceControl;
        irp.code = code;
        // One buffer serves both directions, as with buffered I/O. With 8 bytes in and 64 out it
        // has 64 bytes, the input in front and zeros after it.
        irp.storage.assign(std::max(inSize, outSize), 0);
        if (inSize) {
            memcpy(irp.storage.data(), in, inSize);
        }
        irp.inLen = inSize;
        irp.outLen = outSize;
        irp.file = file_;
        deliver(device, &irp);
        {
            std::lock_guard<std::mutex> hold(lock());
            // Not done here means the driver kept the request. Under the lock, completeIrp has
            // either finished already or will find parked set and remove the entry.
            if (!irp.done) {
                irp.parked = true;
                reg().parked.insert(code);
            }
        }
        waitIrp(&irp);
        // The top two bits of a status give its severity. Success and informational codes are not
        // negative, and warnings such as 0x80000005 shift to 2, so both return data. An error such
        // as 0xC0000001 shifts to 3 and returns none, with information left at 0.
        if (irp.status >= 0 || irp.status == STATUS_BUFFER_OVERFLOW ||
            (static_cast<uint32_t>(irp.status) >> 30) == 2) {
            const size_t n = std::min<size_t>(irp.info, outSize);
            if (n) {
                memcpy(out, irp.storage.data(), n);
            }
            *information = static_cast<uint32_t>(n);
        }
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(lock());
            // Gone with its device, or closed while this request was held.
            if (isLive(file_) && --file_->outstanding == 0) {
                last = file_->orphaned;
                clk::notifyAll(file_->idle);
            }
        }
        // Done outside the lock, which destroy takes. Without the orphaned mark the file is left
        // to closeFile.
        if (last) {
            destroy(file_);
        }
        return irp.status;
    }

    void cleanup() override { cleanupFile(file_); }
    void close() override { closeFile(file_); }

private:
    std::shared_ptr<DeviceLink> link_;
    File* file_;
};

}  // namespace

// The file becomes a child of the device and goes with it. If the driver has a create callback,
// this blocks until that request is completed, and a failure status destroys the file and leaves
// out unset.
NTSTATUS openFile(const std::shared_ptr<DeviceLink>& link, const std::u16string& name,
                  std::unique_ptr<deviceio::OpenFile>* out) {
    Device* device = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        device = link->device;
    }
    if (!device) {
        return STATUS_NO_SUCH_DEVICE;
    }
    auto* f = new File;
    f->device = device;
    f->nameStorage = name;
    // Points into the file's own copy, so the name lives as long as the file. Lengths are in
    // bytes: two characters give 4.
    f->name.Buffer = f->nameStorage.empty() ? nullptr : f->nameStorage.data();
    f->name.Length = static_cast<USHORT>(name.size() * 2);
    f->name.MaximumLength = f->name.Length;
    attach(f, device, device->hasFileAttributes ? &device->fileAttributes : nullptr);
    {
        std::lock_guard<std::mutex> hold(lock());
        device->files.insert(f);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (device->fileConfig.EvtDeviceFileCreate) {
        Irp irp;
        irp.type = WdfRequestTypeCreate;
        irp.file = f;
        Request* r = newFrameworkRequest(device, &irp);
        {
            std::lock_guard<std::mutex> hold(lock());
            r->state = Request::State::Presented;
        }
        device->fileConfig.EvtDeviceFileCreate(handleOf<WDFDEVICE>(device), handleOf<WDFREQUEST>(r),
                                               handleOf<WDFFILEOBJECT>(f));
        waitIrp(&irp);
        status = irp.status;
    }
    if (!NT_SUCCESS(status)) {
        destroy(f);
        return status;
    }
    *out = std::make_unique<FileHandle>(link, f);
    return STATUS_SUCCESS;
}

}  // namespace platform::wdf::fx

// ---- fault injection -------------------------------------------------------------

namespace platform::wdf {

void injectFailure(const std::string& function, unsigned nth, NTSTATUS status) {
    // Zero would wrap round when injected counts it down before comparing, so such a rule is not
    // added.
    if (nth == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(platform::wdf::fx::lock());
    platform::wdf::fx::reg().rules.push_back(platform::wdf::fx::Registry::Rule{function, nth, status});
}

void clearInjections() {
    std::lock_guard<std::mutex> hold(platform::wdf::fx::lock());
    platform::wdf::fx::reg().rules.clear();
}

size_t parkedDeviceControls(ULONG code) {
    std::lock_guard<std::mutex> hold(platform::wdf::fx::lock());
    return platform::wdf::fx::reg().parked.count(code);
}

}  // namespace platform::wdf

// ---- objects and contexts ------------------------------------------------------------

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo) {
    Object* o = find(handle, Kind::Driver, nullptr);
    if (!o) {
        recordViolation(std::string("context ") + (typeInfo ? typeInfo->ContextName : "?") +
                        " asked of a handle that is not a live framework object");
        return nullptr;
    }
    // The type matches by its info, its unique type or its name, so separate copies of one type's
    // info still find the context. Entries that only carry callbacks are skipped, and null is
    // returned when nothing matches.
    for (size_t i = 0; i < o->contexts.size(); ++i) {
        const Context& c = o->contexts[i];
        if (c.info && (c.info == typeInfo || c.info->UniqueType == typeInfo->UniqueType ||
                       strcmp(c.info->ContextName, typeInfo->ContextName) == 0)) {
            return c.memory;
        }
    }
    return nullptr;
}

NTSTATUS WdfObjectAllocateContext(WDFOBJECT handle, PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context) {
    FX_INJECT("WdfObjectAllocateContext");
    Object* o = find(handle, Kind::Driver, nullptr);
    if (!o || !attributes || !attributes->ContextTypeInfo) {
        return STATUS_INVALID_PARAMETER;
    }
    // An object holds one context per type, since a lookup returns the first match and would not
    // reach a second.
    if (WdfObjectGetTypedContextWorker(handle, attributes->ContextTypeInfo)) {
        return kStatus(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
    }
    const size_t size =
        attributes->ContextSizeOverride ? attributes->ContextSizeOverride : attributes->ContextTypeInfo->ContextSize;
    void* memory = calloc(1, size ? size : 1);
    std::lock_guard<std::mutex> hold(lock());
    o->contexts.push_back(
        Context{attributes->ContextTypeInfo, memory, attributes->EvtCleanupCallback, attributes->EvtDestroyCallback});
    if (context) {
        *context = memory;
    }
    return STATUS_SUCCESS;
}

void WdfObjectDelete(WDFOBJECT object) {
    Object* o = find(object, Kind::Driver, nullptr);
    if (!o) {
        recordViolation("WdfObjectDelete of a handle that is not a live framework object");
        return;
    }
    // A presented request has a sender waiting on its IRP, and deleting the object would leave
    // that IRP uncompleted.
    if (o->kind == Kind::Request && !static_cast<Request*>(o)->ownsIrp) {
        recordViolation("WdfObjectDelete of a request the framework presented (complete it instead)");
        return;
    }
    destroy(o);
}

// Objects keep no reference count, so a reference does not put off a deletion.
void WdfObjectReference(WDFOBJECT) {}
void WdfObjectDereference(WDFOBJECT) {}
