// Knob: frames for values, drag, wheel, keys, smoothing and reset.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/RecordingDrawContext.h"
#include "xg/widgets/XGKnobWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

XGImage* knobStrip(int frames) {
    // A frame is 2 x 2 pixels of 4 bytes, so 128 frames make a strip of 256 x 2. calloc leaves it
    // fully clear.
    auto* px = static_cast<uint32_t*>(std::calloc(size_t(frames) * 4, 4));
    return XGImage::create(px, 2 * frames, 2, 1, static_cast<unsigned>(frames), false);
}

void recordKnob(int code, XGWidget*, void*, void* user) {
    // Codes 1, 3 and 2 mark the begin, change and end of an edit; others are dropped so that the
    // tests can compare whole sequences.
    if (code >= 1 && code <= 3) static_cast<std::vector<int>*>(user)->push_back(code);
}

struct KnobFixture : ::testing::Test {
    xgtesting::OffscreenPort port{200, 200};
    XGRootWidget* root = port.rootWidget();
    XGKnobWidget* knob = nullptr;
    std::vector<int> codes;
    void SetUp() override {
        XGImage* image = knobStrip(128);
        knob = new XGKnobWidget(1, XGRect{10, 10, 42, 42}, image);
        // The knob holds its own reference by now, so the test gives up the one from create. With
        // 128 frames for the values 0 to 127, frame and value are equal.
        image->release();
        knob->setRange(0, 127, false);
        root->addChild(knob, false);
        knob->setCallback(recordKnob, &codes);
    }
    int drawnFrame() {
        xgtesting::RecordingDrawContext dc;
        knob->draw(&dc);
        // lastDrawnFrame tells what the latest draw showed, so the drawing has to come first.
        return knob->lastDrawnFrame();
    }
};

}  // namespace

TEST_F(KnobFixture, DraggingTenPixelsShowsFrameTen) {
    knob->onMouseDown(XGPoint{5, 20}, 0, 0);
    // y grows downwards, so a drag from 20 to 10 raises the value, here by one step a pixel.
    knob->onMouseDrag(true, XGPoint{5, 20}, XGPoint{5, 10}, 0);
    EXPECT_EQ(knob->getValue(), 10);
    EXPECT_EQ(drawnFrame(), 10);
    knob->onMouseUp(true, XGPoint{5, 10}, 0, 0);
    EXPECT_EQ(codes, (std::vector<int>{1, 3, 2}));
    knob->setValue(127, kXGNotifyValueByProgram, false);
    EXPECT_EQ(drawnFrame(), 127);
    knob->setValue(0, kXGNotifyValueByProgram, false);
    EXPECT_EQ(drawnFrame(), 0);
    knob->setRange(5, 5, false);  // an empty range shows the first frame
    EXPECT_EQ(knob->frameForValue(5), 0);
}

TEST_F(KnobFixture, SlowDragsAccumulateUnderALargeDivisor) {
    knob->setDivisors(4000, 1000);
    knob->onMouseDown(XGPoint{5, 100}, 0, 0);
    std::vector<int> seen;
    // Divisor 4000 takes four pixels for a step. The 8 pixels in all give 8 / 4 = 2, while
    // rounding each pixel down on its own would never leave 0.
    for (int y = 99; y >= 92; --y) {
        knob->onMouseDrag(true, XGPoint{5, 100}, XGPoint{5, y}, 0);
        seen.push_back(knob->getValue());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2}));
    knob->onMouseUp(true, XGPoint{5, 92}, 0, 0);
    knob->setDivisors(0, 0);  // taken as 1
    EXPECT_EQ(knob->dragDivisorUp(), 1);
    EXPECT_EQ(knob->wheelDivisorUp(), 1);
}

TEST_F(KnobFixture, WheelAndKeys) {
    knob->setDivisors(1000, 3000);
    // A wheel divisor of 3000 needs three notches for one step.
    for (int i = 0; i < 3; ++i) knob->onMouseWheel(XGPoint{}, 1, 0);
    EXPECT_EQ(knob->getValue(), 1);
    // The small step is 2 and the large one 10, which modifier 1 or a page key selects: from 50,
    // up gives 52 and page down 40. Home leaves the value alone.
    knob->setKeySteps(2, 10);
    struct Case {
        int key;
        uint32_t mods;
        int want;
    } cases[] = {{kXGKeyUp, 0, 52}, {kXGKeyUp, 1, 60}, {kXGKeyDown, 0, 48}, {39, 1, 40}, {kXGKeyPageUp, 0, 60},
                 {kXGKeyPageDown, 0, 40}, {kXGKeyHome, 0, 50}};
    for (const Case& c : cases) {
        knob->setValue(50, kXGNotifyValueByProgram, false);
        knob->onKeyDown(c.key, c.mods, false);
        EXPECT_EQ(knob->getValue(), c.want) << c.key;
    }
}

TEST_F(KnobFixture, SmoothingFollowsTheTargetOnTicks) {
    knob->setSmoothing(0.5f);
    root->setFocusWidget(knob, false);
    knob->onMouseDown(XGPoint{5, 100}, 0, 0);
    knob->onMouseDrag(true, XGPoint{5, 100}, XGPoint{5, 60}, 0);
    EXPECT_EQ(knob->getValue(), 0);
    EXPECT_EQ(knob->target(), 40);
    knob->onMouseUp(true, XGPoint{5, 60}, 0, 0);
    // The button is up but the value hasn't reached 40 yet, so the end code 2 is held back until
    // it has.
    EXPECT_TRUE(knob->isEndPending());
    std::vector<int> seen;
    for (uint32_t t = 1; t <= 6; ++t) {
        root->dispatchTimer(t * 20);
        seen.push_back(knob->getValue());
        if (t < 6) {
            EXPECT_NE(codes.back(), 2) << t;
        }
    }
    // Each tick covers half of the remaining way: the distance of 40 shrinks to 20, 10 and 5, and
    // rounding to whole values closes the rest.
    EXPECT_EQ(seen, (std::vector<int>{20, 30, 35, 38, 39, 40}));
    EXPECT_EQ(codes.back(), 2);  // on the tick that arrives

    // Both ends of the range turn smoothing off, so the value follows the drag at once and the end
    // code comes with the mouse release.
    for (float off : {0.0f, 1.0f}) {
        knob->setSmoothing(off);
        EXPECT_FALSE(knob->isSmoothing());
        codes.clear();
        knob->onMouseDown(XGPoint{5, 100}, 0, 0);
        knob->onMouseDrag(true, XGPoint{5, 100}, XGPoint{5, 95}, 0);
        EXPECT_EQ(knob->getValue(), knob->target());
        knob->onMouseUp(true, XGPoint{5, 95}, 0, 0);
        EXPECT_EQ(codes.back(), 2);
    }
}

TEST_F(KnobFixture, DoubleClickResetOnlyWhenOn) {
    knob->setValue(70, kXGNotifyValueByProgram, false);
    knob->onDoubleClick(XGPoint{}, 0, 0);
    EXPECT_EQ(knob->getValue(), 70);
    knob->setDoubleClickReset(true, 64);
    knob->onDoubleClick(XGPoint{}, 0, 0);
    EXPECT_EQ(knob->getValue(), 64);
}

TEST(XGKnob, WithoutAnImageNothingIsDrawn) {
    xgtesting::OffscreenPort port{100, 100};
    auto* knob = new XGKnobWidget(1, XGRect{0, 0, 30, 30}, nullptr);
    port.rootWidget()->addChild(knob, false);
    // A foreground colour and the focus are set to show that neither brings out a substitute
    // drawing.
    knob->setForegroundColor(XGColor{255, 0, 0, 255}, false);
    port.rootWidget()->setFocusWidget(knob, false);
    xgtesting::RecordingDrawContext dc;
    knob->draw(&dc);
    EXPECT_TRUE(dc.calls.empty());
}
