// Sections 7 (meta), 5 (global parameters), 6 (cursor) and 12 (uuid table).

#include <cstring>

#include "FormKeys.h"
#include "FormPacker.h"
#include "FormTags.h"
#include "devicepreset/KasmoFormStatus.h"
#include "devicepreset/DeviceFormTables.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackCursor.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/presets/JxEdLibParamGroup.h"

namespace meta = formtag::meta;

int32_t KasmoPresetForm::writeMetaSection(JxVariant& out) const {
    out.makeDictionary();
    formSet(out, 0, meta::kDeviceCode) = JxVariant("K52");
    formSet(out, 1, meta::kDeviceVersion) = JxVariant(uint32_t(p_.deviceVersion()));
    const JxVariant sha = p_.getProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), "build_sha");
    formSet(out, 2, meta::kBuildText) = JxVariant(sha.toString());
    return 0;
}

void KasmoPresetForm::writeMetaSection(FormPacker& pk) const {
    const JxVariant sha = p_.getProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), "build_sha");
    pk.map(3);
    pk.tag(meta::kDeviceCode);
    pk.text("K52", 3);
    pk.uintEntry(meta::kDeviceVersion, uint32_t(p_.deviceVersion()));
    pk.textEntry(meta::kBuildText, sha.toString());
}

int32_t KasmoPresetForm::readMetaSection(const JxVariant& tree, int32_t* deviceId, uint32_t* deviceVersion) {
    const JxString code = formText(formTag(tree, meta::kDeviceCode));
    if (deviceId) {
        *deviceId = -1;
        if (code == "K52" || code == "K52-1") *deviceId = JxKasmoPreset::kDeviceKasmo;
        if (code == "K52-2") *deviceId = JxKasmoPreset::kDeviceKasmoWireless;
    }
    if (deviceVersion) *deviceVersion = formTag(tree, meta::kDeviceVersion).toUInt32();
    p_.setProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), "build_sha",
                   JxVariant(formText(formTag(tree, meta::kBuildText))));
    return 0;
}

int32_t KasmoPresetForm::writeGlobalParamsSection(JxVariant& out) const {
    out.makeDictionary();
    uint16_t p = 0;
    if (JxEdLibModelDefs* defs = p_.modelDefs()) {
        JxVariant tempo;
        if (!p_.getGlobalParamChecked("global", "@tempo", tempo))
            defs->getParamDefault("@global_params", "@tempo", tempo);
        formSet(out, p++, formtag::globals::kTempo) = tempo;
    }
    appendGlobalParamConstants(out, p);
    return 0;
}

namespace {

// The constant entries of section 5, packed once: their count and their
// bytes after the map header.
struct GlobalConstants {
    JxBuffer bytes;
    uint32_t count = 0;
    uint32_t header = 0;
};

const GlobalConstants& globalConstants() {
    static const GlobalConstants constants = [] {
        GlobalConstants c;
        JxVariant section;
        section.makeDictionary();
        appendGlobalParamConstants(section, 0);
        c.count = section.count();
        c.header = c.count < 16 ? 1 : 3;
        if (!writeMsgPack(section, c.bytes, 0)) c.bytes.reset();
        return c;
    }();
    return constants;
}

}  // namespace

void KasmoPresetForm::writeGlobalParamsSection(FormPacker& pk) const {
    const GlobalConstants& constants = globalConstants();
    JxEdLibModelDefs* defs = p_.modelDefs();
    pk.map((defs ? 1 : 0) + constants.count);
    if (defs) {
        const FormKeys& k = formKeys();
        const JxString& tempoKey = *k.tempo.asString();
        JxVariant tempo;
        if (!p_.getGlobalParamChecked(*k.global.asString(), tempoKey, tempo))
            defs->getParamDefault("@global_params", tempoKey, tempo);
        pk.valueEntry(formtag::globals::kTempo, tempo);
    }
    if (constants.bytes.length() > constants.header)
        pk.packed(constants.bytes.data() + constants.header, constants.bytes.length() - constants.header);
    else pk.fail();
}

int32_t KasmoPresetForm::readGlobalParamsSection(const JxVariant& tree) {
    const JxVariantDictionary* dict = tree.asDictionary();
    if (!dict) return 0;
    // The entries in key order, each key's own value: no copy of the keys.
    for (auto it = dict->begin(); !it.atEnd(); it.next()) {
        // "@tempo" is the only global parameter that travels both ways.
        if (it.key().toUInt16() == formtag::globals::kTempo) setGlobalChecked(p_, formKeys().tempo, it.value());
    }
    return 0;
}

int32_t KasmoPresetForm::writeCursorSection(JxVariant& out) const {
    JxVariant name;
    p_.getParamValue(-1, "global", "@cursor_group", name);
    int32_t slot = slotForGroup(name.toString());
    if (slot < 0) slot = 0;
    out.makeDictionary();
    formSet(out, 0, formtag::cursor::kFlowSlot) = JxVariant(uint32_t(slot));
    formSet(out, 1, formtag::cursor::kZero) = JxVariant(int32_t(0));
    return 0;
}

void KasmoPresetForm::writeCursorSection(FormPacker& pk) const {
    static const JxVariant kCursorGroup("@cursor_group");
    JxVariant name;
    p_.getParamValue(-1, formKeys().global, kCursorGroup, name);
    const int32_t slot = slotForGroup(name.toString());
    pk.map(2);
    pk.uintEntry(formtag::cursor::kFlowSlot, uint32_t(slot < 0 ? 0 : slot));
    pk.uintEntry(formtag::cursor::kZero, 0);
}

int32_t KasmoPresetForm::readCursorSection(const JxVariant& tree) {
    if (tree.isNull()) return 0;
    JxString name;
    groupForCursorValue(tree, name);
    if (name.isEmpty()) name = "input";
    static const JxVariant kCursorGroup("@cursor_group");   // read-only, as formKeys()
    p_.setParamValue(-1, formKeys().global, kCursorGroup, JxVariant(name), true);
    return 0;
}

int32_t KasmoPresetForm::writeIrUuidSection(JxBuffer& out) const {
    FormPacker pk(out);
    writeIrUuidSection(pk);
    return pk.finish() ? 0 : kFormPackFailed;
}

namespace {

// The IR table's 128 slots packed empty, as the writer packs an empty slot:
// "" and its NUL.
const uint8_t* emptyIrSlots() {
    static const struct EmptySlots {
        uint8_t bytes[2 * 128];
        EmptySlots() {
            for (uint32_t i = 0; i < 128; ++i) {
                bytes[2 * i] = 0xA1;
                bytes[2 * i + 1] = 0x00;
            }
        }
    } empty;
    return empty.bytes;
}

}  // namespace

void KasmoPresetForm::writeIrUuidSection(FormPacker& pk) const {
    pk.array(128);
    const FormKeys& keys = formKeys();
    const JxEdLibParamGroup* table = p_.findGroup(-1, keys.irUuidTable);
    if (!table) {
        // No table, the common case: every slot empty, packed at once.
        pk.packed(emptyIrSlots(), 2 * 128);
        return;
    }
    for (uint32_t i = 0; i < 128; ++i) {
        // A slot name is no path, so the stored value is read in place.
        const JxVariant* value = table->findParamValue(keys.irSlot[i]);
        if (value) pk.value(*value);
        else pk.packed(emptyIrSlots(), 2);
    }
}

namespace {

// The table of a preset without IRs: every slot an empty text. Shared by
// every thread, read only.
const JxEdLibParamGroup& emptyIrTable() {
    static const JxEdLibParamGroup table = [] {
        JxEdLibParamGroup g(6);
        g.reserve(128);
        const JxVariant emptyText{""};
        for (const JxVariant& slot : formKeys().irSlot) g.addParam(slot, emptyText);
        return g;
    }();
    return table;
}

}  // namespace

int32_t KasmoPresetForm::readIrUuidSection(const JxVariant& tree) {
    if (tree.type() != JxVariant::kArray || tree.count() != 128) return 0;
    // A slot that is no raw reads as empty, as an empty raw does.
    DeviceFormBytes slots[128];
    for (uint32_t i = 0; i < 128; ++i) {
        const JxVariant& raw = tree.at(i);
        slots[i] = {raw.getBufferData(), raw.count()};
    }
    readIrSlots(slots);
    return 0;
}

namespace {

// The 128 raws of section 12 where c stands, the first filled of them in
// slots and the rest empty; false for anything else.
bool irSlotsAt(JxMsgPackCursor& c, DeviceFormBytes* slots, uint32_t& filled) {
    filled = 0;
    uint32_t n = 0;
    if (!c.arrayHeader(n) || n != 128) return false;
    // Empty slots as the writer packs them: a run of them to the end (most of
    // the table) is taken with one compare, tried again only past a slot that
    // holds something.
    bool tryRest = true;
    for (uint32_t i = 0; i < 128; ++i) {
        if (tryRest && c.literal(emptyIrSlots(), 2 * (128 - i))) break;
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (!c.raw(bytes, size)) return false;
        slots[filled++] = {size ? bytes : nullptr, size};
        tryRest = size && bytes[0];
    }
    return true;
}

}  // namespace

bool KasmoPresetForm::readIrUuidsAt(JxMsgPackCursor& c) {
    DeviceFormBytes slots[128];
    uint32_t filled;
    if (!irSlotsAt(c, slots, filled)) return false;
    readIrSlots(slots, filled);
    return true;
}

int32_t KasmoPresetForm::readIrUuidSection(const uint8_t* data, uint32_t length) {
    if (!data) return 0;
    JxMsgPackCursor c(data, length);
    DeviceFormBytes slots[128];
    uint32_t filled = 0;
    if (irSlotsAt(c, slots, filled) && c.atEnd()) {
        readIrSlots(slots, filled);
        return 0;
    }
    JxVariant tree;
    if (readMsgPack(data, length, tree, false) == 0) tree = JxVariant();
    return readIrUuidSection(tree);
}

void KasmoPresetForm::readIrSlots(const DeviceFormBytes* slots, uint32_t filled) {
    const FormKeys& keys = formKeys();
    JxEdLibParamGroup& table = p_.groupForWriting(-1, keys.irUuidTable);
    // The text a raw gives, up to its first NUL.
    const auto text = [](const DeviceFormBytes& slot) {
        JxString s;
        s.assignBytes(reinterpret_cast<const char*>(slot.data), static_cast<int32_t>(slot.length));
        return JxVariant(s);
    };
    // An empty table of a preset marked modified takes every slot as a new
    // parameter: nothing to find or compare first.
    const bool fresh = table.count() == 0 && p_.isModified();
    if (fresh && table.version() == 6) {
        // Most slots are empty: the empty table comes whole, its keys hashed.
        table.addParams(emptyIrTable());
        for (uint32_t i = 0; i < filled; ++i)
            if (slots[i].data && slots[i].data[0]) *table.findParamValue(keys.irSlot[i]) = text(slots[i]);
        return;
    }
    // Most slots are empty (a lone NUL): they share one empty text instead
    // of making one each.
    const JxVariant emptyText{""};
    for (uint32_t i = 0; i < 128; ++i) {
        JxVariant slotText;
        const JxVariant& value = i < filled && slots[i].data && slots[i].data[0] ? (slotText = text(slots[i])) : emptyText;
        if (fresh) table.addParam(keys.irSlot[i], value);
        else p_.setParamValue(table, keys.irSlot[i], value, true);
    }
}
