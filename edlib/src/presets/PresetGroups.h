#pragma once

#include "edlib/presets/JxEdLibPresetV5.h"

// Ownership helpers for the preset's group dictionaries.
void freeGroups(JxEdLibPresetV5::GroupDictionary& groups);
// dst becomes deep copies of src's groups (dst's own groups are freed first).
void copyGroups(JxEdLibPresetV5::GroupDictionary& dst, const JxEdLibPresetV5::GroupDictionary& src);
// dst takes src's groups as they are (dst's own are freed first); src ends empty.
void moveGroups(JxEdLibPresetV5::GroupDictionary& dst, JxEdLibPresetV5::GroupDictionary& src);
// The group under key, created empty with version when missing.
JxEdLibParamGroup& groupFor(JxEdLibPresetV5::GroupDictionary& groups, const JxVariant& key,
                            int32_t version);
