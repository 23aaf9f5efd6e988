// The port's 1 ms clock runs only while a timer receiver or an edit field
// hears it, so an idle window does not wake its thread every millisecond.

#include <gtest/gtest.h>

#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/XGRootWidget.h"
#include "xg/XGRuntime.h"
#include "xg/XGWindowPortHWND.h"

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

TEST(XGPortClock, TicksOnlyWhileSomethingHearsThem) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    win::WindowDesc d;
    d.proc = &countingProc;
    win::WindowHandle window = win::createWindow(d);
    ASSERT_NE(nullptr, window);
    XGRootWidget* root = XGAttachWindow(window);
    ASSERT_NE(nullptr, root);
    auto settle = [] { win::runUntil([] { return false; }, 30); };

    gTicks = 0;
    settle();
    EXPECT_EQ(0, gTicks);   // nothing registered: no clock at all

    TickReceiver r;
    root->setTimerReceiver(&r, true);
    EXPECT_TRUE(win::runUntil([&] { return r.heard >= 3; }, 5000));

    root->setTimerReceiver(&r, false);
    settle();   // the next tick finds nobody and stops the clock
    const int after = gTicks;
    settle();
    EXPECT_EQ(after, gTicks);

    // A receiver coming back starts it again.
    const int heard = r.heard;
    root->setTimerReceiver(&r, true);
    EXPECT_TRUE(win::runUntil([&] { return r.heard > heard; }, 5000));
    root->setTimerReceiver(&r, false);
    win::destroyWindow(window);
}

}  // namespace
