// Values by model: normalising, value types, defaults; global-group restore.

#include "PresetKeys.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

namespace {

// The coerced value replaces the stored one when it differs in value or type,
// or when coercion failed but still offered a value (the default).
bool takeCoerced(bool coerced, const JxVariant& result, const JxVariant& stored) {
    // The type is compared as well, so an integer 1 where the model wants a float is replaced even
    // if the two compare as equal.
    if (coerced) return result.compare(stored) != 0 || result.type() != stored.type();
    return !result.isNull();
}

// These keys describe the block itself rather than a parameter of its model, so normalizeGroup
// leaves them alone.
bool isStructuralKey(const JxVariant& key) {
    const JxString text = key.toString();
    return text == kModelKey || text == kTypeKey || text == kPositionKey;
}

}  // namespace

// Coerces each stored value to what the group's model allows. Without a catalogue or a model name
// there is nothing to check against, and that counts as success.
int32_t JxKasmoPreset::normalizeGroup(const JxString& key, JxEdLibParamGroup& group) {
    JxString model;
    // The global group is recognised by address and uses a fixed model name instead of a stored
    // one.
    if (&group == &globalGroup()) {
        model = kGlobalParamsModel;
    } else {
        JxVariant stored;
        group.getParam(kModelKey, stored);
        model = stored.toString();
    }
    if (!modelDefs_ || model.isEmpty()) return 0;
    if (!modelDefs_->findModel(model, true)) return kPresetUnknownModel;
    JxVariant paramKey;
    JxVariant stored;
    for (uint32_t i = 0; group.getParamAt(i, paramKey, stored); ++i) {
        if (isStructuralKey(paramKey)) continue;
        JxVariant result;
        const bool coerced =
            modelDefs_->coerceParamValue(model, paramKey.toString(), stored, result, true);
        // Writes only to a key the group already holds, so the walk by index is not extended by
        // it.
        if (takeCoerced(coerced, result, stored)) group.setParam(paramKey, result, false);
    }
    return 0;
}

// Normalises against every model of the catalogue, whatever device it is
// filtered for. The shared filter is not switched for the run: every other
// thread would see an unfiltered catalogue meanwhile.
int32_t JxKasmoPreset::normalizeParams() {
    int32_t status = normalizeGroup(kGlobalGroup, globalGroup());
    JxVariantArray keys;
    getDspGroupKeys(keys);
    // The first negative status ends the loop; groups handled before it keep their normalised
    // values.
    for (uint32_t i = 0; status >= 0 && i < keys.count(); ++i) {
        if (JxEdLibParamGroup* group = findGroup(0, keys.at(i)))
            status = normalizeGroup(keys.at(i).toString(), *group);
    }
    return status;
}

// Answers 1 whenever the catalogue, the model or the parameter is unknown.
uint32_t JxKasmoPreset::getParamValueType(const JxString& group, const JxString& param) const {
    const JxString model = modelOfGroupKey(group);
    if (!modelDefs_ || model.isEmpty()) return 1;
    const JxEdLibModelDefs::ModelDef* def = modelDefs_->findModel(model);
    const JxEdLibModelDefs::ParamDef* paramDef = def ? def->findParam(param) : nullptr;
    return paramDef ? paramDef->getProperty("valueType").toUInt32() : 1;
}

bool JxKasmoPreset::getParamDefault(const JxString& group, const JxString& param,
                                    JxVariant& out) const {
    // Cleared first, so a value left by the caller cannot pass for a default in the null test
    // below.
    out = JxVariant();
    const JxString model = modelOfGroupKey(group);
    if (modelDefs_ && !model.isEmpty()) modelDefs_->getParamDefault(model, param, out);
    return !out.isNull();
}

// Corrects value in place by the same rule as normalizeGroup, but touches no stored parameter.
// With no catalogue or model the value stays as it is.
void JxKasmoPreset::checkParamValue(const JxString& group, const JxString& param,
                                    JxVariant& value) const {
    const JxString model = modelOfGroupKey(group);
    if (!modelDefs_ || model.isEmpty()) return;
    JxVariant result;
    const bool coerced = modelDefs_->coerceParamValue(model, param, value, result);
    if (takeCoerced(coerced, result, value)) value = result;
}

// Merges the saved state into the global groups: groups and parameters it does not mention are
// kept, and a state that is not a dictionary changes nothing.
void JxKasmoPreset::restoreGlobalGroups(const JxVariant& state) {
    const JxVariantDictionary* groups = state.asDictionary();
    if (!groups) return;
    for (auto g = groups->begin(); !g.atEnd(); g.next()) {
        // The group is created even when its saved value turns out not to be a dictionary.
        if (!findGroup(-1, g.key())) addGroup(-1, g.key());
        const JxVariantDictionary* values = g.value().asDictionary();
        if (!values) continue;
        for (auto v = values->begin(); !v.atEnd(); v.next()) {
            // A null in the saved state leaves the present value standing.
            if (!v.value().isNull()) setParamValue(-1, g.key(), v.key(), v.value(), true);
        }
    }
}
