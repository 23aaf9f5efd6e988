// Export names, target ranges and the reports of finished transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "editor/dialogs/KaLibraryTransfer.h"
#include "testsupport/TempFolder.h"

namespace {

// Returns a copy of the characters, so the result outlives the temporary JxString it is mostly
// given, and assertions compare text rather than pointers.
std::string s(const JxString& t) { return t.cString(); }

// Builds the list of item results that a finished transfer carries, one dictionary per code and in
// the order given. Zero stands for success. All items share the name "x", so the differing file
// names in a report have to come from the paths.
JxVariant results(std::initializer_list<int32_t> codes, const char* key = "result") {
    JxVariant a;
    a.makeArray();
    for (int32_t c : codes) {
        JxVariant e;
        e.makeDictionary();
        e[key] = JxVariant(c);
        e["name"] = JxVariant("x");
        a.append(e);
    }
    return a;
}

// The number in each name is its position, which shows how a report pairs paths with results: the
// item at index 2 must be told as f2.kap.
JxVariant paths(size_t n) {
    JxVariant a;
    a.makeArray();
    for (size_t i = 0; i < n; ++i) a.append(JxVariant(JxString::formatted("/f%zu.kap", i)));
    return a;
}

// Holds just the operation and its overall result. Tests add item lists to it; left as it is, a
// failed import or export is reported as a whole failure.
JxVariant finish(int32_t op, int32_t result) {
    JxVariant v;
    v.makeDictionary();
    v["operation"] = JxVariant(op);
    v["result"] = JxVariant(result);
    return v;
}

KaTransferReport report(const JxVariant& v) {
    return kaTransferReport(
        v, "Kasmo Edit",
        [](const char* key, const char* def, const char* a1, const char* a2) {
            // Stands in for the text lookup: the default if there is one, otherwise the key
            // itself, then each argument after a bar. Expected texts therefore show which key was
            // chosen, as in "preset.err.imp_pB|Kasmo Edit". The test for null comes before the
            // look at the first character.
            std::string out = def && *def ? def : key;
            if (a1) out += std::string("|") + a1;
            if (a2) out += std::string("|") + a2;
            return JxString(out.c_str());
        },
        [](int32_t code) { return JxString::formatted("text%d", code); });
}

// A RIFF/WAVE file: "fmt " of tag, channels, rate, bits, then dataBytes of silence.
std::string wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes) {
    std::string out;
    // WAV numbers are little-endian, so the low byte goes first, and u32 sends its low half first.
    auto u16 = [&](uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // Bits are rounded up to whole bytes: 4-bit mono takes (4 + 7) / 8 = 1 byte per frame, and
    // three channels of 16 bits take 6.
    const uint16_t align = uint16_t(channels * ((bits + 7) / 8));
    out += "RIFF";
    // The RIFF size covers all that follows it: "WAVE", the format chunk's header and its 16
    // bytes, the data header and the samples. With 60 data bytes that is 36 + 60 = 96.
    u32(4 + 8 + 16 + 8 + dataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(tag), u16(channels), u32(rate), u32(rate * align), u16(align), u16(bits);
    out += "data";
    u32(dataBytes);
    out += std::string(dataBytes, '\0');
    return out;
}

// A FORM/AIFF file of one channel: "COMM" of bits, then "SSND" of frames.
std::string aiff(uint16_t bits, uint32_t frames) {
    std::string out;
    // AIFF numbers are big-endian, the reverse of the WAV helpers: high byte first and high half
    // first.
    auto u16 = [&](uint32_t v) { out += char(v >> 8 & 0xFF), out += char(v & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
    const uint32_t bytes = frames * (bits / 8);
    out += "FORM";
    u32(4 + 8 + 18 + 8 + 8 + bytes);
    out += "AIFFCOMM";
    u32(18);
    u16(1), u32(frames), u16(bits);
    // The rate is an 80-bit extended float. The length of 10 must be given, because a plain C
    // string would end at the first zero byte.
    out += std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10);   // 48000 Hz
    out += "SSND";
    // The chunk size includes the offset and block size fields, the two zero words written next,
    // besides the samples.
    u32(8 + bytes);
    u32(0), u32(0);
    out += std::string(bytes, '\0');
    return out;
}

}  // namespace

// A refused impulse-response file is told by what is wrong with it, as the
// file shows it, not by the code the import failed with.
TEST(LibraryTransfer, ImpulseFileRefusalsTellWhatIsWrongWithTheFile) {
    testsupport::TempFolder dir("irrefusal");
    // Several cases share the code -8403 but expect different reasons, so the reason can only come
    // from reading the file.
    const struct {
        const char* name;
        std::string bytes;
        int32_t code;
        const char* reason;
    } cases[] = {
        {"Empty16.wav", wav(1, 1, 48000, 16, 0), -8403, "It holds no samples."},
        {"Three.wav", wav(1, 3, 48000, 16, 60), -8403, "It has 3 channels: only mono and stereo files can be used."},
        {"Four.wav", wav(1, 1, 48000, 4, 10), -8403, "It holds 4-bit samples"},
        {"Slow.wav", wav(1, 1, 50, 16, 10), -2, "Its sample rate of 50 Hz cannot be converted"},
        {"Law.wav", wav(7, 1, 8000, 8, 10), -8403, "Its samples are in a form that cannot be used: WAV files of"},
        {"Aiff24.aif", aiff(24, 5), -8403, "Its samples are in a form that cannot be used: AIFF files of 8, 16 or 32"},
        {"Text.wav", "hello, not audio\n", -8103, "It is not a WAV or AIFF file."},
        // A file that reads well is told by its code.
        {"Good.wav", wav(1, 1, 48000, 16, 20), -8216, "text-8216"},
    };
    const KaErrorText errorText = [](int32_t code) { return JxString::formatted("text%d", code); };
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/" + c.name;
        // Binary mode keeps the bytes as they are. The stream is a temporary, closed at the end of
        // the statement, so the file is complete before it is examined.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const std::string reason = s(kaImpulseFileRefusal(JxString(path.c_str()), c.code, errorText));
        // Position 0 means the reason has to begin with the expected text; it may go on, so the
        // table holds only the openings of the longer ones.
        EXPECT_EQ(0u, reason.find(c.reason)) << c.name << ": " << reason;
    }
    // This file was never written. With nothing to inspect, the refusal falls back on the text for
    // the code.
    EXPECT_EQ("text-400", s(kaImpulseFileRefusal(JxString((dir.path() + "/none.wav").c_str()), -400, errorText)));

    // In the import's report each refused file is named with its reason.
    JxVariant ir = finish(21, -8403);
    // Results and paths pair up by position, and the files are those the loop above left in the
    // folder. Good.wav has result 0 and so is missing from the report.
    ir["detailedResults"] = results({-8403, 0, -8103});
    ir["filePaths"].makeArray();
    for (const char* name : {"Empty16.wav", "Good.wav", "Text.wav"})
        ir["filePaths"].append(JxVariant((dir.path() + "/" + name).c_str()));
    EXPECT_EQ("ir.err.impB|Kasmo Edit\n\nEmpty16.wav: It holds no samples. (code -8403)\n"
              "Text.wav: It is not a WAV or AIFF file. (code -8103)\n",
              s(report(ir).text));
}

TEST(LibraryTransfer, ExportNamesAvoidEarlierPicksAndExistingFiles) {
    testsupport::TempFolder dir("libtransfer");
    const JxString folder = kaFolderWithSeparator(JxString(dir.path().c_str()));
    std::ofstream(dir.path() + "/Lead.kap") << "x";
    std::vector<JxString> picks;
    // Each call sees the names picked before it. The first "Lead" meets the file on disk and
    // becomes Lead(1), the second finds that one picked and becomes Lead(2), and "Clean" is free
    // as it stands.
    for (const char* name : {"Lead", "Lead", "Clean"}) picks.push_back(makeExportFileName(folder, name, "kap", picks, true));
    EXPECT_EQ(s(folder) + "Lead(1).kap", s(picks[0]));
    EXPECT_EQ(s(folder) + "Lead(2).kap", s(picks[1]));
    EXPECT_EQ(s(folder) + "Clean.kap", s(picks[2]));
    // Without the check the file on disk does not count.
    EXPECT_EQ(s(folder) + "Lead.kap", s(makeExportFileName(folder, "Lead", "kap", {}, false)));
    // The slash, colon and question mark each turn into an underscore, while the space is kept.
    EXPECT_EQ(s(folder) + "A_B_ C_.kap", s(makeExportFileName(folder, "A/B: C?", "kap", {}, true)));
    // Nine characters that a file name may not hold give nine underscores: they are replaced one
    // for one, not merged or dropped.
    EXPECT_EQ("_________", s(kaValidFileName("/:*?<>|\\\"")));
}

TEST(LibraryTransfer, ExportNameGivesUpAfter998Numbers) {
    std::vector<JxString> picks;
    // Takes the plain name and the numbers 1 to 998, which makes 999 picks.
    for (int n = 0; n <= 998; ++n)
        picks.push_back(n == 0 ? JxString("/t/X.wav") : JxString::formatted("/t/X(%d).wav", n));
    // An empty name means that none was free. The disk check is off, so the outcome rests on the
    // picks alone.
    EXPECT_EQ(0u, makeExportFileName("/t/", "X", "wav", picks, false).length());
    // Frees X(998), the last number tried, to show that the limit itself can still be used.
    picks.pop_back();
    EXPECT_EQ("/t/X(998).wav", s(makeExportFileName("/t/", "X", "wav", picks, false)));
}

TEST(LibraryTransfer, TargetRangesStopAtTheLastRowAndSetlistNamesFollowTheModel) {
    struct Case { int32_t target, n, last, count; };
    // Row 127 is the last. Five items from row 125 would reach 129, so the range is cut to rows
    // 125 to 127 and the count to 3; three items from row 10 fit and end at 12.
    for (const Case c : {Case{125, 5, 127, 3}, Case{126, 4, 127, 2}, Case{0, 1, 0, 1}, Case{10, 3, 12, 3}}) {
        const KaTargetRange r = kaTargetRange(c.target, c.n);
        EXPECT_EQ(c.last, r.last) << c.target << "+" << c.n;
        EXPECT_EQ(c.count, r.count) << c.target << "+" << c.n;
    }
    EXPECT_EQ("Kasmo Wireless-Factory", s(kaSetlistExportName(0x210008, 0)));
    EXPECT_EQ("Kasmo-User", s(kaSetlistExportName(0x210007, 1)));
    // An unknown model leaves the part before the hyphen empty, while a setlist without a name of
    // its own gives "Presets" and no model part at all.
    EXPECT_EQ("-User", s(kaSetlistExportName(-1, 1)));
    EXPECT_EQ("Presets", s(kaSetlistExportName(-1, 7)));
}

TEST(LibraryTransfer, PresetImportReportsModelFailuresByCountAndEachCodeOnce) {
    // Every file fails with models the unit cannot load: only the model part.
    JxVariant v = finish(4, -8312);
    v["detailedResults"] = results({-8312, -8312});
    v["filePaths"] = paths(2);
    EXPECT_EQ("preset.err.model.imp_pB|Kasmo Edit", s(report(v).text));
    // A single failure picks the key ending in A; the two failures above picked the one ending in
    // B.
    v["detailedResults"] = results({-8312});
    v["filePaths"] = paths(1);
    EXPECT_EQ("preset.err.model.imp_pA|Kasmo Edit", s(report(v).text));

    // Mixed failures give two parts. The item with -8312 counts towards the model part and its
    // file is not listed; the two with -8300 share one line and -400 gets its own.
    v["detailedResults"] = results({0, -8312, -8300, -8300, -400});
    v["filePaths"] = paths(5);
    // Each code once, with every file that failed with it.
    EXPECT_EQ("preset.err.model.imp_pC|Kasmo Edit\n\npreset.err.imp_pB|Kasmo Edit\n\n"
              "f2.kap, f3.kap: text-8300 (code -8300)\nf4.kap: text-400 (code -400)\n",
              s(report(v).text));
    // Only as many items as both lists hold: the one left succeeded, so the
    // failed import is told as a whole.
    v["filePaths"] = paths(1);
    const KaTransferReport cut = report(v);
    EXPECT_TRUE(cut.wholeFailure);
    // The error is the operation's own result, since the one item still considered has succeeded.
    EXPECT_EQ(-8312, cut.error);
    EXPECT_EQ("Failed to import preset file.", s(cut.text));
}

TEST(LibraryTransfer, SetlistReportsListEveryFailingPreset) {
    JxVariant v = finish(11, -1);
    v["detailedResults"].makeDictionary();
    v["detailedResults"]["name"] = JxVariant("Gig");
    v["detailedResults"]["setresourcedata"].makeDictionary();
    v["detailedResults"]["setresourcedata"]["uploadtodevice"].makeDictionary();
    // Unlike the report for preset files, this one does not group by code: -8300 occurs twice and
    // is listed twice. The preset with result 0 is skipped.
    v["detailedResults"]["setresourcedata"]["uploadtodevice"]["presetResults"] = results({0, -8300, -8300, -400});
    EXPECT_EQ("preset.err.imp_sB|Kasmo Edit|Gig\n\n-8300 - text-8300\n-8300 - text-8300\n-400 - text-400\n",
              s(report(v).text));

    // Export: a preset fails with the first failure of its download and write.
    JxVariant e = finish(12, 0);
    e["detailedResults"].makeDictionary();
    e["detailedResults"]["name"] = JxVariant("Gig");
    // A reference into e, so the dictionaries added through it become part of the event that is
    // reported.
    JxVariant& get = e["detailedResults"]["getresourcedata"];
    get.makeDictionary();
    get["downloadfromdevice"].makeDictionary();
    get["downloadfromdevice"]["presetResults"] = results({0, -5, 0});
    get["writetofile"].makeDictionary();
    // Matched with the downloads by position. Preset 1 failed both steps and is told by its
    // download error -5, not -7; preset 2 was downloaded and is told by -9. The operation's
    // overall result of 0 does not suppress them.
    get["writetofile"]["presetResults"] = results({0, -7, -9});
    EXPECT_EQ("preset.err.exp_sB|Kasmo Edit|Gig\n\n-5 - text-5\n-9 - text-9\n", s(report(e).text));
}

TEST(LibraryTransfer, WholeFailuresSilencedExportsAndImpulseReports) {
    // No item and a failed operation: OperationFailed with the key's default.
    const KaTransferReport whole = report(finish(4, -8207));
    EXPECT_TRUE(whole.wholeFailure);
    EXPECT_EQ(-8207, whole.error);
    EXPECT_EQ("Failed to import preset file.", s(whole.text));
    EXPECT_EQ("Failed to export Impulse Repsonse.", s(report(finish(22, -1)).text));

    JxVariant silenced = finish(5, -3);
    // The flag silences the report altogether: although the operation failed and has no items,
    // there is neither a text nor a whole failure.
    silenced["silenceDialogs"] = JxVariant(true);
    EXPECT_FALSE(report(silenced).wholeFailure);
    EXPECT_EQ("", s(report(silenced).text));

    // The impulse list has no model part: -8312 is a failure like any other.
    JxVariant ir = finish(21, -8312);
    ir["detailedResults"] = results({-8312, 0});
    ir["filePaths"] = paths(2);
    EXPECT_EQ("ir.err.impB|Kasmo Edit\n\nf0.kap: text-8312 (code -8312)\n", s(report(ir).text));
    // Operation 2 yields no text even when it fails.
    EXPECT_EQ("", s(report(finish(2, -1)).text));
}
