#pragma once

#include <cstdint>

// The share of the unit's resources a preset takes, as the edit buffer shows
// it (JxKasmoPreset::getResourceUsage). A plain value owned by the caller.
struct KasmoResourceUsage {
    float dspLoad = 0.0f;                  // 10.0 plus the load of every block
    uint32_t type4Blocks = 0;              // blocks whose "@type" is 4
    uint32_t controllerAssignments = 0;    // assignments that take one of the 64 slots
    uint32_t switchAssignments[9] = {};    // per footswitch 1 to 9
    uint32_t exclusiveSwitch = 0;          // switch held by a block of "@type" 4
};
