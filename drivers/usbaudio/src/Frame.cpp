/*
 * Connects the driver framework's callbacks to one device family object, chosen by product id when
 * the hardware is prepared and deleted when it is released. Power, control and file events are
 * forwarded to that object through the device context. A reference-counted user pool is mapped
 * into each process that opens the device by its reference name, and can outlive the hardware
 * while such a file is open. Calls that may overlap the release take a HardwareUse; the release
 * first bars new ones, then waits for the running ones before it tears anything down.
 */
#include "drivers/usbaudio/Frame.h"

#include <cstring>

#include "drivers/usbaudio/UsbDeviceBase.h"

namespace usbaudio {

// ---- user pool ----

UserPool* createUserPool(ULONG size) {
    // Header and memory are separate allocations, so a failure of the second has to give back the
    // first.
    auto* p = static_cast<UserPool*>(allocateZeroed(sizeof(UserPool)));
    if (!p) {
        return nullptr;
    }
    p->memory = static_cast<uint8_t*>(allocateZeroed(size));
    if (!p->memory) {
        freeAllocation(p);
        return nullptr;
    }
    p->size = size;
    // The first reference belongs to the creator and is dropped in EvtDeviceReleaseHardware.
    p->references = 1;
    return p;
}

void retainUserPool(UserPool* pool) {
    if (pool) {
        InterlockedIncrement(&pool->references);
    }
}

void releaseUserPool(UserPool* pool) {
    // The decrement is interlocked, so when the device and a closing file let go together exactly
    // one of them sees zero and frees the pool.
    if (pool && InterlockedDecrement(&pool->references) == 0) {
        freeAllocation(pool->memory);
        freeAllocation(pool);
    }
}

// ---- families ----

namespace {

// Static storage starts as null, so a kind that was never registered yields no factory and
// EvtDevicePrepareHardware fails for it.
FamilyFactory gFactories[static_cast<int>(FamilyKind::Count)];

}  // namespace

// Audio class 2 changes the answer for 0x5059 and 0x5167 alone, which are then left to no family.
// The ranges have gaps: 0x5067 lies between the two 0x50xx ranges and gives None, as does the 0
// that ReadProductId returns on failure.
FamilyKind selectFamily(uint16_t pid, bool usbAudio2) {
    if (pid == 0x4247 || pid == 0x424B) {
        return FamilyKind::Kasmo;
    }
    if (pid == 0x4246 || (pid >= 0x4248 && pid <= 0x424A)) {
        return FamilyKind::EightChannel;
    }
    if (pid >= 0x5061 && pid <= 0x5066) {
        return FamilyKind::StereoMessage;
    }
    if (pid >= 0x5068 && pid <= 0x5070) {
        return FamilyKind::SixteenBitStereo;
    }
    if (pid == 0x5059) {
        return usbAudio2 ? FamilyKind::None : FamilyKind::MessagePort;
    }
    if (pid == 0x5167) {
        return usbAudio2 ? FamilyKind::None : FamilyKind::StereoEndpointRate;
    }
    if (pid == 0x4241 || pid == 0x4242 || pid == 0x4244) {
        return FamilyKind::Recognised;
    }
    return FamilyKind::None;
}

void setFamilyFactory(FamilyKind kind, FamilyFactory factory) {
    // The index is not checked, so kind has to be below Count.
    gFactories[static_cast<int>(kind)] = factory;
}

FamilyFactory familyFactory(FamilyKind kind) {
    return gFactories[static_cast<int>(kind)];
}

// Walks the descriptors of a configuration by their length bytes until it meets an audio interface
// association of protocol 0x20 or higher. Audio class 1 uses protocol 0 and therefore does not
// match.
bool hasAudio2Association(const uint8_t* bytes, size_t length) {
    if (!bytes || length < 4) {
        return false;
    }
    // The total length is little-endian: bytes 0x3B, 0x01 give 0x013B, or 315. It is cut to what
    // was really read, since the device supplies this value.
    size_t total = static_cast<size_t>(bytes[2] | bytes[3] << 8);
    if (total > length) {
        total = length;
    }
    size_t at = 0;
    while (at + 2 <= total) {
        const uint8_t l = bytes[at];
        // A zero length would keep the walk on the same descriptor forever, and an overlong one
        // would lead past the buffer.
        if (l == 0 || at + l > total) {
            return false;
        }
        // Interface association: class, subclass and protocol at 4, 5, 6.
        if (bytes[at + 1] == 0x0B && l >= 8 && bytes[at + 4] == 1 && bytes[at + 5] == 0 && bytes[at + 6] >= 0x20) {
            return true;
        }
        at += l;
    }
    return false;
}

// ---- the hardware's users ----

namespace {

// Holds the family and the pools against the hardware release for one call;
// held() is false once the release has begun.
class HardwareUse {
public:
    // The releasing flag is tested and the user counted under one lock, so a call is either
    // counted before the release begins or refused.
    explicit HardwareUse(DEVICE_CONTEXT* dc) : dc_(dc) {
        if (!dc_) {
            return;
        }
        KIRQL irql;
        KeAcquireSpinLock(&dc_->hardwareLock, &irql);
        if (!dc_->hardwareReleasing) {
            held_ = true;
            // The first user in clears the idle event and the last one out sets it; users between
            // these two leave it alone.
            if (dc_->hardwareUsers++ == 0) {
                KeClearEvent(&dc_->hardwareIdle);
            }
        }
        KeReleaseSpinLock(&dc_->hardwareLock, irql);
    }
    ~HardwareUse() {
        if (!held_) {
            return;
        }
        KIRQL irql;
        KeAcquireSpinLock(&dc_->hardwareLock, &irql);
        if (--dc_->hardwareUsers == 0) {
            KeSetEvent(&dc_->hardwareIdle, 0, FALSE);
        }
        KeReleaseSpinLock(&dc_->hardwareLock, irql);
    }
    HardwareUse(const HardwareUse&) = delete;
    HardwareUse& operator=(const HardwareUse&) = delete;

    bool held() const { return held_; }
    // Null has two causes, a release under way and a device without a family, which held() tells
    // apart.
    UsbDeviceBase* family() const { return held_ ? dc_->family : nullptr; }

private:
    DEVICE_CONTEXT* dc_;
    bool held_ = false;
};

void setHardwareReleasing(DEVICE_CONTEXT* dc, bool releasing) {
    KIRQL irql;
    // Taking the lock that HardwareUse takes means that, once this returns with true, the user
    // count can only fall.
    KeAcquireSpinLock(&dc->hardwareLock, &irql);
    dc->hardwareReleasing = releasing ? TRUE : FALSE;
    KeReleaseSpinLock(&dc->hardwareLock, irql);
}

}  // namespace

// ---- driver ----

void EvtDriverContextCleanup(WDFOBJECT) {
    USBAUDIO_TRACE("driver cleanup\n");
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
    config.DriverPoolTag = kPoolTag;
    WDF_OBJECT_ATTRIBUTES a;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&a, GLOBAL_DATA);
    a.EvtCleanupCallback = EvtDriverContextCleanup;
    const NTSTATUS s = WdfDriverCreate(driverObject, registryPath, &a, &config, WDF_NO_HANDLE);
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("driver not created: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

// Everything set on init has to come before WdfDeviceCreate, which consumes it. The interface is
// created last, when the lock, the event and the queue that an opener's calls depend on exist.
NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDeviceD0Entry = EvtDeviceD0Entry;
    pnp.EvtDeviceD0Exit = EvtDeviceD0Exit;
    pnp.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
    pnp.EvtDeviceReleaseHardware = EvtDeviceReleaseHardware;
    pnp.EvtDeviceSurpriseRemoval = EvtDeviceSurpriseRemoval;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);

    WDF_OBJECT_ATTRIBUTES requestAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
    WdfDeviceInitSetRequestAttributes(init, &requestAttributes);

    WDF_FILEOBJECT_CONFIG files;
    WDF_FILEOBJECT_CONFIG_INIT(&files, EvtDeviceFileCreate, EvtFileClose, nullptr);
    // The framework is told to leave the file object's FsContext fields alone and find its own
    // object another way.
    files.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FILE_CONTEXT);
    WdfDeviceInitSetFileObjectConfig(init, &files, &fileAttributes);

    WdfDeviceInitSetIoType(init, WdfDeviceIoBuffered);
    WdfDeviceInitSetDeviceType(init, kDeviceType);
    WdfDeviceInitSetIoInCallerContextCallback(init, EvtIoInCallerContext);
    // Another driver in the stack owns the power policy; this one just follows the D0 entry and
    // exit calls.
    WdfDeviceInitSetPowerPolicyOwnership(init, FALSE);

    WDF_OBJECT_ATTRIBUTES deviceAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&deviceAttributes, DEVICE_CONTEXT);
    WDFDEVICE device = nullptr;
    NTSTATUS s = WdfDeviceCreate(&init, &deviceAttributes, &device);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    WDF_DEVICE_PNP_CAPABILITIES caps;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&caps);
    // Unplugging is normal for this device, so Windows shows no unsafe-removal warning.
    caps.SurpriseRemovalOK = WdfTrue;
    WdfDeviceSetPnpCapabilities(device, &caps);

    WDF_IO_QUEUE_CONFIG q;
    // Parallel dispatch means the family's control handlers can run at the same time and must do
    // their own locking.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&q, WdfIoQueueDispatchParallel);
    q.AllowZeroLengthRequests = FALSE;
    q.EvtIoDeviceControl = EvtIoDeviceControl;
    q.EvtIoInternalDeviceControl = EvtIoInternalDeviceControl;
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    KeInitializeSpinLock(&dc->hardwareLock);
    // The event starts signalled because there are no users yet; a release with no call in
    // progress then passes its wait at once.
    KeInitializeEvent(&dc->hardwareIdle, NotificationEvent, TRUE);
    s = WdfIoQueueCreate(device, &q, WDF_NO_OBJECT_ATTRIBUTES, &dc->queue);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // The reference string becomes part of the interface path and so of the name a file is opened
    // with. File open and close compare that name's length with kReferenceNameBytes, so the two
    // have to change together.
    static const WCHAR reference[] = u"VuvizuviviDevice";
    UNICODE_STRING r;
    RtlInitUnicodeString(&r, reference);
    return WdfDeviceCreateDeviceInterface(device, &UsbAudioDeviceInterface, &r);
}

// ---- hardware ----

uint16_t ReadProductId(WDFDEVICE device) {
    WDFUSBDEVICE usb = nullptr;
    const NTSTATUS s = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &usb);
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("no USB target for the product id: 0x%08x\n", static_cast<unsigned>(s));
        return 0;
    }
    USB_DEVICE_DESCRIPTOR d{};
    WdfUsbTargetDeviceGetDeviceDescriptor(usb, &d);
    // This USB target serves the one query and is deleted here.
    WdfObjectDelete(usb);
    return d.idProduct;
}

bool IsUsbAudio2Device(WDFDEVICE device) {
    WDFUSBDEVICE usb = nullptr;
    if (!NT_SUCCESS(WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &usb))) {
        return false;
    }
    bool answer = false;
    USB_DEVICE_DESCRIPTOR d{};
    WdfUsbTargetDeviceGetDeviceDescriptor(usb, &d);
    USHORT size = 0;
    // The class triple 0xEF, 2, 1 announces interface associations; without it the configuration
    // is not fetched. Asking with a null buffer is expected to fail with STATUS_BUFFER_TOO_SMALL
    // and deliver the size.
    if (d.bDeviceClass == 0xEF && d.bDeviceSubClass == 2 && d.bDeviceProtocol == 1 &&
        WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, nullptr, &size) == STATUS_BUFFER_TOO_SMALL && size != 0) {
        WDF_OBJECT_ATTRIBUTES a;
        WDF_OBJECT_ATTRIBUTES_INIT(&a);
        a.ParentObject = usb;
        WDFMEMORY memory = nullptr;
        void* buffer = nullptr;
        if (NT_SUCCESS(WdfMemoryCreate(&a, NonPagedPool, kPoolTag, size, &memory, &buffer))) {
            if (NT_SUCCESS(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, buffer, &size))) {
                answer = hasAudio2Association(static_cast<uint8_t*>(buffer), size);
            }
            WdfObjectDelete(memory);
        }
    }
    WdfObjectDelete(usb);
    return answer;
}

// Sets up pools first and the family second, since the factory and prepareHardware receive a
// device whose context already holds the pools. On failure nothing is freed here;
// EvtDeviceReleaseHardware frees whatever is present.
NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    if (!dc) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // An earlier release leaves the flag set, and without this reset each HardwareUse after a
    // restart would be refused.
    setHardwareReleasing(dc, false);
    dc->avstreamPoolSize = kAvstreamPoolSize;
    dc->avstreamPool = static_cast<uint8_t*>(allocateZeroed(kAvstreamPoolSize));
    dc->userPoolSize = kUserPoolSize;
    dc->userPoolRef = createUserPool(kUserPoolSize);
    dc->userPool = dc->userPoolRef ? dc->userPoolRef->memory : nullptr;
    if (!dc->avstreamPool || !dc->userPool) {
        dc->avstreamPoolSize = 0;
        dc->userPoolSize = 0;
        return STATUS_NO_MEMORY;
    }
    // The timing ring starts the user pool and the shared region follows at a fixed offset.
    // EvtDeviceFileCreate applies the same offset to the user mapping, so both views agree.
    dc->timingRing = dc->userPool;
    dc->sharedRegion = dc->userPool + kSharedRegionOffset;

    const uint16_t pid = ReadProductId(device);
    const bool uac2 = IsUsbAudio2Device(device);
    const FamilyKind kind = selectFamily(pid, uac2);
    USBAUDIO_TRACE("product id 0x%04x, audio class 2 %d, family %d\n", pid, uac2 ? 1 : 0, static_cast<int>(kind));
    const FamilyFactory make = familyFactory(kind);
    dc->family = make ? make(device) : nullptr;
    // A product with no registered factory and a family that could not be built both end here.
    if (!dc->family) {
        return STATUS_NO_MEMORY;
    }
    return dc->family->prepareHardware();
}

NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST) {
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    // The flag has to be set before the wait. In the other order a new call could enter after the
    // wait and use a family that is being deleted.
    setHardwareReleasing(dc, true);
    KeWaitForSingleObject(&dc->hardwareIdle, Executive, KernelMode, FALSE, nullptr);
    if (dc->family) {
        delete dc->family;
        dc->family = nullptr;
    }
    // The user pool stays while an opener still maps it.
    releaseUserPool(dc->userPoolRef);
    // The device's pointers go even if the pool itself lives on; the next prepare creates a new
    // pool, while open files keep the old one through their own reference.
    dc->userPoolRef = nullptr;
    dc->userPool = nullptr;
    dc->timingRing = nullptr;
    dc->sharedRegion = nullptr;
    dc->channelStates = nullptr;
    freeAllocation(dc->avstreamPool);
    dc->avstreamPool = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous) {
    USBAUDIO_TRACE("D0 entry from %s\n", PowerStateName(previous));
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    // Without a family there is nothing to power up, and the transition is reported as successful.
    return dc->family ? dc->family->d0Entry(previous) : STATUS_SUCCESS;
}

NTSTATUS EvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target) {
    USBAUDIO_TRACE("D0 exit to %s\n", PowerStateName(target));
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    return dc->family ? dc->family->d0Exit(target) : STATUS_SUCCESS;
}

void EvtDeviceSurpriseRemoval(WDFDEVICE device) {
    USBAUDIO_TRACE("surprise removal\n");
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    if (dc->family) {
        dc->family->surpriseRemoval();
    }
}

// ---- I/O ----

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength, ULONG code) {
    // The queue has the framework's default power management, which holds requests back outside
    // D0. EvtIoInCallerContext runs ahead of that queue and takes a HardwareUse instead. A request
    // passed to the family is the family's to complete.
    DEVICE_CONTEXT* dc = GetDeviceContext(WdfIoQueueGetDevice(queue));
    if (dc && dc->family) {
        dc->family->ioDeviceControl(queue, request, outputLength, inputLength, code);
    } else {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

void EvtIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength,
                                ULONG code) {
    DEVICE_CONTEXT* dc = GetDeviceContext(WdfIoQueueGetDevice(queue));
    if (dc && dc->family) {
        dc->family->ioInternalDeviceControl(queue, request, outputLength, inputLength, code);
    } else {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Runs in the requesting thread before the request is queued, which gives the family a chance to
// work in the caller's address space.
void EvtIoInCallerContext(WDFDEVICE device, WDFREQUEST request) {
    {
        // The inner scope ends the use before the request is queued, so a release never waits on
        // the queueing.
        const HardwareUse use(GetDeviceContext(device));
        if (use.family()) {
            use.family()->ioInCallerContext(device, request);
        }
    }
    // The request is queued even when no family saw it; the queue's handlers then answer it. If
    // queueing fails, the request is still owned here and must be completed.
    const NTSTATUS s = WdfDeviceEnqueueRequest(device, request);
    if (!NT_SUCCESS(s)) {
        WdfRequestComplete(request, s);
    }
}

void EvtDeviceFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject) {
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    FILE_CONTEXT* fc = GetFileContext(fileObject);
    PUNICODE_STRING name = WdfFileObjectGetFileName(fileObject);
    // The use spans the whole mapping step, so the pool cannot be released between the test of
    // userPoolRef and the retain below.
    const HardwareUse use(dc);
    if (use.held() && name && name->Length == kReferenceNameBytes) {
        if (use.family()) {
            use.family()->fileOpened(fc);
        }
        // The family is told first; the pool is mapped only if the file context has no MDL by
        // then.
        if (!fc->mdl && dc->userPoolRef) {
            fc->mdl = IoAllocateMdl(dc->userPool, dc->userPoolSize, FALSE, FALSE, nullptr);
            if (!fc->mdl) {
                USBAUDIO_TRACE("no MDL for the user pool\n");
            } else {
                MmBuildMdlForNonPagedPool(fc->mdl);
                // A user-mode mapping lands in the current process, so this has to run in the
                // opener's context.
                fc->userMapping = static_cast<uint8_t*>(
                    MmMapLockedPagesSpecifyCache(fc->mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
                if (fc->userMapping) {
                    fc->mappedLength = MmGetMdlByteCount(fc->mdl);
                    fc->userTimingRing = fc->userMapping;
                    fc->userSharedRegion = fc->userMapping + kSharedRegionOffset;
                    // The file takes its own reference, which keeps the mapped pages allocated
                    // until EvtFileClose even if the device is released earlier.
                    fc->pool = dc->userPoolRef;
                    retainUserPool(fc->pool);
                } else {
                    USBAUDIO_TRACE("user pool not mapped\n");
                    IoFreeMdl(fc->mdl);
                    fc->mdl = nullptr;
                }
            }
        }
    }
    // A file opened under another name, or during a release, still opens; it just gets no mapping.
    WdfRequestComplete(request, STATUS_SUCCESS);
}

void EvtFileClose(WDFFILEOBJECT fileObject) {
    if (!fileObject) {
        USBAUDIO_TRACE("close without a file object\n");
        return;
    }
    FILE_CONTEXT* fc = GetFileContext(fileObject);
    DEVICE_CONTEXT* dc = GetDeviceContext(WdfFileObjectGetDevice(fileObject));
    PUNICODE_STRING name = WdfFileObjectGetFileName(fileObject);
    if (!name || name->Length != kReferenceNameBytes) {
        return;
    }
    {
        // The family hears of the close while the mapping still exists, and is left out if the
        // hardware is already going.
        const HardwareUse use(dc);
        if (use.family()) {
            use.family()->fileClosed(fc);
        }
    }
    // Order matters: the mapping goes first, then the MDL that describes it, and the pool
    // reference last. Dropping the reference earlier could free pages that the process still has
    // mapped. No HardwareUse is needed, as the file's reference keeps the pool.
    if (fc->userMapping && fc->mdl) {
        MmUnmapLockedPages(fc->userMapping, fc->mdl);
        fc->userMapping = nullptr;
        fc->userTimingRing = nullptr;
        fc->userSharedRegion = nullptr;
        IoFreeMdl(fc->mdl);
        fc->mdl = nullptr;
        fc->mappedLength = 0;
        releaseUserPool(fc->pool);
        fc->pool = nullptr;
    }
}

}  // namespace usbaudio
