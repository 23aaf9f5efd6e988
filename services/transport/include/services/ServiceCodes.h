#pragma once

// The operations of the Editor and Librarian services and the tags of their
// argument and reply maps (keys are makeTagKey (position, tag)). The frame's
// own keys are in ServiceFrame.h and the Notify service's in
// KasmoNotifyService.h: each level has its own tag space.

#include <cstdint>

namespace service_codes {

// Operations of the Editor service.
namespace editor {
enum : uint8_t {
    kOpSelectPreset = 20, kOpPutEditBuffer = 21, kOpGetEditBuffer = 22, kOpGetEditBufferState = 23,
    kOpGetSetting = 24, kOpSetSetting = 25, kOpRemoveBlock = 28, kOpSetBlockParam = 30,
    kOpGetSwitchAssignments = 33, kOpGetControllerAssignment = 36, kOpAssignController = 37,
    kOpInsertBlock = 39, kOpChangeBlockModel = 40, kOpSetBlockEnabled = 41, kOpSetFlowRoute = 42,
    kOpGetBlockInfo = 45, kOpAssignFootswitch = 56, kOpUnassignFootswitch = 57, kOpSetFootswitchMomentary = 58,
    kOpSetFootswitchLabel = 59, kOpClearFootswitchLabel = 60, kOpSetFootswitchColour = 61,
    kOpClearFootswitchColour = 62, kOpSetControllerMin = 65, kOpSetControllerMax = 66, kOpStorePreset = 71,
    kOpGetAllSettings = 76, kOpResetGlobalEq = 77, kOpSelectBlock = 78, kOpGetGlobalSettings = 85,
    kOpPutGlobalSettings = 86, kOpSelectSnapshot = 88, kOpRenameSnapshot = 89, kOpCopySnapshot = 90,
    kOpPasteSnapshot = 91, kOpSetSwitchPosition = 96, kOpSetSwitchWait = 97, kOpSetSnapshotColour = 98,
    kOpGetMidiClock = 99, kOpSetBlockSnapshotBypass = 102,
};
}  // namespace editor

// Operations of the Librarian service.
namespace librarian {
enum : uint8_t {
    kOpListSetlists = 0, kOpListPresets = 1, kOpWriteTable = 2, kOpRenameSetlist = 3, kOpReadPreset = 4,
    kOpWritePreset = 5, kOpRenamePreset = 6, kOpWriteNamedPreset = 8, kOpWriteIR = 9, kOpRenameIR = 10,
    kOpReadIRSamples = 11, kOpDescribeIR = 12, kOpListIRs = 13, kOpClearIR = 15, kOpClearPreset = 16,
    kOpBeginUpdate = 103, kOpEndUpdate = 104, kOpUnlockUI = 254, kOpLockUI = 255,
};
}  // namespace librarian

// Tags of both services' arguments and replies.
enum : uint16_t {
    // Reply keys of a controller assignment and of block info.
    kTagAssignedController = 0, kTagRangeMin = 2, kTagRangeMax = 3, kTagInfoSlot = 13,
    kTagReference = 26, kTagParamIndex = 28, kTagIsModelParam = 29, kTagFlowInput = 51, kTagFlowOutput = 52,
    kTagSettingsList = 55, kTagEnabled = 59, kTagReplyFlag = 63, kTagMomentary = 65, kTagColour = 66,
    kTagControllerMode = 71, kTagController = 74, kTagDspLoad = 83, kTagSnapshot = 92, kTagSwitchPosition = 95,
    kTagSwitchWait = 96, kTagBlockSlot = 98, kTagFlowBlock = 99, kTagFlowHeader = 100, kTagFootswitch = 102,
    kTagModified = 117, kTagSettingId = 118, kTagItemValue = 119,
    // Shared with the Librarian service.
    kTagSetlist = 107, kTagPreset = 108, kTagName = 109, kTagData = 110,
    // The Librarian service's own.
    kTagConstant = 101, kTagUuid = 104, kTagSlot = 112, kTagChecksum = 113, kTagChannels = 114,
    kTagLengthCode = 115,
};

}  // namespace service_codes
