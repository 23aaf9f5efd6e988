/*
 * Checks how JxStringEx turns text into numbers and back, formats it, and converts it to escapes,
 * Pascal strings and code pages. Where an independent answer exists, the expected text comes from
 * Python through pyref::eval; elsewhere it is written out by hand. The Python cases need a working
 * python3, since a failed run returns a marker text that matches none of the results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PythonRef.h"
#include "driverlib/JxStringEx.h"

using namespace jxdrv;

TEST(JxStringExNumbers, IntegerAndFloatParsing)
{
    // Parsing stops at the first character that does not fit, and a leading zero does not mean
    // octal. Values out of range are clamped, but "-5" read as unsigned wraps to 0xFFFFFFFB.
    struct { const char* text; int32_t i; uint32_t u; } cases[] = {
        {"0x1F", 31, 31}, {"0X1f", 31, 31}, {"010", 10, 10}, {"", 0, 0}, {"-5", -5, 0xFFFFFFFB},
        {"42abc", 42, 42}, {"abc", 0, 0}, {"  7", 7, 7}, {"0xFFFFFFFF", INT32_MAX, 0xFFFFFFFF},
        {"99999999999", INT32_MAX, 0xFFFFFFFF}, {"-99999999999", INT32_MIN, 0xFFFFFFFF},
    };
    for (auto c : cases) {
        JxStringEx s(c.text);
        EXPECT_EQ(s.toInt(), c.i) << c.text;
        EXPECT_EQ(s.toUInt(), c.u) << c.text;
    }
    EXPECT_FLOAT_EQ(JxStringEx("2.5kHz").toFloat(), 2.5f);
    EXPECT_FLOAT_EQ(JxStringEx("-1e3").toFloat(), -1000.0f);
    EXPECT_EQ(JxStringEx("").toFloat(), 0.0f);
    EXPECT_EQ(JxStringEx("x1").toFloat(), 0.0f);
}

TEST(JxStringExNumbers, BooleanTextsAreExact)
{
    for (const char* yes : {"True", "Yes", "Y", "T", "1"})
        EXPECT_TRUE(JxStringEx(yes).toBool()) << yes;
    // Case matters and so does a trailing space: "1" is true, while "true" and "1 " are not.
    for (const char* no : {"true", "TRUE", "yes", "y", "False", "No", "N", "F", "0", "", "1 "})
        EXPECT_FALSE(JxStringEx(no).toBool()) << no;
}

TEST(JxStringExNumbers, ParseHex)
{
    // Unlike toInt, the whole text must be valid, so "g1" and "fhf" give 0. The prefixes "#", "0x"
    // and "x" and a closing "h" are accepted, and nine digits are one too many.
    struct { const char* text; uint32_t v; } cases[] = {
        {"ff", 255}, {"#ff", 255}, {"0xff", 255}, {"0XFF", 255}, {"ffh", 255}, {"FFH", 255},
        {"g1", 0}, {"123456789", 0}, {"12345678", 0x12345678}, {"", 0}, {"#9a", 0x9A},
        {"xa", 10}, {"f h", 0}, {"fhf", 0}, {"0x", 0}, {"-1", 0}, {"DEADBEEF", 0xDEADBEEF},
    };
    for (auto c : cases)
        EXPECT_EQ(JxStringEx(c.text).parseHex(), c.v) << c.text;
}

TEST(JxStringExNumbers, AppendNumbersAndHex)
{
    JxStringEx s;
    // The casts choose the overload under test; the two bool calls print 1 and 0 and so form the
    // "10" in the result.
    s.appendNumber(int32_t(-12));
    s.append(' ');
    s.appendNumber(uint32_t(4000000000u));
    s.append(' ');
    s.appendNumber(int16_t(-3));
    s.append(' ');
    s.appendNumber(uint16_t(65535));
    s.append(' ');
    s.appendNumber(true);
    s.appendNumber(false);
    s.append(' ');
    s.appendNumber(1.5f);
    EXPECT_STREQ(s.c_str(), "-12 4000000000 -3 65535 10 1.500000");

    JxStringEx h;
    // The second argument is the number of digits, taken from the low end: "2", "12", "EF12" and
    // "ABCDEF12" are joined in the result.
    h.appendHex(0xABCDEF12, 1);
    h.appendHex(0xABCDEF12, 2);
    h.appendHex(0xABCDEF12, 4);
    h.appendHex(0xABCDEF12, 8);
    EXPECT_STREQ(h.c_str(), "212EF12ABCDEF12");

    JxStringEx f;
    f.appendNumber(3.0e38f);   // "%f" of this needs 46 characters: all of them fit
    // 39 digits before the point, the point itself and six decimals make 46.
    EXPECT_EQ(f.byteLength(), 46);
}

TEST(JxStringExFormat, FormatsAndCutsLongOutputAtACharacterBoundary)
{
    JxStringEx s("old");
    s.format("%s-%d-%04x", "id", -7, 0xbeef);
    EXPECT_STREQ(s.c_str(), "id--7-beef");

    // Arguments may be this string's own text.
    s.format("<%s>", s.c_str());
    EXPECT_STREQ(s.c_str(), "<id--7-beef>");

    // Format "%s" (2 bytes) may produce at most 1025 bytes; 2-byte characters
    // must not be split at the cut.
    std::string longArg = "a";
    for (int i = 0; i < 700; ++i)
        longArg += "\xC3\xA9";
    s.format("%s", longArg.c_str());
    // One byte for "a" and 512 characters of two bytes make exactly 1025, so the cut falls between
    // characters and leaves 513 of them.
    EXPECT_EQ(s.byteLength(), 1025);
    EXPECT_EQ(s.length(), 513u);

    std::string cut = "ab";
    for (int i = 0; i < 700; ++i)
        cut += "\xC3\xA9";
    s.format("%s", cut.c_str());
    // Two bytes and 511 whole characters make 1024.
    EXPECT_EQ(s.byteLength(), 1024);   // the half character at byte 1025 is dropped
    EXPECT_EQ(s.charAt(s.length() - 1), 0xE9);
}

TEST(JxStringExFormat, WideAndWithFormatting)
{
    JxStringEx s;
    s.formatWide(L"%ls=%d", L"caf\u00E9", 5);
    EXPECT_STREQ(s.c_str(), "caf\xC3\xA9=5");

    // Only %s and %% are acted on here; the %d stays as plain text because there is no argument
    // for it.
    s.formatWith(JxStringEx("[%s] 100%% %d"), JxStringEx("\xC3\xA9t\xC3\xA9"));
    EXPECT_STREQ(s.c_str(), "[\xC3\xA9t\xC3\xA9] 100% %d");
}

TEST(JxStringExEscapes, Base64MatchesPython)
{
    // Each character's low 8 bits are the input bytes, so the reference encodes latin-1.
    const char* cases[] = {"", "M", "Ma", "Man", "Many hands make light work.",
                           "\xC3\xA9t\xC3\xA9 \xC3\xBF\x01", "~~~??x>>>"};
    for (const char* text : cases) {
        std::string want = pyref::eval("import base64", text,
                                       "base64.b64encode(s.encode('latin-1')).decode()");
        EXPECT_STREQ(JxStringEx(text).toBase64().c_str(), want.c_str()) << text;
    }
    EXPECT_STREQ(JxStringEx("M").toBase64().c_str(), "TQ==");
    EXPECT_STREQ(JxStringEx(u"\u0141").toBase64().c_str(), "QQ==");   // 0x141 cut to 0x41
}

TEST(JxStringExEscapes, PercentCodeRoundTrip)
{
    JxStringEx s("50% of a b");
    // The percent sign is escaped even though the set holds only a space, or decoding could not
    // restore the text. Escapes are written with four hex digits.
    s.percentCode(true, " ");
    EXPECT_STREQ(s.c_str(), "50%0025%0020of%0020a%0020b");
    s.percentCode(false, nullptr);
    EXPECT_STREQ(s.c_str(), "50% of a b");

    JxStringEx wide("x\xE2\x82\xAC" "y");
    wide.percentCode(true, "\xE2\x82\xAC");
    EXPECT_STREQ(wide.c_str(), "x%20acy");
    wide.percentCode(false, nullptr);
    EXPECT_STREQ(wide.c_str(), "x\xE2\x82\xAC" "y");

    JxStringEx noSet("a%b");
    // The decoder accepts fewer than four digits, so "%b" becomes the single character 0x0B.
    noSet.percentCode(true, nullptr);   // no set: decodes
    EXPECT_STREQ(noSet.c_str(), "a\x0B");
}

TEST(JxStringExEscapes, PercentDecodeAgreesWithUrllibOnTwoDigitEscapes)
{
    // Where an escape is two digits followed by a non-digit, the four-digit
    // decoder and urllib agree.
    const char* cases[] = {"a%20!", "%3C%3E%21", "100%", "%zz", "%7e%", "x%2F/y%41!"};
    for (const char* text : cases) {
        std::string want = pyref::eval("import urllib.parse", text, "urllib.parse.unquote(s)");
        JxStringEx s(text);
        s.percentCode(false, nullptr);
        EXPECT_STREQ(s.c_str(), want.c_str()) << text;
    }
}

TEST(JxStringExEscapes, XmlEscapeMatchesSaxutilsWithTheExtraEntities)
{
    // A Python dictionary for the extra replacements; escape itself already handles the ampersand
    // and the angle brackets.
    const char* entities =
        "{'\"': '&quot;', \"'\": '&apos;', '-': '&#x2D;', '\\t': '&#x09;', '\\n': '&#x0A;', "
        "'\\r': '&#x0D;'}";
    const char* cases[] = {"plain", "a<b>&c", "\"quoted\" 'single'", "x-y", "tab\there\r\n",
                           "caf\xC3\xA9 \xE2\x82\xAC"};
    for (const char* text : cases) {
        std::string want = pyref::eval("from xml.sax.saxutils import escape", text,
                                       std::string("escape(s, ") + entities + ")");
        EXPECT_STREQ(JxStringEx(text).xmlEscape().c_str(), want.c_str()) << text;
    }
    // Other control characters are dropped, whereas tab, line feed and carriage return become
    // numeric references.
    EXPECT_STREQ(JxStringEx("a\x07" "b\x1F").xmlEscape().c_str(), "ab");
    // A character beyond 16 bits keeps its bytes rather than becoming a surrogate.
    EXPECT_STREQ(JxStringEx("<\xF0\xA2\xB8\xBD>").xmlEscape().c_str(), "&lt;\xF0\xA2\xB8\xBD&gt;");
}

TEST(JxStringExEscapes, PascalStrings)
{
    // One length byte and up to 255 characters; back needs the same size for 255 characters and a
    // NUL.
    uint8_t p[256];
    char back[256];
    EXPECT_TRUE(toPascalString("abc", p));
    EXPECT_EQ(p[0], 3);
    fromPascalString(p, back);
    EXPECT_STREQ(back, "abc");

    std::string longText(300, 'q');
    // False reports that the text was cut, yet the first 255 characters are still stored.
    EXPECT_FALSE(JxStringEx(longText.c_str()).toPascal(p));
    EXPECT_EQ(p[0], 255);
    fromPascalString(p, back);
    EXPECT_EQ(std::string(back), std::string(255, 'q'));

    EXPECT_TRUE(toPascalString(nullptr, p));
    EXPECT_EQ(p[0], 0);
}

TEST(JxStringExCodePages, ConvertsThroughUtf16)
{
    // Byte 0x80 is the euro sign in code page 1252, so it must become U+20AC and not U+0080.
    JxStringEx euro("\x80 \xE9", 1252);
    EXPECT_STREQ(euro.c_str(), "\xE2\x82\xAC \xC3\xA9");
    char* back = euro.toCodePage(1252);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "\x80 \xE9");
    // The converted buffer belongs to the caller and is released through freeConverted.
    JxStringEx::freeConverted(back);

    char* latin = JxStringEx("\xE2\x82\xAC\xC3\xA9").toCodePage(28591);   // no euro in Latin-1
    ASSERT_NE(latin, nullptr);
    EXPECT_STREQ(latin, "?\xE9");
    JxStringEx::freeConverted(latin);

    EXPECT_STREQ(JxStringEx("caf\xC3\xA9", 65001).c_str(), "caf\xC3\xA9");
    // An unknown code page leaves the string empty when constructing and returns nullptr when
    // converting back.
    EXPECT_TRUE(JxStringEx("abc", 4242424).isEmpty());
    EXPECT_EQ(JxStringEx("abc").toCodePage(4242424), nullptr);
    EXPECT_TRUE(JxStringEx(static_cast<const char*>(nullptr), 1252).isEmpty());
}
