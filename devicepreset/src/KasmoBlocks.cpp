// Blocks and models: defaults, clearing, positions, DSP load, checked values.

#include <optional>

#include "FormKeys.h"
#include "PresetKeys.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibModelDefs.h"

// For callers that need neither the group nor the definition that the other overload hands back.
void JxKasmoPreset::setGroupModel(int32_t dsp, const JxString& group, const JxString& model) {
    JxEdLibModelDefs::ModelDef* def;
    setGroupModel(dsp, JxVariant(group), model, def);
}

// Empties the group and fills it with the model and its defaults. def is set to the definition
// found, or to null when there are no definitions or the model is unknown.
JxEdLibParamGroup& JxKasmoPreset::setGroupModel(int32_t dsp, const JxVariant& groupKey, const JxString& model,
                                                JxEdLibModelDefs::ModelDef*& def) {
    JxEdLibParamGroup& g = groupForWriting(dsp, groupKey);
    g.clear();
    setModified(true);
    def = modelDefs_ ? modelDefs_->findModel(model) : nullptr;
    // One more than the parameters, for the model entry itself.
    if (def) g.reserve(def->paramCount() + 1);
    // An unknown model is still recorded by name, just without defaults. An empty name leaves the
    // group empty.
    if (!model.isEmpty()) g.addParam(formKeys().model, JxVariant(model));
    if (!def) return g;
    // The model's prepared defaults are copied whole, keys already hashed.
    if (const JxEdLibParamGroup* defaults = def->defaultGroup(); defaults && defaults->version() == g.version()) {
        // Only done when both groups have the same version; otherwise the loop below adds the
        // defaults one at a time.
        g.addParams(*defaults);
        return g;
    }
    for (uint32_t i = 0; i < def->paramCount(); ++i) {
        const JxEdLibModelDefs::ParamDef* param = def->paramAt(i);
        g.addParam(param->id(), param->defaultValue());
    }
    return g;
}

// Extends the base class's clearing to the tables that refer to the block by name, which would
// otherwise keep entries for it.
bool JxKasmoPreset::clearGroup(int32_t dsp, const JxVariant& groupKey, bool keepEmpty) {
    JxVariant position;
    // Read before the base call, which may drop it along with the other parameters.
    const bool hadPosition = getParamValue(dsp, groupKey, kPositionKey, position);
    const bool cleared = JxEdLibPresetV5::clearGroup(dsp, groupKey, keepEmpty);
    if (cleared) {
        const JxString block = groupKey.toString();
        if (keepEmpty) {
            // A model change: the block keeps its switch, loses its parameters' controllers.
            removeBlockControllerAssignments(block);
        } else {
            // The block is going away, so its snapshot states and its switch go as well as the
            // controllers.
            removeSnapshotBlockEnables(block);
            removeBlockControllerAssignments(block);
            removeBlockFootswitchAssignment(block);
        }
    }
    // The place in the flow stays taken by an empty block.
    if (hadPosition) setParamValue(dsp, groupKey, kPositionKey, position, true);
    // This is the base class's result; the position was written back even if it is false.
    return cleared;
}

JxString JxKasmoPreset::findBlockAtPosition(uint32_t position) const {
    JxVariantArray keys;
    getDspGroupKeys(keys);
    for (uint32_t i = 0; i < keys.count(); ++i) {
        JxVariant value;
        // Groups without a stored position are passed over, so they do not match position 0. The
        // first match in key order wins, and an empty string means that the place is free.
        if (getParamValue(0, keys.at(i), kPositionKey, value) && value.toUInt32() == position)
            return keys.at(i).toString();
    }
    return JxString();
}

float JxKasmoPreset::getModelDspLoad(const JxString& model) const {
    const JxEdLibModelDefs::ModelDef* def = modelDefs_ ? modelDefs_->findModel(model) : nullptr;
    if (!def) return 0.0f;
    const JxVariant& load = def->getProperty("load");
    // A load that is missing or not stored as a float counts as 0, like an unknown model.
    return load.type() == JxVariant::kFloat ? variantToFloat(load, 0.0f) : 0.0f;
}

float JxKasmoPreset::getBlockDspLoad(const JxString& block) const {
    JxVariant model;
    getParamValue(0, block, kModelKey, model);
    return getModelDspLoad(model.toString());
}

float JxKasmoPreset::getTotalDspLoad() const {
    // Starts from a fixed base, so a preset without any blocks still has this load.
    float total = kBaseDspLoad;
    for (uint32_t i = 0; i < kBlockCount; ++i) {
        const JxString block = blockGroupName(i);
        const JxEdLibParamGroup* group = findGroup(0, block);
        if (group && group->count() > 0) total += getBlockDspLoad(block);
    }
    return total;
}

bool JxKasmoPreset::modelChangeFitsDspLoad(const JxString& block, const JxString& model) const {
    // The new model replaces the block's own, so the old load is taken off first: with a total of
    // 80, a block of 20 and a model of 30, the result is 90. Reaching the limit exactly still
    // fits.
    return getTotalDspLoad() - getBlockDspLoad(block) + getModelDspLoad(model) <= kMaxDspLoad;
}

// Resets usage before filling it, so nothing from an earlier call remains. The return value
// repeats usage.controllerAssignments.
uint32_t JxKasmoPreset::getResourceUsage(KasmoResourceUsage& usage) const {
    usage = KasmoResourceUsage();
    usage.dspLoad = getTotalDspLoad();
    for (uint32_t i = 0; i < kBlockCount; ++i) {
        JxVariant type;
        if (getParamValue(0, blockGroupName(i), kTypeKey, type) && type.toInt32() == 4)
            ++usage.type4Blocks;
    }
    int32_t counts[9];
    int32_t typedBlockSwitch = 0;
    countFootswitchAssignments(counts, typedBlockSwitch);
    for (int i = 0; i < 9; ++i) usage.switchAssignments[i] = static_cast<uint32_t>(counts[i]);
    // 0 when no block of type 4 sits on switches 1 to 9.
    usage.exclusiveSwitch = static_cast<uint32_t>(typedBlockSwitch);
    usage.controllerAssignments = static_cast<uint32_t>(countControllerAssignments());
    return usage.controllerAssignments;
}

// Copies each block's present on/off value into the current snapshot. The target group is looked
// up at the first block that has such a value, so a preset without one gets no snapshot group from
// this call.
void JxKasmoPreset::syncSnapshotBlockStates() {
    const FormKeys& k = formKeys();
    static_assert(kBlockCount <= sizeof(k.block) / sizeof(k.block[0]));
    JxEdLibParamGroup* states = nullptr;   // made for the first switch, as setParamValue would
    std::optional<BlockStates> direct;     // its blocks.dsp0 once storeBlockState would store there
    JxEdLibParamGroup* blocks[10];
    findBlockGroups(*this, blocks);
    for (uint32_t i = 0; i < kBlockCount; ++i) {
        const JxEdLibParamGroup* block = blocks[i];
        const JxVariant* enabled = block ? block->findParamValue(k.enabled) : nullptr;
        // Such a block leaves its state in the snapshot as it was.
        if (!enabled) continue;
        if (!states) {
            // currentSnapshotName(), without a copy of the stored number.
            const JxEdLibParamGroup* global = findGroup(-1, k.global);
            const JxVariant* current = global ? global->findParamValue(k.currentSnapshot) : nullptr;
            const uint32_t n = current ? current->toUInt32() : 0;
            JxVariant named;
            // The first eight numbers use prepared keys. For others the name is built, and named
            // keeps it alive while the group is looked up.
            states = &groupForWriting(-1, n < 8 ? k.snapshot[n] : (named = JxVariant(snapshotGroupName(n))));
        }
        // Only this loop's stores change the group: a dictionary found stays.
        if (!direct)
            if (JxVariantDictionary* dsp = directBlockStates(*this, *states)) direct.emplace(*dsp);
        // Until directBlockStates yields a dictionary, each value goes through storeBlockState.
        // From then on the found one is used without another lookup.
        if (direct) direct->put(i, enabled->toBool());
        else storeBlockState(*this, *states, i, enabled->toBool());
    }
}

bool JxKasmoPreset::setParamChecked(int32_t dsp, const JxString& group, const JxString& key,
                                    const JxVariant& value) {
    return setParamChecked(dsp, group, modelOfGroup(dsp, group), key, value);
}

bool JxKasmoPreset::setParamChecked(int32_t dsp, const JxString& group, const JxString& model,
                                    const JxString& key, const JxVariant& value) {
    // A group without a model takes no checked values at all, so the model must be set first.
    if (model.isEmpty()) return false;
    // With no definitions to check against, the value is stored as given; the uuid key takes this
    // path even when there are some.
    if (!modelDefs_ || key == kUuidKey) return setParamValue(dsp, group, key, value, true);
    // The snapshot-bypass flag is a second on/off switch of the block.
    const JxString param = key == "@no_snapshot_bypass" ? JxString(kEnabledKey) : key;
    JxVariant coerced;
    if (!modelDefs_->coerceParamValue(model, param, value, coerced)) return false;
    // The original key is written, not param: the flag is checked like "@enabled" but stored under
    // its own name.
    return setParamValue(dsp, group, key, coerced, true);
}

bool JxKasmoPreset::getGlobalParamChecked(const JxString& group, const JxString& key,
                                          JxVariant& out) const {
    // Reset first, so out is empty whenever false is returned.
    out = JxVariant();
    JxVariant stored;
    if (!getParamValue(-1, group, key, stored)) return false;
    const JxString model = modelOfGroup(-1, group);
    if (model.isEmpty()) return false;
    if (!modelDefs_) {
        out = stored;
        return true;
    }
    JxVariant coerced;
    // The stored value itself is not changed; only the caller's copy is converted.
    if (!modelDefs_->coerceParamValue(model, key, stored, coerced)) return false;
    out = coerced;
    return true;
}
