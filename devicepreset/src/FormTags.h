#pragma once

#include <cstdint>

// The tags of the preset form's records, by record. A writer gives each entry
// its position too (makeTagKey); on the wire only the tag travels, and the
// readers look entries up by the bare tag. Tags whose meaning on the unit is
// unknown carry the constant the writer always sends.
namespace formtag {

// Section 7: meta.
namespace meta {
constexpr uint16_t kDeviceCode = 36;
constexpr uint16_t kDeviceVersion = 35;
constexpr uint16_t kBuildText = 37;
}  // namespace meta

// Section 5: global parameters (the fixed entries after it are DeviceFormTables').
namespace globals {
constexpr uint16_t kTempo = 16;
}  // namespace globals

// Section 6: cursor group.
namespace cursor {
constexpr uint16_t kFlowSlot = 98;
constexpr uint16_t kZero = 26;   // int32 0
}  // namespace cursor

// Section 3: footswitch settings.
namespace footswitches {
constexpr uint16_t kPedalState = 7;
constexpr uint16_t kSwitchLists = 8;
}  // namespace footswitches

// FootswitchEntry, one element of a switch's list in section 3.
namespace footswitchEntry {
constexpr uint16_t kIndex = 10;
constexpr uint16_t kTarget = 11;
constexpr uint16_t kMomentary = 12;
constexpr uint16_t kHasCustomLabel = 13;
constexpr uint16_t kCustomLabel = 14;
constexpr uint16_t kHasCustomColor = 15;
constexpr uint16_t kCustomColor = 16;
}  // namespace footswitchEntry

// FootswitchTarget, under footswitchEntry::kTarget.
namespace footswitchTarget {
constexpr uint16_t kKind = 0;
constexpr uint16_t kLabel = 5;
constexpr uint16_t kLedColor = 6;
constexpr uint16_t kEnabled = 7;
constexpr uint16_t kFlowSlot = 8;
constexpr uint16_t kParamRef = 9;      // kind 2 only
constexpr uint16_t kGlobalZero = 94;   // kind 4 only: int32 0
}  // namespace footswitchTarget

// AssignmentEntry, one element of a controller's list in section 4.
namespace assignmentEntry {
constexpr uint16_t kSlot = 0;
constexpr uint16_t kRecord = 1;
}  // namespace assignmentEntry

// AssignmentRecord, under assignmentEntry::kRecord.
namespace assignmentRecord {
constexpr uint16_t kController = 0;
constexpr uint16_t kFour = 1;   // uint32 4
constexpr uint16_t kMin = 2;
constexpr uint16_t kMax = 3;
constexpr uint16_t kKind = 4;
constexpr uint16_t kFlowSlot = 5;
constexpr uint16_t kParamRef = 6;     // kind 0
constexpr uint16_t kZero = 7;         // kind 0: int32 0
constexpr uint16_t kPosition = 9;     // kind 2
constexpr uint16_t kWait = 10;        // kind 2
constexpr uint16_t kOverThresh = 11;  // kind 2
}  // namespace assignmentRecord

// DeviceParamRef's tag-tree form.
namespace paramRef {
constexpr uint16_t kZero = 28;   // int32 0
constexpr uint16_t kIndex = 29;
constexpr uint16_t kIsAttribute = 41;
}  // namespace paramRef

// Section 10: snapshots.
namespace snapshots {
constexpr uint16_t kCurrent = 6;
constexpr uint16_t kZero = 7;   // int32 0
constexpr uint16_t kControllerCount = 8;
constexpr uint16_t kTwelve = 9;   // int32 12
constexpr uint16_t kList = 10;
constexpr uint16_t kBypass = 13;
}  // namespace snapshots

// One snapshot of snapshots::kList.
namespace snapshot {
constexpr uint16_t kValid = 0;
constexpr uint16_t kDefaultTable = 1;
constexpr uint16_t kControllerValues = 2;
constexpr uint16_t kBlockStates = 3;
constexpr uint16_t kName = 4;
constexpr uint16_t kTempo = 5;
constexpr uint16_t kPedalState = 11;
constexpr uint16_t kLedColor = 12;
}  // namespace snapshot

// Section 0, the signal flow, and its slots' trees.
namespace flow {
constexpr uint16_t kFlowByte = 21;
constexpr uint16_t kSlots = 22;
// A slot.
constexpr uint16_t kKind = 19;
constexpr uint16_t kBody = 20;
// A parameter list.
constexpr uint16_t kCount = 2;
constexpr uint16_t kModelParamCount = 3;
constexpr uint16_t kValues = 4;
// Bodies.
constexpr uint16_t kInputRoute = 5;    // kind 0
constexpr uint16_t kOutputRoute = 6;   // kind 1
constexpr uint16_t kParams = 7;        // kinds 0, 1, 4, 5 and 7
constexpr uint16_t kInputIo = 14;      // kind 2
constexpr uint16_t kInputUnit = 15;
constexpr uint16_t kOutputIo = 16;     // kind 3
constexpr uint16_t kOutputUnit = 17;
constexpr uint16_t kPathFlag = 18;     // kinds 2 and 3
constexpr uint16_t kModel = 8;         // kinds 4, 5 and 7
constexpr uint16_t kVariant = 13;      // kinds 4 and 5
constexpr uint16_t kEnabled = 10;
constexpr uint16_t kBlockType = 9;     // kinds 6 and 7
constexpr uint16_t kHeader = 24;       // kind 6
constexpr uint16_t kBlockValues = 11;
constexpr uint16_t kExtraValues = 12;
constexpr uint16_t kUuid = 27;         // in place of kExtraValues
// A model reference (kHeader).
constexpr uint16_t kHeaderFlag = 23;
constexpr uint16_t kModelIndex = 25;
constexpr uint16_t kReference = 26;
}  // namespace flow

}  // namespace formtag
