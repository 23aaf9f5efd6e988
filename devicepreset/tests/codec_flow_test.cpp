// Signal-flow codec: tag keys, record <-> tag tree, and the trip through
// MessagePack that the unit's forms take.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "devicepreset/FlowCodec.h"

namespace {

// Packs and unpacks as the unit's forms travel (raws as buffers).
JxVariant throughMsgPack(const JxVariant& tree) {
    // The trip also changes the keys: the encoder's keys hold position and tag, but the packed map
    // holds the tag alone, so the result has keys such as 19 where the encoder's tree has a larger
    // number.
    JxBuffer bytes;
    EXPECT_TRUE(writeMsgPack(tree, bytes, 0));
    JxVariant back;
    EXPECT_EQ(readMsgPack(bytes.data(), bytes.length(), back, false), bytes.length());
    return back;
}

std::vector<uint8_t> packed(const JxVariant& tree) {
    JxBuffer bytes;
    EXPECT_TRUE(writeMsgPack(tree, bytes, 0));
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.length());
}

// The number goes into the integer member whatever the kind is, so a flag is given as 0 or 1 and
// an unknown kind can carry a number as well.
FlowValue fv(int32_t kind, int32_t i) {
    FlowValue v{};
    v.kind = kind;
    v.value.i = i;
    return v;
}
FlowValue ff(float f) {
    FlowValue v{};
    v.kind = kFlowFloat;
    v.value.f = f;
    return v;
}

// Sets both counts and the leading values; entries beyond the count keep what the record held. The
// caller must keep to the 27 entries a list has. modelCount may differ from the number of values,
// which several tests use.
void setList(FlowParamList& list, std::vector<FlowValue> values, uint8_t modelCount) {
    list.count = uint8_t(values.size());
    list.modelParamCount = modelCount;
    for (size_t i = 0; i < values.size(); ++i) list.values[i] = values[i];
}

}  // namespace

TEST(FlowCodec, TagKeysCarryPositionAndTag) {
    // The position fills the upper 16 bits and the tag the lower 16: position 2 and tag 20 give 2
    // * 65536 + 20 = 131092. Ordering keys by number therefore orders them by position first,
    // whatever their tags are.
    struct { uint16_t pos, tag; uint32_t key; } cases[] = {
        {2, 20, 131092}, {0, 102, 102}, {0xFFFF, 0xFFFF, 0xFFFFFFFFu}, {1, 0, 65536},
    };
    for (auto& c : cases) {
        JxVariant k = makeTagKey(c.pos, c.tag);
        EXPECT_EQ(k.type(), JxVariant::kUInt32);
        EXPECT_EQ(k.toUInt32(), c.key) << c.pos << "," << c.tag;
    }
}

TEST(FlowCodec, SlotPacksKindBeforeBodyAndEmptySlotAsNil) {
    FlowBlockRecord empty{};
    empty.kind = kFlowEmpty;
    JxVariant tree;
    encodeFlowBlock(empty, tree, true);
    // The expected bytes are a map of two entries: tag 19 with the kind, here 8 for an empty slot,
    // then tag 20 with nil. The body's tag is sent even though there is no body.
    EXPECT_EQ(packed(tree), (std::vector<uint8_t>{0x82, 0x13, 0x08, 0x14, 0xC0}));

    // A negative kind travels as its low byte and reads back as an empty slot.
    FlowBlockRecord negative{};
    negative.kind = -1;
    // The low byte of -1 is 255, too large for a one-byte MessagePack integer, hence the 0xCC in
    // front of it.
    encodeFlowBlock(negative, tree, true);
    EXPECT_EQ(packed(tree), (std::vector<uint8_t>{0x82, 0x13, 0xCC, 0xFF, 0x14, 0xC0}));

    FlowBlockRecord typed{};
    typed.kind = kFlowTyped;
    typed.body.typed.model = 300;
    typed.body.typed.blockType = 22;
    typed.body.typed.enabled = 1;
    encodeFlowBlock(typed, tree, false);
    // {19: 7, 20: {8: 300, 9: 22, 10: true}}, no parameter list without values.
    EXPECT_EQ(packed(tree), (std::vector<uint8_t>{0x82, 0x13, 0x07, 0x14, 0x83, 0x08, 0xCD, 0x01,
                                                  0x2C, 0x09, 0x16, 0x0A, 0xC3}));
}

// A kind the decoder reads as an empty slot must not come back as a block
// kind through its low byte: both writers send it as an empty slot then.
TEST(FlowCodec, AKindReadAsEmptyIsWrittenSoItReadsAsEmptyAgain) {
    // In 0x101 the low byte is 1, which would come back as a block kind, so 8 is sent instead; 263
    // likewise ends in 7, the typed block. 9, -1 and 0x1FF may travel as their low byte, since 9
    // and 255 are read as empty slots too. The last row checks that a real kind is left as it is.
    const struct {
        int32_t kind;
        uint8_t onWire;
    } cases[] = {{0x101, 8}, {0x14820001, 8}, {-256, 8}, {263, 8}, {9, 9}, {-1, 0xFF}, {0x1FF, 0xFF}, {kFlowInput, 0}};
    for (const auto& c : cases) {
        FlowRecord record{};
        resetFlowRecord(record);
        record.slots[0].kind = c.kind;
        JxVariant tree;
        encodeFlow(record, tree);
        FlowRecord fromTree{};
        EXPECT_TRUE(decodeFlow(throughMsgPack(tree), fromTree)) << c.kind;
        JxBuffer bytes;
        // The same record also goes through the direct writer and the byte decoder, which have to
        // follow the same rule as the tree pair above.
        ASSERT_TRUE(packFlow(record, bytes));
        FlowRecord fromBytes{};
        EXPECT_TRUE(decodeFlow(bytes.data(), bytes.length(), fromBytes)) << c.kind;
        // The decoder keeps the number it received, so -1 comes back as 255 and not as kFlowEmpty.
        EXPECT_EQ(fromTree.slots[0].kind, c.onWire) << c.kind;
        EXPECT_EQ(fromBytes.slots[0].kind, c.onWire) << c.kind;
    }
}

TEST(FlowCodec, FlowRoundTripsThroughMessagePack) {
    FlowRecord rec;
    resetFlowRecord(rec);
    rec.flowByte = 0x1234;   // only the low byte travels
    // The route is cut to its low byte as well, so 2 is expected back.
    rec.slots[0].body.io.route = 0x102;
    setList(rec.slots[0].body.io.params, {fv(kFlowBool, 1), ff(-12.5f), fv(kFlowInt32, -7)}, 3);

    FlowBlockRecord& model = rec.slots[1];
    model.kind = kFlowModel;
    // In order: flag, model index and reference. The -1 must still be negative after the trip, so
    // the reference cannot be cut to a byte like the route.
    model.body.model.header = {0, 42, -1};
    model.body.model.blockType = 17;
    model.body.model.enabled = 1;
    // Three values beside a model count of 2: the two numbers are independent, and both have to
    // arrive as they are.
    setList(model.body.model.values, {ff(0.25f), fv(kFlowInt32, 3), fv(kFlowBool, 0)}, 2);
    setList(model.body.model.extra.list, {fv(kFlowInt32, 9)}, 1);

    FlowBlockRecord& typed = rec.slots[2];
    typed.kind = kFlowTyped;
    typed.body.typed.model = 77;
    typed.body.typed.blockType = 22;
    typed.body.typed.enabled = 0;
    setList(typed.body.typed.params, {ff(1.0f)}, 1);

    FlowBlockRecord& path = rec.slots[3];
    // Clears what the reset left in the body before it is filled as a path, so that fields not set
    // here are zero.
    std::memset(&path.body, 0, sizeof(path.body));
    path.kind = kFlowOutputPath;
    path.body.path.io.route = 4;
    setList(path.body.path.io.params, {ff(2.0f)}, 1);
    path.body.path.unit.model = 5;
    // The variant is cut to its low byte, 0xFF, whereas the model 0x10000 of the unit slot below
    // needs more than 16 bits and arrives whole.
    path.body.path.unit.variant = 0x1FF;
    path.body.path.unit.enabled = 1;
    setList(path.body.path.unit.params, {fv(kFlowInt32, 11)}, 0);
    path.body.path.flag = 1;

    FlowBlockRecord& unit = rec.slots[4];
    std::memset(&unit.body, 0, sizeof(unit.body));
    unit.kind = kFlowUnit5;
    unit.body.unit.model = 0x10000;
    unit.body.unit.variant = 2;
    setList(unit.body.unit.params, {}, 0);

    // Just the route is changed here, so the output's list comes from the reset record; its first
    // value, 0.5, is checked at the end.
    rec.slots[11].body.io.route = 3;

    JxVariant tree;
    encodeFlow(rec, tree);
    FlowRecord back;
    // Filled with a pattern the decoder has to replace: what the message does not carry must come
    // from the decoder's own reset, not from the caller's memory.
    std::memset(&back, 0xAB, sizeof(back));
    ASSERT_TRUE(decodeFlow(throughMsgPack(tree), back));

    // The unary plus yields a promoted copy, so googletest prints a byte as a number and binds no
    // reference to the record's member.
    EXPECT_EQ(+(back.flowByte), 0x34u);
    EXPECT_EQ(+(back.slots[0].kind), kFlowInput);
    EXPECT_EQ(+(back.slots[0].body.io.route), 2);
    const FlowParamList& inParams = back.slots[0].body.io.params;
    ASSERT_EQ(+(inParams.count), 3);
    EXPECT_EQ(+(inParams.values[0].kind), kFlowBool);
    EXPECT_EQ(+(inParams.values[0].value.b), 1);
    EXPECT_EQ(+(inParams.values[1].kind), kFlowFloat);
    EXPECT_EQ(+(inParams.values[1].value.f), -12.5f);
    EXPECT_EQ(+(inParams.values[2].kind), kFlowInt32);
    EXPECT_EQ(+(inParams.values[2].value.i), -7);
    // Values beyond count come from the reset state.
    EXPECT_EQ(+(inParams.values[3].kind), kFlowFloat);
    EXPECT_EQ(+(inParams.values[3].value.f), 0.0f);

    const FlowModelBody& m = back.slots[1].body.model;
    EXPECT_EQ(+(back.slots[1].kind), kFlowModel);
    EXPECT_EQ(+(m.header.flag), 0);
    EXPECT_EQ(+(m.header.modelIndex), 42);
    EXPECT_EQ(+(m.header.reference), -1);
    EXPECT_EQ(+(m.blockType), 17);
    EXPECT_EQ(+(m.enabled), 1);
    EXPECT_EQ(+(m.values.count), 3);
    EXPECT_EQ(+(m.values.modelParamCount), 2);
    EXPECT_EQ(+(m.values.values[0].value.f), 0.25f);
    EXPECT_EQ(+(m.values.values[1].value.i), 3);
    EXPECT_EQ(+(m.values.values[2].kind), kFlowBool);
    EXPECT_EQ(+(m.extra.list.count), 1);
    EXPECT_EQ(+(m.extra.list.values[0].value.i), 9);

    const FlowTypedBody& t = back.slots[2].body.typed;
    EXPECT_EQ(+(back.slots[2].kind), kFlowTyped);
    EXPECT_EQ(+(t.model), 77u);
    EXPECT_EQ(+(t.blockType), 22);
    EXPECT_EQ(+(t.enabled), 0);
    EXPECT_EQ(+(t.params.values[0].value.f), 1.0f);

    const FlowPathBody& p = back.slots[3].body.path;
    EXPECT_EQ(+(back.slots[3].kind), kFlowOutputPath);
    EXPECT_EQ(+(p.io.route), 4);
    EXPECT_EQ(+(p.unit.model), 5u);
    EXPECT_EQ(+(p.unit.variant), 0xFF);
    EXPECT_EQ(+(p.unit.enabled), 1);
    EXPECT_EQ(+(p.unit.params.count), 1);
    EXPECT_EQ(+(p.unit.params.modelParamCount), 0);
    EXPECT_EQ(+(p.flag), 1);

    EXPECT_EQ(+(back.slots[4].kind), kFlowUnit5);
    EXPECT_EQ(+(back.slots[4].body.unit.model), 0x10000u);
    EXPECT_EQ(+(back.slots[4].body.unit.params.count), 0);

    for (int s = 5; s <= 10; ++s) EXPECT_EQ(+(back.slots[s].kind), kFlowEmpty) << s;
    EXPECT_EQ(+(back.slots[11].kind), kFlowOutput);
    EXPECT_EQ(+(back.slots[11].body.io.route), 3);
    EXPECT_EQ(+(back.slots[11].body.io.params.values[0].value.f), 0.5f);
}

// The encoder's keys include the position, for example 131092 for a slot's body, while the decoder
// looks for the plain tag 20. A tree must therefore pass through MessagePack, which drops the
// position, before it can be decoded.
TEST(FlowCodec, EncoderTreeWithPositionsDoesNotDecode) {
    FlowRecord rec;
    resetFlowRecord(rec);
    JxVariant tree;
    encodeFlow(rec, tree);
    FlowRecord back;
    EXPECT_FALSE(decodeFlow(tree, back));
    EXPECT_TRUE(decodeFlow(throughMsgPack(tree), back));
}

TEST(FlowCodec, ExtraAreaTravelsAsUuidOnlyForUuidTypesWithFullText) {
    const char* uuid = "0123456789abcdef0123456789ABCDEF";
    // The extra area holds either text or a parameter list, and block type and text length decide
    // which is sent. Types 19, 15 and 21 with 32 characters give a uuid. Type 20 has just 10
    // characters here, and type 8 is not a uuid type, so both send a list.
    struct Case { int32_t blockType; const char* text; bool asUuid; } cases[] = {
        {19, uuid, true}, {15, uuid, true}, {21, uuid, true},
        {8, uuid, false},           // not a uuid type: always a parameter list
        {20, "0123456789", false},  // short text is no uuid
    };
    for (const Case& c : cases) {
        FlowBlockRecord b{};
        b.kind = kFlowModel;
        resetFlowBlockBody(b);
        b.body.model.blockType = c.blockType;
        // True for each row but that of type 8, whose extra area stays as the reset made it; the
        // text is not written there.
        if (c.asUuid || c.blockType != 8) {
            std::memset(b.body.model.extra.uuid, 0, sizeof(b.body.model.extra.uuid));
            std::strcpy(b.body.model.extra.uuid, c.text);
        }
        JxVariant tree;
        encodeFlowBlock(b, tree, true);
        const JxVariant& body = tree[makeTagKey(2, 20)];
        // Tags 27 and 12 share position 5, and a body has the one or the other. The two checks
        // together show that they exclude each other.
        EXPECT_EQ(body[makeTagKey(5, 27)].type() == JxVariant::kBuffer, c.asUuid) << c.blockType;
        EXPECT_EQ(body[makeTagKey(5, 12)].type() == JxVariant::kDictionary, !c.asUuid) << c.blockType;

        if (!c.asUuid) continue;
        // The terminating zero is not sent, yet the text must end correctly after decoding, as the
        // string comparison below shows.
        EXPECT_EQ(body[makeTagKey(5, 27)].count(), 32u);
        FlowBlockRecord back{};
        resetFlowBlockBody(back);
        ASSERT_TRUE(decodeFlowBlock(throughMsgPack(tree), back));
        EXPECT_STREQ(back.body.model.extra.uuid, c.text);
    }
}

TEST(FlowCodec, UuidBufferIsBoundedByTheTextArea) {
    // A 40-byte tag-27 buffer from the unit: the text is cut at 32 characters
    // and nothing after the area's terminator is touched.
    JxVariant body;
    FlowModelBody src{};
    FlowBlockRecord srcBlock{};
    resetFlowBlockBody(srcBlock);
    src = srcBlock.body.model;
    src.blockType = 19;
    encodeFlowModelBlock(src, body, true);
    JxVariant tree = throughMsgPack(body);
    JxVariant& list = tree[12];
    list = JxVariant();   // drop the list so the uuid is used
    JxVariant& uuid = tree[27];
    uuid.makeBuffer();
    std::string text(40, 'x');
    // Lies behind the cut at 32, so it would show up if more characters were copied.
    text[35] = 'y';
    uuid.setBufferData(text.data(), uint32_t(text.size()));

    FlowBlockRecord out{};
    resetFlowBlockBody(out);
    // Index 32 belongs to the terminator; the bytes from 33 on get a pattern that must still be
    // there after decoding.
    std::memset(out.body.model.extra.uuid + 33, 0x5A, sizeof(out.body.model.extra.uuid) - 33);
    ASSERT_TRUE(decodeFlowModelBlock(tree, out.body.model));
    EXPECT_EQ(std::string(out.body.model.extra.uuid), std::string(32, 'x'));
    for (size_t i = 33; i < sizeof(out.body.model.extra.uuid); ++i)
        ASSERT_EQ(uint8_t(out.body.model.extra.uuid[i]), 0x5A) << i;
}

TEST(FlowCodec, ModelSlotWithoutValuesOrAsNil) {
    FlowBlockRecord b{};
    b.kind = kFlowModel;
    resetFlowBlockBody(b);
    b.body.model.header.modelIndex = 12;
    b.body.model.blockType = 8;
    JxVariant tree;
    // False leaves the values out, and the decoder refuses a model body without its list of
    // values.
    encodeFlowBlock(b, tree, false);
    FlowBlockRecord back{};
    resetFlowBlockBody(back);
    EXPECT_FALSE(decodeFlowBlock(throughMsgPack(tree), back));   // tag 11 missing

    // Kind 6 with a nil body, and kind 9 with any body: success, reset body kept.
    for (int kind : {6, 9}) {
        JxVariant slot;
        slot.makeDictionary();
        slot[19] = JxVariant(uint64_t(kind));
        // For kind 9 the body is a number, which would be malformed for a block kind; it is
        // ignored, since the decoder reads no body for that kind.
        slot[20] = JxVariant(kind == 6 ? JxVariant() : JxVariant(int32_t(5)));
        FlowBlockRecord r{};
        resetFlowBlockBody(r);
        ASSERT_TRUE(decodeFlowBlock(slot, r)) << kind;
        EXPECT_EQ(+(r.kind), kind);
        // Both kinds keep the reset's marks for no model: index -1 and no values.
        EXPECT_EQ(+(r.body.model.header.modelIndex), -1);
        EXPECT_EQ(+(r.body.model.values.count), 0);
    }
}

TEST(FlowCodec, ShortFlowArrayKeepsResetSlots) {
    FlowRecord rec;
    resetFlowRecord(rec);
    rec.slots[1].kind = kFlowModel;
    rec.slots[1].body.model.header.modelIndex = 5;
    rec.slots[1].body.model.blockType = 1;
    JxVariant tree;
    encodeFlow(rec, tree);
    JxVariant wire = throughMsgPack(tree);
    JxVariant& slots = wire[22];
    // The three slots are gathered in a separate array first, because slots refers to the very
    // array that is about to be replaced.
    JxVariant three;
    three.makeArray();
    for (uint32_t i = 0; i < 3; ++i) three.append(slots.at(i));
    slots = three;

    // Left uninitialised: the decoder has to fill the record completely, including the nine slots
    // the message lacks.
    FlowRecord back;
    ASSERT_TRUE(decodeFlow(wire, back));
    EXPECT_EQ(+(back.slots[1].kind), kFlowModel);
    EXPECT_EQ(+(back.slots[1].body.model.header.modelIndex), 5);
    // Missing slots keep the reset layout: empty up to 10, and the output in slot 11 with its two
    // default values.
    for (int s = 3; s <= 10; ++s) EXPECT_EQ(+(back.slots[s].kind), kFlowEmpty);
    EXPECT_EQ(+(back.slots[11].kind), kFlowOutput);
    EXPECT_EQ(+(back.slots[11].body.io.params.count), 2);
}

TEST(FlowCodec, MalformedTreesFail) {
    FlowRecord rec;
    resetFlowRecord(rec);
    JxVariant good;
    encodeFlow(rec, good);
    good = throughMsgPack(good);

    // Each case breaks one thing in a tree that otherwise decodes. Tag 21 is the flow byte, 22 the
    // slot array, 19 and 20 a slot's kind and body, 5 the route, 7 the parameter list, and 3 and 4
    // that list's model count and values.
    struct Case { const char* what; void (*spoil)(JxVariant&); } cases[] = {
        {"not a dictionary", [](JxVariant& t) { t = JxVariant(int32_t(1)); }},
        {"flow byte missing", [](JxVariant& t) { t[21] = JxVariant(); }},
        {"slots not an array", [](JxVariant& t) { t[22] = JxVariant(int32_t(3)); }},
        {"slot kind missing", [](JxVariant& t) { t[22].at(0)[19] = JxVariant(); }},
        {"slot not a dictionary", [](JxVariant& t) { t[22].at(0) = JxVariant(true); }},
        {"input route missing", [](JxVariant& t) { t[22].at(0)[20][5] = JxVariant(); }},
        {"output list missing", [](JxVariant& t) { t[22].at(11)[20][7] = JxVariant(); }},
        {"model count missing", [](JxVariant& t) { t[22].at(0)[20][7][3] = JxVariant(); }},
        {"values not an array", [](JxVariant& t) { t[22].at(0)[20][7][4] = JxVariant(int32_t(0)); }},
        {"28 values", [](JxVariant& t) {
             JxVariant& a = t[22].at(0)[20][7][4];
             while (a.count() < 28) a.append(JxVariant(int32_t(1)));
         }},
    };
    for (const Case& c : cases) {
        JxVariant t = good;
        c.spoil(t);
        FlowRecord back;
        EXPECT_FALSE(decodeFlow(t, back)) << c.what;
    }
    // 27 values are the most a list holds and still decode.
    JxVariant t = good;
    // This is the limit itself, one below the refused case above, so a bound that is off by one in
    // either direction would show.
    JxVariant& a = t[22].at(0)[20][7][4];
    while (a.count() < 27) a.append(JxVariant(int32_t(1)));
    FlowRecord back;
    ASSERT_TRUE(decodeFlow(t, back));
    EXPECT_EQ(+(back.slots[0].body.io.params.count), 27);
}

TEST(FlowCodec, EncoderWritesAtMostTheRecordsValues) {
    FlowParamList list{};
    list.count = 200;   // a corrupt count must not read past the 27 values
    list.modelParamCount = 1;
    for (auto& v : list.values) v = fv(kFlowInt32, 4);
    JxVariant tree;
    encodeFlowParamList(list, tree);
    EXPECT_EQ(tree[makeTagKey(3, 4)].count(), 27u);
    // The count sent is cut together with the array, so a reader does not expect 200 values where
    // 27 follow.
    EXPECT_EQ(tree[makeTagKey(1, 2)].toUInt32(), 27u);
}

TEST(FlowCodec, ValueConversions) {
    // Text is not parsed: "3" gives 0. 1 << 40 does not fit in 32 bits and comes out as 0, not as
    // the largest int32. A null also gives the integer 0, so the result has a known kind even
    // without a value.
    struct Case { JxVariant in; int32_t kind; int32_t i; } cases[] = {
        {JxVariant("3"), kFlowInt32, 0},
        {JxVariant(int64_t(1) << 40), kFlowInt32, 0},
        {JxVariant(uint64_t(7)), kFlowInt32, 7},
        {JxVariant(int64_t(-5)), kFlowInt32, -5},
        {JxVariant(), kFlowInt32, 0},
        {JxVariant(true), kFlowBool, 1},
    };
    for (const Case& c : cases) {
        FlowValue v = variantToFlowValue(c.in);
        EXPECT_EQ(+(v.kind), c.kind) << c.in.type();
        EXPECT_EQ(+(v.value.i), c.i) << c.in.type();
    }
    FlowValue f = variantToFlowValue(JxVariant(-0.75f));
    EXPECT_EQ(+(f.kind), kFlowFloat);
    EXPECT_EQ(+(f.value.f), -0.75f);

    EXPECT_EQ(flowValueToVariant(fv(kFlowBool, 1)).type(), JxVariant::kBool);
    EXPECT_EQ(flowValueToVariant(fv(kFlowInt32, -3)).toInt32(), -3);
    EXPECT_TRUE(flowValueToVariant(fv(4, 1)).isNull());
    // A list value of unknown kind travels as nil.
    FlowParamList list{};
    list.count = 1;
    list.values[0] = fv(0, 9);
    JxVariant tree;
    encodeFlowParamList(list, tree);
    // The nil keeps its place in the array, so values behind it would not move to other
    // parameters.
    EXPECT_TRUE(tree[makeTagKey(3, 4)].at(0).isNull());
    EXPECT_EQ(tree[makeTagKey(3, 4)].count(), 1u);
}

// Packing straight from the record gives the bytes of the tree it replaces,
// for every slot kind, a uuid extra area, values left null by an unknown
// kind and a count beyond the record's values.
TEST(FlowCodec, PackedFlowHasTheBytesOfTheEncodedTree) {
    FlowRecord rec;
    resetFlowRecord(rec);
    rec.flowByte = 0x1FE;
    // The last value has an unknown kind, which both writers must send as nil.
    setList(rec.slots[0].body.io.params, {fv(kFlowBool, 1), ff(-48.0f), fv(kFlowInt32, -70000), fv(9, 3)}, 2);

    FlowBlockRecord& model = rec.slots[1];
    model.kind = kFlowModel;
    model.body.model.header = {1, 300, -1};
    model.body.model.blockType = 19;
    model.body.model.enabled = 1;
    setList(model.body.model.values, {ff(0.25f), fv(kFlowInt32, 200)}, 2);
    std::memset(model.body.model.extra.uuid, 0, sizeof(model.body.model.extra.uuid));
    std::strcpy(model.body.model.extra.uuid, "0123456789abcdef0123456789ABCDEF");

    FlowBlockRecord& listed = rec.slots[2];
    listed.kind = kFlowModel;
    listed.body.model.header = {0, 7, 65536};
    listed.body.model.blockType = 8;
    setList(listed.body.model.values, {}, 0);
    setList(listed.body.model.extra.list, {fv(kFlowInt32, -1)}, 1);

    FlowBlockRecord& typed = rec.slots[3];
    typed.kind = kFlowTyped;
    typed.body.typed.model = 0x12345;
    typed.body.typed.blockType = 22;
    setList(typed.body.typed.params, {ff(1.0f)}, 1);
    typed.body.typed.params.count = 200;   // more than the record holds: cut at its values

    for (int s : {4, 5}) {
        FlowBlockRecord& path = rec.slots[s];
        std::memset(&path.body, 0, sizeof(path.body));
        path.kind = s == 4 ? kFlowInputPath : kFlowOutputPath;
        path.body.path.io.route = 0x104;
        setList(path.body.path.io.params, {ff(2.0f)}, 1);
        path.body.path.unit.model = 5;
        // Both writers have to cut -1 to a byte in the same way; the unit slots below use the
        // largest 32-bit model instead.
        path.body.path.unit.variant = -1;
        path.body.path.unit.enabled = 1;
        path.body.path.flag = 2;
    }
    for (int s : {6, 7}) {
        FlowBlockRecord& unit = rec.slots[s];
        std::memset(&unit.body, 0, sizeof(unit.body));
        unit.kind = s == 6 ? kFlowUnit4 : kFlowUnit5;
        unit.body.unit.model = 0xFFFFFFFFu;
        setList(unit.body.unit.params, {fv(kFlowBool, 0)}, 1);
    }
    rec.slots[8].kind = 99;   // an unknown kind travels with a nil body, as an empty slot

    JxVariant tree;
    encodeFlow(rec, tree);
    JxBuffer direct;
    direct.append("x", 1);   // appended after what the buffer holds
    ASSERT_TRUE(packFlow(rec, direct));
    // Guards the comparison below, which starts one byte in to skip the "x" and needs bytes after
    // it.
    ASSERT_GT(direct.length(), 1u);
    // Comparing bytes rather than decoded records also catches differences in key order and in the
    // chosen integer forms.
    EXPECT_EQ(std::vector<uint8_t>(direct.data() + 1, direct.data() + direct.length()), packed(tree));
}

namespace {

// A record with every slot kind, values of each type and form (tiny floats
// the reader snaps, negative and wide integers), a uuid and an extra list.
FlowRecord everyKind() {
    FlowRecord rec;
    resetFlowRecord(rec);
    rec.flowByte = 0x34;
    // 0.004 is one of the tiny values the reader snaps, so the byte decoder has to treat it just
    // as the tree reader does.
    setList(rec.slots[0].body.io.params, {fv(kFlowBool, 1), ff(-12.5f), fv(kFlowInt32, -7), ff(0.004f)}, 3);
    FlowBlockRecord& model = rec.slots[1];
    model.kind = kFlowModel;
    model.body.model.header = {1, 42, -1};
    model.body.model.blockType = 17;
    model.body.model.enabled = 1;
    setList(model.body.model.values, {ff(0.25f), fv(kFlowInt32, 70000), fv(kFlowInt32, -200)}, 2);
    setList(model.body.model.extra.list, {fv(kFlowInt32, 9)}, 1);
    FlowBlockRecord& ir = rec.slots[2];
    ir.kind = kFlowModel;
    ir.body.model.header = {0, 7, 3};
    ir.body.model.blockType = 16;
    // 33 bytes take the terminator along with the 32 characters.
    std::memcpy(ir.body.model.extra.uuid, "0123456789abcdef0123456789ABCDEF", 33);
    FlowBlockRecord& typed = rec.slots[3];
    typed.kind = kFlowTyped;
    typed.body.typed.model = 300;
    typed.body.typed.blockType = 22;
    setList(typed.body.typed.params, {ff(1.0f)}, 1);
    FlowBlockRecord& path = rec.slots[4];
    std::memset(&path.body, 0, sizeof(path.body));
    path.kind = kFlowInputPath;
    path.body.path.io.route = 4;
    path.body.path.unit.model = 5;
    path.body.path.unit.variant = 0x1FF;
    path.body.path.flag = 1;
    setList(path.body.path.unit.params, {fv(kFlowInt32, 11)}, 0);
    FlowBlockRecord& unit = rec.slots[5];
    std::memset(&unit.body, 0, sizeof(unit.body));
    unit.kind = kFlowUnit4;
    unit.body.unit.model = 0x10000;
    unit.body.unit.enabled = 1;
    return rec;
}

// Takes the key out of the map, which makes a different message from setting it to null: a null
// value is still packed, as nil.
void drop(JxVariant& dict, uint64_t key) {
    auto it = dict.asDictionary()->find(JxVariant(key));
    // Erasing the end iterator would be undefined, so a tag that is not there ends the helper here
    // and marks the test as failed.
    ASSERT_NE(it, JxVariantDictionary::end());
    dict.asDictionary()->erase(it);
}

// decodeFlow of the bytes must give what decodeFlow of their tree gives:
// the same answer and the same record, byte for byte.
void expectSameAsTree(const std::vector<uint8_t>& bytes, const std::string& what) {
    FlowRecord fromBytes, fromTree;
    // Both records get the same pattern, so bytes that neither decoder writes, padding included,
    // compare equal, while a byte that just one of them writes shows up.
    std::memset(&fromBytes, 0xAB, sizeof(fromBytes));
    std::memset(&fromTree, 0xAB, sizeof(fromTree));
    const bool a = decodeFlow(bytes.data(), uint32_t(bytes.size()), fromBytes);
    JxVariant tree;
    // The return value is not used because cut and altered bytes come through here too; what
    // counts is that both ways give the same answer.
    readMsgPack(bytes.data(), uint32_t(bytes.size()), tree, false);
    const bool b = decodeFlow(tree, fromTree);
    EXPECT_EQ(a, b) << what;
    // Compared after a failed decode as well, so both decoders must leave the same contents behind
    // when they give up.
    EXPECT_EQ(std::memcmp(&fromBytes, &fromTree, sizeof(FlowRecord)), 0) << what;
}

}  // namespace

TEST(FlowCodec, BytesDecodeAsTheirTree) {
    JxBuffer written;
    ASSERT_TRUE(packFlow(everyKind(), written));
    const std::vector<uint8_t> good(written.data(), written.data() + written.length());
    FlowRecord back;
    // Decoded on its own first, because expectSameAsTree would also pass if both ways failed.
    ASSERT_TRUE(decodeFlow(good.data(), uint32_t(good.size()), back));
    EXPECT_EQ(+(back.slots[2].body.model.header.reference), 3);
    EXPECT_EQ(std::string(back.slots[2].body.model.extra.uuid), "0123456789abcdef0123456789ABCDEF");
    expectSameAsTree(good, "as written");

    // Trees the writer never makes: each goes through MessagePack as it is.
    JxVariant base;
    readMsgPack(good.data(), uint32_t(good.size()), base, false);
    // No case says whether it should decode: the test demands the same outcome from both ways, so
    // a case can be added without stating one. Nil, a dropped key and a wrong type are separate
    // cases since they differ in the bytes.
    struct Case { const char* what; void (*change)(JxVariant&); } cases[] = {
        {"not a dictionary", [](JxVariant& t) { t = JxVariant(int32_t(1)); }},
        {"flow byte nil", [](JxVariant& t) { t[21] = JxVariant(); }},
        {"flow byte a float", [](JxVariant& t) { t[21] = JxVariant(2.5f); }},
        {"flow byte a text", [](JxVariant& t) { t[21] = JxVariant("7"); }},
        {"slots not an array", [](JxVariant& t) { t[22] = JxVariant(int32_t(3)); }},
        {"13 slots", [](JxVariant& t) { t[22].append(JxVariant()); }},
        {"slot a flag", [](JxVariant& t) { t[22].at(0) = JxVariant(true); }},
        {"kind missing", [](JxVariant& t) { t[22].at(0)[19] = JxVariant(); }},
        {"body missing", [](JxVariant& t) { drop(t[22].at(3), 20); }},
        {"model body nil", [](JxVariant& t) { t[22].at(1)[20] = JxVariant(); }},
        {"unknown kind, odd body", [](JxVariant& t) { t[22].at(6)[19] = JxVariant(uint64_t(40)); }},
        {"route above int32", [](JxVariant& t) { t[22].at(0)[20][5] = JxVariant(uint64_t(0x90000000u)); }},
        {"route negative", [](JxVariant& t) { t[22].at(0)[20][5] = JxVariant(int64_t(-3)); }},
        {"enabled an integer", [](JxVariant& t) { t[22].at(3)[20][10] = JxVariant(uint64_t(2)); }},
        {"enabled a float", [](JxVariant& t) { t[22].at(3)[20][10] = JxVariant(0.5f); }},
        {"model count 300", [](JxVariant& t) { t[22].at(0)[20][7][3] = JxVariant(uint64_t(300)); }},
        {"model count missing", [](JxVariant& t) { t[22].at(0)[20][7][3] = JxVariant(); }},
        {"value nil", [](JxVariant& t) { t[22].at(0)[20][7][4].at(0) = JxVariant(); }},
        {"value a text", [](JxVariant& t) { t[22].at(0)[20][7][4].at(1) = JxVariant("x"); }},
        {"value a map", [](JxVariant& t) { t[22].at(0)[20][7][4].at(1).makeDictionary(); }},
        {"value a wide integer", [](JxVariant& t) { t[22].at(0)[20][7][4].at(1) = JxVariant(uint64_t(1) << 40); }},
        {"28 values", [](JxVariant& t) {
             JxVariant& a = t[22].at(0)[20][7][4];
             while (a.count() < 28) a.append(JxVariant(int32_t(1)));
         }},
        {"uuid block with a bad list", [](JxVariant& t) { t[22].at(2)[20][12] = JxVariant(int32_t(1)); }},
        {"uuid not a raw", [](JxVariant& t) { t[22].at(2)[20][27] = JxVariant(int32_t(1)); }},
        {"uuid type without uuid", [](JxVariant& t) { drop(t[22].at(2)[20], 27); }},
        {"extra list missing", [](JxVariant& t) { drop(t[22].at(1)[20], 12); }},
        {"header missing", [](JxVariant& t) { drop(t[22].at(1)[20], 24); }},
        {"text key", [](JxVariant& t) { t[22].at(0)[20]["x"] = JxVariant(int32_t(1)); }},
        {"extra tag", [](JxVariant& t) { t[22].at(0)[20][200] = JxVariant(int32_t(1)); }},
    };
    for (const Case& c : cases) {
        JxVariant t = base;
        c.change(t);
        // Packing the changed tree gives the bytes that both ways start from, so the byte decoder
        // meets the change as the writer sends it.
        expectSameAsTree(packed(t), c.what);
    }

    // Byte forms a tree cannot show: a key given twice (the last counts), a
    // body before its kind, a tag key in a signed form, nothing after the map.
    const std::vector<std::vector<uint8_t>> forms = {
        {0x82, 0x15, 0x01, 0x15, 0x02},
        {0x83, 0x15, 0x01, 0x16, 0x91, 0x82, 0x14, 0xC0, 0x13, 0x08, 0x15, 0x05},
        {0x82, 0x15, 0x03, 0x16, 0x91, 0x82, 0x14, 0xC0, 0x13, 0x08},
        {0x82, 0xD0, 0x15, 0x03, 0x16, 0x90},
        {0x82, 0x15, 0x03, 0x16, 0x90},
        {0x82, 0x15, 0x03, 0x16, 0x90, 0xC0},
        {0x82, 0x15, 0xCA, 0x3F, 0x80, 0x00, 0x00, 0x16, 0x90},
    };
    for (size_t i = 0; i < forms.size(); ++i) expectSameAsTree(forms[i], "form " + std::to_string(i));

    // Cut anywhere, or one byte changed to another type's, the bytes still
    // give what their tree gives.
    for (size_t len = 0; len < good.size(); ++len)
        expectSameAsTree(std::vector<uint8_t>(good.begin(), good.begin() + long(len)), "cut " + std::to_string(len));
    // One position at a time with the rest intact, so the change falls on type bytes, keys,
    // lengths and contents in turn.
    for (size_t at = 0; at < good.size(); ++at) {
        // In MessagePack these begin a nil, a true, a signed byte, a float, the number 127 and an
        // array of one. A changed type byte also shifts how the following bytes are read, since a
        // float, for example, takes four of them.
        for (uint8_t b : {uint8_t(0xC0), uint8_t(0xC3), uint8_t(0xD0), uint8_t(0xCA), uint8_t(0x7F), uint8_t(0x91)}) {
            std::vector<uint8_t> changed = good;
            changed[at] = b;
            expectSameAsTree(changed, "byte " + std::to_string(at) + " to " + std::to_string(b));
        }
    }
}
