#pragma once

#include <cstdint>

// The tags of the preset form's records, by record. A writer gives each entry
// its position too (makeTagKey); on the wire only the tag travels, and the
// readers look entries up by the bare tag. Tags whose meaning on the unit is
// unknown are named after the constant the writer always sends there.
namespace formtag {

// Section 7: meta.
namespace meta {
enum : uint16_t { kDeviceCode = 36, kDeviceVersion = 35, kBuildText = 37 };
}
// Section 5: global parameters (the fixed entries after it are DeviceFormTables').
namespace globals {
enum : uint16_t { kTempo = 16 };
}
// Section 6: cursor group.
namespace cursor {
enum : uint16_t { kFlowSlot = 98, kZero = 26 };
}
// Section 3: footswitch settings.
namespace footswitches {
enum : uint16_t { kPedalState = 7, kSwitchLists = 8 };
}
// FootswitchEntry, one element of a switch's list in section 3.
namespace footswitchEntry {
enum : uint16_t {
    kIndex = 10, kTarget = 11, kMomentary = 12,
    kHasCustomLabel = 13, kCustomLabel = 14, kHasCustomColor = 15, kCustomColor = 16,
};
}
// FootswitchTarget, under footswitchEntry::kTarget; kParamRef of kind 2 only,
// kGlobalZero (int32 0) of kind 4 only.
namespace footswitchTarget {
enum : uint16_t { kKind = 0, kLabel = 5, kLedColor = 6, kEnabled = 7, kFlowSlot = 8, kParamRef = 9, kGlobalZero = 94 };
}
// AssignmentEntry, one element of a controller's list in section 4.
namespace assignmentEntry {
enum : uint16_t { kSlot = 0, kRecord = 1 };
}
// AssignmentRecord, under assignmentEntry::kRecord: kFour holds uint32 4;
// kParamRef and kZero (int32 0) of kind 0 only, the pedal's three of kind 2 only.
namespace assignmentRecord {
enum : uint16_t {
    kController = 0, kFour = 1, kMin = 2, kMax = 3, kKind = 4, kFlowSlot = 5,
    kParamRef = 6, kZero = 7, kPosition = 9, kWait = 10, kOverThresh = 11,
};
}
// DeviceParamRef's tag-tree form; kZero holds int32 0.
namespace paramRef {
enum : uint16_t { kZero = 28, kParamIndex = 29, kIsAttribute = 41 };
}
// Section 10: snapshots; kZero holds int32 0, kTwelve int32 12.
namespace snapshots {
enum : uint16_t { kCurrent = 6, kZero = 7, kControllerCount = 8, kTwelve = 9, kList = 10, kBypass = 13 };
}
// One snapshot of snapshots::kList.
namespace snapshot {
enum : uint16_t {
    kValid = 0, kDefaultTable = 1, kControllerValues = 2, kBlockStates = 3,
    kName = 4, kTempo = 5, kPedalState = 11, kLedColor = 12,
};
}
// Section 0, the signal flow: the flow, a slot, a parameter list, the
// bodies by kind (routes of kinds 0 and 1, io and unit of the paths 2 and 3,
// model and variant of kinds 4, 5 and 7, block type of 6 and 7, the header,
// values and uuid of kind 6) and the model reference under kHeader.
namespace flow {
enum : uint16_t {
    kFlowByte = 21, kSlots = 22, kKind = 19, kBody = 20,
    kCount = 2, kModelParamCount = 3, kValues = 4,
    kInputRoute = 5, kOutputRoute = 6, kParams = 7,
    kInputIo = 14, kInputUnit = 15, kOutputIo = 16, kOutputUnit = 17, kPathFlag = 18,
    kModel = 8, kVariant = 13, kEnabled = 10, kBlockType = 9,
    kHeader = 24, kBlockValues = 11, kExtraValues = 12, kUuid = 27,
    kHeaderFlag = 23, kModelIndex = 25, kReference = 26,
};
}

}  // namespace formtag
