#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"
#include "devicelib/usbdevice/JxCvDeviceShim.h"

namespace devicelib::usbdevice {

inline constexpr uint16_t kKasmoVendorId = 0x0E41;
inline constexpr uint16_t kKasmoWiredProductId = 0x4247;
inline constexpr uint16_t kKasmoWirelessProductId = 0x424B;
inline constexpr uint16_t kBootLoaderVendorId = 0x1FC9;
inline constexpr uint16_t kBootLoaderProductId = 0x000C;

// The running image's identity as the unit tells it in port mode 4.
struct ImageIdentity {
    uint8_t first = 0;
    char name[16]{};
    uint32_t version = 0;
    uint32_t build = 0;
};

// The identity in a port-mode reply (8-byte header, then 24 bytes); false
// unless the header announces 24 bytes. reply holds at least 32 bytes.
bool decodeImageIdentity(const uint8_t* reply, ImageIdentity& out);

// The version text of a version word and build word.
JxString firmwareVersionText(uint32_t version, uint32_t build);

// The Kasmo's device class: its identity by product id, the running
// firmware's identity, the boot loader's DFU values, and the same object
// across the unit's re-enumeration as its boot loader during an update.
class JxKasmoDevice : public JxCvDeviceShim {
public:
    explicit JxKasmoDevice(JxDeviceCenterBase* centre) : JxCvDeviceShim(centre) {}
    // Off its ports before any part of it goes, its own vtable included.
    ~JxKasmoDevice() override { stopObservingPorts(); }

    bool matchesDescriptor(const DeviceDescriptorRef* other) override;
    int32_t identify() override;
    void adjustIdMask(int32_t& mask) override;
    virtual int32_t readMainIdentity();
    virtual int32_t readDfuIdentity();

    const ImageIdentity& imageIdentity() const { return identity_; }
    const JxString& modelText() const { return model_; }
    const JxString& provider() const { return provider_; }
    uint32_t firmwareVersion() const { return firmwareVersion_; }
    uint32_t firmwareBuild() const { return firmwareBuild_; }
    uint8_t dfuAttributes() const { return dfuAttributes_; }
    uint16_t dfuTransferSize() const { return dfuTransferSize_; }
    uint16_t dfuDetachTimeout() const { return dfuDetachTimeout_; }

    // The wait after reading the main identity.
    static constexpr uint32_t kIdentitySettleMs = 1000;

private:
    ImageIdentity identity_{};
};

}  // namespace devicelib::usbdevice
