/*
 * Carries out one recorded edit backwards or forwards by turning the record's fields into a single
 * call on the librarian, or on the delegate for two of the undo kinds. The record's operation
 * picks the call, and undo takes its target from undoValue where redo uses value, item, targetLoc
 * or uri. The callee's status is returned as it comes, and a record that leads to no call yields
 * kNotReplayable.
 */
#include "UndoReplay.h"

#include "corelib/containers/JxBuffer.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "edlib/undo/IUndoDelegate.h"
#include "edlib/undo/JxEdLib_UndoMgr.h"

namespace {

constexpr int32_t kNotReplayable = -3;

// Keeps the recorded bits and adds the replay bit. setPresetData and clearAllBlocks take no flags,
// so the bit does not reach them.
uint32_t replayFlags(const JxVariant& record) {
    return record["flags"].toUInt32() | IJxEditorLibrarian::kReplayFlag;
}

// A loaded preset's earlier contents: a buffer as it is, text as its bytes.
int32_t restorePresetData(const JxVariant& state, IJxEditorLibrarian& librarian) {
    if (state.type() == JxVariant::kBuffer) {
        JxBuffer bytes(state.getBufferData(), state.count());
        return librarian.setPresetData(bytes);
    }
    // readUndoHistory returns a raw that is valid UTF-8 ending in its only NUL as a string, so
    // preset bytes of that shape arrive here as text.
    if (state.type() == JxVariant::kString) {
        const JxString text = state.toString();
        JxBuffer bytes(text.cString(), text.byteLength());
        return librarian.setPresetData(bytes);
    }
    return kNotReplayable;
}

}  // namespace

int32_t replayUndo(const JxVariant& record, IJxEditorLibrarian& librarian,
                   IUndoDelegate* delegate) {
    const JxVariant& undoValue = record["undoValue"];
    if (undoValue.isNull()) return kNotReplayable;
    const int32_t dsp = record["dsp"].toInt32();
    const uint32_t flags = replayFlags(record);
    switch (record["operation"].toInt32()) {
    case JxEdLib_UndoMgr::kSetParameter:
        return librarian.setParamValue(dsp, record["group"], record["paramID"], undoValue, flags);
    case JxEdLib_UndoMgr::kChangeModel:
    case JxEdLib_UndoMgr::kRemoveItem:
        return delegate ? delegate->restoreState(dsp, undoValue) : kNotReplayable;
    case JxEdLib_UndoMgr::kSetDeviceSetting:
        return librarian.setDeviceSetting(record["paramID"], undoValue, flags);
    case JxEdLib_UndoMgr::kMoveItem:
        return librarian.moveBlock(dsp, record["item"], undoValue, flags);
    // For these two kinds undoValue names the block to take out again, not an earlier value.
    case JxEdLib_UndoMgr::kAddItem:
    case JxEdLib_UndoMgr::kPasteItem:
        return librarian.removeBlock(dsp, undoValue, flags);
    case JxEdLib_UndoMgr::kLoadPreset:
        return restorePresetData(undoValue, librarian);
    default:
        return kNotReplayable;
    }
}

int32_t replayRedo(const JxVariant& record, IJxEditorLibrarian& librarian) {
    const int32_t dsp = record["dsp"].toInt32();
    const uint32_t flags = replayFlags(record);
    const JxVariant& value = record["value"];
    switch (record["operation"].toInt32()) {
    case JxEdLib_UndoMgr::kSetParameter:
    case JxEdLib_UndoMgr::kChangeModel:
        // Without the new value a replay would write null, that is reset the
        // parameter, instead of re-applying the edit.
        if (value.isNull()) return kNotReplayable;
        return librarian.setParamValue(dsp, record["group"], record["paramID"], value, flags);
    case JxEdLib_UndoMgr::kSetDeviceSetting:
        if (value.isNull()) return kNotReplayable;
        return librarian.setDeviceSetting(record["paramID"], value, flags);
    // From here on the arguments come from item, targetLoc or uri, so a null value does not stop
    // the replay.
    case JxEdLib_UndoMgr::kMoveItem:
        return librarian.moveBlock(dsp, record["item"], record["targetLoc"], flags);
    case JxEdLib_UndoMgr::kAddItem:
        return librarian.insertBlock(dsp, record["item"], record["targetLoc"], flags);
    case JxEdLib_UndoMgr::kRemoveItem:
        return librarian.removeBlock(dsp, record["item"], flags);
    case JxEdLib_UndoMgr::kLoadPreset:
        return librarian.loadPreset(record["uri"].toString(), flags);
    case JxEdLib_UndoMgr::kClearAllBlocks:
        return librarian.clearAllBlocks();
    // kPasteItem ends here although undo handles it; kClearAllBlocks is the reverse, with a redo
    // but no undo.
    default:
        return kNotReplayable;
    }
}
