// Variant conversions, comparison and hash, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "corelib/containers/JxVariant.h"
#include "null_string.h"

namespace {

// makeArray changes a variant in place, so the tables below need this helper to get an array as a
// plain expression.
JxVariant emptyArray() {
    JxVariant a;
    a.makeArray();
    return a;
}

struct IntCase {
    const char* name;
    JxVariant value;
    // Expected results of the six narrow targets, held in 64 bits so that one type fits both the
    // signed columns and 0x80000000 in the u32 column.
    int64_t i8, u8, i16, u16, i32, u32;
    int64_t i64;
    // Kept apart from the signed columns because 2^63 and 2^64-1 do not fit in int64_t.
    uint64_t u64;
};

// A value outside the target's range gives 0; it is neither cut to the low bits nor clamped. 40000
// held as uint16 gives 0 from toInt16, not -25536, and 40000 from toUInt16. Text is parsed as a
// whole first and then range checked the same way: "256" gives 0 for both 8-bit targets and 256
// from int16 upwards. Float, null and array give 0 for every target, so a caller cannot tell a
// failed conversion from a real zero.
TEST(VariantConvert, IntegerConversionsAreRangeCheckedPerTarget) {
    // 2^63 is the first value that uint64 holds and int64 does not, so kBig and kBig - 1 sit on
    // either side of that limit.
    const uint64_t kBig = uint64_t{1} << 63;
    const IntCase cases[] = {
        //  name             value                     i8    u8   i16    u16      i32         u32     i64   u64
        {"int8 -1", JxVariant(int8_t{-1}), -1, 0, -1, 0, -1, 0, -1, 0},
        {"uint8 255", JxVariant(uint8_t{255}), 0, 255, 255, 255, 255, 255, 255, 255},
        {"int16 300", JxVariant(int16_t{300}), 0, 0, 300, 300, 300, 300, 300, 300},
        {"int16 -1", JxVariant(int16_t{-1}), -1, 0, -1, 0, -1, 0, -1, 0},
        {"uint16 40000", JxVariant(uint16_t{40000}), 0, 0, 0, 40000, 40000, 40000, 40000, 40000},
        {"uint32 2^31", JxVariant(uint32_t{0x80000000u}), 0, 0, 0, 0, 0, 0x80000000u,
         0x80000000LL, 0x80000000u},
        {"int32 min", JxVariant(std::numeric_limits<int32_t>::min()), 0, 0, 0, 0,
         std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::min(), 0},
        {"int64 -5", JxVariant(int64_t{-5}), -5, 0, -5, 0, -5, 0, -5, 0},
        {"int64 2^32", JxVariant(int64_t{1} << 32), 0, 0, 0, 0, 0, 0, int64_t{1} << 32,
         uint64_t{1} << 32},
        {"uint64 2^63", JxVariant(kBig), 0, 0, 0, 0, 0, 0, 0, kBig},
        {"long long -2^40", JxVariant(-(1LL << 40)), 0, 0, 0, 0, 0, 0, -(1LL << 40), 0},
        {"unsigned long long 2^40", JxVariant(1ULL << 40), 0, 0, 0, 0, 0, 0, 1LL << 40, 1ULL << 40},
        {"uint64 2^63-1", JxVariant(kBig - 1), 0, 0, 0, 0, 0, 0,
         std::numeric_limits<int64_t>::max(), kBig - 1},
        {"bool true", JxVariant(true), 1, 1, 1, 1, 1, 1, 1, 1},
        {"bool false", JxVariant(false), 0, 0, 0, 0, 0, 0, 0, 0},
        {"float 3.7", JxVariant(3.7f), 0, 0, 0, 0, 0, 0, 0, 0},
        {"null", JxVariant(), 0, 0, 0, 0, 0, 0, 0, 0},
        {"array", emptyArray(), 0, 0, 0, 0, 0, 0, 0, 0},
        {"text -17", JxVariant("-17"), -17, 0, -17, 0, -17, 0, -17, 0},
        {"text 255", JxVariant("255"), 0, 255, 255, 255, 255, 255, 255, 255},
        {"text 256", JxVariant("256"), 0, 0, 256, 256, 256, 256, 256, 256},
        {"text 12abc", JxVariant("12abc"), 0, 0, 0, 0, 0, 0, 0, 0},
        {"text 3.0", JxVariant("3.0"), 0, 0, 0, 0, 0, 0, 0, 0},
        {"text  +42", JxVariant("  +42"), 42, 42, 42, 42, 42, 42, 42, 42},
        {"text 42 blank", JxVariant("42 "), 0, 0, 0, 0, 0, 0, 0, 0},
        {"text empty", JxVariant(""), 0, 0, 0, 0, 0, 0, 0, 0},
        {"text 2^64-1", JxVariant("18446744073709551615"), 0, 0, 0, 0, 0, 0, 0,
         std::numeric_limits<uint64_t>::max()},
        {"text 2^63", JxVariant("9223372036854775808"), 0, 0, 0, 0, 0, 0, 0, kBig},
        {"text -2^63", JxVariant("-9223372036854775808"), 0, 0, 0, 0, 0, 0,
         std::numeric_limits<int64_t>::min(), 0},
        {"null string", nullString(), 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const IntCase& c : cases) {
        // The checks share their source lines across the rows, so the trace is what tells which
        // row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toInt8(), c.i8);
        EXPECT_EQ(c.value.toUInt8(), c.u8);
        EXPECT_EQ(c.value.toInt16(), c.i16);
        EXPECT_EQ(c.value.toUInt16(), c.u16);
        EXPECT_EQ(c.value.toInt32(), c.i32);
        EXPECT_EQ(c.value.toUInt32(), c.u32);
        EXPECT_EQ(c.value.toInt64(), c.i64);
        EXPECT_EQ(c.value.toUInt64(), c.u64);
    }
}

// Calls the two parsers directly. Leading blanks and one sign are accepted, but a text with any
// other character after the digits gives 0 rather than the number in front: "1e3" is 0, not 1. A
// negative text gives 0 from the unsigned parser.
TEST(VariantConvert, DecimalParsingOfWholeTexts) {
    struct Case {
        const char* text;
        int64_t asInt64;
        uint64_t asUInt64;
    };
    // The last rows cover overflow, where the two parsers differ. Above 2^64-1 the unsigned one
    // stops at its maximum, while the signed one gives 0 for anything above its own maximum,
    // starting with 2^63. Below -2^63 the signed one stops at its minimum.
    const Case cases[] = {
        {"0", 0, 0},
        {"123", 123, 123},
        {"+7", 7, 7},
        {" \t9", 9, 9},
        {"-1", -1, 0},
        {" -5", -5, 0},   // the sign counts after leading blanks: never wraps to 2^64 - 5
        {"-", 0, 0},
        {"+", 0, 0},
        {"", 0, 0},
        {"1e3", 0, 0},
        {"0x10", 0, 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(),
         uint64_t{std::numeric_limits<int64_t>::max()}},
        {"9223372036854775808", 0, uint64_t{1} << 63},
        {"99999999999999999999", 0, std::numeric_limits<uint64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimalInt64(c.text), c.asInt64);
        EXPECT_EQ(parseDecimalUInt64(c.text), c.asUInt64);
    }
    // A null pointer is a valid argument and counts as a text without digits.
    EXPECT_EQ(parseDecimalInt64(nullptr), 0);
    EXPECT_EQ(parseDecimalUInt64(nullptr), 0u);
}

// Numbers are true when they are not zero, so 0.25 is true although it would round down to 0. Text
// follows a different rule: it must match an accepted spelling as a whole. "2" is true but "-1"
// and "1.0" are not, and "TRUE" and "true" pass where "tRUE" fails, so case is not simply ignored.
TEST(VariantConvert, ToBool) {
    struct Case {
        const char* name;
        JxVariant value;
        bool expected;
    };
    const Case cases[] = {
        {"int8 -1", JxVariant(int8_t{-1}), true},
        {"uint64 2^63", JxVariant(uint64_t{1} << 63), true},
        {"int32 0", JxVariant(0), false},
        {"float 0.25", JxVariant(0.25f), true},
        {"float 0", JxVariant(0.0f), false},
        {"bool", JxVariant(true), true},
        {"text 1", JxVariant("1"), true},
        {"text 2", JxVariant("2"), true},
        {"text Yes", JxVariant("Yes"), true},
        {"text TRUE", JxVariant("TRUE"), true},
        {"text true", JxVariant("true"), true},
        {"text YES", JxVariant("YES"), true},
        {"text 0", JxVariant("0"), false},
        {"text -1", JxVariant("-1"), false},
        {"text on", JxVariant("on"), false},
        {"text false", JxVariant("false"), false},
        {"text yes blank", JxVariant("yes "), false},
        {"text 1.0", JxVariant("1.0"), false},
        {"text tRUE", JxVariant("tRUE"), false},
        {"null", JxVariant(), false},
        {"array", emptyArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toBool(), c.expected);
    }
}

// Separates the two text forms. toDisplayString renders numbers and bools as well, while toString
// gives back the content of a string variant and is empty for the other types here. Code that
// wants to print a number must therefore use the display form. Floats are shown with six decimals,
// so 0.5 becomes "0.500000".
TEST(VariantConvert, TextForms) {
    struct Case {
        const char* name;
        JxVariant value;
        const char* display;
        const char* text;
    };
    const Case cases[] = {
        {"int8", JxVariant(int8_t{-8}), "-8", ""},
        {"uint8", JxVariant(uint8_t{200}), "200", ""},
        {"int16", JxVariant(int16_t{-300}), "-300", ""},
        {"uint16", JxVariant(uint16_t{65535}), "65535", ""},
        {"int32", JxVariant(-70000), "-70000", ""},
        {"uint32", JxVariant(4000000000u), "4000000000", ""},
        {"int64", JxVariant(std::numeric_limits<int64_t>::min()), "-9223372036854775808", ""},
        {"uint64", JxVariant(std::numeric_limits<uint64_t>::max()), "18446744073709551615", ""},
        {"float", JxVariant(0.5f), "0.500000", ""},
        {"bool", JxVariant(false), "false", ""},
        {"string", JxVariant("héllo"), "héllo", "héllo"},
        {"null", JxVariant(), "", ""},
        {"array", emptyArray(), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.value.toDisplayString().cString(), c.display);
        EXPECT_STREQ(c.value.toString().cString(), c.text);
    }
}

// The default stands in for both forms of null and for nothing else: text and arrays give 0 even
// though a default was passed. The uint32 0x80000000 lies above the int32 range and gives 0 too,
// while an int64 of 1000 converts.
TEST(VariantConvert, VariantToFloat) {
    struct Case {
        const char* name;
        JxVariant value;
        float expected;
    };
    const Case cases[] = {
        {"null gives the default", JxVariant(), 2.5f},
        {"null string gives the default", nullString(), 2.5f},
        {"float", JxVariant(-1.25f), -1.25f},
        {"int16", JxVariant(int16_t{-3}), -3.0f},
        {"bool", JxVariant(true), 1.0f},
        {"uint32 above int32", JxVariant(0x80000000u), 0.0f},
        {"int64 in range", JxVariant(int64_t{1000}), 1000.0f},
        {"text 3", JxVariant("3"), 0.0f},
        {"array", emptyArray(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2.5 differs from 0, so a row shows whether the default or the zero came back. The
        // expected values have exact float forms, which allows a plain equality check.
        EXPECT_EQ(variantToFloat(c.value, 2.5f), c.expected);
    }
}

// Integers, floats and texts are ordered among their own kind, and null sorts before the values it
// is paired with. For other mixes -1 can just mean "not equal": int32 5 against text "6" gives -1
// in both directions, so swapping the operands does not flip the sign. Code that sorts by compare
// must not read such a -1 as "less".
TEST(VariantCompare, TableOfPairs) {
    const uint64_t kBig = uint64_t{1} << 63;
    JxVariant opaque;
    // A nonzero argument makes a value that is not null and compares unequal even to a copy of
    // itself.
    opaque.setNull(3);
    JxVariant dict;
    dict.makeDictionary();
    JxVariant buffer;
    buffer.makeBuffer();
    struct Case {
        const char* name;
        JxVariant a, b;
        // Both directions are spelled out because ba cannot be derived as -ab.
        int32_t ab, ba;
    };
    // Against a number, text is parsed first, so "abc" counts as 0 and equals uint8 0. The parsed
    // number is not narrowed to the other side's type: 300 cut to 8 bits would be 44, yet uint8 44
    // and "300" stay unequal. Against a bool, the integer counts by its truth value, so true
    // equals 2. The NaN row expects 0 because NaN is neither less nor greater than 2.
    const Case cases[] = {
        {"null with null string", JxVariant(), nullString(), 0, 0},
        {"null with int", JxVariant(), JxVariant(0), -1, 1},
        {"null with empty text", JxVariant(), JxVariant(""), -1, 1},
        {"uint8 7 with int64 7", JxVariant(uint8_t{7}), JxVariant(int64_t{7}), 0, 0},
        {"int8 -1 with uint8 255", JxVariant(int8_t{-1}), JxVariant(uint8_t{255}), -1, 1},
        {"uint64 2^63 with int8 -1", JxVariant(kBig), JxVariant(int8_t{-1}), 1, -1},
        {"uint64 2^63 with int64 max", JxVariant(kBig), JxVariant(std::numeric_limits<int64_t>::max()),
         1, -1},
        {"int32 -1 with uint64 5", JxVariant(-1), JxVariant(uint64_t{5}), -1, 1},
        {"uint64 both", JxVariant(kBig), JxVariant(kBig + 1), -1, 1},
        {"uint64 equal", JxVariant(kBig), JxVariant(kBig), 0, 0},
        {"int32 5 with text 5", JxVariant(5), JxVariant("5"), 0, 0},
        {"int32 5 with text 6", JxVariant(5), JxVariant("6"), -1, -1},
        {"uint8 0 with text abc", JxVariant(uint8_t{0}), JxVariant("abc"), 0, 0},
        {"uint8 44 with text 300", JxVariant(uint8_t{44}), JxVariant("300"), -1, -1},
        {"bool true with int 2", JxVariant(true), JxVariant(2), 0, 0},
        {"bool false with int 2", JxVariant(false), JxVariant(2), -1, -1},
        {"bool with bool", JxVariant(true), JxVariant(false), -1, -1},
        {"bool with text", JxVariant(true), JxVariant("true"), -1, -1},
        {"float 1 with int32 1", JxVariant(1.0f), JxVariant(1), -1, -1},
        {"floats ordered", JxVariant(1.0f), JxVariant(2.0f), -1, 1},
        {"NaN equals everything", JxVariant(std::nanf("")), JxVariant(2.0f), 0, 0},
        {"texts ordered", JxVariant("abc"), JxVariant("abd"), -1, 1},
        {"prefix first", JxVariant("abc"), JxVariant("abcd"), -1, 1},
        {"equal texts", JxVariant("same"), JxVariant("same"), 0, 0},
        {"two empty arrays", emptyArray(), emptyArray(), -1, -1},
        {"dictionary with itself", dict, dict, -1, -1},
        {"buffer with buffer", buffer, buffer, -1, -1},
        {"opaque with opaque", opaque, opaque, -1, -1},
        {"opaque with null", opaque, JxVariant(), 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.compare(c.b), c.ab);
        EXPECT_EQ(c.b.compare(c.a), c.ba);
    }
}

// Keys that compare equal across types need the same hash, or a hashed lookup would miss them: 7
// hashes to 7 both as int32 and as uint8. The null string hashes like null for the same reason,
// since the two compare as equal.
TEST(VariantHash, IntegersByValueAndTextByFnv1a) {
    // Published 32-bit FNV-1a vectors.
    EXPECT_EQ(JxVariant("").hash(), 0x811C9DC5u);
    // One round of the algorithm: 0x811C9DC5 xor 0x61 is 0x811C9DA4, and that times the prime
    // 0x01000193, kept to 32 bits, is 0xE40C292C.
    EXPECT_EQ(JxVariant("a").hash(), 0xE40C292Cu);
    EXPECT_EQ(JxVariant("foobar").hash(), 0xBF9CF968u);
    EXPECT_EQ(JxVariant("chongo was here!\n").hash(), 0xD49930D5u);

    struct Case {
        const char* name;
        JxVariant value;
        uint32_t expected;
    };
    // Narrow signed values are sign extended to 32 bits, so int8 -1 gives 0xFFFFFFFF and not 0xFF.
    // An int64 keeps its low 32 bits, while a uint64 also mixes in its high half: halves 1 and 2
    // give 3. Float, bool and array share the hash 0 with null.
    const Case cases[] = {
        {"int32 7", JxVariant(7), 7},
        {"uint8 7", JxVariant(uint8_t{7}), 7},
        {"int8 -1", JxVariant(int8_t{-1}), 0xFFFFFFFFu},
        {"int16 -2", JxVariant(int16_t{-2}), 0xFFFFFFFEu},
        {"uint16", JxVariant(uint16_t{65535}), 65535},
        {"uint32", JxVariant(0xDEADBEEFu), 0xDEADBEEFu},
        {"int64 low bits", JxVariant(int64_t{0x123456789}), 0x23456789u},
        {"uint64 folded", JxVariant(uint64_t{0x0000000100000002}), 3},
        {"float", JxVariant(7.0f), 0},
        {"bool", JxVariant(true), 0},
        {"null", JxVariant(), 0},
        {"null string hashes as null", nullString(), 0},
        {"array", emptyArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.hash(), c.expected);
    }
}

}  // namespace
