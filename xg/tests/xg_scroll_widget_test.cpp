/*
 * Checks the scroll bar's arithmetic and input handling against an offscreen port. The fixture
 * tests build one borderless vertical bar, set its visible and total sizes, then drive it by
 * direct calls or by mouse and timer events sent through the root. Results are read back as
 * values, thumb geometry, painted pixels and the notifications collected in a log. The last test
 * builds its own bordered bars to check arrow placement, thickness and cloning.
 */
#include <gtest/gtest.h>

#include <memory>

#include "WidgetTestSupport.h"
#include "platform/clock/Clock.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "DrawTestSupport.h"

using xgtest::Log;

namespace {

const XGColor kThumb{128, 128, 128, 255};
using xgtest::kBlack;

struct BarFixture : ::testing::Test {
    xgtesting::OffscreenPort port{300, 300};
    // This initializer calls into port, so port has to stay declared above it; members are
    // initialized in declaration order.
    XGRootWidget* root = port.rootWidget();
    XGScrollWidget* bar = nullptr;
    Log notes;
    // A vertical bar whose track is the whole 16 x 200 frame.
    void make(bool autoHide, bool repeat) {
        bar = new XGScrollWidget(4, XGRect{20, 20, 36, 220}, true, kThumb, kBlack, autoHide, repeat, 0);
        // The bar starts with a border, which would take pixels from each side of the track.
        // Removing it keeps the figures below round: a track of exactly 200 rows.
        bar->setBorderThickness(0, false);
        root->addChild(bar, false);
        bar->setCallback(xgtest::recordNotify, &notes);
        port.paintAll();
    }
    // Adds up exact matches, each comparison counting as 0 or 1. An entry such as "n100@4" ends in
    // the number passed first to the bar's constructor.
    int count(const std::string& n) const {
        int c = 0;
        for (const auto& e : notes) c += e == n;
        return c;
    }
};

}  // namespace

TEST_F(BarFixture, ThumbFromVisibleAndTotal) {
    make(false, false);
    ASSERT_EQ(bar->trackRect(), (XGRect{0, 0, 16, 200}));
    // The thumb takes the visible share of the track, 200 * 100 / 400 = 50, which leaves 200 - 50
    // = 150 rows of travel. The largest value is total minus visible, 400 - 100 = 300.
    bar->setScrollParameters(100, 400, 1, 100, 0, false);
    EXPECT_EQ(bar->thumbLength(), 50);
    EXPECT_EQ(bar->thumbTravel(), 150);
    EXPECT_EQ(bar->getMinimum(), 0);
    EXPECT_EQ(bar->getMaximum(), 300);
    EXPECT_TRUE(bar->isEnabled(false));
    bar->setValue(300, 4, false);
    EXPECT_EQ(bar->thumbOffset(), 150);
    EXPECT_EQ(bar->thumbRect(), (XGRect{0, 150, 16, 200}));
    bar->setValue(1000, 4, false);  // clamped
    EXPECT_EQ(bar->getValue(), 300);

    // The plain share would be 200 * 10 / 10000, which is below one row, so the minimum length
    // applies and the travel becomes 200 - 16 = 184.
    bar->setScrollParameters(10, 10000, 1, 10, 0, false);
    EXPECT_EQ(bar->thumbLength(), 16);  // as thick as the track is wide, not 0
    EXPECT_EQ(bar->thumbTravel(), 184);

    // The thumb is painted where the value puts it.
    bar->setScrollParameters(100, 400, 1, 100, 150, true);
    // Value 150 of 300 puts the thumb 75 rows down its 150 rows of travel. In root coordinates it
    // covers rows 95 to 144, so row 120 hits its middle and row 50 hits bare track above it.
    xgtesting::PixelProbe probe(port.surface());
    EXPECT_EQ(probe.at(28, 20 + 75 + 25), 0xFF808080u);
    EXPECT_EQ(probe.at(28, 20 + 30), 0xFF000000u);
}

TEST_F(BarFixture, NothingToScrollDisablesAndAutoHideHidesOnce) {
    make(true, false);
    bar->setScrollParameters(100, 400, 1, 100, 50, false);
    ASSERT_TRUE(bar->isVisible(false));
    // Drops what setup and the first parameters recorded, so the counts below cover only the
    // hiding and the showing.
    notes.clear();
    bar->setScrollParameters(0, 0, 1, 1, 0, false);
    EXPECT_FALSE(bar->isEnabled(false));
    EXPECT_FALSE(bar->isVisible(false));
    // With nothing to scroll the thumb fills the whole track.
    EXPECT_EQ(bar->thumbLength(), 200);
    EXPECT_EQ(bar->getValue(), 0);
    EXPECT_EQ(count("n100@4"), 1);
    bar->setScrollParameters(400, 100, 1, 1, 0, false);  // fits: still hidden, no news
    EXPECT_EQ(count("n100@4"), 1);

    // Without auto hide the bar shows again, disabled while nothing scrolls.
    bar->setAutoHide(false);
    EXPECT_TRUE(bar->isVisible(false));
    EXPECT_FALSE(bar->isEnabled(false));
    EXPECT_EQ(count("n100@4"), 2);
}

TEST_F(BarFixture, TrackPagingRepeatsOnTheClockThenTheThumbFollowsTheMouse) {
    // Holds time still from before the press, so the repeat delays depend only on the advanceMs
    // calls in the loop.
    platform::clock::ScopedManual clock(5'000'000'000ull);
    make(false, true);
    bar->setScrollParameters(100, 400, 1, 100, 0, false);
    // Press in the track below the thumb (local y 180).
    root->dispatchMouse(1, 0, XGPoint{28, 200}, 0);
    EXPECT_EQ(bar->getValue(), 100);  // one page at once
    EXPECT_TRUE(bar->isPaging());
    std::vector<std::pair<int, int>> steps;  // (ms after the press, value)
    int value = bar->getValue();
    // Moves the clock and delivers a tick once per millisecond, recording each change of value.
    // Pages put the thumb at rows 50, 100 and then 150; the last one covers the pressed row 180,
    // so paging turns into dragging and the loop ends. The 900 bound stops the loop if that never
    // happens.
    for (int ms = 1; ms <= 900 && !bar->isDragging(); ++ms) {
        platform::clock::advanceMs(1);
        root->dispatchTimer(uint32_t(ms));
        if (bar->getValue() != value) {
            value = bar->getValue();
            steps.emplace_back(ms, value);
        }
    }
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], (std::pair<int, int>{501, 200}));  // after the 500 ms delay
    EXPECT_EQ(steps[1], (std::pair<int, int>{602, 300}));  // then every 100 ms
    ASSERT_TRUE(bar->isDragging());  // the thumb reached the press point
    EXPECT_FALSE(bar->isPaging());
    EXPECT_TRUE(bar->thumbRect().contains(XGPoint{8, 180}));
    // Dragging 80 pixels up moves the thumb by 80 and the value with it.
    notes.clear();
    // The thumb goes from offset 150 to 70, and the value follows in proportion: 70 * 300 / 150 =
    // 140.
    root->dispatchMouse(5, 0, XGPoint{28, 120}, 0);
    EXPECT_EQ(bar->thumbOffset(), 70);
    EXPECT_EQ(bar->getValue(), 140);
    EXPECT_EQ(count("n3@4"), 1);
    root->dispatchMouse(2, 0, XGPoint{28, 120}, 0);
    EXPECT_FALSE(bar->isDragging());
}

TEST_F(BarFixture, PressesOnTheThumbItsEdgeAndAboveIt) {
    make(false, false);
    bar->setScrollParameters(100, 400, 1, 100, 150, false);  // thumb rows 75..124
    ASSERT_EQ(bar->thumbRect(), (XGRect{0, 75, 16, 125}));
    // Rows on both sides of each thumb edge. A page is 100, so from 150 a press above gives 50 and
    // a press below gives 250.
    struct Case { int y; int value; bool dragging; } cases[] = {
        {125, 150, false},  // the first row after the thumb: neither drags nor pages
        {124, 150, true},
        {75, 150, true},
        {74, 50, false},    // above: one page up
        {126, 250, false},  // below: one page down
    };
    for (const auto& c : cases) {
        bar->setValue(150, 4, false);
        bar->onMouseDown(XGPoint{8, c.y}, 0, 0);
        EXPECT_EQ(bar->getValue(), c.value) << c.y;
        EXPECT_EQ(bar->isDragging(), c.dragging) << c.y;
        // Ends any drag or paging, so the next case starts from an idle bar.
        bar->onMouseUp(true, XGPoint{8, c.y}, 0, 0);
    }
}

TEST_F(BarFixture, WheelAndArrowButtonsStepByLines) {
    make(false, false);
    bar->setScrollParameters(100, 400, 3, 100, 100, false);
    // Positive wheel steps move towards the minimum: 100 - 2 * 3 = 94, and one step back gives 97.
    // scrollByLines uses the same sign.
    bar->onMouseWheel(XGPoint{8, 8}, 2, 0);
    EXPECT_EQ(bar->getValue(), 94);
    bar->onMouseWheel(XGPoint{8, 8}, -1, 0);
    EXPECT_EQ(bar->getValue(), 97);
    bar->scrollByLines(1);
    EXPECT_EQ(bar->getValue(), 94);
    bar->setArrowButtonSize(16, false);
    EXPECT_TRUE(bar->startButton()->isVisible(false));
    EXPECT_EQ(bar->trackRect(), (XGRect{0, 16, 16, 184}));
    // Calls the buttons' notifications directly instead of pressing them. Each moves the value by
    // one line step of 3: 94 to 91 from the start button, then twice up to 97 from the end button.
    bar->startButton()->notify(6, nullptr);
    EXPECT_EQ(bar->getValue(), 91);
    bar->endButton()->notify(7, nullptr);
    bar->endButton()->notify(7, nullptr);
    EXPECT_EQ(bar->getValue(), 97);
}

TEST(XGScrollBar, SquareArrowsInsideTheBorderAndRepeatSwitch) {
    xgtesting::OffscreenPort port{100, 300};
    auto* bar = new XGScrollWidget(4, XGRect{0, 0, 16, 200}, true, kThumb, kBlack, false, false, -1);
    port.rootWidget()->addChild(bar, false);
    ASSERT_TRUE(bar->hasBorder());  // the thumb colour is its border colour
    // With a last constructor argument of -1 the arrows are square, sized by the thickness inside
    // the border: 16 - 2 = 14. One row stays free between each arrow and the track, as the button
    // ends at 15 and the track starts at 16.
    EXPECT_EQ(bar->startButton()->getFrame(), (XGRect{1, 1, 15, 15}));
    EXPECT_EQ(bar->endButton()->getFrame(), (XGRect{1, 185, 15, 199}));
    EXPECT_EQ(bar->startButton()->getDirection(), 0);
    EXPECT_EQ(bar->endButton()->getDirection(), 2);
    EXPECT_EQ(bar->trackRect(), (XGRect{1, 16, 15, 184}));
    EXPECT_EQ(bar->startButton()->chevronSizeFor(), 5);  // min(14 / 3, 14 / 2) + 1

    auto* across = new XGScrollWidget(5, XGRect{0, 250, 100, 266}, false, kThumb, kBlack, false, false, -1);
    port.rootWidget()->addChild(across, false);
    EXPECT_EQ(across->startButton()->getFrame(), (XGRect{1, 1, 15, 15}));
    EXPECT_EQ(across->endButton()->getFrame(), (XGRect{85, 1, 99, 15}));
    EXPECT_EQ(across->startButton()->getDirection(), 3);
    EXPECT_EQ(across->endButton()->getDirection(), 1);

    EXPECT_FALSE(bar->getFlags() & kXGWidgetTimerTicks);
    // Timer ticks are requested only while repeat is on, so the flag has to follow the switch both
    // ways.
    bar->setButtonRepeat(true);
    EXPECT_TRUE(bar->getFlags() & kXGWidgetTimerTicks);
    EXPECT_GE(port.rootWidget()->timerReceiverCount(), 1);
    bar->setButtonRepeat(false);
    EXPECT_FALSE(bar->getFlags() & kXGWidgetTimerTicks);

    // Thickness keeps the right edge and tells the owner.
    Log notes;
    bar->setCallback(xgtest::recordNotify, &notes);
    // The right edge stays at 16, so the left one moves to 16 - 20 = -4. The owner gets the same
    // n100 as when the bar hides or shows.
    bar->setThickness(20, false);
    EXPECT_EQ(bar->getFrame(), (XGRect{-4, 0, 16, 200}));
    EXPECT_EQ(notes, (Log{"n100@4"}));

    // A deep clone keeps the settings and has its own two buttons.
    bar->setScrollParameters(50, 100, 2, 10, 20, false);
    // The copy is not added to any parent, so the unique_ptr has to delete it.
    std::unique_ptr<XGWidget> copy(bar->clone(true));
    auto* c = dynamic_cast<XGScrollWidget*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->childCount(), 2);
    EXPECT_EQ(c->lineStep(), 2);
    EXPECT_EQ(c->thumbLength(), bar->thumbLength());
    EXPECT_NE(c->startButton(), bar->startButton());
}
