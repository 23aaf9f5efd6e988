// A small driver for the framework's tests: one device with a parallel
// default queue, a manual queue of parked requests, a pool mapped into each
// opener, a system thread with an idle time-out, and a few deliberate faults.

#include <cstring>

#include "TestDriverCodes.h"
#include "platform/wdf/Wdf.h"

using namespace testdriver;

namespace {

// One per device, shared by the I/O callbacks, the power callbacks and idleThread. The framework
// hands contexts out zeroed, and the null checks in releaseHardware and fileCreate rely on that.
struct DEVICE_CONTEXT {
    // Holds kPend requests until kCompletePending takes the oldest one out.
    WDFQUEUE parked;
    // Holds kIdleTimeout requests until idleThread completes them.
    WDFQUEUE slow;
    // Has kPoolSize bytes, lives from prepareHardware to releaseHardware, and is visible to
    // openers through the mapping made in fileCreate.
    PVOID pool;
    ULONG mode;
    HANDLE thread;
    // A counted reference to the thread object, which is what a wait needs; the handle above is
    // closed separately.
    PVOID threadObject;
    KEVENT stop;
    KEVENT arrived;
    // Room for one request, with null meaning empty. It is changed by interlocked exchange because
    // the default queue is parallel.
    PVOID volatile held;  // a WDFREQUEST
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, deviceContext)

struct FILE_CONTEXT {
    // fileCreate leaves both fields set or both null.
    PMDL mdl;
    PVOID user;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FILE_CONTEXT, fileContext)

struct REQUEST_CONTEXT {
    // Written on the sender's thread before queueing, and reported by kThreads.
    ULONG callerThread;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, requestContext)

ULONG threadId() {
    // Cuts the thread object's address to 32 bits, which is enough to compare threads but can't be
    // turned back into a pointer.
    return static_cast<ULONG>(reinterpret_cast<uintptr_t>(KeGetCurrentThread()));
}

// The result points at s and copies nothing, so the characters must outlive it; string literals
// do.
UNICODE_STRING text(const char16_t* s) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, s);
    return u;
}

// Best effort: if the key can't be opened, the value is silently not written.
void writeParameter(WDFDEVICE device, const char16_t* name, ULONG value) {
    WDFKEY key;
    if (NT_SUCCESS(WdfDriverOpenParametersRegistryKey(WdfDeviceGetDriver(device), KEY_WRITE, WDF_NO_OBJECT_ATTRIBUTES,
                                                      &key))) {
        UNICODE_STRING n = text(name);
        WdfRegistryAssignULong(key, &n, value);
        WdfRegistryClose(key);
    }
}

// Completes the requests of the slow queue once 5 s pass without arrivals.
void idleThread(PVOID context) {
    auto* ctx = static_cast<DEVICE_CONTEXT*>(context);
    for (;;) {
        // Stop comes first because a wait for any object reports the lowest signalled index, so a
        // stop wins over an arrival.
        PVOID objects[2] = {&ctx->stop, &ctx->arrived};
        LARGE_INTEGER timeout;
        // Relative time in 100 ns units: 50,000,000 of them make 5 s. An arrival starts the wait
        // afresh, so requests arriving at 0 s and 4 s are both completed at about 9 s.
        timeout.QuadPart = -50000000LL;
        const NTSTATUS status =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        if (status == STATUS_WAIT_0) {
            break;
        }
        if (status == STATUS_WAIT_1) {
            // The event already resets itself when it ends a wait. Clearing it again merges
            // arrivals that came in the meantime, which is harmless because the wait starts over
            // either way.
            KeClearEvent(&ctx->arrived);
            continue;
        }
        WDFREQUEST request;
        // Reached when the wait times out; drains the queue until no request is left.
        while (NT_SUCCESS(WdfIoQueueRetrieveNextRequest(ctx->slow, &request))) {
            WdfRequestComplete(request, STATUS_IO_TIMEOUT);
        }
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS prepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
    DEVICE_CONTEXT* ctx = deviceContext(device);
    ctx->pool = ExAllocatePoolWithTag(NonPagedPool, kPoolSize, kPoolTag);
    if (!ctx->pool) {
        return STATUS_NO_MEMORY;
    }
    WDFKEY key;
    NTSTATUS status =
        WdfDriverOpenParametersRegistryKey(WdfDeviceGetDriver(device), KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key);
    if (NT_SUCCESS(status)) {
        UNICODE_STRING name = text(u"Mode");
        ULONG value = 0;
        // A missing key or value is not an error: the mode then keeps the value it had.
        if (NT_SUCCESS(WdfRegistryQueryULong(key, &name, &value))) {
            ctx->mode = value;
        }
        WdfRegistryClose(key);
    }
    // Both events must be ready before the thread starts, as it waits on them at once. Stop stays
    // signalled once set, while arrived resets after waking a wait.
    KeInitializeEvent(&ctx->stop, NotificationEvent, FALSE);
    KeInitializeEvent(&ctx->arrived, SynchronizationEvent, FALSE);
    status = PsCreateSystemThread(&ctx->thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, idleThread, ctx);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Turns the handle into the object pointer that releaseHardware waits on.
    return ObReferenceObjectByHandle(ctx->thread, SYNCHRONIZE, nullptr, KernelMode, &ctx->threadObject, nullptr);
}

// Undoes prepareHardware. Fields are tested and then nulled, so it also copes with a preparation
// that stopped halfway and with being called again.
NTSTATUS releaseHardware(WDFDEVICE device, WDFCMRESLIST) {
    DEVICE_CONTEXT* ctx = deviceContext(device);
    if (ctx->thread) {
        // Must come before the wait below, since the thread leaves its loop on nothing else.
        KeSetEvent(&ctx->stop, IO_NO_INCREMENT, FALSE);
        if (ctx->threadObject) {
            KeWaitForSingleObject(ctx->threadObject, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(ctx->threadObject);
            ctx->threadObject = nullptr;
        }
        ZwClose(ctx->thread);
        ctx->thread = nullptr;
    }
    if (ctx->pool) {
        ExFreePoolWithTag(ctx->pool, kPoolTag);
        ctx->pool = nullptr;
    }
    return STATUS_SUCCESS;
}

NTSTATUS d0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous) {
    // Leaves a trace in the registry that can be read after the transition; the value is the state
    // the device came from.
    writeParameter(device, u"LastD0Entry", previous);
    return STATUS_SUCCESS;
}

NTSTATUS d0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target) {
    writeParameter(device, u"LastD0Exit", target);
    return STATUS_SUCCESS;
}

void surpriseRemoval(WDFDEVICE device) {
    writeParameter(device, u"SurpriseRemoved", 1);
}

// Gives an opener its own user-mode view of the pool, if the file name is exactly the plain one.
// With another name, or when the mapping fails, the open still succeeds and the file has no
// mapping.
void fileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT file) {
    DEVICE_CONTEXT* ctx = deviceContext(device);
    FILE_CONTEXT* fctx = fileContext(file);
    PUNICODE_STRING name = WdfFileObjectGetFileName(file);
    const UNICODE_STRING plain = text(u"\\TestDevice");
    // Length counts bytes, as memcmp does: the 11 characters of the plain name make 22. Comparing
    // lengths first keeps memcmp inside the opener's name.
    if (name && ctx->pool && name->Length == plain.Length &&
        memcmp(name->Buffer, plain.Buffer, plain.Length) == 0) {
        fctx->mdl = IoAllocateMdl(ctx->pool, kPoolSize, FALSE, FALSE, nullptr);
        if (fctx->mdl) {
            // Fills in the page list that the mapping call reads, so it has to run first.
            MmBuildMdlForNonPagedPool(fctx->mdl);
            fctx->user =
                MmMapLockedPagesSpecifyCache(fctx->mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
            // Without a view the MDL has no use; dropping it keeps the two fields set or null
            // together.
            if (!fctx->user) {
                IoFreeMdl(fctx->mdl);
                fctx->mdl = nullptr;
            }
        }
    }
    WdfRequestComplete(request, STATUS_SUCCESS);
}

void fileClose(WDFFILEOBJECT file) {
    FILE_CONTEXT* fctx = fileContext(file);
    // The view is removed before its MDL is freed, because unmapping needs the MDL.
    if (fctx->user && fctx->mdl) {
        MmUnmapLockedPages(fctx->user, fctx->mdl);
        fctx->user = nullptr;
    }
    if (fctx->mdl) {
        IoFreeMdl(fctx->mdl);
        fctx->mdl = nullptr;
    }
}

// Runs on the sender's thread before the request reaches a queue, which is why the thread is noted
// here. If no queue accepts the request, nobody else will complete it, so it is completed here.
void inCallerContext(WDFDEVICE device, WDFREQUEST request) {
    requestContext(request)->callerThread = threadId();
    const NTSTATUS status = WdfDeviceEnqueueRequest(device, request);
    if (!NT_SUCCESS(status)) {
        WdfRequestComplete(request, status);
    }
}

// Completes the request on both paths, so the caller must not touch it afterwards.
void completeWithU32(WDFREQUEST request, ULONG value) {
    PVOID out;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &out, nullptr);
    if (!NT_SUCCESS(status)) {
        WdfRequestComplete(request, status);
        return;
    }
    memcpy(out, &value, sizeof value);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, sizeof value);
}

// Completion routine for kForwardEcho: passes the lower device's status and byte count up
// unchanged.
void forwarded(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT) {
    WdfRequestCompleteWithInformation(request, params->IoStatus.Status, params->IoStatus.Information);
}

// Cases that break leave their result in status and information for the single completion at the
// end. Cases that return have already completed the request or given it to a queue, the lower
// target or ctx->held; completing it here as well would be a second completion.
void ioDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength, ULONG code) {
    WDFDEVICE device = WdfIoQueueGetDevice(queue);
    DEVICE_CONTEXT* ctx = deviceContext(device);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    if (code == kForwardEcho) {
        WdfRequestFormatRequestUsingCurrentType(request);
        // Set before the send, because the request may complete before WdfRequestSend returns.
        WdfRequestSetCompletionRoutine(request, forwarded, nullptr);
        if (WdfRequestSend(request, WdfDeviceGetIoTarget(device), WDF_NO_SEND_OPTIONS)) {
            return;
        }
        // Nothing was sent, so the driver still holds the request and answers the echo itself.
        code = kEcho;
    }
    switch (code) {
    case kEcho: {
        PVOID in, out;
        size_t inLen;
        status = WdfRequestRetrieveInputBuffer(request, 1, &in, &inLen);
        if (NT_SUCCESS(status)) {
            // The output must have room for the whole input: 8 bytes in and 4 out ends in
            // STATUS_BUFFER_TOO_SMALL.
            status = WdfRequestRetrieveOutputBuffer(request, inLen, &out, nullptr);
        }
        if (NT_SUCCESS(status)) {
            // Input and output are the same buffer for a device control, so the copy has to allow
            // overlap.
            memmove(out, in, inLen);
            information = inLen;
        }
        break;
    }
    case kPend:
        status = WdfRequestForwardToIoQueue(request, ctx->parked);
        if (NT_SUCCESS(status)) {
            return;
        }
        break;
    // Handles two requests: the oldest parked one is completed with the number from this request's
    // input, then this one ends with a status alone. The input is checked first, so a short one
    // doesn't take a parked request out of its queue.
    case kCompletePending: {
        PVOID in;
        status = WdfRequestRetrieveInputBuffer(request, sizeof(ULONG), &in, nullptr);
        WDFREQUEST parked;
        if (NT_SUCCESS(status)) {
            status = WdfIoQueueRetrieveNextRequest(ctx->parked, &parked);
        }
        if (NT_SUCCESS(status)) {
            ULONG value;
            memcpy(&value, in, sizeof value);
            completeWithU32(parked, value);
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
        break;
    }
    // Takes the oldest parked request and puts it back at the head, which should leave the order
    // unchanged.
    case kRequeueHead: {
        WDFREQUEST parked;
        status = WdfIoQueueRetrieveNextRequest(ctx->parked, &parked);
        if (NT_SUCCESS(status)) {
            status = WdfRequestRequeue(parked);
        }
        break;
    }
    case kCompleteTwice:
        WdfRequestComplete(request, STATUS_SUCCESS);
        // A deliberate fault: by now the request is no longer the driver's to complete.
        WdfRequestComplete(request, STATUS_SUCCESS);
        return;
    case kStaleHandles: {
        WDFMEMORY memory = nullptr;
        status = WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 16, &memory, nullptr);
        if (NT_SUCCESS(status)) {
            WdfObjectDelete(memory);
            // Deliberately deletes a handle that is already gone, then the small numbers 1 to 16,
            // which were never handles.
            WdfObjectDelete(memory);
            for (uintptr_t bogus = 1; bogus <= 16; ++bogus) {
                WdfObjectDelete(reinterpret_cast<WDFOBJECT>(bogus));
            }
        }
        break;
    }
    case kLeak:
        // Deliberately drops the pointer, so the block can be identified just by its tag.
        status = ExAllocatePoolWithTag(NonPagedPool, 64, kLeakTag) ? STATUS_SUCCESS : STATUS_NO_MEMORY;
        break;
    case kWaitAtDispatch: {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KEVENT ready;
        KeInitializeEvent(&ready, NotificationEvent, TRUE);
        KIRQL old;
        // Raises the IRQL to DISPATCH_LEVEL, where a wait with a non-zero time-out is forbidden;
        // the wait below breaks that rule on purpose. The event starts signalled, so the wait need
        // not use up its 1 ms (10,000 units of 100 ns).
        KeAcquireSpinLock(&lock, &old);
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000;
        KeWaitForSingleObject(&ready, Executive, KernelMode, FALSE, &timeout);
        KeReleaseSpinLock(&lock, old);
        break;
    }
    case kHold:
        // Stores the request just if the slot is empty. A null old value means it was stored, and
        // the request then stays open until kReleaseHeld.
        if (!InterlockedCompareExchangePointer(&ctx->held, request, nullptr)) {
            return;
        }
        status = STATUS_UNSUCCESSFUL;  // one at a time
        break;
    case kReleaseHeld:
        // Reads and empties the slot in one step, so two releases at once can't complete the same
        // request.
        if (PVOID held = InterlockedExchangePointer(&ctx->held, nullptr)) {
            WdfRequestComplete(static_cast<WDFREQUEST>(held), STATUS_SUCCESS);
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
        break;
    case kIdleTimeout:
        status = WdfRequestForwardToIoQueue(request, ctx->slow);
        if (NT_SUCCESS(status)) {
            // Signalled after the request is in the queue, so that idleThread starts its 5 s anew.
            KeSetEvent(&ctx->arrived, IO_NO_INCREMENT, FALSE);
            return;
        }
        break;
    case kMapping: {
        FILE_CONTEXT* fctx = fileContext(WdfRequestGetFileObject(request));
        PVOID out;
        status = WdfRequestRetrieveOutputBuffer(request, sizeof(uint64_t), &out, nullptr);
        if (NT_SUCCESS(status)) {
            // Widened to 64 bits so that the reply has 8 bytes whatever the pointer size. The
            // address is 0 for a file without a mapping.
            const uint64_t address = reinterpret_cast<uintptr_t>(fctx->user);
            memcpy(out, &address, sizeof address);
            information = sizeof address;
        }
        break;
    }
    case kWritePool: {
        PVOID in;
        size_t inLen;
        status = WdfRequestRetrieveInputBuffer(request, 1, &in, &inLen);
        if (NT_SUCCESS(status) && ctx->pool) {
            // Input beyond kPoolSize is cut off. Openers with a mapping see the new bytes
            // directly.
            memcpy(ctx->pool, in, inLen < kPoolSize ? inLen : kPoolSize);
        }
        break;
    }
    case kSendDown: {
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
        // Bounds the wait to 2 s, because a device below that parks kPend, as
        // ioInternalDeviceControl does, would not answer by itself.
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_SEC(2));
        status = WdfIoTargetSendInternalIoctlSynchronously(WdfDeviceGetIoTarget(device), nullptr, kPend, nullptr,
                                                           nullptr, &options, nullptr);
        break;
    }
    case kStopTarget: {
        WDFIOTARGET target = WdfDeviceGetIoTarget(device);
        WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
        // Sent while the target is stopped and without the option to ignore that state. The sender
        // gets this status unless the restart below fails, in which case it gets that failure.
        status = WdfIoTargetSendInternalIoctlSynchronously(target, nullptr, kPend, nullptr, nullptr, nullptr, nullptr);
        const NTSTATUS started = WdfIoTargetStart(target);
        if (!NT_SUCCESS(started)) {
            status = started;
        }
        break;
    }
    case kMode:
        completeWithU32(request, ctx->mode);
        return;
    case kSetMode: {
        PVOID in;
        status = WdfRequestRetrieveInputBuffer(request, sizeof(ULONG), &in, nullptr);
        if (NT_SUCCESS(status)) {
            memcpy(&ctx->mode, in, sizeof ctx->mode);
            // Stored in the registry too, so the next prepareHardware loads the same mode.
            writeParameter(device, u"Mode", ctx->mode);
        }
        break;
    }
    case kThreads: {
        PVOID out;
        status = WdfRequestRetrieveOutputBuffer(request, 8, &out, nullptr);
        if (NT_SUCCESS(status)) {
            // Two 4-byte numbers fill the 8 bytes checked above: the thread that sent the request,
            // then the one running this callback.
            const ULONG ids[2] = {requestContext(request)->callerThread, threadId()};
            memcpy(out, ids, sizeof ids);
            information = sizeof ids;
        }
        break;
    }
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    (void)outputLength;
    (void)inputLength;
    WdfRequestCompleteWithInformation(request, status, information);
}

// Accepts three codes from other drivers and fails the rest. Hold and release go to
// ioDeviceControl with lengths of 0, which those cases don't use.
void ioInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t, size_t, ULONG code) {
    if (code == kHold || code == kReleaseHeld) {
        ioDeviceControl(queue, request, 0, 0, code);
        return;
    }
    if (code == kPend) {
        const NTSTATUS status = WdfRequestForwardToIoQueue(request, deviceContext(WdfIoQueueGetDevice(queue))->parked);
        if (NT_SUCCESS(status)) {
            return;
        }
    }
    WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
}

// Settings on init must be made before WdfDeviceCreate, which consumes it. The queues come after,
// since they need the device.
NTSTATUS deviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = prepareHardware;
    pnp.EvtDeviceReleaseHardware = releaseHardware;
    pnp.EvtDeviceD0Entry = d0Entry;
    pnp.EvtDeviceD0Exit = d0Exit;
    pnp.EvtDeviceSurpriseRemoval = surpriseRemoval;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);

    WDF_OBJECT_ATTRIBUTES requestAttributes;
    // Makes the framework attach a REQUEST_CONTEXT to incoming requests, which inCallerContext
    // writes to without a check.
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
    WdfDeviceInitSetRequestAttributes(init, &requestAttributes);

    WDF_FILEOBJECT_CONFIG fileConfig;
    WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, fileCreate, fileClose, nullptr);
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FILE_CONTEXT);
    WdfDeviceInitSetFileObjectConfig(init, &fileConfig, &fileAttributes);

    WdfDeviceInitSetIoType(init, WdfDeviceIoBuffered);
    WdfDeviceInitSetDeviceType(init, 0x8000);
    WdfDeviceInitSetIoInCallerContextCallback(init, inCallerContext);
    WdfDeviceInitSetPowerPolicyOwnership(init, FALSE);

    WDF_OBJECT_ATTRIBUTES deviceAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&deviceAttributes, DEVICE_CONTEXT);
    WDFDEVICE device;
    NTSTATUS status = WdfDeviceCreate(&init, &deviceAttributes, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DEVICE_CONTEXT* ctx = deviceContext(device);

    WDF_IO_QUEUE_CONFIG queueConfig;
    // Parallel dispatch lets several requests run in ioDeviceControl at once.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.EvtIoDeviceControl = ioDeviceControl;
    queueConfig.EvtIoInternalDeviceControl = ioInternalDeviceControl;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Manual queues call no handler: requests stay until the driver retrieves them. The same
    // configuration serves both queues.
    WDF_IO_QUEUE_CONFIG_INIT(&queueConfig, WdfIoQueueDispatchManual);
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, &ctx->parked);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, &ctx->slow);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const UNICODE_STRING reference = text(kReference);
    return WdfDeviceCreateDeviceInterface(device, &kInterfaceClass, &reference);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                     PUNICODE_STRING registryPath) {
    // Registers just deviceAdd; the queues, callbacks and contexts are set up there for each
    // device.
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    config.DriverPoolTag = kPoolTag;
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}
