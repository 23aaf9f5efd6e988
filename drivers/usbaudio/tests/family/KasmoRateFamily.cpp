// The supported family for tests at other unit rates: the device rate is
// the unit's clock as its sampling-frequency control reports it, read
// before the clients and their converters are set up, so a unit running at
// 44.1 or 96 kHz streams its own rate end to end.
#include <cstring>

#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/KasmoDevice.h"

namespace {

using namespace usbaudio;

class KasmoAtUnitRate : public KasmoDevice {
public:
    explicit KasmoAtUnitRate(WDFDEVICE device) : KasmoDevice(device) {}

    NTSTATUS parseStreamingEndpoints() override {
        uint8_t buffer[100]{};
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        setup.Packet.bm.Byte = 0xA1;
        setup.Packet.bRequest = 1;  // GET CUR
        setup.Packet.wValue.Value = 0x0100;
        setup.Packet.wIndex.Value = 0x1001;
        setup.Packet.wLength = 4;
        if (NT_SUCCESS(controlTransfer(&setup, buffer))) {
            uint32_t rate = 0;
            std::memcpy(&rate, buffer, 4);
            if (rate >= 8000 && rate <= 192000) {
                format_.sampleRate = static_cast<float>(rate);
            }
        }
        return KasmoDevice::parseStreamingEndpoints();
    }
};

UsbDeviceBase* make(WDFDEVICE device) {
    return new KasmoAtUnitRate(device);
}

const bool registered = (setFamilyFactory(FamilyKind::Kasmo, make), true);

}  // namespace
