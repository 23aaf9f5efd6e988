/*
 * Checks the core of JxStringEx: buffer growth, copying, construction, comparison, searching,
 * cutting and editing. Texts with accented letters run through the tests because positions and
 * lengths count characters, while byteLength and capacity count bytes. Several tests change one
 * string step by step, so a later expectation depends on the edits before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driverlib/JxStringEx.h"

using namespace jxdrv;

TEST(JxStringEx, EmptyStringHasNoBufferUntilRead)
{
    JxStringEx s;
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_STREQ(s.c_str(), "");
    // Reading through c_str() needs a real terminator, so the first buffer of 32 bytes is
    // allocated here.
    EXPECT_EQ(s.capacity(), 32u);
}

TEST(JxStringEx, BufferGrowthSteps)
{
    JxStringEx s;
    s.append(U'x');
    EXPECT_EQ(s.capacity(), 32u);

    JxStringEx big;
    char* p = big.getBuffer(1101);
    ASSERT_NE(p, nullptr);
    // One byte more than requested.
    EXPECT_EQ(big.capacity(), 1102u);
    std::memset(p, 'a', 1100);
    // Text written straight into the buffer must be closed with a NUL by the caller, because the
    // next check measures it.
    p[1100] = 0;
    EXPECT_EQ(big.byteLength(), 1100);
    big.append('b');
    // The buffer grows by 1025 bytes, more than one character needs, so the next appends need no
    // new allocation.
    EXPECT_EQ(big.capacity(), 2127u);
    EXPECT_EQ(big.length(), 1101u);
    EXPECT_EQ(big.charAt(1100), 'b');
}

TEST(JxStringEx, CopiesAreDeepAndOwnTextIsSafeToReuse)
{
    JxStringEx a("hello");
    JxStringEx b(a);
    b.setCharAt(0, U'j');
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(b.c_str(), "jello");

    const JxStringEx& same = a;   // through a reference, as self-assignment happens
    a = same;
    EXPECT_STREQ(a.c_str(), "hello");
    // The source lies inside the string's own buffer, so it must survive the overwrite.
    a.assign(a.c_str() + 2);
    EXPECT_STREQ(a.c_str(), "llo");
    for (int i = 0; i < 6; ++i)
        a.append(a.c_str());   // grows past its buffer while copying from it
    // Each round doubles the three characters, and 3 * 64 = 192 no longer fits the first 32 bytes.
    EXPECT_EQ(a.length(), 3u * 64u);
    EXPECT_EQ(a.indexOf("lol"), 1);
}

TEST(JxStringEx, ConstructionForms)
{
    EXPECT_STREQ(JxStringEx(u"caf\u00E9").c_str(), "caf\xC3\xA9");
    EXPECT_STREQ(JxStringEx('z', 3).c_str(), "zzz");
    EXPECT_STREQ(JxStringEx(U'\u00E9', 2).c_str(), "\xC3\xA9\xC3\xA9");

    JxStringEx s;
    // The limit counts characters, so 2 takes three bytes here. A limit beyond the end, as in the
    // next call, stops at the terminator.
    s.assignN("a\xC3\xA9" "bc", 2);
    EXPECT_STREQ(s.c_str(), "a\xC3\xA9");
    s.assignN(u"xyz", 10);
    EXPECT_STREQ(s.c_str(), "xyz");
    s.assignN(static_cast<const char*>(nullptr), 3);
    EXPECT_TRUE(s.isEmpty());
    s.fill(U'-', 4);
    EXPECT_STREQ(s.c_str(), "----");
    s.assign(U'\u20AC');
    EXPECT_EQ(s.byteLength(), 3);
    s.append(u"!");
    s.append(char16_t(u'?'));
    EXPECT_STREQ(s.c_str(), "\xE2\x82\xAC!?");

    // The caller owns the returned array and must hand it to freeConverted.
    char16_t* units = s.toUtf16();
    EXPECT_EQ(std::u16string(units), u"\u20AC!?");
    JxStringEx::freeConverted(units);
}

TEST(JxStringEx, Compare)
{
    // A count of 0 means no limit, and offset skips characters of the left string only. An offset
    // past the end compares as an empty string, so "xx" from 5 comes before "a".
    struct { const char* a; const char* b; uint32_t count, offset; int plain, noCase; } cases[] = {
        {"abc", "abd", 0, 0, -1, -1},
        {"abd", "abc", 0, 0, 1, 1},
        {"", "", 0, 0, 0, 0},
        {"", "a", 0, 0, -1, -1},
        {"a", "", 0, 0, 1, 1},
        {"ab", "abc", 0, 0, -1, -1},
        {"abc", "ab", 0, 0, 1, 1},
        {"abcX", "abcY", 3, 0, 0, 0},
        {"xxabc", "abc", 0, 2, 0, 0},
        {"xx", "a", 0, 5, -1, -1},
        {"ABC", "abc", 0, 0, -1, 0},
        {"\xC3\x84" "b", "\xC3\xA4" "B", 0, 0, -1, 0},          // A-umlaut folds
        {"\xE2\x84\xA6", "\xCF\x89", 0, 0, 1, 0},               // OHM SIGN folds to omega
        {"\xC4\xB0", "i", 0, 0, 1, 1},                          // 0x0130 has no folding
    };
    for (auto c : cases) {
        JxStringEx s(c.a);
        EXPECT_EQ(s.compare(c.b, c.count, c.offset), c.plain) << c.a << " / " << c.b;
        EXPECT_EQ(s.compareNoCase(c.b, c.count, c.offset), c.noCase) << c.a << " / " << c.b;
    }
    EXPECT_TRUE(JxStringEx("abc").equals("abc"));
    EXPECT_FALSE(JxStringEx("abc").equals("ab"));
}

TEST(JxStringEx, SearchCountsCharacters)
{
    // The twelve characters have e-acute at 3 and 11, "au" at 5 and the second "caf" at 8; byte
    // positions would be higher after the first accent.
    JxStringEx s("caf\xC3\xA9 au caf\xC3\xA9");   // "cafe au cafe" with e-acute
    EXPECT_EQ(s.indexOf(U'\u00E9'), 3);
    EXPECT_EQ(s.indexOf(U'\u00E9', 4), 11);
    EXPECT_EQ(s.indexOf('a'), 1);
    EXPECT_EQ(s.indexOf("caf"), 0);
    EXPECT_EQ(s.indexOf("caf", 1), 8);
    EXPECT_EQ(s.indexOf("caf", 12), -1);      // from past the end
    EXPECT_EQ(s.indexOf(""), -1);
    EXPECT_EQ(s.indexOf("\xC3\xA9" "x"), -1);
    EXPECT_EQ(s.indexOf("cafe", 9), -1);       // longer than the rest
    EXPECT_EQ(s.indexOfNoCase("CAF\xC3\x89"), 0);
    EXPECT_EQ(s.indexOfNoCase("AU"), 5);
    EXPECT_EQ(s.lastIndexOf("caf"), 8);
    // The second argument is the last position where a match may start, so the one at 8 is passed
    // over.
    EXPECT_EQ(s.lastIndexOf("caf", 7), 0);
    EXPECT_EQ(s.lastIndexOf(U'\u00E9'), 11);
    EXPECT_EQ(s.lastIndexOf('a', 8), 5);
    EXPECT_EQ(s.lastIndexOf('q'), -1);
    // The earliest position in the text wins, not the first character of the set: e-acute is at 3,
    // "u" at 6.
    EXPECT_EQ(s.indexOfAny("u\xC3\xA9"), 3);
    EXPECT_EQ(s.indexOfAny("xyz"), -1);
    EXPECT_EQ(JxStringEx().indexOf("a"), -1);
    EXPECT_EQ(JxStringEx("aaa").indexOf("aa", 1), 1);
}

TEST(JxStringEx, Substrings)
{
    JxStringEx s("h\xC3\xA9llo");
    EXPECT_TRUE(s.mid(10).isEmpty());
    // Counts larger than the text return all of it, and a start beyond the end returns an empty
    // string.
    EXPECT_STREQ(s.left(10).c_str(), "h\xC3\xA9llo");
    EXPECT_STREQ(s.left(2).c_str(), "h\xC3\xA9");
    EXPECT_STREQ(s.right(3).c_str(), "llo");
    EXPECT_STREQ(s.right(9).c_str(), "h\xC3\xA9llo");
    EXPECT_STREQ(s.mid(1, 2).c_str(), "\xC3\xA9l");
    EXPECT_STREQ(s.mid(3, 99).c_str(), "lo");
    // An explicit count of 0 means no characters, unlike in compare.
    EXPECT_TRUE(s.mid(2, 0).isEmpty());
}

TEST(JxStringEx, TruncationAndAbbreviation)
{
    JxStringEx s("abcdef");
    // True is returned only when something was removed, and the text already has six characters.
    EXPECT_FALSE(s.truncate(6));
    EXPECT_TRUE(s.truncate(4));
    EXPECT_STREQ(s.c_str(), "abcd");

    JxStringEx path("a.b.c");
    // Returns the new length, or -1 if the character is absent. The flag tells whether the found
    // character stays: false leaves "a.b", true leaves "a.".
    EXPECT_EQ(path.truncateAtLast('.', false), 3);
    EXPECT_STREQ(path.c_str(), "a.b");
    EXPECT_EQ(path.truncateAtFirst('.', true), 2);
    EXPECT_STREQ(path.c_str(), "a.");
    EXPECT_EQ(path.truncateAtFirst('.', true), 2);   // nothing left to cut
    EXPECT_EQ(path.truncateAtFirst('x', true), -1);

    JxStringEx letters("abcdefghij");
    // The limit includes the three dots, so five letters remain. A limit of 3 would leave room for
    // no letters and is refused below.
    EXPECT_TRUE(letters.abbreviate(8));
    EXPECT_STREQ(letters.c_str(), "abcde...");
    JxStringEx shortText("abc");
    EXPECT_FALSE(shortText.abbreviate(8));
    EXPECT_FALSE(letters.abbreviate(3));
    EXPECT_STREQ(shortText.c_str(), "abc");
}

TEST(JxStringEx, TrimReplaceAndCharEdits)
{
    JxStringEx s(" \t\r\nmiddle \n");
    // The trim functions return the length that is left.
    EXPECT_EQ(s.trim(), 6u);
    EXPECT_STREQ(s.c_str(), "middle");
    JxStringEx blank(" \t ");
    EXPECT_EQ(blank.trim(), 0u);

    JxStringEx t("--x-y--");
    EXPECT_EQ(t.trimLeft("-"), 5u);
    // Only the ends are trimmed; the dash between x and y stays.
    EXPECT_EQ(t.trimRight("-"), 3u);
    EXPECT_STREQ(t.c_str(), "x-y");

    JxStringEx r("a,b;c");
    EXPECT_TRUE(r.replaceAny(",;", U'\u00E9'));
    EXPECT_STREQ(r.c_str(), "a\xC3\xA9" "b\xC3\xA9" "c");
    // A replacement of 0 removes the matched characters.
    EXPECT_TRUE(r.replaceAny("\xC3\xA9", 0));
    EXPECT_STREQ(r.c_str(), "abc");
    EXPECT_FALSE(r.replaceAny("xyz", U'-'));

    JxStringEx c("abc");
    EXPECT_TRUE(c.setCharAt(1, U'X'));
    EXPECT_STREQ(c.c_str(), "aXc");
    EXPECT_TRUE(c.setCharAt(1, U'\u20AC'));              // a longer encoding rebuilds
    EXPECT_STREQ(c.c_str(), "a\xE2\x82\xAC" "c");
    EXPECT_EQ(c.length(), 3u);
    // Storing 0 ends the string at that position, so the "c" after it is lost as well.
    EXPECT_TRUE(c.setCharAt(1, 0));
    EXPECT_STREQ(c.c_str(), "a");
    EXPECT_FALSE(c.setCharAt(5, U'x'));
    EXPECT_EQ(c.charAt(9), 0);
}

TEST(JxStringEx, LineEndConversion)
{
    // Kinds 0, 1 and 2 write CR, LF and CRLF, and 3 removes line ends. A CRLF in the input counts
    // as one end and not two.
    struct { int kind; const char* out; } cases[] = {
        {0, "a\rb\rc\rd"}, {1, "a\nb\nc\nd"}, {2, "a\r\nb\r\nc\r\nd"}, {3, "abcd"},
    };
    for (auto c : cases) {
        JxStringEx s("a\r\nb\nc\rd");
        s.convertLineEnds(c.kind);
        EXPECT_STREQ(s.c_str(), c.out) << c.kind;
    }
}

TEST(JxStringEx, ToLowerUsesTheFoldingTable)
{
    JxStringEx s("AbZ \xC4\xB0 \xE2\x84\xAA \xC3\x84 \xC5\xB8");
    // The Kelvin sign folds to a plain "k", while 0x0130 has no folding and stays. The next check
    // shows that toLower returns a new string and leaves s unchanged.
    EXPECT_STREQ(s.toLower().c_str(), "abz \xC4\xB0 k \xC3\xA4 \xC3\xBF");
    EXPECT_STREQ(s.c_str(), "AbZ \xC4\xB0 \xE2\x84\xAA \xC3\x84 \xC5\xB8");
}
