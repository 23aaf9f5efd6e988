// The flow packed straight from its record: the bytes writeMsgPack gives
// encodeFlow's tree, without the tree.

#include "FormPacker.h"
#include "FormTags.h"
#include "devicepreset/FlowCodec.h"

namespace {

namespace ft = formtag::flow;

// Each writer packs one of encodeFlow's dictionaries: its entry count, then
// its entries in the order of their positions, with the tags alone as keys.

void packU8(FormPacker& pk, uint16_t tag, uint32_t field) {
    // The tag goes first, then the value, since a map entry is nothing but the two in sequence.
    // The masking matches setU8 in the tree encoder.
    pk.tag(tag);
    pk.unsignedInt(field & 0xFF);
}

void packBool(FormPacker& pk, uint16_t tag, uint8_t field) {
    pk.tag(tag);
    pk.boolean(field != 0);
}

void packInt32(FormPacker& pk, uint16_t tag, int32_t field) {
    pk.tag(tag);
    pk.signedInt(field);
}

// flowValueToVariant's value, packed.
void packValue(FormPacker& pk, const FlowValue& value) {
    switch (value.kind) {
        case kFlowBool: pk.boolean(value.value.raw[0] != 0); break;
        case kFlowInt32: pk.signedInt(value.value.i); break;
        case kFlowFloat: pk.real(value.value.f); break;
        // Something has to be written even for an unknown kind, because the array header has
        // already announced this element.
        default: pk.nil(); break;
    }
}

void packParamList(FormPacker& pk, const FlowParamList& list) {
    // Limited once and then used for the count entry, the array header and the loop. If these
    // three differed, a reader would take the following bytes for the wrong thing.
    const uint8_t count = list.count > kFlowMaxValues ? kFlowMaxValues : list.count;
    // The number given to map is a promise: exactly that many entries must follow, so adding or
    // dropping a field means changing it too.
    pk.map(3);
    packU8(pk, ft::kCount, count);
    packU8(pk, ft::kModelParamCount, list.modelParamCount);
    pk.tag(ft::kValues);
    pk.array(count);
    for (uint8_t i = 0; i < count; ++i) packValue(pk, list.values[i]);
}

void packIo(FormPacker& pk, const FlowIoBody& body, uint16_t routeTag) {
    pk.map(2);
    packU8(pk, routeTag, uint32_t(body.route));
    pk.tag(ft::kParams);
    packParamList(pk, body.params);
}

// Unit and typed bodies: a model number, one byte field, the switch, the values.
void packModelBody(FormPacker& pk, uint32_t model, uint16_t byteTag, int32_t byteField, uint8_t enabled,
                   const FlowParamList& params) {
    pk.map(4);
    pk.uintEntry(ft::kModel, model);
    packU8(pk, byteTag, uint32_t(byteField));
    packBool(pk, ft::kEnabled, enabled);
    pk.tag(ft::kParams);
    packParamList(pk, params);
}

void packUnit(FormPacker& pk, const FlowUnitBody& body) {
    // The model turns unsigned in the call, as in encodeFlowUnitBlock: a model of -1 goes out as
    // 4294967295.
    packModelBody(pk, body.model, ft::kVariant, body.variant, body.enabled, body.params);
}

void packPath(FormPacker& pk, const FlowPathBody& body, bool input) {
    // Io body, unit and flag, in the order of encodePath's positions 1 to 3; swapping them would
    // still decode but no longer give the same bytes.
    pk.map(3);
    pk.tag(input ? ft::kInputIo : ft::kOutputIo);
    packIo(pk, body.io, input ? ft::kInputRoute : ft::kOutputRoute);
    pk.tag(input ? ft::kInputUnit : ft::kOutputUnit);
    packUnit(pk, body.unit);
    packBool(pk, ft::kPathFlag, body.flag);
}

void packModel(FormPacker& pk, const FlowModelBody& body) {
    // Five entries: header, block type, enabled, block values, and one of uuid or extra values.
    // The header's own map of three has no end mark; it is over once kReference is written, and
    // the block type then belongs to the outer map.
    pk.map(5);
    pk.tag(ft::kHeader);
    pk.map(3);
    packBool(pk, ft::kHeaderFlag, body.header.flag);
    packInt32(pk, ft::kModelIndex, body.header.modelIndex);
    packInt32(pk, ft::kReference, body.header.reference);
    packU8(pk, ft::kBlockType, uint32_t(body.blockType));
    packBool(pk, ft::kEnabled, body.enabled);
    pk.tag(ft::kBlockValues);
    packParamList(pk, body.values);
    // Must be the same test as in encodeFlowModelBlock. Each branch writes one entry, which keeps
    // the total at five.
    if (isUuidBlockType(body.blockType) && strnlen(body.extra.uuid, sizeof(body.extra.uuid)) == kFlowUuidLength) {
        pk.tag(ft::kUuid);
        pk.raw(body.extra.uuid, kFlowUuidLength);
    } else {
        pk.tag(ft::kExtraValues);
        packParamList(pk, body.extra.list);
    }
}

void packBlock(FormPacker& pk, const FlowBlockRecord& block) {
    pk.map(2);
    // As in encodeFlowBlock, the wire kind is written while the body follows block.kind, so a kind
    // of 0x101 gives the empty kind and nil.
    packU8(pk, ft::kKind, flowKindOnWire(block.kind));
    pk.tag(ft::kBody);
    switch (block.kind) {
        case kFlowInput: packIo(pk, block.body.io, ft::kInputRoute); break;
        case kFlowOutput: packIo(pk, block.body.io, ft::kOutputRoute); break;
        case kFlowInputPath: packPath(pk, block.body.path, true); break;
        case kFlowOutputPath: packPath(pk, block.body.path, false); break;
        case kFlowUnit4:
        case kFlowUnit5: packUnit(pk, block.body.unit); break;
        case kFlowModel: packModel(pk, block.body.model); break;
        case kFlowTyped: {
            const FlowTypedBody& typed = block.body.typed;
            packModelBody(pk, typed.model, ft::kBlockType, typed.blockType, typed.enabled, typed.params);
            break;
        }
        default: pk.nil(); break;   // empty slot: nil
    }
}

}  // namespace

// Appends to a packer that may already hold other data, and leaves finish to the caller.
void packFlow(const FlowRecord& record, FormPacker& pk) {
    pk.map(2);
    packU8(pk, ft::kFlowByte, record.flowByte);
    pk.tag(ft::kSlots);
    // The header says kFlowSlotCount and the loop runs over record.slots, so the array must have
    // exactly that size.
    pk.array(kFlowSlotCount);
    for (const FlowBlockRecord& b : record.slots) packBlock(pk, b);
}

bool packFlow(const FlowRecord& record, JxBuffer& out) {
    FormPacker pk(out);
    packFlow(record, pk);
    // Success is known only here, as the pack calls above report nothing; out should not be used
    // when this is false.
    return pk.finish();
}
