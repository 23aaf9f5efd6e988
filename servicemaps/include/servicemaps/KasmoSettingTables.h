#pragma once

#include <cstdint>
#include <span>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The unit's setting ids by name: preset settings, global EQ, global
// parameters and the four global-settings groups. Constant tables and pure
// look-ups: any thread, no state, nothing throws.

// Kind of a setting row; only the default of the row's kind is meaningful.
enum KasmoSettingKind : int32_t { kSettingInteger = 0, kSettingFloat = 1, kSettingBool = 2 };

struct KasmoSettingRow {
    const char* name;       // static text
    uint16_t id;            // the unit's setting id
    int32_t kind;           // KasmoSettingKind; any other value has no default
    float floatDefault;
    int32_t intDefault;
    uint8_t boolDefault;
};

// The row's default: int32, float or bool by kind, null for another kind.
JxVariant settingRowDefault(const KasmoSettingRow& row);

// Settings stored in the preset ("@tempo", "GlobalTempo", "SnapshotMode", "Exp2Mode").
std::span<const KasmoSettingRow> presetSettingRows();
// Rows of a global-settings group ("DSP", "EQ", "System", "Tuner"); empty for
// any other name.
std::span<const KasmoSettingRow> settingsGroupRows(const JxString& group);

constexpr uint16_t kNoSettingId = 0xFFFF;

// Preset setting id by exact name; kNoSettingId when absent.
uint16_t presetSettingIdForName(const JxString& name);
// Preset setting name by id; null when absent.
const char* presetSettingNameForId(uint16_t id);
// Global EQ setting id ("EQLowFreq" ... "EQEnable"); kNoSettingId when absent.
uint16_t eqSettingIdForName(const JxString& name);
// Setting id of a global parameter: 16 for "@tempo", -1 otherwise.
int16_t globalParamSettingId(const JxString& name);

// The model that holds the parameters of a global-level group: out becomes
// the string "@global_params" for "global", null for every other group.
// True when out is then neither null nor an empty string.
bool mapGlobalGroupName(const JxString& group, JxVariant& out);

// Rows of a global-settings group: 5 "DSP", 12 "EQ", 26 "System", 2 "Tuner", else 0.
uint32_t settingsGroupRowCount(const JxString& group);
// Row index of the group: its name, with id, kind and default. Past the end
// or an unknown group: null, id kNoSettingId, kind 1 and a null default.
const char* settingsRowAt(const JxString& group, uint32_t index, uint16_t& id, int32_t& kind,
                          JxVariant& defaultValue);
// The group's row with this id, as settingsRowAt.
const char* settingsRowForId(const JxString& group, uint16_t id, int32_t& kind,
                             JxVariant& defaultValue);
