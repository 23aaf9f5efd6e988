// The driver, device initialisation, devices and file objects.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WdfApi.h"
#include "WdfInit.h"

// ---- driver -------------------------------------------------------------------------

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES attributes,
                         PWDF_DRIVER_CONFIG config, WDFDRIVER* driver) {
    // An injected status returns from here before anything is checked or allocated, so a forced
    // failure leaves the binding and the caller's handle untouched.
    FX_INJECT("WdfDriverCreate");
    if (!driverObject || !config || !driverObject->DriverExtension) {
        return STATUS_INVALID_PARAMETER;
    }
    // The cast is unchecked: DriverExtension must point to a HostBinding, which supplies the
    // parameters and their mutex and remembers the driver created through it.
    auto* hostInfo = static_cast<platform::wdf::HostBinding*>(driverObject->DriverExtension);
    // One binding holds one driver. A second create on the same driver object fails here and
    // leaves the first in place.
    if (hostInfo->driver) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto* d = new Driver;
    d->config = *config;
    d->wdm = driverObject;
    d->parameters = hostInfo->parameters;
    d->parametersMutex = hostInfo->parametersMutex;
    // A driver has no parent, and the caller's attributes go in unchanged, unlike in
    // WdfDeviceCreate, which clears ParentObject first.
    attach(d, nullptr, attributes);
    hostInfo->driver = d;
    if (driver) {
        *driver = handleOf<WDFDRIVER>(d);
    }
    return STATUS_SUCCESS;
}

WDFDRIVER WdfGetDriver() {
    // lastDriverLocked expects the lock to be held. With drivers A and then B created, it is B
    // that comes back, whichever driver is calling.
    std::lock_guard<std::mutex> hold(lock());
    return handleOf<WDFDRIVER>(lastDriverLocked());
}

PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER driver) {
    auto* d = as<Driver>(driver, Kind::Driver, "WdfDriverWdmGetDriverObject");
    return d ? d->wdm : nullptr;
}

// ---- device initialisation ------------------------------------------------------------

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
    // The structure is copied, so the caller may build it on the stack; the pointer itself must
    // not be null.
    init->pnp = *callbacks;
}

void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, PWDF_OBJECT_ATTRIBUTES attributes) {
    // Passing null clears the flag but leaves any earlier attributes in place, so readers must
    // test the flag before using requestAttributes.
    init->hasRequestAttributes = attributes != nullptr;
    if (attributes) {
        init->requestAttributes = *attributes;
    }
}

void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, PWDF_FILEOBJECT_CONFIG config,
                                      PWDF_OBJECT_ATTRIBUTES fileAttributes) {
    init->fileConfig = *config;
    init->hasFileAttributes = fileAttributes != nullptr;
    if (fileAttributes) {
        init->fileAttributes = *fileAttributes;
    }
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType) {
    // Another I/O type is recorded as a violation, but the call still returns normally and init
    // keeps no trace of it.
    if (ioType != WdfDeviceIoBuffered) {
        recordViolation("only buffered I/O is simulated");
    }
    (void)init;
}

void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, DEVICE_TYPE type) {
    init->deviceType = type;
}

void WdfDeviceInitSetIoInCallerContextCallback(PWDFDEVICE_INIT init, PFN_WDF_IO_IN_CALLER_CONTEXT callback) {
    init->inCallerContext = callback;
}

void WdfDeviceInitSetPowerPolicyOwnership(PWDFDEVICE_INIT init, BOOLEAN isPowerPolicyOwner) {
    init->powerPolicyOwner = isPowerPolicyOwner != 0;
}

void WdfFdoInitSetFilter(PWDFDEVICE_INIT init) {
    init->filter = true;
}

// ---- device ----------------------------------------------------------------------------

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device) {
    FX_INJECT("WdfDeviceCreate");
    // A successful create nulls the caller's pointer, so reusing that variable fails on *init; the
    // created test catches a second copy of the pointer to the same init.
    if (!init || !*init || (*init)->created) {
        return STATUS_INVALID_PARAMETER;
    }
    PWDFDEVICE_INIT in = *init;
    auto* d = new Device;
    d->driver = in->driver;
    d->pnp = in->pnp;
    d->hasRequestAttributes = in->hasRequestAttributes;
    d->requestAttributes = in->requestAttributes;
    d->fileConfig = in->fileConfig;
    d->hasFileAttributes = in->hasFileAttributes;
    d->fileAttributes = in->fileAttributes;
    d->inCallerContext = in->inCallerContext;
    d->deviceType = in->deviceType;
    d->filter = in->filter;
    d->node = in->node;
    // The link is reference counted apart from the device, so whoever shares it can keep it alive
    // on its own; its raw device pointer does not keep the device alive.
    d->link = std::make_shared<DeviceLink>();
    d->link->device = d;
    WDF_OBJECT_ATTRIBUTES local;
    // ParentObject is cleared in a local copy to leave the caller's structure unmodified. Without
    // attributes, local stays unset and null is passed instead.
    if (attributes) {
        local = *attributes;
        local.ParentObject = nullptr;  // a device's parent is its driver
    }
    attach(d, in->driver, attributes ? &local : nullptr);
    // The default I/O target is parented to the device and takes its lower backend from the init.
    // WdfDeviceGetIoTarget later hands out this same object.
    auto* t = new Target;
    t->lower = in->lower;
    attach(t, d, nullptr);
    d->target = t;
    // The init is not freed here. Recording the device in it marks it as used and lets whoever
    // still holds it reach the new device.
    in->created = d;
    *init = nullptr;
    if (device) {
        *device = handleOf<WDFDEVICE>(d);
    }
    return STATUS_SUCCESS;
}

WDFDRIVER WdfDeviceGetDriver(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetDriver");
    return d ? handleOf<WDFDRIVER>(d->driver) : nullptr;
}

WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetDefaultQueue");
    // A null defaultQueue casts to a null handle, so callers cannot tell a device without a
    // default queue from a failed lookup.
    return d ? handleOf<WDFQUEUE>(d->defaultQueue) : nullptr;
}

WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetIoTarget");
    return d ? handleOf<WDFIOTARGET>(d->target) : nullptr;
}

WDF_POWER_DEVICE_STATE WdfDeviceGetDevicePowerState(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetDevicePowerState");
    std::lock_guard<std::mutex> hold(lock());
    return d ? d->power : WdfPowerDeviceInvalid;
}

void WdfDeviceSetPnpCapabilities(WDFDEVICE device, PWDF_DEVICE_PNP_CAPABILITIES capabilities) {
    // The lookup is made for its handle check alone; its result and the capabilities are dropped.
    as<Device>(device, Kind::Device, "WdfDeviceSetPnpCapabilities");
    (void)capabilities;
}

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass,
                                        PCUNICODE_STRING referenceString) {
    FX_INJECT("WdfDeviceCreateDeviceInterface");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceCreateDeviceInterface");
    if (!d || !interfaceClass) {
        return STATUS_INVALID_PARAMETER;
    }
    // The entry is built in full before the lock is taken, so the lock covers just the append to
    // the device's list.
    Interface i;
    i.guid = *interfaceClass;
    i.reference = narrow(referenceString);
    i.path = platform::deviceio::makeInterfacePath(d->node.instanceId, i.guid, i.reference);
    std::lock_guard<std::mutex> hold(lock());
    d->interfaces.push_back(i);
    return STATUS_SUCCESS;
}

void WdfDeviceSetDeviceInterfaceState(WDFDEVICE device, const GUID* interfaceClass,
                                      PCUNICODE_STRING referenceString, BOOLEAN enable) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceSetDeviceInterfaceState");
    if (!d) {
        return;
    }
    // The reference string is narrowed the same way as at creation, so equal strings give equal
    // keys. interfaceClass is dereferenced unchecked and must not be null.
    const std::string reference = narrow(referenceString);
    platform::wdf::setInterfaceState(d, *interfaceClass, reference, enable != 0);
}

NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings) {
    FX_INJECT("WdfDeviceAssignS0IdleSettings");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceAssignS0IdleSettings");
    if (!d || !settings) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    // Of the idle settings, just the timeout is kept; the other fields have no effect here.
    d->idleTimeoutMs = settings->IdleTimeout;
    return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* settings) {
    FX_INJECT("WdfDeviceAssignSxWakeSettings");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceAssignSxWakeSettings");
    // The arguments are validated but nothing is stored, so a successful call leaves the device
    // unchanged.
    return d && settings ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// ---- file objects -----------------------------------------------------------------------

PUNICODE_STRING WdfFileObjectGetFileName(WDFFILEOBJECT fileObject) {
    auto* f = as<File>(fileObject, Kind::File, "WdfFileObjectGetFileName");
    // The pointer refers to the name inside the file object, so it must not be freed or used once
    // that object is gone.
    return f ? &f->name : nullptr;
}

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT fileObject) {
    auto* f = as<File>(fileObject, Kind::File, "WdfFileObjectGetDevice");
    return f ? handleOf<WDFDEVICE>(f->device) : nullptr;
}
