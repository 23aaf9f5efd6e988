// A chooser's owner under the test's own Xvfb: while the chooser is open the
// owner takes no keys or clicks, whatever else enables it meanwhile, and
// takes them again once the chooser has answered.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/dialogs/FileChooser.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"

// Last: X11's macros clash with names above.
#include <gdk/gdkx.h>

namespace {

namespace pd = platform::dialogs;
namespace pw = platform::window;

std::vector<uint32_t>* gInput = nullptr;

// Keys and presses of the left button (a quick second one reads as a double click).
intptr_t inputProc(pw::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (gInput && m == pw::kMsgKeyDown) gInput->push_back(m);
    if (gInput && (m == pw::kMsgLButtonDown || m == pw::kMsgLButtonDblClk)) gInput->push_back(pw::kMsgLButtonDown);
    return pw::defaultWindowProc(w, m, wp, lp);
}

unsigned long xidOf(void* widget) {
    return GDK_WINDOW_XID(gtk_widget_get_window(gtk_widget_get_toplevel(static_cast<GtkWidget*>(widget))));
}

class ChooserOwner : public ::testing::Test {
protected:
    void SetUp() override {
        gInput = &input_;
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool missing";
        owner_ = pw::createWindow({.title = "owner", .clientWidth = 300, .clientHeight = 200, .x = 40, .y = 40,
                                   .proc = inputProc});
        ASSERT_NE(owner_, nullptr);
        pw::showWindow(owner_, true);
        ASSERT_TRUE(pw::testing::settle());
        pw::setFocus(owner_);
        ASSERT_TRUE(pw::testing::settle());
    }
    void TearDown() override {
        for (pd::ChooserHandle c : open_) pd::cancelChooser(c);
        if (owner_ && pw::isWindow(owner_)) pw::destroyWindow(owner_);
        gInput = nullptr;
    }

    pd::ChooserHandle open(pd::ChooserMode mode, bool* answered) {
        pd::ChooserSpec spec;
        spec.owner = owner_;
        spec.mode = mode;
        spec.title = "chooser";
        spec.initialFolder = folder_.path();
        spec.fileName = "out.kap";
        pd::ChooserHandle c = pd::openChooser(spec, [this, answered](bool, const auto&, const auto&) {
            *answered = true;
            enabledAtAnswer_ = pd::isOwnerEnabled(owner_);
        });
        if (!c) return nullptr;
        open_.push_back(c);
        // Aside, so a click on the owner lands on the owner.
        gtk_window_move(GTK_WINDOW(pd::chooserWindow(c)), 700, 500);
        EXPECT_TRUE(pw::testing::settle());
        return c;
    }
    void closed(pd::ChooserHandle c) { std::erase(open_, c); }

    // A person's key and click on the owner, through the X server.
    std::vector<uint32_t> keyAndClick() {
        input_.clear();
        int x = 150, y = 100;
        pw::clientToScreen(owner_, &x, &y);
        const std::string window = std::to_string(xidOf(pw::clientWidget(owner_)));
        const auto r = testsupport::runCommand("xdotool windowfocus --sync " + window + " key i mousemove " +
                                               std::to_string(x) + " " + std::to_string(y) + " click 1");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(pw::testing::settle());
        return input_;
    }

    pw::WindowHandle owner_ = nullptr;
    testsupport::TempFolder folder_{"chooserowner"};
    std::vector<uint32_t> input_;
    std::vector<pd::ChooserHandle> open_;
    bool enabledAtAnswer_ = false;
};

const std::vector<uint32_t> kKeyAndClick{pw::kMsgKeyDown, pw::kMsgLButtonDown};

TEST_F(ChooserOwner, EveryKindOfChooserHoldsItsOwnerUntilItAnswersWhateverTheAnswer) {
    struct Case {
        const char* name;
        pd::ChooserMode mode;
        int answer;   // a response of the dialog, 0: the program cancels it, 1: its close box
    };
    const Case cases[] = {
        {"open, cancelled", pd::ChooserMode::Open, GTK_RESPONSE_CANCEL},
        {"save, accepted", pd::ChooserMode::Save, GTK_RESPONSE_ACCEPT},
        {"folder, accepted", pd::ChooserMode::Folder, GTK_RESPONSE_ACCEPT},
        {"folder, closed by the program", pd::ChooserMode::Folder, 0},
        {"save, closed by its title bar", pd::ChooserMode::Save, GTK_RESPONSE_DELETE_EVENT},
        {"open, closed by its close box", pd::ChooserMode::Open, 1},
    };
    ASSERT_EQ(keyAndClick(), kKeyAndClick);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bool answered = false;
        pd::ChooserHandle c = open(k.mode, &answered);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(pd::isOwnerEnabled(owner_));
        EXPECT_TRUE(keyAndClick().empty());

        if (k.answer == 0) pd::cancelChooser(c);
        else if (k.answer == 1) ASSERT_TRUE(pw::testing::requestClose(pd::chooserWindow(c)));
        else gtk_dialog_response(GTK_DIALOG(pd::chooserWindow(c)), k.answer);
        pw::testing::waitUntil([&] { return answered; });
        closed(c);
        EXPECT_TRUE(enabledAtAnswer_);
        EXPECT_EQ(keyAndClick(), kKeyAndClick);
    }
}

TEST_F(ChooserOwner, ABoxEndedOverTheOwnerLeavesItHeldByTheChooserAndTheOtherWayRound) {
    // A synchronous box answered while the chooser is open.
    bool answered = false;
    pd::ChooserHandle c = open(pd::ChooserMode::Open, &answered);
    ASSERT_NE(c, nullptr);
    pd::BoxSpec box;
    box.owner = owner_;
    box.text = "over the owner";
    box.buttons = {{1, "&OK"}};
    EXPECT_EQ(1, pd::runMessageDialog(box, 0, nullptr, [](void* b) { pd::answerMessageDialog(b, 1); }));
    EXPECT_FALSE(pd::isOwnerEnabled(owner_));
    EXPECT_TRUE(keyAndClick().empty());
    // A modeless box's owner enabled again as it closes.
    pd::setOwnerEnabled(owner_, false);
    pd::setOwnerEnabled(owner_, true);
    EXPECT_FALSE(pd::isOwnerEnabled(owner_));

    // A second chooser of the same owner: the first one closing frees nothing.
    bool secondAnswered = false;
    pd::ChooserHandle second = open(pd::ChooserMode::Save, &secondAnswered);
    ASSERT_NE(second, nullptr);
    pd::cancelChooser(c);
    closed(c);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(pd::isOwnerEnabled(owner_));
    EXPECT_TRUE(keyAndClick().empty());
    pd::cancelChooser(second);
    closed(second);
    EXPECT_TRUE(pd::isOwnerEnabled(owner_));

    // Disabled by the program first: the chooser's end leaves it so.
    pd::setOwnerEnabled(owner_, false);
    answered = false;
    c = open(pd::ChooserMode::Folder, &answered);
    ASSERT_NE(c, nullptr);
    pd::cancelChooser(c);
    closed(c);
    EXPECT_FALSE(pd::isOwnerEnabled(owner_));
    EXPECT_TRUE(keyAndClick().empty());
    pd::setOwnerEnabled(owner_, true);
    EXPECT_EQ(keyAndClick(), kKeyAndClick);
}

TEST_F(ChooserOwner, AnOwnerThatGoesBeforeItsChooserIsLeftAlone) {
    bool answered = false;
    pd::ChooserHandle c = open(pd::ChooserMode::Open, &answered);
    ASSERT_NE(c, nullptr);
    pw::destroyWindow(owner_);
    owner_ = nullptr;
    pd::cancelChooser(c);
    closed(c);
    EXPECT_TRUE(answered);
}

}  // namespace
