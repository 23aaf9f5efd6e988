// The driver library's sixteen-bit stereo family.
#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/StereoMidi16Device.h"

namespace {

usbaudio::UsbDeviceBase* make(WDFDEVICE device) {
    return new usbaudio::StereoMidi16Device(device);
}

const bool registered = (usbaudio::setFamilyFactory(usbaudio::FamilyKind::SixteenBitStereo, make), true);

}  // namespace
