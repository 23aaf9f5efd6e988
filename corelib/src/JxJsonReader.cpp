#include <jsoncpp/json/json.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "JxSerialSupport.h"
#include "JxVariantBuilder.h"
#include "corelib/JxBuffer.h"
#include "corelib/JxJson.h"
#include "corelib/JxVariant.h"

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
        out = JxVariant(static_cast<int32_t>(value.asInt()));
    } else if (value.isUInt()) {
        out = JxVariant(static_cast<uint32_t>(value.asUInt()));
    } else if (value.isInt64() && value.asInt64() < 0) {
        out = JxVariant(static_cast<int64_t>(value.asInt64()));
    } else {
        out = JxVariant(static_cast<uint64_t>(value.asUInt64()));
    }
}

}  // namespace

namespace {

// Plain ASCII names decode to distinct keys whenever their bytes differ, so
// such a member cannot meet an earlier one. Other names (a NUL ends the key,
// and different byte sequences may decode alike) are looked up first.
bool isPlainName(const char* name, const char* end) {
    for (; name < end; ++name) {
        const auto c = static_cast<unsigned char>(*name);
        if (c == 0 || c >= 0x80) return false;
    }
    return true;
}

// Decodes into a variant that is null and owns nothing.
bool decodeJsonInto(const Json::Value& value, JxVariant& out) {
    switch (value.type()) {
    case Json::nullValue:
        return true;
    case Json::intValue:
    case Json::uintValue:
        readInteger(value, out);
        break;
    case Json::realValue:
        out = JxVariant(static_cast<float>(value.asDouble()));
        break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        const auto length = end - begin;
        if (length > std::numeric_limits<int32_t>::max()) return false;
        // Made in place; a string that cannot be made leaves null (false below).
        JxVariantBuilder::setStringBytes(out, begin, static_cast<int32_t>(length));
        break;
    }
    case Json::booleanValue:
        out = JxVariant(value.asBool());
        break;
    case Json::arrayValue: {
        out.makeArray();
        JxVariantArray* arr = out.asArray();
        if (!arr) throw kJxExceptionNoMemory;
        reserveElements(*arr, value.size());
        const JxVariant null;
        for (const Json::Value& element : value) {
            if (!arr->append(null)) throw kJxExceptionNoMemory;
            if (!decodeJsonInto(element, arr->at(arr->count() - 1))) arr->removeAt(arr->count() - 1);
        }
        break;
    }
    case Json::objectValue: {
        out.makeDictionary();
        JxVariantDictionary* dict = out.asDictionary();
        if (!dict) throw kJxExceptionNoMemory;
        // Members come in ascending byte order of their names. While each new
        // key orders after the last one linked, it is linked there without a
        // search down the tree.
        JxVariantDictionary::Node* last = nullptr;
        bool ascending = true;
        // Two plain names order by their bytes as JsonCpp orders them, so a
        // plain name after a plain one needs no comparison.
        bool lastPlain = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            JxVariant key;
            JxVariantBuilder::setStringBytes(key, name, static_cast<int32_t>(nameEnd - name));
            if (key.type() != JxVariant::kString) return false;   // the text could not be made
            if (key.isNull()) throw kJxExceptionNoMemory;
            const bool plain = isPlainName(name, nameEnd);
            JxVariantDictionary::Node* node = plain ? nullptr : dict->findNode(key);
            if (node) {
                node->value = JxVariant();  // a later member of the same key wins
            } else {
                const bool append =
                    ascending && (!last || (plain && lastPlain) || key.compare(last->key) > 0);
                node = new (std::nothrow)
                    RedBlackTreeBase<JxVariant, JxVariant>::RedBlackNode(std::move(key), JxVariant());
                if (!node) throw kJxExceptionNoMemory;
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
        break;
    }
    }
    return !out.isNull();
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
