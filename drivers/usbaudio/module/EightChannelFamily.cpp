// The driver library's eight-channel family.
#include "drivers/usbaudio/EightChannelMidiDevice.h"
#include "drivers/usbaudio/Frame.h"

namespace {

// The object is only created here; its hardware setup comes later through prepareHardware.
usbaudio::UsbDeviceBase* make(WDFDEVICE device) {
    return new usbaudio::EightChannelMidiDevice(device);
}

// The initialiser runs setFamilyFactory during static initialisation; the comma's true only gives
// the constant its value.
const bool registered = (usbaudio::setFamilyFactory(usbaudio::FamilyKind::EightChannel, make), true);

}  // namespace
