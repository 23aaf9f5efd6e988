// Section 10: the four snapshots.

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "FormBlocks.h"
#include "FormKeys.h"
#include "FormPacker.h"
#include "FormTags.h"
#include "SnapshotControllerValues.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackCursor.h"
#include "devicepreset/KasmoFormStatus.h"
#include "devicepreset/DeviceFormTables.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/presets/JxNestedValue.h"

namespace {

bool isPresent(const JxVariant& v) { return !v.isNull(); }

// Every snapshot carries the same table: packed once.
const JxBuffer& snapshotDefaultTable() {
    static const JxBuffer packed = [] {
        JxVariant table;
        writeSnapshotDefaultTable(table);
        JxBuffer bytes;
        writeMsgPack(table, bytes, 0);
        return bytes;
    }();
    return packed;
}

// The value of the parameter addParam appended last, which it gives no way to.
JxVariant& lastValue(JxEdLibParamGroup& group) {
    return const_cast<JxVariant&>(group.paramAt(group.count() - 1)->value);
}

// The first five parameters every snapshot group takes, in the order they
// are stored, with null values: a new group takes their keys at once.
const JxEdLibParamGroup& snapshotStart() {
    static const JxEdLibParamGroup start = [] {
        const FormKeys& k = formKeys();
        JxEdLibParamGroup g(6);
        g.reserve(5);
        for (const JxVariant* key : {&k.valid, &k.name, &k.tempo, &k.pedalState, &k.ledColor}) g.addParam(*key, JxVariant());
        return g;
    }();
    return start;
}

// Groups of one parameter, made once, that a group takes a new key from by
// addParams, as addParam would add it but with the key hashed and looked
// over already: "controllers" and "blocks" holding an empty dictionary, the
// snapshot bypass a null.
struct OneKeyGroups {
    JxEdLibParamGroup controllers{6}, blocks{6}, noSnapshotBypass{6};
    OneKeyGroups() {
        const FormKeys& k = formKeys();
        JxVariant empty;
        empty.makeDictionary();
        controllers.addParam(k.controllers, empty);
        blocks.addParam(k.blocks, empty);
        noSnapshotBypass.addParam(k.noSnapshotBypass, JxVariant());
    }
};

const OneKeyGroups& oneKeyGroups() {
    static const OneKeyGroups groups;
    return groups;
}

// addParam of the one group's key and value: true when group did not hold the key.
bool addFrom(JxEdLibParamGroup& group, const JxEdLibParamGroup& one) {
    const uint32_t before = group.count();
    group.addParams(one);
    return group.count() > before;
}

// n for a key "block0" to "block9" (the text of formKeys().block[n]), else -1.
int32_t blockNumber(const JxVariant& key) {
    const JxString* text = key.asString();
    const char* c = text ? text->cString() : nullptr;
    if (!c || text->byteLength() != 6 || std::memcmp(c, "block", 5) != 0 || c[5] < '0' || c[5] > '9') return -1;
    return c[5] - '0';
}

// The blocks' own switches and flow slots, read once for every snapshot.
struct BlockSwitches {
    bool has[10] = {};
    const JxVariant* enabled[10] = {};   // null without a switch
    const JxVariant* position[10] = {};  // null without a position
    uint32_t slot[10] = {};

    explicit BlockSwitches(const FormBlocks& blocks) {
        for (uint32_t n = 0; n < 10; ++n) {
            if (!blocks.group[n]) continue;
            has[n] = true;
            enabled[n] = blocks.values[n].enabled;
            position[n] = blocks.values[n].position;
            slot[n] = (position[n] ? position[n]->toUInt32() : 0) + 1;
        }
    }

    // Each flow slot's switch in a snapshot (input, output and slots without
    // a block on): the snapshot's own state of a block, else the block's.
    // states: the snapshot's group, null when it has none.
    void inSnapshot(const JxEdLibParamGroup* states, bool (&on)[12]) const {
        for (bool& b : on) b = true;
        // A version-6 group holds every block's state in one dictionary, found once.
        const FormKeys& k = formKeys();
        const bool nested = states && states->version() == 6;
        const JxVariantDictionary* dsp = nullptr;
        if (nested) {
            const JxVariant* blocks = states->findParamValue(k.blocks);
            const JxVariantDictionary* top = blocks ? blocks->asDictionary() : nullptr;
            auto it = top ? top->find(k.dsp0) : JxVariantDictionary::ConstIterator();
            if (top && !it.atEnd()) dsp = it.value().asDictionary();
        }
        // The dictionary's blocks in one walk rather than a search each.
        const JxVariant* dspState[10] = {};
        for (auto it = dsp ? dsp->begin() : JxVariantDictionary::ConstIterator(); dsp && !it.atEnd(); it.next()) {
            const int32_t n = blockNumber(it.key());
            if (n >= 0) dspState[n] = &it.value();
        }
        for (uint32_t n = 0; n < 10; ++n) {
            if (!has[n]) continue;
            const JxVariant* state = nullptr;
            if (dsp) {
                state = dspState[n];
            } else if (states && !nested) {
                state = findBlockState(*states, n);
            }
            if (!state) state = enabled[n];
            if (!state || state->isNull()) continue;
            if (slot[n] >= 1 && slot[n] <= 10) on[slot[n]] = state->toBool();
        }
    }
};

// A slot's key taken apart once per read, for the two values each snapshot
// stores under it: controllers.<key>.@fs_enabled and controllers.<key>.@value.
struct ControllerPath {
    static constexpr uint32_t kMaxParts = 8;
    JxString key;                // the slot's key
    JxVariant parts[kMaxParts];  // the key's components
    uint32_t count = 0;
    bool direct = false;         // every component plain text: stored by a walk

    explicit ControllerPath(const JxString& slotKey) : key(slotKey) {
        // An empty or decimal component (an array index) goes the group's way.
        const char* text = key.cString();
        const char* end = text + key.byteLength();
        direct = true;
        for (const char* p = text; direct; ++p) {
            const char* dot = static_cast<const char*>(std::memchr(p, '.', size_t(end - p)));
            const char* stop = dot ? dot : end;
            uint64_t index;
            JxString part;
            if (stop == p || count == kMaxParts || !part.assignBytes(p, int32_t(stop - p)) ||
                nestedPathIndex(part, index)) {
                direct = false;
                break;
            }
            parts[count++] = JxVariant(part);
            if (!dot) break;
            p = dot;
        }
    }

    // The dotted key of an attribute, for the group's own store: made only
    // where the walk cannot store.
    JxVariant dottedKey(const char* attribute) const {
        return JxVariant(JxString::formatted("controllers.%s.%s", key.cString(), attribute));
    }

    // Stores value under the attribute as the group's path store does, in a
    // version-6 group whose "controllers" holds a dictionary or is missing
    // (then made, as the path store makes it for a value it accepts). Gives
    // the key's dictionary, which took the attribute; null, nothing changed,
    // when the way meets a value that is no dictionary.
    JxVariantDictionary* store(JxEdLibParamGroup& group, const JxVariant& attribute, const JxVariant& value) const {
        if (!direct || group.version() != 6) return nullptr;
        const JxVariant& controllers = formKeys().controllers;
        JxVariant* top = group.findParamValue(controllers);
        if (!top) {
            if (!group.accepts(value)) return nullptr;
            if (!addFrom(group, oneKeyGroups().controllers)) return nullptr;
            top = &lastValue(group);
        }
        JxVariantDictionary* dict = dictionaryAlong(top->asDictionary(), parts, count);
        if (!dict) return nullptr;
        putAttribute(*dict, attribute, value);
        return dict;
    }
};

}  // namespace

int32_t KasmoPresetForm::writeSnapshotsSection(JxBuffer& out) const {
    FormPacker pk(out);
    const int32_t status = writeSnapshotsSection(pk);
    return pk.finish() ? status : kFormPackFailed;
}

int32_t KasmoPresetForm::writeSnapshotsSection(FormPacker& pk) const {
    return writeSnapshotsSection(pk, FormBlocks(p_));
}

int32_t KasmoPresetForm::writeSnapshotsSection(FormPacker& pk, const FormBlocks& blocks) const {
    const FormKeys& k = formKeys();
    JxVariant current;
    p_.getParamValue(-1, k.global, k.currentSnapshot, current);

    // Each snapshot's group, looked up once for its values, its block states
    // and its controller values. None of its keys is a path: values are read in place.
    const JxEdLibParamGroup* snapshotGroups[JxKasmoPreset::kSnapshotCount];
    for (uint32_t i = 0; i < JxKasmoPreset::kSnapshotCount; ++i) snapshotGroups[i] = p_.findGroup(-1, k.snapshot[i]);

    // Tag 8 counts what the snapshots hold but goes before them: their values are gathered first.
    uint32_t counters[JxKasmoPreset::kAssignSlotCount] = {};
    SnapshotControllerValues controllerValues;
    writeSnapshotControllerValues(controllerValues, counters, snapshotGroups);
    const BlockSwitches switches(blocks);

    bool bypass[12];
    for (bool& b : bypass) b = true;
    for (auto it = p_.groupsAt(0).begin(); !it.atEnd(); it.next()) {
        // Looked up by its text, as a name: a key of another kind reads as "".
        // A text key names the group in hand; its values are read in place.
        JxVariant text;
        const JxVariant& nameKey = it.key().asString() ? it.key() : (text = JxVariant(it.key().toString()));
        const JxEdLibParamGroup* g = it.key().asString() ? it.value() : p_.findGroup(0, nameKey);
        if (!g) continue;
        // A block's switch and position were found for the snapshots already.
        const int32_t n = it.key().asString() ? blockNumber(it.key()) : -1;
        const bool known = n >= 0 && switches.has[n];
        if (!(known ? switches.enabled[n] : g->findParamValue(k.enabled))) continue;
        const JxString& name = *nameKey.asString();
        const JxVariant* position = known ? switches.position[n] : g->findParamValue(k.position);
        // A block's name ("block0" to "block9") is neither of the two fixed slots'.
        const int32_t slot = n < 0 && name == "input" ? 0 : n < 0 && name == "output" ? 11
                             : position ? int32_t(position->toUInt32() + 1) : -1;
        if (slot < 0 || slot >= 12) continue;
        const JxVariant* noBypass = known ? blocks.values[n].noSnapshotBypass : g->findParamValue(k.noSnapshotBypass);
        bypass[slot] = !(noBypass && noBypass->toBool());
    }

    uint32_t held = 0;
    for (uint32_t c : counters) held += c != 0 ? 1 : 0;
    namespace st = formtag::snapshots;
    namespace sn = formtag::snapshot;
    pk.map(6);
    pk.uintEntry(st::kCurrent, current.isNull() ? 0 : current.toUInt8());
    pk.uintEntry(st::kZero, 0);
    pk.uintEntry(st::kControllerCount, held);
    pk.uintEntry(st::kTwelve, 12);
    pk.tag(st::kList);
    pk.array(JxKasmoPreset::kSnapshotCount);
    for (uint32_t i = 0; i < JxKasmoPreset::kSnapshotCount; ++i) {
        FormPacker& s = pk;
        s.map(8);
        const JxEdLibParamGroup* sg = snapshotGroups[i];
        static const JxVariant kAbsent;
        auto read = [&](const JxVariant& key) -> const JxVariant& {
            const JxVariant* found = sg ? sg->findParamValue(key) : nullptr;
            return found ? *found : kAbsent;
        };

        const JxVariant& valid = read(k.valid);
        s.boolEntry(sn::kValid, isPresent(valid) ? valid.toBool() : true);
        s.tag(sn::kDefaultTable);
        s.packed(snapshotDefaultTable());
        s.tag(sn::kControllerValues);
        controllerValues.pack(s, i);
        bool on[12];
        switches.inSnapshot(sg, on);
        s.tag(sn::kBlockStates);
        s.array(12);
        for (bool b : on) {
            static constexpr uint8_t kPair[2][3] = {{0x92, 0xC2, 0xC2}, {0x92, 0xC2, 0xC3}};   // [false, b]
            s.packed(kPair[b], 3);
        }

        const JxVariant& name = read(k.name);
        s.tag(sn::kName);
        if (isPresent(name)) {
            s.value(name);
        } else {
            char name[24];
            const int n = std::snprintf(name, sizeof name, "SNAPSHOT %u", i + 1);
            s.text(name, uint32_t(n));
        }

        JxVariant tempo = read(k.tempo);
        if (!isPresent(tempo)) tempo = JxVariant(120.0f);
        coerceToValueType(tempo, 1);
        s.valueEntry(sn::kTempo, tempo);

        const JxVariant& pedalState = read(k.pedalState);
        const uint8_t pedal = isPresent(pedalState) ? pedalState.toUInt8() : 2;
        s.uintEntry(sn::kPedalState, pedal < 3 ? pedal : 2);

        const uint8_t led = read(k.ledColor).toUInt8();
        s.uintEntry(sn::kLedColor, led < 12 ? led : 0);
    }
    pk.tag(st::kBypass);
    pk.array(12);
    for (bool b : bypass) pk.boolean(b);
    return 0;
}

// The block on every flow slot, as groupForSlot gives it (the lowest-numbered
// block there), in one pass over the blocks' groups: blocks[s] is its
// number, -1 for none.
static void slotBlocks(JxEdLibParamGroup* const (&groups)[10], int32_t (&blocks)[12]) {
    const FormKeys& k = formKeys();
    for (int32_t& b : blocks) b = -1;
    for (uint32_t n = 0; n < 10; ++n) {
        const JxVariant* position = groups[n] ? groups[n]->findParamValue(k.position) : nullptr;
        if (!position) continue;
        const uint32_t s = position->toUInt32() + 1;
        if (s >= 1 && s <= 10 && blocks[s] < 0) blocks[s] = int32_t(n);
    }
}

namespace {

namespace sn = formtag::snapshot;

// Section 10 as its tree gives it.
class SnapshotTree {
public:
    explicit SnapshotTree(const JxVariant& tree) : tree_(tree), list_(formTag(tree, formtag::snapshots::kList)) {}

    uint32_t current() const { return formTag(tree_, formtag::snapshots::kCurrent).toUInt32(); }
    uint32_t count() const { return list_.type() == JxVariant::kArray ? list_.count() : 0; }
    bool valid(uint32_t i) const { return formTag(list_.at(i), sn::kValid).toBool(); }
    JxString name(uint32_t i) const { return formText(formTag(list_.at(i), sn::kName)); }
    JxVariant tempo(uint32_t i) const {
        const JxVariant& tempo = formTag(list_.at(i), sn::kTempo);
        return tempo.type() == JxVariant::kFloat ? tempo : JxVariant(0.0f);
    }
    int32_t pedalState(uint32_t i) const { return formTag(list_.at(i), sn::kPedalState).toInt32(); }
    int32_t ledColor(uint32_t i) const { return formTag(list_.at(i), sn::kLedColor).toInt32(); }
    // f(fsEnabled, slot, value) for each triple of tag 2.
    template <class F>
    void eachValue(uint32_t i, F&& f) const {
        const JxVariant& values = formTag(list_.at(i), sn::kControllerValues);
        for (uint32_t c = 0; values.type() == JxVariant::kArray && c < values.count(); ++c) {
            const JxVariant& triple = values.at(c);
            if (triple.type() != JxVariant::kArray || triple.count() != 3) continue;
            f(triple.at(0), triple.at(1).toUInt8(), triple.at(2));
        }
    }
    // f(flowSlot, on) for each pair of tag 3.
    template <class F>
    void eachState(uint32_t i, F&& f) const {
        const JxVariant& states = formTag(list_.at(i), sn::kBlockStates);
        for (uint32_t s = 0; states.type() == JxVariant::kArray && s < states.count(); ++s) {
            const JxVariant& b = states.at(s);
            if (b.type() == JxVariant::kArray && b.count() == 2) f(s, b.at(1).toBool());
        }
    }
    // f(flowSlot, bypassed) for the first twelve entries of tag 13.
    template <class F>
    void eachBypass(F&& f) const {
        const JxVariant& bypass = formTag(tree_, formtag::snapshots::kBypass);
        for (uint32_t s = 0; bypass.type() == JxVariant::kArray && s < bypass.count() && s < 12; ++s)
            f(s, bypass.at(s).toBool());
    }

private:
    const JxVariant& tree_;
    const JxVariant& list_;
};

// Section 10 taken from its bytes as the tree above gives it: values as
// the tree reader makes them, the last of a repeated tag, absent tags null.
// read() refuses whatever it would not take exactly so: keys that are no
// tag, more than eight snapshots, a container where a value is converted.
class SnapshotBytes {
public:
    explicit SnapshotBytes(const JxKasmoPreset::AssignSlotTable& slots) : slots_(slots) {}

    bool read(const uint8_t* data, uint32_t length) {
        JxMsgPackCursor c(data, length);
        return read(c);
    }

    // The section where c stands; c is left after it.
    bool read(JxMsgPackCursor& c) {
        return eachTag(c, [&](uint64_t tag) {
            switch (tag) {
                case formtag::snapshots::kCurrent: return scalarAt(c, current_);
                case formtag::snapshots::kList: return readList(c);
                case formtag::snapshots::kBypass: return readBypass(c);
                default: return c.skip(1);
            }
        });
    }

    uint32_t current() const { return current_.toUInt32(); }
    uint32_t count() const { return count_; }
    bool valid(uint32_t i) const { return entries_[i].valid.toBool(); }
    JxString name(uint32_t i) const { return entries_[i].name; }
    JxVariant tempo(uint32_t i) const { return entries_[i].tempo; }
    int32_t pedalState(uint32_t i) const { return entries_[i].pedalState.toInt32(); }
    int32_t ledColor(uint32_t i) const { return entries_[i].ledColor.toInt32(); }
    template <class F>
    void eachValue(uint32_t i, F&& f) const {
        for (uint32_t v = entries_[i].firstValue; v < entries_[i].endValue; ++v)
            f(values_[v].fsEnabled, values_[v].slot, values_[v].value);
    }
    template <class F>
    void eachState(uint32_t i, F&& f) const {
        for (uint32_t s = 0; s < 12; ++s)
            if (entries_[i].hasState >> s & 1) f(s, (entries_[i].stateOn >> s & 1) != 0);
    }
    template <class F>
    void eachBypass(F&& f) const {
        for (uint32_t s = 0; s < bypassCount_; ++s) f(s, (bypassOn_ >> s & 1) != 0);
    }

private:
    static constexpr uint32_t kMaxSnapshots = 8;

    struct FreeEntries {
        uint8_t bytes[4 * JxKasmoPreset::kAssignSlotCount];
        FreeEntries() {
            for (uint32_t i = 0; i < JxKasmoPreset::kAssignSlotCount; ++i) {
                bytes[4 * i] = 0x93;
                bytes[4 * i + 1] = 0xC2;
                bytes[4 * i + 2] = 0x40;
                bytes[4 * i + 3] = 0xC0;
            }
        }
    };

    // A triple whose slot has a key; the others are never stored.
    struct Value {
        JxVariant fsEnabled;
        uint8_t slot;
        JxVariant value;
    };
    struct Entry {
        JxVariant valid, pedalState, ledColor;   // null when absent
        JxString name;
        JxVariant tempo{0.0f};
        uint32_t firstValue = 0, endValue = 0;   // its triples in values_
        uint16_t hasState = 0, stateOn = 0;      // bit s: flow slot s's pair and its switch
    };

    // Calls f(tag) for each entry of a map with tag keys; f reads the value.
    template <class F>
    static bool eachTag(JxMsgPackCursor& c, F&& f) {
        uint32_t n;
        if (!c.mapHeader(n)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t key;
            if (!c.tagKey(key) || !f(key)) return false;
        }
        return true;
    }

    // A value as the tree reader makes it; integers, flags and floats without its decoder.
    // False for a container.
    static bool scalarAt(JxMsgPackCursor& c, JxVariant& out) {
        int64_t v;
        bool b;
        float f;
        if (c.integer(v)) out = v >= 0 ? JxVariant(uint64_t(v)) : JxVariant(v);
        else if (c.boolean(b)) out = JxVariant(b);
        else if (c.real(f)) out = JxVariant(f);   // as the decoder narrows it
        else return c.scalar(out);
        return true;
    }

    // A flag as toBool gives it from what the tree holds; false for a container.
    static bool flagAt(JxMsgPackCursor& c, bool& on) {
        if (c.boolean(on)) return true;
        JxVariant v;
        if (!scalarAt(c, v)) return false;
        on = v.toBool();
        return true;
    }

    // Tag 10 (under the section map): no snapshots unless it is an array.
    bool readList(JxMsgPackCursor& c) {
        count_ = 0;
        values_.clear();
        uint32_t n;
        if (!c.arrayHeader(n)) return c.skip(1);
        if (n > kMaxSnapshots) return false;
        for (uint32_t i = 0; i < n; ++i) {
            Entry& e = entries_[i] = Entry();
            e.firstValue = e.endValue = uint32_t(values_.size());
            uint32_t tags;
            if (!c.mapHeader(tags)) {   // no map: every tag absent
                if (!c.skip(2)) return false;
                continue;
            }
            for (uint32_t t = 0; t < tags; ++t) {
                uint64_t tag;
                if (!c.tagKey(tag) || !readTag(c, e, tag)) return false;
            }
        }
        count_ = n;
        return true;
    }

    // A snapshot's value under tag, three containers deep.
    bool readTag(JxMsgPackCursor& c, Entry& e, uint64_t tag) {
        switch (tag) {
            case sn::kValid: return scalarAt(c, e.valid);
            case sn::kPedalState: return scalarAt(c, e.pedalState);
            case sn::kLedColor: return scalarAt(c, e.ledColor);
            case sn::kName: {
                const uint8_t* bytes;
                uint32_t size;
                e.name = JxString();
                if (!c.raw(bytes, size)) return c.skip(3);   // no raw: no text
                // As bufferToString makes it: an empty raw leaves the text untouched.
                if (size) e.name.assignBytes(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(size));
                return true;
            }
            case sn::kTempo: {
                JxVariant tempo;
                float f;
                if (c.real(f)) e.tempo = JxVariant(f);
                else if (c.scalar(tempo)) e.tempo = tempo.type() == JxVariant::kFloat ? tempo : JxVariant(0.0f);
                else if (c.skip(3)) e.tempo = JxVariant(0.0f);
                else return false;
                return true;
            }
            case sn::kDefaultTable: {
                // The fixed table, mostly sent back as it was written.
                const JxBuffer& table = snapshotDefaultTable();
                return (table.length() && c.literal(table.data(), table.length())) || c.skip(3);
            }
            case sn::kControllerValues: return readValues(c, e);
            case sn::kBlockStates: return readStates(c, e);
            default: return c.skip(3);
        }
    }

    bool readValues(JxMsgPackCursor& c, Entry& e) {
        values_.resize(e.firstValue);
        e.endValue = e.firstValue;
        uint32_t n;
        if (!c.arrayHeader(n)) return c.skip(3);
        // Free entries as the writer packs them, [false, 64, nil]: slot 64
        // has no key. They run to the end of the list, taken at once.
        static const FreeEntries free;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t rest = n - i;
            if (rest <= JxKasmoPreset::kAssignSlotCount && c.literal(free.bytes, 4 * rest)) break;
            if (c.literal(free.bytes, 4)) continue;
            const JxMsgPackCursor triple = c;
            uint32_t three;
            if (!c.arrayHeader(three) || three != 3) {
                c = triple;
                if (!c.skip(4)) return false;
                continue;
            }
            JxMsgPackCursor fsEnabled = c;
            JxVariant slot;
            if (!c.skip(5) || !scalarAt(c, slot)) return false;
            const uint8_t s = slot.toUInt8();
            if (s >= JxKasmoPreset::kAssignSlotCount || slots_.assignSlotKeys[s].isEmpty()) {
                if (!c.skip(5)) return false;
                continue;
            }
            Value& v = values_.emplace_back();
            v.slot = s;
            if (!scalarAt(fsEnabled, v.fsEnabled) || !scalarAt(c, v.value)) return false;
        }
        e.endValue = uint32_t(values_.size());
        return true;
    }

    bool readStates(JxMsgPackCursor& c, Entry& e) {
        e.hasState = e.stateOn = 0;
        // Twelve pairs of flags, as the writer packs them, are read off the
        // bytes the cursor stands at; they read so the cursor's way too.
        const uint8_t* q = c.at();
        if (c.left() >= 37 && q[0] == 0x9C) {
            bool pairs = true;
            for (uint32_t s = 0; s < 12 && pairs; ++s) {
                const uint8_t* pair = q + 1 + 3 * s;
                pairs = pair[0] == 0x92 && (pair[1] & 0xFE) == 0xC2 && (pair[2] & 0xFE) == 0xC2;
            }
            if (pairs && c.literal(q, 37)) {
                for (uint32_t s = 1; s < 11; ++s) {
                    e.hasState = uint16_t(e.hasState | 1u << s);
                    if (q[3 + 3 * s] == 0xC3) e.stateOn = uint16_t(e.stateOn | 1u << s);
                }
                return true;
            }
        }
        uint32_t n;
        if (!c.arrayHeader(n)) return c.skip(3);
        for (uint32_t s = 0; s < n; ++s) {
            const JxMsgPackCursor pair = c;
            uint32_t two;
            if (!c.arrayHeader(two) || two != 2) {
                c = pair;
                if (!c.skip(4)) return false;
                continue;
            }
            if (!c.skip(5)) return false;
            // Input, output and slots past them hold no block: not looked at.
            if (s == 0 || s >= 11) {
                if (!c.skip(5)) return false;
                continue;
            }
            bool on;
            if (!flagAt(c, on)) return false;
            e.hasState = uint16_t(e.hasState | 1u << s);
            if (on) e.stateOn = uint16_t(e.stateOn | 1u << s);
        }
        return true;
    }

    bool readBypass(JxMsgPackCursor& c) {
        bypassCount_ = 0;
        bypassOn_ = 0;
        uint32_t n;
        if (!c.arrayHeader(n)) return c.skip(1);
        for (uint32_t s = 0; s < n; ++s) {
            if (s >= 12) {
                if (!c.skip(2)) return false;
                continue;
            }
            bool on;
            if (!flagAt(c, on)) return false;
            if (on) bypassOn_ = uint16_t(bypassOn_ | 1u << s);
        }
        bypassCount_ = n < 12 ? n : 12;
        return true;
    }

    const JxKasmoPreset::AssignSlotTable& slots_;
    JxVariant current_;
    uint32_t count_ = 0;
    Entry entries_[kMaxSnapshots];
    std::vector<Value> values_;
    uint32_t bypassCount_ = 0;
    uint16_t bypassOn_ = 0;
};

// Stores what a section holds, read either way, in the same calls in the
// same order.
template <class Section>
void storeSnapshots(JxKasmoPreset& p, const Section& section) {
    const FormKeys& k = formKeys();
    // Only snapshot groups and block switches change below: the blocks' groups stay.
    JxEdLibParamGroup* blockGroups[10];
    findBlockGroups(p, blockGroups);
    int32_t blocks[12];
    slotBlocks(blockGroups, blocks);
    p.setParamValue(-1, k.global, k.currentSnapshot, JxVariant(section.current()), true);
    const JxKasmoPreset::AssignSlotTable& slots = p.assignSlotTable();

    const uint32_t count = section.count();
    // Each slot's keys, made at its first value and shared by every snapshot.
    std::unique_ptr<ControllerPath> paths[JxKasmoPreset::kAssignSlotCount];
    for (uint32_t i = 0; i < count; ++i) {
        JxVariant named;
        const JxVariant& g = i < 8 ? k.snapshot[i] : (named = JxVariant(formSnapshotName(i)));
        JxEdLibParamGroup& sg = p.groupForWriting(-1, g);
        JxVariant values[5] = {JxVariant(section.valid(i)), JxVariant(section.name(i)), section.tempo(i),
                               JxVariant(section.pedalState(i)), JxVariant(section.ledColor(i))};
        if (p.isModified() && sg.count() == 0 && sg.version() == 6) {
            // A new group, in a preset that compares no old values: the
            // stores would append the five in order; their values go in place.
            sg.addParams(snapshotStart());
            for (uint32_t v = 0; v < 5; ++v)
                const_cast<JxVariant&>(sg.paramAt(v)->value) = static_cast<JxVariant&&>(values[v]);
        } else {
            p.setParamValue(sg, k.valid, values[0], true);
            p.setParamValue(sg, k.name, values[1], true);
            p.setParamValue(sg, k.tempo, values[2], true);
            p.setParamValue(sg, k.pedalState, values[3], true);
            p.setParamValue(sg, k.ledColor, values[4], true);
        }

        section.eachValue(i, [&](const JxVariant& fsEnabled, uint8_t slot, const JxVariant& value) {
            if (slot >= JxKasmoPreset::kAssignSlotCount || slots.assignSlotKeys[slot].isEmpty()) return;
            if (!paths[slot]) paths[slot] = std::make_unique<ControllerPath>(slots.assignSlotKeys[slot]);
            const ControllerPath& path = *paths[slot];
            // The walk needs a preset marked modified: no old value to compare.
            const bool walk = p.isModified();
            JxVariantDictionary* dict = walk ? path.store(sg, k.fsEnabled, fsEnabled) : nullptr;
            if (!dict) p.setParamValue(sg, path.dottedKey("@fs_enabled"), fsEnabled, true);
            // The second walk would end at the dictionary the first one reached.
            if (dict) putAttribute(*dict, k.value, value);
            else if (!walk || !path.store(sg, k.value, value)) p.setParamValue(sg, path.dottedKey("@value"), value, true);
        });
        uint32_t stateCount = 0;
        uint32_t stateBlock[10];
        bool stateOn[10];
        section.eachState(i, [&](uint32_t s, bool on) {
            if (s == 0 || s >= 11 || blocks[s] < 0) return;   // input, output, no block
            stateBlock[stateCount] = uint32_t(blocks[s]);
            stateOn[stateCount++] = on;
        });
        // A group without block states takes them as one new parameter
        // blocks: {dsp0: {blockN: on}}, as storing them one by one makes it.
        if (stateCount && p.isModified() && sg.version() == 6 && !sg.findParamValue(k.blocks)) {
            if (addFrom(sg, oneKeyGroups().blocks)) {
                // dsp0 goes into the stored dictionary as made, not copied in with it.
                JxVariantDictionary& blockStates = *lastValue(sg).asDictionary();
                JxVariant dsp0;
                dsp0.makeDictionary();
                JxVariantDictionary::Node* dspNode = blockStates.makeNode(JxVariant(k.dsp0), static_cast<JxVariant&&>(dsp0));
                blockStates.appendNode(dspNode, nullptr);
                JxVariantDictionary& dsp = *dspNode->value.asDictionary();
                // "block0" to "block9" order as their numbers do: appended in
                // that order, each after the last, with no search.
                int8_t on[10];
                for (int8_t& b : on) b = -1;
                for (uint32_t j = 0; j < stateCount; ++j) on[stateBlock[j]] = stateOn[j] ? 1 : 0;
                dsp.reserveNodes(stateCount);
                JxVariantDictionary::Node* last = nullptr;
                for (uint32_t n = 0; n < 10; ++n) {
                    if (on[n] < 0) continue;
                    JxVariantDictionary::Node* node = dsp.makeNode(JxVariant(k.block[n]), JxVariant(on[n] == 1));
                    dsp.appendNode(node, last);
                    last = node;
                }
                continue;
            }
        }
        for (uint32_t j = 0; j < stateCount; ++j) storeBlockState(p, sg, stateBlock[j], stateOn[j]);
    }
    section.eachBypass([&](uint32_t s, bool on) {
        JxEdLibParamGroup* g = s == 0    ? p.findGroup(0, k.input)
                               : s == 11 ? p.findGroup(0, k.output)
                               : blocks[s] >= 0 ? blockGroups[blocks[s]] : nullptr;
        // "@enabled" is no path: found in place rather than copied out.
        if (!g || !g->findParamValue(k.enabled)) return;
        // A preset marked modified stores without comparing: a key not there
        // yet is added as the store would add it, without looking first.
        if (p.isModified() && addFrom(*g, oneKeyGroups().noSnapshotBypass)) lastValue(*g) = JxVariant(!on);
        else p.setParamValue(*g, k.noSnapshotBypass, JxVariant(!on), true);
    });
}

}  // namespace

int32_t KasmoPresetForm::readSnapshotsSection(const JxVariant& tree) {
    storeSnapshots(p_, SnapshotTree(tree));
    return 0;
}

bool KasmoPresetForm::readSnapshotsAt(JxMsgPackCursor& c) {
    SnapshotBytes section(p_.assignSlotTable());
    if (!section.read(c)) return false;
    storeSnapshots(p_, section);
    return true;
}

int32_t KasmoPresetForm::readSnapshotsSection(const uint8_t* data, uint32_t length) {
    if (data) {
        SnapshotBytes section(p_.assignSlotTable());
        if (section.read(data, length)) {
            storeSnapshots(p_, section);
            return 0;
        }
    }
    JxVariant tree;
    if (data && readMsgPack(data, length, tree, false) == 0) tree = JxVariant();
    return readSnapshotsSection(tree);
}
