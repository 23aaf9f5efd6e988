// The slider view: user values snapped to the step bands (ends and program
// values never), the steps of keys and wheel at a band edge, the controller
// range, number box or value menu, impulse-response labels, typed values,
// the finer display of received values, and a drag as the pane hears it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "ParamViewBench.h"
#include "editor/widgets/KaMinMaxThumb.h"
#include "xg/testing/PixelProbe.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace kaviews {
namespace {

using Bench = ParamViewBench;
using Bands = JxArray<KaSliderParamView::StepInfo>;

// Each entry reads as lowest value, highest value, fine step, coarse step. That order shows in the
// tests below: {500, 1000, 5, 50} gives an arrow step of 5 above 500, and {0, 500, 1, 10} a page
// step of 10 below it.
Bands bands(std::initializer_list<KaSliderParamView::StepInfo> list) {
    Bands b;
    for (const auto& s : list) b.append(s);
    return b;
}

// A float view with widget range [lo, hi] and the given bands.
KaSliderParamView* banded(ParamViewBench& bench, KaSliderParamView* v, int lo, int hi, const Bands& b) {
    // The range goes in first, so the bands and the starting value are set on the new limits and
    // not on those the factory gave. The view is left at its minimum, where a test that needs
    // another start must move it itself.
    v->setWidgetRange(lo, hi);
    v->setStepBands(b);
    v->setValue(lo, 0, false);
    return v;
}

TEST_F(Bench, UserValuesSnapToTheBand) {
    struct Case {
        int lo, hi;
        KaSliderParamView::StepInfo band;
        int in, expected;
    } cases[] = {
        {0, 1000, {INT32_MIN, INT32_MAX, 10, 100}, 14, 10},
        {0, 1000, {INT32_MIN, INT32_MAX, 10, 100}, 15, 20},
        {0, 1000, {INT32_MIN, INT32_MAX, 10, 100}, 994, 990},
        {0, 1000, {INT32_MIN, INT32_MAX, 10, 100}, 0, 0},
        {3, 1000, {INT32_MIN, INT32_MAX, 10, 100}, 3, 3},        // the minimum is never snapped
        {0, 997, {INT32_MIN, INT32_MAX, 10, 100}, 997, 997},     // nor the maximum
        {-6, 50, {-100, 100, 4, 8}, 1, 2},                       // from the minimum: -6 + 4 * 2
        {-6, 50, {-100, 100, 4, 8}, -5, -6},
        {0, 1000, {INT32_MIN, INT32_MAX, 1, 10}, 14, 14},        // fine 1 never snaps
    };
    for (const Case& c : cases) {
        auto* v = make("knob_percent", 1, 0.0f, 1.0f);
        ASSERT_NE(v, nullptr);
        banded(*this, v, c.lo, c.hi, bands({c.band}));
        // The start must differ from the value under test, or the user's set would change nothing.
        // For input 0 with minimum 0 the view therefore starts at 1; the inputs that are not the
        // minimum start from the minimum.
        v->setValue(c.lo == c.in ? c.lo + 1 : c.lo, 0, false);
        v->setValue(c.in, kXGNotifyValueByUser, false);
        EXPECT_EQ(v->getValue(), c.expected) << c.lo << ".." << c.hi << " " << c.in;
        // A program value is kept as it is.
        v->setValue(c.in == 14 ? 15 : 14, kXGNotifyValueByProgram, false);
        // With a fine step of 10, both 14 and 15 lie off the grid, so any rounding of a program
        // value would show here. 15 is used where the input was 14, which keeps the two sets
        // distinct.
        EXPECT_EQ(v->getValue(), c.in == 14 ? 15 : 14);
        root()->removeChild(v, false);  // free again for the next case
    }
}

// 500 belongs to both bands, so the step depends on the direction: up takes the upper band's 5,
// down the lower band's 1. The wheel divisors are 1000 divided by the fine step, hence 200 up and
// 1000 down, and a notch then moves exactly one fine step.
TEST_F(Bench, StepsAtABandEdgeForKeysAndWheel) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    banded(*this, v, 0, 1000, bands({{0, 500, 1, 10}, {500, 1000, 5, 50}}));
    v->setValue(500, kXGNotifyValueByProgram, false);
    KaParamSlider* s = v->slider();
    EXPECT_EQ(s->arrowStep(), 5);
    EXPECT_EQ(s->wheelDivisorUp(), 200);
    EXPECT_EQ(s->wheelDivisorDown(), 1000);
    EXPECT_EQ(v->numberBox()->smallKeyStep(), 5);
    // Keys go to the widget with the focus, so the slider has to take it before the first key is
    // sent.
    s->setFocus(true, false);
    key(kXGKeyUp);
    EXPECT_EQ(v->getValue(), 505);
    v->setValue(500, kXGNotifyValueByProgram, false);
    key(kXGKeyDown);
    EXPECT_EQ(v->getValue(), 499);
    EXPECT_EQ(v->slider()->pageStep(), 10);  // inside the lower band: coarse 10
    // The page starts at 499 with the lower band's coarse 10 and reaches 509. Rounding uses the
    // band the result lies in, not the one it came from: 509 / 5 is 101.8, so it becomes 102 * 5 =
    // 510.
    key(kXGKeyPageUp);
    EXPECT_EQ(v->getValue(), 510);  // 509 lies in the upper band: snapped to its fine step
    // The wheel over the view: one notch up from 500 is 5, one down is 1.
    v->setValue(500, kXGNotifyValueByProgram, false);
    paint();
    // Event code 4 is the wheel and the last argument its notches, positive for up. In the other
    // tests 1 presses, 5 moves and 2 releases.
    mouse(4, XGPoint{100, 10 + 30}, 0, 1);
    EXPECT_EQ(v->getValue(), 505);
    v->setValue(500, kXGNotifyValueByProgram, false);
    mouse(4, XGPoint{100, 10 + 30}, 0, -1);
    EXPECT_EQ(v->getValue(), 499);
    // Left and Right are not the slider's.
    v->setValue(500, kXGNotifyValueByProgram, false);
    key(kXGKeyRight);
    key(kXGKeyLeft);
    EXPECT_EQ(v->getValue(), 500);
}

// 1000 / 1500 is 0 in whole numbers, which would be no usable divisor, so it is held at 1 for the
// slider's wheel and for the number box's wheel and drag alike.
TEST_F(Bench, FineStepsAboveAThousandKeepAWheelPrecision) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    banded(*this, v, 0, 100000, bands({{INT32_MIN, INT32_MAX, 1500, 10000}}));
    v->setValue(50000, kXGNotifyValueByProgram, false);
    EXPECT_EQ(v->slider()->wheelDivisorUp(), 1);
    EXPECT_EQ(v->slider()->wheelDivisorDown(), 1);
    EXPECT_EQ(v->numberBox()->wheelDivisorUp(), 1);
    EXPECT_EQ(v->numberBox()->dragDivisorDown(), 1);
    paint();
    // The 34 steps are counted from the minimum: 34 * 1500 = 51000. The start of 50000 is itself
    // off that grid, which a program value may be, and the notch's 1000 units happen to end on it,
    // so snapping leaves the result alone.
    mouse(4, XGPoint{100, 10 + 30}, 0, 1);
    EXPECT_EQ(v->getValue(), 51000);  // a notch moves 1000 widget units: 34 fine steps
}

TEST_F(Bench, ControllerRangeHoldsValueAndSlider) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    v->setValue(10, kXGNotifyValueByProgram, false);
    // The limit is given in the parameter's own scale, 0.2 of 0..1, and becomes 20 on the widget's
    // 0..100. A value already outside moves at once, here from 10 to 20, without waiting for the
    // next set.
    v->setRangeMin(JxVariant(0.2f), false);
    EXPECT_EQ(v->getValue(), 20);
    EXPECT_EQ(v->controllerRangeMinimum(), 20);
    EXPECT_EQ(v->slider()->lowerLimit(), 20);
    v->setValue(5, kXGNotifyValueByUser, false);
    EXPECT_EQ(v->getValue(), 20);
    // A drag below the limit ends at it.
    paint();
    const XGPoint o = v->slider()->getOriginInRoot();
    // The press lands inside the allowed range and only the move goes below it, so the limit has
    // to hold during the drag and not just at its start.
    mouse(1, XGPoint{o.x + v->xForValue(50), o.y + 30});
    mouse(5, XGPoint{o.x + 2, o.y + 30});
    mouse(2, XGPoint{o.x + 2, o.y + 30});
    EXPECT_EQ(v->getValue(), 20);
    v->setRangeMax(JxVariant(0.6f), false);
    v->setValue(90, kXGNotifyValueByUser, false);
    EXPECT_EQ(v->getValue(), 60);
    // An empty variant takes a limit away. The 5 that was held at 20 above is then accepted as it
    // is.
    v->setRangeMin(JxVariant(), false);
    v->setRangeMax(JxVariant(), false);
    v->setValue(5, kXGNotifyValueByUser, false);
    EXPECT_EQ(v->getValue(), 5);
}

// Each view has both a value menu and a number box, and shows just one of them. The choice follows
// from whether the control has labels for its values.
TEST_F(Bench, LabelledDiscreteShowsTheMenuUnlabelledTheNumberBox) {
    auto* labelled = make("input_route", 0, int32_t(0), int32_t(7), 0);
    auto* plain = make("gain_db", 1, -12.0f, 12.0f, 60);
    ASSERT_TRUE(labelled && plain);
    EXPECT_TRUE(labelled->valueMenu()->isVisible(false));
    EXPECT_FALSE(labelled->numberBox()->isVisible(false));
    EXPECT_FALSE(plain->valueMenu()->isVisible(false));
    EXPECT_TRUE(plain->numberBox()->isVisible(false));
    XGTextMenuWidget* menu = labelled->valueMenu();
    // One item for each value from 0 to 7, in order, so an item's index is also its value. Setting
    // 3 therefore shows the text of item 3.
    ASSERT_EQ(menu->itemCount(), 8);
    EXPECT_STREQ(menu->itemAt(1)->text, "Guitar");
    labelled->setValueFromVariant(JxVariant(int32_t(3)), false);
    EXPECT_STREQ(menu->getText(), "Mic");
    // Outside the controller range the items are greyed.
    labelled->setRangeMax(JxVariant(int32_t(5)), false);
    // The limit itself is still allowed: with a maximum of 5, item 5 can be chosen and item 6 is
    // the first one greyed.
    EXPECT_TRUE(menu->itemAt(6)->flags & XGPopupMenuWidget::kItemDisabled);
    EXPECT_FALSE(menu->itemAt(5)->flags & XGPopupMenuWidget::kItemDisabled);
}

// Every value is looked up by a locator made of the device number, padded to eight hex digits, and
// the slot counted from 0. The label counts from 1, so slot 127 reads "128: Last one". A lookup
// that returns an error still gets a label, "<EMPTY>", so the list has no gaps and its indices
// stay equal to the values.
TEST_F(Bench, ImpulseResponseNamesAsLabels) {
    auto* v = make("ir_select", 0, int32_t(0), int32_t(127));
    ASSERT_NE(v, nullptr);
    std::map<std::string, std::string> names{{"jxdevice://0x00210007:/ir/0", "Greenback 4x12"},
                                             {"jxdevice://0x00210007:/ir/127", "Last one"}};
    int asked = 0;
    v->setIRNames(
        [&](const JxString& locator, JxString& name) -> int32_t {
            ++asked;
            auto it = names.find(locator.cString());
            if (it == names.end()) return -5;
            name = it->second.c_str();
            return 0;
        },
        0x210007);
    // The names are asked for within setIRNames, once for each of the 128 values, so the labels
    // can be read as soon as it returns.
    EXPECT_EQ(asked, 128);
    ASSERT_EQ(v->displayFormat().valueLabels().count(), 128u);
    EXPECT_STREQ(v->displayFormat().valueLabels().at(0).cString(), "1: Greenback 4x12");
    EXPECT_STREQ(v->displayFormat().valueLabels().at(1).cString(), "2: <EMPTY>");
    EXPECT_STREQ(v->displayFormat().valueLabels().at(127).cString(), "128: Last one");
    EXPECT_TRUE(v->valueMenu()->isVisible(false));
    EXPECT_EQ(v->valueMenu()->itemCount(), 128);
    EXPECT_STREQ(v->valueMenu()->getText(), "1: Greenback 4x12");

    // The open list is as wide as its longest name needs beside its scroll
    // bar, which is drawn in the list's own quiet colours, not white.
    XGTextMenuWidget* menu = v->valueMenu();
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    // The one-pixel context is there only to measure. It must use the menu's own font and size, or
    // the width would not be comparable with the list's.
    dc.setFont(menu->label().getFont(), menu->label().getFontSize());
    const int longest = int(dc.measureText("1: Greenback 4x12", 0));
    ASSERT_GT(longest, 60);
    ASSERT_TRUE(menu->openMenu());
    XGPopupMenuWidget* list = menu->menu();
    ASSERT_TRUE(list->isOpen());
    int left = 0, right = 0;
    bool autoHide = false;
    list->getMargins(&left, &right, &autoHide);
    XGScrollWidget* bar = list->scrollBar();
    ASSERT_TRUE(bar && bar->isVisible(false));
    // The scroll bar takes its width from the list, so it has to be added to the margins and the
    // text; otherwise it would cover the end of the longest name.
    EXPECT_GE(list->getFrame().width(), left + longest + right + bar->getFrame().width());
    // The sum of the channels serves as a plain brightness. The track must match the list's
    // background, and the thumb must lie between that and the label colour, both at rest and when
    // lit.
    const auto sum = [](const XGColor& c) { return c.r + c.g + c.b; };
    const XGColor track = bar->getBackgroundColor();
    EXPECT_EQ(sum(list->getBackgroundColor()), sum(track));
    for (const XGColor& c : {bar->thumbColor(), bar->thumbHiliteColor()}) {
        EXPECT_GT(sum(c), sum(track));
        EXPECT_LT(sum(c), sum(v->labelColor()));
    }
}

// A block's "Index" 0 plays no impulse response: the box and the list's first
// row read as the control defines it, also after the names are read again.
TEST_F(Bench, ImpulseResponseSelectorAtNoneKeepsTheControlsLabel) {
    // The range has one value more than in the test above, 0 to 128. Value 0 is no impulse
    // response and the slots move up by one: value 1 is slot 0, labelled "1: Greenback 4x12".
    auto* v = make("ir_select", 0, int32_t(0), int32_t(128));
    ASSERT_NE(v, nullptr);
    // Taken before setIRNames changes the labels, so the tests below compare with the control's
    // own text and not with one the view has written.
    const std::string none = v->displayFormat().text(-1.0f, false).cString();
    ASSERT_FALSE(none.empty()) << "the control defines a text for no impulse response";
    const auto names = [](const JxString& locator, JxString& name) -> int32_t {
        if (locator != "jxdevice://0x00210007:/ir/0") return -5;
        name = "Greenback 4x12";
        return 0;
    };
    XGTextMenuWidget* menu = v->valueMenu();
    // The second reading starts from labels the first has already replaced, and the text for 0
    // must survive that too.
    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE(read);
        v->setIRNames(names, 0x210007);
        ASSERT_TRUE(menu->isVisible(false));
        struct Case {
            int32_t index;
            std::string shown;
        } cases[] = {{0, none}, {1, "1: Greenback 4x12"}, {2, "2: <EMPTY>"}, {0, none}};
        // The cases end at 0 again, so its text is also checked when coming back from a named slot
        // and not only as the first value shown.
        for (const Case& c : cases) {
            v->setValueFromVariant(JxVariant(c.index), false);
            EXPECT_EQ(c.shown, std::string(menu->getText())) << "Index " << c.index;
        }
        ASSERT_GE(menu->itemCount(), 3);
        EXPECT_EQ(none, std::string(menu->itemAt(0)->text));
        EXPECT_STREQ("1: Greenback 4x12", menu->itemAt(1)->text);
        // Chosen from the list, the first row gives the unit Index 0.
        v->setValueFromVariant(JxVariant(int32_t(2)), false);
        // The view stands at 2 beforehand, so choosing the first row is a real change. The value
        // goes through the menu's own notification, as a user's choice would, and must reach the
        // view as 0.
        menu->setValueNotify(menu->itemAt(0)->value, false, true);
        EXPECT_EQ(0, v->valueAsVariant().toInt32());
        EXPECT_EQ(none, std::string(menu->getText()));
    }
}

// The whole text has to be a number; it need not be an integer. "2.5e1" is read as 25 dB, held as
// 250 because the widget counts tenths. Trailing text, "nan" and 1e40, which is too large for a
// float, are dropped without a change or a notification, so the count stays at 1.
TEST_F(Bench, TypedValuesMustBeWholeNumbers) {
    auto* v = make("gain_db", 1, -30.0f, 30.0f);
    ASSERT_NE(v, nullptr);
    XGNumberTextEditWidget* box = v->numberBox();
    box->onEditCommitted("2.5e1");
    EXPECT_EQ(v->getValue(), 250);
    EXPECT_FLOAT_EQ(v->getNormalizedValue(), 25.0f);
    EXPECT_EQ(recorder.count(v, kXGNotifyValueByUser), 1);
    box->onEditCommitted("12 dB");
    box->onEditCommitted("nan");
    box->onEditCommitted("1e40");
    EXPECT_EQ(v->getValue(), 250);
    EXPECT_EQ(recorder.count(v, kXGNotifyValueByUser), 1);
    EXPECT_STREQ(box->label().getText(), "+25.0 dB");
}

// The widget holds tenths, so 1.234 becomes 12, but the box prints the received value as +1.23 dB.
// 1.2 fits the tenths exactly and gets one decimal. A user's set replaces the received value, and
// the finer text goes with it.
TEST_F(Bench, ReceivedValueKeepsItsOwnResolutionUntilTheNextSet) {
    auto* v = make("gain_db", 1, -12.0f, 12.0f);
    ASSERT_NE(v, nullptr);
    v->setValueFromVariant(JxVariant(1.234f), false);
    EXPECT_EQ(v->getValue(), 12);
    EXPECT_STREQ(v->numberBox()->label().getText(), "+1.23 dB");
    v->setValueFromVariant(JxVariant(1.2f), false);
    EXPECT_STREQ(v->numberBox()->label().getText(), "+1.2 dB");
    v->setValueFromVariant(JxVariant(1.234f), false);
    v->setValue(20, kXGNotifyValueByUser, false);
    EXPECT_STREQ(v->numberBox()->label().getText(), "+2.0 dB");
    // Assigned: brackets with units.
    v->setAssignment(3, 0, false);
    EXPECT_STREQ(v->numberBox()->label().getText(), "[+2.0 dB]");
}

TEST_F(Bench, DragGivesBeginChangesAndEndInOrder) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    banded(*this, v, 0, 1000, bands({{INT32_MIN, INT32_MAX, 10, 100}}));
    paint();
    // Setting up the view may already have sent notifications; only those of the drag are to be
    // counted.
    recorder.events.clear();
    const XGPoint o = v->slider()->getOriginInRoot();
    mouse(1, XGPoint{o.x + v->xForValue(300), o.y + 30});
    // The moves aim at 310, 407, 504, 601 and 698, mostly off the grid of 10, so the check on
    // e.value below has something to catch.
    for (int x = 310; x <= 700; x += 97) mouse(5, XGPoint{o.x + v->xForValue(x), o.y + 30});
    mouse(2, XGPoint{o.x + v->xForValue(700), o.y + 30});
    std::vector<int> codes = recorder.codesFrom(v);
    // Program notifications may come between the user's and are no part of the promised order.
    // What is left must be one begin, then only user changes, then one end; at least three codes
    // are needed for the loop to check any change.
    codes.erase(std::remove(codes.begin(), codes.end(), kXGNotifyValueByProgram), codes.end());
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), kXGNotifyDragBegin);
    EXPECT_EQ(codes.back(), kXGNotifyDragEnd);
    for (size_t i = 1; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], kXGNotifyValueByUser) << i;
    for (const RecordingController::Event& e : recorder.events)
        if (e.source == v && e.code == kXGNotifyValueByUser) { EXPECT_EQ(e.value % 10, 0) << e.value; }
    EXPECT_EQ(v->getValue(), 700);
    EXPECT_EQ(v->slider()->getValue(), 700);
}

// While dragged, the value and the name (lit by the focus) are drawn anew
// over what is behind them, not over their last text: each step's pixels are
// those of the whole window drawn afresh.
TEST_F(Bench, TextRedrawnWhileDraggedClearsItsOldText) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    // As in the inspector: the view on the pane's colour, its own clear.
    auto* pane = new XGPanelWidget(7, XGRect{0, 0, 600, 200}, XGColor{0x27, 0x2A, 0x30, 255}, nullptr);
    root()->addChild(pane, false);
    // The view must leave the root before the pane takes it. The false keeps it from being deleted
    // on removal.
    root()->removeChild(v, false);
    pane->addChild(v, false);
    v->setViewBackgroundColor(XGColor{}, false);
    v->setLabel("Drive", false);
    banded(*this, v, 0, 1000, bands({{INT32_MIN, INT32_MAX, 10, 100}}));
    paint();
    ASSERT_NE(v->numberBox(), nullptr);
    ASSERT_NE(v->nameLabel(), nullptr);
    const XGPoint o = v->slider()->getOriginInRoot();
    const int y = o.y + v->slider()->trackBand().top + 2;
    mouse(1, XGPoint{o.x + v->xForValue(450), y});
    for (int value : {520, 610, 777, 888}) {
        mouse(5, XGPoint{o.x + v->xForValue(value), y});
        // The order matters: the first probe sees what the move alone has redrawn, and paintAll
        // then draws the whole window for the second. A full paint before the first probe would
        // hide any old text left behind.
        xgtesting::PixelProbe stepped(port.surface());
        port.paintAll();
        xgtesting::PixelProbe fresh(port.surface());
        for (XGWidget* text : {static_cast<XGWidget*>(v->numberBox()), static_cast<XGWidget*>(v->nameLabel())}) {
            const XGRect r = text->getFrameInRoot();
            // Only the frame of each text is compared, right and bottom edges excluded, and a
            // single differing pixel fails the step.
            int differ = 0;
            for (int yy = r.top; yy < r.bottom; ++yy)
                for (int xx = r.left; xx < r.right; ++xx) differ += stepped.at(xx, yy) != fresh.at(xx, yy);
            EXPECT_EQ(differ, 0) << "at " << value << ", " << (text == v->numberBox() ? "value" : "name");
        }
    }
    mouse(2, XGPoint{o.x + v->xForValue(888), y});
}

TEST_F(Bench, DiscreteStatesOverTheDisplayValues) {
    // A discrete "percent" from DSP 0 to 20, offset 0, states 0..20.
    auto* v = make("percent_discrete", 0, int32_t(0), int32_t(20));
    ASSERT_NE(v, nullptr);
    // The count is 20 - 0 + 1 and is known before the table is built; the table from
    // buildDiscreteStates must then have the same size. With offset 0 a state's index equals its
    // value, so 7 comes back as 7.
    EXPECT_EQ(v->stateCount(), 21);
    v->buildDiscreteStates();
    ASSERT_EQ(v->states().size(), 21u);
    EXPECT_EQ(v->getMaximum(), 20);
    v->setValueFromVariant(JxVariant(int32_t(7)), false);
    EXPECT_EQ(v->getValue(), 7);
    EXPECT_EQ(v->valueAsVariant().toInt32(), 7);
}

}  // namespace
}  // namespace kaviews

namespace kaviews {
namespace {

// The lookup goes by control name and value and reports whether there is a colour. Values without
// one, such as 0 and 12 of "footswitchLED", return false, and the colour is then not looked at.
TEST_F(ParamViewBench, ColourControlsShowSwatches) {
    XGColor c;
    struct Case {
        const char* control;
        int value;
        bool has;
        uint32_t rgb;
    } cases[] = {{"footswitchLED", 3, true, 0xFF5A19}, {"footswitchLED", 10, true, 0xF23091},
                 {"footswitchLED", 0, false, 0},       {"footswitchLED", 12, false, 0},
                 {"tembrel_color", 3, true, 0x0097E4}, {"tembrel_color", 9, false, 0},
                 {"input_route", 2, false, 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(KaSliderParamView::swatchColor(k.control, k.value, &c), k.has) << k.control << k.value;
        if (k.has) { EXPECT_EQ(c, (XGColor{uint8_t(k.rgb >> 16), uint8_t(k.rgb >> 8), uint8_t(k.rgb), 255})); }
    }
    auto* led = make("footswitchLED", 0, int32_t(0), int32_t(11));
    ASSERT_NE(led, nullptr);
    int left = 0, right = 0;
    bool autoHide = false;
    led->valueMenu()->menu()->getMargins(&left, &right, &autoHide);
    // The list's left margin has to leave room for the swatch beside the text.
    EXPECT_GE(left, 18);
    led->setValueFromVariant(JxVariant(int32_t(2)), false);
    EXPECT_STREQ(led->valueMenu()->getText(), "Red");
    EXPECT_EQ(led->valueMenu()->label().getColor(), (XGColor{0xEE, 0x1C, 0x24, 255}));
    led->setDimmed(true, false);
    // Dimming scales each channel to about 55 percent: 0xEE is 238, and 238 * 0.55 rounds to 131,
    // or 0x83.
    EXPECT_EQ(led->valueMenu()->label().getColor(), (XGColor{0x83, 0x0F, 0x14, 255}));
    // Drawn in the open list: the swatch of an item in its colour.
    paint();
    // For a labelled control, value entry means opening the menu. The view is still dimmed here,
    // yet the swatch is looked for in its full colour, in a narrow strip of columns near the
    // list's left edge.
    led->beginValueEntry();
    ASSERT_TRUE(led->valueMenu()->menu()->isOpen());
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    XGPopupMenuWidget* list = led->valueMenu()->menu();
    const XGRect lr = list->getFrameInRoot();
    bool found = false;
    for (int y = lr.top; y < lr.bottom && !found; ++y)
        for (int x = lr.left + 15; x < lr.left + 27 && !found; ++x)
            found = probe.colorAt(x, y) == (XGColor{0xEE, 0x1C, 0x24, 255});
    EXPECT_TRUE(found);
}

TEST_F(ParamViewBench, RangeLabelWhileAThumbIsDragged) {
    auto* v = make("knob_percent", 1, 0.0f, 1.0f, 10);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->rangeLabel(), nullptr);
    v->setAssignment(2, 0, false);
    v->minimumThumb()->setValue(20, 0, false);
    v->setAssignment(2, 0, false);  // bracketed: the label still prints plainly
    // The first argument shows or hides the label; the second picks the thumb it speaks for, here
    // the minimum, hence the "Min:" in the text.
    v->showRangeFeedback(true, true);
    EXPECT_TRUE(v->rangeLabel()->isVisible(false));
    EXPECT_TRUE(v->slider()->showsRange());
    auto* text = dynamic_cast<XGTextWidget*>(v->rangeLabel()->findChild(XGFourCC("text"), true));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->getText(), "Min: 20%");
    // Drawn whole: inside the view that clips it, as tall as its font, and
    // beside the thumb rather than under it.
    const XGRect label = v->rangeLabel()->getFrame();
    EXPECT_GE(label.top, 0);
    EXPECT_LE(label.bottom, v->getFrame().height());
    EXPECT_GE(text->getFrame().height(), text->label().getFontSize());
    const int thumbX = v->xForValue(20);
    EXPECT_TRUE(thumbX < label.left || thumbX >= label.right) << thumbX << " in " << label.left << ".." << label.right;
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    const XGRect shown = v->rangeLabel()->getFrameInRoot();
    // Visibility and frame alone do not prove that any text was drawn, so light pixels are counted
    // within the label's frame on the window.
    int light = 0;
    for (int y = shown.top; y < shown.bottom; ++y)
        for (int x = shown.left; x < shown.right; ++x)
            if (probe.colorAt(x, y).g > 150) ++light;
    EXPECT_GT(light, 30) << "the range label is not drawn";
    v->showRangeFeedback(false, true);
    EXPECT_FALSE(v->rangeLabel()->isVisible(false));
    // A double click on a thumb asks for the range to be reset.
    paint();
    recorder.events.clear();
    // The thumb sends an ordinary double click; the view turns it into a range reset with itself
    // as the source, which is what the recorder counts.
    v->minimumThumb()->notify(kXGNotifyDoubleClick, nullptr);
    EXPECT_EQ(recorder.count(v, kKaNotifyRangeReset), 1);
}

// The first view is attached, so asking for the same key again gives a clone. It must have child
// widgets of its own: a slider shared with the first view, or parented to it, would make one view
// move the other.
TEST_F(ParamViewBench, ClonesKeepBandsFormatAndRanges) {
    auto* first = make("freq_hz", 1, 20.0f, 20000.0f);
    ASSERT_NE(first, nullptr);
    auto* clone = dynamic_cast<KaSliderParamView*>(sliders.createParamView("freq_hz", 1, 20.0f, 20000.0f, false));
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone, first);
    EXPECT_EQ(clone->stepBands().count(), first->stepBands().count());
    EXPECT_EQ(clone->getMinimum(), first->getMinimum());
    EXPECT_EQ(clone->getMaximum(), first->getMaximum());
    ASSERT_NE(clone->slider(), nullptr);
    EXPECT_NE(clone->slider(), first->slider());
    EXPECT_EQ(clone->slider()->getParent(), clone);
    EXPECT_EQ(clone->numberBox()->getParent(), clone->slider());
    // The widget counts hundredths of a hertz, so 150030 is 1500.30 Hz and a 10 Hz step is 1000
    // units. The nearest step is 150000, shown as 1.50 kHz.
    clone->setValue(150030, kXGNotifyValueByUser, false);  // 1500.3 Hz, band of 10 Hz steps (1000 units)
    EXPECT_EQ(clone->getValue(), 150000);
    EXPECT_STREQ(clone->numberBox()->label().getText(), "1.50 kHz");
}

}  // namespace
}  // namespace kaviews

namespace kaviews {
namespace {

// A million and one values would make an item each, so the list stops at kMaxListed and no state
// table is offered. Values within the listed part keep their labels, as 3 does here.
TEST_F(ParamViewBench, HugeLabelledRangesAreListedUpToALimit) {
    auto* v = make("input_route", 0, int32_t(0), int32_t(1000000));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->valueMenu()->itemCount(), KaSliderParamView::kMaxListed);
    EXPECT_EQ(v->stateCount(), 0);  // past the limit: no state table
    v->setValueFromVariant(JxVariant(int32_t(3)), false);
    EXPECT_STREQ(v->valueMenu()->getText(), "Mic");
}

}  // namespace
}  // namespace kaviews

namespace kaviews {
namespace {

// A bypassed block's slider (its view dimmed) still shows how far it is
// filled: the filled part stands apart from the empty track and does not
// sink into the pane behind it, in every category's colour.
TEST_F(ParamViewBench, DimmedSliderStillShowsItsFilledPart) {
    // Used only for comparison; its channels add up to 129. Dark colours are the hard case:
    // 0x3A3A3C adds up to 176, and a plain 55 percent of that is about 97, darker than the pane.
    const XGColor pane{0x27, 0x2A, 0x30, 255};
    const uint32_t colours[] = {0x27AE60, 0x3A3A3C, 0x3FA9F5, 0x6C7A89, 0x8E6BE8, 0x9AA0A6,
                                0xA67C52, 0xC0392B, 0xD6B43A, 0xE84393, 0xFFFFFF, 0xD0D0D0};
    for (uint32_t rgb : colours) {
        auto* v = make("knob_percent", 1, 0.0f, 1.0f);
        ASSERT_NE(v, nullptr);
        v->setWidgetRange(0, 1000);
        v->setValue(700, kXGNotifyValueByProgram, false);
        v->setLabelColor(XGColor{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}, false);
        v->setDimmed(true, false);
        paint();
        xgtesting::PixelProbe probe(port.surface());
        const XGPoint o = v->slider()->getOriginInRoot();
        const int y = o.y + v->slider()->trackBand().top + 2;
        // With the value at 700 of 1000, 300 lies in the filled part and 900 in the empty one,
        // both well away from the thumb.
        const XGColor filled = probe.colorAt(o.x + v->xForValue(300), y);
        const XGColor empty = probe.colorAt(o.x + v->xForValue(900), y);
        // The largest difference in any one channel decides, so two colours of equal brightness
        // but different hue still count as apart.
        const auto apart = [](const XGColor& a, const XGColor& b) {
            return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        };
        const auto brightness = [](const XGColor& c) { return c.r + c.g + c.b; };
        EXPECT_GE(apart(filled, empty), 12) << std::hex << rgb;
        EXPECT_GT(brightness(filled), brightness(pane)) << std::hex << rgb;
        // Taken off the root so that the next colour does not have this view drawn along with it.
        // Its range, value and colour are set anew in each round.
        root()->removeChild(v, false);
    }
}

}  // namespace
}  // namespace kaviews
