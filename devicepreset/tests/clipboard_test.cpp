/*
 * Copies a preset's block, input or output into a JxVariant object, writes such an object into a
 * preset again and checks which stored keys came along, changed or stayed. Presets are built
 * through setGroupModel and setParamValue, so the tests speak in stored key paths. DSP index 0
 * addresses the items themselves; index -1 addresses the shared sections for controllers,
 * footswitches and snapshots, whose keys name an item as "dsp0.block3". Model definitions are
 * loaded first, because parameter defaults and value types come from them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KasmoTestPreset.h"
#include "devicepreset/KasmoBlockClipboard.h"

namespace {

// Amp and Delay share no parameter but "@enabled", so anything left of the old model after a paste
// is easy to tell. Gain is a float and Drive an integer, which lets a test check that assignment
// ranges follow the parameter's type.
const char* kClipModels = R"([
 {"symbolicID": "Amp", "name": "Amp Model", "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Gain", "valueType": 1, "min": 0.0, "max": 10.0, "default": 5.0},
   {"symbolicID": "Drive", "valueType": 0, "min": 0, "max": 10, "default": 3}]},
 {"symbolicID": "Delay", "name": "Delay Model", "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Time", "valueType": 1, "min": 0.0, "max": 2000.0, "default": 500.0}]},
 {"symbolicID": "K52_AppDSPFlowInput", "params": [
   {"symbolicID": "@input", "valueType": 0, "min": 0, "max": 10, "default": 1}]},
 {"symbolicID": "K52_AppDSPFlowOutput", "params": [
   {"symbolicID": "@output", "valueType": 0, "min": 0, "max": 10, "default": 1},
   {"symbolicID": "Level", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5}]}
])";

JxVariant dict() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

// The entry of params whose "id" is id; null when none.
JxVariant paramEntry(const JxVariant& item, const char* id) {
    const JxVariant& params = item["params"];
    for (uint32_t i = 0; i < params.count(); ++i)
        if (params.at(i)["id"].toString() == id) return params.at(i);
    return JxVariant();
}

// Holds one set of model definitions and two presets for the same device and version 7. Between
// equal devices routes keep their numbers; the test that needs different devices builds its own
// presets.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The length leaves out the terminating zero, so the parser gets just the JSON text. A
        // fatal failure here makes googletest skip the test body, which would be meaningless
        // without definitions.
        ASSERT_TRUE(defs.load(JxBuffer(kClipModels, static_cast<uint32_t>(std::strlen(kClipModels))), false));
        source.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        source.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        target.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        target.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
    }

    // Makes a block as a preset stores it: setGroupModel fills in the model's parameters with
    // their defaults, then "@type" and "@position" are added as keys of their own. After adding
    // "Delay", for example, "Time" exists although no test wrote it.
    static void addBlock(JxKasmoPreset& p, const char* block, const char* model, uint32_t position) {
        p.setGroupModel(0, block, model);
        p.setParamValue(0, block, "@type", JxVariant(uint32_t(2)), true);
        p.setParamValue(0, block, "@position", JxVariant(position), true);
    }
    // ASSERT_TRUE returns from this helper, not from the calling test, but the failure is still
    // recorded with the group and key.
    static void put(JxKasmoPreset& p, int32_t dsp, const char* group, const char* key, const JxVariant& v) {
        ASSERT_TRUE(p.setParamValue(dsp, group, key, v, true)) << group << " " << key;
    }

    // block3 of source: Amp with Gain on controller 1 (snapshots 0 and 2),
    // on footswitch 3, on in snapshot 1.
    void fillSource() {
        addBlock(source, "block3", "Amp", 4);
        put(source, 0, "block3", "Gain", JxVariant(7.5f));
        // The path is built from DSP, block and parameter, so a paste has to rewrite it: what lies
        // under "dsp0.block3.Gain" here must end up under "dsp0.block5.Gain" when the target is
        // block5.
        put(source, -1, "controller", "dsp0.block3.Gain.@controller", JxVariant(uint32_t(1)));
        put(source, -1, "controller", "dsp0.block3.Gain.@min", JxVariant(1.0f));
        put(source, -1, "controller", "dsp0.block3.Gain.@max", JxVariant(9.0f));
        put(source, -1, "snapshot0", "controllers.dsp0.block3.Gain.@value", JxVariant(2.0f));
        put(source, -1, "snapshot0", "controllers.dsp0.block3.Gain.@fs_enabled", JxVariant(true));
        // No "@fs_enabled" here, unlike in snapshot 0: copy and paste must keep a missing flag
        // missing and not store false for it.
        put(source, -1, "snapshot2", "controllers.dsp0.block3.Gain.@value", JxVariant(8.0f));
        // On/off states lie under "blocks", apart from controller values. False means the block is
        // off in snapshot 1, and the copy hands this over as a snapshot value of "@enabled".
        put(source, -1, "snapshot1", "blocks.dsp0.block3", JxVariant(false));
        put(source, -1, "footswitch", "dsp0.block3.@fs_index", JxVariant(uint32_t(3)));
        put(source, -1, "footswitch", "dsp0.block3.@fs_label", JxVariant("AMP"));
    }

    // Declared before the presets because they are given its address: members are built in this
    // order and destroyed in reverse, so the definitions outlive both presets.
    JxEdLibModelDefs defs;
    JxKasmoPreset source{JxKasmoPreset::kDeviceKasmo, 7, &defs};
    JxKasmoPreset target{JxKasmoPreset::kDeviceKasmo, 7, &defs};
};

TEST_F(ClipboardTest, CopyCarriesModelParamsAssignmentsAndSnapshots) {
    fillSource();
    JxVariant object;
    ASSERT_EQ(KasmoBlockClipboard(source).copyBlockObject("block3", object), 0);

    EXPECT_EQ(object["device"].type(), JxVariant::kUInt32);
    EXPECT_EQ(object["device"].toUInt32(), uint32_t(JxKasmoPreset::kDeviceKasmo));
    EXPECT_EQ(object["version"].toUInt32(), 7u);
    const JxVariant& item = object["block"];
    EXPECT_EQ(str(item["model"].toString()), "Amp");
    EXPECT_EQ(item["type"].toUInt32(), 2u);
    // Model and type travel as fields of the item and must not be repeated as parameters. The
    // position is not listed either, because a pasted block stays where the target block was.
    EXPECT_TRUE(paramEntry(item, "@model").isNull());
    EXPECT_TRUE(paramEntry(item, "@type").isNull());
    EXPECT_TRUE(paramEntry(item, "@position").isNull());

    const JxVariant gain = paramEntry(item, "Gain");
    EXPECT_FLOAT_EQ(variantToFloat(gain["value"], 0), 7.5f);
    // The assignment keeps its stored key names with the "@", while snapshot values are renamed
    // from "@value" and "@fs_enabled" to "value" and "fs_enabled".
    EXPECT_EQ(gain["control_assign"]["@controller"].toUInt32(), 1u);
    EXPECT_FLOAT_EQ(variantToFloat(gain["control_assign"]["@max"], 0), 9.0f);
    EXPECT_FLOAT_EQ(variantToFloat(gain["snapshot0"]["value"], 0), 2.0f);
    EXPECT_TRUE(gain["snapshot0"]["fs_enabled"].toBool());
    EXPECT_TRUE(gain["snapshot1"].isNull());
    EXPECT_FLOAT_EQ(variantToFloat(gain["snapshot2"]["value"], 0), 8.0f);
    EXPECT_EQ(gain["snapshot2"]["fs_enabled"].type(), JxVariant::kNull);
    EXPECT_TRUE(gain["snapshot3"].isNull());

    const JxVariant enabled = paramEntry(item, "@enabled");
    EXPECT_FALSE(enabled["snapshot1"]["value"].toBool());
    EXPECT_EQ(enabled["snapshot1"].count(), 1u);   // no "fs_enabled" for the on/off state

    // The switch assignment belongs to the block as a whole, so it sits beside "block" in the
    // object and not inside it.
    EXPECT_EQ(object["bypass_assign"]["@fs_index"].toUInt32(), 3u);
    EXPECT_EQ(str(object["bypass_assign"]["@fs_label"].toString()), "AMP");
}

TEST_F(ClipboardTest, CopyKindsByName) {
    fillSource();
    KasmoBlockClipboard clip(source);
    JxVariant object;

    ASSERT_EQ(clip.copyBlockObject("input", object), 0);
    EXPECT_EQ(object.count(), 3u);   // device, version, input
    // A fixed item keeps the model its preset already has, so the object names neither model nor
    // type.
    EXPECT_TRUE(object["input"]["model"].isNull());
    EXPECT_TRUE(object["input"]["type"].isNull());
    EXPECT_EQ(paramEntry(object["input"], "@input")["value"].toInt32(), 1);

    ASSERT_EQ(clip.copyBlockObject("block9", object), 0);   // a block name without a group
    // An unused block copies successfully with an empty parameter array, which tells it apart from
    // a refused name.
    EXPECT_EQ(object["block"]["params"].type(), JxVariant::kArray);
    EXPECT_EQ(object["block"]["params"].count(), 0u);
    EXPECT_TRUE(object["bypass_assign"].isNull());

    for (const char* name : {"global", "snapshot0", "blo", ""}) {
        // Starts from a non-null object, so the null check afterwards proves that a refused copy
        // clears its output.
        object = dict();
        EXPECT_EQ(clip.copyBlockObject(name, object), -4) << name;
        EXPECT_TRUE(object.isNull()) << name;
    }
}

TEST_F(ClipboardTest, PasteRebuildsBlockInPlace) {
    fillSource();
    JxVariant object;
    ASSERT_EQ(KasmoBlockClipboard(source).copyBlockObject("block3", object), 0);

    addBlock(target, "block5", "Delay", 8);
    put(target, -1, "controller", "dsp0.block5.Time.@controller", JxVariant(uint32_t(2)));
    // Snapshots 0 to 2 are made valid beforehand, so the paste writes just the item's values into
    // them. One that is not valid would also be started from the live state, which a later test
    // covers.
    put(target, -1, "snapshot0", "@valid", JxVariant(true));
    put(target, -1, "snapshot1", "@valid", JxVariant(true));
    put(target, -1, "snapshot2", "@valid", JxVariant(true));
    bool noFootswitch = false;
    ASSERT_EQ(KasmoBlockClipboard(target).pasteBlockObject(object, "block5", noFootswitch, true), 0);

    EXPECT_EQ(str(valueAt(target, 0, "block5", "@model").toString()), "Amp");
    // The target's position 8 is kept; the source block stood at 4.
    EXPECT_EQ(valueAt(target, 0, "block5", "@position").toUInt32(), 8u);
    EXPECT_EQ(valueAt(target, 0, "block5", "@type").toUInt32(), 2u);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(target, 0, "block5", "Gain"), 0), 7.5f);
    EXPECT_EQ(valueAt(target, 0, "block5", "Drive").toInt32(), 3);   // model default
    // Parameters and assignments of the replaced Delay must go, or a controller would point at a
    // parameter the block no longer has.
    EXPECT_FALSE(has(target, 0, "block5", "Time"));
    EXPECT_FALSE(has(target, -1, "controller", "dsp0.block5.Time"));

    EXPECT_EQ(valueAt(target, -1, "controller", "dsp0.block5.Gain.@controller").toUInt32(), 1u);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(target, -1, "controller", "dsp0.block5.Gain.@min"), 0), 1.0f);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(target, -1, "snapshot0", "controllers.dsp0.block5.Gain.@value"), 0), 2.0f);
    EXPECT_TRUE(valueAt(target, -1, "snapshot0", "controllers.dsp0.block5.Gain.@fs_enabled").toBool());
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(target, -1, "snapshot2", "controllers.dsp0.block5.Gain.@value"), 0), 8.0f);
    EXPECT_FALSE(has(target, -1, "snapshot2", "controllers.dsp0.block5.Gain.@fs_enabled"));
    EXPECT_FALSE(valueAt(target, -1, "snapshot1", "blocks.dsp0.block5").toBool());

    // The flag reports that the target had no switch, even though the assignment was applied in
    // the same call.
    EXPECT_TRUE(noFootswitch);
    EXPECT_EQ(valueAt(target, -1, "footswitch", "dsp0.block5.@fs_index").toUInt32(), 3u);
    // The object's own label is written after the model's name.
    EXPECT_EQ(str(valueAt(target, -1, "footswitch", "dsp0.block5.@fs_label").toString()), "AMP");
    EXPECT_TRUE(target.isModified());
}

TEST_F(ClipboardTest, PasteWithoutModelChangesNothing) {
    addBlock(target, "block1", "Delay", 1);
    target.setModified(false);
    // The null pointer stands for an object without "model", the empty string for one whose model
    // has no name; both are refused.
    for (const char* model : {static_cast<const char*>(nullptr), ""}) {
        JxVariant object = dict();
        object["block"] = dict();
        if (model) object["block"]["model"] = model;
        // Set to the opposite of what is expected, which proves that the call resets the flag on
        // failure too.
        bool noFootswitch = true;
        EXPECT_EQ(KasmoBlockClipboard(target).pasteBlockObject(object, "block1", noFootswitch, true), -4);
        EXPECT_FALSE(noFootswitch);
        EXPECT_EQ(str(valueAt(target, 0, "block1", "@model").toString()), "Delay");
        // The old block still being complete shows that the model is checked before anything is
        // cleared.
        EXPECT_TRUE(has(target, 0, "block1", "Time"));
        EXPECT_FALSE(target.isModified());
    }
}

TEST_F(ClipboardTest, BypassAssignmentRules) {
    // Each row pastes an object with a switch index onto a block. Index 3 on a block without a
    // switch is reported through noFootswitch, and it is stored just when apply is on. Index 12 is
    // stored without a report even with apply off. A block already on switch 5 keeps it unless
    // apply is on, and then gets 3; neither of these reports.
    struct Case {
        uint32_t fsIndex;
        uint32_t current;   // 0: the target has no switch
        bool apply;
        bool noFootswitch;
        uint32_t stored;    // 0: no "@fs_index" afterwards
        bool momentary;     // the object's other keys were written
    } cases[] = {
        {3, 0, false, true, 0, false},
        {3, 0, true, true, 3, true},
        {12, 0, false, false, 12, true},
        {3, 5, false, false, 5, false},
        {3, 5, true, false, 3, true},
    };
    for (const Case& c : cases) {
        JxKasmoPreset p{JxKasmoPreset::kDeviceKasmo, 0, &defs};
        addBlock(p, "block2", "Amp", 2);
        if (c.current) put(p, -1, "footswitch", "dsp0.block2.@fs_index", JxVariant(c.current));
        JxVariant object = dict();
        object["block"] = dict();
        object["block"]["model"] = "Delay";
        object["bypass_assign"] = dict();
        object["bypass_assign"]["@fs_index"] = c.fsIndex;
        // Taken over together with the index or not at all, so its presence shows whether the
        // object's assignment was used.
        object["bypass_assign"]["@fs_momentary"] = true;
        object["bypass_assign"]["@fs_customlabel"] = JxVariant();   // null: not written

        bool noFootswitch = false;
        ASSERT_EQ(KasmoBlockClipboard(p).pasteBlockObject(object, "block2", noFootswitch, c.apply), 0);
        SCOPED_TRACE(testing::Message() << c.fsIndex << " on " << c.current << " apply " << c.apply);
        EXPECT_EQ(noFootswitch, c.noFootswitch);
        EXPECT_EQ(valueAt(p, -1, "footswitch", "dsp0.block2.@fs_index").toUInt32(), c.stored);
        EXPECT_EQ(has(p, -1, "footswitch", "dsp0.block2.@fs_momentary"), c.momentary);
        EXPECT_FALSE(has(p, -1, "footswitch", "dsp0.block2.@fs_customlabel"));
    }
}

TEST_F(ClipboardTest, PasteRelabelsSwitchAndCoercesRange) {
    addBlock(target, "block0", "Delay", 0);
    put(target, -1, "footswitch", "dsp0.block0.@fs_index", JxVariant(uint32_t(2)));
    put(target, -1, "footswitch", "dsp0.block0.@fs_label", JxVariant("DLY"));

    JxVariant object = dict();
    object["block"] = dict();
    object["block"]["model"] = "Amp";
    JxVariant& params = object["block"]["params"];
    params.makeArray();
    JxVariant drive = dict();
    drive["id"] = "Drive";
    drive["value"] = int32_t(6);
    drive["control_assign"] = dict();
    drive["control_assign"]["@controller"] = uint32_t(2);
    // Both bounds are floats for the integer parameter Drive: 0.4 has to become 0 and 7.5 has to
    // become 8.
    drive["control_assign"]["@min"] = 0.4f;
    drive["control_assign"]["@max"] = 7.5f;
    params.append(drive);

    bool noFootswitch = true;
    ASSERT_EQ(KasmoBlockClipboard(target).pasteBlockObject(object, "block0", noFootswitch, false), 0);
    EXPECT_FALSE(noFootswitch);
    // The object brings no label, so the new model's display name replaces "DLY", which would
    // describe a block that is gone. The index stays at 2.
    EXPECT_EQ(str(valueAt(target, -1, "footswitch", "dsp0.block0.@fs_label").toString()), "Amp Model");
    EXPECT_EQ(valueAt(target, -1, "footswitch", "dsp0.block0.@fs_index").toUInt32(), 2u);
    const JxVariant min = valueAt(target, -1, "controller", "dsp0.block0.Drive.@min");
    const JxVariant max = valueAt(target, -1, "controller", "dsp0.block0.Drive.@max");
    EXPECT_TRUE(min.isInteger());
    EXPECT_EQ(min.toInt32(), 0);
    EXPECT_EQ(max.toInt32(), 8);   // half away from zero
    // The number went in as 32 bits and is stored as an unsigned byte.
    EXPECT_EQ(valueAt(target, -1, "controller", "dsp0.block0.Drive.@controller").type(), JxVariant::kUInt8);
}

TEST_F(ClipboardTest, PasteStartsEmptySnapshotAndSkipsRefusedEntries) {
    addBlock(target, "block0", "Delay", 0);
    // Off in the live state, so a snapshot started from it must record block0 as off, although the
    // paste concerns block4.
    put(target, 0, "block0", "@enabled", JxVariant(false));
    addBlock(target, "block4", "Amp", 1);
    // Snapshot 0 is valid and snapshot 1 is not. The pasted "@enabled" has a value for snapshot 1
    // and so makes the paste start it.
    put(target, -1, "snapshot0", "@valid", JxVariant(true));

    JxVariant object = dict();
    object["block"] = dict();
    object["block"]["model"] = "Amp";
    JxVariant& params = object["block"]["params"];
    params.makeArray();
    JxVariant bogus = dict();   // the model has no such parameter: skipped with its extras
    bogus["id"] = "Bogus";
    bogus["value"] = 1.0f;
    // Even a well-formed assignment and snapshot value must not be written when their parameter is
    // refused, or they would refer to nothing.
    bogus["control_assign"] = dict();
    bogus["control_assign"]["@controller"] = uint32_t(1);
    bogus["snapshot1"] = dict();
    bogus["snapshot1"]["value"] = 1.0f;
    params.append(bogus);
    params.append(JxVariant());   // a null entry
    JxVariant on = dict();
    on["id"] = "@enabled";
    on["value"] = true;
    on["snapshot1"] = dict();
    on["snapshot1"]["value"] = false;
    params.append(on);

    bool noFootswitch = false;
    ASSERT_EQ(KasmoBlockClipboard(target).pasteBlockObject(object, "block4", noFootswitch, false), 0);
    EXPECT_FALSE(has(target, 0, "block4", "Bogus"));
    EXPECT_FALSE(has(target, -1, "controller", "dsp0.block4"));

    EXPECT_EQ(str(valueAt(target, -1, "snapshot1", "@name").toString()), "SNAPSHOT 2");
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(target, -1, "snapshot1", "@tempo"), 0), 120.0f);
    EXPECT_TRUE(valueAt(target, -1, "snapshot1", "@valid").toBool());
    EXPECT_FALSE(valueAt(target, -1, "snapshot1", "blocks.dsp0.block0").toBool());
    // Made valid after the value went in: the block's own state wins.
    EXPECT_TRUE(valueAt(target, -1, "snapshot1", "blocks.dsp0.block4").toBool());
    // The object has no value for snapshot 0, and a snapshot that is already valid is not filled
    // from the live state.
    EXPECT_FALSE(has(target, -1, "snapshot0", "blocks.dsp0.block4"));
}

// A snapshot that is not valid may still hold its own on/off states, as the
// unit's new preset has them. A person's paste starts it from the blocks as
// they are; an undo state put back writes the item's own values and nothing
// else, whichever of its values reach the snapshot.
TEST_F(ClipboardTest, ARestoreLeavesOtherBlocksAndSnapshotValidityAlone) {
    // Both uses run on the same starting preset, once through a block and once through the output,
    // because each item has a value for snapshot 1 that could make the write start it.
    struct Case {
        KasmoBlockClipboard::Use use;
        const char* item;
        bool seeded;   // snapshot 1 made valid and started from the live states
    } cases[] = {
        {KasmoBlockClipboard::Use::Paste, "block4", true},
        {KasmoBlockClipboard::Use::Restore, "block4", false},
        {KasmoBlockClipboard::Use::Paste, "output", true},
        {KasmoBlockClipboard::Use::Restore, "output", false},
    };
    for (const Case& c : cases) {
        const bool restore = c.use == KasmoBlockClipboard::Use::Restore;
        SCOPED_TRACE(testing::Message() << c.item << (restore ? " restored" : " pasted"));
        JxKasmoPreset p{JxKasmoPreset::kDeviceKasmo, 7, &defs};
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        addBlock(p, "block0", "Delay", 0);
        addBlock(p, "block4", "Amp", 1);
        // Live: snapshot 0, both blocks off there; snapshot 1 not valid, both on.
        put(p, 0, "block0", "@enabled", JxVariant(false));
        // The live states are off and those held by snapshot 1 are on, so the result shows which
        // of the two was used.
        put(p, 0, "block4", "@enabled", JxVariant(false));
        put(p, -1, "snapshot0", "@valid", JxVariant(true));
        put(p, -1, "snapshot0", "blocks.dsp0.block0", JxVariant(false));
        put(p, -1, "snapshot0", "blocks.dsp0.block4", JxVariant(false));
        put(p, -1, "snapshot1", "@valid", JxVariant(false));
        put(p, -1, "snapshot1", "blocks.dsp0.block0", JxVariant(true));
        put(p, -1, "snapshot1", "blocks.dsp0.block4", JxVariant(true));
        put(p, -1, "controller", "dsp0.block4.Gain.@controller", JxVariant(uint32_t(11)));
        put(p, -1, "snapshot1", "controllers.dsp0.block4.Gain.@value", JxVariant(9.0f));
        put(p, -1, "controller", "dsp0.output.Level.@controller", JxVariant(uint32_t(11)));
        put(p, -1, "snapshot1", "controllers.dsp0.output.Level.@value", JxVariant(0.9f));

        JxVariant object;
        ASSERT_EQ(KasmoBlockClipboard(p).copyBlockObject(c.item, object), 0);
        KasmoBlockClipboard clip(p, c.use);
        bool noFootswitch = false;
        const bool block = std::strcmp(c.item, "block4") == 0;
        ASSERT_EQ(block ? clip.pasteBlockObject(object, c.item, noFootswitch, true) : clip.pasteOutputObject(object), 0);

        EXPECT_EQ(valueAt(p, -1, "snapshot1", "@valid").toBool(), c.seeded);
        // In a paste, block0's saved true is replaced by its live false, although block0 is not
        // the item being pasted. In a restore the saved true stays.
        EXPECT_EQ(valueAt(p, -1, "snapshot1", "blocks.dsp0.block0").toBool(), !c.seeded);
        // The pasted block's own state: its dsp0 one when seeded after it, else its saved one.
        EXPECT_EQ(valueAt(p, -1, "snapshot1", "blocks.dsp0.block4").toBool(), !c.seeded);
        EXPECT_FALSE(valueAt(p, -1, "snapshot0", "blocks.dsp0.block0").toBool());
        EXPECT_FALSE(valueAt(p, -1, "snapshot0", "blocks.dsp0.block4").toBool());
        // Starting a snapshot must not overwrite controller values it already holds: 9.0 stays,
        // although the live Gain is at its default of 5.0.
        EXPECT_FLOAT_EQ(variantToFloat(valueAt(p, -1, "snapshot1", "controllers.dsp0.block4.Gain.@value"), 0), 9.0f);
        EXPECT_FLOAT_EQ(variantToFloat(valueAt(p, -1, "snapshot1", "controllers.dsp0.output.Level.@value"), 0), 0.9f);
    }
}

TEST_F(ClipboardTest, FixedItemsPasteParamsAndConvertRoutes) {
    JxVariant empty = dict();
    EXPECT_EQ(KasmoBlockClipboard(target).pasteInputObject(empty), -4);
    EXPECT_EQ(KasmoBlockClipboard(target).pasteOutputObject(empty), -4);

    // The rows give the route copied on one device and the route expected on the other. A wireless
    // input route 3 becomes 1 on the other device, while 4 stays 4; an output route 2 becomes 1 on
    // the way to the wireless one. Between equal devices the number is kept.
    struct Case {
        int32_t from;
        int32_t to;
        const char* kind;
        int32_t route;
        int32_t expected;
    } cases[] = {
        {JxKasmoPreset::kDeviceKasmoWireless, JxKasmoPreset::kDeviceKasmo, "input", 3, 1},
        {JxKasmoPreset::kDeviceKasmoWireless, JxKasmoPreset::kDeviceKasmo, "input", 4, 4},
        {JxKasmoPreset::kDeviceKasmo, JxKasmoPreset::kDeviceKasmoWireless, "input", 3, 3},
        {JxKasmoPreset::kDeviceKasmo, JxKasmoPreset::kDeviceKasmoWireless, "output", 2, 1},
        {JxKasmoPreset::kDeviceKasmoWireless, JxKasmoPreset::kDeviceKasmo, "output", 3, 1},
        {JxKasmoPreset::kDeviceKasmoWireless, JxKasmoPreset::kDeviceKasmoWireless, "output", 2, 2},
        {JxKasmoPreset::kDeviceKasmoWireless, JxKasmoPreset::kDeviceKasmoWireless, "input", 3, 3},
    };
    for (const Case& c : cases) {
        JxKasmoPreset from{c.from, 0, &defs};
        JxKasmoPreset to{c.to, 0, &defs};
        const bool input = std::strcmp(c.kind, "input") == 0;
        const char* key = input ? "@input" : "@output";
        for (JxKasmoPreset* p : {&from, &to}) {
            p->setGroupModel(0, "input", "K52_AppDSPFlowInput");
            p->setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        }
        put(from, 0, c.kind, key, JxVariant(c.route));
        // A marker in the item that is not pasted; 2 differs from the default 1, so a reset would
        // show as well as an overwrite.
        put(to, 0, input ? "output" : "input", input ? "@output" : "@input", JxVariant(int32_t(2)));

        JxVariant object;
        ASSERT_EQ(KasmoBlockClipboard(from).copyBlockObject(c.kind, object), 0);
        KasmoBlockClipboard clip(to);
        ASSERT_EQ(input ? clip.pasteInputObject(object) : clip.pasteOutputObject(object), 0);
        SCOPED_TRACE(testing::Message() << std::hex << c.from << "->" << c.to << " " << c.kind);
        EXPECT_EQ(valueAt(to, 0, c.kind, key).toInt32(), c.expected);
        // The other fixed item is left alone.
        EXPECT_EQ(valueAt(to, 0, input ? "output" : "input", input ? "@output" : "@input").toInt32(), 2);
        EXPECT_EQ(str(valueAt(to, 0, c.kind, "@model").toString()),
                  input ? "K52_AppDSPFlowInput" : "K52_AppDSPFlowOutput");
    }
}

TEST_F(ClipboardTest, RestoreDspStateDropsWhatTheStateCannotCarry) {
    // Against the saved state below, block2 keeps its model, block3 comes back as another model
    // and block4 is absent, which gives three ways an assignment can be treated.
    addBlock(target, "block2", "Amp", 0);
    addBlock(target, "block3", "Amp", 1);
    addBlock(target, "block4", "Delay", 2);
    put(target, -1, "footswitch", "dsp0.block2.@fs_index", JxVariant(uint32_t(1)));
    put(target, -1, "footswitch", "dsp0.block4.@fs_index", JxVariant(uint32_t(2)));
    put(target, -1, "footswitch", "dsp0.block4.@fs_label", JxVariant("DLY"));
    put(target, -1, "controller", "dsp0.block2.Gain.@controller", JxVariant(uint32_t(1)));
    put(target, -1, "controller", "dsp0.block3.Gain.@controller", JxVariant(uint32_t(1)));
    put(target, -1, "controller", "dsp0.block4.Time.@controller", JxVariant(uint32_t(2)));

    // Saved before the edit: block2 as it is, block3 held another model, no block4.
    JxVariant state = dict();
    state["input"] = dict();
    state["input"]["@model"] = "K52_AppDSPFlowInput";
    state["block2"] = dict();
    state["block2"]["@model"] = "Amp";
    state["block2"]["@enabled"] = true;
    state["block2"]["@position"] = uint32_t(0);
    state["block2"]["Gain"] = 6.0f;
    state["block3"] = dict();
    state["block3"]["@model"] = "Delay";
    state["block3"]["@enabled"] = true;
    state["block3"]["Gain"] = 1.0f;   // present, but of another model
    state["block3"]["Time"] = 100.0f;

    KasmoBlockClipboard(target).restoreDspState(state);

    // The model is the same before and after, so the switch and controller still fit and are kept.
    // The state itself does not contain them and could not bring them back.
    EXPECT_EQ(valueAt(target, -1, "footswitch", "dsp0.block2.@fs_index").toUInt32(), 1u);
    EXPECT_FALSE(has(target, -1, "footswitch", "dsp0.block4.@fs_index"));
    EXPECT_TRUE(has(target, -1, "controller", "dsp0.block2.Gain"));
    // Dropped because the model changed, even though the state has a value named Gain: comparing
    // key names alone would have kept it.
    EXPECT_FALSE(has(target, -1, "controller", "dsp0.block3.Gain"));
    EXPECT_FALSE(has(target, -1, "controller", "dsp0.block4"));
    EXPECT_FALSE(has(target, 0, "block4", "@model"));
    EXPECT_FALSE(has(target, 0, "block4", "Time"));
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(target, 0, "block2", "Gain"), 0), 6.0f);
    EXPECT_EQ(str(valueAt(target, 0, "block3", "@model").toString()), "Delay");
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(target, 0, "block3", "Time"), 0), 100.0f);
    EXPECT_TRUE(target.isModified());
}

}  // namespace
