// AVStream's device side and the host that plays the system around it.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/deviceio/DeviceIo.h"

#include "KsInternal.h"
#include "platform/kernel/Kernel.h"

namespace platform::ks {

namespace {

std::atomic<ULONG> osMajor{10}, osMinor{0}, osBuild{19045};

constexpr uint32_t kLowerMagic = 0x4C4F5752;  // marks a lower device object

// Hangs on the lower device object's HostData, a field that on a functional device object points
// to a DeviceState instead; lowerOf tells the two apart.
struct LowerObject {
    uint32_t magic = kLowerMagic;
    std::shared_ptr<LowerDevice> device;
};

// The driver object's HostData points back here, which is how KsInitializeDriver finds where to
// keep the descriptor.
struct DriverState {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    const KSDEVICE_DESCRIPTOR* descriptor = nullptr;
};

// Keeps the low 8 bits of each unit, so it suits ASCII reference strings; a null text gives an
// empty string.
std::string narrow(PCWSTR text) {
    std::string out;
    for (; text && *text; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

// Compares without regard to case and ends at a separator: for reference "Wave", both "\wave" and
// "\Wave\x" match, while "\Wave2" does not, because the unit after the reference is neither the
// end nor a backslash.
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

}  // namespace

// The driver holds pointers to ks, fdo and bag inside this object, so it must keep its address;
// KsHost holds it by unique_ptr for that. HostData in both ks and fdo leads back here.
struct DeviceState {
    KSDEVICE ks{};
    DEVICE_OBJECT fdo{};
    DEVICE_OBJECT pdo{};
    DEVICE_OBJECT lower{};
    LowerObject lowerObject;
    // Recursive, so a thread that holds the device may acquire it again, provided it releases it
    // as many times.
    std::recursive_mutex acquire;
    ObjectBag bag;
    std::mutex factoryMutex;
    std::vector<std::unique_ptr<Factory>> factories;
    std::mutex filtersMutex;
    // Weak references: the list lets setPower reach open filters' pins without keeping a closed
    // filter alive.
    std::vector<std::weak_ptr<FilterState>> filters;
    std::string instanceId;
    KsHost* host = nullptr;
};

DeviceState* deviceStateOf(PKSDEVICE device) { return device ? static_cast<DeviceState*>(device->HostData) : nullptr; }

KSDEVICE* ksDeviceOf(DeviceState* device) { return device ? &device->ks : nullptr; }

// HostData is cast unchecked, so pass only functional device objects set up by addDevice; the
// lower object's HostData has another type.
DeviceState* deviceStateOfFdo(PDEVICE_OBJECT fdo) { return fdo ? static_cast<DeviceState*>(fdo->HostData) : nullptr; }

// Frees in reverse order of adding, so later items go before those they may build on. The list is
// swapped out first, because a free routine that calls back into the bag would otherwise lock the
// mutex twice.
void ObjectBag::freeAll() {
    std::vector<BagItem> taken;
    {
        std::lock_guard<std::mutex> hold(mutex);
        taken.swap(items);
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (it->free) it->free(it->item);
    }
}

// Expired entries are dropped here, which keeps the list from growing as filters open and close.
void registerFilter(DeviceState* device, const std::shared_ptr<FilterState>& filter) {
    std::lock_guard<std::mutex> hold(device->filtersMutex);
    std::erase_if(device->filters, [](const auto& f) { return f.expired(); });
    device->filters.push_back(filter);
}

// Returns shared references, so callers can call into the driver with no lock held and the pins
// stay alive. Locks are taken in the order filtersMutex, then pinsMutex.
std::vector<std::shared_ptr<PinState>> pinsOf(DeviceState* device) {
    std::vector<std::shared_ptr<PinState>> out;
    std::lock_guard<std::mutex> hold(device->filtersMutex);
    for (const auto& weak : device->filters) {
        if (auto f = weak.lock()) {
            std::lock_guard<std::mutex> pins(f->pinsMutex);
            out.insert(out.end(), f->pins.begin(), f->pins.end());
        }
    }
    return out;
}

namespace {

// AVStream's own dispatch, which the driver may hook: creates filters by
// reference string and pins on an open filter; property requests go to the
// filter's or pin's automation tables.
NTSTATUS ksDispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    DeviceState* d = deviceStateOfFdo(device);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    auto* context = s->FileObject ? static_cast<KsFileContext*>(s->FileObject->FsContext) : nullptr;
    switch (s->MajorFunction) {
        case IRP_MJ_CREATE: {
            status = STATUS_OBJECT_NAME_NOT_FOUND;
            PFILE_OBJECT related = s->FileObject ? s->FileObject->RelatedFileObject : nullptr;
            auto* parent = related ? static_cast<KsFileContext*>(related->FsContext) : nullptr;
            // The related file object decides what a create makes: an open filter as parent gives
            // a pin. A pin as parent fits neither branch, and the create fails with
            // STATUS_OBJECT_NAME_NOT_FOUND.
            if (parent && parent->filter && !parent->pin) {
                status = createPin(irp, s->FileObject, parent);
            } else if (d && s->FileObject && !related) {
                std::u16string name(s->FileObject->FileName.Buffer ? s->FileObject->FileName.Buffer : u"",
                                    s->FileObject->FileName.Length / sizeof(char16_t));
                const Factory* factory = nullptr;
                {
                    std::lock_guard<std::mutex> hold(d->factoryMutex);
                    for (const auto& f : d->factories) {
                        if (sameName(name, f->reference)) {
                            factory = f.get();
                            break;
                        }
                    }
                }
                if (factory) {
                    status = createFilter(d, *factory, irp, s->FileObject);
                }
            }
            break;
        }
        // Nothing is torn down at cleanup; the object goes at close.
        case IRP_MJ_CLEANUP:
            status = STATUS_SUCCESS;
            break;
        case IRP_MJ_CLOSE:
            if (s->FileObject) {
                closeObject(irp, s->FileObject);
            }
            status = STATUS_SUCCESS;
            break;
        case IRP_MJ_DEVICE_CONTROL:
            status = context ? objectDeviceControl(irp, context) : STATUS_INVALID_DEVICE_REQUEST;
            break;
        default:
            break;
    }
    irp->IoStatus.Status = status;
    // STATUS_BUFFER_OVERFLOW does not pass NT_SUCCESS, but its Information carries a byte count
    // the caller needs, so it is kept.
    if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
        irp->IoStatus.Information = 0;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Has nothing to do itself: KsHost::addDevice calls the descriptor's Add afterwards. A driver that
// hooks AddDevice can save this entry and chain to it.
NTSTATUS ksAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT) { return STATUS_SUCCESS; }

// Opens of a published filter interface enter at the top of the stack.
class FilterEndpoint : public deviceio::Endpoint {
public:
    FilterEndpoint(KsHost& host, PKSDEVICE device, std::string reference)
        : host_(host), device_(device), reference_(std::move(reference)) {}
    NTSTATUS open(const std::u16string& fileName, std::unique_ptr<deviceio::OpenFile>* file) override;

private:
    KsHost& host_;
    PKSDEVICE device_;
    std::string reference_;
};

// Rebuilds the name that ksDispatch expects: reference "Wave" and file name "\x" give "\Wave\x",
// which sameName matches to the factory.
NTSTATUS FilterEndpoint::open(const std::u16string& fileName, std::unique_ptr<deviceio::OpenFile>* file) {
    std::u16string name = u"\\";
    name.append(reference_.begin(), reference_.end());
    name += fileName;
    PFILE_OBJECT f = nullptr;
    const NTSTATUS status = host_.create(device_, name, &f);
    if (NT_SUCCESS(status)) {
        *file = std::make_unique<KsHostFile>(host_, device_, f);
    }
    return status;
}

void publishFactory(DeviceState* d, Factory& f) {
    // Without an instance id there is no path to build, so the factory exists but has no
    // interface.
    if (d->instanceId.empty() || !d->host) {
        return;
    }
    auto endpoint = std::make_shared<FilterEndpoint>(*d->host, &d->ks, f.reference);
    for (ULONG i = 0; i < f.descriptor->CategoriesCount; ++i) {
        const GUID& category = f.descriptor->Categories[i];
        const std::string path = deviceio::makeInterfacePath(d->instanceId, category, f.reference);
        deviceio::addInterface({category, path, d->instanceId}, endpoint);
        // Remembered so that unpublishFactory can withdraw exactly these paths.
        f.interfacePaths.push_back(path);
    }
}

void unpublishFactory(Factory& f) {
    for (const auto& path : f.interfacePaths) {
        deviceio::removeInterface(path);
    }
    // Cleared so that a second call finds nothing to remove.
    f.interfacePaths.clear();
}

}  // namespace

// The DriverObject test must come before the magic is read: a functional device object has a
// driver, and its HostData is no LowerObject. Returns null for anything but a lower object; the
// pointer is borrowed from it.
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

// Called from the driver's entry routine, after load has set HostData. The driver may replace
// dispatch entries or AddDevice once this returns; doing so earlier would be overwritten. The
// descriptor is kept by pointer, so it must stay in place while the driver is loaded.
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

// The device must not be null, and the release must come from the thread that acquired it.
void KsAcquireDevice(PKSDEVICE device) { deviceStateOf(device)->acquire.lock(); }

void KsReleaseDevice(PKSDEVICE device) { deviceStateOf(device)->acquire.unlock(); }

// A null free routine is accepted, and the bag then just forgets the item. Duplicates are not
// merged: an item added twice is held twice and needs two removals.
NTSTATUS KsAddItemToObjectBag(PVOID bag, PVOID item, PFNKSFREE free) {
    auto* b = static_cast<ObjectBag*>(bag);
    if (!b || b->magic != ObjectBag::kMagic || !item) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(b->mutex);
    b->items.push_back({item, free});
    return STATUS_SUCCESS;
}

NTSTATUS KsRemoveItemFromObjectBag(PVOID bag, PVOID item, BOOLEAN free) {
    auto* b = static_cast<ObjectBag*>(bag);
    if (!b || b->magic != ObjectBag::kMagic || !item) {
        return STATUS_INVALID_PARAMETER;
    }
    BagItem found{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> hold(b->mutex);
        auto it = std::find_if(b->items.begin(), b->items.end(), [&](const BagItem& i) { return i.item == item; });
        if (it == b->items.end()) {
            return STATUS_NOT_FOUND;
        }
        // Copied out before the erase, so that the free routine can run after the lock is dropped
        // and may use the bag itself.
        found = *it;
        b->items.erase(it);
    }
    if (free && found.free) {
        found.free(found.item);
    }
    return STATUS_SUCCESS;
}

namespace {
void freePool(PVOID block) { ExFreePool(block); }
}  // namespace

// Replaces a block with a writable copy owned by the bag. The driver uses it to edit constant
// descriptors, so the first original is usually not in the bag.
NTSTATUS _KsEdit(PVOID bag, PVOID* pointer, ULONG newSize, ULONG oldSize, ULONG tag) {
    if (!pointer || newSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    void* copy = ExAllocatePoolWithTag(NonPagedPool, newSize, tag);
    if (!copy) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memset(copy, 0, newSize);
    if (*pointer) {
        // Growing from 64 to 100 bytes copies 64 and leaves 36 zero; shrinking to 32 copies just
        // 32.
        memcpy(copy, *pointer, std::min(newSize, oldSize));
    }
    // Until the bag has accepted the copy, the old block and the caller's pointer are untouched,
    // so a failure changes nothing.
    const NTSTATUS status = KsAddItemToObjectBag(bag, copy, freePool);
    if (!NT_SUCCESS(status)) {
        ExFreePool(copy);
        return status;
    }
    if (*pointer) {
        // An original from outside the bag yields STATUS_NOT_FOUND, which is expected and ignored.
        // The data was copied above, since this call may free the old block.
        KsRemoveItemFromObjectBag(bag, *pointer, 1);  // only an earlier copy is in the bag
    }
    *pointer = copy;
    return STATUS_SUCCESS;
}

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT fdo) {
    DeviceState* d = deviceStateOfFdo(fdo);
    return d ? &d->ks : nullptr;
}

// The handle returned through factory is borrowed: the device owns the Factory, until stop drops
// it if flagged KSCREATE_ITEM_FREEONSTOP, or until the device goes.
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT fdo, const KSFILTER_DESCRIPTOR* descriptor, PCWSTR reference, PVOID,
                               ULONG flags, PVOID, PVOID, PVOID* factory) {
    DeviceState* d = deviceStateOfFdo(fdo);
    if (!d || !descriptor || !reference) {
        return STATUS_INVALID_PARAMETER;
    }
    auto f = std::make_unique<Factory>(Factory{narrow(reference), descriptor, flags, {}});
    publishFactory(d, *f);
    std::lock_guard<std::mutex> hold(d->factoryMutex);
    if (factory) {
        *factory = f.get();
    }
    d->factories.push_back(std::move(f));
    return STATUS_SUCCESS;
}

// ---- the host ---------------------------------------------------------

struct KsHost::State {
    // Non-null exactly while a driver is loaded; load sets it after the entry routine has
    // succeeded.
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
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a driver call.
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
    // The reset clears what an earlier driver left. It also wipes the two pointers below, so they
    // are set after it, and before the entry routine, since KsInitializeDriver rejects a null
    // HostData.
    d = DriverState{};
    d.object.DriverExtension = &d.extension;
    d.object.HostData = &d;
    static WCHAR path[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KasmoAvstream";
    // Length leaves out the two-byte terminator and MaximumLength includes it.
    UNICODE_STRING registry{static_cast<USHORT>((sizeof path) - 2), static_cast<USHORT>(sizeof path), path};
    const NTSTATUS status = entry(&d.object, &registry);
    if (!NT_SUCCESS(status)) {
        dlclose(library);
        return status;
    }
    state_->library = library;
    return STATUS_SUCCESS;
}

// Needs a loaded driver that has called KsInitializeDriver. Factories made during Add get no
// interface, because the instance id can be set only once this has returned the device.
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
    // One stack location for the functional device and one for the lower device it may pass the
    // IRP to.
    d->fdo.StackSize = 2;
    d->pdo.StackSize = 1;
    d->ks.Descriptor = drv.descriptor;
    d->ks.Bag = &d->bag;
    d->ks.HostData = d.get();
    d->host = this;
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
        d->bag.freeAll();
        return status;
    }
    // The address stays valid after the move below, which moves the owning pointer and not the
    // object.
    if (device) {
        *device = &d->ks;
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->devices.push_back(std::move(d));
    return STATUS_SUCCESS;
}

// The driver's Start gets no IRP and no resource lists. A driver without a Start routine counts as
// started; after a failure Started is left as it was.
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

// The driver's Stop runs first, with its factories still in place and factoryMutex free. Factories
// without KSCREATE_ITEM_FREEONSTOP outlive the stop and keep their interfaces.
void KsHost::stop(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    if (dispatch && dispatch->Stop) {
        dispatch->Stop(device, nullptr);
    }
    device->Started = 0;
    DeviceState* d = deviceStateOf(device);
    std::lock_guard<std::mutex> hold(d->factoryMutex);
    std::erase_if(d->factories, [](const auto& f) {
        if ((f->flags & KSCREATE_ITEM_FREEONSTOP) == 0) {
            return false;
        }
        unpublishFactory(*f);
        return true;
    });
}

// Started is left set, so a later removeDevice still runs stop.
void KsHost::surpriseRemoval(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    if (dispatch && dispatch->SurpriseRemoval) {
        dispatch->SurpriseRemoval(device, nullptr);
    }
}

// Taking the device out of the list first makes a second call, or one with an unknown pointer,
// return without effect. The local d keeps the state alive through the steps below.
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
    {
        // Withdraws the interfaces of factories that stop kept, whose endpoints refer to this
        // device.
        std::lock_guard<std::mutex> hold(d->factoryMutex);
        for (auto& f : d->factories) {
            unpublishFactory(*f);
        }
    }
    // Comes after stop, because the driver's Stop may still use items in the bag.
    d->bag.freeAll();
}

// A driver with no QueryPower routine agrees to the change.
NTSTATUS KsHost::queryPower(PKSDEVICE device, ULONG deviceTo) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    return dispatch && dispatch->QueryPower
               ? dispatch->QueryPower(device, nullptr, deviceTo, device->DevicePowerState, 0, 0, 0)
               : STATUS_SUCCESS;
}

// Going from D0 to D3, the driver's SetPower gets D3 and D0, the new state is recorded, and then
// each pin's sleep callback gets D3. The device hears first on waking as well.
void KsHost::setPower(PKSDEVICE device, ULONG to, ULONG from) {
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    if (dispatch && dispatch->SetPower) {
        dispatch->SetPower(device, nullptr, to, from);
    }
    device->DevicePowerState = to;
    // Pins hear of sleep and wake through their own callbacks.
    for (const auto& pin : pinsOf(deviceStateOf(device))) {
        PFNKSPINPOWER callback = to == PowerDeviceD0 ? pin->wake : pin->sleep;
        if (callback) {
            callback(&pin->ks, to);
        }
    }
}

// Call this before the driver creates its filter factories, typically before start: a factory made
// while the id is empty is not published later.
void KsHost::setDeviceInstance(PKSDEVICE device, const std::string& instanceId) {
    deviceStateOf(device)->instanceId = instanceId;
}

std::vector<std::string> KsHost::factories(PKSDEVICE device) const {
    DeviceState* d = deviceStateOf(device);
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
    // The builder has prepared a device control; overwriting the major function lets create,
    // cleanup and close share this path, with a code of 0.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    IoCallDriver(fdo, irp);
    // The event and status block live on this stack, so the function must not return before
    // completion. The result is read from iosb because IoCallDriver may return STATUS_PENDING.
    KeWaitForSingleObject(&done, Executive, KernelMode, 0, nullptr);
    if (information) {
        *information = iosb.Information;
    }
    return iosb.Status;
}

}  // namespace

namespace {

// On success the caller owns the file object and gives it up through KsHost::close; on failure it
// is freed here and the output pointer is not written.
NTSTATUS createFile(PKSDEVICE device, const std::u16string& fileName, PFILE_OBJECT related, const void* in,
                    ULONG inSize, PFILE_OBJECT* file) {
    auto* f = new FILE_OBJECT{};
    auto* name = new std::u16string(fileName);
    // Lengths are in bytes: a name of 38 characters has a Length of 76. The buffer belongs to the
    // string kept in FsContext2, which must live as long as the file object.
    f->FileName = UNICODE_STRING{static_cast<USHORT>(name->size() * 2), static_cast<USHORT>(name->size() * 2),
                                 name->empty() ? nullptr : name->data()};
    f->FsContext2 = name;
    f->RelatedFileObject = related;
    const NTSTATUS status = sendTop(device, IRP_MJ_CREATE, f, 0, in, inSize, nullptr, 0, nullptr);
    if (!NT_SUCCESS(status)) {
        delete name;
        delete f;
        return status;
    }
    *file = f;
    return status;
}

// Gives null for a null file, one with no context, and a filter's file.
PinState* pinOfFile(PFILE_OBJECT file) {
    auto* c = file ? static_cast<KsFileContext*>(file->FsContext) : nullptr;
    return c ? c->pin.get() : nullptr;
}

}  // namespace

NTSTATUS KsHost::create(PKSDEVICE device, const std::u16string& fileName, PFILE_OBJECT* file) {
    return createFile(device, fileName, nullptr, nullptr, 0, file);
}

NTSTATUS KsHost::createPin(PKSDEVICE device, PFILE_OBJECT filter, ULONG pinId, const void* format, ULONG formatSize,
                           PFILE_OBJECT* pin) {
    if (!filter || (formatSize && !format)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The request is one block, the KSPIN_CONNECT with the format directly behind it; with a
    // formatSize of 0 the block is the structure alone.
    std::vector<uint8_t> connect(sizeof(KSPIN_CONNECT) + formatSize, 0);
    KSPIN_CONNECT c{};
    c.PinId = pinId;
    memcpy(connect.data(), &c, sizeof c);
    if (formatSize) {
        memcpy(connect.data() + sizeof c, format, formatSize);
    }
    return createFile(device, u"{146F1A80-4791-11D0-A5D6-28DB04C10000}", filter, connect.data(),
                      static_cast<ULONG>(connect.size()), pin);
}

NTSTATUS KsHost::property(PKSDEVICE device, PFILE_OBJECT file, const void* request, ULONG requestSize, void* data,
                          ULONG dataSize, ULONG_PTR* information) {
    return sendTop(device, IRP_MJ_DEVICE_CONTROL, file, IOCTL_KS_PROPERTY, request, requestSize, data, dataSize,
                   information);
}

// The new state travels in the data buffer, not behind the request. Passing the address of a
// parameter works because sendTop waits for completion.
NTSTATUS KsHost::setPinState(PKSDEVICE device, PFILE_OBJECT pin, ULONG state) {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    return property(device, pin, &p, sizeof p, &state, sizeof state, nullptr);
}

ULONG KsHost::pinState(PFILE_OBJECT pin) const {
    PinState* p = pinOfFile(pin);
    return p ? p->ks.DeviceState : KSSTATE_STOP;
}

NTSTATUS KsHost::submitFrame(PFILE_OBJECT pin, const void* data, ULONG dataUsed, ULONG frameExtent, uint64_t* id) {
    auto* c = pin ? static_cast<KsFileContext*>(pin->FsContext) : nullptr;
    if (!c || !c->pin || (dataUsed && !data)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Holds the pin through processPin, even if its file is closed meanwhile.
    std::shared_ptr<PinState> p = c->pin;
    auto frame = std::make_shared<Frame>();
    // With 100 bytes of data and a frameExtent of 480, the frame has 480 bytes, the last 380 zero;
    // with 600 bytes of data it grows to 600.
    const ULONG extent = std::max(dataUsed, frameExtent);
    frame->data.assign(extent, 0);
    if (dataUsed) {
        memcpy(frame->data.data(), data, dataUsed);
    }
    frame->header.Size = sizeof(KSSTREAM_HEADER);
    frame->header.FrameExtent = extent;
    // For a pin that is not an input, the buffer starts out as empty space for the driver to fill.
    frame->header.DataUsed = p->input() ? dataUsed : 0;
    // Points into the frame's own vector, which must not be resized while the header is in use.
    frame->header.Data = frame->data.data();
    {
        std::lock_guard<std::mutex> hold(p->queueMutex);
        if (p->ks.DeviceState == KSSTATE_STOP) {
            return STATUS_INVALID_DEVICE_STATE;  // a stopped pin takes no frames
        }
        // Numbered under the same lock as the push, so ids follow queue order.
        frame->id = p->nextFrameId++;
        p->frames.push_back(frame);
    }
    if (id) {
        *id = frame->id;
    }
    // Runs with queueMutex released. The success returned below means the frame was queued, not
    // that the driver has consumed it.
    processPin(p);
    return STATUS_SUCCESS;
}

std::vector<KsHost::CompletedFrame> KsHost::takeCompletedFrames(PFILE_OBJECT pin) {
    PinState* p = pinOfFile(pin);
    std::vector<CompletedFrame> out;
    if (p) {
        std::lock_guard<std::mutex> hold(p->queueMutex);
        // The swap empties the pin's list, so a completed frame is handed out once.
        out.swap(p->completed);
    }
    return out;
}

// The pointer is borrowed from the pin's state; do not keep it past the pin's close.
const KSPIN* KsHost::pinObject(PFILE_OBJECT pin) const {
    PinState* p = pinOfFile(pin);
    return p ? &p->ks : nullptr;
}

size_t KsHost::queuedFrames(PFILE_OBJECT pin) const {
    PinState* p = pinOfFile(pin);
    if (!p) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(p->queueMutex);
    return p->frames.size();
}

NTSTATUS KsHost::deviceControl(PKSDEVICE device, PFILE_OBJECT file, ULONG code, const void* in, ULONG inSize,
                               void* out, ULONG outSize, ULONG_PTR* information) {
    return sendTop(device, IRP_MJ_DEVICE_CONTROL, file, code, in, inSize, out, outSize, information);
}

// The file object and its name are freed whatever the close returns, so the pointer is dead
// afterwards and must not be closed again. Both requests come first because the dispatch still
// reads the file object.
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
    // Pointers are gathered first because removeDevice takes the same mutex and erases from the
    // list being walked.
    std::vector<PKSDEVICE> devices;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        for (auto& d : state_->devices) devices.push_back(&d->ks);
    }
    for (PKSDEVICE d : devices) {
        removeDevice(d);
    }
    // KsInitializeDriver leaves this null, so it runs only if the driver set its own routine
    // afterwards.
    if (state_->driver.object.DriverUnload) {
        state_->driver.object.DriverUnload(&state_->driver.object);
    }
    // Must come before dlclose: pin processing calls into the driver, whose code is about to be
    // unmapped.
    stopProcessingWorker();
    dlclose(state_->library);
    // Lets load run again, and turns a repeated unload into a no-op.
    state_->library = nullptr;
}

}  // namespace platform::ks
