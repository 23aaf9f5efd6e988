#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The fixed records the edit buffer reads from the Editor service's replies.

// One value of a block: a model parameter or a special attribute by index.
struct KasmoBlockParam {
    uint32_t index = 0;
    JxVariant value;
};
template <>
struct JxIsRelocatable<KasmoBlockParam> : std::true_type {};

// The block in one device slot (ops 39, 40, 45).
struct KasmoBlockInfo {
    using Param = KasmoBlockParam;

    int16_t blockId = -1;       // the caller's device block id; -1 when empty
    int32_t kind = 0;           // 0 nothing decoded, 1 a block, 4 the input, 5 the output
    bool enabled = false;
    int32_t model = -1;         // model index; -1 for none
    JxArray<Param> params;      // the model's parameter values
    JxArray<Param> attributes;  // special attribute values ("@mic", "@trails")
    int32_t category = 0;       // the block's preset "@type", 0..23
    uint32_t slot = 0xFFFFFFFFu;

    void clear();
};

// One footswitch as the unit reports it (op 33).
struct KasmoSwitchAssignments {
    static constexpr uint32_t kMaxEntries = 8;

    struct Entry {
        int32_t kind = 0;           // 1 a block's bypass, 2 a block parameter, 4 a valued kind
        uint16_t target = 0;        // device block id
        uint8_t isModelParam = 0;
        int32_t paramIndex = 0;
        JxString label;
        uint32_t colour = 0;
        uint8_t enabled = 0;
    };

    uint8_t present = 0;
    uint8_t momentary = 0;
    uint8_t hasCustomLabel = 0;
    uint8_t hasCustomColor = 0;
    JxString customLabel;
    uint32_t customColor = 0;
    uint32_t count = 0;
    Entry entries[kMaxEntries];

    void clear();
};

// The controller of one parameter (op 36).
struct KasmoControllerAssignment {
    uint32_t controller = 0;
    JxVariant min{0.0f};
    JxVariant max{1.0f};

    void reset();
};

// Where the unit's edit buffer stands (op 23 as read by getEditBuffer).
struct KasmoEditBufferState {
    JxString name;
    bool modified = false;
    float dspLoad = 0.0f;   // the unit's figure / 100
    int32_t setlist = -1;
    int32_t preset = -1;
};
