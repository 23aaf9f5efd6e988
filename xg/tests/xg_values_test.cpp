/*
 * Checks the basic value types and containers: colours, rectangles, fonts, variants, the growing
 * array, the ordered map and the UTF-8 conversions. Most tests compare results with constants
 * worked out by hand, with the weight on edges such as clamping, rounding, null text and cut
 * sequences. The map is instead run beside std::map, with its tree structure checked after every
 * operation. Converted strings come back as separate allocations that the tests release with
 * std::free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "xg/core/XGArray.h"
#include "xg/core/XGMap.h"
#include "xg/core/XGTypes.h"
#include "xg/core/XGUtf8.h"
#include "xg/core/XGVariant.h"

namespace {

bool sameColor(const XGColor& c, int r, int g, int b, int a) { return c == XGColor(r, g, b, a); }

}  // namespace

// Alpha is a fraction scaled to 255 and rounded: 0.5 gives 127.5, which becomes 128, while 1.5 and
// -0.2 are clamped to 255 and 0. In the ARGB form alpha is the top byte, so 0x80 is 128.
TEST(XGColorTest, MakeColorClampsAndRoundsAlpha) {
    struct Case {
        float alpha;
        int a;
    } cases[] = {{1.5f, 255}, {-0.2f, 0}, {0.5f, 128}, {1.0f, 255}, {0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_TRUE(sameColor(makeColor(0x102030, c.alpha), 16, 32, 48, c.a));
    }
    EXPECT_TRUE(sameColor(makeColorARGB(0x80FF4020), 255, 64, 32, 128));
}

// The amount is how much to take away: 0 leaves the colour alone and 1 gives black. At 0.5 the
// channel 101 gives 50.5, which rounds to 51. Alpha stays as it was, even at 1.
TEST(XGColorTest, DarkenRoundsEachChannelAndKeepsAlpha) {
    EXPECT_TRUE(sameColor(darkenColor(XGColor(200, 101, 0, 77), 0.5f), 100, 51, 0, 77));
    EXPECT_TRUE(sameColor(darkenColor(XGColor(255, 255, 255, 255), 0.0f), 255, 255, 255, 255));
    EXPECT_TRUE(sameColor(darkenColor(XGColor(255, 10, 1, 9), 1.0f), 0, 0, 0, 9));
}

TEST(XGGeometryTest, RectanglesNormaliseAndIntersect) {
    // A negative width extends to the left of the point: 10 with width -4 covers 6 .. 10.
    EXPECT_EQ(makeRect({10, 10}, -4, 6), (XGRect{6, 10, 10, 16}));
    EXPECT_EQ(normalizeRect(5, 9, 1, 2), (XGRect{1, 2, 5, 9}));
    XGRect r;
    r.setCorners(3, 4, 0, 0);
    EXPECT_EQ(r, (XGRect{0, 0, 3, 4}));

    XGRect a{0, 0, 10, 10};
    // Rectangles that do not meet give all zeros, not an inverted rectangle with left 20 and right
    // 10.
    a.intersect({20, 20, 30, 30});
    EXPECT_EQ(a, (XGRect{0, 0, 0, 0}));
    XGRect b{0, 0, 10, 10};
    // The larger left and top and the smaller right and bottom win: 5, 0, 10, 7.
    b.intersect({5, -5, 20, 7});
    EXPECT_EQ(b, (XGRect{5, 0, 10, 7}));
    XGRect touching{0, 0, 10, 10};
    touching.intersect({10, 0, 20, 10});  // right is exclusive: nothing shared
    EXPECT_EQ(touching, (XGRect{}));

    const XGRect q{1, 2, 3, 4};
    EXPECT_TRUE(q.contains({1, 2}));
    EXPECT_FALSE(q.contains({3, 2}));
    EXPECT_FALSE(q.contains({1, 4}));
    EXPECT_EQ(q.bottomRight(), (XGPoint{3, 4}));
    EXPECT_EQ(q.topRight(), (XGPoint{3, 2}));
    // Adding gives (4, 2), and negating that gives (-4, -2).
    EXPECT_EQ((XGPoint{1, -2}).add({3, 4}).negate(), (XGPoint{-4, -2}));
}

// A name of 200 bytes is cut to 127 so that the terminator still fits. Fonts compare by name and
// style, and the name comparison is case-sensitive.
TEST(XGFontTest, CopyCutsTheNameAt127BytesAndTerminates) {
    std::string longName(200, 'n');
    XGFont f(longName.c_str(), 3, 2);
    EXPECT_EQ(std::strlen(f.name), 127u);
    XGFont copy(f);
    EXPECT_EQ(std::strlen(copy.name), 127u);
    EXPECT_FALSE(copy.differsFrom(f));
    copy.style = 1;
    EXPECT_TRUE(copy.differsFrom(f));
    EXPECT_TRUE(XGFont("Verdana", 0, 0).differsFrom(XGFont("verdana", 0, 0)));
    // The first character goes into the highest byte: 'r' is 0x72, the top byte of the code.
    EXPECT_EQ(XGFourCC("root"), 0x726F6F74u);
    EXPECT_EQ(XGFourCC("XGFI"), 0x58474649u);
    EXPECT_EQ(XGPathSeparator(), '/');
}

TEST(XGVariantTest, HeapTypesOwnTheirCopies) {
    XGVariant text = XGVariant::fromText("hello");
    const XGVariant& same = text;
    // An assignment that freed the old text before copying would lose the string here, since
    // source and target are the same object.
    text = same;  // self-assignment keeps the text
    ASSERT_NE(text.text(), nullptr);
    EXPECT_STREQ(text.text(), "hello");

    XGVariant other;
    other = text;
    ASSERT_NE(other.text(), nullptr);
    // Equal contents at different addresses show that each variant holds its own copy, so freeing
    // one cannot leave the other dangling.
    EXPECT_NE(other.text(), text.text());
    EXPECT_STREQ(other.text(), "hello");

    XGVariant color = XGVariant::fromColor(XGColor(1, 2, 3, 4));
    XGVariant colorCopy(color);
    EXPECT_NE(colorCopy.color(), color.color());
    EXPECT_EQ(*colorCopy.color(), XGColor(1, 2, 3, 4));
    colorCopy = XGVariant::fromFont(XGFont("Helvetica", 4, 1));  // frees the colour copy
    EXPECT_STREQ(colorCopy.font()->name, "Helvetica");

    // Null text is still of type text: copying keeps both the type and the null pointer.
    XGVariant nullText = XGVariant::fromText(nullptr);
    XGVariant nullCopy(nullText);
    EXPECT_EQ(nullCopy.type(), uint32_t(XGVariant::kText));
    EXPECT_EQ(nullCopy.text(), nullptr);

    // Clearing drops the text but keeps the type, so a cleared text variant looks like one made
    // from null.
    other.clear();
    EXPECT_EQ(other.type(), uint32_t(XGVariant::kText));
    EXPECT_EQ(other.text(), nullptr);

    int target = 0;
    XGVariant p = XGVariant::fromPointer(&target);
    XGVariant pc(p);
    EXPECT_EQ(pc.pointer(), &target);
    EXPECT_TRUE(XGVariant().isEmpty());
    // The value needs more than 32 bits; cut to its low 32 bits it would be 0.
    XGVariant big = XGVariant::fromInt64(-(int64_t(1) << 40));
    EXPECT_EQ(XGVariant(big).int64(), -(int64_t(1) << 40));
    XGVariant rect = XGVariant::fromRect({1, 2, 3, 4});
    // The temporary copy lives until the end of the full expression, so the pointer it returns is
    // still valid for the comparison.
    EXPECT_EQ(*XGVariant(rect).rect(), (XGRect{1, 2, 3, 4}));
    XGVariant size = XGVariant::fromSize({7, 8});
    EXPECT_EQ(*XGVariant(size).size(), (XGSize{7, 8}));
}

TEST(XGArrayTest, GrowsByStepAndChecksBounds) {
    XGArray<int> a(32);
    EXPECT_THROW(a.at(0), XGArray<int>::OutOfBoundsException);  // no block yet
    a.append(0);
    EXPECT_EQ(a.capacity(), 32u);
    // Appends 1 to 32 after the first 0. The 33rd element no longer fits in the block of 32, so
    // the capacity grows to 64.
    for (int i = 1; i < 33; ++i) a.append(i);
    EXPECT_EQ(a.count(), 33u);
    EXPECT_EQ(a.capacity(), 64u);
    for (int i = 0; i < 33; ++i) ASSERT_EQ(a.at(uint32_t(i)), i);

    // Inserting at the count is out of bounds; adding at the end is left to append.
    EXPECT_THROW(a.insertAt(a.count(), 99), XGArray<int>::OutOfBoundsException);
    a.insertAt(0, -1);
    EXPECT_EQ(a.at(0), -1);
    EXPECT_EQ(a.at(1), 0);
    // After -1 goes in at the front everything has moved up by one, so the last value, 32, is at
    // index 33.
    EXPECT_EQ(a.at(33), 32);
    a.removeAt(0);
    EXPECT_EQ(a.at(0), 0);
    EXPECT_EQ(a.count(), 33u);
    // Bounds follow the count, not the capacity: slot 33 lies within the 64 allocated but holds no
    // element.
    EXPECT_THROW(a.at(33), XGArray<int>::OutOfBoundsException);
}

namespace {

using Map = XGMap<uint32_t, int>;

// Checks the search order, parent links, red-black rules; returns the black height.
int checkSubtree(const Map::Node* n, const Map::Node* parent, bool* ok) {
    // A missing child counts as a black leaf of height 1, so both sides of a node can be compared
    // even when one is empty.
    if (!n) return 1;
    if (n->parent != parent) *ok = false;
    // Only direct children are compared here; the in-order walk in the test below covers the order
    // of the whole tree.
    if (n->left && !(n->left->key < n->key)) *ok = false;
    if (n->right && n->right->key < n->key) *ok = false;
    if (Map::colourOf(n) == Map::kRed && (Map::colourOf(n->left) == Map::kRed || Map::colourOf(n->right) == Map::kRed)) {
        *ok = false;
    }
    int l = checkSubtree(n->left, n, ok);
    int r = checkSubtree(n->right, n, ok);
    // Every path down must pass the same number of black nodes, so the two subtrees must agree.
    // The left height can then stand for both, plus one if this node is black.
    if (l != r) *ok = false;
    return l + (Map::colourOf(n) == Map::kBlack ? 1 : 0);
}

}  // namespace

// The map beside std::map under the same seeded random operations.
TEST(XGMapTest, MatchesStdMapUnderRandomOperations) {
    // A fixed seed repeats the same operations on every run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(20261212);
    Map map;
    std::map<uint32_t, int> oracle;
    for (int step = 0; step < 4000; ++step) {
        // Only 300 keys over 4000 steps make duplicates, hits and repeated removals frequent.
        const uint32_t key = rng() % 300;
        const int value = int(rng() % 1000);
        switch (rng() % 4) {
        case 0:
        case 1: {
            const bool inserted = map.insert(key, value);
            // Like emplace, insert reports false for a key already present and must leave the old
            // value; the walk below would catch an overwrite.
            EXPECT_EQ(inserted, oracle.emplace(key, value).second);
            break;
        }
        case 2: EXPECT_EQ(map.remove(key), oracle.erase(key) == 1); break;
        // Returns the stored value, which is the new one only if the key was absent.
        default: EXPECT_EQ(map.findOrInsert(key, value), oracle.emplace(key, value).first->second); break;
        }
        bool ok = true;
        if (map.root()) {
            EXPECT_EQ(Map::colourOf(map.root()), Map::kBlack);
            checkSubtree(map.root(), nullptr, &ok);
        }
        ASSERT_TRUE(ok) << "invariant broken at step " << step;
        // Walks both maps in step. The check against end() stops the loop before a surplus node
        // dereferences the iterator, and the one after the loop catches nodes the map has lost.
        auto it = oracle.begin();
        for (Map::Node* n = map.first(); n; n = Map::next(n), ++it) {
            ASSERT_NE(it, oracle.end());
            ASSERT_EQ(n->key, it->first);
            ASSERT_EQ(n->value, it->second);
        }
        ASSERT_EQ(it, oracle.end()) << "step " << step;
    }
}

TEST(XGMapTest, InsertKeepsExistingValueAndCopyAddsOnlyMissing) {
    XGMap<uint64_t, XGVariant> props;
    EXPECT_TRUE(props.insert(7, XGVariant::fromText("first")));
    EXPECT_FALSE(props.insert(7, XGVariant::fromText("second")));
    EXPECT_STREQ(props.find(7)->text(), "first");

    XGMap<uint64_t, XGVariant> other;
    other.insert(7, XGVariant::fromText("other"));
    // This key lies above the 32-bit range and would turn into 0 if cut short.
    other.insert(1ull << 40, XGVariant::fromColor(XGColor(9, 9, 9, 9)));
    props.copyFrom(other);
    EXPECT_STREQ(props.find(7)->text(), "first");
    ASSERT_NE(props.find(1ull << 40), nullptr);
    EXPECT_EQ(*props.find(1ull << 40)->color(), XGColor(9, 9, 9, 9));
}

// Every lead byte, with well-formed and broken continuations.
TEST(XGUtf8Test, CharLengthOverEveryLeadByte) {
    EXPECT_EQ(XGUtf8CharLength(nullptr), 0);
    for (int lead = 0; lead < 256; ++lead) {
        SCOPED_TRACE(lead);
        // The expected length depends only on the lead byte and on enough continuation bytes
        // following. Overlong forms are not refused: E0 80 80 still counts as 3.
        int expected;
        if (lead == 0) expected = 0;
        else if (lead < 0x80) expected = 1;
        else if (lead < 0xC0) expected = 0;  // continuation byte
        else if (lead < 0xE0) expected = 2;
        else if (lead < 0xF0) expected = 3;
        else if (lead < 0xF8) expected = 4;
        else expected = 0;                   // 5- and 6-byte leads, 0xFE, 0xFF
        char good[8] = {char(lead), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), 0, 0};
        EXPECT_EQ(XGUtf8CharLength(good), expected);
        if (expected >= 2) {
            // Cut by the NUL after each possible length, and a bad continuation.
            for (int cut = 1; cut < expected; ++cut) {
                // The lead byte promises more bytes than come before the NUL, so the length must
                // be 0 rather than the number of bytes present.
                char shortText[8] = {char(lead), char(0x80), char(0x80), char(0x80), 0, 0, 0, 0};
                shortText[cut] = 0;
                EXPECT_EQ(XGUtf8CharLength(shortText), 0) << "cut at " << cut;
                char bad[8] = {char(lead), char(0x80), char(0x80), char(0x80), 0, 0, 0, 0};
                bad[cut] = 'A';
                EXPECT_EQ(XGUtf8CharLength(bad), 0) << "bad at " << cut;
            }
        }
    }
    // Never past the NUL: a cut 4-byte sequence at the end of an exact allocation.
    char* tight = static_cast<char*>(std::malloc(2));
    // F0 announces four bytes, but only two are allocated. The scan must stop at the NUL in the
    // second one.
    tight[0] = char(0xF0);
    tight[1] = 0;
    EXPECT_EQ(XGUtf8CharLength(tight), 0);
    std::free(tight);
}

TEST(XGUtf8Test, ConversionsRoundTripAndFollowLengthRules) {
    const char* text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8";  // A, e acute, euro, guitar
    // Length 0 means up to the NUL. The guitar lies outside the 16-bit range, so the wide text
    // holds it as a surrogate pair that the way back must join again.
    char16_t* wide = XGUtf8ToWide(kXGCodePageUtf8, text, 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), std::u16string(u"A\u00E9\u20AC\U0001F3B8"));
    char* back = XGWideToUtf8(kXGCodePageUtf8, wide, 0);
    EXPECT_STREQ(back, text);
    std::free(back);
    std::free(wide);

    // The length counts bytes, not characters: one for A and two for e acute.
    wide = XGUtf8ToWide(kXGCodePageUtf8, text, 3);  // A and e acute only
    EXPECT_EQ(std::u16string(wide), std::u16string(u"A\u00E9"));
    std::free(wide);
    // A negative length still returns an allocated string, empty but terminated, which has to be
    // freed like the others.
    wide = XGUtf8ToWide(kXGCodePageUtf8, text, -1);
    EXPECT_EQ(wide[0], 0);
    std::free(wide);
    // Two bytes of a three-byte sequence give a single U+FFFD, not one for each byte.
    wide = XGUtf8ToWide(kXGCodePageUtf8, "\xE2\x82", 0);  // cut sequence
    EXPECT_EQ(std::u16string(wide), std::u16string(u"\uFFFD"));
    std::free(wide);
    // An unpaired high surrogate becomes U+FFFD, which is EF BF BD in UTF-8, and the x after it is
    // kept.
    const char16_t lone[] = {0xD800, u'x', 0};
    back = XGWideToUtf8(kXGCodePageUtf8, lone, 0);
    EXPECT_STREQ(back, "\xEF\xBF\xBDx");
    std::free(back);
}
