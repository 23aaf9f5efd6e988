// The back-end's eleven C exports over one device object per device number.
#include <algorithm>
#include <list>
#include <memory>
#include <mutex>

#include "vuvizuvivi/backend/Backend.h"

// C linkage keeps the export names unmangled, so a loader can look them up by plain name, and
// default visibility keeps them exported even in a build that hides symbols.
#define BACKEND_EXPORT extern "C" __attribute__((visibility("default")))

namespace vuvizuvivi::backend {
namespace {

using DevicePtr = std::shared_ptr<VuvizuviviDevice>;

// Holds one reference to each device object. An object stays listed until a clean-up for its
// number or the unload takes it out, even when its init failed.
struct VuvizuviviDeviceSingleton {
    std::list<DevicePtr> devices;
};

// Guards the pointer and the list, not the devices: exports call into a device after the lock is
// released, so a slow request on one device does not hold up lookups for another.
std::mutex gGlobal;
VuvizuviviDeviceSingleton* gSingleton = nullptr;

// The object for the record's device number, made when there is none. Calls
// hold their own reference, so a clean-up cannot delete it under them.
DevicePtr deviceFor(const VuvizuviviDeviceRecord* record) {
    if (record == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(gGlobal);
    try {
        // Made on first use, and again after unloadBackend has set the pointer back to null.
        if (gSingleton == nullptr) gSingleton = new VuvizuviviDeviceSingleton;
        for (const DevicePtr& d : gSingleton->devices) {
            if (d->deviceNumber() == record->descriptor.deviceNumber) return d;
        }
        auto device = std::make_shared<VuvizuviviUSBDevice_Win>();
        // The number identifies the object before init copies the record.
        device->setNumber(record->descriptor.deviceNumber);
        gSingleton->devices.push_back(device);
        return device;
    } catch (...) {
        // No exception may cross the C boundary. A failed allocation becomes null here, which the
        // exports report as kVzFailure.
        return nullptr;
    }
}

// Takes the object out of the list and hands it to the caller, who closes it without holding
// gGlobal. Unlike deviceFor it makes nothing: an unknown number or a null record gives null.
DevicePtr unlink(const VuvizuviviDeviceRecord* record) {
    std::lock_guard<std::mutex> g(gGlobal);
    if (gSingleton == nullptr || record == nullptr) return nullptr;
    for (auto it = gSingleton->devices.begin(); it != gSingleton->devices.end(); ++it) {
        if ((*it)->deviceNumber() == record->descriptor.deviceNumber) {
            // Copied before the erase, which destroys the list's own reference and would otherwise
            // leave nothing to return.
            DevicePtr d = *it;
            gSingleton->devices.erase(it);
            return d;
        }
    }
    return nullptr;
}

// At unload every device object is closed and deleted.
__attribute__((destructor)) void unloadBackend() {
    std::list<DevicePtr> devices;
    {
        std::lock_guard<std::mutex> g(gGlobal);
        if (gSingleton == nullptr) return;
        // The swap empties the shared list under the lock, so the closing below runs without it.
        devices.swap(gSingleton->devices);
        delete gSingleton;
        gSingleton = nullptr;
    }
    // The list's references go when this function returns. An object that a running call still
    // holds is closed here but deleted only when that call ends.
    for (const DevicePtr& d : devices) d->close();
}

}  // namespace

void closeAllDevicesForTesting() { unloadBackend(); }

}  // namespace vuvizuvivi::backend

using namespace vuvizuvivi;
using namespace vuvizuvivi::backend;

// The object is listed before init runs and stays there if init fails, so a caller still has to
// clean up after a failed init.
BACKEND_EXPORT int32_t VuvizuviviBackendInit(const VuvizuviviDeviceRecord* record) {
    const DevicePtr d = deviceFor(record);
    return d ? d->init(record) : kVzFailure;
}

BACKEND_EXPORT int32_t VuvizuviviBackendEnableCallbacks(const VuvizuviviDeviceRecord* record, uint32_t applicationId) {
    const DevicePtr d = deviceFor(record);
    return d ? d->enableCallbacks(applicationId) : kVzFailure;
}

// Succeeds for a number that has no object too, so a repeated clean-up does no harm. A later call
// for the same number starts with a new object that has not been initialised.
BACKEND_EXPORT int32_t VuvizuviviBackendCleanup(const VuvizuviviDeviceRecord* record) {
    const DevicePtr d = unlink(record);
    if (d) d->close();
    return 0;
}

BACKEND_EXPORT int32_t VuvizuviviBackendGetVersion(uint32_t* version) {
    if (version == nullptr) return kVzBadArgument;
    *version = kBackendVersion;
    return 0;
}

BACKEND_EXPORT int32_t VuvizuviviBackendGetDevCapsSize(const VuvizuviviDeviceRecord* record, uint32_t* size) {
    const DevicePtr d = deviceFor(record);
    if (!d) return kVzFailure;
    // Checked after the record, so a call with both pointers null gets kVzFailure, not
    // kVzBadArgument.
    if (size == nullptr) return kVzBadArgument;
    return d->getDevCapsSize(size);
}

BACKEND_EXPORT int32_t VuvizuviviBackendGetDevCaps(const VuvizuviviDeviceRecord* record, void* buffer,
                                                   uint32_t length) {
    const DevicePtr d = deviceFor(record);
    return d ? d->getDevCaps(buffer, length) : kVzFailure;
}

BACKEND_EXPORT int32_t VuvizuviviBackendGetAppId(const VuvizuviviDeviceRecord* record, uint32_t* id) {
    const DevicePtr d = deviceFor(record);
    if (!d) return kVzFailure;
    if (id == nullptr) return kVzBadArgument;
    return d->getAppId(id);
}

BACKEND_EXPORT int32_t VuvizuviviBackendMessage(const VuvizuviviDeviceRecord* record, const void* request, void* reply,
                                                uint32_t replySize, uint32_t* replyBytes) {
    const DevicePtr d = deviceFor(record);
    if (!d) return kVzFailure;
    // Only the request is required here; reply and replyBytes are passed on as they are, and
    // callers that want no answer give null for both.
    if (request == nullptr) return kVzBadArgument;
    return d->message(request, reply, replySize, replyBytes);
}

BACKEND_EXPORT int32_t VuvizuviviBackendRegisterCallback(const VuvizuviviDeviceRecord* record,
                                                         VuvizuviviCallback callback, void* context, int32_t type,
                                                         int32_t key) {
    const DevicePtr d = deviceFor(record);
    return d ? d->registerCallback(callback, context, type, key) : kVzFailure;
}

BACKEND_EXPORT int32_t VuvizuviviBackendSurpriseRemoval(const VuvizuviviDeviceRecord* record) {
    const DevicePtr d = deviceFor(record);
    return d ? d->surpriseRemoval() : kVzFailure;
}

BACKEND_EXPORT int32_t VuvizuviviBackendDeviceControl(const VuvizuviviDeviceRecord* record, uint32_t code,
                                                      const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                                      uint32_t* bytes) {
    // Checked before the record, the other way round from the exports above, because the count is
    // cleared first: a call that finds no device still leaves 0 in it.
    if (bytes == nullptr) return kVzBadArgument;
    *bytes = 0;
    const DevicePtr d = deviceFor(record);
    return d ? d->deviceControl(code, in, inSize, out, outSize, bytes) : kVzFailure;
}
