#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// USB descriptors as bytes, the way a device returns them to GET_DESCRIPTOR,
// and a walk over a configuration that the bus uses to learn its endpoints.
namespace platform::usbsim {

using Bytes = std::vector<uint8_t>;

enum DescriptorType : uint8_t {
    kDescDevice = 0x01,
    kDescConfiguration = 0x02,
    kDescString = 0x03,
    kDescInterface = 0x04,
    kDescEndpoint = 0x05,
    kDescInterfaceAssociation = 0x0B,
    kDescClassInterface = 0x24,
    kDescClassEndpoint = 0x25,
};

enum EndpointType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

struct DeviceDescriptorFields {
    uint16_t bcdUSB = 0x0200;
    uint8_t bDeviceClass = 0;
    uint8_t bDeviceSubClass = 0;
    uint8_t bDeviceProtocol = 0;
    uint8_t bMaxPacketSize0 = 64;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    uint8_t bNumConfigurations = 1;
};

// The 18 bytes of a device descriptor, little-endian fields.
Bytes deviceDescriptorBytes(const DeviceDescriptorFields& fields);

// Builds one configuration descriptor set in the order the calls are made.
// wTotalLength, bNumInterfaces and each interface's bNumEndpoints are
// counted by build(); extra() appends class-specific bytes where it is called
// (after the configuration, an interface or an endpoint).
class ConfigurationBuilder {
public:
    explicit ConfigurationBuilder(uint8_t configurationValue = 1, uint8_t attributes = 0x80,
                                  uint8_t maxPower = 250);

    ConfigurationBuilder& interface(uint8_t number, uint8_t alternate, uint8_t interfaceClass,
                                    uint8_t subClass, uint8_t protocol, uint8_t stringIndex = 0);
    // bLength 7, or 9 when audio is set (the audio-class endpoint form with
    // bRefresh and bSynchAddress).
    ConfigurationBuilder& endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacketSize,
                                   uint8_t interval, bool audio = false);
    ConfigurationBuilder& extra(const Bytes& descriptorBytes);

    Bytes build() const;

private:
    Bytes bytes_;
    uint8_t value_;
    uint8_t attributes_;
    uint8_t maxPower_;
};

struct EndpointInfo {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
    EndpointType type() const { return static_cast<EndpointType>(attributes & 3); }
    bool in() const { return (address & 0x80) != 0; }
};

struct AlternateInfo {
    uint8_t interfaceNumber = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    std::vector<EndpointInfo> endpoints;
};

struct ConfigurationInfo {
    uint8_t configurationValue = 0;
    uint8_t numInterfaces = 0;
    std::vector<AlternateInfo> alternates;  // in descriptor order
    const AlternateInfo* find(uint8_t interfaceNumber, uint8_t alternate) const;
};

// Walks a configuration descriptor set; nullopt when it is malformed (too
// short, a length of 0, a descriptor running past wTotalLength).
std::optional<ConfigurationInfo> parseConfiguration(const Bytes& bytes);

}  // namespace platform::usbsim
