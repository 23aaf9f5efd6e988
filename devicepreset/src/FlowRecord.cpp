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
    for (FlowValue& v : list.values) v = floatValue(0.0f);
}

}  // namespace

void resetFlowBlockBody(FlowBlockRecord& block) {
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

    FlowBlockRecord& in = record.slots[0];
    std::memset(&in.body, 0, sizeof(in.body));
    in.kind = kFlowInput;
    in.body.io.route = 1;
    resetList(in.body.io.params);
    in.body.io.params.count = 3;
    in.body.io.params.modelParamCount = 3;
    in.body.io.params.values[0].kind = kFlowBool;
    in.body.io.params.values[0].value.i = 0;
    in.body.io.params.values[1] = floatValue(-48.0f);
    in.body.io.params.values[2] = floatValue(0.5f);

    FlowBlockRecord& out = record.slots[kFlowSlotCount - 1];
    std::memset(&out.body, 0, sizeof(out.body));
    out.kind = kFlowOutput;
    out.body.io.route = 1;
    resetList(out.body.io.params);
    out.body.io.params.count = 2;
    out.body.io.params.modelParamCount = 2;
    out.body.io.params.values[0] = floatValue(0.5f);
    out.body.io.params.values[1] = floatValue(0.0f);
}

bool isUuidBlockType(int32_t blockType) {
    return blockType == 15 || blockType == 16 || (blockType >= 19 && blockType <= 21);
}

uint32_t flowKindOnWire(int32_t kind) {
    const uint32_t low = uint32_t(kind) & 0xFF;
    // 0x101 read back as kind 1 would ask for an output body it never had.
    return (kind < 0 || kind > 7) && low <= 7 ? uint32_t(kFlowEmpty) : low;
}

void setFlowUuid(FlowModelBody& body, const uint8_t* bytes, uint32_t count) {
    const uint32_t n = count > uint32_t(kFlowUuidLength) ? uint32_t(kFlowUuidLength) : count;
    std::memset(body.extra.uuid, 0, kFlowUuidLength + 1);
    if (bytes) std::memcpy(body.extra.uuid, bytes, n);
}
