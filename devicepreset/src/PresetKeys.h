/*
 * Holds the key strings with which the preset's operations reach groups and parameters, and builds
 * the numbered group names. Code that writes an entry and code that reads it take the key from
 * here, so their spelling stays the same.
 */
#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

// The name a setlist gives a slot it empties.
inline constexpr const char* kEmptySlotName = "New Preset";

// Tree keys shared by the preset's operations.
inline constexpr const char* kGlobalGroup = "global";
inline constexpr const char* kGlobalParamsModel = "@global_params";
inline constexpr const char* kFootswitchTable = "footswitch";
inline constexpr const char* kControllerTable = "controller";
inline constexpr const char* kModelKey = "@model";
inline constexpr const char* kTypeKey = "@type";
inline constexpr const char* kPositionKey = "@position";
inline constexpr const char* kEnabledKey = "@enabled";
inline constexpr const char* kUuidKey = "@uuid";
// Stored in the global group as a number counted from 0; snapshotGroupName turns it into the
// group's name.
inline constexpr const char* kCurrentSnapshotKey = "@current_snapshot";
inline constexpr const char* kTempoKey = "@tempo";
inline constexpr const char* kFsIndexKey = "@fs_index";
inline constexpr const char* kFsPrimaryKey = "@fs_primary";
inline constexpr const char* kControllerKey = "@controller";

// "snapshot<n>".
inline JxString snapshotGroupName(uint32_t n) { return JxString::formatted("snapshot%u", n); }
// "block<n>".
inline JxString blockGroupName(uint32_t n) { return JxString::formatted("block%u", n); }
