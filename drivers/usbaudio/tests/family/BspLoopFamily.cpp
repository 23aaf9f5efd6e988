// A family for tests on the message-port device alone: the supported unit's
// vendor interface carries the bulk pair, and the family starts the reader,
// the continuous reader and the writer the way a message-port family does.

#include "drivers/usbaudio/BspPortDevice.h"
#include "drivers/usbaudio/Frame.h"

namespace {

using namespace usbaudio;

// Selects the USB configuration, keeps the bulk pipes of interface 0 and layers its own start and
// stop steps on the base device's hardware and power callbacks. A static initializer registers the
// factory under the Kasmo kind, and the exported function at the end reaches the instance through
// the device context.
class BspLoopFamily : public BspPortDevice {
public:
    explicit BspLoopFamily(WDFDEVICE device) : BspPortDevice(device) {}

    NTSTATUS declareSupportedMessages() override {
        declareSupportedMessage(kImJxLsi);
        declareSupportedMessage(kCallbackJxLsi);
        return STATUS_SUCCESS;
    }

    // Only kImJxLsi is handled apart; every other id, kCallbackJxLsi included, takes the standard
    // route.
    NTSTATUS routeMessage(uint32_t id, const MessageArgs& a) override {
        return id == kImJxLsi ? onLsiMessage(a) : routeStandardMessage(id, a);
    }

    NTSTATUS parseStreamingEndpoints() override {
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 0, nullptr);
        NTSTATUS s = WdfUsbTargetDeviceSelectConfig(usbDevice_, WDF_NO_OBJECT_ATTRIBUTES, &p);
        if (!NT_SUCCESS(s)) {
            return s;
        }
        for (UCHAR i = 0; i < WdfUsbTargetDeviceGetNumInterfaces(usbDevice_); ++i) {
            WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usbDevice_, i);
            // Matches the descriptor's interface number, since the index i is only a position in
            // the framework's list.
            if (WdfUsbInterfaceGetInterfaceNumber(itf) != 0) {
                continue;
            }
            for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
                WDF_USB_PIPE_INFORMATION info;
                WDF_USB_PIPE_INFORMATION_INIT(&info);
                WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(itf, k, &info);
                if (info.PipeType == WdfUsbPipeTypeBulk) {
                    // Bit 7 of an endpoint address gives the direction: 0x81 would land in
                    // kBulkIn, 0x02 in kBulkOut.
                    const PipeIndex at = (info.EndpointAddress & 0x80) ? kBulkIn : kBulkOut;
                    pipes_[at] = pipe;
                    pipeInfo_[at] = info;
                }
            }
        }
        parseEndpoints(0, 0);
        // One bulk pipe alone is not enough, so a missing direction fails the call.
        return pipes_[kBulkIn] && pipes_[kBulkOut] ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }

    NTSTATUS prepareHardware() override {
        NTSTATUS s = BspPortDevice::prepareHardware();
        // Each stage runs only if the one before succeeded, so the first failing status is
        // returned.
        if (NT_SUCCESS(s)) {
            s = startReaderThread();
        }
        if (NT_SUCCESS(s)) {
            s = configureBulkInReader();
        }
        if (NT_SUCCESS(s)) {
            s = startWriterThread();
        }
        return s;
    }

    NTSTATUS d0Entry(WDF_POWER_DEVICE_STATE previous) override {
        BspPortDevice::d0Entry(previous);
        return startBulkIn();
    }

    NTSTATUS d0Exit(WDF_POWER_DEVICE_STATE target) override {
        // Bulk input stops before the base class handles the power-down, mirroring the order in
        // d0Entry.
        stopBulkIn();
        return BspPortDevice::d0Exit(target);
    }
};

UsbDeviceBase* makeFamily(WDFDEVICE device) { return new BspLoopFamily(device); }

// The comma expression registers the factory during static initialization and yields true; the
// constant exists for that side effect.
const bool registered = (setFamilyFactory(FamilyKind::Kasmo, makeFamily), true);

BspLoopFamily* familyOf(WDFDEVICE device) {
    DEVICE_CONTEXT* dc = GetDeviceContext(device);
    // The cast is unchecked and relies on the family having been made by makeFamily above.
    return dc ? static_cast<BspLoopFamily*>(dc->family) : nullptr;
}

}  // namespace

// Notifiers parked until their channel's buffers come home, and a reap of
// them as the family's regular call makes it ("usbaudioTestBspRetired").
extern "C" __attribute__((visibility("default"))) int usbaudioTestBspRetired(WDFDEVICE device, bool reap) {
    BspLoopFamily* f = familyOf(device);
    if (!f) {
        return -1;
    }
    // Reaping comes first, so the returned count covers only the notifiers still parked; -1 means
    // no family.
    if (reap) {
        f->reapRetiredNotifiers(false);
    }
    return static_cast<int>(f->retiredCount());
}
