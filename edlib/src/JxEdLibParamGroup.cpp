/*
 * Keeps a group's parameters as records in an ordered list, with a hash index over the same
 * records for look-up by key. The list owns the records and the index only borrows them, so
 * whatever adds or removes a record must update both. In a version 6 group a dotted text key is
 * split at its first dot: the head finds the record, and the rest is a path into that record's
 * structured value.
 */
#include "edlib/JxEdLibParamGroup.h"

#include <cstring>
#include <memory>

#include "edlib/JxNestedValue.h"

namespace {

constexpr uint32_t kIndexBuckets = 31;

bool isStructured(const JxVariant& v) {
    return v.type() == JxVariant::kArray || v.type() == JxVariant::kDictionary;
}

}  // namespace

JxEdLibParamGroup::JxEdLibParamGroup(int32_t version) : version_(version), index_(kIndexBuckets) {}

JxEdLibParamGroup::JxEdLibParamGroup(const JxEdLibParamGroup& other)
    : version_(other.version_), index_(kIndexBuckets) {
    assign(other);
}

JxEdLibParamGroup& JxEdLibParamGroup::operator=(const JxEdLibParamGroup& other) {
    assign(other);
    return *this;
}

JxEdLibParamGroup::~JxEdLibParamGroup() { clear(); }

void JxEdLibParamGroup::assign(const JxEdLibParamGroup& other) {
    // Without this test, clear() would delete the records about to be copied.
    if (&other == this) return;
    clear();
    version_ = other.version_;
    for (uint32_t i = 0; i < other.params_.count(); ++i) {
        const PARAM* src = other.params_.at(i);
        auto copy = std::make_unique<PARAM>(PARAM{src->key, src->value});
        if (!index_.insert(copy->key, copy.get())) throw kJxExceptionNoMemory;
        if (!params_.append(copy.get())) {
            index_.remove(copy->key);
            throw kJxExceptionNoMemory;
        }
        // Ownership passes to the list only once both containers hold the record; a throw before
        // this frees the copy and leaves the earlier ones in place.
        copy.release();
    }
}

bool JxEdLibParamGroup::getParamAt(uint32_t index, JxVariant& key, JxVariant& value) const {
    // An index past the end nulls value but leaves key untouched.
    value = JxVariant();
    if (index >= params_.count()) return false;
    const PARAM* p = params_.at(index);
    key = p->key;
    value = p->value;
    return true;
}

bool JxEdLibParamGroup::isPath(const JxVariant& key) const {
    const JxString* text = key.asString();
    if (version_ != 6 || !text) return false;
    // A key without a '.' byte (most of them) needs no character walk.
    const char* bytes = text->cString();
    if (!bytes || !std::strchr(bytes, '.')) return false;
    // The dot must follow at least one character: "a.b" is a path, while ".b" is looked up as a
    // plain key.
    return text->indexOf('.') >= 1;
}

bool JxEdLibParamGroup::splitKey(const JxVariant& key, JxString& head, JxString& rest) const {
    if (!isPath(key)) return false;
    splitAtFirstDot(*key.asString(), head, rest);
    return true;
}

const JxVariant* JxEdLibParamGroup::findParamValue(const JxVariant& key) const {
    // A path names a value inside a record, not a record, so it gives null here even where
    // getParam would find something.
    if (isPath(key)) return nullptr;
    const PARAM* p = find(key);
    return p ? &p->value : nullptr;
}

JxEdLibParamGroup::PARAM* JxEdLibParamGroup::find(const JxVariant& key) const {
    PARAM* p = nullptr;
    return index_.find(key, p) ? p : nullptr;
}

bool JxEdLibParamGroup::addParam(const JxVariant& key, const JxVariant& value) {
    JxString head, rest;
    std::unique_ptr<PARAM> param;
    if (splitKey(key, head, rest)) {
        param = std::make_unique<PARAM>();
        param->key = JxVariant(head);
        JxString first, tail;
        splitAtFirstDot(rest, first, tail);
        uint64_t unused;
        // The first component after the head picks the container: "a.2.c" makes record "a" an
        // array, "a.b" a dictionary.
        if (nestedPathIndex(first, unused)) param->value.makeArray();
        else param->value.makeDictionary();
        if (!index_.insert(param->key, param.get())) return false;
        if (!setNestedValue(param->value, rest, value, true)) {
            index_.remove(param->key);
            return false;
        }
    } else {
        param = std::make_unique<PARAM>(PARAM{key, value});
        if (!index_.insert(param->key, param.get())) return false;
    }
    if (!params_.append(param.get())) {
        index_.remove(param->key);
        throw kJxExceptionNoMemory;
    }
    param.release();
    return true;
}

bool JxEdLibParamGroup::setParam(const JxVariant& key, const JxVariant& value, bool add) {
    if (value.type() == JxVariant::kBuffer) return false;
    // Arrays and dictionaries are accepted in version 6 groups only.
    if (isStructured(value) && version_ != 6) return false;
    JxString head, rest;
    if (splitKey(key, head, rest)) {
        if (PARAM* p = find(JxVariant(head))) {
            if (setNestedValue(p->value, rest, value, add)) return true;
        }
        return add ? addParam(key, value) : false;
    }
    if (PARAM* p = find(key)) {
        // Overwriting in place keeps the parameter's position in the list.
        p->value = value;
        return true;
    }
    return add ? addParam(key, value) : false;
}

bool JxEdLibParamGroup::getParam(const JxVariant& key, JxVariant& value) const {
    value = JxVariant();
    JxString head, rest;
    if (splitKey(key, head, rest)) {
        const PARAM* p = find(JxVariant(head));
        return p && getNestedValue(p->value, rest, value);
    }
    const PARAM* p = find(key);
    if (!p) return false;
    value = p->value;
    return true;
}

bool JxEdLibParamGroup::removeParam(const JxVariant& key) {
    JxString head, rest;
    PARAM* p;
    if (splitKey(key, head, rest)) {
        p = find(JxVariant(head));
        if (!p) return false;
        if (!removeNestedValue(p->value, rest)) return false;
        // A container that still has entries keeps its record. Removing "a.b" from {"b": 1}
        // empties it, so record "a" goes as well.
        if (p->value.count() != 0) return true;
    } else {
        p = find(key);
        if (!p) return false;
    }
    // The key lives in the record, so the index entry is removed before the delete.
    index_.remove(p->key);
    for (uint32_t i = 0; i < params_.count(); ++i) {
        if (params_.at(i) == p) {
            params_.removeAt(i);
            break;
        }
    }
    delete p;
    return true;
}

void JxEdLibParamGroup::clear() {
    index_.clear();
    for (uint32_t i = 0; i < params_.count(); ++i) delete params_.at(i);
    params_.removeAll();
}
