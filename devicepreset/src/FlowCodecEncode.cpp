/*
 * Builds the JxVariant tree of a flow record, the counterpart of the tree decoders. encodeFlow
 * writes every slot through encodeFlowBlock, which writes the kind and lets the encoder for that
 * kind fill the body. Each dictionary key joins a position, which sets the order of the entries,
 * with the tag that names the field. Number and order of entries must stay in step with packFlow,
 * which writes the same content as bytes without a tree.
 */
#include <cstring>

#include "corelib/containers/JxBuffer.h"
#include "FormTags.h"
#include "devicepreset/FlowCodec.h"

namespace ft = formtag::flow;

JxVariant flowValueToVariant(const FlowValue& value) {
    switch (value.kind) {
        // A flag is judged by its first byte alone. A kind outside the three known ones gives
        // null.
        case kFlowBool: return JxVariant(value.value.raw[0] != 0);
        case kFlowInt32: return JxVariant(int32_t(value.value.i));
        case kFlowFloat: return JxVariant(float(value.value.f));
        default: return JxVariant();
    }
}

namespace {

// The entry at (position, tag), set to null so a nested encoder fills it.
JxVariant& slot(JxVariant& out, uint16_t position, uint16_t tag) {
    JxVariant& v = out[makeTagKey(position, tag)];
    v = JxVariant();
    return v;
}

// Only the low byte is kept, so a wider field is cut without an error: 0x1FF goes out as 255, and
// so does a route of -1.
void setU8(JxVariant& out, uint16_t position, uint16_t tag, uint32_t field) {
    out[makeTagKey(position, tag)] = JxVariant(uint8_t(field & 0xFF));
}

void setBool(JxVariant& out, uint16_t position, uint16_t tag, uint8_t field) {
    out[makeTagKey(position, tag)] = JxVariant(field != 0);
}

}  // namespace

void encodeFlowParamList(const FlowParamList& list, JxVariant& out) {
    out.makeDictionary();
    // The record holds kFlowMaxValues values; never read past them.
    const uint8_t count = list.count > kFlowMaxValues ? kFlowMaxValues : list.count;
    // The limited count is written, not list.count, so that it agrees with the length of the array
    // below.
    setU8(out, 1, ft::kCount, count);
    setU8(out, 2, ft::kModelParamCount, list.modelParamCount);
    JxVariant& values = slot(out, 3, ft::kValues);
    values.makeArray();
    for (uint8_t i = 0; i < count; ++i) values.append(flowValueToVariant(list.values[i]));
}

void encodeFlowBlockHeader(const FlowBlockHeader& header, JxVariant& out) {
    out.makeDictionary();
    setBool(out, 1, ft::kHeaderFlag, header.flag);
    out[makeTagKey(2, ft::kModelIndex)] = JxVariant(int32_t(header.modelIndex));
    out[makeTagKey(3, ft::kReference)] = JxVariant(int32_t(header.reference));
}

// Shared by both directions; the route goes out as one byte, though the record holds it wider.
static void encodeIo(const FlowIoBody& body, JxVariant& out, uint16_t routeTag) {
    out.makeDictionary();
    setU8(out, 1, routeTag, uint32_t(body.route));
    encodeFlowParamList(body.params, slot(out, 2, ft::kParams));
}

void encodeFlowInput(const FlowIoBody& body, JxVariant& out) { encodeIo(body, out, ft::kInputRoute); }
void encodeFlowOutput(const FlowIoBody& body, JxVariant& out) { encodeIo(body, out, ft::kOutputRoute); }

void encodeFlowUnitBlock(const FlowUnitBody& body, JxVariant& out) {
    out.makeDictionary();
    // The model number keeps its full width as an unsigned value, unlike the variant, which is cut
    // to a byte.
    out[makeTagKey(1, ft::kModel)] = JxVariant(uint32_t(body.model));
    setU8(out, 2, ft::kVariant, uint32_t(body.variant));
    setBool(out, 3, ft::kEnabled, body.enabled);
    encodeFlowParamList(body.params, slot(out, 4, ft::kParams));
}

static void encodePath(const FlowPathBody& body, JxVariant& out, bool input) {
    out.makeDictionary();
    if (input) {
        encodeFlowInput(body.io, slot(out, 1, ft::kInputIo));
        encodeFlowUnitBlock(body.unit, slot(out, 2, ft::kInputUnit));
    } else {
        encodeFlowOutput(body.io, slot(out, 1, ft::kOutputIo));
        encodeFlowUnitBlock(body.unit, slot(out, 2, ft::kOutputUnit));
    }
    // The flag comes last, at position 3, although the decoder asks for it first; lookup by tag
    // makes the order irrelevant there.
    setBool(out, 3, ft::kPathFlag, body.flag);
}

void encodeFlowInputPath(const FlowPathBody& body, JxVariant& out) { encodePath(body, out, true); }
void encodeFlowOutputPath(const FlowPathBody& body, JxVariant& out) { encodePath(body, out, false); }

void encodeFlowModelBlock(const FlowModelBody& body, JxVariant& out, bool valuesWanted) {
    out.makeDictionary();
    encodeFlowBlockHeader(body.header, slot(out, 1, ft::kHeader));
    setU8(out, 2, ft::kBlockType, uint32_t(body.blockType));
    setBool(out, 3, ft::kEnabled, body.enabled);
    // Without values the dictionary ends after three entries. decodeFlowModelBlock needs the
    // values, so such a tree is not meant to be read back through it.
    if (!valuesWanted) return;
    encodeFlowParamList(body.values, slot(out, 4, ft::kBlockValues));
    // Position 5 holds either the uuid or the extra values, never both. strnlen stops at the size
    // of the field, so text without a terminator is not read past its end.
    if (isUuidBlockType(body.blockType) &&
        strnlen(body.extra.uuid, sizeof(body.extra.uuid)) == kFlowUuidLength) {
        JxVariant& uuid = slot(out, 5, ft::kUuid);
        uuid.makeBuffer();
        uuid.setBufferData(body.extra.uuid, kFlowUuidLength);
    } else {
        encodeFlowParamList(body.extra.list, slot(out, 5, ft::kExtraValues));
    }
}

void encodeFlowTypedBlock(const FlowTypedBody& body, JxVariant& out, bool valuesWanted) {
    out.makeDictionary();
    out[makeTagKey(1, ft::kModel)] = JxVariant(uint32_t(body.model));
    setU8(out, 2, ft::kBlockType, uint32_t(body.blockType));
    setBool(out, 3, ft::kEnabled, body.enabled);
    // The shortened form stops after the enabled flag, as for model blocks.
    if (valuesWanted) encodeFlowParamList(body.params, slot(out, 4, ft::kParams));
}

void encodeFlowBlock(const FlowBlockRecord& block, JxVariant& out, bool valuesWanted) {
    out.makeDictionary();
    // The wire kind may differ from block.kind, and the switch below goes by the latter: 0x101 is
    // written as the empty kind, matches no case and gets a nil body, so the two entries agree.
    setU8(out, 1, ft::kKind, flowKindOnWire(block.kind));
    // Taken after the kind has been added, so no further entry goes into out while this reference
    // is in use.
    JxVariant& body = slot(out, 2, ft::kBody);
    switch (block.kind) {
        case kFlowInput: encodeFlowInput(block.body.io, body); break;
        case kFlowOutput: encodeFlowOutput(block.body.io, body); break;
        case kFlowInputPath: encodeFlowInputPath(block.body.path, body); break;
        case kFlowOutputPath: encodeFlowOutputPath(block.body.path, body); break;
        case kFlowUnit4:
        case kFlowUnit5: encodeFlowUnitBlock(block.body.unit, body); break;
        case kFlowModel: encodeFlowModelBlock(block.body.model, body, valuesWanted); break;
        case kFlowTyped: encodeFlowTypedBlock(block.body.typed, body, valuesWanted); break;
        default: break;   // empty slot: the body stays nil
    }
}

void encodeFlow(const FlowRecord& record, JxVariant& out) {
    out.makeDictionary();
    setU8(out, 1, ft::kFlowByte, record.flowByte);
    JxVariant& slots = slot(out, 2, ft::kSlots);
    slots.makeArray();
    for (const FlowBlockRecord& b : record.slots) {
        // A null is appended first and then filled in place, so the block is built directly inside
        // the array. Unused slots are written as well, which keeps each slot at its index.
        slots.append(JxVariant());
        encodeFlowBlock(b, slots.at(slots.count() - 1), true);
    }
}
