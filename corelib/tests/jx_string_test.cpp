#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "corelib/text/JxString.h"

namespace {

int32_t refs(const JxString& s) { return s.body() ? s.body()->referenceCount : 0; }

} // namespace

TEST(JxString, EmptyForms) {
    const JxString none;
    const JxString empty("");
    const JxString fromNull(static_cast<const char*>(nullptr));
    for (const JxString* s : {&none, &empty, &fromNull}) {
        EXPECT_TRUE(s->isEmpty());
        EXPECT_STREQ(s->cString(), "");
        EXPECT_EQ(s->length(), 0u);
        EXPECT_TRUE(*s == none);
        EXPECT_TRUE(*s == empty);
        EXPECT_TRUE(*s == "");
        EXPECT_TRUE(*s == static_cast<const char*>(nullptr));
        EXPECT_EQ(s->compare(none), 0);
        EXPECT_EQ(none.compare(*s), 0);
    }
    EXPECT_EQ(none.body(), nullptr);
    ASSERT_NE(empty.body(), nullptr);
    EXPECT_EQ(empty.body()->capacity, 32u);
}

// Characters are counted as code points; a character beyond the BMP is one
// character with its whole value.
TEST(JxString, CodePointIndexing) {
    const JxString s("\xC3\xA9" "a\xF0\x9F\x98\x80" "b");  // é a 😀 b
    EXPECT_EQ(s.byteLength(), 8u);
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.charAt(0), 0xE9u);
    EXPECT_EQ(s.charAt(2), 0x1F600u);
    EXPECT_EQ(s.charAt(3), static_cast<JxChar>('b'));
    EXPECT_EQ(s.charAt(4), 0u);
    EXPECT_EQ(s.charAt(100), 0u);

    struct Case {
        std::function<JxString()> make;
        const char* expected;
    } cases[] = {
        {[&] { return s.left(1); }, "\xC3\xA9"},
        {[&] { return s.left(0); }, ""},
        {[&] { return s.left(99); }, "\xC3\xA9" "a\xF0\x9F\x98\x80" "b"},
        {[&] { return s.right(2); }, "\xF0\x9F\x98\x80" "b"},
        {[&] { return s.right(99); }, "\xC3\xA9" "a\xF0\x9F\x98\x80" "b"},
        {[&] { return s.mid(1); }, "a\xF0\x9F\x98\x80" "b"},
        {[&] { return s.mid(4); }, ""},
        {[&] { return s.mid(-1); }, ""},
        {[&] { return s.substring(1, 2); }, "a\xF0\x9F\x98\x80"},
        {[&] { return s.substring(2, 99); }, "\xF0\x9F\x98\x80" "b"},
        {[&] { return s.substring(4, 1); }, ""},
        {[&] { return s.substring(-1, 2); }, ""},
        {[&] { return s.substring(1, 0); }, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const JxString r = cases[i].make();
        EXPECT_STREQ(r.cString(), cases[i].expected) << "case " << i;
        EXPECT_EQ(r.length(), utf8CharCount(cases[i].expected)) << "case " << i;
    }
}

// Every change to a copy leaves the original alone and gives the shared body
// back to it alone.
TEST(JxString, CopyOnWrite) {
    struct Case {
        const char* name;
        std::function<void(JxString&)> change;
        const char* copyAfter;
    } cases[] = {
        {"append", [](JxString& s) { s.append("!"); }, " a\xC3\xA9:b !"},
        {"+=", [](JxString& s) { s += JxString("!"); }, " a\xC3\xA9:b !"},
        {"appendChar", [](JxString& s) { s.appendChar(0x1F600); }, " a\xC3\xA9:b \xF0\x9F\x98\x80"},
        {"setCharAt same width", [](JxString& s) { s.setCharAt(1, 'x'); }, " x\xC3\xA9:b "},
        {"setCharAt narrower", [](JxString& s) { s.setCharAt(2, 'x'); }, " ax:b "},
        {"setCharAt wider", [](JxString& s) { s.setCharAt(1, 0xE9); }, " \xC3\xA9\xC3\xA9:b "},
        {"truncate", [](JxString& s) { s.truncate(2); }, " a"},
        {"trim", [](JxString& s) { s.trim(); }, "a\xC3\xA9:b"},
        {"makeValidFileName", [](JxString& s) { s.makeValidFileName(); }, " a\xC3\xA9_b "},
        {"detach", [](JxString& s) { s.detach(); }, " a\xC3\xA9:b "},
        {"reserve", [](JxString& s) { s.reserve(200); }, " a\xC3\xA9:b "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JxString original(" a\xC3\xA9:b ");
        JxString copy(original);
        ASSERT_EQ(copy.body(), original.body());
        ASSERT_EQ(refs(original), 2);
        c.change(copy);
        EXPECT_STREQ(original.cString(), " a\xC3\xA9:b ");
        EXPECT_EQ(original.length(), 6u);
        EXPECT_EQ(refs(original), 1);
        EXPECT_STREQ(copy.cString(), c.copyAfter);
        EXPECT_EQ(copy.length(), utf8CharCount(c.copyAfter));
        EXPECT_EQ(copy.byteLength(), std::strlen(c.copyAfter));
        EXPECT_NE(copy.body(), original.body());
    }
}

TEST(JxString, AssignmentSharesAndReleases) {
    JxString a("text");
    JxString b;
    b = a;
    EXPECT_EQ(b.body(), a.body());
    EXPECT_EQ(refs(a), 2);
    b = JxString("other");
    EXPECT_EQ(refs(a), 1);
    b = a;
    const JxString& same = b;
    b = same;  // self-assignment keeps the share
    EXPECT_EQ(refs(a), 2);
    b.release();
    EXPECT_EQ(b.body(), nullptr);
    EXPECT_EQ(refs(a), 1);

    JxString moved(std::move(a));
    EXPECT_STREQ(moved.cString(), "text");
    EXPECT_EQ(refs(moved), 1);

    // Assigning a text from inside the string itself reads it before the old body goes.
    JxString s("hello world");
    s.assign(s.cString() + 6);
    EXPECT_STREQ(s.cString(), "world");
    s.assign(s.cString());
    EXPECT_STREQ(s.cString(), "world");
}

TEST(JxString, BorrowedBytesAreNeverWritten) {
    char bytes[] = "abc";
    JxString s = JxString::borrowed(bytes);
    ASSERT_NE(s.body(), nullptr);
    EXPECT_EQ(s.body()->capacity, 0u);
    EXPECT_EQ(s.cString(), bytes);
    EXPECT_EQ(s.length(), 3u);

    JxString copy(s);  // a copy never shares borrowed bytes
    EXPECT_NE(copy.cString(), bytes);
    EXPECT_NE(copy.body()->capacity, 0u);

    JxString other;
    other = s;
    EXPECT_NE(other.cString(), bytes);

    s.setCharAt(0, 'x');
    EXPECT_STREQ(s.cString(), "xbc");
    EXPECT_STREQ(bytes, "abc");
    EXPECT_NE(s.body()->capacity, 0u);

    JxString d = JxString::borrowed(bytes);
    ASSERT_TRUE(d.detach());
    EXPECT_EQ(d.body()->capacity, 4u);  // byteLength + 1 for bytes it did not own
    EXPECT_NE(d.cString(), bytes);
    EXPECT_STREQ(d.cString(), "abc");

    EXPECT_EQ(JxString::borrowed(nullptr).body(), nullptr);
}

// Strings sharing one body are copied and dropped on several threads at once;
// the count ends where it started.
TEST(JxString, SharedBodyAcrossThreads) {
    const JxString shared("shared text");
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 20000; ++i) {
                JxString copy(shared);
                JxString other;
                other = copy;
                if (i % 1000 == 0) other.append("x");  // a private change on a thread
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(refs(shared), 1);
    EXPECT_STREQ(shared.cString(), "shared text");
}

TEST(JxString, Compare) {
    struct Case {
        const char* a;
        const char* b;
        int32_t maxChars, startIndex;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {"abc", "abcd", 0, 0, false, -1},
        {"abcd", "abc", 0, 0, false, 1},
        {"b", "a", 0, 0, false, 1},
        {"abc", "abc", 0, 0, false, 0},
        {"", "a", 0, 0, false, -1},
        {"a", "", 0, 0, false, 1},
        {"abc", "abd", 2, 0, false, 0},     // the limit is reached first
        {"abc", "abd", 3, 0, false, -1},
        {"xxabc", "abc", 0, 2, false, 0},   // the start applies to this string only
        {"xxabc", "abc", 0, 9, false, -1},  // a start past the end reads as the end
        {"ABC", "abc", 0, 0, false, -1},
        {"ABC", "abc", 0, 0, true, 0},
        {"\xC3\x84" "BC", "\xC3\xA4" "bc", 0, 0, true, 0},   // Ä B C against ä b c
        {"a\xC3\x9F" "b", "assb", 0, 0, true, 1},             // ß is not ss
        {"\xEF\xBF\xBF", "\xF0\x90\x80\x80", 0, 0, false, -1},  // U+FFFF sorts before U+10000
        {"\xF0\x9F\x98\x81", "\xF0\x9F\x98\x80", 0, 0, false, 1},
        {"\xCE\xA3", "\xCF\x82", 0, 0, true, 0},              // Σ and final ς both fold to σ
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(JxString(c.a).compare(JxString(c.b), c.maxChars, c.startIndex, c.ignoreCase),
                  c.expected);
    }
}

TEST(JxString, Search) {
    const JxString hello("hello");
    struct FindCase {
        const char* hay;
        const char* needle;
        int32_t from;
        int32_t expected;
    } finds[] = {
        {"hello", "lo", -1, 3},
        {"hello", "lo", 3, 3},
        {"hello", "lo", 4, -1},
        {"hello", "", -1, -1},
        {"", "a", -1, -1},
        {"hello", "l", -2, -1},   // only -1 means the start
        {"hello", "hello", 0, 0},
        {"hello", "hellos", 0, -1},
        {"aaab", "aab", -1, 1},   // a partial match restarts one character on
        {"\xC3\xA9\xF0\x9F\x98\x80x\xF0\x9F\x98\x80y", "\xF0\x9F\x98\x80y", -1, 3},
    };
    for (const auto& c : finds) {
        SCOPED_TRACE(std::string(c.hay) + " / " + c.needle);
        EXPECT_EQ(JxString(c.hay).find(JxString(c.needle), c.from), c.expected);
    }

    const JxString s("a\xC3\xA9" "b\xF0\x9F\x98\x80\xC3\xA9");  // a é b 😀 é
    EXPECT_EQ(s.indexOf(0xE9), 1);
    EXPECT_EQ(s.lastIndexOf(0xE9), 4);
    EXPECT_EQ(s.indexOf(0x1F600), 3);
    EXPECT_EQ(s.lastIndexOf(0x1F600), 3);
    EXPECT_EQ(s.lastIndexOf('a'), 0);
    EXPECT_EQ(s.indexOf('z'), -1);
    EXPECT_EQ(s.lastIndexOf('z'), -1);
    EXPECT_EQ(JxString().indexOf('a'), -1);
    EXPECT_EQ(JxString().lastIndexOf('a'), -1);
    EXPECT_EQ(s.indexOfAny(JxString("zb\xC3\xA9")), 1);
    EXPECT_EQ(s.indexOfAny(JxString("\xF0\x9F\x98\x80")), 3);
    EXPECT_EQ(s.indexOfAny(JxString("xyz")), -1);
    EXPECT_EQ(s.indexOfAny(JxString()), -1);
    EXPECT_EQ(JxString().indexOfAny(hello), -1);
}

TEST(JxString, SetCharAt) {
    struct Case {
        const char* before;
        uint32_t index;
        JxChar c;
        const char* after;
    } cases[] = {
        {"a\xC3\xA9" "b", 1, 'x', "axb"},
        {"axb", 1, 0xE9, "a\xC3\xA9" "b"},
        {"\xC3\xA9\xC3\xA9" "a", 1, 'x', "\xC3\xA9x" "a"},
        {"axb", 1, 0x1F600, "a\xF0\x9F\x98\x80" "b"},
        {"a\xF0\x9F\x98\x80" "b", 1, 'x', "axb"},
        {"axb", 2, 'y', "axy"},
        {"axb", 3, 'y', "axb"},    // at the end: nothing
        {"axb", 99, 'y', "axb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        JxString s(c.before);
        s.setCharAt(c.index, c.c);
        EXPECT_STREQ(s.cString(), c.after);
        EXPECT_EQ(s.byteLength(), std::strlen(c.after));
        EXPECT_EQ(s.length(), utf8CharCount(c.after));
    }
    // Widening a character in a full body grows it.
    JxString full("012345678901234567890123456789");  // 30 bytes and the NUL in 32
    ASSERT_EQ(full.body()->capacity, 32u);
    full.setCharAt(29, 0x1F600);
    EXPECT_STREQ(full.cString(), "01234567890123456789012345678\xF0\x9F\x98\x80");
    EXPECT_EQ(full.body()->capacity, 64u);
}

TEST(JxString, AppendAndTruncate) {
    JxString s;
    s.append("ab").append(nullptr).append("");
    s += JxString();
    s.appendChar(0xE9).appendChar(0x1F600);
    EXPECT_STREQ(s.cString(), "ab\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(s.length(), 4u);

    // Appending the string's own text, whole or in part.
    s += s;
    EXPECT_STREQ(s.cString(), "ab\xC3\xA9\xF0\x9F\x98\x80" "ab\xC3\xA9\xF0\x9F\x98\x80");
    JxString t("abcdefghijklmnopqrstuvwxyz012");  // fills its body, so the append moves it
    t.append(t.cString() + 26);
    EXPECT_STREQ(t.cString(), "abcdefghijklmnopqrstuvwxyz012012");

    EXPECT_STREQ((JxString("a") + "b").cString(), "ab");
    EXPECT_STREQ((JxString("a") + JxString("\xC3\xA9")).cString(), "a\xC3\xA9");

    s.truncate(99);
    EXPECT_EQ(s.length(), 8u);
    s.truncate(3);
    EXPECT_STREQ(s.cString(), "ab\xC3\xA9");
    EXPECT_EQ(s.byteLength(), 4u);
    JxString none;
    none.truncate(0);
    ASSERT_NE(none.body(), nullptr);
    EXPECT_TRUE(none.isEmpty());
}

TEST(JxString, AppendCountsAsAWholeRecountWould) {
    // Each row appends its pieces one by one; the count must be what counting
    // the final text from scratch gives, including where an invalid byte stops
    // it and where a later append completes a cut sequence.
    const std::vector<std::vector<const char*>> rows = {
        {"abc", "def"},
        {"abc", "\xC3\xA9", "x"},
        {"\xC3\xA9", "abc"},
        {"ab", "\xC3", "\xA9", "z"},        // a lead byte completed by the next append
        {"ab\xFF", "cd"},                   // an invalid byte ends the count for good
        {"", "a", "\xF0\x9F\x98\x80", "b"},
    };
    for (const auto& row : rows) {
        JxString s;
        std::string whole;
        for (const char* piece : row) {
            s.append(piece);
            whole += piece;
            ASSERT_EQ(s.byteLength(), whole.size()) << whole;
            ASSERT_EQ(s.length(), utf8CharCount(whole.c_str())) << whole;
        }
        JxString t(row[0]);
        for (size_t i = 1; i < row.size(); ++i) t += JxString(row[i]);
        EXPECT_EQ(t.length(), s.length()) << whole;
    }
}

TEST(JxString, Trim) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {" \t\r\n ", ""},
        {"  a b  ", "a b"},
        {"\ta\n", "a"},
        {"a", "a"},
        {"", ""},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // only the four ASCII blanks go
    };
    for (const auto& c : cases) {
        JxString s(c.before);
        s.trim();
        EXPECT_STREQ(s.cString(), c.after) << c.before;
        EXPECT_EQ(s.length(), utf8CharCount(c.after));
    }
}

TEST(JxString, Format) {
    JxString s("old");
    ASSERT_TRUE(s.format("%d-%s", 42, "x"));
    EXPECT_STREQ(s.cString(), "42-x");

    // Beyond the first 4096-byte buffer the whole text still arrives.
    const std::string big(10000, 'q');
    ASSERT_TRUE(s.format("<%s>", big.c_str()));
    EXPECT_EQ(s.byteLength(), 10002u);
    EXPECT_EQ(std::string(s.cString()), "<" + big + ">");

    EXPECT_STREQ(JxString::formatted("%05.1f|%x", 2.25, 255u).cString(), "002.2|ff");

    // A conversion the C library refuses (a wide character with no narrow
    // form in the "C" locale) leaves the string as it was.
    std::setlocale(LC_ALL, "C");
    const wchar_t wide[] = {0x20AC, 0};
    s = "kept";
    EXPECT_FALSE(s.format("%ls", wide));
    EXPECT_STREQ(s.cString(), "kept");
}

TEST(JxString, Utf16) {
    const uint16_t wide[] = {'a', 0xE9, 0xD83D, 0xDE00, 0xDC00, 'z', 0};
    const JxString s(wide);
    EXPECT_STREQ(s.cString(), "a\xC3\xA9\xF0\x9F\x98\x80\xED\xB0\x80z");
    EXPECT_EQ(s.length(), 5u);

    uint16_t* back = s.toUtf16();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 7), std::vector<uint16_t>(wide, wide + 7));
    delete[] back;

    uint16_t* empty = JxString().toUtf16();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    delete[] empty;

    JxString t;
    ASSERT_TRUE(t.assignUtf16(wide, 2));
    EXPECT_STREQ(t.cString(), "a\xC3\xA9");
    ASSERT_TRUE(t.assignUtf16(wide, 3));  // the limit cuts the pair: its first half stands alone
    EXPECT_STREQ(t.cString(), "a\xC3\xA9\xED\xA0\xBD");
    ASSERT_TRUE(t.assignUtf16(wide, 0));
    EXPECT_TRUE(t.isEmpty());
    ASSERT_TRUE(t.assignUtf16(nullptr, 5));
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(JxString(static_cast<const uint16_t*>(nullptr)).isEmpty());
}

TEST(JxString, AssignBytes) {
    JxString s;
    ASSERT_TRUE(s.assignBytes("abcdef", 3));
    EXPECT_STREQ(s.cString(), "abc");
    ASSERT_TRUE(s.assignBytes("ab\0cd", 5));  // an embedded NUL ends the text
    EXPECT_STREQ(s.cString(), "ab");
    EXPECT_EQ(s.byteLength(), 2u);
    ASSERT_TRUE(s.assignBytes(nullptr, 5));
    EXPECT_TRUE(s.isEmpty());
    ASSERT_TRUE(s.assignBytes("\0x", 2));
    EXPECT_TRUE(s.isEmpty());
    // Zero bytes at the very end of a heap block: nothing may be read.
    std::vector<char> exact(4, 'z');
    ASSERT_TRUE(s.assignBytes(exact.data() + exact.size(), 0));
    EXPECT_TRUE(s.isEmpty());
}

TEST(JxString, CapacitySteps) {
    struct AllocateCase {
        uint32_t n, capacity;
    } allocates[] = {
        {0, 32}, {31, 32}, {32, 64}, {63, 64}, {64, 128}, {255, 256}, {256, 1024},
        {1023, 1024}, {1024, 1025}, {5000, 5001},
    };
    for (const auto& c : allocates) {
        JxString s("x");
        ASSERT_TRUE(s.allocate(c.n));
        EXPECT_EQ(s.body()->capacity, c.capacity) << c.n;
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(s.length(), 0u);
    }

    // A string grown by appends steps through the powers of two to 1 KB, then
    // by half of what it needs; it grows only at those steps. A step is taken
    // when the new length + 1 no longer fits below the capacity (the request
    // already counts the NUL, and the step adds one more byte).
    JxString s;
    ASSERT_TRUE(s.reserve(1));  // 1 + NUL fits the smallest step
    std::vector<uint32_t> seen{s.body()->capacity};
    for (int i = 0; i < 12000; ++i) {
        s.appendChar('x');
        if (s.body()->capacity != seen.back()) seen.push_back(s.body()->capacity);
    }
    const std::vector<uint32_t> expected{32, 64, 128, 256, 1024, 1537, 2307, 3462, 5194, 7792, 11689, 17535};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(s.length(), 12000u);
    EXPECT_EQ(s.byteLength(), 12000u);
    EXPECT_EQ(std::string(s.cString()), std::string(12000, 'x'));

    JxString fresh;
    ASSERT_TRUE(fresh.detach());
    EXPECT_EQ(fresh.body()->capacity, 32u);
    // Requests whose rounding would pass 32 bits are refused, not wrapped to a small block.
    EXPECT_FALSE(fresh.reserve(UINT32_MAX));
    EXPECT_FALSE(fresh.reserve(UINT32_MAX - 100));
    EXPECT_STREQ(fresh.cString(), "");
    EXPECT_FALSE(fresh.allocate(UINT32_MAX));
    EXPECT_EQ(fresh.body(), nullptr);
}

TEST(JxString, LongTextsGrowGeometrically) {
    // A text built by appends of any size grows O(log n) times: every step
    // past 1 KB adds at least half, so 256 K bytes take few steps. Growing a
    // body another string shares leaves that string's text as it was.
    struct Case {
        const char* piece;
        uint32_t times;
    } cases[] = {
        {"x", 1u << 18},
        {"abcdefghijklmnopq", (1u << 18) / 17},
        {"\xC3\xA9", 1u << 12},   // two-byte characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        JxString s;
        JxString early;
        std::vector<uint32_t> steps;
        const uint32_t pieceBytes = static_cast<uint32_t>(std::strlen(c.piece));
        for (uint32_t i = 0; i < c.times; ++i) {
            s.append(c.piece);
            if (steps.empty() || s.body()->capacity != steps.back()) steps.push_back(s.body()->capacity);
            if (i == 10) early = s;   // shared until the next append
        }
        const uint32_t bytes = pieceBytes * c.times;
        ASSERT_EQ(s.byteLength(), bytes);
        EXPECT_EQ(s.length(), utf8CharCount(s.cString()));
        EXPECT_EQ(early.byteLength(), pieceBytes * 11);
        EXPECT_EQ(std::string(s.cString()).substr(0, early.byteLength()), std::string(early.cString()));
        for (uint32_t i = 0; i < bytes; i += pieceBytes)
            ASSERT_EQ(std::memcmp(s.cString() + i, c.piece, pieceBytes), 0) << i;
        for (size_t k = 1; k < steps.size(); ++k)
            if (steps[k - 1] >= 1024) {
                EXPECT_GE(steps[k], steps[k - 1] + steps[k - 1] / 2) << k;
            }
        uint32_t log2 = 0;
        while ((1u << log2) < bytes) ++log2;
        EXPECT_LE(steps.size(), 2 * log2) << "steps for " << bytes << " bytes";
    }
}

TEST(JxString, Recount) {
    JxString s("abc");
    ASSERT_TRUE(s.detach());
    const_cast<char*>(s.cString())[1] = 0;  // as a caller writing through the data would
    s.recount();
    EXPECT_EQ(s.byteLength(), 1u);
    EXPECT_EQ(s.length(), 1u);
}
