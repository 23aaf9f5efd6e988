// The "footswitch" and "controller" assignment tables as a whole.

#include "FormKeys.h"
#include "PresetKeys.h"
#include "devicepreset/JxKasmoPreset.h"

namespace {

// Footswitch index f used as a parameter controller is controller f + 2.
constexpr uint32_t kControllerOffset = 2;

// The member of a dictionary value; null when value is no dictionary or lacks it.
const JxVariant* member(const JxVariant& value, const JxVariant& key) {
    const JxVariantDictionary* dict = value.asDictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    // The pointer leads into the dictionary itself, so it is used at once and not kept across a
    // change to the table.
    return it.atEnd() ? nullptr : &it.value();
}

JxString joinKey(const char* a, const JxString& b) { return JxString(a) + "." + b; }
JxString joinKey(const JxString& a, const JxString& b) { return a + "." + b; }

// The "dsp0" (or "global") value of a table: a dictionary or null. Read in
// place rather than copied; every caller only reads while it walks the value.
const JxVariant& tableLevel(const JxKasmoPreset& preset, const JxVariant& table, const JxVariant& level) {
    // The static null value lets a reference be returned when the table or level is absent.
    // forEachEntry visits nothing for it, so a missing table behaves like an empty one.
    static const JxVariant kNone;
    const JxEdLibParamGroup* group = preset.findGroup(-1, table);
    const JxVariant* value = group ? group->findParamValue(level) : nullptr;
    return value && value->asDictionary() ? *value : kNone;
}

template <class Visit>
void forEachEntry(const JxVariant& dictValue, Visit visit) {
    // A value that is no dictionary gives no visits and no error, which is why callers can pass
    // the result of a failed lookup straight in.
    const JxVariantDictionary* dict = dictValue.asDictionary();
    if (!dict) return;
    for (auto it = dict->begin(); !it.atEnd(); it.next()) visit(it.key(), it.value());
}

// Every (block, parameter, attributes) of the "controller" table's "dsp0".
template <class Visit>
void forEachBlockController(const JxKasmoPreset& preset, Visit visit) {
    // The outer walk yields blocks and the inner one their parameters. A block whose value is not
    // a dictionary contributes nothing.
    forEachEntry(tableLevel(preset, formKeys().controller, formKeys().dsp0),
                 [&](const JxVariant& block, const JxVariant& params) {
                     forEachEntry(params, [&](const JxVariant& param, const JxVariant& attrs) {
                         visit(block, param, attrs);
                     });
                 });
}

void appendKey(JxKasmoPreset::AssignmentMap& map, uint32_t number, const JxString& key) {
    // Keys that share a number collect in one list, in the order of the walk. A failed append
    // throws, so no caller goes on with a list that lacks an entry.
    if (!map.getOrCreate(number).append(key)) throw kJxExceptionNoMemory;
}

}  // namespace

// Inverts the table from block to switch into switch to blocks: "block3" with index 2 becomes
// entry 2 holding "dsp0.block3".
void JxKasmoPreset::buildFootswitchMap(AssignmentMap& map) const {
    map.clear();
    forEachEntry(tableLevel(*this, formKeys().footswitch, formKeys().dsp0),
                 [&](const JxVariant& block, const JxVariant& attrs) {
                     // A block entry without an index, such as one that holds just a label,
                     // belongs to no switch and is left out.
                     if (const JxVariant* index = member(attrs, kFsIndexKey))
                         appendKey(map, index->toUInt32(), joinKey("dsp0", block.toString()));
                 });
}

// Adds the keys of one level to the map without clearing it. Global keys have two parts,
// "global.param", while dsp0 keys have three, "dsp0.block.param". Any other prefix adds nothing.
void JxKasmoPreset::collectControllerKeys(const JxString& prefix, AssignmentMap& map) const {
    if (prefix == "global") {
        forEachEntry(tableLevel(*this, formKeys().controller, formKeys().global),
                     [&](const JxVariant& param, const JxVariant& attrs) {
                         if (const JxVariant* number = member(attrs, kControllerKey))
                             appendKey(map, number->toUInt32(), joinKey("global", param.toString()));
                     });
    } else if (prefix == "dsp0") {
        forEachBlockController(*this, [&](const JxVariant& block, const JxVariant& param,
                                          const JxVariant& attrs) {
            if (const JxVariant* number = member(attrs, kControllerKey))
                appendKey(map, number->toUInt32(),
                          joinKey(joinKey("dsp0", block.toString()), param.toString()));
        });
    }
}

// Relies on the caller for an empty map, unlike buildFootswitchMap, because both collecting calls
// add to what is there. The callers in this file pass a fresh one.
void JxKasmoPreset::buildControllerMap(AssignmentMap& map) const {
    collectControllerKeys("dsp0", map);
    collectControllerKeys("global", map);
}

// Writes one attribute to everything assigned to the switch in the given table. The lookup number
// depends on the table: index 3 finds entry 3 of the footswitch map but entry 5 of the controller
// map. An unknown table name changes nothing.
void JxKasmoPreset::setAssignmentAttribute(const JxString& table, uint32_t index,
                                           const JxString& attribute, const JxVariant& value,
                                           JxArray<JxString>* changed) {
    AssignmentMap map;
    uint32_t number = index;
    if (table == kFootswitchTable) {
        buildFootswitchMap(map);
    } else if (table == kControllerTable) {
        // Only Footswitch 1 to 8 also move parameters.
        if (index < 1 || index > 8) return;
        buildControllerMap(map);
        // Switches 1 to 8 become controllers 3 to 10, the same range the counting methods test
        // for.
        number = index + kControllerOffset;
    } else {
        return;
    }
    auto keys = map.find(number);
    if (keys.atEnd()) return;
    // The list belongs to the local map, built before the loop, so removing and setting parameters
    // below does not disturb the walk.
    const JxArray<JxString>& list = keys.value();
    for (uint32_t i = 0; i < list.count(); ++i) {
        const JxString key = joinKey(list.at(i), attribute);
        JxVariant old;
        // The old value has to be read before the write, or the comparison would see the new one.
        getParamValue(-1, table, key, old);
        // Only keys whose value differs are reported, and only if the caller passed a list. The
        // write below happens in either case.
        if (old.compare(value) != 0 && changed && !changed->append(key)) throw kJxExceptionNoMemory;
        // A null value means that the attribute is to be deleted, not stored as null.
        if (value.isNull())
            removeParam(-1, table, key);
        else
            setParamValue(-1, table, key, value, true);
    }
}

// Leaves one primary assignment per switch: the flag is removed from everything on the switch in
// both tables, then set on the given key. The key comes without the attribute name, which is added
// here.
void JxKasmoPreset::updateFootswitchPrimary(uint32_t switchIndex, const JxString& table,
                                            const JxString& key) {
    // switchIndex counts from 0, the maps from 1: switchIndex 0 looks up switch 1 and, further
    // down, controller 3.
    const uint32_t fs = switchIndex + 1;
    AssignmentMap map;
    buildFootswitchMap(map);
    auto blocks = map.find(fs);
    for (uint32_t i = 0; !blocks.atEnd() && i < blocks.value().count(); ++i)
        removeParam(-1, kFootswitchTable, joinKey(blocks.value().at(i), kFsPrimaryKey));
    // Beyond 8 there is no matching parameter controller, so only the footswitch table is cleared
    // of the flag.
    if (fs >= 1 && fs <= 8) {
        AssignmentMap controllers;
        buildControllerMap(controllers);
        auto params = controllers.find(fs + kControllerOffset);
        for (uint32_t i = 0; !params.atEnd() && i < params.value().count(); ++i)
            removeParam(-1, kControllerTable, joinKey(params.value().at(i), kFsPrimaryKey));
    }
    // Set last, since the key may itself be among those just cleared.
    setParamValue(-1, table, joinKey(key, kFsPrimaryKey), JxVariant(true), true);
}

// Adds block switches and parameter controllers into the same slots, so counts[n] is the total
// load on switch n + 1.
void JxKasmoPreset::countFootswitchAssignments(int32_t counts[9], int32_t& typedBlockSwitch) const {
    for (int i = 0; i < 9; ++i) counts[i] = 0;
    typedBlockSwitch = 0;
    forEachEntry(tableLevel(*this, formKeys().footswitch, formKeys().dsp0),
                 [&](const JxVariant& block, const JxVariant& attrs) {
                     const JxVariant* index = member(attrs, kFsIndexKey);
                     const uint8_t fs = index ? index->toUInt8() : 0;
                     // A missing index was read as 0 and drops out here together with numbers
                     // above 9.
                     if (fs < 1 || fs > 9) return;
                     ++counts[fs - 1];
                     JxVariant type;
                     // If several blocks of type 4 have a switch, the one walked last is reported;
                     // 0 means that none has.
                     if (getParamValue(0, block, kTypeKey, type) && type.toInt32() == 4)
                         typedBlockSwitch = fs;
                 });
    forEachBlockController(*this, [&](const JxVariant&, const JxVariant&, const JxVariant& attrs) {
        const JxVariant* number = member(attrs, kControllerKey);
        const uint8_t c = number ? number->toUInt8() : 0;
        // Controller 5 is switch 3 and goes to counts[2]. The highest slot reached is counts[7],
        // so counts[8] is fed by the footswitch table alone.
        if (c >= 3 && c <= 10) ++counts[c - 3];
    });
}

// Does for one block what countFootswitchAssignments does for the preset. The extra count covers
// each parameter with a controller number, also those whose controller is no switch.
void JxKasmoPreset::countBlockAssignments(const JxString& block, int32_t counts[9],
                                          int32_t& count) const {
    for (int i = 0; i < 9; ++i) counts[i] = 0;
    count = 0;
    const JxString blockKey = joinKey("dsp0", block);
    JxVariant index;
    if (getParamValue(-1, kFootswitchTable, joinKey(blockKey, kFsIndexKey), index)) {
        const uint8_t fs = index.toUInt8();
        if (fs >= 1 && fs <= 9) ++counts[fs - 1];
    }
    JxVariant params;
    // The result needs no check, as forEachEntry ignores a value that is no dictionary.
    getParamValue(-1, kControllerTable, blockKey, params);
    forEachEntry(params, [&](const JxVariant&, const JxVariant& attrs) {
        const JxVariant* number = member(attrs, kControllerKey);
        if (!number) return;
        ++count;
        const uint8_t c = number->toUInt8();
        if (c >= 3 && c <= 10) ++counts[c - 3];
    });
}

bool JxKasmoPreset::hasBlockAssignment(const JxString& block) const {
    const JxString blockKey = joinKey("dsp0", block);
    JxVariant value;
    // Any value stored under the block's key counts, without a look at the switch or controller
    // number in it.
    return getParamValue(-1, kFootswitchTable, blockKey, value) ||
           getParamValue(-1, kControllerTable, blockKey, value);
}

// Totals the used controller slots of the dsp0 level; the "global" entries are not included.
int32_t JxKasmoPreset::countControllerAssignments() const {
    int32_t count = 0;
    forEachBlockController(*this, [&](const JxVariant&, const JxVariant&, const JxVariant& attrs) {
        const JxVariant* number = member(attrs, kControllerKey);
        // Number 0 counts as unassigned here.
        if (number && number->toInt32() != 0) ++count;
    });
    // An expression pedal used as a switch takes a slot as well.
    forEachEntry(tableLevel(*this, formKeys().footswitch, formKeys().dsp0),
                 [&](const JxVariant&, const JxVariant& attrs) {
                     const JxVariant* index = member(attrs, kFsIndexKey);
                     const uint8_t fs = index ? index->toUInt8() : 0;
                     if (fs == 14 || fs == 15) ++count;
                 });
    return count;
}

void JxKasmoPreset::getFootswitchAssignmentKeys(JxArray<JxString>& out) const {
    out.removeAll();
    forEachEntry(tableLevel(*this, formKeys().footswitch, formKeys().dsp0),
                 [&](const JxVariant& block, const JxVariant&) {
                     // The key is built for each block entry, whether or not an index is stored in
                     // it. restoreDspState uses the list to find entries to remove.
                     if (!out.append(joinKey(joinKey("dsp0", block.toString()), kFsIndexKey)))
                         throw kJxExceptionNoMemory;
                 });
}

void JxKasmoPreset::getControllerAssignmentKeys(const JxString& blockFilter,
                                                JxArray<JxString>& out) const {
    out.removeAll();
    forEachBlockController(*this, [&](const JxVariant& block, const JxVariant& param,
                                      const JxVariant&) {
        const JxString name = block.toString();
        // An empty filter lets all blocks through; otherwise the name has to match exactly.
        if (!blockFilter.isEmpty() && blockFilter != name) return;
        if (!out.append(joinKey(joinKey("dsp0", name), param.toString())))
            throw kJxExceptionNoMemory;
    });
}

void JxKasmoPreset::removeBlockControllerAssignments(const JxString& block) {
    // The key ends at the block, so it addresses the entries of all its parameters at once. The
    // snapshots hold controller values of their own, hence the second call.
    removeParam(-1, kControllerTable, joinKey("dsp0", block));
    removeSnapshotControllerBlock(block);
}

// Leaves the controller table alone; clearGroup calls both removals when a block goes away
// entirely.
void JxKasmoPreset::removeBlockFootswitchAssignment(const JxString& block) {
    removeParam(-1, kFootswitchTable, joinKey("dsp0", block));
}
