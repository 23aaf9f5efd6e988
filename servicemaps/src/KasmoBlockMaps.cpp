/*
 * Translates block types, categories and attribute names between the unit's numbering and the
 * preset's through a small table and switches. The type mappings are not exact inverses: several
 * device types fold into one category, so the way back needs the model symbol to choose among
 * them.
 */
#include "servicemaps/KasmoBlockMaps.h"

namespace {

struct AttributeRow {
    int32_t category;   // -1 would match any category
    int32_t index;
    const char* name;
};

constexpr AttributeRow kAttributes[] = {
    {2, 0, "@mic"},
    {5, 0, "@trails"},
};

}  // namespace

int32_t attributeIndexForName(const JxString& name) {
    // Every attribute of every block written is asked for: the bytes are
    // compared here, so that most names are passed at their second or third.
    for (const AttributeRow& row : kAttributes) {
        // Both pointers restart for each row, since the loop below moves them.
        const char* a = name.cString();
        const char* b = row.name;
        while (*a && *a == *b) ++a, ++b;
        // Equal only when both stopped at the terminator: "@mi" ends on 0 against 'c' and fails.
        if (*a == *b) return row.index;
    }
    return -1;
}

const char* attributeNameForIndex(int32_t index, int32_t category) {
    for (const AttributeRow& row : kAttributes) {
        // Both rows carry index 0, so the category decides: (0, 5) gives "@trails", (0, 1) gives
        // null.
        if (row.index == index && (row.category == -1 || row.category == category)) return row.name;
    }
    return nullptr;
}

int32_t blockCategoryForType(uint32_t deviceType) {
    if (deviceType >= 8 && deviceType <= 14) return 5;
    if (deviceType >= 19 && deviceType <= 21) return 3;
    switch (deviceType) {
        case 15: return 2;
        case 17: return 1;
        case 22: return 4;
        case 23: return 6;
        default: return 0;
    }
}

int32_t blockTypeForCategory(int32_t category, const JxString& modelSymbol) {
    switch (category) {
        case 1: return 17;
        case 2: return 15;
        case 3:
            if (modelSymbol == "VQ2_ImpulseResponse1024Mono") return 19;
            if (modelSymbol == "VQ2_ImpulseResponse1024Stereo") return 21;
            if (modelSymbol == "VQ2_ImpulseResponse2048Mono") return 20;
            return 1;
        case 4: return 22;
        // Type 10 maps to category 5 but comes back as 8 or 13.
        case 5: return modelSymbol == "VQ2_FXLoopStereo1_2" ? 13 : 8;
        case 6: return 23;
        default: return 1;
    }
}

int32_t presetBlockTypeForCategory(int32_t modelCategory, bool hasTrails) {
    switch (modelCategory) {
        case 0: return -1;
        case 1:
        case 13: return 1;
        case 2: return 2;
        case 15: return 4;
        case 16: return 3;
        // hasTrails counts only here; categories 1 and 2 ignore it.
        default: return hasTrails ? 5 : 0;
    }
}
