#pragma once

#include <cstdint>
#include <span>

#include "platform/com/Com.h"

// What makes one build of the ASIO driver: product, class id, names,
// channel counts and names. One constant record per build.
namespace asio {

inline constexpr uint32_t kMaxConfigChannels = 20;

struct AsioDriverConfig {
    uint32_t productId;
    platform::com::Clsid classId;
    char driverName[32];
    char16_t driverNameWide[32];
    char controlPanelCommand[256];
    char moduleFileName[64];
    char registryKeyName[64];
    char description[64];
    char threadingModel[64];
    char unregisterModuleFileName[64];
    char unregisterRegistryKeyName[64];
    uint32_t maxSampleRate;
    uint32_t inputCount;
    char inputNames[kMaxConfigChannels][128];
    char inputPairNames[kMaxConfigChannels][128];
    uint32_t outputCount;
    char outputNames[kMaxConfigChannels][128];
    char outputPairNames[kMaxConfigChannels][128];
};

// The Kasmo's driver.
extern const AsioDriverConfig kKasmoAsioConfig;

// Product groups: a unit matches a configured product id when both lie in
// the same group; an id outside every group matches only itself. The
// control panel filters its unit list with the same table.
struct ProductGroup {
    std::span<const uint16_t> ids;
};
std::span<const ProductGroup> productGroups();
// The group number (1-based) of a product id's low 16 bits, 0 for none.
int productGroupOf(uint32_t productId);
bool productMatches(uint32_t configuredId, uint32_t unitId);

}  // namespace asio
