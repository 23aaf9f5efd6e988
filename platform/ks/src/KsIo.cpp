// The I/O manager part: IRPs, stack locations, completion, cancellation.

#include <cstring>
#include <mutex>

#include "KsInternal.h"

namespace platform::ks {

namespace {
// Carries requests down a stack of devices and back up. A request starts with CurrentLocation
// equal to StackCount; its sender fills the next location, IoCallDriver steps down into it and
// dispatches, and IoCompleteRequest climbs back through the completion routines before it hands
// over the reply and signals the caller. The IrpExtra behind HostData keeps the system buffer, the
// reply destination and the cancel routine until the request is freed. This mutex guards the
// cancel routine and the Cancel flag.
std::mutex cancelMutex;
}

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return &irp->Stack[static_cast<int>(irp->CurrentLocation)]; }

PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return &irp->Stack[irp->CurrentLocation - 1]; }

// Undoes in advance the step IoCallDriver will make, so the lower driver gets this same location:
// from 1 it goes to 2, and the call brings it back to 1. A completion routine set after a skip
// would overwrite the one already stored here.
void IoSkipCurrentIrpStackLocation(PIRP irp) { ++irp->CurrentLocation; }

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    IO_STACK_LOCATION copy = *IoGetCurrentIrpStackLocation(irp);
    // The routine in this location belongs to the driver above; copied down, it would run twice.
    copy.CompletionRoutine = nullptr;
    copy.Context = nullptr;
    *IoGetNextIrpStackLocation(irp) = copy;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN, BOOLEAN, BOOLEAN) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
}

void IoMarkIrpPending(PIRP irp) { irp->PendingReturned = 1; }

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    // At 0 there is no lower location, and one more step would index before the array. The request
    // is completed here, so the caller must treat it as finished.
    if (irp->CurrentLocation <= 0) {
        kernel::recordViolation("IoCallDriver: no stack location left");
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    --irp->CurrentLocation;
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    s->DeviceObject = device;
    if (auto* lower = lowerOf(device)) {
        return lower->dispatch(irp);
    }
    PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[s->MajorFunction];
    return dispatch(device, irp);
}

namespace {
void copyOutput(PIRP irp) {
    auto* extra = static_cast<IrpExtra*>(irp->HostData);
    if (extra && extra->output && extra->outputSize) {
        // Information may exceed the room: 40 reported bytes into a 32-byte output copy 32.
        const ULONG n = static_cast<ULONG>(std::min<ULONG_PTR>(irp->IoStatus.Information, extra->outputSize));
        if (NT_SUCCESS(irp->IoStatus.Status) && n && irp->SystemBuffer) {
            memcpy(extra->output, irp->SystemBuffer, n);
        }
        // Zeroed even when nothing was copied, so a second call does nothing. A direct transfer
        // needs that: its reply is copied before the routines run, and the copy at the end must
        // not overwrite what they changed in the caller's buffer.
        extra->outputSize = 0;
    }
}
}  // namespace

void IoCompleteRequest(PIRP irp, CCHAR) {
    // A direct transfer writes into the caller's own pages: its completion
    // routine reads the reply there.
    if (auto* extra = static_cast<IrpExtra*>(irp->HostData); extra && extra->direct) {
        copyOutput(irp);
    }
    // Completion routines run from the lowest location up; each belongs to
    // the driver above the location it was set in.
    while (irp->CurrentLocation < irp->StackCount) {
        IO_STACK_LOCATION* s = &irp->Stack[static_cast<int>(irp->CurrentLocation)];
        // Stepped before the routine runs, so after STATUS_MORE_PROCESSING_REQUIRED a later
        // IoCompleteRequest goes on with the next location up instead of calling the same routine
        // again.
        ++irp->CurrentLocation;
        if (s->CompletionRoutine) {
            PDEVICE_OBJECT above =
                irp->CurrentLocation < irp->StackCount ? irp->Stack[static_cast<int>(irp->CurrentLocation)].DeviceObject : nullptr;
            if (s->CompletionRoutine(above, irp, s->Context) == STATUS_MORE_PROCESSING_REQUIRED) {
                return;
            }
        }
    }
    copyOutput(irp);
    auto* extra = static_cast<IrpExtra*>(irp->HostData);
    if (extra && extra->onComplete) {
        extra->onComplete(irp);  // the host's own requests
        return;
    }
    if (irp->UserIosb) {
        *irp->UserIosb = irp->IoStatus;
    }
    // Read out first because the request is freed before the event is set; by then the status
    // block is already filled for the waiter.
    PKEVENT event = irp->UserEvent;
    IoFreeIrp(irp);
    if (event) {
        KeSetEvent(event, 0, 0);
    }
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    if (stackSize <= 0 || stackSize > kMaxStack) {
        return nullptr;
    }
    auto* irp = new IRP{};
    irp->StackCount = stackSize;
    irp->CurrentLocation = stackSize;
    irp->HostData = new IrpExtra;
    return irp;
}

void IoFreeIrp(PIRP irp) {
    if (!irp) {
        return;
    }
    auto* extra = static_cast<IrpExtra*>(irp->HostData);
    delete extra;
    delete irp;
}

PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputSize, PVOID output,
                                   ULONG outputSize, BOOLEAN internal, PKEVENT event, IO_STATUS_BLOCK* iosb) {
    if (!device || (inputSize && !input) || (outputSize && !output)) {
        return nullptr;
    }
    PIRP irp = IoAllocateIrp(device->StackSize > 0 ? device->StackSize : 1, 0);
    if (!irp) {
        return nullptr;
    }
    auto* extra = static_cast<IrpExtra*>(irp->HostData);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    if ((code & 3) == METHOD_NEITHER) {
        // The driver works on the caller's own buffers.
        next->DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
    } else {
        // One buffer serves both directions, so it takes the larger size: 8 bytes in and 32 out
        // give 32 bytes, the input first and zeros behind it.
        extra->buffer.assign(std::max(inputSize, outputSize), 0);
        if (inputSize) {
            memcpy(extra->buffer.data(), input, inputSize);
        }
        extra->output = output;
        extra->outputSize = outputSize;
        extra->direct = (code & 3) == METHOD_IN_DIRECT || (code & 3) == METHOD_OUT_DIRECT;
        irp->SystemBuffer = extra->buffer.empty() ? nullptr : extra->buffer.data();
    }
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->DeviceIoControl.IoControlCode = code;
    next->DeviceIoControl.InputBufferLength = inputSize;
    next->DeviceIoControl.OutputBufferLength = outputSize;
    return irp;
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
    std::lock_guard<std::mutex> hold(cancelMutex);
    auto* extra = static_cast<IrpExtra*>(irp->HostData);
    PDRIVER_CANCEL old = extra->cancel;
    extra->cancel = routine;
    return old;
}

BOOLEAN IoCancelIrp(PIRP irp) {
    PDRIVER_CANCEL routine = nullptr;
    {
        // Taking the routine out under the lock gives it to one side: a driver that set a routine
        // and gets null back from IoSetCancelRoutine knows that cancellation has claimed it.
        std::lock_guard<std::mutex> hold(cancelMutex);
        irp->Cancel = 1;
        auto* extra = static_cast<IrpExtra*>(irp->HostData);
        routine = extra->cancel;
        extra->cancel = nullptr;
    }
    if (!routine) {
        return 0;
    }
    // Called with the lock released, since the routine may call IoSetCancelRoutine itself and the
    // mutex is not recursive.
    routine(irp->CurrentLocation < irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr, irp);
    return 1;
}

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info) {
    if (!info) {
        return STATUS_INVALID_PARAMETER;
    }
    const OsVersion v = osVersion();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = 2;
    return STATUS_SUCCESS;
}

}  // namespace platform::ks
