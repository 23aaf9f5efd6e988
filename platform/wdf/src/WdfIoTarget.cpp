// I/O targets, also those a backend serves.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WdfApi.h"

// ---- I/O targets --------------------------------------------------------------------------

static NTSTATUS formatIoctl(const char* call, WDFIOTARGET target, WDFREQUEST request, ULONG code,
                            WDF_REQUEST_TYPE type, WDFMEMORY input, WDFMEMORY output) {
    // Copies the call's parameters and input into the IRP of a request, ready for a later send.
    // Nothing is sent here; the target handle is only checked.
    auto* r = as<Request>(request, Kind::Request, call);
    if (!r || !as<Target>(target, Kind::Target, call)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* in = input ? as<Memory>(input, Kind::Memory, call) : nullptr;
    auto* out = output ? as<Memory>(output, Kind::Memory, call) : nullptr;
    std::lock_guard<std::mutex> hold(lock());
    // Only a request that owns its IRP and is still in the Created state may be formatted.
    // Anything else would overwrite an IRP that belongs to someone else or is in use.
    if (!r->ownsIrp || r->state != Request::State::Created) {
        recordViolation(std::string(call) + " of a request that is not the driver's own idle request");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Irp* irp = r->irp;
    irp->type = type;
    irp->code = code;
    irp->inLen = in ? in->size : 0;
    irp->outLen = out ? out->size : 0;
    // Input and reply share this storage, so it takes the larger size: 12 bytes in and 4 out give
    // 12. The assign also wipes what an earlier format left behind.
    irp->storage.assign(std::max(irp->inLen, irp->outLen), 0);
    if (in) {
        // The input is copied now, so changes the driver makes to the memory object afterwards do
        // not reach the target.
        memcpy(irp->storage.data(), in->buffer, in->size);
    }
    // Only remembered on the IRP; no output is written at this point. Null means the request has
    // no output memory.
    irp->outputMemory = out;
    return STATUS_SUCCESS;
}

NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG code, WDFMEMORY input,
                                          void*, WDFMEMORY output, void*) {
    FX_INJECT("WdfIoTargetFormatRequestForIoctl");
    return formatIoctl("WdfIoTargetFormatRequestForIoctl", target, request, code, WdfRequestTypeDeviceControl, input,
                       output);
}

NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG code,
                                                  WDFMEMORY input, void*, WDFMEMORY output, void*) {
    FX_INJECT("WdfIoTargetFormatRequestForInternalIoctl");
    return formatIoctl("WdfIoTargetFormatRequestForInternalIoctl", target, request, code,
                       WdfRequestTypeDeviceControlInternal, input, output);
}

static NTSTATUS sendSynchronously(WDFIOTARGET target, WDF_REQUEST_TYPE type, ULONG code,
                                  PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                                  PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytesReturned) {
    // Zeroed first, so every failure below reports 0 bytes.
    if (bytesReturned) {
        *bytesReturned = 0;
    }
    // Reduces a descriptor to a pointer and a length. A null descriptor, or a type other than
    // buffer and handle, yields null and 0, which then counts as no data.
    auto bufferOf = [](PWDF_MEMORY_DESCRIPTOR d, void** p, size_t* n) {
        *p = nullptr;
        *n = 0;
        if (!d) {
            return;
        }
        if (d->Type == WdfMemoryDescriptorTypeBuffer) {
            *p = d->u.BufferType.Buffer;
            *n = d->u.BufferType.Length;
        } else if (d->Type == WdfMemoryDescriptorTypeHandle) {
            *p = WdfMemoryGetBuffer(d->u.HandleType.Memory, n);
        }
    };
    void *in, *out;
    size_t inLen, outLen;
    bufferOf(input, &in, &inLen);
    bufferOf(output, &out, &outLen);
    WDFREQUEST request;
    // Each call works on a request of its own, created here and deleted at the end; the request
    // handle that the public functions receive is not used.
    NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* r = reinterpret_cast<Request*>(request);
    {
        std::lock_guard<std::mutex> hold(lock());
        Irp* irp = r->irp;
        irp->type = type;
        irp->code = code;
        irp->inLen = inLen;
        irp->outLen = outLen;
        irp->storage.assign(std::max(inLen, outLen), 0);
        if (inLen) {
            memcpy(irp->storage.data(), in, inLen);
        }
    }
    // Builds fresh options with the synchronous flag set. Of the caller's options only the timeout
    // is carried over; other flags have no effect.
    WDF_REQUEST_SEND_OPTIONS local;
    WDF_REQUEST_SEND_OPTIONS_INIT(&local, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT)) {
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&local, options->Timeout);
    }
    // A false return means the request was not sent, so the reason comes from the request and
    // there is no reply to copy.
    if (!WdfRequestSend(request, target, &local)) {
        status = WdfRequestGetStatus(request);
    } else {
        std::lock_guard<std::mutex> hold(lock());
        Irp* irp = r->irp;
        status = irp->status;
        if (NT_SUCCESS(status)) {
            // The smaller of the reported and the available size wins: info of 20 with room for 16
            // copies 16 bytes and reports 16.
            const size_t n = std::min<size_t>(irp->info, outLen);
            if (n) {
                memcpy(out, irp->storage.data(), n);
            }
            if (bytesReturned) {
                *bytesReturned = n;
            }
        }
    }
    // Reached whether the send worked or not. It has to come after the copy above, which reads the
    // request's IRP.
    WdfObjectDelete(request);
    return status;
}

NTSTATUS WdfIoTargetSendIoctlSynchronously(WDFIOTARGET target, WDFREQUEST, ULONG code, PWDF_MEMORY_DESCRIPTOR input,
                                           PWDF_MEMORY_DESCRIPTOR output, PWDF_REQUEST_SEND_OPTIONS options,
                                           PULONG_PTR bytesReturned) {
    FX_INJECT("WdfIoTargetSendIoctlSynchronously");
    return sendSynchronously(target, WdfRequestTypeDeviceControl, code, input, output, options, bytesReturned);
}

NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(WDFIOTARGET target, WDFREQUEST, ULONG code,
                                                   PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                                                   PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytesReturned) {
    FX_INJECT("WdfIoTargetSendInternalIoctlSynchronously");
    return sendSynchronously(target, WdfRequestTypeDeviceControlInternal, code, input, output, options,
                             bytesReturned);
}

NTSTATUS WdfIoTargetStart(WDFIOTARGET target) {
    FX_INJECT("WdfIoTargetStart");
    auto* t = as<Target>(target, Kind::Target, "WdfIoTargetStart");
    if (!t) {
        return STATUS_INVALID_PARAMETER;
    }
    TargetBackend* backend;
    {
        // The backend pointer is taken under the lock, but started() is called after its release,
        // so the backend is not entered with the framework lock held.
        std::lock_guard<std::mutex> hold(lock());
        t->stopped = false;
        backend = t->backend;
    }
    if (backend) {
        backend->started();
    }
    return STATUS_SUCCESS;
}

void WdfIoTargetStop(WDFIOTARGET target, WDF_IO_TARGET_SENT_IO_ACTION action) {
    auto* t = as<Target>(target, Kind::Target, "WdfIoTargetStop");
    if (!t) {
        return;
    }
    // Waiting is only legal at PASSIVE_LEVEL. The breach is recorded and the stop still goes on.
    if (action != WdfIoTargetLeaveSentIoPending && KeGetCurrentIrql() > PASSIVE_LEVEL) {
        recordViolation("WdfIoTargetStop waiting for sent I/O at IRQL " + std::to_string(KeGetCurrentIrql()));
    }
    std::vector<Irp*> inFlight;
    {
        // The flag and the snapshot are taken in one step, so they describe the same moment. The
        // copy lets the cancel loop run without the lock, free of changes to t->sent.
        std::lock_guard<std::mutex> hold(lock());
        t->stopped = true;
        inFlight.assign(t->sent.begin(), t->sent.end());
    }
    // Only the cancel action ends the sent requests early; the waiting action lets them finish by
    // themselves.
    if (action == WdfIoTargetCancelSentIo) {
        for (Irp* irp : inFlight) {
            cancelIrp(irp, t);
        }
    }
    if (t->backend) {
        t->backend->stopped();
    }
    // Returns once no request is listed as sent and the completing count is back at zero. There is
    // no time limit, so a request that never completes blocks the caller for good. With the
    // leave-pending action the function returns at once.
    if (action != WdfIoTargetLeaveSentIoPending) {
        std::unique_lock<std::mutex> hold(lock());
        clk::waitUntil(t->drained, hold, clk::kNever, [&] { return t->sent.empty() && t->completing == 0; });
    }
}

// ---- targets served by a backend ------------------------------------------------------------

namespace platform::wdf {

WDFIOTARGET createBackendTarget(WDFOBJECT parent, TargetBackend* backend) {
    auto* t = new Target;
    t->backend = backend;
    // A null parent skips the lookup and is passed to attach as null.
    Object* p = parent ? find(parent, Kind::Driver, nullptr) : nullptr;
    attach(t, p, nullptr);
    return handleOf<WDFIOTARGET>(t);
}

std::string deviceInstanceId(WDFDEVICE device) {
    auto* d = static_cast<Device*>(find(device, Kind::Device, nullptr));
    // The kind is checked before any Device field is read. A handle that is not a device gives an
    // empty string.
    if (!d || d->kind != Kind::Device) {
        return {};
    }
    // The string is copied out under the lock, so the caller's result does not depend on the
    // device's lifetime.
    std::lock_guard<std::mutex> hold(lock());
    return d->node.instanceId;
}

void completeSent(SentToken token, NTSTATUS status, ULONG_PTR information,
                  WDF_USB_REQUEST_COMPLETION_PARAMS* usbCompletion) {
    auto* irp = static_cast<Irp*>(token);
    {
        // The result must be in the IRP before completeIrp runs, since that is where it is read
        // from. The lock is released before that call.
        std::lock_guard<std::mutex> hold(lock());
        irp->status = status;
        irp->info = information;
        // Only the pointer is stored, so the caller's structure has to stay valid while the
        // completion uses it.
        irp->usbCompletion = usbCompletion;
    }
    completeIrp(irp);
}

}  // namespace platform::wdf
