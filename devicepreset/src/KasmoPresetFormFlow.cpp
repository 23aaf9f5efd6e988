// Section 0: the signal flow between the preset's groups and a FlowRecord.

#include <algorithm>
#include <cstring>

#include "FormBlocks.h"
#include "FormKeys.h"
#include "PresetKeys.h"
#include "devicepreset/KasmoFormStatus.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "servicemaps/KasmoBlockMaps.h"

namespace {

constexpr const char* kInputModel = "K52_AppDSPFlowInput";
constexpr const char* kOutputModel = "K52_AppDSPFlowOutput";

// variantToFlowValue of the value coerceParamValue gives; false where that is null.
// Kept in the loop over a block's values rather than called for each.
[[gnu::always_inline]] inline bool coercedFlowValue(const JxEdLibModelDefs::ParamDef& param, const JxVariant& in, FlowValue& out) {
    const JxEdLibModelDefs::CoercedValue c = JxEdLibModelDefs::coerceParamScalar(param, in);
    FlowValue v{};
    switch (c.type) {
        case JxVariant::kInt32:
            v.kind = kFlowInt32;
            v.value.i = c.i;
            break;
        case JxVariant::kFloat:
            v.kind = kFlowFloat;
            v.value.f = c.f;
            break;
        case JxVariant::kBool:
            v.kind = kFlowBool;
            v.value.b = c.b ? 1 : 0;
            break;
        case JxVariant::kNull: return false;
        default: v.kind = kFlowInt32; break;   // text: no number
    }
    out = v;
    return true;
}

// A model's definitions found by name as ModelDef::findParam finds them (a
// definition's id is the name it is found by). Names mostly come in the
// definition's order: the definition after the last one found is compared
// before a name is hashed, and a look-up puts the place right again.
class DefinitionsInOrder {
public:
    explicit DefinitionsInOrder(const JxEdLibModelDefs::ModelDef* def) : def_(def) {}

    const JxEdLibModelDefs::ParamDef* find(const JxString& name) {
        if (!def_) return nullptr;
        return found(isExpected(name) ? def_->paramAt(next_) : def_->findParam(name));
    }
    const JxEdLibModelDefs::ParamDef* find(const char* name) {
        if (!def_) return nullptr;
        const JxEdLibModelDefs::ParamDef* p = def_->paramAt(next_);
        const JxString* id = p ? p->id().asString() : nullptr;
        const size_t length = std::strlen(name);
        const bool expected = id && id->byteLength() == length && std::memcmp(id->cString(), name, length) == 0;
        return found(expected ? p : def_->findParam(name));
    }
    // A name whose definition is not wanted keeps the place all the same.
    void pass(const JxString& name) {
        if (def_ && isExpected(name)) found(def_->paramAt(next_));
    }
    // The last one found's place in a group made from the model's defaults,
    // after its model key.
    uint32_t placeInGroup() const { return next_; }

private:
    // Keys copied from the model's defaults share their id's body.
    bool isExpected(const JxString& name) const {
        const JxEdLibModelDefs::ParamDef* p = def_->paramAt(next_);
        const JxString* id = p ? p->id().asString() : nullptr;
        return id && (id->body() == name.body() || *id == name);
    }
    const JxEdLibModelDefs::ParamDef* found(const JxEdLibModelDefs::ParamDef* p) {
        if (p) next_ = p->index() + 1;
        return p;
    }

    const JxEdLibModelDefs::ModelDef* def_;
    uint32_t next_ = 0;
};

// A group's parameter names found in the symbol table and in the model's
// definition. A group made from the model's defaults lists them in the order
// of both, so the entry after the last one found is compared before a name
// is hashed.
class ParamFinder {
public:
    ParamFinder(const CorvaneSymbolTable& symbols, int32_t modelIndex, const JxEdLibModelDefs::ModelDef& def)
        : symbols_(symbols), modelIndex_(modelIndex), definitions_(&def),
          expectedSymbol_(symbols.paramSymbolAt(modelIndex, 0)) {}

    // findParamIndex's answer for the name's text. Each of a group's names
    // comes once; the expected entry moves on only when the one before it was
    // found there, so an earlier entry of the same symbol cannot have been
    // passed over (first wins). A name with a zero byte inside goes the long way.
    int32_t symbolIndex(const JxString& name) {
        if (expectedSymbol_ && sameText(*expectedSymbol_, name)) {
            expectedSymbol_ = symbols_.paramSymbolAt(modelIndex_, nextSymbol_ + 1);
            return nextSymbol_++;
        }
        return symbols_.findParamIndex(modelIndex_, name.cString());
    }

    const JxEdLibModelDefs::ParamDef* definition(const JxString& name) { return definitions_.find(name); }
    void pass(const JxString& name) { definitions_.pass(name); }

private:
    // The same bytes and no zero byte among them: the name's text is all of it.
    static bool sameText(const JxString& a, const JxString& b) {
        const uint32_t length = a.byteLength();
        if (b.byteLength() != length) return false;
        const char* x = a.cString();
        const char* y = b.cString();
        for (uint32_t i = 0; i < length; ++i)
            if (x[i] != y[i] || x[i] == 0) return false;
        return true;
    }

    const CorvaneSymbolTable& symbols_;
    const int32_t modelIndex_;
    DefinitionsInOrder definitions_;
    int32_t nextSymbol_ = 0;
    const JxString* expectedSymbol_;
};

// Whether a key's text is the form key's: the same bytes.
bool isKey(const JxString& name, const JxVariant& key) {
    const JxString& text = *key.asString();
    return name.body() == text.body() ||
           (name.byteLength() == text.byteLength() && std::memcmp(name.cString(), text.cString(), name.byteLength()) == 0);
}

}  // namespace

FlowBlockValues::FlowBlockValues(const JxEdLibParamGroup& g) {
    const FormKeys& k = formKeys();
    for (uint32_t i = 0; i < g.count(); ++i) {
        const JxEdLibParamGroup::PARAM* p = g.paramAt(i);
        const JxString* name = p->key.asString();
        if (!name || name->cString()[0] != '@') continue;
        if (isKey(*name, k.model)) model = &p->value;
        else if (isKey(*name, k.position)) position = &p->value;
        else if (isKey(*name, k.enabled)) enabled = &p->value;
        else if (isKey(*name, k.type)) type = &p->value;
        else if (isKey(*name, k.uuid)) uuid = &p->value;
        else if (isKey(*name, k.noSnapshotBypass)) noSnapshotBypass = &p->value;
    }
}

FormBlocks::FormBlocks(JxKasmoPreset& preset) {
    JxEdLibParamGroup* found[10];
    findBlockGroups(preset, found);
    for (uint32_t n = 0; n < 10; ++n) {
        const JxEdLibParamGroup* g = found[n];
        if (!g || g->count() == 0) continue;
        group[n] = g;
        values[n] = FlowBlockValues(*g);
    }
}

int32_t KasmoPresetForm::readFlowSection(const KasmoDeviceInfo& info, const JxVariant& tree) {
    p_.setGroupModel(0, "input", kInputModel);
    p_.setGroupModel(0, "output", kOutputModel);
    FlowRecord record;
    if (!decodeFlow(tree, record)) return kFormBadFlow;
    return applyFlowRecord(info, record);
}

int32_t KasmoPresetForm::readFlowSection(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length) {
    p_.setGroupModel(0, "input", kInputModel);
    p_.setGroupModel(0, "output", kOutputModel);
    FlowRecord record;
    if (!decodeFlow(data, length, record)) return kFormBadFlow;
    return applyFlowRecord(info, record);
}

int32_t KasmoPresetForm::applyFlowSection(const KasmoDeviceInfo& info, const FlowRecord& record) {
    p_.setGroupModel(0, "input", kInputModel);
    p_.setGroupModel(0, "output", kOutputModel);
    freshIo_ = 3;
    const int32_t status = applyFlowRecord(info, record);
    freshIo_ = 0;
    return status;
}

int32_t KasmoPresetForm::allocateBlockNumber(int32_t& next, const KasmoDeviceInfo& info, int32_t p) {
    if (next == -1) return -1;
    int32_t result;
    if (info.blockMap && p >= 0 && p < 10 && info.blockMap[p] != -1) {
        result = info.blockMap[p];
    } else {
        int32_t n = next;
        if (info.blockMap) {
            for (;;) {
                bool taken = false;
                for (int i = 0; i < 10; ++i) taken = taken || info.blockMap[i] == n;
                if (!taken) break;
                ++n;
            }
        }
        result = n;
        next = n + 1;
    }
    if (next > 10) {
        next = -1;
        return -1;
    }
    return result;
}

int32_t KasmoPresetForm::applyFlowRecord(const KasmoDeviceInfo& info, const FlowRecord& record) {
    int32_t next = 0;
    for (int32_t s = 0; s < kFlowSlotCount; ++s) {
        const FlowBlockRecord& slot = record.slots[s];
        const int32_t kind = slot.kind;
        if (kind == kFlowInput || kind == kFlowOutput) {
            readFlowInput(info, slot.body.io, kind == kFlowOutput);
            continue;
        }
        if ((kind != kFlowModel && kind != kFlowTyped && kind != kFlowEmpty) || s == 0 || s == 11) continue;
        const int32_t n = allocateBlockNumber(next, info, s - 1);
        if (n == -1) continue;
        const FormKeys& keys = formKeys();
        JxVariant named;
        const JxVariant& groupKey = n < 10 ? keys.block[n] : (named = JxVariant(formBlockName(uint32_t(n))));
        // A block read whole has its "@position"; a refused model leaves only that.
        if ((kind == kFlowModel && slot.body.model.blockType != 0) || kind == kFlowTyped) {
            if (readFlowBlock(info, groupKey, s, slot) == 0) continue;
        } else {
            p_.setGroupModel(0, *groupKey.asString(), "");
        }
        p_.setParamValue(0, groupKey, keys.position, JxVariant(uint32_t(s - 1)), true);
    }
    return 0;
}

int32_t KasmoPresetForm::readFlowInput(const KasmoDeviceInfo& info, const FlowIoBody& body, bool output) {
    const char* model = output ? kOutputModel : kInputModel;
    const char* group = output ? "output" : "input";
    const int32_t modelIndex = info.symbols->findModelIndex(model);
    if (modelIndex == -1) return kFormUnknownModel;
    const uint8_t bit = output ? 2 : 1;
    const JxVariant& groupKey = output ? formKeys().output : formKeys().input;
    const JxString modelId(model);
    JxEdLibModelDefs::ModelDef* def = nullptr;
    JxEdLibParamGroup& g =
        freshIo_ & bit ? p_.groupForWriting(0, groupKey) : p_.setGroupModel(0, groupKey, modelId, def);
    freshIo_ &= uint8_t(~bit);
    p_.setParamChecked(0, group, output ? "@output" : "@input", JxVariant(int32_t(body.route)));
    readFlowParams(info, groupKey, g, modelId, def, modelIndex, -1, body.params);
    return 0;
}

int32_t KasmoPresetForm::readFlowBlock(const KasmoDeviceInfo& info, const JxVariant& groupKey, int32_t slot,
                                       const FlowBlockRecord& block) {
    const bool typed = block.kind == kFlowTyped;
    const int32_t modelIndex = typed ? int32_t(block.body.typed.model) : block.body.model.header.modelIndex;
    const int32_t blockType = typed ? block.body.typed.blockType : block.body.model.blockType;
    const char* symbol = info.symbols->getModelSymbol(modelIndex);
    if (!symbol) return kFormUnknownModel;
    const JxString model(symbol);
    JxEdLibModelDefs::ModelDef* def;
    // The group setGroupModel made: its values go in without finding it again.
    JxEdLibParamGroup& g = p_.setGroupModel(0, groupKey, model, def);
    const FormKeys& keys = formKeys();
    const int32_t category = blockCategoryForType(uint32_t(blockType));
    p_.setParamValue(g, keys.type, JxVariant(uint32_t(category)), true);
    readFlowParams(info, groupKey, g, model, def, modelIndex, category,
                   typed ? block.body.typed.params : block.body.model.values);
    const uint8_t enabled = typed ? block.body.typed.enabled : block.body.model.enabled;
    p_.setParamValue(g, keys.enabled, JxVariant(enabled != 0), true);
    p_.setParamValue(g, keys.position, JxVariant(uint32_t(slot - 1)), true);
    if (!typed && isUuidBlockType(blockType) &&
        strnlen(block.body.model.extra.uuid, sizeof(block.body.model.extra.uuid)) == kFlowUuidLength) {
        char text[kFlowUuidLength + 1];
        std::memcpy(text, block.body.model.extra.uuid, kFlowUuidLength);
        text[kFlowUuidLength] = 0;
        p_.setParamValue(g, keys.uuid, JxVariant(text), true);
    }
    return 0;
}

void KasmoPresetForm::readFlowParams(const KasmoDeviceInfo& info, const JxVariant& groupKey, JxEdLibParamGroup& g,
                                     const JxString& modelSet, JxEdLibModelDefs::ModelDef* def, int32_t modelIndex,
                                     int32_t category, const FlowParamList& list) {
    const uint32_t count = std::min<uint32_t>(list.count, kFlowMaxValues);
    // The group and the model's definition are looked up once, as setParamChecked
    // would per value; only a parameter under the model key can change the model.
    JxEdLibModelDefs* defs = p_.modelDefs();
    const JxString& group = *groupKey.asString();
    // The group's model is the one just set, unless that was none.
    JxString model = !modelSet.isEmpty() ? modelSet : p_.modelOfGroup(0, group);
    if (!def && defs && !model.isEmpty()) def = defs->findModel(model);
    const size_t modelKeyLength = std::strlen(kModelKey);
    // A model's values come in its definition's order, and the group holds
    // the model key and then the definition's defaults.
    DefinitionsInOrder definitions(def);
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = i < list.modelParamCount
                               ? info.symbols->getParamSymbol(modelIndex, int32_t(i))
                               : (category == -1 ? nullptr
                                                 : attributeNameForIndex(int32_t(i - list.modelParamCount), category));
        if (!name || model.isEmpty()) continue;
        const JxVariant value = flowValueToVariant(list.values[i]);
        // Only attribute names ("@...") are compared: a model's own never match.
        const bool attribute = name[0] == '@';
        if (!defs || (attribute && std::strcmp(name, kUuidKey) == 0)) {
            p_.setParamValue(g, JxVariant(name), value, true);
        } else {
            // The snapshot-bypass flag is a second on/off switch of the block.
            const char* rule = attribute && std::strcmp(name, "@no_snapshot_bypass") == 0 ? kEnabledKey : name;
            const JxEdLibModelDefs::ParamDef* param = definitions.find(rule);
            JxVariant coerced;
            if (param && JxEdLibModelDefs::coerceParamValue(*param, value, coerced)) {
                // The definition's own id is this name's text: no key to build, and
                // the group's key from the model's defaults shares its body.
                if (rule == name && param->id().type() == JxVariant::kString)
                    p_.setParamValueAt(g, definitions.placeInGroup(), param->id(), coerced);
                else p_.setParamValue(g, JxVariant(name), coerced, true);
            }
        }
        if (attribute && std::strncmp(name, kModelKey, modelKeyLength) == 0) {
            model = p_.modelOfGroup(0, group);
            def = defs && !model.isEmpty() ? defs->findModel(model) : nullptr;
            definitions = DefinitionsInOrder(def);
        }
    }
}

int32_t KasmoPresetForm::buildFlowRecord(const KasmoDeviceInfo& info, FlowRecord& record) {
    return buildFlowRecord(info, FormBlocks(p_), record);
}

int32_t KasmoPresetForm::buildFlowRecord(const KasmoDeviceInfo& info, const FormBlocks& blocks, FlowRecord& record) {
    std::memset(&record, 0, sizeof(record));
    for (FlowBlockRecord& slot : record.slots) slot.kind = kFlowEmpty;
    record.slots[0].kind = kFlowInput;
    writeFlowInput(info, record.slots[0].body.io, false);
    record.slots[11].kind = kFlowOutput;
    writeFlowInput(info, record.slots[11].body.io, true);

    bool used[10] = {};
    for (uint32_t n = 0; n < 10; ++n) {
        // The group's own values are read in place: none of these keys is a path.
        const JxEdLibParamGroup* g = blocks.group[n];
        if (!g) continue;
        const FlowBlockValues& values = blocks.values[n];
        if (!values.model || values.model->isNull()) continue;
        // A block needs a place of its own: without a position, or on one
        // another block holds, the unit would lose one of them.
        if (!values.position || values.position->isNull()) return kFormBadPosition;
        const uint32_t p = values.position->toUInt32();
        if (p > 9 || used[p]) return kFormBadPosition;
        used[p] = true;
        const int32_t status = writeFlowBlock(info, *g, values, record.slots[p + 1]);
        if (status < 0) return status;
    }
    return 0;
}

void KasmoPresetForm::writeFlowInput(const KasmoDeviceInfo& info, FlowIoBody& body, bool output) const {
    // Neither key is a path: the values are read in place.
    const FormKeys& keys = formKeys();
    const JxEdLibParamGroup* g = p_.findGroup(0, output ? keys.output : keys.input);
    if (!g) return;
    const JxVariant* route = g->findParamValue(output ? keys.outputRoute : keys.inputRoute);
    body.route = int32_t(route ? route->toUInt32() : 0);
    const JxVariant* model = g->findParamValue(keys.model);
    const JxString modelId = model ? model->toString() : JxString();
    const int32_t modelIndex = info.symbols->findModelIndex(modelId.cString());
    JxEdLibModelDefs* defs = p_.modelDefs();
    JxEdLibModelDefs::ModelDef* def = defs ? defs->findModel(modelId) : nullptr;
    if (modelIndex != -1 && def) writeFlowParams(info, *g, *def, modelIndex, body.params);
}

int32_t KasmoPresetForm::writeFlowBlock(const KasmoDeviceInfo& info, const JxEdLibParamGroup& g,
                                        const FlowBlockValues& values, FlowBlockRecord& slot) const {
    const JxVariant* type = values.type;
    const JxVariant* model = values.model;
    const bool enabled = values.enabled && values.enabled->toBool();
    // The model's text as it stands, or the value's text when it is none.
    JxString converted;
    const JxString* modelText = model ? model->asString() : nullptr;
    const JxString& modelId = modelText ? *modelText : (converted = model ? model->toString() : JxString());
    const int32_t blockType = blockTypeForCategory(int32_t(type ? type->toUInt32() : 0), modelId);
    JxEdLibModelDefs* defs = p_.modelDefs();
    JxEdLibModelDefs::ModelDef* def = defs ? defs->findModel(modelId) : nullptr;
    const int32_t modelIndex = info.symbols->findModelIndex(modelId.cString());
    if (!def || modelIndex == -1) return kFormUnknownModel;

    if (blockType == 22) {
        slot.kind = kFlowTyped;
        slot.body.typed.model = uint32_t(modelIndex);
        slot.body.typed.blockType = 22;
        slot.body.typed.enabled = enabled ? 1 : 0;
        return writeFlowParams(info, g, *def, modelIndex, slot.body.typed.params);
    }
    slot.kind = kFlowModel;
    FlowModelBody& body = slot.body.model;
    body.header.flag = 0;
    body.header.modelIndex = modelIndex;
    body.header.reference = -1;
    body.blockType = blockType;
    body.enabled = enabled ? 1 : 0;
    const int32_t status = writeFlowParams(info, g, *def, modelIndex, body.values);
    const JxVariant* uuid = values.uuid;
    if (status == 0 && isUuidBlockType(blockType) && uuid) {
        // The area holds 32 characters and a zero byte; longer text is cut.
        const JxString text = uuid->toString();
        const char* chars = text.cString() ? text.cString() : "";
        std::memset(body.extra.uuid, 0, kFlowUuidLength + 1);
        std::strncpy(body.extra.uuid, chars, kFlowUuidLength);
    }
    return status;
}

int32_t KasmoPresetForm::writeFlowParams(const KasmoDeviceInfo& info, const JxEdLibParamGroup& g,
                                         const JxEdLibModelDefs::ModelDef& def, int32_t modelIndex,
                                         FlowParamList& list) const {
    std::memset(&list, 0, sizeof(list));
    if (g.count() == 0) return 0;
    if (modelIndex == -1) return kFormUnknownModel;

    uint32_t modelCount = 0;
    ParamFinder finder(*info.symbols, modelIndex, def);
    // Names and values are read in place; a key that is no text is left out.
    // Attributes follow the model's values: their places are known at the end.
    const JxEdLibParamGroup::PARAM* attributes[16];
    uint32_t attributeCount = 0;
    bool moreAttributes = false;
    for (uint32_t k = 0; k < g.count(); ++k) {
        const JxEdLibParamGroup::PARAM* p = g.paramAt(k);
        const JxString* name = p ? p->key.asString() : nullptr;
        const char* text = name ? name->cString() : nullptr;
        if (!text) continue;
        if (text[0] == '@') {
            if (attributeCount < 16) attributes[attributeCount++] = p;
            else moreAttributes = true;
            finder.pass(*name);
            continue;
        }
        const int32_t i = finder.symbolIndex(*name);
        if (i < 0 || i >= kFlowMaxValues) continue;
        const JxEdLibModelDefs::ParamDef* param = finder.definition(*name);
        if (!param || !coercedFlowValue(*param, p->value, list.values[i])) continue;
        modelCount = std::max(modelCount, uint32_t(i) + 1);
    }
    list.modelParamCount = uint8_t(modelCount);
    list.count = uint8_t(modelCount);
    for (uint32_t i = 0; i < modelCount; ++i) {
        if (list.values[i].kind != 0) continue;
        // A parameter the group lacks travels at its model default.
        const char* name = info.symbols->getParamSymbol(modelIndex, int32_t(i));
        const JxEdLibModelDefs::ParamDef* param = name ? def.findParam(name) : nullptr;
        if (!param) return kFormBadParamList;
        list.values[i] = variantToFlowValue(param->defaultValue());
    }
    auto addAttribute = [&](const JxEdLibParamGroup::PARAM& p) {
        const JxString& name = *p.key.asString();
        const int32_t a = attributeIndexForName(name);
        if (a == -1) return;
        const uint32_t j = modelCount + uint32_t(a);
        if (j >= uint32_t(kFlowMaxValues)) return;
        const JxEdLibModelDefs::ParamDef* param = def.findParam(name);
        if (!param || !coercedFlowValue(*param, p.value, list.values[j])) return;
        list.count = uint8_t(std::max<uint32_t>(list.count, j + 1));
    };
    if (!moreAttributes) {
        for (uint32_t a = 0; a < attributeCount; ++a) addAttribute(*attributes[a]);
        return 0;
    }
    for (uint32_t k = 0; k < g.count(); ++k) {
        const JxEdLibParamGroup::PARAM* p = g.paramAt(k);
        const JxString* name = p ? p->key.asString() : nullptr;
        if (name && name->cString() && name->cString()[0] == '@') addAttribute(*p);
    }
    return 0;
}

int32_t KasmoPresetForm::convertDevice(int32_t fromId, int32_t toId) {
    auto supported = [](int32_t id) {
        return id == JxKasmoPreset::kDeviceKasmo || id == JxKasmoPreset::kDeviceKasmoWireless;
    };
    if (!supported(fromId) || !supported(toId)) return kFormWrongDevice;
    if (fromId == toId) return 0;
    JxVariant value;
    if (p_.getParamValue(0, "input", "@input", value)) {
        uint8_t route = value.toUInt8();
        // The wired unit has only sources 1 and 4 of the wireless one.
        if (fromId == JxKasmoPreset::kDeviceKasmoWireless && route != 1 && route != 4) route = 1;
        p_.setParamValue(0, "input", "@input", JxVariant(route), true);
    }
    if (p_.getParamValue(0, "output", "@output", value)) {
        // Both units have one output destination only.
        p_.setParamValue(0, "output", "@output", JxVariant(uint8_t(1)), true);
    }
    return 0;
}

int32_t KasmoPresetForm::fromVariant(const JxVariant& payload, bool resetModified, bool headerOnly) {
    int32_t status = p_.JxEdLibPresetV5::fromVariant(payload, resetModified, headerOnly);
    if (status >= 0 && !headerOnly) {
        status = convertDevice(int32_t(payload["device"].toUInt32()), p_.deviceId());
        if (status < 0) p_.setConversionFailed(true, status);
    }
    if (resetModified) p_.setModified(false);
    return status;
}
