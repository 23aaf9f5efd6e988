// The driver library's stereo endpoint-rate family.
#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/StereoEndpointRateDevice.h"

namespace {

usbaudio::UsbDeviceBase* make(WDFDEVICE device) {
    return new usbaudio::StereoEndpointRateDevice(device);
}

const bool registered = (usbaudio::setFamilyFactory(usbaudio::FamilyKind::StereoEndpointRate, make), true);

}  // namespace
