// Configuration descriptor sets through the framework USB target's
// interface and pipe discovery: the set is retrieved into a buffer of its
// exact size, the configuration selected, and every setting of every
// interface selected and its pipes listed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usbtarget/UsbTarget.h"
#include "platform/usbtarget/UsbTargetTesting.h"

using namespace platform;

// Each run wraps the raw input as the only configuration descriptor of a simulated high-speed
// device, plugs it into a bus and drives the target calls in the order a driver would. No result
// is asserted: a failed status only skips the calls that depend on it. The bus is static and
// outlives the run, so every path falls through to the release and unplug at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static usbsim::Bus bus;
    usbsim::DeviceDescriptorFields f;
    f.idVendor = 0x0E41;
    f.idProduct = 0x4247;
    auto device = std::make_shared<usbsim::Device>(usbsim::deviceDescriptorBytes(f),
                                                   std::vector<usbsim::Bytes>{usbsim::Bytes(data, data + size)},
                                                   usbsim::Speed::High);
    bus.plug(device);
    usbtarget::bindDevice(nullptr, device, &bus);
    WDFUSBDEVICE usb = nullptr;
    if (WdfUsbTargetDeviceCreate(nullptr, WDF_NO_OBJECT_ATTRIBUTES, &usb) == STATUS_SUCCESS) {
        USHORT length = 0;
        // A null buffer with length 0 asks for the size, so "too small" is the expected answer and
        // the one that fills in length.
        if (WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, nullptr, &length) == STATUS_BUFFER_TOO_SMALL) {
            // A length of 0 still allocates one byte, but the call is told 0.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
            (void)WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, exact.get(), &length);
        }
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
        // With no setting pairs given, the framework selects alternate setting 0 of each
        // interface.
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 0, nullptr);
        if (WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &p) == STATUS_SUCCESS) {
            const UCHAR n = WdfUsbTargetDeviceGetNumInterfaces(usb);
            for (UCHAR i = 0; i < n; ++i) {
                WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usb, i);
                if (!itf) {
                    continue;
                }
                for (UCHAR s = 0; s < WdfUsbInterfaceGetNumSettings(itf); ++s) {
                    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS sp;
                    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&sp, s);
                    if (WdfUsbInterfaceSelectSetting(itf, WDF_NO_OBJECT_ATTRIBUTES, &sp) != STATUS_SUCCESS) {
                        continue;
                    }
                    // The bound goes one past the last pipe on purpose: with 2 pipes, k takes 0, 1
                    // and 2, and index 2 exercises the out-of-range lookup.
                    for (UCHAR k = 0; k <= WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
                        WDF_USB_PIPE_INFORMATION info;
                        WDF_USB_PIPE_INFORMATION_INIT(&info);
                        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(itf, k, &info);
                        if (pipe) {
                            WdfUsbTargetPipeGetInformation(pipe, &info);
                            (void)WdfUsbTargetPipeWdmGetPipeHandle(pipe);
                        }
                    }
                }
            }
        }
    }
    usbtarget::releaseAll();
    bus.unplug(device);
    return 0;
}
