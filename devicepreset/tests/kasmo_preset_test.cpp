// The preset class: devices, copies and the assignment slot table.

#include <memory>

#include "KasmoTestPreset.h"
#include "edlib/files/JxFileEnvelope.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

namespace {

using KasmoPresetClassTest = KasmoPresetTest;

// Runs on the fixture's preset before any block or slot is added, so it pins the starting state
// that the copy test changes and compares against.
TEST_F(KasmoPresetClassTest, NewPresetHasItsDeviceAndAnEmptySlotTable) {
    EXPECT_EQ(preset.deviceId(), JxKasmoPreset::kDeviceKasmo);
    EXPECT_EQ(preset.modelDefs(), &defs);
    EXPECT_FALSE(preset.isModified());
    const JxKasmoPreset::AssignSlotTable& slots = preset.assignSlotTable();
    EXPECT_EQ(slots.assignSlotCount, 0u);
    EXPECT_EQ(slots.controllerSlotCount, 0u);
    for (uint32_t i = 0; i < JxKasmoPreset::kAssignSlotCount; ++i) {
        EXPECT_TRUE(slots.assignSlotKeys[i].isEmpty()) << i;
        // -1 marks a controller slot that is not in use. 0 could not, because the copy test below
        // stores 0 as the value of a used slot.
        EXPECT_EQ(slots.controllerSlots[i], -1) << i;
    }
}

TEST_F(KasmoPresetClassTest, OnlyTheTwoUnitsAreSupported) {
    struct Case { int32_t device; bool supported; };
    // 0x210006 and 0x210009 sit directly beside the two supported ids, so a range check that is
    // off by one at either end fails here.
    const Case cases[] = {{0x210007, true}, {0x210008, true}, {0x210006, false},
                          {0x210009, false}, {0x210100, false}, {-1, false}};
    for (const Case& c : cases) EXPECT_EQ(preset.isSupportedDevice(c.device), c.supported) << c.device;
    EXPECT_TRUE(preset.isSupportedDeviceVersion(0));
    EXPECT_TRUE(preset.isSupportedDeviceVersion(0xFFFFFFFFu));

    // The generic reader asks the same question.
    JxVariant payload;
    payload.makeDictionary();
    payload["device"] = JxVariant(uint32_t(0x210100));
    payload["device_version"] = JxVariant(uint32_t(0));
    payload["tone"].makeDictionary();
    // The same payload is read twice with nothing but the device id changed. The second read
    // returns 0, so the id alone causes this refusal and not the empty tone.
    EXPECT_EQ(preset.fromVariant(payload, true, false), kPresetUnsupportedDevice);
    payload["device"] = JxVariant(uint32_t(0x210008));
    EXPECT_EQ(preset.fromVariant(payload, true, false), 0);
}

TEST_F(KasmoPresetClassTest, CopiesCarryTheSlotTableAndDefinitions) {
    addBlock("block1", "Amp", 0);
    JxKasmoPreset::AssignSlotTable& slots = preset.assignSlotTable();
    // Two key slots and one controller slot are filled. Controller slot 1 stays at -1, and the
    // copies are checked for that too, so the unused part of the table has to match as well.
    slots.assignSlotCount = 2;
    slots.assignSlotKeys[0] = "dsp0.block1.Gain";
    slots.assignSlotKeys[1] = "dsp0.block1";
    slots.controllerSlotCount = 1;
    slots.controllerSlots[0] = 0;
    // Set on the source so that the check below means something: both copies must report
    // unmodified, which shows that the flag does not travel with the data.
    preset.setModified(true);

    // clone() hands back a base class pointer that the caller owns. The cast then proves that the
    // copy is a full JxKasmoPreset, which is what carries the slot table, and the assertion guards
    // the dereferences below.
    std::unique_ptr<JxEdLibPresetV5> base(preset.clone());
    auto* copy = dynamic_cast<JxKasmoPreset*>(base.get());
    ASSERT_NE(copy, nullptr);
    // The target starts with another device and no definitions, so the checks on both can pass
    // only if assign() replaced them.
    JxKasmoPreset assigned(JxKasmoPreset::kDeviceKasmoWireless, 5, nullptr);
    assigned.assign(preset);

    for (const JxKasmoPreset* p : {copy, &assigned}) {
        EXPECT_EQ(p->modelDefs(), &defs);
        EXPECT_FALSE(p->isModified());
        EXPECT_EQ(p->deviceId(), JxKasmoPreset::kDeviceKasmo);
        EXPECT_EQ(p->assignSlotTable().assignSlotCount, 2u);
        EXPECT_EQ(str(p->assignSlotTable().assignSlotKeys[1]), "dsp0.block1");
        EXPECT_EQ(p->assignSlotTable().controllerSlotCount, 1u);
        EXPECT_EQ(p->assignSlotTable().controllerSlots[0], 0);
        EXPECT_EQ(p->assignSlotTable().controllerSlots[1], -1);
        EXPECT_EQ(str(valueAt(*p, 0, "block1", "@model").toString()), "Amp");
        EXPECT_FLOAT_EQ(p->getTotalDspLoad(), 22.5f);
    }

    // Independent of the original.
    slots.assignSlotKeys[1] = "changed";
    // Both edits reach the original after the copies were made, one in the slot table and one in a
    // block. The clone must still show the old key and "Amp", so it shares neither.
    preset.setParamValue(0, "block1", "@model", JxVariant("Delay"), false);
    EXPECT_EQ(str(copy->assignSlotTable().assignSlotKeys[1]), "dsp0.block1");
    EXPECT_EQ(str(valueAt(*copy, 0, "block1", "@model").toString()), "Amp");
}

}  // namespace

namespace {

// Every DSP level counts against the unit: ten blocks in the first (input
// and output aside), none in a second, which the unit does not have.
TEST_F(KasmoPresetClassTest, AFileOfMoreBlocksThanTheUnitHoldsIsRefused) {
    // 11 is the first count over the limit and 5000 is far beyond it. A single block in the second
    // DSP is enough for a refusal, and 10 and 1 shows that a valid first DSP does not make up for
    // it.
    const struct {
        uint32_t firstDsp, secondDsp;
        bool fits;
    } rows[] = {{10, 0, true}, {11, 0, false}, {5000, 0, false}, {0, 1, false}, {10, 1, false}, {0, 5000, false}};
    for (const auto& row : rows) {
        JxKasmoPreset source(JxKasmoPreset::kDeviceKasmo, 0, &defs);
        // Every row has these two groups, so the row with ten blocks holds twelve groups in its
        // first DSP and still has to fit.
        source.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        source.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        // The remainder keeps positions within 0 to 9, so block10 is back at 0 and block4999 is at
        // 9. The rows then differ in their number of blocks and not in the range of their
        // positions.
        for (uint32_t b = 0; b < row.firstDsp; ++b)
            source.setParamValue(0, JxString::formatted("block%u", b), "@position", JxVariant(b % 10), true);
        for (uint32_t b = 0; b < row.secondDsp; ++b)
            source.setParamValue(1, JxString::formatted("block%u", b), "@position", JxVariant(b % 10), true);
        JxBuffer file;
        // Writing succeeds even with 5000 blocks. The limit is applied when a file is read.
        ASSERT_EQ(source.writeToBuffer(file), 0);

        JxKasmoPreset read(JxKasmoPreset::kDeviceKasmo, 0, &defs);
        // A name the file does not have. If it is still there after a refused read, the file's
        // meta data was not taken over.
        read.setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name", JxVariant("Before"));
        const int32_t status = read.readFromBuffer(file.data(), file.length(), true, false);
        const std::string what = std::to_string(row.firstDsp) + "+" + std::to_string(row.secondDsp);
        if (row.fits) {
            // Blocks without a model: read, and reported as unknown models.
            EXPECT_EQ(status, kPresetUnknownModel) << what;
            continue;
        }
        EXPECT_EQ(status, kPresetTooLarge) << what;
        EXPECT_EQ(read.getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name").toString(), "Before")
            << what << ": nothing changed";
        EXPECT_EQ(read.groupsAt(1).count(), 0u) << what;
        // Its name is still listed: a header read takes no blocks.
        EXPECT_EQ(read.readFromBuffer(file.data(), file.length(), false, true), 0) << what;
    }
}

}  // namespace

namespace {

// A first DSP of n blocks with a model, after its input and output.
std::string firstDsp(uint32_t n, bool flowEnds = true) {
    // Returns one member of "tone", not a whole object, and its brace stays open until the return.
    // Without the flow ends, "x" replaces two groups by one: firstDsp(10, false) has eleven
    // groups, fewer than the twelve of a full DSP, so the text reader lets it pass and the block
    // count refuses it later. firstDsp(11) has thirteen and stops the text reader.
    std::string text = flowEnds ? R"("dsp0": {"input": {}, "output": {})" : R"("dsp0": {"x": {})";
    for (uint32_t b = 0; b < n; ++b)
        text += ", \"block" + std::to_string(b) + "\": {\"@model\": \"Amp\", \"@position\": " + std::to_string(b) + "}";
    return text + "}";
}

// Wraps the members in the envelope that the reader expects. The device is 0x210007 written in
// decimal, as JSON has no hexadecimal numbers, so no row is refused for its device.
std::string presetText(const std::string& toneMembers) {
    return R"({"schema": "JxPreset", "version": 6, "data": {"device": 2162695, "device_version": 0,
        "meta": {"name": "File"}, "tone": {)" + toneMembers + "}}}";
}

// Whatever "tone" holds under a key the unit's form has no place for, or in a
// shape no group has, would never reach the unit: the file is refused. An
// object or array beyond the form stops the read of the text where it
// stands; a number or text, or a block or two past ten, is found once read.
TEST_F(KasmoPresetClassTest, AToneMemberTheUnitCannotCarryRefusesTheFile) {
    // The two refusals end in the same status from readFromBuffer. They differ in whether the
    // envelope reader, given the preset's limits, already stops or still returns 0.
    enum Verdict { kFits, kRefusedWhileRead, kRefusedOnceRead };
    // A valid DSP with one block and a trailing comma. Rows built on it differ only in the member
    // that follows, so that member decides the verdict.
    const std::string one = firstDsp(1) + ", ";
    const std::string block = R"({"block0": {"@model": "Amp", "@position": 1}})";
    const struct {
        std::string members;
        Verdict verdict;
    } rows[] = {
        {firstDsp(1), kFits},
        {firstDsp(10), kFits},
        {firstDsp(10, false), kRefusedOnceRead},   // "x" is the eleventh block
        {firstDsp(11), kRefusedWhileRead},
        {one + R"("dsp1": {}, "dsp2": {}, "DSP1": [], "7": null)", kFits},   // empty: nothing lost
        {one + R"("snapshot0": {"@name": "A"}, "snapshot3": {"@valid": true}, "snapshot7": {"@valid": true})", kFits},
        {one + R"("global": {"@tempo": 90.0}, "footswitch": {}, "controller": {}, "irUuidTable": {"000": "u"})",
         kFits},
        {one + R"("dsp1": )" + block, kRefusedWhileRead},
        {one + R"("dsp2": )" + block, kRefusedWhileRead},
        {one + R"("dsp7": )" + block, kRefusedWhileRead},
        {one + R"("DSP1": )" + block, kRefusedWhileRead},
        {one + R"("DSP0": )" + block, kRefusedWhileRead},
        {one + R"("7": )" + block, kRefusedWhileRead},
        {one + R"("dsp1": [)" + block + "]", kRefusedWhileRead},
        {one + R"("dsp2": [1])", kRefusedWhileRead},
        {one + R"("snapshot01": {"@valid": true})", kRefusedWhileRead},
        {one + R"("snapshot0": [{"@valid": true}])", kRefusedWhileRead},
        {one + R"("tuner": {"@level": 1})", kRefusedWhileRead},
        {one + R"("global": 5)", kRefusedOnceRead},
        {one + R"("dsp1": "block0")", kRefusedOnceRead},
    };
    for (const auto& row : rows) {
        const std::string text = presetText(row.members);
        // Points into text, which therefore has to live until the last read of this row.
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = uint32_t(text.size());
        JxKasmoPreset read(JxKasmoPreset::kDeviceKasmo, 0, &defs);
        read.setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name", JxVariant("Before"));

        JxString schema;
        uint32_t version = 0;
        JxVariant payload, meta;
        // Runs the first stage on its own with the limits that the preset supplies. This is the
        // one check that tells the two kinds of refusal apart.
        EXPECT_EQ(readEnvelopeFromBuffer(data, length, schema, version, payload, meta, kPresetMaxDecompressedSize,
                                         read.payloadLimits()),
                  row.verdict == kRefusedWhileRead ? kPresetTooLarge : 0)
            << row.members;

        // A row that fits returns 0 here, not kPresetUnknownModel as in the test above, because
        // its blocks name a model the definitions know.
        const int32_t status = read.readFromBuffer(data, length, true, false);
        if (row.verdict == kFits) {
            EXPECT_EQ(status, 0) << row.members;
            EXPECT_EQ(str(valueAt(read, 0, "block0", "@model").toString()), "Amp") << row.members;
            continue;
        }
        EXPECT_EQ(status, kPresetTooLarge) << row.members;
        EXPECT_EQ(str(read.getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name").toString()), "Before")
            << row.members << ": nothing changed";
        EXPECT_EQ(read.readFromBuffer(data, length, false, true), 0) << row.members << ": header";
    }
}

// A payload tree (a slot of a setlist, an envelope read as a tree) may key a
// group by a number, which no text file can.
TEST_F(KasmoPresetClassTest, AToneGroupUnderANumberKeyIsRefused) {
    JxVariant payload;
    payload.makeDictionary();
    payload["device"] = JxVariant(uint32_t(JxKasmoPreset::kDeviceKasmo));
    payload["device_version"] = JxVariant(uint32_t(0));
    // A reference into the payload, so the changes made through it below are seen by both calls of
    // fromVariant().
    JxVariant& tone = payload["tone"];
    tone.makeDictionary();
    tone["dsp0"].makeDictionary();
    // The key is the integer 1, not the text "1".
    JxVariant& group = tone[JxVariant(int32_t(1))];
    group.makeDictionary();
    group["block0"].makeDictionary();
    group["block0"]["@position"] = JxVariant(uint32_t(0));
    EXPECT_EQ(preset.fromVariant(payload, true, false), kPresetTooLarge);
    // The number key stays but its group is now empty, and the payload is accepted. As with the
    // empty groups in the text rows, it is the content that would be lost which causes the
    // refusal, not the key.
    tone[JxVariant(int32_t(1))].makeDictionary();
    EXPECT_EQ(preset.fromVariant(payload, true, false), 0);
}

}  // namespace
