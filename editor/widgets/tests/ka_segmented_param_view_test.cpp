// Segment rows: button widths from the right edge with shared borders, the
// controller range moving the selection and greying buttons, Up selecting
// the next value, and the segmented view reporting user changes.

#include <gtest/gtest.h>

#include "ParamViewBench.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace kaviews {
namespace {

using Bench = ParamViewBench;

JxArray<JxString> labels(int n, const char* text) {
    JxArray<JxString> out;
    for (int i = 0; i < n; ++i) out.append(text);
    return out;
}

// A row of one template button, as the layout gives it.
KaParamSegmentWidget* row(int width) {
    auto* r = new KaParamSegmentWidget(XGFourCC("radi"), XGRect{0, 0, width, 24});
    r->addButton(new XGRadioButtonWidget(0, XGRect{0, 0, 30, 24}, nullptr), false);
    return r;
}

TEST(KaParamSegmentWidget, WidthsTiledFromTheRight) {
    struct Case {
        int frameWidth, minimum;
        int widths[5];
    } cases[] = {
        {200, 50, {40, 40, 40, 40, 40}},   // preferred 50 is more than the share 40
        {101, 50, {20, 20, 20, 20, 21}},   // the remainder pixel goes to the last button
        {400, 50, {50, 50, 50, 50, 50}},   // preferred is less than the share
    };
    for (const Case& c : cases) {
        KaParamSegmentWidget* r = row(c.frameWidth);
        r->setMinimumButtonWidth(c.minimum);
        r->setLabels(labels(5, "ab"));
        ASSERT_EQ(r->buttonCount(), 5);
        EXPECT_LE(r->widestLabel(), 20 + 3);
        // The walk starts at the row's last pixel and goes left, each button sharing one border
        // pixel with the next. With a frame of 200 and widths of 40 the right edges are 199, 160,
        // 121, 82 and 43.
        int right = c.frameWidth - 1;
        for (int i = 4; i >= 0; --i) {
            const XGRect f = r->buttonAt(i)->getFrame();
            EXPECT_EQ(f.width(), c.widths[i]) << c.frameWidth << " button " << i;
            EXPECT_EQ(f.right, right) << c.frameWidth << " button " << i;
            right = f.left + 1;  // one shared border pixel
        }
        EXPECT_EQ(r->buttonAt(0)->getCornerMask(), 5);
        EXPECT_EQ(r->buttonAt(4)->getCornerMask(), 10);
        EXPECT_EQ(r->buttonAt(2)->getCornerMask(), 0);
        // Points outside the row are taken to the nearest end button.
        EXPECT_EQ(r->indexAtX(-1000), 0);
        EXPECT_EQ(r->indexAtX(100000), 4);
        delete r;
    }
}

TEST(KaParamSegmentWidget, ControllerRangeMovesTheSelectionAndGreysButtons) {
    KaParamSegmentWidget* r = row(200);
    r->setLabels(labels(5, "x"));
    r->setValue(4, 0, false);
    r->setRangeFirst(1);
    r->setRangeLast(3);
    // The value 4 lies past the last allowed index 3, so it is brought to 3, the nearest end of
    // the range, and the buttons outside 1 to 3 are disabled.
    r->applyRange();
    EXPECT_EQ(r->getValue(), 3);
    EXPECT_FALSE(r->buttonAt(0)->isEnabled(false));
    EXPECT_TRUE(r->buttonAt(1)->isEnabled(false));
    EXPECT_FALSE(r->buttonAt(4)->isEnabled(false));
    // A first index of -1 lifts the lower limit. The maximum is still 4 afterwards: the range
    // disables buttons without shrinking the row.
    r->setRangeFirst(-1);
    r->applyRange();
    EXPECT_TRUE(r->buttonAt(0)->isEnabled(false));
    EXPECT_EQ(r->getMaximum(), 4);
    delete r;
}

TEST_F(Bench, SegmentedViewThroughTheFactory) {
    auto* v = make<KaSegmentedParamView>("filter_mode", 0, int32_t(0), int32_t(2), 20);
    ASSERT_NE(v, nullptr);
    KaParamSegmentWidget* r = v->buttonRow();
    ASSERT_NE(r, nullptr);
    // The bounds 0 and 2 are both included, hence three buttons.
    ASSERT_EQ(r->usedButtons(), 3);
    EXPECT_STREQ(r->buttonAt(0)->label().getText(), "Low Pass");
    EXPECT_STREQ(r->buttonAt(2)->label().getText(), "High Pass");
    EXPECT_EQ(r->minimumButtonWidth(), 50);
    v->setValueFromVariant(JxVariant(int32_t(2)), false);
    EXPECT_EQ(r->getValue(), 2);
    EXPECT_EQ(r->buttonAt(2)->getValue(), 1);
    // A controller range outside the selection moves it, reported as the user's.
    recorder.events.clear();
    v->setAssignment(2, 0, false);
    v->setRangeMin(JxVariant(int32_t(0)), false);
    v->setRangeMax(JxVariant(int32_t(1)), false);
    EXPECT_EQ(v->getValue(), 1);
    // Setting the two limits gives a single report: 0 changes nothing, and 1 pushes the value 2
    // down. The log was cleared before, so earlier changes don't count.
    EXPECT_EQ(recorder.count(v, kXGNotifyValueByUser), 1);
    EXPECT_FALSE(r->buttonAt(2)->isEnabled(false));
}

TEST_F(Bench, SegmentKeysAndClicks) {
    auto* v = make<KaSegmentedParamView>("integer", 0, int32_t(0), int32_t(4), 20);
    ASSERT_NE(v, nullptr);
    KaParamSegmentWidget* r = v->buttonRow();
    ASSERT_EQ(r->usedButtons(), 5);
    EXPECT_STREQ(r->buttonAt(3)->label().getText(), "3");
    paint();
    r->setFocus(true, false);
    recorder.events.clear();
    key(kXGKeyUp);
    EXPECT_EQ(v->getValue(), 1);
    key(kXGKeyUp);
    key(kXGKeyDown);
    EXPECT_EQ(v->getValue(), 1);
    key(kXGKeyRight);
    key(kXGKeyLeft);
    EXPECT_EQ(v->getValue(), 1);
    // The five keys gave three reports, for Up, Up and Down, which took the value from 0 to 1, to
    // 2 and back to 1. Right and Left neither moved it nor reported.
    EXPECT_EQ(recorder.count(v, kXGNotifyValueByUser), 3);
    // A click on a button selects its value.
    const XGRect b = r->buttonAt(4)->getBoundsRelativeTo(root());
    // Event 1 is the press and 2 the release, both at the button's centre in the root's
    // coordinates.
    mouse(1, XGPoint{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
    mouse(2, XGPoint{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
    EXPECT_EQ(v->getValue(), 4);
    // The x is in the view's coordinates, so the row's left is added to the button's; 2 pixels in
    // clears the border shared with the button before.
    EXPECT_FLOAT_EQ(v->valueAtX(r->getFrame().left + (r->buttonAt(4)->getFrame().left + 2)),
                    v->normalizedValueFor(4));
    // A value with no button, such as 99, gives the row's left edge.
    EXPECT_EQ(v->xForValue(99), r->getFrame().left);
}

TEST_F(Bench, LabelSizesToItsLongestLine) {
    auto* v = make<KaSegmentedParamView>("integer", 0, int32_t(0), int32_t(3), 20);
    ASSERT_NE(v, nullptr);
    v->setLabel("Mode", false);
    const int oneLine = v->nameLabel()->getFrame().width();
    v->setLabel("Mo\nMode", false);
    // The widest line counts, not the whole text: "Mo" above "Mode" is as wide as "Mode" alone.
    EXPECT_EQ(v->nameLabel()->getFrame().width(), oneLine);
    EXPECT_GT(oneLine, 5);
    EXPECT_EQ(v->buttonRow()->getFrame().left, v->nameLabel()->getFrame().right);
}

}  // namespace
}  // namespace kaviews
