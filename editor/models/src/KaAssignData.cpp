/*
 * Keeps the preset's switch assignments as a list of records, one for a block's bypass on a
 * footswitch or for a block parameter on a controller, each with the attributes its switch
 * carries. reload builds the list from the librarian's two tables, and the apply methods then
 * follow single settings, given as a dotted key and a value. Writes run the other way: assign,
 * reassign and unassign send an edit to the librarian and leave the list alone, so a record
 * changes once the setting arrives through an apply method or reload. The menu functions offer the
 * switches for a block, using dry runs of those same writes to decide which rows appear.
 */
#include "editor/models/KaAssignData.h"

#include <algorithm>

#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/widgets/XGPopupMenuWidget.h"

namespace {

// The one parameter a footswitch record can have: the AssignObj constructor puts it in whatever
// the caller passed, and paramName shows it as "Bypass".
constexpr const char* kEnabled = "@enabled";

bool isFootswitch1to8(uint8_t index) { return index >= 1 && index <= 8; }

// Controller index of the physical control behind a footswitch index; 0 when none.
uint8_t controllerForFootswitch(uint8_t index) {
    // Controllers number the footswitches from 3, after the two pedals, so footswitch 1 is
    // controller 3 and footswitch 8 is controller 10. switchNumber undoes this with index - 2.
    if (isFootswitch1to8(index)) return uint8_t(index + 2);
    if (index == 14) return 1;
    if (index == 15) return 2;
    // Index 9, the pedal's toe switch, ends here too: it has no row among the controllers.
    return 0;
}

// The row with a null longName ends the table, so its index 0xFF is never compared. Index 0 does
// match, the "None" row.
const KaAssignData::SwitchName* findName(const KaAssignData::SwitchName* table, uint8_t index) {
    for (; table->longName; ++table)
        if (uint8_t(table->index & 0xFF) == index) return table;
    return nullptr;
}

JxString text(const JxVariant& v) { return v.toString(); }

// Another kind gets a default reference; the write methods test isValid before they use what this
// returns.
JxAssignRef entryOf(int32_t kind, const JxString& block, const JxString& param) {
    if (kind == KaAssignData::kFootswitch) return JxAssignRef::footswitch(JxBlockRef::fromGroup(block));
    if (kind == KaAssignData::kController) return JxAssignRef::controller(JxBlockRef::fromGroup(block), JxParamRef(param));
    return JxAssignRef();
}

}  // namespace

// fillSwitchMenu walks this table from the top, so the row order is the menu order. The indices
// are not contiguous (9 is followed by 14), so an index must be looked up with findName, not used
// as a subscript. The null row must stay last.
const KaAssignData::SwitchName KaAssignData::kFootswitchNames[] = {
    {"None", "None", 0},
    {"Footswitch 1", "FS1", 1},
    {"Footswitch 2", "FS2", 2},
    {"Footswitch 3", "FS3", 3},
    {"Footswitch 4", "FS4", 4},
    {"Footswitch 5", "FS5", 5},
    {"Footswitch 6", "FS6", 6},
    {"Footswitch 7", "FS7", 7},
    {"Footswitch 8", "FS8", 8},
    {"EXP Pedal Toe", "Exp Toe", 9},
    {"EXP Pedal 1", "EXP1", 14},
    {"EXP Pedal 2", "EXP2", 15},
    {nullptr, nullptr, 0xFF},
};

// The same hardware has other numbers here than in the footswitch table: "EXP Pedal 1" is 1
// instead of 14, "Footswitch 1" is 3 instead of 1. "Snapshots" has no footswitch counterpart.
const KaAssignData::SwitchName KaAssignData::kControllerNames[] = {
    {"None", "None", 0},
    {"EXP Pedal 1", "EXP1", 1},
    {"EXP Pedal 2", "EXP2", 2},
    {"Footswitch 1", "FS1", 3},
    {"Footswitch 2", "FS2", 4},
    {"Footswitch 3", "FS3", 5},
    {"Footswitch 4", "FS4", 6},
    {"Footswitch 5", "FS5", 7},
    {"Footswitch 6", "FS6", 8},
    {"Footswitch 7", "FS7", 9},
    {"Footswitch 8", "FS8", 10},
    {"Snapshots", "Snap", 11},
    {nullptr, nullptr, 0xFF},
};

// ---- AssignObj -------------------------------------------------------------

KaAssignData::AssignObj::AssignObj(int32_t kind_, uint8_t index_, const JxString& block_, const JxString& param_)
    : kind(kind_), index(index_), block(block_), param(kind_ == kFootswitch ? JxString(kEnabled) : param_) {}

// Maps both numberings to the footswitch 1 to 8, so records of different kinds on one switch can
// be matched: footswitch index 3 and controller index 5 both give 3. Pedals, the toe switch and
// snapshots give 0.
uint8_t KaAssignData::AssignObj::switchNumber() const {
    if (kind == kFootswitch && isFootswitch1to8(index)) return index;
    if (kind == kController && index >= 3 && index <= 10) return uint8_t(index - 2);
    return 0;
}

JxAssignRef KaAssignData::AssignObj::ref() const { return entryOf(kind, block, param); }

// Answers from the record's fields without asking the librarian. An attribute not listed, such as
// a label or the LED colour, gives null.
JxVariant KaAssignData::AssignObj::attributeValue(const JxString& attribute) const {
    if (attribute == "@min") return min;
    if (attribute == "@max") return max;
    if (attribute == "@position") return JxVariant(position);
    if (attribute == "@wait") return JxVariant(wait);
    if (attribute == "@fs_momentary") return JxVariant(momentary);
    if (attribute == "@fs_customcolor") return JxVariant(customColor);
    return JxVariant();
}

JxString KaAssignData::AssignObj::switchName(bool shortName) const {
    const SwitchName* table = kind == kFootswitch ? kFootswitchNames : kind == kController ? kControllerNames : nullptr;
    if (!table) return JxString();
    // An index without a row, for instance footswitch index 10, gives an empty name just as an
    // unknown kind does.
    const SwitchName* row = findName(table, index);
    if (!row) return JxString();
    return JxString(shortName ? row->shortName : row->longName);
}

JxString KaAssignData::AssignObj::modelName() const { return model ? model->name : JxString(); }

JxString KaAssignData::AssignObj::paramName() const {
    // Tested before the model, so a bypass is named even when the block's model was not found.
    if (param == kEnabled) return JxString("Bypass");
    return model ? model->paramDisplayName(param) : JxString();
}

JxString KaAssignData::AssignObj::groupName() const { return model ? model->groupName() : JxString(); }

XGColor KaAssignData::AssignObj::modelColor() const {
    return model ? model->color() : XGColor(0xFF, 0xFF, 0xFF, 0xFF);
}

// ---- life --------------------------------------------------------------------

KaAssignData::KaAssignData(IJxEditorEdits* edits, IJxUnitState* state, KaModelCatalog* catalog)
    : edits_(edits), state_(state), catalog_(catalog) {
    // Runs after the initialisers because it reads through state_ and catalog_. Without a state
    // each read gives null and the list starts empty.
    reload();
}

KaAssignData::~KaAssignData() {
    clearList();
    // The last removed record of each kind is no longer in the list, so clearList does not reach
    // it.
    delete removedFootswitch_;
    delete removedController_;
}

// Deletes the records themselves, so pointers obtained from find or findBySwitch must not be kept
// across a reload.
void KaAssignData::clearList() {
    for (uint32_t i = 0; i < list_.count(); ++i) delete list_.at(i);
    list_.removeAll();
}

// An absent state, an invalid group, an empty parameter and a failed read all give null, so
// callers need no status of their own.
JxVariant KaAssignData::read(const JxBlockRef& group, const JxParamRef& param) {
    JxVariant out;
    if (!state_ || !group.isValid() || param.isEmpty()) return out;
    // The status decides, not the content: whatever a failed call may have left in out is dropped.
    if (state_->getParamValue(group, param, out) < 0) out.setNull();
    return out;
}

JxVariant KaAssignData::read(const AssignObj* record, const char* attribute) {
    const JxAssignRef ref = record->ref();
    return read(ref.table(), ref.attribute(attribute));
}

// ---- reading the preset ------------------------------------------------------

void KaAssignData::reload() {
    clearList();
    // The footswitch table is keyed by block. Only its keys are used from this read; the index of
    // each block is then read through its own reference.
    const JxVariant switches = read(JxBlockRef::footswitch(), JxAssignRef::wholeTable());
    if (switches.type() == JxVariant::kDictionary) {
        JxVariantArray blocks;
        switches.keys(blocks);
        for (uint32_t i = 0; i < blocks.count(); ++i) {
            const JxString block = text(blocks.at(i));
            const JxAssignRef ref = JxAssignRef::footswitch(JxBlockRef::fromGroup(block));
            const JxVariant index = read(ref.table(), ref.index());
            // Index 0 means unassigned, so the block gets no record.
            if (index.toUInt8() != 0) addFootswitchAssign(index.toUInt8(), block);
        }
    }

    const JxVariant controllers = read(JxBlockRef::controller(), JxAssignRef::wholeTable());
    if (controllers.type() == JxVariant::kDictionary) {
        JxVariantArray blocks;
        controllers.keys(blocks);
        for (uint32_t i = 0; i < blocks.count(); ++i) {
            // This table has one level more than the footswitches': block, then parameter. A block
            // entry that is not a dictionary has no parameters to walk and is passed over.
            const JxVariant& params = controllers[blocks.at(i)];
            if (params.type() != JxVariant::kDictionary) continue;
            const JxString block = text(blocks.at(i));
            JxVariantArray ids;
            params.keys(ids);
            for (uint32_t j = 0; j < ids.count(); ++j) {
                const JxString param = text(ids.at(j));
                const JxAssignRef ref = JxAssignRef::controller(JxBlockRef::fromGroup(block), JxParamRef(param));
                const JxVariant index = read(ref.table(), ref.index());
                if (index.toUInt8() != 0) addControllerAssign(index.toUInt8(), block, param);
            }
        }
    }
}

// Does not look for an existing record of the block. reload calls it once per key and
// applyFootswitchSetting after find came back empty; another caller must check first or the block
// gets two records.
KaAssignData::AssignObj* KaAssignData::addFootswitchAssign(uint8_t index, const JxString& block) {
    if (index == 0) return nullptr;
    return addRecord(new AssignObj(kFootswitch, index, block, JxString(kEnabled)));
}

KaAssignData::AssignObj* KaAssignData::addControllerAssign(uint8_t index, const JxString& block,
                                                          const JxString& param) {
    if (index == 0) return nullptr;
    return addRecord(new AssignObj(kController, index, block, param));
}

// Takes ownership of the record. Its attributes are read before it enters the list, so the list
// does not hold a half-filled record.
KaAssignData::AssignObj* KaAssignData::addRecord(AssignObj* record) {
    readAssignAttributes(record);
    try {
        list_.append(record);
    } catch (...) {
        // The list did not take the record, so nobody else would delete it.
        delete record;
        throw;
    }
    // Other records on the same footswitch, of either kind, read their switch attributes again.
    // The new one is left out because it was read just above.
    if (const uint8_t number = record->switchNumber()) refreshSharedSwitch(number, record);
    return record;
}

// Resets each derived field before reading, because which ones are read depends on kind and index.
// A record moved from footswitch 3 to pedal 14 would otherwise keep the label and colours of
// footswitch 3.
void KaAssignData::readAssignAttributes(AssignObj* r) {
    r->model = nullptr;
    r->min.setNull();
    r->max.setNull();
    r->momentary = false;
    r->customColor = 0;
    r->hasCustomLabel = false;
    r->primary = false;
    r->ledColor = 0;
    r->label = JxString();
    r->fullLabel = JxString();
    r->wait = 0;
    r->position = 0;

    if (r->kind == kFootswitch) {
        if (isFootswitch1to8(r->index)) {
            readFootswitchAttributes(r);
        } else {
            // Indices outside 1 to 8, the toe switch and the pedals, have a wait and a position in
            // place of the footswitch attributes.
            r->wait = read(r, "@wait").toUInt32();
            r->position = read(r, "@position").toUInt32();
        }
    } else if (r->kind == kController) {
        r->min = read(r, "@min");
        r->max = read(r, "@max");
        // Controller indices 3 to 10 are footswitches 1 to 8, so these records carry the
        // footswitch attributes besides their minimum and maximum.
        if (r->index >= 3 && r->index <= 10) readFootswitchAttributes(r);
    }

    // The model belongs to the block, not to the assignment, so it is read from the block's own
    // group.
    const JxString modelId = text(read(JxBlockRef::fromGroup(r->block), JxParamRef("@model")));
    r->model = catalog_ ? catalog_->findModel(modelId) : nullptr;
}

void KaAssignData::readFootswitchAttributes(AssignObj* r) {
    r->momentary = read(r, "@fs_momentary").toBool();
    r->customColor = read(r, "@fs_customcolor").toUInt8();
    // Presence counts, not content: a custom label that is present but empty still sets the flag.
    r->hasCustomLabel = !read(r, "@fs_customlabel").isNull();
    r->label = text(read(r, "@fs_label_scribble"));
    r->fullLabel = text(read(r, "@fs_label"));
    r->primary = read(r, "@fs_primary").toBool();
    r->ledColor = read(r, "@fs_ledcolor").toUInt32();
}

void KaAssignData::refreshSharedSwitch(uint8_t number, const AssignObj* excluded) {
    // Records on pedals, the toe switch or snapshots all have switch number 0. Without this test
    // they would be taken for users of one shared footswitch.
    if (number == 0) return;
    for (uint32_t i = 0; i < list_.count(); ++i) {
        AssignObj* r = list_.at(i);
        if (r != excluded && r->switchNumber() == number) readFootswitchAttributes(r);
    }
}

void KaAssignData::setSwitchIndex(AssignObj* record, uint8_t index) {
    // Must be taken before the index is overwritten, since switchNumber is derived from it.
    const uint8_t oldNumber = record->switchNumber();
    record->index = index;
    readAssignAttributes(record);
    if (const uint8_t number = record->switchNumber()) {
        refreshSharedSwitch(oldNumber, record);
        refreshSharedSwitch(number, record);
    }
}

// Takes the record out of the list but keeps it alive until the next removal of the same kind, so
// a pointer to it stays usable that long and no longer. A record not in the list, including one
// already removed, is ignored.
void KaAssignData::removeAssign(AssignObj* record) {
    const int32_t at = list_.indexOf(record);
    if (at < 0) return;
    list_.removeAt(uint32_t(at));
    // The record has left the list by now, so only the remaining users of the switch are read
    // again.
    if (const uint8_t number = record->switchNumber()) refreshSharedSwitch(number, record);
    // A reference to the member, so that the delete and the assignment below act on the slot of
    // this record's kind.
    AssignObj*& kept = record->kind == kFootswitch ? removedFootswitch_ : removedController_;
    delete kept;
    kept = record;
}

// Copies a reported value into the matching field without reading the attribute back. Attributes
// without a branch leave the record as it is.
void KaAssignData::applyAttribute(AssignObj* r, const JxString& attribute, const JxVariant& value) {
    if (attribute == "@min") {
        r->min = value;
    } else if (attribute == "@max") {
        r->max = value;
    } else if (attribute == "@fs_momentary") {
        r->momentary = value.toBool();
    } else if (attribute == "@fs_customcolor") {
        r->customColor = value.toUInt8();
    } else if (attribute == "@fs_ledcolor") {
        r->ledColor = value.toUInt32();
    } else if (attribute == "@position") {
        r->position = value.toUInt32();
    } else if (attribute == "@wait") {
        r->wait = value.toUInt32();
    } else if (attribute == "@fs_customlabel") {
        // Null means the custom label was taken away. The value then holds no text to show, so
        // both labels are read from the librarian again.
        if (value.isNull()) {
            r->hasCustomLabel = false;
            r->label = text(read(r, "@fs_label_scribble"));
            r->fullLabel = text(read(r, "@fs_label"));
        } else {
            r->hasCustomLabel = true;
            r->label = text(value);
        }
    }
}

// Cuts at the first dot: "a.b.c" gives "a" with rest "b.c". A path without a dot is returned whole
// with an empty rest, so further calls on that rest give empty parts.
JxString KaAssignData::splitPathHead(const JxString& path, JxString* rest) {
    // rest may be path itself: take both parts before writing it.
    const int32_t dot = path.indexOf('.');
    const JxString head = dot < 0 ? path : path.left(uint32_t(dot));
    const JxString remainder = dot < 0 ? JxString() : path.mid(dot + 1);
    if (rest) *rest = remainder;
    return head;
}

// Takes the second and third parts of the key and drops the first: "t.b1.@fs_index" gives block
// "b1" and attribute "@fs_index". Parts the key lacks come out empty, and a fourth part is
// ignored.
void KaAssignData::parseBlockPath(const JxString& key, JxString* block, JxString* attribute) {
    JxString rest;
    splitPathHead(key, &rest);
    const JxString b = splitPathHead(rest, &rest);
    const JxString a = splitPathHead(rest, &rest);
    if (block) *block = b;
    if (attribute) *attribute = a;
}

// As parseBlockPath with the parameter between block and attribute: "t.b1.p.@min" gives "b1", "p"
// and "@min".
void KaAssignData::parseParamPath(const JxString& key, JxString* block, JxString* param, JxString* attribute) {
    JxString rest;
    splitPathHead(key, &rest);
    const JxString b = splitPathHead(rest, &rest);
    const JxString p = splitPathHead(rest, &rest);
    const JxString a = splitPathHead(rest, &rest);
    if (block) *block = b;
    if (param) *param = p;
    if (attribute) *attribute = a;
}

// The result tells whether the key could be split, not whether a record changed. On true,
// outRecord is the block's record after the setting, or null when it has none.
bool KaAssignData::applyFootswitchSetting(const JxString& key, const JxVariant& value, AssignObj** outRecord,
                                          JxString* outAttribute) {
    if (outRecord) *outRecord = nullptr;
    if (outAttribute) *outAttribute = JxString();
    JxString block, attribute;
    parseBlockPath(key, &block, &attribute);
    if (block.isEmpty() || attribute.isEmpty()) return false;
    if (outAttribute) *outAttribute = attribute;

    AssignObj* record = find(kFootswitch, block, JxString());
    if (attribute == "@fs_index") {
        const uint8_t index = value.toUInt8();
        // The index setting creates, moves or removes the record: 0 removes it, another value
        // moves an existing record or adds a new one.
        if (index == 0) {
            if (record) removeAssign(record);
            // The caller must not be handed a record that has just left the list.
            record = nullptr;
        } else if (record) {
            setSwitchIndex(record, index);
        } else {
            record = addFootswitchAssign(index, block);
        }
    } else if (record) {
        applyAttribute(record, attribute, value);
    }
    if (outRecord) *outRecord = record;
    return true;
}

bool KaAssignData::applyControllerSetting(const JxString& key, const JxVariant& value, AssignObj** outRecord,
                                          JxString* outAttribute) {
    if (outRecord) *outRecord = nullptr;
    if (outAttribute) *outAttribute = JxString();
    JxString block, param, attribute;
    parseParamPath(key, &block, &param, &attribute);
    if (block.isEmpty() || param.isEmpty() || attribute.isEmpty()) return false;

    AssignObj* record = find(kController, block, param);
    // In the controller table "@controller" holds the index, the part "@fs_index" plays for
    // footswitches.
    const bool isIndex = attribute == "@controller";
    if (record) {
        if (isIndex && value.toUInt8() != 0) {
            setSwitchIndex(record, value.toUInt8());
        } else if (isIndex) {
            removeAssign(record);
            record = nullptr;
        } else {
            applyAttribute(record, attribute, value);
        }
    } else if (isIndex && value.toUInt8() != 0) {
        record = addControllerAssign(value.toUInt8(), block, param);
    }
    if (outRecord) *outRecord = record;
    if (outAttribute) *outAttribute = attribute;
    return true;
}

// ---- look-ups ------------------------------------------------------------------

KaAssignData::AssignObj* KaAssignData::find(int32_t kind, const JxString& block, const JxString& param) const {
    for (uint32_t i = 0; i < list_.count(); ++i) {
        AssignObj* r = list_.at(i);
        if (r->kind != kind || r->block != block) continue;
        // A block has one bypass, so for footswitches param is not compared and callers may pass
        // an empty one.
        if (kind == kFootswitch || r->param == param) return r;
    }
    return nullptr;
}

// Appends without clearing out. fillSwitchMenu relies on this to gather footswitch and controller
// records in one array with two calls.
void KaAssignData::findBySwitch(int32_t kind, uint8_t index, JxArray<const AssignObj*>& out) const {
    for (uint32_t i = 0; i < list_.count(); ++i) {
        const AssignObj* r = list_.at(i);
        if (r->kind == kind && r->index == index) out.append(r);
    }
}

// An empty param takes all records of the block, of both kinds. Like findBySwitch, it adds to what
// out already holds.
void KaAssignData::findByParam(const JxString& block, const JxString& param, JxArray<const AssignObj*>& out) const {
    for (uint32_t i = 0; i < list_.count(); ++i) {
        const AssignObj* r = list_.at(i);
        if (r->block == block && (param.isEmpty() || r->param == param)) out.append(r);
    }
}

// Only the bypass is put to the librarian; other parameters are assignable apart from the input's
// "@input" and the output's "@output".
bool KaAssignData::isAssignable(const JxString& block, const JxString& param) {
    bool answer = true;
    if (param == kEnabled) {
        const JxBlockRef group = JxBlockRef::fromGroup(block);
        const JxString modelId = text(read(group, JxParamRef("@model")));
        const KaModelCatalog::ModelObj* model = catalog_ ? catalog_->findModel(modelId) : nullptr;
        // A model the unit does not know (status not 0) settles the answer. A model missing from
        // the catalogue does not, and the librarian is asked.
        if (model && model->status != 0) {
            answer = false;
        } else {
            const int32_t type = read(group, JxParamRef("@type")).toInt32();
            // A dry run of switching the block on: a block that would refuse the edit has no
            // bypass to assign. Blocks whose "@type" is 4 are accepted even when it is refused.
            const int32_t status =
                edits_ ? edits_->canSetParamValue(JxParamEdit::byProgram(group, JxParamRef(kEnabled), JxVariant(true)))
                       : kBadArgument;
            answer = status >= 0 || type == 4;
        }
    }
    if ((block == "input" && param == "@input") || (block == "output" && param == "@output")) return false;
    return answer;
}

// Replaces the content of out, with the bypass first and the parameters after it in the model's
// order.
void KaAssignData::assignableParams(const KaModelCatalog::ModelObj* model, const JxString& block,
                                    JxArray<KaParamAssignInfo>& out) {
    out.removeAll();
    if (!model) return;
    if (isAssignable(block, JxString(kEnabled))) out.append(KaParamAssignInfo{"Bypass", kEnabled, block});

    for (size_t i = 0; i < model->params.size(); ++i) {
        const JxVariant& element = model->params.at(i);
        // The counts are part of the test because readParamEntry only reads one-entry objects. An
        // array that fails it goes on as a single entry, yields no name and adds nothing.
        const bool stereoPair = element.type() == JxVariant::kArray && element.count() == 3 &&
                                element.at(0).type() == JxVariant::kDictionary && element.at(0).count() == 1 &&
                                element.at(1).type() == JxVariant::kDictionary && element.at(1).count() == 1 &&
                                element.at(2).type() == JxVariant::kDictionary && element.at(2).count() == 1;
        if (stereoPair) {
            // The unlinked variant first, then the linked one; never the link itself.
            JxString id3, name3, id2, name2;
            KaModelCatalog::readParamEntry(element.at(2), id3, name3);
            KaModelCatalog::readParamEntry(element.at(1), id2, name2);
            if (isAssignable(block, id3) && !name3.isEmpty()) out.append(KaParamAssignInfo{name3, id3, block});
            if (isAssignable(block, id2) && !name2.isEmpty()) out.append(KaParamAssignInfo{name2, id2, block});
            continue;
        }
        JxString id, name;
        KaModelCatalog::readParamEntry(element, id, name);
        JxVariant info;
        // A single parameter is listed only when the unit has information on it. Without a state
        // info stays null, and only the bypass and the pairs above can appear.
        if (state_) state_->getModelParamInfo(JxVariant(model->id), JxVariant(id), info, false);
        if (!info.isNull() && isAssignable(block, id) && !name.isEmpty())
            out.append(KaParamAssignInfo{name, id, block});
    }
}

// ---- writes --------------------------------------------------------------------

int32_t KaAssignData::write(const JxAssignRef& ref, const JxVariant& index, bool dryRun) {
    if (!edits_) return kBadArgument;
    // Dry run and real write build the same edit, so the answer the menu gets is for exactly the
    // edit that would follow.
    const JxParamEdit edit = JxParamEdit::byProgram(ref.table(), ref.index(), index);
    return dryRun ? edits_->canSetParamValue(edit) : edits_->setParamValue(edit);
}

// Index 0 is refused here because writing 0 is how unassign removes an assignment. The choice of
// status matters to fillSwitchMenu, which disables a row on kBadArgument but leaves it out on
// other negative ones.
int32_t KaAssignData::assign(int32_t kind, uint8_t index, const JxString& block, const JxString& param,
                             bool dryRun) {
    if (index == 0) return kBadArgument;
    if (kind != kFootswitch && kind != kController) return kBadRecord;
    const JxAssignRef ref = entryOf(kind, block, param);
    if (!ref.isValid()) return kBadArgument;
    return write(ref, JxVariant(index), dryRun);
}

int32_t KaAssignData::reassign(const AssignObj* record, uint8_t index, bool dryRun) {
    const JxAssignRef ref = record ? record->ref() : JxAssignRef();
    if (!ref.isValid()) return kBadRecord;
    return write(ref, JxVariant(index), dryRun);
}

int32_t KaAssignData::unassign(const AssignObj* record, bool dryRun) {
    const JxAssignRef ref = record ? record->ref() : JxAssignRef();
    if (!ref.isValid()) return kBadRecord;
    return write(ref, JxVariant(int32_t(0)), dryRun);
}

// Takes two indices because each kind has its own numbering: to free footswitch 3, pass 3 and 5.
int32_t KaAssignData::unassignSwitches(uint8_t footswitchIndex, uint8_t controllerIndex) {
    // The writes' notifications change the list later; walk a copy so that a
    // synchronous notification cannot pull records from under the loop.
    JxArray<const AssignObj*> targets(8);
    for (uint32_t i = 0; i < list_.count(); ++i) {
        const AssignObj* r = list_.at(i);
        if ((r->kind == kFootswitch && r->index == footswitchIndex) ||
            (r->kind == kController && r->index == controllerIndex))
            targets.append(r);
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < targets.count(); ++i) {
        const int32_t status = unassign(targets.at(i), false);
        // A failure does not stop the loop; the remaining records are still unassigned and the
        // first negative status is returned.
        if (status < 0 && result == 0) result = status;
    }
    return result;
}

// ---- the bypass switch menu -----------------------------------------------------------

void KaAssignData::buildSwitchMenu(KaAssignData* data, XGPopupMenuWidget* menu, const JxString& block,
                                   const JxString& param) {
    if (!menu) return;
    clearSwitchMenu(menu);
    if (data) fillSwitchMenu(menu, data, block, param);
    // Half the rows, but at least 3: 12 rows ask for 6, while 4 rows ask for 3.
    menu->setMinVisibleItems(std::max(3, menu->itemCount() / 2));
}

void KaAssignData::fillSwitchMenu(XGPopupMenuWidget* menu, KaAssignData* data, const JxString& block,
                                  const JxString& param) {
    if (!menu || !data) return;
    const AssignObj* current = data->find(kFootswitch, block, param);
    bool found = false;

    for (const SwitchName* row = kFootswitchNames; row->longName; ++row) {
        const uint8_t index = uint8_t(row->index & 0xFF);
        uint32_t flags = 0;
        // The switch in use is shown checked without a dry run, so it stays in the menu whatever
        // the librarian would say.
        if (current && current->index == index) {
            flags = XGPopupMenuWidget::kItemChecked;
            found = true;
        } else {
            int32_t status;
            // Without a current assignment there is nothing to remove, so "None" gets status 0 and
            // is offered.
            if (index == 0)
                status = current ? data->unassign(current, true) : 0;
            else
                status = current ? data->reassign(current, index, true)
                                 : data->assign(kFootswitch, index, block, param, true);
            if (status == kBadArgument)
                flags = XGPopupMenuWidget::kItemDisabled;
            else if (status < 0)
                continue;
        }

        JxString itemText(row->longName);
        if (index != 0) {
            JxArray<const AssignObj*> users(8);
            data->findBySwitch(kFootswitch, index, users);
            // Adds the controller records on the same hardware: row 14 also collects controller
            // index 1. The toe switch gives 0 and is skipped.
            if (const uint8_t controller = controllerForFootswitch(index))
                data->findBySwitch(kController, controller, users);
            // One user is named by model and parameter, several only by their number, as in
            // "[Multiple (3)]". The block's own record counts as a user.
            if (users.count() == 1) {
                const JxString model = users.at(0)->modelName();
                const JxString name = users.at(0)->paramName();
                itemText.append(JxString::formatted(" [%s:%s]", model.cString() ? model.cString() : "",
                                                    name.cString() ? name.cString() : "")
                                    .cString());
            } else if (users.count() > 1) {
                itemText.append(JxString::formatted(" [Multiple (%d)]", int(users.count())).cString());
            }
        }

        auto* record = new SwitchMenuItem;
        record->index = index;
        record->block = block;
        record->param = param;
        record->current = current;
        const int32_t value = int32_t(kMenuValueTag | index);
        // Once the row is added it holds the record as user data, and clearSwitchMenu deletes it.
        // If the row is refused, the record has to go here.
        if (!menu->addItem(-1, itemText.cString() ? itemText.cString() : "", value, record, flags)) {
            delete record;
            continue;
        }
        if (flags & XGPopupMenuWidget::kItemChecked) menu->setCurrentValue(value);
    }

    // Reached with no assignment, or with one whose index has no row in the table. "None" is then
    // checked; its value is the bare tag, because its index 0 adds no bits.
    if (!found) {
        const int32_t none = int32_t(kMenuValueTag);
        const int at = menu->indexOfValue(none);
        if (at >= 0) {
            menu->setItemChecked(at, true);
            menu->setCurrentValue(none);
        }
    }
    // A menu offering nothing but "None" gives no choice, so it is emptied.
    if (menu->itemCount() == 1 && menu->itemAt(0)->value == int32_t(kMenuValueTag)) clearSwitchMenu(menu);

    menu->measureItems(145);
    menu->submenuDirection = 4;
}

void KaAssignData::clearSwitchMenu(XGPopupMenuWidget* menu) {
    if (!menu) return;
    for (int i = 0; i < menu->itemCount(); ++i) {
        XGPopupMenuWidget::MENUITEM* item = menu->itemAt(i);
        if (!item) continue;
        if (item->submenu) clearSwitchMenu(item->submenu);
        // The cast holds only if the user data in the menu and its submenus comes from
        // fillSwitchMenu or is null; another type must not be stored there. This has to happen
        // before removeAllItems, after which the pointers could not be reached.
        delete static_cast<SwitchMenuItem*>(item->userData);
        item->userData = nullptr;
    }
    menu->removeAllItems();
}
