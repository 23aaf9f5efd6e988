// Section 0: the signal flow between preset groups and the flow record.

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "testsupport/Joined.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/KasmoFormStatus.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

using namespace formtest;

namespace {

// Fills one slot with a model block. The kind is set first, then the body is reset, and only then
// are the fields written, so the reset cannot wipe them. modelCount is separate from the number of
// values because values beyond it are extras, not model parameters: {12, 3} with modelCount 1 is
// one parameter and one attribute. The values are written without a bounds check, so a caller must
// keep the list within the slot's array; the longest list here has 12.
void modelSlot(FlowRecord& rec, int slot, int32_t modelIndex, int32_t type, bool on,
               std::initializer_list<float> values, uint8_t modelCount) {
    // The slot index is one more than the position the block gets when read, so slot 1 becomes
    // position 0 and slot 10 position 9. Slots 0 and 11 hold the input and the output.
    FlowBlockRecord& s = rec.slots[slot];
    s.kind = kFlowModel;
    resetFlowBlockBody(s);
    s.body.model.header.modelIndex = modelIndex;
    s.body.model.blockType = type;
    s.body.model.enabled = on;
    // count covers every value in the list, modelParamCount only the leading ones that belong to
    // the model. The reader needs both to tell where attributes such as "@mic" begin.
    s.body.model.values.count = uint8_t(values.size());
    s.body.model.values.modelParamCount = modelCount;
    int i = 0;
    for (float v : values) {
        s.body.model.values.values[i].kind = kFlowFloat;
        s.body.model.values.values[i++].value.f = v;
    }
}

// Encodes the record and hands back what wire() makes of the tree, so the reading tests go through
// encodeFlow as well and an error there shows up in them too.
JxVariant flowTree(const FlowRecord& rec) {
    JxVariant tree;
    encodeFlow(rec, tree);
    return wire(tree);
}

using FlowTest = FormTest;

// Slots 1 and 2 carry models and slots 3 to 10 stay as the reset left them. Each empty slot still
// uses up a block number and yields a group, so with no block map the number in a group's name
// equals its position.
TEST_F(FlowTest, EmptySlotsConsumeBlockNumbers) {
    FlowRecord rec;
    resetFlowRecord(rec);
    modelSlot(rec, 1, 2, 17, true, {7.0f, 4.0f}, 2);   // Amp
    modelSlot(rec, 2, 3, 9, false, {100.0f}, 1);       // Delay
    ASSERT_EQ(form.readFlowSection(info, flowTree(rec)), 0);

    EXPECT_EQ(str(value(0, "block0", "@model")), "Amp");
    EXPECT_EQ(value(0, "block0", "@position").toUInt32(), 0u);
    EXPECT_EQ(value(0, "block0", "@type").toUInt32(), 1u);
    EXPECT_TRUE(value(0, "block0", "@enabled").toBool());
    EXPECT_FLOAT_EQ(variantToFloat(value(0, "block0", "Gain"), -1), 7.0f);
    EXPECT_EQ(value(0, "block0", "Drive").toInt32(), 4);            // float 4.0 coerced to the int parameter
    EXPECT_FALSE(value(0, "block0", "Bright").toBool());             // not in the list: model default
    EXPECT_EQ(str(value(0, "block1", "@model")), "Delay");
    EXPECT_EQ(value(0, "block1", "@type").toUInt32(), 5u);
    // Positions 2 to 9 come from the untouched slots 3 to 10.
    for (int n = 2; n <= 9; ++n) {
        const std::string g = "block" + std::to_string(n);
        // The null check is an ASSERT because the next line dereferences the group.
        const JxEdLibParamGroup* group = preset.findGroup(0, g.c_str());
        ASSERT_NE(group, nullptr) << g;
        EXPECT_EQ(group->count(), 1u) << g;   // only "@position"
        EXPECT_EQ(value(0, g.c_str(), "@position").toUInt32(), uint32_t(n)) << g;
    }
    // No test line sets the input or output slot, so these values are the ones resetFlowRecord
    // puts there, carried through encoding and reading.
    EXPECT_EQ(str(value(0, "input", "@model")), "K52_AppDSPFlowInput");
    EXPECT_EQ(value(0, "input", "@input").toInt32(), 1);
    EXPECT_FLOAT_EQ(variantToFloat(value(0, "input", "Threshold"), 0), -48.0f);
    EXPECT_EQ(str(value(0, "output", "@model")), "K52_AppDSPFlowOutput");
}

// The map is indexed by position and gives a block number, with -1 for a position that has none.
// Mapped positions take their number and the others take the lowest number not yet used and not in
// the map. Traced: position 0 gives block3, position 1 gives block0, position 2 skips the reserved
// 1 and gives block2, and the empty position 3 gives block1.
TEST_F(FlowTest, BlockMapNamesTheBlocks) {
    FlowRecord rec;
    resetFlowRecord(rec);
    modelSlot(rec, 1, 2, 17, true, {}, 0);
    modelSlot(rec, 2, 3, 9, true, {}, 0);
    modelSlot(rec, 3, 4, 15, true, {}, 0);
    const int32_t map[10] = {3, -1, -1, 1, -1, -1, -1, -1, -1, -1};
    // info keeps a pointer to the local array, so the array must stay alive until the read is
    // done.
    info.blockMap = map;
    ASSERT_EQ(form.readFlowSection(info, flowTree(rec)), 0);
    EXPECT_EQ(str(value(0, "block3", "@model")), "Amp");      // mapped
    EXPECT_EQ(str(value(0, "block0", "@model")), "Delay");    // first number free
    EXPECT_EQ(str(value(0, "block2", "@model")), "Cab");      // 1 is in the map, so 2
    EXPECT_EQ(value(0, "block1", "@position").toUInt32(), 3u);
}

// next is both input and output: it holds the first number to try and is moved on by each
// allocation. Without a map ten calls return 0 to 9 and leave it at 10.
TEST_F(FlowTest, AllocateBlockNumberRunsOut) {
    int32_t next = 0;
    // A copy, so that the map set further down does not reach the fixture's own info.
    KasmoDeviceInfo plain = info;
    for (int32_t p = 0; p < 10; ++p) EXPECT_EQ(KasmoPresetForm::allocateBlockNumber(next, plain, p), p);
    EXPECT_EQ(next, 10);
    const int32_t map[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, 9};
    plain.blockMap = map;
    // With next at 9 and 9 reserved for position 9, position 0 has to step to 10, which is out of
    // range. The call returns -1 and stores -1 in next.
    next = 9;
    EXPECT_EQ(KasmoPresetForm::allocateBlockNumber(next, plain, 0), -1);   // 9 is mapped: 10 is no block
    EXPECT_EQ(next, -1);
    // Running out is lasting: once next is -1, even position 9, which has its own number in the
    // map, gets -1.
    EXPECT_EQ(KasmoPresetForm::allocateBlockNumber(next, plain, 9), -1);
}

// One record covers the special cases of reading, one per slot. Slot s is checked as block s - 1,
// since no map is set and the empty or refused slots also use up a number.
TEST_F(FlowTest, AttributesTypesAndUuidsOnReading) {
    FlowRecord rec;
    resetFlowRecord(rec);
    modelSlot(rec, 1, 3, 9, true, {100.0f, 0.5f, 0.25f}, 3);   // Delay, fourth value below
    // The count grows to 4 while modelParamCount stays 3, which makes the fourth value an extra;
    // on a Delay it is read as "@trails". It is set by hand because modelSlot writes floats only.
    rec.slots[1].body.model.values.count = 4;
    rec.slots[1].body.model.values.values[3].kind = kFlowBool;
    rec.slots[1].body.model.values.values[3].value.i = 1;
    modelSlot(rec, 2, 4, 15, true, {12.0f, 3.0f}, 1);          // Cab: first extra value is "@mic"
    modelSlot(rec, 3, 2, 0, true, {1.0f}, 1);                  // type 0: empty position
    // The uuid is taken at a length of exactly 32; the next slot is one character short and gets
    // no "@uuid", yet its block is still read.
    modelSlot(rec, 4, 5, 19, true, {}, 0);                     // IR with a 32-character uuid
    std::strcpy(rec.slots[4].body.model.extra.uuid, "0123456789abcdef0123456789abcdef");
    modelSlot(rec, 5, 5, 20, true, {}, 0);                     // 31 characters: no uuid
    std::strcpy(rec.slots[5].body.model.extra.uuid, "0123456789abcdef0123456789abcde");
    modelSlot(rec, 6, 400, 1, true, {}, 0);                    // a symbol the catalogue lacks
    modelSlot(rec, 7, 9999, 1, true, {}, 0);                   // outside the symbol table
    // A typed slot uses another member of the body, with its own model, blockType and enabled
    // fields, so modelSlot cannot fill it.
    rec.slots[8].kind = kFlowTyped;
    resetFlowBlockBody(rec.slots[8]);
    rec.slots[8].body.typed.model = 6;
    rec.slots[8].body.typed.blockType = 22;
    rec.slots[8].body.typed.enabled = 0;
    // The read succeeds although slot 7 names a model outside the symbol table: a refused model
    // costs only its own block, not the whole preset.
    ASSERT_EQ(form.readFlowSection(info, flowTree(rec)), 0);

    EXPECT_EQ(value(0, "block0", "@type").toUInt32(), 5u);
    EXPECT_TRUE(value(0, "block0", "@trails").toBool());
    EXPECT_EQ(value(0, "block1", "@type").toUInt32(), 2u);
    EXPECT_EQ(value(0, "block1", "@mic").toInt32(), 3);
    EXPECT_EQ(value(0, "block1", "Index").toInt32(), 12);
    // Block type 0 drops the model although index 2 is a known one; the group keeps its
    // "@position".
    EXPECT_FALSE(has(0, "block2", "@model"));
    EXPECT_EQ(value(0, "block2", "@position").toUInt32(), 2u);
    EXPECT_EQ(str(value(0, "block3", "@uuid")), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(value(0, "block3", "@type").toUInt32(), 3u);
    EXPECT_FALSE(has(0, "block4", "@uuid"));
    EXPECT_EQ(str(value(0, "block5", "@model")), "Unused400");   // known symbol, no definition
    EXPECT_FALSE(has(0, "block6", "@model"));                    // refused model keeps only its place
    EXPECT_EQ(value(0, "block6", "@position").toUInt32(), 6u);
    EXPECT_EQ(str(value(0, "block7", "@model")), "Looper");
    EXPECT_EQ(value(0, "block7", "@type").toUInt32(), 4u);
    EXPECT_FALSE(value(0, "block7", "@enabled").toBool());
}

// Values arrive in the order of the symbol table, which may differ from the order of the model's
// definition. They must be matched by name, not by index: Crossed sends 7 and 2.5, and 7 belongs
// to Y.
TEST_F(FlowTest, ValuesReachTheirParametersInAnyOrderOfTheSymbols) {
    FlowRecord rec;
    resetFlowRecord(rec);
    modelSlot(rec, 1, 20, 1, true, {7.0f, 2.5f}, 2);          // Crossed: Y then X
    // The middle value, 0.5, has no parameter to go to. It is dropped but still counts as a place,
    // so B gets 0.75 and not 0.5.
    modelSlot(rec, 2, 7, 1, true, {0.25f, 0.5f, 0.75f}, 3);   // Partial: A, a symbol without definition, B
    modelSlot(rec, 3, 41, 1, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12);
    ASSERT_EQ(form.readFlowSection(info, flowTree(rec)), 0);

    EXPECT_EQ(value(0, "block0", "Y").toInt32(), 7);
    EXPECT_FLOAT_EQ(variantToFloat(value(0, "block0", "X"), 0.0f), 2.5f);
    EXPECT_FLOAT_EQ(variantToFloat(value(0, "block1", "A"), 0.0f), 0.25f);
    EXPECT_FLOAT_EQ(variantToFloat(value(0, "block1", "B"), 0.0f), 0.75f);
    EXPECT_FALSE(has(0, "block1", "Missing"));
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(variantToFloat(value(0, "block2", testsupport::joined({"P", std::to_string(i)}).c_str()), 0.0f), float(i + 1)) << i;
    // Each value replaced its default in place: no key twice, model key first.
    for (const char* block : {"block0", "block1", "block2"}) {
        const JxEdLibParamGroup* g = preset.findGroup(0, block);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->paramAt(0)->key.toString(), "@model");
        std::set<std::string> keys;
        // A set drops repeats, so its size equals the group's count only if no key occurs twice.
        for (uint32_t k = 0; k < g->count(); ++k) keys.insert(g->paramAt(k)->key.toString().cString());
        EXPECT_EQ(keys.size(), g->count()) << block;
    }
}

// Neither a dictionary holding just key 22 with an integer nor a null variant can be decoded as a
// flow. Both give the same status, so a caller cannot tell a missing section from a malformed one.
TEST_F(FlowTest, BadFlowIsRefused) {
    JxVariant tree;
    tree.makeDictionary();
    tree[JxVariant(uint32_t(22))] = JxVariant(int32_t(1));
    EXPECT_EQ(form.readFlowSection(info, tree), kFormBadFlow);
    EXPECT_EQ(form.readFlowSection(info, JxVariant()), kFormBadFlow);
}

// The slot follows from "@position" and not from the group's name: block5 at position 9 lands in
// slot 10. The model and "@type" decide the kind and block type: the Looper becomes a typed slot
// with 22, while the impulse response, the Delay and the Cab become model slots with 20, 8 and 15.
TEST_F(FlowTest, WritingChoosesSlotKindAndBlockType) {
    addIo();
    set(0, "input", "@input", JxVariant(int32_t(4)));
    addBlock("block0", "Looper", 0, 4);
    addBlock("block1", "VQ2_ImpulseResponse2048Mono", 1, 3);
    set(0, "block1", "@uuid", JxVariant("0123456789abcdef0123456789abcdefXYZ"));   // cut to 32
    addBlock("block2", "Delay", 2, 5);
    set(0, "block2", "@trails", JxVariant(true));
    addBlock("block5", "Cab", 9, 2);
    set(0, "block5", "@mic", JxVariant(int32_t(2)));
    preset.setGroupModel(0, "block7", "");   // an empty group holds no place

    FlowRecord rec;
    ASSERT_EQ(form.buildFlowRecord(info, rec), 0);
    // The unary plus makes a promoted copy, so the macro binds no reference to the record's field
    // and a one-byte value prints as a number rather than a character.
    EXPECT_EQ(+(rec.slots[0].body.io.route), 4);
    EXPECT_EQ(+(rec.slots[0].body.io.params.count), 3);
    EXPECT_EQ(+(rec.slots[11].body.io.params.count), 2);
    EXPECT_EQ(+(rec.slots[1].kind), kFlowTyped);
    EXPECT_EQ(+(rec.slots[1].body.typed.blockType), 22);
    EXPECT_EQ(+(rec.slots[1].body.typed.model), 6u);
    EXPECT_EQ(+(rec.slots[2].kind), kFlowModel);
    EXPECT_EQ(+(rec.slots[2].body.model.blockType), 20);
    EXPECT_STREQ(rec.slots[2].body.model.extra.uuid, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(+(rec.slots[3].body.model.blockType), 8);
    EXPECT_EQ(+(rec.slots[3].body.model.header.modelIndex), 3);
    EXPECT_EQ(+(rec.slots[3].body.model.header.reference), -1);
    // "@trails" sits right after the model's three parameters.
    EXPECT_EQ(+(rec.slots[3].body.model.values.modelParamCount), 3);
    EXPECT_EQ(+(rec.slots[3].body.model.values.count), 4);
    EXPECT_EQ(+(rec.slots[3].body.model.values.values[3].kind), kFlowBool);
    EXPECT_EQ(+(rec.slots[10].body.model.blockType), 15);
    // Index 0 holds the Cab's own parameter and index 1 the "@mic" extra, the same layout the
    // reading test feeds in.
    EXPECT_EQ(+(rec.slots[10].body.model.values.values[1].value.i), 2);
    // These are positions 3 to 8, which no group claims. Slot 8 would be filled if the empty
    // block7 were placed by its name.
    for (int s : {4, 5, 6, 7, 8, 9}) EXPECT_EQ(+(rec.slots[s].kind), kFlowEmpty) << s;
}

// Leaving out Feedback must not shift the value after it, because the list is positional. Its
// place, index 1, is sent with the default 0.25. With "@trails" gone too, the count is 3 and not
// the 4 of the writing test.
TEST_F(FlowTest, MissingParameterTravelsAtItsDefault) {
    addBlock("block0", "Delay", 0, 5);
    preset.removeParam(0, "block0", "Feedback");
    preset.removeParam(0, "block0", "@trails");
    FlowRecord rec;
    ASSERT_EQ(form.buildFlowRecord(info, rec), 0);
    const FlowParamList& list = rec.slots[1].body.model.values;
    EXPECT_EQ(+(list.count), 3);
    EXPECT_EQ(+(list.values[1].kind), kFlowFloat);
    EXPECT_FLOAT_EQ(+(list.values[1].value.f), 0.25f);
}

// Each case builds a preset with one fault, and writing it must fail instead of sending a form
// without the block. Partial is stricter here than on reading: the reader drops the value that has
// no definition, while the writer refuses the model with kFormBadParamList.
TEST_F(FlowTest, BlocksTheUnitWouldLoseAreRefused) {
    struct Case {
        const char* what;
        void (*setUp)(FlowTest&);
        int32_t status;
    } cases[] = {
        {"model the catalogue lacks", [](FlowTest& t) { t.addBlock("block0", "SymbolOnly", 0, 1); }, kFormUnknownModel},
        {"model the symbol table lacks",
         [](FlowTest& t) {
             // The block is first built as a valid Amp and then only its "@model" is overwritten,
             // so the unknown name is the single fault.
             t.addBlock("block0", "Amp", 0, 1);
             t.set(0, "block0", "@model", JxVariant("Nowhere"));
         },
         kFormUnknownModel},
        {"parameter without a symbol", [](FlowTest& t) { t.addBlock("block0", "Partial", 0, 1); }, kFormBadParamList},
        {"position 10", [](FlowTest& t) { t.addBlock("block0", "Amp", 10, 1); }, kFormBadPosition},
        {"no position",
         [](FlowTest& t) {
             t.addBlock("block0", "Amp", 0, 1);
             t.preset.removeParam(0, "block0", "@position");
         },
         kFormBadPosition},
        {"two blocks on one position",
         [](FlowTest& t) {
             // The group names differ and the positions are the same. Both blocks would need slot
             // 5, so one would overwrite the other.
             t.addBlock("block0", "Amp", 4, 1);
             t.addBlock("block6", "Delay", 4, 5);
         },
         kFormBadPosition},
    };
    for (const Case& c : cases) {
        // Starts each case from an empty preset; otherwise a block left by an earlier case could
        // cause the failure.
        preset.clear(7, true);
        c.setUp(*this);
        FlowRecord rec;
        EXPECT_EQ(form.buildFlowRecord(info, rec), c.status) << c.what;
        JxBuffer out;
        JxVariant meta;
        // The full conversion has to pass on the exact status of the flow step, not replace it
        // with a general one.
        EXPECT_EQ(form.toDeviceForm(&info, out, meta), c.status) << c.what;
    }
}

// The form has one DSP: groups of a second are refused, not left out.
TEST_F(FlowTest, ASecondDspHasNoForm) {
    // The preset is converted once without the second DSP, so the later refusal can only come from
    // the group added to DSP 1. out is reused and must come back empty, so a caller cannot mistake
    // old bytes for a form.
    addIo();
    addBlock("block0", "Amp", 0, 1);
    JxBuffer out;
    JxVariant meta;
    ASSERT_EQ(form.toDeviceForm(&info, out, meta), 0);
    set(1, "block0", "@position", JxVariant(uint32_t(0)));
    EXPECT_EQ(form.toDeviceForm(&info, out, meta), kPresetTooLarge);
    EXPECT_EQ(out.length(), 0u);
}

// Some routes do not carry over between the two devices and fall back to 1. Input 2 falls back
// only on the way from 0x210008 to 0x210007, while output 3 falls back in both directions. Input 4
// and output 1 pass unchanged, and converting a device to itself changes nothing.
TEST_F(FlowTest, DeviceConversionRewritesRoutes) {
    addIo();
    struct Case { int32_t from, to, input, output, wantInput, wantOutput; } cases[] = {
        {0x210008, 0x210007, 2, 3, 1, 1},
        {0x210008, 0x210007, 4, 1, 4, 1},
        {0x210007, 0x210008, 2, 3, 2, 1},
        {0x210007, 0x210007, 2, 3, 2, 3},
    };
    for (const Case& c : cases) {
        set(0, "input", "@input", JxVariant(int32_t(c.input)));
        set(0, "output", "@output", JxVariant(int32_t(c.output)));
        ASSERT_EQ(form.convertDevice(c.from, c.to), 0);
        EXPECT_EQ(value(0, "input", "@input").toInt32(), c.wantInput) << c.from << " " << c.input;
        EXPECT_EQ(value(0, "output", "@output").toInt32(), c.wantOutput) << c.from << " " << c.output;
    }
    // Both ends are checked: the first call has an unknown target, the second an unknown source.
    EXPECT_EQ(form.convertDevice(0x210007, 0x210100), kFormWrongDevice);
    EXPECT_EQ(form.convertDevice(0x210005, 0x210007), kFormWrongDevice);
}

// The input route 2 set on the wireless preset is one that the conversion rewrites, so reading
// back 1 proves that the conversion ran and not just that the device id was replaced.
TEST_F(FlowTest, PresetFileOfTheOtherVariantIsConverted) {
    JxKasmoPreset wireless(JxKasmoPreset::kDeviceKasmoWireless, 3, &defs);
    wireless.setGroupModel(0, "input", "K52_AppDSPFlowInput");
    wireless.setParamValue(0, "input", "@input", JxVariant(int32_t(2)), true);
    JxVariant payload;
    wireless.toVariant(payload);

    // Set beforehand so that the false below shows that loading clears the flag.
    preset.setModified(true);
    ASSERT_EQ(form.fromVariant(payload, true, false), 0);
    EXPECT_EQ(preset.deviceId(), JxKasmoPreset::kDeviceKasmo);
    EXPECT_EQ(value(0, "input", "@input").toInt32(), 1);
    EXPECT_FALSE(preset.isModified());
    EXPECT_FALSE(preset.conversionFailed());

    // A device outside the pair is refused by the generic reader first.
    payload["device"] = JxVariant(uint32_t(0x210005));
    EXPECT_EQ(form.fromVariant(payload, true, false), kPresetUnsupportedDevice);
    // The refused payload leaves the preset as the earlier load made it.
    EXPECT_EQ(value(0, "input", "@input").toInt32(), 1);
}

// The same through the preset's own file reader: the class must reach the
// device conversion, not the generic preset's refusal.
TEST_F(FlowTest, PresetReadsAFileOfTheOtherVariantThroughItsOwnReader) {
    JxKasmoPreset wireless(JxKasmoPreset::kDeviceKasmoWireless, 3, &defs);
    wireless.setGroupModel(0, "input", "K52_AppDSPFlowInput");
    wireless.setParamValue(0, "input", "@input", JxVariant(int32_t(2)), true);
    // This goes through the file bytes, while the test before it hands the variant tree straight
    // to the form.
    JxBuffer file;
    ASSERT_EQ(wireless.writeToBuffer(file), 0);

    ASSERT_EQ(preset.readFromBuffer(file.data(), file.length(), true, false), 0);
    EXPECT_EQ(preset.deviceId(), JxKasmoPreset::kDeviceKasmo);
    EXPECT_EQ(value(0, "input", "@input").toInt32(), 1);
    EXPECT_FALSE(preset.conversionFailed());
}


// A block's values land on the places its model's symbols give them, whatever
// the order of the model's definition (and so of the group) against the
// symbol table's: a repeated symbol keeps its first place, a value the table
// lacks is left out, and a place no value takes travels at its default.
TEST(FlowParamOrderTest, ValuesTakeTheirSymbolsPlaces) {
    // A repeated symbol shows in expected in two ways. In A, A, B the second A lies before a used
    // place, so it is sent as the default 9, giving 1, 9, 2. In B, A, X, A the repeat comes last
    // and adds no fourth value, giving 2, 1, 24.
    struct Case {
        const char* what;
        const char* symbols;      // the model's parameter symbols, JSON
        const char* definition;   // the model's parameter names in order, all floats defaulting to 9
        const char* removed;      // a parameter taken out of the group, or null
        std::vector<float> expected;
    } cases[] = {
        {"same order", R"(["A", "B", "C"])", "A B C", nullptr, {1, 2, 3}},
        {"reversed", R"(["A", "B", "C"])", "C B A", nullptr, {1, 2, 3}},
        {"repeat after a passed symbol", R"(["B", "A", "X", "A"])", "X A B", nullptr, {2, 1, 24}},
        {"repeat in order", R"(["A", "A", "B"])", "A B", nullptr, {1, 9, 2}},
        {"name the table lacks", R"(["A", "B"])", "A Z B", nullptr, {1, 2}},
        {"value missing from the group", R"(["A", "B", "C"])", "A B C", "B", {1, 9, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sym = std::string(R"([{"symbol": "M", "parameters": )") + c.symbols + "}]";
        // "@enabled" is defined ahead of the named parameters and is absent from the symbols, so
        // it must not take a place in the list.
        std::string params = R"({"symbolicID": "@enabled", "valueType": 2, "default": true})";
        std::vector<std::string> names;
        std::istringstream words(c.definition);
        for (std::string n; words >> n;) {
            names.push_back(n);
            params += R"(, {"symbolicID": ")" + n + R"(", "valueType": 1, "min": -100.0, "max": 100.0, "default": 9.0})";
        }
        const std::string models = R"([{"symbolicID": "M", "category": 1, "params": [)" + params + "]}]";
        // The symbol table and the definitions are declared before info and the preset, which are
        // given their addresses, so they are destroyed after them.
        CorvaneSymbolTable symbols;
        ASSERT_EQ(symbols.load(JxBuffer(sym.data(), uint32_t(sym.size()))), 0);
        JxEdLibModelDefs defs;
        ASSERT_TRUE(defs.load(JxBuffer(models.data(), uint32_t(models.size())), false));
        KasmoDeviceInfo info;
        info.deviceId = JxKasmoPreset::kDeviceKasmo;
        info.symbols = &symbols;
        JxKasmoPreset preset(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        preset.setGroupModel(0, "block0", "M");
        preset.setParamValue(0, "block0", "@type", JxVariant(uint32_t(1)), true);
        preset.setParamValue(0, "block0", "@position", JxVariant(uint32_t(0)), true);
        // A's value is 1, B's 2 and so on; X's 24.
        for (const std::string& n : names)
            preset.setParamValue(0, "block0", n.c_str(), JxVariant(float(n[0] - 'A' + 1)), true);
        // Removed only after all values are set, so the default 9 at its place cannot be a value
        // left from the loop.
        if (c.removed) preset.removeParam(0, "block0", c.removed);

        FlowRecord rec;
        ASSERT_EQ(KasmoPresetForm(preset).buildFlowRecord(info, rec), 0);
        const FlowParamList& list = rec.slots[1].body.model.values;
        // The count is asserted before the loop, so that a short list ends the test instead of
        // being compared past its valid values.
        ASSERT_EQ(list.count, c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(+(list.values[i].kind), kFlowFloat) << i;
            EXPECT_FLOAT_EQ(list.values[i].value.f, c.expected[i]) << i;
        }
    }
}

}  // namespace
