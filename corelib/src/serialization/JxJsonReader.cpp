#include <jsoncpp/json/json.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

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

void readInteger(const Json::Value& value, JxVariant& out) {
    if (value.isInt()) {
        JxVariantBuilder::setScalar(out, JxVariant(static_cast<int32_t>(value.asInt())));
    } else if (value.isUInt()) {
        JxVariantBuilder::setScalar(out, JxVariant(static_cast<uint32_t>(value.asUInt())));
    } else if (value.isInt64() && value.asInt64() < 0) {
        JxVariantBuilder::setScalar(out, JxVariant(static_cast<int64_t>(value.asInt64())));
    } else {
        JxVariantBuilder::setScalar(out, JxVariant(static_cast<uint64_t>(value.asUInt64())));
    }
}

}  // namespace

namespace {

// Decodes into a variant that is null and owns nothing.
bool decodeJsonInto(const Json::Value& value, JxVariant& out) {
    switch (value.type()) {
    case Json::nullValue:
        return true;
    case Json::intValue:
    case Json::uintValue:
        readInteger(value, out);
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
    case Json::arrayValue: {
        // Room for every element from the start; the growth step is the one
        // appending element by element to a new array left.
        const uint32_t n = value.size();
        auto* arr = JxVariantBuilder::adoptArray(out, new JxVariantArray(n > 8 ? n - 8 : 8, n));
        for (auto it = value.begin(), end = value.end(); it != end; ++it) {
            JxVariant* element = arr->appendInRoom();
            if (!element) throw kJxExceptionNoMemory;
            if (!decodeJsonInto(*it, *element)) arr->removeAt(arr->count() - 1);
        }
        return true;
    }
    case Json::objectValue: {
        auto* dict = JxVariantBuilder::adoptDictionary(out, new JxVariantDictionary());
        dict->reserveNodes(value.size());
        // Members come in ascending byte order of their names. While each new
        // key orders after the last one linked, it is linked there without a
        // search down the tree.
        JxVariantDictionary::Node* last = nullptr;
        bool ascending = true;
        // Two plain names order by their bytes as JsonCpp orders them, so a
        // plain name after a plain one needs no comparison.
        bool lastPlain = false;
        for (auto it = value.begin(), end = value.end(); it != end; ++it) {
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            JxVariant key;
            JxVariantBuilder::setStringBytes(key, name, static_cast<int32_t>(nameEnd - name));
            if (key.type() != JxVariant::kString) return false;   // the text could not be made
            const JxString* text = key.asString();
            if (!text) throw kJxExceptionNoMemory;
            // Plain ASCII names (each byte one character, no NUL ending the
            // key early) decode to distinct keys whenever their bytes differ,
            // so such a member cannot meet an earlier one. Other names (a NUL
            // ends the key, and different byte sequences may decode alike)
            // are looked up first.
            const auto nameLength = static_cast<uint32_t>(nameEnd - name);
            const bool plain = text->byteLength() == nameLength && text->length() == nameLength;
            JxVariantDictionary::Node* node = plain ? nullptr : dict->findNode(key);
            if (node) {
                node->value = JxVariant();  // a later member of the same key wins
            } else {
                const bool append =
                    ascending && (!last || (plain && lastPlain) || key.compare(last->key) > 0);
                node = dict->makeNode(std::move(key), JxVariant());
                if (append) {
                    dict->appendNode(node, last);
                    last = node;
                    lastPlain = plain;
                } else {
                    dict->insertNode(node);
                    ascending = false;
                }
            }
            if (!decodeJsonInto(*it, node->value)) {
                dict->removeNode(node);
                ascending = false;
            }
        }
        return true;
    }
    }
    return false;   // no other types
}

}  // namespace

bool variantFromJsonValue(const Json::Value& value, JxVariant& out) {
    out = JxVariant();
    return decodeJsonInto(value, out);
}

bool readJson(const JxBuffer& in, JxVariant& out) {
    try {
        out.makeDictionary();
        const char* begin = reinterpret_cast<const char*>(in.data());
        const char* end = begin ? begin + in.length() : nullptr;
        if (!begin) begin = end = "";
        if (!tlsReader) tlsReader = makeReader();
        Json::Value root;
        if (!tlsReader->parse(begin, end, &root, nullptr)) return false;
        return variantFromJsonValue(root, out);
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
