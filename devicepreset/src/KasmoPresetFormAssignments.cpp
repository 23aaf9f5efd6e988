// Sections 3 (footswitch settings) and 4 (controller assignments), and the
// per-snapshot controller values that refer to section 4's slots.

#include <cstring>
#include <memory>
#include <vector>

#include "FormKeys.h"
#include "AssignmentRecords.h"
#include "FormPacker.h"
#include "FormTags.h"
#include "SnapshotControllerValues.h"
#include "corelib/serialization/JxMsgPack.h"
#include "devicepreset/KasmoFormStatus.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/presets/JxNestedValue.h"
#include "servicemaps/KasmoDeviceNames.h"

namespace {

// Bounds both tables that share slot numbers, assignSlotKeys and controllerSlots. The section 4
// writer and reader test against it before they index or append, so a slot runs from 0 to kSlots -
// 1.
constexpr uint32_t kSlots = JxKasmoPreset::kAssignSlotCount;

// An empty key gives the bare attribute, so the path never starts with a dot: "dsp0.amp" and
// "@min" give "dsp0.amp.@min", while "" and "@min" give "@min".
JxString attr(const JxString& key, const char* attribute) {
    if (key.isEmpty()) return JxString(attribute);
    return JxString::formatted("%s.%s", key.cString(), attribute);
}

// "dsp0.<block>", or "dsp0.<block>.<param>" with a param, as formatted()
// makes them, without formatting.
JxString dspKey(const JxString& block, const JxString* param = nullptr) {
    const uint32_t b = block.byteLength(), q = param ? param->byteLength() : 0;
    char text[64];
    // The 1 for the dot is counted even without a param, so the test is the same for both forms. A
    // lone block of 58 bytes still fits (5 + 58 + 1 = 64), and one of 59 goes to formatted(). No
    // room is kept for a terminator because assignBytes gets the length.
    if (5 + b + 1 + q > sizeof text)
        return param ? JxString::formatted("dsp0.%s.%s", block.cString(), param->cString())
                     : JxString::formatted("dsp0.%s", block.cString());
    std::memcpy(text, "dsp0.", 5);
    std::memcpy(text + 5, block.cString(), b);
    uint32_t n = 5 + b;
    if (param) {
        text[n++] = '.';
        std::memcpy(text + n, param->cString(), q);
        n += q;
    }
    JxString key;
    if (!key.assignBytes(text, int32_t(n))) return JxString();   // as formatted() fails
    return key;
}

// The table's group when it is "footswitch" or "controller", else null.
const JxEdLibParamGroup* tableGroup(const JxKasmoPreset& p, const char* table) {
    // Tables are told apart by the text of their name, not by its address. A null result is no
    // error for the callers: TableEntry and tableStore then leave the work to the preset's own
    // getParamValue and setParamValue.
    const FormKeys& k = formKeys();
    if (std::strcmp(table, "footswitch") == 0) return p.findGroup(-1, k.footswitch);
    if (std::strcmp(table, "controller") == 0) return p.findGroup(-1, k.controller);
    return nullptr;
}

// One part of a dotted key, made a text key, applied to a value as
// getNestedValue applies it.
const JxVariant* nestedKey(const JxVariant* value, const JxVariant& key) {
    uint64_t n = 0;
    // The key must hold text, as asString() is used unchecked. A decimal part is an index only
    // where the value is an array: "3" on an array of three gives null, with no second try, while
    // "3" on a dictionary is looked up as an ordinary key.
    if (nestedPathIndex(*key.asString(), n) && value->type() == JxVariant::kArray) {
        return n < value->count() ? &value->asArray()->at(uint32_t(n)) : nullptr;
    }
    const JxVariantDictionary* dict = value->asDictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    // The pointer leads into the dictionary itself, so it holds only until that dictionary
    // changes.
    return it.atEnd() ? nullptr : &it.value();
}

// The part is the half-open range from begin to end, so the dot that ends it is not included. Text
// that assignBytes refuses gives null just like a key that is not found.
const JxVariant* nestedPart(const JxVariant* value, const char* begin, const char* end) {
    JxString part;
    if (!part.assignBytes(begin, int32_t(end - begin))) return nullptr;
    return nestedKey(value, JxVariant(part));
}

// An attribute of the tables' entries, its key made once: neither the
// reader's stores nor the writer's reads make one. Its name is never empty
// nor decimal: always a plain last part of the path.
struct TableAttribute {
    const char* name;
    JxVariant key;
    explicit TableAttribute(const char* text) : name(text), key(text) {}
};

// A name added here must be a single part. With a dot inside, nestedKey would look it up as one
// key, while the path made by attr() would be split in two, so the two ways of reading would
// disagree.
struct TableAttributes {
    TableAttribute controller{"@controller"}, min{"@min"}, max{"@max"};
    TableAttribute fsIndex{"@fs_index"}, position{"@position"}, wait{"@wait"}, overthresh{"@overthresh"};
    TableAttribute fsPrimary{"@fs_primary"}, fsMomentary{"@fs_momentary"}, fsLabel{"@fs_label"};
    TableAttribute fsLedColor{"@fs_ledcolor"}, fsEnabled{"@fs_enabled"};
    TableAttribute fsCustomLabel{"@fs_customlabel"}, fsCustomColor{"@fs_customcolor"};
    TableAttribute value{"@value"};
};

// Read-only and shared by every thread, as formKeys().
const TableAttributes& tableAttributes() {
    // A local static is built by the first call, and the language makes that safe when several
    // threads arrive together. After that nothing writes to it, so no lock is needed.
    static const TableAttributes attributes;
    return attributes;
}


// What getParamValue(-1, table, "key.attribute") reads, without making the
// dotted key: the table's parameter under the key's first part, then each
// further part and the attribute. A key that is no path there (empty, or
// starting with '.', or a table of another version) is read the group's way.
// The way to the key is walked once for every attribute read from it; the
// entry is valid while the table does not change.
class TableEntry {
public:
    TableEntry(const JxKasmoPreset& p, const char* table, const JxString& key)
        : TableEntry(p, tableGroup(p, table), table, nullptr, key) {}
    // The same for any group of the globals, named by groupKey.
    TableEntry(const JxKasmoPreset& p, const JxEdLibParamGroup* g, const JxVariant& groupKey, const JxString& key)
        : TableEntry(p, g, nullptr, &groupKey, key) {}

    // attribute: a text key (tableAttributes()).
    JxVariant value(const JxVariant& attribute) const {
        // An attribute that is missing and one stored as null both come back as null here. A
        // caller that must tell them apart uses find(), whose result says whether it was there.
        JxVariant v;
        find(attribute, v);
        return v;
    }
    // What getParamValue gives for "key.attribute": true when it is there.
    bool find(const JxVariant& attribute, JxVariant& out) const {
        // Cleared first, so on a miss along the walked path the caller gets null and not what the
        // variable held before.
        out = JxVariant();
        // Here the dotted key has to be made after all. Exactly one of table_ and groupKey_ is
        // set, depending on the constructor used, and it says how the group is named to
        // getParamValue.
        if (!direct_) {
            const char* text = attribute.asString()->cString();
            return table_ ? p_.getParamValue(-1, table_, attr(key_, text), out)
                          : p_.getParamValue(-1, *groupKey_, attr(key_, text), out);
        }
        // With direct_ set, a null node_ means that the path was walked and leads nowhere. That is
        // a final answer, so every attribute asked of this entry is reported missing without
        // another lookup.
        const JxVariant* value = node_ ? nestedKey(node_, attribute) : nullptr;
        if (value) out = *value;
        return value != nullptr;
    }

private:
    TableEntry(const JxKasmoPreset& p, const JxEdLibParamGroup* g, const char* table, const JxVariant* groupKey,
               const JxString& key)
        : p_(p), table_(table), groupKey_(groupKey), key_(key) {
        const char* text = key.cString();
        if (!g || g->version() != 6 || key.isEmpty() || text[0] == '.') return;
        // The key is known to be non-empty from here on, which is what lets the next test read the
        // byte before end.
        const char* end = text + key.byteLength();
        // An empty part (".." or a closing '.') is left to the group's own reading.
        if (end[-1] == '.' || std::strstr(text, "..")) return;
        // Set before the walk and not after it, so that a part that is not found counts as missing
        // and does not send find() back to the group's own reading.
        direct_ = true;
        const char* dot = static_cast<const char*>(std::memchr(text, '.', size_t(end - text)));
        JxString head;
        if (!head.assignBytes(text, int32_t((dot ? dot : end) - text))) return;
        const JxVariant* value = g->findParamValue(JxVariant(head));
        // For "dsp0.amp.gain" the group is asked for "dsp0", then "amp" is looked up in that value
        // and "gain" in the next. The loop stops at the first part that is missing. A key without
        // a dot skips the loop, and the parameter itself becomes the node.
        for (const char* part = dot ? dot + 1 : nullptr; value && part;) {
            const char* next = static_cast<const char*>(std::memchr(part, '.', size_t(end - part)));
            value = nestedPart(value, part, next ? next : end);
            part = next ? next + 1 : nullptr;
        }
        node_ = value;
    }

    const JxKasmoPreset& p_;
    const char* table_;            // the group's name: one of these two
    const JxVariant* groupKey_;
    // Kept by reference, as the group's key is kept by pointer, so the strings and keys passed in
    // must outlive the entry. A temporary built in the constructor call would be gone by the first
    // read.
    const JxString& key_;
    bool direct_ = false;               // the key is walked, not read the group's way
    const JxVariant* node_ = nullptr;   // the value under the key; null when there is none
};

// Meant for a single attribute. Each call walks the key again, so code that reads several
// attributes of one key should hold a TableEntry instead.
JxVariant tableValue(const JxKasmoPreset& p, const char* table, const JxString& key, const JxVariant& attribute) {
    return TableEntry(p, table, key).value(attribute);
}


// Stores value under "key.attribute" of a version-6 table whose parameter
// under the key's first part holds a dictionary or is missing, as the group's
// own path store would: through dictionaries, making those missing (the
// first part's too). Gives the key's dictionary, which took the attribute;
// null, nothing changed, for a part that is empty or decimal (an array
// index) or a value on the way that is no dictionary.
JxVariantDictionary* storeInTable(JxEdLibParamGroup& g, const JxString& key, const TableAttribute& attribute,
                                  const JxVariant& value) {
    // Limits the array on the stack and not the keys that can be stored: a key with a ninth part
    // gives null, and tableStore then passes it to setParamValue. "dsp0.amp.gain" needs three.
    constexpr uint32_t kMaxParts = 8;
    JxVariant parts[kMaxParts];
    uint32_t count = 0;
    const char* text = key.cString();
    const char* end = text + key.byteLength();
    // All parts are split and tested before the table is touched, so a key refused here leaves
    // nothing half made. For "a." the second round starts at end, finds no bytes and gives null
    // through the stop == p test.
    for (const char* p = text;;) {
        const char* dot = static_cast<const char*>(std::memchr(p, '.', size_t(end - p)));
        const char* stop = dot ? dot : end;
        JxString part;
        uint64_t index;
        if (stop == p || count == kMaxParts || !part.assignBytes(p, int32_t(stop - p)) ||
            (count > 0 && nestedPathIndex(part, index)))
            return nullptr;
        // The first part is exempt from the decimal test above because it names a parameter of the
        // group and can't be an array index.
        parts[count++] = JxVariant(part);
        if (!dot) break;
        p = dot + 1;
    }
    JxVariant* top = g.findParamValue(parts[0]);
    if (!top) {
        // The new parameter has to be a dictionary before it is added, since the walk below goes
        // on from top->asDictionary().
        JxVariant empty;
        empty.makeDictionary();
        if (!g.addParam(parts[0], empty)) return nullptr;
        top = &const_cast<JxVariant&>(g.paramAt(g.count() - 1)->value);   // appended last
    }
    // The first part has already chosen the parameter, so only the other count - 1 parts are
    // walked: "amp" and "gain" for "dsp0.amp.gain", and none for a key of one part.
    JxVariantDictionary* dict = dictionaryAlong(top->asDictionary(), parts + 1, count - 1);
    if (!dict) return nullptr;
    putAttribute(*dict, attribute.key, value);
    return dict;
}

// setParamValue(-1, table, "key.attribute", value, true) without making the
// dotted key where storeInTable can take the value: in a preset marked
// modified (no old value to compare) and for a value the group keeps.
// Gives the key's dictionary when storeInTable took the value, else null.
JxVariantDictionary* tableStore(JxKasmoPreset& p, const char* table, const JxString& key,
                                const TableAttribute& attribute, const JxVariant& value) {
    // tableGroup also serves the readers and therefore gives a const group. The preset is not
    // const here, so its group may be changed.
    auto* g = const_cast<JxEdLibParamGroup*>(tableGroup(p, table));
    const char* text = key.cString();
    if (g && p.isModified() && g->version() == 6 && !key.isEmpty() && text[0] != '.' &&
        value.type() != JxVariant::kBuffer) {
        // A null result changed nothing, so the whole store can still be handed to setParamValue
        // below.
        if (JxVariantDictionary* dict = storeInTable(*g, key, attribute, value)) return dict;
    }
    // The null returned after this tells KeyStore that it has no dictionary to reuse, so its next
    // attribute tries the walk afresh.
    p.setParamValue(-1, table, attr(key, attribute.name), value, true);
    return nullptr;
}

// tableStore of each attribute of one table key in turn: the way to the
// key's dictionary is walked once, by the first attribute storeInTable
// takes; the walk of each further one would end there again, as long as
// nothing else changes the table.
class KeyStore {
public:
    KeyStore(JxKasmoPreset& p, const char* table, const JxString& key) : p_(p), table_(table), key_(key) {}

    void operator()(const TableAttribute& attribute, const JxVariant& value) {
        // The shortcut keeps tableStore's rule on buffers: such a value takes the long way even
        // when the dictionary is known. The other conditions were met by the store that set dict_.
        if (dict_ && value.type() != JxVariant::kBuffer) {
            putAttribute(*dict_, attribute.key, value);
            return;
        }
        // Only a successful walk sets dict_, so a store that went through setParamValue does not
        // wipe out a dictionary found earlier.
        if (JxVariantDictionary* dict = tableStore(p_, table_, key_, attribute, value)) dict_ = dict;
    }

private:
    JxKasmoPreset& p_;
    const char* table_;
    const JxString& key_;
    JxVariantDictionary* dict_ = nullptr;   // the key's dictionary once a walk reached it
};

// A footswitch setting's own attributes, under its assignment's key.
void storeFootswitchAttributes(KeyStore& store, const JxVariant& entry) {
    const TableAttributes& a = tableAttributes();
    namespace fe = formtag::footswitchEntry;
    namespace ft = formtag::footswitchTarget;
    // The label, LED colour and enabled state lie in the entry's target, while the momentary flag
    // and the custom values lie in the entry itself.
    const JxVariant& target = formTag(entry, fe::kTarget);
    store(a.fsMomentary, JxVariant(formTag(entry, fe::kMomentary).toBool()));
    store(a.fsLabel, JxVariant(formText(formTag(target, ft::kLabel))));
    store(a.fsLedColor, JxVariant(formTag(target, ft::kLedColor).toUInt32()));
    store(a.fsEnabled, JxVariant(formTag(target, ft::kEnabled).toBool()));
    // The custom label and colour are stored only when their flags are set, because
    // writeFootswitchSettingsEntry works the flags out again from whether the attribute exists.
    // Storing an empty label here would turn "no custom label" into "a custom label that is empty"
    // on the next write.
    if (formTag(entry, fe::kHasCustomLabel).toBool())
        store(a.fsCustomLabel, JxVariant(formText(formTag(entry, fe::kCustomLabel))));
    if (formTag(entry, fe::kHasCustomColor).toBool())
        store(a.fsCustomColor, JxVariant(formTag(entry, fe::kCustomColor).toUInt32()));
}

// Null means that the map has no keys under this index, and the writers' loops test for it.
// Otherwise the pointer leads into the map, which must stay unchanged while the list is in use.
const JxArray<JxString>* keysOf(const JxKasmoPreset::AssignmentMap& map, uint32_t index) {
    auto it = map.find(index);
    return it.atEnd() ? nullptr : &it.value();
}

JxVariant& appendEntry(JxVariant& list) {
    // The list becomes an array only with its first entry. That is why a list that gets no records
    // keeps the null its section put there.
    if (list.type() != JxVariant::kArray) list.makeArray();
    list.append(JxVariant());
    JxVariant& e = list.at(list.count() - 1);
    e.makeDictionary();
    return e;
}

JxVariant converted(JxVariant value, uint32_t valueType) {
    // coerceToValueType works in place and returns nothing useful here, so this wrapper lets a
    // table read and its conversion stand in one expression.
    coerceToValueType(value, int32_t(valueType));
    return value;
}

}  // namespace

namespace {

namespace ae = formtag::assignmentEntry;
namespace ar = formtag::assignmentRecord;
namespace fe = formtag::footswitchEntry;
namespace ft = formtag::footswitchTarget;

// Section 4's entry as a tag tree.
void assignmentTree(const AssignmentRecord& a, JxVariant& list) {
    JxVariant& e = appendEntry(list);
    formSet(e, 0, ae::kSlot) = JxVariant(a.slot);
    JxVariant& r = formSet(e, 1, ae::kRecord);
    r.makeDictionary();
    // The two shapes are told apart by the kind written below: 0 for a parameter, with real limits
    // and a parameter reference, and 2 for a block, with null limits, position, wait and threshold
    // flag. readAssignmentEntry branches on the same numbers.
    if (!a.ofBlock) {
        formSet(r, 0, ar::kController) = JxVariant(a.controller);
        formSet(r, 1, ar::kFour) = JxVariant(uint32_t(4));
        formSet(r, 2, ar::kMin) = a.min;
        formSet(r, 3, ar::kMax) = a.max;
        formSet(r, 4, ar::kKind) = JxVariant(uint32_t(0));
        formSet(r, 5, ar::kFlowSlot) = JxVariant(a.flowSlot);
        a.ref.write(formSet(r, 6, ar::kParamRef));
        formSet(r, 8, ar::kZero) = JxVariant(int32_t(0));
        return;
    }
    formSet(r, 0, ar::kController) = JxVariant(uint16_t(a.controller));
    formSet(r, 1, ar::kFour) = JxVariant(uint32_t(4));
    formSet(r, 2, ar::kMin) = JxVariant();
    formSet(r, 3, ar::kMax) = JxVariant();
    formSet(r, 4, ar::kKind) = JxVariant(uint32_t(2));
    formSet(r, 5, ar::kFlowSlot) = JxVariant(a.flowSlot);
    formSet(r, 6, ar::kPosition) = JxVariant(a.position);
    formSet(r, 7, ar::kWait) = JxVariant(a.wait);
    formSet(r, 8, ar::kOverThresh) = JxVariant(a.overthresh);
}

// DeviceParamRef::write's tree, packed.
void packRef(FormPacker& pk, const DeviceParamRef& ref) {
    // The count goes out ahead of the entries, so it must equal the number of entries that follow,
    // and both must change together with DeviceParamRef::write.
    pk.map(3);
    pk.uintEntry(formtag::paramRef::kZero, 0);
    pk.uintEntry(formtag::paramRef::kParamIndex, ref.paramIndex);
    pk.boolEntry(formtag::paramRef::kIsAttribute, ref.isAttribute);
}

// The same entry packed, as its tree packs.
void packAssignment(FormPacker& pk, const AssignmentRecord& a) {
    pk.map(2);
    pk.uintEntry(ae::kSlot, a.slot);
    pk.tag(ae::kRecord);
    // A block's record has controller, four, min, max, kind, flow slot, position, wait and
    // threshold flag, which makes nine. A parameter's has the same first six, then the reference
    // and the zero, which makes eight. An entry added to a branch below must be counted here and
    // added to assignmentTree too.
    pk.map(a.ofBlock ? 9 : 8);
    pk.uintEntry(ar::kController, a.controller);
    pk.uintEntry(ar::kFour, 4);
    if (a.ofBlock) {
        // A block has no limits, but the two entries are still written as nil, because they are
        // part of the nine announced above.
        pk.nilEntry(ar::kMin);
        pk.nilEntry(ar::kMax);
    } else {
        pk.valueEntry(ar::kMin, a.min);
        pk.valueEntry(ar::kMax, a.max);
    }
    pk.uintEntry(ar::kKind, a.ofBlock ? 2 : 0);
    pk.uintEntry(ar::kFlowSlot, a.flowSlot);
    if (!a.ofBlock) {
        pk.tag(ar::kParamRef);
        packRef(pk, a.ref);
        pk.uintEntry(ar::kZero, 0);
        return;
    }
    pk.uintEntry(ar::kPosition, a.position);
    pk.uintEntry(ar::kWait, a.wait);
    pk.boolEntry(ar::kOverThresh, a.overthresh);
}

// Section 3's entry as a tag tree.
void footswitchSettingTree(const FootswitchSettingRecord& f, JxVariant& list) {
    JxVariant& e = appendEntry(list);
    formSet(e, 0, fe::kIndex) = JxVariant(f.index);
    // An assignment that could not be resolved keeps its place in the list with its index alone.
    // On reading, its missing target makes readFootswitchSettingsEntry return without storing
    // anything.
    if (!f.resolved) return;
    JxVariant& t = formSet(e, 1, fe::kTarget);
    t.makeDictionary();
    formSet(t, 0, ft::kKind) = JxVariant(f.kind);
    formSet(t, 1, ft::kLabel) = JxVariant(f.label);
    formSet(t, 2, ft::kLedColor) = JxVariant(f.ledColor);
    formSet(t, 3, ft::kEnabled) = JxVariant(f.enabled);
    // Kind 4 is given to keys that do not start with "dsp". They have no block, so the flow slot
    // is null and a zero entry is added.
    if (f.kind == 4) {
        formSet(t, 4, ft::kFlowSlot) = JxVariant();
        formSet(t, 5, ft::kGlobalZero) = JxVariant(int32_t(0));
    } else {
        formSet(t, 4, ft::kFlowSlot) = JxVariant(f.flowSlot);
    }
    if (f.kind == 2) f.ref.write(formSet(t, 6, ft::kParamRef));
    formSet(e, 2, fe::kMomentary) = JxVariant(f.momentary);
    formSet(e, 3, fe::kHasCustomLabel) = JxVariant(f.hasCustomLabel);
    formSet(e, 4, fe::kCustomLabel) = JxVariant(f.customLabel);
    formSet(e, 5, fe::kHasCustomColor) = JxVariant(f.hasCustomColor);
    formSet(e, 6, fe::kCustomColor) = JxVariant(f.customColor);
}

// The same entry packed, as its tree packs.
void packFootswitchSetting(FormPacker& pk, const FootswitchSettingRecord& f) {
    pk.map(f.resolved ? 7 : 1);
    pk.uintEntry(fe::kIndex, f.index);
    if (!f.resolved) return;
    pk.tag(fe::kTarget);
    // Kind, label, colour, enabled and flow slot make five. Kind 4 adds the zero and kind 2 the
    // parameter reference, so each of those has six, and kind 1 stays at five.
    pk.map(f.kind == 4 || f.kind == 2 ? 6 : 5);
    pk.uintEntry(ft::kKind, f.kind);
    pk.textEntry(ft::kLabel, f.label);
    pk.uintEntry(ft::kLedColor, f.ledColor);
    pk.boolEntry(ft::kEnabled, f.enabled);
    if (f.kind == 4) {
        pk.nilEntry(ft::kFlowSlot);
        pk.uintEntry(ft::kGlobalZero, 0);
    } else {
        pk.uintEntry(ft::kFlowSlot, f.flowSlot);
    }
    if (f.kind == 2) {
        pk.tag(ft::kParamRef);
        packRef(pk, f.ref);
    }
    pk.boolEntry(fe::kMomentary, f.momentary);
    pk.boolEntry(fe::kHasCustomLabel, f.hasCustomLabel);
    pk.textEntry(fe::kCustomLabel, f.customLabel);
    pk.boolEntry(fe::kHasCustomColor, f.hasCustomColor);
    pk.uintEntry(fe::kCustomColor, f.customColor);
}

}  // namespace

int32_t KasmoPresetForm::writeAssignmentsSection(const KasmoDeviceInfo& info,
                                                 const JxKasmoPreset::AssignmentMap& controllers,
                                                 const JxKasmoPreset::AssignmentMap& footswitches, JxVariant& out) {
    out.makeArray();
    int32_t status = 0;
    // One vector serves all twelve lists: writeAssignmentList clears it first, so no record is
    // carried over into the next list.
    std::vector<AssignmentRecord> records;
    for (uint32_t n = 0; n < 12; ++n) {
        out.append(JxVariant());
        // A failure does not end the loop. The records made before it are still written, the later
        // controllers are still tried, and the first negative status is the one returned.
        const int32_t s = writeAssignmentList(info, controllers, footswitches, n, records);
        if (s < 0 && status == 0) status = s;
        // A list without entries stays null.
        for (const AssignmentRecord& a : records) assignmentTree(a, out.at(n));
    }
    return status;
}

int32_t KasmoPresetForm::writeAssignmentsSection(const KasmoDeviceInfo& info,
                                                 const JxKasmoPreset::AssignmentMap& controllers,
                                                 const JxKasmoPreset::AssignmentMap& footswitches, FormPacker& pk) {
    pk.array(12);
    int32_t status = 0;
    std::vector<AssignmentRecord> records;
    for (uint32_t n = 0; n < 12; ++n) {
        // Every list takes its slots, as the tree's writing does, also after a failure.
        const int32_t s = writeAssignmentList(info, controllers, footswitches, n, records);
        if (s < 0 && status == 0) status = s;
        // Written as nil and not as an empty array, to match the tree, where a list without
        // records stays null.
        if (records.empty()) {
            pk.nil();
            continue;
        }
        pk.array(uint32_t(records.size()));
        for (const AssignmentRecord& a : records) packAssignment(pk, a);
    }
    return status;
}

int32_t KasmoPresetForm::writeAssignmentList(const KasmoDeviceInfo& info,
                                             const JxKasmoPreset::AssignmentMap& controllers,
                                             const JxKasmoPreset::AssignmentMap& footswitches, uint32_t controller,
                                             std::vector<AssignmentRecord>& out) {
    out.clear();
    const JxArray<JxString>* params = keysOf(controllers, controller);
    // Only the expression pedals (controllers 1 and 2) switch blocks here.
    const JxArray<JxString>* blocks =
        (controller == 1 || controller == 2) ? keysOf(footswitches, controller + 13) : nullptr;
    // Slot numbers go on from the counts found in this table, across the calls for all twelve
    // controllers, and nothing here resets them. writeSnapshotControllerValues later reads the
    // same table, so section 4 must be written before the snapshots' values.
    JxKasmoPreset::AssignSlotTable& t = p_.assignSlotTable();
    const TableAttributes& ak = tableAttributes();
    for (uint32_t k = 0; params && k < params->count(); ++k) {
        const JxString& key = params->at(k);
        int32_t dsp, flowSlot;
        JxString block, param, extra;
        splitParamPath(key, dsp, block, param, extra);
        DeviceParamRef ref;
        // A parameter that can't be resolved is passed over before a slot is taken, so the numbers
        // have no gaps: if the second of three keys fails, the other two get slots 0 and 1.
        if (!makeParamRef(info, block, param, flowSlot, ref)) continue;
        // The unit keeps 64 assignments; one more cannot be sent.
        if (t.assignSlotCount >= kSlots || t.controllerSlotCount >= kSlots) return kFormBadPosition;
        const uint32_t slot = t.assignSlotCount++;
        t.assignSlotKeys[slot] = key;
        // This second list holds the slots of parameters only. If slots 0, 1 and 3 are parameters
        // and slot 2 is a block, it reads 0, 1, 3, and the snapshot writer goes by it.
        t.controllerSlots[t.controllerSlotCount++] = int32_t(slot);

        const uint32_t vt = paramTypeAndDefault(block, param, nullptr);
        const TableEntry entry(p_, "controller", key);
        AssignmentRecord& a = out.emplace_back();
        a.slot = slot;
        a.controller = controller;
        a.flowSlot = uint32_t(flowSlot);
        a.min = converted(entry.value(ak.min.key), vt);
        a.max = converted(entry.value(ak.max.key), vt);
        a.ref = ref;
    }
    // The blocks come from the footswitch map under index 14 for controller 1 and 15 for
    // controller 2. readAssignmentEntry stores the same controller + 13 as the footswitch index,
    // so the two must change together.
    for (uint32_t k = 0; blocks && k < blocks->count(); ++k) {
        const JxString& key = blocks->at(k);
        int32_t dsp;
        JxString block, param, extra;
        splitParamPath(key, dsp, block, param, extra);
        const int32_t flowSlot = slotForGroup(block);
        if (flowSlot == -1) continue;
        // Only the shared count is tested, because a block is not added to controllerSlots.
        if (t.assignSlotCount >= kSlots) return kFormBadPosition;
        const uint32_t slot = t.assignSlotCount++;
        t.assignSlotKeys[slot] = key;

        const TableEntry entry(p_, "footswitch", key);
        AssignmentRecord& a = out.emplace_back();
        a.slot = slot;
        a.ofBlock = true;
        a.controller = controller;
        a.flowSlot = uint32_t(flowSlot);
        a.position = entry.value(ak.position.key).toUInt8();
        a.wait = entry.value(ak.wait.key).toUInt16();
        a.overthresh = entry.value(ak.overthresh.key).toBool();
    }
    return 0;
}

int32_t KasmoPresetForm::writeFootswitchSettingsSection(const KasmoDeviceInfo& info,
                                                        const JxKasmoPreset::AssignmentMap& footswitches,
                                                        const JxKasmoPreset::AssignmentMap& controllers,
                                                        JxVariant& out) const {
    out.makeDictionary();
    // For this one device the pedal state is left out altogether. The packed form has to follow
    // suit in its map count, 1 instead of 2.
    if (info.deviceId != 0x210005) {
        JxVariant pedal;
        p_.getParamValue(-1, "global", "@pedalstate", pedal);
        formSet(out, 0, formtag::footswitches::kPedalState) = JxVariant(pedal.toUInt32());
    }
    JxVariant& lists = formSet(out, 1, formtag::footswitches::kSwitchLists);
    lists.makeArray();
    std::vector<FootswitchSettingRecord> records;
    // Footswitches count from 1 and lists from 0, so footswitch f goes into list f - 1. The reader
    // adds the 1 back when it stores the footswitch index.
    for (uint32_t f = 1; f <= 9; ++f) {
        lists.append(JxVariant());
        writeFootswitchSettingsList(info, footswitches, controllers, f, records);
        for (const FootswitchSettingRecord& r : records) footswitchSettingTree(r, lists.at(f - 1));
    }
    return 0;
}

void KasmoPresetForm::writeFootswitchSettingsSection(const KasmoDeviceInfo& info,
                                                     const JxKasmoPreset::AssignmentMap& footswitches,
                                                     const JxKasmoPreset::AssignmentMap& controllers,
                                                     FormPacker& pk) const {
    const bool pedalState = info.deviceId != 0x210005;
    pk.map(pedalState ? 2 : 1);
    if (pedalState) {
        JxVariant pedal;
        p_.getParamValue(-1, formKeys().global, formKeys().pedalState, pedal);
        pk.uintEntry(formtag::footswitches::kPedalState, pedal.toUInt32());
    }
    pk.tag(formtag::footswitches::kSwitchLists);
    pk.array(9);
    std::vector<FootswitchSettingRecord> records;
    for (uint32_t f = 1; f <= 9; ++f) {
        writeFootswitchSettingsList(info, footswitches, controllers, f, records);
        if (records.empty()) {
            pk.nil();
            continue;
        }
        pk.array(uint32_t(records.size()));
        for (const FootswitchSettingRecord& r : records) packFootswitchSetting(pk, r);
    }
}

void KasmoPresetForm::writeFootswitchSettingsList(const KasmoDeviceInfo& info,
                                                  const JxKasmoPreset::AssignmentMap& footswitches,
                                                  const JxKasmoPreset::AssignmentMap& controllers, uint32_t footswitch,
                                                  std::vector<FootswitchSettingRecord>& out) const {
    out.clear();
    // Footswitches 1 to 8 move the parameters of controllers 3 to 10.
    const JxArray<JxString>* blocks = keysOf(footswitches, footswitch);
    // Footswitch 1 takes controller 3 and footswitch 8 takes controller 10. Footswitch 9 has no
    // such controller, so its list holds blocks only.
    const JxArray<JxString>* params = footswitch <= 8 ? keysOf(controllers, footswitch + 2) : nullptr;
    auto primary = [&](const char* table, const JxString& key) {
        const JxVariant v = tableValue(p_, table, key, tableAttributes().fsPrimary.key);
        return !v.isNull() && v.toBool();
    };
    auto paramKind = [](const JxString& key) {
        const char* k = key.cString();
        // The characters are tested in turn and the test stops at the first mismatch, so a key
        // shorter than three bytes is not read past its terminator.
        return (k && k[0] == 'd' && k[1] == 's' && k[2] == 'p') ? 2u : 4u;
    };
    // Each key's switch, read once for the two passes that test it.
    std::vector<bool> primaryOf[2];
    // Index 0 holds the flags of the blocks and index 1 those of the parameters, one flag for each
    // key in list order. The passes below look them up by the same k.
    for (int b = 0; b < 2; ++b) {
        const JxArray<JxString>* list = b == 0 ? blocks : params;
        for (uint32_t k = 0; list && k < list->count(); ++k)
            primaryOf[b].push_back(primary(b == 0 ? "footswitch" : "controller", list->at(k)));
    }
    // Primary assignments first, blocks before parameters in each half.
    for (int pass = 0; pass < 4; ++pass) {
        // The passes are primary blocks, primary parameters, other blocks, other parameters. With
        // blocks B1 and B2 and parameter P1, where B2 and P1 are primary, the order is B2, P1, B1.
        // It matters because the reader marks the first entry of each list as primary.
        const bool wantPrimary = pass < 2;
        const bool ofBlocks = pass % 2 == 0;
        const JxArray<JxString>* list = ofBlocks ? blocks : params;
        const char* table = ofBlocks ? "footswitch" : "controller";
        for (uint32_t k = 0; list && k < list->count(); ++k) {
            const JxString& key = list->at(k);
            if (primaryOf[ofBlocks ? 0 : 1][k] != wantPrimary) continue;
            FootswitchSettingRecord& r = out.emplace_back();
            // Numbers every record in the order written, including one that the next call leaves
            // unresolved, so the index always equals the entry's place in its list.
            r.index = uint32_t(out.size() - 1);
            writeFootswitchSettingsEntry(info, table, key, ofBlocks ? 1u : paramKind(key), r);
        }
    }
}

void KasmoPresetForm::writeFootswitchSettingsEntry(const KasmoDeviceInfo& info, const char* table,
                                                   const JxString& key, uint32_t kind,
                                                   FootswitchSettingRecord& r) const {
    // The flow slot starts at 0 because kind 4 calls neither makeParamRef below, yet the value is
    // copied into the record.
    int32_t dsp, flowSlot = 0;
    JxString block, param, extra;
    splitParamPath(key, dsp, block, param, extra);
    DeviceParamRef ref;
    // A block is resolved through its "@enabled" attribute, which stands for the block as a whole.
    // Returning here leaves r.resolved unset, and the record is then written with its index only.
    if (kind == 1 && !makeParamRef(info, block, "@enabled", flowSlot, ref)) return;
    if (kind == 2 && !makeParamRef(info, block, param, flowSlot, ref)) return;

    const TableEntry values(p_, table, key);
    const TableAttributes& ak = tableAttributes();
    const JxVariant customLabel = values.value(ak.fsCustomLabel.key);
    const JxVariant customColor = values.value(ak.fsCustomColor.key);
    r.resolved = true;
    r.kind = kind;
    r.label = values.value(ak.fsLabel.key).toString();
    r.ledColor = values.value(ak.fsLedColor.key).toUInt32();
    r.enabled = values.value(ak.fsEnabled.key).toBool();
    r.flowSlot = uint32_t(flowSlot);
    r.ref = ref;
    r.momentary = values.value(ak.fsMomentary.key).toBool();
    // The flag rests on whether the attribute exists and not on its text, so a custom label that
    // is stored but empty still counts as custom.
    r.hasCustomLabel = !customLabel.isNull();
    r.customLabel = customLabel.toString();
    r.hasCustomColor = !customColor.isNull();
    r.customColor = customColor.toUInt32();
}

uint32_t KasmoPresetForm::paramTypeAndDefault(const JxString& group, const JxString& param,
                                              JxVariant* fallback) const {
    // Cleared first, so each early return below leaves a null default. Those returns give value
    // type 1, used when there are no definitions, no model for the group, or no such parameter in
    // the model.
    if (fallback) *fallback = JxVariant();
    JxEdLibModelDefs* defs = p_.modelDefs();
    const JxString model = p_.modelOfGroupKey(group);
    if (!defs || model.isEmpty()) return 1;
    const JxEdLibModelDefs::ModelDef* def = defs->findModel(model);
    const JxEdLibModelDefs::ParamDef* paramDef = def ? def->findParam(param) : nullptr;
    if (!paramDef) return 1;
    if (fallback) *fallback = paramDef->getProperty("default");
    return paramDef->getProperty("valueType").toUInt32();
}

void KasmoPresetForm::writeSnapshotControllerValues(
    SnapshotControllerValues& out, uint32_t counters[JxKasmoPreset::kAssignSlotCount],
    const JxEdLibParamGroup* const snapshots[JxKasmoPreset::kSnapshotCount]) const {
    constexpr uint32_t kSnapshots = JxKasmoPreset::kSnapshotCount;
    const FormKeys& k = formKeys();
    const TableAttributes& ak = tableAttributes();

    // A slot's parameter, default and table switch are the same in every snapshot.
    const JxKasmoPreset::AssignSlotTable& t = p_.assignSlotTable();
    const uint32_t count = t.controllerSlotCount < kSlots ? t.controllerSlotCount : kSlots;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t slot = t.controllerSlots[i];
        // Checked before it is used as an index into assignSlotKeys. A skipped slot still uses up
        // its i, so counters stays in step with controllerSlots.
        if (slot < 0 || slot >= int32_t(kSlots)) continue;
        const JxString& key = t.assignSlotKeys[slot];
        int32_t dsp;
        JxString block, param, extra;
        splitParamPath(key, dsp, block, param, extra);
        JxVariant fallback;
        const uint32_t vt = paramTypeAndDefault(block, param, &fallback);
        // Inside a snapshot's group the key sits one level down, so "dsp0.amp.gain" is looked up
        // as "controllers.dsp0.amp.gain" and then "@value".
        const JxString prefix = JxString::formatted("controllers.%s", key.cString());
        JxVariant tableFs;
        // The table's switch is needed only when a snapshot has no value of its own. It is read at
        // the first such snapshot and kept for the rest, so it is read once per slot at the most.
        bool tableRead = false;

        for (uint32_t n = 0; n < kSnapshots; ++n) {
            JxVariant value, fsEnabled;
            const TableEntry stored(p_, snapshots[n], k.snapshot[n], prefix);
            if (stored.find(ak.value.key, value)) {
                p_.checkParamValue(block, param, value);
                stored.find(ak.fsEnabled.key, fsEnabled);
                // Counts the snapshots that hold their own value, so a fallback adds nothing. The
                // index is the place in controllerSlots and not the slot number: with slots 0, 1,
                // 3 listed, slot 3 is counted in counters[2].
                ++counters[i];
            } else {
                value = fallback;
                if (!tableRead) tableFs = tableValue(p_, "controller", key, ak.fsEnabled.key);
                tableRead = true;
                fsEnabled = tableFs;
            }
            // With neither a stored value nor a default in the model, the slot gets no entry in
            // this snapshot.
            if (value.isNull()) continue;
            SnapshotControllerValues::Entry* e = out.add(n);
            if (!e) continue;
            e->fsEnabled = fsEnabled.toBool();
            // The range test above keeps the slot below kSlots, so the narrowing to a byte loses
            // nothing.
            e->slot = uint8_t(slot);
            coerceToValueType(value, int32_t(vt));
            // The cast moves the value into the entry. This is its last use, and the next snapshot
            // starts with a new variable.
            e->value = static_cast<JxVariant&&>(value);
        }
    }
}

int32_t KasmoPresetForm::readAssignmentsSection(const KasmoDeviceInfo& info, const JxVariant& tree) {
    if (tree.type() != JxVariant::kArray) return 0;
    // The list's number serves only to stop after twelve lists: the controller is taken from each
    // record. An entry that is refused is passed over, the rest are still read, and the section
    // returns 0 either way.
    for (uint32_t n = 0; n < tree.count() && n < 12; ++n) {
        const JxVariant& list = tree.at(n);
        if (list.type() != JxVariant::kArray) continue;
        for (uint32_t j = 0; j < list.count(); ++j)
            if (!list.at(j).isNull()) readAssignmentEntry(info, list.at(j));
    }
    return 0;
}

int32_t KasmoPresetForm::readAssignmentEntry(const KasmoDeviceInfo& info, const JxVariant& entry) {
    if (entry.type() != JxVariant::kDictionary) return kFormBadFlow;
    namespace ar = formtag::assignmentRecord;
    const uint32_t slot = formTag(entry, formtag::assignmentEntry::kSlot).toUInt32();
    if (slot >= kSlots) return -4;
    const JxVariant& record = formTag(entry, formtag::assignmentEntry::kRecord);
    // A slot without a record is not an error. It returns before the slot is marked as taken, so a
    // later entry may still use it.
    if (record.isNull()) return 0;
    const uint32_t controller = formTag(record, ar::kController).toUInt32();
    const JxVariant min = formTag(record, ar::kMin), max = formTag(record, ar::kMax);
    const uint32_t kind = formTag(record, ar::kKind).toUInt32();
    const int32_t flowSlot = int32_t(formTag(record, ar::kFlowSlot).toUInt32());

    JxString key, block, param;
    if (kind == 0) {
        const JxVariant& refTree = formTag(record, ar::kParamRef);
        if (refTree.type() != JxVariant::kDictionary) return kFormBadFrame;
        DeviceParamRef ref;
        ref.read(refTree);
        if (!resolveParamRef(info, flowSlot, &ref, block, param)) return kFormBadPosition;
        key = dspKey(block, &param);
    } else if (kind == 2) {
        if (!resolveParamRef(info, flowSlot, nullptr, block, param)) return kFormBadPosition;
        key = dspKey(block);
    } else if (kind != 1) {
        return -4;
    }

    // Each slot names one assignment: a repeated slot would overwrite the key
    // the snapshots refer to and could run the 64-entry table over.
    JxKasmoPreset::AssignSlotTable& t = p_.assignSlotTable();
    // Two tests are needed, as neither covers every kind. A block's slot is not in controllerSlots
    // and shows only by its key, while a record of kind 1 leaves its key empty and shows only in
    // controllerSlots.
    bool taken = !t.assignSlotKeys[slot].isEmpty();
    for (uint32_t i = 0; i < t.controllerSlotCount && i < kSlots; ++i) taken = taken || t.controllerSlots[i] == int32_t(slot);
    if (taken) return -4;
    const bool listed = kind != 2;
    // Tested before the key is written, so an entry refused for lack of room leaves both tables as
    // they were.
    if (listed && t.controllerSlotCount >= kSlots) return -4;

    t.assignSlotKeys[slot] = key;
    const TableAttributes& a = tableAttributes();
    if (kind == 2) {
        // For another controller no attributes are stored, but the slot keeps its key and counts
        // as taken.
        if (controller == 1 || controller == 2) {
            KeyStore store(p_, "footswitch", key);
            store(a.fsIndex, JxVariant(uint32_t(controller + 13)));
            store(a.position, JxVariant(formTag(record, ar::kPosition).toUInt8()));
            store(a.wait, JxVariant(formTag(record, ar::kWait).toUInt16()));
            store(a.overthresh, JxVariant(formTag(record, ar::kOverThresh).toBool()));
        }
        return 0;
    }
    // The list follows the order of reading and not the slot numbers: entries for slots 5 and then
    // 2 leave it as 5, 2.
    t.controllerSlots[t.controllerSlotCount++] = int32_t(slot);
    KeyStore store(p_, "controller", key);
    store(a.controller, JxVariant(controller));
    // The limits are stored as they arrived. Conversion to the parameter's value type happens on
    // the way out, in writeAssignmentList.
    store(a.min, min);
    store(a.max, max);
    return 0;
}

int32_t KasmoPresetForm::readFootswitchSettingsSection(const KasmoDeviceInfo& info, const JxVariant& tree) {
    if (tree.type() != JxVariant::kDictionary) return 0;
    const uint32_t pedalState = formTag(tree, formtag::footswitches::kPedalState).toUInt32();
    setGlobalChecked(p_, formKeys().pedalState, JxVariant(pedalState));
    const JxVariant& lists = formTag(tree, formtag::footswitches::kSwitchLists);
    for (uint32_t i = 0; lists.type() == JxVariant::kArray && i < lists.count(); ++i) {
        const JxVariant& list = lists.at(i);
        if (list.type() != JxVariant::kArray) continue;
        // The entry at place 0 is the primary one, matching the order in which the writer puts
        // them. Null entries are counted as well, so a list that starts with null marks none as
        // primary.
        for (uint32_t j = 0; j < list.count(); ++j)
            if (!list.at(j).isNull()) readFootswitchSettingsEntry(info, list.at(j), i, j == 0);
    }
    return 0;
}

int32_t KasmoPresetForm::readFootswitchSettingsEntry(const KasmoDeviceInfo& info, const JxVariant& entry,
                                                     uint32_t index, bool first) {
    if (entry.type() != JxVariant::kDictionary) return kFormBadFlow;
    namespace ft = formtag::footswitchTarget;
    const JxVariant& target = formTag(entry, formtag::footswitchEntry::kTarget);
    if (target.isNull()) return 0;
    const uint32_t kind = formTag(target, ft::kKind).toUInt32();
    const int32_t flowSlot = int32_t(formTag(target, ft::kFlowSlot).toUInt32());
    JxString block, param;
    if (kind == 1) {
        if (!resolveParamRef(info, flowSlot, nullptr, block, param)) return kFormBadPosition;
        const JxString prefix = dspKey(block);
        KeyStore store(p_, "footswitch", prefix);
        // The index counts lists from 0, so list 0 belongs to footswitch 1.
        store(tableAttributes().fsIndex, JxVariant(uint32_t(index + 1)));
        storeFootswitchAttributes(store, entry);
        // The other entries get no such attribute, and the writer takes a missing one as not
        // primary.
        if (first) store(tableAttributes().fsPrimary, JxVariant(true));
        return 0;
    }
    // A parameter's settings go to the controller table and a block's to the footswitch table. No
    // controller number is stored here, since that comes with the parameter's record in section 4.
    if (kind == 2) {
        const JxVariant& refTree = formTag(target, ft::kParamRef);
        if (refTree.type() != JxVariant::kDictionary) return kFormBadFrame;
        DeviceParamRef ref;
        ref.read(refTree);
        if (!resolveParamRef(info, flowSlot, &ref, block, param)) return kFormBadPosition;
        const JxString prefix = dspKey(block, &param);
        KeyStore store(p_, "controller", prefix);
        storeFootswitchAttributes(store, entry);
        if (first) store(tableAttributes().fsPrimary, JxVariant(true));
    }
    // Other kinds, 4 among them, end here too: nothing is stored and no error is given.
    return 0;
}
