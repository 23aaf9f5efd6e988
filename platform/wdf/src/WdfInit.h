#pragma once

// What the host hands the framework: the device-init structure and the
// binding of a driver object to its host.

#include <mutex>
#include <string>

#include "FxObjects.h"

struct WDFDEVICE_INIT {
    platform::wdf::fx::Driver* driver = nullptr;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    bool hasRequestAttributes = false;
    WDF_OBJECT_ATTRIBUTES requestAttributes{};
    WDF_FILEOBJECT_CONFIG fileConfig{};
    bool hasFileAttributes = false;
    WDF_OBJECT_ATTRIBUTES fileAttributes{};
    PFN_WDF_IO_IN_CALLER_CONTEXT inCallerContext = nullptr;
    DEVICE_TYPE deviceType = 0;
    bool filter = false;
    bool powerPolicyOwner = true;
    platform::deviceio::DeviceNode node;
    platform::wdf::fx::Device* lower = nullptr;
    platform::wdf::fx::Device* created = nullptr;
};

namespace platform::wdf {

// Kept in DRIVER_OBJECT::DriverExtension while a host loads a driver.
struct HostBinding {
    fx::Driver* driver = nullptr;
    fx::ParameterStore* parameters = nullptr;
    std::mutex* parametersMutex = nullptr;
};

// Publishes or withdraws one interface of a device (only while the device
// is started does enabling publish it).
void setInterfaceState(fx::Device* device, const GUID& interfaceClass, const std::string& reference, bool enable);

}  // namespace platform::wdf
