// The window port on a real window under a virtual display of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "WidgetTestSupport.h"
#include "platform/clock/Clock.h"
#include "platform/ole/Ole.h"
#include "platform/window/Input.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/core/XGRuntime.h"
#include "xg/window/XGWindowPortHWND.h"
#include "xg/testing/OffscreenPort.h"
#include "DrawTestSupport.h"

namespace win = platform::window;
using xgtest::Log;
using xgtest::LoggingWidget;

namespace {

// Runs the window port on a real window, with input typed and clicked by xdotool or messages sent
// straight to the window, and checks what reaches the widgets and what the screen shows. The
// fixture creates a 300 by 200 window, attaches a root widget and adds one logging widget, id 7,
// at 20,20, so client 50,40 is 30,20 in its log. Input from xdotool arrives later, so a test
// settles or waits before it reads results. Messages the port passes on end in previousProc, which
// records them through this pointer; it is set only while a fixture test runs.
std::vector<uint32_t>* gPreviousLog = nullptr;
// The procedure the port finds on the window when it attaches. It has no context argument, hence
// the global log, and it records nothing when that is null.
intptr_t previousProc(win::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (gPreviousLog != nullptr) gPreviousLog->push_back(m);
    return win::defaultWindowProc(w, m, wp, lp);
}

using xgtest::run;

class WindowPortTest : public ::testing::Test {
protected:
    // The order matters: the log is in place before the window exists, so creation messages are
    // recorded too, and the window has its own procedure before the port attaches on top of it. A
    // failed ASSERT or a skip here keeps the test body from running.
    void SetUp() override {
        if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        gPreviousLog = &previous;
        win::WindowDesc d;
        d.clientWidth = 300;
        d.clientHeight = 200;
        d.proc = previousProc;
        window = win::createWindow(d);
        ASSERT_NE(window, nullptr);
        root = XGAttachWindow(window);
        ASSERT_NE(root, nullptr);
        port = XGWindowPortHWND::fromWindow(window);
        ASSERT_NE(port, nullptr);
        root->setBackgroundColor(XGColor{40, 60, 80, 255}, false);
        widget = new LoggingWidget(&log, 7, XGRect{20, 20, 120, 80}, XGColor{200, 30, 30, 255});
        root->addChild(widget, false);
        root->setVisible(true, false);
        win::showWindow(window, true);
        // Waits for the shown window's size message, then draws everything once, so that tests
        // start with no first paint outstanding.
        win::testing::waitUntil([&] { return painted(); });
        root->invalidate();
        win::processPending();
    }
    // The window goes first, while the logs it may still write to are alive; only then is the
    // global pointer cleared, as the vector dies with the fixture. The handle is null after a skip
    // or when the test destroyed the window itself.
    void TearDown() override {
        if (window != nullptr) win::destroyWindow(window);
        gPreviousLog = nullptr;
    }
    // Looks for a size message among those passed on to the previous procedure; no paint message
    // is looked at.
    bool painted() {
        for (uint32_t m : previous)
            if (m == win::kMsgSize) return true;
        return false;
    }
    // xdotool moves the pointer in screen coordinates, while the tests think in client
    // coordinates. The point is converted in place.
    void screenPoint(int x, int y, int* sx, int* sy) {
        *sx = x;
        *sy = y;
        win::clientToScreen(window, sx, sy);
    }
    bool logHas(const std::string& entry) {
        for (const auto& e : log)
            if (e == entry) return true;
        return false;
    }
    // Once the input sent before is handled and the window painted.
    void settle() { ASSERT_TRUE(win::testing::settle()); }

    std::vector<uint32_t> previous;
    win::WindowHandle window = nullptr;
    XGRootWidget* root = nullptr;
    XGWindowPortHWND* port = nullptr;
    LoggingWidget* widget = nullptr;
    // The logging widget keeps a pointer to this, so it has to outlive the window; TearDown sees
    // to that by destroying the window before the members go.
    Log log;
};

}  // namespace

TEST_F(WindowPortTest, AttachesAtTheClientSizeAndDetachesWithTheWindow) {
    int w = 0, h = 0;
    port->getContentSize(&w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(root->getFrame().width(), 300);
    // The window's size, not the screen's.
    XGSize buffer = port->backBufferSize();
    EXPECT_EQ(buffer.width, 300);
    EXPECT_EQ(buffer.height, 200);
    EXPECT_NE(port->beginDraw(), nullptr);
    // The second call gets null until endDraw closes the first, so a caller has to test the
    // result.
    EXPECT_EQ(port->beginDraw(), nullptr);  // one drawing at a time
    port->endDraw();

    win::destroyWindow(window);
    EXPECT_EQ(XGWindowPortHWND::fromWindow(window), nullptr);
    // Tells TearDown that there is nothing left to destroy.
    window = nullptr;
}

TEST_F(WindowPortTest, DeferredPostsNeverReachThePreviousProcedure) {
    // Uses no lock: the handler is expected to run on the UI thread alone, and offThread records a
    // call from anywhere else.
    struct Handler : XGWindowPort::IMsgHandler {
        std::map<uint32_t, std::vector<uint32_t>> seen;
        bool offThread = false;
        void onPortMessage(uint32_t wp, uint32_t lp, void*) override {
            if (!win::isUiThread()) offThread = true;
            seen[wp].push_back(lp);
        }
    } handler;
    int callbacks = 0;
    port->setMsgHandler(&handler, nullptr);
    port->setPostCallback([](uint32_t, uint32_t, void* u) { ++*static_cast<int*>(u); }, &callbacks);
    constexpr int kThreads = 8, kPosts = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The thread number and a running count travel as the two parameters, so the order can
            // be checked for each thread separately. No order between threads is promised.
            for (int i = 0; i < kPosts; ++i) port->postDeferred(t, i);
        });
    // Comes before the joins, so the posts are handled while the threads are still sending.
    win::testing::waitUntil([&] { return callbacks == kThreads * kPosts; });
    for (auto& th : threads) th.join();
    // Handles whatever is still queued. A post delivered twice would push the count above 8000
    // here.
    win::processPending();
    EXPECT_EQ(callbacks, kThreads * kPosts);
    EXPECT_FALSE(handler.offThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(handler.seen[t].size(), size_t(kPosts));
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(handler.seen[t][i], uint32_t(i));
    }
    for (uint32_t m : previous) EXPECT_NE(m, kXGMsgDeferred);
}

TEST_F(WindowPortTest, TimerClockFollowsWallTime) {
    // Time stands still unless the test advances it, so the result does not depend on how fast the
    // machine is.
    platform::clock::ScopedManual manual(platform::clock::nowNs());  // on from the port's creation
    std::vector<uint32_t> clocks;
    struct Receiver : IXGTimerReceiver {
        std::vector<uint32_t>* out;
        // Asks for the next call in 20 ms each time, which makes about three calls in the 60 ms
        // below.
        uint32_t timerDueIn(uint32_t) const override { return 20; }
        void onTimer(uint32_t clock) override { out->push_back(clock); }
    } receiver;
    receiver.out = &clocks;
    root->setTimerReceiver(&receiver, true);
    win::processPending();
    for (int ms = 0; ms < 60; ++ms) {
        platform::clock::advanceMs(1);
        win::processPending();
    }
    // The receiver is a local, so it has to be taken off before the test returns and the window is
    // destroyed.
    root->setTimerReceiver(&receiver, false);
    ASSERT_GE(clocks.size(), 2u);
    for (size_t i = 1; i < clocks.size(); ++i) EXPECT_GE(clocks[i], clocks[i - 1]);
    // Calls 20 ms apart put about 40 between the first clock and the last. A plain count of calls
    // would differ by only 2 or so.
    EXPECT_GE(clocks.back() - clocks.front(), 30u);  // not a count of ticks
}

TEST_F(WindowPortTest, ClicksAndDoubleClicksFromTheServer) {
    int sx, sy;
    screenPoint(50, 40, &sx, &sy);
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1"));
    settle();
    ASSERT_TRUE(logHas("7:up0in(30,20)"));
    // A click farther away than a double click may lie, so the next press
    // starts afresh without waiting out the double-click time.
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(sx + 20) + " " + std::to_string(sy) + " click 1 mousemove " +
                    std::to_string(sx) + " " + std::to_string(sy)));
    settle();
    ASSERT_TRUE(logHas("7:up0in(50,20)"));
    log.clear();
    // A double click is two clicks close in real time, as a hand makes them.
    ASSERT_TRUE(run("xdotool click --repeat 2 --delay 60 1"));
    settle();
    ASSERT_TRUE(logHas("7:dbl(30,20)"));
    // Only presses, releases and double clicks are kept, so moves and other entries cannot upset
    // the comparison.
    std::vector<std::string> clicks;
    for (const auto& e : log)
        if (e.rfind("7:down", 0) == 0 || e.rfind("7:up", 0) == 0 || e.rfind("7:dbl", 0) == 0) clicks.push_back(e);
    // The second press arrives as a double click in place of a press, not in addition to one, and
    // it has a release of its own.
    EXPECT_EQ(clicks, (std::vector<std::string>{"7:down0(30,20)", "7:up0in(30,20)", "7:dbl(30,20)",
                                                 "7:up0in(30,20)"}));
}

TEST_F(WindowPortTest, TypedKeysReachTheFocusWidget) {
    widget->setFlags(0x1, true, false);  // focusable
    root->setFocusWidget(widget, false);
    // The focus widget belongs to the tree, the focus window to the system. Typed keys need both.
    win::setFocus(window);
    settle();
    ASSERT_TRUE(run("xdotool key --delay 20 a KP_Enter Return"));
    settle();
    ASSERT_TRUE(logHas("7:keyup52"));
    // The three keys arrive under three codes, 1, 80 and 52, so the keypad Enter stays distinct
    // from Return. The letter also arrives as text.
    EXPECT_TRUE(logHas("7:key1m0"));
    EXPECT_TRUE(logHas("7:text[a]"));
    EXPECT_TRUE(logHas("7:key80m0"));
    EXPECT_TRUE(logHas("7:key52m0"));
}

TEST_F(WindowPortTest, CapturedScreenMatchesTheOffscreenRendering) {
    xgtesting::OffscreenPort off(300, 200);
    XGRootWidget* offRoot = off.rootWidget();
    offRoot->setBackgroundColor(XGColor{40, 60, 80, 255}, false);
    // Has to match the fixture's widget in id, frame and colour, or the two pictures would differ
    // for reasons that have nothing to do with the port.
    offRoot->addChild(new LoggingWidget(nullptr, 7, XGRect{20, 20, 120, 80}, XGColor{200, 30, 30, 255}), false);
    off.paintAll();
    XGImage* expected = off.captureImage(XGRect{0, 0, 300, 200});
    settle();
    XGImage* actual = port->captureImage(XGRect{0, 0, 300, 200});
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(actual, nullptr);
    int off_pixels = 0;
    for (int i = 0; i < 300 * 200; ++i) {
        uint32_t a = actual->pixels()[i], e = expected->pixels()[i];
        // Compares the three colour bytes with a tolerance of 2. The break counts a pixel once for
        // its colour, however many channels differ; an alpha other than 255 is counted separately.
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)) > 2) {
                ++off_pixels;
                break;
            }
        if ((a >> 24) != 255) ++off_pixels;
    }
    // Allows one pixel in a thousand, 60 out of 60000.
    EXPECT_LE(off_pixels, 300 * 200 / 1000);
    expected->release();
    actual->release();
}

// Where the drawing is not opaque the window shows the straight colours, as
// it does everywhere else.
TEST_F(WindowPortTest, TranslucentDrawingShowsItsStraightColours) {
    root->setBackgroundColor(XGColor{40, 60, 80, 128}, false);
    root->invalidate();
    settle();
    XGImage* shot = port->captureImage(XGRect{0, 0, 300, 200});
    ASSERT_NE(shot, nullptr);
    // Samples 280,190, which is outside the widget, and 70,50, which is inside it. Blue is the
    // lowest byte, so the expected list runs blue, green, red.
    const uint32_t background = shot->pixels()[size_t(190) * 300 + 280], inside = shot->pixels()[size_t(50) * 300 + 70];
    // Straight 40,60,80 up to the premultiplied copy's rounding, not 20,30,40.
    const int expected[] = {80, 60, 40};
    for (int s = 0; s < 3; ++s) EXPECT_NEAR(int((background >> (8 * s)) & 0xFF), expected[s], 1) << s;
    EXPECT_EQ(inside & 0xFFFFFFu, 0xC8'1E'1Eu);
    shot->release();
}

TEST(XGRuntime, CountedStartAndStop) {
    EXPECT_FALSE(XGIsRunning());
    XGShutdown();  // without a start: nothing
    EXPECT_FALSE(XGIsRunning());
    // The count is process wide and may not start at zero, so everything below is measured from
    // here.
    int ole = platform::ole::oleInitCount();
    ASSERT_TRUE(XGInitialize(reinterpret_cast<void*>(0x1234), kXGFlagOle | kXGFlagKeepOleAtShutdown |
                                                                 kXGFlagKeepGraphicsAtShutdown));
    EXPECT_STREQ(XGWindowClassName(), "XGWINDOW-0x1234");
    EXPECT_EQ(platform::ole::oleInitCount(), ole + 1);
    // A nested start. It takes two shutdowns to stop, and the flags of the first start still
    // decide what is kept at the end.
    ASSERT_TRUE(XGInitialize(nullptr, 0));
    XGShutdown();
    EXPECT_TRUE(XGIsRunning());
    XGShutdown();
    EXPECT_FALSE(XGIsRunning());
    EXPECT_EQ(platform::ole::oleInitCount(), ole + 1);  // flag 0x400 keeps it
    EXPECT_TRUE(XGGdiplusAvailable());        // flag 0x100 keeps graphics
    // Gives back the OLE start the flag kept alive, so the count is at its starting value again
    // for the checks that follow.
    platform::ole::oleUninitialize();

    ASSERT_TRUE(XGInitialize(nullptr, kXGFlagOle | kXGFlagKeepGraphicsAtShutdown));
    XGShutdown();
    EXPECT_EQ(platform::ole::oleInitCount(), ole);
    ASSERT_TRUE(XGInitialize(nullptr, kXGFlagKeepGraphicsAtShutdown));
    EXPECT_EQ(platform::ole::oleInitCount(), ole);  // without 0x1 never initialised
    XGShutdown();
    // The flags are global; clearing them keeps this test from influencing later ones.
    XGSetToolkitFlags(0);
}

TEST(XGRuntime, BadWindowsAndNoGraphics) {
    // Starts as a non-null value, so the check shows that a failed call writes null and does not
    // merely leave the variable alone.
    win::WindowHandle out = reinterpret_cast<win::WindowHandle>(0x1);
    EXPECT_EQ(XGCreateChildWindow(reinterpret_cast<win::WindowHandle>(0x40), 0, 0, 10, 10, &out), nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(XGAttachWindow(reinterpret_cast<win::WindowHandle>(0x40)), nullptr);
    EXPECT_FALSE(XGWantsAllKeys());
    platform::graphics::setAvailableForTesting(false);
    // Graphics may already be running, so it is stopped first; the start after it then meets the
    // simulated lack of graphics.
    XGShutdownGdiplus();
    XGStartGdiplus();
    EXPECT_FALSE(XGAddFontFile(KASMO_SOURCE_DIR "/xg/tests/fonts.conf"));
    // Brings graphics back for the tests that follow, with the same stop and start so that the
    // change takes effect.
    platform::graphics::setAvailableForTesting(true);
    XGShutdownGdiplus();
    ASSERT_TRUE(XGStartGdiplus());
}

TEST_F(WindowPortTest, SizeGripDragResizesTheWindow) {
    Log notes;
    root->setCallback(xgtest::recordNotify, &notes);
    root->setSizeGrip(16, 16, nullptr);
    int sx, sy, ex, ey;
    // The 16 by 16 grip covers 284 to 300 across and 184 to 200 down, so 292,192 is its middle.
    // Moving by 60 and 40 should make the window 360 by 240.
    screenPoint(292, 192, &sx, &sy);
    screenPoint(352, 232, &ex, &ey);
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) +
                    " mousedown 1 mousemove " + std::to_string(ex) + " " + std::to_string(ey) + " mouseup 1"));
    int w = 0, h = 0;
    std::vector<int> codes;
    settle();
    port->getContentSize(&w, &h);
    for (const auto& n : notes) {
        // An entry looks like n25@1: the letter is skipped and atoi stops at the at sign.
        int code = std::atoi(n.c_str() + 1);
        if (code >= 25 && code <= 27) codes.push_back(code);
    }
    EXPECT_EQ(w, 360);
    EXPECT_EQ(h, 240);
    ASSERT_GE(codes.size(), 3u);
    // A drag announces itself with 26, then 25 for a change of size, and 27 at the end. More than
    // one 25 may come in between, so only the first two codes and the last are fixed.
    EXPECT_EQ(codes.front(), 26);
    EXPECT_EQ(codes[1], 25);
    EXPECT_EQ(codes.back(), 27);
    for (const auto& e : log) EXPECT_EQ(e.find("7:down"), std::string::npos);  // the grip took the press
    // The log is a local and the root lives until TearDown, so the callback must not stay behind.
    root->setCallback(nullptr, nullptr);
}

TEST_F(WindowPortTest, CursorsMapIdsAndComeFromTheirMasks) {
    // Ids 2 to 8 are kept as they are; 1 and values outside the range, such as 9 and -1, fall back
    // to 0, which still puts a cursor on the window.
    struct Case { int id; int shown; } cases[] = {
        {0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 0}, {-1, 0},
    };
    for (const auto& c : cases) {
        port->setCursor(c.id);
        EXPECT_EQ(port->currentCursor(), c.shown) << c.id;
        EXPECT_NE(win::windowCursor(window), nullptr) << c.id;
    }
    port->setCursor(6);
    win::CursorHandle hand = win::windowCursor(window);
    port->setCursor(7);
    EXPECT_NE(win::windowCursor(window), hand);
    port->setCursor(6);
    // The same handle as before shows that a cursor is kept after its first use and not built
    // again on each change.
    EXPECT_EQ(win::windowCursor(window), hand);  // made once
    port->setCursor(5);
    EXPECT_EQ(win::windowCursor(window), win::systemCursor(win::CursorShape::IBeam));
}

TEST_F(WindowPortTest, ClickedPushButtonNotifiesItsController) {
    struct Controller : XGWidget::INotifyReceiver {
        std::vector<std::pair<int, uint32_t>> seen;
        void onWidgetNotify(int code, XGWidget* source, void*, void* context) override {
            // The controller passes itself as context, so an entry is recorded only if that
            // pointer comes back unchanged.
            if (context == this) seen.push_back({code, source->getId()});
        }
    } controller;
    auto* button = new XGPushButtonWidget(31, XGRect{150, 100, 250, 140}, XGColor{90, 90, 90, 255}, "Go",
                                          XGFont{}, 12, XGColor{0, 0, 0, 255});
    button->setController(&controller, &controller);
    root->addChild(button, true);
    int sx, sy;
    screenPoint(200, 120, &sx, &sy);
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1"));
    auto clicked = [&] {
        for (auto& [code, id] : controller.seen)
            if (code == kXGNotifyClicked && id == 31) return true;
        return false;
    };
    settle();
    EXPECT_TRUE(clicked());
    int clicks = 0;
    for (auto& [code, id] : controller.seen) clicks += code == kXGNotifyClicked;
    // One click must notify once; the check before it would also accept several.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->isPressed());
    button->setController(nullptr, nullptr);  // the controller goes before the window
}

TEST_F(WindowPortTest, CharacterMessagesReachTheWidgetsAsWholeCharacters) {
    widget->setFlags(0x1, true, false);
    root->setFocusWidget(widget, false);
    // A character outside the basic plane in two halves, then a lone half
    // (dropped), then characters of one unit.
    for (uint32_t unit : {0xD83Du, 0xDE00u, 0xDE00u, 0x41u, 0xE9u, 0xD83Du, 0x42u})
        win::sendMessage(window, win::kMsgChar, unit, 0);
    std::vector<std::string> texts;
    for (const auto& e : log)
        if (e.rfind("7:text[", 0) == 0) texts.push_back(e);
    // 0xD83D and 0xDE00 join to U+1F600, four bytes in UTF-8. The second 0xDE00 has no first half
    // and vanishes, and so does the last 0xD83D, because 0x42 follows it where a second half
    // should be; the B itself still arrives.
    EXPECT_EQ(texts, (std::vector<std::string>{"7:text[\xF0\x9F\x98\x80]", "7:text[A]", "7:text[\xC3\xA9]",
                                                "7:text[B]"}));
}

TEST_F(WindowPortTest, TypedCharacterOutsideTheBasicPlaneArrivesWhole) {
    widget->setFlags(0x1, true, false);
    root->setFocusWidget(widget, false);
    win::setFocus(window);
    settle();
    // xdotool maps the character to a spare key only while it types it, so
    // the events are read while it runs, not after.
    std::atomic<bool> typed{false};
    // The command blocks until xdotool is done, so it runs on a thread of its own while this one
    // handles the window's events.
    std::thread typist([&] {
        typed = run("xdotool type --delay 1500 'x\xF0\x9F\x98\x80y'");
    });
    win::testing::waitUntil([&] { return logHas("7:text[y]"); });
    // Joined before any ASSERT can return, since destroying a std::thread that is still joinable
    // ends the program. After the join the result is final.
    typist.join();
    ASSERT_TRUE(typed.load());
    std::vector<std::string> texts;
    for (const auto& e : log)
        if (e.rfind("7:text[", 0) == 0) texts.push_back(e);
    EXPECT_EQ(texts, (std::vector<std::string>{"7:text[x]", "7:text[\xF0\x9F\x98\x80]", "7:text[y]"}));
}

TEST_F(WindowPortTest, DeactivationAndFramePressesDropTransientState) {
    const uint32_t closers[] = {win::kMsgNcLButtonDown, win::kMsgNcRButtonDown, win::kMsgKillFocus};
    for (uint32_t message : closers) {
        SCOPED_TRACE(message);
        // Opened anew for each message, because each of them closes the layer.
        ASSERT_NE(root->openModalLayer(1, false, false), nullptr);
        win::sendMessage(window, message, 0, 0);
        EXPECT_EQ(root->getModalLayer(), nullptr);
    }

    // Deactivation ends a press: the capture and the held button are
    // forgotten, so the next press starts afresh.
    root->dispatchMouse(1, 0, XGPoint{30, 30}, 0);
    win::sendMessage(window, win::kMsgLButtonDown, win::kMkLButton, win::makeLong(30, 30));
    win::sendMessage(window, win::kMsgActivate, win::kActivateActive, 0x77);
    // The last parameter of the activation message is kept by the port and can be read back.
    EXPECT_EQ(port->lastActivation(), 0x77u);
    win::sendMessage(window, win::kMsgActivate, win::kActivateInactive, 0);
    EXPECT_EQ(win::getCapture(), nullptr);
    log.clear();
    // Client 30,30 is 10,10 in the widget, and button 1 is the right one. The log was cleared just
    // before, so the entry belongs to this press.
    win::sendMessage(window, win::kMsgRButtonDown, win::kMkRButton, win::makeLong(30, 30));
    EXPECT_TRUE(logHas("7:down1(10,10)"));  // the left press no longer blocks the right button
}

TEST_F(WindowPortTest, MinimisedWindowsAreNotPainted) {
    settle();
    win::minimizeWindow(window);
    root->setBackgroundColor(XGColor{10, 200, 10, 255}, true);
    settle();
    XGImage* shot = port->captureImage(XGRect{5, 5, 6, 6});
    ASSERT_NE(shot, nullptr);
    // The capture shows the window, not the buffer, so the new colour must be missing until the
    // window is restored. The pixel at 5,5 lies outside the widget and shows pure background.
    EXPECT_NE(shot->pixels()[0] & 0xFFFFFF, 0x0AC80Au);  // the new picture stayed in the back buffer
    shot->release();
    win::restoreWindow(window);
    settle();
    shot = port->captureImage(XGRect{5, 5, 6, 6});
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->pixels()[0] & 0xFFFFFF, 0x0AC80Au);
    shot->release();
}

TEST_F(WindowPortTest, ChildWidgetWindowsOfTheToolkitClass) {
    // Child windows need the toolkit's window class, which exists only between this start and the
    // shutdown near the end.
    ASSERT_TRUE(XGInitialize(nullptr, kXGFlagKeepGraphicsAtShutdown));
    win::WindowHandle child = nullptr;
    XGRootWidget* childRoot = XGCreateChildWindow(window, 150, 100, 100, 60, &child);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(childRoot, nullptr);
    EXPECT_TRUE(XGIsClassWindow(child));
    EXPECT_EQ(win::getParent(child), window);
    EXPECT_EQ(childRoot->getFrame().width(), 100);
    EXPECT_EQ(win::sendMessage(child, win::kMsgGetDlgCode, 0, 0), 0x84);
    XGWindowPortHWND* childPort = XGWindowPortHWND::fromWindow(child);
    ASSERT_NE(childPort, nullptr);

    // A click in the child goes to the child's tree and gives it the focus.
    Log childLog;
    childRoot->addChild(new LoggingWidget(&childLog, 8, XGRect{0, 0, 100, 60}, XGColor{0, 0, 200, 255}), false);
    childRoot->setVisible(true, true);
    settle();
    int sx = 50, sy = 30;
    win::clientToScreen(child, &sx, &sy);
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1"));
    settle();
    EXPECT_NE(std::find(childLog.begin(), childLog.end(), "8:up0in(50,30)"), childLog.end());
    EXPECT_EQ(win::getFocus(), child);
    // The click belongs to the child alone; the parent's widget must not see a press.
    for (const auto& e : log) EXPECT_EQ(e.find("7:down"), std::string::npos);

    // The child's pixels on screen are its own tree's.
    XGImage* shot = childPort->captureImage(XGRect{10, 10, 11, 11});
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->pixels()[0] & 0xFFFFFF, 0x0000C8u);
    shot->release();

    // Destroyed while the toolkit is still running, as the shutdown below takes the window class
    // away.
    XGDestroyWindow(child);
    EXPECT_FALSE(win::isWindow(child));
    EXPECT_EQ(XGWindowPortHWND::fromWindow(child), nullptr);
    EXPECT_FALSE(XGIsClassWindow(child));
    XGShutdown();
    // Without the toolkit's class there is no child window.
    child = reinterpret_cast<win::WindowHandle>(0x1);
    EXPECT_EQ(XGCreateChildWindow(window, 0, 0, 10, 10, &child), nullptr);
    EXPECT_EQ(child, nullptr);
}

TEST_F(WindowPortTest, BackBufferGrowsPerAxisAndNeverShrinksBelowTheWindow) {
    const XGSize before = port->backBufferSize();
    // Wider than the buffer but lower: only the width grows.
    port->setContentSize(before.width + 100, 150);
    // From 300 by 200 the buffer becomes 400 by 200: the new width is taken, while the height of
    // 150 fits into the old one.
    XGSize after = port->backBufferSize();
    EXPECT_EQ(after.width, before.width + 100);
    EXPECT_EQ(after.height, before.height);
    // Smaller again: the buffer keeps its size.
    port->setContentSize(200, 100);
    EXPECT_EQ(port->backBufferSize().width, after.width);
    EXPECT_EQ(port->backBufferSize().height, after.height);
    XGDrawContext* dc = port->beginDraw();
    EXPECT_NE(dc, nullptr);  // drawing survives the new buffer
    port->endDraw();
}

// The buffer is the window's size, so a window made larger gets a new one:
// all of it is drawn again and shown, none of it left black.
TEST_F(WindowPortTest, WindowMadeLargerShowsItsWidgetsAllOver) {
    // Reaches past the old 300 by 200 window on the right and at the bottom, so part of it can
    // only appear if the new area is drawn.
    widget->setFrame(XGRect{250, 150, 380, 260}, false);
    port->setContentSize(400, 280);
    settle();
    EXPECT_EQ(port->backBufferSize().width, 400);
    EXPECT_EQ(port->backBufferSize().height, 280);
    XGImage* shown = port->captureImage(XGRect{0, 0, 400, 280});
    ASSERT_NE(shown, nullptr);
    int background = 0, red = 0;
    for (int y = 0; y < 280; ++y)
        for (int x = 0; x < 400; ++x) {
            const uint32_t p = shown->pixels()[y * 400 + x] & 0xFFFFFF;
            const bool inWidget = x >= 250 && x < 380 && y >= 150 && y < 260;
            // The colours are compared exactly and the two counts add up to all 112000 pixels, so
            // a single black or stale pixel fails the test.
            background += !inWidget && p == 0x283C50;
            red += inWidget && p == 0xC81E1E;
        }
    EXPECT_EQ(background, 400 * 280 - 130 * 110);
    EXPECT_EQ(red, 130 * 110);
    shown->release();
}

namespace {
std::vector<std::vector<win::Rect>>* gPaintRects = nullptr;
// The procedure the spy replaced. It must be called for every message, or the port would stop
// working while the spy is in place.
win::WindowProc gPortProc = nullptr;
intptr_t paintRectSpy(win::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    // Read before the message is passed on, because painting uses up the area that is waiting to
    // be drawn.
    if (m == win::kMsgPaint && gPaintRects != nullptr) gPaintRects->push_back(win::paintRects(w));
    return win::callWindowProc(gPortProc, w, m, wp, lp);
}
// Changes the colour from inside the posted message and asks for a redraw, so the repaint is
// caused by the handler alone. The widget must be set before the first post.
struct RecolourOnPost : XGWindowPort::IMsgHandler {
    XGWidget* widget = nullptr;
    void onPortMessage(uint32_t, uint32_t, void*) override { widget->setBackgroundColor(XGColor{30, 200, 30, 255}, true); }
};
}  // namespace

// A post that changes one widget repaints that widget's frame and nothing
// else of the window.
TEST_F(WindowPortTest, APostThatChangesOneWidgetRepaintsOnlyItsFrame) {
    // Clears paints left over from the setup, which would otherwise be counted below.
    settle();
    std::vector<std::vector<win::Rect>> rects;
    gPaintRects = &rects;
    gPortProc = win::setWindowProc(window, &paintRectSpy);
    RecolourOnPost handler;
    handler.widget = widget;
    port->setMsgHandler(&handler, nullptr);
    ASSERT_TRUE(port->postDeferred(1, 0));
    settle();
    // The handler and the list are locals, so both are unhooked before the first ASSERT, which
    // could leave the test early.
    port->setMsgHandler(nullptr, nullptr);
    win::setWindowProc(window, gPortProc);
    gPaintRects = nullptr;
    // One paint with one rectangle: the recolouring is neither split up nor joined with other
    // areas, and the rectangle is the widget's frame in client coordinates.
    ASSERT_EQ(rects.size(), 1u);
    ASSERT_EQ(rects[0].size(), 1u);
    const win::Rect r = rects[0][0];
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 80);
    XGImage* shown = port->captureImage(XGRect{0, 0, 300, 200});
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->pixels()[size_t(50) * 300 + 70] & 0xFFFFFFu, 0x1EC81Eu);
    // The background outside the widget still has its old colour, although it was not drawn again.
    EXPECT_EQ(shown->pixels()[size_t(10) * 300 + 10] & 0xFFFFFFu, 0x283C50u);
    shown->release();
}

TEST_F(WindowPortTest, HeldKeyRepeatsArriveAsRepeatsNotPresses) {
    widget->setFlags(0x1, true, false);
    root->setFocusWidget(widget, false);
    // Builds the key data for each message from the state of the key, so a press of a key that is
    // already down is marked as a repeat.
    win::KeyStateTracker keys;
    for (int i = 0; i < 3; ++i)
        win::sendMessage(window, win::kMsgKeyDown, win::kVkA, keys.press(win::kVkA, false, 38));
    win::sendMessage(window, win::kMsgKeyUp, win::kVkA, keys.release(win::kVkA, false, 38));
    // Text entries are left out, and only the key entries are compared.
    std::vector<std::string> keyLog;
    for (const auto& e : log)
        if (e.rfind("7:key", 0) == 0) keyLog.push_back(e);
    // Three key down messages without a release between them give one press and two repeats, then
    // a single release.
    EXPECT_EQ(keyLog, (std::vector<std::string>{"7:key1m0", "7:keyrep1m0", "7:keyrep1m0", "7:keyup1"}));
}
