#include <jsoncpp/json/json.h>

#include <memory>
#include <sstream>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "librarian/KasmoLibraryItems.h"

// The unit's settings are 32-bit floats: nine significant digits bring every
// one of them back bit for bit (the file writer's six would not).
bool globalsToText(const JxVariant& settings, JxBuffer& out) {
    out.reset();
    Json::Value root;
    if (!variantToJsonValue(settings, root)) return false;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    builder["precision"] = 9;
    builder["precisionType"] = "significant";
    builder["emitUTF8"] = true;
    std::string text;
    try {
        text = Json::writeString(builder, root);
    } catch (...) {
        return false;
    }
    if (!out.append(text.data(), uint32_t(text.size()))) {
        out.reset();
        return false;
    }
    return true;
}

bool globalsFromText(const JxBuffer& text, JxVariant& settings) {
    return readJson(text, settings) && settings.type() == JxVariant::kDictionary;
}
