// Export names, target ranges and the reports of finished transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "editor/dialogs/KaLibraryTransfer.h"
#include "testsupport/TempFolder.h"

namespace {

std::string s(const JxString& t) { return t.cString(); }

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

JxVariant paths(size_t n) {
    JxVariant a;
    a.makeArray();
    for (size_t i = 0; i < n; ++i) a.append(JxVariant(JxString::formatted("/f%zu.kap", i)));
    return a;
}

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
            std::string out = def && *def ? def : key;
            if (a1) out += std::string("|") + a1;
            if (a2) out += std::string("|") + a2;
            return JxString(out.c_str());
        },
        [](int32_t code) { return JxString::formatted("text%d", code); });
}

}  // namespace

TEST(LibraryTransfer, ExportNamesAvoidEarlierPicksAndExistingFiles) {
    testsupport::TempFolder dir("libtransfer");
    const JxString folder = kaFolderWithSeparator(JxString(dir.path().c_str()));
    std::ofstream(dir.path() + "/Lead.kap") << "x";
    std::vector<JxString> picks;
    for (const char* name : {"Lead", "Lead", "Clean"}) picks.push_back(makeExportFileName(folder, name, "kap", picks, true));
    EXPECT_EQ(s(folder) + "Lead(1).kap", s(picks[0]));
    EXPECT_EQ(s(folder) + "Lead(2).kap", s(picks[1]));
    EXPECT_EQ(s(folder) + "Clean.kap", s(picks[2]));
    // Without the check the file on disk does not count.
    EXPECT_EQ(s(folder) + "Lead.kap", s(makeExportFileName(folder, "Lead", "kap", {}, false)));
    EXPECT_EQ(s(folder) + "A_B_ C_.kap", s(makeExportFileName(folder, "A/B: C?", "kap", {}, true)));
    EXPECT_EQ("_________", s(kaValidFileName("/:*?<>|\\\"")));
}

TEST(LibraryTransfer, ExportNameGivesUpAfter998Numbers) {
    std::vector<JxString> picks;
    for (int n = 0; n <= 998; ++n)
        picks.push_back(n == 0 ? JxString("/t/X.wav") : JxString::formatted("/t/X(%d).wav", n));
    EXPECT_EQ(0u, makeExportFileName("/t/", "X", "wav", picks, false).length());
    picks.pop_back();
    EXPECT_EQ("/t/X(998).wav", s(makeExportFileName("/t/", "X", "wav", picks, false)));
}

TEST(LibraryTransfer, TargetRangesStopAtTheLastRowAndSetlistNamesFollowTheModel) {
    struct Case { int32_t target, n, last, count; };
    for (const Case c : {Case{125, 5, 127, 3}, Case{126, 4, 127, 2}, Case{0, 1, 0, 1}, Case{10, 3, 12, 3}}) {
        const KaTargetRange r = kaTargetRange(c.target, c.n);
        EXPECT_EQ(c.last, r.last) << c.target << "+" << c.n;
        EXPECT_EQ(c.count, r.count) << c.target << "+" << c.n;
    }
    EXPECT_EQ("Kasmo Wireless-Factory", s(kaSetlistExportName(0x210008, 0)));
    EXPECT_EQ("Kasmo-User", s(kaSetlistExportName(0x210007, 1)));
    EXPECT_EQ("-User", s(kaSetlistExportName(-1, 1)));
    EXPECT_EQ("Presets", s(kaSetlistExportName(-1, 7)));
}

TEST(LibraryTransfer, PresetImportReportsModelFailuresByCountAndEachCodeOnce) {
    // Every file fails with models the unit cannot load: only the model part.
    JxVariant v = finish(4, -8312);
    v["detailedResults"] = results({-8312, -8312});
    v["filePaths"] = paths(2);
    EXPECT_EQ("preset.err.model.imp_pB|Kasmo Edit", s(report(v).text));
    v["detailedResults"] = results({-8312});
    v["filePaths"] = paths(1);
    EXPECT_EQ("preset.err.model.imp_pA|Kasmo Edit", s(report(v).text));

    v["detailedResults"] = results({0, -8312, -8300, -8300, -400});
    v["filePaths"] = paths(5);
    EXPECT_EQ("preset.err.model.imp_pC|Kasmo Edit\n\npreset.err.imp_pB|Kasmo Edit\n\n-8300 - text-8300\n-400 - text-400\n",
              s(report(v).text));
    // Only as many items as both lists hold.
    v["filePaths"] = paths(1);
    EXPECT_EQ("", s(report(v).text));
}

TEST(LibraryTransfer, SetlistReportsListEveryFailingPreset) {
    JxVariant v = finish(11, -1);
    v["detailedResults"].makeDictionary();
    v["detailedResults"]["name"] = JxVariant("Gig");
    v["detailedResults"]["setresourcedata"].makeDictionary();
    v["detailedResults"]["setresourcedata"]["uploadtodevice"].makeDictionary();
    v["detailedResults"]["setresourcedata"]["uploadtodevice"]["presetResults"] = results({0, -8300, -8300, -400});
    EXPECT_EQ("preset.err.imp_sB|Kasmo Edit|Gig\n\n-8300 - text-8300\n-8300 - text-8300\n-400 - text-400\n",
              s(report(v).text));

    // Export: a preset fails with the first failure of its download and write.
    JxVariant e = finish(12, 0);
    e["detailedResults"].makeDictionary();
    e["detailedResults"]["name"] = JxVariant("Gig");
    JxVariant& get = e["detailedResults"]["getresourcedata"];
    get.makeDictionary();
    get["downloadfromdevice"].makeDictionary();
    get["downloadfromdevice"]["presetResults"] = results({0, -5, 0});
    get["writetofile"].makeDictionary();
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
    silenced["silenceDialogs"] = JxVariant(true);
    EXPECT_FALSE(report(silenced).wholeFailure);
    EXPECT_EQ("", s(report(silenced).text));

    // The impulse list has no model part: -8312 is a failure like any other.
    JxVariant ir = finish(21, -8312);
    ir["detailedResults"] = results({-8312, 0});
    ir["filePaths"] = paths(2);
    EXPECT_EQ("ir.err.impB|Kasmo Edit\n\n-8312 - text-8312\n", s(report(ir).text));
    EXPECT_EQ("", s(report(finish(2, -1)).text));
}
