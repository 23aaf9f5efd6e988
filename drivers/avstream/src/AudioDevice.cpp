/*
 * Registers the driver with KS and carries requests from the audio device object to the driver
 * below it. DriverEntryImpl lets KS fill the driver object, then puts its own hooks in front;
 * dispatchHook passes files with certain names to the next lower device and leaves the rest to KS.
 * Add creates the device context and lists the device in deviceTable, which the hook searches.
 * PnpStart asks the lower driver for the product id and shared buffer before it creates the filter
 * factories. Pin and filter code sends through sendSync, which waits, or sendAsync, which counts
 * requests in flight.
 */
#include "drivers/avstream/AudioDevice.h"

#include <cstring>
#include <new>

#include "drivers/avstream/Trace.h"

namespace avstream {

using namespace usbaudio::internal;

DeviceTable deviceTable;

namespace {

constexpr ULONG kPoolTag = 0x4A584156;  // 'JXAV'

struct Saved {
    PDRIVER_DISPATCH dispatch[IRP_MJ_MAXIMUM_FUNCTION + 1]{};
    PDRIVER_ADD_DEVICE addDevice = nullptr;
    PDRIVER_UNLOAD unload = nullptr;
};
// Holds what KsInitializeDriver put in the driver object. It is filled once in DriverEntryImpl,
// and the hooks call through it.
Saved saved;
RTL_OSVERSIONINFOW osVersion{};

// Looks the device up by its functional device object and hands the IRP to the next device in the
// stack. A device that is no longer listed, or has nothing below it, gets the IRP completed here
// with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS forward(PDEVICE_OBJECT device, PIRP irp) {
    // Each entry is read once: a removal may empty it meanwhile.
    void* found = deviceTable.find([&](void* entry) {
        return static_cast<PKSDEVICE>(entry)->FunctionalDeviceObject == device;
    });
    PDEVICE_OBJECT lower = found ? static_cast<PKSDEVICE>(found)->NextDeviceObject : nullptr;
    if (lower) {
        // The lower driver reuses the current stack location, so it sees the request parameters
        // unchanged.
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(lower, irp);
    }
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS dispatchHook(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // Major, minor and file are read before the IRP is passed on, because it may be completed and
    // freed by the time the trace below needs them.
    const UCHAR major = s->MajorFunction, minor = s->MinorFunction;
    PFILE_OBJECT file = s->FileObject;
    NTSTATUS status;
    // FileName.Length counts bytes, while forwardedName takes characters: a length of 12 means 6
    // characters.
    if (file && forwardedName(file->FileName.Buffer, file->FileName.Length / sizeof(char16_t))) {
        status = forward(device, irp);
    } else {
        status = saved.dispatch[major](device, irp);
    }
    if (!NT_SUCCESS(status) && tracing()) {
        trace("dispatch major " + std::to_string(major) + " minor " + std::to_string(minor) + " " +
              statusName(status));
    }
    return status;
}

NTSTATUS addDeviceHook(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
    return saved.addDevice ? saved.addDevice(driver, physical) : STATUS_INVALID_DEVICE_REQUEST;
}

void unloadHook(PDRIVER_OBJECT driver) {
    trace("unload");
    if (saved.unload) {
        saved.unload(driver);
    }
}

// Undoes Add. The object bag calls it when the device goes, and Add calls it itself when the bag
// refuses the item. The context was built by placement new in pool memory, so the destructor runs
// by hand before the memory is freed.
void freeDevice(PVOID item) {
    auto* d = static_cast<JxAvstreamAudioDevice*>(item);
    deviceTable.remove(d->device);  // an entry never outlives its device
    d->~JxAvstreamAudioDevice();
    ExFreePoolWithTag(d, kPoolTag);
}

NTSTATUS Add(PKSDEVICE device) {
    if (deviceTable.count() >= kMaxDevices) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(JxAvstreamAudioDevice), kPoolTag);
    if (!memory) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* d = new (memory) JxAvstreamAudioDevice;
    d->device = device;
    // The descriptors keep pointers into d->ranges, so the later ranges.adjust in PnpStart reaches
    // them without a rebuild.
    d->descriptors.build(d->ranges);
    KeInitializeEvent(&d->requestEvent, NotificationEvent, 0);
    d->usable = true;
    NTSTATUS status = deviceTable.add(device);
    if (!NT_SUCCESS(status)) {
        // The device has no table entry at this point, so the context is torn down directly and
        // not through freeDevice.
        d->~JxAvstreamAudioDevice();
        ExFreePoolWithTag(d, kPoolTag);
        return status;
    }
    // KS requires the device mutex to be held while an item is added to the device's object bag.
    KsAcquireDevice(device);
    status = KsAddItemToObjectBag(device->Bag, d, freeDevice);
    if (NT_SUCCESS(status)) {
        // The context is published only once the bag owns it, so audioDeviceOf does not return a
        // context that the failure path is about to free.
        device->Context = d;
    }
    KsReleaseDevice(device);
    if (!NT_SUCCESS(status)) {
        freeDevice(d);  // the table entry goes with it
    }
    return status;
}

NTSTATUS Start(PKSDEVICE device, PIRP, PVOID, PVOID) {
    JxAvstreamAudioDevice* d = audioDeviceOf(device);
    return d ? d->PnpStart() : STATUS_INVALID_DEVICE_STATE;
}

void Stop(PKSDEVICE device, PIRP) {
    if (JxAvstreamAudioDevice* d = audioDeviceOf(device)) {
        d->PnpStop();
    }
}

void SurpriseRemoval(PKSDEVICE device, PIRP) {
    trace("surprise removal");
    // The entry goes at once, so forward stops finding the device, while the context stays until
    // the bag frees it. freeDevice removes the same device again later, so remove has to accept
    // one that is no longer listed.
    deviceTable.remove(device);
    if (JxAvstreamAudioDevice* d = audioDeviceOf(device)) {
        d->usable = false;
    }
}

NTSTATUS QueryPower(PKSDEVICE, PIRP, ULONG, ULONG, ULONG, ULONG, ULONG) {
    trace("query power");
    return STATUS_SUCCESS;
}

void SetPower(PKSDEVICE, PIRP, ULONG to, ULONG from) {
    trace("set power " + std::to_string(from) + " to " + std::to_string(to));
}

const KSDEVICE_DISPATCH deviceDispatch{Add, Start, Stop, SurpriseRemoval, QueryPower, SetPower};
// No filter descriptors are listed here: PnpStart creates the factories itself, after the product
// id has set the channel counts and rates.
const KSDEVICE_DESCRIPTOR deviceDescriptor{&deviceDispatch, 0, nullptr, 0};


struct SyncContext {
    KEVENT* event;
};

NTSTATUS syncCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    // Once the event is set, sendSync may return and its stack frame with the context may be gone,
    // so nothing may touch the context after this call.
    KeSetEvent(static_cast<SyncContext*>(context)->event, 0, 0);
    return STATUS_MORE_PROCESSING_REQUIRED;  // the sender frees the IRP
}

}  // namespace

JxAvstreamAudioDevice* audioDeviceOf(PKSDEVICE device) {
    return device ? static_cast<JxAvstreamAudioDevice*>(device->Context) : nullptr;
}

ULONG osMajorVersion() { return osVersion.dwMajorVersion; }

// Sends one internal control request down and waits for its end. A caller may bring its own event;
// without one the device's requestEvent is used. Two requests must not overlap on the same event,
// since either completion would wake both waiters. The reply is copied to out only on success, and
// information gets the number of reply bytes, 0 on the early returns and on a timeout.
NTSTATUS JxAvstreamAudioDevice::sendSync(ULONG code, const void* in, ULONG inSize, void* out, ULONG outSize,
                                         ULONG_PTR* information, KEVENT* event) {
    KEVENT& waitEvent = event ? *event : requestEvent;
    if (information) {
        *information = 0;
    }
    PDEVICE_OBJECT lower = lowerDevice();
    if (!lower) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PIRP irp = IoBuildDeviceIoControlRequest(code, lower, const_cast<void*>(in), inSize, nullptr, 0, 1, nullptr,
                                             nullptr);
    if (!irp) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Output shares the system buffer: size it for the reply too.
    std::vector<uint8_t> system(std::max(inSize, outSize), 0);
    // With a 12-byte request and a 64-byte reply the buffer is 64 bytes: the request fills the
    // first 12 and the rest is zero.
    if (inSize) {
        memcpy(system.data(), in, inSize);
    }
    irp->SystemBuffer = system.empty() ? nullptr : system.data();
    // The IRP was built with an output length of 0, so the lower driver learns the reply size only
    // from this field.
    IoGetNextIrpStackLocation(irp)->DeviceIoControl.OutputBufferLength = outSize;
    // A notification event stays set after the previous request. It must be cleared before
    // IoCallDriver, because the completion routine may already run inside that call.
    KeClearEvent(&waitEvent);
    SyncContext context{&waitEvent};
    // The three flags ask for the routine on success, error and cancel. Without one of them, such
    // an ending would leave the wait below without its signal.
    IoSetCompletionRoutine(irp, syncCompletion, &context, 1, 1, 1);
    IoCallDriver(lower, irp);
    LARGE_INTEGER timeout;
    timeout.QuadPart = kSyncTimeout;
    NTSTATUS status = KeWaitForSingleObject(&waitEvent, Executive, KernelMode, 0, &timeout);
    if (status == STATUS_TIMEOUT) {
        // The request must not outlive this frame's buffers and event.
        IoCancelIrp(irp);
        KeWaitForSingleObject(&waitEvent, Executive, KernelMode, 0, nullptr);
        IoFreeIrp(irp);
        traceStatus("synchronous request timed out", STATUS_TIMEOUT);
        return STATUS_TIMEOUT;
    }
    status = irp->IoStatus.Status;
    // The count is capped at the caller's buffer: 80 reported bytes for a 64-byte reply give 64.
    // Status and count are both read before IoFreeIrp.
    const ULONG_PTR got = std::min<ULONG_PTR>(irp->IoStatus.Information, outSize);
    IoFreeIrp(irp);
    if (NT_SUCCESS(status) && out && got) {
        memcpy(out, system.data(), got);
    }
    if (information) {
        *information = got;
    }
    return status;
}

// Sends an internal control request without waiting. The completion routine has to decrement
// *outstanding, and the early error returns leave the count as it was.
NTSTATUS JxAvstreamAudioDevice::sendAsync(ULONG code, const void* in, ULONG inSize, KEVENT* event,
                                          IO_STATUS_BLOCK* iosb, PIO_COMPLETION_ROUTINE completion, PVOID context,
                                          LONG* outstanding, void* out, ULONG outSize) {
    PDEVICE_OBJECT lower = lowerDevice();
    if (!lower) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (event) {
        KeClearEvent(event);
    }
    PIRP irp = IoBuildDeviceIoControlRequest(code, lower, const_cast<void*>(in), inSize, out, outSize, 1, event, iosb);
    if (!irp) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    IoSetCompletionRoutine(irp, completion, context, 1, 1, 1);
    // The count goes up before the call because the completion routine may run, and decrement it,
    // before IoCallDriver returns.
    InterlockedIncrement(outstanding);
    return IoCallDriver(lower, irp);
}

// The header carries the size of the whole message, not just its own, followed by the message id.
NTSTATUS JxAvstreamAudioDevice::sendPinMessage(uint32_t id, uint32_t pinKind, KEVENT* event) {
    AvsmPinMessage m{{sizeof(AvsmPinMessage), id, 0}, pinKind};
    return sendSync(JX_IOCTL_MESSAGE, &m, sizeof m, nullptr, 0, nullptr, event);
}

NTSTATUS JxAvstreamAudioDevice::sendSetFormat(const PinFormat& f, uint32_t pinKind, KEVENT* event) {
    AvsmSetFormat m{{sizeof(AvsmSetFormat), AVSM_SET_FORMAT, 0}, f.bits, f.rate, pinKind, f.channels};
    return sendSync(JX_IOCTL_MESSAGE, &m, sizeof m, nullptr, 0, nullptr, event);
}

NTSTATUS JxAvstreamAudioDevice::sendMessage(const void* message, ULONG size, void* reply, ULONG replySize,
                                            ULONG_PTR* information) {
    return sendSync(JX_IOCTL_MESSAGE, message, size, reply, replySize, information);
}

// Brings the device up. The product id and shared buffer are asked for until a buffer has been
// obtained, while the ring addresses and filter factories are set up on each start that gets past
// the first check. A failed query is traced and the start goes on.
NTSTATUS JxAvstreamAudioDevice::PnpStart() {
    if (device->Started) {
        return STATUS_SUCCESS;
    }
    if (!sharedBuffer) {
        AvsmHeader pidRequest{sizeof(AvsmHeader), AVSM_GET_PID, 0};
        AvsmPidReply pid{};
        ULONG_PTR got = 0;
        NTSTATUS s = sendMessage(&pidRequest, sizeof pidRequest, &pid, sizeof pid, &got);
        if (NT_SUCCESS(s) && got < sizeof pid) {
            s = STATUS_INVALID_DEVICE_REQUEST;  // a short reply carries no product id
        }
        if (!NT_SUCCESS(s)) {
            traceStatus("AVSM_GET_PID", s);
        } else {
            productId = pid.productId;
            // Must come before the factories are created, since their descriptors point at these
            // ranges.
            ranges.adjust(productId);
            AvsmHeader bufferRequest{sizeof(AvsmHeader), AVSM_GET_SHARED_BUFFER, 0};
            AvsmSharedBufferReply buffer{};
            s = sendMessage(&bufferRequest, sizeof bufferRequest, &buffer, sizeof buffer, &got);
            if (NT_SUCCESS(s) && got >= sizeof buffer && buffer.address && buffer.bufferSize) {
                sharedBuffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffer.address));
                sharedBufferSize = buffer.bufferSize;
                writeRingHeaders(sharedBuffer, sharedBufferSize, productId);
            } else {
                traceStatus("AVSM_GET_SHARED_BUFFER", NT_SUCCESS(s) ? STATUS_UNSUCCESSFUL : s);
            }
        }
    }
    // Every start finds both headers again, a restart after a stop too.
    if (sharedBuffer && productChannels(productId).known) {
        const RingHeaders h = ringHeaderAddresses(sharedBuffer, sharedBufferSize);
        captureRing = h.capture;
        renderRing = h.render;
    }
    // KsCreateFilterFactory needs the device mutex held.
    KsAcquireDevice(device);
    traceFilterDescriptor("JxAvstreamAudioDevice::PnpStart() KsCreateFilterFactory(Audio Capture)", &descriptors.capture);
    // KSCREATE_ITEM_FREEONSTOP makes KS drop the factory when the device stops, which is why a
    // restart creates it again.
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, &descriptors.capture, u"GLOBAL", nullptr,
                                            KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    traceStatus("audio capture factory", status);
    traceFilterDescriptor("JxAvstreamAudioDevice::PnpStart() KsCreateFilterFactory(Audio Render)", &descriptors.render);
    status = KsCreateFilterFactory(device->FunctionalDeviceObject, &descriptors.render, u"AudioRender", nullptr,
                                   KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    if (productHasMidi(productId)) {
        NTSTATUS midi = KsCreateFilterFactory(device->FunctionalDeviceObject, &midiCaptureFilterDescriptor, u"MidiCapture",
                                              nullptr, KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
        traceStatus("MIDI capture factory", midi);
        status = KsCreateFilterFactory(device->FunctionalDeviceObject, &midiRenderFilterDescriptor, u"MidiRender", nullptr,
                                       KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    }
    KsReleaseDevice(device);
    return status;
}

void JxAvstreamAudioDevice::PnpStop() {
    trace("stop");
    // Only the ring pointers go. sharedBuffer and its size are kept, and PnpStart derives the
    // pointers from them again.
    captureRing = nullptr;
    renderRing = nullptr;
}

NTSTATUS DriverEntryImpl(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    deviceTable.clear();
    TraceDeviceDescriptor("DriverEntry() about to call KsInitializeDriver()", &deviceDescriptor);
    // KsInitializeDriver fills the dispatch table, AddDevice and DriverUnload, so it has to run
    // before these are saved and replaced. If it fails, no hook is installed.
    const NTSTATUS status = KsInitializeDriver(driver, registryPath, &deviceDescriptor);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) {
        saved.dispatch[i] = driver->MajorFunction[i];
        driver->MajorFunction[i] = dispatchHook;
    }
    saved.addDevice = driver->DriverExtension->AddDevice;
    saved.unload = driver->DriverUnload;
    driver->DriverExtension->AddDevice = addDeviceHook;
    driver->DriverUnload = unloadHook;
    osVersion = RTL_OSVERSIONINFOW{};
    // RtlGetVersion requires the structure size to be set beforehand. checkAudioFormat later
    // chooses its rules by the major version read here.
    osVersion.dwOSVersionInfoSize = sizeof osVersion;
    RtlGetVersion(&osVersion);
    return status;
}

}  // namespace avstream
