// Parameter and property edits: checked against the model definitions, sent
// to the unit, stored, copied into the current snapshot and announced.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "EditBufferKeys.h"
#include "servicemaps/KasmoBlockMaps.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "services/KasmoEditorReplies.h"
#include "services/KasmoEditorService.h"

using namespace editbuffer_keys;

namespace {

// Takes edits of parameters and preset properties, and answers reads of stored and derived values.
// An edit is routed by the kind of block; for a block parameter the value is fitted to the model
// definition, a matching unit request is prepared, the preset is changed under modelMutex_, and
// the request is queued before the change is announced. The unit's answer arrives in a callback,
// which reports failure or recovery and rereads the block if preset and unit may differ. Property
// edits stay in the preset and are only announced.
constexpr int32_t kSelectorOutOfRange = -8309;

}  // namespace

// Keeps the recording of lastResult_ apart from the work, so the dry run that setParamValueImpl
// makes of itself does not overwrite it.
int32_t KasmoEditBufferContext::setParamValue(const JxParamEdit& edit, bool checkOnly) {
    const int32_t result = setParamValueImpl(edit, checkOnly);
    lastResult_ = result;
    return result;
}

int32_t KasmoEditBufferContext::setParamValueImpl(const JxParamEdit& edit, bool checkOnly) {
    const JxString groupID = edit.block.groupName();
    const JxString& paramID = edit.param.id();
    const JxVariant& value = edit.value;
    const std::string p = str(paramID);
    // Type and position are not plain values: setBlockModel writes the one and moveBlock changes
    // the other, along with all that depends on them.
    if (!edit.block.isValid() || p == "@type" || p == "@position") return kBadKey;
    // A replayed value redraws the views as the unit's own changes do.
    const bool fromUnit = edit.origin == JxEditOrigin::Replay;
    // A replayed value counts as final even if the edit is marked as still adjusting.
    const bool final = fromUnit || !edit.isAdjusting();
    switch (edit.block.kind()) {
    case JxBlockRef::Kind::Global: return setGlobalValue(fromUnit, paramID, value, checkOnly);
    case JxBlockRef::Kind::Footswitch: return setFootswitchValue(paramID, value, checkOnly);
    case JxBlockRef::Kind::Controller: return setControllerValue(paramID, value, checkOnly);
    case JxBlockRef::Kind::Snapshot:
        // A dry run only checks the key.
        if (checkOnly) return p == "@name" || p == "@ledcolor" ? 0 : kBadKey;
        return setSnapshotValue(groupID, paramID, value);
    default: break;
    }
    const bool isInput = edit.block.kind() == JxBlockRef::Kind::Input && p == "@input";
    const bool isOutput = edit.block.kind() == JxBlockRef::Kind::Output && p == "@output";
    // The raw value is tested before it is coerced. Input 4 passes and 5 is refused; for the
    // output 1 passes and 2 is refused.
    if ((isInput && value.toInt32() >= 5) || (isOutput && value.toInt32() >= 2)) return kSelectorOutOfRange;

    int32_t type = 0;
    JxString model;
    JxVariant enabled;
    bool hasEnabled = false;
    uint16_t blockId = kNoBlock;
    {
        // Type, model, enabled state and id are read under one lock, so they describe the same
        // moment.
        Lock hold(modelMutex_);
        JxVariant v;
        preset_.getParamValue(0, groupID, "@type", v);
        type = v.toInt32();
        v = JxVariant();
        preset_.getParamValue(0, groupID, "@model", v);
        model = textOf(v);
        hasEnabled = preset_.getParamValue(0, groupID, "@enabled", enabled) && present(enabled);
        blockIdForName(groupID, blockId);
    }
    if (blockId == kNoBlock) return kBadKey;

    JxEdLibModelDefs* defs = owner_ ? owner_->modelDefs() : nullptr;
    JxVariant coerced;
    // The snapshot bypass flag is checked against the definition of "@enabled", whose value is
    // coerced in the same way.
    const JxString defKey = p == "@no_snapshot_bypass" ? JxString("@enabled") : paramID;
    if (defs == nullptr || !defs->coerceParamValue(model, defKey, value, coerced)) return kBadKey;

    // Each branch below either fills this or returns, so it is never empty when queued. The
    // lambdas capture copies because they run later, from the queue.
    std::function<int32_t(KasmoEditorService&)> send;
    int32_t writtenIndex = -1;   // a block parameter or attribute written with op 30
    // Names without a leading '@' are the model's own parameters, addressed by their index in the
    // symbol table; those with it are attributes, which take other calls or another index.
    if (p[0] != '@') {
        CorvaneSymbolTable* symbols = deviceInfo_.symbols;
        const int32_t modelIndex = symbols ? symbols->findModelIndex(str(model).c_str()) : -1;
        const int32_t paramIndex = symbols && modelIndex >= 0 ? symbols->findParamIndex(modelIndex, p.c_str()) : -1;
        if (paramIndex < 0) return kBadKey;
        writtenIndex = paramIndex;
        send = [=](KasmoEditorService& e) { return e.setBlockParam(blockId, true, uint32_t(paramIndex), coerced); };
    } else if (p == "@enabled") {
        // Type 4 blocks, and blocks that hold no "@enabled" value, cannot be switched on or off.
        if (type == 4 || !hasEnabled) return kBadKey;
        const bool on = coerced.toBool();
        send = [=](KasmoEditorService& e) { return e.setBlockEnabled(blockId, on); };
    } else if (isInput) {
        const uint32_t v = coerced.toUInt32();
        send = [=](KasmoEditorService& e) { return e.setFlowInput(blockId, v); };
    } else if (isOutput) {
        const uint32_t v = coerced.toUInt32();
        send = [=](KasmoEditorService& e) { return e.setFlowOutput(blockId, v); };
    } else if (p == "@no_snapshot_bypass") {
        // A dry run of enabling the same block decides whether the flag applies: where "@enabled"
        // would be refused, so is this.
        JxParamEdit enabling;
        enabling.block = edit.block;
        enabling.param = JxParamRef("@enabled");
        enabling.value = JxVariant(true);
        if (setParamValueImpl(enabling, true) != 0) return kBadKey;
        // The sense is turned round: the preset stores "no snapshot bypass", while the request
        // says whether the block follows snapshots. A stored true is sent as false.
        const bool follows = !coerced.toBool();
        send = [=](KasmoEditorService& e) { return e.setBlockSnapshotBypass(blockId, follows); };
    } else {
        const int32_t attrIndex = attributeIndexForName(paramID);
        if (attrIndex < 0) return kBadKey;
        writtenIndex = attrIndex;
        // The false marks the index as that of an attribute; the model parameters above pass true.
        send = [=](KasmoEditorService& e) { return e.setBlockParam(blockId, false, uint32_t(attrIndex), coerced); };
    }
    // A dry run of the selectors answers as the others do: the value would be taken.
    if (checkOnly) return 0;
    // Checked after the dry run has returned and before anything is stored, so an edit refused
    // here leaves the preset unchanged.
    if (!offline_ && !isOnline()) return kNotOnline;

    // The preset takes the value at once; the unit gets it from the sender,
    // after the edits before it.
    bool stored;
    {
        Lock hold(modelMutex_);
        stored = preset_.setParamValue(0, groupID, paramID, coerced, p == "@no_snapshot_bypass");
        // The unit counts every value it is sent as an edit, the one it holds
        // included: the preset is modified as the unit holds it.
        if (stored) preset_.setModified(true);
        // The current snapshot gets the same value, or recalling it would bring back the old one.
        // The enabled state has a setter of its own there.
        if (stored && !snapshotModeOne_) {
            if (p == "@enabled") preset_.setSnapshotBlockEnabled(groupID, coerced.toBool());
            else preset_.setSnapshotControllerValue(groupID, paramID, coerced);
        }
        // While a model change of this block is unanswered, the name is noted, so the callback in
        // setBlockModel keeps this value over the one the unit reports.
        auto pending = pendingModels_.find(str(groupID));
        if (stored && pending != pendingModels_.end()) pending->second.edited.insert(p);
    }
    const bool modelParam = p[0] != '@';
    const int32_t queued = queueRequest(
        [this, send, writtenIndex, blockId, modelParam, coerced](KasmoEditorService& e) {
            // Noted just before the request: the unit echoes before it replies.
            if (writtenIndex >= 0) noteOwnParamWrite(blockId, modelParam, uint32_t(writtenIndex), coerced);
            return send(e);
        },
        [this, stored, groupID, paramID, blockId](int32_t status) {
            // Runs with the unit's result, after this method may long have returned. It can
            // therefore change lastResult_ once more.
            if (status < 0) reportUnitEditFailed(groupID, paramID, status);
            else reportUnitEditTaken(groupID, paramID);
            // A value the preset could not keep, or one the unit refused: the
            // block comes back from the unit (a unit that does not answer has
            // nothing to give back).
            if (!stored || refusedByUnit(status))
                rereadBlockValues(groupID, blockId, paramID);
        });
    // The request is queued all the same, and its callback rereads the block because stored is
    // false. The caller gets the error and no change is announced.
    if (!stored) return kBadKey;
    // The first argument tells the views the source: 3 for a replayed value, 1 for an edit made
    // here.
    postParamChanged(fromUnit ? 3 : 1, 0, groupID, paramID, coerced, final);
    return queued;
}

void KasmoEditBufferContext::reportUnitEditFailed(const JxString& group, const JxString& param, int32_t status) {
    lastResult_ = status;
    JxVariant payload;
    payload.makeDictionary();
    payload["groupID"] = group;
    payload["paramID"] = param;
    payload["result"] = status;
    // Stays set until the next edit the unit takes, which reportUnitEditTaken then announces.
    unitEditFailed_ = true;
    post("EditBuffer_UnitEditFailed", payload);
}

void KasmoEditBufferContext::reportUnitEditTaken(const JxString& group, const JxString& param) {
    // The flag is read and cleared in one step, so only the first success after a failure is
    // posted: one failure followed by three successes gives a single notice.
    if (!unitEditFailed_.exchange(false)) return;
    JxVariant payload;
    payload.makeDictionary();
    payload["groupID"] = group;
    payload["paramID"] = param;
    post("EditBuffer_UnitEditTaken", payload);
}

void KasmoEditBufferContext::rereadBlockValues(const JxString& block, uint16_t blockId, const JxString& param) {
    // The input and output carry no model the unit reports back.
    if (str(block).compare(0, 5, "block") != 0) return;
    KasmoBlockInfo info;
    // Stands if the unit is not online, so the method ends without touching the preset.
    int32_t status = kNotOnline;
    {
        Lock hold(serviceMutex_);
        if (isOnline()) status = editorService_.load()->getBlockInfo(blockId, info);
    }
    // No answer means no better values, so the block is left as it is.
    if (status < 0) return;
    JxVariant now;
    bool held;
    {
        Lock hold(modelMutex_);
        CorvaneSymbolTable* symbols = deviceInfo_.symbols;
        const char* symbol = symbols ? symbols->getModelSymbol(info.model) : nullptr;
        JxVariant model;
        preset_.getParamValue(0, block, "@model", model);
        // Another model in the slot by now: the unit's report of it refreshes the block.
        if (symbol == nullptr || str(textOf(model)) != symbol) return;
        applyBlockInfo(blockCategoryForType(uint32_t(info.category)), block, info);
        // Read after the unit's values are in, so the notice carries what the block now holds and
        // not the refused value.
        held = preset_.getParamValue(0, block, param, now) && present(now);
    }
    // Posted with the lock released, and only for the parameter that was edited.
    if (held) postParamChanged(0, 0, block, param, now, true);
}

int32_t KasmoEditBufferContext::setPresetMetaProperty(const JxString& key, const JxVariant& value) {
    // The unit stores the name as it can show it; the buffer holds that name,
    // or the header would show a name no slot has.
    const JxVariant stored =
        key == JxString("name") && value.asString() ? JxVariant(sanitizeDeviceName(*value.asString(), kPresetNameChars)) : value;
    {
        Lock hold(modelMutex_);
        // Group 2 holds the meta properties and group 1 the auxiliary ones; the getters below use
        // the same numbers.
        preset_.setProperty(JxVariant(uint32_t(2)), key, stored);
    }
    // Announces the stored form, which for a name can differ from the value passed in.
    postPropChanged(2, key, stored);
    lastResult_ = 0;
    return 0;
}

int32_t KasmoEditBufferContext::setPresetAuxProperty(const JxString& key, const JxVariant& value) {
    bool ok;
    {
        Lock hold(modelMutex_);
        ok = preset_.setProperty(JxVariant(uint32_t(1)), key, value);
    }
    // A property the preset does not accept is not announced, and the caller gets kBadKey.
    if (ok) postPropChanged(1, key, value);
    lastResult_ = ok ? 0 : kBadKey;
    return lastResult_;
}

JxVariant KasmoEditBufferContext::getPresetMetaProperty(const JxString& key) {
    Lock hold(modelMutex_);
    return preset_.getProperty(JxVariant(uint32_t(2)), key);
}

JxVariant KasmoEditBufferContext::getPresetAuxProperty(const JxString& key) {
    Lock hold(modelMutex_);
    return preset_.getProperty(JxVariant(uint32_t(1)), key);
}

void KasmoEditBufferContext::postPropChanged(int32_t group, const JxString& key, const JxVariant& value) {
    JxVariant payload;
    payload.makeDictionary();
    payload["groupID"] = group;
    payload["tagID"] = key;
    payload["value"] = value;
    payload["onDevice"] = false;
    post("EditBuffer_PropChanged", payload);
}

JxVariant KasmoEditBufferContext::getDerivedValue(int32_t dsp, const JxString& groupID, const JxString& paramID) {
    const std::string p = str(paramID);
    const std::string g = str(groupID);
    if (p == "@blockID") {
        Lock hold(modelMutex_);
        auto it = blockIds_.find(g);
        // An unknown name gives kNoBlock instead of an empty value, so callers must compare
        // against it.
        return JxVariant(uint16_t(it == blockIds_.end() ? kNoBlock : it->second));
    }
    // Answered before the lock below is taken, because getDspLoad takes the model lock itself.
    if (dsp == -1 && g == "global" && p == "dspLoad") return JxVariant(getDspLoad());
    const size_t at = p.find("@fs_label_scribble");
    Lock hold(modelMutex_);
    if (at != std::string::npos) {
        // What stands before the suffix is the assignment's own prefix; the switch number and both
        // labels are found by putting other suffixes on it.
        const std::string prefix = p.substr(0, at);
        uint32_t n = 0;
        JxVariant v;
        if (g == "footswitch") {
            if (preset_.getParamValue(dsp, groupID, (prefix + "@fs_index").c_str(), v)) n = v.toUInt8();
        } else if (g == "controller") {
            // Controllers 3 to 10 are footswitches 1 to 8.
            if (preset_.getParamValue(dsp, groupID, (prefix + "@controller").c_str(), v)) {
                const uint32_t c = v.toUInt8();
                // Controller 3 gives switch 1 and controller 10 gives switch 8; anything outside
                // gives 0, which skips the count.
                n = c >= 3 && c <= 10 ? c - 2 : 0;
            }
        }
        // The bounds match the nine counters, so n - 1 stays inside the array. Other numbers go
        // straight to the label.
        if (n >= 1 && n <= 9) {
            int32_t counts[9];
            int32_t typed = 0;
            preset_.countFootswitchAssignments(counts, typed);
            // A switch with several assignments has no single label to show: three of them give
            // "MULTIPLE (3)".
            if (counts[n - 1] > 1) {
                char text[32];
                std::snprintf(text, sizeof text, "MULTIPLE (%d)", counts[n - 1]);
                return JxVariant(text);
            }
        }
        JxVariant label;
        preset_.getParamValue(dsp, groupID, (prefix + "@fs_customlabel").c_str(), label);
        // A custom label wins; when it is empty or not there, the plain label is used.
        if (str(textOf(label)).empty()) {
            label = JxVariant();
            preset_.getParamValue(dsp, groupID, (prefix + "@fs_label").c_str(), label);
        }
        return label;
    }
    JxVariant out;
    // Any other key is a plain read of the preset.
    preset_.getParamValue(dsp, groupID, paramID, out);
    return out;
}
