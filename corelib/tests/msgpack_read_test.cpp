/*
 * Feeds hand-written MessagePack bytes to the reader and compares both results: the tree, as the
 * text that dump gives, and the returned length. That length is the bytes consumed on success, the
 * bytes got through before the data ran out, or 0 for malformed input, and the tree is null in the
 * last two. Plain reads mostly go through tables and one shared checker, while skipping reads are
 * also compared with a plain read of the same bytes. Other tests check that pieces of a tree
 * survive it and that a written tree reads back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"
#include "serial_test_support.h"

using serial_test::bytes;
using serial_test::dump;

namespace {

// The value's bits go out high byte first behind the CA head, so 0.5f, bits 3F000000, gives CA 3F
// 00 00 00. Shifting the integer makes the order independent of the host's.
std::vector<uint8_t> float32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return {0xCA, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// The loop starts at shift 56 and ends at 0, so 0.25 gives CB 3F D0 and six zero bytes.
std::vector<uint8_t> float64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    std::vector<uint8_t> b{0xCB};
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(u >> (8 * i)));
    return b;
}

struct ReadCase {
    std::vector<uint8_t> data;
    bool rawAsString;
    // The expected dump names the stored type too, so u64:5 and i64:5 would be different outcomes.
    std::string tree;
    uint32_t result;
};

void expectRead(const ReadCase& c) {
    // A copy of exactly the case's bytes, so reading past them is caught.
    std::vector<uint8_t> data(c.data);
    // Starts non-null so that a failed read passes only if it clears the output itself.
    JxVariant out("stale");
    const uint32_t n = readMsgPack(data.data(), static_cast<uint32_t>(data.size()), out, c.rawAsString);
    const std::string where = serial_test::hex(c.data.data(), c.data.size());
    EXPECT_EQ(n, c.result) << where;
    EXPECT_EQ(dump(out), c.tree) << where;
}

TEST(MsgPackRead, ObjectsDecodeToVariants) {
    // An integer's sign picks the stored type, not its head byte: D0 05 is a signed form but gives
    // u64:5, while D0 FB gives i64:-5. As text, a raw ends at its first NUL or at its length, yet
    // its full length is consumed: A3 61 00 62 gives "a" and 4.
    const ReadCase cases[] = {
        {bytes({0xCC, 0x05}), false, "u64:5", 2},
        {bytes({0xD0, 0x05}), false, "u64:5", 2},
        {bytes({0xD0, 0xFB}), false, "i64:-5", 2},
        {bytes({0x7F}), false, "u64:127", 1},
        {bytes({0xE0}), false, "i64:-32", 1},
        {bytes({0xD3, 0x80, 0, 0, 0, 0, 0, 0, 0}), false, "i64:-9223372036854775808", 9},
        {bytes({0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false, "u64:18446744073709551615", 9},
        {bytes({0xC0}), false, "null", 1},
        {bytes({0xC3}), false, "true", 1},
        {bytes({0xA3, 0x61, 0x62, 0x00}), true, "\"ab\"", 4},
        {bytes({0xA3, 0x61, 0x62, 0x00}), false, "buf:616200", 4},
        {bytes({0xA3, 0x61, 0x00, 0x62}), true, "\"a\"", 4},
        {bytes({0xA0}), false, "buf:", 1},
        {bytes({0xDA, 0x00, 0x02, 0x68, 0x69}), true, "\"hi\"", 5},
        {bytes({0x92, 0x01, 0x92, 0xC2, 0xC0}), false, "[u64:1, [false, null]]", 5},
        // Bytes after the object are not read.
        {bytes({0x05, 0x06}), false, "u64:5", 1},
    };
    for (const ReadCase& c : cases) expectRead(c);
}

TEST(MsgPackRead, FloatsNarrowAndSnapNearZero) {
    // The reader shifts small values slightly: 0.004 comes back as 0.0039999485 and -0.004 as
    // -0.00400000811, while 0.01 stays at its nearest float. The expected texts are therefore the
    // reader's results, not the inputs' decimals. Doubles are narrowed to float, so 1e300 becomes
    // inf.
    const ReadCase cases[] = {
        {float32(0.004f), false, "f:0.0039999485", 5},
        {float32(0.5f), false, "f:0.5", 5},
        {float32(1e-9f), false, "f:0", 5},
        {float32(-0.004f), false, "f:-0.00400000811", 5},
        {float32(0.01f), false, "f:0.00999999978", 5},
        {float64(0.25), false, "f:0.25", 9},
        {float64(1.0 / 3.0), false, "f:0.333333343", 9},
        {float64(1e300), false, "f:inf", 9},
    };
    for (const ReadCase& c : cases) expectRead(c);
}

TEST(MsgPackRead, Maps) {
    // The length covers skipped and replaced pairs too: the map with the nil key reports 7 bytes
    // although one entry is built. In the out-of-order case keys 1, 128 and 256 arrive rising,
    // then 2 has to land between 1 and 128.
    const ReadCase cases[] = {
        // Tag-keyed: integers come back as uint64 whatever their width.
        {bytes({0x82, 0x05, 0x14, 0x01, 0x0A}), false, "{u64:1=u64:10, u64:5=u64:20}", 5},
        // A nil key skips its pair.
        {bytes({0x82, 0xC0, 0x01, 0xA2, 0x61, 0x00, 0x02}), true, "{\"a\"=u64:2}", 7},
        // A repeated key keeps its last value.
        {bytes({0x82, 0x01, 0x0A, 0x01, 0x0B}), false, "{u64:1=u64:11}", 5},
        {bytes({0x83, 0x01, 0x0A, 0x02, 0x0B, 0x02, 0x0C}), false, "{u64:1=u64:10, u64:2=u64:12}", 7},
        // Keys in order in every width, then one out of order.
        {bytes({0x84, 0x01, 0x0A, 0xCC, 0x80, 0x0B, 0xCD, 0x01, 0x00, 0x0C, 0x02, 0x0D}), false,
         "{u64:1=u64:10, u64:2=u64:13, u64:128=u64:11, u64:256=u64:12}", 12},
        {bytes({0x80}), false, "{}", 1},
    };
    for (const ReadCase& c : cases) expectRead(c);

    // Raw keys without rawAsString are buffers, which equal nothing: one
    // entry per pair.
    JxVariant out;
    const auto data = bytes({0x82, 0xA1, 0x00, 0x01, 0xA1, 0x00, 0x02});
    ASSERT_EQ(readMsgPack(data.data(), uint32_t(data.size()), out, false), 7u);
    EXPECT_EQ(out.count(), 2u);
}

TEST(MsgPackRead, MalformedDataGivesZeroAndNull) {
    // 0x91 is an array of one, so 33 of them nest one level past the limit; the 01 inside adds no
    // level.
    std::vector<uint8_t> deep(33, 0x91);
    deep.push_back(0x01);
    std::vector<uint8_t> deepest(32, 0x91);
    deepest.push_back(0x01);
    // 32 levels are still read.
    expectRead({deepest, false, std::string(32, '[') + "u64:1" + std::string(32, ']'), 33});
    // One bad byte voids the whole read: 92 01 C1 gives 0, not the 2 bytes that were fine.
    const ReadCase cases[] = {
        {bytes({0xC1}), false, "null", 0},
        // str 8, bin and ext are newer forms than ours.
        {bytes({0xD9, 0x02, 0x61, 0x62}), true, "null", 0},
        {bytes({0xC4, 0x01, 0x00}), false, "null", 0},
        {bytes({0xC7, 0x01, 0x05, 0x00}), false, "null", 0},
        {bytes({0xD4, 0x05, 0x00}), false, "null", 0},
        {bytes({0x92, 0x01, 0xC1}), false, "null", 0},
        {deep, false, "null", 0},
    };
    for (const ReadCase& c : cases) expectRead(c);
    JxVariant out(1);
    // A null pointer and a zero length both report 0, although the byte behind the second is a
    // valid object.
    EXPECT_EQ(readMsgPack(nullptr, 4, out, false), 0u);
    EXPECT_TRUE(out.isNull());
    const uint8_t one = 0x01;
    EXPECT_EQ(readMsgPack(&one, 0, out, false), 0u);
}

TEST(MsgPackRead, TruncatedDataGivesTheBytesReadAndNull) {
    // A head byte or length field counts once it is complete; the part that is cut short does not.
    // DA 00 05 61 gives 3, for head and length, with the short body left out; DA 00 gives 1, for
    // the head alone.
    const ReadCase cases[] = {
        {bytes({0xCD, 0x01}), false, "null", 1},
        {bytes({0xA3, 0x61}), true, "null", 1},
        {bytes({0xDA, 0x00, 0x05, 0x61}), true, "null", 3},
        {bytes({0xDA, 0x00}), true, "null", 1},
        {bytes({0x92, 0x01}), false, "null", 2},
        // The second key of the map is cut short.
        {bytes({0x82, 0x01, 0x02, 0xCD, 0x00}), false, "null", 4},
        // Counts far beyond the data: nothing is allocated for them.
        {bytes({0xDF, 0xFF, 0xFF, 0xFF, 0xFF}), false, "null", 5},
        {bytes({0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02}), false, "null", 7},
        {bytes({0xDB, 0xFF, 0xFF, 0xFF, 0xF0, 0x61}), false, "null", 5},
    };
    for (const ReadCase& c : cases) expectRead(c);
}

TEST(MsgPackRead, PartsOfAReadTreeOutliveIt) {
    // {1: {2: "a", 3: [4]}, 5: "b", 1: {6: 7}}: the repeated key drops the
    // first map; a map taken out, and a copy, stay whole after the tree goes.
    const auto data = bytes({0x83, 0x01, 0x82, 0x02, 0xA2, 0x61, 0x00, 0x03, 0x91, 0x04, 0x05, 0xA2,
                             0x62, 0x00, 0x01, 0x81, 0x06, 0x07});
    JxVariant taken, copy;
    {
        JxVariant tree;
        ASSERT_EQ(readMsgPack(data.data(), uint32_t(data.size()), tree, true), data.size());
        EXPECT_EQ(dump(tree), "{u64:1={u64:6=u64:7}, u64:5=\"b\"}");
        // The copy is taken before the tree loses its first map and gains key 8; its dump below
        // must show neither change.
        copy = tree;
        taken = std::move(tree[JxVariant(uint64_t{1})]);
        tree[JxVariant(uint64_t{8})] = JxVariant("c");
    }
    EXPECT_EQ(dump(taken), "{u64:6=u64:7}");
    EXPECT_EQ(dump(copy), "{u64:1={u64:6=u64:7}, u64:5=\"b\"}");
    // Writing to the moved-out map after its tree is gone checks that it can still grow, not just
    // be read.
    taken[JxVariant(uint64_t{9})] = JxVariant(true);
    EXPECT_EQ(taken.count(), 2u);
}

TEST(MsgPackRead, WrittenTreeReadsBack) {
    // The upper 16 bits order the entries when written and do not go out, so the keys return as 3,
    // 4 and 9. The int16 comes back as i64: its width isn't kept.
    JxVariant block;
    block.makeDictionary();
    block[JxVariant((2u << 16) | 3u)] = JxVariant("Model");
    block[JxVariant((1u << 16) | 9u)] = JxVariant(-0.25f);
    block[JxVariant((3u << 16) | 4u)].makeArray();
    block[JxVariant((3u << 16) | 4u)].append(JxVariant(static_cast<int16_t>(-300)));
    block[JxVariant((3u << 16) | 4u)].append(JxVariant(false));
    JxBuffer out;
    ASSERT_TRUE(writeMsgPack(block, out, kMsgPackFixedWidthValues));
    JxVariant back;
    ASSERT_EQ(readMsgPack(out.data(), out.length(), back, true), out.length());
    EXPECT_EQ(dump(back), "{u64:3=\"Model\", u64:4=[i64:-300, false], u64:9=f:-0.25}");
}

}  // namespace

TEST(MsgPackRead, SkippedValuesAreCheckedButNotBuilt) {
    // A path holds its number of steps, then one key per step. It matches at that depth alone: key
    // 1 inside the map under key 2 is still built.
    const MsgPackSkipPath one = {1, {1}};                    // the value under key 1
    const MsgPackSkipPath anyTwo = {2, {kMsgPackAnyKey, 2}};   // under key 2 of any element
    std::vector<uint8_t> deep = bytes({0x81, 0x01});          // {1: 32 nested arrays}: too deep
    deep.insert(deep.end(), 32, 0x91);
    deep.push_back(0x01);
    // The map is the first level, so 31 one-element arrays make 32 and the empty one makes 33. It
    // has nothing in it to descend into, but still counts.
    std::vector<uint8_t> deepEmpty = bytes({0x81, 0x01});     // an empty array on the 33rd level
    deepEmpty.insert(deepEmpty.end(), 31, 0x91);
    deepEmpty.push_back(0x90);
    std::vector<uint8_t> deepest = bytes({0x81, 0x01});       // 31 arrays: 32 levels with the map
    deepest.insert(deepest.end(), 31, 0x91);
    deepest.push_back(0x01);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        MsgPackSkipPath path;
        std::string tree;
        uint32_t result;
    } cases[] = {
        {"tag key", bytes({0x82, 0x01, 0x92, 0x05, 0x06, 0x02, 0x07}), one, "{u64:1=null, u64:2=u64:7}", 7},
        {"key out of order", bytes({0x82, 0x02, 0x07, 0x01, 0x81, 0x03, 0x04}), one, "{u64:1=null, u64:2=u64:7}", 7},
        {"repeated key", bytes({0x82, 0x01, 0x05, 0x01, 0x06}), one, "{u64:1=null}", 5},
        {"text key", bytes({0x81, 0xA2, 0x61, 0x00, 0x05}), one, "{buf:6100=u64:5}", 5},
        {"not below the top", bytes({0x81, 0x02, 0x81, 0x01, 0x05}), one, "{u64:2={u64:1=u64:5}}", 5},
        {"any element", bytes({0x92, 0x82, 0x01, 0x05, 0x02, 0x91, 0x06, 0x81, 0x02, 0x07}), anyTwo,
         "[{u64:1=u64:5, u64:2=null}, {u64:2=null}]", 10},
        {"top array, map path", bytes({0x91, 0x05}), one, "[u64:5]", 2},
        {"32 levels", deepest, one, "{u64:1=null}", 34},
        {"every kind", bytes({0x82, 0x01, 0x9A, 0xCB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xCD, 0x01, 0x02, 0xA2, 0x61, 0x00,
                              0x81, 0x01, 0x02, 0xDC, 0x00, 0x01, 0x05, 0xDA, 0x00, 0x01, 0x78, 0xDE, 0x00, 0x01,
                              0x01, 0x02, 0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0xE0, 0x02, 0x07}),
         one, "{u64:1=null, u64:2=u64:7}", 47},
        // Refused exactly as an unskipped read refuses them.
        {"bad byte", bytes({0x82, 0x01, 0x91, 0xC1, 0x02, 0x07}), one, "null", 0},
        {"too deep", deep, one, "null", 0},
        {"empty array too deep", deepEmpty, one, "null", 0},
        {"str 8", bytes({0x81, 0x01, 0x91, 0xD9, 0x01, 0x61}), one, "null", 0},
        {"bin 8", bytes({0x81, 0x01, 0xC4, 0x01, 0x00}), one, "null", 0},
        {"raw cut short", bytes({0x81, 0x01, 0xDA, 0x00, 0x05, 0x61}), one, "null", 5},
        {"element cut short", bytes({0x81, 0x01, 0x92, 0xCD, 0x01}), one, "null", 4},
        {"cut short", bytes({0x82, 0x01, 0x93, 0x05, 0x06}), one, "null", 5},
        {"count beyond the bytes", bytes({0x81, 0x01, 0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), one, "null", 8},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.data);
        JxVariant out("stale"), whole;
        const uint32_t n = readMsgPackSkipping(data.data(), uint32_t(data.size()), out, false, &c.path, 1);
        EXPECT_EQ(n, c.result) << c.what;
        EXPECT_EQ(dump(out), c.tree) << c.what;
        // The same bytes read whole take the same length, or fail alike.
        EXPECT_EQ(readMsgPack(data.data(), uint32_t(data.size()), whole, false), n) << c.what;
        // A skipped value leaves null under its key, not a null tree, so both reads must agree on
        // whether the top is null.
        EXPECT_EQ(whole.isNull(), out.isNull()) << c.what;
    }
}

TEST(MsgPackRead, SkippedValuesTellWhereTheyLie) {
    const MsgPackSkipPath one = {1, {1}};
    const MsgPackSkipPath anyTwo = {2, {kMsgPackAnyKey, 2}};
    // The offset runs from the start of the data to the value's head byte: in 82 01 92 05 06 02 07
    // the array under key 1 starts at 2 and is 3 long. A nil value still has length 1, which tells
    // it from a missing key's {0, 0}.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        MsgPackSkipPath path;
        MsgPackSkipped where;
    } cases[] = {
        {"tag key", bytes({0x82, 0x01, 0x92, 0x05, 0x06, 0x02, 0x07}), one, {2, 3}},
        {"repeated key: the last", bytes({0x82, 0x01, 0x05, 0x01, 0x92, 0x06, 0x07}), one, {4, 3}},
        {"no such key", bytes({0x81, 0x02, 0x05}), one, {0, 0}},
        {"nil value", bytes({0x81, 0x01, 0xC0}), one, {2, 1}},
        {"any element: the last", bytes({0x92, 0x81, 0x02, 0x05, 0x81, 0x02, 0xCD, 0x01, 0x02}), anyTwo, {6, 3}},
        {"refused after the value", bytes({0x82, 0x01, 0x05, 0x02, 0xC1}), one, {0, 0}},
        {"cut after the value", bytes({0x82, 0x01, 0x05, 0x02}), one, {0, 0}},
    };
    for (const Case& c : cases) {
        JxVariant out;
        // Starts at values no case expects, so a refused or cut read has to write the zeros
        // itself.
        MsgPackSkipped where = {99, 99};
        readMsgPackSkipping(c.data.data(), uint32_t(c.data.size()), out, false, &c.path, 1, &where);
        EXPECT_EQ(where.offset, c.where.offset) << c.what;
        EXPECT_EQ(where.length, c.where.length) << c.what;
    }
}
