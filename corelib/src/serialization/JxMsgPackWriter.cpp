#include <msgpack.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"

namespace {

struct MapEntry {
    uint32_t order;            // the key's uint32 conversion
    const JxVariant* key;
    const JxVariant* value;
};

// Map entries of the dictionaries being packed on this thread, one slice per
// open dictionary, so packing a tree reuses one allocation.
thread_local std::vector<MapEntry> tlsEntries;

class EntrySlice {
public:
    EntrySlice() : base_(tlsEntries.size()) {}
    ~EntrySlice() { tlsEntries.resize(base_); }
    EntrySlice(const EntrySlice&) = delete;
    EntrySlice& operator=(const EntrySlice&) = delete;
    size_t size() const { return tlsEntries.size() - base_; }
    MapEntry& operator[](size_t i) { return tlsEntries[base_ + i]; }

private:
    size_t base_;
};

int32_t compareEntries(MapEntry* a, MapEntry* b, void*) {
    return a->order < b->order ? -1 : (a->order > b->order ? 1 : 0);
}

// Puts the slice into the order the key sort of the map form gives: by
// uint32 key, and entries whose keys convert alike in the order JxArray's
// sort leaves them when started from the dictionary's own key order.
bool sortEntries(EntrySlice& slice) {
    const size_t n = slice.size();
    MapEntry* first = &slice[0];
    bool ascending = true;
    for (size_t i = 1; i < n && ascending; ++i) ascending = first[i - 1].order < first[i].order;
    if (ascending) return true;

    std::vector<MapEntry> sorted(first, first + n);
    std::sort(sorted.begin(), sorted.end(),
              [](const MapEntry& a, const MapEntry& b) { return a.order < b.order; });
    bool ties = false;
    for (size_t i = 1; i < n && !ties; ++i) ties = sorted[i - 1].order == sorted[i].order;
    if (!ties) {
        std::copy(sorted.begin(), sorted.end(), first);
        return true;
    }
    // Equal keys: their order depends on the sort algorithm itself.
    JxArray<MapEntry> entries(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        if (!entries.append(first[i])) return false;
    }
    entries.sort(compareEntries);
    for (size_t i = 0; i < n; ++i) first[i] = entries.at(static_cast<uint32_t>(i));
    return true;
}

bool packInteger(msgpack_packer* pk, const JxVariant& v, bool fixed) {
    switch (v.type()) {
    case JxVariant::kInt8:
        return (fixed ? msgpack_pack_fix_int8(pk, v.toInt8()) : msgpack_pack_int8(pk, v.toInt8())) == 0;
    case JxVariant::kUInt8:
        return (fixed ? msgpack_pack_fix_uint8(pk, v.toUInt8()) : msgpack_pack_uint8(pk, v.toUInt8())) == 0;
    case JxVariant::kInt16:
        return (fixed ? msgpack_pack_fix_int16(pk, v.toInt16()) : msgpack_pack_int16(pk, v.toInt16())) == 0;
    case JxVariant::kUInt16:
        return (fixed ? msgpack_pack_fix_uint16(pk, v.toUInt16()) : msgpack_pack_uint16(pk, v.toUInt16())) == 0;
    case JxVariant::kInt32:
        return (fixed ? msgpack_pack_fix_int32(pk, v.toInt32()) : msgpack_pack_int32(pk, v.toInt32())) == 0;
    case JxVariant::kUInt32:
        return (fixed ? msgpack_pack_fix_uint32(pk, v.toUInt32()) : msgpack_pack_uint32(pk, v.toUInt32())) == 0;
    case JxVariant::kInt64:
        return (fixed ? msgpack_pack_fix_int64(pk, v.toInt64()) : msgpack_pack_int64(pk, v.toInt64())) == 0;
    default:  // kUInt64
        return (fixed ? msgpack_pack_fix_uint64(pk, v.toUInt64()) : msgpack_pack_uint64(pk, v.toUInt64())) == 0;
    }
}

bool packRaw(msgpack_packer* pk, const void* bytes, size_t length) {
    return msgpack_pack_v4raw(pk, length) == 0 && msgpack_pack_v4raw_body(pk, bytes, length) == 0;
}

bool packDictionary(msgpack_packer* pk, const JxVariantDictionary& dict, bool fixedValues,
                    bool fixedKeys) {
    EntrySlice slice;
    for (auto it = dict.begin(); !it.atEnd(); it.next()) {
        tlsEntries.push_back({it.key().toUInt32(), &it.key(), &it.value()});
    }
    const size_t n = slice.size();
    if (n > std::numeric_limits<uint32_t>::max()) return false;
    if (msgpack_pack_map(pk, n) != 0) return false;
    if (n == 0) return true;
    if (!sortEntries(slice)) return false;
    for (size_t i = 0; i < n; ++i) {
        // Copies: packing nested maps may move the slice's storage.
        const MapEntry e = slice[i];
        bool ok;
        if (e.key->type() == JxVariant::kUInt32) {
            // Tag keys: the position in the high half only orders the entries.
            const auto tag = static_cast<uint16_t>(e.order & 0xFFFF);
            ok = (fixedKeys ? msgpack_pack_fix_uint16(pk, tag) : msgpack_pack_uint16(pk, tag)) == 0;
        } else {
            ok = packVariant(pk, *e.key, fixedKeys, false);
        }
        if (!ok || !packVariant(pk, *e.value, fixedValues, false)) return false;
    }
    return true;
}

// Gathers the packer's many small writes and hands them to the buffer in
// blocks; the first refused block stops every later write.
class StagedOutput {
public:
    explicit StagedOutput(JxBuffer& buffer) : buffer_(buffer) {}

    static int write(void* data, const char* bytes, size_t length) {
        return static_cast<StagedOutput*>(data)->add(reinterpret_cast<const uint8_t*>(bytes), length);
    }

    bool flush() {
        if (used_ && !failed_) failed_ = append(bytes_, used_) != 0;
        used_ = 0;
        return !failed_;
    }

private:
    int add(const uint8_t* bytes, size_t length) {
        if (failed_) return -1;
        if (length > sizeof bytes_ - used_) {
            if (!flush()) return -1;
            if (length > sizeof bytes_) {
                failed_ = append(bytes, length) != 0;
                return failed_ ? -1 : 0;
            }
        }
        uint8_t* to = bytes_ + used_;
        if (length <= 9) {
            // Type bytes and numbers: too short to be worth a memcpy call.
            for (size_t i = 0; i < length; ++i) to[i] = bytes[i];
        } else {
            std::memcpy(to, bytes, length);
        }
        used_ += length;
        return 0;
    }

    int32_t append(const uint8_t* bytes, size_t length) {
        if (length > std::numeric_limits<uint32_t>::max()) return -2;
        return msgpackAppendToBuffer(&buffer_, bytes, static_cast<uint32_t>(length));
    }

    JxBuffer& buffer_;
    uint8_t bytes_[4096];
    size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace

int32_t msgpackAppendToBuffer(JxBuffer* buffer, const uint8_t* bytes, uint32_t count) {
    if (!bytes || count == 0) return 0;
    if (!buffer || buffer->isLocked()) return -1;
    return buffer->append(bytes, count) ? 0 : -2;
}

int32_t compareByUInt32(JxVariant* a, JxVariant* b, void*) {
    const uint32_t x = a->toUInt32();
    const uint32_t y = b->toUInt32();
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool packVariant(msgpack_packer* pk, const JxVariant& value, bool fixedWidthValues,
                 bool fixedWidthKeys) {
    if (value.isInteger()) return packInteger(pk, value, fixedWidthValues);
    switch (value.type()) {
    case JxVariant::kFloat: {
        // variantToFloat of a float is the float itself.
        return msgpack_pack_float(pk, variantToFloat(value, 0.0f)) == 0;
    }
    case JxVariant::kNull:
        if (!value.isNull()) return false;  // an opaque value has no wire form
        return msgpack_pack_nil(pk) == 0;
    case JxVariant::kString: {
        // Strings go with their terminating NUL; no string object is "".
        const JxString s = value.toString();
        return packRaw(pk, s.cString(), size_t{s.byteLength()} + 1);
    }
    case JxVariant::kBool:
        return (value.toBool() ? msgpack_pack_true(pk) : msgpack_pack_false(pk)) == 0;
    case JxVariant::kArray: {
        const JxVariantArray* arr = value.asArray();
        const uint32_t n = arr ? arr->count() : 0;
        if (msgpack_pack_array(pk, n) != 0) return false;
        for (uint32_t i = 0; i < n; ++i) {
            if (!packVariant(pk, arr->at(i), fixedWidthValues, fixedWidthKeys)) return false;
        }
        return true;
    }
    case JxVariant::kDictionary: {
        const JxVariantDictionary* dict = value.asDictionary();
        if (!dict) return msgpack_pack_map(pk, 0) == 0;
        try {
            return packDictionary(pk, *dict, fixedWidthValues, fixedWidthKeys);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (eJxException) {
            return false;
        }
    }
    case JxVariant::kBuffer: {
        const uint8_t* bytes = value.getBufferData();
        if (!bytes) return msgpack_pack_nil(pk) == 0;
        return packRaw(pk, bytes, value.count());
    }
    default:
        return false;
    }
}

bool writeMsgPack(const JxVariant& value, JxBuffer& out, uint32_t flags) {
    if (!out.reset()) return false;  // a locked buffer takes nothing
    StagedOutput staged(out);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &staged, StagedOutput::write);
    const bool packed = packVariant(&pk, value, (flags & kMsgPackFixedWidthValues) != 0,
                                    (flags & kMsgPackFixedWidthKeys) != 0);
    // What was packed before a failure stays in out, as with any packer.
    return staged.flush() && packed;
}
