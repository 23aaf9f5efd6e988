// compare() skips equal one-byte characters without decoding them; these
// tests hold it to the character-wise rules wherever the bytes are unusual:
// bytes that begin no sequence (read as the end), sequences cut short,
// different encodings of one character, and characters beyond the BMP.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

namespace {

JxString fromBytes(const std::string& bytes) {
    JxString s;
    EXPECT_TRUE(s.assignBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
    return s;
}

// The rules one character at a time, as written out before any shortcut.
int referenceCompare(const JxString& a, const JxString& b, int32_t maxChars, int32_t startIndex,
                     bool ignoreCase) {
    if (a.isEmpty() && b.isEmpty()) return 0;
    if (a.isEmpty()) return -1;
    if (b.isEmpty()) return 1;
    const char* p = utf8CharAt(a.cString(), static_cast<uint32_t>(startIndex));
    if (!p) p = "";
    const char* q = b.cString();
    for (int32_t i = 0; maxChars == 0 || i < maxChars; ++i) {
        uint32_t na, nb;
        const JxChar ca = ignoreCase ? utf8DecodeCharFolded(p, &na) : utf8DecodeChar(p, &na);
        const JxChar cb = ignoreCase ? utf8DecodeCharFolded(q, &nb) : utf8DecodeChar(q, &nb);
        if (ca == 0) return cb == 0 ? 0 : -1;
        if (cb == 0) return 1;
        if (ca != cb) return ca < cb ? -1 : 1;
        p += na;
        q += nb;
    }
    return 0;
}

// Characters counted one decode at a time, up to the NUL or a byte that
// begins no complete sequence.
uint32_t referenceCount(const char* text) {
    uint32_t count = 0;
    uint32_t n = 0;
    while (*text && (utf8DecodeChar(text, &n), n != 0)) {
        text += n;
        ++count;
    }
    return count;
}

// Pieces the random texts are made of: plain and case-paired letters, valid
// sequences of every length (5 and 6 bytes included), overlong forms of 'A'
// and of NUL, a surrogate, bytes that begin no sequence, and cut sequences.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> p = {
        "a", "b", "A", "B", "z", "0", "~", "\x7F",
        "\xC3\xA9", "\xC3\x89", "\xC3\xA8",             // é É è
        "\xCE\xA3", "\xCF\x82", "\xCF\x83",             // Σ ς σ
        "\xE2\x82\xAC", "\xEF\xBF\xBF",                 // € U+FFFF
        "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80",         // U+10000 U+1F600
        "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80",
        "\xC1\x81", "\xE0\x81\x81", "\xC0\x80",         // overlong 'A', 'A', NUL
        "\xED\xA0\x80",                                 // lone surrogate
        "\x80", "\xBF", "\xFE", "\xFF",                 // begin no sequence
        "\xE2\x82", "\xF0\x9F\x98", "\xC3",             // cut short
        std::string(1, '\0'),                           // ends the text
    };
    return p;
}

std::string randomText(std::mt19937& rng, size_t maxPieces) {
    std::uniform_int_distribution<size_t> count(0, maxPieces);
    std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
    std::string s;
    for (size_t n = count(rng); n > 0; --n) s += pieces()[pick(rng)];
    return s;
}

// A text that shares a prefix with base, so comparisons run past equal bytes
// before they part: one piece replaced, the text cut, or more appended.
std::string relatedText(std::mt19937& rng, const std::string& base) {
    std::uniform_int_distribution<size_t> at(0, base.size());
    std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
    std::string s = base.substr(0, at(rng));
    switch (rng() % 3) {
    case 0: s += pieces()[pick(rng)] + base.substr(std::min(base.size(), s.size() + 1)); break;
    case 1: break;
    default: s += randomText(rng, 3); break;
    }
    return s;
}

}  // namespace

TEST(JxStringCompare, UnusualBytes) {
    struct Case {
        std::string a, b;
        int32_t maxChars;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {"param10", "param9", 0, false, -1},
        {"ab\xC1\x81", "abA", 0, false, 0},              // overlong 'A' is 'A'
        {"ab\xC1\x81" "c", "abAd", 0, false, -1},        // ...and the walk goes on after it
        {"ab\xC0\x80" "x", "ab", 0, false, 0},           // overlong NUL ends the text
        {"ab\x80" "x", "ab\xFF" "y", 0, false, 0},       // both end at a byte that begins nothing
        {"ab\x80", "abc", 0, false, -1},
        {"ab\xE2\x82" "c", "ab", 0, false, 0},           // cut sequence reads as the end
        {"ab\xE2\x82\xAC", "ab\xE2\x82\xAD", 0, false, -1},
        {"ab\xF0\x9F\x98\x80", "ab\xEF\xBF\xBF", 0, false, 1},  // beyond the BMP sorts after U+FFFF
        {"ab\xF8\x88\x80\x80\x80", "ab\xF4\x8F\xBF\xBF", 0, false, 1},  // 5-byte value past U+10FFFF
        {"ab\xC3\xA9", "AB\xC3\x89", 0, true, 0},
        {"ab\xC3\xA9", "ab\xC3\x89", 0, false, 1},
        {"abcX", "abcY", 3, false, 0},                   // the limit falls inside the equal run
        {"abcX", "abcY", 4, false, -1},
        {"\x80", "\xFF", 0, false, 0},                   // not empty, yet both end at once
        {"", "\x80", 0, false, -1},                      // empty only by bytes, not by decoding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        const JxString a = fromBytes(c.a), b = fromBytes(c.b);
        EXPECT_EQ(a.compare(b, c.maxChars, 0, c.ignoreCase), c.expected);
        EXPECT_EQ(referenceCompare(a, b, c.maxChars, 0, c.ignoreCase), c.expected);
    }
}

// Random texts against the character-wise rules, in every mode compare
// offers, and through the variant compare dictionaries order their keys by.
TEST(JxStringCompare, MatchesCharacterWiseRules) {
    std::mt19937 rng(20261212);
    const int32_t limits[] = {0, 1, 2, 3, 5, -1};
    const int32_t starts[] = {0, 1, 3, 40};
    for (int round = 0; round < 4000; ++round) {
        const std::string bytesA = randomText(rng, 8);
        const std::string bytesB = round % 4 == 0 ? randomText(rng, 8) : relatedText(rng, bytesA);
        const JxString a = fromBytes(bytesA), b = fromBytes(bytesB);
        SCOPED_TRACE(::testing::PrintToString(bytesA) + " / " + ::testing::PrintToString(bytesB));
        for (bool ignoreCase : {false, true}) {
            for (int32_t maxChars : limits) {
                for (int32_t start : starts) {
                    ASSERT_EQ(a.compare(b, maxChars, start, ignoreCase),
                              referenceCompare(a, b, maxChars, start, ignoreCase))
                        << "maxChars " << maxChars << " start " << start << " fold " << ignoreCase;
                }
                ASSERT_EQ(b.compare(a, maxChars, 0, ignoreCase),
                          referenceCompare(b, a, maxChars, 0, ignoreCase));
            }
        }
        ASSERT_EQ(JxVariant(a).compare(JxVariant(b)), referenceCompare(a, b, 0, 0, false));
        ASSERT_EQ(a.length(), referenceCount(a.cString()));
    }
}

TEST(JxStringCompare, BytesPastTheEndDecideNothing) {
    // A truncated text keeps its old bytes past the new NUL; texts whose
    // words are read whole must still part at their own ends.
    struct Case {
        const char* before;
        uint32_t keep;
        const char* other;
        int expected;
    } cases[] = {
        {"abcdefg", 3, "abc", 0},
        {"abcdefg", 3, "abd", -1},
        {"abcdefg", 3, "abcd", -1},
        {"abcdefg", 0, "", 0},
        {"abcdefg", 0, "a", -1},
        {"abcdefghijkl", 7, "abcdefg", 0},
        {"abcdefghijkl", 7, "abcdefgh", -1},
        {"zzzzzzz", 2, "zz\xC3\xA9", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " kept " + std::to_string(c.keep) + " vs " + c.other);
        JxString cut(c.before);
        cut.truncate(c.keep);
        const JxString other(c.other);
        EXPECT_EQ(cut.compare(other), c.expected);
        EXPECT_EQ(other.compare(cut), -c.expected);
        EXPECT_EQ(cut.compare(other), referenceCompare(cut, other, 0, 0, false));
    }
}
