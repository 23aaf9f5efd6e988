/*
 * Checks how a scrollable panel ties its content to its two scroll bars. Content size decides
 * which bars show, the bars' values move the content by the negated amount, and the content's draw
 * bounds follow as the visible part in content coordinates. Most figures come from a 200 x 200
 * panel with bars 16 thick, so a side crossed by a bar leaves 184 visible. Later tests cover wheel
 * input, delayed redraws, scrolling a rectangle into view and replacing the content.
 */
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGScrollablePanelWidget.h"

using xgtest::Log;

namespace {

struct ScrollerFixture : ::testing::Test {
    // Declared before root, whose initializer uses it.
    xgtesting::OffscreenPort port{400, 300};
    XGRootWidget* root = port.rootWidget();
    XGScrollablePanelWidget* panel = nullptr;
    void make(const XGSize& content) {
        panel = new XGScrollablePanelWidget(8, XGRect{10, 10, 210, 210}, content);
        root->addChild(panel, false);
        port.paintAll();
    }
    XGScrollWidget* h() { return panel->horizontalScrollBar(); }
    XGScrollWidget* v() { return panel->verticalScrollBar(); }
};

}  // namespace

TEST_F(ScrollerFixture, ContentThatFitsShowsNoBarsAndSitsInsideTheBorder) {
    make(XGSize{150, 120});
    panel->setBorderColor(XGColor{255, 255, 255, 255}, false);
    panel->setBorderThickness(2, false);
    EXPECT_FALSE(h()->isVisible(false));
    EXPECT_FALSE(v()->isVisible(false));
    EXPECT_EQ(h()->getValue(), 0);
    EXPECT_EQ(v()->getValue(), 0);
    // The border shifts the content by its thickness of 2, and the 196 pixels left each way still
    // hold 150 x 120, so no bar is needed.
    EXPECT_EQ(panel->content()->getPosition(), (XGPoint{2, 2}));
    EXPECT_EQ(panel->content()->getDrawBounds(), (XGRect{0, 0, 150, 120}));
    EXPECT_EQ(panel->content()->getId(), XGFourCC("!cnt"));
}

TEST_F(ScrollerFixture, OneBarsThicknessMakesTheOtherNecessary) {
    make(XGSize{300, 190});  // wider than 200; 190 fits until the horizontal bar takes 16
    EXPECT_TRUE(h()->isVisible(false));
    EXPECT_TRUE(v()->isVisible(false));
    EXPECT_EQ(v()->getFrame(), (XGRect{184, 0, 200, 200}));
    EXPECT_EQ(h()->getFrame(), (XGRect{0, 184, 184, 200}));  // stops at the vertical bar
    // The visible parts leave the bars out, so both far edges can be scrolled to.
    EXPECT_EQ(h()->getMaximum(), 300 - 184);
    // Only 6 rows are hidden, and exactly those the horizontal bar covers. Measured against the
    // full 200 the maximum would be 0 and the last rows could not be reached.
    EXPECT_EQ(v()->getMaximum(), 190 - 184);
    EXPECT_EQ(panel->content()->getDrawBounds(), (XGRect{0, 0, 184, 184}));

    // Scrolling moves the content and the clip follows in content coordinates.
    v()->setValue(6, 3, false);
    h()->setValue(100, 3, false);
    // The position is the negated scroll values, and the clip is the 184 x 184 view shifted by
    // them: 100 + 184 = 284 and 6 + 184 = 190.
    EXPECT_EQ(panel->content()->getPosition(), (XGPoint{-100, -6}));
    EXPECT_EQ(panel->content()->getDrawBounds(), (XGRect{100, 6, 284, 190}));

    // Made narrow enough, the horizontal bar goes and the vertical one with it.
    panel->setContentSize(XGSize{150, 190}, false);
    // A width of 150 needs no horizontal bar, which gives its 16 rows back, and 190 then fits into
    // 200. Both offsets return to 0 although the bars stood at 100 and 6.
    EXPECT_FALSE(h()->isVisible(false));
    EXPECT_FALSE(v()->isVisible(false));
    EXPECT_EQ(panel->content()->getPosition(), (XGPoint{0, 0}));
}

TEST_F(ScrollerFixture, WheelScrollsByTheVerticalLineStep) {
    make(XGSize{100, 1000});
    const int y0 = panel->content()->getPosition().y;
    // A negative wheel step scrolls down, moving the content up by one line step, which is 1 until
    // it is set. With a step of 20 the offset becomes 1 + 20 = 21, and a positive step takes the
    // 20 back.
    root->dispatchMouse(4, -1, XGPoint{50, 50}, 0);  // over the content
    EXPECT_EQ(panel->content()->getPosition().y, y0 - 1);
    panel->setVerticalStep(20, -1);
    root->dispatchMouse(4, -1, XGPoint{50, 50}, 0);
    EXPECT_EQ(panel->content()->getPosition().y, y0 - 21);
    root->dispatchMouse(4, 1, XGPoint{50, 50}, 0);
    EXPECT_EQ(panel->content()->getPosition().y, y0 - 1);
    EXPECT_EQ(v()->pageStepSize(), 200);  // page below 0: the visible height
    panel->setVerticalStep(0, 50);
    // A line step of 0 is raised to 1, so the wheel still moves the content.
    EXPECT_EQ(v()->lineStep(), 1);
    EXPECT_EQ(v()->pageStepSize(), 50);
}

TEST_F(ScrollerFixture, RedrawsAreThrottledToTheInterval) {
    make(XGSize{100, 1000});
    panel->setRedrawInterval(40);
    const XGRect viewport = panel->getFrameInRoot();
    // Looks for damage that starts left of the vertical bar and overlaps the panel's rows. The bar
    // starts 184 pixels in and repaints itself as its value changes, so its own damage must not
    // count.
    auto contentDamaged = [&] {
        for (const XGRect& d : port.damage)
            if (d.left < viewport.left + 184 && d.top < viewport.bottom && d.bottom > viewport.top) return true;
        return false;
    };
    port.damage.clear();
    for (int step = 1; step <= 5; ++step) {
        v()->setValue(step * 10, 3, false);
        EXPECT_EQ(panel->content()->getPosition().y, -step * 10);  // moved every time
    }
    EXPECT_TRUE(panel->isRedrawPending());
    EXPECT_FALSE(contentDamaged());
    // The interval is 40, so a tick at 30 is too early, while the one at 41 issues a single redraw
    // for all five moves.
    root->dispatchTimer(30);
    EXPECT_FALSE(contentDamaged());
    root->dispatchTimer(41);
    EXPECT_TRUE(contentDamaged());
    EXPECT_FALSE(panel->isRedrawPending());
    EXPECT_EQ(panel->content()->getDrawBounds(), (XGRect{0, 50, 100, 250}));

    port.damage.clear();
    v()->setValue(80, 3, false);
    // The wait now runs from the redraw at 41: 60 is only 19 later, and 82 is 41 later.
    root->dispatchTimer(60);
    EXPECT_FALSE(contentDamaged());
    root->dispatchTimer(82);
    EXPECT_TRUE(contentDamaged());

    // Without an interval every step redraws at once.
    panel->setRedrawInterval(0);
    // Cleared after the interval changes, so only the next setValue can supply the damage.
    port.damage.clear();
    v()->setValue(90, 3, false);
    EXPECT_TRUE(contentDamaged());
}

TEST_F(ScrollerFixture, ScrollRectToVisible) {
    make(XGSize{150, 600});
    // The view is 200 rows high. In the second case rows 50 to 249 show and the rectangle spans
    // 300 rows, so aligning its bottom gives 400 - 200 = 200. The last case gives 600 - 200 = 400,
    // which is also the largest value.
    struct Case { int startAt; XGRect rect; int expected; } cases[] = {
        {0, XGRect{10, 10, 50, 50}, 0},        // inside: nothing
        {50, XGRect{10, 100, 50, 400}, 200},   // taller, top inside: bottom aligned
        {300, XGRect{10, 100, 50, 150}, 100},  // above: top aligned
        {0, XGRect{10, 580, 50, 600}, 400},    // below: bottom aligned
    };
    for (const auto& c : cases) {
        // Sets the starting offset anew, since each result depends on what is visible beforehand.
        panel->setVerticalScroll(c.startAt, false);
        panel->scrollRectToVisible(c.rect, false);
        EXPECT_EQ(v()->getValue(), c.expected) << c.rect.top;
        EXPECT_EQ(panel->content()->getPosition().y, -c.expected);
    }
}

TEST_F(ScrollerFixture, SetContentReplacesAndDeletesTheOldPanel) {
    make(XGSize{50, 50});
    // Raises a flag from its destructor, which lets the test see when the panel deletes its
    // content.
    struct Tracked : XGPanelWidget {
        bool* gone;
        Tracked(bool* g) : XGPanelWidget(21, XGRect{5, 5, 305, 405}, XGColor{0, 0, 255, 255}, nullptr), gone(g) {}
        ~Tracked() override { *gone = true; }
    };
    bool firstGone = false, secondGone = false;
    auto* first = new Tracked(&firstGone);
    panel->setContent(first);
    EXPECT_EQ(panel->content(), first);
    EXPECT_TRUE(v()->isVisible(false));
    // The new content's own size of 300 x 400 sets the range. Both directions overflow, so the
    // horizontal bar takes 16 rows from the view and the maximum is 400 - 184 = 216.
    EXPECT_EQ(v()->getMaximum(), 400 - 184);
    panel->setContent(new Tracked(&secondGone));
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    // One content panel and two bars: the old content was removed, not just covered.
    EXPECT_EQ(panel->childCount(), 3);
    // The bars draw over the content.
    EXPECT_EQ(panel->childAt(0), panel->content());

    std::unique_ptr<XGWidget> copy(panel->clone(true));
    auto* c = dynamic_cast<XGScrollablePanelWidget*>(copy.get());
    ASSERT_NE(c, nullptr);
    // A deep clone has its own content of the same height, so the two panels do not share a child.
    EXPECT_NE(c->content(), panel->content());
    EXPECT_EQ(c->content()->getFrame().height(), 400);
    EXPECT_EQ(c->childCount(), 3);
}
