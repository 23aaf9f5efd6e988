/*
 * Translates between MessagePack bytes and the Editor model's values, blocks and forms. On the way
 * in, Args unpacks a request and find() looks up tags, while small readers turn the result into
 * plain values and give a default for anything absent or of the wrong type, so lookups can be
 * chained without checks. On the way out, Pack builds a message piece by piece, with the caller
 * responsible for making each map or array count match what follows. readRecord() and packRecord()
 * are counterparts for block records, and the repacking helpers change one entry of a map while
 * carrying the rest over. readFormLayout() finds the byte ranges of a form's sections without
 * interpreting them.
 */
#pragma once

// The Editor model's MessagePack conventions: argument maps, packing with
// 16-bit tags, block records and the form's layout. Shared by the model's
// files only.

#include <msgpack.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "simunit/EditorUnit.h"

namespace simunit::editorwire {

// Notification codes of the Editor model's echoes.
enum : uint32_t {
    kPresetPlaying = 4, kPresetStored = 5, kEditBuffer = 21, kSetting = 22, kFlow = 26, kIo = 27, kKnob = 30,
    kAssignment = 31, kCursor = 39, kSnapshotSwitching = 42, kSnapshotRenamed = 43, kSnapshotPasted = 44,
    kSnapshotSwitched = 46, kSnapshotColour = 48, kSnapshotBypass = 51,
};
// Flow-change types of group 0 (code 26).
constexpr uint32_t kTypeInserted = 10, kTypeRemoved = 14, kTypeEnabled = 17;

// An unpacked argument map. It keeps its bytes: unpacked raws point into them.
class Args {
public:
    explicit Args(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        // Initialised before the test for empty input, because the destructor destroys unpacked_
        // in either case.
        msgpack_unpacked_init(&unpacked_);
        size_t offset = 0;
        // One object is read; bytes after it are ignored. On failure ok_ stays false and root()
        // answers null.
        ok_ = !bytes_.empty() && msgpack_unpack_next(&unpacked_, reinterpret_cast<const char*>(bytes_.data()),
                                                     bytes_.size(), &offset) == MSGPACK_UNPACK_SUCCESS;
    }
    ~Args() { msgpack_unpacked_destroy(&unpacked_); }
    // A copy would release the same unpacked memory twice, and its raws would still point into the
    // first object's bytes.
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    const msgpack_object* root() const { return ok_ ? &unpacked_.data : nullptr; }

private:
    std::vector<uint8_t> bytes_;
    msgpack_unpacked unpacked_;
    bool ok_ = false;
};

// A null or non-map argument gives null, so calls nest: find(find(body, 24), 25) needs no check in
// between. The search is linear and the first match wins if a tag is repeated. Keys that are not
// non-negative integers are passed over.
inline const msgpack_object* find(const msgpack_object* map, uint64_t tag) {
    if (map == nullptr || map->type != MSGPACK_OBJECT_MAP) return nullptr;
    for (uint32_t i = 0; i < map->via.map.size; ++i) {
        const msgpack_object& k = map->via.map.ptr[i].key;
        if (k.type == MSGPACK_OBJECT_POSITIVE_INTEGER && k.via.u64 == tag) return &map->via.map.ptr[i].val;
    }
    return nullptr;
}

// Absent and non-numeric objects count as 0, so callers that must tell a missing tag from a zero
// test find() themselves. Floats are cut toward zero: 2.9 gives 2.
inline int64_t num(const msgpack_object* o) {
    if (o == nullptr) return 0;
    switch (o->type) {
    case MSGPACK_OBJECT_POSITIVE_INTEGER: return int64_t(o->via.u64);
    case MSGPACK_OBJECT_NEGATIVE_INTEGER: return o->via.i64;
    case MSGPACK_OBJECT_BOOLEAN: return o->via.boolean ? 1 : 0;
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64: return int64_t(o->via.f64);
    default: return 0;
    }
}

// The test follows num(), so a float below 1 such as 0.5 is cut to 0 and reads as false.
inline bool flag(const msgpack_object* o) {
    return num(o) != 0;
}

// Text of a raw (the host sends strings with their NUL).
inline std::string text(const msgpack_object* o) {
    if (o == nullptr || (o->type != MSGPACK_OBJECT_STR && o->type != MSGPACK_OBJECT_BIN)) return {};
    const char* p = o->type == MSGPACK_OBJECT_STR ? o->via.str.ptr : o->via.bin.ptr;
    const uint32_t n = o->type == MSGPACK_OBJECT_STR ? o->via.str.size : o->via.bin.size;
    std::string s(p, n);
    // Five bytes holding "Lead" and its NUL give the four-character "Lead"; a raw without a NUL is
    // taken whole.
    const size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

// Keeps each byte, NULs included, which binary forms and blobs need and text() would cut short.
// Null and other types give an empty vector.
inline std::vector<uint8_t> bytesOf(const msgpack_object* o) {
    if (o == nullptr || (o->type != MSGPACK_OBJECT_STR && o->type != MSGPACK_OBJECT_BIN)) return {};
    const char* p = o->type == MSGPACK_OBJECT_STR ? o->via.str.ptr : o->via.bin.ptr;
    const uint32_t n = o->type == MSGPACK_OBJECT_STR ? o->via.str.size : o->via.bin.size;
    return std::vector<uint8_t>(p, p + n);
}

// Keeps the kind the host sent, so an integer is not turned into a float. Strings, arrays, maps
// and null become a default Value.
inline EditorUnit::Value valueOf(const msgpack_object* o) {
    if (o == nullptr) return {};
    switch (o->type) {
    case MSGPACK_OBJECT_BOOLEAN: return EditorUnit::Value::boolean(o->via.boolean);
    case MSGPACK_OBJECT_POSITIVE_INTEGER:
    case MSGPACK_OBJECT_NEGATIVE_INTEGER: return EditorUnit::Value::integer(num(o));
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64: return EditorUnit::Value::real(float(o->via.f64));
    default: return {};
    }
}

// msgpack-c packing with the unit's conventions (16-bit tags, raws with NUL).
class Pack {
public:
    Pack() {
        msgpack_sbuffer_init(&buffer_);
        msgpack_packer_init(&packer_, &buffer_, msgpack_sbuffer_write);
    }
    ~Pack() { msgpack_sbuffer_destroy(&buffer_); }
    // packer_ holds the address of buffer_, so a copied Pack would write into the first one's
    // buffer and both would free it.
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;
    Pack& map(uint32_t n) { msgpack_pack_map(&packer_, n); return *this; }
    Pack& array(uint32_t n) { msgpack_pack_array(&packer_, n); return *this; }
    // The library picks the shortest encoding that holds the tag: 20 takes one byte and 200 takes
    // two.
    Pack& key(uint16_t tag) { msgpack_pack_uint16(&packer_, tag); return *this; }
    Pack& u32(uint32_t v) { msgpack_pack_uint32(&packer_, v); return *this; }
    Pack& i32(int32_t v) { msgpack_pack_int32(&packer_, v); return *this; }
    Pack& boolean(bool v) { v ? msgpack_pack_true(&packer_) : msgpack_pack_false(&packer_); return *this; }
    Pack& nil() { msgpack_pack_nil(&packer_); return *this; }
    Pack& str(const std::string& s) {
        // The length counts the closing NUL that c_str() supplies, so "abc" is a raw of 4 bytes.
        // The v4 calls write the older raw format, which has no separate string and binary types.
        msgpack_pack_v4raw(&packer_, s.size() + 1);
        msgpack_pack_v4raw_body(&packer_, s.c_str(), s.size() + 1);
        return *this;
    }
    // An object already packed.
    Pack& packed(const std::vector<uint8_t>& b) {
        msgpack_sbuffer_write(&buffer_, reinterpret_cast<const char*>(b.data()), b.size());
        return *this;
    }
    // Unlike packed(), this wraps the bytes in a raw header, so the reader gets them back as one
    // opaque block through bytesOf().
    Pack& raw(const std::vector<uint8_t>& b) {
        msgpack_pack_v4raw(&packer_, b.size());
        msgpack_pack_v4raw_body(&packer_, b.data(), b.size());
        return *this;
    }
    Pack& value(const EditorUnit::Value& v) {
        switch (v.kind) {
        case EditorUnit::Value::Bool: return boolean(v.b);
        case EditorUnit::Value::Int: msgpack_pack_int64(&packer_, v.i); return *this;
        case EditorUnit::Value::Float: msgpack_pack_float(&packer_, v.f); return *this;
        default: return nil();
        }
    }
    // A parameter list {2 count, 3 model-parameter count, 4 values}.
    Pack& list(const std::vector<EditorUnit::Value>& params, const std::vector<EditorUnit::Value>& attrs) {
        map(3).key(2).u32(uint32_t(params.size() + attrs.size())).key(3).u32(uint32_t(params.size()));
        key(4).array(uint32_t(params.size() + attrs.size()));
        for (const auto& v : params) value(v);
        for (const auto& v : attrs) value(v);
        return *this;
    }
    // Copies the bytes and leaves the buffer filled. Packing more and taking again would return
    // the earlier content too, so each message uses its own Pack.
    std::vector<uint8_t> take() { return std::vector<uint8_t>(buffer_.data, buffer_.data + buffer_.size); }

private:
    msgpack_sbuffer buffer_;
    msgpack_packer packer_;
};

// A slot's flow record {19 kind, 20 body}, as op 45 answers it and the
// form's flow section holds it.
inline void packRecord(Pack& p, const EditorUnit::Block& b, int slot) {
    // A record kept whole by readRecord() goes out as it came in, ahead of the other fields, which
    // were not filled from it.
    if (!b.record.empty()) {
        p.packed(b.record);
    } else if (slot == 0 || slot == EditorUnit::kSlots - 1) {
        // The first slot is kind 0 with its route under 5, the last is kind 1 with its route under
        // 6.
        p.map(2).key(19).u32(slot == 0 ? 0 : 1).key(20).map(2).key(slot == 0 ? 5 : 6).u32(b.route).key(7);
        p.list(b.params, b.attributes);
    } else if (b.typed) {
        p.map(2).key(19).u32(7).key(20).map(4);
        p.key(8).u32(b.model).key(9).u32(b.type).key(10).boolean(b.enabled).key(7).list(b.params, b.attributes);
    } else {
        p.map(2).key(19).u32(6).key(20).map(5);
        p.key(24).map(3).key(23).boolean(b.headerFlag).key(25).i32(int32_t(b.model)).key(26).i32(b.reference);
        p.key(9).u32(b.type).key(10).boolean(b.enabled).key(11).list(b.params, b.attributes);
        // This fifth entry is written even when there is no extra part, as an empty list, because
        // map(5) has already promised it.
        p.key(b.extraKey);
        if (b.extra.empty()) p.list({}, {});
        else p.packed(b.extra);
    }
}

// Gives the object bytes of its own, which stay valid after the unpacked source is destroyed.
inline std::vector<uint8_t> repack(const msgpack_object& o) {
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    msgpack_pack_object(&packer, o);
    std::vector<uint8_t> out(buffer.data, buffer.data + buffer.size);
    msgpack_sbuffer_destroy(&buffer);
    return out;
}

// A map packed again with the values of some tags given by `put`, which
// packs the new value and answers true, or answers false to keep the old one.
template <class Put>
inline std::vector<uint8_t> repackMap(const msgpack_object& map, Put put) {
    if (map.type != MSGPACK_OBJECT_MAP) return repack(map);
    Pack p;
    p.map(map.via.map.size);
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack_object_kv& kv = map.via.map.ptr[i];
        p.packed(repack(kv.key));
        const bool tagged = kv.key.type == MSGPACK_OBJECT_POSITIVE_INTEGER;
        // When `put` answers true it must have packed exactly one object, and when false none, or
        // the entry count no longer fits. Entries keep their order, and keys other than
        // non-negative integers are not offered to `put`.
        if (!tagged || !put(kv.key.via.u64, p)) p.packed(repack(kv.val));
    }
    return p.take();
}

// A map packed again with `value` (packed) under `tag`, added when the map
// has no such entry; anything but a map becomes {tag: value}.
inline std::vector<uint8_t> withEntry(const msgpack_object* map, uint16_t tag, const std::vector<uint8_t>& value) {
    if (map == nullptr || map->type != MSGPACK_OBJECT_MAP) {
        Pack p;
        p.map(1).key(tag).packed(value);
        return p.take();
    }
    auto put = [&](uint64_t t, Pack& p) {
        if (t != tag) return false;
        p.packed(value);
        return true;
    };
    // A present tag is replaced in its place, so the entry count stays; a new one goes to the end
    // with the count raised by one.
    if (find(map, tag) != nullptr) return repackMap(*map, put);
    Pack p;
    p.map(map->via.map.size + 1);
    for (uint32_t i = 0; i < map->via.map.size; ++i) {
        p.packed(repack(map->via.map.ptr[i].key)).packed(repack(map->via.map.ptr[i].val));
    }
    p.key(tag).packed(value);
    return p.take();
}

inline bool isInteger(const msgpack_object* o) {
    return o != nullptr && (o->type == MSGPACK_OBJECT_POSITIVE_INTEGER || o->type == MSGPACK_OBJECT_NEGATIVE_INTEGER);
}

// A parameter reference {28: 0, 29: index, 41: attribute}.
inline void packParamRef(Pack& p, uint32_t param, bool modelParam) {
    p.map(3).key(28).i32(0).key(29).u32(param).key(41).boolean(!modelParam);
}

// An integer is not converted but gives `otherwise`, just like an absent value.
inline float realOf(const msgpack_object* o, float otherwise) {
    if (o == nullptr) return otherwise;
    if (o->type == MSGPACK_OBJECT_FLOAT32 || o->type == MSGPACK_OBJECT_FLOAT64) return float(o->via.f64);
    return otherwise;
}

// A parameter list {2 count, 3 model-parameter count, 4 values}: the first
// values are the model's parameters, the rest attributes.
inline void readList(const msgpack_object* list, EditorUnit::Block& b) {
    const msgpack_object* values = find(list, 4);
    if (values == nullptr || values->type != MSGPACK_OBJECT_ARRAY) return;
    // With a count of 2 and five values, two go to params and three to attributes; without tag 3
    // they are all attributes. Values are appended, so both lists should start empty.
    const uint32_t modelCount = uint32_t(num(find(list, 3)));
    for (uint32_t i = 0; i < values->via.array.size; ++i) {
        (i < modelCount ? b.params : b.attributes).push_back(valueOf(&values->via.array.ptr[i]));
    }
}

inline EditorUnit::Block readRecord(const msgpack_object& o, int slot) {
    EditorUnit::Block b;
    if (o.type != MSGPACK_OBJECT_MAP) return b;
    const int64_t kind = num(find(&o, 19));
    const msgpack_object* body = find(&o, 20);
    const bool io = slot == 0 || slot == EditorUnit::kSlots - 1;
    // Kind 8 and records without a map as body return here, before present is set.
    if (kind == 8 || body == nullptr || body->type != MSGPACK_OBJECT_MAP) return b;
    b.present = true;
    if ((kind == 0 || kind == 1) && io) {
        b.route = uint32_t(num(find(body, kind == 0 ? 5 : 6)));
        readList(find(body, 7), b);
    } else if (kind == 6 && !io) {
        const msgpack_object* header = find(body, 24);
        b.headerFlag = flag(find(header, 23));
        b.model = uint32_t(num(find(header, 25)));
        b.reference = int32_t(num(find(header, 26)));
        b.type = uint32_t(num(find(body, 9)));
        b.enabled = flag(find(body, 10));
        readList(find(body, 11), b);
        // The extra part may lie under 12 or 27. The tag found first is remembered with the bytes
        // so that packRecord() puts them back under it.
        for (uint16_t key : {uint16_t(12), uint16_t(27)}) {
            if (const msgpack_object* extra = find(body, key)) {
                b.extraKey = key;
                b.extra = repack(*extra);
                break;
            }
        }
    } else if (kind == 7 && !io) {
        b.typed = true;
        b.model = uint32_t(num(find(body, 8)));
        b.type = uint32_t(num(find(body, 9)));
        b.enabled = flag(find(body, 10));
        readList(find(body, 7), b);
    } else {
        // This also catches a known kind in the wrong place, such as kind 6 in the first or last
        // slot.
        b.record = repack(o);   // a kind the panel never changes
    }
    return b;
}

// Where the parts of a form lie: the offset table's bytes, the section map's
// header and each section's value, in order.
struct FormLayout {
    size_t tableAt = 0;
    size_t mapAt = 0;
    // begin is the first byte of the value, after its one-byte key, and end is one past its last
    // byte.
    struct Section {
        uint8_t key;
        size_t begin;
        size_t end;
    };
    std::vector<Section> sections;
};

constexpr size_t kTableEntries = 12;

// Accepts a marker text, a raw of 48 table bytes and a short map that fills the rest exactly. Each
// unpack call replaces u, so an object is checked before the next is read. On false, layout may
// hold the sections found so far and should not be used.
inline bool readFormLayout(const std::vector<uint8_t>& bytes, FormLayout& layout) {
    const char* data = reinterpret_cast<const char*>(bytes.data());
    msgpack_unpacked u;
    msgpack_unpacked_init(&u);
    size_t off = 0;
    bool ok = msgpack_unpack_next(&u, data, bytes.size(), &off) == MSGPACK_UNPACK_SUCCESS &&
              text(&u.data) == "jx-corvane" && msgpack_unpack_next(&u, data, bytes.size(), &off) == MSGPACK_UNPACK_SUCCESS &&
              bytesOf(&u.data).size() == kTableEntries * 4 && off < bytes.size() && (bytes[off] & 0xF0) == 0x80;
    if (ok) {
        // The raw's content ends where the object ends, so its start lies 48 bytes back: an offset
        // of 70 gives 22.
        layout.tableAt = off - kTableEntries * 4;
        layout.mapAt = off;
        size_t pos = off + 1;
        // The header byte carries the count in its low four bits, so 0x8A announces ten sections.
        for (uint32_t i = 0; ok && i < (bytes[off] & 0x0Fu); ++i) {
            // Keys up to 0x7F are their own one-byte encoding, which is why the value starts at
            // pos + 1.
            ok = pos < bytes.size() && bytes[pos] <= 0x7F;
            size_t end = pos + 1;
            ok = ok && msgpack_unpack_next(&u, data, bytes.size(), &end) == MSGPACK_UNPACK_SUCCESS;
            if (ok) layout.sections.push_back({bytes[pos], pos + 1, end});
            pos = end;
        }
        // Bytes left over after the last section make the form invalid.
        ok = ok && pos == bytes.size();
    }
    msgpack_unpacked_destroy(&u);
    return ok;
}

// The offset table's slot of a section key (-1: none).
// Written apart from devicepreset's on purpose: the simulated unit is a second opinion on the form.
inline int tableIndex(uint8_t key) {
    // Slots do not follow key order: key 2 comes after key 4, in slot 5.
    switch (key) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    case 4: return 4;
    case 2: return 5;
    case 5: return 6;
    case 6: return 7;
    case 7: return 8;
    case 10: return 9;
    case 12: return 10;
    default: return -1;
    }
}

// Kind 1 is a block's bypass and kind 2 a parameter, which is when param and modelParam count.
// Fields not set here keep the defaults of Item.
inline EditorUnit::Item item(uint32_t kind, uint32_t slot, uint32_t param = 0, bool modelParam = false) {
    EditorUnit::Item i;
    i.kind = kind;
    i.slot = slot;
    i.param = param;
    i.modelParam = modelParam;
    return i;
}

}  // namespace simunit::editorwire
