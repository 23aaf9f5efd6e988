/*
 * Turns raw Editor replies into the fixed records the rest of the editor reads, and puts those
 * records back to their empty state. The two decoders clear their record first and then pick
 * fields out of the reply by numeric tag, so a reused record keeps nothing from an earlier reply.
 * Block decoding goes through a FlowBlockRecord, whose kind decides which body is read. Switch
 * decoding turns device slots into block ids through the service's slot table, so that table must
 * be filled before the targets mean anything.
 */
#include "services/KasmoEditorReplies.h"

#include "TaggedField.h"

#include "devicepreset/FlowCodec.h"
#include "devicepreset/FlowRecord.h"
#include "services/KasmoEditorService.h"

// The -1 in blockId has the same 16 bits as kNoBlock (0xFFFF).
void KasmoBlockInfo::clear() {
    blockId = -1;
    kind = 0;
    enabled = false;
    model = -1;
    params.removeAll();
    attributes.removeAll();
    category = 0;
    slot = 0xFFFFFFFFu;
}

void KasmoSwitchAssignments::clear() {
    present = momentary = hasCustomLabel = hasCustomColor = 0;
    customLabel = JxString();
    customColor = 0;
    count = 0;
    for (Entry& e : entries) e = Entry();
}

void KasmoControllerAssignment::reset() {
    controller = 0;
    min = JxVariant(0.0f);
    max = JxVariant(1.0f);
}

namespace {

using editor_replies::at;

// The list holds model parameters first and special attributes after them, and each group is
// numbered from 0. With count 5 and modelParamCount 3, values 0 to 2 become params 0 to 2, and
// values 3 and 4 become attributes 0 and 1.
void appendValues(const FlowParamList& list, KasmoBlockInfo& info) {
    const uint32_t count = list.count > kFlowMaxValues ? kFlowMaxValues : list.count;
    for (uint32_t i = 0; i < count; ++i) {
        KasmoBlockParam p;
        p.value = flowValueToVariant(list.values[i]);
        if (i < list.modelParamCount) {
            p.index = i;
            info.params.append(p);
        } else {
            p.index = i - list.modelParamCount;
            info.attributes.append(p);
        }
    }
}

// Element i of an array, else the shared null.
const JxVariant& element(const JxVariant& list, uint32_t i) {
    // Static because the function returns a reference, which must outlive the call.
    static const JxVariant none;
    return list.type() == JxVariant::kArray && i < list.count() ? list.at(i) : none;
}

}  // namespace

void KasmoEditorService::decodeBlockInfo(const JxVariant& reply, KasmoBlockInfo& info, uint16_t blockId) {
    info.clear();
    info.slot = at(reply, 13).toUInt32();
    const JxVariant& tree = at(reply, 24);
    // A missing record would "decode" as nothing at all: it names no block.
    if (tree.asDictionary() == nullptr) {
        return;
    }
    FlowBlockRecord record;
    record.kind = kFlowEmpty;
    resetFlowBlockBody(record);
    record.kind = kFlowEmpty;
    if (!decodeFlowBlock(tree, record)) {
        return;
    }
    // Set only once the record has decoded; on the earlier returns blockId stays -1 while slot is
    // already filled.
    info.blockId = int16_t(blockId);
    info.enabled = true;
    switch (record.kind) {
    case kFlowInput:
    case kFlowOutput:
        info.kind = record.kind == kFlowInput ? 4 : 5;
        appendValues(record.body.io.params, info);
        break;
    case kFlowModel: {
        const FlowModelBody& b = record.body.model;
        info.kind = 1;
        info.enabled = b.enabled != 0;
        info.model = b.header.modelIndex;
        // A model record that claims type 22 gets category 0, because 22 is kept for typed records
        // below.
        info.category = (b.blockType >= 1 && b.blockType <= 21) || b.blockType == 23 ? b.blockType : 0;
        appendValues(b.values, info);
        break;
    }
    case kFlowTyped: {
        const FlowTypedBody& b = record.body.typed;
        info.kind = 1;
        info.enabled = b.enabled != 0;
        info.model = int32_t(b.model);
        info.category = 22;
        appendValues(b.params, info);
        break;
    }
    default:
        break;
    }
}

void KasmoEditorService::decodeSwitchAssignments(const JxVariant& reply, KasmoSwitchAssignments& record) {
    record.clear();
    // Stored one higher than the reply's figure, modulo 256: 0 becomes 1, and 255 wraps to 0.
    record.present = uint8_t(at(reply, 102).toUInt8() + 1);
    record.momentary = at(reply, 65).toBool() ? 1 : 0;
    const JxVariant& label = at(reply, 109);
    record.hasCustomLabel = label.isNull() ? 0 : 1;
    record.customLabel = label.bufferToString();
    const JxVariant& colour = at(reply, 66);
    record.hasCustomColor = colour.isNull() ? 0 : 1;
    record.customColor = colour.toUInt32();

    const JxVariant& list = at(reply, 67);
    uint32_t n = 0;
    if (list.type() == JxVariant::kArray || list.type() == JxVariant::kDictionary ||
        list.type() == JxVariant::kBuffer) {
        n = list.count();
    }
    // entries has room for eight, so further assignments in the reply are dropped.
    record.count = n < KasmoSwitchAssignments::kMaxEntries ? n : KasmoSwitchAssignments::kMaxEntries;
    for (uint32_t i = 0; i < record.count; ++i) {
        const JxVariant& item = element(list, i);
        KasmoSwitchAssignments::Entry& e = record.entries[i];
        e.kind = at(item, 68).toInt32();
        const JxVariant& target = at(item, 69);
        const uint32_t s = at(target, 98).toUInt32();
        e.target = s < kSlotTableSize ? blockAtSlot(s) : kNoBlock;
        // The kind decides which tag carries the parameter index; for other kinds the zeros from
        // clear() stand.
        if (e.kind == 2) {
            e.paramIndex = int32_t(at(target, 28).toUInt32());
            e.isModelParam = at(target, 29).toBool() ? 1 : 0;
        } else if (e.kind == 4) {
            e.paramIndex = int32_t(at(target, 94).toUInt32());
            e.isModelParam = 0;
        }
        e.enabled = at(item, 59).toBool() ? 1 : 0;
        e.colour = at(item, 66).toUInt32();
        e.label = at(target, 109).bufferToString();
    }
}
