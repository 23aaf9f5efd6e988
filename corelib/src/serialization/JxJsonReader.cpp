#include <jsoncpp/json/json.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "containers/JxVariantBuilder.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"

namespace {

std::unique_ptr<Json::CharReader> makeReader() {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;  // comments are not kept in the tree
    // Text after the value means a damaged file, not a shorter one.
    builder["failIfExtra"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// JsonCpp's readers keep parse state, so each thread keeps its own; one
// that threw is replaced rather than trusted with its leftover state.
thread_local std::unique_ptr<Json::CharReader> tlsReader;

// JsonCpp keeps a non-negative integer below 2^63 as signed, a larger one as
// unsigned: either way the narrowest of int32, uint32, int64, uint64 holds it.
void readUnsigned(uint64_t v, JxVariant& out) {
    if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        JxVariantBuilder::setScalar(out, JxVariant(static_cast<int32_t>(v)));
    } else if (v <= std::numeric_limits<uint32_t>::max()) {
        JxVariantBuilder::setScalar(out, JxVariant(static_cast<uint32_t>(v)));
    } else {
        JxVariantBuilder::setUInt64(out, v);
    }
}

void readSigned(int64_t v, JxVariant& out) {
    if (v >= 0) {
        readUnsigned(static_cast<uint64_t>(v), out);
    } else if (v >= std::numeric_limits<int32_t>::min()) {
        JxVariantBuilder::setScalar(out, JxVariant(static_cast<int32_t>(v)));
    } else {
        JxVariantBuilder::setInt64(out, v);
    }
}

// Member names repeat across a file's objects (every block has the same
// parameter names): a plain name met before shares that key's text instead
// of making its own. Direct-mapped on the name's bytes. It points at keys in
// the tree being built, so whatever is taken out of that tree empties it.
class KeyCache {
public:
    KeyCache() { clear(); }
    void clear() { std::memset(slots_, 0, sizeof slots_); }
    const JxString*& slotFor(const char* name, uint32_t length) { return slots_[slotIndex(name, length)]; }

private:
    static constexpr int kBits = 8;
    static uint32_t slotIndex(const char* p, uint32_t n) {
        uint64_t a = 0;
        uint64_t b = 0;
        if (n >= 8) {
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + n - 8, 8);
        } else if (n >= 4) {
            uint32_t x;
            uint32_t y;
            std::memcpy(&x, p, 4);
            std::memcpy(&y, p + n - 4, 4);
            a = x;
            b = y;
        } else if (n > 0) {
            a = static_cast<uint8_t>(p[0]) | static_cast<uint32_t>(static_cast<uint8_t>(p[n / 2])) << 8 |
                static_cast<uint32_t>(static_cast<uint8_t>(p[n - 1])) << 16;
        }
        const uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
        return static_cast<uint32_t>(h >> (64 - kBits));
    }

    const JxString* slots_[1 << kBits];
};

// One decoding's state. The path is kept only for a watch.
struct Decoding {
    KeyCache keys;
    JxJsonReadWatch* watch = nullptr;
    std::vector<JxJsonReadWatch::Step> path;
    bool stopped = false;   // the watch refused: every level gives up

    bool allows(bool array, uint32_t size) {
        if (!watch || watch->enter(path.data(), static_cast<uint32_t>(path.size()), array, size)) return true;
        stopped = true;
        return false;
    }
};

bool decodeArray(const Json::Value& value, JxVariant& out, Decoding& d);
bool decodeObject(const Json::Value& value, JxVariant& out, Decoding& d);

// Decodes into a variant that is null and owns nothing. Inlined into the
// loops over members and elements, so that a scalar costs no call of its own.
inline bool decodeValue(const Json::Value& value, JxVariant& out, Decoding& d) {
    switch (value.type()) {
    case Json::nullValue:
        return true;
    case Json::intValue:
        readSigned(value.asLargestInt(), out);
        return true;
    case Json::uintValue:
        readUnsigned(value.asLargestUInt(), out);
        return true;
    case Json::realValue:
        JxVariantBuilder::setFloat(out, static_cast<float>(value.asDouble()));
        return true;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        const auto length = end - begin;
        if (length > std::numeric_limits<int32_t>::max()) return false;
        // Made in place; a string that cannot be made leaves null.
        JxVariantBuilder::setStringBytes(out, begin, static_cast<int32_t>(length));
        return out.asString() != nullptr;
    }
    case Json::booleanValue:
        JxVariantBuilder::setBool(out, value.asBool());
        return true;
    case Json::arrayValue:
        return decodeArray(value, out, d);
    case Json::objectValue:
        return decodeObject(value, out, d);
    }
    return false;   // no other types
}

bool decodeArray(const Json::Value& value, JxVariant& out, Decoding& d) {
    // Room for every element from the start; the growth step is the one
    // appending element by element to a new array left.
    const uint32_t n = value.size();
    if (!d.allows(true, n)) return false;
    auto* arr = JxVariantBuilder::adoptArray(out, new JxVariantArray(n > 8 ? n - 8 : 8, n));
    // Counted rather than compared with end(): a parsed array has no gaps.
    auto it = value.begin();
    for (uint32_t i = 0; i < n; ++i, ++it) {
        JxVariant* element = arr->appendInRoom();
        if (!element) throw kJxExceptionNoMemory;
        if (d.watch) d.path.push_back({nullptr, i});
        const bool decoded = decodeValue(*it, *element, d);
        if (d.watch) d.path.pop_back();
        if (!decoded) {
            if (d.stopped) return false;
            arr->removeAt(arr->count() - 1);
            d.keys.clear();
        }
    }
    return true;
}

bool decodeObject(const Json::Value& value, JxVariant& out, Decoding& d) {
    const uint32_t n = value.size();
    if (!d.allows(false, n)) return false;
    auto* dict = JxVariantBuilder::adoptDictionary(out, new JxVariantDictionary());
    KeyCache& keys = d.keys;
    dict->reserveNodes(n);
    // Members come in ascending byte order of their names. While each new
    // key orders after the last one linked, it is linked there without a
    // search down the tree.
    JxVariantDictionary::Node* last = nullptr;
    bool ascending = true;
    // Two plain names order by their bytes as JsonCpp orders them, so a
    // plain name after a plain one needs no comparison.
    bool lastPlain = false;
    auto it = value.begin();
    for (uint32_t i = 0; i < n; ++i, ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        const auto nameLength = static_cast<uint32_t>(nameEnd - name);
        JxVariant key;
        bool plain;
        const JxString*& seen = keys.slotFor(name, nameLength);
        const JxString::Body* seenText = seen ? seen->body() : nullptr;
        if (seenText && seenText->byteLength == nameLength &&
            std::memcmp(seenText->data, name, nameLength) == 0) {
            JxVariantBuilder::setStringShared(key, *seen);
            plain = true;
        } else {
            JxVariantBuilder::setStringBytes(key, name, static_cast<int32_t>(nameLength));
            if (key.type() != JxVariant::kString) return false;   // the text could not be made
            const JxString* text = key.asString();
            if (!text) throw kJxExceptionNoMemory;
            // Plain ASCII names (each byte one character, no NUL ending the
            // key early) decode to distinct keys whenever their bytes differ,
            // so such a member cannot meet an earlier one. Other names (a NUL
            // ends the key, and different byte sequences may decode alike)
            // are looked up first.
            plain = text->byteLength() == nameLength && text->length() == nameLength;
            // The string moves into the node below, where it stays.
            if (plain) seen = text;
        }
        JxVariantDictionary::Node* node = plain ? nullptr : dict->findNode(key);
        if (node) {
            node->value = JxVariant();  // a later member of the same key wins
            keys.clear();
        } else {
            const bool append =
                ascending && (!last || (plain && lastPlain) || key.compare(last->key) > 0);
            node = dict->makeNode(JxVariant(), JxVariant());
            JxVariantBuilder::transfer(key, node->key);
            if (append) {
                dict->appendNode(node, last);
                last = node;
                lastPlain = plain;
            } else {
                dict->insertNode(node);
                ascending = false;
            }
        }
        if (d.watch) d.path.push_back({name, nameLength});
        const bool decoded = decodeValue(*it, node->value, d);
        if (d.watch) d.path.pop_back();
        if (!decoded) {
            if (d.stopped) return false;
            dict->removeNode(node);
            keys.clear();
            ascending = false;
        }
    }
    return true;
}

}  // namespace

bool JxJsonReadWatch::Step::is(const char* text) const {
    return name && std::strlen(text) == length && std::memcmp(name, text, length) == 0;
}

bool variantFromJsonValue(const Json::Value& value, JxVariant& out) {
    out = JxVariant();
    Decoding d;
    return decodeValue(value, out, d);
}

bool readJson(const JxBuffer& in, JxVariant& out) { return readJson(in, out, nullptr); }

bool readJson(const JxBuffer& in, JxVariant& out, JxJsonReadWatch* watch) {
    try {
        out.makeDictionary();
        const char* begin = reinterpret_cast<const char*>(in.data());
        const char* end = begin ? begin + in.length() : nullptr;
        if (!begin) begin = end = "";
        if (!tlsReader) tlsReader = makeReader();
        Json::Value root;
        if (!tlsReader->parse(begin, end, &root, nullptr)) return false;
        Decoding d;
        d.watch = watch;
        if (watch) d.path.reserve(16);
        out = JxVariant();
        if (decodeValue(root, out, d)) return true;
        if (!d.stopped) return false;
    } catch (const Json::Exception&) {
        // Nesting beyond the reader's limit.
        tlsReader.reset();
    } catch (eJxException) {
    } catch (const std::bad_alloc&) {
    }
    try {
        out.makeDictionary();
    } catch (eJxException) {
    }
    return false;
}
