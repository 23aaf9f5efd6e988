#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "devicelib/device/JxDeviceCenterBase.h"

// What the update manager asks of the device library, over IJxDeviceLib.

// A device object that takes a firmware image for one of its components.
// The USB device object takes images through its own request; other device
// classes (and tests' devices) offer this face.
class IKaFirmwareTarget {
public:
    virtual ~IKaFirmwareTarget() = default;
    // Starts installing image on the device's update worker: 0, or the refusal.
    virtual int32_t installFirmware(const JxBuffer& image, uint32_t componentHandle) = 0;
};

// The unit's firmware components (an array of property dictionaries).
int32_t getDeviceComponents(IJxDeviceLib* library, uint32_t deviceId, JxVariant& out);
// The unit's driver components (an array of driver dictionaries).
int32_t getDeviceDrivers(IJxDeviceLib* library, uint32_t deviceId, JxVariant& out);
// Hands image to the unit for component: 0 once its update worker has it;
// -9002 no such unit, -9114 unit not ready (not rebindable or already
// updating), -3 a device that takes no images. text and flags are not used.
int32_t updateFirmware(IJxDeviceLib* library, uint32_t deviceId, const JxBuffer& image,
                       const JxString& text, int32_t flags, uint32_t componentHandle);
