// The backup dialog over the real librarian worker and the simulated unit:
// its folder and names, the overwrite question, progress, cancel and close.

#include "editor/dialogs/KaBackupDialogController.h"

#include <filesystem>
#include <fstream>

#include "DialogRig.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPort.h"

namespace KaBackupDialogTest {
using namespace dlgrig;
namespace fs = std::filesystem;

namespace {

// Packs four characters into one number with the first in the highest byte, so "file" gives
// 0x66696C65. The array-of-5 parameter makes a literal of any other length fail to compile, and
// the uint8_t casts keep a negative char from filling the upper bits.
constexpr uint32_t id(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

using Dialog = DatedRecording<KaBackupDialogController>;

// std::tm counts years from 1900 and months from 0, so (2020, 3, 5) is stored as 120, 2, 5.
std::time_t localTime(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Noon keeps the date well clear of midnight, so an hour's clock change cannot move it to a
    // neighbouring day.
    t.tm_hour = 12;
    // A negative value lets mktime work out whether summer time applies on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// bytes are on disk for the next line. The parent folder must exist, or nothing is written and no
// error shows.
void touch(const std::string& path, const std::string& bytes = "x") { std::ofstream(path) << bytes; }
// A file that cannot be opened reads as an empty string, so a check for inequality alone does not
// prove that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The dialog keeps pointers into the bench, so bench has to be declared before it: members are
// built in this order and destroyed in reverse.
struct BackupFixture : ::testing::Test {
    Bench bench;
    Dialog dialog{&bench.app, &bench.unit.worker};
    XGWidget* tree = nullptr;

    // Options that shape the loading, such as the preference, the fixed time or the connected
    // unit, must be set before this call. The assertion only leaves this helper; the calling test
    // goes on even when it fails.
    void open() {
        tree = bench.load("dlg_backup.xml");
        ASSERT_TRUE(dialog.widgetsLoaded(tree));
    }
    // The dialog lets go of its widgets before they are deleted. Tests that already unloaded it
    // reach this a second time, so widgetsUnloaded() has to bear repeated calls.
    void TearDown() override {
        dialog.widgetsUnloaded();
        delete tree;
    }
    // Looks a widget up by its four-character name. The result is null both when nothing has that
    // name and when the widget is of another type than W.
    template <class W>
    W* w(const char (&name)[5]) {
        return dynamic_cast<W*>(tree->findChild(id(name), true));
    }
    XGTreeWidget* rows() { return w<XGTreeWidget>("tree"); }
    // The rows' item ids are the step numbers the dialog reports through step(): 300, 200 and 100.
    XGTreeWidget::TREEITEM* row(int32_t n) { return rows()->findItemById(n); }
    std::string defaultFolder() { return bench.home.path() + "/Documents/Jexar/Kasmo/Backups"; }
    // Puts the text in the box and then delivers the user-change notification to the dialog by
    // hand, which is what sets off the name check and any question about overwriting.
    void type(const char* name) {
        auto* box = w<XGTextEditWidget>("file");
        box->setText(name, false);
        dialog.widgetEvent(kXGNotifyValueByUser, box, nullptr, nullptr);
    }
    // The key code is passed by address and lives only for the duration of this call.
    void key(int k) {
        uint32_t data = uint32_t(k);
        dialog.widgetEvent(kXGNotifyKeyDown, tree, &data, nullptr);
    }
    // Starts the backup and lets the unit work for ms of simulated time.
    void startAndRun(uint64_t ms) {
        // The dialog does not turn busy here. The worker's events wait until the test pumps them,
        // so a caller must pump before it checks busy().
        bench.unit.ui([&] { key(kXGKeyReturn); });
        bench.unit.run(ms);
    }
    // Builds a task notification like the worker's. As the tests use it, status 0 starts a task, 1
    // reports count out of total and 2 ends it; a negative result at the end marks the task as
    // failed.
    JxVariant progress(int32_t status, const char* task, uint32_t count, uint32_t total, int32_t result = 0) {
        JxVariant v;
        v.makeDictionary();
        v["what"] = "EdLib_TaskProgress";
        v["task"] = task;
        v["status"] = status;
        v["progress"] = count;
        v["progress_total"] = total;
        v["result"] = result;
        return v;
    }
};

// Resolving a folder also has to leave it existing on disk. A stored value is used only if it is a
// string naming an existing folder, and a trailing separator is dropped, except from "/" where
// nothing would remain.
TEST_F(BackupFixture, TheFolderComesFromThePreferenceElseTheDefaultIsMade) {
    const std::string kept = bench.home.path() + "/kept";
    fs::create_directories(kept);
    struct Case {
        const char* what;
        JxVariant stored;
        std::string expected;
    } cases[] = {
        {"unset", JxVariant(), defaultFolder()},
        {"deleted folder", JxVariant((bench.home.path() + "/gone").c_str()), defaultFolder()},
        {"trailing separator", JxVariant((kept + "/").c_str()), kept},
        {"not a string", JxVariant(int32_t(5)), defaultFolder()},
        {"root", JxVariant("/"), "/"},
    };
    for (const Case& c : cases) {
        // Without this, a default folder made for an earlier case would still be there, and the
        // directory check could pass although this case created nothing.
        fs::remove_all(bench.home.path() + "/Documents");
        bench.app.preferences()->set("BackupDir", c.stored);
        EXPECT_EQ(c.expected, str(resolveBackupFolder(&bench.app))) << c.what;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.what;
    }
    // The label shows the Documents folder by its name.
    EXPECT_EQ("[Documents]/Jexar/Kasmo/Backups", str(backupFolderDisplayText(JxString(defaultFolder().c_str()))));
    // A folder outside Documents is shown with its full path.
    EXPECT_EQ(kept, str(backupFolderDisplayText(JxString(kept.c_str()))));
    // The dialog keeps its folder in the preference when it unloads.
    bench.app.preferences()->set("BackupDir", JxVariant(kept.c_str()));
    open();
    EXPECT_EQ(kept, str(dialog.folder()));
    EXPECT_EQ(kept, str(w<XGTextWidget>("fldr")->getText()));
    // A null result carries no choice, and the dialog has to get through it before a real choice
    // follows.
    dialog.fileDialogCompleted(0, nullptr);
    const std::string other = bench.home.path() + "/other";
    fs::create_directories(other);
    // The chosen folder arrives with a trailing separator, while the preference is expected to be
    // stored without one.
    std::string path = other + "/";
    char* files[] = {path.data()};
    McDialog::FileDialogResult chosen{files, 1, path.data()};
    dialog.fileDialogCompleted(0, &chosen);
    // The preference is written during unloading, so the test unloads here itself; TearDown would
    // come too late for the check below.
    dialog.widgetsUnloaded();
    EXPECT_EQ(other, str(bench.app.getPreference("BackupDir", JxVariant()).toString()));
}

TEST_F(BackupFixture, ADialogThatNeverHadAFolderLeavesTheStoredOneAlone) {
    const std::string kept = bench.home.path() + "/kept";
    fs::create_directories(kept);
    bench.app.preferences()->set("BackupDir", JxVariant(kept.c_str()));
    // The tree is kept in the fixture even though the dialog refuses it, so that TearDown still
    // deletes it.
    tree = bench.load("dlg_restore.xml");  // not the backup's widgets: the load fails before the folder
    EXPECT_FALSE(dialog.widgetsLoaded(tree));
    EXPECT_EQ(kept, str(resolveBackupFolder(&bench.app)));
}

TEST_F(BackupFixture, TheDefaultNameCarriesTheFullYearAndTheFirstFreeSuffix) {
    bench.app.preferences()->set("BackupDir", JxVariant(bench.home.path().c_str()));
    const std::string dir = bench.home.path();
    // Set before open(), because the dated default name is made while the widgets load.
    dialog.fixedTime = localTime(2020, 3, 5);
    open();
    EXPECT_EQ("Kasmo Backup 2020-Mar-05.kab", str(dialog.displayedFileName()));
    EXPECT_EQ("Kasmo Backup 2020-Mar-05.kab", str(w<XGTextEditWidget>("file")->getText()));
    EXPECT_EQ("", std::string(w<XGTextEditWidget>("desc")->getText()));

    // The day's name taken, then its (1): the suffixes follow; a folder
    // change keeps the name and finds its own suffix.
    touch(dir + "/Kasmo Backup 2020-Mar-05.kab");
    dialog.widgetsUnloaded();
    // open() overwrites the pointer, so the old tree has to be deleted first, and only after the
    // dialog has let go of it.
    delete tree;
    open();
    EXPECT_EQ("Kasmo Backup 2020-Mar-05(1).kab", str(dialog.displayedFileName()));
    touch(dir + "/Kasmo Backup 2020-Mar-05(1).kab");
    // With both the plain name and (1) taken, the search goes on to 2. A suffix of 0 means the
    // name carries none, as in the empty folder further down.
    dialog.makeDefaultFileName();
    EXPECT_EQ(2, dialog.suffix());
    const std::string empty = dir + "/empty";
    fs::create_directories(empty);
    // The result structure wants mutable char pointers, hence the cast. The string outlives the
    // call.
    char* files[] = {const_cast<char*>(empty.c_str())};
    McDialog::FileDialogResult chosen{files, 1, files[0]};
    dialog.fileDialogCompleted(0, &chosen);
    EXPECT_EQ(empty, str(dialog.folder()));
    EXPECT_EQ("Kasmo Backup 2020-Mar-05.kab", str(w<XGTextEditWidget>("file")->getText()));
    EXPECT_EQ(0, dialog.suffix());

    // The year is never cut to two digits; the wireless unit has its own name.
    dialog.widgetsUnloaded();
    delete tree;
    dialog.fixedTime = localTime(2105, 12, 31);
    // The unit arrives before the dialog opens, since the kind of unit decides the first part of
    // the default name.
    bench.unitArrives(0x210008, workerrig::kFirmware);
    open();
    EXPECT_EQ("Kasmo Wireless Backup 2105-Dec-31.kab", str(dialog.fileName()));
}

TEST_F(BackupFixture, ATypedNameIsCheckedAndAnOverwriteKeepsTheOldFileUntilTheNewOneIsWhole) {
    const std::string dir = bench.home.path();
    bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
    open();
    // Remembered because answering No has to bring back exactly this name.
    const std::string shown = str(dialog.displayedFileName());
    touch(dir + "/old.kab", "the old backup");

    // No: the name shown before comes back and the box gets the focus again.
    type("old.kab");
    ASSERT_EQ(1u, dialog.boxes.size());
    EXPECT_EQ(KaBackupDialogController::kAskOverwrite, dialog.boxes[0].id);
    EXPECT_EQ(2, dialog.boxes[0].kind);
    // Start stays off while the question is open, so a backup cannot begin under a name that is
    // not yet settled.
    EXPECT_FALSE(w<XGPushButtonWidget>("doit")->isEnabled(false));
    // In these question boxes the tests answer 3 for No and 2 for Yes.
    dialog.answer(3);
    EXPECT_EQ(shown, std::string(w<XGTextEditWidget>("file")->getText()));
    // The focus is not set directly but asked for through a posted application event that carries
    // the field's four-character code. The test hands that event back to the dialog itself before
    // it looks at the start button.
    std::vector<JxUIEvent> posted;
    for (const JxUIEvent& e : bench.appEvents())
        if (kindOf(e) == KaUIEvent::FocusBackupField) posted.push_back(e);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(KaUIEvent::FocusBackupField, kindOf(posted[0]));
    EXPECT_EQ(int32_t(id("file")), posted[0].value.toInt32());
    dialog.handleAppEvent(posted[0]);
    EXPECT_TRUE(w<XGPushButtonWidget>("doit")->isEnabled(false));

    // Yes: the name is taken and the old file is still there, untouched.
    type("old.kab");
    dialog.answer(2);
    EXPECT_EQ("old.kab", str(dialog.fileName()));
    EXPECT_EQ(0, dialog.suffix());
    // Accepting the name must not open or truncate the file; the old backup stays readable until a
    // new one replaces it.
    EXPECT_EQ("the old backup", slurp(dir + "/old.kab"));
    EXPECT_TRUE(w<XGPushButtonWidget>("doit")->isEnabled(false));

    // A new name leaves no file behind; one without extension stays so; a
    // folder part is dropped.
    type("mine");
    EXPECT_EQ("mine", str(dialog.fileName()));
    EXPECT_FALSE(fs::exists(dir + "/mine"));
    // The folder must exist for this case: with a missing one the name would be refused, as
    // "missing/x.kab" is below.
    fs::create_directories(dir + "/sub");
    type("sub/inner.kab");
    EXPECT_EQ("inner.kab", str(dialog.fileName()));
    // The folder part of a typed name does not move the backup; only "inner.kab" is kept and the
    // target folder stays as it was.
    EXPECT_EQ(dir, str(dialog.folder()));

    // A name that cannot be made: message 0, start off until a good name.
    type("missing/x.kab");
    ASSERT_EQ(1u, dialog.boxes.size());
    EXPECT_EQ(KaBackupDialogController::kMsgInvalid, dialog.boxes[0].id);
    EXPECT_EQ("Invalid filename specified.", dialog.boxes[0].text);
    EXPECT_FALSE(w<XGPushButtonWidget>("doit")->isEnabled(false));
    dialog.answer(0);
    // The box falls back to the last accepted name, not to the default the dialog opened with.
    EXPECT_EQ("inner.kab", std::string(w<XGTextEditWidget>("file")->getText()));
}

TEST_F(BackupFixture, EnterStartsTheBackupAndTheRowsShowItsProgress) {
    const std::string dir = bench.home.path();
    bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
    open();
    touch(dir + "/unit.kab", "old");
    type("unit.kab");
    dialog.answer(2);
    w<XGTextEditWidget>("desc")->setText("Before the gig", false);
    bench.unit.ui([&] { key(kXGKeyReturn); });
    EXPECT_FALSE(dialog.busy());   // until the worker says it started
    EXPECT_TRUE(dialog.ends.empty());

    // Event by event, as the worker reported them.
    bench.unit.waitFinished(1);
    // The pump stops at the first event for which the function returns true, which freezes the
    // dialog just after the job was reported as queued.
    ASSERT_TRUE(bench.pump(dialog, [](auto& e) { return e.code == KaUIEvent::LibraryJobQueued; }));
    EXPECT_TRUE(dialog.busy());
    EXPECT_TRUE(w<XGWidget>("abrt")->isVisible(false));
    EXPECT_TRUE(rows()->isVisible(false));
    EXPECT_TRUE(w<XGWidget>("stat")->isVisible(false));
    EXPECT_FALSE(w<XGWidget>("info")->isEnabled(false));
    EXPECT_FALSE(w<XGWidget>("canc")->isEnabled(false));
    EXPECT_TRUE(dialog.timer()->running());
    // The spinner runs 2, 4 ... 70, 0 on the rows' timer.
    std::vector<int32_t> frames;
    // Each tick adds 2 and wraps at 72, so tick i leaves frame 2 * (i + 1) % 72: index 0 gives 2,
    // index 34 gives 70 and index 35 gives 0.
    for (int i = 0; i < 36; ++i) {
        dialog.widgetEvent(KaSpinnerTimer::kNotifyTick, dialog.timer(), nullptr, nullptr);
        frames.push_back(dialog.spinnerFrame());
    }
    EXPECT_EQ(2, frames.front());
    EXPECT_EQ(70, frames[34]);
    EXPECT_EQ(0, frames.back());

    std::vector<int32_t> stepsSeen;
    // -1 means that no progress of the second setlist was seen; if it stays so, the lower bound
    // checked after the pump fails.
    float setlistAfterFirst = -1;
    bool firstSetlistEnded = false;
    // The function looks at the dialog after it has handled the event, so step() and progress()
    // already reflect it. Returning false throughout lets the pump run until the queue is empty.
    bench.pump(dialog, [&](const workerrig::UiEvent& e) {
        if (e.code != KaUIEvent::LibrarianNotification) return false;
        const int32_t status = e.value["status"].toInt32();
        // Both setlists report under step 100. Comparing with the last recorded step folds their
        // two starts into one entry, which is why three steps are expected and not four.
        if (status == 0 && (stepsSeen.empty() || stepsSeen.back() != dialog.step())) {
            stepsSeen.push_back(dialog.step());
            XGTreeWidget::TREEITEM* r = row(dialog.step());
            EXPECT_TRUE(r && r->userData) << dialog.step();   // the bar and spinner are on
        }
        // The end of setlist 0 is only half of step 100, so the row must keep its bar and spinner
        // until setlist 1 has ended too.
        if (dialog.step() == 100 && status == 2 && dialog.setlistIndex() == 0) {
            firstSetlistEnded = true;
            EXPECT_NE(nullptr, row(100)->userData);   // keeps spinning
        }
        // Catches the first progress value of the second setlist. The two setlists share one bar,
        // half each, so this value must lie from 50 to 100 and not start again at 0.
        if (firstSetlistEnded && setlistAfterFirst < 0 && status == 1 && dialog.setlistIndex() == 1)
            setlistAfterFirst = dialog.progress();
        if (dialog.step() == 100 && status == 2 && dialog.setlistIndex() == 1) {
            // Cleared userData takes the bar and spinner off the row, and icon frame 0 marks
            // success; a failed task shows frame 1 instead.
            EXPECT_EQ(nullptr, row(100)->userData);
            EXPECT_EQ(0, row(100)->iconFrame);
        }
        return false;
    });
    const std::vector<int32_t> expectedSteps = {300, 200, 100};
    EXPECT_EQ(expectedSteps, stepsSeen);
    EXPECT_GE(setlistAfterFirst, 50.0f);
    EXPECT_LE(setlistAfterFirst, 100.0f);
    // Done: idle again and the success message; its OK ends the dialog.
    EXPECT_FALSE(dialog.busy());
    EXPECT_FALSE(dialog.timer()->running());
    ASSERT_EQ(1u, dialog.boxes.size());
    EXPECT_EQ(KaBackupDialogController::kMsgDone, dialog.boxes[0].id);
    EXPECT_EQ("Backup completed successfully!", dialog.boxes[0].text);
    // Behind the message the dialog no longer says it is creating the backup.
    EXPECT_FALSE(w<XGWidget>("stat")->isVisible(false));
    EXPECT_FALSE(w<XGWidget>("abrt")->isVisible(false));
    EXPECT_FALSE(rows()->isVisible(false));
    dialog.answer(0);
    ASSERT_EQ(1u, dialog.ends.size());
    EXPECT_EQ(1, dialog.ends[0]);
    EXPECT_NE("old", slurp(dir + "/unit.kab"));
    // The size check goes with the comparison above it, which an empty or missing file would also
    // satisfy.
    EXPECT_GT(fs::file_size(dir + "/unit.kab"), 1000u);
}

// Return that ends the editing of the name keeps the name and starts the
// backup, as Return elsewhere in the dialog does; leaving the field another
// way only takes the name.
TEST_F(BackupFixture, ReturnInTheNameFieldKeepsTheNameAndStartsTheBackup) {
    const std::string dir = bench.home.path();
    bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
    open();
    auto* box = w<XGTextEditWidget>("file");
    ASSERT_NE(nullptr, box);
    // As the field reports its end: the text committed, then how it ended.
    const auto endEditing = [&](const char* name, int reason) {
        type(name);
        dialog.widgetEvent(kXGNotifyEditEnded, box, &reason, nullptr);
    };
    // Ending the edit without Return must accept the name and nothing more. The missing left.kab
    // at the end of the test proves that no backup started here.
    endEditing("left.kab", kXGEditEndedOtherwise);
    EXPECT_EQ("left.kab", str(dialog.fileName()));
    EXPECT_EQ("left.kab", std::string(box->getText()));
    bench.unit.ui([&] { endEditing("right.kab", kXGEditEndedByReturn); });
    EXPECT_EQ("right.kab", std::string(box->getText()));
    bench.unit.waitFinished(1);
    ASSERT_TRUE(bench.pump(dialog, [](auto& e) { return e.code == KaUIEvent::LibraryJobQueued; }))
        << "Return in the field started no backup";
    bench.pump(dialog);
    ASSERT_EQ(1u, dialog.boxes.size());
    EXPECT_EQ(KaBackupDialogController::kMsgDone, dialog.boxes[0].id);
    EXPECT_GT(fs::file_size(dir + "/right.kab"), 1000u);
    EXPECT_FALSE(fs::exists(dir + "/left.kab")) << "leaving the field started a backup";
}

TEST_F(BackupFixture, ProgressRowsForFailuresAndEmptyTotals) {
    open();
    // This test feeds the dialog hand-made events and starts no job, so counts and results can
    // take values that a normal run would not produce.
    JxVariant started;
    started.makeDictionary();
    started["operation"] = int32_t(28);
    dialog.handleAppEvent(uiEvent(KaUIEvent::LibraryJobQueued, started));
    auto send = [&](const JxVariant& v) { dialog.handleAppEvent(uiEvent(KaUIEvent::LibrarianNotification, v)); };
    // A total of 0 must not be divided by; the progress stays at 0.
    send(progress(0, "Exporting Impulses...", 0, 0));
    EXPECT_EQ(200, dialog.step());
    send(progress(1, "Exporting Impulses...", 0, 0));   // an empty total shows 0
    EXPECT_EQ(0.0f, dialog.progress());
    send(progress(1, "Exporting Impulses...", 64, 128));
    EXPECT_FLOAT_EQ(50.0f, dialog.progress());
    // 300 of 128 would be about 234 percent, so the value is capped at 100.
    send(progress(1, "Exporting Impulses...", 300, 128));   // never past the bar's end
    EXPECT_FLOAT_EQ(100.0f, dialog.progress());
    // A negative result at the end of a task takes the bar off its row and sets the failure icon.
    // The job itself is still running, and the next task starts as usual.
    send(progress(2, "Exporting Impulses...", 128, 128, -5));
    EXPECT_EQ(nullptr, row(200)->userData);
    EXPECT_EQ(1, row(200)->iconFrame);   // failure
    send(progress(0, "get_setlist", 0, 128));
    send(progress(1, "get_setlist", 32, 128));
    // 32 of 128 is 25 percent of the first setlist, and each setlist fills half of the bar, which
    // gives 12.5.
    EXPECT_FLOAT_EQ(12.5f, dialog.progress());
    // Other notifications change nothing.
    JxVariant other = progress(1, "get_setlist", 128, 128);
    other["what"] = "EdLib_Other";
    send(other);
    EXPECT_FLOAT_EQ(12.5f, dialog.progress());
    // A failed job asks 102 with the error text and code; Retry stays open.
    JxVariant failed = started;
    failed["result"] = int32_t(-8216);
    dialog.handleAppEvent(uiEvent(KaUIEvent::LibraryJobDone, failed));
    ASSERT_EQ(1u, dialog.boxes.size());
    EXPECT_EQ(KaBackupDialogController::kAskRetry, dialog.boxes[0].id);
    EXPECT_EQ(4, dialog.boxes[0].kind);
    EXPECT_FALSE(w<XGWidget>("stat")->isVisible(false));
    // 4 is the answer for Retry. The dialog stays open and ready to start, and does not end with
    // any result.
    dialog.answer(4);
    EXPECT_TRUE(dialog.ends.empty());
    EXPECT_TRUE(w<XGWidget>("doit")->isEnabled(false));
}

// A failed backup never ends the dialog as done (1), which a caller takes
// for a backup made: given up, it ends as failed. Without a unit there is
// nothing to try again, and the message says why.
TEST_F(BackupFixture, AFailedBackupEndsAsFailedAndWithoutAUnitOffersNoRetry) {
    struct Case {
        const char* what;
        bool unitGone;
        int32_t box, boxKind, answer;
        const char* text;
    } cases[] = {
        {"given up", false, KaBackupDialogController::kAskRetry, 4, 1, "The Kasmo did not answer in time. (code -8212)"},
        {"unit gone", true, KaBackupDialogController::kMsgUnitGone, -1, 0, "the Kasmo was disconnected"},
    };
    open();
    for (const Case& c : cases) {
        // All cases share one open dialog, so the ends recorded for the previous case must be
        // dropped first.
        dialog.ends.clear();
        if (c.unitGone) bench.unitGone();
        JxVariant job;
        job.makeDictionary();
        job["operation"] = int32_t(KaLibrarianWorker::kOpBackup);
        // The queued event makes the dialog busy as a real start would; the same dictionary with a
        // negative result then ends the job as failed.
        dialog.handleAppEvent(uiEvent(KaUIEvent::LibraryJobQueued, job));
        job["result"] = int32_t(-8212);
        dialog.handleAppEvent(uiEvent(KaUIEvent::LibraryJobDone, job));
        ASSERT_EQ(1u, dialog.boxes.size()) << c.what;
        EXPECT_EQ(c.box, dialog.boxes[0].id) << c.what;
        EXPECT_EQ(c.boxKind, dialog.boxes[0].kind) << c.what;
        EXPECT_NE(std::string::npos, dialog.boxes[0].text.find(c.text)) << c.what << ": " << dialog.boxes[0].text;
        dialog.answer(c.answer);
        EXPECT_EQ(std::vector<int32_t>{KaBackupDialogController::kResultFailed}, dialog.ends) << c.what;
    }
}

TEST_F(BackupFixture, AbortAsksAndTheCancelledJobEndsQuietlyWithoutAFile) {
    // A folder of its own, empty at the start, so that finding it empty at the end shows that the
    // cancelled job left no partial file either.
    const std::string dir = bench.home.path() + "/cancel";
    fs::create_directories(dir);
    bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
    open();
    // The 40 ms have to be long enough for the job to start but too short for it to finish; the
    // check for busy below guards that.
    startAndRun(40);
    bench.pump(dialog);
    ASSERT_TRUE(dialog.busy());
    // No lets it run.
    dialog.widgetEvent(kXGNotifyClicked, w<XGWidget>("abrt"), nullptr, nullptr);
    ASSERT_EQ(1u, dialog.boxes.size());
    EXPECT_EQ(KaBackupDialogController::kAskCancel, dialog.boxes[0].id);
    dialog.answer(3);
    EXPECT_TRUE(dialog.busy());
    bench.unit.ui([&] {
        dialog.widgetEvent(kXGNotifyClicked, w<XGWidget>("abrt"), nullptr, nullptr);
        dialog.answer(2);
    });
    bench.unit.waitFinished(1);
    // Stops between the request to cancel and the end of the job, the only time when the
    // cancelling text and the switched-off abort button can be seen.
    ASSERT_TRUE(bench.pump(dialog, [](auto& e) { return e.code == KaUIEvent::LibraryCancelRequested; }));
    EXPECT_EQ("Cancelling...", std::string(w<XGTextWidget>("stat")->getText()));
    EXPECT_FALSE(w<XGWidget>("abrt")->isEnabled(false));
    bench.pump(dialog);
    EXPECT_FALSE(dialog.busy());
    EXPECT_TRUE(dialog.boxes.empty());
    // A cancel asked for with the abort button only stops the job. The dialog stays open, unlike
    // when the question came from an attempt to close it.
    EXPECT_TRUE(dialog.ends.empty());
    EXPECT_FALSE(w<XGWidget>("abrt")->isVisible(false));
    EXPECT_TRUE(w<XGWidget>("canc")->isEnabled(false));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(BackupFixture, EscapeWhileBusyAsksAndClosingWaitsForTheCancelledJob) {
    open();
    startAndRun(40);
    bench.pump(dialog);
    ASSERT_TRUE(dialog.busy());
    EXPECT_FALSE(dialog.canEndWithOK());
    EXPECT_FALSE(dialog.canEndWithCancel());
    // Both attempts to close are refused while the backup runs, and together they leave just one
    // question open.
    ASSERT_EQ(1u, dialog.boxes.size());
    EXPECT_EQ(KaBackupDialogController::kAskCancel, dialog.boxes[0].id);
    dialog.answer(3);   // No: the backup runs on
    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(dialog.canEndWithCancel());
    bench.unit.ui([&] { dialog.answer(2); });
    // Yes to a question raised by closing does two things: it cancels the job and remembers the
    // close, which is carried out once the worker reports the end.
    EXPECT_TRUE(dialog.closePending());
    // A second close while cancelling asks nothing more.
    EXPECT_FALSE(dialog.canEndWithCancel());
    EXPECT_TRUE(dialog.boxes.empty());
    bench.unit.waitFinished(1);
    bench.pump(dialog);
    EXPECT_FALSE(dialog.busy());
    ASSERT_EQ(1u, dialog.ends.size());
    // The delayed close ends the dialog with 2, which keeps it apart from the 1 of a completed
    // backup.
    EXPECT_EQ(2, dialog.ends[0]);
    EXPECT_TRUE(dialog.boxes.empty());
}

}  // namespace

// A person clicks a field once and types: the field takes the typing, on
// screen and into the backup's description.
TEST_F(BackupFixture, OneClickInAFieldStartsEditingAndTheTypedDescriptionIsKept) {
    open();
    xgtesting::OffscreenPort& port = bench.app.port;
    // The fields take part in real mouse and focus handling only as part of the port's widget
    // tree. The fixture still owns the tree.
    ASSERT_TRUE(port.rootWidget()->addChild(tree, false));
    // The order counts: the description is clicked last, so it holds the focus when the text is
    // typed after the loop.
    for (XGTextEditWidget* box : {w<XGTextEditWidget>("file"), w<XGTextEditWidget>("desc")}) {
        ASSERT_NE(nullptr, box);
        const std::string name = box == w<XGTextEditWidget>("file") ? "file" : "desc";
        const XGRect r = box->getFrameInRoot();
        // A point 20 units in from the left edge and halfway down, in root coordinates, lies
        // within the field.
        const XGPoint at{r.left + 20, (r.top + r.bottom) / 2};
        port.mouse(5, 0, at, 0);
        port.mouse(1, 0, at, 0);
        port.mouse(2, 0, at, 0);
        EXPECT_TRUE(box->isEditing()) << name << " ignored a single click";
        EXPECT_TRUE(box->isRootFocus()) << name;
    }
    port.text("Before the gig");
    port.key(1, kXGKeyReturn, 0);
    port.key(2, kXGKeyReturn, 0);
    EXPECT_EQ("Before the gig", std::string(w<XGTextEditWidget>("desc")->getText()));
    // The tree is taken off the root before TearDown deletes it, so the root is not left with a
    // dangling child.
    port.rootWidget()->removeChild(tree, false);
}

}  // namespace KaBackupDialogTest
