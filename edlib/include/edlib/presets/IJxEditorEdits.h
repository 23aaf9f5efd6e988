#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/edits/JxMoveEdit.h"
#include "edlib/edits/JxParamEdit.h"

// The librarian's role for views that change the edit buffer: edits, their
// dry runs, the clipboard and the undo history. Callable from any thread;
// each call takes the librarian's edit-buffer mutex itself.
//
// Statuses: 0 or more when done, -8002 without an edit buffer, -3 where the
// librarian has no such operation, or another negative status from the edit
// buffer or the unit. Nothing is recorded for undo when the flags carry the
// replay bit (JxParamEdit::kReplayFlag). A "can" call answers as its edit
// would, and changes nothing.
class IJxEditorEdits {
public:
    virtual ~IJxEditorEdits() = default;

    // A block parameter or attribute, a table entry, or the block's model
    // for the parameter "@model"; the undo entry follows edit.origin and
    // edit.phase.
    virtual int32_t setParamValue(const JxParamEdit& edit) = 0;
    // Whether setParamValue would take the edit.
    virtual int32_t canSetParamValue(const JxParamEdit& edit) { (void)edit; return -3; }
    // The edit as an undo record keeps it (group key, parameter id, flags
    // word): the undo manager's replay. The group names its level, so the
    // record's DSP index is not needed.
    int32_t setParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID, const JxVariant& value,
                          uint32_t flags) {
        (void)dsp;
        return setParamValue(JxParamEdit::fromFlags(group, paramID, value, flags));
    }
    // A global device setting.
    virtual int32_t setDeviceSetting(const JxVariant& paramID, const JxVariant& value, uint32_t flags) = 0;
    // setDeviceSetting by the program: no undo entry.
    int32_t setDeviceSetting(const JxVariant& paramID, const JxVariant& value) {
        return setDeviceSetting(paramID, value, 0);
    }

    // Moves a signal-flow item to a target location.
    virtual int32_t moveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) = 0;
    virtual int32_t canMoveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) {
        (void)dsp; (void)item; (void)target; (void)flags;
        return -3;
    }
    // Adds an item (a model) at a target location.
    virtual int32_t insertBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) = 0;
    virtual int32_t canInsertBlock(int32_t dsp, const JxVariant& model, const JxVariant& target, uint32_t flags) {
        (void)dsp; (void)model; (void)target; (void)flags;
        return -3;
    }
    // Clears the item at a location.
    virtual int32_t removeBlock(int32_t dsp, const JxVariant& item, uint32_t flags) = 0;
    virtual int32_t canRemoveBlock(int32_t dsp, const JxVariant& item, uint32_t flags) {
        (void)dsp; (void)item; (void)flags;
        return -3;
    }
    // Typed forms of the three: the block, where it goes, and who asks.
    int32_t moveBlock(const JxMoveEdit& move) {
        return moveBlock(move.block.dsp(), JxVariant(move.block.groupName()), JxVariant(uint32_t(move.slot)),
                         move.flags());
    }
    int32_t insertBlock(const JxString& model, const JxBlockRef& target, JxEditOrigin origin) {
        return insertBlock(target.dsp(), JxVariant(model), JxVariant(target.groupName()),
                           JxParamEdit::originFlags(origin));
    }
    int32_t removeBlock(const JxBlockRef& item, JxEditOrigin origin) {
        return removeBlock(item.dsp(), JxVariant(item.groupName()), JxParamEdit::originFlags(origin));
    }
    int32_t canRemoveBlock(const JxBlockRef& item) { return canRemoveBlock(item.dsp(), JxVariant(item.groupName()), 0); }
    // Clears every block (-3 where the device has no such operation).
    virtual int32_t clearAllBlocks() = 0;
    int32_t clearAllBlocks(uint32_t flags) { (void)flags; return clearAllBlocks(); }

    // The clipboards of copyBlock and pasteBlock by kind: the unit's own (its
    // current snapshot), the system's, and the librarian's store.
    enum class Clipboard : int32_t { Unit = 0, System = 1, Store = 2 };
    // Typed forms: a block through a clipboard.
    int32_t copyBlock(Clipboard clipboard, const JxBlockRef& item) {
        return copyBlock(int32_t(clipboard), 0, JxVariant(item.groupName()));
    }
    int32_t canCopyBlock(Clipboard clipboard, const JxBlockRef& item) {
        return canCopyBlock(int32_t(clipboard), 0, JxVariant(item.groupName()));
    }
    int32_t pasteBlock(Clipboard clipboard, const JxBlockRef& target, JxEditOrigin origin) {
        return pasteBlock(int32_t(clipboard), 0, JxVariant(target.groupName()), JxParamEdit::originFlags(origin));
    }
    int32_t canPasteBlock(Clipboard clipboard, const JxBlockRef& target) {
        return canPasteBlock(int32_t(clipboard), 0, JxVariant(target.groupName()), 0);
    }
    // The unit's current snapshot through the unit's clipboard.
    int32_t copySnapshot() { return copyBlock(int32_t(Clipboard::Unit), -1, JxVariant("snapshot")); }
    int32_t pasteSnapshot(JxEditOrigin origin) {
        return pasteBlock(int32_t(Clipboard::Unit), -1, JxVariant("snapshot"), JxParamEdit::originFlags(origin));
    }
    int32_t canPasteSnapshot() { return canPasteBlock(int32_t(Clipboard::Unit), -1, JxVariant("snapshot"), 0); }

    // Copies an item of the given kind to the clipboard.
    virtual int32_t copyBlock(int32_t kind, int32_t reserved, const JxVariant& item) {
        (void)kind; (void)reserved; (void)item;
        return -3;
    }
    virtual int32_t canCopyBlock(int32_t kind, int32_t reserved, const JxVariant& item) {
        (void)kind; (void)reserved; (void)item;
        return -3;
    }
    // Pastes the clipboard's item of the given kind at a target location.
    virtual int32_t pasteBlock(int32_t kind, int32_t dsp, const JxVariant& target, uint32_t flags) {
        (void)kind; (void)dsp; (void)target; (void)flags;
        return -3;
    }
    virtual int32_t canPasteBlock(int32_t kind, int32_t dsp, const JxVariant& target, uint32_t flags) {
        (void)kind; (void)dsp; (void)target; (void)flags;
        return -3;
    }
    // The clipboard's entry of a format; out number and out bytes may each be null.
    virtual int32_t getClipboardData(const JxString& format, uint32_t* number, JxBuffer* bytes) {
        (void)format; (void)number; (void)bytes;
        return -3;
    }
    // Replaces the clipboard's entry of a format.
    virtual int32_t setClipboardData(const JxString& format, uint32_t number, const JxBuffer& bytes) {
        (void)format; (void)number; (void)bytes;
        return -3;
    }

    // Replaces the edit buffer's preset with the one held in the bytes.
    virtual int32_t setPresetData(const JxBuffer& preset) = 0;
    // Loads a preset from a file or device locator into the edit buffer.
    virtual int32_t loadPreset(const JxString& locator, uint32_t flags) = 0;
    // Typed form: who asks for the load.
    int32_t loadPreset(const JxString& locator, JxEditOrigin origin) {
        return loadPreset(locator, JxParamEdit::originFlags(origin));
    }
    // Starts the edit buffer over from the default preset.
    virtual int32_t newPreset() { return -3; }
    // Sets the edit buffer's modified flag; nothing without an edit buffer.
    virtual void setPresetModified(bool modified) = 0;
    // A value of the preset's meta data (its name, author, ...).
    virtual int32_t setPresetMetaValue(const JxVariant& key, const JxVariant& value) { (void)key; (void)value; return -3; }
    // A value of the preset's own attributes.
    virtual int32_t setPresetAttribute(const JxVariant& key, const JxVariant& value) { (void)key; (void)value; return -3; }
    // A named action of the edit buffer (-4 for a name it does not know).
    virtual int32_t performEditAction(const JxVariant& key, const JxVariant& value) { (void)key; (void)value; return -4; }

    // Undo history: a barrier no undo crosses, the status that completes the
    // open record, one step back or forward, the kind of the next step, and
    // the whole history kept and restored as bytes.
    virtual int32_t recordUndoBarrier(uint32_t flags) { (void)flags; return -3; }
    virtual int32_t completeUndoRecord(int32_t status) { (void)status; return -3; }
    virtual int32_t undo() { return -3; }
    virtual int32_t redo() { return -3; }
    virtual int32_t undoOperationType(bool forRedo) { (void)forRedo; return 0; }
    virtual int32_t saveUndoState(JxBuffer& out, int32_t& index) { (void)out; index = 0; return -3; }
    virtual int32_t restoreUndoState(const JxBuffer& in, int32_t index) { (void)in; (void)index; return -3; }
};
