// The driver library's families: the supported unit's.
#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/KasmoDevice.h"

namespace {

usbaudio::UsbDeviceBase* makeKasmo(WDFDEVICE device) {
    return new usbaudio::KasmoDevice(device);
}

const bool registered = (usbaudio::setFamilyFactory(usbaudio::FamilyKind::Kasmo, makeKasmo), true);

}  // namespace
