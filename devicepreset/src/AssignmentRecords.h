#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "devicepreset/DeviceParamRef.h"

// What one entry of the assignment sections holds, gathered from the preset
// once and then written as a tree or packed (plain records, no behaviour).

// An entry of section 4: a parameter on a controller, or a block's switch on
// an expression pedal.
struct AssignmentRecord {
    uint32_t slot = 0;
    bool ofBlock = false;
    uint32_t controller = 0;
    uint32_t flowSlot = 0;
    JxVariant min, max;          // a parameter's range, in its value type
    DeviceParamRef ref;          // a parameter's reference
    uint8_t position = 0;        // a block's: pedal position, wait, threshold
    uint16_t wait = 0;
    bool overthresh = false;
};

// An entry of a footswitch's list in section 3; only its index when the
// assignment it names has no place in the flow.
struct FootswitchSettingRecord {
    uint32_t index = 0;
    bool resolved = false;
    uint32_t kind = 0;
    JxString label;
    uint32_t ledColor = 0;
    bool enabled = false;
    uint32_t flowSlot = 0;
    DeviceParamRef ref;
    bool momentary = false;
    bool hasCustomLabel = false;
    JxString customLabel;
    bool hasCustomColor = false;
    uint32_t customColor = 0;
};
