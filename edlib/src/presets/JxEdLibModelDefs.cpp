/*
 * Keeps model definitions read from JSON or MessagePack and finds models and parameters by
 * symbolic id. load() parses a document into a tree, and build() wraps its dictionaries in
 * ModelDef and ParamDef objects that point into that tree, so the trees in roots_ must outlive
 * them. lock_ guards the model lists and the id table, but a ModelDef's own parameters are read
 * and added without it. When an id comes twice, the first definition stands.
 */
#include "edlib/presets/JxEdLibModelDefs.h"

#include "corelib/serialization/JxJson.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/threads/JxLockGuard.h"

#include <cstring>

namespace {

const JxVariant kNoValue;  // the shared null of getProperty

// The property names read per parameter while a preset converts, as keys
// built once: a key made from text allocates and recounts on every look-up.
const JxVariant* prebuiltKey(const char* key) {
    static const JxVariant kValueType("valueType"), kDefault("default"), kMin("min"), kMax("max");
    if (!key) return nullptr;
    // The first letter rules out most other names without a string comparison. "maximum" fails
    // both comparisons under 'm' and gets null, which sends propertyOf() the text way; so does an
    // empty key.
    switch (key[0]) {
        case 'v': return std::strcmp(key, "valueType") == 0 ? &kValueType : nullptr;
        case 'd': return std::strcmp(key, "default") == 0 ? &kDefault : nullptr;
        case 'm':
            if (std::strcmp(key, "min") == 0) return &kMin;
            return std::strcmp(key, "max") == 0 ? &kMax : nullptr;
        default: return nullptr;
    }
}

// The result refers into the definition's tree, or to kNoValue when there is no definition, so it
// is valid no longer than that tree.
const JxVariant& propertyOf(const JxVariant* definition, const char* key) {
    if (!definition) return kNoValue;
    const JxVariant& dict = *definition;
    if (const JxVariant* prebuilt = prebuiltKey(key)) {
        const JxVariant& found = dict[*prebuilt];
        // A miss goes the text way so that it answers with the same null.
        if (!found.isNull()) return found;
    }
    return dict[key];
}

}  // namespace

// Limits and default are read once here, so build() must have coerced them beforehand. The number
// fields are computed from min_ and max_, which therefore have to be declared ahead of them in the
// class. A limit that is not a float leaves its float field at 0.
JxEdLibModelDefs::ParamDef::ParamDef(JxVariant* definition)
    : definition_(definition),
      id_(propertyOf(definition, "symbolicID")),
      valueType_(propertyOf(definition, "valueType").toInt32()),
      min_(propertyOf(definition, "min")),
      max_(propertyOf(definition, "max")),
      default_(propertyOf(definition, "default")),
      minInt_(min_.toInt32()),
      maxInt_(max_.toInt32()),
      minFloat_(min_.type() == JxVariant::kFloat ? variantToFloat(min_, 0.0f) : 0.0f),
      maxFloat_(max_.type() == JxVariant::kFloat ? variantToFloat(max_, 0.0f) : 0.0f) {}

const JxVariant& JxEdLibModelDefs::ParamDef::getProperty(const char* key) const {
    return propertyOf(definition_, key);
}

JxEdLibModelDefs::ModelDef::ModelDef(JxVariant* definition)
    : definition_(definition), params_(8), paramsById_(31) {}

JxEdLibModelDefs::ModelDef::~ModelDef() {
    // params_ owns the definitions; paramsById_ just points at them.
    for (uint32_t i = 0; i < params_.count(); ++i) delete params_.at(i);
}

const JxVariant& JxEdLibModelDefs::ModelDef::getProperty(const char* key) const {
    return propertyOf(definition_, key);
}

JxEdLibModelDefs::ParamDef* JxEdLibModelDefs::ModelDef::findParam(const JxString& id) const {
    ParamDef* p = nullptr;
    return paramsById_.find(id, p) ? p : nullptr;
}

JxEdLibModelDefs::ParamDef* JxEdLibModelDefs::ModelDef::findParam(const char* id) const {
    ParamDef* p = nullptr;
    return paramsById_.findText(id, p) ? p : nullptr;
}

JxEdLibModelDefs::ParamDef* JxEdLibModelDefs::ModelDef::paramAt(uint32_t index) const {
    return index < params_.count() ? params_.at(index) : nullptr;
}

// Builds the group of defaults on the first call and shares it afterwards. The parameter count is
// remembered with it: if the group was made from 10 parameters and an 11th is added, this returns
// null from then on, since call_once does not build again. Callers must be ready for null.
const JxEdLibParamGroup* JxEdLibModelDefs::ModelDef::defaultGroup() const {
    std::call_once(defaultsMade_, [this] {
        auto group = std::make_unique<JxEdLibParamGroup>(6);
        // Sizes the order and the index ahead, so the additions below need not regrow the index.
        group->reserve(params_.count());
        for (uint32_t i = 0; i < params_.count(); ++i)
            group->addParam(params_.at(i)->id(), params_.at(i)->defaultValue());
        defaultsCount_ = params_.count();
        defaults_ = std::move(group);
    });
    return defaultsCount_ == params_.count() ? defaults_.get() : nullptr;
}

// Returns false for an id already present. The index is the count before the append, so the first
// parameter gets 0.
bool JxEdLibModelDefs::ModelDef::addParam(const JxString& id, JxVariant* definition) {
    if (findParam(id)) return false;
    auto* param = new ParamDef(definition);
    param->index_ = params_.count();
    if (!params_.append(param)) {
        delete param;
        throw kJxExceptionNoMemory;
    }
    // params_ already owns the parameter here, so a throw does not leak it.
    if (!paramsById_.insert(id, param)) throw kJxExceptionNoMemory;
    return true;
}

JxEdLibModelDefs::JxEdLibModelDefs()
    : applicable_(8), byId_(1031), excluded_(8), roots_(8) {}

JxEdLibModelDefs::~JxEdLibModelDefs() {
    JxLockGuard guard(lock_);
    // Teardown runs from the pointers to what they point at: the id table, then the definitions,
    // then the trees those refer into.
    byId_.clear();
    for (uint32_t i = 0; i < applicable_.count(); ++i) delete applicable_.at(i);
    for (uint32_t i = 0; i < excluded_.count(); ++i) delete excluded_.at(i);
    for (uint32_t i = 0; i < roots_.count(); ++i) delete roots_.at(i);
}

bool JxEdLibModelDefs::load(const JxBuffer& document, bool messagePack) {
    auto* root = new JxVariant();
    if (messagePack)
        readMsgPack(document.data(), document.length(), *root, true);
    else
        readJson(document, *root);
    // build() takes over root whether it succeeds or not. Success is judged there by what root
    // holds: anything but a non-empty array is refused.
    return build(root);
}

// Owns root from the call on and deletes it on refusal. Unusable models or parameters are skipped
// without failing the load, so true does not mean that a model was added.
bool JxEdLibModelDefs::build(JxVariant* root) {
    if (!root || root->type() != JxVariant::kArray || root->count() == 0) {
        delete root;
        return false;
    }
    // The tree is stored before any definition is made, because the definitions keep pointers into
    // it.
    if (!roots_.append(root)) {
        delete root;
        throw kJxExceptionNoMemory;
    }
    for (uint32_t i = 0; i < root->count(); ++i) {
        JxVariant& model = root->at(i);
        if (model.type() != JxVariant::kDictionary) continue;
        const JxVariant& id = static_cast<const JxVariant&>(model)["symbolicID"];
        ModelDef* def = addModel(id.toString(), &model);
        // The id is already known, so this element's parameters are skipped too rather than merged
        // into the earlier model.
        if (!def) continue;
        JxVariant& params = model["params"];
        if (params.type() != JxVariant::kArray) continue;
        for (uint32_t k = 0; k < params.count(); ++k) {
            JxVariant& param = params.at(k);
            if (param.type() != JxVariant::kDictionary) continue;
            const int32_t vt = static_cast<const JxVariant&>(param)["valueType"].toInt32();
            // Changed in place in the tree, ahead of addParam(), so that both the fields ParamDef
            // copies and later getProperty() calls see values of the declared type.
            coerceToValueType(param["min"], vt);
            coerceToValueType(param["max"], vt);
            coerceToValueType(param["default"], vt);
            def->addParam(static_cast<const JxVariant&>(param)["symbolicID"].toString(), &param);
        }
    }
    return true;
}

// Returns null for a known id. One lock spans the look-up and the insertion, so two loads at once
// cannot both add the same id.
JxEdLibModelDefs::ModelDef* JxEdLibModelDefs::addModel(const JxString& id, JxVariant* definition) {
    JxLockGuard guard(lock_);
    if (findLocked(id)) return nullptr;
    // A model the current device excludes is not in the table but is known all the same.
    if (findExcludedLocked(id)) return nullptr;
    auto* model = new ModelDef(definition);
    if (!applicable_.append(model)) {
        delete model;
        throw kJxExceptionNoMemory;
    }
    if (!byId_.insert(id, model)) throw kJxExceptionNoMemory;
    return model;
}

JxEdLibModelDefs::ModelDef* JxEdLibModelDefs::findLocked(const JxString& id) const {
    ModelDef* m = nullptr;
    return byId_.find(id, m) ? m : nullptr;
}

// Excluded models are not in byId_, so their ids are read from the definitions one by one. The
// caller holds lock_.
JxEdLibModelDefs::ModelDef* JxEdLibModelDefs::findExcludedLocked(const JxString& id) const {
    for (uint32_t i = 0; i < excluded_.count(); ++i)
        if (excluded_.at(i)->getProperty("symbolicID").toString() == id) return excluded_.at(i);
    return nullptr;
}

JxEdLibModelDefs::ModelDef* JxEdLibModelDefs::findModel(const JxString& id, bool anyDevice) {
    JxLockGuard guard(lock_);
    ModelDef* m = findLocked(id);
    // Reads as (m || !anyDevice) ? m : ..., so the excluded list is searched just when the table
    // has no match and the caller asked for any device.
    return m || !anyDevice ? m : findExcludedLocked(id);
}

uint32_t JxEdLibModelDefs::modelCount() const {
    JxLockGuard guard(lock_);
    return applicable_.count();
}

JxEdLibModelDefs::ModelDef* JxEdLibModelDefs::modelAt(uint32_t index) const {
    JxLockGuard guard(lock_);
    // The count may have changed since a caller's modelCount(), so the range is checked again
    // under this lock.
    return index < applicable_.count() ? applicable_.at(index) : nullptr;
}

bool JxEdLibModelDefs::getParamDefault(const JxString& model, const JxString& param, JxVariant& out,
                                       bool anyDevice) {
    // Cleared first, so an unknown model or parameter leaves null in out. A parameter whose
    // default is missing or null gives false as well.
    out = JxVariant();
    ModelDef* def = findModel(model, anyDevice);
    ParamDef* p = def ? def->findParam(param) : nullptr;
    if (p) out = p->getProperty("default");
    return !out.isNull();
}
