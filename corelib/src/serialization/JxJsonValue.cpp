/*
 * Builds a JsonCpp tree from a variant, calling itself for array elements and dictionary members.
 * The result tells whether the value has a JSON form; a container drops a child that has none and
 * goes on.
 */
#include <jsoncpp/json/json.h>

#include "JxJsonInternal.h"
#include "corelib/serialization/JxJson.h"

bool variantToJsonValue(const JxVariant& value, Json::Value& out) {
    out = Json::Value();
    switch (value.type()) {
    case JxVariant::kInt8:
    case JxVariant::kInt16:
    case JxVariant::kInt32:
    case JxVariant::kInt64:
        out = Json::Value(static_cast<Json::Int64>(value.toInt64()));
        break;
    case JxVariant::kUInt8:
    case JxVariant::kUInt16:
    case JxVariant::kUInt32:
    case JxVariant::kUInt64:
        out = Json::Value(static_cast<Json::UInt64>(value.toUInt64()));
        break;
    case JxVariant::kFloat:
        out = Json::Value(static_cast<double>(variantToFloat(value, 0.0f)));
        break;
    case JxVariant::kString:
        if (!value.isNull()) {
            const JxString s = value.toString();
            // Passing both ends keeps a NUL inside the string from cutting it short.
            out = Json::Value(s.cString(), s.cString() + s.byteLength());
        }
        break;
    case JxVariant::kBool:
        out = Json::Value(value.toBool());
        break;
    case JxVariant::kArray: {
        out = Json::Value(Json::arrayValue);
        if (const JxVariantArray* arr = value.asArray()) {
            for (uint32_t i = 0; i < arr->count(); ++i) {
                Json::Value element;
                // Dropped elements leave no gap: [1, buffer, 2] becomes [1, 2].
                if (variantToJsonValue(arr->at(i), element)) out.append(std::move(element));
            }
        }
        break;
    }
    case JxVariant::kDictionary: {
        out = Json::Value(Json::objectValue);
        if (const JxVariantDictionary* dict = value.asDictionary()) {
            for (auto it = dict->begin(); !it.atEnd(); it.next()) {
                Json::Value member;
                if (!variantToJsonValue(it.value(), member)) continue;
                const JxString name = jsonMemberName(it.key());
                // When two keys give the same name, the later entry in dictionary order replaces
                // the earlier.
                out[std::string(name.cString(), name.byteLength())] = std::move(member);
            }
        }
        break;
    }
    default:
        break;  // buffers and opaque values: no JSON form
    }
    // A null result counts as success only for a value that is itself null.
    return !out.isNull() || value.isNull();
}
