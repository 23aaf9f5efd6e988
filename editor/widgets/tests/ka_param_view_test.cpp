// The view base as the pane sees it: values in DSP units by type, the
// default on Ctrl+click and D, the assignment icon and range thumbs, the
// link swap of a pair, and the assignment gestures.

#include <gtest/gtest.h>

#include "ParamViewBench.h"
#include "editor/widgets/KaMinMaxThumb.h"
#include "xg/window/XGWindowPort.h"

namespace kaviews {
namespace {

using Bench = ParamViewBench;

// One view is reused for all cases: its widget range stays 0..10 while each case gives it another
// type and DSP range, so the widget value 5 stands for 2.5 over 0..5 and for -2.5 over -5..0.
// Integers round halves away from zero, the boolean turns between 0.4 and 0.6, and a type without
// a conversion gives an empty variant.
TEST_F(Bench, ValueAsVariantByType) {
    // Widget 0..10 over DSP 0..5 (and -5..0): a widget step is half a DSP unit.
    auto* v = make("integer", 0, int32_t(0), int32_t(10));
    ASSERT_NE(v, nullptr);
    struct Case {
        int32_t type;
        float dspMin, dspMax;
        int widget;
        JxVariant expected;
    } cases[] = {
        {0, 0, 5, 5, int32_t(3)},      // 2.5 -> 3
        {0, -5, 0, 5, int32_t(-3)},    // -2.5 -> -3
        {2, 0, 1, 4, false},           // 0.4
        {2, 0, 1, 6, true},            // 0.6
        {1, 0, 3e-7f, 1, 0.0f},        // 3e-8 reads 0
        {1, 0, 5, 5, 2.5f},
        {7, 0, 5, 5, JxVariant()},
    };
    for (const Case& c : cases) {
        v->setValueType(c.type, c.dspMin, c.dspMax);
        v->setValue(c.widget, 0, false);
        const JxVariant got = v->valueAsVariant();
        // The type is asserted apart from the value, so a result with the right number but the
        // wrong kind of variant fails here.
        EXPECT_EQ(got.type(), c.expected.type()) << c.widget;
        EXPECT_EQ(got.compare(c.expected), 0) << c.type << " " << c.widget;
    }
}

TEST_F(Bench, ValueFromVariantIgnoresNullAndEmptyText) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f);
    ASSERT_NE(v, nullptr);
    v->setValueFromVariant(JxVariant(0.3f), false);
    // DSP 0..1 spans a hundred widget steps, so 0.3 reads as 30 and the integer 1 further down as
    // 100.
    EXPECT_EQ(v->getValue(), 30);
    v->setValueFromVariant(JxVariant(), false);
    v->setValueFromVariant(JxVariant(""), false);
    EXPECT_EQ(v->getValue(), 30);
    v->setValueFromVariant(JxVariant(int32_t(1)), false);
    EXPECT_EQ(v->getValue(), 100);
    v->setValueFromVariant(JxVariant(1e30f), false);  // far outside: clamped, no overflow
    EXPECT_EQ(v->getValue(), 100);
    // The recorder is not cleared in this test, so the zero covers all five calls above: setting a
    // value from code does not count as a user change.
    EXPECT_EQ(recorder.count(v, kXGNotifyValueByUser), 0);
}

TEST_F(Bench, CtrlClickAndDRestoreTheDefaultAsAUserChange) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    v->setDefaultValue(0.5f);
    // The start value 20 differs from the default's 50, so a gesture that does nothing cannot
    // pass.
    v->setValueFromVariant(JxVariant(0.2f), false);
    paint();
    recorder.events.clear();
    // Ctrl+click on the slider: it does not move there, the default comes back.
    mouse(1, XGPoint{250, 10 + 30}, kXGModControl);
    mouse(2, XGPoint{250, 10 + 30}, kXGModControl);
    EXPECT_EQ(v->getValue(), 50);
    EXPECT_EQ(recorder.count(v, kXGNotifyValueByUser), 1);
    // Moves the value off the default again; otherwise D would have nothing to restore.
    v->setValueFromVariant(JxVariant(0.2f), false);
    recorder.events.clear();
    // Letter keys are reached by their distance from A, here 3 for D, which relies on the letter
    // codes being consecutive.
    key(kXGKeyA + ('D' - 'A'));
    EXPECT_EQ(v->getValue(), 50);
    EXPECT_EQ(recorder.count(v, kXGNotifyValueByUser), 1);
    // A plain click moves the slider.
    mouse(1, XGPoint{250, 10 + 30});
    mouse(2, XGPoint{250, 10 + 30});
    // The same x gave 50 with Ctrl held, which shows that 50 was the default and not the slider's
    // value at that point.
    EXPECT_GT(v->getValue(), 80);
}

TEST_F(Bench, AssignmentIconAndThumbsByControllerKind) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->minimumThumb(), nullptr);
    ASSERT_NE(v->maximumThumb(), nullptr);
    ASSERT_NE(v->assignIcon(), nullptr);
    for (int kind : {0, 1, 5, 10, 11}) {
        v->setAssignment(kind, -1, false);
        // Kind 11 is the odd one: its value is bracketed and its icon set like any other
        // assignment, but it has no range thumbs.
        const bool thumbs = kind != 0 && kind != 11;
        EXPECT_EQ(v->minimumThumb()->isVisible(false), thumbs) << kind;
        EXPECT_EQ(v->maximumThumb()->isVisible(false), thumbs) << kind;
        EXPECT_EQ(v->assignIcon()->getValue(), kind);
        EXPECT_EQ(v->displayFormat().isBracketed(), kind > 0);
    }
    // The loop ends on kind 11, so the icon goes because the view is not assignable, not for want
    // of an assignment.
    v->setAssignable(false);
    EXPECT_FALSE(v->assignIcon()->isVisible(false));
}

TEST_F(Bench, AssignmentGesturesOnlyWhenAssignable) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    paint();
    mouse(1, XGPoint{100, 40});  // focus the slider
    mouse(2, XGPoint{100, 40});
    recorder.events.clear();
    key(kXGKeyA + ('S' - 'A'));
    key(kXGKeyReturn, kXGModShift);
    mouse(1, XGPoint{120, 40}, 0, 1);
    mouse(2, XGPoint{120, 40}, 0, 1);
    // Three gestures give three reports: one quick assignment and two menu requests.
    EXPECT_EQ(recorder.count(v, kKaNotifyAssignQuick), 1);
    EXPECT_EQ(recorder.count(v, kKaNotifyAssignMenu), 2);
    // The same gestures are repeated with only this switch changed. The counts above show that
    // they reach the view, which gives the zeros below their meaning.
    v->setAssignable(false);
    recorder.events.clear();
    key(kXGKeyA + ('S' - 'A'));
    key(kXGKeyReturn, kXGModShift);
    mouse(1, XGPoint{120, 40}, 0, 1);
    mouse(2, XGPoint{120, 40}, 0, 1);
    EXPECT_EQ(recorder.count(v, kKaNotifyAssignQuick), 0);
    EXPECT_EQ(recorder.count(v, kKaNotifyAssignMenu), 0);
}

TEST_F(Bench, LinkButtonSwapsThePairOnce) {
    auto* a = make("knob_percent", 1, 0.0f, 1.0f, 60);
    auto* b = make("gain_db", 1, -1.0f, 1.0f, 200);
    ASSERT_TRUE(a && b);
    a->linkView(b, "other");
    // The partner was made at 200 and takes over the first view's place, so a swap only has to
    // exchange which of the two is visible.
    EXPECT_EQ(b->getPosition(), a->getPosition());
    EXPECT_TRUE(b->isSecondary());
    EXPECT_EQ(b->linkedView(), a);
    b->setVisible(false, false);
    ASSERT_NE(a->linkButton(), nullptr);
    EXPECT_TRUE(a->linkButton()->isVisible(false));
    paint();
    recorder.events.clear();
    const XGPoint link = a->linkButton()->getOriginInRoot();
    mouse(1, XGPoint{link.x + 4, link.y + 4});
    mouse(2, XGPoint{link.x + 4, link.y + 4});
    // Only the view whose button was pressed reports the swap; a second report from the partner
    // would swap the pair straight back for a listener that acts on each.
    EXPECT_EQ(recorder.count(a, kKaNotifyLinkSwap), 1);
    EXPECT_EQ(recorder.count(b, kKaNotifyLinkSwap), 0);
    EXPECT_FALSE(a->isVisible(false));
    EXPECT_TRUE(b->isVisible(false));
    EXPECT_TRUE(b->isHighlighted());
    EXPECT_EQ(a->linkButton()->getValue(), 0);
    EXPECT_EQ(b->linkButton()->getValue(), 1);
    // N swaps back from the focused partner.
    key(kXGKeyA + ('N' - 'A'));
    // The recorder still holds the first swap, so the partner's count going from 0 to 1 belongs to
    // the key alone.
    EXPECT_EQ(recorder.count(b, kKaNotifyLinkSwap), 1);
    EXPECT_TRUE(a->isVisible(false));
    EXPECT_FALSE(b->isVisible(false));
}

TEST_F(Bench, RangeThumbsReportTheirEnds) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    v->setAssignment(2, 0, false);
    v->minimumThumb()->setValue(20, 0, false);
    v->maximumThumb()->setValue(80, 0, false);
    // True asks for the minimum end and false for the maximum, both in DSP units: thumb 20 of 100
    // is 0.2.
    EXPECT_EQ(v->rangeValue(true).compare(JxVariant(0.2f)), 0);
    EXPECT_EQ(v->rangeValue(false).compare(JxVariant(0.8f)), 0);
    paint();
    recorder.events.clear();
    KaMinMaxThumb* lo = v->minimumThumb();
    const XGPoint at = lo->getOriginInRoot();
    mouse(1, XGPoint{at.x + 4, at.y + 2});
    mouse(5, XGPoint{at.x + 60, at.y + 2});
    mouse(2, XGPoint{at.x + 60, at.y + 2});
    EXPECT_GT(lo->getValue(), 20);
    // A drag may report more than once on its way, so only a lower bound is checked, while the
    // other end must stay silent.
    EXPECT_GE(recorder.count(v, kKaNotifyRangeMin), 1);
    EXPECT_EQ(recorder.count(v, kKaNotifyRangeMax), 0);
    // The thumb sits under its value.
    const XGRect f = lo->getFrame();
    // The tolerance of one pixel absorbs the integer halving: edges 10 and 19 give 14, not 14.5.
    EXPECT_NEAR((f.left + f.right) / 2, v->xForValue(lo->getValue()), 1);
}

}  // namespace
}  // namespace kaviews
