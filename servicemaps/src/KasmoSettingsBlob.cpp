/*
 * Converts one global-settings group at a time between the host's name-keyed map and the unit's
 * array of one-entry id maps. Encoding walks the group's table, which fixes what is written and in
 * what order; decoding walks the received array and looks up each id. Only encoding coerces values
 * to the row's kind.
 */
#include "servicemaps/KasmoSettingsBlob.h"

#include "servicemaps/KasmoSettingTables.h"

namespace {

// The position is the group number, so the order and kGroupCount must match; validGroup guards
// each index into it.
constexpr const char* kGroupNames[] = {"DSP", "EQ", "System", "Tuner"};
constexpr int32_t kGroupCount = 4;

bool validGroup(int32_t g) {
    return g >= 0 && g < kGroupCount;
}

// The tag key (position g, tag g): the wire carries only the tag, the
// position keeps the groups in order.
JxVariant groupTagKey(int32_t g) {
    // Group 2 gives 0x00020002, while decodeSettingsGroup looks up plain 2.
    return JxVariant(static_cast<uint32_t>(g) << 16 | static_cast<uint32_t>(g));
}

}  // namespace

void coerceSettingValue(JxVariant& value, int32_t kind, const JxVariant& defaultValue) {
    switch (kind) {
        case kSettingInteger:
            if (value.isInteger()) return;
            break;
        case kSettingFloat:
            if (value.type() == JxVariant::kFloat) return;
            if (value.isInteger()) {
                // Signedness picks the 32-bit reading: a signed -1 becomes -1.0, an unsigned
                // 0xFFFFFFFF about 4294967296.0.
                bool isSigned = value.type() == JxVariant::kInt8 || value.type() == JxVariant::kInt16 ||
                                value.type() == JxVariant::kInt32 || value.type() == JxVariant::kInt64;
                float f = isSigned ? static_cast<float>(static_cast<int32_t>(value.toInt64()))
                                   : static_cast<float>(static_cast<uint32_t>(value.toUInt64()));
                value = JxVariant(f);
                return;
            }
            break;
        case kSettingBool:
            // No conversion from integers: 1 becomes the default, not true.
            if (value.type() == JxVariant::kBool) return;
            break;
        default:
            break;
    }
    value = defaultValue;
}

bool settingsEntryFromMap(const JxVariant& map, uint16_t& id, JxVariant& value) {
    id = kNoSettingId;
    value = JxVariant();
    const JxVariantDictionary* dict = map.asDictionary();
    if (!dict) return false;
    JxVariantDictionary::ConstIterator first = dict->begin();
    if (first.atEnd() || !first.key().isInteger()) return false;
    const JxVariant& key = first.key();
    // Tested before narrowing, since 65609 cut to 16 bits would pass for setting 73.
    if (key.compare(JxVariant(int32_t(0))) >= 0 && key.compare(JxVariant(int32_t(0xFFFF))) <= 0) {
        id = key.toUInt16();
    }
    value = first.value();
    return true;
}

bool encodeSettingsGroup(JxVariant& settings, int32_t g, JxVariant& blob) {
    if (!validGroup(g) || !blob.asDictionary()) return false;
    JxVariant& list = blob[groupTagKey(g)];
    // Cleared before the group is checked, so a failure leaves null and not an earlier list.
    list = JxVariant();
    const char* groupName = kGroupNames[g];
    JxVariant& group = settings[groupName];
    if (!group.asDictionary()) return false;

    list.makeArray();
    for (const KasmoSettingRow& row : settingsGroupRows(groupName)) {
        // Coercion works on this local, so the caller's settings keep their value.
        JxVariant value = group[row.name];
        if (value.isNull()) continue;
        coerceSettingValue(value, row.kind, settingRowDefault(row));
        JxVariant entry;
        entry.makeDictionary();
        entry[JxVariant(row.id)] = value;
        list.append(entry);
    }
    return true;
}

bool decodeSettingsGroup(const JxVariant& blob, int32_t g, JxVariant& out) {
    if (!validGroup(g) || !out.asDictionary()) return false;
    const char* groupName = kGroupNames[g];
    JxVariant& group = out[groupName];
    group = JxVariant();
    group.makeDictionary();

    const JxVariantArray* list = blob[JxVariant(static_cast<uint32_t>(g))].asArray();
    if (!list) return false;
    bool decoded = false;
    for (uint32_t i = 0; i < list->count(); ++i) {
        uint16_t id;
        JxVariant value;
        if (!settingsEntryFromMap(list->at(i), id, value)) continue;
        // Set before the look-up: a list holding only unknown ids returns true with an empty map.
        decoded = true;
        int32_t kind;
        JxVariant defaultValue;
        const char* name = settingsRowForId(groupName, id, kind, defaultValue);
        if (name && !value.isNull()) group[name] = value;
    }
    return decoded;
}
