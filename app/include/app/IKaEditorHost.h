#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/notifications/KaUIEvent.h"

class IJxEditorEdits;
class IJxLibraryItems;
class IJxUnitState;
class IKaAssignmentData;
class JxApp;
class JxXGDialogController;
class KaLibrarianWorker;

// The firmware update status as the window last learnt it.
struct KaEditorUpdateStatus {
    bool checkDone = false;
    bool updateAvailable = false;
    uint32_t latestVersion = 0;
    uint32_t firmwareHandle = 0;     // the unit's component with the update manager
    bool otherUnitUpdating = false;  // the program is updating a unit's firmware
};

// What the editor's controllers and dialogs need of the application behind
// their window. The program's application object implements it; a test may
// put a small fake in its place. UI thread, except where a member says
// otherwise.
class IKaEditorHost {
public:
    virtual ~IKaEditorHost() = default;

    // The framework's application, which the controllers' bases are built
    // on; never null for a host that has a window.
    virtual JxApp* application() = 0;

    // The string table's text of key, def when it has none.
    virtual JxString text(const char* key, const char* def) const = 0;
    // The error table's text for a status, "Unknown." when it has none.
    virtual JxString errorText(int32_t status) const = 0;

    // Any thread. False when the window no longer takes events.
    virtual bool post(KaUIEvent code, const JxVariant& value = JxVariant()) = 0;

    // The process's editor librarian in the roles a view holds: its edits,
    // the edit buffer and the unit as read, and library items; null: none.
    virtual IJxEditorEdits* edits() const = 0;
    virtual IJxUnitState* unitState() const = 0;
    virtual IJxLibraryItems* libraryItems() const = 0;
    // This window's worker; null: none.
    virtual KaLibrarianWorker* worker() const = 0;
    // The unit's assignment data, owned by the host; null: none.
    virtual IKaAssignmentData* assignData() const = 0;

    // The unit as this window sees it: -1 and 0s without one. Any thread.
    virtual int32_t unitProductId() const = 0;
    virtual uint32_t unitFirmwareVersion() const = 0;
    virtual uint32_t unitFirmwareBuild() const = 0;
    virtual uint32_t deviceKey() const = 0;
    // The unit answers (its identity alone does not say so).
    virtual bool unitReady() const = 0;
    // The unit is open but waits for the editor, which serves another unit.
    virtual bool unitWaitsForEditor() const = 0;

    // Between a library job's queued and done reports, and whether the job
    // touches many items.
    virtual bool operationRunning() const = 0;
    virtual bool operationLong() const = 0;
    virtual KaEditorUpdateStatus updateStatus() const = 0;
    virtual bool maximized() const = 0;

    virtual JxVariant preference(const char* key, const JxVariant& def) = 0;
    virtual void setPreference(const char* key, const JxVariant& value) = 0;
    // Writes the preferences out now, not only at exit.
    virtual void savePreferences() = 0;

    // A dialog of the application's registry by id; null when it has none.
    virtual JxXGDialogController* dialogController(int32_t id) const = 0;
};

// The host's application; null for no host.
inline JxApp* kaApplicationOf(IKaEditorHost* host) { return host ? host->application() : nullptr; }
