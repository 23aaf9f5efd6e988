// Text fields, lists and trees on a real window under a virtual display of
// the test's own, driven by xdotool and by a second X client.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clipboard/Clipboard.h"
#include "clipboard/ClipboardTesting.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/core/XGRuntime.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPortHWND.h"
#include "DrawTestSupport.h"

namespace win = platform::window;

namespace {

using xgtest::run;

using xgtest::kBlack;
using xgtest::kWhite;

// What the field reported during a test: the text at each change made by the user, and the reason
// given each time editing ended.
struct Committed {
    std::vector<std::string> texts;
    std::vector<int> reasons;
};

// The type of data depends on the code: for an ended edit it points to an int, so it is read in
// that branch alone. The cast of source holds because this callback is installed on the text field
// and on nothing else.
void onEdit(int code, XGWidget* source, void* data, void* user) {
    auto* c = static_cast<Committed*>(user);
    if (code == kXGNotifyValueByUser) c->texts.push_back(static_cast<XGTextEditWidget*>(source)->getText());
    if (code == kXGNotifyEditEnded) c->reasons.push_back(*static_cast<int*>(data));
}

// The clipboard helper, ended by its process id.
class OwnerProcess {
public:
    // Forks the helper with its standard output on a pipe and waits until it prints "ready", so
    // the clipboard has its owner before the test pastes. When the program cannot be run, the
    // child exits, the pipe closes, read returns 0 and the result is false.
    bool start(const std::string& text) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execl(KASMO_CLIPBOARD_OWNER, KASMO_CLIPBOARD_OWNER, text.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return false;
        }
        // One byte more than read may fill, so the text stays zero-terminated.
        char buf[16] = {};
        ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        return n > 0 && std::string(buf).rfind("ready", 0) == 0;
    }
    ~OwnerProcess() {
        // The check matters beyond a missing child: kill with -1 would signal every process the
        // user may signal. The wait afterwards reaps the child so that no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

class XvfbWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp here with window still null. TearDown runs all the same, which is
        // why it tests the handle.
        if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        // These tests need the real X selection, since another process takes part. TearDown
        // switches back to the in-process clipboard for the tests that follow.
        clipboard::testing::useInProcess(false);
        clipboard::testing::reset();
        win::WindowDesc d;
        d.clientWidth = 320;
        d.clientHeight = 240;
        window = win::createWindow(d);
        ASSERT_NE(window, nullptr);
        root = XGAttachWindow(window);
        ASSERT_NE(root, nullptr);
        port = XGWindowPortHWND::fromWindow(window);
        root->setBackgroundColor(kWhite, false);
        field = new XGTextEditWidget(1, XGRect{10, 10, 300, 40}, "", XGFont("DejaVu Sans", 2, 0), 14, kBlack, kWhite,
                                     nullptr, false);
        root->addChild(field, false);
        // The field keeps a pointer to this member. TearDown destroys the window before the
        // fixture's members go.
        field->setCallback(onEdit, &committed);
        root->setVisible(true, false);
        win::showWindow(window, true);
        win::testing::waitUntil([&] {
            int w = 0, h = 0;
            win::getClientSize(window, &w, &h);
            return w == 320;
        });
        // Keys sent by xdotool go to the focused window, so the focus is set and settled before a
        // test types.
        win::setFocus(window);
        settle();
    }
    void TearDown() override {
        if (window != nullptr) win::destroyWindow(window);
        clipboard::testing::useInProcess(true);
    }
    // Once the input sent before is handled and the window painted.
    void settle() { ASSERT_TRUE(win::testing::settle()); }
    // The parameters are copies that clientToScreen overwrites, and the result has the "x y" form
    // that xdotool mousemove takes.
    std::string at(int x, int y) {
        win::clientToScreen(window, &x, &y);
        return std::to_string(x) + " " + std::to_string(y);
    }

    win::WindowHandle window = nullptr;
    XGRootWidget* root = nullptr;
    XGWindowPortHWND* port = nullptr;
    XGTextEditWidget* field = nullptr;
    Committed committed;
};

}  // namespace

TEST_F(XvfbWidgets, TypedTextIsCommittedByReturn) {
    ASSERT_TRUE(field->beginEditing());
    ASSERT_TRUE(run("xdotool type --delay 20 'Hello, field'"));
    // BackSpace removes the final d and the next key types it again, so the committed text shows
    // that both editing and typing work. Return then commits it once.
    ASSERT_TRUE(run("xdotool key --delay 20 BackSpace d Return"));
    settle();
    ASSERT_EQ(committed.texts.size(), 1u);
    EXPECT_EQ(committed.texts[0], "Hello, fiel" "d");
    EXPECT_EQ(committed.reasons, (std::vector<int>{0}));
    EXPECT_STREQ(field->getText(), "Hello, field");
}

TEST_F(XvfbWidgets, AnOpenFieldClaimsItsKeysFromAccelerators) {
    // Asks the window as a dialog would and looks at one bit of the answer, so the claim is seen
    // to come and go with the open field.
    auto claims = [&] { return (win::sendMessage(window, win::kMsgGetDlgCode, 0, 0) & win::kDlgCodeHasSetSel) != 0; };
    EXPECT_FALSE(claims());
    ASSERT_TRUE(field->beginEditing());
    EXPECT_TRUE(claims());
    port->endTextEdit();
    EXPECT_FALSE(claims());
}

TEST_F(XvfbWidgets, PasteOfTextAnotherClientOffers) {
    OwnerProcess owner;
    // The text holds a two-byte and a four-byte UTF-8 character, so a conversion that handles
    // ASCII alone would fail the comparison.
    ASSERT_TRUE(owner.start("from \xC3\xA9lsewhere \xF0\x9F\x98\x80"));
    ASSERT_TRUE(field->beginEditing());
    ASSERT_TRUE(run("xdotool key --delay 20 ctrl+v"));
    // The owner answers in its own time: wait for the text, not for a period.
    win::testing::waitUntil([&] { return !port->editOverlay().field().text().empty(); });
    ASSERT_TRUE(run("xdotool key Return"));
    settle();
    ASSERT_EQ(committed.texts.size(), 1u);
    EXPECT_EQ(committed.texts[0], "from \xC3\xA9lsewhere \xF0\x9F\x98\x80");
}

TEST_F(XvfbWidgets, CopiedTextIsOnTheDesktopClipboard) {
    ASSERT_TRUE(field->beginEditing());
    // Keys go straight to the overlay here, without xdotool, because the subject is what the copy
    // leaves on the selection.
    port->editOverlay().text("c", 1);
    port->editOverlay().text("p", 1);
    port->editOverlay().key(1, kXGKeyA, kXGModControl);
    port->editOverlay().key(1, kXGKeyA + 2, kXGModControl);  // C
    // Through the selection's conversion, as another program would ask for it.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "cp");
    g_free(text);
}

TEST_F(XvfbWidgets, AClickOnAListRowAndAWheelOverATree) {
    auto* list = new XGListBoxWidget(2, XGRect{10, 50, 150, 150}, 20, XGFont("DejaVu Sans", 2, 0), 12, kBlack,
                                     XGColor{}, kWhite, XGColor{}, kWhite, kBlack, kBlack, 16);
    for (int i = 0; i < 10; ++i) list->insertItem(-1, ("row " + std::to_string(i)).c_str(), i, 0, 0, false);
    auto* tree = new XGTreeWidget(3, XGRect{170, 50, 310, 150}, 20, XGFont("DejaVu Sans", 2, 0), 12, kBlack,
                                  XGColor{}, kWhite, kWhite, kBlack, kBlack, 16);
    for (int i = 0; i < 20; ++i) tree->addItem(nullptr, -1, "node", nullptr, 0, i, nullptr, 0, false);
    tree->setRedrawInterval(0);
    root->addChild(list, false);
    root->addChild(tree, false);
    root->invalidate();
    settle();
    // The list starts at y = 50 with rows 20 high, so y = 50 + 40 + 10 = 100 is the middle of the
    // third row, index 2.
    ASSERT_TRUE(run("xdotool mousemove " + at(60, 50 + 2 * 20 + 10) + " click 1"));
    settle();
    EXPECT_EQ(list->singleSelectedIndex(), 2);
    // X reports a wheel step down as button 5. The point lies inside the tree, whose 20 nodes of
    // height 20 overflow its 100 pixels, and two steps must bring the bar to 2.
    ASSERT_TRUE(run("xdotool mousemove " + at(240, 100) + " click 5 click 5"));
    settle();
    EXPECT_EQ(tree->scrollBar()->getValue(), 2);
}
