/*
 * Checks the UTF-8 walkers and converters, a few character helpers and the case-folding table.
 * Text is written as escaped bytes, so pointer results can be compared with offsets counted by
 * hand. The malformed and undersized cases matter as much as the ordinary ones: they fix where a
 * walker stops at a bad lead byte or early NUL, and how much a converter may write.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driverlib/CaseFolding.h"
#include "driverlib/Utf8.h"

using namespace jxdrv;

TEST(Utf8, SequenceLengthsByLeadByte)
{
    // Continuation bytes and 0xFE/0xFF give 0, while the old five- and six-byte leads are still
    // measured.
    struct { unsigned char lead; int len; } cases[] = {
        {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC3, 2}, {0xE2, 3},
        {0xF0, 4}, {0xF8, 5}, {0xFC, 6}, {0xFE, 0}, {0xFF, 0},
    };
    for (auto c : cases) {
        // Only the lead byte is present, so the length must come from it alone, without looking at
        // continuation bytes. The cast is needed because braces refuse the narrowing.
        char b[2] = {char(c.lead), 0};
        EXPECT_EQ(utf8SequenceLength(b), c.len) << std::hex << int(c.lead);
    }
    EXPECT_EQ(utf8SequenceLength(nullptr), 0);
}

TEST(Utf8, DecodeEncodeAndTruncationTo16Bits)
{
    struct { const char* text; uint16_t cp; int len; } cases[] = {
        {"A", 0x41, 1}, {"\xC3\xA9", 0xE9, 2}, {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0xF600, 4},   // U+1F600 kept as its low 16 bits
        {"\x80", 0, 0},
    };
    for (auto c : cases) {
        // Starting at -1 proves that the decoder writes the length even when it is 0, as for the
        // stray 0x80.
        int len = -1;
        EXPECT_EQ(utf8DecodeChar(c.text, &len), c.cp) << c.text;
        EXPECT_EQ(len, c.len) << c.text;
        // The four-byte row cannot make the round trip: its truncated value 0xF600 would encode as
        // three different bytes.
        if (c.len >= 1 && c.len <= 3) {
            char out[4] = {};
            char* end = utf8EncodeChar(c.cp, out);
            EXPECT_EQ(std::string(out, end), std::string(c.text));
            EXPECT_EQ(utf8EncodedLength(c.cp), c.len);
        }
    }
    int len = 0;
    EXPECT_EQ(utf8DecodeCharFolded("\xE2\x84\xAA", &len), 0x6B);   // KELVIN SIGN
    EXPECT_EQ(utf8DecodeCharFolded("Q", &len), 'q');
}

TEST(Utf8, TruncatedSequenceNeverReadsPastTheNul)
{
    // A lead byte promising three bytes right before the end of a heap block:
    // the walkers must stop at the NUL (ASan reports any read past it).
    char* text = new char[2]{'\xE2', 0};
    int len = 0;
    utf8DecodeChar(text, &len);
    // The length reported is the one byte really there, not the three promised, so advancing by it
    // lands on the NUL.
    EXPECT_EQ(len, 1);
    EXPECT_EQ(utf8NextChar(text), text + 1);
    EXPECT_EQ(utf8CharCount(text), 1u);
    // An index equal to the character count yields the terminator; one further yields null.
    EXPECT_EQ(utf8CharAt(text, 1), text + 1);
    EXPECT_EQ(utf8CharAt(text, 2), nullptr);
    delete[] text;
}

TEST(Utf8, CountsPreviousCharAndCharAt)
{
    // The literal is split because 'b' is a hex digit and would otherwise join the \xAC escape.
    // Characters start at offsets 0, 1, 3 and 6, with the NUL at 7.
    const char* t = "a\xC3\xA9\xE2\x82\xAC" "b";   // a, e-acute, euro, b
    EXPECT_EQ(utf8CharCount(t), 4u);
    EXPECT_EQ(utf8CharAt(t, 2), t + 3);
    EXPECT_EQ(utf8CharAt(t, 4), t + 7);
    EXPECT_EQ(utf8CharAt(t, 5), nullptr);
    EXPECT_EQ(utf8PreviousChar(t + 6, t), t + 3);
    EXPECT_EQ(utf8PreviousChar(t + 5, t), nullptr);   // inside the euro sign
    EXPECT_EQ(utf8PreviousChar(t, t), nullptr);
    EXPECT_EQ(utf8CharCount("ab\xFF" "cd"), 2u);       // stops at the invalid lead byte
    EXPECT_EQ(utf8CharCount(nullptr), 0u);
}

TEST(Utf8, Utf16ConversionsRespectTheirOutputSize)
{
    const char16_t text[] = u"a\u00E9\u20AC";
    EXPECT_EQ(utf8LengthOfUtf16(text), 6u);
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The size includes the NUL: 1 + 2 bytes plus the NUL fill all 4, and characters are never
    // split. The 'x' at out[4] shows that nothing is written beyond them.
    EXPECT_EQ(utf16ToUtf8(4, text, out), 3u);   // the euro sign and the NUL do not fit
    EXPECT_STREQ(out, "a\xC3\xA9");
    EXPECT_EQ(out[4], 'x');
    EXPECT_EQ(utf16ToUtf8(0, text, out), 0u);

    char16_t units[3];
    units[2] = 0x5555;
    // Two units hold one character and the terminator; 0x5555 guards the unit after them.
    EXPECT_EQ(utf8ToUtf16(units, "a\xC3\xA9\xE2\x82\xAC", 2), 1u);
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(units[1], 0);
    EXPECT_EQ(units[2], 0x5555);
}

TEST(Utf8, SmallHelpers)
{
    EXPECT_TRUE(isDigitChar('7'));
    EXPECT_FALSE(isDigitChar('a'));
    EXPECT_TRUE(isLineEndChar(0) && isLineEndChar('\n') && isLineEndChar('\r'));
    EXPECT_FALSE(isLineEndChar(' '));
    EXPECT_TRUE(isSpaceChar('\t') && isSpaceChar('\v') && isSpaceChar(' '));
    EXPECT_FALSE(isSpaceChar(0x0E));
    // The count excludes the NUL, so the destination needs one byte more than the count.
    char dst[4];
    copyBytesN(dst, "abcdef", 3);
    EXPECT_STREQ(dst, "abc");
    copyBytesN(dst, "a", 3);
    EXPECT_STREQ(dst, "a");
    EXPECT_EQ(safeStrlen(nullptr), 0u);
}

TEST(CaseFolding, TableIsSortedWithTheUnicode51Entries)
{
    // The size leaves out a closing zero entry, which is why index 967 may still be read.
    ASSERT_EQ(caseFoldingTableSize, 967);
    EXPECT_EQ(caseFoldingTable[967].upper, 0);
    EXPECT_EQ(caseFoldingTable[0].upper, 0x41);
    EXPECT_EQ(caseFoldingTable[966].upper, 0xFF3A);
    // Strictly ascending order also rules out duplicate keys.
    for (int i = 1; i < caseFoldingTableSize; ++i)
        ASSERT_LT(caseFoldingTable[i - 1].upper, caseFoldingTable[i].upper) << i;
    // Rows with equal values check that a code point without a folding comes back unchanged.
    struct { uint16_t in, out; } cases[] = {
        {0x00B5, 0x03BC}, {0x0178, 0x00FF}, {0x017F, 0x0073}, {0x01C5, 0x01C6},
        {0x03C2, 0x03C3}, {0x2126, 0x03C9}, {0x212A, 0x006B}, {0xFF21, 0xFF41},
        {0x0130, 0x0130}, {0x1E9E, 0x1E9E}, {0x0524, 0x0524}, {0x037F, 0x037F},
        {'a', 'a'}, {'Z', 'z'},
    };
    for (auto c : cases)
        EXPECT_EQ(foldCodePoint(c.in), c.out) << std::hex << c.in;
}
