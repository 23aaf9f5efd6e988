/*
 * Holds the fixed description of one driver model and decides which connected units it may serve.
 * Product ids are sorted into groups, and a unit fits when its group is also the configured id's
 * group. The driver's init walks the unit records through productMatches and takes the first that
 * fits.
 */
#include "asio/AsioConfig.h"

namespace asio {

const AsioDriverConfig kKasmoAsioConfig = {
    0x4247,
    {0x5C952359, 0x71DC, 0x4730, {0xA7, 0x19, 0x55, 0xC0, 0xBA, 0x64, 0x10, 0x75}},
    "ASIO Kasmo",
    u"ASIO Kasmo",
    "Rundll32.exe shell32.dll,Control_RunDLL JxMavlinKasmoControlPanel.cpl,0,",
    // The module's file name on this platform.
    "JxKasmoAsio_ZuRovuzuzivi.so",
    "ASIO Kasmo",
    "ASIO Kasmo",
    "Apartment",
    "JxKasmoAsio_ZuRovuzuzivi.so",
    "ASIO Kasmo",
    96000,
    4,
    {"Input 1", "Input 2", "Input 3", "Input 4"},
    {"Input 1-2", "Input 1-2", "Input 3-4", "Input 3-4"},
    4,
    {"Output 1", "Output 2", "Output 3", "Output 4"},
    {"Output 1-2", "Output 1-2", "Output 3-4", "Output 3-4"},
};

namespace {
constexpr uint16_t kGroup1[] = {0x5061, 0x5062, 0x5064, 0x5066};
constexpr uint16_t kGroup2[] = {0x5063, 0x5065};
constexpr uint16_t kGroup3[] = {0x4241, 0x4242, 0x4244, 0x4248, 0x4249, 0x424A};
constexpr uint16_t kGroup4[] = {0x4247, 0x424B};
constexpr uint16_t kGroup5[] = {0x5068, 0x5069, 0x506A, 0x506B, 0x506C, 0x506F};
constexpr uint16_t kGroup6[] = {0x506D, 0x506E, 0x5070};
constexpr ProductGroup kGroups[] = {{kGroup1}, {kGroup2}, {kGroup3}, {kGroup4}, {kGroup5}, {kGroup6}};
}  // namespace

std::span<const ProductGroup> productGroups() { return kGroups; }

// Groups count from 1, so that 0 can mean in no group. Only the low 16 bits are compared.
int productGroupOf(uint32_t productId) {
    const uint16_t low = static_cast<uint16_t>(productId & 0xFFFF);
    for (size_t g = 0; g < std::size(kGroups); ++g) {
        for (uint16_t id : kGroups[g].ids) {
            if (id == low) return static_cast<int>(g + 1);
        }
    }
    return 0;
}

bool productMatches(uint32_t configuredId, uint32_t unitId) {
    const int g = productGroupOf(unitId);
    // Configured 0x4247 accepts a unit 0x424B, as both are in group 4. An ungrouped unit must
    // equal the configured id exactly.
    if (g != 0) return productGroupOf(configuredId) == g;
    return configuredId == unitId;
}

}  // namespace asio
