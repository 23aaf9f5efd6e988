// The driver library's stereo message-device family.
#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/StereoMessageDevice.h"

namespace {

usbaudio::UsbDeviceBase* make(WDFDEVICE device) {
    return new usbaudio::StereoMessageDevice(device);
}

const bool registered = (usbaudio::setFamilyFactory(usbaudio::FamilyKind::StereoMessage, make), true);

}  // namespace
