/*
 * Tests how an item (preset, setlist, bundle, audio file, impulse response or unit record) is
 * recognised by its bytes and how it travels between memory and a file. Helpers make the bytes in
 * memory, a test puts them in a TempFolder or hands them to a writer, then compares status, kind,
 * name and content with what went in. Replacing a file is tested on its own, including failures
 * and a second thread that reads during the writes. The later tests use files just past a size
 * limit, or with a large hole in them, and the process's own read count to show that little of a
 * file is read.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ItemsRig.h"
#include "corelib/files/JxMemoryFile.h"
#include "edlib/audio/JxAIFFFile.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/files/EnvelopeScan.h"
#include "edlib/files/JxFileEnvelope.h"

namespace file_items_test {
using namespace items;

namespace {

// The payload is one number, enough for tests that look at the schema name or copy the bytes
// unread. Where the content has to parse as a preset, presetFile() is used instead.
std::vector<uint8_t> envelope(const char* schema) {
    JxVariant payload;
    payload.makeDictionary();
    payload["x"] = int32_t(1);
    JxBuffer out;
    EXPECT_EQ(0, writeEnvelopeToBuffer(payload, JxVariant(), schema, 1, nullptr, out));
    return bytesOf(out);
}

// The byte count passed to setData is twice the sample count: 256 samples of 16 bits make 512
// bytes.
std::vector<uint8_t> makeAiff(const char* name) {
    JxAIFFFile aiff;
    aiff.setName(JxString(name));
    aiff.setChannels(1);
    aiff.setSampleRate(48000);
    aiff.setBitsPerSample(16);
    std::vector<int16_t> samples(256, 1000);
    aiff.setData(samples.data(), uint32_t(samples.size() * 2));
    JxMemoryFile file;
    file.open(false, true, true);
    EXPECT_EQ(0, aiff.write(file));
    return std::vector<uint8_t>(file.data(), file.data() + file.length());
}

// A unit impulse-response record: name[32], frames, channels, float samples.
std::vector<uint8_t> unitRecord(const char* name, uint32_t channels, uint32_t frames) {
    // The 40 bytes are 32 of name and two 4-byte counts; 2 channels of 2048 frames make 40 + 16384
    // = 16424 bytes. The zero fill also ends the name, which is copied without its terminator and
    // so has to be shorter than 32 characters.
    std::vector<uint8_t> r(40 + size_t(channels) * frames * 4, 0);
    std::memcpy(r.data(), name, std::strlen(name));
    std::memcpy(r.data() + 32, &frames, 4);
    std::memcpy(r.data() + 36, &channels, 4);
    // The values climb from 0 to 16/17 and start again every 17 samples, so a shift by one sample
    // would show in a byte comparison.
    for (uint32_t i = 0; i < channels * frames; ++i) {
        const float v = float(i % 17) / 17.0f;
        std::memcpy(r.data() + 40 + 4 * i, &v, 4);
    }
    return r;
}

// Unlike envelope(), this goes through the preset class itself, so the result can be parsed,
// renamed and read back.
std::vector<uint8_t> presetFile(TestLibrarian& lib, const char* name, uint32_t variant = 1) {
    JxKasmoPreset p(kModel, kFirmware, &lib.defs);
    buildPreset(p, variant, name);
    JxBuffer out;
    EXPECT_EQ(0, p.writeToBuffer(out));
    return bytesOf(out);
}

}  // namespace

// Detection gets only a pointer and a length here, so no file name can help it.
TEST(ItemKinds, DetectedByContent) {
    TestLibrarian lib;
    const std::vector<uint8_t> form = unitForm(lib, 0);
    // The copy keeps the length of form and differs only in its first byte. 0xaa is not the 0xab
    // that opens the prefix, and with it kind 6 becomes -1.
    std::vector<uint8_t> wrongLength = form;
    wrongLength[0] = 0xaa;
    // The schema has to match as a whole: a comparison of only the first nine characters would
    // take this for a setlist.
    std::vector<uint8_t> setlistPlus = envelope("JxSetlistX");
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t kind;
    } rows[] = {
        {"empty", {}, -1},
        {"short, no prefix", {0xab, 'j', 'x'}, -1},
        {"prefix only", std::vector<uint8_t>{0xab, 'j', 'x', '-', 'c', 'o', 'r', 'v', 'a', 'n', 'e'}, 6},
        {"unit form", form, 6},
        {"raw of another length", wrongLength, -1},
        {"wav", makeWav(44100, 2, 64, "w"), 3},
        {"aiff", makeAiff("a"), 4},
        {"preset", envelope("JxPreset"), 0},
        {"setlist", envelope("JxSetlist"), 1},
        {"bundle", envelope("JxPresetBundle"), 2},
        {"impulse response", envelope("JxImpulseResponse"), 5},
        {"setlist plus one character", setlistPlus, -1},
        {"another schema", envelope("JxOther"), -1},
        {"json, not an envelope", {'{', '}'}, -1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.kind, detectResDataType(row.bytes.data(), uint32_t(row.bytes.size()))) << row.what;
    }
    // The pointer counts as well as the length: looking at even the first of the 10 promised bytes
    // would crash here.
    EXPECT_EQ(-1, detectResDataType(nullptr, 10));

    TempFolder dir;
    writeBytes(dir / "a.wav", makeWav(48000, 1, 32, "w"));
    writeBytes(dir / "b.kas", envelope("JxSetlist"));
    JxFile wav(JxString((dir / "a.wav").c_str())), setlist(JxString((dir / "b.kas").c_str())),
        missing(JxString((dir / "none").c_str()));
    // The files are passed unopened, so detection does the opening. A file that is not there gives
    // -1, the same answer as unknown content.
    EXPECT_EQ(3, detectFileResDataType(wav));
    EXPECT_EQ(1, detectFileResDataType(setlist));
    EXPECT_EQ(-1, detectFileResDataType(missing));
}

// The rows fix which endings count as an extension: .kap and .kas go, while the longer .backup and
// a bare final dot stay part of the name. Only the last extension goes (my.song.kas gives
// my.song), and a dot in a folder name does not count.
TEST(ItemKinds, BaseNames) {
    const struct {
        const char* path;
        const char* base;
    } rows[] = {
        {"/a/song.kap", "song"}, {"/a/song.backup", "song.backup"}, {"/a/song.", "song."},
        {"/a/my.song.kas", "my.song"}, {"/a/noext", "noext"}, {"/a/b.c/x", "x"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.base, text(fileItemBaseName(JxString(row.path)))) << row.path;
}

TEST(FileItems, ReadingSetsNameAndKindEvenWhenItFails) {
    TempFolder dir;
    writeBytes(dir / "song.kas", envelope("JxSetlist"));
    // All outputs but meta start with stale values, so the checks below show that the call
    // replaced them and did not merely leave them alone.
    JxBuffer data("old", 3);
    JxVariant meta;
    int32_t kind = 7;
    JxString name("x");
    EXPECT_EQ(0, readFileItem(JxString((dir / "song.kas").c_str()), data, meta, kind, name));
    EXPECT_EQ(1, kind);
    EXPECT_EQ("song", text(name));
    EXPECT_EQ(envelope("JxSetlist"), bytesOf(data));
    EXPECT_EQ(1, meta["type"].toInt32());

    // data, kind and name still hold the results of the successful read, so the empty buffer and
    // the -1 must come from the failing call. The name needs only the path and is therefore set
    // even for a file that does not exist.
    JxVariant meta2;
    EXPECT_LT(readFileItem(JxString((dir / "gone.kap").c_str()), data, meta2, kind, name), 0);
    EXPECT_EQ(0u, data.length());
    EXPECT_EQ(-1, kind);
    EXPECT_EQ("gone", text(meta2["name"].toString()));
    EXPECT_EQ(-1, meta2["type"].toInt32());
}

TEST(FileItems, EveryWritableKindRoundTrips) {
    TestLibrarian lib;
    TempFolder dir;
    // Kinds 0-4 go to the file unchanged.
    const std::vector<std::pair<int32_t, std::vector<uint8_t>>> plain = {
        {0, presetFile(lib, "Lead")}, {1, envelope("JxSetlist")}, {2, envelope("JxPresetBundle")},
        {3, makeWav(48000, 2, 100, "Room")}, {4, makeAiff("Hall")}};
    // The files have no extension, so reading them back has to find the kind in the content. The
    // name "n" passed to the writer must not alter the bytes either.
    for (const auto& [kind, bytes] : plain) {
        const std::string path = dir / ("item" + std::to_string(kind));
        JxVariant meta;
        ASSERT_EQ(0, writeFileItem(lib, bufferOf(bytes), meta, JxString(path.c_str()), JxString("n"), kind)) << kind;
        EXPECT_EQ(bytes, readBytes(path)) << kind;
        JxBuffer back;
        JxVariant backMeta;
        int32_t backKind = -1;
        JxString name;
        EXPECT_EQ(0, readFileItem(JxString(path.c_str()), back, backMeta, backKind, name));
        EXPECT_EQ(kind, backKind);
    }

    // Kind 6: the unit's form becomes a preset file with the name and the application's stamp.
    const std::string kap = dir / "unit.kap";
    JxVariant meta;
    // The file is called unit.kap but the name passed is "From Unit", so the check below can tell
    // a name stored inside from one taken from the path.
    ASSERT_EQ(0, writeFileItem(lib, bufferOf(unitForm(lib, 3)), meta, JxString(kap.c_str()), JxString("From Unit"), 6));
    JxString name;
    EXPECT_EQ(0, getFileItemName(lib, JxString(kap.c_str()), name));
    EXPECT_EQ("From Unit", text(name));
    {
        JxKasmoPreset back(kModel, kFirmware, &lib.defs);
        const std::vector<uint8_t> bytes = readBytes(kap);
        ASSERT_EQ(0, back.readFromBuffer(bytes.data(), uint32_t(bytes.size()), true, false));
        const JxVariant group(uint32_t(2));
        EXPECT_EQ("Kasmo Edit", text(back.getProperty(group, JxVariant("application")).toString()));
        EXPECT_EQ(0x01020300u, back.getProperty(group, JxVariant("appversion")).toUInt32());
        // The date depends on when the test runs, so it is only required to be set.
        EXPECT_GT(back.getProperty(group, JxVariant("modifieddate")).toUInt64(), 0u);
        JxBuffer form;
        JxVariant m;
        // This closes the circle from unit form to preset file and back: the new name and the
        // application's stamp must not change a byte of the form.
        ASSERT_EQ(0, back.toDeviceForm(&lib.info, form, m));
        EXPECT_EQ(unitForm(lib, 3), bytesOf(form));
    }

    // Kind 7: the unit's record becomes a WAV, and meta says so.
    const std::string wav = dir / "ir.wav";
    JxVariant irMeta;
    const std::vector<uint8_t> record = unitRecord("Cab 4x12", 2, 2048);
    // No name is passed, so the one in meta has to come from the first 32 bytes of the record. The
    // type in meta is that of the file written, 3, and not the 7 that was asked for.
    ASSERT_EQ(0, writeFileItem(lib, bufferOf(record), irMeta, JxString(wav.c_str()), JxString(), 7));
    EXPECT_EQ(3, irMeta["type"].toInt32());
    EXPECT_EQ("Cab 4x12", text(irMeta["name"].toString()));
    {
        JxFile file(JxString(wav.c_str()));
        EXPECT_EQ(3, detectFileResDataType(file));
        JxWAVFile back;
        ASSERT_EQ(0, file.open(true, false, false));
        ASSERT_EQ(0, back.read(file, true, JxString()));
        EXPECT_EQ(48000u, back.getSampleRate());
        EXPECT_EQ(2u, back.getChannels());
        // 2 channels of 2048 frames at 4 bytes each are 16384 bytes, so the samples stay 32-bit
        // floats in the WAV. The comparison starts after the record's 40-byte header and allows no
        // rounding.
        ASSERT_EQ(2u * 2048u * 4u, back.getDataSize());
        EXPECT_EQ(0, std::memcmp(back.getData(), record.data() + 40, back.getDataSize()));
    }

    // Kind 9: a "JxIR" record becomes a WAV as well.
    JxImpulseResponse source;
    const std::vector<uint8_t> srcWav = makeWav(48000, 1, 2048, "Plate");
    // The third argument tells the audio format: 0 for a WAV, 1 for an AIFF, as in recordOf()
    // below.
    ASSERT_EQ(0, source.readAudio(srcWav.data(), uint32_t(srcWav.size()), 0, JxString("Plate")));
    JxBuffer jxir;
    ASSERT_EQ(0, source.writeJxIR(jxir, 0));
    const std::string jxirWav = dir / "jxir.wav";
    JxVariant rawMeta;
    // The name is left empty again. "Plate" has to survive the way from the import through the
    // record into the WAV, as the base name of the path would be "jxir".
    ASSERT_EQ(0, writeFileItem(lib, jxir, rawMeta, JxString(jxirWav.c_str()), JxString(), 9));
    EXPECT_EQ(3, rawMeta["type"].toInt32());
    JxString wavName;
    EXPECT_EQ(0, getFileItemName(lib, JxString(jxirWav.c_str()), wavName));
    EXPECT_EQ("Plate", text(wavName));
}

// 5 and 8 lie among the valid kinds but cannot be written to a file, while -1 and 10 lie outside
// them. The bytes are a real impulse-response envelope, so matching content does not help kind 5.
TEST(FileItems, RefusedKindsMakeNoFile) {
    TestLibrarian lib;
    TempFolder dir;
    for (int32_t kind : {5, 8, -1, 10}) {
        JxVariant meta;
        EXPECT_EQ(-8103, writeFileItem(lib, bufferOf(envelope("JxImpulseResponse")), meta,
                                       JxString((dir / "x").c_str()), JxString("n"), kind))
            << kind;
    }
    // A unit preset needs the edit buffer's device.
    lib.hasEditBuffer = false;
    JxVariant meta;
    // The same call with kind 6 succeeds in the round-trip test; only the missing edit buffer
    // makes it fail here, and with a status of its own.
    EXPECT_EQ(-8604, writeFileItem(lib, bufferOf(unitForm(lib, 0)), meta, JxString((dir / "p.kap").c_str()),
                                   JxString("n"), 6));
    // One look at the folder covers all the refusals above, and would also show a temporary file
    // left behind.
    EXPECT_TRUE(dir.names().empty());
}

TEST(FileItems, NamesInsideFiles) {
    TestLibrarian lib;
    TempFolder dir;
    const std::string wav = dir / "take.wav";
    writeBytes(wav, makeWav(48000, 1, 64, "Inside"));
    JxString name;
    EXPECT_EQ(0, getFileItemName(lib, JxString(wav.c_str()), name));
    EXPECT_EQ("Inside", text(name));
    // Renaming changes the name stored in the file, not the path. The folder listing below
    // confirms that, and that no temporary file remains.
    ASSERT_EQ(0, setFileItemName(JxString(wav.c_str()), JxString("Renamed"), &lib.defs));
    EXPECT_EQ(0, getFileItemName(lib, JxString(wav.c_str()), name));
    EXPECT_EQ("Renamed", text(name));
    EXPECT_EQ(std::vector<std::string>{"take.wav"}, dir.names());

    const std::string kap = dir / "p.kap";
    writeBytes(kap, presetFile(lib, "Before"));
    ASSERT_EQ(0, setFileItemName(JxString(kap.c_str()), JxString("After"), &lib.defs));
    JxVariant info;
    ASSERT_EQ(0, getFileItemInfo(lib, nullptr, JxString(kap.c_str()), info));
    EXPECT_EQ("After", text(info["name"].toString()));
    EXPECT_EQ(0, info["resourcetype"].toInt32());

    // A setlist file has no name to get or set here, so all three calls refuse it with -8103. The
    // name is emptied, not left at "Renamed" from above, and the refused rename leaves the file's
    // bytes as they were.
    const std::string kas = dir / "list.kas";
    writeBytes(kas, envelope("JxSetlist"));
    EXPECT_EQ(-8103, setFileItemName(JxString(kas.c_str()), JxString("X"), &lib.defs));
    EXPECT_EQ(-8103, getFileItemName(lib, JxString(kas.c_str()), name));
    EXPECT_EQ("", text(name));
    EXPECT_EQ(-8103, getFileItemInfo(lib, nullptr, JxString(kas.c_str()), info));
    EXPECT_EQ(envelope("JxSetlist"), readBytes(kas));

    // A preset file whose meta does not read keeps the base name.
    const std::string bad = dir / "broken.kap";
    JxVariant payload;
    payload.makeDictionary();
    JxBuffer broken;
    // The schema says preset, so this file is not refused by kind; it fails later, at a meta that
    // is a string. That is why a base name comes back here, where the setlist gave an empty one.
    ASSERT_EQ(0, writeEnvelopeToBuffer(payload, JxVariant("not a dictionary"), "JxPreset", 6, nullptr, broken));
    writeBytes(bad, bytesOf(broken));
    EXPECT_LT(getFileItemName(lib, JxString(bad.c_str()), name), 0);
    EXPECT_EQ("broken", text(name));
}

TEST(FileReplacing, EveryTemporaryNameTakenLeavesTheTarget) {
    TempFolder dir;
    writeBytes(dir / "target.kap", {1, 2, 3});
    // This takes all 10000 names from ~tmp-0000 to ~tmp-9999. With none free the writer has to
    // give up with -402, and must not fall back to writing into the target directly.
    for (int i = 0; i <= 9999; ++i) {
        char n[24];
        std::snprintf(n, sizeof n, "~tmp-%04d", i);
        std::ofstream(dir / n).put('x');
    }
    EXPECT_EQ(-402, writeFileReplacing(JxBuffer("new", 3), JxString((dir / "target.kap").c_str())));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), readBytes(dir / "target.kap"));
}

TEST(FileReplacing, AFailedRenameLeavesTheOldAndNoTemporaryFile) {
    TempFolder dir;
    // A folder under the target's name cannot be replaced by a file.
    std::filesystem::create_directory(dir / "target.kap");
    // The file inside makes the folder non-empty and shows afterwards that its content was not
    // touched.
    writeBytes(dir / "target.kap/keep", {9});
    EXPECT_LT(writeFileReplacing(JxBuffer("new", 3), JxString((dir / "target.kap").c_str())), 0);
    EXPECT_EQ(std::vector<std::string>{"target.kap"}, dir.names());
    EXPECT_EQ(std::vector<uint8_t>{9}, readBytes(dir / "target.kap/keep"));

    // The audio writer has a function of its own for replacing files, so it has to show the same
    // clean-up after a failed rename.
    JxWAVFile wav;
    wav.setChannels(1);
    wav.setSampleRate(48000);
    wav.setBitsPerSample(16);
    const int16_t s[4] = {1, 2, 3, 4};
    wav.setData(s, sizeof s);
    EXPECT_LT(writeAudioFileReplacing(wav, JxString((dir / "target.kap").c_str())), 0);
    EXPECT_EQ(std::vector<std::string>{"target.kap"}, dir.names());

    // A missing folder: nothing is made anywhere.
    EXPECT_LT(writeFileReplacing(JxBuffer("new", 3), JxString((dir / "none/target.kap").c_str())), 0);
    EXPECT_EQ(std::vector<std::string>{"target.kap"}, dir.names());
}

// Replacing is one step: a reader looking at the target while it is replaced
// again and again always finds a whole file, old or new, never none.
TEST(FileReplacing, TheTargetIsNeverMissing) {
    TempFolder dir;
    const std::string target = dir / "live.kas";
    // Length and letter both differ, so a cut-off file or a mix of the two equals neither and
    // counts as torn.
    const std::vector<uint8_t> a(3000, 'a'), b(5000, 'b');
    // The target has to exist before the reader starts, or its first looks would count as missing.
    writeBytes(target, a);
    std::atomic<bool> done{false};
    std::atomic<int> missing{0}, torn{0}, looks{0};
    std::thread reader([&] {
        while (!done.load()) {
            // The file is opened anew for each look, so the reader meets whatever stands under the
            // name at that moment. A failed open counts as missing, not as a look.
            std::ifstream in(target, std::ios::binary);
            if (!in) {
                ++missing;
                continue;
            }
            std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
            if (got != a && got != b) ++torn;
            ++looks;
        }
    });
    // Even rounds write b and odd rounds write a. As the file starts as a, every round really
    // changes the content.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(0, writeFileReplacing(bufferOf(i % 2 ? a : b), JxString(target.c_str())));
    }
    // The reader loops until it sees this flag, so it has to be set before join(), which would
    // otherwise wait forever. The counters are read only after the thread has ended.
    done = true;
    reader.join();
    EXPECT_EQ(0, missing.load());
    EXPECT_EQ(0, torn.load());
    // Without at least one completed read, the two zeros above would prove nothing.
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(std::vector<std::string>{"live.kas"}, dir.names());
}

namespace {

std::vector<uint8_t> longAiff(uint32_t rate, uint32_t channels, uint32_t frames) {
    JxAIFFFile aiff;
    aiff.setChannels(channels);
    aiff.setSampleRate(rate);
    aiff.setBitsPerSample(16);
    std::vector<int16_t> samples(size_t(frames) * channels);
    // The values spread over -30000 to 29999 and fit 16 bits: i = 0 gives -30000, i = 1 gives
    // -22081. The subtraction is unsigned and wraps below zero; the cast keeps the low 16 bits,
    // which are the negative value wanted.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 7919) % 60000 - 30000);
    aiff.setData(samples.data(), uint32_t(samples.size() * 2));
    JxMemoryFile file;
    file.open(false, true, true);
    EXPECT_EQ(0, aiff.write(file));
    return std::vector<uint8_t>(file.data(), file.data() + file.length());
}

// The unit's record of an impulse response imported from the bytes of a file.
std::vector<uint8_t> recordOf(const JxBuffer& bytes, int32_t kind, const JxString& name, int32_t mode) {
    // Two files that give the same record here are the same to the unit, however much their bytes
    // differ. That lets a shortened read be compared with a whole one.
    JxImpulseResponse ir;
    EXPECT_EQ(0, ir.readAudio(bytes.data(), bytes.length(), kind == 3 ? 0 : 1, name));
    JxBuffer record;
    JxVariant info;
    EXPECT_EQ(0, ir.writeDeviceRecord(record, info, mode));
    return bytesOf(record);
}

}  // namespace

TEST(FileItems, AnAudioFileForTheUnitIsReadOnlyAsFarAsTheImportGoes) {
    TempFolder dir;
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        int32_t kind;
    };
    const Case cases[] = {
        {"long.wav", makeWav(44100, 2, 200000, "Long hall"), 3},
        {"long48.wav", makeWav(48000, 1, 100000, ""), 3},
        {"long.aif", longAiff(44100, 2, 200000), 4},
        {"short.wav", makeWav(96000, 1, 100, "Short"), 3},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.file;
        writeBytes(path, c.bytes);
        JxBuffer whole, used;
        JxVariant meta;
        int32_t kind = -1;
        JxString name;
        ASSERT_EQ(0, readFileItem(JxString(path.c_str()), whole, meta, kind, name)) << c.file;
        ASSERT_EQ(c.kind, kind) << c.file;
        EXPECT_EQ(c.bytes.size(), whole.length()) << c.file;
        // The last argument asks for only the part of the audio that the import uses; the call
        // above, without it, returns the whole file.
        ASSERT_EQ(0, readFileItem(JxString(path.c_str()), used, meta, kind, name, true)) << c.file;
        EXPECT_EQ(c.kind, kind) << c.file;
        // Only long files have to shrink, to less than a twentieth: the AIFF holds 800000 bytes of
        // samples, so about 40000 bytes may remain. short.wav lies under the threshold and is only
        // checked for an equal record.
        if (c.bytes.size() > 100000) { EXPECT_LT(used.length(), c.bytes.size() / 20) << c.file; }
        // The cut must not show in the result in any of the three modes, so a mode that used more
        // of the audio would need a longer read.
        for (int32_t mode : {0, 1, 2})
            EXPECT_EQ(recordOf(whole, kind, name, mode), recordOf(used, kind, name, mode)) << c.file << " mode " << mode;
    }
}

namespace {

// A file of exactly size bytes: head, spaces, tail.
void writePadded(const std::string& path, const std::string& head, uint64_t size, const std::string& tail) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    // The padding goes out in pieces of 65536 bytes, so a file of 32 MB never has to be built in
    // memory. Between JSON tokens spaces mean nothing, so the padded envelopes stay well formed.
    const std::string spaces(1 << 16, ' ');
    // size must be at least head and tail together, or the unsigned subtraction wraps to a huge
    // count. For the preset row of 2097153 bytes, 47 of head and 1 of tail leave 2097105 spaces:
    // 31 full pieces and one of 65489.
    for (uint64_t left = size - head.size() - tail.size(); left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, spaces.size());
        out.write(spaces.data(), std::streamsize(n));
        left -= n;
    }
    out << tail;
}

// What this process has read through read() so far; 0 where the system keeps no count.
uint64_t bytesReadSoFar() {
    // The count belongs to the whole process, so callers take it just before and after the call
    // they measure. Without this file both values are 0 and the read bounds pass, while the checks
    // of kind and status still work.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The length is given outright: one byte 0xab and ten characters. These 11 bytes alone are already
// enough for kind 6.
std::string unitFormHead() { return std::string("\xab" "jx-corvane", 11); }

// The tests keep their own copy of the limits, so a changed limit in the library has to be changed
// here too. Bundles share the setlist limit.
constexpr uint64_t kPresetLimit = 2u << 20;
constexpr uint64_t kSetlistLimit = 32u << 20;
constexpr uint64_t kUnitFormLimit = 1u << 20;

}  // namespace

// Past a preset's limit the kind comes from the first bytes, then from the
// envelope's head and tail alone: a large file costs the same bounded read
// whatever it holds. Where the head and tail decide, the kind is what the
// bytes say; a name there that could read as "schema" leaves no known kind.
TEST(ItemKinds, ALargeFileIsJudgedWithoutBeingRead) {
    TempFolder dir;
    // One byte past the preset limit, 2097153, is the smallest size at which the file is judged by
    // its ends.
    const uint64_t size = kPresetLimit + 1;
    // The 64 KB on top leave room for the first look at the file and for reading the counter
    // itself.
    const uint64_t bound = kEnvelopeScanHeadBytes + kEnvelopeScanTailBytes + (64u << 10);
    // Only a schema at the top level counts, so one inside meta, data or a string decides nothing.
    // If the name comes twice the last one wins: a preset in the head and a setlist in the tail
    // give 1.
    const struct {
        const char* what;
        std::string head, tail;
        // kind is expected from the file, bytesKind from the complete bytes. They differ in four
        // rows, those with an escape or a non-ASCII name, and there the file gives -1: the short
        // scan may give up, but must not name a different kind.
        int32_t kind, bytesKind;
    } rows[] = {
        {"noise", "\x01\x93noise", "", -1, -1},
        {"preset", R"({"schema": "JxPreset", "version": 6, "data": {})", "}", 0, 0},
        {"setlist", R"({"schema": "JxSetlist", "version": 2, "data": {})", "}", 1, 1},
        {"bundle, schema last", R"({"data": {"presets": []})", R"(, "schema": "JxPresetBundle", "version": 1})", 2, 2},
        {"bundle, schema last with later members", R"({"data": {"presets": []})",
         R"(, "meta": {"schema": "x", "k": [1, {"l": "}"}]}, "schema": "JxPresetBundle", "version": 1, "x": "\"schema\": \"JxPreset\""})", 2, 2},
        {"impulse response, schema after a long string", R"({"data": ")",
         R"(", "schema": "JxImpulseResponse", "version": 1})", 5, 5},
        {"schema last replaces the first", R"({"schema": "JxPreset", "data": {})", R"(, "schema": "JxSetlist", "version": 2})", 1, 1},
        {"schema last in a member", R"({"data": {})", R"(, "meta": {"schema": "JxPreset"}, "version": 1})", -1, -1},
        {"escaped name", R"({"sch\u0065ma": "JxSetlist", "version": 2, "data": {})", "}", -1, 1},
        {"not ASCII name", "{\"\xC3\xA9\": 1, \"schema\": \"JxSetlist\", \"version\": 2, \"data\": {}", "}", -1, 1},
        {"escaped name after the schema", R"({"data": {})", R"(, "schema": "JxPresetBundle", "sch\u0065ma": "JxSetlist", "version": 1})", -1, 1},
        {"escaped schema", R"({"data": {})", R"(, "schema": "JxPreset\u0042undle", "version": 1})", -1, 2},
        {"mark and comments", "\xEF\xBB\xBF// c\n/* d */{\"schema\": \"JxSetlist\", \"version\": 2, \"data\": {}", "}", 1, 1},
        {"schema only inside", R"({"version": 1, "data": {"schema": "JxPreset"})", "}", -1, -1},
        {"a nest of arrays", "{\"a\": " + std::string(1000, '['), "", -1, -1},
        {"unit form", unitFormHead(), "", 6, 6},
    };
    for (const auto& row : rows) {
        const std::string path = dir / "item.kap";
        writePadded(path, row.head, size, row.tail);
        // The whole file is read before the counter is taken; after it, these 2 MB alone would
        // break the bound.
        const std::vector<uint8_t> bytes = readBytes(path);
        JxFile file(JxString(path.c_str()));
        const uint64_t before = bytesReadSoFar();
        EXPECT_EQ(row.kind, detectFileResDataType(file)) << row.what;
        EXPECT_LT(bytesReadSoFar() - before, bound) << row.what;
        EXPECT_EQ(row.bytesKind, detectResDataType(bytes.data(), uint32_t(bytes.size()))) << row.what;
    }

    // What is no known kind is refused unread, not handed on whole.
    const std::string noise = dir / "noise.kap";
    // Of these 3 MB at most 256 KB may be read before the refusal. kind starts at 0, a valid kind,
    // so the -1 has to be set by the call.
    writePadded(noise, "\x01\x93noise", 3u << 20, "");
    JxBuffer data;
    JxVariant meta;
    int32_t kind = 0;
    JxString name;
    const uint64_t before = bytesReadSoFar();
    EXPECT_EQ(-8103, readFileItem(JxString(noise.c_str()), data, meta, kind, name));
    EXPECT_LT(bytesReadSoFar() - before, 256u << 10);
    EXPECT_EQ(-1, kind);
    EXPECT_EQ(0u, data.length());
    EXPECT_EQ(-1, meta["type"].toInt32());
}

TEST(FileItems, EachKindIsReadUpToItsLimit) {
    TestLibrarian lib;
    TempFolder dir;
    const struct {
        const char* what;
        std::string head, tail;
        uint64_t limit;
        int32_t kind;
    } rows[] = {
        {"preset", R"({"schema": "JxPreset", "version": 6, "data": {})", "}", kPresetLimit, 0},
        {"setlist", R"({"schema": "JxSetlist", "version": 2, "data": {})", "}", kSetlistLimit, 1},
        {"bundle", R"({"data": {})", R"(, "schema": "JxPresetBundle", "version": 1})", kSetlistLimit, 2},
        {"unit form", unitFormHead(), "", kUnitFormLimit, 6},
    };
    for (const auto& row : rows) {
        // The limit itself is still allowed: a unit form of 1048576 bytes is read, one of 1048577
        // is refused.
        for (const uint64_t size : {row.limit, row.limit + 1}) {
            const std::string path = dir / "item";
            writePadded(path, row.head, size, row.tail);
            JxBuffer data("old", 3);
            JxVariant meta;
            int32_t kind = -1;
            JxString name;
            const int32_t status = readFileItem(JxString(path.c_str()), data, meta, kind, name);
            // The kind is reported even when the size is refused, so a caller can tell a preset
            // that is too large (-8317, kind 0) from unknown content (-8103, kind -1).
            EXPECT_EQ(row.kind, kind) << row.what << " " << size;
            if (size <= row.limit) {
                EXPECT_EQ(0, status) << row.what;
                EXPECT_EQ(size, data.length()) << row.what;
            } else {
                EXPECT_EQ(-8317, status) << row.what;
                EXPECT_EQ(0u, data.length()) << row.what;
            }
        }
    }

    // Naming and describing a preset file keep to the same limit.
    const std::string kap = dir / "big.kap";
    writePadded(kap, R"({"schema": "JxPreset", "version": 6, "data": {})", kPresetLimit + 1, "}");
    JxVariant info;
    EXPECT_EQ(-8317, getFileItemInfo(lib, nullptr, JxString(kap.c_str()), info));
    JxString name;
    EXPECT_EQ(-8317, getFileItemName(lib, JxString(kap.c_str()), name));
    // As with the broken meta above, a known preset that cannot be read still gets its base name.
    EXPECT_EQ("big", text(name));
}

namespace {

// A 16-bit mono WAV of dataBytes sample bytes, left as a hole, with its name after them.
void writeLargeWav(const std::string& path, uint32_t dataBytes, const std::string& name) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The numbers go out in the machine's own byte order, which has to be little-endian, as RIFF
    // requires.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // The name is counted with its terminating zero, and the list also counts a pad byte if that
    // makes an odd number. "Long hall" gives inam = 10 and list = 4 + 8 + 10 + 0 = 22.
    const uint32_t inam = uint32_t(name.size() + 1);
    const uint32_t list = 4 + 8 + inam + (inam & 1);
    out << "RIFF";
    // The RIFF size leaves out its own 8-byte header. No pad byte follows the samples, so
    // dataBytes has to be even.
    u32(4 + (8 + 16) + (8 + dataBytes) + (8 + list));
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    out << "data";
    u32(dataBytes);
    // Seeking instead of writing leaves a gap that reads as zeros, and the next write fixes its
    // length. The name therefore lies behind all the samples, and a reader has to skip them to
    // find it.
    out.seekp(dataBytes, std::ios::cur);
    out << "LIST";
    u32(list);
    out << "INFOINAM";
    u32(inam);
    out.write(name.c_str(), inam);
    if (inam & 1) out.put('\0');
}

// An AIFF whose sound data grow by extra bytes of hole at the end.
void writeLargeAiff(const std::string& path, uint32_t extra, const char* name) {
    JxAIFFFile aiff;
    aiff.setName(JxString(name));
    aiff.setChannels(1);
    aiff.setSampleRate(48000);
    aiff.setBitsPerSample(16);
    const int16_t samples[4] = {1, 2, 3, 4};
    aiff.setData(samples, sizeof samples);
    JxMemoryFile file;
    file.open(false, true, true);
    ASSERT_EQ(0, aiff.write(file));
    std::vector<uint8_t> bytes(file.data(), file.data() + file.length());
    // AIFF sizes are big-endian, so the four bytes are put together and taken apart by hand,
    // highest first. The sound chunk's size goes from 16 to 16 + extra.
    auto grow = [&](size_t at) {
        uint32_t v = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        v += extra;
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    const size_t ssnd = std::string(bytes.begin(), bytes.end()).rfind("SSND");
    ASSERT_NE(std::string::npos, ssnd);
    // The sound chunk has to be the last one: 8 bytes of header, 8 of offset and block size, then
    // the samples. Bytes added at the end of the file would otherwise not belong to it.
    ASSERT_EQ(bytes.size(), ssnd + 8 + 8 + sizeof samples);
    // Both sizes that enclose the samples have to grow, the one of the whole form at byte 4 and
    // the one of the sound chunk, or they would contradict the length of the file.
    grow(4);
    grow(ssnd + 4);
    writeBytes(path, bytes);
    std::filesystem::resize_file(path, bytes.size() + extra);
}

}  // namespace

TEST(FileItems, ListingAnAudioFileReadsOnlyItsHeader) {
    TestLibrarian lib;
    TempFolder dir;
    // This is a size in bytes, 67108864, for both files. The WAV keeps its name after the samples
    // and the AIFF before them, so both places are covered.
    const uint32_t samples = 64u << 20;
    writeLargeWav(dir / "long.wav", samples, "Long hall");
    writeLargeAiff(dir / "long.aif", samples, "Long plate");
    const struct {
        const char* file;
        const char* name;
        int32_t kind;
    } rows[] = {{"long.wav", "Long hall", 3}, {"long.aif", "Long plate", 4}};
    for (const auto& row : rows) {
        const JxString path((dir / row.file).c_str());
        const uint64_t before = bytesReadSoFar();
        JxVariant info;
        ASSERT_EQ(0, getFileItemInfo(lib, nullptr, path, info)) << row.file;
        EXPECT_EQ(row.name, text(info["name"].toString())) << row.file;
        EXPECT_EQ(row.kind, info["resourcetype"].toInt32()) << row.file;
        JxString name;
        ASSERT_EQ(0, getFileItemName(lib, path, name)) << row.file;
        EXPECT_EQ(row.name, text(name)) << row.file;
        // Info and name together may cost less than 1 MB of a file of more than 64 MB, so neither
        // call can be reading the samples.
        EXPECT_LT(bytesReadSoFar() - before, 1u << 20) << row.file;
    }
}

}  // namespace file_items_test
