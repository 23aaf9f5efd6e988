// Finding a top-level by its title over the display, as another process does.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/window/TopLevels.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace pw = platform::window;

namespace {

// Whether the top-level with this title is mapped, asked on a connection of its own.
int mapStateOf(const std::string& title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    int state = -1;
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &up, &children, &n);
    for (unsigned int i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) {
                XWindowAttributes a{};
                XGetWindowAttributes(d, children[i], &a);
                state = a.map_state;
            }
            XFree(name);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(d);
    return state;
}

// A 200 x 100 top-level with that title, shown (null when it cannot be made).
pw::WindowHandle shownTopLevel(const char* title) {
    pw::WindowDesc desc;
    desc.title = title;
    desc.clientWidth = 200;
    desc.clientHeight = 100;
    pw::WindowHandle w = pw::createWindow(desc);
    if (w) pw::showWindow(w, true);
    return w;
}

}  // namespace

TEST(TopLevels, RaisesByExactTitleAndMapsAHiddenOne) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    pw::WindowHandle w = shownTopLevel("Kasmo Control Panel - 1.94.0.0");
    ASSERT_NE(w, nullptr);
    pw::processPending();

    EXPECT_TRUE(pw::raiseTopLevelByTitle("Kasmo Control Panel - 1.94.0.0"));
    EXPECT_FALSE(pw::raiseTopLevelByTitle("Kasmo Control Panel - 1.94"));
    EXPECT_FALSE(pw::raiseTopLevelByTitle(""));

    pw::showWindow(w, false);
    ASSERT_TRUE(pw::testing::settle());
    ASSERT_EQ(mapStateOf("Kasmo Control Panel - 1.94.0.0"), IsUnmapped);
    EXPECT_TRUE(pw::raiseTopLevelByTitle("Kasmo Control Panel - 1.94.0.0"));
    EXPECT_EQ(mapStateOf("Kasmo Control Panel - 1.94.0.0"), IsViewable);
    pw::destroyWindow(w);
    pw::processPending();
}

TEST(TopLevels, RaisesByWindowClassInAnyLetterCase) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    ASSERT_TRUE(pw::registerClass("QuillonModelessDialog", pw::defaultWindowProc));
    pw::WindowDesc desc;
    desc.title = "modeless by class";
    desc.className = "QuillonModelessDialog";
    pw::WindowHandle w = pw::createWindow(desc);
    ASSERT_NE(w, nullptr);
    pw::processPending();
    // Created hidden: raising by class maps it.
    ASSERT_EQ(mapStateOf("modeless by class"), IsUnmapped);
    EXPECT_FALSE(pw::raiseTopLevelByClass("QuillonModeless"));
    EXPECT_FALSE(pw::raiseTopLevelByClass(""));
    EXPECT_TRUE(pw::raiseTopLevelByClass("quillonmodelessdialog"));
    EXPECT_EQ(mapStateOf("modeless by class"), IsViewable);
    pw::destroyWindow(w);
    pw::processPending();
    EXPECT_TRUE(pw::unregisterClass("QuillonModelessDialog"));
}

// The program destroys its windows last and then runs no loop that would
// send that on: the display must lose the window at the call, not at exit.
TEST(TopLevels, DestroyedTopLevelLeavesTheDisplayWithoutTheLoopRunning) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    pw::WindowHandle w = shownTopLevel("destroyed at quit");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pw::testing::settle());
    ASSERT_EQ(mapStateOf("destroyed at quit"), IsViewable);
    pw::destroyWindow(w);
    EXPECT_EQ(mapStateOf("destroyed at quit"), -1);
    pw::processPending();
}
