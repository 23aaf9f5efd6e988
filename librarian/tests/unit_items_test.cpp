/*
 * Moves presets, whole setlists, impulse responses and global settings to and from the rig's unit,
 * and compares what the unit holds with what was sent. Most tests build an ItemsRig, issue a read
 * or write naming an object, a folder and an index, then check the status, the returned bytes and
 * kind, and the unit's own state. Index -1 stands for the whole setlist where a preset is asked
 * for. Whole-setlist transfers also leave progress posts, which the tests take from the rig's
 * librarian host and from which some of them trigger a cancel. Several tests end by checking that
 * the unit's UI lock was given back.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "ItemsRig.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/presets/JxSetlist.h"

namespace unit_items_test {
using namespace items;

namespace {

// Builds a preset with buildPreset and serialises it as a file. The check inside does not stop the
// test, so a failed write shows up as a test failure while the caller still gets whatever is in
// the buffer.
std::vector<uint8_t> presetFileBytes(TestLibrarian& lib, const char* name, uint32_t variant) {
    JxKasmoPreset p(kModel, kFirmware, &lib.defs);
    buildPreset(p, variant, name);
    JxBuffer out;
    EXPECT_EQ(0, p.writeToBuffer(out));
    return bytesOf(out);
}

// The unit's preset form of a preset file, as the host makes it.
std::vector<uint8_t> formOfFile(TestLibrarian& lib, const std::vector<uint8_t>& file) {
    // Starts from the file's bytes rather than from the preset that made them, so the expected
    // form has been through the same file reading that a write of the file needs.
    JxKasmoPreset p(kModel, kFirmware, &lib.defs);
    EXPECT_EQ(0, p.readFromBuffer(file.data(), uint32_t(file.size()), true, false));
    JxBuffer out;
    JxVariant meta;
    EXPECT_EQ(0, p.toDeviceForm(&lib.info, out, meta));
    return bytesOf(out);
}

}  // namespace

TEST(UnitItems, PresetFileToASlotAndBack) {
    ItemsRig rig;
    // Unit and host are both told that setlist 0, preset 2 is playing, so in the loop below slot 4
    // is an ordinary slot and slot 2 is the played one.
    rig.unit.setPlaying(0, 2);
    rig.lib.setlist = 0;
    rig.lib.preset = 2;
    const std::vector<uint8_t> file = presetFileBytes(rig.lib, "Crunch", 5);
    // Only the slot the edit buffer plays waits for the unit's save (its
    // 2000 ms settle runs on the clock).
    for (int32_t slot : {4, 2}) {
        JxVariant meta;
        const uint64_t before = platform::clock::nowMs();
        ASSERT_EQ(0, rig.write("preset", 0, slot, bufferOf(file), meta, 0)) << slot;
        const uint64_t waited = platform::clock::nowMs() - before;
        // Both bounds matter: slot 2 must not return before the settle time is over, and slot 4
        // must not pay for a wait it does not need.
        if (slot == 2) { EXPECT_GE(waited, 2000u); }
        else EXPECT_LT(waited, 2000u);

        JxBuffer data;
        JxVariant back;
        int32_t kind = -1;
        JxString name;
        ASSERT_EQ(0, rig.read("preset", 0, slot, data, back, kind, name)) << slot;
        // The file went in as kind 0 but comes back as kind 6, the unit's own form. That is why
        // the data is compared with formOfFile and not with the file itself.
        EXPECT_EQ(6, kind);
        EXPECT_EQ("Crunch", text(name));
        EXPECT_EQ(6, back["type"].toInt32());
        EXPECT_EQ("Crunch", text(back["name"].toString()));
        EXPECT_EQ(formOfFile(rig.lib, file), bytesOf(data)) << slot;
    }
    EXPECT_FALSE(rig.unit.locked());
    EXPECT_EQ(0, rig.librarian.uiLockDepth());
}

// Copies setlist 0 into setlist 1 by way of a file in memory. The file from the download is the
// only source for the upload, so equal setlists at the end show that both directions keep every
// name and form.
TEST(UnitItems, SetlistDownloadedToAFileAndUploadedIntoTheOther) {
    constexpr uint32_t kPresets = 128;
    ItemsRig rig(kPresets);
    JxBuffer kas;
    JxVariant meta;
    int32_t kind = -1;
    JxString name;
    ASSERT_EQ(0, rig.read("preset", 0, -1, kas, meta, kind, name));
    EXPECT_EQ(1, kind);
    EXPECT_EQ(1, meta["type"].toInt32());
    EXPECT_EQ("SETLIST 1", text(meta["name"].toString()));
    // The type must also be recognisable from the bytes alone, without the kind that the read
    // returned.
    EXPECT_EQ(1, detectResDataType(kas.data(), kas.length()));
    EXPECT_EQ(kPresets, meta["getresourcedata"]["downloadfromdevice"]["presetResults"].count());
    EXPECT_EQ(JxVariant::kDictionary, meta["getresourcedata"]["writetofile"].type());
    // Taking the posts also empties the list: with 128 presets the download leaves 131, and the
    // count after the upload is 131 again, not 262.
    std::vector<JxVariant> posts = rig.lib.takeProgress();
    ASSERT_EQ(kPresets + 3, posts.size());   // start, the transfer's start, one per preset, end
    EXPECT_EQ("get_setlist", text(posts.front()["task"].toString()));
    // Status is 0 in the first post, 1 while presets move and 2 in the last one, which also
    // carries the result of the whole job.
    EXPECT_EQ(0, posts.front()["status"].toInt32());
    EXPECT_EQ(2, posts.back()["status"].toInt32());
    EXPECT_EQ(0, posts.back()["result"].toInt32());
    EXPECT_EQ(int32_t(kPresets), posts.back()["progress"].toInt32());
    EXPECT_EQ(int32_t(kPresets), posts.back()["progress_total"].toInt32());

    JxVariant putMeta;
    ASSERT_EQ(0, rig.write("preset", 1, -1, kas, putMeta, 1));
    EXPECT_EQ(0, putMeta["setresourcedata"]["uploadtodevice"]["result"].toInt32());
    EXPECT_EQ(0, putMeta["setresourcedata"]["readfromfile"]["result"].toInt32());
    posts = rig.lib.takeProgress();
    ASSERT_EQ(kPresets + 3, posts.size());
    EXPECT_EQ("put_setlist", text(posts.front()["task"].toString()));
    EXPECT_EQ(2, posts.back()["status"].toInt32());
    EXPECT_EQ(0, posts.back()["result"].toInt32());

    const auto lists = rig.unit.setlists();
    for (uint32_t i = 0; i < kPresets; ++i) {
        EXPECT_EQ(lists[0].presets[i].name, lists[1].presets[i].name) << i;
        EXPECT_EQ(lists[0].presets[i].form, lists[1].presets[i].form) << i;
    }
    // The whole setlist is one change: no notification per preset.
    EXPECT_TRUE(rig.posts.take().empty());
    // The quiet state that goes with a whole-setlist upload must not outlast it.
    EXPECT_FALSE(rig.librarian.quiet());
    EXPECT_FALSE(rig.unit.locked());
}

TEST(UnitItems, UncompressedSetlistOnRequest) {
    ItemsRig rig(2);
    JxBuffer plain, packed;
    JxVariant meta;
    int32_t kind = -1;
    JxString name;
    // The same setlist is read twice and only the flag differs, so the presence or absence of the
    // zlib marker comes from the flag and not from the content.
    ASSERT_EQ(0, rig.read("preset", 1, -1, plain, meta, kind, name, kItemSetlistUncompressed));
    ASSERT_EQ(0, rig.read("preset", 1, -1, packed, meta, kind, name));
    // This local hides the text() helper for the rest of the test. The length is passed explicitly
    // because the data may hold zero bytes, which would end a plain C string early.
    const std::string text(reinterpret_cast<const char*>(plain.data()), plain.length());
    EXPECT_EQ(std::string::npos, text.find("zlib"));
    const std::string other(reinterpret_cast<const char*>(packed.data()), packed.length());
    EXPECT_NE(std::string::npos, other.find("zlib"));
}

TEST(UnitItems, StereoWavBecomesTheUnitsImpulseResponse) {
    ItemsRig rig;
    // The rate is deliberately not the unit's: 44100 Hz goes in and the record read back must say
    // 48000 Hz.
    const std::vector<uint8_t> wav = makeWav(44100, 2, 3000, "Big Room");
    JxVariant meta;
    ASSERT_EQ(0, rig.write("ir", -1, 7, bufferOf(wav), meta, 3, "Big Room"));
    EXPECT_EQ("Big Room", rig.unit.impulseResponse(7).name);

    JxBuffer data;
    JxVariant back;
    int32_t kind = -1;
    JxString name;
    ASSERT_EQ(0, rig.read("ir", -1, 7, data, back, kind, name));
    EXPECT_EQ(9, kind);
    EXPECT_EQ("Big Room", text(name));
    EXPECT_EQ(9, back["type"].toInt32());
    JxImpulseResponse ir;
    ASSERT_EQ(0, ir.readJxIR(data.data(), data.length()));
    ASSERT_NE(nullptr, ir.audio());
    EXPECT_EQ(48000u, ir.audio()->getSampleRate());
    // Each sample takes 4 bytes, so the size is fixed by kIRFrames and the channel count, whatever
    // the length of the WAV (3000 frames here).
    EXPECT_EQ(kIRFrames * 4u * ir.audio()->getChannels(), ir.audio()->getDataSize());

    // A stereo file becomes the unit's mono response by the import mode.
    std::vector<uint8_t> leftSilent = makeWav(48000, 2, 2048, "Sides");
    const std::string header(leftSilent.begin(), leftSilent.end());
    // Skips the 4-byte chunk tag and its 4-byte size to reach the first sample. If the tag is not
    // found, npos + 8 wraps round to 7, which the assertion below catches before anything is
    // overwritten.
    const size_t samples = header.find("data") + 8;
    ASSERT_GT(samples, 8u);
    // A stereo frame is 8 bytes here, 4 for each channel. Clearing the first 4 of each frame
    // silences the left channel and leaves the right one as it was.
    for (size_t off = samples; off + 8 <= leftSilent.size(); off += 8) std::memset(leftSilent.data() + off, 0, 4);
    rig.lib.importMode = 0;
    ASSERT_EQ(0, rig.write("ir", -1, 10, bufferOf(leftSilent), meta, 3, "Sides"));
    rig.lib.importMode = 1;
    ASSERT_EQ(0, rig.write("ir", -1, 11, bufferOf(leftSilent), meta, 3, "Sides"));
    const auto left = rig.unit.impulseResponse(10).samples, right = rig.unit.impulseResponse(11).samples;
    // With the left side silent, mode 0 must give nothing but zeros in slot 10, while mode 1 must
    // let the right side through to slot 11.
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(std::all_of(right.begin(), right.end(), [](uint8_t b) { return b == 0; }));

    // The record read goes back unchanged into another slot.
    JxVariant again;
    // No name is passed this time, so the "Big Room" found in slot 8 has to come from the record
    // itself.
    ASSERT_EQ(0, rig.write("ir", -1, 8, data, again, 9));
    EXPECT_EQ(rig.unit.impulseResponse(7).samples, rig.unit.impulseResponse(8).samples);
    EXPECT_EQ("Big Room", rig.unit.impulseResponse(8).name);
    EXPECT_FALSE(rig.unit.locked());
}

TEST(UnitItems, GlobalSettingsRoundTripBitForBit) {
    ItemsRig rig;
    JxBuffer text1;
    JxVariant meta;
    int32_t kind = -1;
    JxString name;
    ASSERT_EQ(0, rig.read("globals", 0, 0, text1, meta, kind, name));
    EXPECT_EQ(8, kind);
    JxVariant settings;
    ASSERT_TRUE(globalsFromText(text1, settings));
    // These comparisons are exact, with no tolerance. A value such as 1/7 has no finite binary or
    // decimal form, so the text must carry enough digits to give back the same 32-bit float.
    EXPECT_EQ(441.333344f, variantToFloat(settings["System"]["TunerRefFreq"], 0.0f));
    EXPECT_EQ(-3.14159274f, variantToFloat(settings["DSP"]["UsbIn12Trim"], 0.0f));
    EXPECT_EQ(1.0f / 7.0f, variantToFloat(settings["Tuner"]["RefFreq"], 0.0f));

    const std::vector<uint8_t> original = rig.model.globalBlob();
    // Overwrites the unit's settings before the write. Otherwise the second read could match the
    // first even if the write had changed nothing.
    rig.model.setGlobalBlob({0x84, 0x00, 0x90, 0x01, 0x90, 0x02, 0x90, 0x03, 0x90});
    JxVariant putMeta;
    ASSERT_EQ(0, rig.write("globals", 0, 0, text1, putMeta, 8));
    JxBuffer text2;
    ASSERT_EQ(0, rig.read("globals", 0, 0, text2, meta, kind, name));
    EXPECT_EQ(bytesOf(text1), bytesOf(text2));
    JxVariant back;
    ASSERT_TRUE(globalsFromText(text2, back));
    for (const char* group : {"DSP", "EQ", "System", "Tuner"}) {
        JxVariantArray keys;
        settings[group].keys(keys);
        // An empty group would make the loop below compare nothing and pass.
        ASSERT_GT(keys.count(), 0u) << group;
        for (uint32_t i = 0; i < keys.count(); ++i) {
            const JxString key = keys.at(i).toString();
            const JxVariant& a = settings[group][key];
            const JxVariant& b = back[group][key];
            // Only the type is compared for settings that are not floats; their values are covered
            // by the comparison of the two texts above.
            EXPECT_EQ(a.type(), b.type()) << group << "." << text(key);
            if (a.type() == JxVariant::kFloat) {
                const float fa = variantToFloat(a, 0.0f), fb = variantToFloat(b, 0.0f);
                // Compares bits, since == would accept 0.0 for -0.0 and would reject a NaN that
                // came back unchanged.
                EXPECT_EQ(0, std::memcmp(&fa, &fb, 4)) << group << "." << text(key);
            }
        }
    }
    (void)original;

    // Kind -1 is taken as globals text; other kinds and bad text are refused.
    EXPECT_EQ(0, rig.write("globals", 0, 0, text1, putMeta, -1));
    EXPECT_EQ(-8103, rig.write("globals", 0, 0, text1, putMeta, 0));
    EXPECT_EQ(-4, rig.write("globals", 0, 0, JxBuffer("{oops", 5), putMeta, 8));
}

TEST(UnitItems, AbortAtPresetKeepsWhatMoved) {
    constexpr uint32_t kPresets = 12;
    constexpr int32_t kStop = 5;
    ItemsRig rig(kPresets);
    // A copy taken before any transfer; the upload's result is judged against it at the end.
    const auto before = rig.unit.setlists();
    // The user's cancel arrives while preset kStop is in progress.
    rig.lib.onProgress = [&](const JxVariant& p) {
        if (p["status"].toInt32() == 1 && p["progress"].toInt32() == kStop) rig.lib.abortTransfers();
    };
    JxBuffer kas;
    JxVariant meta;
    int32_t kind = -1;
    JxString name;
    // A cancelled download hands over nothing: the buffer is empty and both the kind and the type
    // in the metadata are -1, so a partial setlist cannot be taken for a complete one.
    EXPECT_EQ(-6, rig.read("preset", 0, -1, kas, meta, kind, name));
    EXPECT_EQ(0u, kas.length());
    EXPECT_EQ(-1, kind);
    EXPECT_EQ(-1, meta["type"].toInt32());
    std::vector<JxVariant> posts = rig.lib.takeProgress();
    EXPECT_EQ(2, posts.back()["status"].toInt32());
    EXPECT_EQ(-6, posts.back()["result"].toInt32());
    EXPECT_EQ(kStop, posts.back()["progress"].toInt32());
    // The request ends with the transfer it stopped. If it stayed set, it could cancel the next
    // one too.
    EXPECT_FALSE(rig.librarian.abortRequested());
    EXPECT_FALSE(rig.unit.locked());

    // An upload of setlist 1's file into setlist 0, cancelled the same way.
    rig.lib.onProgress = nullptr;
    // This read must run to its end to give a complete file, so the cancelling callback is removed
    // first and put back only for the upload. Its posts are then dropped, which leaves only the
    // upload's to check.
    ASSERT_EQ(0, rig.read("preset", 1, -1, kas, meta, kind, name));
    rig.lib.takeProgress();
    rig.lib.onProgress = [&](const JxVariant& p) {
        if (p["status"].toInt32() == 1 && p["progress"].toInt32() == kStop) rig.lib.abortTransfers();
    };
    JxVariant putMeta;
    EXPECT_EQ(-6, rig.write("preset", 0, -1, kas, putMeta, 1));
    posts = rig.lib.takeProgress();
    EXPECT_EQ(2, posts.back()["status"].toInt32());
    EXPECT_EQ(-6, posts.back()["result"].toInt32());
    const auto after = rig.unit.setlists();
    for (uint32_t i = 0; i < kPresets; ++i) {
        // An upload is not rolled back. With kStop at 5, presets 0 to 4 already hold setlist 1's
        // forms and presets 5 to 11 keep what setlist 0 had before.
        const auto& expected = int32_t(i) < kStop ? before[1].presets[i] : before[0].presets[i];
        EXPECT_EQ(expected.form, after[0].presets[i].form) << i;
    }
    EXPECT_FALSE(rig.unit.locked());
}

TEST(UnitItems, NoUnitPostsNothing) {
    ItemsRig rig;
    rig.librarian.close();
    rig.editor.close();
    JxBuffer data;
    JxVariant meta;
    int32_t kind = -1;
    JxString name;
    for (int32_t index : {-1, 3}) {
        EXPECT_EQ(-8207, rig.read("preset", 0, index, data, meta, kind, name)) << index;
        // The kind fits the place in both rounds, 1 for the setlist and 0 for a slot, so the
        // status can only be about the unit. The one-byte payload is not what gets reported.
        EXPECT_EQ(-8207, rig.write("preset", 0, index, JxBuffer("x", 1), meta, index == -1 ? 1 : 0)) << index;
    }
    EXPECT_EQ(-8207, rig.read("ir", -1, 3, data, meta, kind, name));
    EXPECT_EQ(-8207, rig.read("globals", 0, 0, data, meta, kind, name));
    // No services at all.
    EXPECT_EQ(-8207, readDeviceItem(rig.lib, nullptr, nullptr, JxString("preset"), 0, -1, 0, data, meta, kind, name));
    EXPECT_EQ(-8207, writeDeviceItem(rig.lib, nullptr, nullptr, JxString("ir"), -1, 2, data, meta, 3, JxString()));
    EXPECT_EQ(-8207, writeDeviceItem(rig.lib, nullptr, nullptr, JxString("globals"), 0, 0, data, meta, 8, JxString()));
    EXPECT_EQ(-8207, getDeviceItemName(nullptr, JxString("preset"), 0, 1, name));
    // Not even a start post may appear, as no job began that an end post could close.
    EXPECT_TRUE(rig.lib.takeProgress().empty());
}

TEST(UnitItems, RefusedUiLock) {
    ItemsRig rig;
    // The unit turns down four lock requests, which is as many as one job makes before it gives
    // up.
    rig.unit.refuse(255, -5, 4);
    JxBuffer data;
    JxVariant meta;
    int32_t kind = -1;
    JxString name;
    const uint64_t before = platform::clock::nowMs();
    EXPECT_EQ(-8216, rig.read("preset", 0, -1, data, meta, kind, name));
    // Four tries have three pauses between them, so the least time is 3 * 250 = 750 ms.
    EXPECT_GE(platform::clock::nowMs() - before, 750u);   // four tries, 250 ms apart, on the clock
    EXPECT_EQ(4u, rig.unit.lockRequests());
    EXPECT_EQ(0, rig.librarian.uiLockDepth());
    EXPECT_TRUE(rig.lib.takeProgress().empty());
    EXPECT_EQ(0u, rig.librarianRequests(4));
    // Held by a longer job already: no new request, and the depth comes back.
    ASSERT_EQ(0, rig.run([&] { return rig.librarian.lockDeviceUI(); }));
    // Refusals are armed again, so the read below can succeed only if it relies on the lock
    // already held instead of asking the unit for a new one.
    rig.unit.refuse(255, -5, 4);
    EXPECT_EQ(0, rig.read("preset", 0, 1, data, meta, kind, name));
    // The read gives back only what it took. The outer job's level remains, and so the unit stays
    // locked.
    EXPECT_EQ(1, rig.librarian.uiLockDepth());
    EXPECT_TRUE(rig.unit.locked());
}

TEST(UnitItems, KindsAndPlacesThatDoNotFit) {
    ItemsRig rig;
    const auto before = rig.unit.setlists();
    JxVariant meta;
    const JxBuffer form = bufferOf(unitForm(rig.lib, 2));
    // Two kinds of refusal are told apart. -8103 is for a kind the object does not take, such as
    // kind 6 for an impulse response. -8101 is for a place that does not suit: kind 0 is a single
    // preset, so index -1 fails, and kind 1 is a whole setlist, so index 3 fails. An object that
    // is not known also gives -8101.
    const struct {
        const char* object;
        int32_t folder, index, kind, status;
    } rows[] = {
        {"preset", 0, 1, 2, -8103},   {"preset", 0, 1, 5, -8103},  {"preset", 0, -1, 0, -8101},
        {"preset", -1, 1, 0, -8101},  {"preset", 0, 3, 1, -8101},  {"preset", -1, 3, 6, -8101},
        {"preset", 0, -1, 6, -8101},  {"preset", -1, -1, 6, -8101}, {"ir", -1, -1, 3, -8101},
        {"ir", -1, 2, 6, -8103},      {"partition", -1, 2, 3, -8101},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.status, rig.write(r.object, r.folder, r.index, form, meta, r.kind))
            << r.object << " " << r.folder << " " << r.index << " kind " << r.kind;
    }
    // Nothing reached the unit's presets, and the lock always came back.
    EXPECT_EQ(0u, rig.librarianRequests(5) + rig.librarianRequests(8));
    // Slot 1 of setlist 0 is the target of the first two rows, so it would show a write that
    // slipped through.
    EXPECT_EQ(before[0].presets[1].form, rig.unit.setlists()[0].presets[1].form);
    EXPECT_FALSE(rig.unit.locked());

    JxBuffer data;
    int32_t kind = 0;
    JxString name;
    // Reading a preset without a setlist gives -1, whereas the writes above give -8101 for the
    // same kind of place.
    EXPECT_EQ(-1, rig.read("preset", -1, 2, data, meta, kind, name));
    EXPECT_EQ(-8101, rig.read("ir", -1, -1, data, meta, kind, name));
    EXPECT_EQ(-8101, rig.read("what", 0, 0, data, meta, kind, name));
    // A unit form written as such, with a name.
    EXPECT_EQ(0, rig.write("preset", 1, 6, form, meta, 6, "Raw"));
    // Kind 6 is stored byte for byte, with no conversion, and the name comes from the argument.
    EXPECT_EQ(unitForm(rig.lib, 2), rig.unit.setlists()[1].presets[6].form);
    EXPECT_EQ("Raw", rig.unit.setlists()[1].presets[6].name);
}

TEST(UnitItems, NamesAndInformation) {
    ItemsRig rig;
    JxString name;
    // These functions work on the librarian directly, so each call is passed through the rig's
    // run, which returns its status.
    auto ask = [&](auto f) { return rig.run(f); };
    EXPECT_EQ(0, ask([&] { return getDeviceItemName(&rig.librarian, JxString("preset"), 1, -1, name); }));
    // Folders count from 0 while the unit's default setlist names count from 1, so folder 1 is
    // "SETLIST 2".
    EXPECT_EQ("SETLIST 2", text(name));
    EXPECT_EQ(0, ask([&] { return getDeviceItemName(&rig.librarian, JxString("preset"), 1, 3, name); }));
    EXPECT_EQ("S1P3", text(name));
    EXPECT_EQ(0, ask([&] { return getDeviceItemName(&rig.librarian, JxString("ir"), -1, 9, name); }));
    EXPECT_EQ("IR 9", text(name));
    EXPECT_EQ(-8101, ask([&] { return getDeviceItemName(&rig.librarian, JxString("preset"), -1, 3, name); }));
    // A failed lookup must clear the name, or the "IR 9" from the call before would still be
    // there.
    EXPECT_EQ("", text(name));

    EXPECT_EQ(0, ask([&] { return setDeviceItemName(&rig.librarian, JxString("preset"), 1, -1, JxString("Live")); }));
    EXPECT_EQ(0, ask([&] { return setDeviceItemName(&rig.librarian, JxString("preset"), 1, 3, JxString("Solo")); }));
    EXPECT_EQ(0, ask([&] { return setDeviceItemName(&rig.librarian, JxString("ir"), -1, 9, JxString("Cab")); }));
    EXPECT_EQ("Live", rig.unit.setlists()[1].name);
    EXPECT_EQ("Solo", rig.unit.setlists()[1].presets[3].name);
    EXPECT_EQ("Cab", rig.unit.impulseResponse(9).name);
    EXPECT_EQ(-8101, ask([&] { return setDeviceItemName(&rig.librarian, JxString("globals"), 0, 0, JxString("x")); }));

    JxVariant info;
    EXPECT_EQ(0, ask([&] { return getDeviceItemInfo(&rig.librarian, JxString("preset"), 1, 3, info); }));
    // The information must show the name set just above, not the earlier "S1P3".
    EXPECT_EQ("Solo", text(info["name"].toString()));
    EXPECT_EQ(0, ask([&] { return getDeviceItemInfo(&rig.librarian, JxString("ir"), -1, 4, info); }));
    EXPECT_EQ("IR 4", text(info["name"].toString()));
    EXPECT_EQ("ir-uuid-4", text(info["uuid"].toString()));
    // A whole setlist has a name that can be read and set, but no information of this kind.
    EXPECT_EQ(-8101, ask([&] { return getDeviceItemInfo(&rig.librarian, JxString("preset"), 1, -1, info); }));
    // None of these takes the unit's UI lock.
    EXPECT_EQ(0u, rig.unit.lockRequests());
}

// The cancel comes from the UI thread while the transfer runs on its own.
TEST(UnitItems, AbortFromAnotherThread) {
    constexpr uint32_t kPresets = 10;
    ItemsRig rig(kPresets);
    // Lets the UI thread ask for the cancel only once the transfer has reached preset 3, so the
    // stopping point does not depend on thread timing.
    std::atomic<bool> go{false};
    std::thread ui([&] {
        while (!go.load()) std::this_thread::yield();
        rig.lib.abortTransfers();
    });
    rig.lib.onProgress = [&](const JxVariant& p) {
        if (p["status"].toInt32() != 1 || p["progress"].toInt32() != 3) return;
        go = true;
        // Hold this preset's end until the UI thread has asked.
        while (!rig.librarian.abortRequested()) std::this_thread::yield();
    };
    JxBuffer kas;
    JxVariant meta;
    int32_t kind = -1;
    JxString name;
    // The status is kept and checked after the join. Leaving the test early with the thread still
    // joinable would end the whole program through std::terminate.
    const int32_t status = rig.read("preset", 0, -1, kas, meta, kind, name);
    // Releases the UI thread in case the transfer ended before preset 3. Without this, it would
    // spin for ever and the join would never return.
    go = true;
    ui.join();
    EXPECT_EQ(-6, status);
    EXPECT_EQ(0u, kas.length());
    const std::vector<JxVariant> posts = rig.lib.takeProgress();
    EXPECT_EQ(-6, posts.back()["result"].toInt32());
    // The transfer stops at the preset that was held, so the last post still says 3 of the 10.
    EXPECT_EQ(3, posts.back()["progress"].toInt32());
    EXPECT_FALSE(rig.librarian.abortRequested());
}

}  // namespace unit_items_test
