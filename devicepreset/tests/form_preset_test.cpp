// Whole forms: new presets from the built-in form, writing and reading a
// preset, device checks and what a failed read leaves.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "FormFixture.h"
#include "corelib/serialization/JxJson.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/KasmoDefaultPresetForm.h"
#include "devicepreset/KasmoFormStatus.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

using namespace formtest;

namespace {

// Runs the Python form walker over the form and gives back its printed text, so a good form yields
// just the walker's own words and a refused one a text that starts with "exit". Errors are folded
// into the same text, so a failed EXPECT_EQ shows the script's message.
std::string pythonWalk(const JxBuffer& form) {
    const std::string base = "/tmp/kasmo_form_preset_" + std::to_string(::getpid());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the script is started. The process id in the name keeps test processes that run side
    // by side off each other's files.
    std::ofstream(base + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(form.data()), form.length());
    const std::string cmd = std::string(KASMO_PYTHON3) + " " + KASMO_TEST_DATA_DIR + "/form_walk.py " + base +
                            ".bin > " + base + ".txt 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(base + ".txt");
    std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Both files go whatever the script returned; the text has already been read into out.
    std::remove((base + ".bin").c_str());
    std::remove((base + ".txt").c_str());
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// The preset's payload as JSON text: equal presets give equal text.
std::string payload(const JxKasmoPreset& p) {
    // Unlike a comparison of the whole preset object, this text is not given the modified flag, so
    // tests that care about the flag check isModified() on their own.
    JxVariant v;
    p.toVariant(v);
    JxBuffer json;
    EXPECT_TRUE(writeJson(v, json));
    return std::string(reinterpret_cast<const char*>(json.data()), json.length());
}

using PresetFormTest = FormTest;

// A written form cut into its head (through the map header) and its map
// entries (key byte and value), found through the offsets its table gives.
struct FormPieces {
    // Everything up to and including the map header, so also the offset table as it stood in the
    // form that was cut.
    std::vector<uint8_t> head;
    // Keyed by section key, not by place in the form. A test may replace an entry here before it
    // calls join().
    std::map<uint8_t, std::vector<uint8_t>> entries;

    explicit FormPieces(const JxBuffer& form) {
        // Reads one table entry as a little-endian 32-bit number, from the highest byte down: the
        // bytes 10 01 00 00 give 0x110, which is 272.
        const auto offsetAt = [&](int32_t index) {
            uint32_t v = 0;
            for (int b = 3; b >= 0; --b) v = (v << 8) | form.data()[kDeviceFormTableOffset + 4 * index + b];
            return v;
        };
        // Sorting by offset gives the order in which the sections really lie in the form, whatever
        // order the table lists them in. Two sections with the same offset would fall into one
        // entry here, which is why the test checks the number of entries.
        std::map<uint32_t, uint8_t> byOffset;
        for (const uint8_t key : kDeviceFormSectionOrder) byOffset[offsetAt(deviceFormOffsetIndex(key))] = key;
        const uint32_t mapHeader = offsetAt(0);
        // Table entry 0 points at the map header itself. The + 1 takes that header as a single
        // byte, so the head ends right where the first key byte starts.
        head.assign(form.data(), form.data() + mapHeader + 1);
        for (auto it = byOffset.begin(); it != byOffset.end(); ++it) {
            // No length is stored for a section: it ends where the next one starts, and the last
            // one ends with the form. With offsets 100 and 130 in a form of 150 bytes the entries
            // are 30 and 20 bytes long.
            const uint32_t end = std::next(it) == byOffset.end() ? form.length() : std::next(it)->first;
            entries[it->second].assign(form.data() + it->first, form.data() + end);
        }
    }

    // Puts the entries behind the head in the given order. The head is copied unchanged, so its
    // table keeps the old offsets even when the entries have moved or changed length. A key
    // without an entry makes at() throw.
    std::vector<uint8_t> join(const std::vector<uint8_t>& order) const {
        std::vector<uint8_t> out = head;
        for (const uint8_t key : order) out.insert(out.end(), entries.at(key).begin(), entries.at(key).end());
        return out;
    }
};

// Reads a form this library did not write, so an error that the writer and the reader share can't
// hide. The checks go through the sections in turn: flow, assignments, global values, snapshots,
// impulse responses and the build property.
TEST_F(PresetFormTest, FormBuiltByPythonReads) {
    const std::vector<uint8_t> bytes = pythonForm();
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(form.fromDeviceForm(&info, bytes.data(), uint32_t(bytes.size()), true), 0);

    EXPECT_EQ(value(0, "input", "@input").toInt32(), 4);
    EXPECT_FLOAT_EQ(variantToFloat(value(0, "input", "Threshold"), 0), -20.0f);
    EXPECT_EQ(str(value(0, "block0", "@model")), "Amp");
    EXPECT_FLOAT_EQ(variantToFloat(value(0, "block0", "Gain"), 0), 7.5f);
    EXPECT_EQ(value(0, "block0", "Drive").toInt32(), 4);
    EXPECT_TRUE(value(0, "block0", "Bright").toBool());
    EXPECT_EQ(str(value(0, "block2", "@model")), "Delay");
    EXPECT_EQ(value(0, "block2", "@position").toUInt32(), 2u);
    EXPECT_TRUE(value(0, "block2", "@trails").toBool());
    EXPECT_FALSE(value(0, "block2", "@enabled").toBool());
    EXPECT_TRUE(value(0, "block2", "@no_snapshot_bypass").toBool());   // tag 13 false for slot 3

    EXPECT_EQ(value(-1, "controller", "dsp0.block0.Drive.@controller").toUInt32(), 4u);
    EXPECT_EQ(value(-1, "controller", "dsp0.block0.Drive.@max").toUInt32(), 9u);
    EXPECT_EQ(value(-1, "footswitch", "dsp0.block2.@fs_index").toUInt32(), 1u);
    EXPECT_EQ(str(value(-1, "footswitch", "dsp0.block2.@fs_label")), "Echo");
    EXPECT_EQ(str(value(-1, "footswitch", "dsp0.block2.@fs_customlabel")), "Mine");
    // The setting must be absent, not just empty: has() looks for the entry itself, where value()
    // would only show what comes back.
    EXPECT_FALSE(has(-1, "footswitch", "dsp0.block2.@fs_customcolor"));
    EXPECT_TRUE(value(-1, "footswitch", "dsp0.block2.@fs_momentary").toBool());
    EXPECT_EQ(value(-1, "global", "@pedalstate").toInt32(), 1);
    EXPECT_FLOAT_EQ(variantToFloat(value(-1, "global", "@tempo"), 0), 99.0f);
    EXPECT_EQ(str(value(-1, "global", "@cursor_group")), "block2");
    EXPECT_EQ(value(-1, "global", "@current_snapshot").toUInt32(), 2u);

    EXPECT_EQ(str(value(-1, "snapshot3", "@name")), "Snap 3");
    EXPECT_TRUE(value(-1, "snapshot1", "@valid").toBool());
    EXPECT_FALSE(value(-1, "snapshot0", "@valid").toBool());
    EXPECT_EQ(value(-1, "snapshot1", "controllers.dsp0.block0.Drive.@value").toInt32(), 6);
    EXPECT_TRUE(value(-1, "snapshot1", "controllers.dsp0.block0.Drive.@fs_enabled").toBool());
    // The current snapshot takes the blocks' own states after the read.
    EXPECT_FALSE(value(-1, "snapshot2", "blocks.dsp0.block2").toBool());
    EXPECT_TRUE(value(-1, "snapshot0", "blocks.dsp0.block2").toBool());

    EXPECT_EQ(str(value(-1, "irUuidTable", "007")), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(str(preset.getProperty(JxVariant(uint32_t(2)), "build_sha")), "sha1");
    EXPECT_EQ(preset.deviceVersion(), 7u);   // the record's, not the form's 9
}

TEST_F(PresetFormTest, NewPresetComesFromTheBuiltInForm) {
    // The record and the preset below both name the wireless unit, so the checks also show that
    // the new preset ends up with that device id.
    info.deviceId = JxKasmoPreset::kDeviceKasmoWireless;
    JxKasmoPreset fresh(JxKasmoPreset::kDeviceKasmoWireless, 0, &defs);
    KasmoPresetForm f(fresh);
    ASSERT_EQ(f.initNewPreset(info), 0);
    EXPECT_EQ(str(fresh.getProperty(JxVariant(uint32_t(2)), "name")), "New Preset");
    EXPECT_TRUE(fresh.isModified());
    EXPECT_EQ(fresh.deviceId(), JxKasmoPreset::kDeviceKasmoWireless);

    // Empty slots take numbers too: the six blocks are 0, 1, 4, 5, 6 and 7.
    const char* models[10] = {"Model224", "Model239", nullptr, nullptr, "Model119",
                              "Model41",  "Model54",  "Model472", nullptr, nullptr};
    for (uint32_t n = 0; n < 10; ++n) {
        JxVariant model, position;
        const JxString g = JxString::formatted("block%u", n);
        fresh.getParamValue(0, g, "@model", model);
        fresh.getParamValue(0, g, "@position", position);
        // Slots 2, 3, 8 and 9 have no model in the table above and must read as an empty string,
        // while their position still equals the block number.
        EXPECT_EQ(str(model), models[n] ? models[n] : "") << n;
        EXPECT_EQ(position.toUInt32(), n) << n;
    }
    JxVariant v;
    fresh.getParamValue(0, "block4", "@trails", v);
    EXPECT_FALSE(v.toBool());
    fresh.getParamValue(0, "block6", "@mic", v);
    EXPECT_EQ(v.toInt32(), 5);
    for (uint32_t s = 0; s < 4; ++s) {
        fresh.getParamValue(-1, JxString::formatted("snapshot%u", s), "@valid", v);
        // Only the first snapshot is valid in a new preset; the other three exist but are flagged
        // as not valid.
        EXPECT_EQ(v.toBool(), s == 0) << s;
    }
    // Two expression-pedal assignments and the footswitch labels.
    fresh.getParamValue(-1, "controller", "dsp0.block1.P0.@controller", v);
    EXPECT_EQ(v.toUInt32(), 1u);
    fresh.getParamValue(-1, "controller", "dsp0.block0.P0.@controller", v);
    EXPECT_EQ(v.toUInt32(), 2u);
    fresh.getParamValue(-1, "footswitch", "dsp0.block7.@fs_label", v);
    EXPECT_EQ(str(v), "Parametric");
    fresh.getParamValue(-1, "footswitch", "dsp0.block0.@fs_index", v);
    EXPECT_EQ(v.toUInt32(), 9u);
    fresh.getParamValue(-1, "snapshot0", "blocks.dsp0.block4", v);
    EXPECT_FALSE(v.toBool());
    fresh.getParamValue(-1, "snapshot0", "controllers.dsp0.block1.P0.@value", v);
    EXPECT_FLOAT_EQ(variantToFloat(v, -1), 1.0f);
    fresh.getParamValue(-1, "global", "@cursor_group", v);
    EXPECT_EQ(str(v), "block5");
    // A form without impulse responses must not leave an empty table group behind.
    EXPECT_EQ(fresh.findGroup(-1, "irUuidTable"), nullptr);

    JxKasmoPreset other(-1, 0, &defs);
    // With a device id the built-in form can't be used for, the call fails with -4. The preset is
    // still named "New Preset" by then, but no block has been put into it.
    KasmoDeviceInfo unknown = info;
    unknown.deviceId = 0x210005;
    EXPECT_EQ(KasmoPresetForm(other).initNewPreset(unknown), -4);
    EXPECT_EQ(str(other.getProperty(JxVariant(uint32_t(2)), "name")), "New Preset");
    EXPECT_EQ(other.findGroup(0, "block0"), nullptr);
}

TEST_F(PresetFormTest, WrittenFormReadsBackTheSamePreset) {
    ASSERT_EQ(form.initNewPreset(info), 0);
    // These three values differ from the built-in form, so reading them back shows that they
    // travelled in the written bytes and did not come from defaults.
    preset.setParamValue(-1, "irUuidTable", "005", JxVariant("00112233445566778899aabbccddeeff"), true);
    preset.setParamValue(-1, "global", "@tempo", JxVariant(133.0f), true);
    preset.setProperty(JxVariant(uint32_t(2)), "build_sha", JxVariant("abc"));

    JxBuffer out;
    JxVariant meta;
    ASSERT_EQ(form.toDeviceForm(&info, out, meta), 0);
    EXPECT_EQ(meta.type(), JxVariant::kDictionary);
    // The form is checked by the Python walker as well, so it must hold up outside the code that
    // wrote it.
    EXPECT_EQ(pythonWalk(out), "ok\n");

    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 7, &defs);
    ASSERT_EQ(KasmoPresetForm(back).fromDeviceForm(&info, out.data(), out.length(), true), 0);
    // The last argument of the read above was true, which leaves the preset unmodified.
    EXPECT_FALSE(back.isModified());
    JxVariant v;
    back.getParamValue(-1, "irUuidTable", "005", v);
    EXPECT_EQ(str(v), "00112233445566778899aabbccddeeff");
    // Slot 127 was never filled, so it must read as empty: only slot 005 may carry an id.
    back.getParamValue(-1, "irUuidTable", "127", v);
    EXPECT_EQ(str(v), "");
    back.getParamValue(-1, "global", "@tempo", v);
    EXPECT_FLOAT_EQ(variantToFloat(v, 0), 133.0f);
    EXPECT_EQ(str(back.getProperty(JxVariant(uint32_t(2)), "build_sha")), "abc");

    // The second trip changes nothing: same preset, same bytes.
    JxBuffer again;
    ASSERT_EQ(KasmoPresetForm(back).toDeviceForm(&info, again, meta), 0);
    // This has to be an ASSERT: memcmp below reads out.length() bytes from both buffers and would
    // run past the shorter one.
    ASSERT_EQ(again.length(), out.length());
    EXPECT_EQ(std::memcmp(again.data(), out.data(), out.length()), 0);
    JxKasmoPreset third(JxKasmoPreset::kDeviceKasmo, 7, &defs);
    ASSERT_EQ(KasmoPresetForm(third).fromDeviceForm(&info, again.data(), again.length(), true), 0);
    // The comparison is with back, which itself came from a form. What the first trip keeps is
    // covered by the single values checked above.
    EXPECT_EQ(payload(third), payload(back));
}

// A form in the order the writer gives is read in one pass, any other order
// by the general read: both take and refuse the same forms alike, down to
// the nesting limit in a value the flow's or the snapshots' reader passes over.
TEST_F(PresetFormTest, FormsReadAlikeInAnyOrderOfTheirSections) {
    ASSERT_EQ(form.initNewPreset(info), 0);
    preset.setParamValue(-1, "irUuidTable", "005", JxVariant("00112233445566778899aabbccddeeff"), true);
    JxBuffer out;
    JxVariant meta;
    ASSERT_EQ(form.toDeviceForm(&info, out, meta), 0);
    FormPieces pieces(out);
    // Fewer entries would mean that two sections shared an offset, and the pieces could not be
    // trusted for the cases below.
    ASSERT_EQ(pieces.entries.size(), std::size(kDeviceFormSectionOrder));
    const std::vector<uint8_t> written(std::begin(kDeviceFormSectionOrder), std::end(kDeviceFormSectionOrder));
    // Joining the uncut order must give the very bytes that were written. Otherwise a difference
    // found later could come from the cutting and not from the readers.
    ASSERT_EQ(pieces.join(written), std::vector<uint8_t>(out.data(), out.data() + out.length()));
    const std::vector<uint8_t> reversed(written.rbegin(), written.rend());
    const std::vector<uint8_t> flow = pieces.entries.at(0);
    const std::vector<uint8_t> snapshots = pieces.entries.at(10);
    ASSERT_EQ(flow[1], 0x82);        // the flow's map of two tags
    ASSERT_EQ(snapshots[1], 0x86);   // the snapshots' map of six tags
    // The entry with tag 99 first in its map, holding arrays nested n deep
    // around a nil: a value no reader takes, passed over.
    const auto withNested = [](const std::vector<uint8_t>& entry, int n) {
        // The layout is key byte, map header, then the pairs. Adding 1 to the header counts the
        // new pair, which works for the short map header only, hence the two checks above. For the
        // flow and n = 2 the entry starts 00 83 63 91 91 C0.
        std::vector<uint8_t> s = {entry[0], uint8_t(entry[1] + 1), 99};
        // 0x91 is the MessagePack byte for an array of one element, so n of them in a row make n
        // levels.
        s.insert(s.end(), size_t(n), 0x91);
        s.push_back(0xC0);
        s.insert(s.end(), entry.begin() + 2, entry.end());
        return s;
    };

    // Each read gets a preset of its own, so no case sees what another left. The payload is
    // returned after a refused read too, which lets the loop compare what a failure leaves behind.
    const auto readAs = [&](const std::vector<uint8_t>& bytes, int32_t& status) {
        JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 0, &defs);
        status = KasmoPresetForm(back).fromDeviceForm(&info, bytes.data(), uint32_t(bytes.size()), true);
        return payload(back);
    };
    struct Case {
        std::string what;
        std::vector<uint8_t> section0, section10;
    };
    std::vector<Case> cases = {{"as written", flow, snapshots}};
    // The depths step one at a time so that a limit applied one level apart by the two reads shows
    // as a differing status. Only one section is nested per case, which tells which section's
    // reader is at odds.
    for (int n = 26; n <= 33; ++n) {
        cases.push_back({"flow nested " + std::to_string(n), withNested(flow, n), snapshots});
        cases.push_back({"snapshots nested " + std::to_string(n), flow, withNested(snapshots, n)});
    }
    std::vector<uint8_t> refusedType = snapshots;
    // Byte 3 is the type byte of the first value: key, map header and a one-byte tag come before
    // it. MessagePack leaves 0xC1 unassigned.
    refusedType[3] = 0xC1;
    cases.push_back({"a type byte no form uses", flow, refusedType});
    // The map header still counts all six tags, so whatever follows the section in that order, or
    // the end of the form, stands where the last 40 bytes belong.
    cases.push_back({"cut short", flow, std::vector<uint8_t>(snapshots.begin(), snapshots.end() - 40)});

    bool someRead = false, someRefused = false;
    for (const Case& c : cases) {
        // Both entries are set every time, so a changed section from the case before is never left
        // in place.
        pieces.entries[0] = c.section0;
        pieces.entries[10] = c.section10;
        int32_t inOrder = 1, reordered = 1;
        const std::string a = readAs(pieces.join(written), inOrder);
        const std::string b = readAs(pieces.join(reversed), reordered);
        EXPECT_EQ(inOrder, reordered) << c.what;
        EXPECT_EQ(a, b) << c.what;
        someRead = someRead || inOrder == 0;
        someRefused = someRefused || inOrder == kFormBadFrame;
    }
    // Agreement alone would prove little if each case were read or each refused, so at least one
    // of both is required.
    EXPECT_TRUE(someRead && someRefused);
}

TEST_F(PresetFormTest, DeviceRecordDecidesWhichFormsLoad) {
    const JxBuffer& def = defaultPresetForm();
    // A preset with id -1 is bound to no device and takes the record's. One that has an id loads
    // with its own and with 0x210100 here, but not with 0x210008.
    struct Case { int32_t presetId, recordId, status; } cases[] = {
        {-1, 0x210008, 0},
        {0x210007, 0x210007, 0},
        {0x210007, 0x210100, 0},
        {0x210007, 0x210008, kPresetUnsupportedDevice},
    };
    for (const Case& c : cases) {
        JxKasmoPreset p(c.presetId, 0, &defs);
        KasmoDeviceInfo record = info;
        record.deviceId = c.recordId;
        EXPECT_EQ(KasmoPresetForm(p).fromDeviceForm(&record, def.data(), def.length(), true), c.status)
            << c.presetId << " " << c.recordId;
        // A successful read gives the preset the record's device id, even where it had another; a
        // refused one leaves the id alone.
        EXPECT_EQ(p.deviceId(), c.status == 0 ? c.recordId : c.presetId);
    }
    KasmoDeviceInfo noSymbols = info;
    // Each of these three calls lacks one thing the read needs: the symbols, the form's bytes or
    // the record. The length of 10 in the second shows that a null pointer is refused whatever
    // length comes with it.
    noSymbols.symbols = nullptr;
    EXPECT_EQ(form.fromDeviceForm(&noSymbols, def.data(), def.length(), true), kFormMissingData);
    EXPECT_EQ(form.fromDeviceForm(&info, nullptr, 10, true), kFormMissingData);
    EXPECT_EQ(form.fromDeviceForm(nullptr, def.data(), def.length(), true), kFormMissingData);

    // The buffer starts with old bytes to show that toDeviceForm empties it even when it fails, so
    // a caller can't send leftovers.
    JxBuffer out("stale", 5);
    JxVariant meta;
    EXPECT_EQ(form.toDeviceForm(nullptr, out, meta), kFormMissingData);
    EXPECT_EQ(out.length(), 0u);
}

TEST_F(PresetFormTest, FailedReadLeavesPresetAndRecordAlone) {
    ASSERT_EQ(form.initNewPreset(info), 0);
    // The reads below ask for the flag to be cleared, so it is set here: a failed read that
    // cleared it anyway would be noticed.
    preset.setModified(true);
    const std::string before = payload(preset);

    // A form whose flow is broken, naming the wireless unit in its meta.
    JxBuffer bad;
    // The frame is built properly, with both announced sections and a finish. The read therefore
    // gets past the frame and fails on the flow's content, with kFormBadFlow and not
    // kFormBadFrame.
    DeviceFormWriter w(bad);
    ASSERT_TRUE(w.begin(2));
    JxVariant meta;
    meta.makeDictionary();
    meta[makeTagKey(0, 36)] = JxVariant("K52-2");
    meta[makeTagKey(1, 35)] = JxVariant(uint32_t(5));
    ASSERT_EQ(w.addSection(7, meta, 0), 0);
    JxVariant flow;
    flow.makeDictionary();
    flow[makeTagKey(1, 21)] = JxVariant(uint8_t(0));
    // Text stands where the flow's slots are expected.
    flow[makeTagKey(2, 22)] = JxVariant("no slots");
    ASSERT_EQ(w.addSection(0, flow, 0), 0);
    ASSERT_TRUE(w.finish());

    // The read gets a pointer to info and could write to it, so a copy is kept. Neither the device
    // named in the form's meta nor its version 5 may show up in info after the failure.
    const KasmoDeviceInfo record = info;
    EXPECT_EQ(form.fromDeviceForm(&info, bad.data(), bad.length(), true), kFormBadFlow);
    EXPECT_EQ(payload(preset), before);
    EXPECT_TRUE(preset.isModified());
    EXPECT_EQ(info.deviceId, record.deviceId);
    EXPECT_EQ(info.deviceVersion, record.deviceVersion);

    // Cut forms are refused too.
    const JxBuffer& def = defaultPresetForm();
    // One missing byte at the end is enough for a refusal.
    EXPECT_EQ(form.fromDeviceForm(&info, def.data(), def.length() - 1, true), kFormBadFrame);
    EXPECT_EQ(payload(preset), before);
}

TEST_F(PresetFormTest, SuccessfulReadKeepsOrClearsTheModifiedFlag) {
    const JxBuffer& def = defaultPresetForm();
    for (bool clear : {false, true}) {
        // Set again on each pass, since the preset is shared by both and the flag must be true
        // before either read.
        preset.setModified(true);
        ASSERT_EQ(form.fromDeviceForm(&info, def.data(), def.length(), clear), 0);
        EXPECT_EQ(preset.isModified(), !clear);
    }
}

TEST_F(PresetFormTest, PartialReadTakesAssignmentsAndSnapshotsOnly) {
    ASSERT_EQ(form.initNewPreset(info), 0);
    addBlock("block2", "Amp", 2, 1);   // not in the form; stays
    set(-1, "snapshot3", "@name", JxVariant("mine"));
    set(-1, "controller", "dsp0.block2.Gain.@controller", JxVariant(uint32_t(5)));
    const JxBuffer& def = defaultPresetForm();
    // Assignments are replaced as a whole, not merged: the one set on block2 above is gone
    // afterwards because the form has none for it, though the block itself stays. The snapshot's
    // own name gives way to the form's.
    ASSERT_EQ(form.readAssignmentsFromDeviceForm(&info, def.data(), def.length()), 0);
    EXPECT_EQ(str(value(0, "block2", "@model")), "Amp");
    EXPECT_EQ(str(value(-1, "snapshot3", "@name")), "SNAPSHOT 4");
    EXPECT_FALSE(has(-1, "controller", "dsp0.block2.Gain.@controller"));
    EXPECT_EQ(value(-1, "controller", "dsp0.block1.P0.@controller").toUInt32(), 1u);

    // The partial read makes the same device check as the whole one: a preset of the wireless unit
    // does not take assignments through this record.
    JxKasmoPreset wireless(JxKasmoPreset::kDeviceKasmoWireless, 0, &defs);
    EXPECT_EQ(KasmoPresetForm(wireless).readAssignmentsFromDeviceForm(&info, def.data(), def.length()),
              kPresetUnsupportedDevice);
    EXPECT_EQ(form.readAssignmentsFromDeviceForm(&info, def.data(), 20), kFormBadFrame);
}

}  // namespace
