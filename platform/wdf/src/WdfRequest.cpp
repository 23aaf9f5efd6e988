// Requests.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WdfApi.h"

// ---- requests -----------------------------------------------------------------------------------

void WdfRequestGetParameters(WDFREQUEST request, PWDF_REQUEST_PARAMETERS parameters) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetParameters");
    if (!r || !parameters) {
        return;
    }
    // The initialiser clears the whole structure, so it has to come before the fields are set.
    // Types without a case below keep zeroed parameters and get just their Type.
    WDF_REQUEST_PARAMETERS_INIT(parameters);
    parameters->Type = r->irp->type;
    switch (r->irp->type) {
    case WdfRequestTypeDeviceControl:
    case WdfRequestTypeDeviceControlInternal:
        parameters->Parameters.DeviceIoControl.OutputBufferLength = r->irp->outLen;
        parameters->Parameters.DeviceIoControl.InputBufferLength = r->irp->inLen;
        parameters->Parameters.DeviceIoControl.IoControlCode = r->irp->code;
        break;
    // A read reports the output size because its data flows to the sender; a write, for the same
    // reason, reports the input size.
    case WdfRequestTypeRead:
        parameters->Parameters.Read.Length = r->irp->outLen;
        break;
    case WdfRequestTypeWrite:
        parameters->Parameters.Write.Length = r->irp->inLen;
        break;
    default:
        break;
    }
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetFileObject");
    return r ? handleOf<WDFFILEOBJECT>(r->irp->file) : nullptr;
}

WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetIoQueue");
    return r ? handleOf<WDFQUEUE>(r->queue) : nullptr;
}

// Shared by the four retrieve calls; call is the public name passed on to the handle check. A
// device control has both directions, a write just input and a read just output. Both directions
// return the same irp->buffer(), so writing the output of a device control overwrites its input.
static NTSTATUS retrieveBuffer(const char* call, WDFREQUEST request, bool input, size_t minimum, PVOID* buffer,
                               size_t* length) {
    auto* r = as<Request>(request, Kind::Request, call);
    if (!r || !buffer) {
        return STATUS_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    // The outputs are cleared before the remaining checks, so a call that fails from here on
    // leaves a null buffer and a length of 0.
    if (length) {
        *length = 0;
    }
    const Irp* irp = r->irp;
    const bool ioctl = irp->type == WdfRequestTypeDeviceControl || irp->type == WdfRequestTypeDeviceControlInternal;
    const bool allowed = ioctl || (input ? irp->type == WdfRequestTypeWrite : irp->type == WdfRequestTypeRead);
    if (!allowed) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const size_t available = input ? irp->inLen : irp->outLen;
    // An empty buffer fails even when the minimum is 0. With 16 bytes available, a minimum of 16
    // passes and 17 fails. On success the caller gets the full available length, not the minimum.
    if (available == 0 || available < minimum) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    *buffer = r->irp->buffer();
    if (length) {
        *length = available;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer, size_t* length) {
    FX_INJECT("WdfRequestRetrieveInputBuffer");
    return retrieveBuffer("WdfRequestRetrieveInputBuffer", request, true, minimumRequired, buffer, length);
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer,
                                        size_t* length) {
    FX_INJECT("WdfRequestRetrieveOutputBuffer");
    return retrieveBuffer("WdfRequestRetrieveOutputBuffer", request, false, minimumRequired, buffer, length);
}

// Wraps the request's own buffer in a memory object without copying, so writes through the memory
// land directly in the IRP's buffer.
static NTSTATUS retrieveMemory(const char* call, WDFREQUEST request, bool input, WDFMEMORY* memory) {
    PVOID buffer = nullptr;
    size_t length = 0;
    // A minimum of 0 accepts whatever size there is, but retrieveBuffer still turns down an empty
    // buffer.
    const NTSTATUS status = retrieveBuffer(call, request, input, 0, &buffer, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* m = new Memory;
    m->buffer = buffer;
    m->size = length;
    // retrieveBuffer has already checked the handle, so it is converted directly here. The cast
    // relies on the handle value being the address of the request's Object part.
    attach(m, static_cast<Object*>(static_cast<void*>(request)), nullptr);
    *memory = handleOf<WDFMEMORY>(m);
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY* memory) {
    FX_INJECT("WdfRequestRetrieveInputMemory");
    return retrieveMemory("WdfRequestRetrieveInputMemory", request, true, memory);
}

NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY* memory) {
    FX_INJECT("WdfRequestRetrieveOutputMemory");
    return retrieveMemory("WdfRequestRetrieveOutputMemory", request, false, memory);
}

// The value waits in the IRP until WdfRequestComplete picks it up;
// WdfRequestCompleteWithInformation ignores it and uses its own argument.
void WdfRequestSetInformation(WDFREQUEST request, ULONG_PTR information) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestSetInformation");
    if (r) {
        std::lock_guard<std::mutex> hold(lock());
        r->irp->info = information;
    }
}

ULONG_PTR WdfRequestGetInformation(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetInformation");
    std::lock_guard<std::mutex> hold(lock());
    return r ? r->irp->info : 0;
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) {
    auto* r = reinterpret_cast<Request*>(request);
    ULONG_PTR info = 0;
    {
        std::lock_guard<std::mutex> hold(lock());
        // Liveness is tested before kind, because reading kind touches the object. A pointer that
        // fails the test is still handed to completeRequest, with an information value of 0 and
        // without having been dereferenced here.
        if (isLive(r) && r->kind == Kind::Request) {
            info = r->irp->info;
        }
    }
    completeRequest(r, status, info, "WdfRequestComplete");
}

void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
    auto* r = reinterpret_cast<Request*>(request);
    completeRequest(r, status, information, "WdfRequestCompleteWithInformation");
}

// A bad handle yields STATUS_INVALID_HANDLE, which the caller can't tell from an IRP that ended
// with that same status.
NTSTATUS WdfRequestGetStatus(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetStatus");
    std::lock_guard<std::mutex> hold(lock());
    return r ? r->irp->status : STATUS_INVALID_HANDLE;
}

NTSTATUS WdfDeviceEnqueueRequest(WDFDEVICE device, WDFREQUEST request) {
    FX_INJECT("WdfDeviceEnqueueRequest");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceEnqueueRequest");
    auto* r = as<Request>(request, Kind::Request, "WdfDeviceEnqueueRequest");
    if (!d || !r) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> hold(lock());
        // A request can enter the default queue this way just once, while it is still in the
        // Created state. Later moves go through WdfRequestForwardToIoQueue or WdfRequestRequeue.
        if (r->state != Request::State::Created) {
            recordViolation("WdfDeviceEnqueueRequest of a request that was already queued or completed");
            return STATUS_INVALID_DEVICE_STATE;
        }
    }
    if (!d->defaultQueue) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    queueAdd(d->defaultQueue, r, false);
    return STATUS_SUCCESS;
}

// The caller must hold lock() and, once it has released it, present() the request returned. If B
// and C wait when A leaves, B is returned already marked Presented, C stays waiting and busy
// remains true. If nothing waits, busy drops to false and the result is null. Queues with other
// dispatch types are left alone.
static Request* takeFromSequential(Request* r) {
    // A request leaving a sequential queue lets the next one in.
    Queue* q = r->queue;
    if (!q || q->config.DispatchType != WdfIoQueueDispatchSequential || !isLive(q)) {
        return nullptr;
    }
    q->busy = false;
    if (q->waiting.empty()) {
        return nullptr;
    }
    Request* next = q->waiting.front();
    q->waiting.pop_front();
    q->busy = true;
    next->state = Request::State::Presented;
    return next;
}

NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST request, WDFQUEUE destination) {
    FX_INJECT("WdfRequestForwardToIoQueue");
    auto* r = as<Request>(request, Kind::Request, "WdfRequestForwardToIoQueue");
    auto* q = as<Queue>(destination, Kind::Queue, "WdfRequestForwardToIoQueue");
    if (!r || !q) {
        return STATUS_INVALID_PARAMETER;
    }
    Request* next = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        // The driver must currently hold the request, and it must have come through a queue: one
        // made by WdfRequestCreate owns its IRP and is refused.
        if (r->state != Request::State::Presented || r->ownsIrp) {
            recordViolation("WdfRequestForwardToIoQueue of a request the driver does not hold");
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // Forwarding to the queue the request came from is refused too, but not recorded as a
        // violation.
        if (r->queue == q) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // This reads r->queue, so it has to run while the request still belongs to the queue it is
        // leaving.
        next = takeFromSequential(r);
    }
    // The lock is released by now. The request joins its new queue first, and then the old
    // sequential queue's next request is presented.
    queueAdd(q, r, false);
    if (next) {
        present(next);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRequeue(WDFREQUEST request) {
    FX_INJECT("WdfRequestRequeue");
    auto* r = as<Request>(request, Kind::Request, "WdfRequestRequeue");
    if (!r) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    if (r->state != Request::State::Presented || !r->queue ||
        r->queue->config.DispatchType != WdfIoQueueDispatchManual) {
        recordViolation("WdfRequestRequeue of a request not taken from a manual queue");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    r->state = Request::State::Queued;
    // It goes back to the front, so the order of arrival survives: with B and C waiting, returning
    // A gives A, B, C.
    r->queue->waiting.push_front(r);
    notifyLocked();
    return STATUS_SUCCESS;
}

// Stores the cancel routine, or runs it at once if the IRP is already cancelled. The test and the
// store share one hold of the lock, so a flag set under that lock can't slip in between them. On
// STATUS_CANCELLED the routine has already run on this thread, and the caller must leave the
// request to it.
NTSTATUS WdfRequestMarkCancelable(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestMarkCancelable");
    if (!r || !cancel) {
        return STATUS_INVALID_PARAMETER;
    }
    bool cancelNow = false;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->irp->cancelled) {
            cancelNow = true;
        } else {
            r->cancel = cancel;
        }
    }
    if (cancelNow) {
        // Called without the lock, since a cancel routine normally completes the request and
        // WdfRequestComplete takes this same non-recursive mutex.
        cancel(request);
        return STATUS_CANCELLED;
    }
    return STATUS_SUCCESS;
}

// Success means the routine was withdrawn before it was taken, and the driver may complete the
// request itself. A request that was never marked also gets STATUS_CANCELLED, because both cases
// show as a null cancel pointer.
NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestUnmarkCancelable");
    if (!r) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    if (!r->cancel) {
        return STATUS_CANCELLED;  // the cancel routine runs or ran
    }
    r->cancel = nullptr;
    return STATUS_SUCCESS;
}

BOOLEAN WdfRequestIsCanceled(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestIsCanceled");
    std::lock_guard<std::mutex> hold(lock());
    return r && r->irp->cancelled ? TRUE : FALSE;
}

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET target, WDFREQUEST* request) {
    FX_INJECT("WdfRequestCreate");
    if (!request) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* r = new Request;
    // Marks a request whose IRP was made here instead of arriving from a sender;
    // WdfRequestForwardToIoQueue refuses such requests.
    r->ownsIrp = true;
    r->irp = new Irp;
    r->irp->status = STATUS_SUCCESS;
    // The target is optional. Without one the request is attached with a null parent.
    Object* parent = target ? find(target, Kind::Target, "WdfRequestCreate") : nullptr;
    attach(r, parent, attributes);
    *request = handleOf<WDFREQUEST>(r);
    return STATUS_SUCCESS;
}

// Allocates nothing and just checks the handle: the timer is part of the SendState that
// WdfRequestSend makes for each send.
NTSTATUS WdfRequestAllocateTimer(WDFREQUEST request) {
    FX_INJECT("WdfRequestAllocateTimer");
    return as<Request>(request, Kind::Request, "WdfRequestAllocateTimer") ? STATUS_SUCCESS
                                                                           : STATUS_INVALID_PARAMETER;
}

void WdfRequestSetCompletionRoutine(WDFREQUEST request, PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                    WDFCONTEXT context) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestSetCompletionRoutine");
    if (r) {
        // Routine and context change under one hold of the lock, so a reader that holds it can't
        // pair a routine with another one's context.
        std::lock_guard<std::mutex> hold(lock());
        r->completion = routine;
        r->completionContext = context;
    }
}

// Checks the handle and changes nothing, because WdfRequestSend passes on the request's existing
// IRP with its type, buffer and lengths as they are.
void WdfRequestFormatRequestUsingCurrentType(WDFREQUEST request) {
    as<Request>(request, Kind::Request, "WdfRequestFormatRequestUsingCurrentType");
}

// Hands the request's IRP to the target's backend or to the device below. FALSE means it never
// left, so the completion routine won't run for this call and the driver still has to deal with
// the request. TRUE means it was handed over, not that it succeeded; a synchronous send returns
// TRUE after the I/O has finished.
BOOLEAN WdfRequestSend(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_SEND_OPTIONS options) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestSend");
    auto* t = as<Target>(target, Kind::Target, "WdfRequestSend");
    if (!r) {
        return FALSE;
    }
    const ULONG flags = options ? options->Flags : 0;
    NTSTATUS injectedStatus = STATUS_SUCCESS;
    const bool failed = injected("WdfRequestSend", &injectedStatus);
    {
        std::lock_guard<std::mutex> hold(lock());
        // A target is refused if it is missing, leads nowhere, or is stopped and the ignore-state
        // flag is absent. The reason is left in the IRP's status for WdfRequestGetStatus, and an
        // injected status takes precedence over the refusal.
        const bool refused = !t || (!t->lower && !t->backend) ||
                             (t->stopped && !(flags & WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE));
        if (failed || refused) {
            r->irp->status = failed ? injectedStatus : STATUS_INVALID_DEVICE_STATE;
            return FALSE;
        }
    }
    const bool synchronous = (flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS) != 0;
    // A synchronous send blocks, which is not allowed above PASSIVE_LEVEL. The breach is recorded,
    // but the send goes on.
    if (synchronous && KeGetCurrentIrql() > PASSIVE_LEVEL) {
        recordViolation("synchronous WdfRequestSend at IRQL " + std::to_string(KeGetCurrentIrql()));
    }
    // Shared ownership lets this state outlive the call: the request and the completion lambda
    // hold references, and so does the timer once it is armed.
    auto s = std::make_shared<SendState>();
    s->request = r;
    s->target = t;
    s->synchronous = synchronous;
    Irp* irp = r->irp;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->state == Request::State::Sent || r->state == Request::State::Completed ||
            r->state == Request::State::Queued) {
            recordViolation("WdfRequestSend of a request that is not the driver's to send");
            return FALSE;
        }
        r->state = Request::State::Sent;
        r->sentTo = t;
        r->send = s;
        // The earlier handler has to be moved out before the next line replaces it, or the way
        // back to whoever waited on this IRP would be lost.
        s->previous = std::move(irp->onComplete);
        irp->onComplete = [s](Irp* done) { sendCompleted(s, done); };
        // Clears the results of any earlier round, so that a reused IRP does not look finished
        // while it is on its way.
        irp->status = STATUS_PENDING;
        irp->info = 0;
        irp->done = false;
        irp->cancelled = false;
        irp->usbCompletion = nullptr;
        t->sent.insert(irp);
    }
    if (flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) {
        KeInitializeTimer(&s->timer);
        KeInitializeDpc(&s->dpc, sendTimedOut, s.get());
        {
            std::lock_guard<std::mutex> hold(lock());
            // The DPC receives a bare pointer, so the state holds a reference to itself while the
            // timer is armed. Without it the timer could fire into freed memory.
            s->timerRef = s;
            s->timerArmed = true;
        }
        LARGE_INTEGER due;
        due.QuadPart = options->Timeout;
        // Negative due times are relative, in units of 100 ns. A time-out of 0 becomes the
        // shortest relative wait.
        if (due.QuadPart == 0) {
            due.QuadPart = -1;
        }
        KeSetTimer(&s->timer, due, &s->dpc);
    }
    if (t->backend) {
        t->backend->sent(irp, request);
        // A cancel (a stop, a time-out) that came before the backend held
        // the IRP found nothing there to cancel: it is passed on now, or a
        // stop would wait for I/O that only the device may ever end.
        bool cancelledMeanwhile = false;
        {
            std::lock_guard<std::mutex> hold(lock());
            // The set is asked first: an IRP that has left it may already have completed, and then
            // its cancelled flag is not read.
            cancelledMeanwhile = t->sent.count(irp) && irp->cancelled;
        }
        if (cancelledMeanwhile) {
            cancelIrp(irp, t);
        }
    } else {
        deliver(t->lower, irp);
    }
    if (synchronous) {
        std::unique_lock<std::mutex> hold(lock());
        // The wait has no deadline and releases the lock while it sleeps. If the I/O finished
        // before this point, the predicate is already true and the wait ends at once.
        clk::waitUntil(s->finishedChanged, hold, clk::kNever, [&] { return s->finished; });
    }
    return TRUE;
}

// Cancels just a request in the Sent state. TRUE means the cancel was passed on, not that the
// request has ended, so the driver must still wait for its completion.
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestCancelSentRequest");
    if (!r) {
        return FALSE;
    }
    Target* through = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->state != Request::State::Sent) {
            return FALSE;
        }
        through = r->sentTo;
    }
    // Called after the lock is released, as in WdfRequestSend; the target was read under the lock
    // together with the state.
    cancelIrp(r->irp, through);
    return TRUE;
}
