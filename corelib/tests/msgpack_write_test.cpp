/*
 * Checks the bytes the writer produces in two ways: against hex literals and against msgpack-c run
 * over the same values. Two routes lead into a JxBuffer: writeMsgPack and JxMsgPackWriter take the
 * buffer itself, while packVariant drives a msgpack_packer whose callback appends through
 * msgpackAppendToBuffer. JxMsgPackWriter stages its bytes, so finish() has to be called before its
 * buffer is compared. The error tests lock a buffer to make appends fail.
 */
#include <gtest/gtest.h>
#include <msgpack.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackWriter.h"
#include "serial_test_support.h"
#include "testsupport/Joined.h"

using serial_test::hex;
using serial_test::tag;

namespace {

// This uses EXPECT because ASSERT can't be used in a function that returns a value, so after a
// failure the partial hex still gets compared. n bytes print as 3n - 1 characters, two digits each
// with a space between, which the substr lengths below rely on.
std::string packed(const JxVariant& v, uint32_t flags = 0) {
    JxBuffer out;
    EXPECT_TRUE(writeMsgPack(v, out, flags)) << serial_test::dump(v);
    return hex(out);
}

JxVariant dict(std::initializer_list<std::pair<JxVariant, JxVariant>> entries) {
    JxVariant d;
    d.makeDictionary();
    for (const auto& [k, v] : entries) d[k] = v;
    return d;
}

TEST(MsgPackWrite, Scalars) {
    JxVariant emptyBuffer, threeBytes, noString("x");
    emptyBuffer.makeBuffer();
    threeBytes.makeBuffer();
    threeBytes.setBufferData("\x01\x02\x03", 3);
    JxVariant taker(std::move(noString));  // noString: a string variant without a string

    // Flag 1 fixes the width of values: the variant's type then picks the form, so int 5 is D2 00
    // 00 00 05 and uint8 7 is CC 07. With 0 the value picks the shortest form, and int 5 is 05. An
    // empty buffer goes out as nil, while an empty string is still a raw of one byte, its NUL.
    const struct {
        JxVariant value;
        uint32_t flags;
        const char* bytes;
    } cases[] = {
        {JxVariant(5), 0, "05"},
        {JxVariant(5), 1, "D2 00 00 00 05"},
        {JxVariant(static_cast<uint8_t>(200)), 0, "CC C8"},
        {JxVariant(static_cast<uint8_t>(7)), 1, "CC 07"},
        {JxVariant(static_cast<int16_t>(-100)), 0, "D0 9C"},
        {JxVariant(static_cast<int16_t>(-100)), 1, "D1 FF 9C"},
        {JxVariant(static_cast<uint16_t>(7)), 1, "CD 00 07"},
        {JxVariant(static_cast<int8_t>(-5)), 1, "D0 FB"},
        {JxVariant(static_cast<int8_t>(-33)), 0, "D0 DF"},
        {JxVariant(static_cast<uint32_t>(70000)), 0, "CE 00 01 11 70"},
        {JxVariant(static_cast<int32_t>(-40000)), 0, "D2 FF FF 63 C0"},
        {JxVariant(static_cast<int64_t>(-1)), 0, "FF"},
        {JxVariant(static_cast<int64_t>(-1)), 1, "D3 FF FF FF FF FF FF FF FF"},
        {JxVariant(static_cast<uint64_t>(5)), 1, "CF 00 00 00 00 00 00 00 05"},
        {JxVariant(std::numeric_limits<uint64_t>::max()), 0, "CF FF FF FF FF FF FF FF FF"},
        {JxVariant(std::numeric_limits<int64_t>::min()), 0, "D3 80 00 00 00 00 00 00 00"},
        {JxVariant(1.5f), 0, "CA 3F C0 00 00"},
        {JxVariant(1.5f), 3, "CA 3F C0 00 00"},
        {JxVariant(), 0, "C0"},
        {JxVariant(true), 0, "C3"},
        {JxVariant(false), 0, "C2"},
        {JxVariant("ab"), 0, "A3 61 62 00"},
        {JxVariant(""), 0, "A1 00"},
        {noString, 0, "A1 00"},
        {emptyBuffer, 0, "C0"},
        {threeBytes, 0, "A3 01 02 03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packed(c.value, c.flags), c.bytes) << serial_test::dump(c.value) << " flags " << c.flags;
    }
}

TEST(MsgPackWrite, LengthHeadersAtTheirBoundaries) {
    // Strings count their NUL: 30 characters still fit a fixraw, 31 do not.
    EXPECT_EQ(packed(JxVariant(std::string(30, 'x').c_str())).substr(0, 5), "BF 78");
    // 31 characters and the NUL are 32 bytes, hex 20, behind a 3-byte header. That makes 35 bytes,
    // or 104 characters of hex.
    const std::string s31 = packed(JxVariant(std::string(31, 'x').c_str()));
    EXPECT_EQ(s31.substr(0, 11), "DA 00 20 78");
    EXPECT_EQ(s31.size(), 3 * (3 + 32) - 1);
    // 65535 characters fit a 16-bit length, but the NUL makes 65536, so this needs the raw 32
    // header.
    EXPECT_EQ(packed(JxVariant(std::string(65535, 'x').c_str())).substr(0, 17), "DB 00 01 00 00 78");

    JxVariant a;
    a.makeArray();
    for (int i = 0; i < 15; ++i) a.append(JxVariant(0));
    EXPECT_EQ(packed(a).substr(0, 2), "9F");
    a.append(JxVariant(0));
    EXPECT_EQ(packed(a).substr(0, 8), "DC 00 10");

    JxVariant d;
    d.makeDictionary();
    for (uint32_t i = 0; i < 16; ++i) d[JxVariant(i)] = JxVariant(0);
    EXPECT_EQ(packed(d).substr(0, 8), "DE 00 10");
}

TEST(MsgPackWrite, MapEntriesSortedByWholeKeyAndWrittenAsTheirTag) {
    // Position 1 goes ahead of position 2, so tag 5 is written before tag 1 though it is the
    // larger number.
    EXPECT_EQ(packed(dict({{JxVariant(tag(2, 1)), JxVariant(10)},
                           {JxVariant(tag(1, 5)), JxVariant(20)}})),
              "82 05 14 01 0A");
    // With fixed-width keys a tag key goes as a uint16.
    EXPECT_EQ(packed(dict({{JxVariant(tag(3, 7)), JxVariant(1)}}), kMsgPackFixedWidthKeys),
              "81 CD 00 07 01");

    // Past 32 keys the sort changes algorithm; the order must not.
    std::vector<uint32_t> positions(100);
    std::iota(positions.begin(), positions.end(), 0);
    std::shuffle(positions.begin(), positions.end(), std::mt19937(7));
    JxVariant many;
    many.makeDictionary();
    // The tag falls as the position rises, so sorting by the tag alone would give the exact
    // reverse.
    for (uint32_t p : positions) many[JxVariant(tag(p, 99 - p))] = JxVariant(p);
    JxBuffer out;
    ASSERT_TRUE(writeMsgPack(many, out, 0));
    std::string expected = "DE 00 64";
    // Keys and values stay below 128 and so take one byte each: p = 0 adds 63 00, p = 99 adds 00
    // 63.
    for (uint32_t p = 0; p < 100; ++p)
        expected += testsupport::joined({" ", hex(std::vector<uint8_t>{uint8_t(99 - p), uint8_t(p)}.data(), 2)});
    EXPECT_EQ(hex(out), expected);
}

// Keys that convert to the same number have no order of their own, so the expected bytes pin what
// the sort does with them; replacing the sort may change the output for such maps.
TEST(MsgPackWrite, KeysThatConvertAlikeKeepTheSortsOrder) {
    // Both texts convert to 0; the quick sort exchanges the two.
    EXPECT_EQ(packed(dict({{JxVariant("a"), JxVariant(1)}, {JxVariant("b"), JxVariant(2)}})),
              "82 A2 62 00 02 A2 61 00 01");
    // Decimal texts order by their value among tag keys.
    EXPECT_EQ(packed(dict({{JxVariant("9"), JxVariant(1)}, {JxVariant(static_cast<uint32_t>(5)), JxVariant(2)}})),
              "82 05 02 A2 39 00 01");
}

TEST(MsgPackWrite, FixedWidthKeysReachOnlyTheOutermostMapsAndMapsInArrays) {
    // The key flag is dropped on the way into a map's value and kept on the way into an array's
    // element, so this same map writes its key as 02 in one and D2 00 00 00 02 in the other. The
    // flag for values carries on into nested maps, as the last case shows.
    const JxVariant inner = dict({{JxVariant(2), JxVariant(3)}});
    EXPECT_EQ(packed(dict({{JxVariant(1), JxVariant(2)}}), kMsgPackFixedWidthKeys),
              "81 D2 00 00 00 01 02");
    EXPECT_EQ(packed(dict({{JxVariant(1), inner}}), kMsgPackFixedWidthKeys),
              "81 D2 00 00 00 01 81 02 03");
    JxVariant list;
    list.makeArray();
    list.append(inner);
    EXPECT_EQ(packed(list, kMsgPackFixedWidthKeys), "91 81 D2 00 00 00 02 03");
    EXPECT_EQ(packed(dict({{JxVariant(1), inner}}), kMsgPackFixedWidthValues | kMsgPackFixedWidthKeys),
              "81 D2 00 00 00 01 81 02 D2 00 00 00 03");
}

TEST(MsgPackWrite, OpaqueValueStopsPackingAfterWhatWasWritten) {
    JxVariant opaque;
    opaque.setNull(7);
    JxVariant a;
    a.makeArray();
    a.append(JxVariant(1));
    a.append(opaque);
    a.append(JxVariant(2));
    JxBuffer out;
    // The head 93 still promises three elements, so after a false return the buffer holds an
    // incomplete object. A caller must check the result before it uses the bytes.
    EXPECT_FALSE(writeMsgPack(a, out, 0));
    EXPECT_EQ(hex(out), "93 01");
}

TEST(MsgPackWrite, RefusedBytesAreReportedNotLost) {
    JxBuffer locked;
    locked.setLocked(true);
    EXPECT_FALSE(writeMsgPack(JxVariant(1), locked, 0));
    EXPECT_EQ(locked.length(), 0u);

    // -1 tells the packer that the append failed. A null source returns 0 even on a locked buffer.
    EXPECT_EQ(msgpackAppendToBuffer(&locked, reinterpret_cast<const uint8_t*>("a"), 1), -1);
    EXPECT_EQ(msgpackAppendToBuffer(nullptr, reinterpret_cast<const uint8_t*>("a"), 1), -1);
    EXPECT_EQ(msgpackAppendToBuffer(&locked, nullptr, 1), 0);

    // A buffer locked while a frame is assembled on the caller's packer.
    JxBuffer frame;
    msgpack_packer pk;
    // The lambda captures nothing, so it converts to the plain function pointer msgpack-c takes;
    // the buffer arrives through data.
    msgpack_packer_init(&pk, &frame, [](void* data, const char* buf, size_t len) -> int {
        return msgpackAppendToBuffer(static_cast<JxBuffer*>(data),
                                     reinterpret_cast<const uint8_t*>(buf), static_cast<uint32_t>(len));
    });
    ASSERT_TRUE(packVariant(&pk, JxVariant(1), false, false));
    frame.setLocked(true);
    EXPECT_FALSE(packVariant(&pk, JxVariant("text"), false, false));
    frame.setLocked(false);
    EXPECT_EQ(hex(frame), "01");
}

// msgpack-c into a JxBuffer: the reference the direct writer is held to.
struct ReferencePacker {
    JxBuffer out;
    msgpack_packer pk;
    // pk keeps the address of out, so this object must stay where it was built: a copy's packer
    // would still append to the original's buffer.
    ReferencePacker() {
        msgpack_packer_init(&pk, &out, [](void* data, const char* buf, size_t len) -> int {
            return msgpackAppendToBuffer(static_cast<JxBuffer*>(data), reinterpret_cast<const uint8_t*>(buf),
                                         static_cast<uint32_t>(len));
        });
    }
};

TEST(MsgPackWriter, EachValueAtItsSizeBoundariesAsMsgpackPacksIt) {
    // Captured by reference below, so it has to outlive the cases. The numbers are captured by
    // value, since their loop variables end with each pass.
    const std::string big(70000, 'r');
    const float nan = std::nanf("");
    struct Case {
        std::string name;
        std::function<void(JxMsgPackWriter&)> write;
        std::function<void(msgpack_packer*)> reference;
    };
    std::vector<Case> cases;
    for (uint64_t v : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{255}, uint64_t{256}, uint64_t{65535},
                       uint64_t{65536}, uint64_t{0xFFFFFFFFu}, uint64_t{0x100000000u},
                       std::numeric_limits<uint64_t>::max()})
        cases.push_back({"unsigned " + std::to_string(v), [v](JxMsgPackWriter& w) { w.unsignedInt(v); },
                         [v](msgpack_packer* pk) { msgpack_pack_uint64(pk, v); }});
    for (int64_t v : {int64_t{5}, int64_t{200}, int64_t{70000}, int64_t{-1}, int64_t{-32}, int64_t{-33},
                      int64_t{-128}, int64_t{-129}, int64_t{-32768}, int64_t{-32769}, int64_t{INT32_MIN},
                      int64_t{INT32_MIN} - 1, std::numeric_limits<int64_t>::min()})
        cases.push_back({"signed " + std::to_string(v), [v](JxMsgPackWriter& w) { w.signedInt(v); },
                         [v](msgpack_packer* pk) { msgpack_pack_int64(pk, v); }});
    cases.push_back({"fixed u8", [](JxMsgPackWriter& w) { w.fixedInt(0xCC, 7, 1); },
                     [](msgpack_packer* pk) { msgpack_pack_fix_uint8(pk, 7); }});
    // fixedInt takes the head, the value's bits and the number of bytes to write. A negative is
    // widened to 64 bits first and its low bytes are sent: -100 with 2 gives D1 FF 9C.
    cases.push_back({"fixed i16", [](JxMsgPackWriter& w) { w.fixedInt(0xD1, uint64_t(int64_t{-100}), 2); },
                     [](msgpack_packer* pk) { msgpack_pack_fix_int16(pk, -100); }});
    cases.push_back({"fixed u32", [](JxMsgPackWriter& w) { w.fixedInt(0xCE, 70000, 4); },
                     [](msgpack_packer* pk) { msgpack_pack_fix_uint32(pk, 70000); }});
    cases.push_back({"fixed i64", [](JxMsgPackWriter& w) { w.fixedInt(0xD3, uint64_t(int64_t{-2}), 8); },
                     [](msgpack_packer* pk) { msgpack_pack_fix_int64(pk, -2); }});
    // Hex is compared, not numbers, so -0 has to keep its sign bit, and NaN can be checked
    // although it doesn't equal itself.
    for (float f : {1.5f, -0.1f, 0.0f, -0.0f, nan})
        cases.push_back({"float " + std::to_string(f), [f](JxMsgPackWriter& w) { w.real(f); },
                         [f](msgpack_packer* pk) { msgpack_pack_float(pk, f); }});
    for (bool b : {false, true})
        cases.push_back({b ? "true" : "false", [b](JxMsgPackWriter& w) { w.boolean(b); },
                         [b](msgpack_packer* pk) { b ? msgpack_pack_true(pk) : msgpack_pack_false(pk); }});
    cases.push_back({"nil", [](JxMsgPackWriter& w) { w.nil(); }, [](msgpack_packer* pk) { msgpack_pack_nil(pk); }});
    // These write the headers with no elements after them, so the output isn't a complete object;
    // the byte comparison doesn't need one.
    for (uint32_t n : {0u, 15u, 16u, 65535u, 65536u}) {
        cases.push_back({"map " + std::to_string(n), [n](JxMsgPackWriter& w) { w.map(n); },
                         [n](msgpack_packer* pk) { msgpack_pack_map(pk, n); }});
        cases.push_back({"array " + std::to_string(n), [n](JxMsgPackWriter& w) { w.array(n); },
                         [n](msgpack_packer* pk) { msgpack_pack_array(pk, n); }});
    }
    // Raws: fixraw below 32 bytes, raw 16 below 65536, raw 32 above; the
    // longest ones also pass the writer's staging whole.
    for (uint32_t n : {0u, 31u, 32u, 4095u, 4097u, 65535u, 65536u, 70000u}) {
        cases.push_back({"raw " + std::to_string(n), [n, &big](JxMsgPackWriter& w) { w.raw(big.data(), n); },
                         [n, &big](msgpack_packer* pk) {
                             msgpack_pack_v4raw(pk, n);
                             msgpack_pack_v4raw_body(pk, big.data(), n);
                         }});
    }
    // Text carries its NUL: 30 characters are the longest fixraw.
    for (uint32_t n : {0u, 30u, 31u, 65534u, 65535u}) {
        // big has no NUL at position n, so the writer must add one from the count. The reference
        // cuts a string of n characters to get the same bytes: 65534 gives 65535 with the NUL, the
        // longest raw 16.
        cases.push_back({"text " + std::to_string(n), [n, &big](JxMsgPackWriter& w) { w.text(big.data(), n); },
                         [n, &big](msgpack_packer* pk) {
                             packVariant(pk, JxVariant(std::string(big, 0, n).c_str()), false, false);
                         }});
    }

    ReferencePacker all;
    JxBuffer allWritten;
    JxMsgPackWriter allWriter(allWritten);
    for (const Case& c : cases) {
        ReferencePacker ref;
        c.reference(&ref.pk);
        JxBuffer written;
        JxMsgPackWriter writer(written);
        c.write(writer);
        ASSERT_TRUE(writer.finish()) << c.name;
        EXPECT_EQ(hex(written), hex(ref.out)) << c.name;
        // One after another, the staging fills and empties many times over.
        c.reference(&all.pk);
        c.write(allWriter);
    }
    // Read before finish(), so the position has to include bytes that are still staged.
    EXPECT_EQ(allWriter.position(), all.out.length());
    ASSERT_TRUE(allWriter.finish());
    ASSERT_EQ(allWritten.length(), all.out.length());
    EXPECT_EQ(hex(allWritten), hex(all.out));
}

TEST(MsgPackWriter, TreesPackAsThroughAPackerWithEveryFlag) {
    JxVariant tree = dict({{JxVariant(tag(2, 9)), JxVariant(static_cast<int8_t>(-5))},
                           {JxVariant(tag(1, 300)), JxVariant(static_cast<uint16_t>(300))},
                           {JxVariant("key"), JxVariant(-0.25f)}});
    JxVariant list;
    list.makeArray();
    JxVariant bytes;
    bytes.makeBuffer();
    bytes.setBufferData("\x00\x01", 2);
    // The list takes tree as it is now and is then put into tree under a new key. The result is a
    // map in an array in a map, deep enough for the key flag to matter below the top.
    for (const JxVariant& v : {JxVariant(static_cast<uint8_t>(200)), JxVariant(static_cast<int16_t>(-300)),
                               JxVariant(static_cast<uint32_t>(70000)), JxVariant(static_cast<int32_t>(-70000)),
                               JxVariant(static_cast<int64_t>(-1)), JxVariant(static_cast<uint64_t>(1) << 40),
                               JxVariant(), JxVariant(true), JxVariant("text"), bytes, tree})
        list.append(v);
    tree[JxVariant(tag(0, 4))] = list;
    for (uint32_t flags = 0; flags < 4; ++flags) {
        ReferencePacker ref;
        ASSERT_TRUE(packVariant(&ref.pk, tree, (flags & kMsgPackFixedWidthValues) != 0,
                                (flags & kMsgPackFixedWidthKeys) != 0));
        JxBuffer out;
        ASSERT_TRUE(writeMsgPack(tree, out, flags));
        EXPECT_EQ(hex(out), hex(ref.out)) << "flags " << flags;
    }
}

TEST(MsgPackWriter, ARefusedBlockStopsEveryLaterWrite) {
    JxBuffer out;
    out.append("ab", 2);
    JxMsgPackWriter writer(out);
    writer.unsignedInt(1);
    // The two bytes already in the buffer count as well: 2 plus 1 staged.
    EXPECT_EQ(writer.position(), 3u);
    out.setLocked(true);
    const std::string text(5000, 't');
    writer.text(text.data(), uint32_t(text.size()));   // more than the stage holds: flushed now
    out.setLocked(false);
    // The buffer accepts bytes again by now, but the failure sticks: this write adds nothing,
    // finish() reports false, and the staged 1 is lost along with the text.
    writer.boolean(true);
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(hex(out), "61 62");
}

TEST(MsgPackWrite, CompareByUInt32) {
    // The second value has its top bit set; compared as signed numbers it would come below 1 and
    // the results would be swapped.
    JxVariant small(static_cast<uint32_t>(1)), big(static_cast<uint32_t>(0x80000000u));
    JxVariant text("3"), negative(-1);
    EXPECT_EQ(compareByUInt32(&small, &big, nullptr), -1);
    EXPECT_EQ(compareByUInt32(&big, &small, nullptr), 1);
    EXPECT_EQ(compareByUInt32(&text, &small, nullptr), 1);
    // A negative key converts to 0, like a non-numeric text.
    JxVariant word("w");
    EXPECT_EQ(compareByUInt32(&negative, &word, nullptr), 0);
}

}  // namespace
