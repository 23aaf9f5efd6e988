#include <msgpack.h>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "JxMsgPackScan.h"
#include "JxSerialSupport.h"
#include "corelib/JxException.h"
#include "corelib/JxBuffer.h"
#include "corelib/JxMsgPack.h"
#include "corelib/JxVariant.h"

namespace {

// Narrowed to single precision; values near zero are snapped to the grid of
// floats around 1.0, so noise from the unit's arithmetic reads as 0.
float readFloat(double wide) {
    volatile float x = static_cast<float>(wide);
    if (x > -0.01f && x < 0.01f) {
        volatile float shifted = x + 1.0f;
        x = shifted - 1.0f;
    }
    return x;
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
bool decodeInto(const msgpack_object& object, JxVariant& out, bool rawAsString) {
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
            decodeInto(object.via.array.ptr[i], arr->at(i), rawAsString);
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
            if (!decodeInto(kv.key, key, rawAsString)) return false;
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
            decodeInto(kv.val, node->value, rawAsString);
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
    return decodeInto(object, out, rawAsString);
}

uint32_t readMsgPack(const uint8_t* data, uint32_t length, JxVariant& out, bool rawAsString) {
    out = JxVariant();
    if (!data || length == 0) return 0;
    const MsgPackScan scan = scanMsgPackObject(data, length);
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
