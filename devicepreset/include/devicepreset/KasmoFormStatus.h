#pragma once

#include <cstdint>

// Statuses of the conversion between a preset and the unit's preset form.
constexpr int32_t kFormPackFailed = -8602;      // a section tree failed to pack
constexpr int32_t kFormMissingData = -8604;     // no form bytes, device record or symbol table
constexpr int32_t kFormBadFrame = -8605;        // header, offset table or section map wrong
constexpr int32_t kFormBadFlow = -8606;         // the signal flow (or an entry) does not decode
constexpr int32_t kFormUnknownModel = -8609;    // a model missing from the symbol table or definitions
constexpr int32_t kFormBadPosition = -8610;     // a block position or slot that maps to nothing
constexpr int32_t kFormBadParamList = -8612;    // a parameter list that cannot be filled
constexpr int32_t kFormWrongDevice = -8700;     // device conversion outside the two model ids
