/*
 * Keeps the parameters of one preset in groups, with a dictionary for the global level, one for
 * each of two DSPs and one for properties, plus a standalone group for the key "global" at level
 * -1. Parameter calls resolve a level and a group key through lookUpGroup, which tries a small
 * table of found groups before it asks the dictionary. That table holds raw pointers to keys and
 * groups, so code that deletes or moves level groups has to call forgetFoundGroups first. Writes
 * compare old and new values until modified_ is set; after that the comparison is skipped.
 */
#include "edlib/presets/JxEdLibPresetV5.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "KeyHash.h"
#include "PresetGroups.h"
#include "edlib/presets/JxNestedValue.h"

namespace {

bool isGlobalKey(const JxVariant& key) {
    const JxString* text = key.asString();
    return text && *text == "global";
}

// The level a DSP index names, as groupsAt picks its dictionary.
int32_t levelOf(int32_t dsp) { return dsp == -1 || dsp == 1 ? dsp : 0; }

bool isMetaGroup(const JxVariant& groupId) {
    return groupId.isInteger() && groupId.toInt64() == JxEdLibPresetV5::kPropertyMeta;
}

// Equal values, or floats closer than 1e-5, are no change.
bool sameParamValue(const JxVariant& a, const JxVariant& b) {
    // The tolerance needs a float on both sides: 0.5 and 0.500004 count as equal, while an integer
    // against a float goes to the exact compare below.
    if (a.type() == JxVariant::kFloat && b.type() == JxVariant::kFloat) {
        if (std::fabs(variantToFloat(a, 0.0f) - variantToFloat(b, 0.0f)) < 1e-5f) return true;
    }
    return a.compare(b) == 0;
}

}  // namespace

JxEdLibPresetV5::JxEdLibPresetV5() : globalGroup_(kFileVersion) {}

JxEdLibPresetV5::JxEdLibPresetV5(const JxEdLibPresetV5& other) : globalGroup_(kFileVersion) {
    assign(other);
}

// The dictionaries store raw group pointers, so each is freed by hand. globalGroup_ is a plain
// member and needs no such step.
JxEdLibPresetV5::~JxEdLibPresetV5() {
    freeGroups(propertyGroups_);
    freeGroups(globalGroups_);
    freeGroups(dsp0Groups_);
    freeGroups(dsp1Groups_);
}

// Takes over everything but the dictionaries. The result starts unmodified even when the source
// has pending changes.
void JxEdLibPresetV5::adoptHeader(const JxEdLibPresetV5& other) {
    fileVersion_ = other.fileVersion_;
    deviceId_ = other.deviceId_;
    deviceVersion_ = other.deviceVersion_;
    globalGroup_.assign(other.globalGroup_);
    conversionFailed_ = other.conversionFailed_;
    conversionStatus_ = other.conversionStatus_;
    modified_ = false;
}

// The self check has to come before adoptHeader, which would otherwise reset modified_ on a preset
// that did not change.
void JxEdLibPresetV5::assign(const JxEdLibPresetV5& other) {
    if (&other == this) return;
    adoptHeader(other);
    forgetFoundGroups();
    copyGroups(propertyGroups_, other.propertyGroups_);
    copyGroups(globalGroups_, other.globalGroups_);
    copyGroups(dsp0Groups_, other.dsp0Groups_);
    copyGroups(dsp1Groups_, other.dsp1Groups_);
}

// Takes the groups over instead of copying them, though globalGroup_ is still copied with the
// header. Both presets drop their found slots, because a slot left in the other one would point at
// groups it no longer owns.
void JxEdLibPresetV5::takeFrom(JxEdLibPresetV5& other) {
    if (&other == this) return;
    adoptHeader(other);
    forgetFoundGroups();
    other.forgetFoundGroups();
    moveGroups(propertyGroups_, other.propertyGroups_);
    moveGroups(globalGroups_, other.globalGroups_);
    moveGroups(dsp0Groups_, other.dsp0Groups_);
    moveGroups(dsp1Groups_, other.dsp1Groups_);
}

int32_t JxEdLibPresetV5::setDevice(int32_t deviceId, uint32_t deviceVersion, bool convert) {
    if (convert) {
        // A negative status returns before storeDevice, so the old id and version stay in force.
        const int32_t status = convertDevice(deviceId_, deviceVersion_, deviceId, deviceVersion);
        if (status < 0) return status;
    }
    storeDevice(deviceId, deviceVersion);
    return 0;
}

// Returns false when no group has the key. "global" at level -1 is a member object, so it is
// emptied but stays in place whatever keepEmpty says.
bool JxEdLibPresetV5::clearGroup(int32_t dsp, const JxVariant& groupKey, bool keepEmpty) {
    if (dsp == -1 && isGlobalKey(groupKey)) {
        globalGroup_.clear();
    } else {
        GroupDictionary& groups = groupsAt(dsp);
        auto it = groups.find(groupKey);
        if (it.atEnd()) return false;
        it.value()->clear();
        if (!keepEmpty) {
            // The slots go first because one of them may point at this group and its key. The
            // group is then deleted while the iterator is still valid, as the dictionary holds a
            // raw pointer to it.
            forgetFoundGroups();
            delete it.value();
            groups.erase(it);
        }
    }
    modified_ = true;
    return true;
}

int32_t JxEdLibPresetV5::normalizeParams() { return 0; }

// Each flag acts on its own, and the preset's modified_ is left alone unless resetModified asks
// for it to be dropped.
void JxEdLibPresetV5::clear(uint32_t flags, bool resetModified) {
    if (flags & kClearEmptyGroups) {
        globalGroup_.clear();
        for (GroupDictionary* groups : {&globalGroups_, &dsp0Groups_, &dsp1Groups_}) {
            // Groups are emptied in place here, so their addresses and the found slots stay valid.
            for (auto it = groups->begin(); !it.atEnd(); it.next()) it.value()->clear();
        }
    }
    if (flags & kClearRemoveGroups) {
        // This step deletes the groups, so the slots have to be dropped first. globalGroup_ is not
        // in a dictionary and is emptied by the branch above alone.
        forgetFoundGroups();
        freeGroups(globalGroups_);
        freeGroups(dsp0Groups_);
        freeGroups(dsp1Groups_);
    }
    // No slot points at a property group, so none has to be forgotten.
    if (flags & kClearProperties) freeGroups(propertyGroups_);
    if (resetModified) modified_ = false;
}

int32_t JxEdLibPresetV5::convertDevice(int32_t, uint32_t, int32_t, uint32_t) { return -3; }

// Any successful store marks the preset modified, even if the value equals the old one, unlike
// setParamValue, which compares first.
bool JxEdLibPresetV5::setProperty(const JxVariant& groupId, const JxVariant& key,
                                  const JxVariant& value) {
    JxEdLibParamGroup& group = groupFor(propertyGroups_, groupId, fileVersion_);
    if (!group.setParam(key, value, true)) return false;
    modified_ = true;
    return true;
}

// In the meta group, "device" and "device_version" are answered from the members, whatever the
// property dictionary holds. The id is returned unsigned, so -1 reads as 4294967295.
JxVariant JxEdLibPresetV5::getProperty(const JxVariant& groupId, const JxVariant& key) const {
    if (isMetaGroup(groupId) && key.type() == JxVariant::kString) {
        const JxString text = key.toString();
        if (text == "device") return JxVariant(static_cast<uint32_t>(deviceId_));
        if (text == "device_version") return JxVariant(deviceVersion_);
    }
    // A missing group leaves value as constructed, so the caller gets a null variant and no error.
    JxVariant value;
    auto it = propertyGroups_.find(groupId);
    if (!it.atEnd()) it.value()->getParam(key, value);
    return value;
}

// Every index other than -1 and 1, for example 0 or 7, selects dsp0Groups_. levelOf has to keep
// the same mapping, or a found slot could answer for another dictionary.
JxEdLibPresetV5::GroupDictionary& JxEdLibPresetV5::groupsAt(int32_t dsp) {
    if (dsp == -1) return globalGroups_;
    return dsp == 1 ? dsp1Groups_ : dsp0Groups_;
}

const JxEdLibPresetV5::GroupDictionary& JxEdLibPresetV5::groupsAt(int32_t dsp) const {
    if (dsp == -1) return globalGroups_;
    return dsp == 1 ? dsp1Groups_ : dsp0Groups_;
}

void JxEdLibPresetV5::forgetFoundGroups() {
    for (FoundGroup& f : found_) f = FoundGroup();
}

JxEdLibParamGroup* JxEdLibPresetV5::findGroup(int32_t dsp, const JxVariant& groupKey) {
    return lookUpGroup(dsp, groupKey, true);
}

const JxEdLibParamGroup* JxEdLibPresetV5::findGroup(int32_t dsp, const JxVariant& groupKey) const {
    // Readers of a const preset leave the found groups as they are.
    return const_cast<JxEdLibPresetV5*>(this)->lookUpGroup(dsp, groupKey, false);
}

// Returns null when the group does not exist and creates nothing. With remember false the slots
// are still consulted but not written, which is what lets the const overload cast constness away.
JxEdLibParamGroup* JxEdLibPresetV5::lookUpGroup(int32_t dsp, const JxVariant& groupKey, bool remember) {
    if (dsp == -1 && isGlobalKey(groupKey)) return &globalGroup_;
    GroupDictionary& groups = groupsAt(dsp);
    const JxString* text = groupKey.asString();
    const JxString::Body* body = text ? text->body() : nullptr;
    // A key that is not text, or has no body, cannot be hashed here and goes straight to the
    // dictionary.
    if (!body) {
        auto it = groups.find(groupKey);
        return it.atEnd() ? nullptr : it.value();
    }
    // Equal bytes are the same key; anything else asks the dictionary.
    const uint32_t hash = presetkeys::textHash(body->data, body->byteLength);
    const int32_t level = levelOf(dsp);
    // Keys whose hashes share a remainder share a slot, and the latest one remembered displaces
    // the other.
    FoundGroup& slot = found_[hash % kFoundSlots];
    // The hash alone is not proof, since two texts can collide, so the bytes are compared as well.
    // The level is needed because one key at DSP 0 and DSP 1 has the same hash and lands in the
    // same slot.
    if (slot.group && slot.hash == hash && slot.dsp == level && presetkeys::sameText(*slot.key->asString()->body(), *body))
        return slot.group;
    auto it = groups.find(groupKey);
    if (it.atEnd()) return nullptr;
    const JxString* found = it.key().asString();
    // Remembered only if the dictionary's own key has the same bytes as the text asked for. The
    // slot keeps the hash of the asked text but is checked against the stored key, so with
    // different bytes it could not be hit.
    if (remember && found && found->body() && presetkeys::sameText(*found->body(), *body))
        slot = FoundGroup{&it.key(), it.value(), hash, level};
    return it.value();
}

// The caller must have checked that the key is absent. modified_ is not touched here; callers that
// count the new group as a change set it themselves.
JxEdLibParamGroup& JxEdLibPresetV5::newGroup(int32_t dsp, const JxVariant& groupKey) {
    GroupDictionary& groups = groupsAt(dsp);
    auto group = std::make_unique<JxEdLibParamGroup>(fileVersion_);
    JxEdLibParamGroup* raw = group.get();
    // The unique_ptr keeps ownership until the node is in the dictionary, so the group is freed if
    // creating the node throws.
    auto* node = groups.createNode(groupKey, raw);
    groups.insertNode(node);
    group.release();
    // A group is made to be written: the writes that follow find it here.
    if (const JxString* text = node->key.asString(); text && text->body()) {
        const JxString::Body& body = *text->body();
        const uint32_t hash = presetkeys::textHash(body.data, body.byteLength);
        // The slot points at the key inside the node, not at groupKey, which may be gone after the
        // call.
        found_[hash % kFoundSlots] = FoundGroup{&node->key, raw, hash, levelOf(dsp)};
    }
    return *raw;
}

bool JxEdLibPresetV5::addGroup(int32_t dsp, const JxVariant& groupKey) {
    if (findGroup(dsp, groupKey)) return false;
    newGroup(dsp, groupKey);
    modified_ = true;
    return true;
}

bool JxEdLibPresetV5::setParamValue(int32_t dsp, const JxVariant& groupKey,
                                    const JxVariant& paramKey, const JxVariant& value,
                                    bool create) {
    JxEdLibParamGroup* group = findGroup(dsp, groupKey);
    if (!group) {
        if (!create) return false;
        group = &newGroup(dsp, groupKey);
    }
    return setParamValue(*group, paramKey, value, create);
}

// On an unmodified preset the new value is compared with the old one before it is stored, since
// the store destroys the old value.
bool JxEdLibPresetV5::setParamValue(JxEdLibParamGroup& group, const JxVariant& paramKey,
                                    const JxVariant& value, bool create) {
    // An already modified preset stays so whatever the old value was: the
    // value is stored without reading it, the key found once.
    if (modified_) return group.setParam(paramKey, value, create);
    // A plain key already present (most writes) is found once and changed in place.
    if (JxVariant* stored = group.findParamValue(paramKey)) {
        // accepts is asked before anything changes, so a refused value leaves both the parameter
        // and modified_ as they were.
        if (!group.accepts(value)) return false;
        // A float within the tolerance does not set modified_, but the new value is stored all the
        // same.
        if (!sameParamValue(*stored, value)) modified_ = true;
        *stored = value;
        return true;
    }
    // Reached when the key was not found directly. If getParam finds nothing, old stays null and
    // the new value is compared with null. The flag is raised only after setParam has succeeded.
    JxVariant old;
    group.getParam(paramKey, old);
    const bool changed = !sameParamValue(old, value);
    if (!group.setParam(paramKey, value, create)) return false;
    if (changed) modified_ = true;
    return true;
}

// place is a hint at where the parameter sits. It is used only if that place still holds paramKey;
// otherwise the call falls back to the search by key, which may create the parameter.
bool JxEdLibPresetV5::setParamValueAt(JxEdLibParamGroup& group, uint32_t place, const JxVariant& paramKey,
                                      const JxVariant& value) {
    JxVariant* stored = group.valueAtIfSameKey(place, paramKey);
    if (!stored) return setParamValue(group, paramKey, value, true);
    if (!group.accepts(value)) return false;
    if (!modified_ && !sameParamValue(*stored, value)) modified_ = true;
    *stored = value;
    return true;
}

// Making a group here does not set modified_; that is left to the write that follows.
JxEdLibParamGroup& JxEdLibPresetV5::groupForWriting(int32_t dsp, const JxVariant& groupKey) {
    if (JxEdLibParamGroup* group = findGroup(dsp, groupKey)) return *group;
    return newGroup(dsp, groupKey);
}

bool JxEdLibPresetV5::getParamValue(int32_t dsp, const JxVariant& groupKey,
                                    const JxVariant& paramKey, JxVariant& out) const {
    // Cleared first, so a missing group leaves out null instead of keeping an earlier value.
    out = JxVariant();
    const JxEdLibParamGroup* group = findGroup(dsp, groupKey);
    return group && group->getParam(paramKey, out);
}

bool JxEdLibPresetV5::removeParam(int32_t dsp, const JxVariant& groupKey,
                                  const JxVariant& paramKey) {
    JxEdLibParamGroup* group = findGroup(dsp, groupKey);
    if (!group || !group->removeParam(paramKey)) return false;
    modified_ = true;
    return true;
}

// Returns the element count for arrays, dictionaries and buffers. A scalar gives 0, the same as a
// missing parameter, so 0 does not tell the two apart.
uint32_t JxEdLibPresetV5::getParamValueCount(int32_t dsp, const JxVariant& groupKey,
                                             const JxVariant& paramKey) const {
    JxVariant value;
    if (!getParamValue(dsp, groupKey, paramKey, value)) return 0;
    switch (value.type()) {
        case JxVariant::kArray:
        case JxVariant::kDictionary:
        case JxVariant::kBuffer: return value.count();
        default: return 0;
    }
}

// If no group has the key, out ends up empty but carries this preset's file version.
void JxEdLibPresetV5::copyGlobalGroup(JxEdLibParamGroup& out, const JxVariant& groupKey) const {
    out.clear();
    out.setVersion(fileVersion_);
    if (const JxEdLibParamGroup* group = findGroup(-1, groupKey)) out.assign(*group);
}

// Creates the group when it is missing and marks the preset modified without comparing contents.
// The key "global" at level -1 resolves to globalGroup_, so that member is overwritten in place.
bool JxEdLibPresetV5::replaceGroup(int32_t dsp, const JxVariant& groupKey,
                                   const JxEdLibParamGroup& group) {
    JxEdLibParamGroup* target = findGroup(dsp, groupKey);
    if (!target) target = &newGroup(dsp, groupKey);
    target->assign(group);
    modified_ = true;
    return true;
}

void JxEdLibPresetV5::getDspGroupKeys(JxVariantArray& out) const {
    out.removeAll();
    for (auto it = dsp0Groups_.begin(); !it.atEnd(); it.next()) out.append(it.key());
}

void JxEdLibPresetV5::getParamKeys(int32_t dsp, const JxVariant& groupKey, JxVariantArray& out,
                                   bool expand) const {
    out.removeAll();
    const JxEdLibParamGroup* group = findGroup(dsp, groupKey);
    if (!group) return;
    JxVariant key, value;
    for (uint32_t i = 0; group->getParamAt(i, key, value); ++i) {
        const bool structured =
            value.type() == JxVariant::kArray || value.type() == JxVariant::kDictionary;
        // With expand, a structured value is replaced by the paths of its leaves: key "a" holding
        // a two-element array yields "a.0" and "a.1". An empty array or dictionary therefore adds
        // nothing, while without expand its key is listed.
        if (expand && key.type() == JxVariant::kString && structured) {
            listNestedKeys(key.toString(), value, out);
        } else {
            out.append(key);
        }
    }
}
