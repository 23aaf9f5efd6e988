#pragma once

#include <cstdint>

// Fixed-layout signal-flow records: the editor's side of the unit's tag-keyed
// flow trees (see FlowCodec.h). Packed, 32-bit fields little-endian as on the
// host; every slot record has the same size, so the 12 slots lie back to back.

constexpr int kFlowMaxValues = 27;      // values of one parameter list
constexpr int kFlowSlotCount = 12;      // input, blocks 0 to 9, output
constexpr int kFlowUuidLength = 32;     // uuid text in a model body's extra area

enum FlowValueKind : int32_t { kFlowBool = 1, kFlowInt32 = 2, kFlowFloat = 3 };

enum FlowSlotKind : int32_t {
    kFlowInput = 0, kFlowOutput = 1, kFlowInputPath = 2, kFlowOutputPath = 3,
    kFlowUnit4 = 4, kFlowUnit5 = 5, kFlowModel = 6, kFlowTyped = 7, kFlowEmpty = 8,
};

#pragma pack(push, 1)

struct FlowValue {
    int32_t kind;
    union {
        uint8_t b;          // kind 1: 0 or 1, the other three bytes 0
        int32_t i;          // kind 2
        float f;            // kind 3
        uint8_t raw[4];
    } value;
};

struct FlowParamList {
    uint8_t count;              // values in use, at most kFlowMaxValues
    uint8_t modelParamCount;    // leading values that are the model's own
    FlowValue values[kFlowMaxValues];
};

struct FlowBlockHeader {
    uint8_t flag;
    int32_t modelIndex;         // symbol-table model index
    int32_t reference;
};

struct FlowIoBody {             // kinds 0 and 1
    int32_t route;
    FlowParamList params;
};

struct FlowUnitBody {           // kinds 4 and 5
    uint32_t model;
    int32_t variant;
    FlowParamList params;
    uint8_t enabled;
};

struct FlowPathBody {           // kinds 2 and 3
    FlowIoBody io;
    FlowUnitBody unit;
    uint8_t flag;
};

struct FlowModelBody {          // kind 6
    FlowBlockHeader header;
    int32_t blockType;
    uint8_t enabled;
    FlowParamList values;
    union {
        FlowParamList list;     // extra values
        char uuid[sizeof(FlowParamList)];   // 32 characters and a zero byte
    } extra;
};

struct FlowTypedBody {          // kind 7
    uint32_t model;
    int32_t blockType;
    uint8_t enabled;
    FlowParamList params;
};

struct FlowBlockRecord {
    int32_t kind;
    union {
        FlowIoBody io;
        FlowPathBody path;
        FlowUnitBody unit;
        FlowModelBody model;
        FlowTypedBody typed;
    } body;
};

struct FlowRecord {
    uint32_t flowByte;
    FlowBlockRecord slots[kFlowSlotCount];
};

#pragma pack(pop)

static_assert(sizeof(FlowValue) == 8);
static_assert(sizeof(FlowParamList) == 2 + 8 * kFlowMaxValues);
static_assert(sizeof(FlowPathBody) == sizeof(FlowModelBody), "kinds 2, 3 and 6 fill the slot body");
static_assert(sizeof(FlowBlockRecord) == 4 + sizeof(FlowModelBody));
static_assert(kFlowUuidLength < sizeof(FlowParamList));

// The reset state decoders start from: every slot empty with a kind-6 reset
// body, slot 0 the default input (route 1; false, -48.0, 0.5), slot 11 the
// default output (route 1; 0.5, 0.0).
void resetFlowRecord(FlowRecord& record);
// A kind-6 body: flag 0, modelIndex -1, reference -1, blockType 0, disabled,
// both lists empty with all values {float, 0}.
void resetFlowBlockBody(FlowBlockRecord& block);

// True for the block types whose extra area may carry a uuid text.
bool isUuidBlockType(int32_t blockType);
// The byte a slot's kind travels as: its low byte, except that a kind the
// decoder reads as an empty slot never travels as a block kind (0 to 7).
uint32_t flowKindOnWire(int32_t kind);
// The extra area holds uuid text of count bytes (bytes may be null): at most
// kFlowUuidLength characters fit before its terminator, longer text is cut.
void setFlowUuid(FlowModelBody& body, const uint8_t* bytes, uint32_t count);
