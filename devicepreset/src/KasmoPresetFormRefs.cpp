// Block slots and parameter references between the preset and its form.

#include "FormKeys.h"
#include "FormTags.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "servicemaps/KasmoBlockMaps.h"

// Translates between group keys, flow slots 0 to 11 and the parameter references a device uses.
// Slot 0 is the input, slot 11 the output, and a block's slot is its "@position" plus one, so
// position 3 is slot 4. Going from slot to group means scanning the blocks in slotGroup, on which
// groupForSlot and resolveParamRef rest; makeParamRef goes the other way through slotForGroup.
// Positions are read from the preset on each call, so a moved block is found at its new slot.
int32_t KasmoPresetForm::slotForGroup(const JxString& key) const {
    if (key == "input") return 0;
    if (key == "output") return 11;
    JxVariant position;
    if (!p_.getParamValue(0, key, formKeys().position, position)) return -1;
    return int32_t(position.toUInt32() + 1);
}

namespace {

// groupForSlot's key as a group key (null for none), and the group under it.
const JxVariant* slotGroup(JxKasmoPreset& p, int32_t slot, const JxEdLibParamGroup*& group) {
    const FormKeys& keys = formKeys();
    group = nullptr;
    if (slot == 0 || slot == 11) {
        const JxVariant& key = slot == 0 ? keys.input : keys.output;
        // The key is returned even if the preset has no such group, so callers must test the group
        // on its own.
        group = p.findGroup(0, key);
        return &key;
    }
    if (slot < 1 || slot > 10) return nullptr;
    // Blocks are tried in number order: if two hold the same position, the lower number wins.
    for (uint32_t n = 0; n < 10; ++n) {
        // "@position" is no path: read in place rather than copied out.
        const JxEdLibParamGroup* g = p.findGroup(0, keys.block[n]);
        const JxVariant* position = g ? g->findParamValue(keys.position) : nullptr;
        if (!position) continue;
        const uint32_t s = position->toUInt32() + 1;
        // A position of 0xFFFFFFFF wraps to 0 when one is added, and the lower bound rejects it.
        if (s >= 1 && s <= 10 && int32_t(s) == slot) {
            group = g;
            return &keys.block[n];
        }
    }
    return nullptr;
}

}  // namespace

bool KasmoPresetForm::groupForSlot(int32_t slot, JxString& key) const {
    const JxEdLibParamGroup* group;
    const JxVariant* found = slotGroup(p_, slot, group);
    key = found ? *found->asString() : JxString("");
    return !key.isEmpty();
}

bool KasmoPresetForm::groupForCursorValue(const JxVariant& value, JxString& key) const {
    // A value that is neither an integer nor a dictionary keeps slot 0 and so gives the input
    // group.
    int32_t slot = 0;
    if (value.isInteger()) slot = int32_t(value.toUInt32());
    else if (value.type() == JxVariant::kDictionary) slot = int32_t(formTag(value, formtag::cursor::kFlowSlot).toUInt32());
    return groupForSlot(slot, key);
}

bool KasmoPresetForm::resolveParamRef(const KasmoDeviceInfo& info, int32_t slot, const DeviceParamRef* ref,
                                      JxString& group, JxString& param) const {
    const JxEdLibParamGroup* g;
    const JxVariant* key = slotGroup(p_, slot, g);
    group = key ? *key->asString() : JxString("");
    param = "";
    if (group.isEmpty()) return false;
    // Without a reference the slot's group alone is the answer, and param stays empty.
    if (!ref) return true;

    const JxVariant* model = g ? g->findParamValue(formKeys().model) : nullptr;
    const JxString modelId = model ? model->toString() : JxString();
    JxEdLibModelDefs* defs = p_.modelDefs();
    JxEdLibModelDefs::ModelDef* def = defs ? defs->findModel(modelId) : nullptr;
    if (def) {
        if (ref->isAttribute) {
            int32_t category = int32_t(def->getProperty("category").toUInt32());
            // Categories other than 2 are replaced: 5 if the definition has "@trails", otherwise
            // -1.
            if (category != 2) category = def->findParam("@trails") ? 5 : -1;
            const char* name = attributeNameForIndex(int32_t(ref->paramIndex), category);
            if (name) param = name;
        } else if (info.symbols) {
            const int32_t modelIndex = info.symbols->findModelIndex(modelId.cString());
            const char* name = info.symbols->getParamSymbol(modelIndex, int32_t(ref->paramIndex));
            if (name) param = name;
        }
    }
    if (!param.isEmpty()) return true;
    // The group was found but the parameter was not; clearing it leaves both results empty on
    // failure.
    group = "";
    return false;
}

bool KasmoPresetForm::makeParamRef(const KasmoDeviceInfo& info, const JxString& group, const JxString& param,
                                   int32_t& slot, DeviceParamRef& ref) const {
    ref = DeviceParamRef{};
    slot = slotForGroup(group);
    if (slot == -1) return false;
    // Answered before the model is looked up, so it works for a block whose model has no
    // definition; ref keeps its default value.
    if (param == "@enabled") return true;

    JxVariant model;
    p_.getParamValue(0, group, formKeys().model, model);
    const JxString modelId = model.toString();
    JxEdLibModelDefs* defs = p_.modelDefs();
    if (!defs || !defs->findModel(modelId)) return false;
    // Attribute names are tried first, and isAttribute records which of the two numberings the
    // index belongs to.
    const int32_t a = attributeIndexForName(param);
    if (a != -1) {
        ref = DeviceParamRef{uint32_t(a), true};
        return true;
    }
    if (!info.symbols) return false;
    const int32_t i = info.symbols->findParamIndex(info.symbols->findModelIndex(modelId.cString()),
                                                   param.cString());
    if (i == -1) return false;
    ref = DeviceParamRef{uint32_t(i), false};
    return true;
}
