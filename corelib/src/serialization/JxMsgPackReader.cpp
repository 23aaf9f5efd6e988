#include <msgpack.h>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "JxMsgPackReference.h"
#include "JxMsgPackScan.h"
#include "containers/JxVariantBuilder.h"
#include "JxSerialSupport.h"
#include "corelib/containers/JxException.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackCursor.h"
#include "corelib/containers/JxVariant.h"

namespace {

// To the grid of floats around 1.0, so noise from the unit's arithmetic
// reads as 0.
float snapNearZero(float x) {
    volatile float shifted = x + 1.0f;
    return shifted - 1.0f;
}

// Narrowed to single precision; values near zero are snapped.
float readFloat(double wide) {
    const float x = static_cast<float>(wide);
    return x > -0.01f && x < 0.01f ? snapNearZero(x) : x;
}

bool unpackRaw(const msgpack_object_str& raw, JxVariant& out, bool rawAsString) {
    if (rawAsString) {
        // The text ends at the first NUL: the packer's terminator is dropped.
        const void* nul = raw.size ? std::memchr(raw.ptr, 0, raw.size) : nullptr;
        const size_t len = nul ? static_cast<const char*>(nul) - raw.ptr : raw.size;
        if (len > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
        JxString s;
        if (!s.assignBytes(raw.ptr, static_cast<int32_t>(len))) return false;
        out = JxVariant(s);
        return true;
    }
    if (!out.makeBuffer()) return false;
    return raw.size == 0 || out.setBufferData(raw.ptr, raw.size);
}

}  // namespace

namespace {

// Decodes into a variant that is null and owns nothing (a new element or
// entry), so nothing has to be released first.
bool decodeMsgPackInto(const msgpack_object& object, JxVariant& out, bool rawAsString) {
    switch (object.type) {
    case MSGPACK_OBJECT_NIL:
        return true;
    case MSGPACK_OBJECT_BOOLEAN:
        out = JxVariant(object.via.boolean);
        return true;
    case MSGPACK_OBJECT_POSITIVE_INTEGER:
        out = JxVariant(static_cast<uint64_t>(object.via.u64));
        return true;
    case MSGPACK_OBJECT_NEGATIVE_INTEGER:
        out = JxVariant(static_cast<int64_t>(object.via.i64));
        return true;
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64:
        out = JxVariant(readFloat(object.via.f64));
        return true;
    case MSGPACK_OBJECT_STR:
        // A failed raw leaves null, as a failed array element does.
        if (!unpackRaw(object.via.str, out, rawAsString)) out = JxVariant();
        return true;
    case MSGPACK_OBJECT_ARRAY: {
        out.makeArray();
        JxVariantArray* arr = out.asArray();
        if (!arr) throw kJxExceptionNoMemory;
        reserveElements(*arr, object.via.array.size);
        const JxVariant null;
        for (uint32_t i = 0; i < object.via.array.size; ++i) {
            if (!arr->append(null)) throw kJxExceptionNoMemory;
            decodeMsgPackInto(object.via.array.ptr[i], arr->at(i), rawAsString);
        }
        return true;
    }
    case MSGPACK_OBJECT_MAP: {
        out.makeDictionary();
        JxVariantDictionary* dict = out.asDictionary();
        if (!dict) throw kJxExceptionNoMemory;
        const JxVariant null;
        for (uint32_t i = 0; i < object.via.map.size; ++i) {
            const msgpack_object_kv& kv = object.via.map.ptr[i];
            JxVariant key;
            if (!decodeMsgPackInto(kv.key, key, rawAsString)) return false;
            if (key.isNull()) continue;
            JxVariantDictionary::Node* node = dict->findNode(key);
            if (node) {
                // A repeated key keeps its last value.
                node->value = JxVariant();
            } else {
                // The key is moved into a node made empty rather than copied.
                node = dict->createNode(null, null);
                node->key = std::move(key);
                dict->insertNode(node);
            }
            decodeMsgPackInto(kv.val, node->value, rawAsString);
        }
        return true;
    }
    default:
        // bin and ext: not forms we write or read.
        return false;
    }
}

}  // namespace

bool unpackVariant(const msgpack_object& object, JxVariant& out, bool rawAsString) {
    out = JxVariant();
    return decodeMsgPackInto(object, out, rawAsString);
}

uint32_t readMsgPackThroughUnpacker(const uint8_t* data, uint32_t length, JxVariant& out,
                                    bool rawAsString) {
    out = JxVariant();
    if (!data || length == 0) return 0;
    const MsgPackScan scan = scanMsgPackObjectReference(data, length);
    if (scan.result == MsgPackScanResult::kInvalid) return 0;
    if (scan.result == MsgPackScanResult::kTruncated) return static_cast<uint32_t>(scan.position);

    msgpack_zone zone;
    if (!msgpack_zone_init(&zone, 4096)) return 0;
    msgpack_object object;
    size_t offset = 0;
    uint32_t result = 0;
    const msgpack_unpack_return ret = msgpack_unpack(reinterpret_cast<const char*>(data),
                                                     scan.position, &offset, &zone, &object);
    if (ret == MSGPACK_UNPACK_SUCCESS) {
        try {
            unpackVariant(object, out, rawAsString);
            result = static_cast<uint32_t>(offset);
        } catch (eJxException) {
            out = JxVariant();
        } catch (const std::bad_alloc&) {
            out = JxVariant();
        }
    }
    msgpack_zone_destroy(&zone);
    return result;
}

namespace {

uint64_t bigEndian(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

uint64_t bigEndian16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}
uint64_t bigEndian32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
uint64_t bigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// readFloat of the float widened to double, decided on the bits: a float's
// magnitude orders as its bits without the sign do.
float narrowFloat32(uint32_t bits) {
    constexpr uint32_t kInfinity = 0x7F800000u;
    constexpr uint32_t kHundredth = 0x3C23D70Au;   // 0.01f
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    // msgpack-c widens a float32 to double, which quiets a signalling NaN.
    if (magnitude > kInfinity) bits |= 0x00400000u;
    float f;
    std::memcpy(&f, &bits, 4);
    return magnitude < kHundredth ? snapNearZero(f) : f;
}

// Thrown at the first byte the decoder cannot take; the reader then asks the
// scan what to report, so a failed read gives exactly what the scan gives.
struct Malformed {};

// Builds the tree straight from the bytes in one pass, with the scan's
// checks: bytes present, accepted types, depth, and no count larger than the
// bytes left (checked before anything is reserved for it). The values are
// those msgpack-c's objects gave the reader before.
class BytesDecoder {
public:
    BytesDecoder(const uint8_t* data, size_t length, bool rawAsString, const MsgPackSkipPath* skip = nullptr,
                 uint32_t skipCount = 0, MsgPackSkipped* skipped = nullptr, uint32_t depthAbove = 0)
        : p_(data), begin_(data), end_(data + length), nineLeft_(length > 8 ? end_ - 8 : data),
          rawAsString_(rawAsString), depth_(depthAbove),
          skip_(skip), skipped_(skipped), live_(skipCount ? ~0u >> (32 - skipCount) : 0) {}

    const uint8_t* position() const { return p_; }

    // Decodes into a variant that is null and owns nothing.
    void decode(JxVariant& out) {
        if (p_ == end_) throw Malformed();
        const uint8_t t = *p_++;
        if (t <= 0x7F) return JxVariantBuilder::setUInt64(out, t);
        if (t >= 0xE0) return JxVariantBuilder::setInt64(out, static_cast<int8_t>(t));
        if (t >= 0xA0 && t <= 0xBF) return raw(out, t & 0x1F);
        if (t >= 0x90 && t <= 0x9F) return array(out, t & 0x0F);
        if (t >= 0x80 && t <= 0x8F) return map(out, t & 0x0F);
        switch (t) {
        case 0xC0: return;
        case 0xC2: return JxVariantBuilder::setBool(out, false);
        case 0xC3: return JxVariantBuilder::setBool(out, true);
        case 0xCA: return float32(out, static_cast<uint32_t>(take(4)));
        case 0xCB: return float64(out, take(8));
        case 0xCC: return JxVariantBuilder::setUInt64(out, take(1));
        case 0xCD: return JxVariantBuilder::setUInt64(out, take(2));
        case 0xCE: return JxVariantBuilder::setUInt64(out, take(4));
        case 0xCF: return JxVariantBuilder::setUInt64(out, take(8));
        case 0xD0: return signedInteger(out, static_cast<int8_t>(take(1)));
        case 0xD1: return signedInteger(out, static_cast<int16_t>(take(2)));
        case 0xD2: return signedInteger(out, static_cast<int32_t>(take(4)));
        case 0xD3: return signedInteger(out, static_cast<int64_t>(take(8)));
        case 0xDA: return raw(out, static_cast<uint32_t>(take(2)));
        case 0xDB: return raw(out, static_cast<uint32_t>(take(4)));
        case 0xDC: return array(out, static_cast<uint32_t>(take(2)));
        case 0xDD: return array(out, static_cast<uint32_t>(take(4)));
        case 0xDE: return map(out, static_cast<uint32_t>(take(2)));
        case 0xDF: return map(out, static_cast<uint32_t>(take(4)));
        default: throw Malformed();   // 0xC1 and the newer str 8, bin and ext forms
        }
    }

private:
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    // Elements and entries: with nine bytes left every scalar of fixed size
    // is there whole, so the type byte alone picks its reading (one jump,
    // no length check); short arrays go on without decode's checks too. The
    // rest, and every value near the end, go through decode.
    __attribute__((always_inline)) void item(JxVariant& out) {
        if (p_ < nineLeft_) {
            const uint8_t* const p = p_;
            const uint8_t t = *p;
            switch (t) {
            case 0x00 ... 0x7F:
                p_ = p + 1;
                return JxVariantBuilder::setUInt64(out, t);
            case 0xE0 ... 0xFF:
                p_ = p + 1;
                return JxVariantBuilder::setInt64(out, static_cast<int8_t>(t));
            case 0x90 ... 0x9F:
                p_ = p + 1;
                return array(out, t & 0x0F);
            case 0xC0:
                p_ = p + 1;
                return;
            case 0xC2:
            case 0xC3:
                p_ = p + 1;
                return JxVariantBuilder::setBool(out, t == 0xC3);
            case 0xCA:
                p_ = p + 5;
                return float32(out, static_cast<uint32_t>(bigEndian32(p + 1)));
            case 0xCB:
                p_ = p + 9;
                return float64(out, bigEndian64(p + 1));
            case 0xCC:
                p_ = p + 2;
                return JxVariantBuilder::setUInt64(out, p[1]);
            case 0xCD:
                p_ = p + 3;
                return JxVariantBuilder::setUInt64(out, bigEndian16(p + 1));
            case 0xCE:
                p_ = p + 5;
                return JxVariantBuilder::setUInt64(out, bigEndian32(p + 1));
            case 0xCF:
                p_ = p + 9;
                return JxVariantBuilder::setUInt64(out, bigEndian64(p + 1));
            case 0xD0:
                p_ = p + 2;
                return signedInteger(out, static_cast<int8_t>(p[1]));
            case 0xD1:
                p_ = p + 3;
                return signedInteger(out, static_cast<int16_t>(bigEndian16(p + 1)));
            case 0xD2:
                p_ = p + 5;
                return signedInteger(out, static_cast<int32_t>(bigEndian32(p + 1)));
            case 0xD3:
                p_ = p + 9;
                return signedInteger(out, static_cast<int64_t>(bigEndian64(p + 1)));
            default:
                break;
            }
        }
        decode(out);
    }

    // The paths that go on through the value under key (kMsgPackAnyKey for an
    // array element) of the container being read, depth_ deep.
    uint32_t through(uint64_t key) const {
        uint32_t m = 0;
        for (uint32_t live = live_; live; live &= live - 1) {
            const uint32_t j = static_cast<uint32_t>(__builtin_ctz(live));
            const MsgPackSkipPath& path = skip_[j];
            if (path.depth < depth_ || depth_ > 4) continue;
            const uint64_t want = path.keys[depth_ - 1];
            if (want == kMsgPackAnyKey || want == key) m |= 1u << j;
        }
        return m;
    }

    // A value on the way of some skip path: left null when a path ends at
    // it (its bytes only checked, as the scan checks them), else read with
    // the paths that go on.
    void guided(JxVariant& out, uint64_t key) {
        const uint32_t m = through(key);
        for (uint32_t live = m; live; live &= live - 1) {
            const uint32_t j = static_cast<uint32_t>(__builtin_ctz(live));
            if (skip_[j].depth == depth_) {
                const MsgPackScan scan = scanMsgPackObject(p_, left(), depth_);
                if (scan.result != MsgPackScanResult::kComplete) throw Malformed();
                if (skipped_)
                    skipped_[j] = {static_cast<uint32_t>(p_ - begin_), static_cast<uint32_t>(scan.position)};
                p_ += scan.position;
                return;
            }
        }
        const uint32_t saved = live_;
        live_ = m;
        item(out);
        live_ = saved;
    }

    // A map entry's value; key is a non-negative integer key's value, or
    // kMsgPackAnyKey - 1 for a key of another kind (no path names it).
    __attribute__((always_inline)) void entry(JxVariant& out, uint64_t key) {
        if (live_) return guided(out, key == kMsgPackAnyKey ? key - 1 : key);
        item(out);
    }

    uint64_t take(uint32_t n) {
        if (left() < n) throw Malformed();
        const uint64_t v = bigEndian(p_, n);
        p_ += n;
        return v;
    }

    // Depth of the containers around the value being decoded.
    class Level {
    public:
        explicit Level(uint32_t& depth) : depth_(depth) {
            if (depth_ >= kMsgPackMaxDepth) throw Malformed();
            ++depth_;
        }
        ~Level() { --depth_; }

    private:
        uint32_t& depth_;
    };

    static void float32(JxVariant& out, uint32_t bits) { JxVariantBuilder::setFloat(out, narrowFloat32(bits)); }
    static void float64(JxVariant& out, uint64_t bits) {
        double d;
        std::memcpy(&d, &bits, 8);
        JxVariantBuilder::setFloat(out, readFloat(d));
    }

    // msgpack-c gives a non-negative signed integer as a positive one.
    static void signedInteger(JxVariant& out, int64_t v) {
        if (v >= 0) JxVariantBuilder::setUInt64(out, static_cast<uint64_t>(v));
        else JxVariantBuilder::setInt64(out, v);
    }

    void raw(JxVariant& out, uint32_t size) {
        if (left() < size) throw Malformed();
        const char* bytes = reinterpret_cast<const char*>(p_);
        p_ += size;
        if (rawAsString_) {
            // The text ends at the first NUL: the packer's terminator is dropped.
            const void* nul = size ? std::memchr(bytes, 0, size) : nullptr;
            const size_t len = nul ? static_cast<const char*>(nul) - bytes : size;
            // A failed raw leaves null, as a failed array element does.
            if (len > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
            // An empty text never looks at its bytes: there may be none left.
            JxVariantBuilder::setStringBytes(out, len ? bytes : "", static_cast<int32_t>(len));
            return;
        }
        JxVariantBuilder::setBufferBytes(out, bytes, size);
    }

    void array(JxVariant& out, uint32_t n) {
        const Level level(depth_);
        if (left() < n) throw Malformed();   // every element takes a byte at least
        // The growth step and capacity the element-by-element reader left:
        // a step of 8 up to 8 elements, else a step of n - 8 and room for n.
        auto* arr = new JxVariantArray(n > 8 ? n - 8 : 8, n);
        JxVariantBuilder::adoptArray(out, arr);
        // All null from the start: a tree that fails midway is dropped whole.
        JxVariant* elements = arr->appendInRoom(n);
        if (!elements) throw kJxExceptionNoMemory;
        if (live_) {
            for (uint32_t i = 0; i < n; ++i) guided(elements[i], kMsgPackAnyKey);
            return;
        }
        for (uint32_t i = 0; i < n; ++i) item(elements[i]);
    }

    // A non-negative integer key and its size in bytes, when the next
    // object is one of the forms tag keys take and is all there.
    bool tagKey(uint64_t& key, uint32_t& size) const {
        if (p_ == end_) return false;
        const uint8_t t = *p_;
        if (t <= 0x7F) {
            key = t;
            size = 1;
            return true;
        }
        switch (t) {
        case 0xCC:
            if (left() <= 1) return false;
            key = p_[1];
            size = 2;
            return true;
        case 0xCD:
            if (left() <= 2) return false;
            key = bigEndian16(p_ + 1);
            size = 3;
            return true;
        case 0xCE:
            if (left() <= 4) return false;
            key = bigEndian32(p_ + 1);
            size = 5;
            return true;
        default:
            return false;
        }
    }

    // The leading run of tag keys of a map of n entries that canAppendLater
    // took: the entries it read, last the node of the last of them. The
    // skip paths (Guided) are looked at only where some are live.
    template <bool Guided>
    uint32_t tagKeyRun(JxVariantDictionary& dict, uint32_t n, JxVariantDictionary::Node*& last) {
        uint64_t least = 0;   // a key below it would not ascend
        uint32_t i = 0;
        JxVariantDictionary::Node* node = nullptr;
        try {
            for (; i < n; ++i) {
                uint64_t key;
                uint32_t size;
                if (!tagKey(key, size) || key < least) break;
                p_ += size;
                node = dict.placeAppendedLater(i);
                JxVariantBuilder::setUInt64(node->key, key);
                least = key + 1;   // keys are 32-bit at most: no wrap
                if (Guided) guided(node->value, key);
                else item(node->value);
            }
        } catch (...) {
            // The node being read goes with the tree, as it is.
            dict.countAppendedLater(i + 1);
            throw;
        }
        dict.countAppendedLater(i);
        if (node) last = node;
        return i;
    }

    enum class KeyKind { kNone, kInteger, kText };

    static KeyKind kindOf(const JxVariant& key) {
        if (key.isInteger()) return KeyKind::kInteger;
        if (key.type() == JxVariant::kString) return KeyKind::kText;   // not null: checked before
        return KeyKind::kNone;
    }

    void map(JxVariant& out, uint32_t n) {
        const Level level(depth_);
        if (left() / 2 < n) throw Malformed();
        auto* dict = new JxVariantDictionary();
        JxVariantBuilder::adoptDictionary(out, dict);
        dict->reserveNodes(n);
        const bool later = dict->canAppendLater(n);
        // While the keys come in ascending order and of one kind (integers
        // and texts are each totally ordered, the two together are not),
        // each new key goes after the last without a search.
        JxVariantDictionary::Node* last = nullptr;
        KeyKind kind = KeyKind::kNone;
        bool ascending = true;
        uint32_t i = 0;
        if (later) {
            // Tag keys, non-negative integers each above the last, as the
            // unit and our writer send them: read as numbers and compared
            // as such until a key is anything else.
            i = live_ ? tagKeyRun<true>(*dict, n, last) : tagKeyRun<false>(*dict, n, last);
            if (last) kind = KeyKind::kInteger;
        }
        for (; i < n; ++i) {
            // The key is read straight into a new node, which goes back
            // when the key turns out to have no place in the tree.
            JxVariantDictionary::Node* made = dict->makeNode();
            // A key is read whole: no skip path reaches into it.
            const uint32_t paths = live_;
            live_ = 0;
            try {
                item(made->key);
            } catch (...) {
                dict->unmakeNode(made);
                throw;
            }
            live_ = paths;
            const JxVariant& key = made->key;
            // Null as the decoder leaves it: nil, or a text it could not make.
            if (key.type() == JxVariant::kNull || (key.type() == JxVariant::kString && !key.asString())) {
                dict->unmakeNode(made);
                JxVariant skipped;
                item(skipped);
                continue;
            }
            JxVariantDictionary::Node* node = nullptr;
            bool append = false;
            if (ascending) {
                const KeyKind k = kindOf(key);
                if (last == nullptr && k != KeyKind::kNone) {
                    kind = k;
                    append = true;
                } else if (k != KeyKind::kNone && k == kind) {
                    const int32_t c = key.compare(last->key);
                    if (c > 0) append = true;
                    else if (c == 0) node = last;
                    else ascending = false;
                } else {
                    ascending = false;
                }
            }
            if (!append && !node) {
                dict->linkAppended();
                node = dict->findNode(key);
            }
            if (node) {
                // A repeated key keeps its last value.
                dict->unmakeNode(made);
                node->value = JxVariant();
            } else {
                node = made;
                if (append) {
                    if (later) dict->appendNodeLater();
                    else dict->appendNode(node, last);
                    last = node;
                } else {
                    dict->insertNode(node);
                }
            }
            entry(node->value, live_ && node->key.type() == JxVariant::kUInt64 ? node->key.toUInt64()
                                                                               : kMsgPackAnyKey - 1);
        }
        dict->linkAppended();
    }

    const uint8_t* p_;
    const uint8_t* const begin_;
    const uint8_t* const end_;
    const uint8_t* const nineLeft_;   // before it, nine bytes at least are left
    bool rawAsString_;
    uint32_t depth_ = 0;
    const MsgPackSkipPath* skip_;
    MsgPackSkipped* skipped_;   // where each path's last skipped value lies; may be null
    uint32_t live_;   // the skip paths whose keys match the way down so far
};

}  // namespace

// Here rather than with the rest of the cursor: a scalar is read by the
// decoder the trees are built with, so both give the same values.
bool JxMsgPackCursor::scalar(JxVariant& out, bool rawAsString) {
    out = JxVariant();
    if (p_ == end_) return false;
    const uint8_t t = *p_;
    if ((t >= 0x80 && t <= 0x9F) || (t >= 0xDC && t <= 0xDF)) return false;   // a container
    try {
        BytesDecoder decoder(p_, left(), rawAsString);
        decoder.decode(out);
        // Null from anything but nil: a text that could not be made.
        if (out.isNull() && t != 0xC0) return false;
        p_ = decoder.position();
        return true;
    } catch (Malformed) {
    } catch (eJxException) {
    } catch (const std::bad_alloc&) {
    }
    out = JxVariant();
    return false;
}

bool JxMsgPackCursor::real(float& out) {
    if (p_ == end_) return false;
    if (*p_ == 0xCA && left() > 4) {
        out = narrowFloat32(static_cast<uint32_t>(bigEndian32(p_ + 1)));
        p_ += 5;
        return true;
    }
    if (*p_ == 0xCB && left() > 8) {
        const uint64_t bits = bigEndian64(p_ + 1);
        double d;
        std::memcpy(&d, &bits, 8);
        out = readFloat(d);
        p_ += 9;
        return true;
    }
    return false;
}

uint32_t readMsgPack(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString) {
    return readMsgPackSkipping(data, length, out, rawAsString, nullptr, 0);
}

uint32_t readMsgPackSkipping(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString,
                             const MsgPackSkipPath* skip, uint32_t skipCount) {
    return readMsgPackSkipping(data, length, out, rawAsString, skip, skipCount, nullptr);
}

namespace {

uint32_t readTree(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString,
                  const MsgPackSkipPath* skip, uint32_t skipCount, MsgPackSkipped* skipped, uint32_t depthAbove) {
    out = JxVariant();
    if (skipCount > 32) skipCount = 32;
    for (uint32_t i = 0; skipped && i < skipCount; ++i) skipped[i] = {0, 0};
    if (!data || length == 0) return 0;
    try {
        // Built aside: out stays null unless the whole tree could be made.
        JxVariant tree;
        BytesDecoder decoder(data, length, rawAsString, skip, skipCount, skipped, depthAbove);
        decoder.decode(tree);
        out = std::move(tree);
        return static_cast<uint32_t>(decoder.position() - data);
    } catch (Malformed) {
        for (uint32_t i = 0; skipped && i < skipCount; ++i) skipped[i] = {0, 0};
        const MsgPackScan scan = scanMsgPackObject(data, length, depthAbove);
        return scan.result == MsgPackScanResult::kTruncated ? static_cast<uint32_t>(scan.position) : 0;
    } catch (eJxException) {
        out = JxVariant();
    } catch (const std::bad_alloc&) {
        out = JxVariant();
    }
    for (uint32_t i = 0; skipped && i < skipCount; ++i) skipped[i] = {0, 0};
    return 0;
}

}  // namespace

uint32_t readMsgPackSkipping(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString,
                             const MsgPackSkipPath* skip, uint32_t skipCount, MsgPackSkipped* skipped) {
    return readTree(data, length, out, rawAsString, skip, skipCount, skipped, 0);
}

uint32_t readMsgPackNested(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString,
                           uint32_t depthAbove) {
    return readTree(data, length, out, rawAsString, nullptr, 0, nullptr, depthAbove);
}
