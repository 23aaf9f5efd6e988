// Widget-tree dialogs under the test's own Xvfb: runs, their refusals and
// results, the buttons and keys that end them, and the application's
// dismissal.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModalLoop.h"
#include "app/JxXGWidgetFactory.h"
#include "app/JxApp.h"
#include "app/JxXGDialog.h"
#include "app/JxXGDialogController.h"
#include "app/dialogs/McFileDialog.h"
#include "app/dialogs/McMessageBoxService.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "platform/window/testing/Screenshot.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"
#include "testsupport/Command.h"

#include <gtk/gtk.h>

namespace {

namespace pw = platform::window;
namespace pd = platform::dialogs;

// Widget ids are the four letters of the layout's id attribute, first letter in the highest byte:
// "okay" is 6F 6B 61 79.
constexpr uint32_t kOkay = 0x6F6B6179, kCanc = 0x63616E63, kName = 0x6E616D65;

// Makes the widget factory settable from the fixture, which needs one that reads layouts from its
// temporary folder.
class DialogApp : public JxApp {
public:
    void useFactory(JxXGWidgetFactory* factory) { setWidgetFactory(factory); }
};

// A controller whose decisions the tests can switch: allowOK answers whether OK may end the
// dialog, and accept whether the loaded widgets are taken.
class Controller : public JxXGDialogController {
public:
    using JxXGDialogController::JxXGDialogController;
    bool canEndWithOK() override { return allowOK; }
    bool widgetsLoaded(XGWidget* top) override {
        // Counted before the decision, so a refused layout shows up as one load. On refusal the
        // base class never sees the widgets.
        ++loads;
        return accept && JxXGDialogController::widgetsLoaded(top);
    }
    // Null without a loaded tree, so tests can ask at any time but must check the answer.
    XGWidget* widget(uint32_t id) const { return root_ ? root_->findChild(id, true) : nullptr; }
    bool allowOK = true;
    bool accept = true;
    int loads = 0;
};

class Completion : public JxXGDialogController::ICompletionDelegate {
public:
    // Keeps every result instead of the last one, so a completion reported twice fails the
    // comparison.
    void dialogCompleted(JxXGDialogController*, int32_t result) override { results.push_back(result); }
    std::vector<int32_t> results;
};

using apptest::whileRunning;

// Hands a key to the widget tree without the X server. The notification carries the address of a
// local, so the key has to be read before notify returns.
void press(XGWidget* w, int key) {
    uint32_t data = static_cast<uint32_t>(key);
    w->notify(kXGNotifyKeyDown, &data);
}

class XGDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here prevents the test body from running, but TearDown still runs, with main_
        // null.
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        // GLib keeps the first user folders it is asked for: the toolkit's
        // stay the process's, not folder_, which goes before the process.
        g_get_user_config_dir();
        g_get_user_data_dir();
        data_ = std::make_unique<testsupport::ScopedEnv>("XDG_DATA_HOME", folder_.path().c_str());
        config_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", folder_.path().c_str());
        // The stream is a temporary that closes at the end of this statement, so the layout is
        // complete on disk before anything loads it.
        std::ofstream(folder_.path() + "/dlg_test.xml")
            << "<xg><panel_widget id=\"dtst\" width=\"320\" height=\"160\"><bg_color>ff272a30</bg_color>"
               "<text_edit_widget id=\"name\" left=\"16\" top=\"16\" width=\"200\" height=\"22\">"
               "<bg_color>ff1d1f23</bg_color><border_color>ff3d424b</border_color>"
               "<text><label>Preset name</label><font name=\"DejaVu Sans\" size=\"12\"/><text_color>ffe8e8ea</text_color></text>"
               "</text_edit_widget>"
               "<pushbutton_widget id=\"okay\" left=\"120\" top=\"120\" width=\"88\" height=\"24\"><bg_color>ff343841</bg_color>"
               "<text><label>OK</label><font name=\"DejaVu Sans\" size=\"12\"/><align horz=\"center\" vert=\"middle\"/>"
               "<text_color>ffe8e8ea</text_color></text><corner_radius>4</corner_radius></pushbutton_widget>"
               "<pushbutton_widget id=\"canc\" left=\"216\" top=\"120\" width=\"88\" height=\"24\"><bg_color>ff343841</bg_color>"
               "<text><label>Cancel</label><font name=\"DejaVu Sans\" size=\"12\"/><align horz=\"center\" vert=\"middle\"/>"
               "<text_color>ffe8e8ea</text_color></text><corner_radius>4</corner_radius></pushbutton_widget>"
               "</panel_widget></xg>";
        // The main window comes before the application, because the launch record carries its
        // handle. It is also the owner that dialogs disable while they are open.
        pw::WindowDesc desc;
        desc.title = "main";
        desc.clientWidth = 600;
        desc.clientHeight = 400;
        main_ = pw::createWindow(desc);
        pw::showWindow(main_, true);
        KaLaunchRecord record;
        record.mainWindow = main_;
        record.resourcesFolder = JxString(folder_.path().c_str());
        ASSERT_TRUE(app_.init(record));
        factory_ = std::make_unique<JxStockWidgetFactory>(JxString(folder_.path().c_str()));
        app_.useFactory(factory_.get());
    }
    void TearDown() override {
        if (!main_) return;
        // The application exits while its main window still exists. The last call then handles the
        // events left by the window's destruction.
        app_.exit();
        pw::destroyWindow(main_);
        pw::processPending();
    }
    std::unique_ptr<Controller> controller(uint32_t flags, const char* layout = "dlg_test.xml") {
        return std::make_unique<Controller>(&app_, JxString("Test"), JxString(layout), flags);
    }

    // Declared first and so destroyed last: the environment variables are restored and the
    // application is gone before the folder is removed.
    testsupport::TempFolder folder_{"xgdialog"};
    // The application's preferences, in folder_ (set once the toolkit started).
    std::unique_ptr<testsupport::ScopedEnv> data_, config_;
    pw::WindowHandle main_ = nullptr;
    DialogApp app_;
    std::unique_ptr<JxStockWidgetFactory> factory_;
};

TEST_F(XGDialogTest, ButtonsAndKeysEndTheDialogAsTheirFlagsAllow) {
    // A result of 0 in the table means that the dialog must stay open. Flag 1 stops Return from
    // ending it but leaves Escape working, and flag 2 stops Escape. With allowOK false, neither a
    // click on OK nor Return gets through.
    enum Action { ClickOkay, ClickCancel, Return, ReturnInField, Escape };
    const struct { uint32_t flags; Action action; bool allowOK; int32_t result; } cases[] = {
        {0, ClickOkay, true, 1},  {0, ClickCancel, true, 2}, {0, Return, true, 1},
        {1, Return, true, 0},     {1, Escape, true, 2},      {2, Escape, true, 0},
        {0, ReturnInField, true, 0}, {0, ClickOkay, false, 0}, {0, Return, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.flags << " action " << c.action << " ok " << c.allowOK);
        auto dialog = controller(c.flags);
        dialog->allowOK = c.allowOK;
        Completion done;
        ASSERT_TRUE(dialog->show(&done));
        EXPECT_EQ(app_.currentDialogController(), dialog.get());
        // The owner is disabled for a modeless show as well, so each way of closing has to enable
        // it again.
        EXPECT_FALSE(pd::isOwnerEnabled(main_));
        XGWidget* okay = dialog->widget(kOkay);
        XGWidget* field = dialog->widget(kName);
        ASSERT_TRUE(okay && field);
        switch (c.action) {
        case ClickOkay: okay->notify(kXGNotifyClicked, nullptr); break;
        case ClickCancel: dialog->widget(kCanc)->notify(kXGNotifyClicked, nullptr); break;
        case Return: press(okay, kXGKeyReturn); break;
        case ReturnInField:
            // With the focus in the text field, Return belongs to the field and does not act as
            // OK, even with flags 0. The same key sent to the button does end the dialog.
            field->setFocus(true, false);
            ASSERT_TRUE(field->isRootFocus());
            press(field, kXGKeyReturn);
            break;
        case Escape: press(field, kXGKeyEscape); break;
        }
        // Ending is queued and not done inside the notification, so the events must be worked off
        // before the result is checked.
        ASSERT_TRUE(pw::testing::settle());
        if (c.result == 0) {
            EXPECT_TRUE(done.results.empty());
            EXPECT_NE(dialog->dialog(), nullptr);
            dialog->allowOK = true;
            // The dialog that stayed open is ended by hand, since the application would refuse the
            // next row's dialog while this one is current. It also shows that the earlier action
            // left the dialog usable.
            dialog->endDialog(2);
            ASSERT_TRUE(pw::testing::settle());
            EXPECT_EQ(done.results, std::vector<int32_t>{2});
        } else {
            EXPECT_EQ(done.results, std::vector<int32_t>{c.result});
        }
        EXPECT_EQ(dialog->dialog(), nullptr);
        EXPECT_EQ(app_.currentDialogController(), nullptr);
        EXPECT_TRUE(pd::isOwnerEnabled(main_));
    }
}

TEST_F(XGDialogTest, AModalRunReportsItsResultAndRefusesASecondDialog) {
    auto dialog = controller(0);
    auto other = controller(0);
    bool secondRefused = false, secondModalRefused = false, sized = false, keptScreenshot = false;
    // The lambda is set up first and runs inside the modal loop, because runModal does not return
    // until the dialog ends. It has to call endDialog, or the test would hang.
    whileRunning([&] {
        secondRefused = !other->show(nullptr);
        int32_t r = 5;
        // The start value 5 shows that a refused run returns false and leaves the caller's result
        // untouched.
        secondModalRefused = !other->runModal(&r) && r == 5;
        // The window takes the layout's size.
        int w = 0, h = 0;
        pw::getClientSize(dialog->dialog()->windowHandle(), &w, &h);
        sized = w == 320 && h == 160;
        // Settling first lets the window finish drawing before the picture is taken.
        keptScreenshot = pw::testing::settle() && keepScreenshot(dialog->dialog()->windowHandle(), "layout_dialog");
        dialog->endDialog(7);
    });
    int32_t result = 0;
    // The return value says that the dialog ran; how it ended is in the result, here the 7 given
    // to endDialog.
    EXPECT_TRUE(dialog->runModal(&result));
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(secondRefused);
    EXPECT_TRUE(secondModalRefused);
    EXPECT_TRUE(sized);
    EXPECT_TRUE(keptScreenshot);
    EXPECT_EQ(app_.currentDialogController(), nullptr);
    EXPECT_EQ(dialog->dialog(), nullptr);
}

TEST_F(XGDialogTest, TheApplicationsDismissalWinsOverOKAndIsForgottenByTheNextRun) {
    auto dialog = controller(0);
    whileRunning([&] {
        dialog->endDialog(1);   // the user's OK, queued
        // Called while the OK is still pending. The run must report -1199 and not 1, so a
        // dismissal cannot be mistaken for the user's consent.
        app_.cancelModalDialog();
    });
    int32_t result = 0;
    EXPECT_TRUE(dialog->runModal(&result));
    EXPECT_EQ(result, -1199);
    EXPECT_EQ(app_.currentDialogController(), nullptr);
    // A later run of the same controller reports its own result.
    whileRunning([&] { dialog->endDialog(1); });
    EXPECT_TRUE(dialog->runModal(&result));
    EXPECT_EQ(result, 1);

    // Modeless: the completion reports the dismissal.
    Completion done;
    ASSERT_TRUE(dialog->show(&done));
    app_.cancelModalDialog();
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_EQ(done.results, std::vector<int32_t>{-1199});
    EXPECT_EQ(dialog->dialog(), nullptr);
}

TEST_F(XGDialogTest, ALayoutThatDoesNotLoadOrIsRefusedEndsWithDismissed) {
    auto missing = controller(0, "no_such_layout.xml");
    int32_t result = 0;
    // True even though no dialog could be built: the failure is reported through the result, so
    // callers must look at both values.
    EXPECT_TRUE(missing->runModal(&result));
    EXPECT_EQ(result, -1199);
    EXPECT_EQ(app_.currentDialogController(), nullptr);

    auto refused = controller(0);
    refused->accept = false;
    EXPECT_TRUE(refused->runModal(&result));
    EXPECT_EQ(result, -1199);
    EXPECT_EQ(refused->loads, 1);

    // Modeless: show answers true and the completion reports -1199 once.
    Completion done;
    // The completion is checked without settling, so it has already been called when show returns.
    // A caller must be ready for that before it calls show.
    EXPECT_TRUE(refused->show(&done));
    EXPECT_EQ(done.results, std::vector<int32_t>{-1199});
    EXPECT_EQ(refused->dialog(), nullptr);
    EXPECT_EQ(app_.currentDialogController(), nullptr);
    EXPECT_TRUE(pd::isOwnerEnabled(main_));
}

TEST_F(XGDialogTest, RealKeysThroughTheServerReachTheTree) {
    // In the last row flag 1 keeps Return from acting as OK, yet Return still presses the button
    // that has the focus, so Cancel answers with 2.
    const struct { uint32_t flags; const char* key; int32_t result; } cases[] = {
        {0, "Escape", 2}, {0, "Return", 1}, {1, "Escape", 2},
        // The focus ring on Cancel (Shift+Tab enters the order at its end).
        {0, "shift+Tab Return", 2}, {1, "shift+Tab Return", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto dialog = controller(c.flags);
        Completion done;
        ASSERT_TRUE(dialog->show(&done));
        auto* client = static_cast<GtkWidget*>(pw::clientWidget(dialog->dialog()->windowHandle()));
        GtkWidget* top = gtk_widget_get_toplevel(client);
        ASSERT_TRUE(pw::testing::settle());
        // The dialog takes the X focus itself when shown and settle has read
        // the server's focus-in: the keys go to it as a person's would, with
        // no second client setting the focus on a window id of ours.
        ASSERT_TRUE(gtk_window_is_active(GTK_WINDOW(top)));
        // Named, not inherited: another test may have changed DISPLAY since.
        const std::string display = gdk_display_get_name(gdk_display_get_default());
        // Error output is merged into the captured text, so a failing xdotool explains itself in
        // the assertion below.
        const auto r = testsupport::runCommand("DISPLAY=" + testsupport::shellQuote(display) + " xdotool key " +
                                               c.key + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        // xdotool only hands the keys to the server; the dialog acts on them when its events are
        // processed here.
        ASSERT_TRUE(pw::testing::settle());
        EXPECT_EQ(done.results, std::vector<int32_t>{c.result});
    }
}

TEST_F(XGDialogTest, CancellingAlsoClosesTheWindowsBoxAndFileDialogUnreported) {
    class Files : public McDialog::IFileDlgCompletionDelegate {
    public:
        void fileDialogCompleted(int32_t, bool, const McDialog::FileDialogResult*) override { ++reports; }
        std::atomic<int> reports{0};
    } files;
    McDialog::FileDialogRequest request;
    request.owner = main_;
    request.initialFolder = folder_.path();
    ASSERT_NE(McDialog::showFileDialog(request, 3, &files), 0u);
    // The file dialog may not be open yet when its request returns, so the test waits for it.
    // Cancelling too early would not show that an open one is closed.
    pw::testing::waitUntil([&] { return McDialog::isFileDialogOpen(main_); });
    app_.askQuestion(4, 2, "Keep the changes?", nullptr, "");
    EXPECT_TRUE(McDialog::isMessageBoxOpen(main_));
    // One call has to close both, and the two checks after it run without processing events, so
    // both must count as closed on return.
    app_.cancelModalDialog();
    EXPECT_FALSE(McDialog::isFileDialogOpen(main_));
    EXPECT_FALSE(McDialog::isMessageBoxOpen(main_));
    // Gives a late report the chance to arrive before the count is compared with 0.
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_EQ(files.reports.load(), 0);
    EXPECT_TRUE(pd::isOwnerEnabled(main_));
}

TEST_F(XGDialogTest, AControllerDeletedWithItsDialogOpenTakesItAlong) {
    auto dialog = controller(0);
    Completion done;
    ASSERT_TRUE(dialog->show(&done));
    XGWidget* okay = dialog->widget(kOkay);
    ASSERT_NE(okay, nullptr);
    // The controller goes while its dialog is still on screen. It has to release the application's
    // current-dialog slot and enable the owner, or no later dialog could run and the main window
    // would stay blocked.
    dialog.reset();
    pw::processPending();
    EXPECT_EQ(app_.currentDialogController(), nullptr);
    EXPECT_TRUE(pd::isOwnerEnabled(main_));
    // Deletion is not an ending: the delegate hears nothing, so code that waits for a completion
    // must not count on one here.
    EXPECT_TRUE(done.results.empty());
    // The application can run the next dialog.
    auto next = controller(0);
    whileRunning([&] { next->endDialog(1); });
    int32_t result = 0;
    EXPECT_TRUE(next->runModal(&result));
    EXPECT_EQ(result, 1);
}

}  // namespace
