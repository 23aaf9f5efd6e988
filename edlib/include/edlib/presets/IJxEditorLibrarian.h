#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/notifications/IEdLibNotificationDelegate.h"
#include "edlib/presets/IJxEditorEdits.h"
#include "edlib/presets/IJxLibraryItems.h"
#include "edlib/presets/IJxUnitState.h"

namespace devicelib::ports {
class IDevicePort;
}

// The edit buffer's context as the librarian hands it out under its mutex.
// Only the pointer crosses this interface here; the edit buffer defines it.
class IKasmoEditBufferContext;

// The editor's whole librarian: the roles the views use (edits, unit state,
// library items) and what the application, the device manager and the undo
// manager need besides (life, the unit's connection, the edit buffer's lock).
// Callable from any thread.
class IJxEditorLibrarian : public IJxEditorEdits, public IJxUnitState, public IJxLibraryItems {
public:
    // Flags bit marking a call as an undo or redo replay: the operation then
    // records no new undo entry.
    static constexpr uint32_t kReplayFlag = JxParamEdit::kReplayFlag;

    ~IJxEditorLibrarian() override = default;

    // Waits without time-out for the librarian's edit-buffer mutex (the
    // owning thread may take it again) and returns the current context, null
    // when there is no edit buffer. Each lock needs its unlockEditBuffer on
    // the same thread.
    virtual IKasmoEditBufferContext* lockEditBuffer() = 0;
    virtual void unlockEditBuffer() = 0;

    // --- Life and the unit's connection --------------------------------------
    // A librarian without one of these answers -3 (not supported), false,
    // nothing or an empty value; the editor librarian has every one.

    virtual int32_t reservedQuery() { return 1; }
    virtual int32_t initialize(const JxString& resourcesFolder) { (void)resourcesFolder; return -3; }
    virtual int32_t shutdown() { return 0; }
    virtual int32_t setApplicationInfo(const JxString& name, uint32_t version) { (void)name; (void)version; return -3; }
    virtual JxString applicationName() const { return JxString(); }
    virtual uint32_t applicationVersion() const { return 0; }
    // ports: the unit's message ports of modes 2, 3 and 5; kind 3 asks for an
    // online connection.
    virtual int32_t connectDevice(const JxString& udid, uint32_t modelId, uint32_t firmwareVersion,
                                  const int32_t serviceParams[3], devicelib::ports::IDevicePort* const ports[3],
                                  int32_t kind) {
        (void)udid; (void)modelId; (void)firmwareVersion; (void)serviceParams; (void)ports; (void)kind;
        return -3;
    }
    virtual int32_t disconnectDevice() { return 1; }
    // Returns once the teardowns queued so far have let go of the unit's
    // ports: whoever owns the ports waits for it before they go.
    virtual void waitForTeardown() {}
    // A job bound to the unit it was asked of. unitConnection names the
    // link as it is now; it changes whenever a unit connects or goes.
    // beginUnitJob holds that link for the calling job, or is false (and
    // holds nothing) once it changed; while a job holds it, the next connect
    // waits for endUnitJob, so the job never reaches another unit.
    virtual uint64_t unitConnection() { return 0; }
    virtual bool beginUnitJob(uint64_t connection) { return connection == unitConnection(); }
    virtual void endUnitJob() {}
    virtual void setNotificationDelegate(IEdLibNotificationDelegate* delegate, uint32_t context) {
        (void)delegate; (void)context;
    }
    virtual void setTunerDelegate(IEdLibTunerDelegate* delegate, uint32_t context) { (void)delegate; (void)context; }
    virtual int32_t setProperty(int32_t id, const JxVariant& value) { (void)id; (void)value; return -4; }
    virtual int32_t getProperty(int32_t id, JxVariant& out) { (void)id; out.setNull(); return -4; }

    // Operations this unit does not have.
    virtual int32_t reservedModelQuery(int32_t, int32_t, int32_t, int32_t) { return -3; }
    virtual int32_t reservedClipboardOperation(int32_t, int32_t) { return -3; }
    virtual int32_t reservedItemOperation(int32_t) { return -3; }
    virtual bool reservedItemQuery() { return false; }
    virtual int32_t reservedItemTransfer(int32_t, int32_t, int32_t) { return -3; }
    virtual int32_t reservedItemRead(int32_t, int32_t, int32_t, int32_t) { return -3; }
    virtual int32_t reservedItemWrite(int32_t, int32_t, int32_t, int32_t) { return -3; }
};
