#pragma once

// The unit's global EQ as the EQ dialog sees it: five bands (0 Low Cut,
// 1 Low Peak, 2 Mid Peak, 3 High Peak, 4 High Cut), each with up to three
// kinds of value (0 frequency, 1 gain, 2 Q), tied to the unit's setting
// names, the slider definitions and the sliders' widget ids.

#include <cstdint>

#include "xg/core/XGTypes.h"

struct KaGlobalEQSetting {
    const char* settingName;   // the unit's setting
    const char* controlAlias;  // the slider factory's definition
    int32_t band;
    int32_t kind;
};

inline constexpr int32_t kGlobalEQBands = 5;
inline constexpr int32_t kGlobalEQKinds = 3;
inline constexpr KaGlobalEQSetting kGlobalEQSettings[] = {
    {"EQLowFreq", "frequency_GEQ", 1, 0},    {"EQLowGain", "volume_GEQ", 1, 1},
    {"EQLowQ", "q_knob_GEQ", 1, 2},          {"EQMidFreq", "frequency_GEQ", 2, 0},
    {"EQMidGain", "volume_GEQ", 2, 1},       {"EQMidQ", "q_knob_GEQ", 2, 2},
    {"EQHighFreq", "frequency_GEQ", 3, 0},   {"EQHighGain", "volume_GEQ", 3, 1},
    {"EQHighQ", "q_knob_GEQ", 3, 2},         {"EQLowCut", "eq_low_cut_GEQ", 0, 0},
    {"EQHighCut", "eq_high_cut_GEQ", 4, 0},
};

// The slider's widget id of a band and kind (100-110); 0 for a pair without one.
int32_t eqControlId(int32_t band, int32_t kind);
// The band (0-4) and kind (0-2) of a slider id; -1 for any other id.
int32_t eqBandForControlId(int32_t id);
int32_t eqKindForControlId(int32_t id);
// The row of a band and kind; null for a pair without a setting.
const KaGlobalEQSetting* eqSetting(int32_t band, int32_t kind);
// The setting name of a band and kind; null for a pair without one.
const char* eqSettingName(int32_t band, int32_t kind);
// False, with band and kind -1, for a name that is no EQ value.
bool eqBandAndKindForSetting(const char* name, int32_t* band, int32_t* kind);
// The band's colour (opaque); black outside 0-4.
XGColor eqBandColor(int32_t band);
// The band's icon in the image bundle; 0 outside 0-4.
uint32_t eqBandIcon(int32_t band);
// "Low Cut" ... "High Cut"; "" outside 0-4.
const char* eqBandName(int32_t band);
