// Preset and setlist files: dialogs, questions, names of exports, imports
// and their reports, and files dragged onto the list.
#include <filesystem>
#include <functional>
#include <fstream>

#include "LibraryBench.h"
#include "platform/ole/DragForms.h"
#include "testsupport/Joined.h"
#include "testsupport/TempFolder.h"
#include "xg/window/XGDragDrop.h"

namespace preset_files_test {
using namespace bench;
namespace fs = std::filesystem;

namespace {

struct PresetFiles : ListTest<KaPresetViewController> {
    testsupport::TempFolder dir{"presetfiles"};

    void SetUp() override {
        make(makePresetPanel(), uint32_t(1));
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        c->viewWillAppear();
        b.pump(c.get());
        ASSERT_EQ(128, list->itemCount());
    }
    // A chooser's answer as the dialog layer hands it over.
    void chosen(int32_t id, std::vector<std::string> files, std::string folder) {
        // The pointers lead into the by-value parameters, so what the result refers to ends with
        // this call.
        std::vector<char*> ptrs;
        for (auto& f : files) ptrs.push_back(f.data());
        McDialog::FileDialogResult r;
        r.files = ptrs.data();
        r.count = uint32_t(ptrs.size());
        r.dir = folder.data();
        c->fileDialogCompleted(id, &r);
    }
    std::string path(const std::string& name) { return dir.path() + "/" + name; }
};

// Puts one XGFI block per path into the drag data, its size counting the closing NUL: a path of 5
// characters makes a block of 6 bytes. Handing back the address lets a call stand directly as an
// argument.
XGDragData* files(XGDragData& d, const std::vector<std::string>& paths) {
    for (auto& p : paths) d.add(XGFourCC("XGFI"), p.c_str(), uint32_t(p.size() + 1), 1, 0);
    return &d;
}

}  // namespace

TEST_F(PresetFiles, ExportsAreNamedAfterTheRowsAndReimportAsTheSamePreset) {
    // With a single row selected, the export asks for a file and proposes the row's name; with
    // several it asks for a folder instead, as the folder test below shows.
    select({3});
    c->exportPresets();
    ASSERT_EQ(1u, b.host.dialogs.size());
    EXPECT_EQ(KaPresetViewController::kDlgExportPreset, b.host.dialogs[0].id);
    EXPECT_EQ("S1P3", b.host.dialogs[0].request.fileName);
    EXPECT_EQ("kap", b.host.dialogs[0].request.defaultExtension);
    chosen(KaPresetViewController::kDlgExportPreset, {path("three.kap")}, dir.path());
    // The answer's folder is stored as a preference at once, before the export has run. The import
    // chooser further down takes its initial folder from it.
    EXPECT_EQ(dir.path(), text(b.host.preference("LastFileDir")));
    b.pump(c.get());
    ASSERT_TRUE(fs::exists(path("three.kap")));
    EXPECT_TRUE(b.host.messages.empty());

    // The next chooser starts where the last one ended.
    select({20});
    c->importPresets();
    ASSERT_EQ(2u, b.host.dialogs.size());
    EXPECT_EQ(dir.path(), b.host.dialogs[1].request.initialFolder);
    EXPECT_TRUE(b.host.dialogs[1].request.allowMultiple);
    chosen(KaPresetViewController::kDlgImportPresets, {path("three.kap")}, dir.path());
    // Row 20 already holds a preset, so nothing is written until the question is answered.
    ASSERT_EQ(1u, b.host.questions.size());
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    // Index 1 is the setlist this fixture's list was made for.
    const auto presets = b.rig.library.setlists()[1].presets;
    // Name and form are both compared, since a matching name alone would not show that the
    // preset's content came through the file.
    EXPECT_EQ(presets[3].name, presets[20].name);
    EXPECT_EQ(presets[3].form, presets[20].form);
    EXPECT_EQ("S1P3", rowTexts(list)[20]);
}

TEST_F(PresetFiles, FolderExportsTakeFreeNames) {
    // Occupies the plain name, so the two rows called Lead have to move on to Lead(1) and Lead(2).
    std::ofstream(path("Lead.kap")) << "taken";
    // Rows as the unit names them.
    for (int r : {0, 1}) b.rig.ui([&] { b.rig.worker.renamePreset(1, uint32_t(r), "Lead"); });
    // The slash, the colon and the question mark each become an underscore while the spaces stay,
    // which turns this name into A_B_ C_.
    b.rig.ui([&] { b.rig.worker.renamePreset(1, 2, "A/B: C?"); });
    b.pump(c.get());
    // The list is read again so that its rows carry the new names before the export.
    c->viewWillAppear();
    b.pump(c.get());
    select({0, 1, 2});
    c->exportPresets();
    ASSERT_EQ(1u, b.host.dialogs.size());
    EXPECT_EQ(KaPresetViewController::kDlgExportFolder, b.host.dialogs[0].id);
    EXPECT_EQ(2, b.host.dialogs[0].request.mode);
    chosen(KaPresetViewController::kDlgExportFolder, {dir.path()}, dir.path());
    b.pump(c.get());
    EXPECT_TRUE(fs::exists(path("Lead(1).kap")));
    EXPECT_TRUE(fs::exists(path("Lead(2).kap")));
    EXPECT_TRUE(fs::exists(path("A_B_ C_.kap")));
    // The file that was there first plus three exports; an export under any further name would
    // raise the count.
    EXPECT_EQ(4, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

TEST_F(PresetFiles, FiveFilesAtRow125AskOnceAndImportThree) {
    // Five presets are exported one by one, rows 40 to 44 into p0.kap to p4.kap, so that each file
    // can be told by the name of the preset in it.
    std::vector<std::string> kaps;
    for (int i = 0; i < 5; ++i) {
        select({40 + i});
        c->exportPresets();
        kaps.push_back(path(testsupport::joined({"p", std::to_string(i), ".kap"})));
        chosen(KaPresetViewController::kDlgExportPreset, {kaps.back()}, dir.path());
        b.pump(c.get());
    }
    // From row 125 there are 128 - 125 = 3 rows left, so p0 to p2 land on 125 to 127 and the last
    // two files fall away.
    select({125});
    c->importPresets();
    chosen(KaPresetViewController::kDlgImportPresets, kaps, dir.path());
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ(125, c->marks().highlightFirst);
    EXPECT_EQ(3, c->marks().highlightCount);
    // The surplus is cut before the question is put, so the question and the highlight speak of
    // the same three rows.
    EXPECT_EQ(3u, (*b.host.questions[0].data)["sourcePresets"].count());
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    const auto presets = b.rig.library.setlists()[1].presets;
    EXPECT_EQ("S1P40", presets[125].name);
    EXPECT_EQ("S1P42", presets[127].name);
    EXPECT_EQ("S1P42", rowTexts(list)[127]);
    // Files left out for lack of rows are not reported as failures.
    EXPECT_TRUE(b.host.messages.empty());
}

TEST_F(PresetFiles, FailedImportsAreReported) {
    std::ofstream(path("bad.kap")) << "not a preset";
    select({7});
    // Goes straight to the step after the chooser; the row to import to is passed in and not read
    // from the selection.
    c->confirmPresetImport({JxString(path("bad.kap").c_str())}, 7);
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    // The failed import leaves the preset that was to be replaced as it was.
    EXPECT_EQ("S1P7", b.rig.library.setlists()[1].presets[7].name);
    // A per-file failure becomes the warning naming the file, with its code.
    ASSERT_EQ(1u, b.host.messages.size());
    // A result of 0 from rfind with position 0 means that the text starts with this prefix; the
    // error code after it is left open.
    EXPECT_EQ(0u, b.host.messages[0].rfind("preset.err.imp_pB|Kasmo Edit\n\nbad.kap: error ", 0)) << b.host.messages[0];
}

TEST_F(PresetFiles, SetlistFilesAskBeforeReplacingTheSetlist) {
    // Exported setlist, then imported back through the chooser.
    c->exportSetlist();
    ASSERT_EQ(1u, b.host.dialogs.size());
    EXPECT_EQ("Kasmo-User", b.host.dialogs[0].request.fileName);
    EXPECT_EQ("kas", b.host.dialogs[0].request.defaultExtension);
    chosen(KaPresetViewController::kDlgExportSetlist, {path("user.kas")}, dir.path());
    b.pump(c.get());
    ASSERT_TRUE(fs::exists(path("user.kas")));
    EXPECT_TRUE(b.host.messages.empty());

    c->importSetlist();
    chosen(KaPresetViewController::kDlgImportSetlist, {path("user.kas")}, dir.path());
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ("preset.over_sQ", b.host.questions[0].text);
    // The question carries the path in its data, so the choice of file is kept with it until the
    // answer comes.
    EXPECT_EQ(path("user.kas"), text((*b.host.questions[0].data)["filePath"]));
    b.answer(c.get(), McDialog::kResultNo);
    EXPECT_TRUE(b.host.questions.empty());
}

TEST_F(PresetFiles, AYesGivenAfterTheUnitLeftWritesNothing) {
    // three.kap holds S1P3, so importing it to row 20 shows as a changed name there.
    select({3});
    c->exportPresets();
    chosen(KaPresetViewController::kDlgExportPreset, {path("three.kap")}, dir.path());
    c->exportSetlist();
    chosen(KaPresetViewController::kDlgExportSetlist, {path("user.kas")}, dir.path());
    b.pump(c.get());
    // What the setlist file would bring back.
    b.rig.ui([&] { b.rig.worker.renamePreset(1, 0, "Renamed"); });
    b.pump(c.get());

    struct Case {
        const char* what;
        // Has to leave exactly one question open, whichever way it was raised.
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"paste", [&] {
             // Row 2 is copied and pasted onto row 4, two different names, so a paste that goes
             // through can be seen in the names.
             select({2});
             c->copy();
             select({4});
             b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
         }},
        {"rows dragged onto rows", [&] {
             XGDragData d;
             // Dragged rows travel as one lbpr block each, holding the row as a 4-byte number.
             // Here rows 6 and 7 are dropped as copies at row 10.
             for (uint32_t row : {6u, 7u}) d.add(XGFourCC("lbpr"), &row, 4, 0, 0);
             bool keep = false;
             c->performDrop(nullptr, d.find(XGFourCC("lbpr")), kLibDropCopy, 10, &keep);
         }},
        {"preset file", [&] { c->confirmPresetImport({JxString(path("three.kap").c_str())}, 20); }},
        {"setlist file", [&] { c->confirmSetlistImport(JxString(path("user.kas").c_str())); }},
    };
    const auto names = [&] { return presetNames(1); };
    for (const Case& k : cases) {
        // First the unit leaves while the question is open and another comes;
        // then the same question answered with the unit still there writes.
        for (bool leaves : {true, false}) {
            SCOPED_TRACE(testing::Message() << k.what << (leaves ? ", unit left" : ", unit stayed"));
            k.ask();
            ASSERT_EQ(1u, b.host.questions.size());
            if (leaves) {
                replaceUnit();
                ASSERT_EQ(128, list->itemCount());
            }
            // Read after a possible replacement, so it holds the names of the unit that is there
            // when the Yes arrives.
            const auto before = names();
            b.answer(c.get(), McDialog::kResultYes);
            b.pump(c.get());
            // One check serves both rounds: the names must be unchanged if the unit left and
            // changed if it stayed. The second round proves that the question would have written
            // something, without which the first would show nothing.
            EXPECT_EQ(leaves, before == names());
            // The highlight goes with the question, whether or not the Yes led to a write.
            EXPECT_EQ(-1, c->marks().highlightFirst);
            // The list must agree with the unit in both rounds, not just keep its old rows.
            EXPECT_EQ(names(), rowTexts(list));
        }
    }
}

TEST_F(PresetFiles, DroppedFilesByKind) {
    select({3});
    c->exportPresets();
    chosen(KaPresetViewController::kDlgExportPreset, {path("one.kap")}, dir.path());
    c->exportSetlist();
    chosen(KaPresetViewController::kDlgExportSetlist, {path("a.kas")}, dir.path());
    b.pump(c.get());
    fs::copy_file(path("a.kas"), path("b.kas"));
    // The length is given because the header contains NUL bytes, at the first of which a string
    // built from the bare literal would end.
    std::ofstream(path("x.wav"), std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    const XGPoint onRow10{10, list->getItemRect(10).top + 5};

    struct Case {
        std::vector<std::string> files;
        // What validateDrop should report; a refused drop has kind 0, target -1 and count 0.
        int32_t kind, target, count;
    };
    // A single setlist file covers the whole list, rows 0 to 127, although the pointer is over row
    // 10, whereas a preset file takes just the row under it. Two setlist files at once are
    // refused, and so is the WAV file.
    for (const Case& k : {Case{{path("a.kas")}, kLibDropCopy, 0, 128}, Case{{path("a.kas"), path("b.kas")}, 0, -1, 0},
                          Case{{path("one.kap")}, kLibDropCopy, 10, 1}, Case{{path("x.wav")}, 0, -1, 0}}) {
        XGDragData d;
        KaLibrarianDropFeedback fb;
        // Starting from 0 shows that a refusal really writes its -1 into target.
        int32_t target = 0, count = 0;
        c->validateDrop(nullptr, onRow10, 0, files(d, k.files), 2, &fb, &target, &count);
        EXPECT_EQ(k.kind, fb.kind) << k.files[0];
        EXPECT_EQ(k.target, target) << k.files[0];
        EXPECT_EQ(k.count, count) << k.files[0];
    }
    // WAV files belong to the impulse list: the pane switches to it.
    ASSERT_FALSE(b.host.posted.empty());
    // The WAV file is the last case of the table, so its request is the last one posted.
    EXPECT_EQ(KaUIEvent::LibraryList, b.host.posted.back().first);
    EXPECT_EQ(2, b.host.posted.back().second.toInt32());

    // A dropped setlist file asks first.
    XGDragData d;
    files(d, {path("a.kas")});
    bool keep = false;
    EXPECT_TRUE(c->performDrop(nullptr, d.find(XGFourCC("XGFI")), kLibDropCopy, 0, &keep));
    EXPECT_TRUE(keep);
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ("preset.over_sQ", b.host.questions[0].text);
    b.answer(c.get(), McDialog::kResultNo);
}

TEST_F(PresetFiles, AQuestionShowsTheRowsItWouldReplaceUntilItIsAnswered) {
    // Builds a step that runs later, from the case table. The rows and the target are captured by
    // value because these parameters are gone by then.
    const auto paste = [&](std::vector<int> copied, int at) {
        return [this, copied, at] {
            list->clearSelection(false, false);
            for (int r : copied) list->setItemSelected(true, r, false, false);
            c->copy();
            select({at});
            b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
        };
    };
    struct Case {
        const char* what;
        std::function<void()> ask;
        // The rows the question should highlight, cut at the end of the list: three presets pasted
        // at 126 leave first 126 and count 2.
        int first, count;
        int32_t answer;
    };
    const std::vector<Case> cases = {
        {"paste of one", paste({5}, 10), 10, 1, McDialog::kResultNo},
        {"paste of two", paste({5, 6}, 10), 10, 2, McDialog::kResultYes},
        {"paste past the last row", paste({5, 6, 7}, 126), 126, 2, McDialog::kResultNo},
        {"preset files chosen", [&] {
             // None of the files named in this case and the two after it exists. The question and
             // its highlight need just the paths, and the No keeps the files from being imported.
             select({40});
             c->importCommand();
             chosen(KaPresetViewController::kDlgImportPresets, {path("a.kap"), path("b.kap"), path("c.kap")},
                    dir.path());
         }, 40, 3, McDialog::kResultNo},
        {"preset files dropped", [&] {
             XGDragData d;
             for (const std::string& f : {path("a.kap"), path("b.kap")})
                 d.add(XGFourCC("XGFI"), f.c_str(), uint32_t(f.size() + 1), 1, 2);
             bool keep = false;
             c->performDrop(nullptr, d.find(XGFourCC("XGFI")), kLibDropCopy, 60, &keep);
         }, 60, 2, McDialog::kResultNo},
        {"setlist file chosen", [&] {
             c->importSetlist();
             chosen(KaPresetViewController::kDlgImportSetlist, {path("s.kas")}, dir.path());
         }, 0, 128, McDialog::kResultNo},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        list->scrollToItem(64, 0, false);   // away from every target
        k.ask();
        ASSERT_EQ(1u, b.host.questions.size());
        EXPECT_EQ(shownOf(list, k.first, k.count), highlightedRows(b.port, list));
        // Two empty lists would also compare equal, so at least one highlighted row is asked for
        // as well.
        EXPECT_FALSE(highlightedRows(b.port, list).empty());
        b.answer(c.get(), k.answer);
        // Checked before the pump: the highlight goes with the answer itself and does not wait for
        // the work that a Yes starts.
        EXPECT_EQ(std::vector<int>{}, highlightedRows(b.port, list));
        b.pump(c.get());
    }
    // The paste of two is the one case answered with Yes, so rows 10 and 11 hold its presets and
    // the cases after it left them alone.
    EXPECT_EQ("S1P5", presetNames(1)[10]);
    EXPECT_EQ("S1P6", presetNames(1)[11]);
}

TEST_F(PresetFiles, FilesDroppedFromAnotherProgramLandInTheOrderItListsThem) {
    // The file names run against the row order, a.kap coming from the later row, so the two
    // possible orders end in different results.
    for (auto [row, name] : {std::pair{3, "b.kap"}, std::pair{4, "a.kap"}}) {
        select({row});
        c->exportPresets();
        chosen(KaPresetViewController::kDlgExportPreset, {path(name)}, dir.path());
        b.pump(c.get());
    }
    // The window reads a file drop as a list sorted by name.
    const std::vector<uint8_t> drop = platform::ole::writeDropFiles({path("b.kap"), path("a.kap")});
    XGDragData d;
    ASSERT_EQ(2, XGReadFileList(drop.data(), drop.size(), &d));
    KaLibrarianDropFeedback fb;
    int32_t target = 0, count = 0;
    c->validateDrop(nullptr, XGPoint{10, list->getItemRect(20).top + 5}, 0, &d, 2, &fb, &target, &count);
    ASSERT_EQ(kLibDropCopy, fb.kind);
    ASSERT_EQ(20, target);
    bool keep = false;
    // Format, kind and target are passed on just as validateDrop gave them, so the two steps are
    // tested together.
    ASSERT_TRUE(c->performDrop(nullptr, d.find(fb.format), fb.kind, target, &keep));
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    EXPECT_EQ("S1P4", presetNames(1)[20]);   // a.kap
    EXPECT_EQ("S1P3", presetNames(1)[21]);   // b.kap
}

TEST_F(PresetFiles, DraggedOutPresetsBecomeFilesThatGoWithTheDrag) {
    select({4, 5});
    XGDragData d;
    // The drag data gets two forms of the same presets: row blocks for drops on a list and file
    // paths for other programs.
    ASSERT_TRUE(c->beginDrag(&d));
    EXPECT_EQ(2u, d.blockCount(XGFourCC("lbpr")));
    ASSERT_EQ(2u, d.blockCount(XGFourCC("XGFI")));
    // The paths are already in the drag data while the files are still being written; the state
    // goes from 1 to 3 once the pump has let that work finish.
    EXPECT_EQ(1, c->marks().dragState);
    b.pump(c.get());
    // The files are complete before the list lets the drag leave.
    EXPECT_EQ(3, c->marks().dragState);
    EXPECT_FALSE(c->dragExportPending());
    // The paths are copied into strings because they are needed again after the drag has ended.
    std::vector<std::string> paths;
    for (auto* blk = d.find(XGFourCC("XGFI")); blk; blk = blk->next) paths.emplace_back(static_cast<char*>(blk->data));
    for (auto& p : paths) {
        EXPECT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(2, probeFileType(JxString(p.c_str()))) << p;
    }
    EXPECT_TRUE(b.host.messages.empty());
    // Ending the drag deletes the exported files, so a receiver has to have read them by then.
    EXPECT_TRUE(c->endDrag(&d));
    for (auto& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
}

}  // namespace preset_files_test
