// The driver library's twenty-input message-port family (product 0x5059).
#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/TwentyInputBspDevice.h"

namespace {

usbaudio::UsbDeviceBase* makeTwentyInput(WDFDEVICE device) {
    return new usbaudio::TwentyInputBspDevice(device);
}

const bool registered = (usbaudio::setFamilyFactory(usbaudio::FamilyKind::MessagePort, makeTwentyInput), true);

}  // namespace
