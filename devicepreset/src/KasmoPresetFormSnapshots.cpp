// Section 10: the four snapshots.

#include <cstdio>

#include "FormKeys.h"
#include "devicepreset/DeviceFormTables.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/JxEdLibModelDefs.h"

namespace {

bool isPresent(const JxVariant& v) { return !v.isNull(); }

}  // namespace

int32_t KasmoPresetForm::writeSnapshotsSection(JxVariant& out) const {
    const FormKeys& k = formKeys();
    out.makeDictionary();
    JxVariant current;
    p_.getParamValue(-1, k.global, k.currentSnapshot, current);
    formSet(out, 0, 6) = JxVariant(uint8_t(current.isNull() ? 0 : current.toUInt8()));

    JxVariant& snapshots = formSet(out, 4, 10);
    snapshots.makeArray();
    uint32_t counters[JxKasmoPreset::kAssignSlotCount] = {};
    for (uint32_t i = 0; i < JxKasmoPreset::kSnapshotCount; ++i) {
        const JxVariant& groupKey = k.snapshot[i];
        const JxString& group = *groupKey.asString();
        snapshots.append(JxVariant());
        JxVariant& s = snapshots.at(snapshots.count() - 1);
        s.makeDictionary();
        JxVariant v;

        p_.getParamValue(-1, groupKey, k.valid, v);
        formSet(s, 0, 0) = JxVariant(isPresent(v) ? v.toBool() : true);
        writeSnapshotDefaultTable(formSet(s, 1, 1));
        writeSnapshotControllerValues(group, formSet(s, 2, 2), counters);
        writeSnapshotBlockStates(group, formSet(s, 3, 3));

        p_.getParamValue(-1, groupKey, k.name, v);
        formSet(s, 4, 4) = isPresent(v) ? v : JxVariant(JxString::formatted("SNAPSHOT %u", i + 1));

        p_.getParamValue(-1, groupKey, k.tempo, v);
        if (!isPresent(v)) v = JxVariant(120.0f);
        coerceToValueType(v, 1);
        formSet(s, 5, 5) = v;

        p_.getParamValue(-1, groupKey, k.pedalState, v);
        const uint8_t pedal = isPresent(v) ? v.toUInt8() : 2;
        formSet(s, 11, 11) = JxVariant(uint8_t(pedal < 3 ? pedal : 2));

        p_.getParamValue(-1, groupKey, k.ledColor, v);
        const uint8_t led = v.toUInt8();
        formSet(s, 12, 12) = JxVariant(uint8_t(led < 12 ? led : 0));
    }
    formSet(out, 1, 7) = JxVariant(int32_t(0));
    uint32_t held = 0;
    for (uint32_t c : counters) held += c != 0 ? 1 : 0;
    formSet(out, 2, 8) = JxVariant(held);
    formSet(out, 3, 9) = JxVariant(int32_t(12));

    JxVariant& bypass = formSet(out, 5, 13);
    bypass.makeArray();
    for (int s = 0; s < 12; ++s) bypass.append(JxVariant(true));
    JxVariantArray keys;
    p_.getDspGroupKeys(keys);
    for (uint32_t n = 0; n < keys.count(); ++n) {
        // Looked up by its text, as a name: a key of another kind reads as "".
        JxVariant text;
        const JxVariant& nameKey = keys.at(n).asString() ? keys.at(n) : (text = JxVariant(keys.at(n).toString()));
        JxVariant enabled, noBypass;
        if (!p_.getParamValue(0, nameKey, k.enabled, enabled)) continue;
        const int32_t slot = slotForGroup(nameKey.toString());
        if (slot < 0 || slot >= 12) continue;
        p_.getParamValue(0, nameKey, k.noSnapshotBypass, noBypass);
        bypass.at(uint32_t(slot)) = JxVariant(!noBypass.toBool());
    }
    return 0;
}

// Group key of every flow slot, as groupForSlot gives it (the lowest-numbered
// block on a slot), in one pass over the blocks.
static void slotGroups(const JxKasmoPreset& preset, JxString (&groups)[12]) {
    const FormKeys& k = formKeys();
    groups[0] = "input";
    groups[11] = "output";
    JxVariant position;
    for (uint32_t n = 0; n < 10; ++n) {
        if (!preset.getParamValue(0, k.block[n], k.position, position)) continue;
        const uint32_t s = position.toUInt32() + 1;
        if (s >= 1 && s <= 10 && groups[s].isEmpty()) groups[s] = *k.block[n].asString();
    }
}

int32_t KasmoPresetForm::readSnapshotsSection(const JxVariant& tree) {
    const FormKeys& k = formKeys();
    JxString groups[12];
    slotGroups(p_, groups);
    p_.setParamValue(-1, k.global, k.currentSnapshot, JxVariant(formTag(tree, 6).toUInt32()), true);
    const JxKasmoPreset::AssignSlotTable& slots = p_.assignSlotTable();

    const JxVariant& snapshots = formTag(tree, 10);
    const uint32_t count = snapshots.type() == JxVariant::kArray ? snapshots.count() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        JxVariant named;
        const JxVariant& g = i < 8 ? k.snapshot[i] : (named = JxVariant(formSnapshotName(i)));
        const JxVariant& e = snapshots.at(i);
        p_.setParamValue(-1, g, k.valid, JxVariant(formTag(e, 0).toBool()), true);
        p_.setParamValue(-1, g, k.name, JxVariant(formText(formTag(e, 4))), true);
        const JxVariant& tempo = formTag(e, 5);
        p_.setParamValue(-1, g, k.tempo, tempo.type() == JxVariant::kFloat ? tempo : JxVariant(0.0f), true);
        p_.setParamValue(-1, g, k.pedalState, JxVariant(formTag(e, 11).toInt32()), true);
        p_.setParamValue(-1, g, k.ledColor, JxVariant(formTag(e, 12).toInt32()), true);

        const JxVariant& values = formTag(e, 2);
        for (uint32_t c = 0; values.type() == JxVariant::kArray && c < values.count(); ++c) {
            const JxVariant& triple = values.at(c);
            if (triple.type() != JxVariant::kArray || triple.count() != 3) continue;
            const uint8_t slot = triple.at(1).toUInt8();
            if (slot >= JxKasmoPreset::kAssignSlotCount || slots.assignSlotKeys[slot].isEmpty()) continue;
            const char* key = slots.assignSlotKeys[slot].cString();
            p_.setParamValue(-1, g, JxString::formatted("controllers.%s.@fs_enabled", key), triple.at(0), true);
            p_.setParamValue(-1, g, JxString::formatted("controllers.%s.@value", key), triple.at(2), true);
        }
        const JxVariant& states = formTag(e, 3);
        for (uint32_t s = 0; states.type() == JxVariant::kArray && s < states.count(); ++s) {
            const JxVariant& b = states.at(s);
            if (b.type() != JxVariant::kArray || b.count() != 2) continue;
            if (s == 0 || s >= 11 || groups[s].isEmpty()) continue;   // input, output, no block
            const JxString& name = groups[s];
            p_.setParamValue(-1, g, JxString::formatted("blocks.dsp0.%s", name.cString()),
                             JxVariant(b.at(1).toBool()), true);
        }
    }
    const JxVariant& bypass = formTag(tree, 13);
    for (uint32_t s = 0; bypass.type() == JxVariant::kArray && s < bypass.count(); ++s) {
        if (s >= 12 || groups[s].isEmpty()) continue;
        const JxString& name = groups[s];
        const JxVariant nameKey(name);
        JxVariant enabled;
        if (!p_.getParamValue(0, nameKey, k.enabled, enabled)) continue;
        p_.setParamValue(0, nameKey, k.noSnapshotBypass, JxVariant(!bypass.at(s).toBool()), true);
    }
    return 0;
}
