/*
 * Checks that a cursor stepping over MessagePack bytes in place gives the same answers as reading
 * those bytes into a JxVariant tree. The first test runs a table of whole, cut and garbled objects
 * through readMsgPack and then through the cursor's steps, taking the tree as the expected result.
 * Later tests pin down header counts, tag keys, nil, nesting depth and literal matches with
 * hand-made bytes. Throughout, a step that succeeds moves the cursor past what it took, and a step
 * that refuses must leave left() as it was, so another step can be tried at the same place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackCursor.h"
#include "serial_test_support.h"

using serial_test::bytes;
using serial_test::dump;

namespace {

// Single objects of every form, whole, cut short and garbled.
const std::vector<std::vector<uint8_t>> kObjects = {
    bytes({0x00}), bytes({0x7F}), bytes({0xE0}), bytes({0xFF}), bytes({0xC0}), bytes({0xC2}), bytes({0xC3}),
    bytes({0xCC, 0xFF}), bytes({0xCD, 0x01, 0x02}), bytes({0xCE, 0xFF, 0xFF, 0xFF, 0xFF}),
    bytes({0xCF, 0, 0, 0, 1, 0, 0, 0, 0}), bytes({0xD0, 0x80}), bytes({0xD0, 0x05}), bytes({0xD1, 0x80, 0x00}),
    bytes({0xD2, 0x80, 0, 0, 0}), bytes({0xD2, 0x7F, 0xFF, 0xFF, 0xFF}), bytes({0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
    bytes({0xCA, 0x3F, 0x80, 0, 0}), bytes({0xCA, 0x3B, 0x83, 0x12, 0x6F}),   // 1.0, 0.004 (snapped)
    bytes({0xCA, 0x7F, 0x80, 0, 1}),                                       // a signalling NaN
    bytes({0xCB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), bytes({0xCB, 0x3F, 0x50, 0x62, 0x4D, 0xD2, 0xF1, 0xA9, 0xFC}),
    bytes({0xA2, 0x61, 0x62}), bytes({0xA0}), bytes({0xDA, 0x00, 0x01, 0x78}), bytes({0xDB, 0, 0, 0, 2, 0x61, 0x00}),
    bytes({0x92, 0x01, 0x02}), bytes({0x90}), bytes({0xDC, 0x00, 0x01, 0x05}), bytes({0x81, 0x01, 0x02}),
    bytes({0x80}), bytes({0xDE, 0x00, 0x01, 0x01, 0xC0}),
    // Refused: bytes our forms never use, cut short, counts beyond the bytes.
    bytes({0xC1}), bytes({0xD9, 0x01, 0x61}), bytes({0xC4, 0x01, 0x00}), bytes({0xCD, 0x01}), bytes({0xCA, 0x3F}),
    bytes({0xCB, 0x3F, 0xF8}), bytes({0xD2, 0x80, 0}), bytes({0xA3, 0x61}), bytes({0x93, 0x01}),
    bytes({0xDA, 0x00}), bytes({0xDA, 0x00, 0x02, 0x61}), bytes({0xDB, 0, 0, 0, 5, 0x61}),
    bytes({0xDC, 0x00}), bytes({0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), bytes({0x82, 0x01, 0x02}),
    bytes({0xDF, 0x00, 0x00, 0x10, 0x00, 0x01, 0x02}), bytes({0x91, 0xC1}),
};

// Compares the bits, because == would call a NaN different from itself and would not tell 0.0 from
// -0.0.
bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Each step takes an object exactly when the tree reader gives one of its
// kind, with the same value and length; a refused step leaves the cursor.
TEST(MsgPackCursor, StepsAgreeWithTheTreeReader) {
    for (const std::vector<uint8_t>& object : kObjects) {
        const std::vector<uint8_t> data(object);   // exactly the bytes: reading past them is caught
        std::string what;
        for (uint8_t byte : data) what += std::to_string(byte) + " ";
        JxVariant tree;
        const uint32_t n = readMsgPack(data.data(), uint32_t(data.size()), tree, false);
        // A nil object also reads as a null tree, so a null tree counts as a good read only when
        // the first byte is 0xC0. Without that exception the {0xC0} entry would be expected to
        // fail.
        const bool whole = n != 0 && (!tree.isNull() || data[0] == 0xC0);
        const uint8_t t = data[0];
        // 0x80 to 0x8F are small maps and 0x90 to 0x9F small arrays; 0xDC to 0xDF are the arrays
        // and maps with 16 or 32 bit counts.
        const bool container = (t >= 0x80 && t <= 0x9F) || (t >= 0xDC && t <= 0xDF);
        const auto size = uint32_t(data.size());

        // Every step below gets a new cursor, so each one starts at the object's first byte
        // whatever the step before it did.
        JxMsgPackCursor c(data.data(), size);
        EXPECT_EQ(c.skip(), whole) << what;
        EXPECT_EQ(c.left(), whole ? size - n : size) << what;

        JxMsgPackCursor s(data.data(), size);
        JxVariant v;
        const bool scalarTaken = s.scalar(v);
        EXPECT_EQ(scalarTaken, whole && !container) << what;
        // A refused scalar() must leave v null. A nil that was taken dumps the same way, so it is
        // the check of scalarTaken above that tells the two apart.
        EXPECT_EQ(dump(v), scalarTaken ? dump(tree) : "null") << what;
        EXPECT_EQ(s.left(), scalarTaken ? size - n : size) << what;

        // Integers in the forms of 32 bits or less.
        JxMsgPackCursor i(data.data(), size);
        int64_t iv = 0;
        // 0xCF and 0xD3, the 64 bit forms, are left out: integer() must refuse them even though
        // the tree reader takes them. 0xE0 and above are the one-byte negatives, so 0xFF reads as
        // -1.
        const bool narrowInteger = t <= 0x7F || t >= 0xE0 || (t >= 0xCC && t <= 0xCE) || (t >= 0xD0 && t <= 0xD2);
        const bool intTaken = i.integer(iv);
        EXPECT_EQ(intTaken, whole && narrowInteger) << what;
        if (intTaken) {
            EXPECT_TRUE(tree.isInteger()) << what;
            EXPECT_EQ(iv, tree.toInt64()) << what;
        }
        EXPECT_EQ(i.left(), intTaken ? size - n : size) << what;

        JxMsgPackCursor b(data.data(), size);
        bool bv = false;
        const bool boolTaken = b.boolean(bv);
        EXPECT_EQ(boolTaken, tree.type() == JxVariant::kBool) << what;
        if (boolTaken) {
            EXPECT_EQ(bv, tree.toBool()) << what;
        }
        EXPECT_EQ(b.left(), boolTaken ? size - n : size) << what;

        JxMsgPackCursor r(data.data(), size);
        float fv = 0.0f;
        const bool realTaken = r.real(fv);
        // There is no test of whole here, so a cut float such as {0xCA, 0x3F} expects a refusal
        // only because the failed read leaves the tree with another type.
        EXPECT_EQ(realTaken, tree.type() == JxVariant::kFloat) << what;
        if (realTaken) {
            EXPECT_TRUE(sameFloat(fv, variantToFloat(tree, -1.0f))) << what;
        }
        EXPECT_EQ(r.left(), realTaken ? size - n : size) << what;

        // A raw's bytes are the buffer the tree holds, in place.
        JxMsgPackCursor w(data.data(), size);
        const uint8_t* rawBytes = nullptr;
        uint32_t rawSize = 0;
        const bool rawTaken = w.raw(rawBytes, rawSize);
        EXPECT_EQ(rawTaken, whole && tree.type() == JxVariant::kBuffer) << what;
        if (rawTaken) {
            EXPECT_EQ(rawSize, tree.count()) << what;
            // The raw must end where the object ends. For {0xA2, 0x61, 0x62}, n is 3 and rawSize
            // is 2, so rawBytes has to point at data + 1, just past the header.
            EXPECT_EQ(rawBytes + rawSize, data.data() + n) << what;
            // memcmp needs valid pointers even for a length of zero, so an empty raw such as
            // {0xA0} is not compared.
            if (rawSize) {
                EXPECT_EQ(std::memcmp(rawBytes, tree.getBufferData(), rawSize), 0) << what;
            }
        }
        EXPECT_EQ(w.left(), rawTaken ? size - n : size) << what;

        // Headers give the counts the tree has, and refuse counts the bytes
        // cannot hold.
        JxMsgPackCursor m(data.data(), size);
        uint32_t count = 0;
        const bool isMap = m.mapHeader(count);
        // The check runs one way only. A header step does not look at the elements, so it may
        // succeed where the whole object is refused, as with {0x91, 0xC1}; then only the kind of
        // the first byte is checked.
        if (whole && tree.type() == JxVariant::kDictionary) {
            EXPECT_TRUE(isMap) << what;
            EXPECT_EQ(count, tree.count()) << what;
        }
        if (isMap) {
            EXPECT_TRUE(t == 0xDE || t == 0xDF || (t & 0xF0) == 0x80) << what;
        }
        JxMsgPackCursor a(data.data(), size);
        const bool isArray = a.arrayHeader(count);
        if (whole && tree.type() == JxVariant::kArray) {
            EXPECT_TRUE(isArray) << what;
            EXPECT_EQ(count, tree.count()) << what;
        }
        if (isArray) {
            EXPECT_TRUE(t == 0xDC || t == 0xDD || (t & 0xF0) == 0x90) << what;
        }
    }
}

// A map entry needs at least two bytes and an array element at least one. So 0x82 is taken with
// four bytes after it and refused with three, and a 0xDD header claiming 65536 elements is refused
// when one byte follows.
TEST(MsgPackCursor, HeadersRefuseCountsBeyondTheBytes) {
    struct Case {
        std::vector<uint8_t> data;
        bool map, array;
        uint32_t count;
    } cases[] = {
        {bytes({0x82, 0x01, 0x02, 0x03, 0x04}), true, false, 2},
        {bytes({0x82, 0x01, 0x02, 0x03}), false, false, 0},
        {bytes({0x93, 0x01, 0x02, 0x03}), false, true, 3},
        {bytes({0x93, 0x01, 0x02}), false, false, 0},
        {bytes({0xDC, 0x00, 0x02, 0x01, 0x02}), false, true, 2},
        {bytes({0xDD, 0x00, 0x01, 0x00, 0x00, 0x01}), false, false, 0},
        {bytes({0xDE, 0x00}), false, false, 0},
        {bytes({0xDF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02}), true, false, 1},
    };
    for (const Case& c : cases) {
        // Both cursors write to the same n, and 99 is no case's count. In the map cases
        // arrayHeader runs after mapHeader has stored the count, so a refused header that wrote to
        // n would fail the check below.
        uint32_t n = 99;
        JxMsgPackCursor m(c.data.data(), uint32_t(c.data.size()));
        EXPECT_EQ(m.mapHeader(n), c.map);
        JxMsgPackCursor a(c.data.data(), uint32_t(c.data.size()));
        EXPECT_EQ(a.arrayHeader(n), c.array);
        if (c.map || c.array) {
            EXPECT_EQ(n, c.count);
        }
    }
}

TEST(MsgPackCursor, TagKeysAndNil) {
    // In order: 5, 200, 256 and 65536 in the unsigned forms of growing width, then a signed 8 bit
    // 5, then nil.
    const std::vector<uint8_t> data = bytes({0x05, 0xCC, 0xC8, 0xCD, 0x01, 0x00, 0xCE, 0, 1, 0, 0, 0xD0, 0x05, 0xC0});
    JxMsgPackCursor c(data.data(), uint32_t(data.size()));
    uint64_t key = 0;
    for (uint64_t want : {uint64_t(5), uint64_t(200), uint64_t(256), uint64_t(65536)}) {
        ASSERT_TRUE(c.tagKey(key));
        EXPECT_EQ(key, want);
    }
    EXPECT_FALSE(c.tagKey(key));   // a signed form is no tag key
    EXPECT_FALSE(c.atNil());
    int64_t v = 0;
    // This works only if the refused tagKey left the cursor on 0xD0.
    ASSERT_TRUE(c.integer(v));
    EXPECT_EQ(v, 5);
    // atNil only looks. The nil is still there for skip to take, and after that both atNil and
    // skip must return false at the end of the bytes.
    EXPECT_TRUE(c.atNil());
    EXPECT_TRUE(c.skip());
    EXPECT_TRUE(c.atEnd());
    EXPECT_FALSE(c.atNil());
    EXPECT_FALSE(c.skip());
    const std::vector<uint8_t> cut = bytes({0xCD, 0x01});
    JxMsgPackCursor k(cut.data(), uint32_t(cut.size()));
    EXPECT_FALSE(k.tagKey(key));
    EXPECT_EQ(k.left(), 2u);
}

// A skip, and a tree read of the object alone, count the containers said to
// stand around it against the nesting limit, as the tree reader counts them
// where the object stands.
TEST(MsgPackCursor, SkipCountsTheContainersAround) {
    for (uint32_t depth : {0u, 1u, 30u, 31u, 32u, 33u}) {
        for (uint32_t above : {0u, 1u, 2u}) {
            // One-element arrays nested around the integer 1: a depth of 2 gives 0x91 0x91 0x01.
            std::vector<uint8_t> object(depth, 0x91);
            object.push_back(0x01);
            std::vector<uint8_t> placed(above, 0x91);
            placed.insert(placed.end(), object.begin(), object.end());
            JxVariant tree;
            const uint32_t n = readMsgPack(placed.data(), uint32_t(placed.size()), tree, false);
            // The expected result comes from the tree reader on the full nesting, so the test
            // holds no limit of its own; the depths from 30 to 33 with up to two arrays around
            // them are there to fall on both sides of it.
            const bool whole = n == placed.size() && !tree.isNull();
            JxMsgPackCursor c(object.data(), uint32_t(object.size()));
            EXPECT_EQ(c.skip(above), whole) << depth << " in " << above;
            // The object has at least one byte, so a refused skip that stays in place cannot be at
            // the end.
            EXPECT_EQ(c.atEnd(), whole) << depth << " in " << above;
            // The same containers, some told to the cursor when it is made.
            for (uint32_t base = 1; base <= above; ++base) {
                JxMsgPackCursor b(object.data(), uint32_t(object.size()), base);
                // The count given to the constructor and the one given to skip must add up. With
                // above at 2 and base at 1, each supplies one container and the result must match
                // skip(2) on a cursor made without a base.
                EXPECT_EQ(b.skip(above - base), whole) << depth << " in " << base << " + " << above - base;
            }
            // And the tree of the object alone, read as it stands there.
            JxVariant nested;
            const uint32_t m = readMsgPackNested(object.data(), uint32_t(object.size()), nested, false, above);
            EXPECT_EQ(m == object.size() && !nested.isNull(), whole) << depth << " in " << above;
        }
    }
}

TEST(MsgPackCursor, LiteralTakesOnlyItsExactBytes) {
    const std::vector<uint8_t> data = bytes({0x93, 0xC2, 0x40, 0xC0, 0x01});
    const uint8_t entry[4] = {0x93, 0xC2, 0x40, 0xC0};
    const uint8_t other[4] = {0x93, 0xC2, 0x41, 0xC0};
    JxMsgPackCursor c(data.data(), uint32_t(data.size()));
    // The first two bytes match and the third does not, so the full five bytes left show that a
    // partial match does not move the cursor.
    EXPECT_FALSE(c.literal(other, 4));
    EXPECT_EQ(c.left(), 5u);
    ASSERT_TRUE(c.literal(entry, 4));
    EXPECT_EQ(c.left(), 1u);
    EXPECT_FALSE(c.literal(entry, 4));   // more than is left
    EXPECT_EQ(c.left(), 1u);
    int64_t v = 0;
    // Reading the last byte as 1 shows that the literal moved the cursor by exactly its four
    // bytes.
    EXPECT_TRUE(c.integer(v));
    EXPECT_EQ(v, 1);
}
