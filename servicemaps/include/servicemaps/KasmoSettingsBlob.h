#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

// The global-settings blob of the unit: group g (0 "DSP", 1 "EQ", 2 "System",
// 3 "Tuner") under the tag key (g, g), each an array of one-entry maps
// {setting id (uint16): value}. The host form is {"DSP": {name: value}, ...}.
// No state: any thread, on variant trees the caller owns.

// Writes group g of settings into blob (a dictionary) under its tag key, in
// table order, each non-null value coerced to its row's kind. Names of the
// group's table that settings lacks are inserted into settings' group map as
// null. False for g outside 0..3 or a blob that is not a dictionary (blob
// untouched), or a group that is not a map (the blob's entry is then null).
bool encodeSettingsGroup(JxVariant& settings, int32_t g, JxVariant& blob);

// Reads group g of an unpacked blob (keys are the bare tags 0..3) into
// out[group name], which is replaced by a new map; values are kept as read.
// Entries whose id has no row of the group, or whose value is null, are
// skipped. False for g outside 0..3 or an out that is not a dictionary (out
// untouched), or a group with no well-formed entry (out[group name] is then
// an empty map).
bool decodeSettingsGroup(const JxVariant& blob, int32_t g, JxVariant& out);

// Brings value to the kind of a setting (KasmoSettingKind): an integer kind
// keeps any integer, a float kind keeps a float and takes an integer as the
// float of its 32-bit value, a bool kind keeps a bool; anything else becomes
// defaultValue.
void coerceSettingValue(JxVariant& value, int32_t kind, const JxVariant& defaultValue);

// The first (smallest-key) entry of a one-entry map {id: value}. False unless
// map is a non-empty dictionary whose first key is an integer. A key outside
// 0..65535 reads as 0xFFFF, an id no table holds.
bool settingsEntryFromMap(const JxVariant& map, uint16_t& id, JxVariant& value);
