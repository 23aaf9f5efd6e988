/*
 * Sets flow records to their defaults and holds the small rules that the byte and tree codecs
 * share. A reset record has empty slots except the first, an input, and the last, an output.
 * Decoders start from this state, so whatever they do not read keeps these values.
 */
#include "devicepreset/FlowRecord.h"

#include <cstring>

namespace {

FlowValue floatValue(float f) {
    FlowValue v{};
    v.kind = kFlowFloat;
    v.value.f = f;
    return v;
}

void resetList(FlowParamList& list) {
    list.count = 0;
    list.modelParamCount = 0;
    // Covers the values past count too, so none is left with an undefined kind.
    for (FlowValue& v : list.values) v = floatValue(0.0f);
}

// The input or output slot reset with route 1 and count parameters, all of
// the model; gives the list for their values.
FlowParamList& resetIo(FlowBlockRecord& slot, FlowSlotKind kind, uint8_t count) {
    // Clears what the model-shaped reset wrote, since an input or output uses the same body under
    // another layout.
    std::memset(&slot.body, 0, sizeof(slot.body));
    slot.kind = kind;
    slot.body.io.route = 1;
    FlowParamList& params = slot.body.io.params;
    resetList(params);
    params.count = count;
    params.modelParamCount = count;
    return params;
}

}  // namespace

void resetFlowBlockBody(FlowBlockRecord& block) {
    // The zeroes come first because the fields set below belong to the model layout only.
    std::memset(&block.body, 0, sizeof(block.body));
    FlowModelBody& m = block.body.model;
    m.header.flag = 0;
    m.header.modelIndex = -1;
    m.header.reference = -1;
    m.blockType = 0;
    m.enabled = 0;
    resetList(m.values);
    resetList(m.extra.list);
}

void resetFlowRecord(FlowRecord& record) {
    record.flowByte = 0;
    for (FlowBlockRecord& slot : record.slots) {
        slot.kind = kFlowEmpty;
        resetFlowBlockBody(slot);
    }

    FlowParamList& in = resetIo(record.slots[0], kFlowInput, 3);
    in.values[0].kind = kFlowBool;
    // Clears the whole value, including the first byte that the encoders test for a flag.
    in.values[0].value.i = 0;
    in.values[1] = floatValue(-48.0f);
    in.values[2] = floatValue(0.5f);

    FlowParamList& out = resetIo(record.slots[kFlowSlotCount - 1], kFlowOutput, 2);
    out.values[0] = floatValue(0.5f);
    out.values[1] = floatValue(0.0f);
}

bool isUuidBlockType(int32_t blockType) {
    // True for 15, 16, 19, 20 and 21, but not for 17 and 18.
    return blockType == 15 || blockType == 16 || (blockType >= 19 && blockType <= 21);
}

uint32_t flowKindOnWire(int32_t kind) {
    // A kind of -1 has the low byte 255, above 7, and goes out as 255.
    const uint32_t low = uint32_t(kind) & 0xFF;
    // 0x101 read back as kind 1 would ask for an output body it never had.
    return (kind < 0 || kind > 7) && low <= 7 ? uint32_t(kFlowEmpty) : low;
}

void setFlowUuid(FlowModelBody& body, const uint8_t* bytes, uint32_t count) {
    const uint32_t n = count > uint32_t(kFlowUuidLength) ? uint32_t(kFlowUuidLength) : count;
    // The extra byte keeps the text terminated at full length, so the field must hold
    // kFlowUuidLength + 1 bytes. A shorter uuid is padded with zeroes, and null bytes leave it
    // empty.
    std::memset(body.extra.uuid, 0, kFlowUuidLength + 1);
    if (bytes) std::memcpy(body.extra.uuid, bytes, n);
}
