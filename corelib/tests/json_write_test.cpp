/*
 * Compares the exact text of writeJson with expected strings, covering layout, numbers, escapes
 * and keys, and ends with the conversion to and from Json::Value. Tests that expect success go
 * through written, which writes into a fresh buffer and returns the text with its final newline.
 * Tests that expect a refusal call writeJson directly, because written counts a false result as a
 * failure. Buffers serve throughout as the value that has no JSON form: dropped inside a
 * container, refused at the top.
 */
#include <gtest/gtest.h>
#include <jsoncpp/json/json.h>

#include <cmath>
#include <limits>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "serial_test_support.h"

using serial_test::text;

namespace {

std::string written(const JxVariant& v) {
    JxBuffer out;
    EXPECT_TRUE(writeJson(v, out));
    return text(out);
}

JxVariant intArray(int n, int value) {
    JxVariant a;
    a.makeArray();
    for (int i = 0; i < n; ++i) a.append(JxVariant(value));
    return a;
}

// A variant of three raw bytes, which the writer cannot express.
JxVariant bufferVariant() {
    JxVariant b;
    b.makeBuffer();
    b.setBufferData("xyz", 3);
    return b;
}

TEST(JsonWrite, ObjectMembersInNameOrderWithShortArrayOnTheNameLine) {
    JxVariant d;
    d.makeDictionary();
    // Added before "a" but written after it: the order of insertion does not matter.
    d["b"] = JxVariant(1);
    JxVariant& a = d["a"];
    a.makeArray();
    a.append(JxVariant(1));
    a.append(JxVariant(2));
    EXPECT_EQ(written(d), "{\n \"a\" : [ 1, 2 ],\n \"b\" : 1\n}\n");
}

TEST(JsonWrite, NestedContainersOpenOnTheirNameLineAndIndentOneSpacePerLevel) {
    JxVariant d;
    d.makeDictionary();
    d["c"].makeDictionary();
    d["c"]["d"] = JxVariant(1);
    EXPECT_EQ(written(d), "{\n \"c\" : {\n  \"d\" : 1\n }\n}\n");

    // An array holding a non-empty container goes one element per line;
    // empty containers and short arrays inside it stay compact.
    JxVariant inner;
    inner.makeArray();
    inner.append(JxVariant(1));
    JxVariant obj;
    obj.makeDictionary();
    obj["a"] = JxVariant(1);
    JxVariant emptyArray, emptyObject;
    emptyArray.makeArray();
    emptyObject.makeDictionary();
    JxVariant top;
    top.makeArray();
    top.append(obj);
    top.append(inner);
    top.append(emptyArray);
    top.append(emptyObject);
    // The outer array breaks because it holds non-empty containers, yet [ 1 ] stays on one line
    // since its own elements are scalars.
    EXPECT_EQ(written(top), "[\n {\n  \"a\" : 1\n },\n [ 1 ],\n [],\n {}\n]\n");

    JxVariant member;
    member.makeDictionary();
    JxVariant& outer = member["a"];
    outer.makeArray();
    outer.append(inner);
    // The whole value would fit on one line; the non-empty inner array alone forces the outer one
    // to break.
    EXPECT_EQ(written(member), "{\n \"a\" : [\n  [ 1 ]\n ]\n}\n");
}

TEST(JsonWrite, ArraysBreakWhenTheOneLineFormReachesTheMargin) {
    // 23 zeros: "[ " + 23 digits + 22 ", " + " ]" = 71 characters.
    std::string oneLine = "[ 0";
    for (int i = 1; i < 23; ++i) oneLine += ", 0";
    EXPECT_EQ(written(intArray(23, 0)), oneLine + " ]\n");
    // 24 zeros: exactly 74 characters, so one per line.
    std::string expected = "[\n";
    // Each element gets one space of indent, and all but the last a comma.
    for (int i = 0; i < 24; ++i) expected += i < 23 ? " 0,\n" : " 0\n";
    EXPECT_EQ(written(intArray(24, 0)), expected + "]\n");

    struct Case { size_t length; bool oneLine; };
    // Two quotes and the four characters of "[ " and " ]" add 6, so 67 letters make 73 characters
    // and stay on the line, while 68 make 74 and break.
    for (const Case c : {Case{67, true}, Case{68, false}}) {
        const std::string s(c.length, 'x');
        JxVariant a;
        a.makeArray();
        a.append(JxVariant(s.c_str()));
        const std::string quoted = "\"" + s + "\"";
        EXPECT_EQ(written(a), c.oneLine ? "[ " + quoted + " ]\n" : "[\n " + quoted + "\n]\n")
            << c.length;
    }
}

TEST(JsonWrite, TopLevelScalarsAndEmptyContainers) {
    JxVariant emptyArray, emptyObject;
    emptyArray.makeArray();
    emptyObject.makeDictionary();
    JxVariant moved("x");
    JxVariant taker(std::move(moved));  // leaves a string variant without a string
    EXPECT_EQ(written(JxVariant()), "null\n");
    EXPECT_EQ(written(moved), "null\n");
    // A null pointer still makes a string variant, so it is written as an empty string, unlike the
    // moved-from one above, which becomes null.
    EXPECT_EQ(written(JxVariant(static_cast<const char*>(nullptr))), "\"\"\n");
    EXPECT_EQ(written(emptyArray), "[]\n");
    EXPECT_EQ(written(emptyObject), "{}\n");
    EXPECT_EQ(written(JxVariant(true)), "true\n");
}

// The expected text is without the final newline, which the loop adds.
struct NumberCase {
    JxVariant value;
    const char* text;
};

TEST(JsonWrite, Numbers) {
    const float inf = std::numeric_limits<float>::infinity();
    // For the reals, the six-digit form of 0.5 is 0.500000, cut to 0.50, and that of 1 is 1.00000,
    // cut to 1.0. Forms with an exponent keep their zeros, as in 1.00000e+10. Infinity and NaN
    // become null because JSON has no number for them.
    const NumberCase cases[] = {
        {JxVariant(static_cast<int8_t>(-5)), "-5"},
        {JxVariant(static_cast<uint8_t>(200)), "200"},
        {JxVariant(static_cast<int16_t>(-300)), "-300"},
        {JxVariant(static_cast<uint32_t>(4000000000u)), "4000000000"},
        // 64-bit integers are written whole, not as 0.
        {JxVariant(static_cast<uint64_t>(5000000000ull)), "5000000000"},
        {JxVariant(static_cast<int64_t>(-5000000000ll)), "-5000000000"},
        {JxVariant(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {JxVariant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        // Reals: 6 significant digits, trailing zeros cut to one.
        {JxVariant(1.0f), "1.0"},
        {JxVariant(0.5f), "0.50"},
        {JxVariant(0.1f), "0.10"},
        {JxVariant(-2.5f), "-2.50"},
        {JxVariant(0.0f), "0.0"},
        {JxVariant(100.0f), "100.0"},
        {JxVariant(1.0f / 3.0f), "0.333333"},
        {JxVariant(1234567.0f), "1.23457e+06"},
        {JxVariant(1e10f), "1.00000e+10"},
        {JxVariant(1e-5f), "1.00000e-05"},
        // Six integer digits would leave a bare point, which is no JSON.
        {JxVariant(100000.0f), "100000.0"},
        {JxVariant(-123456.0f), "-123456.0"},
        {JxVariant(inf), "null"},
        {JxVariant(-inf), "null"},
        {JxVariant(std::nanf("")), "null"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(written(c.value), std::string(c.text) + "\n") << serial_test::dump(c.value);
    }
}

TEST(JsonWrite, StringEscapes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001F\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
    };
    // Each string is used as both name and value, so the two must be escaped alike. Control
    // characters below 0x20 are escaped, with upper-case hex digits; the slash, 0x7f and UTF-8
    // bytes pass unchanged.
    for (const auto& c : cases) {
        JxVariant d;
        d.makeDictionary();
        d[c.in] = JxVariant(c.in);
        EXPECT_EQ(written(d), std::string("{\n ") + c.out + " : " + c.out + "\n}\n");
    }
}

TEST(JsonWrite, ValuesWithoutJsonFormAreLeftOutOrFailAtTheTop) {
    JxBuffer out;
    // Old content shows that a refused write still empties the buffer.
    out.append("stale", 5);
    EXPECT_FALSE(writeJson(bufferVariant(), out));
    EXPECT_EQ(out.length(), 0u);
    JxVariant opaque;
    // A null carrying a non-zero number has no JSON form, unlike the plain null, which is written
    // as null.
    opaque.setNull(7);
    EXPECT_FALSE(writeJson(opaque, out));
    EXPECT_EQ(out.length(), 0u);

    JxVariant a;
    a.makeArray();
    a.append(JxVariant(1));
    a.append(bufferVariant());
    a.append(opaque);
    a.append(JxVariant(2));
    // Dropped elements leave neither a null nor a stray comma, so the 2 moves from index 3 to
    // index 1.
    EXPECT_EQ(written(a), "[ 1, 2 ]\n");

    // A container whose members all drop out is empty, so it does not
    // force its parent onto several lines.
    JxVariant onlyBuffer;
    onlyBuffer.makeDictionary();
    onlyBuffer["x"] = bufferVariant();
    JxVariant holder;
    holder.makeArray();
    holder.append(onlyBuffer);
    EXPECT_EQ(written(holder), "[ {} ]\n");

    JxVariant d;
    d.makeDictionary();
    d["a"] = bufferVariant();
    d["b"] = JxVariant(1);
    // The name goes together with its value.
    EXPECT_EQ(written(d), "{\n \"b\" : 1\n}\n");
}

TEST(JsonWrite, NonStringKeysKeepOneMemberEach) {
    JxVariant d;
    d.makeDictionary();
    d[JxVariant(1)] = JxVariant("one");
    d[JxVariant(2)] = JxVariant("two");
    d[JxVariant(static_cast<uint32_t>(10))] = JxVariant("ten");
    // Names are sorted as text once the keys are converted, so "10" comes before "2" although 10
    // is the larger number.
    EXPECT_EQ(written(d), "{\n \"1\" : \"one\",\n \"10\" : \"ten\",\n \"2\" : \"two\"\n}\n");

    JxVariant e;
    e.makeDictionary();
    e[JxVariant(static_cast<int64_t>(-7))] = JxVariant(1);
    e[JxVariant(static_cast<uint64_t>(5000000000ull))] = JxVariant(2);
    e[JxVariant(1.5f)] = JxVariant(3);
    // A real key is named with six decimals, and the minus sign sorts before the digits.
    EXPECT_EQ(written(e), "{\n \"-7\" : 1,\n \"1.500000\" : 3,\n \"5000000000\" : 2\n}\n");

    // Keys whose names coincide: the later entry in key order wins.
    JxVariant f;
    f.makeDictionary();
    f[JxVariant(1.5f)] = JxVariant("first");
    // A different float from 1.5, so the dictionary holds two entries, but six decimals turn both
    // into "1.500000" and the object can keep just one.
    f[JxVariant(1.5000001f)] = JxVariant("second");
    EXPECT_EQ(written(f), "{\n \"1.500000\" : \"second\"\n}\n");
}

TEST(JsonWrite, LockedBufferIsRefused) {
    JxBuffer out;
    // The value itself could be written, so the lock alone causes the refusal.
    out.setLocked(true);
    EXPECT_FALSE(writeJson(JxVariant(1), out));
    EXPECT_EQ(out.length(), 0u);
}

TEST(JsonWrite, JsonValueMapping) {
    JxVariant d;
    d.makeDictionary();
    d[JxVariant(3)] = JxVariant(static_cast<uint64_t>(5000000000ull));
    d["list"].makeArray();
    d["list"].append(JxVariant(0.5f));
    d["list"].append(bufferVariant());
    d["list"].append(JxVariant());
    Json::Value v;
    ASSERT_TRUE(variantToJsonValue(d, v));
    EXPECT_EQ(v["3"].asUInt64(), 5000000000ull);
    // Two elements out of three: the buffer is dropped, while the null is a value and stays.
    ASSERT_EQ(v["list"].size(), 2u);
    EXPECT_EQ(v["list"][0].asDouble(), 0.5);
    EXPECT_TRUE(v["list"][1].isNull());
    JxVariant back;
    ASSERT_TRUE(variantFromJsonValue(v, back));
    // The integer key 3 became a name on the way out and returns as the string "3".
    EXPECT_EQ(serial_test::dump(back), "{\"3\"=u64:5000000000, \"list\"=[f:0.5, null]}");

    Json::Value none;
    EXPECT_FALSE(variantToJsonValue(bufferVariant(), none));
    // The result tells whether the value has a JSON form, so a plain null succeeds even though it
    // yields a null.
    EXPECT_TRUE(variantToJsonValue(JxVariant(), none));
}

}  // namespace
