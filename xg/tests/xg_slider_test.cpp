// Slider and up/down widgets: geometry, mouse, snap, wheel, keys, smoothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Notifications in the order they arrive. values gets an entry only for code 3, so it can be
// shorter than codes. As the tests below use them, 1 opens an interaction and 2 closes it.
struct SliderLog {
    std::vector<int> codes;
    std::vector<int> values;
};

// The value is read from the widget during the callback, so the log holds what the widget reported
// at that moment. Codes outside 1 to 4 are dropped. user must point to a SliderLog that lives as
// long as the callback can fire.
void recordSlider(int code, XGWidget* w, void*, void* user) {
    auto* log = static_cast<SliderLog*>(user);
    if (code < 1 || code > 4) return;
    log->codes.push_back(code);
    if (code == 3) log->values.push_back(w->getValue());
}

// Builds a blank strip of 10 x 10 frames side by side: 4 frames give a 40 x 10 image of zeroed
// 4-byte pixels. Only the frame count matters to the tests, not the picture.
XGImage* sliderStrip(int frames) {
    auto* px = static_cast<uint32_t*>(std::calloc(size_t(frames) * 10 * 10, 4));
    return XGImage::create(px, 10 * frames, 10, 1, static_cast<unsigned>(frames), false);
}

// port must stay declared before root, because members are initialised in declaration order and
// root is taken from port.
struct SliderFixture : ::testing::Test {
    xgtesting::OffscreenPort port{300, 200};
    XGRootWidget* root = port.rootWidget();
    XGSliderWidget* slider = nullptr;
    SliderLog log;
    void SetUp() override {
        // Track from (8, 8), 84 long; a 1 x 1 thumb centred on the track.
        slider = new XGSliderWidget(1, XGRect{0, 0, 100, 16}, nullptr, nullptr, XGPoint{0, 0}, XGPoint{8, 8}, 84,
                                    false);
        slider->setRange(0, 100, false);
        root->addChild(slider, false);
        // Attached last, so nothing from the setup above reaches the log.
        slider->setCallback(recordSlider, &log);
    }
};

}  // namespace

// An offset maps to a value in proportion to the track and is rounded to the nearest: 15 of 200
// pixels over 0 to 10 is 0.75, giving 1. Offsets beyond either end clamp. A zero length or an
// empty range such as 7 to 7 gives 0 instead of dividing by zero. With a negative length the
// offsets are negative too, so -42 of -84 is still 50.
TEST_F(SliderFixture, PixelOffsetsAndValues) {
    struct Case {
        int length, minimum, maximum;
        bool toPixels;
        int in, out;
    } cases[] = {
        {84, 0, 100, true, 50, 42},  {84, 0, 100, false, 42, 50}, {84, 0, 100, false, 100, 100},
        {84, 0, 100, false, -5, 0},  {84, 0, 100, true, 100, 84}, {200, 0, 10, false, 15, 1},
        {200, 0, 10, true, 5, 100},  {0, 0, 100, false, 30, 0},   {84, 7, 7, true, 7, 0},
        {-84, 0, 100, false, -42, 50},
    };
    for (const Case& c : cases) {
        slider->setTrack(XGPoint{8, 8}, c.length, false, false);
        slider->setRange(c.minimum, c.maximum, false);
        const int got = c.toPixels ? slider->pixelOffsetForValue(c.in) : slider->valueForPixelOffset(c.in);
        EXPECT_EQ(got, c.out) << c.length << " " << c.in;
    }
}

TEST_F(SliderFixture, ThumbRectsAndFrames) {
    // A vertical track rises from its start point. At 100 the thumb's centre is at y 100 - 80 =
    // 20; taking off the anchor (3, 2) puts the corner at (7, 18), and the 6 x 4 size puts the far
    // corner at (13, 22).
    slider->setTrack(XGPoint{10, 100}, 80, true, false);
    slider->setThumbSize(XGSize{6, 4}, XGPoint{3, 2}, false);
    slider->setValue(100, kXGNotifyValueByProgram, false);
    EXPECT_EQ(slider->getThumbRect(), (XGRect{7, 18, 13, 22}));  // 80 pixels above the start
    slider->setValue(0, kXGNotifyValueByProgram, false);
    EXPECT_EQ(slider->getThumbRect(), (XGRect{7, 98, 13, 102}));

    EXPECT_EQ(slider->thumbFrame(), 0);  // no image
    // Four frames give hover 3, pressed 1 and focused 2. A strip of two has no frames for hover or
    // focus, so both fall back to 0 while pressed stays 1.
    for (int frames : {2, 4}) {
        XGImage* image = sliderStrip(frames);
        slider->setThumbImage(image, XGPoint{5, 5}, false);
        image->release();
        slider->onMouseEnter(XGPoint{}, 0);
        EXPECT_EQ(slider->thumbFrame(), frames == 4 ? 3 : 0) << frames;
        // The handler is called directly, with no hit test by the root, so a point far outside the
        // slider still counts as a press.
        slider->onMouseDown(XGPoint{200, 200}, 0, 0);
        EXPECT_EQ(slider->thumbFrame(), 1) << frames;
        slider->onMouseUp(true, XGPoint{200, 200}, 0, 0);
        // Press and hover are both undone before the focus is given, so the next check sees the
        // focus state alone.
        slider->onMouseLeave(XGPoint{}, 0);
        root->setFocusWidget(slider, false);
        EXPECT_EQ(slider->thumbFrame(), frames == 4 ? 2 : 0) << frames;
        // Clears the focus so the next strip starts from the idle state.
        root->setFocusWidget(nullptr, false);
    }
}

TEST_F(SliderFixture, PressOnTheThumbKeepsTheValueElsewhereJumps) {
    slider->setThumbSize(XGSize{8, 16}, XGPoint{4, 8}, false);
    slider->setValue(50, kXGNotifyValueByProgram, false);  // thumb centre at x 50
    log.codes.clear();
    // The thumb is 8 wide around x 50, so it covers 46 to 54 and this press lands on it, 2 pixels
    // right of its centre. That 2 is kept as the grab offset: dragging to 62 gives 62 - 8 - 2 = 52
    // pixels, which is value 62.
    slider->onMouseDown(XGPoint{52, 8}, 0, 0);
    EXPECT_EQ(slider->getValue(), 50);
    slider->onMouseDrag(true, XGPoint{52, 8}, XGPoint{62, 8}, 0);  // the grab offset keeps the thumb under the pointer
    EXPECT_EQ(slider->getValue(), slider->valueForPixelOffset(52 - 8 + 10 - 2));
    slider->onMouseUp(true, XGPoint{62, 8}, 0, 0);
    EXPECT_EQ(log.codes.front(), 1);
    EXPECT_EQ(log.codes.back(), 2);

    // The thumb is now near x 60, so x 29 misses it. 21 of 84 pixels is a quarter of the track,
    // hence 25.
    slider->onMouseDown(XGPoint{8 + 21, 8}, 0, 0);  // off the thumb: jumps there
    EXPECT_EQ(slider->getValue(), 25);
    slider->onMouseUp(true, XGPoint{8 + 21, 8}, 0, 0);
}

// The window losing the press's capture (deactivated with the button held,
// so its release never comes) ends the drag, once; later moves drag nothing.
TEST_F(SliderFixture, ADragWhoseCaptureIsTakenEndsThere) {
    root->setVisible(true, false);
    slider->setThumbSize(XGSize{8, 16}, XGPoint{4, 8}, false);
    slider->setValue(50, kXGNotifyValueByProgram, false);
    log.codes.clear();
    // Sent through the root, not to the slider's handler, so that the root takes the capture that
    // is lost below. Types 1, 5 and 2 serve here as press, move and release.
    root->dispatchMouse(1, 0, XGPoint{52, 8}, 0);
    root->dispatchMouse(5, 0, XGPoint{62, 8}, 0);
    const int dragged = slider->getValue();
    EXPECT_NE(dragged, 50);
    root->resetState(0x8);
    EXPECT_EQ(root->getCaptureWidget(), nullptr);
    ASSERT_FALSE(log.codes.empty());
    EXPECT_EQ(log.codes.front(), 1);
    EXPECT_EQ(log.codes.back(), 2) << "the drag never ended";
    EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), 2), 1);
    // Calls the slider directly, past the root, to show that its own pressed state is gone and not
    // just the root's capture.
    slider->onMouseDrag(false, XGPoint{52, 8}, XGPoint{80, 8}, 0);
    EXPECT_EQ(slider->getValue(), dragged) << "still pressed";
    // The release that comes late ends nothing twice.
    root->dispatchMouse(2, 0, XGPoint{80, 8}, 0);
    EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), 2), 1);
}

// The threshold is counted in pixels from the snap point, and reaching it releases the snap. With
// 6, a move of 5 either way holds 50, while a move of 6 gives 48 pixels, or 57. With 0, a single
// pixel already gives 43 pixels, or 51.
TEST_F(SliderFixture, SnapHoldsWithinTheThresholdAndDoubleClickReturns) {
    struct Case {
        int threshold;
        int dragX;
        int want;
    } cases[] = {{6, 5, 50}, {6, -5, 50}, {6, 6, 57}, {0, 1, 51}};
    for (const Case& c : cases) {
        slider->setSnapDefault(50, c.threshold);
        slider->setValue(0, kXGNotifyValueByProgram, false);
        // The value is 0, so the thumb sits at the press point and the grab offset is zero; later
        // pointer positions then map straight to track offsets.
        slider->onMouseDown(XGPoint{8, 8}, 0, 0);
        slider->onMouseDrag(true, XGPoint{}, XGPoint{8 + 42, 8}, 0);  // lands on 50
        EXPECT_EQ(slider->getValue(), 50);
        EXPECT_EQ(slider->isSnapEngaged(), true);
        slider->onMouseDrag(true, XGPoint{}, XGPoint{8 + 42 + c.dragX, 8}, 0);
        EXPECT_EQ(slider->getValue(), c.want) << c.threshold << " " << c.dragX;
        slider->onMouseUp(true, XGPoint{}, 0, 0);
    }
    slider->setValue(80, kXGNotifyValueByProgram, false);
    slider->onDoubleClick(XGPoint{}, 0, 0);
    EXPECT_EQ(slider->getValue(), 50);
    // With snapping off the double click has no default to return to, and the value stays.
    slider->setSnapEnabled(false);
    slider->setValue(80, kXGNotifyValueByProgram, false);
    slider->onDoubleClick(XGPoint{}, 0, 0);
    EXPECT_EQ(slider->getValue(), 80);
}

// The fraction of a step is carried between notches. At 3000 a notch is a third of a step, so the
// value moves on every third one.
TEST_F(SliderFixture, WheelStepsByMultiplierOverDivisor) {
    slider->setWheelDivisor(3000);
    slider->setValue(10, kXGNotifyValueByProgram, false);
    const int want[] = {10, 10, 11, 11, 11, 12};
    for (int w : want) {
        slider->onMouseWheel(XGPoint{}, 1, 0);
        EXPECT_EQ(slider->getValue(), w);
    }
    // The first divisor serves upward notches and the second downward ones. Halving 1000 to 500
    // doubles the step, taking 12 to 10.
    slider->setWheelDivisors(1000, 500);  // downward two steps a notch
    slider->onMouseWheel(XGPoint{}, -1, 0);
    EXPECT_EQ(slider->getValue(), 10);
    // At the end the notches do not pile up.
    slider->setWheelDivisor(1000);
    // Five notches against the maximum must leave nothing stored, or the single notch down would
    // be swallowed instead of giving 99.
    slider->setValue(100, kXGNotifyValueByProgram, false);
    for (int i = 0; i < 5; ++i) slider->onMouseWheel(XGPoint{}, 1, 0);
    slider->onMouseWheel(XGPoint{}, -1, 0);
    EXPECT_EQ(slider->getValue(), 99);
}

TEST_F(SliderFixture, ZeroWheelDivisorsAreTakenAsOne) {
    slider->setWheelDivisor(0);
    EXPECT_EQ(slider->wheelDivisorUp(), 1);
    EXPECT_EQ(slider->wheelDivisorDown(), 1);
    // With the divisor taken as 1, the multiplier alone is the step: 10 goes to 12 and back.
    slider->setWheelMultiplier(2);
    slider->setValue(10, kXGNotifyValueByProgram, false);
    slider->onMouseWheel(XGPoint{}, 1, 0);
    EXPECT_EQ(slider->getValue(), 12);
    slider->setWheelDivisors(0, 0);
    slider->onMouseWheel(XGPoint{}, -1, 0);
    EXPECT_EQ(slider->getValue(), 10);
}

TEST_F(SliderFixture, KeySteps) {
    // The arguments are small step up, small step down, large step up and large step down. From 50
    // they give 52, 47, 60 and 30. Modifier 1 makes an arrow key use the large step, the page keys
    // use it without one, and Home changes nothing.
    slider->setKeyStepsEx(2, 3, 10, 20);
    struct Case {
        int key;
        uint32_t mods;
        int want;
    } cases[] = {{kXGKeyUp, 0, 52},       {kXGKeyRight, 0, 52},   {40, 0, 52},         {kXGKeyDown, 0, 47},
                 {kXGKeyLeft, 1, 30},     {39, 1, 30},            {kXGKeyPageUp, 0, 60}, {kXGKeyPageDown, 0, 30},
                 {kXGKeyUp, 1, 60},       {kXGKeyHome, 0, 50}};
    for (const Case& c : cases) {
        slider->setValue(50, kXGNotifyValueByProgram, false);
        slider->onKeyDown(c.key, c.mods, false);
        EXPECT_EQ(slider->getValue(), c.want) << c.key << " " << c.mods;
    }
    // A large step of 10 from 99 stops at the maximum.
    slider->setValue(99, kXGNotifyValueByProgram, false);
    slider->onKeyDown(kXGKeyPageUp, 0, false);
    EXPECT_EQ(slider->getValue(), 100);
}

TEST_F(SliderFixture, SmoothingGlidesAndEndsAfterTheArrival) {
    slider->setSmoothingFactor(0.5f);
    ASSERT_TRUE(slider->isSmoothing());
    root->setFocusWidget(slider, false);
    slider->onMouseDown(XGPoint{8 + 84, 8}, 0, 0);  // jump target 100
    EXPECT_EQ(slider->getValue(), 0);
    slider->onMouseUp(true, XGPoint{8 + 84, 8}, 0, 0);
    EXPECT_TRUE(slider->isEndPending());
    // The release alone does not send 2; it is held back until the glide arrives.
    EXPECT_EQ(log.codes, std::vector<int>{1});
    std::vector<int> seen;
    for (uint32_t t = 1; t <= 8; ++t) {
        root->dispatchTimer(t * 20);
        seen.push_back(slider->getValue());
    }
    // Each tick covers half of the remaining distance, starting from the rounded value of the tick
    // before: 75 to 87.5 becomes 88, and 97 to 98.5 becomes 99. Rounding halves up is what lets 99
    // reach 100 instead of stalling.
    EXPECT_EQ(seen, (std::vector<int>{50, 75, 88, 94, 97, 99, 100, 100}));
    EXPECT_EQ(log.codes.back(), 2);
    EXPECT_FALSE(slider->isEndPending());

    // These factors all switch smoothing off. NaN fails every ordered comparison, so a range check
    // has to be written so that a failed comparison means off.
    for (float off : {0.0f, 1.0f, 0.005f, std::nanf("")}) {
        slider->setSmoothingFactor(off);
        EXPECT_FALSE(slider->isSmoothing()) << off;
    }
}

TEST_F(SliderFixture, LosingTheFocusFinishesTheGlideWithNotificationTwo) {
    slider->setSmoothingFactor(0.5f);
    root->setFocusWidget(slider, false);
    slider->onKeyDown(kXGKeyUp, 1, false);  // no glide for keys: applied at once
    EXPECT_EQ(slider->getValue(), 1);
    slider->onMouseDown(XGPoint{8 + 84, 8}, 0, 0);
    root->dispatchTimer(20);
    // Half of the way from 1 to 100 is 50.5, rounded to 51.
    EXPECT_EQ(slider->getValue(), 51);
    log.codes.clear();
    root->setFocusWidget(nullptr, false);
    EXPECT_EQ(slider->getValue(), 100);
    // The jump from 51 to the target sends only the closing 2, with no 3 for the value.
    EXPECT_EQ(log.codes, std::vector<int>{2});
}

TEST(XGUpDown, ButtonHeightsAndClicksAtTheEnds) {
    xgtesting::OffscreenPort port{100, 100};
    const XGColor grey{128, 128, 128, 255}, none{};
    struct Case {
        XGColor border;
        int up, down;
    } cases[] = {{grey, 11, 11}, {none, 10, 11}};
    // The widget is 21 high. With a border the buttons are 11 each and share one row; without one,
    // 10 and 11 fill it exactly.
    for (const Case& c : cases) {
        auto* ud = new XGUpDownWidget(5, XGRect{10, 10, 26, 31}, c.border, XGColor{255, 255, 255, 255}, grey,
                                      grey, XGColor{255, 255, 255, 255});
        port.rootWidget()->addChild(ud, false);
        port.paintAll();
        EXPECT_EQ(ud->upButton()->getFrame().height(), c.up);
        EXPECT_EQ(ud->downButton()->getFrame().height(), c.down);
        EXPECT_EQ(ud->upButton()->getFrame().top, 0);
        EXPECT_EQ(ud->downButton()->getFrame().bottom, 21);

        ud->setRange(0, 3, false);
        ud->setValue(2, 0, false);
        SliderLog log;
        ud->setCallback(recordSlider, &log);
        for (int i = 0; i < 2; ++i) {
            // Port coordinates: with the widget's top at 10, y 13 falls in the upper button and y
            // 28 in the lower.
            port.mouse(1, 0, XGPoint{15, 13}, 0);
            port.mouse(2, 0, XGPoint{15, 13}, 0);
        }
        EXPECT_EQ(ud->getValue(), 3);
        EXPECT_EQ(log.values, std::vector<int>{3});  // at the maximum: no second 3
        ASSERT_FALSE(log.codes.empty());
        EXPECT_EQ(log.codes.front(), 1);
        EXPECT_EQ(log.codes.back(), 2);
        port.mouse(1, 0, XGPoint{15, 28}, 0);
        port.mouse(2, 0, XGPoint{15, 28}, 0);
        EXPECT_EQ(ud->getValue(), 2);
        // Removed before the next case puts its widget in the same place, and while the log its
        // callback points to still exists.
        delete ud;
    }
}
