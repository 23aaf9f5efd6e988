#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

// Translations between the unit's block numbering and the preset's. Pure
// functions over constant tables: any thread, no state, no failure.

// Index of the special block attribute with this exact name ("@mic",
// "@trails"); -1 when none. The attribute's block category is not checked.
int32_t attributeIndexForName(const JxString& name);

// Name of the first attribute row with this index and block category; null
// when no row matches. The text is static.
const char* attributeNameForIndex(int32_t index, int32_t category);

// Preset block category ("@type", 0 to 6) of a device block type.
int32_t blockCategoryForType(uint32_t deviceType);

// Device block type of a preset block category; the model symbol picks the
// type within categories 3 (impulse responses) and 5 (loops). Unknown: 1.
int32_t blockTypeForCategory(int32_t category, const JxString& modelSymbol);

// Preset "@type" of a model from its definition's category; hasTrails tells
// whether the model has a "@trails" parameter. -1 for category 0 (no block).
int32_t presetBlockTypeForCategory(int32_t modelCategory, bool hasTrails);
