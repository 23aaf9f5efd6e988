#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>
#include <map>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Eventually.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

using namespace platform::window;

namespace {

struct Recorder {
    std::vector<uint32_t> messages;
    std::map<uint32_t, std::vector<uint32_t>> posts;  // thread -> sequence numbers
    bool wrongThread = false;

    int count(uint32_t m) const {
        int n = 0;
        for (uint32_t seen : messages) n += seen == m;
        return n;
    }
};
Recorder* gRec = nullptr;

// Messages per window, for tests with several windows.
using Seen = std::vector<std::pair<WindowHandle, uint32_t>>;
Seen* gSeen = nullptr;
std::vector<std::pair<WindowHandle, uintptr_t>> gActivations;

bool saw(const Seen& seen, uint32_t m) {
    for (auto& e : seen)
        if (e.second == m) return true;
    return false;
}

// Once the server's input is handled, the posts delivered and the windows painted.
void settleUi() { ASSERT_TRUE(platform::window::testing::settle()); }

// Each test records into its own rec and seen. The globals are cleared and
// the windows made by window() destroyed even when a test stops early, so no
// window of a finished test writes into its gone locals.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gRec = &rec;
        gSeen = &seen;
        if (!platform::window::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    }
    void TearDown() override {
        for (WindowHandle w : made_)
            if (isWindow(w)) destroyWindow(w);
        gRec = nullptr;
        gSeen = nullptr;
    }
    WindowHandle window(WindowProc proc, WindowDesc d = {}) {
        d.proc = proc;
        WindowHandle w = createWindow(d);
        if (w != nullptr) made_.push_back(w);
        return w;
    }

    // A visible child of parent at (x, y), of that client size, with proc.
    static WindowDesc childDesc(WindowHandle parent, int x, int y, int width, int height, WindowProc proc) {
        return WindowDesc{.clientWidth = width, .clientHeight = height, .x = x, .y = y, .proc = proc,
                          .parent = parent, .visible = true};
    }

    Recorder rec;
    Seen seen;

private:
    std::vector<WindowHandle> made_;
};

intptr_t recordingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (gRec != nullptr) {
        gRec->messages.push_back(m);
        if (m == kMsgUser + 1) {
            if (!isUiThread()) gRec->wrongThread = true;
            gRec->posts[static_cast<uint32_t>(wp)].push_back(static_cast<uint32_t>(lp));
        }
    }
    return defaultWindowProc(w, m, wp, lp);
}

}  // namespace

TEST_F(WindowTest, ToolkitDrawsItsDarkTheme) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);
}

TEST_F(WindowTest, AppearsAtTheAskedClientSize) {
    WindowHandle w = window(recordingProc, {.clientWidth = 320, .clientHeight = 200});
    ASSERT_NE(w, nullptr);
    showWindow(w, true);
    settleUi();
    EXPECT_GT(rec.count(kMsgPaint), 0);
    int cw = 0, ch = 0;
    getClientSize(w, &cw, &ch);
    EXPECT_EQ(cw, 320);
    EXPECT_EQ(ch, 200);

    setClientSize(w, 400, 250);
    settleUi();
    getClientSize(w, &cw, &ch);
    EXPECT_EQ(cw, 400);
    EXPECT_EQ(ch, 250);
    destroyWindow(w);
    EXPECT_FALSE(isWindow(w));
    ASSERT_GE(rec.messages.size(), 2u);
    EXPECT_EQ(rec.messages[rec.messages.size() - 2], kMsgDestroy);
    EXPECT_EQ(rec.messages.back(), kMsgNcDestroy);
}

// Without a window manager, a repaint goes out without a round trip: one
// after the paint would keep the UI thread, and every post for it, waiting
// until the server has executed the whole paint.
TEST_F(WindowTest, ARepaintWaitsForNoReplyFromTheServer) {
    WindowHandle w = window(recordingProc, {.clientWidth = 300, .clientHeight = 200});
    ASSERT_NE(w, nullptr);
    showWindow(w, true);
    settleUi();
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The settling ended with a round trip: every reply or event read
        // from here on would carry a later number.
        const unsigned long before = XNextRequest(x);
        ASSERT_LT(LastKnownRequestProcessed(x), before);
        const uint64_t paints = paintCount();
        invalidateRect(w, nullptr);
        platform::window::testing::waitUntil([&] { return paintCount() > paints; });
        EXPECT_LT(LastKnownRequestProcessed(x), before);
        settleUi();
    }
}

// A window painting one colour from a buffer of its own, and the rectangles
// each of its paints was asked for.
struct PaintedColour {
    uint32_t colour = 0;
    std::vector<uint32_t> pixels;
    std::vector<std::vector<Rect>> asked;
};
std::map<WindowHandle, PaintedColour>* gPainted = nullptr;

intptr_t colourProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgPaint && gPainted != nullptr && gPainted->count(w) != 0) {
        PaintedColour& p = (*gPainted)[w];
        int cw = 0, ch = 0;
        getClientSize(w, &cw, &ch);
        p.pixels.assign(size_t(cw) * size_t(ch), p.colour);
        const std::vector<Rect> rects = paintRects(w);
        p.asked.push_back(rects);
        for (const Rect& r : rects) paintPixels(w, p.pixels.data(), cw, ch, cw * 4, r);
        return 0;
    }
    return defaultWindowProc(w, m, wp, lp);
}

// The on-screen colour at a client point, 0xRRGGBB.
uint32_t shownAt(WindowHandle w, int x, int y) {
    std::vector<uint32_t> px;
    if (!readWindowPixels(w, Rect{x, y, x + 1, y + 1}, &px) || px.size() != 1) return 0xDEAD;
    return px[0] & 0xFFFFFF;
}

TEST_F(WindowTest, APaintPutsOnlyItsRectanglesThroughOneSurfaceThatASizeChangeReplaces) {
    std::map<WindowHandle, PaintedColour> painted;
    gPainted = &painted;
    struct Reset {
        ~Reset() { gPainted = nullptr; }
    } reset;
    WindowHandle w = window(colourProc, {.clientWidth = 200, .clientHeight = 120});
    ASSERT_NE(w, nullptr);
    // A child's paint comes translated to its place in the parent.
    WindowHandle child = createWindow(childDesc(w, 150, 70, 30, 20, colourProc));
    ASSERT_NE(child, nullptr);
    painted[w].colour = 0xFF0000;
    painted[child].colour = 0x00FF00;
    showWindow(w, true);
    settleUi();
    const uint64_t first = platform::window::testing::backSurfaceSerial(w);
    EXPECT_NE(first, 0u);
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    auto expectShown = [&](const char* when, std::initializer_list<Probe> probes) {
        SCOPED_TRACE(when);
        for (const Probe& p : probes) EXPECT_EQ(shownAt(w, p.x, p.y), p.colour) << p.x << "," << p.y;
    };
    expectShown("first paint", {{0, 0, 0xFF0000}, {199, 119, 0xFF0000}, {149, 69, 0xFF0000},
                                {150, 70, 0x00FF00}, {179, 89, 0x00FF00}, {180, 90, 0xFF0000}});

    // Only the invalidated rectangle is asked for and shown anew, from the
    // same surface.
    painted[w].colour = 0x0000FF;
    painted[w].asked.clear();
    const Rect small{10, 20, 40, 30};
    invalidateRect(w, &small);
    settleUi();
    ASSERT_EQ(painted[w].asked.size(), 1u);
    ASSERT_EQ(painted[w].asked[0].size(), 1u);
    const Rect asked = painted[w].asked[0][0];
    EXPECT_EQ(asked.left, 10);
    EXPECT_EQ(asked.top, 20);
    EXPECT_EQ(asked.right, 40);
    EXPECT_EQ(asked.bottom, 30);
    expectShown("small invalidation", {{10, 20, 0x0000FF}, {39, 29, 0x0000FF}, {9, 20, 0xFF0000},
                                       {40, 29, 0xFF0000}, {10, 30, 0xFF0000}, {0, 0, 0xFF0000},
                                       {160, 80, 0x00FF00}});
    EXPECT_EQ(platform::window::testing::backSurfaceSerial(w), first);

    // A new size makes a new surface, which shows the whole new area.
    painted[w].colour = 0xFFFF00;
    setClientSize(w, 260, 150);
    invalidateRect(w, nullptr);
    settleUi();
    const uint64_t resized = platform::window::testing::backSurfaceSerial(w);
    EXPECT_NE(resized, 0u);
    EXPECT_NE(resized, first);
    expectShown("after the size change", {{0, 0, 0xFFFF00}, {259, 149, 0xFFFF00}, {150, 70, 0x00FF00}});
}

// Pixel memory a window's paints will read is faulted in by the loop before
// the first paint, and the window's back surface is made when it is shown,
// so that paint takes no fresh page. A region cleared, or of a destroyed
// window, is never touched again.
struct FreshPages {
    explicit FreshPages(size_t count) : bytes(count * size_t(sysconf(_SC_PAGESIZE))) {
        void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = m == MAP_FAILED ? nullptr : m;
    }
    ~FreshPages() {
        if (base != nullptr) munmap(base, bytes);
    }
    size_t resident() const {
        std::vector<unsigned char> v(bytes / size_t(sysconf(_SC_PAGESIZE)));
        if (mincore(base, bytes, v.data()) != 0) return 0;
        size_t n = 0;
        for (unsigned char c : v) n += c & 1;
        return n;
    }
    void* base = nullptr;
    size_t bytes;
};
FreshPages* gFresh = nullptr;
std::vector<size_t> gResidentAtPaint;

intptr_t residentAtPaintProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgPaint && gFresh != nullptr) gResidentAtPaint.push_back(gFresh->resident());
    return defaultWindowProc(w, m, wp, lp);
}

TEST_F(WindowTest, PixelMemoryIsFaultedInBeforeTheFirstPaintAndNeverAfterItIsGivenBack) {
    FreshPages pixels(100);
    ASSERT_NE(pixels.base, nullptr);
    gFresh = &pixels;
    gResidentAtPaint.clear();
    struct Reset {
        ~Reset() { gFresh = nullptr; }
    } reset;
    const WindowDesc d{.clientWidth = 240, .clientHeight = 160};
    WindowHandle w = window(residentAtPaintProc, d);
    ASSERT_NE(w, nullptr);
    warmBeforePaint(w, pixels.base, pixels.bytes);
    EXPECT_EQ(pixels.resident(), 0u);
    showWindow(w, true);
    const uint64_t shown = platform::window::testing::backSurfaceSerial(w);
    EXPECT_NE(shown, 0u);
    settleUi();
    ASSERT_FALSE(gResidentAtPaint.empty());
    EXPECT_EQ(gResidentAtPaint.front(), 100u);
    EXPECT_EQ(platform::window::testing::backSurfaceSerial(w), shown);

    // Given back: made inaccessible, a touch would end the test with a fault.
    FreshPages cleared(40), ofDestroyed(40);
    ASSERT_NE(cleared.base, nullptr);
    ASSERT_NE(ofDestroyed.base, nullptr);
    warmBeforePaint(w, cleared.base, cleared.bytes);
    warmBeforePaint(w, nullptr, 0);
    WindowHandle other = window(recordingProc, d);
    ASSERT_NE(other, nullptr);
    warmBeforePaint(other, ofDestroyed.base, ofDestroyed.bytes);
    destroyWindow(other);
    ASSERT_EQ(mprotect(cleared.base, cleared.bytes, PROT_NONE), 0);
    ASSERT_EQ(mprotect(ofDestroyed.base, ofDestroyed.bytes, PROT_NONE), 0);
    invalidateRect(w, nullptr);
    settleUi();
    EXPECT_EQ(cleared.resident(), 0u);
    EXPECT_EQ(ofDestroyed.resident(), 0u);
}

// A window closed right after its first paint lets its surface go while the
// server may not have attached it yet; the server must still find it (an X
// error here ends the process).
TEST_F(WindowTest, AWindowClosedRightAfterItsFirstPaintLeavesTheServerNothingToRefuse) {
    std::map<WindowHandle, PaintedColour> painted;
    gPainted = &painted;
    struct Reset {
        ~Reset() { gPainted = nullptr; }
    } reset;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        WindowDesc d;
        d.clientWidth = 320 + 10 * i;
        d.clientHeight = 200;
        d.proc = colourProc;
        WindowHandle w = createWindow(d);
        ASSERT_NE(w, nullptr);
        painted[w].colour = 0x336699;
        const uint64_t paints = paintCount();
        showWindow(w, true);
        platform::window::testing::waitUntil([&] { return paintCount() > paints; });
        EXPECT_NE(platform::window::testing::backSurfaceSerial(w), 0u);
        destroyWindow(w);
        painted.erase(w);
    }
    settleUi();
    // A round trip: an error for anything sent before has arrived by now.
    gdk_display_sync(gdk_display_get_default());
    EXPECT_TRUE(platform::window::testing::settle());
}

TEST_F(WindowTest, PostsFromManyThreadsArriveOnceInOrderOnTheUiThread) {
    WindowHandle w = window(recordingProc);
    ASSERT_NE(w, nullptr);
    constexpr int kThreads = 8, kPosts = 1000;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                if (!postMessage(w, kMsgUser + 1, t, i)) ++failed;
        });
    }
    auto delivered = [&] {
        size_t n = 0;
        for (auto& [t, seq] : rec.posts) n += seq.size();
        return n;
    };
    platform::window::testing::waitUntil([&] { return delivered() == size_t(kThreads) * kPosts; });
    for (auto& th : threads) th.join();
    processPending();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_FALSE(rec.wrongThread);
    ASSERT_EQ(rec.posts.size(), size_t(kThreads));
    for (auto& [t, seq] : rec.posts) {
        ASSERT_EQ(seq.size(), size_t(kPosts)) << "thread " << t;
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seq[i], uint32_t(i)) << "thread " << t;
    }
    destroyWindow(w);
    EXPECT_FALSE(postMessage(w, kMsgUser + 1, 0, 0));
}

TEST_F(WindowTest, PostsQueuedBeforeDestructionAreDropped) {
    WindowHandle w = window(recordingProc);
    ASSERT_TRUE(postMessage(w, kMsgUser + 1, 0, 0));
    destroyWindow(w);
    // A new window may reuse the address; the old post must not reach it.
    WindowHandle w2 = window(recordingProc);
    processPending();
    EXPECT_TRUE(rec.posts.empty());
    destroyWindow(w2);
}

namespace {
std::vector<std::string>* gSubLog = nullptr;
WindowProc gPrevious = nullptr;
intptr_t baseProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgUser + 7) gSubLog->push_back("base");
    return 5;
}
intptr_t subclassProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgUser + 7) gSubLog->push_back("sub");
    return callWindowProc(gPrevious, w, m, wp, lp) + 1;
}
}  // namespace

TEST_F(WindowTest, SubclassingChainsToThePreviousProcedure) {
    std::vector<std::string> log;
    gSubLog = &log;
    WindowHandle w = window(baseProc);
    gPrevious = setWindowProc(w, subclassProc);
    EXPECT_EQ(gPrevious, &baseProc);
    EXPECT_EQ(sendMessage(w, kMsgUser + 7, 0, 0), 6);
    EXPECT_EQ(log, (std::vector<std::string>{"sub", "base"}));
    EXPECT_EQ(setWindowProc(w, gPrevious), &subclassProc);
    destroyWindow(w);
    EXPECT_EQ(setWindowProc(w, subclassProc), nullptr);
    gSubLog = nullptr;
}

TEST_F(WindowTest, TimerTicksArriveAsMessages) {
    platform::clock::ScopedManual clock(platform::clock::nowNs());
    WindowHandle w = window(recordingProc);
    ASSERT_TRUE(setTimer(w, 1, 1));
    for (int ms = 0; ms < 5; ++ms) {
        platform::clock::advanceMs(1);
        processPending();
    }
    EXPECT_EQ(rec.count(kMsgTimer), 5);
    EXPECT_TRUE(killTimer(w, 1));
    processPending();
    int after = rec.count(kMsgTimer);
    processPending();
    EXPECT_EQ(rec.count(kMsgTimer), after);  // none queued after the kill
    EXPECT_FALSE(killTimer(w, 1));
    destroyWindow(w);
}

namespace {

intptr_t seeingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (gSeen != nullptr) gSeen->push_back({w, m});
    if (m == kMsgActivate) gActivations.push_back({w, wp});
    return defaultWindowProc(w, m, wp, lp);
}

bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

TEST_F(WindowTest, ClassesGiveTheirProcedureAndAreCheckedAtCreation) {
    EXPECT_FALSE(registerClass("", seeingProc));
    ASSERT_TRUE(registerClass("TestClass", seeingProc));
    EXPECT_FALSE(registerClass("TestClass", seeingProc));
    EXPECT_FALSE(registerClass("TESTCLASS", seeingProc));  // names match in any letter case
    WindowDesc d;
    d.className = "NoSuchClass";
    EXPECT_EQ(createWindow(d), nullptr);
    d.className = "testclass";
    WindowHandle w = createWindow(d);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(getWindowProc(w), &seeingProc);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(w, uint32_t(kMsgCreate)));
    // A parent that is not a window gives no child.
    WindowDesc c;
    c.parent = reinterpret_cast<WindowHandle>(&d);
    EXPECT_EQ(createWindow(c), nullptr);
    destroyWindow(w);
    EXPECT_TRUE(unregisterClass("testCLASS"));
    EXPECT_FALSE(unregisterClass("TestClass"));
}

TEST_F(WindowTest, ChildWindowsSitInTheirParentAndGoWithIt) {
    WindowDesc pd;
    pd.clientWidth = 300;
    pd.clientHeight = 200;
    WindowHandle parent = window(seeingProc, pd);
    ASSERT_NE(parent, nullptr);
    WindowDesc cd = childDesc(parent, 40, 30, 100, 60, seeingProc);
    cd.controlId = 12;
    WindowHandle child = createWindow(cd);
    ASSERT_NE(child, nullptr);
    WindowDesc gd = cd;
    gd.parent = child;
    gd.x = gd.y = 5;
    gd.clientWidth = gd.clientHeight = 10;
    WindowHandle grandchild = createWindow(gd);
    ASSERT_NE(grandchild, nullptr);
    EXPECT_EQ(getParent(child), parent);
    EXPECT_EQ(getTopLevel(grandchild), parent);
    EXPECT_EQ(getControlId(child), 12u);
    EXPECT_TRUE(isDescendant(parent, grandchild));
    EXPECT_FALSE(isDescendant(child, parent));

    showWindow(parent, true);
    auto sizedChild = [&] {
        for (auto& [w, m] : seen)
            if (w == child && m == kMsgSize) return true;
        return false;
    };
    settleUi();
    ASSERT_TRUE(sizedChild());
    int px = 0, py = 0, cx = 0, cy = 0;
    clientToScreen(parent, &px, &py);
    clientToScreen(child, &cx, &cy);
    EXPECT_EQ(cx - px, 40);
    EXPECT_EQ(cy - py, 30);
    int w = 0, h = 0;
    getClientSize(child, &w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 60);

    // A click inside the child reaches the child, not the parent.
    seen.clear();
    ASSERT_TRUE(runCommand("xdotool mousemove " + std::to_string(cx + 50) + " " + std::to_string(cy + 40) +
                           " click 1"));
    settleUi();
    ASSERT_TRUE(saw(seen, kMsgLButtonUp));
    for (auto& [win, m] : seen) {
        if (m == kMsgLButtonDown || m == kMsgLButtonUp) {
            EXPECT_EQ(win, child);
        }
    }

    // Resizing a child tells it at once.
    seen.clear();
    setClientSize(child, 120, 70);
    getClientSize(child, &w, &h);
    EXPECT_EQ(w, 120);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(child, uint32_t(kMsgSize)));

    // Destroying the parent destroys the children: destroy messages from the
    // top down, final ones from the bottom up.
    seen.clear();
    destroyWindow(parent);
    EXPECT_FALSE(isWindow(child));
    EXPECT_FALSE(isWindow(grandchild));
    std::vector<std::pair<WindowHandle, uint32_t>> ends;
    for (auto& e : seen)
        if (e.second == kMsgDestroy || e.second == kMsgNcDestroy) ends.push_back(e);
    const std::vector<std::pair<WindowHandle, uint32_t>> order = {
        {parent, kMsgDestroy}, {child, kMsgDestroy}, {grandchild, kMsgDestroy},
        {grandchild, kMsgNcDestroy}, {child, kMsgNcDestroy}, {parent, kMsgNcDestroy}};
    EXPECT_EQ(ends, order);
}

TEST_F(WindowTest, FocusMovingBetweenTopLevelsActivatesAndDeactivates) {
    WindowHandle a = window(seeingProc);
    WindowDesc d;
    d.x = 200;
    WindowHandle b = window(seeingProc, d);
    // Under the pointer a window may be active from its showing on, which
    // setFocus then leaves as it is: every activation counts.
    gActivations.clear();
    showWindow(a, true);
    showWindow(b, true);
    settleUi();
    auto got = [&](WindowHandle w, uint32_t m) {
        for (auto& e : seen)
            if (e.first == w && e.second == m) return true;
        return false;
    };
    // The last activation each window was told of; the server may toggle
    // focus on the way, so only where it settles counts.
    auto last = [&](WindowHandle w) {
        int state = -1;
        for (auto& [win, wp] : gActivations)
            if (win == w) state = static_cast<int>(wp);
        return state;
    };
    setFocus(a);
    settleUi();
    ASSERT_EQ(last(a), int(kActivateActive));
    seen.clear();
    setFocus(b);
    settleUi();
    EXPECT_EQ(last(a), int(kActivateInactive));
    EXPECT_EQ(last(b), int(kActivateActive));
    EXPECT_TRUE(got(a, kMsgKillFocus));
    destroyWindow(a);
    destroyWindow(b);
}

// Without a window manager the X focus follows the pointer until a window
// takes it. A press that takes it for the window under the pointer must not
// tell that window it lost the focus on the way: the held button and the
// press's capture would be dropped and its release never seen.
TEST_F(WindowTest, APressThatTakesTheFocusKeepsTheWindowActiveUntilItsRelease) {
    if (!runCommand("command -v xdotool > /dev/null")) GTEST_SKIP() << "xdotool missing";
    WindowDesc d;
    d.clientWidth = 200;
    d.clientHeight = 150;
    WindowHandle w = window(
        [](WindowHandle win, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
            // As a program does: a press focuses and captures its window.
            if (m == kMsgLButtonDown) {
                setFocus(win);
                setCapture(win);
            }
            return seeingProc(win, m, wp, lp);
        },
        d);
    ASSERT_NE(w, nullptr);
    showWindow(w, true);
    settleUi();
    GdkDisplay* display = gdk_display_get_default();
    XSetInputFocus(gdk_x11_display_get_xdisplay(display), PointerRoot, RevertToPointerRoot, CurrentTime);
    int x = 0, y = 0;
    clientToScreen(w, &x, &y);
    ASSERT_TRUE(runCommand("xdotool mousemove " + std::to_string(x + 100) + " " + std::to_string(y + 75)));
    settleUi();
    seen.clear();
    gActivations.clear();
    ASSERT_TRUE(runCommand("xdotool mousedown 1"));
    settleUi();
    ASSERT_TRUE(runCommand("xdotool mouseup 1"));
    settleUi();
    std::vector<uint32_t> between;
    bool pressed = false;
    for (auto& [win, m] : seen) {
        if (win != w) continue;
        if (m == kMsgLButtonDown) pressed = true;
        else if (m == kMsgLButtonUp) break;
        else if (pressed && m == kMsgKillFocus) between.push_back(m);
    }
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(saw(seen, kMsgLButtonUp));
    EXPECT_TRUE(between.empty()) << "the window lost the focus while its button was held";
    for (auto& [win, wp] : gActivations) {
        if (win == w) {
            EXPECT_NE(wp, uintptr_t(kActivateInactive)) << "the window was deactivated by its own press";
        }
    }
    EXPECT_EQ(getFocus(), w);
    releaseCapture();
}

TEST_F(WindowTest, MinimisingIsToldBySizeMessages) {
    WindowHandle w = window(recordingProc, {.clientWidth = 120, .clientHeight = 90});
    WindowDesc cd;
    cd.parent = w;
    WindowHandle child = createWindow(cd);
    showWindow(w, true);
    settleUi();
    rec.messages.clear();
    minimizeWindow(child);  // a child minimises its top-level
    EXPECT_TRUE(isMinimized(w));
    EXPECT_TRUE(isMinimized(child));
    minimizeWindow(w);
    restoreWindow(w);
    EXPECT_FALSE(isMinimized(w));
    EXPECT_EQ(rec.messages, (std::vector<uint32_t>{kMsgSize, kMsgSize}));
    destroyWindow(w);
}

TEST_F(WindowTest, BlockingLoopWakesForPostsFromOtherThreads) {
    WindowHandle w = window(recordingProc);
    ASSERT_NE(w, nullptr);
    processPending();
    std::thread poster([w] {
        for (uint32_t i = 0; i < 50; ++i) postMessage(w, kMsgUser + 1, 9, i);
    });
    runMessageLoop([&] { return rec.posts[9].size() == 50; });
    poster.join();
    std::vector<uint32_t> expected(50);
    for (uint32_t i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(rec.posts[9], expected);
    EXPECT_FALSE(rec.wrongThread);
    destroyWindow(w);
}

// A key held while its window goes away is released to no window of ours:
// it must not stay held, or its next press would read as a repeat.
TEST_F(WindowTest, KeysHeldWhenTheFocusedWindowGoesAreForgotten) {
    if (!runCommand("command -v xdotool > /dev/null")) GTEST_SKIP() << "xdotool missing";
    WindowHandle w = window(nullptr);
    ASSERT_NE(w, nullptr);
    showWindow(w, true);
    settleUi();
    setFocus(w);
    settleUi();
    ASSERT_TRUE(runCommand("xdotool keydown Return"));
    settleUi();
    const bool held = isKeyDown(kVkReturn);
    destroyWindow(w);
    runCommand("xdotool keyup Return");
    ASSERT_TRUE(held);
    EXPECT_FALSE(isKeyDown(kVkReturn));
}

namespace {
// A menu of the window's bar shown in its own popup.
bool aMenuIsShown() {
    GList* tops = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* t = tops; t != nullptr; t = t->next) {
        GtkWidget* top = GTK_WIDGET(t->data);
        shown = shown || (gtk_widget_get_visible(top) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(top))));
    }
    g_list_free(tops);
    return shown;
}
void countComplaint(const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }
}  // namespace

TEST_F(WindowTest, AWindowGoingWithItsMenuOpenByTheKeyboardClosesTheMenuFirst) {
    if (!runCommand("command -v xdotool > /dev/null")) GTEST_SKIP() << "xdotool missing";
    WindowHandle w = window(recordingProc);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(setMenuBar(w, {{"&File", {{"&Open", "", 7}}}}));
    showWindow(w, true);
    settleUi();
    setFocus(w);
    settleUi();
    ASSERT_TRUE(runCommand("xdotool key alt+f"));
    settleUi();
    ASSERT_TRUE(aMenuIsShown()) << "the File menu did not open";
    EXPECT_GE(rec.count(kMsgInitMenu), 1);

    int complaints = 0;
    const GLogLevelFlags levels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
    const guint gtk = g_log_set_handler("Gtk", levels, countComplaint, &complaints);
    const guint gobject = g_log_set_handler("GLib-GObject", levels, countComplaint, &complaints);
    destroyWindow(w);
    settleUi();
    g_log_remove_handler("Gtk", gtk);
    g_log_remove_handler("GLib-GObject", gobject);
    EXPECT_EQ(0, complaints);
    EXPECT_FALSE(aMenuIsShown());
    EXPECT_EQ(0, rec.count(kMsgCommand));
}

namespace {
std::atomic<bool> gSentOnUiThread{false};
intptr_t answeringProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgUser + 200) {
        gSentOnUiThread = isUiThread();
        return static_cast<intptr_t>(wp) * 2 + lp;
    }
    return defaultWindowProc(w, m, wp, lp);
}
}  // namespace

TEST_F(WindowTest, AnotherThreadsSendWaitsForTheUiThreadsAnswer) {
    WindowHandle w = window(answeringProc);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(7, sendMessageFromAnyThread(w, kMsgUser + 200, 3, 1));   // on the UI thread: at once
    std::atomic<intptr_t> answer{-1};
    std::thread sender([&] { answer = sendMessageFromAnyThread(w, kMsgUser + 200, 20, 2); });
    platform::window::testing::waitUntil([&] { return answer.load() != -1; });
    sender.join();
    EXPECT_EQ(42, answer.load());
    EXPECT_TRUE(gSentOnUiThread.load());
    // A window gone answers 0 without running anything.
    destroyWindow(w);
    std::thread late([&] { answer = sendMessageFromAnyThread(w, kMsgUser + 200, 20, 2); });
    late.join();
    EXPECT_EQ(0, answer.load());
}

// On a stepped clock a sender waiting for the UI thread counts as parked, so
// a driver may move the clock for what the UI thread itself waits on.
TEST_F(WindowTest, AnotherThreadsSendCountsAsParkedOnAManualClock) {
    WindowHandle w = window(answeringProc);
    ASSERT_NE(nullptr, w);
    platform::clock::ScopedManual clock(1'000'000'000ull);
    std::atomic<intptr_t> answer{-1};
    std::atomic<bool> started{false};
    std::thread sender([&] {
        platform::clock::markAwake();
        started = true;
        answer = sendMessageFromAnyThread(w, kMsgUser + 200, 20, 2);
    });
    // The sender's start, as long as a loaded machine takes.
    EXPECT_TRUE(testsupport::eventually([&] { return started && platform::clock::awakeThreads() == 0; }))
        << "awake:" << platform::clock::awakeThreadNames();
    EXPECT_EQ(-1, answer.load());
    platform::window::testing::waitUntil([&] { return answer.load() != -1; });
    sender.join();
    EXPECT_EQ(42, answer.load());
}

namespace {
// Message 1 runs a modal loop that only message 3, posted after it, ends;
// message 2 was posted between them.
std::vector<int>* gModalLog = nullptr;
bool gModalEnded = false;
intptr_t modalProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgUser + 1) {
        gModalLog->push_back(1);
        postMessage(w, kMsgUser + 3, 0, 0);
        platform::window::testing::waitUntil([] { return gModalEnded; });
        gModalLog->push_back(-1);
        return 0;
    }
    if (m == kMsgUser + 2) gModalLog->push_back(2);
    if (m == kMsgUser + 3) {
        gModalLog->push_back(3);
        gModalEnded = true;
    }
    return defaultWindowProc(w, m, wp, lp);
}
}  // namespace

TEST_F(WindowTest, AModalLoopRunByAPostedMessageGetsTheLaterPostsInOrder) {
    std::vector<int> log;
    gModalLog = &log;
    gModalEnded = false;
    WindowHandle w = window(modalProc);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(postMessage(w, kMsgUser + 1, 0, 0));
    ASSERT_TRUE(postMessage(w, kMsgUser + 2, 0, 0));
    settleUi();
    EXPECT_EQ((std::vector<int>{1, 2, 3, -1}), log);
    destroyWindow(w);
    gModalLog = nullptr;
}

namespace {
intptr_t relabellingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    // As the editor names the change to undo when its menu opens.
    if (m == kMsgInitMenu) setMenuItemState(w, 7, true, false, "&Undo Set Parameter Value");
    return recordingProc(w, m, wp, lp);
}

GtkWidget* shownMenu() {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* menu = nullptr;
    for (GList* t = tops; t != nullptr; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        if (gtk_widget_get_visible(GTK_WIDGET(t->data)) && GTK_IS_MENU(child)) menu = child;
    }
    g_list_free(tops);
    return menu;
}

GtkWidget* findMenuBar(GtkWidget* w) {
    if (GTK_IS_MENU_BAR(w)) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* found = nullptr;
    for (GList* k = kids; k != nullptr && !found; k = k->next) found = findMenuBar(GTK_WIDGET(k->data));
    g_list_free(kids);
    return found;
}

// Mean brightness 0..255 of what the widget draws over nothing.
double brightness(GtkWidget* w) {
    const int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = data + y * cairo_image_surface_get_stride(s) + 4 * x;
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    cairo_surface_destroy(s);
    return width * height > 0 ? sum / (width * height) : 255;
}
}  // namespace

TEST_F(WindowTest, MenusAreDarkAndALabelChangedAsTheMenuOpensKeepsClearOfItsKeys) {
    if (!runCommand("command -v xdotool > /dev/null")) GTEST_SKIP() << "xdotool missing";
    WindowHandle w = window(relabellingProc);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(setMenuBar(w, {{"&Edit", {{"&Undo", "Ctrl+Z", 7}, {"&Redo", "Ctrl+Y", 8}}}}));
    showWindow(w, true);
    settleUi();
    setFocus(w);
    settleUi();
    ASSERT_TRUE(runCommand("xdotool key alt+e"));
    settleUi();
    ASSERT_NE(shownMenu(), nullptr) << "the Edit menu did not open";
    EXPECT_EQ("Undo Set Parameter Value", menuItemLabel(w, 7));

    GtkWidget* menu = shownMenu();
    ASSERT_NE(nullptr, menu);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_NE(nullptr, items);
    GtkWidget* row = gtk_bin_get_child(GTK_BIN(items->data));
    g_list_free(items);
    ASSERT_TRUE(GTK_IS_BOX(row));
    GList* parts = gtk_container_get_children(GTK_CONTAINER(row));
    ASSERT_EQ(2u, g_list_length(parts));
    GtkWidget* label = GTK_WIDGET(parts->data);
    GtkWidget* keys = GTK_WIDGET(parts->next->data);
    g_list_free(parts);
    int natural = 0;
    gtk_widget_get_preferred_width(label, nullptr, &natural);
    GtkAllocation l{}, k{};
    gtk_widget_get_allocation(label, &l);
    gtk_widget_get_allocation(keys, &k);
    EXPECT_GE(l.width, natural) << "the label is cut";
    int keysNatural = 0;
    gtk_widget_get_preferred_width(keys, nullptr, &keysNatural);
    // The keys' text sits at the right of its box: it must start after the label ends.
    EXPECT_LE(l.x + l.width, k.x + k.width - keysNatural) << "label and keys overlap";

    EXPECT_LT(brightness(menu), 110.0) << "a light menu on the dark window";
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* bar = nullptr;
    for (GList* t = tops; t != nullptr && !bar; t = t->next) bar = findMenuBar(GTK_WIDGET(t->data));
    g_list_free(tops);
    ASSERT_NE(nullptr, bar);
    EXPECT_LT(brightness(bar), 110.0) << "a light menu bar on the dark window";
    runCommand("xdotool key Escape");
    settleUi();
}

namespace {
// What the window was told at each key or button press, and whether Alt
// read as held then (the toolkit builds its modifiers from it).
struct Pressed {
    uint32_t message;
    uint32_t key;
    bool altHeld;
};
std::vector<Pressed>* gPressed = nullptr;
intptr_t pressRecordingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    const bool press = m == kMsgKeyDown || m == kMsgSysKeyDown || m == kMsgLButtonDown;
    if (gPressed != nullptr && press) gPressed->push_back({m, static_cast<uint32_t>(wp), isKeyDown(kVkMenu)});
    return defaultWindowProc(w, m, wp, lp);
}
}  // namespace

// Alt's release goes to the menu it opened, not to the window: once the
// menu is gone, a plain key or click must not read as Alt+key or Alt+click,
// and Alt held again still reads as held.
TEST_F(WindowTest, AltReleasedInAMenuOpenedWithItIsNotHeldAfterwards) {
    if (!runCommand("command -v xdotool > /dev/null")) GTEST_SKIP() << "xdotool missing";
    struct Case {
        const char* name;
        const char* act;        // xdotool's words after the menu closed
        uint32_t message;       // what the window gets
        uint32_t key;           // for a key press
        bool altHeld;
    };
    const Case cases[] = {
        {"a plain key", "key u", kMsgKeyDown, kVkA + ('U' - 'A'), false},
        {"a click", "click 1", kMsgLButtonDown, 0, false},
        {"Alt+key again", "key alt+u", kMsgSysKeyDown, kVkA + ('U' - 'A'), true},
    };
    std::vector<Pressed> pressed;
    gPressed = &pressed;
    WindowHandle w = window(pressRecordingProc, {.clientWidth = 300, .clientHeight = 200});
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(setMenuBar(w, {{"&Edit", {{"&Undo", "Ctrl+Z", 7}}}}));
    showWindow(w, true);
    settleUi();
    int x = 0, y = 0;
    clientToScreen(w, &x, &y);
    ASSERT_TRUE(runCommand("xdotool mousemove " + std::to_string(x + 150) + " " + std::to_string(y + 100)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFocus(w);
        settleUi();
        ASSERT_TRUE(runCommand("xdotool key alt+e"));
        settleUi();
        ASSERT_NE(shownMenu(), nullptr) << "the Edit menu did not open";
        ASSERT_TRUE(runCommand("xdotool key Escape"));
        settleUi();
        ASSERT_EQ(shownMenu(), nullptr);
        pressed.clear();
        ASSERT_TRUE(runCommand(std::string("xdotool ") + c.act));
        settleUi();
        const Pressed* last = nullptr;
        for (const Pressed& p : pressed)
            if (p.message == c.message && (c.message == kMsgLButtonDown || p.key == c.key)) last = &p;
        ASSERT_NE(last, nullptr) << "the window was not told of the press";
        EXPECT_EQ(c.altHeld, last->altHeld);
        if (c.message == kMsgKeyDown) {
            for (const Pressed& p : pressed) EXPECT_NE(p.message, kMsgSysKeyDown) << "read as Alt+" << p.key;
        }
        EXPECT_FALSE(isKeyDown(kVkMenu)) << "Alt still held once every key is up";
    }
    gPressed = nullptr;
}

// A menu's items are made when it first opens: what was set before then
// (enabled, mark, label) is what the opened menu shows and what the window
// answers, so accelerators work before any menu was opened. A checked item
// shows its mark (the Snapshots menu marks the current one); setting the
// mark is no command.
TEST_F(WindowTest, MenuItemStateSetBeforeTheMenuFirstOpensIsWhatItShows) {
    WindowHandle w = window(recordingProc);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(setMenuBar(w, {{"&Snapshots", {{"&1:", "Ctrl+1", 7}, {"", "", 0}, {"&2:", "Ctrl+2", 8}}}}));
    EXPECT_TRUE(hasMenuItem(w, 7));
    EXPECT_FALSE(hasMenuItem(w, 9));
    EXPECT_FALSE(setMenuItemState(w, 9, true, false, "&Nine"));
    ASSERT_TRUE(setMenuItemState(w, 7, false, true, "Fish && &Chips_1"));
    EXPECT_FALSE(menuItemEnabled(w, 7));
    EXPECT_TRUE(menuItemEnabled(w, 8));
    EXPECT_EQ("Fish & Chips_1", menuItemLabel(w, 7));
    EXPECT_EQ("2:", menuItemLabel(w, 8));
    EXPECT_EQ(0, rec.count(kMsgInitMenu));
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* bar = nullptr;
    for (GList* t = tops; t != nullptr && !bar; t = t->next) bar = findMenuBar(GTK_WIDGET(t->data));
    g_list_free(tops);
    ASSERT_NE(nullptr, bar);
    GList* heads = gtk_container_get_children(GTK_CONTAINER(bar));
    ASSERT_NE(nullptr, heads);
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(heads->data));
    g_list_free(heads);
    ASSERT_NE(nullptr, sub);
    GList* unopened = gtk_container_get_children(GTK_CONTAINER(sub));
    EXPECT_EQ(0u, g_list_length(unopened)) << "items made before their menu opened";
    g_list_free(unopened);

    showWindow(w, true);
    settleUi();
    ASSERT_TRUE(openMenu(w, 0));
    settleUi();
    EXPECT_GE(rec.count(kMsgInitMenu), 1);
    GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
    ASSERT_EQ(3u, g_list_length(items));
    GtkWidget* first = GTK_WIDGET(items->data);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items->next->data));
    GtkWidget* second = GTK_WIDGET(items->next->next->data);
    g_list_free(items);
    const auto marked = [](GtkWidget* item) {
        return GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    };
    const auto shownText = [](GtkWidget* item) -> std::string {
        GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(item))));
        const std::string text = parts ? gtk_label_get_text(GTK_LABEL(parts->data)) : "";
        g_list_free(parts);
        return text;
    };
    EXPECT_TRUE(gtk_widget_get_visible(first));
    EXPECT_FALSE(gtk_widget_get_sensitive(first));
    EXPECT_TRUE(gtk_widget_get_sensitive(second));
    EXPECT_TRUE(marked(first));
    EXPECT_FALSE(marked(second));
    EXPECT_EQ("Fish & Chips_1", shownText(first));
    EXPECT_EQ("2:", shownText(second));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    settleUi();

    struct Row {
        bool first, second;
    };
    for (const Row& row : {Row{false, true}, Row{true, false}, Row{false, false}}) {
        rec.messages.clear();
        ASSERT_TRUE(setMenuItemState(w, 7, true, row.first, nullptr));
        ASSERT_TRUE(setMenuItemState(w, 8, true, row.second, nullptr));
        settleUi();
        EXPECT_EQ(row.first, marked(first));
        EXPECT_EQ(row.second, marked(second));
        EXPECT_EQ("Fish & Chips_1", shownText(first));
        EXPECT_EQ(0, rec.count(kMsgCommand)) << "a mark posted a command";
    }
    // An item made late still sends its command.
    gtk_menu_item_activate(GTK_MENU_ITEM(second));
    settleUi();
    EXPECT_EQ(1, rec.count(kMsgCommand));
}

namespace {

// Whether the UI thread's loop holds a live source of this name (the toolkit
// names its timers), told apart from the frame clock's timers of real time,
// which a loaded machine may leave armed after a settle.
bool loopHasSource(const char* name) {
    GMainContext* context = g_main_context_default();
    const guint next = g_idle_add([](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_source_remove(next);
    for (guint id = 1; id < next; ++id) {
        GSource* s = g_main_context_find_source_by_id(context, id);
        if (s != nullptr && !g_source_is_destroyed(s) && g_strcmp0(g_source_get_name(s), name) == 0) return true;
    }
    return false;
}

bool tooltipTimerArmed() { return loopHasSource("[gtk+] tooltip_popup_timeout"); }

std::vector<uint32_t>* gMoves = nullptr;
intptr_t moveProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgMouseMove && gMoves != nullptr) gMoves->push_back(static_cast<uint32_t>(lp));
    return defaultWindowProc(w, m, wp, lp);
}

}  // namespace

// The toolkit arms a timer for its tooltip on a pointer crossing or move over
// any widget and, when it fires, asks the server where the pointer is before
// it asks whether that widget has a tip. Over windows of ours with no tip
// under the pointer it arms none; a tip set on a window keeps it.
TEST_F(WindowTest, ThePointerArmsTheToolkitsTooltipTimerOnlyOverAWindowWithATip) {
    enum class Tip { Nowhere, Client, ChildUnderPointer, ChildElsewhere };
    struct Case {
        const char* name;
        Tip tip;
        bool armed;
    };
    const Case cases[] = {
        {"no tip", Tip::Nowhere, false},
        {"tip on the client area", Tip::Client, true},
        {"tip on a child window under the pointer", Tip::ChildUnderPointer, true},
        {"tip on a child window away from the pointer", Tip::ChildElsewhere, false},
    };
    int screenWidth = 0, screenHeight = 0;
    screenSize(&screenWidth, &screenHeight);
    std::vector<uint32_t> moves;
    gMoves = &moves;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warpPointer(screenWidth - 1, screenHeight - 1);
        settleUi();
        WindowHandle w = window(moveProc, {.clientWidth = 300, .clientHeight = 200, .x = 20, .y = 20});
        ASSERT_NE(w, nullptr);
        const bool overChild = c.tip == Tip::ChildUnderPointer;
        WindowHandle child = createWindow(childDesc(w, overChild ? 100 : 10, overChild ? 50 : 10, 100, 100, moveProc));
        ASSERT_NE(child, nullptr);
        if (c.tip == Tip::Client) gtk_widget_set_has_tooltip(GTK_WIDGET(clientWidget(w)), TRUE);
        if (c.tip == Tip::ChildUnderPointer || c.tip == Tip::ChildElsewhere)
            gtk_widget_set_has_tooltip(GTK_WIDGET(clientWidget(child)), TRUE);
        showWindow(w, true);
        settleUi();
        ASSERT_FALSE(tooltipTimerArmed()) << "a timer before the pointer came";

        int x = 0, y = 0;
        clientToScreen(w, &x, &y);
        moves.clear();
        warpPointer(x + 150, y + 100);
        settleUi();
        // The move reached the window under the pointer at its own position.
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(moves.back(), overChild ? makeLong(50, 50) : makeLong(150, 100));
        EXPECT_EQ(c.armed, tooltipTimerArmed());

        // Leaving ends a timer armed for the tip.
        warpPointer(screenWidth - 1, screenHeight - 1);
        settleUi();
        EXPECT_FALSE(tooltipTimerArmed());
        destroyWindow(w);
    }
    gMoves = nullptr;
}

// GDK keeps the last pointer motion it was handed for the window's next
// frame, which its frame clock starts on a timer of real time, and peeks past
// it meanwhile. Such a motion is input not yet handled: settling delivers it.
TEST_F(WindowTest, AMotionTheToolkitKeepsForItsNextFrameIsInputNotYetHandled) {
    int screenWidth = 0, screenHeight = 0;
    screenSize(&screenWidth, &screenHeight);
    warpPointer(screenWidth - 1, screenHeight - 1);
    std::vector<uint32_t> moves;
    gMoves = &moves;
    WindowHandle w = window(moveProc, {.clientWidth = 300, .clientHeight = 200, .x = 20, .y = 20});
    ASSERT_NE(w, nullptr);
    showWindow(w, true);
    settleUi();

    // The pointer comes in through the server and is handled.
    int x = 0, y = 0;
    clientToScreen(w, &x, &y);
    warpPointer(x + 10, y + 10);
    GdkWindow* area = gtk_widget_get_window(GTK_WIDGET(clientWidget(w)));
    GdkDisplay* display = gdk_window_get_display(area);
    gdk_display_sync(display);
    platform::window::testing::waitUntil([&] { return !moves.empty(); });

    // The next motion, last in the queue, is kept back.
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(area));
    motion->motion.x = 40;
    motion->motion.y = 30;
    gdk_event_set_device(motion, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    gdk_display_put_event(display, motion);
    gdk_event_free(motion);
    GdkEvent* first = gdk_display_peek_event(display);
    EXPECT_EQ(first, nullptr) << "the toolkit handed the motion out at once";
    if (first != nullptr) gdk_event_free(first);

    EXPECT_NE(std::string::npos, platform::window::testing::uiBusy().find(" input"));
    settleUi();
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back(), makeLong(40, 30));
    EXPECT_EQ("", platform::window::testing::uiBusy());
    warpPointer(screenWidth - 1, screenHeight - 1);
    settleUi();
    gMoves = nullptr;
}

namespace {

Display* gX = nullptr;
unsigned long gFrameStart = 0;   // the next request when the painting frame began
unsigned long gAnsweredAtPaint = 0;
bool gFirstPainted = false;

void onBeforePaint(GdkFrameClock*, gpointer) {
    if (!gFirstPainted) gFrameStart = XNextRequest(gX);
}

intptr_t firstPaintProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == kMsgPaint && !gFirstPainted) {
        gFirstPainted = true;
        gAnsweredAtPaint = LastKnownRequestProcessed(gX);
    }
    return defaultWindowProc(w, m, wp, lp);
}

}  // namespace

// cairo makes its state for the display (a few round trips) with the first
// surface it draws on. Made ahead of the first paint, the frame that paints
// waits for no reply from the server. In a process of its own: the state
// lives as long as the display.
TEST_F(WindowTest, TheFirstFrameWaitsForNoReplyFromTheServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gX = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            WindowDesc d;
            d.clientWidth = 300;
            d.clientHeight = 200;
            d.proc = firstPaintProc;
            WindowHandle w = createWindow(d);
            if (w == nullptr) std::exit(2);
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(clientWidget(w)));
            g_signal_connect(gtk_widget_get_frame_clock(top), "before-paint", G_CALLBACK(onBeforePaint), nullptr);
            showWindow(w, true);
            platform::window::testing::waitUntil([] { return gFirstPainted; });
            const bool waited = gFrameStart == 0 || gAnsweredAtPaint >= gFrameStart;
            destroyWindow(w);
            std::exit(waited ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
