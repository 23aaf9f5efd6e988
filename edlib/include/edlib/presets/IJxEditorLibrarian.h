#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/notifications/IEdLibNotificationDelegate.h"

namespace devicelib::ports {
class IDevicePort;
}

// The edit buffer's context as the librarian hands it out under its mutex.
// Only the pointer crosses this interface here; the edit buffer defines it.
class IKasmoEditBufferContext;

// The librarian operations that the undo manager calls: locking the edit
// buffer and the edit operations it replays records through. Implemented by
// the editor librarian; callable from any thread.
class IJxEditorLibrarian {
public:
    // Flags bit marking a call as an undo or redo replay: the operation then
    // records no new undo entry.
    static constexpr uint32_t kReplayFlag = 0x40000000;

    virtual ~IJxEditorLibrarian() = default;

    // Waits without time-out for the librarian's edit-buffer mutex (the
    // owning thread may take it again) and returns the current context, null
    // when there is no edit buffer. Each lock needs its unlockEditBuffer on
    // the same thread.
    virtual IKasmoEditBufferContext* lockEditBuffer() = 0;
    virtual void unlockEditBuffer() = 0;

    // Edit operations. Each takes the edit-buffer mutex, works on the current
    // edit buffer and returns 0 or more when done, -8002 without an edit
    // buffer, or another negative status from the edit buffer or the unit.
    // Nothing is recorded for undo when flags carry kReplayFlag.

    // A block parameter, or the block's model for the parameter "@model".
    virtual int32_t setParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                                  const JxVariant& value, uint32_t flags) = 0;
    // A global device setting.
    virtual int32_t setDeviceSetting(const JxVariant& paramID, const JxVariant& value,
                                     uint32_t flags) = 0;
    // Moves a signal-flow item to a target location.
    virtual int32_t moveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target,
                              uint32_t flags) = 0;
    // Adds an item at a target location.
    virtual int32_t insertBlock(int32_t dsp, const JxVariant& item, const JxVariant& target,
                                uint32_t flags) = 0;
    // Clears the item at a location.
    virtual int32_t removeBlock(int32_t dsp, const JxVariant& item, uint32_t flags) = 0;
    // Replaces the edit buffer's preset with the one held in the bytes.
    virtual int32_t setPresetData(const JxBuffer& preset) = 0;
    // Loads a preset from a file or device locator into the edit buffer.
    virtual int32_t loadPreset(const JxString& locator, uint32_t flags) = 0;
    // Clears every block (-3 where the device has no such operation).
    virtual int32_t clearAllBlocks() = 0;
    // Sets the edit buffer's modified flag; nothing without an edit buffer.
    virtual void setPresetModified(bool modified) = 0;

    // --- The rest of the editor's model -------------------------------------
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
    virtual bool isDeviceReady() { return false; }
    virtual void setNotificationDelegate(IEdLibNotificationDelegate* delegate, uint32_t context) {
        (void)delegate; (void)context;
    }
    virtual int32_t setProperty(int32_t id, const JxVariant& value) { (void)id; (void)value; return -4; }
    virtual int32_t getProperty(int32_t id, JxVariant& out) { (void)id; out.setNull(); return -4; }
    virtual void abortTransfers() {}
    virtual void resetAbortTransfers() {}

    int32_t setDeviceSetting(const JxVariant& paramID, const JxVariant& value) {
        return setDeviceSetting(paramID, value, 0);
    }
    virtual int32_t getDeviceSetting(const JxVariant& paramID, JxVariant& out) { (void)paramID; out.setNull(); return -3; }
    virtual int32_t getModelList(JxVariantArray& out) { (void)out; return -3; }
    virtual int32_t getModelInfo(const JxVariant& modelId, JxVariant& out) { (void)modelId; (void)out; return -3; }
    virtual int32_t getModelParamInfo(const JxVariant& modelId, const JxVariant& paramId, JxVariant& out,
                                      bool stereo) {
        (void)modelId; (void)paramId; (void)out; (void)stereo;
        return -3;
    }
    virtual bool isPresetModified() { return false; }
    virtual int32_t newPreset() { return -3; }
    int32_t clearAllBlocks(uint32_t flags) { (void)flags; return clearAllBlocks(); }
    virtual int32_t getSignalFlowItems(int32_t dsp, JxVariantArray& out) { (void)dsp; (void)out; return -3; }
    int32_t getParamList(int32_t dsp, const JxVariant& group, JxVariantArray& out) {
        return getParamList(dsp, group, out, 0);
    }
    virtual int32_t getParamList(int32_t dsp, const JxVariant& group, JxVariantArray& out, int32_t option) {
        (void)dsp; (void)group; (void)out; (void)option;
        return -3;
    }
    int32_t setParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID, const JxVariant& value) {
        return setParamValue(dsp, group, paramID, value, 0);
    }
    virtual int32_t canSetParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                                     const JxVariant& value, uint32_t flags) {
        (void)dsp; (void)group; (void)paramID; (void)value; (void)flags;
        return -3;
    }
    virtual int32_t getParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID, JxVariant& out) {
        (void)dsp; (void)group; (void)paramID; out.setNull();
        return -3;
    }
    virtual int32_t getParamValueCount(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                                       int32_t& out) {
        (void)dsp; (void)group; (void)paramID; out = 0;
        return -3;
    }
    virtual int32_t setPresetMetaValue(const JxVariant& key, const JxVariant& value) { (void)key; (void)value; return -3; }
    virtual int32_t getPresetMetaValue(const JxVariant& key, JxVariant& out) { (void)key; out.setNull(); return -3; }
    virtual int32_t setPresetAttribute(const JxVariant& key, const JxVariant& value) { (void)key; (void)value; return -3; }
    virtual int32_t getPresetAttribute(const JxVariant& key, JxVariant& out) { (void)key; out.setNull(); return -3; }
    virtual int32_t canMoveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) {
        (void)dsp; (void)item; (void)target; (void)flags;
        return -3;
    }
    virtual int32_t canInsertBlock(int32_t dsp, const JxVariant& model, const JxVariant& target, uint32_t flags) {
        (void)dsp; (void)model; (void)target; (void)flags;
        return -3;
    }
    virtual int32_t canRemoveBlock(int32_t dsp, const JxVariant& item, uint32_t flags) {
        (void)dsp; (void)item; (void)flags;
        return -3;
    }
    virtual int32_t copyBlock(int32_t kind, int32_t reserved, const JxVariant& item) {
        (void)kind; (void)reserved; (void)item;
        return -3;
    }
    virtual int32_t canCopyBlock(int32_t kind, int32_t reserved, const JxVariant& item) {
        (void)kind; (void)reserved; (void)item;
        return -3;
    }
    virtual int32_t pasteBlock(int32_t kind, int32_t dsp, const JxVariant& target, uint32_t flags) {
        (void)kind; (void)dsp; (void)target; (void)flags;
        return -3;
    }
    virtual int32_t canPasteBlock(int32_t kind, int32_t dsp, const JxVariant& target, uint32_t flags) {
        (void)kind; (void)dsp; (void)target; (void)flags;
        return -3;
    }
    // out number and out bytes may each be null.
    virtual int32_t getClipboardData(const JxString& format, uint32_t* number, JxBuffer* bytes) {
        (void)format; (void)number; (void)bytes;
        return -3;
    }
    virtual int32_t setClipboardData(const JxString& format, uint32_t number, const JxBuffer& bytes) {
        (void)format; (void)number; (void)bytes;
        return -3;
    }

    // Undo history.
    virtual int32_t recordUndoBarrier(uint32_t flags) { (void)flags; return -3; }
    virtual int32_t completeUndoRecord(int32_t status) { (void)status; return -3; }
    virtual int32_t undo() { return -3; }
    virtual int32_t redo() { return -3; }
    virtual int32_t undoOperationType(bool forRedo) { (void)forRedo; return 0; }
    virtual int32_t saveUndoState(JxBuffer& out, int32_t& index) { (void)out; index = 0; return -3; }
    virtual int32_t restoreUndoState(const JxBuffer& in, int32_t index) { (void)in; (void)index; return -3; }

    // Preset files in buffers and the edit buffer's preset as a whole.
    virtual int32_t setPresetBufferValues(JxBuffer& preset, const JxVariant& values, bool replace) {
        (void)preset; (void)values; (void)replace;
        return -3;
    }
    virtual int32_t getPresetBufferValues(const JxBuffer& preset, JxVariant& out) { (void)preset; (void)out; return -3; }
    virtual int32_t setPresetBufferValue(JxBuffer& preset, const JxVariant& key, const JxVariant& value) {
        (void)preset; (void)key; (void)value;
        return -3;
    }
    virtual int32_t getPresetBufferValue(const JxBuffer& preset, const JxVariant& key, JxVariant& out) {
        (void)preset; (void)key; (void)out;
        return -3;
    }
    virtual int32_t savePreset(const JxString& locator) { (void)locator; return -3; }
    virtual int32_t getPresetData(JxBuffer& out, uint32_t reserved) { (void)out; (void)reserved; return -3; }
    virtual JxString getEditBufferURL() { return JxString(); }
    virtual void setEditBufferURL(const JxString& locator) { (void)locator; }
    virtual void setTunerDelegate(IEdLibTunerDelegate* delegate, uint32_t context) { (void)delegate; (void)context; }

    // Library items by locator: files ("file:") and items inside the
    // connected unit ("jxdevice:"). Each returns a status, negative on failure.
    virtual int32_t setItemValues(const JxString& locator, const JxVariant& values, bool replace) {
        (void)locator; (void)values; (void)replace;
        return -3;
    }
    virtual int32_t getItemValues(const JxString& locator, JxVariant& out) { (void)locator; (void)out; return -3; }
    virtual int32_t setItemValue(const JxString& locator, const JxVariant& key, const JxVariant& value) {
        (void)locator; (void)key; (void)value;
        return -3;
    }
    virtual int32_t getItemValue(const JxString& locator, const JxVariant& key, JxVariant& out) {
        (void)locator; (void)key; (void)out;
        return -3;
    }
    virtual int32_t getItemTnid(const JxString& locator, uint64_t& out) { (void)locator; out = 0; return -3; }
    virtual int32_t setItemName(const JxString& locator, const JxString& name) { (void)locator; (void)name; return -3; }
    virtual int32_t getItemName(const JxString& locator, JxString& out) { (void)locator; (void)out; return -3; }
    virtual int32_t getItemInfo(const JxString& locator, JxVariant& out) { (void)locator; (void)out; return -3; }
    virtual int32_t copyItem(const JxString& source, const JxString& target, JxVariant& meta, uint32_t flags) {
        (void)source; (void)target; (void)meta; (void)flags;
        return -3;
    }
    int32_t copyItem(const JxString& source, const JxString& target, JxVariant& meta) {
        return copyItem(source, target, meta, 0);
    }
    virtual int32_t importItem(const JxString& locator, const JxBuffer& data, const JxString& name, JxVariant& meta,
                               uint32_t reserved) {
        (void)locator; (void)data; (void)name; (void)meta; (void)reserved;
        return -3;
    }
    int32_t importItem(const JxString& locator, const JxBuffer& data, const JxString& name, JxVariant& meta) {
        return importItem(locator, data, name, meta, 0);
    }
    virtual int32_t exportItem(const JxString& locator, JxBuffer& out, JxVariant& meta, uint32_t flags) {
        (void)locator; (void)out; (void)meta; (void)flags;
        return -3;
    }
    int32_t exportItem(const JxString& locator, JxBuffer& out, JxVariant& meta) { return exportItem(locator, out, meta, 0); }
    virtual int32_t moveItem(const JxString& locator, int32_t newIndex) { (void)locator; (void)newIndex; return -3; }
    virtual int32_t getItemCount(const JxString& locator, uint32_t& out) { (void)locator; out = 0; return -3; }
    virtual int32_t clearItem(const JxString& locator) { (void)locator; return -3; }
    virtual int32_t getCurrentPresetURL(JxString& out) { out = JxString(); return -3; }
    virtual int32_t getCurrentPresetIndex(int32_t& setlist, int32_t& preset) { setlist = preset = -1; return -3; }
    virtual int32_t performEditAction(const JxVariant& key, const JxVariant& value) { (void)key; (void)value; return -4; }

    // Operations this unit does not have.
    virtual int32_t reservedModelQuery(int32_t, int32_t, int32_t, int32_t) { return -3; }
    virtual int32_t reservedClipboardOperation(int32_t, int32_t) { return -3; }
    virtual int32_t reservedItemOperation(int32_t) { return -3; }
    virtual bool reservedItemQuery() { return false; }
    virtual int32_t reservedItemTransfer(int32_t, int32_t, int32_t) { return -3; }
    virtual int32_t reservedItemRead(int32_t, int32_t, int32_t, int32_t) { return -3; }
    virtual int32_t reservedItemWrite(int32_t, int32_t, int32_t, int32_t) { return -3; }
};
