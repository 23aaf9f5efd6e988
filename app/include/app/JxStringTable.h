#pragma once

#include <cstdint>
#include <type_traits>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// A localised string table: a JSON object of strings and nested objects,
// looked up by dotted keys ("app.quitQ").
class JxStringTable {
public:
    JxStringTable() = default;
    virtual ~JxStringTable() = default;

    // 0, the file layer's (negative) status when the file cannot be read, or
    // -425 when it does not parse (the table is then empty).
    int32_t load(const JxString& path);
    // The same from text in memory (the fuzzer and tests).
    int32_t loadText(const char* data, uint32_t length);
    void reset() { values_ = JxVariant(); }

    // The string at the key; an empty or missing entry, an object, or a key
    // running past a string gives the default (empty when null).
    JxString lookup(const char* key, const char* defaultValue) const;

    const JxVariant& values() const { return values_; }

private:
    JxVariant values_;
};

// What a printf argument is, for matching a format to the arguments given.
enum class JxFormatArg : uint8_t { kInt, kLong, kLongLong, kDouble, kString, kChar, kPointer, kOther };

template <class T>
constexpr JxFormatArg jxFormatArgKind() {
    using U = std::remove_cv_t<std::decay_t<T>>;
    if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>) return JxFormatArg::kString;
    else if constexpr (std::is_pointer_v<U>) return JxFormatArg::kPointer;
    else if constexpr (std::is_floating_point_v<U>) return JxFormatArg::kDouble;
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
        if constexpr (sizeof(U) <= sizeof(int)) return JxFormatArg::kInt;
        else if constexpr (std::is_same_v<std::make_signed_t<U>, long>) return JxFormatArg::kLong;
        else return JxFormatArg::kLongLong;
    } else return JxFormatArg::kOther;
}

// True when format's conversions take exactly the given arguments, in order
// and of matching kinds: no "%n", no '*' widths, no positional arguments.
bool jxFormatMatches(const char* format, const JxFormatArg* kinds, uint32_t count);

// Formats with the table text at key when its conversions match the
// arguments, else with defaultFormat; when neither matches, defaultFormat is
// returned as it is, unformatted.
template <class... Args>
JxString jxLocalizedFormat(const JxStringTable& table, const char* key, const char* defaultFormat,
                           Args... args) {
    constexpr JxFormatArg kinds[sizeof...(Args) + 1] = {jxFormatArgKind<Args>()..., JxFormatArg::kOther};
    const JxString text = table.lookup(key, defaultFormat);
    const char* chosen = nullptr;
    if (jxFormatMatches(text.cString(), kinds, sizeof...(Args))) chosen = text.cString();
    else if (jxFormatMatches(defaultFormat, kinds, sizeof...(Args))) chosen = defaultFormat;
    if (!chosen) return JxString(defaultFormat ? defaultFormat : "");
    JxString out;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    out.format(chosen, args...);
#pragma GCC diagnostic pop
    return out;
}
