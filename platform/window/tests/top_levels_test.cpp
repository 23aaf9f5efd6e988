// Finding a top-level by its title over the display, as another process does.

#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/window/TopLevels.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pw = platform::window;

namespace {

// Calls with(display, window) for each top-level with this title, on a
// connection of its own.
template <class With>
void withTopLevel(const std::string& title, With with) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &up, &children, &n);
    for (unsigned int i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) with(d, children[i]);
            XFree(name);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(d);
}

// Whether the top-level with this title is mapped; -1 when there is none.
int mapStateOf(const std::string& title) {
    int state = -1;
    withTopLevel(title, [&](Display* d, Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        state = a.map_state;
    });
    return state;
}

// The pixel at the middle of the top-level with this title as the server
// holds it (0xRRGGBB); -1 when not shown.
long middlePixelOf(const std::string& title) {
    long pixel = -1;
    withTopLevel(title, [&](Display* d, Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return;
        if (XImage* image = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap)) {
            pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
            XDestroyImage(image);
        }
    });
    return pixel;
}

intptr_t paintsMagenta(pw::WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != pw::kMsgPaint) return pw::defaultWindowProc(w, message, wParam, lParam);
    auto* cr = static_cast<cairo_t*>(pw::paintSurface(w));
    cairo_set_source_rgb(cr, 1.0, 0.0, 1.0);
    cairo_paint(cr);
    return 0;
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

// The program loads modules for a long while right after its first frame:
// that frame must be on the screen when the loop waiting for it returns,
// not once a later loop sends it.
TEST(TopLevels, FrameIsOnTheDisplayWhenTheLoopWaitingForItReturns) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    pw::WindowDesc desc;
    desc.title = "first frame";
    desc.clientWidth = 200;
    desc.clientHeight = 100;
    desc.proc = &paintsMagenta;
    pw::WindowHandle w = pw::createWindow(desc);
    ASSERT_NE(w, nullptr);
    const uint64_t paints = pw::paintCount();
    pw::showWindow(w, true);
    pw::runMessageLoop([paints] { return pw::paintCount() != paints; });
    EXPECT_EQ(middlePixelOf("first frame"), 0xFF00FF);
    pw::destroyWindow(w);
    pw::processPending();
}
