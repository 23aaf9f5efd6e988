// File dialogs under the test's own Xvfb: the worker hands the chooser to
// the UI thread, which keeps running; answers come on the worker.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs/McFileDialog.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"

// Last: X11's macros clash with names above.
#include <gdk/gdkx.h>

namespace {

namespace pw = platform::window;

// Drives the GTK file chooser through McDialog as a user would and checks what comes back. Each
// test opens a chooser for the fixture's owner window, waits until its widget exists and the UI
// has settled, then answers it with GTK calls or with real keys sent by xdotool. The answer lands
// in the recorder on another thread, so tests poll its locked count before they read the other
// fields. That order matters: paths, folder and success flag are read without the lock once the
// count has moved.
class FileRecorder : public McDialog::IFileDlgCompletionDelegate {
public:
    // The lock is held over the whole update, so a reader that sees the new id through count()
    // also sees the flag, files and folder that belong to it. The result is read even when success
    // is false, so a cancelled dialog must still pass one, with a count of zero.
    void fileDialogCompleted(int32_t id, bool success, const McDialog::FileDialogResult* result) override {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(id);
        oks.push_back(success);
        // Files and folder describe the latest answer alone, while ids and flags pile up over the
        // test. A cancel after an accept therefore leaves the list empty.
        files.clear();
        for (uint32_t i = 0; i < result->count; ++i) files.push_back(result->files[i]);
        dir = result->dir;
        onWorker = std::this_thread::get_id() != ui;
    }
    // Taking the lock here is what lets a waiting test read the other fields afterwards without
    // one.
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids.size();
    }
    std::mutex mutex;
    std::vector<int32_t> ids;
    std::vector<bool> oks;
    std::vector<std::string> files;
    std::string dir;
    bool onWorker = false;
    // Set when the fixture is built, which happens on the thread that runs the test; onWorker is
    // measured against it.
    std::thread::id ui = std::this_thread::get_id();
};

class FileDialogGtkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion here keeps the test body from running, but TearDown still
        // runs, hence its check for a null owner.
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        pw::WindowDesc desc;
        desc.title = "owner";
        owner_ = pw::createWindow(desc);
        ASSERT_NE(owner_, nullptr);
        pw::showWindow(owner_, true);
        // Three files that match the preset filter. The multiple choice test counts on exactly
        // these in the folder and on their alphabetical order.
        for (const char* name : {"a.cvx", "b.cvx", "c.cvx"}) std::ofstream(folder_.path() + "/" + name) << "x";
    }
    void TearDown() override {
        if (owner_) {
            // The dialog goes before its owner, and while the recorder is still alive, since
            // members are destroyed only after TearDown. Closing this way reports nothing.
            McDialog::closeFileDialog(owner_, nullptr);
            pw::destroyWindow(owner_);
        }
    }
    // Once the worker's request has reached the UI thread and the chooser is up.
    GtkFileChooser* waitForChooser() {
        // The window pointer is captured in the polling condition itself. If it is still null
        // afterwards, the cast passes null through and the caller's assertion ends the test.
        void* win = nullptr;
        pw::testing::waitUntil([&] { return (win = McDialog::fileDialogWindow(owner_)) != nullptr; });
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_TRUE(pw::testing::settle());
        return GTK_FILE_CHOOSER(win);
    }
    // The base request that tests adjust. The filter text is pairs of label and pattern split by
    // bars, closed by a double bar: "All files" goes with "*".
    McDialog::FileDialogRequest request(int32_t mode) {
        McDialog::FileDialogRequest r;
        r.owner = owner_;
        r.mode = mode;
        r.title = "Import Preset File(s)";
        r.initialFolder = folder_.path();
        r.filter = "Presets (*.cvx)|*.cvx|All files|*||";
        return r;
    }

    pw::WindowHandle owner_ = nullptr;
    testsupport::TempFolder folder_{"filedlg"};
    FileRecorder rec_;
};

TEST_F(FileDialogGtkTest, ATypedSaveNameGetsTheDefaultExtension) {
    // The working folder is noted before the dialog opens and compared at the end, since it
    // belongs to the whole process and a change would be felt by every thread.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    McDialog::FileDialogRequest r = request(1);
    r.fileName = "My Preset";
    r.defaultExtension = "cvx";
    ASSERT_NE(McDialog::showFileDialog(r, 5, &rec_), 0u);
    GtkFileChooser* fc = waitForChooser();
    ASSERT_NE(fc, nullptr);
    gtk_file_chooser_set_current_folder(fc, folder_.path().c_str());
    // Replaces the suggested "My Preset", so the answer shows that the name typed in the chooser
    // wins over the one requested.
    gtk_file_chooser_set_current_name(fc, "Typed Name");
    // GTK loads the folder in the background, so the chooser may return null or an older path for
    // a while. The name is still without extension here: "Typed Name" becomes "Typed Name.cvx"
    // only in the reported answer, which places that step after the accept.
    pw::testing::waitUntil([&] {
        gchar* name = gtk_file_chooser_get_filename(fc);
        const bool ready = name && std::string(name) == folder_.path() + "/Typed Name";
        // GTK hands over a fresh string on each poll; g_free accepts null.
        g_free(name);
        return ready;
    });
    gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_ACCEPT);
    pw::testing::waitUntil([&] { return rec_.count() == 1; });
    EXPECT_EQ(rec_.files, (std::vector<std::string>{folder_.path() + "/Typed Name.cvx"}));
    EXPECT_EQ(rec_.dir, folder_.path());
    EXPECT_TRUE(rec_.oks[0]);
    EXPECT_TRUE(rec_.onWorker);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(before), std::string(after));   // the process's folder is left alone
}

TEST_F(FileDialogGtkTest, CancelReportsFailureAndTheProgramsCloseReportsNothing) {
    ASSERT_NE(McDialog::showFileDialog(request(0), 1, &rec_), 0u);
    GtkFileChooser* fc = waitForChooser();
    ASSERT_NE(fc, nullptr);
    // A cancel by the user is an answer: it is reported once, with a false flag and no files.
    gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_CANCEL);
    pw::testing::waitUntil([&] { return rec_.count() == 1; });
    EXPECT_FALSE(rec_.oks[0]);
    EXPECT_TRUE(rec_.files.empty());

    ASSERT_NE(McDialog::showFileDialog(request(2), 2, &rec_), 0u);
    ASSERT_NE(waitForChooser(), nullptr);
    bool called = false;
    McDialog::closeFileDialog(owner_, [&] { called = true; });
    // Read straight after the call, so the callback must have run before closeFileDialog returns.
    EXPECT_TRUE(called);
    EXPECT_FALSE(McDialog::isFileDialogOpen(owner_));
    // Gives a stray report the chance to arrive before the count is checked. It stays at 1, the
    // cancel from the first half.
    pw::processPending();
    EXPECT_EQ(rec_.count(), 1u);   // closed by the program: no report
}

TEST_F(FileDialogGtkTest, ThreeChosenFilesArriveAsFullPathsInTheChoosersOrder) {
    McDialog::FileDialogRequest r = request(0);
    r.allowMultiple = true;
    ASSERT_NE(McDialog::showFileDialog(r, 9, &rec_), 0u);
    GtkFileChooser* fc = waitForChooser();
    ASSERT_NE(fc, nullptr);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(fc));
    gtk_file_chooser_set_current_folder(fc, folder_.path().c_str());
    // Reading the folder is UI work under way: keys for its files must wait.
    EXPECT_NE(pw::testing::uiBusy().find(" chooser"), std::string::npos);
    // Counts the selection. GTK gives both the list and its strings to the caller, so both are
    // freed.
    const auto chosen = [&] {
        GSList* names = gtk_file_chooser_get_filenames(fc);
        const guint n = g_slist_length(names);
        g_slist_free_full(names, g_free);
        return n;
    };
    // Once the list shows the folder's files.
    ASSERT_TRUE(pw::testing::settle());
    // X refuses keyboard focus for a window that is not viewable, and the X id below needs a
    // realized window.
    ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(fc)));
    // The user picks them all with the keyboard in the file list.
    const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(fc)));
    // With --sync, xdotool waits for the focus to change before it sends the key, so ctrl+a cannot
    // go to the owner window.
    const auto typed = testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) + " key ctrl+a");
    ASSERT_EQ(typed.status, 0) << typed.output;
    ASSERT_TRUE(pw::testing::settle());
    // Checked before accepting, so a selection that went wrong shows up here and not as a wrong
    // list of paths later.
    EXPECT_EQ(chosen(), 3u);
    gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_ACCEPT);
    pw::testing::waitUntil([&] { return rec_.count() == 1; });
    EXPECT_TRUE(rec_.oks[0]);
    EXPECT_EQ(rec_.files, (std::vector<std::string>{folder_.path() + "/a.cvx", folder_.path() + "/b.cvx",
                                                    folder_.path() + "/c.cvx"}));
    EXPECT_EQ(rec_.dir, folder_.path());
}

// A path typed whole names a file of another folder than the one shown: the
// folder the next dialog opens in is the file's.
TEST_F(FileDialogGtkTest, ATypedPathGivesTheFolderOfItsFile) {
    // The folder lies inside the one the chooser shows, so the two paths differ and the reported
    // folder can be told from the displayed one.
    const std::string other = folder_.path() + "/other";
    ASSERT_TRUE(std::filesystem::create_directory(other));
    std::ofstream(other + "/d.cvx") << "x";
    ASSERT_NE(McDialog::showFileDialog(request(0), 4, &rec_), 0u);
    GtkFileChooser* fc = waitForChooser();
    ASSERT_NE(fc, nullptr);
    ASSERT_TRUE(pw::testing::settle());
    const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(fc)));
    // Ctrl+L opens GTK's location entry, and the path is then typed with 5 ms between keys.
    const auto typed = testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) +
                                               " key ctrl+l type --delay 5 '" + other + "/d.cvx'");
    ASSERT_EQ(typed.status, 0) << typed.output;
    ASSERT_TRUE(pw::testing::settle());
    // Return is a separate command, sent after the UI has settled, so the entry has taken in the
    // whole path before it is accepted.
    ASSERT_EQ(testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) + " key Return").status, 0);
    pw::testing::waitUntil([&] { return rec_.count() == 1; });
    ASSERT_EQ(rec_.count(), 1u);
    EXPECT_TRUE(rec_.oks[0]);
    EXPECT_EQ(rec_.files, (std::vector<std::string>{other + "/d.cvx"}));
    EXPECT_EQ(rec_.dir, other);
}

// The visible message box over a chooser, or null.
GtkWidget* shownMessageBox() {
    GtkWidget* found = nullptr;
    // The caller owns this list but not the windows in it, so only the list is freed and the
    // returned widget is borrowed.
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next)
        if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) found = GTK_WIDGET(t->data);
    g_list_free(tops);
    return found;
}

// A typed name of nothing, or of a folder, is not an answer: the chooser
// waits for another choice (having said why, or opened the folder), so nobody
// asks about a file that is not there.
TEST_F(FileDialogGtkTest, AnOpenChooserRefusesAMissingFileOrAFolderAndWaits) {
    // The folder's name ends in .cvx, so it matches the preset pattern just as a file would and
    // only its kind can rule it out.
    std::filesystem::create_directory(folder_.path() + "/sub.cvx");
    struct Case {
        std::string typed, says;  // says "": GTK opens the folder itself
    };
    const Case cases[] = {
        {folder_.path() + "/missing.cvx", "there is no such file"},
        {folder_.path() + "/sub.cvx", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each round ends in one reported cancel, so the count starts at 0 for the missing file
        // and at 1 for the folder.
        const size_t before = rec_.count();
        ASSERT_NE(McDialog::showFileDialog(request(0), 3, &rec_), 0u);
        GtkFileChooser* fc = waitForChooser();
        ASSERT_NE(fc, nullptr);
        const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(fc)));
        const auto typed = testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) +
                                                   " key ctrl+l type --delay 5 " + testsupport::shellQuote(c.typed));
        ASSERT_EQ(typed.status, 0) << typed.output;
        ASSERT_TRUE(pw::testing::settle());
        // The accept as Return gives it: GTK checks the typed name, then answers.
        gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(pw::testing::settle());
        // The settle above gives a wrong answer time to arrive; waiting for a count would not
        // work, as none is expected.
        EXPECT_EQ(rec_.count(), before) << "the chooser answered with a path that is not a file";
        if (!c.says.empty()) {
            GtkWidget* box = shownMessageBox();
            ASSERT_NE(box, nullptr) << "nothing told why";
            gchar* text = nullptr;
            // Reading the property yields a copy that the test must free.
            g_object_get(box, "text", &text, nullptr);
            EXPECT_NE(std::string(text ? text : "").find(c.says), std::string::npos) << (text ? text : "");
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            ASSERT_TRUE(pw::testing::settle());
        }
        // Holds for both cases: the missing file's box has been dismissed, and the folder never
        // raised one.
        EXPECT_EQ(shownMessageBox(), nullptr);
        ASSERT_TRUE(McDialog::isFileDialogOpen(owner_));
        // Ends the round with a real answer, which also shows that the chooser still works after
        // its refusal.
        gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_CANCEL);
        pw::testing::waitUntil([&] { return rec_.count() == before + 1; });
        EXPECT_FALSE(rec_.oks.back());
    }
}

}  // namespace
