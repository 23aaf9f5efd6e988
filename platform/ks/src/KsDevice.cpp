// AVStream's device side and the host that plays the system around it.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "KsInternal.h"
#include "platform/kernel/Kernel.h"

namespace platform::ks {

namespace {

std::atomic<ULONG> osMajor{10}, osMinor{0}, osBuild{19045};

constexpr uint32_t kLowerMagic = 0x4C4F5752;  // marks a lower device object

struct LowerObject {
    uint32_t magic = kLowerMagic;
    std::shared_ptr<LowerDevice> device;
};

struct BagItem {
    PVOID item;
    PFNKSFREE free;
};

struct Factory {
    std::string reference;
    const KSFILTER_DESCRIPTOR* descriptor;
    ULONG flags;
};

struct FileContext {
    const Factory* factory = nullptr;
};

struct DeviceState;

struct DriverState {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    const KSDEVICE_DESCRIPTOR* descriptor = nullptr;
};

struct DeviceState {
    KSDEVICE ks{};
    DEVICE_OBJECT fdo{};
    DEVICE_OBJECT pdo{};
    DEVICE_OBJECT lower{};
    LowerObject lowerObject;
    std::recursive_mutex acquire;
    std::mutex bagMutex;
    std::vector<BagItem> bag;
    std::mutex factoryMutex;
    std::vector<std::unique_ptr<Factory>> factories;
};

DeviceState* stateOf(PKSDEVICE device) { return reinterpret_cast<DeviceState*>(device->Bag); }

DeviceState* stateOfFdo(PDEVICE_OBJECT fdo) {
    return fdo ? static_cast<DeviceState*>(fdo->HostData) : nullptr;
}

std::string narrow(PCWSTR text) {
    std::string out;
    for (; text && *text; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

bool sameName(const std::u16string& name, const std::string& reference) {
    // A factory's file name is '\' followed by its reference string.
    if (name.size() < reference.size() + 1 || name[0] != u'\\') {
        return false;
    }
    for (size_t i = 0; i < reference.size(); ++i) {
        if (tolower(static_cast<int>(name[i + 1])) != tolower(static_cast<int>(reference[i]))) {
            return false;
        }
    }
    return name.size() == reference.size() + 1 || name[reference.size() + 1] == u'\\';
}

// AVStream's own dispatch, which the driver may hook: creates open filters
// by reference string; everything else on a filter is not served yet.
NTSTATUS ksDispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    DeviceState* d = stateOfFdo(device);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    switch (s->MajorFunction) {
        case IRP_MJ_CREATE: {
            status = STATUS_OBJECT_NAME_NOT_FOUND;
            if (d && s->FileObject) {
                std::u16string name(s->FileObject->FileName.Buffer,
                                    s->FileObject->FileName.Length / sizeof(char16_t));
                std::lock_guard<std::mutex> hold(d->factoryMutex);
                for (const auto& f : d->factories) {
                    if (sameName(name, f->reference)) {
                        s->FileObject->FsContext = new FileContext{f.get()};
                        status = STATUS_SUCCESS;
                        break;
                    }
                }
            }
            break;
        }
        case IRP_MJ_CLEANUP:
            status = STATUS_SUCCESS;
            break;
        case IRP_MJ_CLOSE:
            if (s->FileObject) {
                delete static_cast<FileContext*>(s->FileObject->FsContext);
                s->FileObject->FsContext = nullptr;
            }
            status = STATUS_SUCCESS;
            break;
        case IRP_MJ_DEVICE_CONTROL:
            status = STATUS_NOT_FOUND;  // no property sets are served yet
            break;
        default:
            break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS ksAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT) { return STATUS_SUCCESS; }

}  // namespace

LowerDevice* lowerOf(PDEVICE_OBJECT device) {
    auto* o = device ? static_cast<LowerObject*>(device->HostData) : nullptr;
    return o && device->DriverObject == nullptr && o->magic == kLowerMagic ? o->device.get() : nullptr;
}

OsVersion osVersion() { return {osMajor.load(), osMinor.load(), osBuild.load()}; }

void setOsVersionForTesting(ULONG major, ULONG minor, ULONG build) {
    osMajor = major;
    osMinor = minor;
    osBuild = build;
}

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driver, PCUNICODE_STRING, const KSDEVICE_DESCRIPTOR* descriptor) {
    if (!driver || !driver->HostData) {
        return STATUS_INVALID_PARAMETER;
    }
    static_cast<DriverState*>(driver->HostData)->descriptor = descriptor;
    for (auto& entry : driver->MajorFunction) {
        entry = ksDispatch;
    }
    driver->DriverExtension->AddDevice = ksAddDevice;
    driver->DriverUnload = nullptr;
    return STATUS_SUCCESS;
}

void KsAcquireDevice(PKSDEVICE device) { stateOf(device)->acquire.lock(); }

void KsReleaseDevice(PKSDEVICE device) { stateOf(device)->acquire.unlock(); }

NTSTATUS KsAddItemToObjectBag(PVOID bag, PVOID item, PFNKSFREE free) {
    auto* d = static_cast<DeviceState*>(bag);
    if (!d || !item) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(d->bagMutex);
    d->bag.push_back({item, free});
    return STATUS_SUCCESS;
}

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT fdo) {
    DeviceState* d = stateOfFdo(fdo);
    return d ? &d->ks : nullptr;
}

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT fdo, const KSFILTER_DESCRIPTOR* descriptor, PCWSTR reference, PVOID,
                               ULONG flags, PVOID, PVOID, PVOID* factory) {
    DeviceState* d = stateOfFdo(fdo);
    if (!d || !descriptor || !reference) {
        return STATUS_INVALID_PARAMETER;
    }
    auto f = std::make_unique<Factory>(Factory{narrow(reference), descriptor, flags});
    std::lock_guard<std::mutex> hold(d->factoryMutex);
    if (factory) {
        *factory = f.get();
    }
    d->factories.push_back(std::move(f));
    return STATUS_SUCCESS;
}

// ---- the host ---------------------------------------------------------

struct KsHost::State {
    void* library = nullptr;
    DriverState driver;
    std::mutex mutex;
    std::vector<std::unique_ptr<DeviceState>> devices;
};

KsHost::KsHost() : state_(std::make_unique<State>()) {}

KsHost::~KsHost() {
    if (loaded()) {
        unload();
    }
}

bool KsHost::loaded() const { return state_->library != nullptr; }

NTSTATUS KsHost::load(const std::string& libraryPath) {
    if (loaded()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "driver library not loaded: %s\n", dlerror());
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PFN_KS_DRIVER_ENTRY>(dlsym(library, "DriverEntry"));
    if (!entry) {
        dlclose(library);
        return STATUS_INVALID_PARAMETER;
    }
    DriverState& d = state_->driver;
    d = DriverState{};
    d.object.DriverExtension = &d.extension;
    d.object.HostData = &d;
    static WCHAR path[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KasmoAvstream";
    UNICODE_STRING registry{static_cast<USHORT>((sizeof path) - 2), static_cast<USHORT>(sizeof path), path};
    const NTSTATUS status = entry(&d.object, &registry);
    if (!NT_SUCCESS(status)) {
        dlclose(library);
        return status;
    }
    state_->library = library;
    return STATUS_SUCCESS;
}

NTSTATUS KsHost::addDevice(std::shared_ptr<LowerDevice> lower, PKSDEVICE* device) {
    DriverState& drv = state_->driver;
    if (!loaded() || !drv.descriptor) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto d = std::make_unique<DeviceState>();
    d->lowerObject.device = std::move(lower);
    d->lower.HostData = &d->lowerObject;
    d->lower.StackSize = 1;
    d->fdo.DriverObject = &drv.object;
    d->fdo.HostData = d.get();
    d->fdo.StackSize = 2;
    d->pdo.StackSize = 1;
    d->ks.Descriptor = drv.descriptor;
    d->ks.Bag = d.get();
    d->ks.FunctionalDeviceObject = &d->fdo;
    d->ks.PhysicalDeviceObject = &d->pdo;
    d->ks.NextDeviceObject = d->lowerObject.device ? &d->lower : nullptr;
    // The add-device routine as hooked by the driver; AVStream's own then
    // calls the descriptor's Add.
    NTSTATUS status = STATUS_SUCCESS;
    if (drv.extension.AddDevice) {
        status = drv.extension.AddDevice(&drv.object, &d->pdo);
    }
    if (NT_SUCCESS(status) && drv.descriptor->Dispatch && drv.descriptor->Dispatch->Add) {
        status = drv.descriptor->Dispatch->Add(&d->ks);
    }
    if (!NT_SUCCESS(status)) {
        for (auto& item : d->bag) {
            if (item.free) item.free(item.item);
        }
        return status;
    }
    if (device) {
        *device = &d->ks;
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->devices.push_back(std::move(d));
    return STATUS_SUCCESS;
}

NTSTATUS KsHost::start(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch && dispatch->Start) {
        status = dispatch->Start(device, nullptr, nullptr, nullptr);
    }
    if (NT_SUCCESS(status)) {
        device->Started = 1;
    }
    return status;
}

void KsHost::stop(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    if (dispatch && dispatch->Stop) {
        dispatch->Stop(device, nullptr);
    }
    device->Started = 0;
    DeviceState* d = stateOf(device);
    std::lock_guard<std::mutex> hold(d->factoryMutex);
    std::erase_if(d->factories, [](const auto& f) { return (f->flags & KSCREATE_ITEM_FREEONSTOP) != 0; });
}

void KsHost::surpriseRemoval(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    if (dispatch && dispatch->SurpriseRemoval) {
        dispatch->SurpriseRemoval(device, nullptr);
    }
}

void KsHost::removeDevice(PKSDEVICE device) {
    std::unique_ptr<DeviceState> d;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        auto it = std::find_if(state_->devices.begin(), state_->devices.end(),
                               [&](const auto& s) { return &s->ks == device; });
        if (it == state_->devices.end()) {
            return;
        }
        d = std::move(*it);
        state_->devices.erase(it);
    }
    if (device->Started) {
        stop(device);
    }
    // Freed in reverse order of adding.
    for (auto it = d->bag.rbegin(); it != d->bag.rend(); ++it) {
        if (it->free) it->free(it->item);
    }
}

NTSTATUS KsHost::queryPower(PKSDEVICE device, ULONG deviceTo) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    return dispatch && dispatch->QueryPower
               ? dispatch->QueryPower(device, nullptr, deviceTo, device->DevicePowerState, 0, 0, 0)
               : STATUS_SUCCESS;
}

void KsHost::setPower(PKSDEVICE device, ULONG to, ULONG from) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    if (dispatch && dispatch->SetPower) {
        dispatch->SetPower(device, nullptr, to, from);
    }
    device->DevicePowerState = to;
}

std::vector<std::string> KsHost::factories(PKSDEVICE device) const {
    DeviceState* d = stateOf(device);
    std::lock_guard<std::mutex> hold(d->factoryMutex);
    std::vector<std::string> out;
    for (const auto& f : d->factories) {
        out.push_back(f->reference);
    }
    return out;
}

namespace {

// Sends one IRP at the top of the stack and waits for it on the clock.
NTSTATUS sendTop(PKSDEVICE device, UCHAR major, PFILE_OBJECT file, ULONG code, const void* in, ULONG inSize,
                 void* out, ULONG outSize, ULONG_PTR* information) {
    PDEVICE_OBJECT fdo = device->FunctionalDeviceObject;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, 0);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, fdo, const_cast<void*>(in), inSize, out, outSize, 0, &done, &iosb);
    if (!irp) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    IoCallDriver(fdo, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, 0, nullptr);
    if (information) {
        *information = iosb.Information;
    }
    return iosb.Status;
}

}  // namespace

NTSTATUS KsHost::create(PKSDEVICE device, const std::u16string& fileName, PFILE_OBJECT* file) {
    auto* f = new FILE_OBJECT{};
    auto* name = new std::u16string(fileName);
    f->FileName = UNICODE_STRING{static_cast<USHORT>(name->size() * 2), static_cast<USHORT>(name->size() * 2),
                                 name->empty() ? nullptr : name->data()};
    f->FsContext2 = name;
    const NTSTATUS status = sendTop(device, IRP_MJ_CREATE, f, 0, nullptr, 0, nullptr, 0, nullptr);
    if (!NT_SUCCESS(status)) {
        delete name;
        delete f;
        return status;
    }
    *file = f;
    return status;
}

NTSTATUS KsHost::deviceControl(PKSDEVICE device, PFILE_OBJECT file, ULONG code, const void* in, ULONG inSize,
                               void* out, ULONG outSize, ULONG_PTR* information) {
    return sendTop(device, IRP_MJ_DEVICE_CONTROL, file, code, in, inSize, out, outSize, information);
}

NTSTATUS KsHost::close(PKSDEVICE device, PFILE_OBJECT file) {
    sendTop(device, IRP_MJ_CLEANUP, file, 0, nullptr, 0, nullptr, 0, nullptr);
    const NTSTATUS status = sendTop(device, IRP_MJ_CLOSE, file, 0, nullptr, 0, nullptr, 0, nullptr);
    delete static_cast<std::u16string*>(file->FsContext2);
    delete file;
    return status;
}

void KsHost::unload() {
    if (!loaded()) {
        return;
    }
    std::vector<PKSDEVICE> devices;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        for (auto& d : state_->devices) devices.push_back(&d->ks);
    }
    for (PKSDEVICE d : devices) {
        removeDevice(d);
    }
    if (state_->driver.object.DriverUnload) {
        state_->driver.object.DriverUnload(&state_->driver.object);
    }
    dlclose(state_->library);
    state_->library = nullptr;
}

}  // namespace platform::ks
