// Debian's python3-msgpack as the outside reference for our MessagePack bytes.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"
#include "serial_test_support.h"

using serial_test::dump;
using serial_test::hex;
using serial_test::runPython;
using serial_test::tag;

namespace {

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A tag-keyed tree like the unit's forms, crossing every header boundary.
JxVariant unitTree() {
    // The first argument of tag() sets the order in which the writer emits the keys; the second is
    // the number that reaches the wire. So tag(1, 2) comes second and is written as 2. The
    // positions must rise in step with the Python tree below, or the byte comparison fails.
    JxVariant d;
    d.makeDictionary();
    d[JxVariant(tag(0, 1))] = JxVariant(static_cast<uint8_t>(7));
    d[JxVariant(tag(1, 2))] = JxVariant(static_cast<int32_t>(-1));
    d[JxVariant(tag(2, 3))] = JxVariant(static_cast<uint32_t>(70000));
    d[JxVariant(tag(3, 4))] = JxVariant(static_cast<int64_t>(-5000000000ll));
    d[JxVariant(tag(4, 5))] = JxVariant(std::numeric_limits<uint64_t>::max());
    d[JxVariant(tag(5, 6))] = JxVariant(0.5f);
    d[JxVariant(tag(6, 7))] = JxVariant("name");
    d[JxVariant(tag(7, 8))] = JxVariant(true);
    d[JxVariant(tag(8, 9))] = JxVariant();
    JxVariant& mixed = d[JxVariant(tag(9, 10))];
    mixed.makeArray();
    mixed.append(JxVariant(static_cast<int16_t>(-129)));
    mixed.append(JxVariant(static_cast<uint16_t>(65535)));
    mixed.append(JxVariant(static_cast<int8_t>(-32)));
    mixed.append(JxVariant(""));
    JxVariant three;
    three.makeBuffer();
    three.setBufferData("\x01\x02\x03", 3);
    mixed.append(three);
    d[JxVariant(tag(10, 11))] = JxVariant(std::string(40, 'x').c_str());
    d[JxVariant(tag(11, 12))].makeDictionary();
    d[JxVariant(tag(11, 12))][JxVariant(tag(0, 1))] = JxVariant(1);
    JxVariant& longList = d[JxVariant(tag(12, 13))];
    longList.makeArray();
    // Room up front: growing by the default step is slow under the sanitizers.
    longList.asArray()->assign(JxVariantArray(70000));
    // The argument above is room, not a count: the list ends with 70000 elements, past the 65535
    // an array 16 header can hold. Values from 128 to 199 need two bytes, the rest one.
    for (int i = 0; i < 70000; ++i) longList.append(JxVariant(static_cast<uint8_t>(i % 200)));
    JxVariant& bigBuffer = d[JxVariant(tag(13, 14))];
    bigBuffer.makeBuffer();
    const std::string blob(70000, 'b');
    bigBuffer.setBufferData(blob.data(), static_cast<uint32_t>(blob.size()));
    // These bring the map to 34 entries, enough for a map 16 header and for the sort used past 32
    // keys.
    for (uint32_t i = 0; i < 20; ++i) d[JxVariant(tag(14 + i, 100 + i))] = JxVariant(i);
    return d;
}

// Strings here end in \0 because our writer sends a text's NUL as part of the raw; the two buffers
// go without one. The dict is packed in insertion order, which has to match the tag positions of
// unitTree.
const char* kUnitTreePython = R"(
import msgpack, sys
tree = {1: 7, 2: -1, 3: 70000, 4: -5000000000, 5: 2**64 - 1, 6: 0.5, 7: b'name\0', 8: True, 9: None,
        10: [-129, 65535, -32, b'\0', b'\x01\x02\x03'], 11: b'x' * 40 + b'\0', 12: {1: 1},
        13: [i % 200 for i in range(70000)], 14: b'b' * 70000}
for i in range(20):
    tree[100 + i] = i
)";

TEST(MsgPackPython, SmallestFormIsByteIdenticalToPython) {
    JxBuffer ours;
    ASSERT_TRUE(writeMsgPack(unitTree(), ours, 0));
    // use_bin_type=False keeps Python to the raw headers we write, and use_single_float=True packs
    // 0.5 as a 4-byte float like ours. Without either, the bytes would differ.
    const std::string theirs = runPython(std::string(kUnitTreePython) + R"(
open(sys.argv[2], 'wb').write(msgpack.packb(tree, use_bin_type=False, use_single_float=True))
)", "");
    ASSERT_EQ(ours.length(), theirs.size());
    EXPECT_EQ(hex(ours), hex(bytesOf(theirs), theirs.size()));

    // And back: the long array and raw come through whole.
    JxVariant back;
    ASSERT_EQ(readMsgPack(ours.data(), ours.length(), back, false), ours.length());
    // Keys read back as plain uint64 numbers with no position left, so the lookup is for 13 and
    // not tag(12, 13).
    const JxVariant& list = back[JxVariant(static_cast<uint64_t>(13))];
    ASSERT_EQ(list.count(), 70000u);
    EXPECT_EQ(dump(list.at(69999)), "u64:199");
    EXPECT_EQ(back[JxVariant(static_cast<uint64_t>(14))].count(), 70000u);
}

TEST(MsgPackPython, PythonUnpacksOurFixedWidthForms) {
    JxBuffer ours;
    ASSERT_TRUE(writeMsgPack(unitTree(), ours, kMsgPackFixedWidthValues | kMsgPackFixedWidthKeys));
    // raw=True leaves raws as bytes to match the b'' literals, and strict_map_key=False lets
    // integers be keys. Dict equality ignores widths and order, so this checks the values alone.
    const std::string verdict = runPython(std::string(kUnitTreePython) + R"(
data = open(sys.argv[1], 'rb').read()
obj = msgpack.unpackb(data, raw=True, strict_map_key=False)
open(sys.argv[2], 'w').write('ok' if obj == tree else repr(obj)[:2000])
)", std::string(reinterpret_cast<const char*>(ours.data()), ours.length()));
    EXPECT_EQ(verdict, "ok");
}

TEST(MsgPackPython, WeReadWhatPythonPacks) {
    // Without use_single_float Python packs doubles, so 1e300 becomes inf when it is narrowed. The
    // key 'name' carries a NUL and the others don't; both kinds read as text.
    const std::string packed = runPython(R"(
import msgpack, sys
tree = {b'name\0': b'Amp\0', b'gain': 0.75, b'neg': -200, b'big': 2**40,
        b'list': [None, False, 1e-9, -0.004, 1e300]}
open(sys.argv[2], 'wb').write(msgpack.packb(tree, use_bin_type=False))
)", "");
    JxVariant tree;
    ASSERT_EQ(readMsgPack(bytesOf(packed), uint32_t(packed.size()), tree, true), packed.size());
    EXPECT_EQ(dump(tree),
              "{\"big\"=u64:1099511627776, \"gain\"=f:0.75, "
              "\"list\"=[null, false, f:0, f:-0.00400000811, f:inf], \"name\"=\"Amp\", \"neg\"=i64:-200}");
}

TEST(MsgPackPython, TruncatedAndCorruptedBytesAreRefused) {
    // The two 70000-long values are dropped because the loop below decodes a prefix of every
    // length. 32 entries remain, still enough for a map 16 header.
    const std::string packed = runPython(std::string(kUnitTreePython) + R"(
del tree[13], tree[14]
open(sys.argv[2], 'wb').write(msgpack.packb(tree, use_bin_type=False))
)", "");
    JxVariant out;
    ASSERT_EQ(readMsgPack(bytesOf(packed), uint32_t(packed.size()), out, false), packed.size());
    // Every cut ends inside the object: never a result, never a read past it.
    for (size_t n = 1; n < packed.size(); ++n) {
        const std::string cut = packed.substr(0, n);
        const uint32_t r = readMsgPack(bytesOf(cut), uint32_t(n), out, false);
        // A nonzero result with a null tree is how a read reports truncation; 0 is kept for
        // malformed data.
        EXPECT_TRUE(r > 0 && r <= n && out.isNull()) << n << " -> " << r;
    }

    // Python's newer forms (str 8, bin, ext) are not ours.
    const std::string newer = runPython(R"(
import msgpack, sys
forms = [msgpack.packb('x' * 40, use_bin_type=True), msgpack.packb(b'\x01', use_bin_type=True),
         msgpack.packb(msgpack.ExtType(5, b'xy')), msgpack.packb([1, {2: b'\x00'}], use_bin_type=True)]
open(sys.argv[2], 'wb').write(b''.join(bytes([len(f)]) + f for f in forms))
)", "");
    // Each form is stored behind a length byte: the first is 42 bytes long, so the next length
    // byte sits at index 43.
    for (size_t i = 0; i < newer.size(); i += 1 + uint8_t(newer[i])) {
        const std::string form = newer.substr(i + 1, uint8_t(newer[i]));
        EXPECT_EQ(readMsgPack(bytesOf(form), uint32_t(form.size()), out, true), 0u) << hex(bytesOf(form), form.size());
        EXPECT_TRUE(out.isNull());
    }

    // A map count raised past the entries present reads as truncated.
    std::string raised = packed;
    // Byte 1 is the high half of the count only under a map 16 header. Setting it to 7F turns 00
    // 20, 32 entries, into 7F 20, 32544.
    ASSERT_EQ(uint8_t(raised[0]), 0xDE);
    raised[1] = char(0x7F);
    const uint32_t r = readMsgPack(bytesOf(raised), uint32_t(raised.size()), out, false);
    EXPECT_TRUE(r > 0 && out.isNull());
}

}  // namespace
