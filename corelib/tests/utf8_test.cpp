#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/text/JxString.h"
#include "testsupport/Command.h"

namespace {

std::string encode(JxChar c) {
    char bytes[8] = {};
    char* end = utf8EncodeChar(c, bytes);
    return std::string(bytes, end);
}

} // namespace

TEST(Utf8, EncodesKnownBytes) {
    struct Case {
        JxChar c;
        const char* bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xED\xA0\x80"},     // a lone surrogate keeps its own 3 bytes
        {0x110000, "\xEF\xBF\xBD"},   // beyond Unicode: U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(encode(c.c), c.bytes);
        EXPECT_EQ(utf8EncodedLength(c.c), std::strlen(c.bytes));
    }
    EXPECT_EQ(utf8EncodeChar('A', nullptr), nullptr);
}

// Every code point, surrogates included, survives encode and decode whole
// (nothing is cut to 16 bits), and the lead byte announces the right length.
TEST(Utf8, EveryCodePointRoundTrips) {
    for (JxChar c = 1; c <= 0x10FFFF; ++c) {
        char bytes[8] = {};
        const uint32_t written = static_cast<uint32_t>(utf8EncodeChar(c, bytes) - bytes);
        uint32_t length = 0;
        const JxChar back = utf8DecodeChar(bytes, &length);
        if (back != c || length != written || utf8SequenceLength(bytes) != written ||
            utf8EncodedLength(c) != written) {
            FAIL() << "code point " << std::hex << c << " decoded as " << back;
        }
    }
}

// The same through UTF-16: characters beyond the BMP become surrogate pairs
// and come back as one character.
TEST(Utf8, EveryCodePointRoundTripsThroughUtf16) {
    for (JxChar c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // lone surrogates: see below
        char bytes[8] = {};
        utf8EncodeChar(c, bytes);
        uint16_t wide[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
        const uint32_t units = utf8ToUtf16(bytes, wide, 4);
        char again[8] = {};
        const uint32_t n = utf16ToUtf8(wide, again, sizeof again);
        if (units != (c > 0xFFFF ? 2u : 1u) || n != std::strlen(bytes) ||
            std::strcmp(bytes, again) != 0 || utf8LengthOfUtf16(wide) != n) {
            FAIL() << "code point " << std::hex << c;
        }
    }
}

TEST(Utf8, SurrogatesInUtf16) {
    // A pair is one 4-byte character; lone halves are 3 bytes each, and
    // their order is kept.
    const uint16_t pair[] = {'a', 0xD83D, 0xDE00, 'b', 0};
    const uint16_t lone[] = {0xDE00, 0xD83D, 'x', 0xD83D, 0};
    char out[32];
    EXPECT_EQ(utf8LengthOfUtf16(pair), 6u);
    EXPECT_EQ(utf16ToUtf8(pair, out, sizeof out), 6u);
    EXPECT_STREQ(out, "a\xF0\x9F\x98\x80" "b");
    EXPECT_EQ(utf8LengthOfUtf16(lone), 10u);
    EXPECT_EQ(utf16ToUtf8(lone, out, sizeof out), 10u);
    EXPECT_STREQ(out, "\xED\xB8\x80\xED\xA0\xBDx\xED\xA0\xBD");

    uint16_t wide[8];
    EXPECT_EQ(utf8ToUtf16(out, wide, 8), 4u);
    EXPECT_EQ(std::vector<uint16_t>(wide, wide + 5), std::vector<uint16_t>(lone, lone + 5));
    EXPECT_EQ(utf8LengthOfUtf16(nullptr), 0u);
}

// The conversions stop before the first character that does not fit whole
// with its NUL, and touch nothing past the given size.
TEST(Utf8, ConversionsNeverWritePastTheirOutput) {
    const uint16_t wide[] = {'a', 0xE9, 0xD83D, 0xDE00, 'z', 0};  // 1 + 2 + 4 + 1 bytes
    struct Case {
        uint32_t outSize;
        const char* expected;
    } cases[] = {
        {1, ""}, {2, "a"}, {3, "a"}, {4, "a\xC3\xA9"}, {7, "a\xC3\xA9"},
        {8, "a\xC3\xA9\xF0\x9F\x98\x80"}, {9, "a\xC3\xA9\xF0\x9F\x98\x80z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outSize);
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(utf16ToUtf8(wide, out, c.outSize), std::strlen(c.expected));
        EXPECT_STREQ(out, c.expected);
        for (uint32_t i = c.outSize; i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << i;
    }
    char untouched = '#';
    EXPECT_EQ(utf16ToUtf8(wide, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
    char empty[2] = {'#', '#'};
    EXPECT_EQ(utf16ToUtf8(nullptr, empty, 2), 0u);
    EXPECT_EQ(empty[0], 0);

    const char* text = "a\xF0\x9F\x98\x80" "b";  // a, a pair, b
    struct WideCase {
        uint32_t outCount;
        std::vector<uint16_t> expected;
    } wideCases[] = {
        {1, {0}}, {2, {'a', 0}}, {3, {'a', 0}},  // the pair is not split
        {4, {'a', 0xD83D, 0xDE00, 0}}, {5, {'a', 0xD83D, 0xDE00, 'b', 0}},
    };
    for (const auto& c : wideCases) {
        SCOPED_TRACE(c.outCount);
        std::vector<uint16_t> out(8, 0xAAAA);
        EXPECT_EQ(utf8ToUtf16(text, out.data(), c.outCount), c.expected.size() - 1);
        EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + c.expected.size()), c.expected);
        for (size_t i = c.outCount; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAAAA) << i;
    }
    uint16_t unit = 0xAAAA;
    EXPECT_EQ(utf8ToUtf16(text, &unit, 0), 0u);
    EXPECT_EQ(unit, 0xAAAA);
}

TEST(Utf8, MalformedInput) {
    struct Case {
        const char* bytes;
        uint32_t sequenceLength;
        JxChar value;
        uint32_t decodedLength;
    } cases[] = {
        {"\x80", 0, 0, 0},                          // continuation byte in lead position
        {"\xFE", 0, 0, 0},
        {"\xFF", 0, 0, 0},
        {"\xC3", 2, 0, 0},                          // cut short by the NUL: nothing is read past it
        {"\xE2\x82", 3, 0, 0},
        {"\xE2" "A", 3, 0, 0},                      // a plain byte where a continuation belongs
        {"\xF8\x88\x80\x80\x80", 5, 0x200000, 5},   // long forms are read whole
        {"\xFC\x84\x80\x80\x80\x80", 6, 0x4000000, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(utf8SequenceLength(c.bytes), c.sequenceLength);
        uint32_t length = 99;
        EXPECT_EQ(utf8DecodeChar(c.bytes, &length), c.value);
        EXPECT_EQ(length, c.decodedLength);
    }
    uint32_t length = 99;
    EXPECT_EQ(utf8SequenceLength(nullptr), 0u);
    EXPECT_EQ(utf8DecodeChar(nullptr, &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(utf8DecodeCharFolded(nullptr, &length), 0u);
}

TEST(Utf8, CountAndPositions) {
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(utf8CharCount(text), 5u);
    const int offsets[] = {0, 1, 3, 6, 10, 11};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(utf8CharAt(text, i), text + offsets[i]) << i;
    EXPECT_EQ(utf8CharAt(text, 6), nullptr);
    EXPECT_EQ(utf8CharAt(nullptr, 0), nullptr);
    EXPECT_EQ(utf8CharCount(nullptr), 0u);

    // Counting stops at a byte that begins no sequence, or at a cut sequence.
    EXPECT_EQ(utf8CharCount("ab\x80" "cd"), 2u);
    EXPECT_EQ(utf8CharCount("ab\xE2\x82"), 2u);
    EXPECT_EQ(utf8CharAt("ab\xE2\x82", 3), nullptr);

    // Walking back from the end finds the same starts.
    const char* end = text + std::strlen(text);
    for (int i = 5; i > 0; --i) {
        end = utf8PreviousChar(end, text);
        ASSERT_EQ(end, text + offsets[i - 1]) << i;
    }
    EXPECT_EQ(utf8PreviousChar(text, text), nullptr);
    // A lead byte whose sequence would not end where asked is no start.
    const char* cut = "\xE2\x82\xAC";
    EXPECT_EQ(utf8PreviousChar(cut + 2, cut), nullptr);
    EXPECT_EQ(utf8PreviousChar(cut + 3, cut + 1), nullptr);
}

TEST(Utf8, CaseFolding) {
    struct Case {
        JxChar in, out;
    } cases[] = {
        {'A', 'a'}, {'Z', 'z'}, {'@', '@'}, {'[', '['}, {'a', 'a'},
        {0xC0, 0xE0}, {0xC4, 0xE4}, {0xB5, 0x3BC}, {0x3C2, 0x3C3}, {0xFF21, 0xFF41},
        {0xFF3A, 0xFF5A},    // the last entry of the table
        {0xFF3B, 0xFF3B},
        {0x370, 0x371},      // new in 5.1: folded
        {0x2C70, 0x2C70},    // new in 5.2: left alone
        {0xA7AA, 0xA7AA},
        {0xDF, 0xDF},        // sharp s has no one-character folding
        {0x1E9E, 0x1E9E},    // capital sharp s folds only to "ss" or sharp s, neither of status C
        {0x10400, 0x10400},  // beyond the BMP
        {0x3C3, 0x3C3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(jxFoldCase(c.in), c.out);
        uint32_t length = 0;
        EXPECT_EQ(utf8DecodeCharFolded(encode(c.in).c_str(), &length), c.out);
        EXPECT_EQ(length, utf8EncodedLength(c.in));
    }
}

// The committed table is what the generator makes from the installed data.
TEST(Utf8, CaseFoldTableMatchesGenerator) {
    const auto r = testsupport::runCommand(testsupport::python3() + " " + KASMO_SOURCE_DIR +
                                           "/scripts/gen_casefold.py --check 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Utf8, ProductNames) {
    EXPECT_STREQ(productNameForModelId(0x210007), "Kasmo");
    EXPECT_STREQ(productNameForModelId(0x210008), "Kasmo Wireless");
    EXPECT_STREQ(productNameForModelId(0x210009), "");
    EXPECT_STREQ(productNameForModelId(0), "");
}
