// Message boxes on GTK under the test's own Xvfb: answers by click, Return
// and Escape, the check box, and one box per owner.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/dialogs/McMessageBoxService.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"

// Last: X11's macros clash with names above.
#include <gdk/gdkx.h>

namespace {

namespace pw = platform::window;

// Shows message boxes on an owner window and checks which number each way of answering yields: a
// click, a key sent by xdotool, the close box, or a close by the program. The fixture builds the
// owner and a base request, and tests vary its button set and check box. Answers gather in the
// recorder, which tests compare with its size from before the box opened. Two helpers walk the
// widget tree to find the buttons and the check box. Clicks are answered before the GTK call
// returns, while key presses have to be waited for.
struct GtkAnswer {
    // The starting value lies outside the results expected here, which run from 0 to 5, so an
    // unfilled answer cannot pass for a real one.
    int32_t id = -100, result = -100;
    bool checked = false;
};

class GtkRecorder : public McDialog::IMsgBoxCompletionDelegate {
public:
    // Answers are appended and kept for the whole test, so a second report for one box shows up as
    // a size that is too large.
    void msgBoxCompleted(int32_t id, int32_t result, bool checked, void*) override {
        answers.push_back({id, result, checked});
    }
    std::vector<GtkAnswer> answers;
};

// Walks the tree depth first and appends, so the order is that of the containers' children and
// tests can pick a button by index. The vector is not cleared here.
void collectButtons(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    // In GTK a check box is a toggle button, which is itself a button. Without the second test it
    // would be collected too and shift the indices.
    if (GTK_IS_BUTTON(widget) && !GTK_IS_TOGGLE_BUTTON(widget)) out.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) collectButtons(GTK_WIDGET(c->data), out);
        // The list belongs to the caller, the widgets to their container.
        g_list_free(children);
    }
}

// Depth first as well, ending at the first match; null means the box has no check box. The loop
// condition stops the search without skipping the release of the list.
GtkWidget* findCheck(GtkWidget* widget) {
    if (GTK_IS_CHECK_BUTTON(widget)) return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && !found; c = c->next) found = findCheck(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return found;
}

class MessageBoxGtkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        pw::WindowDesc desc;
        desc.title = "owner";
        desc.clientWidth = 400;
        desc.clientHeight = 300;
        owner_ = pw::createWindow(desc);
        ASSERT_NE(owner_, nullptr);
        pw::showWindow(owner_, true);
        // Lets the owner's pending window events run before a test opens a box over it.
        pw::processPending();
    }
    void TearDown() override {
        // The owner is null when SetUp skipped or failed, as TearDown runs even then.
        if (owner_) {
            // The box is closed and the events that follow are handled while its owner still
            // exists; only then is the owner destroyed.
            McDialog::closeMessageBox(owner_, nullptr);
            pw::processPending();
            pw::destroyWindow(owner_);
        }
    }
    // The base request has no check box; tests that want one set it on the returned copy.
    McDialog::MessageBoxRequest request(int32_t set) const {
        McDialog::MessageBoxRequest r;
        r.owner = owner_;
        r.title = "Kasmo Edit";
        r.text = "Stop the library operation and quit?";
        r.iconKind = 3;
        r.buttonSet = set;
        return r;
    }
    // The worker's answers, however late they come.
    void waitForAnswers(size_t n) {
        // Accepts more answers than asked for, so a test that must rule out a double report
        // compares the exact size afterwards.
        pw::testing::waitUntil([&] { return rec_.answers.size() >= n; });
    }
    // Real key presses through the X server to the focused box.
    void pressKey(const char* key) {
        // The assertions in this helper end only the helper, not the test that called it.
        auto* win = static_cast<GtkWidget*>(McDialog::messageBoxWindow(owner_));
        ASSERT_NE(win, nullptr);
        // X gives focus only to a viewable window, so the key has to wait until the box is mapped.
        pw::testing::waitUntil([&] { return gtk_widget_get_mapped(win); });
        const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(win));
        // The text goes unquoted into the command, so it may name several keys: "Tab Return"
        // becomes two presses in that order.
        const auto r = testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) + " key " + key);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    pw::WindowHandle owner_ = nullptr;
    GtkRecorder rec_;
};

TEST_F(MessageBoxGtkTest, ClicksAnswerByButtonSetAndTheOwnerIsDisabledMeanwhile) {
    struct Case { int32_t set; std::vector<int32_t> results; };
    // Each row is a button set and the results of its buttons in the order collectButtons finds
    // them. Set 3 has three: the first gives 2 (Yes), the second 3 (No), the third 1 (Cancel). Set
    // 5 begins with Cancel and ends with Continue, so position does not tell the result.
    const Case cases[] = {{0, {0}}, {1, {0, 1}}, {2, {2, 3}}, {3, {2, 3, 1}}, {4, {4, 1}}, {5, {1, 4, 5}}};
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.results.size(); ++i) {
            SCOPED_TRACE("set " + std::to_string(c.set) + " button " + std::to_string(i));
            // A click closes the box, so every button needs a new one. The id joins set and index:
            // the third button of set 3 answers with id 32, which ties each answer to its own box.
            ASSERT_TRUE(McDialog::showMessageBoxAsync(request(c.set), c.set * 10 + int32_t(i), &rec_, nullptr));
            EXPECT_FALSE(platform::dialogs::isOwnerEnabled(owner_));
            std::vector<GtkWidget*> buttons;
            collectButtons(static_cast<GtkWidget*>(McDialog::messageBoxWindow(owner_)), buttons);
            ASSERT_EQ(buttons.size(), c.results.size());
            const size_t before = rec_.answers.size();
            gtk_button_clicked(GTK_BUTTON(buttons[i]));
            // No waiting: the answer must be there when the click returns, and by then the box is
            // closed and the owner enabled again.
            ASSERT_EQ(rec_.answers.size(), before + 1);
            EXPECT_EQ(rec_.answers.back().id, c.set * 10 + int32_t(i));
            EXPECT_EQ(rec_.answers.back().result, c.results[i]);
            EXPECT_FALSE(McDialog::isMessageBoxOpen(owner_));
            EXPECT_TRUE(platform::dialogs::isOwnerEnabled(owner_));
            pw::processPending();
        }
    }
}

TEST_F(MessageBoxGtkTest, ReturnAndEscapeThroughTheServer) {
    struct Case { int32_t set; const char* key; int32_t result; };
    // Return gives the box's default and Escape its way out, which depends on the set: No (3) for
    // Yes/No, Cancel (1) for OK/Cancel, and OK (0) where that is the sole button.
    const Case cases[] = {{2, "Return", 2}, {2, "Escape", 3}, {1, "Escape", 1}, {5, "Return", 5}, {0, "Escape", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.set) + " " + c.key);
        const size_t before = rec_.answers.size();
        ASSERT_TRUE(McDialog::showMessageBoxAsync(request(c.set), 1, &rec_, nullptr));
        pressKey(c.key);
        waitForAnswers(before + 1);
        EXPECT_EQ(rec_.answers.back().result, c.result);
    }
}

// The focus ring starts on the button Return answers; moved with Tab, Return
// and Space press the button it is on, as it shows.
TEST_F(MessageBoxGtkTest, ReturnAndSpacePressTheButtonTheFocusIsOn) {
    struct Case {
        int32_t set;
        bool checkBox;
        const char* keys;
        int32_t result;
    };
    // The keys in a row go to one box in sequence. For set 5 the buttons are Cancel, Try Again,
    // Continue and the focus starts on the last, so shift+Tab goes back one and Return gives 4.
    // With a check box, shift+Tab from Yes lands on it, and Return there still answers Yes without
    // ticking it.
    const Case cases[] = {
        {2, false, "Tab Return", 3},              // Yes/No, focus on No
        {2, false, "Tab space", 3},
        {2, false, "Tab shift+Tab Return", 2},    // and back on Yes
        {3, false, "Tab Tab Return", 1},          // Yes/No/Cancel, on Cancel
        {1, false, "Tab Return", 1},              // OK/Cancel, on Cancel
        {5, false, "space", 5},                   // starts on Continue, not on Cancel
        {5, false, "shift+Tab Return", 4},        // Try Again
        {2, true, "shift+Tab Return", 2},         // on the check box: the box's own Return
        {2, true, "Tab Escape", 3},               // Escape stays No wherever the focus is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.set) + (c.checkBox ? " with check box, " : ", ") + c.keys);
        McDialog::MessageBoxRequest r = request(c.set);
        r.withCheckBox = c.checkBox;
        r.checkBoxText = "Don't ask again";
        const size_t before = rec_.answers.size();
        ASSERT_TRUE(McDialog::showMessageBoxAsync(r, 1, &rec_, nullptr));
        pressKey(c.keys);
        waitForAnswers(before + 1);
        // Exactly one more: a sequence such as "Tab Return" must not answer twice.
        ASSERT_EQ(rec_.answers.size(), before + 1);
        EXPECT_EQ(rec_.answers.back().result, c.result);
        EXPECT_FALSE(rec_.answers.back().checked) << "a key meant for a button ticked the check box";
        EXPECT_FALSE(McDialog::isMessageBoxOpen(owner_));
    }
}

// The close box, asked through the server as a window manager asks: Cancel,
// or OK in a box with OK alone; a Yes/No box waits for its answer.
TEST_F(MessageBoxGtkTest, TheCloseBoxAnswersAsCancelAndAYesNoBoxWaits) {
    struct Case { int32_t set; int32_t result; };   // -1: no answer
    // Sets that contain Cancel answer 1 and the lone OK answers 0. Yes/No has no button that means
    // backing out, so its row expects no answer.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 1}, {5, 1}, {2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("set " + std::to_string(c.set));
        const size_t before = rec_.answers.size();
        ASSERT_TRUE(McDialog::showMessageBoxAsync(request(c.set), c.set, &rec_, nullptr));
        ASSERT_TRUE(pw::testing::requestClose(McDialog::messageBoxWindow(owner_)));
        if (c.result < 0) {
            EXPECT_EQ(rec_.answers.size(), before);
            EXPECT_TRUE(McDialog::isMessageBoxOpen(owner_));
            // The box is still open, so it is taken away by the program's close, which leaves the
            // answers as they were.
            McDialog::closeMessageBox(owner_, nullptr);
            continue;
        }
        ASSERT_EQ(rec_.answers.size(), before + 1);
        EXPECT_EQ(rec_.answers.back().id, c.set);
        EXPECT_EQ(rec_.answers.back().result, c.result);
        EXPECT_FALSE(McDialog::isMessageBoxOpen(owner_));
        EXPECT_TRUE(platform::dialogs::isOwnerEnabled(owner_));
    }
}

TEST_F(MessageBoxGtkTest, CheckBoxStateIsReported) {
    McDialog::MessageBoxRequest r = request(2);
    r.withCheckBox = true;
    r.checkBoxText = "Don't ask again";
    ASSERT_TRUE(McDialog::showMessageBoxAsync(r, 5, &rec_, nullptr));
    auto* win = static_cast<GtkWidget*>(McDialog::messageBoxWindow(owner_));
    GtkWidget* check = findCheck(win);
    ASSERT_NE(check, nullptr);
    // Sets the state directly on the widget; only its transfer into the answer is tested here, not
    // ticking by key or mouse.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
    std::vector<GtkWidget*> buttons;
    collectButtons(win, buttons);
    // The check box is left out of the collected buttons, so index 0 is Yes, which answers 2.
    gtk_button_clicked(GTK_BUTTON(buttons[0]));
    ASSERT_EQ(rec_.answers.size(), 1u);
    EXPECT_TRUE(rec_.answers[0].checked);
    EXPECT_EQ(rec_.answers[0].result, 2);
    // Without a check box the state reads unchecked.
    ASSERT_TRUE(McDialog::showMessageBoxAsync(request(0), 6, &rec_, nullptr));
    EXPECT_EQ(findCheck(static_cast<GtkWidget*>(McDialog::messageBoxWindow(owner_))), nullptr);
    // The old pointers belong to the closed box, and collectButtons appends, so index 0 would
    // otherwise still be the old Yes button.
    buttons.clear();
    collectButtons(static_cast<GtkWidget*>(McDialog::messageBoxWindow(owner_)), buttons);
    gtk_button_clicked(GTK_BUTTON(buttons[0]));
    EXPECT_FALSE(rec_.answers.back().checked);
}

TEST_F(MessageBoxGtkTest, ASecondBoxReplacesTheFirstAndTheProgramMayCloseAYesNoBox) {
    ASSERT_TRUE(McDialog::showMessageBoxAsync(request(2), 1, &rec_, nullptr));
    // Kept for comparison only and not used as a window again, since the second box takes the
    // first one's place.
    void* first = McDialog::messageBoxWindow(owner_);
    ASSERT_TRUE(McDialog::showMessageBoxAsync(request(2), 2, &rec_, nullptr));
    EXPECT_NE(McDialog::messageBoxWindow(owner_), first);
    // The title bar's close does nothing in a Yes/No box...
    auto* win = static_cast<GtkWidget*>(McDialog::messageBoxWindow(owner_));
    GdkEvent* del = gdk_event_new(GDK_DELETE);
    // Freeing the event also drops a reference to its window, so the event is given one of its
    // own. Without it the box's window would lose a reference it still needs.
    del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(win)));
    // Hands the event to GTK at once, without the server or the main loop, so the box can be
    // checked on the next lines.
    gtk_main_do_event(del);
    gdk_event_free(del);
    EXPECT_TRUE(McDialog::isMessageBoxOpen(owner_));
    // ...but the program's close always takes it away, unreported.
    bool called = false;
    McDialog::closeMessageBox(owner_, [&] { called = true; });
    // The callback has to run before closeMessageBox returns, as nothing is waited for here.
    EXPECT_TRUE(called);
    EXPECT_FALSE(McDialog::isMessageBoxOpen(owner_));
    EXPECT_TRUE(platform::dialogs::isOwnerEnabled(owner_));
    // Covers both boxes: neither being replaced nor being closed by the program counts as an
    // answer.
    EXPECT_TRUE(rec_.answers.empty());
}

}  // namespace
