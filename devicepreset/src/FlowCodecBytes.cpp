// Section 0 read straight from its bytes, without a tree, for the forms the
// unit and our writer send; anything else goes through the tree decoders.

#include <cstdint>

#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackCursor.h"
#include "FormTags.h"
#include "devicepreset/FlowCodec.h"

namespace ft = formtag::flow;

namespace {

// Calls f(tag) for each entry of a map with tag keys, which reads the value
// (true), refuses it (false) or leaves it unread (skip set). Keys in another
// form, and a tag below 64 given twice, are refused: the tree would type or
// keep them differently from the order they come in.
template <class F>
bool eachTag(JxMsgPackCursor& c, F&& f) {
    uint32_t n;
    if (!c.mapHeader(n)) return false;
    // One bit for each tag from 0 to 63: tag 7 sets 0x80 the first time, and a second tag 7 finds
    // it set and ends the walk. Higher tags are not tracked, since the shift would leave the 64
    // bits.
    uint64_t seen = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t key;
        if (!c.tagKey(key)) return false;
        if (key < 64) {
            const uint64_t bit = uint64_t(1) << key;
            if (seen & bit) return false;
            seen |= bit;
        }
        bool skip = false;
        if (!f(key, skip)) return false;
        // The callback must either consume the value or set skip; otherwise the next tagKey would
        // start at this value instead of at a key.
        if (skip && !c.skip()) return false;
    }
    return true;
}

// The values are read only in the forms whose conversion is plain (an
// integer that fits, a flag, a float); any other form goes to the tree.
bool int32At(JxMsgPackCursor& c, int32_t& out) {
    // Read in 64 bits so that the range can be tested before narrowing: 2147483648 is refused here
    // instead of turning into a negative number.
    int64_t v;
    if (!c.integer(v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

bool boolAt(JxMsgPackCursor& c, uint8_t& out) {
    bool b;
    int64_t v;
    // Both attempts start from the same value, so this relies on a failed read leaving the cursor
    // where it was. An integer counts as a flag, with 0 as false and anything else as true.
    if (c.boolean(b)) out = b ? 1 : 0;
    else if (c.integer(v)) out = v != 0 ? 1 : 0;
    else return false;
    return true;
}

// variantToFlowValue's value.
bool valueAt(JxMsgPackCursor& c, FlowValue& out) {
    // Filled in a local and copied at the end, so a value that cannot be read leaves out as it
    // was.
    FlowValue v{};
    bool b;
    if (c.real(v.value.f)) {
        v.kind = kFlowFloat;
    } else if (c.boolean(b)) {
        v.kind = kFlowBool;
        v.value.b = b ? 1 : 0;
    } else if (!int32At(c, v.value.i)) {
        return false;
    } else {
        v.kind = kFlowInt32;
    }
    out = v;
    return true;
}

// Needs both the model's parameter count and the values, in either order. The stored count is the
// length of the array; the separate kCount entry is skipped like an unknown tag.
bool paramList(JxMsgPackCursor& c, FlowParamList& list) {
    bool haveCount = false, haveValues = false;
    uint8_t modelCount = 0;
    uint32_t count = 0;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        if (tag == ft::kModelParamCount) {
            int64_t v;
            if (!c.integer(v) || v < 0 || v > 255) return false;
            modelCount = uint8_t(v);
            // An assignment returned this way both notes that the entry was found and gives
            // eachTag the true it needs to go on.
            return haveCount = true;
        }
        if (tag != ft::kValues) return skip = true;
        // Checked before the loop because list.values has room for kFlowMaxValues entries; this
        // also keeps the later narrowing to uint8_t from losing anything.
        if (!c.arrayHeader(count) || count > uint32_t(kFlowMaxValues)) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!valueAt(c, list.values[i])) return false;
        haveValues = true;
        return true;
    });
    if (!ok || !haveCount || !haveValues) return false;
    list.modelParamCount = modelCount;
    list.count = uint8_t(count);
    return true;
}

bool blockHeader(JxMsgPackCursor& c, FlowBlockHeader& header) {
    uint32_t have = 0;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        int32_t i;
        uint8_t b;
        switch (tag) {
            case ft::kHeaderFlag: if (!boolAt(c, b)) return false; header.flag = b; break;
            case ft::kModelIndex: if (!int32At(c, i)) return false; header.modelIndex = i; break;
            case ft::kReference: if (!int32At(c, i)) return false; header.reference = i; break;
            default: return skip = true;
        }
        // Bit 0 stands for tag 23, so the 0xD wanted below means that tags 23, 25 and 26 were all
        // seen. Tags outside the switch return before this line and never reach the shift.
        have |= 1u << (tag - 23);
        return true;
    });
    return ok && have == 0xD;
}

// Input and output bodies, units, paths and typed blocks: the fields each
// reads are named by the masks the caller gives, so one walk serves them all.
struct BodyFields {
    FlowIoBody* io = nullptr;        // route under routeTag, values under 7
    uint16_t routeTag = 0;
    FlowUnitBody* unit = nullptr;    // model 8, variant 13, enabled 10, values 7
    FlowTypedBody* typed = nullptr;  // model 8, type 9, enabled 10, values 7
};

// Serves inputs and outputs, which differ only in the tag of the route. Both route and values must
// be present, in whichever order they come.
bool ioBody(JxMsgPackCursor& c, FlowIoBody& body, uint16_t routeTag) {
    bool route = false, values = false;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        if (tag == routeTag) {
            int32_t v;
            if (!int32At(c, v)) return false;
            body.route = v;
            return route = true;
        }
        // A list that cannot be read leaves values false and stops the walk at the same time.
        if (tag == ft::kParams) return values = paramList(c, body.params);
        return skip = true;
    });
    return ok && route && values;
}

bool unitBody(JxMsgPackCursor& c, FlowUnitBody& body) {
    uint32_t have = 0;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        int32_t i;
        uint8_t b;
        switch (tag) {
            case ft::kModel: if (!int32At(c, i)) return false; body.model = i; break;
            case ft::kVariant: if (!int32At(c, i)) return false; body.variant = i; break;
            case ft::kEnabled: if (!boolAt(c, b)) return false; body.enabled = b; break;
            case ft::kParams: if (!paramList(c, body.params)) return false; break;
            default: return skip = true;
        }
        have |= 1u << (tag - 7);
        return true;
    });
    // Bits count from tag 7, so this asks for tags 7, 8, 10 and 13, a mask of 0x4B. A unit lacking
    // one of them is refused.
    return ok && have == (1u << 0 | 1u << 1 | 1u << 3 | 1u << 6);
}

bool typedBody(JxMsgPackCursor& c, FlowTypedBody& body) {
    uint32_t have = 0;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        int32_t i;
        uint8_t b;
        switch (tag) {
            // The number passes through int32At, so a model above INT32_MAX ends the byte walk
            // even though the field is unsigned.
            case ft::kModel: if (!int32At(c, i)) return false; body.model = uint32_t(i); break;
            case ft::kBlockType: if (!int32At(c, i)) return false; body.blockType = i; break;
            case ft::kEnabled: if (!boolAt(c, b)) return false; body.enabled = b; break;
            case ft::kParams: if (!paramList(c, body.params)) return false; break;
            default: return skip = true;
        }
        have |= 1u << (tag - 7);
        return true;
    });
    // Four bits counted from tag 7: tags 7, 8, 9 and 10 must all have been read.
    return ok && have == 0xF;
}

// One reader for both directions: input picks the tags of the nested bodies and of the route.
// Entries of the opposite direction are skipped as unknown, so their presence does not stand in
// for the ones required.
bool pathBody(JxMsgPackCursor& c, FlowPathBody& body, bool input) {
    const uint64_t ioTag = input ? ft::kInputIo : ft::kOutputIo;
    const uint64_t unitTag = input ? ft::kInputUnit : ft::kOutputUnit;
    bool flag = false, io = false, unit = false;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        if (tag == ft::kPathFlag) {
            uint8_t b;
            if (!boolAt(c, b)) return false;
            body.flag = b;
            return flag = true;
        }
        if (tag == ioTag) return io = ioBody(c, body.io, input ? ft::kInputRoute : ft::kOutputRoute);
        if (tag == unitTag) return unit = unitBody(c, body.unit);
        return skip = true;
    });
    return ok && flag && io && unit;
}

bool modelBody(JxMsgPackCursor& c, FlowModelBody& body) {
    uint32_t have = 0;
    // Kept aside until the walk is over, because whether it is used depends on the block type and
    // on the extra values, which may come after it.
    JxVariant uuid;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        int32_t i;
        uint8_t b;
        switch (tag) {
            case ft::kHeader: if (!blockHeader(c, body.header)) return false; break;
            case ft::kBlockType: if (!int32At(c, i)) return false; body.blockType = i; break;
            case ft::kEnabled: if (!boolAt(c, b)) return false; body.enabled = b; break;
            case ft::kBlockValues: if (!paramList(c, body.values)) return false; break;
            case ft::kExtraValues: if (!paramList(c, body.extra.list)) return false; break;
            case ft::kUuid:
                // Anything but a raw is passed over, as the tree decoder does.
                if (!c.scalar(uuid) && !c.skip()) return false;
                break;
            default: return skip = true;
        }
        have |= 1u << (tag - 9);
        return true;
    });
    // Counted from tag 9, these are tags 9, 10, 11 and 24. The extra values and the uuid are left
    // out because either may be absent.
    const uint32_t needed = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 15;
    if (!ok || (have & needed) != needed) return false;
    // Extra values win over a uuid, even for a uuid block type, as in decodeFlowModelBlock.
    if (have & (1u << 3)) return true;   // the extra values
    // Without extra values only a uuid block type is complete. Its uuid may be missing too, in
    // which case the body keeps what the reset gave it.
    if (!isUuidBlockType(body.blockType)) return false;
    if (uuid.type() == JxVariant::kBuffer) setFlowUuid(body, uuid.getBufferData(), uuid.count());
    return true;
}

bool block(JxMsgPackCursor& c, FlowBlockRecord& block) {
    // The record's slot is not touched, so it keeps the state resetFlowRecord left.
    if (c.atNil()) return c.skip();   // an empty slot
    bool kind = false, body = false;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        if (tag == ft::kKind) {
            int32_t v;
            if (!int32At(c, v)) return false;
            block.kind = v;
            return kind = true;
        }
        if (tag != ft::kBody) return skip = true;
        // The body is read by the kind, which must come first.
        if (!kind) return false;
        body = true;
        switch (block.kind) {
            case kFlowInput: return ioBody(c, block.body.io, ft::kInputRoute);
            case kFlowOutput: return ioBody(c, block.body.io, ft::kOutputRoute);
            case kFlowInputPath: return pathBody(c, block.body.path, true);
            case kFlowOutputPath: return pathBody(c, block.body.path, false);
            case kFlowUnit4:
            case kFlowUnit5: return unitBody(c, block.body.unit);
            // A nil model body is refused here, whereas decodeFlowModelBlock accepts it; through
            // decodeFlow such a flow is therefore read by way of the tree.
            case kFlowModel: return !c.atNil() && modelBody(c, block.body.model);
            case kFlowTyped: return typedBody(c, block.body.typed);
            default: return skip = true;   // empty slot: the body is not read
        }
    });
    if (!ok || !kind) return false;
    // The kinds that own a body must have had one; for any other kind the number alone is enough.
    switch (block.kind) {
        case kFlowInput: case kFlowOutput: case kFlowInputPath: case kFlowOutputPath:
        case kFlowUnit4: case kFlowUnit5: case kFlowModel: case kFlowTyped:
            return body;
        default:
            return true;
    }
}

bool flowAt(JxMsgPackCursor& c, FlowRecord& record) {
    bool flowByte = false, slots = false;
    const bool ok = eachTag(c, [&](uint64_t tag, bool& skip) {
        if (tag == ft::kFlowByte) {
            int32_t v;
            if (!int32At(c, v)) return false;
            record.flowByte = uint32_t(v);
            return flowByte = true;
        }
        if (tag != ft::kSlots) return skip = true;
        uint32_t n;
        // Fewer slots are fine and leave the rest as reset. More are refused, while the tree
        // decoder reads the first kFlowSlotCount and ignores the surplus.
        if (!c.arrayHeader(n) || n > uint32_t(kFlowSlotCount)) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!block(c, record.slots[i])) return false;
        return slots = true;
    });
    return ok && flowByte && slots;
}

bool flowFromBytes(const uint8_t* data, uint32_t length, FlowRecord& record) {
    JxMsgPackCursor c(data, length);
    // Bytes left over after the flow count as failure, so a match means the whole input was
    // understood.
    return flowAt(c, record) && c.atEnd();
}

}  // namespace

// For a flow that is part of a longer input: the cursor may have more behind it, so the end is not
// checked. There is no tree to fall back on, and after false the record may be partly filled.
bool decodeFlowAt(JxMsgPackCursor& c, FlowRecord& record) {
    resetFlowRecord(record);
    return flowAt(c, record);
}

bool decodeFlow(const uint8_t* data, uint32_t length, FlowRecord& record) {
    resetFlowRecord(record);
    // A failed attempt may have written some slots already. That does no harm, because the tree
    // version resets the record again before it reads.
    if (data && length && flowFromBytes(data, length, record)) return true;
    JxVariant tree;
    if (data && length) readMsgPack(data, length, tree, false);
    // With null or empty input the tree is still null here, so the result is false and the record
    // holds its reset defaults.
    return decodeFlow(tree, record);
}
