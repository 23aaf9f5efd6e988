// Views handed out by the real slider factory from the shipped catalogue and
// templates: the class chosen, the ranges set on them, the cache's chains and
// clones, and what releaseViews leaves alone.

#include <gtest/gtest.h>

#include "ParamViewBench.h"

namespace kaviews {
namespace {

using Bench = ParamViewBench;

TEST_F(Bench, SliderOrSegmentedByRange) {
    KaParamView* nine = sliders.createParamView("integer", 0, int32_t(0), int32_t(8), false);
    auto* seg = dynamic_cast<KaSegmentedParamView*>(nine);
    ASSERT_NE(seg, nullptr);
    ASSERT_NE(seg->buttonRow(), nullptr);
    EXPECT_EQ(seg->buttonRow()->usedButtons(), 9);
    EXPECT_EQ(seg->getMaximum(), 8);
    EXPECT_NE(dynamic_cast<KaSliderParamView*>(sliders.createParamView("integer", 0, int32_t(0), int32_t(9), false)),
              nullptr);
    EXPECT_NE(dynamic_cast<KaSliderParamView*>(sliders.createParamView("integer", 0, int32_t(0), int32_t(8), true)),
              nullptr);
    // A float parameter with an integer definition, and the reverse, get nothing.
    EXPECT_EQ(sliders.createParamView("integer", 1, 0.0f, 8.0f, false), nullptr);
    EXPECT_EQ(sliders.createParamView("knob_percent", 0, int32_t(0), int32_t(100), false), nullptr);
    EXPECT_EQ(sliders.createParamView("no_such_control", 1, 0.0f, 1.0f, false), nullptr);
}

TEST_F(Bench, RangesReachTheView) {
    auto* v = dynamic_cast<KaSliderParamView*>(sliders.createParamView("knob_percent", 1, 0.0f, 1.0f, false));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getMinimum(), 0);
    EXPECT_EQ(v->getMaximum(), 100);
    EXPECT_FLOAT_EQ(v->displayValueFor(50), 50.0f);
    EXPECT_FLOAT_EQ(v->normalizedValueFor(50), 0.5f);
    EXPECT_EQ(std::string(v->controlName().cString()), "knob_percent");
    ASSERT_NE(v->slider(), nullptr);
    EXPECT_EQ(v->slider()->getMaximum(), 100);
    EXPECT_EQ(v->slider()->trackBand(), (XGRect{0, 18, 0, 40}));
    EXPECT_EQ(v->getPosition(), (XGPoint{0, 0}));
    EXPECT_EQ(v->getParent(), nullptr);
    // The global EQ template has its own band; other cases use the ordinary one.
    auto* geq = dynamic_cast<KaSliderParamView*>(sliders.createParamView("volume_GEQ", 1, -1.0f, 1.0f, true));
    ASSERT_NE(geq, nullptr);
    EXPECT_EQ(geq->slider()->trackBand(), (XGRect{0, 18, 0, 30}));
    EXPECT_LT(geq->getFrame().height(), v->getFrame().height());
}

TEST_F(Bench, AliasesShareAChainAndAttachedViewsAreCloned) {
    KaParamView* first = make("knob_percent", 1, 0.0f, 1.0f);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sliders.cachedKeyCount(), 1u);
    // Attached: the next request of the same key is a clone in the same chain.
    KaParamView* second = sliders.createParamView("knob_percent", 1, 0.0f, 1.0f, false);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(sliders.cachedKeyCount(), 1u);
    EXPECT_EQ(sliders.cachedViewCount(), 2u);
    EXPECT_EQ(second->getMaximum(), first->getMaximum());
    // Free again: handed out as it is.
    EXPECT_EQ(sliders.createParamView("knob_percent", 1, 0.0f, 1.0f, false), second);
    root()->removeChild(first, false);
    first->setController(nullptr, nullptr);
    KaParamView* again = sliders.createParamView("knob_percent", 1, 0.0f, 1.0f, false);
    EXPECT_EQ(again, first);
}

TEST_F(Bench, ReleasedViewsStillShownAreNeverHandedOutAgain) {
    KaParamView* shown = make("knob_percent", 1, 0.0f, 1.0f);
    ASSERT_NE(shown, nullptr);
    sliders.createParamView("gain_db", 1, -1.0f, 1.0f, false);  // free: deleted by the release
    sliders.releaseViews();
    EXPECT_EQ(sliders.cachedViewCount(), 0u);
    EXPECT_EQ(shown->getParent(), root());
    root()->removeChild(shown, false);
    KaParamView* next = sliders.createParamView("knob_percent", 1, 0.0f, 1.0f, false);
    EXPECT_NE(next, shown);
    delete shown;
}

TEST_F(Bench, HandedOutViewsAreReset) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f);
    ASSERT_NE(v, nullptr);
    v->setAssignment(3, 1, false);
    v->setDimmed(true, false);
    v->setEnabled(false, false);
    v->setRangeMin(JxVariant(0.2f), false);
    root()->removeChild(v, false);
    v->setController(nullptr, nullptr);
    auto* w = dynamic_cast<KaSliderParamView*>(sliders.createParamView("knob_percent", 1, 0.0f, 1.0f, false));
    ASSERT_EQ(w, v);
    EXPECT_EQ(w->controllerKind(), 0);
    EXPECT_FALSE(w->isDimmed());
    EXPECT_TRUE(w->isEnabled(false));
    EXPECT_FALSE(w->displayFormat().isBracketed());
    // The last parameter's controller range does not follow the view.
    w->setValueFromVariant(JxVariant(0.05f), false);
    EXPECT_EQ(w->getValue(), 5);
}

}  // namespace
}  // namespace kaviews
