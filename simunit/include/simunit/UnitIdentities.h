#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// What the unit's running image says about itself in port mode 4: one byte,
// the image name (15 bytes, zero-padded), the version word and the build
// word, little-endian.
namespace simunit {

inline std::vector<uint8_t> imageIdentity(const char* name, uint32_t version, uint32_t build) {
    std::vector<uint8_t> out(24, 0);
    std::strncpy(reinterpret_cast<char*>(out.data() + 1), name, 15);
    for (int i = 0; i < 4; ++i) {
        out[16 + i] = uint8_t(version >> (8 * i));
        out[20 + i] = uint8_t(build >> (8 * i));
    }
    return out;
}

// The main image (version 1.32.3, build 0xABC) and the updater image.
inline std::vector<uint8_t> mainImageIdentity() { return imageIdentity("K52Main", 0x01320320u, 0xABC); }
inline std::vector<uint8_t> updaterImageIdentity() { return imageIdentity("K52Updater", 0x01320320u, 0xABC); }

// The two products the unit comes as: the USB product id it enumerates
// with and the model id the host's tables give that product.
struct ProductIdentity {
    uint16_t productId;
    uint32_t modelId;
    const char* name;
};
inline constexpr ProductIdentity kWiredUnit{0x4247, 0x210007, "Kasmo"};
inline constexpr ProductIdentity kWirelessUnit{0x424B, 0x210008, "Kasmo Wireless"};

}  // namespace simunit
