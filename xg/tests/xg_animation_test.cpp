/*
 * Checks easing curves by their values and widget animations by stepping them with a made-up
 * clock: the time is just the number given to root->dispatchTimer, so no test waits. A fixture
 * puts one logging widget in an off-screen root and collects its notifications in notes, where
 * n29@3 marks a run starting and n30@3 a run ending. The animation tests call animateTo, send
 * timer values, then read back the frame, the flags and the notes. The root's timer receiver count
 * shows whether a finished run has let go of the timer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "WidgetTestSupport.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGWidgetAnimation.h"

using xgtest::Log;

TEST(XGEasing, ValuesAtTheNamedPoints) {
    // The tolerance is part of each case. 0.0 demands the exact end value, so types 16, 17, 19 and
    // 22 must give exactly 0 or 1 a little before their end is reached. Type 29 at 0.2 is still on
    // its first parabola, 7.5625 * 0.04 = 0.3025.
    struct Case { int type; double x; double expected; double tolerance; } cases[] = {
        {0, 0.3, 0.3, 1e-12},
        {1, 0.5, 0.25, 1e-12},
        {2, 0.5, 0.75, 1e-12},
        {3, 0.25, 0.125, 1e-12},
        {3, 0.75, 0.875, 1e-12},
        {6, 0.75, 0.9375, 1e-12},
        {9, 0.75, 0.96875, 1e-12},
        {12, 0.75, 0.984375, 1e-12},
        {14, 1.0, std::sin(3.14159 / 2), 1e-12},  // pi as written, not M_PI
        {16, 0.000005, 0.0, 0.0},
        {17, 0.999995, 1.0, 0.0},
        {19, 0.999995, 1.0, 0.0},
        {22, 0.000001, 0.0, 0.0},
        {23, 0.5, std::pow(2.0, -5) * std::sin((0.5 - 0.075) * 6.28318 / 0.3) + 1, 1e-12},
        {26, 0.8, 1.0460, 5e-4},  // back out overshoots
        {28, 0.0, 0.0, 1e-12},
        {28, 0.9999999, 1.0, 1e-5},
        {29, 0.5454545454545454, 0.75, 1e-12},
        {29, 0.2, 7.5625 * 0.04, 1e-12},
        {30, 0.25, 0.5 * (1 - (7.5625 * std::pow(0.5 - 0.5454545454545454, 2) + 0.75)), 1e-12},
    };
    for (const auto& c : cases) {
        XGEasingFunction f = XGEasingCurve(c.type);
        // Has to be an ASSERT: the next line calls through the pointer.
        ASSERT_NE(f, nullptr) << c.type;
        EXPECT_NEAR(f(c.x), c.expected, c.tolerance) << "type " << c.type << " at " << c.x;
    }
    // 0 to 30 are the valid types; a number on either side gives null instead of a default curve,
    // so a caller has to check before calling.
    for (int type : {31, 40, -1, -100}) EXPECT_EQ(XGEasingCurve(type), nullptr) << type;
    // Every in-out curve meets 0.5 in the middle and every curve starts near 0.
    for (int type = 0; type <= 30; ++type) EXPECT_NEAR(XGEasingCurve(type)(0.0), 0.0, 1e-5) << type;
    for (int type : {3, 6, 9, 12, 15, 18, 21, 27, 30}) EXPECT_NEAR(XGEasingCurve(type)(0.5), 0.5, 1e-5) << type;  // pi is 3.14159
}

namespace {

// port comes before root because root is initialised from it. The widget's id is 3, which is the
// "@3" in the notes.
struct AnimFixture : ::testing::Test {
    xgtesting::OffscreenPort port{400, 200};
    XGRootWidget* root = port.rootWidget();
    xgtest::LoggingWidget* w = nullptr;
    Log log, notes;
    void SetUp() override {
        w = new xgtest::LoggingWidget(&log, 3, XGRect{0, 0, 100, 20}, XGColor{200, 0, 0, 255});
        root->addChild(w, false);
        w->setCallback(xgtest::recordNotify, &notes);
        port.paintAll();
    }
    // Counts whole entries that are equal, not parts of them.
    int count(const std::string& n) const {
        int c = 0;
        for (const auto& e : notes) c += e == n;
        return c;
    }
};

}  // namespace

TEST_F(AnimFixture, MovesInStepsOfAtLeast25msAndEndsOnTheTarget) {
    for (int curve : {0, 29, 30}) {
        SCOPED_TRACE(curve);
        w->setFrame(XGRect{0, 0, 100, 20}, false);
        notes.clear();
        // The same size 100 pixels to the right, so the width can be checked in each step along
        // the way.
        const XGRect target{100, 0, 200, 20};
        ASSERT_TRUE(w->animateTo(target, 250, curve, false));
        EXPECT_EQ(count("n29@3"), 1);
        EXPECT_TRUE(w->isAnimating());
        std::vector<uint32_t> frameTimes;
        std::vector<XGRect> frames;
        XGRect last = w->getFrame();
        const uint32_t start = 1000;
        // Ticks of 1 ms are much finer than the animation's own step, so the gaps measured below
        // come from the animation and not from this loop. The 50 ms past the duration leave room
        // for a last step that comes late.
        for (uint32_t t = start; t <= start + 300 && w->isAnimating(); t += 1) {
            root->dispatchTimer(t);
            // Only ticks that moved the widget are recorded. On the linear curve 25 ms of 250 are
            // a tenth of the way, 10 pixels.
            if (!(w->getFrame() == last)) {
                last = w->getFrame();
                frameTimes.push_back(t);
                frames.push_back(last);
            }
        }
        EXPECT_FALSE(w->isAnimating());
        EXPECT_EQ(w->getFrame(), target);
        EXPECT_EQ(count("n30@3"), 1);
        ASSERT_GE(frameTimes.size(), 5u);
        // The gap before the last frame is left out: the step that lands on the target is not held
        // to the 25 ms.
        for (size_t i = 1; i + 1 < frameTimes.size(); ++i) EXPECT_GE(frameTimes[i] - frameTimes[i - 1], 25u);
        for (const XGRect& f : frames) EXPECT_EQ(f.width(), 100);
        EXPECT_GE(frameTimes.back() - start, 250u);
        EXPECT_EQ(root->timerReceiverCount(), 0);
    }
}

TEST_F(AnimFixture, RefusesWithoutDurationRootOrWhileRunning) {
    EXPECT_FALSE(w->animateTo(XGRect{10, 0, 110, 20}, 0, 0, false));
    EXPECT_FALSE(w->isAnimating());
    // Never added to a root, so it has no timer to run on, and the test deletes it itself.
    auto* loose = new xgtest::LoggingWidget(nullptr, 9, XGRect{0, 0, 10, 10});
    EXPECT_FALSE(loose->animateTo(XGRect{10, 0, 20, 10}, 100, 0, false));
    delete loose;

    ASSERT_TRUE(w->animateTo(XGRect{100, 0, 200, 20}, 100, 0, false));
    EXPECT_FALSE(w->animateTo(XGRect{0, 50, 100, 70}, 100, 0, false));
    // The animation object refuses changes too while it runs, so its target and widget cannot be
    // swapped under a running ticker.
    XGWidgetAnimation* a = w->getAnimation();
    EXPECT_FALSE(a->setTargetFrame(XGRect{}));
    EXPECT_FALSE(a->setWidget(nullptr));
    // With restart the running one jumps to its end first, then the new one starts.
    notes.clear();
    ASSERT_TRUE(w->animateTo(XGRect{0, 50, 100, 70}, 100, 0, true));
    EXPECT_EQ(notes, (Log{"n30@3", "n29@3"}));
    // No tick was sent, yet the second run starts from the first one's target: the jump to the end
    // happens before the new start frame is read.
    EXPECT_EQ(a->fromFrame(), (XGRect{100, 0, 200, 20}));
    EXPECT_EQ(w->getAnimation(), a);  // reused
}

TEST_F(AnimFixture, MouseFlagRestoredAsTheProgramLastAskedAndNoMouseMeanwhile) {
    ASSERT_TRUE(w->animateTo(XGRect{200, 0, 300, 20}, 100, 0, false));
    EXPECT_TRUE(w->getFlags() & kXGWidgetIgnoresMouse);
    // The widget still covers 5,5 here, so it is the flag that keeps the mouse away and not the
    // position.
    root->dispatchMouse(1, 0, XGPoint{5, 5}, 0);
    root->dispatchMouse(2, 0, XGPoint{5, 5}, 0);
    for (const auto& e : log) EXPECT_EQ(e.find("down"), std::string::npos) << e;
    // The program sets the flag while it runs: it stays set afterwards.
    w->setFlags(kXGWidgetIgnoresMouse, true, false);
    // 200 ms for a run of 100, enough to be past its end.
    for (uint32_t t = 0; t <= 200; t += 5) root->dispatchTimer(t);
    ASSERT_FALSE(w->isAnimating());
    EXPECT_TRUE(w->getFlags() & kXGWidgetIgnoresMouse);

    w->setFlags(kXGWidgetIgnoresMouse, false, false);
    // Runs back to the left edge, so that 5,5 lies on the widget again for the mouse events below.
    ASSERT_TRUE(w->animateTo(XGRect{0, 0, 100, 20}, 100, 0, false));
    for (uint32_t t = 0; t <= 200; t += 5) root->dispatchTimer(t);
    EXPECT_FALSE(w->getFlags() & kXGWidgetIgnoresMouse);
    log.clear();
    root->dispatchMouse(1, 0, XGPoint{5, 5}, 0);
    root->dispatchMouse(2, 0, XGPoint{5, 5}, 0);
    EXPECT_FALSE(log.empty());
}

TEST_F(AnimFixture, SetFrameDuringARunJumpsToTheEnd) {
    ASSERT_TRUE(w->animateTo(XGRect{100, 0, 200, 20}, 250, 26, false));
    root->dispatchTimer(0);
    root->dispatchTimer(100);
    notes.clear();
    // The run has to end before the new frame is stored; the other way round its jump to the
    // target would overwrite the frame asked for here.
    w->setFrame(XGRect{0, 100, 50, 120}, false);
    EXPECT_EQ(notes, (Log{"n30@3"}));
    EXPECT_FALSE(w->isAnimating());
    EXPECT_EQ(w->getFrame(), (XGRect{0, 100, 50, 120}));
    EXPECT_EQ(root->timerReceiverCount(), 0);
    root->dispatchTimer(400);  // no longer ticking
    EXPECT_EQ(w->getFrame(), (XGRect{0, 100, 50, 120}));
}

TEST_F(AnimFixture, BackOutOvershootsThenSettles) {
    ASSERT_TRUE(w->animateTo(XGRect{100, 0, 200, 20}, 1000, 26, false));
    int maxLeft = 0;
    for (uint32_t t = 0; t <= 1100; t += 25) {
        root->dispatchTimer(t);
        // Type 26 gives about 1.046 at 0.8 of the run, which puts left near 104 before it comes
        // back to 100.
        maxLeft = std::max(maxLeft, w->getFrame().left);
    }
    EXPECT_GT(maxLeft, 100);
    EXPECT_EQ(w->getFrame().left, 100);
}

TEST_F(AnimFixture, WidgetLeavingOrDeletedMidRunLeavesNoTicker) {
    ASSERT_TRUE(w->animateTo(XGRect{100, 0, 200, 20}, 250, 0, false));
    root->dispatchTimer(0);
    root->removeChild(w, false);
    EXPECT_EQ(root->timerReceiverCount(), 0);
    EXPECT_FALSE(w->isAnimating());
    // Leaving the root finishes the run: the widget stands on its target although only one tick
    // was sent.
    EXPECT_EQ(w->getFrame(), (XGRect{100, 0, 200, 20}));
    root->addChild(w, false);
    ASSERT_TRUE(w->animateTo(XGRect{0, 0, 100, 20}, 250, 0, false));
    notes.clear();
    // Deleted while still a child and still running, so it has to take itself and its ticker out
    // of the root.
    delete w;
    w = nullptr;
    EXPECT_TRUE(notes.empty());  // a widget on its way out is not drawn or reported
    EXPECT_EQ(root->timerReceiverCount(), 0);
    // A receiver left behind would be called here after its widget is gone.
    root->dispatchTimer(50);
}
