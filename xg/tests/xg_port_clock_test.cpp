// The port's 1 ms clock runs only while a timer receiver or an edit field
// hears it, and sleeps until the soonest deadline its receivers name, so an
// idle window does not wake its thread every millisecond.

#include <gtest/gtest.h>

#include "platform/clock/Clock.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/core/XGRuntime.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPortHWND.h"

namespace win = platform::window;

namespace {

int gTicks = 0;
intptr_t countingProc(win::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m == win::kMsgTimer) ++gTicks;
    return win::defaultWindowProc(w, m, wp, lp);
}

struct TickReceiver : IXGTimerReceiver {
    int heard = 0;
    void onTimer(uint32_t) override { ++heard; }
};

// The manual clock on by ms, the window's due timers run at each step.
void stepPortClock(int ms) {
    win::processPending();
    for (int i = 0; i < ms; ++i) {
        platform::clock::advanceMs(1);
        win::processPending();
    }
}

win::WindowHandle countingWindow() {
    win::WindowDesc d;
    d.proc = &countingProc;
    return win::createWindow(d);
}

TEST(XGPortClock, TicksOnlyWhileSomethingHearsThem) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    platform::clock::ScopedManual clock(1'000'000'000ull);
    win::WindowHandle window = countingWindow();
    ASSERT_NE(nullptr, window);
    XGRootWidget* root = XGAttachWindow(window);
    ASSERT_NE(nullptr, root);

    gTicks = 0;
    stepPortClock(30);
    EXPECT_EQ(0, gTicks);   // nothing registered: no clock at all

    TickReceiver r;
    root->setTimerReceiver(&r, true);
    stepPortClock(3);
    EXPECT_GE(r.heard, 3);

    root->setTimerReceiver(&r, false);
    stepPortClock(1);   // the next tick finds nobody and stops the clock
    const int after = gTicks;
    stepPortClock(30);
    EXPECT_EQ(after, gTicks);

    // A receiver coming back starts it again.
    const int heard = r.heard;
    root->setTimerReceiver(&r, true);
    stepPortClock(1);
    EXPECT_GT(r.heard, heard);
    root->setTimerReceiver(&r, false);
    win::destroyWindow(window);
}

// A receiver that names its next deadline: the port ticks then and not
// before, stops while it has none, and a wake or a post starts it again.
TEST(XGPortClock, SleepsUntilTheSoonestDeadline) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    platform::clock::ScopedManual clock(1'000'000'000ull);
    win::WindowHandle window = countingWindow();
    ASSERT_NE(nullptr, window);
    XGRootWidget* root = XGAttachWindow(window);
    ASSERT_NE(nullptr, root);
    auto* port = dynamic_cast<XGWindowPortHWND*>(root->getPort());
    ASSERT_NE(nullptr, port);
    struct Due : TickReceiver {
        uint32_t due = kXGTimerIdle;
        uint32_t timerDueIn(uint32_t) const override { return due; }
    } r;

    root->setTimerReceiver(&r, true);
    stepPortClock(1);
    EXPECT_EQ(1, r.heard);   // the tick a new receiver gets
    stepPortClock(200);
    EXPECT_EQ(1, r.heard);   // nothing due: no tick at all

    r.due = 40;
    root->wakeTimer();
    stepPortClock(1);
    EXPECT_EQ(2, r.heard);
    stepPortClock(39);
    EXPECT_EQ(2, r.heard);
    stepPortClock(1);
    EXPECT_EQ(3, r.heard);
    stepPortClock(200);
    EXPECT_EQ(8, r.heard);   // every 40 ms, not every millisecond

    // A post to the window asks the receivers again.
    r.due = kXGTimerIdle;
    stepPortClock(40);
    const int heard = r.heard;
    stepPortClock(100);
    EXPECT_EQ(heard, r.heard);
    ASSERT_TRUE(port->postDeferred(0, 0));
    stepPortClock(1);
    EXPECT_EQ(heard + 1, r.heard);
    root->setTimerReceiver(&r, false);
    win::destroyWindow(window);
}

}  // namespace
