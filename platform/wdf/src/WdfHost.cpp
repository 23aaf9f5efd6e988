/*
 * Loads a driver from a shared library and plays the operating system's part for it: it adds
 * devices, runs their start, power and removal callbacks, and sends them requests. The usual order
 * is load, addDevice, start, then open files or internal requests, then removeDevice and unload.
 * Handles are resolved to fx::Device objects, whose started, prepared and power fields are read
 * and written under fx::lock(), while the driver's callbacks run outside it. syncInterfaces turns
 * the started flag and the wanted state of the interfaces into what deviceio publishes. The
 * library, driver binding, parameters and device list live in State.
 */
#include "platform/wdf/WdfHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "FxObjects.h"
#include "WdfInit.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"

namespace clk = platform::clock;

namespace platform::wdf {
namespace {

// Holds the shared link and not the device itself, so an endpoint may outlive its device:
// removeDevice sets link->device to null and the endpoint still has a valid link to pass on.
class DeviceEndpoint : public deviceio::Endpoint {
public:
    explicit DeviceEndpoint(std::shared_ptr<fx::DeviceLink> link) : link_(std::move(link)) {}
    NTSTATUS open(const std::u16string& fileName, std::unique_ptr<deviceio::OpenFile>* file) override {
        return fx::openFile(link_, fileName, file);
    }

private:
    std::shared_ptr<fx::DeviceLink> link_;
};

// Compares without regard to case. The size check comes first, so a prefix does not match: "Port"
// equals "PORT", but not "Port1".
bool sameReference(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Publishes the wanted interfaces of a started device and withdraws the rest.
void syncInterfaces(fx::Device* d) {
    // Changes are collected under the lock and carried out after it is released, so deviceio is
    // not called with fx::lock() held.
    std::vector<deviceio::InterfaceInfo> add, remove;
    std::shared_ptr<fx::DeviceLink> link;
    {
        std::lock_guard<std::mutex> hold(fx::lock());
        link = d->link;
        for (auto& i : d->interfaces) {
            // Only a difference between the wanted and the published state leads to a call. An
            // interface that is wanted on a stopped device stays unpublished until start() sets
            // the flag and syncs again; a second sync without a change does nothing.
            const bool publish = d->started && i.wanted;
            if (publish && !i.published) {
                add.push_back(deviceio::InterfaceInfo{i.guid, i.path, d->node.instanceId});
            } else if (!publish && i.published) {
                remove.push_back(deviceio::InterfaceInfo{i.guid, i.path, d->node.instanceId});
            }
            // Updated in the same locked pass that fills the lists, so a later sync does not
            // collect the same change twice.
            i.published = publish;
        }
    }
    for (const auto& i : remove) {
        deviceio::removeInterface(i.path);
    }
    for (const auto& i : add) {
        deviceio::addInterface(i, std::make_shared<DeviceEndpoint>(link));
    }
}

// A stopped device withdraws its interfaces.
void markStopped(fx::Device* d) {
    {
        // The flag has to be cleared before the sync, which derives the withdrawals from it. The
        // lock is released first because syncInterfaces takes the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(fx::lock());
        d->started = false;
    }
    syncInterfaces(d);
}

fx::Device* deviceOf(WDFDEVICE handle) {
    return static_cast<fx::Device*>(fx::find(handle, fx::Kind::Device, "host"));
}

}  // namespace

// Records the wish on every interface that matches both class and reference, then lets the sync
// decide. Before start() the wish is merely remembered; an unknown class or reference changes
// nothing.
void setInterfaceState(fx::Device* device, const GUID& interfaceClass, const std::string& reference, bool enable) {
    {
        std::lock_guard<std::mutex> hold(fx::lock());
        for (auto& i : device->interfaces) {
            if (i.guid == interfaceClass && sameReference(i.reference, reference)) {
                i.wanted = enable;
            }
        }
    }
    syncInterfaces(device);
}

// Lives on the heap and stays at one address, which matters because wdm and binding hold pointers
// to its other members.
struct DriverHost::State {
    void* library = nullptr;
    DRIVER_OBJECT wdm{};
    HostBinding binding;
    fx::ParameterStore parameters;
    // Guards parameters only. The binding carries its address, so code that reaches the parameters
    // that way can take the same mutex.
    mutable std::mutex parametersMutex;
    // In the order they were added; unload() removes them from the back.
    std::vector<fx::Device*> devices;
    // Kept as a member because the UNICODE_STRING given to the driver entry points into this
    // buffer.
    std::u16string registryPath;
    std::string serviceName;
};

DriverHost::DriverHost(unsigned dispatchWorkers) : state_(std::make_unique<State>()) {
    kernel::startDispatchWorkers(dispatchWorkers);
}

// The driver is unloaded while the dispatch workers still run, and they are stopped afterwards.
// The problem list that unload() returns is dropped here, so call unload() first to see it.
DriverHost::~DriverHost() {
    if (loaded()) {
        unload();
    }
    kernel::stopDispatchWorkers();
}

void DriverHost::setParameter(const std::string& name, ULONG value) {
    std::lock_guard<std::mutex> hold(state_->parametersMutex);
    state_->parameters[name] = value;
}

// Replaces the whole set: a parameter that is not in values is gone afterwards.
void DriverHost::resetParameters(const std::map<std::string, ULONG>& values) {
    std::lock_guard<std::mutex> hold(state_->parametersMutex);
    state_->parameters = values;
}

// An unset parameter gives nullopt, which keeps it apart from one that is set to 0.
std::optional<ULONG> DriverHost::parameter(const std::string& name) const {
    std::lock_guard<std::mutex> hold(state_->parametersMutex);
    auto it = state_->parameters.find(name);
    if (it == state_->parameters.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool DriverHost::loaded() const {
    return state_->library != nullptr;
}

WDFDRIVER DriverHost::driver() const {
    // The handle is the address of the fx::Object base, so the pointer is converted to that base
    // before it is reinterpreted. Without a driver the result is a null handle.
    return reinterpret_cast<WDFDRIVER>(static_cast<fx::Object*>(state_->binding.driver));
}

NTSTATUS DriverHost::load(const std::string& libraryPath, const std::string& serviceName) {
    if (loaded()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // RTLD_NOW resolves the library's functions here, so a missing one fails the load and not a
    // later call. RTLD_LOCAL keeps its symbols from resolving references in libraries loaded
    // later.
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "driver library not loaded: %s\n", dlerror());
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PFN_DRIVER_ENTRY>(dlsym(library, "DriverEntry"));
    if (!entry) {
        dlclose(library);
        return STATUS_INVALID_PARAMETER;
    }
    State& s = *state_;
    s.serviceName = serviceName;
    // Must be complete before the entry point runs, because the driver object handed to it leads
    // to this binding. The driver pointer starts as null and is checked after the call.
    s.binding = HostBinding{nullptr, &s.parameters, &s.parametersMutex};
    s.wdm = DRIVER_OBJECT{&s.binding, s.serviceName.c_str()};
    const std::string path = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    s.registryPath.assign(path.begin(), path.end());
    // Both lengths count bytes, two for each UTF-16 unit, without a terminator: a path of 60
    // characters gives 120.
    UNICODE_STRING registryPath{static_cast<USHORT>(s.registryPath.size() * 2),
                                static_cast<USHORT>(s.registryPath.size() * 2), s.registryPath.data()};
    NTSTATUS status = entry(&s.wdm, &registryPath);
    // An entry point that reports success but leaves no driver object in the binding counts as a
    // failed load.
    if (NT_SUCCESS(status) && !s.binding.driver) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        // The driver object goes before dlclose, since its config holds callback pointers into the
        // library.
        if (s.binding.driver) {
            fx::destroy(s.binding.driver);
            s.binding.driver = nullptr;
        }
        dlclose(library);
        return status;
    }
    // Set only on success, so loaded() stays false after a failed attempt and load() can be tried
    // again.
    s.library = library;
    return STATUS_SUCCESS;
}

NTSTATUS DriverHost::addDevice(const DeviceDescription& description, WDFDEVICE* device, WDFDEVICE lower) {
    State& s = *state_;
    if (!s.binding.driver || !s.binding.driver->config.EvtDriverDeviceAdd) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Lives only for the duration of the callback. The driver's device-add callback gets it, and a
    // device created from it is found in init.created.
    WDFDEVICE_INIT init;
    init.driver = s.binding.driver;
    init.node = description.node;
    init.lower = lower ? deviceOf(lower) : nullptr;
    // The node is registered before the driver sees the device, and taken back below if the
    // callback fails or creates nothing.
    deviceio::addDevice(description.node);
    const NTSTATUS status =
        s.binding.driver->config.EvtDriverDeviceAdd(reinterpret_cast<WDFDRIVER>(static_cast<fx::Object*>(s.binding.driver)), &init);
    // Two cases fail: an error status, where a device already created is destroyed, and success
    // without a device, which is turned into STATUS_UNSUCCESSFUL.
    if (!NT_SUCCESS(status) || !init.created) {
        if (init.created) {
            fx::destroy(init.created);
        }
        deviceio::removeDevice(description.node.instanceId);
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    s.devices.push_back(init.created);
    if (device) {
        *device = reinterpret_cast<WDFDEVICE>(static_cast<fx::Object*>(init.created));
    }
    return STATUS_SUCCESS;
}

NTSTATUS DriverHost::prepareHardware(WDFDEVICE device) {
    fx::Device* d = deviceOf(device);
    if (!d) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // The callback is optional; a driver without one counts as prepared with success.
    if (d->pnp.EvtDevicePrepareHardware) {
        status = d->pnp.EvtDevicePrepareHardware(device, nullptr, nullptr);
    }
    std::lock_guard<std::mutex> hold(fx::lock());
    d->prepared = true;  // release follows even a failed prepare
    return status;
}

NTSTATUS DriverHost::d0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous) {
    fx::Device* d = deviceOf(device);
    if (!d) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = d->pnp.EvtDeviceD0Entry ? d->pnp.EvtDeviceD0Entry(device, previous) : STATUS_SUCCESS;
    // A failed entry leaves the power state as it was, so removeDevice does not run d0Exit for a
    // device that never reached D0.
    if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> hold(fx::lock());
        d->power = WdfPowerDeviceD0;
    }
    return status;
}

NTSTATUS DriverHost::d0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target) {
    fx::Device* d = deviceOf(device);
    if (!d) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = d->pnp.EvtDeviceD0Exit ? d->pnp.EvtDeviceD0Exit(device, target) : STATUS_SUCCESS;
    // The target state is recorded even when the callback fails, so the device no longer counts as
    // being in D0.
    std::lock_guard<std::mutex> hold(fx::lock());
    d->power = target;
    return status;
}

NTSTATUS DriverHost::openFile(WDFDEVICE device, const std::u16string& fileName,
                              std::unique_ptr<deviceio::OpenFile>* file) {
    fx::Device* d = deviceOf(device);
    if (!d || !file) {
        return STATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<fx::DeviceLink> link;
    {
        // The shared pointer is copied under the lock, which keeps the link alive during the open
        // even if the device drops its own reference meanwhile.
        std::lock_guard<std::mutex> hold(fx::lock());
        link = d->link;
    }
    return link ? fx::openFile(link, fileName, file) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS DriverHost::sendInternal(WDFDEVICE device, ULONG code, const void* input, uint32_t inputSize, void* output,
                                  uint32_t outputSize, uint32_t* information,
                                  const std::function<void()>& delivered) {
    if (information) {
        *information = 0;
    }
    fx::Device* d = deviceOf(device);
    if (!d || (inputSize && !input) || (outputSize && !output)) {
        // The callback also runs for a rejected call, so a caller that waits for it is not left
        // waiting.
        if (delivered) delivered();
        return STATUS_INVALID_PARAMETER;
    }
    // The IRP is on the stack, so this method must not return before waitIrp has seen it complete.
    fx::Irp irp;
    irp.type = WdfRequestTypeDeviceControlInternal;
    irp.code = code;
    // One buffer carries the input in and the reply out, hence the larger of the two sizes. With 8
    // bytes of input and 64 of output it holds 64, of which the last 56 start as zero.
    irp.storage.assign(std::max(inputSize, outputSize), 0);
    if (inputSize) {
        memcpy(irp.storage.data(), input, inputSize);
    }
    irp.inLen = inputSize;
    irp.outLen = outputSize;
    fx::deliver(d, &irp);
    // Runs after delivery but before the wait, so the caller can act while the request may still
    // be pending.
    if (delivered) {
        delivered();
    }
    fx::waitIrp(&irp);
    if (NT_SUCCESS(irp.status) && outputSize) {
        // Limits the reply to the caller's buffer: info of 100 with an outputSize of 64 copies and
        // reports 64 bytes.
        const size_t n = std::min<size_t>(irp.info, outputSize);
        memcpy(output, irp.storage.data(), n);
        if (information) {
            *information = static_cast<uint32_t>(n);
        }
    }
    return irp.status;
}

void DriverHost::sendInternalAsync(WDFDEVICE device, ULONG code, const void* input, uint32_t inputSize,
                                   uint32_t outputSize, InternalDone done) {
    fx::Device* d = deviceOf(device);
    if (!d || (inputSize && !input)) {
        done(STATUS_INVALID_PARAMETER, nullptr, 0);
        return;
    }
    // On the heap because the request can outlast this call; the completion handler below deletes
    // it.
    auto* irp = new fx::Irp;
    irp->type = WdfRequestTypeDeviceControlInternal;
    irp->code = code;
    irp->storage.assign(std::max(inputSize, outputSize), 0);
    if (inputSize) {
        memcpy(irp->storage.data(), input, inputSize);
    }
    irp->inLen = inputSize;
    irp->outLen = outputSize;
    // Nothing of the framework touches the IRP once this ran: it is ours to free.
    irp->onComplete = [done = std::move(done), outputSize](fx::Irp* i) {
        const bool reply = NT_SUCCESS(i->status) && outputSize;
        const auto n = reply ? static_cast<uint32_t>(std::min<size_t>(i->info, outputSize)) : 0u;
        // The data pointer is valid only during done, as the IRP is deleted right after. A failure
        // or an empty reply passes null and 0.
        done(i->status, n ? i->storage.data() : nullptr, n);
        delete i;
    };
    // Do not touch irp after this line: it may already have completed and been deleted.
    fx::deliver(d, irp);
}

void DriverHost::surpriseRemoval(WDFDEVICE device) {
    fx::Device* d = deviceOf(device);
    if (!d) {
        return;
    }
    // The interfaces are withdrawn before the driver hears of the removal. Power and hardware
    // state stay as they are; removeDevice takes care of those.
    markStopped(d);
    if (d->pnp.EvtDeviceSurpriseRemoval) {
        d->pnp.EvtDeviceSurpriseRemoval(device);
    }
}

NTSTATUS DriverHost::releaseHardware(WDFDEVICE device) {
    fx::Device* d = deviceOf(device);
    if (!d) {
        return STATUS_INVALID_PARAMETER;
    }
    // Does nothing new when called from removeDevice, which has already stopped the device; it
    // matters when releaseHardware is called directly.
    markStopped(d);
    const NTSTATUS status =
        d->pnp.EvtDeviceReleaseHardware ? d->pnp.EvtDeviceReleaseHardware(device, nullptr) : STATUS_SUCCESS;
    std::lock_guard<std::mutex> hold(fx::lock());
    d->prepared = false;
    return status;
}

NTSTATUS DriverHost::start(WDFDEVICE device) {
    fx::Device* d = deviceOf(device);
    if (!d) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = prepareHardware(device);
    if (!NT_SUCCESS(status)) {
        // Release also runs after a failed prepare, so the driver can give back what it had
        // acquired up to the failure. The device stays in the list until removeDevice.
        releaseHardware(device);
        return status;
    }
    status = d0Entry(device, WdfPowerDeviceD3Final);
    if (!NT_SUCCESS(status)) {
        releaseHardware(device);
        return status;
    }
    {
        // Set only after prepare and D0 entry succeeded, so the interfaces appear once the device
        // is ready for opens.
        std::lock_guard<std::mutex> hold(fx::lock());
        d->started = true;
    }
    syncInterfaces(d);
    return STATUS_SUCCESS;
}

void DriverHost::removeDevice(WDFDEVICE device) {
    fx::Device* d = deviceOf(device);
    if (!d) {
        return;
    }
    // Teardown runs start() backwards: withdraw interfaces, leave D0, release hardware, then close
    // files and destroy the device.
    markStopped(d);
    bool inD0, prepared;
    {
        // Both flags are read in one step and the lock is dropped, because d0Exit and
        // releaseHardware take it themselves. A device whose start failed skips the steps that do
        // not apply.
        std::lock_guard<std::mutex> hold(fx::lock());
        inD0 = d->power == WdfPowerDeviceD0;
        prepared = d->prepared;
    }
    if (inD0) {
        d0Exit(device, WdfPowerDeviceD3Final);
    }
    if (prepared) {
        releaseHardware(device);
    }
    // Handles still open lose their device: their files are cleaned up and
    // closed now; later calls on them fail.
    std::vector<fx::File*> files;
    {
        // The files are copied so the loop below can run without the lock. Clearing link->device
        // in the same step cuts off the endpoints and handles that still share the link.
        std::lock_guard<std::mutex> hold(fx::lock());
        files.assign(d->files.begin(), d->files.end());
        if (d->link) {
            d->link->device = nullptr;
        }
    }
    for (fx::File* f : files) {
        fx::cleanupFile(f);
        fx::closeFile(f);
    }
    // Copied because d is gone after fx::destroy, while deviceio still needs the id. The erase
    // below only compares the pointer value.
    const std::string instanceId = d->node.instanceId;
    fx::destroy(d);
    auto& list = state_->devices;
    list.erase(std::remove(list.begin(), list.end(), d), list.end());
    deviceio::removeDevice(instanceId);
}

void DriverHost::unplugDevice(WDFDEVICE device) {
    surpriseRemoval(device);
    removeDevice(device);
}

std::vector<std::string> DriverHost::unload() {
    std::vector<std::string> problems;
    State& s = *state_;
    if (!s.library) {
        return problems;
    }
    // removeDevice erases the entry it was given, which is what brings this loop to its end.
    // Devices go in the reverse of the order they were added.
    while (!s.devices.empty()) {
        removeDevice(reinterpret_cast<WDFDEVICE>(static_cast<fx::Object*>(s.devices.back())));
    }
    if (s.binding.driver) {
        // The unload callback runs after the last device is gone and before the driver object is
        // destroyed, since the callback gets its handle.
        if (s.binding.driver->config.EvtDriverUnload) {
            s.binding.driver->config.EvtDriverUnload(driver());
        }
        fx::destroy(s.binding.driver);
        s.binding.driver = nullptr;
    }
    // Waits at most 60 seconds for threads the driver started. Only then is the pool examined, so
    // blocks freed by finishing threads are not reported as leaks.
    bool threadsDone = kernel::waitForSystemThreads(clk::deadlineAfterMs(60000));
    if (!threadsDone) {
        problems.push_back(std::to_string(kernel::liveSystemThreads()) + " system threads still running at unload");
    }
    for (const auto& [tag, usage] : kernel::outstandingPool()) {
        problems.push_back("leaked pool: tag \"" + tag + "\": " + std::to_string(usage.blocks) + " blocks, " +
                           std::to_string(usage.bytes) + " bytes");
    }
    // Comes after the report above, which needs the blocks still listed.
    kernel::releaseOutstandingPool();
    for (auto& v : kernel::takeViolations()) {
        problems.push_back("violation: " + v);
    }
    // With threads still running the library stays mapped, because unmapping it would take away
    // the code they execute. The pointer is cleared either way, so loaded() becomes false.
    if (threadsDone) {
        dlclose(s.library);
    }
    s.library = nullptr;
    return problems;
}

ULONG DriverHost::idleTimeoutMs(WDFDEVICE device) const {
    fx::Device* d = deviceOf(device);
    std::lock_guard<std::mutex> hold(fx::lock());
    // An unknown handle gives 0.
    return d ? d->idleTimeoutMs : 0;
}

std::vector<std::string> DriverHost::interfacePaths(WDFDEVICE device) const {
    std::vector<std::string> out;
    fx::Device* d = deviceOf(device);
    if (!d) {
        return out;
    }
    std::lock_guard<std::mutex> hold(fx::lock());
    // Lists every interface of the device, whether published or not.
    for (const auto& i : d->interfaces) {
        out.push_back(i.path);
    }
    return out;
}

}  // namespace platform::wdf
