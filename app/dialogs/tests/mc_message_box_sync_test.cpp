// The synchronous message box under the test's own Xvfb (answered from
// inside its nested loop), and the asynchronous box's size against the
// box formulas.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "app/dialogs/McMessageBox.h"
#include "app/dialogs/McMessageBoxService.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"

// Last: X11's macros clash with names above.
#include <gdk/gdkx.h>

namespace {

namespace pw = platform::window;
namespace pd = platform::dialogs;

// Keeps a GTK window as it shows on screen under test-artifacts/app.
bool keepGtkScreenshot(GtkWidget* win, const std::string& name) {
    GdkWindow* gw = gtk_widget_get_window(win);
    if (!gw) return false;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!pb) return false;
    g_mkdir_with_parents(KASMO_TEST_ARTIFACTS_DIR, 0755);
    const std::string path = std::string(KASMO_TEST_ARTIFACTS_DIR) + "/" + name + ".png";
    const bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok;
}

// Calls act with the box's GTK window once it is on screen.
void whenShown(pw::WindowHandle owner, std::function<void(GtkWidget*)> act) {
    struct Job {
        pw::WindowHandle owner;
        std::function<void(GtkWidget*)> act;
    };
    // Must be called before showMessageBox, which blocks its caller: the timer then fires inside
    // the box's nested loop and looks for the window every 10 ms. The job is on the heap because
    // it outlives this call, and the lambda captures nothing because GLib takes a plain function
    // pointer. Callers' lambdas capture locals by reference, so the job has to run before their
    // scope ends.
    g_timeout_add(10,
                  [](gpointer data) -> gboolean {
                      auto* job = static_cast<Job*>(data);
                      auto* win = static_cast<GtkWidget*>(McDialog::syncMessageBoxWindow(job->owner));
                      if (!win || !gtk_widget_get_mapped(win)) return G_SOURCE_CONTINUE;
                      // GLib does not dispatch a source again while its callback runs, so act may
                      // run the main loop itself without being called twice. The job is freed only
                      // after act returns, since the function object lives in it.
                      job->act(win);
                      delete job;
                      return G_SOURCE_REMOVE;
                  },
                  new Job{owner, std::move(act)});
}

// Needs a realized window, which whenShown provides by waiting for the mapping. The name is pasted
// in as it stands, so "Tab Return" becomes two key arguments, pressed in that order. The --sync
// option makes xdotool wait for the focus first; without it the presses could go to another
// window.
void key(GtkWidget* win, const char* name) {
    const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(win));
    const auto r = testsupport::runCommand("xdotool windowfocus --sync " + std::to_string(xid) + " key " + name);
    EXPECT_EQ(r.status, 0) << r.output;
}

// Gives each test a fresh, visible owner window of 500 by 400, the size the centring test counts
// with.
class SyncBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        pw::WindowDesc desc;
        desc.title = "owner";
        desc.clientWidth = 500;
        desc.clientHeight = 400;
        owner_ = pw::createWindow(desc);
        pw::showWindow(owner_, true);
        pw::processPending();
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no owner was created.
        if (owner_) pw::destroyWindow(owner_);
        pw::processPending();
    }
    McDialog::MessageBoxRequest request(int32_t set) const {
        McDialog::MessageBoxRequest r;
        r.owner = owner_;
        r.title = "Kasmo Edit";
        r.text = "Replace the preset on the unit?";
        r.iconKind = 3;
        r.buttonSet = set;
        return r;
    }
    pw::WindowHandle owner_ = nullptr;
};

TEST_F(SyncBoxTest, AnswersByButtonKeyAndCloseWhileTheOwnerWaitsDisabled) {
    enum Act { Click, Return, Escape, Close };
    // id is the button to click and is used by Click rows alone. Row {2, Click, 7, 3} clicks
    // button 7 of set 2 and expects 3; {2, Return, 0, 2} expects the answer of button 6, which
    // Return takes there. Set 2 has no Escape or Close row.
    const struct { int32_t set; Act act; int32_t id; int32_t result; } cases[] = {
        {0, Click, 1, 0}, {1, Click, 2, 1}, {2, Click, 7, 3}, {3, Click, 6, 2}, {4, Click, 4, 4}, {5, Click, 11, 5},
        {2, Return, 0, 2}, {1, Escape, 0, 1}, {0, Close, 0, 0}, {1, Close, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "set " << c.set << " act " << c.act);
        bool ownerDisabled = false;
        whenShown(owner_, [&](GtkWidget* win) {
            // Has to be read in here, while the box is up: once showMessageBox returns, the owner
            // is expected to be enabled again.
            ownerDisabled = !pd::isOwnerEnabled(owner_);
            switch (c.act) {
            // Finds the button by its GTK response id, so the box must add its buttons with the
            // control ids as response ids.
            case Click: gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(win), c.id))); break;
            case Return: key(win, "Return"); break;
            case Escape: key(win, "Escape"); break;
            case Close: {
                GdkEvent* del = gdk_event_new(GDK_DELETE);
                // gdk_event_free drops a reference on the event's window, so the event needs one
                // of its own. Without it the box's window would lose a reference it still counts
                // on.
                del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(win)));
                gtk_main_do_event(del);
                gdk_event_free(del);
                break;
            }
            }
        });
        // Starts as true so that the later check proves the call writes false for a box without a
        // check box, not merely that it leaves the variable alone.
        bool checked = true;
        EXPECT_EQ(McDialog::showMessageBox(request(c.set), &checked), c.result);
        EXPECT_FALSE(checked);
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(pd::isOwnerEnabled(owner_));
        EXPECT_FALSE(McDialog::isMessageBoxOpen(owner_));
    }
}

// Moved with Tab, the focus ring's button is the one Return and Space press.
TEST_F(SyncBoxTest, ReturnAndSpacePressTheButtonTheFocusIsOn) {
    // Set 2 starts on button 6, so one Tab moves to 7 and the result is 3, while no Tab gives 2.
    // In set 3 two Tabs pass 7 and reach 2, whose result is 1.
    const struct { int32_t set; const char* keys; int32_t result; } cases[] = {
        {2, "Tab Return", 3}, {2, "Tab space", 3}, {3, "Tab Tab Return", 1}, {1, "Tab Return", 1}, {2, "Return", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "set " << c.set << ": " << c.keys);
        whenShown(owner_, [&](GtkWidget* win) { key(win, c.keys); });
        EXPECT_EQ(McDialog::showMessageBox(request(c.set), nullptr), c.result);
    }
}

TEST_F(SyncBoxTest, TheCheckBoxAndTheProgramsClose) {
    McDialog::MessageBoxRequest r = request(2);
    r.withCheckBox = true;
    r.checkBoxText = "Don't ask again";
    whenShown(owner_, [&](GtkWidget* win) {
        EXPECT_TRUE(pw::testing::settle());
        EXPECT_TRUE(keepGtkScreenshot(win, "message_box_sync"));
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(win));
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        // The check button is found by its type, so it has to be a direct child of the message
        // area.
        for (GList* l = children; l; l = l->next)
            if (GTK_IS_CHECK_BUTTON(l->data)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(l->data), TRUE);
        // Frees the list alone; the widgets still belong to the container.
        g_list_free(children);
        // Comes last because the click ends the box, and the ticked state must be set by then.
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(win), 6)));
    });
    bool checked = false;
    EXPECT_EQ(McDialog::showMessageBox(r, &checked), 2);
    EXPECT_TRUE(checked);

    // The program closes even a Yes/No box; its caller hears 6.
    bool called = false;
    whenShown(owner_, [&](GtkWidget*) {
        EXPECT_TRUE(McDialog::isMessageBoxOpen(owner_));
        McDialog::closeMessageBox(owner_, [&] { called = true; });
    });
    // 6 is distinct from 2, the answer of the Yes button, so a caller can tell the program's close
    // from a user's choice.
    EXPECT_EQ(McDialog::showMessageBox(request(2), nullptr), 6);
    EXPECT_TRUE(called);
    EXPECT_FALSE(McDialog::isMessageBoxOpen(owner_));
}

TEST_F(SyncBoxTest, OffTheDialogThreadNothingOpens) {
    int32_t result = 0;
    // Needs no whenShown, as the call is expected to return at once without a loop. Joining before
    // the check makes the read of result well ordered.
    std::thread([&] { result = McDialog::showMessageBox(request(0), nullptr); }).join();
    EXPECT_EQ(result, -1);
}

TEST_F(SyncBoxTest, CentringOnTheParentStaysInsideTheWorkArea) {
    pw::WindowDesc desc;
    desc.clientWidth = 200;
    desc.clientHeight = 100;
    pw::WindowHandle box = pw::createWindow(desc);
    pw::showWindow(box, true);
    const pw::Rect work = pd::workAreaAt(0, 0);
    // In the first row the box goes to 300 + 150 = 450 and 200 + 150 = 350. In the second, plain
    // centring gives work.right - 150, so a box 200 wide would stick out by 50 and is moved back
    // to work.right - 200. In the third, centring gives -250 and -150, and both are raised to the
    // work area's corner.
    const struct { int x, y; int wantX, wantY; } cases[] = {
        {300, 200, 300 + (500 - 200) / 2, 200 + (400 - 100) / 2},   // plain centring
        {work.right - 300, 200, work.right - 200, 200 + 150},        // kept off the right edge
        {-400, -300, work.left, work.top},                           // kept off the top left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        pd::moveWindow(owner_, c.x, c.y);
        pw::processPending();
        McDialog::centreOnParent(box, owner_);
        pw::processPending();
        const pw::Rect r = pd::windowRect(box);
        EXPECT_EQ(r.left, c.wantX);
        EXPECT_EQ(r.top, c.wantY);
    }
    pw::destroyWindow(box);
}

// The asynchronous box's size in pixels, from the box formulas applied by
// hand to the dialog font's measures.
TEST_F(SyncBoxTest, AsynchronousBoxSizesFollowTheFormulas) {
    int h = 0, v = 0;
    // h pixels make 4 horizontal dialog units and v pixels make 8 vertical ones. Both are divisors
    // below.
    pd::dialogBaseUnits(&h, &v);
    ASSERT_GT(h, 0);
    const struct { const char* text; int32_t set; bool check; } cases[] = {
        {"A short question?", 0, false},
        {"A much longer line of text that is wider than any row of buttons could make the box", 1, false},
        {"First line\nSecond, somewhat longer line\nThird", 2, false},
        {"With a check box under the text that is long enough to set the width", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        McDialog::MessageBoxRequest r = request(c.set);
        r.text = c.text;
        r.withCheckBox = c.check;
        r.checkBoxText = "Don't ask again";
        ASSERT_TRUE(McDialog::showMessageBoxAsync(r, 1, nullptr, nullptr));
        auto* win = static_cast<GtkWidget*>(McDialog::messageBoxWindow(owner_));
        pw::testing::waitUntil([&] { return gtk_widget_get_mapped(win); });
        pw::processPending();
        int widest = 0, lineHeight = 0;
        pd::measureText(c.text, &widest, &lineHeight);
        const int lines = 1 + static_cast<int>(std::count(c.text, c.text + std::string(c.text).size(), '\n'));
        const int n = static_cast<int>(McDialog::buttonIds(c.set).size());
        // From here to white all sizes are in dialog units. The row of n buttons asks for n * 49 -
        // 29: 20 for one button, 69 for two, 118 for three. The wider of text and buttons wins.
        const int tw = std::max(widest * 4 / h + 2, n * 49 - 29);
        const int lh = lineHeight * 8 / v;
        const int th = lines * lh;
        // Text lower than 16 units is centred on that height: one line of 8 starts at 13 + 4 = 17.
        // Taller text starts at 13.
        const int textY = th < 16 ? 13 + (16 - th) / 2 : 13;
        const int bottom = std::max(29, textY + th);
        const int white = c.check ? bottom + lh + 2 * lh + 6 : bottom + 13;
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(win), &width, &height);
        EXPECT_TRUE(pw::testing::settle());
        EXPECT_TRUE(keepGtkScreenshot(win, "message_box_" + std::to_string(&c - cases)));
        // Back to pixels, multiplying before dividing; the other order would lose the remainder
        // and miss the box's size by some pixels.
        EXPECT_EQ(width, (tw + 45) * h / 4);
        EXPECT_EQ(height, (white + 25) * v / 8);
        // Closed before the next round, so that messageBoxWindow finds that round's box for the
        // same owner.
        McDialog::closeMessageBox(owner_, nullptr);
        pw::processPending();
    }
}

}  // namespace
