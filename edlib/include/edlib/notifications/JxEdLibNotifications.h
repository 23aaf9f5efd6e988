#pragma once

#include <cstdint>

// Names of the notifications posted on a JxEdLibNotificationCenter, and of
// the payload keys their posters write. Payloads are dictionaries with
// string keys unless noted; "null" means the null variant.

// --- Notification names ---
inline constexpr const char* kNotifyUndoBufferChanged = "UndoBuffer_Changed";                   // null
inline constexpr const char* kNotifyTaskProgress = "EdLib_TaskProgress";                        // task, status, progress, progress_total, result
inline constexpr const char* kNotifyParamChanged = "EditBuffer_ParamChanged";                   // onDevice, groupID, paramID, value, adjusting, implicit
inline constexpr const char* kNotifyPropChanged = "EditBuffer_PropChanged";                     // groupID, tagID, value, onDevice
inline constexpr const char* kNotifyPresetContentsWillChange = "EditBuffer_PresetContentsWillChange";  // onDevice
inline constexpr const char* kNotifyPresetContentsDidChange = "EditBuffer_PresetContentsDidChange";    // onDevice, result
inline constexpr const char* kNotifyDevicePresetChanged = "EditBuffer_DevicePresetChanged";     // onDevice, setlistIndex, presetIndex
inline constexpr const char* kNotifyDevicePresetIrReport = "EditBuffer_DevicePresetIrReport";   // irInfo
inline constexpr const char* kNotifyPresetSavedToDevice = "EditBuffer_PresetSavedToDevice";     // onDevice, setlistIndex, presetIndex
inline constexpr const char* kNotifySignalFlowWillChange = "EditBuffer_KasmoSignalFlowWillChange";   // onDevice
inline constexpr const char* kNotifySignalFlowDidChange = "EditBuffer_KasmoSignalFlowDidChange";     // onDevice, result, dsp
inline constexpr const char* kNotifySnapshotWillChange = "EditBuffer_KasmoSnapshotWillChange";  // onDevice, result
inline constexpr const char* kNotifySnapshotDidChange = "EditBuffer_KasmoSnapshotDidChange";    // onDevice, result
inline constexpr const char* kNotifyAssignmentsWillChange = "EditBuffer_KasmoAssignmentsWillChange";  // onDevice
inline constexpr const char* kNotifyAssignmentsDidChange = "EditBuffer_KasmoAssignmentsDidChange";    // onDevice
inline constexpr const char* kNotifyCursorChange = "EditBuffer_KasmoCursorChange";              // onDevice, groupID
inline constexpr const char* kNotifyUnitEditFailed = "EditBuffer_UnitEditFailed";               // groupID, paramID, result
inline constexpr const char* kNotifyUnitEditTaken = "EditBuffer_UnitEditTaken";                 // groupID, paramID
inline constexpr const char* kNotifyTargetDeviceChanged = "EditBuffer_TargetDeviceChanged";     // registered, never posted
inline constexpr const char* kNotifyTunerEnable = "EditBuffer_TunerEnable";                     // registered, never posted
inline constexpr const char* kNotifyTunerValue = "EditBuffer_TunerValue";                       // registered, never posted
inline constexpr const char* kNotifyDeviceSettingChanged = "Device_SettingChanged";             // setting, value, onDevice, resetAll
inline constexpr const char* kNotifyDeviceUIStateChanged = "Device_UIStateChanged";             // object, attr; sender: the edit buffer
inline constexpr const char* kNotifyPresetChanged = "Librarian_KasmoPresetChanged";             // onDevice, setlistIndex, presetIndex
inline constexpr const char* kNotifyPresetRenamed = "Librarian_KasmoPresetRenamed";             // onDevice, setlistIndex, presetIndex, name
inline constexpr const char* kNotifyPresetMoved = "Librarian_KasmoPresetMoved";                 // onDevice, setlistIndex, source, target
inline constexpr const char* kNotifySetlistRenamed = "Librarian_KasmoSetlistRenamed";           // onDevice, setlistIndex, name
inline constexpr const char* kNotifyIRChanged = "Librarian_KasmoIRChanged";                     // onDevice, index
inline constexpr const char* kNotifyIRRenamed = "Librarian_KasmoIRRenamed";                     // onDevice, index, name
inline constexpr const char* kNotifyIRDeleted = "Librarian_CorvaneIRDeleted";                   // index
inline constexpr const char* kNotifyServiceHandshakeComplete = "Service_HandshakeComplete";     // int32 status (0 success); sender: the service
inline constexpr const char* kNotifyServiceAborting = "Service_Aborting";                       // int32 error code; sender: the service
inline constexpr const char* kNotifyServiceClosing = "Service_Closing";                         // null; sender: the service
// Sent by the librarian straight to its own delegate, never through a centre.
inline constexpr const char* kNotifyConnect = "EdLib_Connect";
inline constexpr const char* kNotifyDisconnect = "EdLib_Disconnect";

// Every name the librarian registers for at its start.
inline constexpr const char* kLibrarianObservedNotifications[] = {
    kNotifyUndoBufferChanged, kNotifyTaskProgress, kNotifyParamChanged, kNotifyPropChanged,
    kNotifyPresetContentsWillChange, kNotifyPresetContentsDidChange, kNotifyDevicePresetChanged,
    kNotifyDevicePresetIrReport, kNotifyPresetSavedToDevice, kNotifySignalFlowWillChange,
    kNotifySignalFlowDidChange, kNotifySnapshotWillChange, kNotifySnapshotDidChange,
    kNotifyAssignmentsWillChange, kNotifyAssignmentsDidChange, kNotifyCursorChange, kNotifyUnitEditFailed,
    kNotifyUnitEditTaken, kNotifyTargetDeviceChanged, kNotifyTunerEnable, kNotifyTunerValue,
    kNotifyDeviceSettingChanged, kNotifyDeviceUIStateChanged, kNotifyPresetChanged, kNotifyPresetRenamed,
    kNotifyPresetMoved, kNotifySetlistRenamed, kNotifyIRChanged, kNotifyIRRenamed, kNotifyIRDeleted,
    kNotifyServiceHandshakeComplete, kNotifyServiceAborting, kNotifyServiceClosing,
};
static_assert(sizeof(kLibrarianObservedNotifications) / sizeof(kLibrarianObservedNotifications[0]) == 33);

// --- Payload keys ---
inline constexpr const char* kNotifyKeyOnDevice = "onDevice";
inline constexpr const char* kNotifyKeyGroupID = "groupID";
inline constexpr const char* kNotifyKeyParamID = "paramID";
inline constexpr const char* kNotifyKeyTagID = "tagID";
inline constexpr const char* kNotifyKeyValue = "value";
inline constexpr const char* kNotifyKeyAdjusting = "adjusting";
inline constexpr const char* kNotifyKeyImplicit = "implicit";
inline constexpr const char* kNotifyKeyResult = "result";
// Set on a contents change read from the unit: a negative result is a failed read.
inline constexpr const char* kNotifyKeyUnitRead = "unitRead";
inline constexpr const char* kNotifyKeyDsp = "dsp";
inline constexpr const char* kNotifyKeySetlistIndex = "setlistIndex";
inline constexpr const char* kNotifyKeyPresetIndex = "presetIndex";
inline constexpr const char* kNotifyKeyIrInfo = "irInfo";
inline constexpr const char* kNotifyKeySetting = "setting";
inline constexpr const char* kNotifyKeyResetAll = "resetAll";
inline constexpr const char* kNotifyKeyObject = "object";
inline constexpr const char* kNotifyKeyAttr = "attr";
inline constexpr const char* kNotifyKeyName = "name";
inline constexpr const char* kNotifyKeySource = "source";
inline constexpr const char* kNotifyKeyTarget = "target";
inline constexpr const char* kNotifyKeyIndex = "index";
// EdLib_TaskProgress
inline constexpr const char* kNotifyKeyTask = "task";
inline constexpr const char* kNotifyKeyStatus = "status";
inline constexpr const char* kNotifyKeyProgress = "progress";
inline constexpr const char* kNotifyKeyProgressTotal = "progress_total";
inline constexpr const char* kTaskPutSetlist = "put_setlist";
inline constexpr const char* kTaskGetSetlist = "get_setlist";
inline constexpr int32_t kTaskStatusStarting = 0;
inline constexpr int32_t kTaskStatusRunning = 1;
inline constexpr int32_t kTaskStatusEnded = 2;
// Device_UIStateChanged's "object"
inline constexpr const char* kUIStateObjectControllerParameter = "controller-parameter";
