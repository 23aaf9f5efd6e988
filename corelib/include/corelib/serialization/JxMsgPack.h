#pragma once

#include <cstdint>

class JxBuffer;
class JxVariant;
struct msgpack_packer;
struct msgpack_object;

// Variant trees as MessagePack bytes: the forms the unit, the model
// definitions file and the undo history use. Strings and buffers travel as
// raw byte strings (fixraw, raw 16, raw 32); strings carry their NUL.
// No shared state: any thread may pack and unpack at the same time.

// Flags of writeMsgPack.
constexpr uint32_t kMsgPackFixedWidthValues = 1;  // integers in their type's fixed width
constexpr uint32_t kMsgPackFixedWidthKeys = 2;    // the same for the outermost map's keys

// Resets out and packs value into it. False when a value cannot be packed
// (an opaque type-9 value) or out refuses bytes (locked, cannot grow); out
// then holds what was written before and the caller discards it.
bool writeMsgPack(const JxVariant& value, JxBuffer& out, uint32_t flags);

// Packs value through a caller's packer (frames of several parts). Map
// entries go in ascending order of their keys' uint32 values, uint32 keys as
// their low 16 bits. False at the first value that cannot be packed or the
// first write the packer's callback refuses; earlier bytes stay written.
bool packVariant(msgpack_packer* packer, const JxVariant& value, bool fixedWidthValues,
                 bool fixedWidthKeys);

// Packer output into a JxBuffer. 0 when the bytes were appended (or there
// were none); -1 when the buffer is missing or locked, -2 when it cannot grow.
// A refused write is reported so packing stops instead of losing bytes.
int32_t msgpackAppendToBuffer(JxBuffer* buffer, const uint8_t* bytes, uint32_t count);

// Reads the MessagePack object at the start of data into out (null first).
// Returns the object's byte length (bytes after it are left alone); 0 for
// null data, length 0 or malformed data; for data that ends inside the
// object, the bytes the unpacker got through, with out left null. Never
// reads past data + length and never throws. rawAsString: raws become
// strings (ending at their first NUL), else buffers of their bytes.
uint32_t readMsgPack(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString);

// readMsgPack of an object that stands depthAbove containers deep in a
// larger one: its own containers count against the nesting limit as they
// would in a read of the whole.
uint32_t readMsgPackNested(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString,
                           uint32_t depthAbove);

// A value readMsgPackSkipping checks but does not build: the one reached from
// the outermost object through keys[0 .. depth) (1 to 4), each a map's
// non-negative integer key or kMsgPackAnyKey for any map key or array element.
constexpr uint64_t kMsgPackAnyKey = ~0ull;
struct MsgPackSkipPath {
    uint32_t depth;
    uint64_t keys[4];
};

// readMsgPack that leaves null each value under one of the paths (at most
// 32), its map entry kept. The bytes are refused, and the length returned,
// exactly as readMsgPack does: a skipped value is read for its checks only.
uint32_t readMsgPackSkipping(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString,
                             const MsgPackSkipPath* skip, uint32_t skipCount);
// Where a skipped value lies in data: its first byte's offset and its length.
struct MsgPackSkipped {
    uint32_t offset;
    uint32_t length;   // 0: nothing was skipped under the path
};
// The same read; skipped[i] (skipCount entries) receives the last value left
// null under path i, and {0, 0} when there was none or the read failed.
uint32_t readMsgPackSkipping(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString,
                             const MsgPackSkipPath* skip, uint32_t skipCount, MsgPackSkipped* skipped);

// One unpacked msgpack-c object into out (null first). False for a map key
// that fails and for object types our forms do not use (bin, ext).
bool unpackVariant(const msgpack_object& object, JxVariant& out, bool rawAsString);

// Key order of packed maps: -1, 0 or 1 by the uint32 conversions of a and b.
int32_t compareByUInt32(JxVariant* a, JxVariant* b, void* user);
