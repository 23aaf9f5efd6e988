/*
 * Builds USB descriptors as raw bytes and reads a configuration back from them.
 * ConfigurationBuilder appends interface and endpoint descriptors in call order, and build() puts
 * the configuration header in front once the counts and total length are known.
 * parseConfiguration() walks the same layout by each descriptor's length byte and groups endpoints
 * under the interface setting before them. So an endpoint belongs to the latest interface ahead of
 * it, in both directions.
 */
#include "platform/usbsim/Descriptors.h"

namespace platform::usbsim {
namespace {

// USB sends 16-bit fields low byte first: 0x1234 becomes 0x34, 0x12.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The caller must have checked that at + 1 lies inside b.
uint16_t get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

Bytes deviceDescriptorBytes(const DeviceDescriptorFields& f) {
    Bytes b{18, kDescDevice};
    put16(b, f.bcdUSB);
    b.insert(b.end(), {f.bDeviceClass, f.bDeviceSubClass, f.bDeviceProtocol, f.bMaxPacketSize0});
    put16(b, f.idVendor);
    put16(b, f.idProduct);
    put16(b, f.bcdDevice);
    b.insert(b.end(), {f.iManufacturer, f.iProduct, f.iSerialNumber, f.bNumConfigurations});
    return b;
}

ConfigurationBuilder::ConfigurationBuilder(uint8_t configurationValue, uint8_t attributes,
                                           uint8_t maxPower)
    : value_(configurationValue), attributes_(attributes), maxPower_(maxPower) {}

ConfigurationBuilder& ConfigurationBuilder::interface(uint8_t number, uint8_t alternate,
                                                      uint8_t interfaceClass, uint8_t subClass,
                                                      uint8_t protocol, uint8_t stringIndex) {
    // The 0 after alternate is the endpoint count, which build() fills in.
    bytes_.insert(bytes_.end(), {9, kDescInterface, number, alternate, 0, interfaceClass, subClass,
                                 protocol, stringIndex});
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::endpoint(uint8_t address, uint8_t attributes,
                                                     uint16_t maxPacketSize, uint8_t interval,
                                                     bool audio) {
    // The audio form is 9 bytes long, with two more bytes at the end, written as 0; the plain form
    // is 7.
    bytes_.insert(bytes_.end(), {static_cast<uint8_t>(audio ? 9 : 7), kDescEndpoint, address, attributes});
    put16(bytes_, maxPacketSize);
    bytes_.push_back(interval);
    if (audio) {
        bytes_.insert(bytes_.end(), {0, 0});
    }
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::extra(const Bytes& descriptorBytes) {
    bytes_.insert(bytes_.end(), descriptorBytes.begin(), descriptorBytes.end());
    return *this;
}

Bytes ConfigurationBuilder::build() const {
    // Works on a copy, so build() leaves the builder as it was and can be called again after more
    // descriptors are added.
    Bytes body = bytes_;
    // Count endpoints per interface descriptor and the distinct interfaces.
    std::vector<uint8_t> numbers;
    size_t currentInterface = SIZE_MAX;
    for (size_t at = 0; at + 1 < body.size() && body[at] != 0; at += body[at]) {
        if (body[at + 1] == kDescInterface && at + 4 < body.size()) {
            currentInterface = at;
            body[at + 4] = 0;
            bool seen = false;
            for (uint8_t n : numbers) {
                seen = seen || n == body[at + 2];
            }
            // Alternate settings of one interface count once: interface 0 plus interface 1 with
            // settings 0 and 1 gives 2.
            if (!seen) {
                numbers.push_back(body[at + 2]);
            }
        } else if (body[at + 1] == kDescEndpoint && currentInterface != SIZE_MAX) {
            ++body[currentInterface + 4];
        }
    }
    Bytes b{9, kDescConfiguration};
    // The total includes this 9-byte header: one interface with two 7-byte endpoints gives 9 + 23
    // = 32.
    put16(b, static_cast<uint16_t>(9 + body.size()));
    b.insert(b.end(), {static_cast<uint8_t>(numbers.size()), value_, 0, attributes_, maxPower_});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

const AlternateInfo* ConfigurationInfo::find(uint8_t interfaceNumber, uint8_t alternate) const {
    for (const AlternateInfo& a : alternates) {
        if (a.interfaceNumber == interfaceNumber && a.alternate == alternate) {
            return &a;
        }
    }
    return nullptr;
}

std::optional<ConfigurationInfo> parseConfiguration(const Bytes& b) {
    if (b.size() < 9 || b[0] < 9 || b[1] != kDescConfiguration) {
        return std::nullopt;
    }
    const size_t total = get16(b, 2);
    if (total > b.size() || total < 9) {
        return std::nullopt;
    }
    ConfigurationInfo info;
    info.numInterfaces = b[4];
    info.configurationValue = b[5];
    AlternateInfo* current = nullptr;
    for (size_t at = b[0]; at < total;) {
        // A length under 2 is refused because it could not cover its own two header bytes, and a 0
        // would keep the walk from advancing.
        if (at + 2 > total || b[at] < 2 || at + b[at] > total) {
            return std::nullopt;
        }
        const uint8_t len = b[at];
        const uint8_t type = b[at + 1];
        if (type == kDescInterface && len >= 9) {
            AlternateInfo a;
            a.interfaceNumber = b[at + 2];
            a.alternate = b[at + 3];
            a.interfaceClass = b[at + 5];
            a.subClass = b[at + 6];
            a.protocol = b[at + 7];
            info.alternates.push_back(a);
            // Taken anew after each push_back, since a growing vector may move its elements.
            current = &info.alternates.back();
        } else if (type == kDescEndpoint && len >= 7 && current) {
            EndpointInfo e;
            e.address = b[at + 2];
            e.attributes = b[at + 3];
            e.maxPacketSize = get16(b, at + 4);
            e.interval = b[at + 6];
            current->endpoints.push_back(e);
        }
        at += len;
    }
    return info;
}

}  // namespace platform::usbsim
