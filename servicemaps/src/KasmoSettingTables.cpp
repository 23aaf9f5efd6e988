/*
 * Holds setting ids, kinds and defaults as constant rows and answers look-ups by linear scan.
 * settingsGroupRows picks a group's table by name, and the count, index and id look-ups go through
 * it, so a new row reaches them all. settingRowDefault builds the typed default, and notFound
 * fills the outputs on a miss. Ids are unique only within a table: 73 is "SnapshotMode" in the
 * preset table but "SnapshotEdits" in the System group.
 */
#include "servicemaps/KasmoSettingTables.h"

namespace {

// Initialises by position, so the values must follow the member order of KasmoSettingRow; the
// defaults of the other kinds stay zero.
constexpr KasmoSettingRow integerRow(const char* name, uint16_t id, int32_t value) {
    return {name, id, kSettingInteger, 0.0f, value, 0};
}
constexpr KasmoSettingRow floatRow(const char* name, uint16_t id, float value) {
    return {name, id, kSettingFloat, value, 0, 0};
}
constexpr KasmoSettingRow boolRow(const char* name, uint16_t id, bool value) {
    return {name, id, kSettingBool, 0.0f, 0, static_cast<uint8_t>(value ? 1 : 0)};
}

// Searched by name and by id, so both must stay unique here: the first match wins and a later
// duplicate would never be found.
constexpr KasmoSettingRow kPresetSettings[] = {
    floatRow("@tempo", 15, 120.0f),
    integerRow("GlobalTempo", 14, 0),
    integerRow("SnapshotMode", 73, 0),
    boolRow("Exp2Mode", 123, false),
};

struct NamedId {
    const char* name;
    uint16_t id;
};

// 201 and 202 have no name.
constexpr NamedId kEqSettings[] = {
    {"EQLowFreq", 190}, {"EQLowQ", 191},    {"EQLowGain", 192}, {"EQMidFreq", 193},
    {"EQMidQ", 194},    {"EQMidGain", 195}, {"EQHighFreq", 196}, {"EQHighQ", 197},
    {"EQHighGain", 198}, {"EQLowCut", 199}, {"EQHighCut", 200}, {"EQEnable", 203},
};

// Row order is visible to callers: settingsRowAt indexes it and encodeSettingsGroup writes in it.
constexpr KasmoSettingRow kDspGroup[] = {
    floatRow("UsbIn12Trim", 153, 0.0f),
    integerRow("ReturnType", 154, 0),
    integerRow("AmpOutSource", 155, 0),
    integerRow("WirelessCableTone", 156, 0),
    floatRow("WirelessGain", 157, 0.0f),
};

// Shares its ids with kEqSettings, under names without the "EQ" prefix: 190 is "LowFreq" here and
// "EQLowFreq" there. An id changed in one table must change in the other for them to agree.
constexpr KasmoSettingRow kEqGroup[] = {
    floatRow("LowFreq", 190, 110.0f),    floatRow("LowQ", 191, 0.707f),
    floatRow("LowGain", 192, 0.0f),      floatRow("MidFreq", 193, 2000.0f),
    floatRow("MidQ", 194, 0.707f),       floatRow("MidGain", 195, 0.0f),
    floatRow("HighFreq", 196, 8000.0f),  floatRow("HighQ", 197, 0.707f),
    floatRow("HighGain", 198, 0.0f),     floatRow("LowCut", 199, 19.9f),
    floatRow("HighCut", 200, 20100.0f),  boolRow("Enable", 203, true),
};

// Id 0 is a real setting here ("QtrInstLine"), so 0 cannot mean "not found"; kNoSettingId does.
constexpr KasmoSettingRow kSystemGroup[] = {
    boolRow("GuitarPad", 31, false),
    boolRow("QtrInstLine", 0, true),
    boolRow("FX1InstLine", 2, false),
    boolRow("KasmoLinkAmpCab", 118, true),
    integerRow("SnapshotEdits", 73, 0),
    boolRow("TempoTapPitch", 65, false),
    integerRow("FSTouchSelect", 17, 1),
    boolRow("KasmoFSAutoAssign", 122, true),
    boolRow("FSStompMode", 19, true),
    integerRow("SnapshotMode", 67, 0),
    integerRow("FSUpDownMode", 20, 0),
    boolRow("KasmoExp2FSAssign", 123, false),
    integerRow("Pedal3Polarity", 70, 0),
    integerRow("Pedal1Polarity", 68, 0),
    integerRow("FSPedal1Position", 66, 1),
    integerRow("FSPedal2Position", 71, 1),
    boolRow("LEDRingBrightness", 25, true),
    integerRow("TapTempoLEDMode", 26, 3),
    integerRow("MIDIBaseChannel", 9, 0),
    boolRow("KasmoMIDIPCSendReceive", 120, true),
    boolRow("MIDIClockRX", 13, true),
    integerRow("TempoSelect", 14, 1),
    floatRow("TempoGlobal", 15, 120.0f),
    integerRow("TunerOutput", 85, 0),
    floatRow("TunerRefFreq", 86, 440.0f),
    integerRow("TunerDisplayType", 100, 0),
};

constexpr KasmoSettingRow kTunerGroup[] = {
    integerRow("Output", 1, 0),
    floatRow("RefFreq", 3, 440.0f),
};

// id is a pointer because settingsRowForId takes its id as input and passes null, having nothing
// to reset.
const char* notFound(uint16_t* id, int32_t& kind, JxVariant& defaultValue) {
    if (id) *id = kNoSettingId;
    kind = kSettingFloat;
    defaultValue = JxVariant();
    return nullptr;
}

}  // namespace

JxVariant settingRowDefault(const KasmoSettingRow& row) {
    switch (row.kind) {
        case kSettingInteger: return JxVariant(row.intDefault);
        case kSettingFloat: return JxVariant(row.floatDefault);
        // The comparison yields a bool; the stored byte itself would be an integer.
        case kSettingBool: return JxVariant(row.boolDefault != 0);
        default: return JxVariant();
    }
}

std::span<const KasmoSettingRow> presetSettingRows() {
    return kPresetSettings;
}

std::span<const KasmoSettingRow> settingsGroupRows(const JxString& group) {
    if (group == "DSP") return kDspGroup;
    if (group == "EQ") return kEqGroup;
    if (group == "System") return kSystemGroup;
    if (group == "Tuner") return kTunerGroup;
    return {};
}

uint16_t presetSettingIdForName(const JxString& name) {
    for (const KasmoSettingRow& row : kPresetSettings) {
        if (name == row.name) return row.id;
    }
    return kNoSettingId;
}

const char* presetSettingNameForId(uint16_t id) {
    for (const KasmoSettingRow& row : kPresetSettings) {
        if (row.id == id) return row.name;
    }
    return nullptr;
}

uint16_t eqSettingIdForName(const JxString& name) {
    for (const NamedId& row : kEqSettings) {
        if (name == row.name) return row.id;
    }
    return kNoSettingId;
}

int16_t globalParamSettingId(const JxString& name) {
    // Not the preset table's id: "@tempo" is 15 there and 16 here.
    return name == "@tempo" ? 16 : -1;
}

bool mapGlobalGroupName(const JxString& group, JxVariant& out) {
    // Cleared first, so a value from an earlier call cannot survive a false return.
    out = JxVariant();
    if (group != "global") return false;
    out = JxVariant("@global_params");
    return true;
}

uint32_t settingsGroupRowCount(const JxString& group) {
    return static_cast<uint32_t>(settingsGroupRows(group).size());
}

const char* settingsRowAt(const JxString& group, uint32_t index, uint16_t& id, int32_t& kind,
                          JxVariant& defaultValue) {
    std::span<const KasmoSettingRow> rows = settingsGroupRows(group);
    // Also catches an unknown group: its span is empty, so even index 0 is past the end.
    if (index >= rows.size()) return notFound(&id, kind, defaultValue);
    const KasmoSettingRow& row = rows[index];
    id = row.id;
    kind = row.kind;
    defaultValue = settingRowDefault(row);
    return row.name;
}

const char* settingsRowForId(const JxString& group, uint16_t id, int32_t& kind,
                             JxVariant& defaultValue) {
    for (const KasmoSettingRow& row : settingsGroupRows(group)) {
        if (row.id == id) {
            kind = row.kind;
            defaultValue = settingRowDefault(row);
            return row.name;
        }
    }
    return notFound(nullptr, kind, defaultValue);
}
