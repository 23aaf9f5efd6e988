#pragma once

// The editor's UI events: the event, its codes and the menu commands by name.
// Here, below the librarian, so its worker, the shell and the editor share one
// table. The numbers are kept as they are: they travel in JxUIEvent::code and
// in the menu table, and tests and stored layouts may hold them.

#include <cstdint>

#include "corelib/containers/JxVariant.h"

// Codes of the application base.
enum : int32_t {
    kJxUIEventMenuCommand = 65536,        // value: the command id (int32)
    kJxUIEventPreferenceChanged = 65537,  // value: {"key", "value"}
    kJxUIEventFileDialogDone = 65538,     // value: {"app" or "vc", "dlgID", "files", "dir"}
};

// One unit of work for the UI thread; the value is deep-copied in and out.
struct JxUIEvent {
    int32_t code = 0;
    JxVariant value;
};

enum class KaUIEvent : int32_t {
    LibraryJobQueued = 1,        // {"operation", ...}
    LibraryJobDone = 2,          // {"operation", "result"} ("result" -6: cancelled)
    LibraryCancelRequested = 3,  // null
    DeviceBusy = 4,              // device id, null or {"arriving": true} (a new unit being read)
    DeviceIdle = 5,              // null, {"udid", "device"} or {"arriving": true}
    DeviceOpened = 6,            // {"udid", "product_id", "version", "buildSha", "device", ...}
    DeviceClosed = 7,            // the device id
    UnitReady = 8,
    UnitNotReady = 9,
    DeviceState = 10,            // {"device", "deviceState"}
    DeviceHeldElsewhere = 11,    // the device id
    LibrarianNotification = 12,  // the notification's dictionary, "what" its name (the worker's progress too)
    ReopenDevice = 13,
    OperationFailed = 14,        // {"text", "error"}; "report": a name the report can be ended by
    SwitchUpdateView = 16,       // int view
    MoveFocus = 17,              // 0 librarian list, 1 signal flow, 2 inspector pane
    LibraryList = 18,
    ShowMessage = 20,            // {"message"}: an information box
    SaveToLibrary = 22,
    ShowBypassPanel = 27,        // {"show": bool, ...}
    ParameterSelected = 28,      // parameter id
    ApplyModel = 29,             // catalogue model pointer or null
    TapTempo = 30,               // millisecond clock at the key press
    NextTempoMode = 31,
    TypeTempo = 32,
    FocusBackupField = 33,       // the backup dialog's field to focus (its four-character id)
    OpenFile = 34,               // file path
    ConnectFailed = 35,          // status
    SignalFlowBanner = 38,       // the signal flow's banner text; null clears it, as a drag's end does
    UndoChanged = 39,
    AssignmentChanged = 40,      // the notification's dictionary with "object" and "attrID"
    InstallerStarted = 41,
    FirmwareUpdateStarted = 42,  // {"device", ...}
    FirmwareUpdateEnded = 43,    // {"device", "error"} or {"error"}
    FirmwareUpdateProgress = 44,
    FirmwareUpdateSuspended = 45,
    ComponentSyncDone = 48,
    UpToDate = 49,
    ShowUpdateDialog = 50,
    UnitRegistered = 51,
    FirmwareTransfer = 52,       // the device handle
    FirmwareDownloaded = 53,     // {"device", "result"}
    RecheckUnit = 54,
    ShowImpulseList = 55,
    ShowParameterPane = 56,
    ShowModelBrowser = 57,
    ShowUpdateResult = 58,
    PreviousPreset = 59,
    NextPreset = 60,
    FailureReportEnded = 61,     // {"report"}: the named failure report goes, if it still shows
    MenuCommand = kJxUIEventMenuCommand,  // the command id (KaMenuCommand)
    PreferenceChanged = kJxUIEventPreferenceChanged,
    FileDialogDone = kJxUIEventFileDialogDone,
};

enum class KaMenuCommand : int32_t {
    About = 1,
    Preferences = 2,
    OnlineHelp = 3,
    UserGuide = 4,
    SavePreset = 100,
    SavePresetAs = 101,
    ImportPreset = 102,
    ExportPreset = 103,
    ImportSetlist = 104,
    ExportSetlist = 105,
    CreateBackup = 106,
    RestoreBackup = 107,
    Cut = 200,
    Copy = 201,
    Paste = 202,
    Clear = 203,
    SelectAll = 204,
    Rename = 205,
    Undo = 206,
    Redo = 207,
    CopySnapshot = 300,
    PasteSnapshot = 301,
    Snapshot1 = 302,
    Snapshot2 = 303,
    Snapshot3 = 304,
    Snapshot4 = 305,
    ShowBypassControl = 400,
    GlobalEQ = 401,
};

constexpr int32_t toCode(KaUIEvent code) { return static_cast<int32_t>(code); }
constexpr int32_t toCode(KaMenuCommand command) { return static_cast<int32_t>(command); }

// What an event is, for a switch over the names.
constexpr KaUIEvent kindOf(const JxUIEvent& event) { return static_cast<KaUIEvent>(event.code); }
constexpr KaMenuCommand menuCommandOf(int32_t command) { return static_cast<KaMenuCommand>(command); }

// A status an event carries in either integer kind (a worker may send it
// unsigned, another signed): the bits as a signed number, so every failure
// reads negative.
inline int32_t statusOf(const JxVariant& v) {
    switch (v.type()) {
        case JxVariant::kUInt8:
        case JxVariant::kUInt16:
        case JxVariant::kUInt32:
        case JxVariant::kUInt64:
            return static_cast<int32_t>(v.toUInt32());
        default:
            return v.toInt32();
    }
}

inline JxUIEvent uiEvent(KaUIEvent code, const JxVariant& value = JxVariant()) {
    JxUIEvent event;
    event.code = toCode(code);
    event.value = value;
    return event;
}
