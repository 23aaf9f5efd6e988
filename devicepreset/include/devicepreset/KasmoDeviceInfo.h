#pragma once

#include <cstdint>

class CorvaneSymbolTable;

// The unit a conversion between a JxKasmoPreset and the unit's preset form is
// made for. Owned by the caller (usually the edit buffer); the pointers are
// borrowed for the length of the call.
struct KasmoDeviceInfo {
    int32_t deviceId = -1;                   // the unit's model id
    uint32_t deviceVersion = 0;              // the unit's firmware version
    CorvaneSymbolTable* symbols = nullptr;   // required: symbols travel as indexes
    const int32_t* blockMap = nullptr;       // 10 entries or null: block group number per
                                             // flow position, -1 for none
};
