/*
 * Reads a flow record out of a JxVariant tree whose dictionaries are keyed by bare tags.
 * decodeFlow resets the record and hands each slot to decodeFlowBlock, which stores the kind and
 * picks the decoder for the body; these end in decodeFlowParamList for the values. A required
 * entry that is absent or of the wrong shape gives false up the whole chain, and fields stored
 * before that point stay in the record. Nested bodies are passed on without a presence test, since
 * a missing one arrives as null and the decoder itself decides what null means.
 */
#include "FormTags.h"
#include "devicepreset/FlowCodec.h"

namespace ft = formtag::flow;

namespace {

// The entry under a bare tag; the shared null when absent (read-only lookup).
const JxVariant& entry(const JxVariant& tree, uint16_t tag) {
    return tree[JxVariant(uint64_t(tag))];   // as the reader types tag keys: compared inline
}

// Treats three cases alike as not present: the tree is no dictionary, the tag is missing, or its
// value is null.
const JxVariant* presentTag(const JxVariant& tree, uint16_t tag) {
    if (tree.type() != JxVariant::kDictionary) return nullptr;
    const JxVariant& v = entry(tree, tag);
    return v.isNull() ? nullptr : &v;
}

bool isDictionary(const JxVariant& tree) { return tree.asDictionary() != nullptr; }

}  // namespace

// Types with no counterpart in FlowValue, such as an array or null, become the integer 0 instead
// of failing, so a list keeps its length and the later values their index.
FlowValue variantToFlowValue(const JxVariant& value) {
    FlowValue v{};
    if (value.isInteger()) {
        v.kind = kFlowInt32;
        v.value.i = value.toInt32();
    } else if (value.type() == JxVariant::kFloat) {
        v.kind = kFlowFloat;
        v.value.f = variantToFloat(value, 0.0f);
    } else if (value.type() == JxVariant::kBool) {
        v.kind = kFlowBool;
        v.value.b = value.toBool() ? 1 : 0;
    } else {
        v.kind = kFlowInt32;
        v.value.i = 0;
    }
    return v;
}

// out is written only when the entry is present, so callers must not use it after false. The type
// is not tested: whatever is there goes through toBool.
bool getTagBool(const JxVariant& tree, uint16_t tag, uint8_t& out) {
    const JxVariant* v = presentTag(tree, tag);
    if (!v) return false;
    out = v->toBool() ? 1 : 0;
    return true;
}

bool getTagInt32(const JxVariant& tree, uint16_t tag, int32_t& out) {
    const JxVariant* v = presentTag(tree, tag);
    if (!v) return false;
    out = v->toInt32();
    return true;
}

// Takes no tag, as it looks up kModelParamCount and nothing else.
bool getTagUInt8(const JxVariant& tree, uint8_t& out) {
    const JxVariant* v = presentTag(tree, ft::kModelParamCount);
    if (!v) return false;
    out = v->toUInt8();
    return true;
}

// Packed fields cannot bind to references: read into locals and store.
#define READ_I32(tree, tag, field)                        \
    do {                                                  \
        int32_t v_;                                       \
        if (!getTagInt32((tree), (tag), v_)) return false; \
        (field) = v_;                                     \
    } while (0)
// As with READ_I32, the return false leaves the function that uses the macro, so it fits only
// functions returning bool, and the lines after it can count on the field being set.
#define READ_BOOL(tree, tag, field)                      \
    do {                                                 \
        uint8_t v_;                                      \
        if (!getTagBool((tree), (tag), v_)) return false; \
        (field) = v_;                                    \
    } while (0)

// The length is taken from the array itself and kCount is not consulted, so the two cannot
// disagree in the record. Values past the new count keep what they held before.
bool decodeFlowParamList(const JxVariant& tree, FlowParamList& list) {
    if (!isDictionary(tree)) return false;
    uint8_t modelCount;
    if (!getTagUInt8(tree, modelCount)) return false;
    list.modelParamCount = modelCount;
    const JxVariant& values = entry(tree, ft::kValues);
    if (values.type() != JxVariant::kArray) return false;
    // The record has room for kFlowMaxValues values and no more.
    const uint32_t n = values.count();
    if (n > uint32_t(kFlowMaxValues)) return false;
    list.count = uint8_t(n);
    for (uint32_t i = 0; i < n; ++i) list.values[i] = variantToFlowValue(values.at(i));
    return true;
}

bool decodeFlowBlockHeader(const JxVariant& tree, FlowBlockHeader& header) {
    if (!isDictionary(tree)) return false;
    READ_BOOL(tree, ft::kHeaderFlag, header.flag);
    READ_I32(tree, ft::kModelIndex, header.modelIndex);
    READ_I32(tree, ft::kReference, header.reference);
    return true;
}

// The route tag is the only difference between input and output. Missing parameters come in as
// null, which decodeFlowParamList refuses because it is no dictionary.
static bool decodeIo(const JxVariant& tree, FlowIoBody& body, uint16_t routeTag) {
    if (!isDictionary(tree)) return false;
    READ_I32(tree, routeTag, body.route);
    return decodeFlowParamList(entry(tree, ft::kParams), body.params);
}

bool decodeFlowInput(const JxVariant& tree, FlowIoBody& body) { return decodeIo(tree, body, ft::kInputRoute); }
bool decodeFlowOutput(const JxVariant& tree, FlowIoBody& body) { return decodeIo(tree, body, ft::kOutputRoute); }

bool decodeFlowUnitBlock(const JxVariant& tree, FlowUnitBody& body) {
    if (!isDictionary(tree)) return false;
    READ_I32(tree, ft::kModel, body.model);
    READ_I32(tree, ft::kVariant, body.variant);
    READ_BOOL(tree, ft::kEnabled, body.enabled);
    return decodeFlowParamList(entry(tree, ft::kParams), body.params);
}

// Reads the flag, then the input or output body, then the unit, and all three are required. The
// tags depend on the direction, so a path stored under the other direction's tags fails.
static bool decodePath(const JxVariant& tree, FlowPathBody& body, bool input) {
    if (!isDictionary(tree)) return false;
    READ_BOOL(tree, ft::kPathFlag, body.flag);
    if (input) {
        if (!decodeFlowInput(entry(tree, ft::kInputIo), body.io)) return false;
        return decodeFlowUnitBlock(entry(tree, ft::kInputUnit), body.unit);
    }
    if (!decodeFlowOutput(entry(tree, ft::kOutputIo), body.io)) return false;
    return decodeFlowUnitBlock(entry(tree, ft::kOutputUnit), body.unit);
}

bool decodeFlowInputPath(const JxVariant& tree, FlowPathBody& body) { return decodePath(tree, body, true); }
bool decodeFlowOutputPath(const JxVariant& tree, FlowPathBody& body) { return decodePath(tree, body, false); }

bool decodeFlowModelBlock(const JxVariant& tree, FlowModelBody& body) {
    // Null is a valid model body: nothing is stored and the fields keep the values they had after
    // the reset.
    if (tree.isNull()) return true;
    if (!isDictionary(tree)) return false;
    if (!decodeFlowBlockHeader(entry(tree, ft::kHeader), body.header)) return false;
    READ_I32(tree, ft::kBlockType, body.blockType);
    READ_BOOL(tree, ft::kEnabled, body.enabled);
    if (!decodeFlowParamList(entry(tree, ft::kBlockValues), body.values)) return false;
    // The block type has to be stored by now, as it decides whether the extra values are a must.
    // Type 14 fails without them, while type 15 may carry a uuid in their place.
    if (!isUuidBlockType(body.blockType)) return decodeFlowParamList(entry(tree, ft::kExtraValues), body.extra.list);
    if (decodeFlowParamList(entry(tree, ft::kExtraValues), body.extra.list)) return true;
    const JxVariant& uuid = entry(tree, ft::kUuid);
    // A uuid type with neither extra values nor a buffer still succeeds.
    if (uuid.type() == JxVariant::kBuffer) setFlowUuid(body, uuid.getBufferData(), uuid.count());
    return true;
}

bool decodeFlowTypedBlock(const JxVariant& tree, FlowTypedBody& body) {
    if (!isDictionary(tree)) return false;
    READ_I32(tree, ft::kModel, body.model);
    READ_I32(tree, ft::kBlockType, body.blockType);
    READ_BOOL(tree, ft::kEnabled, body.enabled);
    return decodeFlowParamList(entry(tree, ft::kParams), body.params);
}

bool decodeFlowBlock(const JxVariant& tree, FlowBlockRecord& block) {
    // An empty slot in the array leaves the record's slot as it was, including its kind.
    if (tree.isNull()) return true;
    if (!isDictionary(tree)) return false;
    READ_I32(tree, ft::kKind, block.kind);
    // When the entry is missing this is null, which each decoder below refuses except the one for
    // model blocks.
    const JxVariant& body = entry(tree, ft::kBody);
    switch (block.kind) {
        case kFlowInput: return decodeFlowInput(body, block.body.io);
        case kFlowOutput: return decodeFlowOutput(body, block.body.io);
        case kFlowInputPath: return decodeFlowInputPath(body, block.body.path);
        case kFlowOutputPath: return decodeFlowOutputPath(body, block.body.path);
        case kFlowUnit4:
        case kFlowUnit5: return decodeFlowUnitBlock(body, block.body.unit);
        case kFlowModel: return decodeFlowModelBlock(body, block.body.model);
        case kFlowTyped: return decodeFlowTypedBlock(body, block.body.typed);
        default: return true;   // empty slot: the body is not read
    }
}

bool decodeFlow(const JxVariant& tree, FlowRecord& record) {
    resetFlowRecord(record);
    if (!isDictionary(tree)) return false;
    int32_t flowByte;
    if (!getTagInt32(tree, ft::kFlowByte, flowByte)) return false;
    record.flowByte = uint32_t(flowByte);
    const JxVariant& slots = entry(tree, ft::kSlots);
    if (slots.type() != JxVariant::kArray) return false;
    bool ok = true;
    // Bounded by both sizes: surplus entries are ignored, and slots beyond a short array stay at
    // their defaults.
    for (uint32_t i = 0; i < uint32_t(kFlowSlotCount) && i < slots.count(); ++i) {
        ok = decodeFlowBlock(slots.at(i), record.slots[i]);
        // Stops at the first slot that fails; the ones before it remain decoded.
        if (!ok) break;
    }
    return ok;
}
