// Block moves, the copy and paste entry points, undo states and the DSP load.

#include <string>
#include <vector>

#include "devicepreset/KasmoBlockClipboard.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "EditBufferKeys.h"
#include "services/KasmoEditorService.h"

using namespace editbuffer_keys;

// Moves blocks, routes copy and paste, saves and restores undo states, reads the DSP load and
// sends controller assignments again. The edits of a move or a restore are made on preset_ under
// modelMutex_; with the lock released, the whole preset is queued to the unit and change notices
// are posted. Each capture method builds a dictionary whose keys its restore method reads back, so
// the two must change together. A dry run of a move reorders a copy and leaves preset_ alone.
int32_t KasmoEditBufferContext::moveBlock(const JxString& blockName, int32_t toPosition, bool before,
                                          bool checkOnly) {
    uint32_t from = 0;
    {
        Lock hold(modelMutex_);
        uint16_t id = kNoBlock;
        JxVariant position;
        if (!blockIdForName(blockName, id) || !preset_.getParamValue(0, blockName, "@position", position) ||
            !present(position)) {
            lastResult_ = kBadKey;
            return kBadKey;
        }
        from = position.toUInt32();
    }
    // Result 2 means nothing had to move. The sign is tested first because the cast would turn -1
    // into 4294967295.
    if (toPosition >= 0 && uint32_t(toPosition) == from) return 2;
    if (!checkOnly) postFlag("EditBuffer_KasmoSignalFlowWillChange", "onDevice", false);
    int32_t result;
    if (checkOnly) {
        Lock hold(modelMutex_);
        // The reorder itself decides whether the move is possible, so the dry run lets it work on
        // a throwaway copy.
        JxKasmoPreset copy(preset_);
        result = reorderBlockPositions(&copy, from, uint32_t(toPosition), before) ? 0 : -1;
    } else {
        bool moved;
        {
            Lock hold(modelMutex_);
            moved = reorderBlockPositions(&preset_, from, uint32_t(toPosition), before);
        }
        // Only a real reorder sends the preset; otherwise the result is 2. The closing notice is
        // posted in both cases, to pair with the one posted before the move.
        result = moved ? queuePresetToDevice() : 2;
        postDidChange("EditBuffer_KasmoSignalFlowDidChange", false, result);
    }
    lastResult_ = result;
    return result;
}

int32_t KasmoEditBufferContext::copyItem(int32_t dsp, const JxString& item, bool checkOnly) {
    // Only "snapshot" is singled out here; "input" and "output" go the block route, whereas
    // pasteItem has a route for each of them.
    const int32_t result = str(item) == "snapshot" ? copySnapshotOnDevice(dsp, checkOnly)
                                                   : copyBlockToClipboard(dsp, item, checkOnly);
    lastResult_ = result;
    return result;
}

int32_t KasmoEditBufferContext::pasteItem(int32_t dsp, const JxVariant& target, bool checkOnly) {
    int32_t result;
    // The target must be a string; anything else is refused before a name is read from it.
    if (target.type() != JxVariant::kString) {
        result = kBadKey;
    } else {
        const JxString name = target.toString();
        const std::string t = str(name);
        if (t == "snapshot") result = pasteSnapshotOnDevice(dsp, checkOnly);
        else if (t == "input") result = pasteInputFromClipboard(dsp, checkOnly);
        else if (t == "output") result = pasteOutputFromClipboard(dsp, checkOnly);
        else result = pasteBlockFromClipboard(dsp, name, checkOnly);
    }
    lastResult_ = result;
    return result;
}

int32_t KasmoEditBufferContext::captureSelectionState(JxVariant& out) {
    Lock hold(modelMutex_);
    out = JxVariant();
    // Three keys make up the state: "dsp" with the block groups, "snapshot" and "cursorgroup".
    // restoreSelectionState looks them up by these names.
    out.makeDictionary();
    JxVariant dsp;
    dsp.makeDictionary();
    preset_.groupsToVariant(0, dsp);
    out["dsp"] = dsp;
    JxVariant v;
    preset_.getParamValue(-1, "global", "@current_snapshot", v);
    out["snapshot"] = v;
    v = JxVariant();
    preset_.getParamValue(-1, "global", "@cursor_group", v);
    out["cursorgroup"] = v;
    return 0;
}

int32_t KasmoEditBufferContext::restoreSelectionState(const JxVariant& state, const JxVariant& globals) {
    {
        Lock hold(modelMutex_);
        // The saved values go in first and leftovers are dropped after. Both steps stay under one
        // lock, so no other holder of it sees a block with parameters of two models.
        KasmoBlockClipboard(preset_).restoreDspState(state["dsp"]);
        dropParamsNotIn(state["dsp"]);
        preset_.setParamValue(-1, "global", "@current_snapshot", state["snapshot"], false);
        preset_.setParamValue(-1, "global", "@cursor_group", state["cursorgroup"], false);
        // A null globals argument leaves the global groups as they are.
        if (globals.type() != JxVariant::kNull) preset_.restoreGlobalGroups(globals);
        preset_.getResourceUsage(resourceUsage_);
    }
    postFlag("EditBuffer_PresetContentsWillChange", "onDevice", false);
    const int32_t r = queuePresetToDevice();
    postDidChange("EditBuffer_PresetContentsDidChange", false, r);
    return r;
}

// The restore writes the saved values over the live ones: a block that holds
// another model by now would keep that model's parameters beside them.
void KasmoEditBufferContext::dropParamsNotIn(const JxVariant& dsp) {
    // Without a saved dictionary every live parameter would look stale and be removed, so nothing
    // is done. The lock is not taken here: the caller must hold modelMutex_.
    if (dsp.type() != JxVariant::kDictionary) return;
    // The two steps past the last block stand for the input and the output, which are named rather
    // than numbered.
    for (uint32_t b = 0; b < JxKasmoPreset::kBlockCount + 2; ++b) {
        const JxString name = b < JxKasmoPreset::kBlockCount ? JxString::formatted("block%u", b)
                              : b == JxKasmoPreset::kBlockCount ? JxString("input") : JxString("output");
        const JxVariant& saved = dsp[name];
        const JxEdLibParamGroup* group = preset_.findGroup(0, name);
        // A group missing on either side is skipped whole, so a block the saved state does not
        // mention keeps its parameters.
        if (saved.type() != JxVariant::kDictionary || group == nullptr) continue;
        // Keys are collected first and removed afterwards, because removing inside the loop would
        // change the group while it is walked by index.
        std::vector<JxVariant> stale;
        for (uint32_t i = 0; i < group->count(); ++i) {
            JxVariant key, value;
            if (group->getParamAt(i, key, value) && saved[key].isNull()) stale.push_back(key);
        }
        for (const JxVariant& key : stale) preset_.removeParam(0, name, key);
    }
}

int32_t KasmoEditBufferContext::captureBlockPositions(const JxString& blockName, JxVariant& out) {
    Lock hold(modelMutex_);
    const int32_t r = KasmoBlockClipboard(preset_).copyBlockObject(blockName, out);
    // Position and selection are added only to a block that was copied; on failure the caller gets
    // just the error.
    if (r >= 0) {
        JxVariant position, cursor;
        preset_.getParamValue(0, blockName, "@position", position);
        preset_.getParamValue(-1, "global", "@cursor_group", cursor);
        out["position"] = position;
        // True only if the cursor was on this block, so that the restore moves the cursor back
        // only then.
        out["selected"] = str(textOf(cursor)) == str(blockName);
    }
    return r;
}

int32_t KasmoEditBufferContext::restoreBlockPositions(const JxVariant& state) {
    // The input and output have no position to find them by: their saved
    // object names them.
    const bool input = !state["input"].isNull();
    const bool fixed = input || !state["output"].isNull();
    JxString name;
    int32_t r;
    {
        Lock hold(modelMutex_);
        // The other blocks and snapshots are as the undo history left them:
        // only the saved item goes back.
        KasmoBlockClipboard clip(preset_, KasmoBlockClipboard::Use::Restore);
        if (fixed) {
            name = input ? JxString("input") : JxString("output");
            // The fixed paste only adds assignments; the saved ones alone must stay.
            preset_.removeBlockControllerAssignments(name);
            r = input ? clip.pasteInputObject(state) : clip.pasteOutputObject(state);
        } else {
            // The block is looked up by its saved position, not its name. An empty answer means no
            // block is there, and the restore ends with kBadKey.
            name = preset_.findBlockAtPosition(state["position"].toUInt32());
            bool noFootswitch = false;
            r = str(name).empty() ? kBadKey : clip.pasteBlockObject(state, name, noFootswitch, true);
        }
        preset_.getResourceUsage(resourceUsage_);
    }
    // A failed paste sends nothing to the unit and posts no notice.
    if (r < 0) return r;
    // The cursor request is sent outside the model lock.
    if (state["selected"].toBool()) (void)selectCursorGroup(name);
    postFlag("EditBuffer_KasmoSignalFlowWillChange", "onDevice", false);
    r = queuePresetToDevice();
    postDidChange("EditBuffer_KasmoSignalFlowDidChange", false, r);
    return r;
}

// Asks the unit for its load and falls back on the preset's own total when the unit answers with
// no positive figure. The service lock is released before the model lock is taken, so the two are
// not held together here.
float KasmoEditBufferContext::getDspLoad() {
    float load = 0.0f;
    int32_t status = -1;
    {
        Lock hold(serviceMutex_);
        // Not being online gives 0, without the fallback to the preset's total.
        if (!isOnline()) return 0.0f;
        status = editorService_.load()->getDspLoad(load);
    }
    if (status < 0) return load;
    Lock hold(modelMutex_);
    if (load > 0.0f) {
        // Kept for setBlockModel, which starts its load projection from this field.
        resourceUsage_.dspLoad = load;
        return load;
    }
    return preset_.getTotalDspLoad();
}

// Returns nothing: it takes the stored assignment of one parameter of the block under the cursor
// and passes it through setControllerValue again. With no block under the cursor it does nothing.
void KasmoEditBufferContext::getControllerAssignments(const JxString& paramID) {
    JxString prefix;
    JxVariant controller;
    {
        Lock hold(modelMutex_);
        JxVariant cursor;
        preset_.getParamValue(-1, "global", "@cursor_group", cursor);
        const JxString block = textOf(cursor);
        if (str(block).empty()) return;
        // For block2 and a parameter "Gain" the prefix is "dsp0.block2.Gain".
        prefix = JxString(("dsp0." + str(block) + "." + str(paramID)).c_str());
        preset_.getParamValue(-1, "controller", join(prefix, "@controller"), controller);
    }
    (void)setControllerValue(join(prefix, "@controller"), controller, false);
    // Controller 0 has no range to send, so the limits are left out.
    if (controller.toUInt32() == 0) return;
    for (const char* key : {"@min", "@max"}) {
        JxVariant v;
        bool there;
        {
            // The lock covers only the read and is released before setControllerValue is called.
            Lock hold(modelMutex_);
            there = preset_.getParamValue(-1, "controller", join(prefix, key), v) && present(v);
        }
        if (there) (void)setControllerValue(join(prefix, key), v, false);
    }
}
