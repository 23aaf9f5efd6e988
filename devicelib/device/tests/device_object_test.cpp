/*
 * Tests one device object directly, without a scan, and the free functions that pack driver
 * versions and widen UTF-8 text. The centre here is never initialized: it passes the device's
 * notifications to the delegate and supplies the scripted device nodes for driver information. The
 * descriptor given to the device decides which descriptors it matches later and from which node
 * driver information starts. Tests therefore set it first, then match or query, and replace it to
 * reach the next case.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "DeviceTestSupport.h"
#include "devicelib/device/JxDeviceLibInterlock.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

using namespace devtest;
namespace vd = vuvizuvivi_descriptor;

namespace {

// The device keeps a pointer to the centre, so it is declared last and destroyed first.
struct DeviceObject : ::testing::Test {
    testsupport::TempFolder home{"devobj"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    TestCentre centre;
    RecordingDelegate delegate;
    ScriptedDevice device{&centre, ScriptedDevice::Script{}};

    void SetUp() override {
        centre.setDelegate(&delegate, nullptr);
        // No scan hands out a handle here, so it is set by hand. The 7 comes back as the handle of
        // the notifications below.
        device.setDeviceHandle(7);
    }
};

// Builds the record as raw bytes, with each field copied to its offset, so that no struct layout
// or alignment comes into play.
std::vector<uint8_t> vuvizuviviRecord(const char* path, uint32_t deviceNumber, uint32_t devInst = 0) {
    std::vector<uint8_t> r(vd::kSize, 0);
    // The record's size goes into its first two bytes, low byte first; a size of 0x0128 would be
    // stored as 28 01.
    r[0] = uint8_t(vd::kSize & 0xFF);
    r[1] = uint8_t(vd::kSize >> 8);
    std::memcpy(&r[vd::kDeviceNumberOffset], &deviceNumber, 4);
    std::memcpy(&r[vd::kDeviceInstanceOffset], &devInst, 4);
    // The record is zero-filled: a path cut to the field keeps its NUL.
    std::memcpy(&r[vd::kPathOffset], path, std::min(std::strlen(path), size_t(vd::kPathSize) - 1));
    return r;
}

}  // namespace

TEST_F(DeviceObject, PropertiesCarryEveryKeyWithItsType) {
    device.setIdentity(0x0301, 42, "SN-1");
    JxVariant p;
    p.makeArray();   // replaced by a dictionary
    device.getProperties(p);
    struct Row {
        const char* key;
        int32_t type;
    };
    const Row rows[] = {
        {"ComponentHandle", JxVariant::kInt32},          {"DeviceName", JxVariant::kString},
        {"DeviceOfficialName", JxVariant::kString},      {"DeviceModel", JxVariant::kString},
        {"DeviceSerialNo", JxVariant::kString},          {"DeviceMidiId", JxVariant::kUInt32},
        {"DeviceFirmwareVersion", JxVariant::kUInt32},   {"DeviceFirmwareBuild", JxVariant::kUInt32},
        {"DeviceFirmwareVersionString", JxVariant::kString}, {"DeviceState", JxVariant::kInt32},
        {"DeviceSupportsComponentUpdates", JxVariant::kBool}, {"TransportType", JxVariant::kUInt32},
        {"Provider", JxVariant::kString},                {"UpdateInProgress", JxVariant::kBool},
    };
    ASSERT_EQ(p.type(), JxVariant::kDictionary);
    // The count closes the table: a key added to the properties fails here until it gets a row
    // with its type.
    EXPECT_EQ(p.count(), std::size(rows));
    for (const Row& r : rows) EXPECT_EQ(p[r.key].type(), r.type) << r.key;
    EXPECT_EQ(p["DeviceMidiId"].toUInt32(), 0x210007u);
    EXPECT_EQ(p["DeviceFirmwareVersion"].toUInt32(), 0x0301u);
    EXPECT_EQ(p["DeviceFirmwareBuild"].toUInt32(), 42u);
    EXPECT_STREQ(p["DeviceSerialNo"].toString().cString(), "SN-1");
    // Setting the identity changes the version number only; the version text is kept separately.
    EXPECT_STREQ(p["DeviceFirmwareVersionString"].toString().cString(), "Unknown");
    // The component handle stays 0 even though the device handle is 7.
    EXPECT_EQ(p["ComponentHandle"].toInt32(), 0);

    JxVariant list;
    device.appendProperties(list);
    device.appendProperties(list);   // made an array anew, not grown
    ASSERT_EQ(list.type(), JxVariant::kArray);
    EXPECT_EQ(list.count(), 1u);
    // The list entry carries as many keys as the plain dictionary.
    EXPECT_EQ(list.at(0).count(), p.count());
    EXPECT_STREQ(list.at(0)["DeviceSerialNo"].toString().cString(), "SN-1");
}

TEST_F(DeviceObject, StateChangesPostOnceWithTheNewValue) {
    device.setDeviceState(0);   // already 0
    EXPECT_TRUE(delegate.posted.empty());
    device.setDeviceState(3);
    device.setDeviceState(3);
    // Of the three calls so far only the change from 0 to 3 posts; setting the current value again
    // does nothing.
    ASSERT_EQ(delegate.posted.size(), 1u);
    EXPECT_EQ(delegate.posted[0].name, "DeviceState");
    EXPECT_EQ(delegate.posted[0].handle, 7u);
    // The payload holds just the changed key, not the full set of properties.
    EXPECT_EQ(delegate.posted[0].payload.count(), 1u);
    EXPECT_EQ(delegate.posted[0].payload["DeviceState"].type(), JxVariant::kInt32);
    EXPECT_EQ(delegate.posted[0].payload["DeviceState"].toInt32(), 3);
    EXPECT_EQ(device.previousState(), 0);

    device.setUpdateRequired();
    device.setUpdateRequired();
    ASSERT_EQ(delegate.posted.size(), 2u);
    EXPECT_EQ(delegate.posted[1].payload["DeviceState"].toInt32(), 5);
    EXPECT_EQ(device.state(), 5);
    // Still 3 after two calls: the repeated one must not copy the current 5 into the previous
    // state.
    EXPECT_EQ(device.previousState(), 3);
    EXPECT_STREQ(device.firmwareVersionText().cString(), "Update Required");

    device.resetState();
    EXPECT_EQ(device.state(), 0);
    // A reset goes through the same notification as any other change, which makes three.
    EXPECT_EQ(delegate.posted.size(), 3u);

    // Without a delegate the change is still recorded.
    centre.setDelegate(nullptr, nullptr);
    device.setDeviceState(9);
    EXPECT_EQ(device.state(), 9);
    EXPECT_EQ(delegate.posted.size(), 3u);
}

TEST_F(DeviceObject, ComponentUpdateBracketReportsBothSnapshots) {
    EXPECT_EQ(device.beginComponentUpdate(0x55), 0);
    EXPECT_TRUE(device.isUpdateInProgress());
    // Changed between the two calls so that the snapshots differ: the firmware version is 0 in the
    // first and 0x0400 in the second.
    device.setIdentity(0x0400, 1, "SN");
    EXPECT_EQ(device.endComponentUpdate(), 0);
    EXPECT_FALSE(device.isUpdateInProgress());
    // Neither the beginning nor the identity change posts; the single notification comes at the
    // end and carries both snapshots.
    ASSERT_EQ(delegate.posted.size(), 1u);
    const Posted& p = delegate.posted[0];
    EXPECT_EQ(p.name, "kNotify_DeviceUpdateProcessFinished");
    EXPECT_EQ(p.handle, 7u);
    const JxVariant& pre = p.payload["preUpdateComponents"];
    const JxVariant& post = p.payload["postUpdateComponents"];
    ASSERT_EQ(pre.type(), JxVariant::kArray);
    ASSERT_EQ(pre.count(), 1u);
    ASSERT_EQ(post.count(), 1u);
    // The flag is raised before the first snapshot and lowered before the second, so the snapshots
    // themselves show it.
    EXPECT_TRUE(pre.at(0)["UpdateInProgress"].toBool());
    EXPECT_FALSE(post.at(0)["UpdateInProgress"].toBool());
    EXPECT_EQ(pre.at(0)["DeviceFirmwareVersion"].toUInt32(), 0u);
    EXPECT_EQ(post.at(0)["DeviceFirmwareVersion"].toUInt32(), 0x0400u);
    EXPECT_EQ(p.payload["updateComponentHandle"].type(), JxVariant::kUInt32);
    // The value given to beginComponentUpdate is kept until the end and reported beside the
    // device's own handle, 7.
    EXPECT_EQ(p.payload["updateComponentHandle"].toUInt32(), 0x55u);
    EXPECT_EQ(p.payload["updateDeviceHandle"].toUInt32(), 7u);
}

TEST_F(DeviceObject, DescriptorCopiesRefuseWhatTheyCannotHold) {
    const UsbDeviceRecord r = unit(3);
    // With its terminator this path takes 129 bytes and is refused outright, not shortened.
    const std::string longPath(128, 'p');
    // nullRef passes a null pointer in place of the row's reference. kindAfter is 0 for the
    // refusals: a refused descriptor leaves the device with none, not with its earlier one.
    struct Row {
        DeviceDescriptorRef ref;
        bool nullRef;
        int32_t status;
        int32_t kindAfter;
    } rows[] = {
        {{0, nullptr}, true, -9106, 0},
        {{0, &r}, false, -9106, 0},
        {{6, &r}, false, -9106, 0},
        {{3, nullptr}, false, -9106, 0},
        {{4, nullptr}, false, -9106, 0},
        {{5, nullptr}, false, -9106, 0},
        {{5, longPath.c_str()}, false, -9106, 0},
        {{1, &r}, false, 0, 1},
        {{2, nullptr}, false, 0, 2},
        {{4, &r}, false, 0, 4},
        {{5, "usb#1"}, false, 0, 5},
    };
    for (const Row& row : rows) {
        // Row 9 is the valid kind 4 record. It is picked by index, so a row inserted above it
        // shifts the choice.
        device.setDescriptor(&rows[9].ref);   // something to free first
        EXPECT_EQ(device.setDescriptor(row.nullRef ? nullptr : &row.ref), row.status) << row.ref.kind;
        EXPECT_EQ(device.descriptor().kind, row.kindAfter) << row.ref.kind;
    }
    // Kind 1 keeps the pointer itself; kind 4 a copy.
    DeviceDescriptorRef opaque{1, &r};
    device.setDescriptor(&opaque);
    // The caller keeps ownership of kind 1 data and has to keep it alive as long as the device
    // refers to it.
    EXPECT_EQ(device.descriptor().data, &r);
    DeviceDescriptorRef usb{4, &r};
    device.setDescriptor(&usb);
    // A different address with the same content, so a kind 4 record may go away once it has been
    // set.
    EXPECT_NE(device.descriptor().data, &r);
    EXPECT_EQ(static_cast<const UsbDeviceRecord*>(device.descriptor().data)->devInst, 3u);
}

TEST_F(DeviceObject, UsbDescriptorsMatchOnInstanceVendorAndProduct) {
    const UsbDeviceRecord mine = unit(10);
    DeviceDescriptorRef ref{4, &mine};
    // Initializing stores the descriptor; the matches below compare against it.
    ASSERT_EQ(device.initialize(&ref, nullptr), 0);
    // Each failing row changes a single field: the instance, then the product, then the vendor.
    struct Row {
        UsbDeviceRecord other;
        bool match;
    } rows[] = {
        {unit(10), true},
        {unit(11), false},            // same ids, another device node
        {unit(10, 0x424B), false},
        {unit(10, 0x4247, 0x04B4), false},
    };
    for (const Row& row : rows) {
        DeviceDescriptorRef o{4, &row.other};
        EXPECT_EQ(device.matchesDescriptor(&o), row.match) << row.other.devInst << " " << row.other.pid;
    }
    // A different kind is refused although its data is a string and not a USB record.
    DeviceDescriptorRef otherKind{5, "x"};
    EXPECT_FALSE(device.matchesDescriptor(&otherKind));
    EXPECT_FALSE(device.matchesDescriptor(nullptr));
    // This record matched in the loop, so the refusal after setMatchable(false) comes from that
    // switch alone.
    DeviceDescriptorRef same{4, &rows[0].other};
    device.setMatchable(false);
    EXPECT_FALSE(device.matchesDescriptor(&same));
}

TEST_F(DeviceObject, VuvizuviviDescriptorsMatchOnlyAnEqualPath) {
    auto mine = vuvizuviviRecord("\\\\?\\usb#vid_0e41&pid_4241#5", 1);
    DeviceDescriptorRef ref{3, mine.data()};
    ASSERT_EQ(device.initialize(&ref, nullptr), 0);
    // Points into the device's own record, so it shows what matching writes there. It must not be
    // used after the next setDescriptor.
    const auto* copy = static_cast<const uint8_t*>(device.descriptor().data);
    auto number = [&] {
        uint32_t n;
        std::memcpy(&n, copy + vd::kDeviceNumberOffset, 4);
        return n;
    };
    // The first two rows catch a comparison that stops at the end of the shorter path, in either
    // direction.
    struct Row {
        const char* path;
        bool match;
    } rows[] = {
        {"\\\\?\\usb#vid_0e41&pid_4241", false},     // a prefix of this path
        {"\\\\?\\usb#vid_0e41&pid_4241#55", false},  // this path is its prefix
        {"", false},
        {"\\\\?\\usb#vid_0e41&pid_4241#6", false},
    };
    for (const Row& row : rows) {
        // Number 9 differs from the stored 1, so a mismatch that still copied the number would
        // show at once.
        auto other = vuvizuviviRecord(row.path, 9);
        DeviceDescriptorRef o{3, other.data()};
        EXPECT_EQ(device.matchesDescriptor(&o), row.match) << row.path;
        EXPECT_EQ(number(), 1u);
    }
    auto same = vuvizuviviRecord("\\\\?\\usb#vid_0e41&pid_4241#5", 4);
    DeviceDescriptorRef o{3, same.data()};
    // Matching is not a pure query: on success it writes the other record's device number into the
    // stored one, here turning 1 into 4.
    EXPECT_TRUE(device.matchesDescriptor(&o));
    EXPECT_EQ(number(), 4u);   // the device number follows the Vuvizuvivi's

    // An empty path of our own matches nothing either.
    auto empty = vuvizuviviRecord("", 1);
    DeviceDescriptorRef e{3, empty.data()};
    device.setDescriptor(&e);
    // The record is compared with its own copy, so only the rule on empty paths can make this
    // false.
    EXPECT_FALSE(device.matchesDescriptor(&e));
}

TEST_F(DeviceObject, DriverInformationWalksNodeChildrenAndSiblings) {
    UsbDeviceRecord node = unit(20);
    node.description = "K52";
    node.providerName = "Jexar";
    // The same four numbers serve the node and the audio child, so any difference in the packed
    // values comes from the packing alone.
    const uint32_t v[4] = {1, 12, 3, 4};
    std::memcpy(node.driverVersion, v, sizeof v);
    UsbDeviceRecord audio = unit(21);
    audio.description = "Kasmo Audio";
    std::memcpy(audio.driverVersion, v, sizeof v);
    UsbDeviceRecord hub = unit(22, 0, 0);   // vid 0: left out
    UsbDeviceRecord midi = unit(23);
    midi.description = "Kasmo MIDI";
    centre.nodes = {node, audio, hub, midi};
    // The walk starts at node 20 and goes through its children in this order. The hub stands in
    // the middle to show that a skipped entry does not end the walk.
    centre.nodeParent = 20;
    centre.childOrder = {21, 22, 23};

    DeviceDescriptorRef ref{4, &node};
    device.initialize(&ref, nullptr);
    JxVariant info;
    device.getDriverInfo(info);
    // Four nodes less the hub. The list keeps the order of the walk: node, audio, MIDI.
    ASSERT_EQ(info.count(), 3u);
    // The second number, 12, becomes 0x12 for the node and 0x0C for a child.
    EXPECT_EQ(info.at(0)["DeviceDriverVersion"].toUInt32(), 0x01120403u);
    EXPECT_EQ(info.at(1)["DeviceDriverVersion"].toUInt32(), 0x010C0403u);
    // The text is built from the plain numbers, so it does not share the difference in packing.
    EXPECT_STREQ(info.at(0)["DeviceDriverVersionString"].toString().cString(), "1.12.3.4");
    EXPECT_STREQ(info.at(1)["DeviceDriverVersionString"].toString().cString(), "1.12.3.4");
    EXPECT_STREQ(info.at(0)["DeviceDriverName"].toString().cString(), "K52");
    EXPECT_STREQ(info.at(0)["DeviceDriverProviderString"].toString().cString(), "Jexar");
    EXPECT_STREQ(info.at(2)["DeviceDriverName"].toString().cString(), "Kasmo MIDI");
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(info.at(i)["DeviceDriverMidiId"].toUInt32(), 0x210007u);

    // A node the look-up does not know still gives its entry, of zeros.
    UsbDeviceRecord unknown = unit(99);
    DeviceDescriptorRef u{4, &unknown};
    device.setDescriptor(&u);
    device.getDriverInfo(info);
    // One entry, not four: the list is made anew on each call.
    ASSERT_EQ(info.count(), 1u);
    EXPECT_EQ(info.at(0)["DeviceDriverVersion"].toUInt32(), 0u);
    EXPECT_STREQ(info.at(0)["DeviceDriverVersionString"].toString().cString(), "0.0.0.0");

    // No device node: an empty list.
    DeviceDescriptorRef opaque{1, &node};
    device.setDescriptor(&opaque);
    device.getDriverInfo(info);
    EXPECT_EQ(info.type(), JxVariant::kArray);
    EXPECT_EQ(info.count(), 0u);
    // Instance 0 counts as having no node and gives an empty list, unlike the unknown instance 99,
    // which gives an entry of zeros.
    UsbDeviceRecord zero = unit(0);
    DeviceDescriptorRef z{4, &zero};
    device.setDescriptor(&z);
    device.getDriverInfo(info);
    EXPECT_EQ(info.count(), 0u);
}

TEST(DriverVersion, PackingReadsTheSecondNumberAsDecimalDigitsOnlyForTheNode) {
    // From the top byte down, the packed value holds the first, second, fourth and third numbers.
    // In the second row 0x1FF keeps FF and 0x2AB keeps AB, giving 06 02 AB FF. In the third row 99
    // becomes 0x99 for the node, digit by digit, and 0x63 for a child.
    struct Row {
        uint32_t v[4];
        uint32_t node, child;
    } rows[] = {
        {{1, 12, 3, 4}, 0x01120403u, 0x010C0403u},
        {{6, 2, 0x1FF, 0x2AB}, 0x0602ABFFu, 0x0602ABFFu},   // low bytes only
        {{0, 99, 0, 0}, 0x00990000u, 0x00630000u},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(packNodeDriverVersion(r.v), r.node);
        EXPECT_EQ(packChildDriverVersion(r.v), r.child);
    }
}

TEST(Utf8ToWide, OneUnitPerSequenceAndStopsSafely) {
    // Sequences are joined from their payload bits: C3 A9 gives 3 * 64 + 0x29 = 0xE9. A four-byte
    // sequence yields one truncated unit, not a surrogate pair, so the count equals the number of
    // sequences.
    struct Row {
        const char* text;
        std::vector<uint16_t> units;
    } rows[] = {
        {"Ab", {'A', 'b'}},
        {"\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC}},
        {"\xF0\x9F\x8E\xB8!", {0xF3B8, '!'}},   // U+1F3B8 keeps its low 16 bits
        {"a\x80z", {'a'}},                      // stray continuation ends the text
        {"a\xE2\x82", {'a'}},                   // cut short by the end: nothing past it read
        {"a\xC3", {'a'}},
        {"", {}},
    };
    // utf8ToWide takes no output length, so the buffer must have the full kUtf8ToWideBufferUnits.
    std::vector<uint16_t> out(kUtf8ToWideBufferUnits, 0xFFFF);
    for (const Row& r : rows) {
        // Refilled for each row so that the 0 expected at out[n] must have been written by this
        // call.
        std::fill(out.begin(), out.end(), 0xFFFF);
        // Bytes after the terminator that a reader past the NUL would take in.
        std::string text(r.text);
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        // A continuation byte right after the NUL: for a text ending in C3, a reader that skipped
        // the terminator without checking would go on to this byte and the X.
        buffer.push_back('\x81');
        buffer.push_back('X');
        const uint32_t n = utf8ToWide(out.data(), buffer.data());
        EXPECT_EQ(n, r.units.size()) << r.text;
        EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + n), r.units) << r.text;
        EXPECT_EQ(out[n], 0) << r.text;
    }
    // Null text counts as empty, and the output is still terminated.
    EXPECT_EQ(utf8ToWide(out.data(), nullptr), 0u);
    EXPECT_EQ(out[0], 0);

    const std::string huge(40000, 'x');
    // Text longer than the buffer is cut so that the last unit stays free for the terminator,
    // which the next check reads.
    EXPECT_EQ(utf8ToWide(out.data(), huge.c_str()), kUtf8ToWideBufferUnits - 1);
    EXPECT_EQ(out[kUtf8ToWideBufferUnits - 1], 0);
}
