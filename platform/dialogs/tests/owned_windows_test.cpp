// Windows the program opens for an owner, under the test's own Xvfb (no
// window manager): a dialog window's close box asks its owner instead of
// destroying it, and each kind of box is placed over a shown window of the
// program, never at the screen's corner for a hidden owner.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/FileChooser.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/TempFolder.h"

namespace {

namespace pd = platform::dialogs;
namespace pw = platform::window;

// Both tests follow one rhythm: create a window hidden, show it if needed, let the event loop
// settle, and only then read its state or geometry. The fixture records the handles and destroys
// the survivors afterwards. One test counts the calls of a dialog's close handler; the other opens
// a box in each scene and compares its centre with that of the window or screen it should cover.
const pd::DialogTemplate kOwnedTemplate{pd::kStylePopup | pd::kStyleCaption, 0, 0, 120, 60, "Sans", 8, nullptr, 0};

class OwnedWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    }
    void TearDown() override {
        // A test may have destroyed some of these itself, as the placement test does each round,
        // so the list can hold dead handles.
        for (pw::WindowHandle w : windows_)
            if (pw::isWindow(w)) pw::destroyWindow(w);
        pw::testing::settle();
    }
    // Uses EXPECT rather than ASSERT because gtest's fatal checks need a function returning void;
    // a failure here is recorded and the test goes on.
    pw::WindowHandle topLevel(int x, int y, int width, int height, bool shown) {
        pw::WindowHandle w = pw::createWindow({.title = "owned", .clientWidth = width, .clientHeight = height});
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        // Moved even when it stays hidden, so a hidden owner has a position of its own that
        // differs from the expected one.
        pd::moveWindow(w, x, y);
        if (shown) pw::showWindow(w, true);
        EXPECT_TRUE(pw::testing::settle());
        return w;
    }
    std::vector<pw::WindowHandle> windows_;
};

TEST_F(OwnedWindows, ADialogWindowsCloseBoxAsksItsOwnerAndLeavesTheWindowToIt) {
    pw::WindowHandle owner = topLevel(100, 100, 400, 300, true);
    pw::WindowHandle dialog = pd::createDialogWindow(kOwnedTemplate, owner, nullptr);
    ASSERT_NE(dialog, nullptr);
    // Not made through topLevel, so it is recorded by hand for TearDown.
    windows_.push_back(dialog);
    int closes = 0;
    pd::setDialogHandlers(dialog, [&] { ++closes; }, nullptr);
    pw::showWindow(dialog, true);
    ASSERT_TRUE(pw::testing::settle());

    ASSERT_TRUE(pw::testing::requestClose(pw::clientWidget(dialog)));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(pw::isWindow(dialog)) << "the close box destroyed the dialog behind its owner's back";
    EXPECT_TRUE(pd::isWindowShown(dialog));

    // Handlers set again replace the first ones.
    int again = 0;
    pd::setDialogHandlers(dialog, [&] { ++again; }, nullptr);
    ASSERT_TRUE(pw::testing::requestClose(pw::clientWidget(dialog)));
    // A count still at 1 shows that the first handler was dropped, not chained before the new one.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(again, 1);
    EXPECT_TRUE(pw::isWindow(dialog));
}

int centreX(const pw::Rect& r) { return (r.left + r.right) / 2; }
int centreY(const pw::Rect& r) { return (r.top + r.bottom) / 2; }

// Turns GTK's position and size into edges, the form centreX and centreY take: x 850 and width 300
// give left 850 and right 1150, centre 1000.
pw::Rect frameOf(void* gtkWindow) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(gtkWindow), &x, &y);
    gtk_window_get_size(GTK_WINDOW(gtkWindow), &width, &height);
    return pw::Rect{x, y, x + width, y + height};
}

// Each kind of box opened for an owner shown, hidden beside another shown
// window, and hidden alone: its centre on the owner's, the other window's,
// then the screen's.
TEST_F(OwnedWindows, EveryKindOfBoxSitsOverAShownWindowOfTheProgram) {
    enum class Kind { Box, SyncBox, Chooser };
    enum class Scene { OwnerShown, OwnerHiddenOtherShown, NothingShown };
    const Kind kinds[] = {Kind::Box, Kind::SyncBox, Kind::Chooser};
    const Scene scenes[] = {Scene::OwnerShown, Scene::OwnerHiddenOtherShown, Scene::NothingShown};
    testsupport::TempFolder folder{"owned"};
    GdkRectangle screen{};
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    for (Kind kind : kinds) {
        for (Scene scene : scenes) {
            // The numbers follow the enum order: "kind 2, scene 1" is a Chooser with a hidden
            // owner beside another shown window.
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", scene " + std::to_string(int(scene)));
            // The owner's centre lies near (1000, 750) and the other window's near (750, 550), so
            // a box placed over the wrong one misses by far more than the tolerance.
            pw::WindowHandle owner = topLevel(700, 500, 600, 500, scene == Scene::OwnerShown);
            pw::WindowHandle other =
                scene == Scene::OwnerHiddenOtherShown ? topLevel(300, 200, 900, 700, true) : nullptr;
            // The screen is the fallback. At most one of the two lines below overrides it, since
            // other exists only while the owner is hidden.
            pw::Rect expected{screen.x, screen.y, screen.x + screen.width, screen.y + screen.height};
            if (scene == Scene::OwnerShown) expected = pd::windowRect(owner);
            if (other) expected = pd::windowRect(other);

            pd::BoxSpec spec;
            spec.owner = owner;
            spec.title = "owned";
            spec.text = "A library operation is still running. Stop it and quit?";
            spec.buttons = {{6, "&Yes"}, {7, "&No"}};
            pw::Rect placed;
            if (kind == Kind::Box) {
                pd::BoxHandle box = pd::createBox(spec, {});
                ASSERT_NE(box, nullptr);
                ASSERT_TRUE(pw::testing::settle());
                placed = frameOf(pd::boxWindow(box));
                pd::destroyBox(box);
            } else if (kind == Kind::SyncBox) {
                // The dialog is measured and answered from inside the call, as placed must be
                // filled by the time it returns. The answer 6 is the Yes button's id.
                pd::runMessageDialog(spec, 0, nullptr, [&](void* handle) {
                    EXPECT_TRUE(pw::testing::settle());
                    placed = frameOf(pd::messageDialogWindow(handle));
                    pd::answerMessageDialog(handle, 6);
                });
            } else {
                bool answered = false;
                pd::ChooserSpec chooser;
                chooser.owner = owner;
                chooser.title = "owned";
                chooser.initialFolder = folder.path();
                pd::ChooserHandle c = pd::openChooser(chooser, [&](bool, const auto&, const auto&) { answered = true; });
                ASSERT_NE(c, nullptr);
                ASSERT_TRUE(pw::testing::settle());
                placed = frameOf(pd::chooserWindow(c));
                pd::cancelChooser(c);
                // The callback writes to answered by reference, so the loop runs until it has
                // fired, before that local goes out of scope.
                pw::testing::waitUntil([&] { return answered; });
            }
            EXPECT_GT(placed.right - placed.left, 0);
            // Two pixels allow for halves lost in integer division: edges 850 and 1151 give 1000,
            // not 1000.5.
            EXPECT_NEAR(centreX(placed), centreX(expected), 2);
            EXPECT_NEAR(centreY(placed), centreY(expected), 2);
            // Both go before the next scene; a shown window left over would draw the NothingShown
            // box away from the screen's centre.
            pw::destroyWindow(owner);
            if (other) pw::destroyWindow(other);
            ASSERT_TRUE(pw::testing::settle());
        }
    }
}

}  // namespace
