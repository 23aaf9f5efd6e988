// The native dialog object and its window under the test's own Xvfb: the
// event queue, runs and their refusals, timers and centring.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>
#include <vector>

#include "app/dialogs/JxDialog.h"
#include "app/dialogs/JxDlgImplWin32.h"
#include "platform/clock/Clock.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"

// gdkx.h's X11 macros would break the test files batched after this one.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

namespace pw = platform::window;
namespace pd = platform::dialogs;

// Templates are looked up by these numbers. The empty one serves tests that need only a window,
// and the 4000 by 4000 unit one is meant to exceed the screen.
constexpr uint16_t kEmpty = 7001, kHuge = 7002;
const pd::DialogTemplate kEmptyTemplate{pd::kStylePopup | pd::kStyleCaption, 0, 0, 120, 60, "Sans", 8, nullptr, 0};
const pd::DialogTemplate kHugeTemplate{pd::kStylePopup | pd::kStyleCaption, 0, 0, 4000, 4000, "Sans", 8, nullptr, 0};

constexpr uint16_t kInit = 7003;
const pd::ControlTemplate kInitControls[] = {
    {"Static", 1, pd::kStyleVisible, 4, 4, 40, 10, "Level"},
    {"Edit", 2, pd::kStyleVisible | pd::kStyleTabStop, 4, 16, 60, 12, ""},
    {"ComboBox", 3, pd::kStyleVisible | pd::kStyleTabStop | 3, 4, 32, 60, 40, ""},
};
// The third record names control 2, an edit field, which stops the filling. The list therefore
// ends up with "Low" and "High", and the last record is not reached although it names the list
// again.
const pd::DialogInitString kInitStrings[] = {{3, "Low"}, {3, "High"}, {2, "not a list"}, {3, "never"}};
const pd::DialogTemplate kInitTemplate{pd::kStylePopup, 0, 0, 100, 60, "Sans", 8, kInitControls, 3, kInitStrings, 4};

constexpr uint16_t kButtons = 7004;
constexpr uint32_t kTab = pd::kStyleVisible | pd::kStyleTabStop;
// The order here is the Tab order: edit field, OK, Cancel. Going backwards from the edit field
// wraps round to Cancel, which the key test relies on.
const pd::ControlTemplate kButtonControls[] = {
    {"Edit", 3, kTab, 4, 4, 60, 12, ""},
    {"Button", 1, kTab | 1, 4, 40, 40, 14, "OK"},   // the default push button
    {"Button", 2, kTab, 50, 40, 40, 14, "Cancel"},
};
const pd::DialogTemplate kButtonsTemplate{pd::kStylePopup | pd::kStyleCaption, 0, 0, 100, 60, "Sans", 8,
                                          kButtonControls, 3};

struct Event {
    int32_t code, a;
};

// A dialog whose virtual hooks record what happens and call functions set by the test. The test
// can thus act from inside initialisation or from inside an event, where the dialog's own code is
// still on the stack.
class Probe : public JxDialog {
public:
    Probe(pw::WindowHandle owner, uint16_t id = kEmpty) : JxDialog(nullptr, id, owner, 0) {}
    // The base class initialises first, so init sees a prepared dialog. The return value is what
    // lets or refuses the run, and accept may still be changed by init itself.
    bool onInitDialog() override {
        JxDialog::onInitDialog();
        if (init) init(this);
        return accept;
    }
    void onEvent(int32_t code, int32_t a, int32_t, int32_t, int32_t, int32_t) override {
        // Recorded before the handler runs, so a handler that dispatches again or deletes the
        // dialog already finds its own event in the list. Nothing touches the object after the
        // handler returns, because it may be gone by then.
        events.push_back({code, a});
        if (handler) handler(this, code);
    }
    void onTimer(uint32_t) override { ++ticks; }
    bool canEndWithCancel() override { return !refuseCancel; }
    bool accept = true;
    bool refuseCancel = false;
    std::function<void(Probe*)> init;
    std::function<void(Probe*, int32_t)> handler;
    std::vector<Event> events;
    int ticks = 0;
};

// Collects the results in order, so a second completion for the same run would show as an extra
// element.
class Done : public JxDialog::IDialogCompletionDelegate {
public:
    void dialogFinished(JxDialog* dialog, int32_t result, void*) override {
        results.push_back(result);
        // Read before the optional delete, since the dialog cannot be asked afterwards. True means
        // the window was already destroyed when the completion ran.
        windowGoneFirst = dialog->windowHandle() == nullptr;
        if (deleteIt) delete dialog;
    }
    std::vector<int32_t> results;
    bool windowGoneFirst = false;
    bool deleteIt = false;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        // Registered again for each test, with the same numbers and the same static templates.
        registerDialogTemplate(nullptr, kEmpty, &kEmptyTemplate);
        registerDialogTemplate(nullptr, kHuge, &kHugeTemplate);
        registerDialogTemplate(nullptr, kInit, &kInitTemplate);
        registerDialogTemplate(nullptr, kButtons, &kButtonsTemplate);
        pw::WindowDesc desc;
        desc.title = "owner";
        desc.clientWidth = 500;
        desc.clientHeight = 400;
        owner_ = pw::createWindow(desc);
        pw::showWindow(owner_, true);
        pw::processPending();
    }
    void TearDown() override {
        // TearDown also runs when SetUp skipped, and then there is no owner window to destroy.
        if (owner_) pw::destroyWindow(owner_);
        pw::processPending();
    }
    pw::WindowHandle owner_ = nullptr;
};

TEST_F(DialogTest, QueueKeeps1023EventsInOrderAndDropsThe1024th) {
    Probe dialog(owner_);
    // Posting from initialisation puts the 1024 events in the queue before the loop can dispatch
    // one, so the queue really fills up. The last one, with value 1023, is the one dropped.
    dialog.init = [](Probe* p) {
        for (int32_t i = 0; i < 1024; ++i) p->postEvent(5, i);
    };
    ASSERT_EQ(dialog.createModeless(false, nullptr, nullptr), 0);
    pw::testing::waitUntil([&] { return dialog.events.size() >= 1023; });
    // The wait already ends at 1023 events. One more pass over the pending work gives a wrongly
    // kept 1024th event the chance to arrive before the exact count is checked.
    pw::processPending();
    ASSERT_EQ(dialog.events.size(), 1023u);
    for (int32_t i = 0; i < 1023; ++i) ASSERT_EQ(dialog.events[i].a, i);
    // Room again once they are handled; the ring wraps.
    for (int32_t i = 0; i < 10; ++i) dialog.postEvent(6, i);
    // 1023 handled earlier plus these 10 make 1033, and the last of them carries the value 9.
    pw::testing::waitUntil([&] { return dialog.events.size() == 1033; });
    EXPECT_EQ(dialog.events.back().a, 9);
    dialog.endDialog(0);
}

TEST_F(DialogTest, AHandlerThatEndsOrDeletesItsDialogStopsTheDispatch) {
    {
        Probe dialog(owner_);
        Done done;
        dialog.handler = [](Probe* p, int32_t code) {
            if (code == 2) p->endDialog(7);
        };
        ASSERT_EQ(dialog.createModeless(false, &done, nullptr), 0);
        // Five events wait when the dispatch starts. Codes 1 and 2 are handled, 2 ends the dialog
        // with result 7, and codes 3 to 5 must not arrive, which leaves two recorded events.
        for (int32_t code = 1; code <= 5; ++code) dialog.postEvent(code);
        pw::testing::waitUntil([&] { return !done.results.empty(); });
        pw::processPending();
        ASSERT_EQ(dialog.events.size(), 2u);
        EXPECT_EQ(done.results, std::vector<int32_t>{7});
        EXPECT_TRUE(done.windowGoneFirst);
        // Posts after the window has gone do nothing.
        dialog.postEvent(9);
        pw::processPending();
        EXPECT_EQ(dialog.events.size(), 2u);
    }
    // The completion deletes the dialog object from inside its own handler.
    auto* dialog = new Probe(owner_);
    Done done;
    done.deleteIt = true;
    // Kept outside the dialog, because the dialog and its own event list are deleted during the
    // first event.
    int seen = 0;
    dialog->handler = [&seen](Probe* p, int32_t) {
        if (++seen == 1) p->endDialog(3);
    };
    ASSERT_EQ(dialog->createModeless(false, &done, nullptr), 0);
    // Only the first of the four events may be seen; handling a second one would mean that the
    // dispatch went on with a deleted object.
    for (int32_t code = 1; code <= 4; ++code) dialog->postEvent(code);
    pw::testing::waitUntil([&] { return !done.results.empty(); });
    pw::processPending();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(done.results, std::vector<int32_t>{3});
}

// A handler that runs a nested loop (a message box) handles the rest of the
// queue there, then deletes its dialog: the outer dispatch must stop too.
// Needs no window: the dispatch is driven directly.
TEST(DialogEvents, ANestedDispatchThenADeleteStopsTheOuterDispatch) {
    // Holds a copy of the recorded codes, as the dialog that recorded them is deleted inside the
    // handler.
    std::vector<int32_t> seen;
    auto* dialog = new Probe(nullptr);
    dialog->handler = [&seen](Probe* p, int32_t code) {
        // Codes 2 and 3 arrive through the nested dispatch and are only recorded. Without this
        // return they would dispatch again and delete the dialog while the first handler still
        // uses it.
        if (code != 1) return;
        p->dispatchEvents();
        seen = {};
        for (const Event& e : p->events) seen.push_back(e.code);
        delete p;
    };
    for (int32_t code = 1; code <= 3; ++code) dialog->postEvent(code);
    dialog->dispatchEvents();
    // Event 1 is recorded by the outer dispatch, 2 and 3 by the nested one. The outer loop then
    // has to notice the deletion without reading the dialog.
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(DialogTest, AnAbsentControlIsTheNullControl) {
    Probe dialog(owner_);
    // The lookup returns a reference even for an unknown id, so callers need no null check. They
    // get an object that refuses each call tried here.
    IJxDlgCtrl& c = dialog.control(42);
    EXPECT_EQ(c.getId(), -1);
    EXPECT_EQ(c.setText("x"), kJxDlgNotSupported);
    EXPECT_EQ(c.setValue(3), kJxDlgNotSupported);
    char buffer[8] = "keep";
    int32_t length = 8;
    EXPECT_EQ(c.getText(buffer, &length), kJxDlgNotSupported);
    // The length is cleared even though the call is refused, so a caller that ignores the return
    // code does not take the 8 it passed in for a text length.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(c.getValue(), 0);
    EXPECT_FALSE(dialog.isControlVisible(42));
    // Two different unknown ids give the same object, so it holds nothing that belongs to one id.
    EXPECT_EQ(&c, &dialog.control(43));
}

TEST_F(DialogTest, RunsAreRefusedFromOtherThreadsAndWhileTheWindowExists) {
    Probe dialog(owner_);
    int32_t fromThread = 0;
    // Joined at once, so the dialog is never used by two threads at the same time and fromThread
    // can be read without a lock.
    std::thread([&] { fromThread = dialog.runModal(true); }).join();
    EXPECT_EQ(fromThread, kJxDlgWrongThread);
    ASSERT_EQ(dialog.createModeless(false, nullptr, nullptr), 0);
    EXPECT_EQ(dialog.runModal(true), kJxDlgWindowExists);
    EXPECT_EQ(dialog.showModeless(true, nullptr, nullptr), kJxDlgWindowExists);
    // Ending the run destroys the window before endDialog returns, which is what makes the next
    // createModeless possible straight away.
    dialog.endDialog(2);
    EXPECT_EQ(dialog.windowHandle(), nullptr);
    // A new run is possible once the window has gone.
    ASSERT_EQ(dialog.createModeless(false, nullptr, nullptr), 0);
    dialog.endDialog(2);
    // No template is registered under 7999. The refusal carries the same code as a call from a
    // wrong thread, so the code alone does not tell the two apart.
    Probe missing(owner_, 7999);
    EXPECT_EQ(missing.createModeless(false, nullptr, nullptr), kJxDlgWrongThread);
}

TEST_F(DialogTest, RefusedInitialisationEndsAModalRunWithDismissed) {
    Probe dialog(owner_);
    dialog.accept = false;
    // Starts as true, so the check for false below also proves that init ran and looked.
    bool shown = true;
    dialog.init = [&](Probe* p) { shown = p->isVisible(); };
    // Initialisation refuses, so the modal run returns without any event being posted to end it.
    // The owner must be enabled again on this path too.
    EXPECT_EQ(dialog.runModal(true), kJxDlgDismissed);
    EXPECT_FALSE(shown);
    EXPECT_EQ(dialog.windowHandle(), nullptr);
    EXPECT_TRUE(pd::isOwnerEnabled(owner_));
}

TEST_F(DialogTest, AModalRunReturnsTheResultItsEventHandlerEndsWith) {
    Probe dialog(owner_);
    bool ownerDisabled = false;
    dialog.handler = [&](Probe* p, int32_t code) {
        // Sampled inside the handler, the only place where the test gets control while the modal
        // loop is running.
        ownerDisabled = !pd::isOwnerEnabled(owner_);
        p->endDialog(code);
    };
    // runModal blocks, so the event that ends it has to be queued beforehand. Its code 42 is
    // passed to endDialog and comes back as the result.
    dialog.init = [](Probe* p) { p->postEvent(42); };
    EXPECT_EQ(dialog.runModal(true), 42);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(pd::isOwnerEnabled(owner_));
    EXPECT_EQ(dialog.windowHandle(), nullptr);
}

TEST_F(DialogTest, ModelessWithDisabledOwnerEnablesItBeforeCompleting) {
    Probe dialog(owner_);
    // The completion receives the owner window as its user data and notes whether it is enabled at
    // that very moment. Checking after the wait would not show whether enabling came before or
    // after the completion.
    class Check : public JxDialog::IDialogCompletionDelegate {
    public:
        void dialogFinished(JxDialog*, int32_t result, void* data) override {
            this->result = result;
            ownerEnabled = pd::isOwnerEnabled(static_cast<pw::WindowHandle>(data));
        }
        int32_t result = 0;
        bool ownerEnabled = false;
    } check;
    dialog.handler = [](Probe* p, int32_t) { p->endDialog(1); };
    ASSERT_EQ(dialog.showModeless(true, &check, owner_), 0);
    // showModeless with true as its first argument returns at once but keeps the owner disabled
    // until the dialog ends.
    EXPECT_FALSE(pd::isOwnerEnabled(owner_));
    dialog.postEvent(1);
    pw::testing::waitUntil([&] { return check.result == 1; });
    EXPECT_TRUE(check.ownerEnabled);
}

// The close box, asked through the server as a window manager asks, ends
// every kind of run as Cancel does, and not where Cancel may not end it.
TEST_F(DialogTest, TheCloseBoxEndsADialogAsCancelDoes) {
    enum class Run { Shown, Created, Modal };
    const struct {
        Run run;
        bool refuseCancel;
    } cases[] = {{Run::Shown, false}, {Run::Created, false}, {Run::Modal, false},
                 {Run::Shown, true},  {Run::Created, true},  {Run::Modal, true}};
    // Each of the three kinds of run is tried with Cancel allowed and with Cancel refused, six
    // cases in all, and each with a fresh dialog.
    for (const auto& c : cases) {
        SCOPED_TRACE("run " + std::to_string(int(c.run)) + (c.refuseCancel ? ", Cancel refused" : ""));
        Probe dialog(owner_);
        dialog.refuseCancel = c.refuseCancel;
        Done done;
        const auto closeBox = [&](Probe* p) {
            ASSERT_TRUE(pw::testing::requestClose(pw::clientWidget(p->windowHandle())));
            // Where Cancel may not end it, OK still does: 1 is reported
            // only if the close box left it open.
            if (c.refuseCancel) p->endDialog(1);
        };
        if (c.run == Run::Modal) {
            // The modal run holds the test inside its loop, so the close request is sent from an
            // event handler. The modeless runs return, and the test can send it directly.
            dialog.init = [](Probe* p) { p->postEvent(7); };
            dialog.handler = [&](Probe* p, int32_t) { closeBox(p); };
            done.results.push_back(dialog.runModal(true));
        } else {
            const int32_t opened = c.run == Run::Shown ? dialog.showModeless(true, &done, nullptr)
                                                       : dialog.createModeless(true, &done, nullptr);
            ASSERT_EQ(opened, 0);
            ASSERT_TRUE(pw::testing::settle());
            closeBox(&dialog);
        }
        // The result 2 is Cancel's. With Cancel refused, 1 shows that the dialog outlived the
        // close request and was then ended by endDialog(1).
        EXPECT_EQ(done.results, std::vector<int32_t>{c.refuseCancel ? 1 : 2});
        EXPECT_EQ(dialog.windowHandle(), nullptr);
        EXPECT_TRUE(pd::isOwnerEnabled(owner_));
    }
}

// Centred on its owner while the owner shows; for a hidden owner, over a
// window of the program that shows, else on the screen: never at a corner.
TEST_F(DialogTest, ADialogForAHiddenOwnerIsCentredOverAShownWindowElseOnTheScreen) {
    // The two windows are placed well apart, so a dialog centred over the wrong one misses the
    // expected centre by far more than the single pixel allowed.
    pd::moveWindow(owner_, 600, 500);
    pw::WindowDesc desc;
    desc.title = "other";
    desc.clientWidth = 700;
    desc.clientHeight = 500;
    pw::WindowHandle other = pw::createWindow(desc);
    pd::moveWindow(other, 100, 80);
    pw::showWindow(other, true);
    ASSERT_TRUE(pw::testing::settle());
    GdkRectangle work{};
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &work);
    const pw::Rect screen{work.x, work.y, work.x + work.width, work.y + work.height};
    // The rectangles are taken while both windows are shown; the loop then hides them one after
    // the other without changing what is expected.
    const struct {
        const char* name;
        bool ownerShown, otherShown;
        pw::Rect over;
    } cases[] = {
        {"owner shown", true, true, pd::windowRect(owner_)},
        {"owner hidden", false, true, pd::windowRect(other)},
        {"nothing shown", false, false, screen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Visibility is set for both windows in each round, so a case does not depend on what the
        // previous one left behind.
        pw::showWindow(owner_, c.ownerShown);
        pw::showWindow(other, c.otherShown);
        ASSERT_TRUE(pw::testing::settle());
        Probe dialog(owner_);
        ASSERT_EQ(dialog.createModeless(true, nullptr, nullptr), 0);
        ASSERT_TRUE(pw::testing::settle());
        const pw::Rect r = pd::windowRect(dialog.windowHandle());
        EXPECT_GT(r.right - r.left, 0);
        // Centred across; down it is centred by the height it has before it
        // shows (taller), so only the centre it stands over lies within it.
        EXPECT_NEAR((r.left + r.right) / 2, (c.over.left + c.over.right) / 2, 1);
        const int overY = (c.over.top + c.over.bottom) / 2;
        EXPECT_LT(r.top, overY);
        EXPECT_GT(r.bottom, overY);
        dialog.endDialog(2);
    }
    pw::destroyWindow(other);
}

TEST_F(DialogTest, TheDialogTimerTicksUntilStopped) {
    // Time stands still unless the test moves it, so the number of ticks does not depend on how
    // fast the machine is.
    platform::clock::ScopedManual clock(platform::clock::nowNs());
    const auto step = [](int ms) {
        // Moves in single milliseconds and runs the loop after each, so a 5 ms timer is seen at 5,
        // 10 and 15: three ticks in 15 steps.
        for (int i = 0; i < ms; ++i) {
            platform::clock::advanceMs(1);
            pw::processPending();
        }
    };
    Probe dialog(owner_);
    ASSERT_EQ(dialog.createModeless(false, nullptr, nullptr), 0);
    dialog.startTimer(5);
    step(15);
    EXPECT_EQ(dialog.ticks, 3);
    dialog.stopTimer();
    // Ten more intervals would have passed here, so a timer that was still running could not go
    // unnoticed.
    step(50);
    EXPECT_EQ(dialog.ticks, 3);
    dialog.endDialog(2);
}

TEST_F(DialogTest, CentringKeepsTheDialogInsideTheWorkArea) {
    Probe huge(owner_, kHuge);
    ASSERT_EQ(huge.createModeless(true, nullptr, nullptr), 0);
    pw::processPending();
    const pw::Rect r = pd::windowRect(huge.windowHandle());
    const pw::Rect work = pd::workAreaAt(0, 0);
    // A dialog larger than the screen cannot be centred. Its top left corner must stay in the work
    // area, where the title can still be reached.
    EXPECT_EQ(r.left, work.left);
    EXPECT_EQ(r.top, work.top);
    huge.endDialog(2);

    Probe small(owner_);
    ASSERT_EQ(small.createModeless(false, nullptr, nullptr), 0);
    pd::moveWindow(owner_, 200, 100);
    pw::processPending();
    // This dialog is centred by an explicit call after its owner has moved. The checks repeat the
    // same integer division, so they can ask for exact equality.
    centreWindow(small.windowHandle(), owner_);
    const pw::Rect o = pd::windowRect(owner_);
    const pw::Rect s = pd::windowRect(small.windowHandle());
    EXPECT_EQ(s.left, o.left + (o.right - o.left - (s.right - s.left)) / 2);
    EXPECT_EQ(s.top, o.top + (o.bottom - o.top - (s.bottom - s.top)) / 2);
    small.endDialog(2);
}

TEST_F(DialogTest, InitialisationFillsListsFocusesTheFirstTabStopAndSetsTheTitle) {
    Probe dialog(owner_, kInit);
    ASSERT_EQ(dialog.createModeless(false, nullptr, nullptr), 0);
    // The strings go in until a record names something that is no list.
    EXPECT_EQ(dialog.control(3).command(6, 0, 0, 0, 0, nullptr, nullptr), 2);
    // Control 1 is a label without the tab stop style, so the edit field with id 2 is the first
    // that can take the focus.
    auto* edit = static_cast<pd::ControlHandle>(dialog.controlHandle(2));
    EXPECT_TRUE(gtk_widget_is_focus(static_cast<GtkWidget*>(pd::controlWidget(edit))));
    EXPECT_EQ(dialog.setTitle("Levels"), 0);
    // A lone 0xFF byte is not valid UTF-8, and the title is refused.
    EXPECT_EQ(dialog.setTitle("\xff"), kJxDlgTitleFailed);
    dialog.enableClose(false);
    EXPECT_FALSE(pd::isCloseEnabled(dialog.windowHandle()));
    dialog.endDialog(2);
    EXPECT_EQ(dialog.setTitle("gone"), kJxDlgTitleFailed);

    // A dialog that keeps its own focus is left alone.
    Probe keeps(owner_, kInit);
    // Must be set before createModeless, because the focus is given during initialisation.
    keeps.setKeepsFocus(true);
    ASSERT_EQ(keeps.createModeless(false, nullptr, nullptr), 0);
    // Fetched again from the second dialog; the earlier handle belonged to a window that has been
    // destroyed.
    edit = static_cast<pd::ControlHandle>(keeps.controlHandle(2));
    EXPECT_FALSE(gtk_widget_is_focus(static_cast<GtkWidget*>(pd::controlWidget(edit))));
    keeps.endDialog(2);
}

// Return presses the push button the focus is on, as its focus ring shows;
// elsewhere (an edit field) it is the dialog's OK.
TEST_F(DialogTest, ReturnPressesThePushButtonTheFocusIsOn) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
    // The focus starts on the edit field. One Shift+Tab wraps back to Cancel and a second reaches
    // OK, so Return gives 2 and then 1. Space presses the focused button, and Escape gives 2.
    const struct { const char* keys; int32_t result; } cases[] = {
        {"Return", 1},                       // on the edit field
        {"shift+Tab Return", 2},             // on Cancel
        {"shift+Tab shift+Tab Return", 1},   // on OK
        {"shift+Tab space", 2},
        {"shift+Tab Escape", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Probe dialog(owner_, kButtons);
        Done done;
        ASSERT_EQ(dialog.showModeless(true, &done, nullptr), 0);
        ASSERT_TRUE(pw::testing::settle());
        // The key tool needs the X id of the toplevel window, not that of the client widget inside
        // it.
        auto* top = gtk_widget_get_toplevel(static_cast<GtkWidget*>(pw::clientWidget(dialog.windowHandle())));
        const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(top));
        // The keys are left unquoted on purpose: the shell splits "shift+Tab Return" into two key
        // arguments, pressed one after the other. The sync option waits for the focus, so that no
        // key goes to another window.
        const auto r = testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) + " key " + c.keys);
        ASSERT_EQ(r.status, 0) << r.output;
        pw::testing::waitUntil([&] { return !done.results.empty(); });
        EXPECT_EQ(done.results, std::vector<int32_t>{c.result});
    }
}

}  // namespace
