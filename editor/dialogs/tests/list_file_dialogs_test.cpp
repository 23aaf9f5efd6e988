// The lists' file dialogs answer for what they were opened for: the rows
// then selected on the unit then there, whatever the list shows once the
// chooser answers; an answer that can do nothing says so.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "LibraryBench.h"
#include "editor/dialogs/KaIRViewController.h"
#include "testsupport/TempFolder.h"

namespace list_file_dialogs_test {
using namespace bench;
namespace fs = std::filesystem;

namespace {

// A chooser's answer as the dialog layer hands it over.
void chosen(JxViewController* c, int32_t id, std::vector<std::string> files, std::string folder) {
    // The result holds raw pointers into the by-value strings, so they stay good until this
    // function returns and no longer.
    std::vector<char*> ptrs;
    for (auto& f : files) ptrs.push_back(f.data());
    McDialog::FileDialogResult r{ptrs.data(), uint32_t(ptrs.size()), folder.data()};
    c->fileDialogCompleted(id, &r);
}

// A file that cannot be opened reads as an empty string, so a search in it simply finds nothing.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows are set on the list itself, so the controller's command states are brought up to date
// afterwards.
void selectRows(XGListBoxWidget* list, KaLibraryListController* c, const std::vector<int>& rows) {
    list->clearSelection(false, false);
    for (int r : rows) list->setItemSelected(true, r, false, false);
    c->updateCommandStates();
}

// Counts the direct entries, subfolders included, and throws when the folder does not exist.
size_t filesIn(const std::string& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

struct PresetDialogs : ListTest<KaPresetViewController> {
    testsupport::TempFolder dir{"listdialogs"};

    // The tests address rows by number, so the setup insists on the full 128 before any of them
    // runs.
    void SetUp() override {
        make(makePresetPanel(), uint32_t(1));
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        c->viewWillAppear();
        b.pump(c.get());
        ASSERT_EQ(128, list->itemCount());
    }
    std::string path(const std::string& name) { return dir.path() + "/" + name; }
    // The unit leaves and one comes, its list read and its row 0 selected,
    // as the program shows a fresh unit.
    void unitReplaced() {
        // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
        // Selecting row 0 at the end means that an answer acting on the current selection would
        // hit a row no case opened its dialog for.
        replaceUnit();
        ASSERT_EQ(128, list->itemCount());
        select({0});
    }
    std::vector<std::string> names() { return presetNames(1); }
};

}  // namespace

TEST_F(PresetDialogs, AnExportWritesTheRowsItWasOpenedForWhateverIsSelectedWhenItAnswers) {
    // Another row picked, all of them, or none while the chooser was open.
    struct Case {
        const char* name;
        std::vector<int> openedFor;
        // Empty stands for selecting all rows, not for selecting none.
        std::vector<int> selectedAtAnswer;
    };
    const Case cases[] = {
        {"one row, another selected", {3}, {9}},
        {"one row, all selected", {3}, {}},
        {"two rows, one other selected", {3, 4}, {9}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh folder for each case keeps the file count below free of the other cases'
        // exports.
        testsupport::TempFolder out{"listdialogs-out"};
        selectRows(list, c.get(), k.openedFor);
        c->exportPresets();
        ASSERT_FALSE(b.host.dialogs.empty());
        // The id is taken while the chooser is open, since the number of rows decides which dialog
        // was asked for.
        const int32_t id = b.host.dialogs.back().id;
        if (k.selectedAtAnswer.empty()) c->selectAll();
        else select({k.selectedAtAnswer[0]});
        // One row is answered with a full file name, several with a folder in which the controller
        // names the files after the rows, as in S1P3.kap and S1P4.kap.
        if (k.openedFor.size() == 1) chosen(c.get(), id, {out.path() + "/one.kap"}, out.path());
        else chosen(c.get(), id, {out.path()}, out.path());
        b.pump(c.get());
        EXPECT_TRUE(b.host.messages.empty());
        ASSERT_EQ(k.openedFor.size(), filesIn(out.path()));
        if (k.openedFor.size() == 1) {
            // The preset's own name is inside its file, so an export of the newly selected row 9
            // would hold S1P9 and fail here.
            EXPECT_NE(std::string::npos, contents(out.path() + "/one.kap").find("S1P3"));
        } else {
            EXPECT_TRUE(fs::exists(out.path() + "/S1P3.kap"));
            EXPECT_TRUE(fs::exists(out.path() + "/S1P4.kap"));
        }
    }
}

TEST_F(PresetDialogs, AChooserOpenAsItsUnitLeavesActsOnNoOtherUnitAndSaysSo) {
    // Files to import, made while the unit is there.
    select({5});
    c->exportPresets();
    chosen(c.get(), KaPresetViewController::kDlgExportPreset, {path("five.kap")}, dir.path());
    c->exportSetlist();
    chosen(c.get(), KaPresetViewController::kDlgExportSetlist, {path("list.kas")}, dir.path());
    b.pump(c.get());
    ASSERT_TRUE(fs::exists(path("five.kap")) && fs::exists(path("list.kas")));
    // list.kas was written before this rename and still has the old name of row 0. If the unit's
    // names matched the file's, a setlist import that went through would leave them unchanged, and
    // the comparison below could not notice it.
    b.rig.ui([&] { b.rig.worker.renamePreset(1, 0, "Renamed"); });
    b.pump(c.get());

    struct Case {
        const char* name;
        std::vector<int> rows;
        std::function<void()> open;
        std::vector<std::string> answer;
    };
    const Case cases[] = {
        {"export one", {3}, [&] { c->exportPresets(); }, {path("out/one.kap")}},
        {"export to a folder", {3, 4}, [&] { c->exportPresets(); }, {path("out")}},
        {"export the setlist", {3}, [&] { c->exportSetlist(); }, {path("out/list.kas")}},
        {"import presets", {20}, [&] { c->importPresets(); }, {path("five.kap")}},
        {"import a setlist", {3}, [&] { c->importSetlist(); }, {path("list.kas")}},
    };
    // The export answers point into this folder, apart from the files to import, so that one stray
    // export shows as a count above 0. It has to exist before the first count.
    fs::create_directory(path("out"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        selectRows(list, c.get(), k.rows);
        k.open();
        const int32_t id = b.host.dialogs.back().id;
        unitReplaced();
        // Taken after the replacement, so the comparison is about the unit now there and not about
        // the one that left.
        const auto before = names();
        b.host.messages.clear();
        chosen(c.get(), id, k.answer, dir.path());
        b.pump(c.get());
        EXPECT_EQ(0u, filesIn(path("out")));
        // The refusal comes before the question whether to replace presets, which an import would
        // otherwise raise.
        EXPECT_TRUE(b.host.questions.empty());
        EXPECT_EQ(before, names());
        ASSERT_EQ(1u, b.host.messages.size());
        const std::string& said = b.host.messages[0];
        EXPECT_NE(std::string::npos, said.find("the Kasmo was disconnected while the file dialog was open")) << said;
    }
}

namespace {

struct IRDialogs : ListTest<KaIRViewController> {
    testsupport::TempFolder dir{"irdialogs"};

    void SetUp() override {
        make(makeIRPanel());
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        b.pump(c.get());
        ASSERT_EQ(128, list->itemCount());
    }
};

}  // namespace

TEST_F(IRDialogs, AnExportWhoseSlotsWereEmptiedWhileItWasOpenWritesNothingAndSaysSo) {
    for (const std::vector<int>& rows : {std::vector<int>{7}, std::vector<int>{9, 10}}) {
        SCOPED_TRACE(rows.size());
        b.host.messages.clear();
        // A slot's userData reads 1 while it is full and 0 once it is emptied; checking both
        // values shows that the slot really changed while the chooser was open.
        ASSERT_EQ(1, list->itemText(rows[0])->userData);   // full when the chooser opens
        selectRows(list, c.get(), rows);
        c->exportCommand();
        ASSERT_FALSE(b.host.dialogs.empty());
        const int32_t id = b.host.dialogs.back().id;
        // Cleared on the unit meanwhile.
        std::vector<uint32_t> slots(rows.begin(), rows.end());
        b.rig.ui([&] { b.rig.worker.clearImpulses(slots); });
        // The list has to learn of the cleared slots before the chooser answers.
        b.pump(c.get());
        ASSERT_EQ(0, list->itemText(rows[0])->userData);
        chosen(c.get(), id, {rows.size() == 1 ? dir.path() + "/one.wav" : dir.path()}, dir.path());
        b.pump(c.get());
        // Both rounds share this folder, which works because neither may leave a file in it.
        EXPECT_EQ(0u, filesIn(dir.path()));
        ASSERT_EQ(1u, b.host.messages.size());
        EXPECT_NE(std::string::npos, b.host.messages[0].find("Nothing was exported")) << b.host.messages[0];
    }
}

}  // namespace list_file_dialogs_test
