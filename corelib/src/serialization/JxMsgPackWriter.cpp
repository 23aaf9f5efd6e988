/*
 * Packs a variant tree as MessagePack in one recursive walk, packTree, a template over where the
 * bytes go. packVariant runs it on a msgpack-c packer, writeMsgPack and JxMsgPackWriter::value on
 * a staged writer in front of a JxBuffer. A dictionary first gathers its entries in a per-thread
 * vector, sorts them by the uint32 form of the key and then recurses into keys and values. Staged
 * bytes reach the buffer only when flushed, so finish() has to come last, and a false result can
 * leave part of a tree in the output.
 */
#include <msgpack.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackWriter.h"

namespace {

struct MapEntry {
    uint32_t order;            // the key's uint32 conversion
    // Both pointers lead into the dictionary, which must stay unchanged until its map is packed.
    const JxVariant* key;
    const JxVariant* value;
};

// Map entries of the dictionaries being packed on this thread, one slice per
// open dictionary, so packing a tree reuses one allocation.
thread_local std::vector<MapEntry> tlsEntries;

// The entries from base_ to the end of the vector belong to the innermost open dictionary, so
// slices must close in the reverse order of opening. With 5 outer entries, a nested slice starts
// at 5, adds 3 and cuts the vector back to 5, also when an exception unwinds.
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
    // The caller rules out n == 0, for which there is no first element to point at.
    MapEntry* first = &slice[0];
    bool ascending = true;
    // The test is strict: 1, 2, 5 returns without allocating, while 3, 3 goes on to the tie check.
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
    // first still holds the dictionary's own order, since only the copy was sorted, and the tie
    // order depends on starting from it.
    for (size_t i = 0; i < n; ++i) {
        if (!entries.append(first[i])) return false;
    }
    entries.sort(compareEntries);
    for (size_t i = 0; i < n; ++i) first[i] = entries.at(static_cast<uint32_t>(i));
    return true;
}

// The two ends a tree is packed into: a caller's msgpack-c packer, or a
// JxMsgPackWriter. Each call tells whether the bytes were taken.
class PackerSink {
public:
    explicit PackerSink(msgpack_packer* pk) : pk_(pk) {}
    bool map(uint32_t n) { return msgpack_pack_map(pk_, n) == 0; }
    bool array(uint32_t n) { return msgpack_pack_array(pk_, n) == 0; }
    bool nil() { return msgpack_pack_nil(pk_) == 0; }
    bool boolean(bool b) { return (b ? msgpack_pack_true(pk_) : msgpack_pack_false(pk_)) == 0; }
    bool real(float f) { return msgpack_pack_float(pk_, f) == 0; }
    bool raw(const void* bytes, size_t length) {
        return msgpack_pack_v4raw(pk_, length) == 0 && msgpack_pack_v4raw_body(pk_, bytes, length) == 0;
    }
    // The plain call picks the shortest form, the fixed one keeps the full width: 5 becomes 05 or
    // CD 00 05.
    bool tag(uint16_t t, bool fixed) {
        return (fixed ? msgpack_pack_fix_uint16(pk_, t) : msgpack_pack_uint16(pk_, t)) == 0;
    }
    bool integer(const JxVariant& v, bool fixed) {
        msgpack_packer* pk = pk_;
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

private:
    msgpack_packer* pk_;
};

// A refused block shows at the writer's finish(), not here.
class WriterSink {
public:
    explicit WriterSink(JxMsgPackWriter& w) : w_(w) {}
    bool map(uint32_t n) { return w_.map(n), true; }
    bool array(uint32_t n) { return w_.array(n), true; }
    bool nil() { return w_.nil(), true; }
    bool boolean(bool b) { return w_.boolean(b), true; }
    bool real(float f) { return w_.real(f), true; }
    bool raw(const void* bytes, size_t length) {
        if (length > std::numeric_limits<uint32_t>::max()) return false;
        w_.raw(bytes, static_cast<uint32_t>(length));
        return true;
    }
    bool tag(uint16_t t, bool fixed) {
        if (fixed) w_.fixedInt(0xCD, t, 2);
        else w_.unsignedInt(t);
        return true;
    }
    bool integer(const JxVariant& v, bool fixed) {
        // Type byte and width of each integer type's fixed form, by type code.
        static constexpr uint8_t kFixedType[8] = {0xD0, 0xCC, 0xD1, 0xCD, 0xD2, 0xCE, 0xD3, 0xCF};
        static constexpr uint8_t kWidth[8] = {1, 1, 2, 2, 4, 4, 8, 8};
        const int32_t t = v.type();
        // Type codes alternate signed and unsigned, from int8 at 0 to uint64 at 7, and index both
        // tables. An int16 of -2 has code 2, so its fixed form gets type byte 0xD1, width 2 and
        // the value sign-extended to 64 bits.
        const bool isSigned = t % 2 == 0;
        if (!fixed) {
            if (isSigned) w_.signedInt(v.toInt64());
            else w_.unsignedInt(v.toUInt64());
        } else {
            const uint64_t bits = isSigned ? uint64_t(v.toInt64()) : v.toUInt64();
            w_.fixedInt(kFixedType[t], bits, kWidth[t]);
        }
        return true;
    }

private:
    JxMsgPackWriter& w_;
};

template <class Sink>
bool packTree(Sink& sink, const JxVariant& value, bool fixedValues, bool fixedKeys);

template <class Sink>
bool packDictionary(Sink& sink, const JxVariantDictionary& dict, bool fixedValues, bool fixedKeys) {
    EntrySlice slice;
    for (auto it = dict.begin(); !it.atEnd(); it.next()) {
        tlsEntries.push_back({it.key().toUInt32(), &it.key(), &it.value()});
    }
    const size_t n = slice.size();
    if (n > std::numeric_limits<uint32_t>::max()) return false;
    // The count precedes the entries, so a later failure leaves a map header without all its
    // entries in the output.
    if (!sink.map(static_cast<uint32_t>(n))) return false;
    if (n == 0) return true;
    if (!sortEntries(slice)) return false;
    for (size_t i = 0; i < n; ++i) {
        // Copies: packing nested maps may move the slice's storage.
        const MapEntry e = slice[i];
        bool ok;
        // Keys 0x00010050 and 0x00020003 sort in that order and are written as tags 0x0050 and
        // 0x0003.
        if (e.key->type() == JxVariant::kUInt32) {
            // Tag keys: the position in the high half only orders the entries.
            ok = sink.tag(static_cast<uint16_t>(e.order & 0xFFFF), fixedKeys);
        } else {
            // The key is itself packed as a value here, so fixedKeys takes the place of
            // fixedValues.
            ok = packTree(sink, *e.key, fixedKeys, false);
        }
        // fixedKeys ends at this level: maps nested in the value get their integer keys in the
        // shortest form.
        if (!ok || !packTree(sink, *e.value, fixedValues, false)) return false;
    }
    return true;
}

template <class Sink>
bool packTree(Sink& sink, const JxVariant& value, bool fixedValues, bool fixedKeys) {
    if (value.isInteger()) return sink.integer(value, fixedValues);
    switch (value.type()) {
    case JxVariant::kFloat:
        // variantToFloat of a float is the float itself.
        return sink.real(variantToFloat(value, 0.0f));
    case JxVariant::kNull:
        if (!value.isNull()) return false;  // an opaque value has no wire form
        return sink.nil();
    case JxVariant::kString: {
        // Strings go with their terminating NUL; no string object is "".
        const JxString* s = value.asString();
        const char* chars = s ? s->cString() : nullptr;
        if (!chars) return sink.raw("", 1);
        // "abc" takes 4 bytes. Adding in size_t keeps a length of 0xFFFFFFFF from wrapping to 0
        // where size_t has 64 bits.
        return sink.raw(chars, size_t{s->byteLength()} + 1);
    }
    case JxVariant::kBool:
        return sink.boolean(value.toBool());
    case JxVariant::kArray: {
        const JxVariantArray* arr = value.asArray();
        const uint32_t n = arr ? arr->count() : 0;
        if (!sink.array(n)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            // An array does not count as a level for fixedKeys, so maps directly inside it still
            // get fixed-width keys.
            if (!packTree(sink, arr->at(i), fixedValues, fixedKeys)) return false;
        }
        return true;
    }
    case JxVariant::kDictionary: {
        const JxVariantDictionary* dict = value.asDictionary();
        if (!dict) return sink.map(0);
        // Growing the entry vector or making the sort's copies can throw; unwinding closes the
        // slice and the caller sees an ordinary false.
        try {
            return packDictionary(sink, *dict, fixedValues, fixedKeys);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (eJxException) {
            return false;
        }
    }
    case JxVariant::kBuffer: {
        const uint8_t* bytes = value.getBufferData();
        // A buffer without data becomes nil, not a raw of length 0.
        if (!bytes) return sink.nil();
        return sink.raw(bytes, value.count());
    }
    default:
        return false;
    }
}

}  // namespace

// Having nothing to append is success even without a buffer. Otherwise -1 means a missing or
// locked buffer and -2 an append that the buffer refused.
int32_t msgpackAppendToBuffer(JxBuffer* buffer, const uint8_t* bytes, uint32_t count) {
    if (!bytes || count == 0) return 0;
    if (!buffer || buffer->isLocked()) return -1;
    return buffer->append(bytes, count) ? 0 : -2;
}

// Compares instead of subtracting: 0 minus 3000000000 wraps to 1294967296, which as an int32 would
// sort 0 after the larger key.
int32_t compareByUInt32(JxVariant* a, JxVariant* b, void*) {
    const uint32_t x = a->toUInt32();
    const uint32_t y = b->toUInt32();
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool packVariant(msgpack_packer* pk, const JxVariant& value, bool fixedWidthValues,
                 bool fixedWidthKeys) {
    PackerSink sink(pk);
    return packTree(sink, value, fixedWidthValues, fixedWidthKeys);
}

bool writeMsgPack(const JxVariant& value, JxBuffer& out, uint32_t flags) {
    if (!out.reset()) return false;  // a locked buffer takes nothing
    JxMsgPackWriter writer(out);
    // The result is only kept for now: finish() runs whatever it says, so staged bytes reach out
    // even after a failure.
    const bool packed = writer.value(value, (flags & kMsgPackFixedWidthValues) != 0,
                                     (flags & kMsgPackFixedWidthKeys) != 0);
    // What was packed before a failure stays in out, as with any packer.
    return writer.finish() && packed;
}

bool JxMsgPackWriter::value(const JxVariant& v, bool fixedWidthValues, bool fixedWidthKeys) {
    WriterSink sink(*this);
    return packTree(sink, v, fixedWidthValues, fixedWidthKeys);
}

// Staged bytes count as written, so a successful flush does not change the result: 4000 bytes in
// out_ and 20 staged give 4020.
uint32_t JxMsgPackWriter::position() const { return out_.length() + used_; }

// A failure sticks: once ok_ is false, nothing more is handed to out_. used_ is cleared even then,
// which frees the stage for callers that go on packing.
bool JxMsgPackWriter::flush() {
    if (ok_ && used_) ok_ = msgpackAppendToBuffer(&out_, stage_, used_) == 0;
    used_ = 0;
    return ok_;
}

// Flushing first keeps the bytes in order. A block that fits the stage then waits there to be
// joined by later ones; a bigger one bypasses it and goes to out_ in a single append.
void JxMsgPackWriter::appendLarge(const void* bytes, uint32_t length) {
    if (!flush()) return;
    if (length <= kStage) {
        std::memcpy(stage_, bytes, length);
        used_ = length;
    } else {
        ok_ = msgpackAppendToBuffer(&out_, static_cast<const uint8_t*>(bytes), length) == 0;
    }
}

bool JxMsgPackWriter::finish() { return flush(); }
