// The restore dialog: the folder scan, the chosen backup's details and rows,
// and restores by the real worker onto the simulated unit, including one
// made by the backup dialog.

#include "editor/dialogs/KaRestoreDialogController.h"

#include <filesystem>
#include <fstream>

#include "DialogRig.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "librarian/KaFileArchive.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPort.h"

namespace KaRestoreDialogTest {
using namespace dlgrig;
namespace fs = std::filesystem;
using W = KaLibrarianWorker;

namespace {

// Packs the four letters of a widget name into one number, the first letter in the top byte, so
// "file" becomes 0x66696c65. The array type admits exactly four letters plus the terminator. The
// cast to uint8_t comes before the widening, so a letter above 127 cannot spread its sign bit over
// the others.
constexpr uint32_t restoreId(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
// Packs a firmware version so that a plain integer comparison puts versions in order: the major
// number fills the top byte, tens and units share the next one as two half bytes, then the third
// number and the letter. v(3, 0, 1) is 0x03010000 and v(3, 1, 0) is 0x03100000, the higher of the
// two. tens and units must each stay within 0 to 15, or they spill into their neighbour.
constexpr uint32_t v(int major, int tens, int units, int third = 0, char letter = 0) {
    return uint32_t(major) << 24 | uint32_t(tens) << 20 | uint32_t(units) << 16 | uint32_t(third) << 8 |
           uint8_t(letter);
}

using Restore = Recording<KaRestoreDialogController>;
using Backup = Recording<KaBackupDialogController>;

// A small backup file: its device information and the nodes asked for.
void writeKab(const std::string& path, uint32_t model, uint32_t version, int64_t time, bool setlist0 = true,
              bool setlist1 = true, bool globals = true, const char* description = nullptr) {
    // The assertions here end only this helper, not the test that called it, so a failed write is
    // reported while the test goes on with whatever file there is.
    KaFileArchive a(path.c_str());
    ASSERT_EQ(0, a.open(JxFileArchive::kModeCreate));
    KaFileArchive::DeviceInfo info;
    info.modelId = model;
    info.firmwareVersion = version;
    info.buildId = 0x1a2b;
    info.backupTime = time;
    ASSERT_EQ(0, a.writeDeviceInfo(info));
    if (description) { ASSERT_EQ(0, a.writeDescription(JxString(description))); }
    // Both names are written even when a setlist itself is left out, so a file can name a setlist
    // it does not hold.
    ASSERT_EQ(0, a.writeSetlistNames({JxString("Gig"), JxString("Rehearsal")}));
    // These files are only listed and described by the tests, never restored, so a single byte is
    // content enough for each node.
    const JxBuffer bytes("x", 1);
    if (setlist0) { ASSERT_EQ(0, a.writeNode(KaFileArchive::setlistCode(0), bytes, 0)); }
    if (setlist1) { ASSERT_EQ(0, a.writeNode(KaFileArchive::setlistCode(1), bytes, 0)); }
    if (globals) { ASSERT_EQ(0, a.writeNode(KaFileArchive::kGlobalsCode, bytes, 0)); }
    ASSERT_EQ(0, a.close());
}

// Turns a local wall-clock time into a timestamp. std::tm counts years from 1900 and months from
// 0, and tm_isdst = -1 leaves daylight saving for mktime to work out. The date checks expect the
// same wall-clock time back, so they do not depend on the time zone of the machine.
std::time_t at(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// One restore dialog with its widget tree on a bench. The bench is only borrowed and must outlive
// the session. open() comes first, because the helpers reach the widgets through the tree it
// loads. They then act as the user would, changing a widget and handing the dialog the matching
// event, while the Recording wrapper keeps the boxes and end results for the test to read.
struct RestoreSession {
    explicit RestoreSession(Bench& bench) : bench(bench), dialog(&bench.app, &bench.unit.worker) {}
    // The dialog lets go of its widgets before the tree is deleted, not after. A test may already
    // have called widgetsUnloaded() itself, so the dialog has to bear a second call.
    ~RestoreSession() {
        dialog.widgetsUnloaded();
        delete tree;
    }
    bool open() {
        tree = bench.load("dlg_restore.xml");
        return dialog.widgetsLoaded(tree);
    }
    template <class T>
    T* w(const char (&name)[5]) {
        // The cast gives null when the widget is not a T. The helpers below use the result
        // directly, so T has to match the class in the layout.
        return dynamic_cast<T*>(tree->findChild(restoreId(name), true));
    }
    std::string text(const char (&name)[5]) { return w<XGTextWidget>(name)->getText(); }
    XGTreeWidget* rows() { return w<XGTreeWidget>("tree"); }
    XGTreeWidget::TREEITEM* row(int32_t n) { return rows()->findItemById(n); }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        auto* menu = w<XGTextMenuWidget>("file");
        for (int i = 0; i < menu->itemCount(); ++i) out.push_back(menu->itemAt(i)->text);
        return out;
    }
    // Relies on the menu's items standing in the same order as fileNames(). A name that is not in
    // the list leaves the value as it was, but the dialog still gets the event.
    void choose(const std::string& name) {
        auto* menu = w<XGTextMenuWidget>("file");
        for (size_t i = 0; i < dialog.fileNames().size(); ++i)
            if (str(dialog.fileNames()[i]) == name) menu->setValueNotify(int(i), false, true);
        dialog.widgetEvent(kXGNotifyValueByUser, menu, nullptr, nullptr);
    }
    void tick(int32_t rowId, bool on) {
        // The check is set before the event goes out, so the dialog already finds the new state
        // when it handles it.
        rows()->setItemChecked(row(rowId), on, false, false);
        dialog.widgetEvent(103, rows(), nullptr, nullptr);
    }
    // Asks, says Yes, lets the job run out and delivers its events.
    int32_t restore() {
        uint32_t data = kXGKeyReturn;
        dialog.widgetEvent(kXGNotifyKeyDown, tree, &data, nullptr);
        // Exactly one box may be open here, so a test has to answer the message of one restore
        // before it starts the next.
        EXPECT_EQ(1u, dialog.boxes.size());
        // An EXPECT does not stop the function, so this keeps back() off an empty list. The 1
        // returned satisfies neither kind of caller, those wanting 0 and those wanting a negative
        // result.
        if (dialog.boxes.empty()) return 1;
        EXPECT_EQ(KaRestoreDialogController::kAskRestore, dialog.boxes.back().id);
        bench.unit.ui([&] { dialog.answer(2); });
        bench.unit.waitFinished(1);
        bench.unit.run(600);
        const int32_t result = bench.unit.lastFinish()["result"].toInt32();
        // One finished job is expected whether the restore succeeded or failed. It is counted
        // before pump() passes the events on to the dialog.
        EXPECT_EQ(1u, bench.unit.count(KaUIEvent::LibraryJobDone));
        bench.pump(dialog);
        return result;
    }

    Bench& bench;
    Restore dialog;
    XGWidget* tree = nullptr;
};

TEST(RestoreDialog, ScansTheFolderForBackupsThatSuitTheUnitNewestFirst) {
    Bench bench;
    const std::string dir = bench.home.path() + "/backups";
    // A folder whose name ends like a backup's must not be listed, and neither must the text file
    // and the hidden file written below.
    fs::create_directories(dir + "/a folder.kab");
    bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
    const uint32_t unitVersion = v(3, 0, 1);
    // The files are written out of order on purpose. Two share the time 3000, and the tie is
    // expected in name order, although wireless.kab was written first. On a 3.01 unit the 3.10
    // file is too new and the last one belongs to another product, which leaves three.
    writeKab(dir + "/wired.kab", 0x210007, v(3, 0, 1), 2000);
    writeKab(dir + "/wireless.kab", 0x210008, v(3, 0, 0), 3000);
    writeKab(dir + "/same-time.kab", 0x210007, v(2, 9, 0), 3000);
    writeKab(dir + "/newer-firmware.kab", 0x210007, v(3, 1, 0), 4000);
    writeKab(dir + "/other-product.kab", 0x210010, v(3, 0, 0), 5000);
    std::ofstream(dir + "/notes.txt") << "not a backup";
    std::ofstream(dir + "/.hidden.kab") << "hidden";

    bench.unitArrives(0x210007, unitVersion);
    RestoreSession s(bench);
    ASSERT_TRUE(s.open());
    const std::vector<std::string> expected = {"same-time.kab", "wireless.kab", "wired.kab"};
    EXPECT_EQ(expected, s.listed());
    EXPECT_FALSE(s.w<XGWidget>("nofi")->isVisible(false));
    // This also settles which of the two tied files was chosen: same-time.kab carries the wired
    // model, while wireless.kab would read "Kasmo Wireless".
    EXPECT_EQ("Kasmo", s.text("devi"));   // the newest is shown

    // The wireless unit takes the wired backup; older firmware takes fewer.
    struct Case {
        uint32_t product, version;
        std::vector<std::string> listed;
    } cases[] = {
        {0x210008, v(3, 0, 1), {"same-time.kab", "wireless.kab", "wired.kab"}},
        {0x210007, v(3, 0, 0), {"same-time.kab", "wireless.kab"}},
        {0x210007, v(3, 1, 0), {"newer-firmware.kab", "same-time.kab", "wireless.kab", "wired.kab"}},
    };
    // A backup suits when its firmware is no newer than the unit's. At 3.00 the 3.01 file drops
    // out while the 3.00 one stays, so an equal version counts; at 3.10 newer-firmware.kab joins
    // and, with time 4000, leads the list.
    for (const Case& c : cases) {
        bench.unitArrives(c.product, c.version);
        s.dialog.scanBackupFolder();
        EXPECT_EQ(c.listed, s.listed()) << std::hex << c.product << " " << c.version;
    }
    // No unit: nothing suits.
    bench.unitGone();
    s.dialog.scanBackupFolder();
    EXPECT_TRUE(s.listed().empty());
    EXPECT_TRUE(s.w<XGWidget>("nofi")->isVisible(false));
    for (XGWidget* hidden : {s.w<XGWidget>("file"), s.w<XGWidget>("tree"), s.w<XGWidget>("inst"), s.w<XGWidget>("doit")})
        EXPECT_FALSE(hidden->isVisible(false));
    EXPECT_EQ("", s.text("date"));
    // Enter with nothing listed asks nothing.
    uint32_t data = kXGKeyReturn;
    s.dialog.widgetEvent(kXGNotifyKeyDown, s.tree, &data, nullptr);
    EXPECT_TRUE(s.dialog.boxes.empty());
}

TEST(RestoreDialog, DetailsAndTheRowsFollowTheChosenBackup) {
    // The third number appears when it is not zero or when a letter follows it. The build appears
    // in hexadecimal only beside a letter and only when it is not zero. A space in the letter's
    // place counts as no letter, so that version shortens to "3.10".
    struct Version {
        uint32_t packed, build;
        const char* shown;
    } versions[] = {
        {v(3, 1, 0, 0, 'b'), 0x1a2b, "3.10.0b (1a2b)"},
        {v(3, 1, 0, 0, 'b'), 0, "3.10.0b"},
        {v(3, 1, 0, 2), 0x1a2b, "3.10.2"},
        {v(3, 1, 0), 0x1a2b, "3.10"},
        {v(3, 1, 0, 0, ' '), 0x1a2b, "3.10"},
    };
    for (const Version& c : versions)
        EXPECT_EQ(c.shown, str(KaRestoreDialogController::formatFirmwareVersion(c.packed, c.build)));
    // The dates cover the edges of the twelve-hour clock: 0:05 is 12:05 AM and 12:30 is 12:30 PM.
    // The year 2105 lies past the range of a signed 32-bit time, which ends in 2038, but within
    // that of an unsigned one.
    EXPECT_EQ("March 5, 2020  12:05 AM", str(KaRestoreDialogController::formatBackupDate(at(2020, 3, 5, 0, 5))));
    EXPECT_EQ("July 14, 2021  12:30 PM", str(KaRestoreDialogController::formatBackupDate(at(2021, 7, 14, 12, 30))));
    EXPECT_EQ("December 31, 2105  11:59 PM",
              str(KaRestoreDialogController::formatBackupDate(at(2105, 12, 31, 23, 59))));

    Bench bench;
    const std::string dir = bench.home.path() + "/backups";
    fs::create_directories(dir);
    bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
    bench.unitArrives(0x210007, v(3, 0, 1));
    // The later of the two by a day, so it is the one shown when the dialog opens.
    writeKab(dir + "/full.kab", 0x210008, v(3, 0, 1), at(2020, 3, 5, 0, 5), true, true, true, "Before the gig");
    writeKab(dir + "/no-globals.kab", 0x210007, v(3, 0, 0), at(2020, 3, 4, 12, 30), true, false, false);
    RestoreSession s(bench);
    ASSERT_TRUE(s.open());
    EXPECT_EQ("March 5, 2020  12:05 AM", s.text("date"));
    EXPECT_EQ("Kasmo Wireless", s.text("devi"));
    EXPECT_EQ("3.01", s.text("vers"));
    EXPECT_EQ("Before the gig", s.text("desc"));
    EXPECT_STREQ("Gig", s.row(101)->text);
    EXPECT_STREQ("Rehearsal", s.row(102)->text);
    // The flags have one bit for each row: 0x1 for row 101, 0x2 for row 102, 0x10000 for row 200
    // and 0x20000 for row 300. All four ticked give 0x30003.
    EXPECT_EQ(0x30003u, s.dialog.selectedItemFlags());

    s.choose("no-globals.kab");
    EXPECT_EQ("March 4, 2020  12:30 PM", s.text("date"));
    EXPECT_EQ("", s.text("desc"));
    EXPECT_FALSE(s.rows()->isItemEnabled(s.row(300)));
    EXPECT_FALSE(s.rows()->isItemEnabled(s.row(102)));
    // Rows 102 and 300 are switched off because the file lacks the second setlist and the globals.
    // That leaves 0x1 + 0x10000.
    EXPECT_EQ(0x10001u, s.dialog.selectedItemFlags());
    // The question carries exactly the ticked parts.
    uint32_t data = kXGKeyReturn;
    s.dialog.widgetEvent(kXGNotifyKeyDown, s.tree, &data, nullptr);
    ASSERT_EQ(1u, s.dialog.boxes.size());
    // The context is read before the answer, which takes the box off the list.
    auto* context = static_cast<JxVariant*>(s.dialog.boxes[0].context);
    EXPECT_EQ(0x10001u, (*context)["checkItems"].toUInt32());
    EXPECT_EQ(dir + "/no-globals.kab", str((*context)["filePath"].toString()));
    s.dialog.answer(3);   // No: nothing starts
    // Gives a wrongly started job the time to show itself; without this the zero below would prove
    // little.
    bench.unit.run(100);
    EXPECT_EQ(0u, bench.unit.count(KaUIEvent::LibraryJobQueued));

    // Unticking everything switches the start off; Enter then does nothing.
    s.tick(101, false);
    s.tick(200, false);
    EXPECT_EQ(0u, s.dialog.selectedItemFlags());
    EXPECT_FALSE(s.w<XGWidget>("doit")->isEnabled(false));
    s.dialog.widgetEvent(kXGNotifyKeyDown, s.tree, &data, nullptr);
    EXPECT_TRUE(s.dialog.boxes.empty());

    // A backup gone since the scan: the details clear, the rows go.
    fs::remove(dir + "/full.kab");
    // The name can still be chosen because the list dates from the scan. Only reading the file's
    // details shows that it is gone.
    s.choose("full.kab");
    EXPECT_EQ("", s.text("date"));
    EXPECT_FALSE(s.w<XGWidget>("tree")->isVisible(false));
    EXPECT_FALSE(s.w<XGWidget>("doit")->isVisible(false));

    // A chosen folder is scanned even when unchanged; the folder is kept.
    std::string path = dir;
    char* files[] = {path.data()};
    McDialog::FileDialogResult chosen{files, 1, path.data()};
    s.dialog.fileDialogCompleted(0, &chosen);
    // The removed full.kab has left the list, which shows that the folder was read again although
    // its path is the same.
    EXPECT_EQ(std::vector<std::string>{"no-globals.kab"}, s.listed());
    s.dialog.widgetsUnloaded();
    EXPECT_EQ(dir, str(bench.app.getPreference("BackupDir", JxVariant()).toString()));
}

TEST(RestoreDialog, TheSecondSetlistAloneShowsItsProgressOnItsOwnRow) {
    Bench bench;
    RestoreSession s(bench);
    ASSERT_TRUE(s.open());
    JxVariant started;
    started.makeDictionary();
    started["operation"] = int32_t(29);
    // Rows ticked before the start wait; the others are switched off.
    s.rows()->setItemEnabled(s.row(101), true, false);
    s.rows()->setItemChecked(s.row(101), false, false, false);
    s.rows()->setItemEnabled(s.row(102), true, false);
    s.rows()->setItemChecked(s.row(102), true, false, false);
    s.rows()->setItemChecked(s.row(200), false, false, false);
    s.rows()->setItemChecked(s.row(300), false, false, false);
    s.dialog.handleAppEvent(uiEvent(KaUIEvent::LibraryJobQueued, started));
    EXPECT_TRUE(s.dialog.busy());
    EXPECT_EQ(2, s.row(102)->iconFrame);
    EXPECT_FALSE(s.rows()->isItemEnabled(s.row(101)));
    EXPECT_FALSE(s.rows()->isItemEnabled(s.row(200)));
    EXPECT_FALSE(s.dialog.canEndWithCancel());
    EXPECT_FALSE(s.dialog.canEndWithOK());
    // Sends one task notification as the worker would. In the calls below status 0 starts a task,
    // 1 moves it on and 2 ends it. The result counts at the end: 2 means skipped and a negative
    // value means failed.
    auto progress = [&](int32_t status, const char* task, uint32_t count, uint32_t total, int32_t result = 0) {
        JxVariant p;
        p.makeDictionary();
        p["what"] = "EdLib_TaskProgress";
        p["task"] = task;
        p["status"] = status;
        p["progress"] = count;
        p["progress_total"] = total;
        p["result"] = result;
        s.dialog.handleAppEvent(uiEvent(KaUIEvent::LibrarianNotification, p));
    };
    progress(0, "Importing Global Settings...", 0, 100);
    // The dialog follows the task to its row even when that row was not chosen; only the animation
    // is held back.
    EXPECT_EQ(300, s.dialog.row());
    EXPECT_EQ(nullptr, s.row(300)->userData);   // a row not chosen stays still
    progress(2, "Importing Global Settings...", 100, 100, 2);
    progress(0, "Importing Impulses...", 0, 128);
    progress(2, "Importing Impulses...", 128, 128, 2);
    // Both setlists report under the same task name, so the order of the tasks is all that tells
    // them apart.
    progress(0, "put_setlist", 0, 128);
    // The worker reports the skipped first setlist as a task ending with 2,
    // so the second setlist's progress lands on its own row.
    progress(2, "put_setlist", 128, 128, 2);
    EXPECT_EQ(nullptr, s.row(101)->icon);
    progress(0, "put_setlist", 0, 128);
    EXPECT_EQ(102, s.dialog.row());
    EXPECT_NE(nullptr, s.row(102)->userData);
    progress(1, "put_setlist", 0, 0);   // an empty total shows 0
    EXPECT_EQ(0.0f, s.dialog.taskProgress());
    progress(1, "put_setlist", 64, 128);
    EXPECT_FLOAT_EQ(50.0f, s.dialog.taskProgress());
    // The setlists share one scale, half of it each: the skipped first one counts as its full 50,
    // and half of the second adds 25.
    EXPECT_FLOAT_EQ(75.0f, s.dialog.setlistsProgress());
    for (int i = 0; i < 3; ++i) s.dialog.widgetEvent(KaSpinnerTimer::kNotifyTick, s.dialog.timer(), nullptr, nullptr);
    EXPECT_EQ(6, s.dialog.spinnerFrame());
    // The active row shows the spinner's own frame, while row 100 above it has a different one.
    EXPECT_EQ(6, s.row(102)->iconFrame);
    EXPECT_EQ(65, s.row(100)->iconFrame);
    progress(2, "put_setlist", 128, 128, -5);
    // A failed task stops the animation and leaves frame 1 on its row and on row 100 too; a row
    // that succeeds shows frame 0.
    EXPECT_EQ(1, s.row(102)->iconFrame);
    EXPECT_EQ(nullptr, s.row(102)->userData);
    EXPECT_EQ(1, s.row(100)->iconFrame);
}

TEST(RestoreDialog, ABackupFromTheBackupDialogRestoresTheTickedPartsOnly) {
    std::string file;
    std::vector<simunit::LibrarianUnit::Setlist> setlists;
    std::vector<simunit::LibrarianUnit::ImpulseResponse> irs;
    // Declared outside the block below so that the backup file outlives the unit it was made from.
    testsupport::TempFolder keep{"kasmo-kab"};
    {
        Bench source;
        source.app.preferences()->set("BackupDir", JxVariant(keep.path().c_str()));
        Backup backup(&source.app, &source.unit.worker);
        XGWidget* tree = source.load("dlg_backup.xml");
        ASSERT_TRUE(backup.widgetsLoaded(tree));
        source.unit.ui([&] { backup.startBackup(); });
        source.unit.waitFinished(1);
        source.pump(backup);
        ASSERT_EQ(1u, backup.boxes.size());
        EXPECT_EQ(KaBackupDialogController::kMsgDone, backup.boxes[0].id);
        file = keep.path() + "/" + str(backup.fileName());
        // The source's contents are copied out while its bench still exists, to be compared with
        // the target after it is gone.
        setlists = source.unit.library.setlists();
        for (uint32_t i = 0; i < W::kSlots; ++i) irs.push_back(source.unit.library.impulseResponse(i));
        backup.widgetsUnloaded();
        delete tree;
    }
    ASSERT_TRUE(fs::exists(file));

    // A wiped unit: empty presets, empty slots.
    Bench target(0, false);
    // Both setlists are added before the connection is made, so the unit already has them when the
    // librarian meets it.
    target.unit.library.addSetlist("A", 8);
    target.unit.library.addSetlist("B", 8);
    ASSERT_EQ(0, target.unit.connect());
    target.unit.client.take();
    target.app.preferences()->set("BackupDir", JxVariant(keep.path().c_str()));
    RestoreSession s(target);
    ASSERT_TRUE(s.open());
    ASSERT_EQ(1u, s.listed().size());
    // The row's name comes from the backup file; the target's own second setlist is called "B".
    EXPECT_STREQ("SETLIST 2", s.row(102)->text);
    // Setlist 2 and the impulse responses only.
    s.tick(101, false);
    s.tick(300, false);
    // Everything starts out ticked, so this is 0x30003 less 0x1 for row 101 and 0x20000 for row
    // 300.
    EXPECT_EQ(0x10002u, s.dialog.selectedItemFlags());
    ASSERT_EQ(0, s.restore());
    const auto restored = target.unit.library.setlists();
    for (uint32_t p = 0; p < 8; ++p) {
        // The first setlist was not ticked and must still hold the empty presets it began with.
        EXPECT_EQ("New Preset", restored[0].presets[p].name) << p;
        EXPECT_EQ(setlists[1].presets[p].name, restored[1].presets[p].name) << p;
        EXPECT_EQ(setlists[1].presets[p].form, restored[1].presets[p].form) << p;
    }
    for (uint32_t i = 0; i < W::kSlots; ++i) {
        const auto ir = target.unit.library.impulseResponse(i);
        ASSERT_EQ(irs[i].filled, ir.filled) << i;
        // For an empty slot it is enough that it is empty; its name is not compared.
        if (ir.filled) { EXPECT_EQ(irs[i].name, ir.name) << i; }
    }
    // Done: the rows show their results and the OK ends the dialog.
    EXPECT_FALSE(s.dialog.busy());
    EXPECT_EQ(0, s.row(102)->iconFrame);
    EXPECT_NE(nullptr, s.row(102)->icon);   // its own row: the state icon, success
    EXPECT_EQ(nullptr, s.row(101)->icon);
    EXPECT_EQ(0, s.row(200)->iconFrame);
    ASSERT_EQ(1u, s.dialog.boxes.size());
    EXPECT_EQ(KaRestoreDialogController::kMsgDone, s.dialog.boxes[0].id);
    s.dialog.answer(0);
    EXPECT_EQ(std::vector<int32_t>{1}, s.dialog.ends);

    // Everything, then the first setlist is whole too.
    s.dialog.ends.clear();
    // The wrapper only records an end, so the same dialog can go on. Scanning again ticks every
    // row afresh, which the flags below confirm after the partial choice made before.
    s.dialog.scanBackupFolder();
    EXPECT_EQ(0x30003u, s.dialog.selectedItemFlags());
    ASSERT_EQ(0, s.restore());
    EXPECT_EQ(setlists[0].presets[3].name, target.unit.library.setlists()[0].presets[3].name);
    s.dialog.answer(0);

    // The unit leaves halfway: reported, and the dialog stays usable.
    s.dialog.ends.clear();
    target.unit.librarianEnd.faultAtRequest(250, simunit::RequestFault::Disconnect);
    EXPECT_LT(s.restore(), 0);
    // Shows that the restore really reached request 250 and failed through the disconnect, not for
    // some earlier reason.
    EXPECT_TRUE(target.unit.librarianEnd.faultStruck());
    EXPECT_FALSE(s.dialog.busy());
    ASSERT_EQ(1u, s.dialog.boxes.size());
    EXPECT_EQ(KaRestoreDialogController::kAskRetry, s.dialog.boxes[0].id);
    EXPECT_EQ(4, s.dialog.boxes[0].kind);
    // This answer only hands the dialog back to the user. It starts no restore by itself; the next
    // one begins with Enter and its question as before.
    s.dialog.answer(4);
    EXPECT_TRUE(s.dialog.ends.empty());
    EXPECT_TRUE(s.w<XGWidget>("canc")->isEnabled(false));
    EXPECT_TRUE(s.w<XGWidget>("doit")->isEnabled(false));
    EXPECT_TRUE(s.dialog.canEndWithCancel());
    // Given up, the restore ends as failed, never as done.
    EXPECT_LT(s.restore(), 0);
    ASSERT_EQ(1u, s.dialog.boxes.size());
    EXPECT_EQ(KaRestoreDialogController::kAskRetry, s.dialog.boxes[0].id);
    s.dialog.answer(1);
    EXPECT_EQ(std::vector<int32_t>{KaRestoreDialogController::kResultFailed}, s.dialog.ends);
}

}  // namespace

// Red is kept for errors: the step trees of both dialogs mark their selected
// and hovered rows in the highlight colour.
TEST(RestoreDialog, StepTreesUseTheHighlightNotRed) {
    Bench bench;
    for (const char* layout : {"dlg_restore.xml", "dlg_backup.xml"}) {
        // The layout is loaded without a dialog controller, so the colours checked are those the
        // loaded tree has by itself. With no session to clean up, the test deletes the tree at the
        // end of each round.
        XGWidget* root = bench.load(layout);
        ASSERT_NE(nullptr, root) << layout;
        auto* tree = dynamic_cast<XGTreeWidget*>(root->findChild(XGFourCC("tree"), true));
        ASSERT_NE(nullptr, tree) << layout;
        // Counts as red only when red is strong and both other parts are weak: (200, 60, 60) does,
        // while an orange such as (255, 120, 0) does not, because its green is over the limit.
        auto reddish = [](const XGColor& c) { return c.r > 180 && c.g < 80 && c.b < 80; };
        EXPECT_FALSE(reddish(tree->selectedBackgroundColor())) << layout;
        EXPECT_FALSE(reddish(tree->hiliteColor())) << layout;
        EXPECT_FALSE(reddish(tree->selectedTextColor())) << layout;
        delete root;
    }
}

}  // namespace KaRestoreDialogTest
