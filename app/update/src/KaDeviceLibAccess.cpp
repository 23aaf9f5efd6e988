/*
 * Turns the update manager's questions about a unit into device library calls and hands the unit
 * its firmware images. The list readers just fill an array, while the hand-off finds the unit,
 * checks that it can take an image now and picks the path its class offers.
 */
#include "app/update/KaDeviceLibAccess.h"

#include "devicelib/usbdevice/JxCvDeviceShim.h"

namespace {
constexpr int32_t kNoDevice = -9002;
constexpr int32_t kNotReady = -9114;
constexpr int32_t kUnsupported = -3;
}  // namespace

int32_t getDeviceComponents(IJxDeviceLib* library, uint32_t deviceId, JxVariant& out) {
    // Made an array before the null check, so a caller can loop over out whatever the result.
    out.makeArray();
    if (!library) return kNoDevice;
    library->getDevicePropertiesList(deviceId, out);
    return 0;
}

int32_t getDeviceDrivers(IJxDeviceLib* library, uint32_t deviceId, JxVariant& out) {
    out.makeArray();
    if (!library) return kNoDevice;
    library->getDeviceDriverInfo(deviceId, out);
    return 0;
}

int32_t updateFirmware(IJxDeviceLib* library, uint32_t deviceId, const JxBuffer& image, const JxString&,
                       int32_t, uint32_t componentHandle) {
    // A null library and one of another class both give null here, hence -9002.
    auto* centre = dynamic_cast<JxDeviceCenterBase*>(library);
    if (!centre) return kNoDevice;
    JxDevice* device = centre->findDeviceHeld(deviceId);
    if (!device) return kNoDevice;
    if (!device->isRebindable() || device->isUpdateInProgress()) return kNotReady;
    if (auto* usb = dynamic_cast<devicelib::usbdevice::JxCvDeviceShim*>(device))
        return usb->deviceRequest(image, componentHandle);
    if (auto* target = dynamic_cast<IKaFirmwareTarget*>(device))
        return target->installFirmware(image, componentHandle);
    return kUnsupported;
}
