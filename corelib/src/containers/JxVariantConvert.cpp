/*
 * Reads a JxVariant as another type, falling back to zero, false, an empty string or a caller's
 * default where the held value has no fitting reading. The integer getters share convertInteger,
 * which widens the held value to 128 bits and checks it once against the target range. Strings
 * reach it through two strict decimal parsers. toBool builds on the same getters and parser, and
 * variantToFloat on toInt32.
 */
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "corelib/containers/JxVariant.h"

namespace {

// The cast is needed because isspace is undefined for negative char values, which bytes above 127
// can be. The scan stops at the terminator, which is not white space.
const char* skipSpace(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

}  // namespace

// The whole text must be one number: "12x", "12 " and "" all give 0, while leading white space is
// accepted.
int64_t parseDecimalInt64(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    // The sign is judged after the white space the conversion skips, so " -5"
    // is negative and never wraps through the unsigned conversion.
    if (*skipSpace(text) == '-') {
        long long v = std::strtoll(text, &end, 10);
        if (end == text || *end != '\0') return 0;
        return v;
    }
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return 0;
    // 9223372036854775808 is one past the signed range and gives 0 here; the cast below would turn
    // it negative.
    if (v > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) return 0;
    return static_cast<int64_t>(v);
}

uint64_t parseDecimalUInt64(const char* text) {
    // strtoull accepts a minus sign and wraps, making 18446744073709551615 of "-1", so such text
    // is refused first.
    if (!text || *skipSpace(text) == '-') return 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return 0;
    return v;
}

template <class T>
T JxVariant::convertInteger() const {
    // 128 signed bits hold every int64_t and uint64_t value, so one comparison below serves all
    // source and target types.
    __int128 v;
    switch (type_) {
        case kInt8: v = value_.i8; break;
        case kUInt8: v = value_.u8; break;
        case kInt16: v = value_.i16; break;
        case kUInt16: v = value_.u16; break;
        case kInt32: v = value_.i32; break;
        case kUInt32: v = value_.u32; break;
        case kInt64: v = value_.i64; break;
        case kUInt64: v = value_.u64; break;
        case kBool: v = value_.b ? 1 : 0; break;
        case kString:
            if (!value_.str) return 0;
            // Text above the int64_t range is a valid uint64_t, but the signed parser would turn
            // it into 0.
            if constexpr (std::is_same_v<T, uint64_t>) v = parseDecimalUInt64(value_.str->cString());
            else v = parseDecimalInt64(value_.str->cString());
            break;
        default: return 0;   // float, null, containers
    }
    // Out of range gives 0 rather than a wrapped value: an int32 of 300 read as int8_t is 0, not
    // 44.
    if (v < static_cast<__int128>(std::numeric_limits<T>::min()) ||
        v > static_cast<__int128>(std::numeric_limits<T>::max())) {
        return 0;
    }
    return static_cast<T>(v);
}

int8_t JxVariant::toInt8() const { return convertInteger<int8_t>(); }
uint8_t JxVariant::toUInt8() const { return convertInteger<uint8_t>(); }
int16_t JxVariant::toInt16() const { return convertInteger<int16_t>(); }
uint16_t JxVariant::toUInt16() const { return convertInteger<uint16_t>(); }
int32_t JxVariant::toInt32() const { return convertInteger<int32_t>(); }
uint32_t JxVariant::toUInt32() const { return convertInteger<uint32_t>(); }
int64_t JxVariant::toInt64() const { return convertInteger<int64_t>(); }
uint64_t JxVariant::toUInt64() const { return convertInteger<uint64_t>(); }

bool JxVariant::toBool() const {
    // Each conversion misses one end of the range: -3 is 0 as uint64_t, and 2^63 is 0 as int64_t.
    // A nonzero value survives at least one of them.
    if (isInteger()) return toUInt64() != 0 || toInt64() != 0;
    switch (type_) {
        case kFloat: return value_.f != 0.0f;
        case kBool: return value_.b;
        case kString: {
            if (!value_.str) return false;
            const char* t = value_.str->cString();
            if (parseDecimalUInt64(t) != 0) return true;
            static const char* const kYes[] = {"true", "True", "TRUE", "yes", "Yes", "YES"};
            // The match is exact, so other spellings such as "tRUE" or "true " are false.
            for (const char* y : kYes) {
                if (std::strcmp(t, y) == 0) return true;
            }
            return false;
        }
        default: return false;
    }
}

JxString JxVariant::toString() const {
    // Numbers are not formatted here; toDisplayString does that and comes back here for strings.
    if (type_ == kString && value_.str) return *value_.str;
    return JxString("");
}

JxString JxVariant::toDisplayString() const {
    switch (type_) {
        case kInt8: return JxString::formatted("%d", value_.i8);
        case kInt16: return JxString::formatted("%d", value_.i16);
        case kInt32: return JxString::formatted("%d", value_.i32);
        case kUInt8: return JxString::formatted("%u", value_.u8);
        case kUInt16: return JxString::formatted("%u", value_.u16);
        case kUInt32: return JxString::formatted("%u", value_.u32);
        case kInt64: return JxString::formatted("%lld", static_cast<long long>(value_.i64));
        case kUInt64:
            return JxString::formatted("%llu", static_cast<unsigned long long>(value_.u64));
        case kFloat: return JxString::formatted("%f", static_cast<double>(value_.f));
        case kBool: return JxString(value_.b ? "true" : "false");
        case kString: return toString();
        default: return JxString("");
    }
}

float variantToFloat(const JxVariant& v, float defaultValue) {
    // The default stands in for null alone; a string gives 0.0f.
    if (v.isNull()) return defaultValue;
    if (v.isInteger() || v.type_ == JxVariant::kBool) return static_cast<float>(v.toInt32());
    if (v.type_ == JxVariant::kFloat) return v.value_.f;
    return 0.0f;
}
