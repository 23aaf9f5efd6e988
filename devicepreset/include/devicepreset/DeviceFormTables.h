#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

// Fixed-shape content the form carries and the editor keeps nothing of.

// 19 entries of [int32 24, false, [7 x uint8 0]]: each snapshot's tag 1. True.
bool writeSnapshotDefaultTable(JxVariant& out);
// Section 2: (0,0) 24 int16 zeros, (1,1) 24 arrays of 7 uint8 zeros. 0.
int32_t writeBlankTableSection(JxVariant& out);
// Section 5's constant entries after the tempo, at positions first, first+1 ...
void appendGlobalParamConstants(JxVariant& section, uint16_t firstPosition);
