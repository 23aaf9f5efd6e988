// The form's frame: header, offset table and section map, and the built-in
// default form, checked against python3-msgpack.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "corelib/serialization/JxMsgPack.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/DeviceFormTables.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/KasmoDefaultPresetForm.h"
#include "devicepreset/KasmoFormStatus.h"

namespace {

// The process id keeps test processes running at the same time from sharing files. Within one
// process the same name gives the same path, so a file must be done with before its name is used
// again.
std::string scratch(const std::string& name) {
    return "/tmp/kasmo_form_" + std::to_string(::getpid()) + "_" + name;
}

// Runs a script from the test data directory and returns what it printed, standard error included.
// A nonzero status is put in front as "exit N: ", so a failed script cannot equal the expected
// "ok\n" and its message appears in the test output. N is the raw result of std::system, not
// necessarily the script's own exit code.
std::string runPython(const std::string& script, const std::string& args) {
    const std::string out = scratch("out.txt");
    // args is joined to the command as it stands, so several arguments must already be separated
    // by spaces.
    const std::string cmd = std::string(KASMO_PYTHON3) + " " + KASMO_TEST_DATA_DIR + "/" + script +
                            " " + args + " > " + out + " 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    return rc == 0 ? text : "exit " + std::to_string(rc) + ": " + text;
}

std::string writeTemp(const std::string& name, const uint8_t* data, uint32_t length) {
    const std::string path = scratch(name);
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before the path is returned to a caller that starts python on it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), length);
    return path;
}

// python's walk of form bytes; the scratch file goes afterwards.
std::string pythonWalk(const uint8_t* data, uint32_t length, const std::string& extra = "") {
    const std::string path = writeTemp("walk.bin", data, length);
    // extra is appended directly to the path, which is why the caller passes " default" with a
    // leading space.
    std::string out = runPython("form_walk.py", path + extra);
    std::remove(path.c_str());
    return out;
}

// Reads the whole file and deletes it. A file that cannot be opened gives an empty vector, which
// the caller has to check for.
std::vector<uint8_t> readTemp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

// Reads entry i of the offset table as four bytes, lowest first. The top byte is widened before
// the shift, since moving a byte of 0x80 or more up by 24 bits does not fit a signed int.
uint32_t tableEntry(const JxBuffer& form, uint32_t i) {
    const uint8_t* p = form.data() + kDeviceFormTableOffset + i * 4;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Makes a dictionary with one entry, keyed through makeTagKey, as a small stand-alone section
// body.
JxVariant tagged(uint16_t tag, const JxVariant& value) {
    JxVariant d;
    d.makeDictionary();
    d[makeTagKey(1, tag)] = value;
    return d;
}

}  // namespace

TEST(FormFrame, WrittenFrameWalksInPython) {
    // Ten sections in the unit's order; python recomputes the offset table.
    JxBuffer form;
    form.append("zz", 2);   // a writer appends; offsets count from where it began
    JxBuffer tail;
    DeviceFormWriter writer(tail);
    ASSERT_TRUE(writer.begin(10));
    for (uint8_t key : kDeviceFormSectionOrder) {
        // Section 1 is written as null, which still counts as one of the ten sections announced to
        // begin().
        JxVariant tree = key == 1 ? JxVariant() : tagged(key, JxVariant(int32_t(key) * 1000));
        // Section 2 gets its tree from writeBlankTableSection in place of the tagged one, and is
        // the only one here packed with fixed width values.
        if (key == 2) writeBlankTableSection(tree);
        ASSERT_EQ(writer.addSection(key, tree, key == 2 ? kMsgPackFixedWidthValues : 0), 0);
    }
    ASSERT_TRUE(writer.finish());
    // The first entry is where the section map starts: 12 bytes of header, 3 bytes that open the
    // table and 48 bytes of table make 63. The map's own head takes one byte, so the first
    // section's value area starts at 64.
    EXPECT_EQ(tableEntry(tail, 0), 63u);
    EXPECT_EQ(tableEntry(tail, 8), 64u);
    EXPECT_EQ(tableEntry(tail, 10), tableEntry(tail, 11));
    EXPECT_EQ(pythonWalk(tail.data(), tail.length()), "ok\n");

    // Appending after other bytes gives the same offsets relative to the form.
    DeviceFormWriter shifted(form);
    ASSERT_TRUE(shifted.begin(1));
    ASSERT_EQ(shifted.addSection(7, tagged(36, JxVariant("K52")), 0), 0);
    ASSERT_TRUE(shifted.finish());
    // The buffer already held two bytes, yet the offset is 64 and not 66. The checks after it show
    // that those bytes are untouched and that the header begins right behind them.
    EXPECT_EQ(shifted.offset(8), 64u);
    EXPECT_EQ(form.data()[0], 'z');
    EXPECT_EQ(form.data()[2], 0xAB);
}

// The value that cannot be packed sits inside a dictionary, so the failure has to come up from the
// nested value to addSection.
TEST(FormFrame, UnpackableSectionIsReported) {
    JxBuffer form;
    DeviceFormWriter writer(form);
    ASSERT_TRUE(writer.begin(1));
    JxVariant bad;
    bad.setNull(7);
    EXPECT_EQ(writer.addSection(7, tagged(1, bad), 0), kFormPackFailed);
}

TEST(FormFrame, DefaultFormHasTheBuiltInContent) {
    const JxBuffer& form = defaultPresetForm();
    ASSERT_GT(form.length(), 64u);
    // Every section has a fixed size; a value packed one width wider, or a
    // section gained or lost, shows here before the byte comparison.
    EXPECT_EQ(form.length(), 3544u);
    // 0x89 is the MessagePack head of a map with nine entries, and 63 is where the map begins.
    EXPECT_EQ(form.data()[63], 0x89);   // nine sections, no 12
    // A section that is left out still has a table entry, which points to the end of the form.
    EXPECT_EQ(tableEntry(form, 10), form.length());   // no section 12
    EXPECT_EQ(pythonWalk(form.data(), form.length(), " default"), "ok\n");

    // And our own reader takes it apart: flow decodes, section 12 absent.
    JxVariant sections;
    ASSERT_EQ(readDeviceFormFrame(form.data(), form.length(), sections), 0);
    FlowRecord flow;
    ASSERT_TRUE(decodeFlow(deviceFormSection(sections, 0), flow));
    EXPECT_EQ(+(flow.slots[6].body.model.header.modelIndex), 41);
    EXPECT_TRUE(deviceFormSection(sections, 12).isNull());
}

// Each form is a header, a table and the same tiny map, so a case differs from the good one in a
// single part. The text may end with or without a zero byte, and the table may have any of the
// lengths tried, but both must be raws and the text must match.
TEST(FormFrame, ReaderChecksHeaderAndTable) {
    const std::vector<uint8_t> map = {0x81, 0x07, 0x80};   // {7: {}}
    auto form = [&](std::vector<uint8_t> head, std::vector<uint8_t> table) {
        std::vector<uint8_t> f = head;
        f.insert(f.end(), table.begin(), table.end());
        f.insert(f.end(), map.begin(), map.end());
        return f;
    };
    // The first byte holds the raw's length in its low five bits: 0xAB is eleven bytes, ten
    // letters and the zero. The variants below change it along with the content: 0xAA without the
    // zero, 0xAD with two bytes more.
    const std::vector<uint8_t> good = {0xAB, 'j', 'x', '-', 'c', 'o', 'r', 'v', 'a', 'n', 'e', 0};
    const std::vector<uint8_t> noZero = {0xAA, 'j', 'x', '-', 'c', 'o', 'r', 'v', 'a', 'n', 'e'};
    const std::vector<uint8_t> trailing = {0xAD, 'j', 'x', '-', 'c', 'o', 'r', 'v', 'a', 'n', 'e', 0, 'q', 'q'};
    const std::vector<uint8_t> other = {0xAB, 'j', 'x', '-', 'c', 'o', 'r', 'v', 'a', 'n', 'f', 0};
    const std::vector<uint8_t> asInt = {0x07};
    const std::vector<uint8_t> table48(51, 0), table0 = {0xA0}, table3 = {0xA3, 1, 2, 3};
    // 0xDA starts a raw with a two-byte length, here 0x0030 or 48, so the whole table takes 51
    // bytes. Its offsets are all zero and the form still reads, so the reader does not depend on
    // them to find the sections.
    std::vector<uint8_t> fullTable = {0xDA, 0x00, 0x30};
    fullTable.resize(51, 0);
    struct Case { const char* what; std::vector<uint8_t> bytes; int32_t status; } cases[] = {
        {"good", form(good, fullTable), 0},
        {"header without its zero byte", form(noZero, fullTable), 0},
        {"bytes after the zero byte", form(trailing, fullTable), 0},
        {"empty table", form(good, table0), 0},
        {"short table", form(good, table3), 0},
        {"other text", form(other, fullTable), kFormBadFrame},
        {"header not a raw", form(asInt, fullTable), kFormBadFrame},
        {"table not a raw", form(good, {0x05}), kFormBadFrame},
    };
    for (const Case& c : cases) {
        JxVariant sections;
        EXPECT_EQ(readDeviceFormFrame(c.bytes.data(), uint32_t(c.bytes.size()), sections), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(sections.type(), JxVariant::kDictionary) << c.what;
        }
    }
    JxVariant sections;
    // A null pointer or a zero length is reported as missing data, apart from the bad frame status
    // that damaged bytes get.
    EXPECT_EQ(readDeviceFormFrame(nullptr, 10, sections), kFormMissingData);
    EXPECT_EQ(readDeviceFormFrame(good.data(), 0, sections), kFormMissingData);
}

TEST(FormFrame, CutFormsAreRefusedWithoutReadingPastTheEnd) {
    // Every prefix of the default form: none may read as a form, and the
    // sanitizer sees any read beyond the copy's end.
    const JxBuffer& form = defaultPresetForm();
    // Every length below 80 is tried, which covers the header, the table and the start of the map.
    // After that, steps of 97 keep the run short.
    for (uint32_t len = 1; len < form.length(); len += (len < 80 ? 1 : 97)) {
        std::vector<uint8_t> cut(form.data(), form.data() + len);
        JxVariant sections;
        EXPECT_EQ(readDeviceFormFrame(cut.data(), len, sections), kFormBadFrame) << len;
    }
}

// Sections 0, 10 and 12 are left null and given as where their last values
// lie; a refused form gives no bytes.
TEST(FormFrame, ContentReadGivesFlowSnapshotsAndIrTableBytes) {
    // Trees are compared by their packed bytes, with the same flags on both sides.
    const auto packedBytes = [](const JxVariant& tree) {
        JxBuffer b;
        EXPECT_TRUE(writeMsgPack(tree, b, 0));
        return std::vector<uint8_t>(b.data(), b.data() + b.length());
    };
    // An absent section is a null pointer, which becomes an empty vector here and not a range
    // built on null.
    const auto bytesOf = [](const DeviceFormBytes& at) {
        return at.data ? std::vector<uint8_t>(at.data, at.data + at.length) : std::vector<uint8_t>();
    };
    const JxBuffer& form = defaultPresetForm();
    JxVariant whole, content;
    DeviceFormBytes flow{}, snapshots{}, ir{};
    ASSERT_EQ(readDeviceFormFrame(form.data(), form.length(), whole), 0);
    ASSERT_EQ(readDeviceFormContent(form.data(), form.length(), content, flow, snapshots, ir), 0);
    // Only sections 0 and 10 are in the loop, since the built-in form has no section 12.
    for (const auto& [key, at] : {std::pair<uint8_t, DeviceFormBytes>{0, flow}, {10, snapshots}}) {
        EXPECT_TRUE(deviceFormSection(content, key).isNull()) << int(key);
        ASSERT_EQ(deviceFormSection(whole, key).type(), JxVariant::kDictionary) << int(key);
        JxVariant tree;
        ASSERT_NE(at.data, nullptr) << int(key);
        // The reader returns how many bytes it used. Equality with the given length shows that the
        // span ends exactly where the value does.
        EXPECT_EQ(readMsgPack(at.data, at.length, tree, false), at.length) << int(key);
        EXPECT_EQ(packedBytes(tree), packedBytes(deviceFormSection(whole, key))) << int(key);
    }
    EXPECT_TRUE(deviceFormSection(content, 12).isNull());
    // The built-in form has no IR table.
    ASSERT_TRUE(deviceFormSection(whole, 12).isNull());
    EXPECT_EQ(ir.data, nullptr);

    // Key 12 twice: the last value counts, as in the tree.
    JxVariant first, last;
    first.makeArray();
    last.makeArray();
    last.append(JxVariant("x"));
    JxBuffer twice;
    DeviceFormWriter writer(twice);
    // The writer accepts the same key twice, which makes it possible to build this form. The first
    // array is empty and the last holds "x", so their bytes differ.
    ASSERT_TRUE(writer.begin(2));
    ASSERT_EQ(writer.addSection(12, first, 0), 0);
    ASSERT_EQ(writer.addSection(12, last, 0), 0);
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(readDeviceFormContent(twice.data(), twice.length(), content, flow, snapshots, ir), 0);
    // flow and snapshots still hold pointers from the read before, so null here shows that each
    // read resets its outputs.
    EXPECT_EQ(flow.data, nullptr);
    EXPECT_EQ(flow.length, 0u);
    EXPECT_EQ(snapshots.data, nullptr);
    EXPECT_EQ(bytesOf(ir), packedBytes(last));

    // One byte short is enough for a refusal. ir pointed at the table of the form before, so this
    // also shows that a failed read clears it.
    std::vector<uint8_t> cut(form.data(), form.data() + form.length() - 1);
    EXPECT_EQ(readDeviceFormContent(cut.data(), uint32_t(cut.size()), content, flow, snapshots, ir), kFormBadFrame);
    EXPECT_EQ(snapshots.data, nullptr);
    EXPECT_EQ(ir.data, nullptr);
    EXPECT_EQ(ir.length, 0u);
}

// This overload, without the byte spans, keeps sections 0 and 10 as trees and nulls only section 2
// and the table inside each snapshot.
TEST(FormFrame, ContentReadLeavesOutOnlyTheFixedTables) {
    const JxBuffer& form = defaultPresetForm();
    JxVariant whole, content;
    ASSERT_EQ(readDeviceFormFrame(form.data(), form.length(), whole), 0);
    ASSERT_EQ(readDeviceFormContent(form.data(), form.length(), content), 0);
    EXPECT_TRUE(deviceFormSection(content, 2).isNull());
    ASSERT_EQ(deviceFormSection(whole, 2).type(), JxVariant::kDictionary);
    // The whole read with those tables nulled is the content read.
    whole[JxVariant(uint32_t(2))] = JxVariant();
    // The snapshots are an array of four under key 10 of section 10, and each keeps its table
    // under key 1. The reference lets the loop edit the whole tree in place.
    JxVariant& snapshots = whole[JxVariant(uint32_t(10))][JxVariant(uint32_t(10))];
    ASSERT_EQ(snapshots.count(), 4u);
    for (uint32_t i = 0; i < snapshots.count(); ++i) {
        JxVariant& table = snapshots.at(i)[JxVariant(uint32_t(1))];
        EXPECT_EQ(table.count(), 19u);
        table = JxVariant();
    }
    JxBuffer a, b;
    ASSERT_TRUE(writeMsgPack(whole, a, 0));
    ASSERT_TRUE(writeMsgPack(content, b, 0));
    EXPECT_EQ(std::vector<uint8_t>(a.data(), a.data() + a.length()),
              std::vector<uint8_t>(b.data(), b.data() + b.length()));
}

// Skipping a table must not mean skipping its check: both readers have to refuse the same bytes,
// or a form could pass one and fail the other.
TEST(FormFrame, ContentReadRefusesWhatTheWholeReadRefuses) {
    const JxBuffer& form = defaultPresetForm();
    const std::vector<uint8_t> good(form.data(), form.data() + form.length());
    // A byte no reader takes put on a type byte of a table the content read
    // leaves out: in section 2, and in the first snapshot's table.
    auto spoiled = [&](uint32_t from, std::vector<uint8_t> pattern, uint32_t at) {
        std::vector<uint8_t> bad = good;
        // The search starts at the section's offset, so an equal run of bytes in an earlier
        // section is not hit by mistake.
        auto it = std::search(bad.begin() + from, bad.end(), pattern.begin(), pattern.end());
        EXPECT_NE(it, bad.end());
        // 0xC1 is the one byte that MessagePack leaves unassigned. The condition is needed because
        // EXPECT_NE does not stop the test, and writing through the end iterator would be invalid.
        if (it != bad.end()) it[at] = 0xC1;
        return bad;
    };
    const uint32_t section2 = tableEntry(form, uint32_t(deviceFormOffsetIndex(2)));
    const uint32_t section10 = tableEntry(form, uint32_t(deviceFormOffsetIndex(10)));
    const std::vector<uint8_t> forms[] = {
        spoiled(section2, {0x02, 0x82, 0x00, 0xDC, 0x00, 0x18, 0xD1}, 6),   // its first word
        spoiled(section10, {0x93, 0x18, 0xC2, 0x97}, 2),                   // a table's false
    };
    for (const std::vector<uint8_t>& bad : forms) {
        JxVariant sections;
        EXPECT_EQ(readDeviceFormFrame(bad.data(), uint32_t(bad.size()), sections), kFormBadFrame);
        EXPECT_EQ(readDeviceFormContent(bad.data(), uint32_t(bad.size()), sections), kFormBadFrame);
        // A refusal leaves the tree null, without the sections that were read before the bad byte.
        EXPECT_TRUE(sections.isNull());
        DeviceFormBytes flow{}, snapshots{}, ir{};
        EXPECT_EQ(readDeviceFormContent(bad.data(), uint32_t(bad.size()), sections, flow, snapshots, ir),
                  kFormBadFrame);
        EXPECT_EQ(snapshots.data, nullptr);
    }
    // Cut anywhere, both refuse.
    for (uint32_t len = 1; len < form.length(); len += (len < 80 ? 1 : 37)) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + len);
        JxVariant sections;
        EXPECT_EQ(readDeviceFormContent(cut.data(), len, sections), kFormBadFrame) << len;
    }
}

TEST(FormFrame, PythonBuiltFormReads) {
    // A form made by python3-msgpack with bare tags reads through our frame
    // reader and flow decoder.
    const std::string out = scratch("built.bin");
    ASSERT_EQ(runPython("form_build.py", out), "ok\n");
    // The script leaves the form in the scratch file, and readTemp deletes that file once it is
    // read.
    std::vector<uint8_t> bytes = readTemp(out);
    ASSERT_FALSE(bytes.empty());
    JxVariant sections;
    ASSERT_EQ(readDeviceFormFrame(bytes.data(), uint32_t(bytes.size()), sections), 0);
    FlowRecord flow;
    ASSERT_TRUE(decodeFlow(deviceFormSection(sections, 0), flow));
    EXPECT_EQ(+(flow.slots[1].kind), kFlowModel);
    EXPECT_EQ(+(flow.slots[1].body.model.header.modelIndex), 300);
    EXPECT_EQ(+(flow.slots[1].body.model.blockType), 19);
    EXPECT_STREQ(flow.slots[1].body.model.extra.uuid, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(+(flow.slots[2].kind), kFlowTyped);
    // Exact comparison is fine, since 0.25 has an exact binary value.
    EXPECT_EQ(+(flow.slots[2].body.typed.params.values[0].value.f), 0.25f);
    EXPECT_EQ(+(flow.slots[3].kind), kFlowEmpty);
    EXPECT_EQ(+(flow.slots[11].body.io.route), 4);
    // The lookup uses the plain number 36 as its key, where tagged() above builds its key with
    // makeTagKey.
    EXPECT_EQ(deviceFormSection(sections, 7)[JxVariant(uint32_t(36))].bufferToString(), JxString("K52-2"));
}
