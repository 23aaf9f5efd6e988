// Number text edit: typed, dragged, wheeled and stepped values.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// A global, because the pointer hooks are plain functions with no user argument. SetUp() empties
// it for each test.
std::vector<XGPoint> gWarps;
// A fixed position makes warp targets easy to work out: after a move of 5 up, the way back is 5
// down, to (500, 505).
XGPoint pointerAt() { return XGPoint{500, 500}; }
void warpTo(const XGPoint& p) { gWarps.push_back(p); }

// "%g" drops trailing zeros, so 12.5 shows as "12.5" and 40 as "40". The size 32 assumes the
// caller's buffer is at least that long.
void shortFormat(float shown, int, char* buffer, XGWidget*) { std::snprintf(buffer, 32, "%g", double(shown)); }

struct EditLog {
    std::vector<int> codes;
};

// Lets through codes 1 to 3 only. In the tests below 1 opens a drag or arrow press, 2 closes it,
// and 3 reports a changed value.
void recordEdit(int code, XGWidget*, void*, void* user) {
    if (code >= 1 && code <= 3) static_cast<EditLog*>(user)->codes.push_back(code);
}

// root is initialised from port, so port must stay declared before it.
struct NumberFixture : ::testing::Test {
    xgtesting::OffscreenPort port{300, 200};
    XGRootWidget* root = port.rootWidget();
    XGNumberTextEditWidget* field = nullptr;
    EditLog log;
    // The callback is attached after the start value 40 is set, so each test begins with an empty
    // log.
    void SetUp() override {
        gWarps.clear();
        XGNumberTextEditWidget::setPointerFunctions(pointerAt, warpTo);
        field = new XGNumberTextEditWidget(1, XGRect{10, 10, 90, 30}, "0", XGFont("DejaVu Sans", 2, 0), 10,
                                           XGColor{0, 0, 0, 255}, XGColor{255, 255, 255, 255}, nullptr, 12);
        root->addChild(field, false);
        field->setRange(0, 1000, false);
        field->setFormatter(shortFormat);
        field->setValue(40, kXGNotifyValueByProgram, false);
        field->setCallback(recordEdit, &log);
        port.paintAll();
    }
    // The pointer functions are static to the widget class and would otherwise stay in force for
    // later tests in the same process.
    void TearDown() override { XGNumberTextEditWidget::setPointerFunctions(nullptr, nullptr); }
};

}  // namespace

TEST_F(NumberFixture, TypedNumbersThroughTheConverter) {
    // Shown numbers 0 to 100 map onto values 0 to 1000, so typing 12.5 gives 125.
    field->setDisplayConverter(XGDefaultNormalizer, 0.0f, 100.0f);
    field->onEditCommitted("12.5");
    EXPECT_EQ(field->getValue(), 125);
    EXPECT_EQ(log.codes, std::vector<int>{3});
    field->onEditCommitted("12abc");  // trailing letters: nothing
    EXPECT_EQ(field->getValue(), 125);
    field->onEditEnded(0);
    EXPECT_STREQ(field->getText(), "12.5");  // the display form returns
    // Empty text is accepted as 0, unlike "12abc", which leaves the value alone.
    field->onEditCommitted("");
    EXPECT_EQ(field->getValue(), 0);
}

TEST_F(NumberFixture, NonFiniteOrOutOfRangeNumbersAreRefused) {
    // The range spans the whole of int, so a refusal below comes from the number itself and not
    // from a narrower range. The minimum is written as a subtraction because 2147483648 does not
    // fit an int literal.
    field->setRange(-2147483647 - 1, 2147483647, false);
    field->setValue(7, kXGNotifyValueByProgram, false);
    log.codes.clear();
    // Staying at 7 shows that a bad number is dropped, not clamped. "3e9" is finite but above the
    // int maximum of 2147483647; "1e40" is too large even for a float.
    for (const char* text : {"nan", "NAN", "inf", "-inf", "infinity", "1e40", "-1e40", "3e9", "-3e9", "1e308"}) {
        field->onEditCommitted(text);
        EXPECT_EQ(field->getValue(), 7) << text;
    }
    EXPECT_TRUE(log.codes.empty());
    field->onEditCommitted("2e9");
    EXPECT_EQ(field->getValue(), 2000000000);
    field->onEditCommitted("-12.9");  // truncated toward zero without a converter
    EXPECT_EQ(field->getValue(), -12);
    // With a converter, a number mapping outside the int range is refused too.
    field->setRange(0, 1000, false);
    // The tiny display span magnifies the input: 1e30 / 0.001 * 1000 is 1e36, still finite as a
    // float but far outside int.
    field->setDisplayConverter(XGDefaultNormalizer, 0.0f, 0.001f);
    field->setValue(5, kXGNotifyValueByProgram, false);
    field->onEditCommitted("1e30");
    EXPECT_EQ(field->getValue(), 5);
}

TEST_F(NumberFixture, KeysUseSmallAndLargeSteps) {
    // The order is small up, small down, large up, large down. From 40 these give 41, 38, 50 and
    // 20.
    field->setKeyStepsEx(1, 2, 10, 20);
    // Modifier 1 picks the large step, and the page keys use it with or without that modifier.
    // Home leaves the value as it was.
    struct Case {
        int key;
        uint32_t mods;
        int want;
    } cases[] = {{kXGKeyUp, 0, 41},   {kXGKeyUp, 1, 50},       {kXGKeyDown, 0, 38},     {kXGKeyLeft, 1, 20},
                 {40, 0, 41},         {39, 0, 38},             {kXGKeyPageUp, 0, 50},   {kXGKeyPageDown, 0, 20},
                 {kXGKeyPageDown, 1, 20}, {kXGKeyHome, 0, 40}};
    for (const Case& c : cases) {
        field->setValue(40, kXGNotifyValueByProgram, false);
        field->onKeyDown(c.key, c.mods, false);
        EXPECT_EQ(field->getValue(), c.want) << c.key << " " << c.mods;
    }
}

TEST_F(NumberFixture, DragStepsAndWarpsThePointerBack) {
    field->onMouseDown(XGPoint{20, 10}, 0, 0);
    // With the default divisor each pixel is one step, so 5 up takes 40 to 45.
    field->onMouseDrag(true, XGPoint{20, 10}, XGPoint{20, 5}, 0);  // 5 up
    EXPECT_EQ(field->getValue(), 45);
    ASSERT_EQ(gWarps.size(), 1u);
    EXPECT_EQ(gWarps[0].x, 500);
    EXPECT_EQ(gWarps[0].y, 505);
    field->onMouseDrag(true, XGPoint{20, 10}, XGPoint{20, 10}, 0);  // the warp's own event is skipped
    EXPECT_EQ(field->getValue(), 45);

    // The first divisor is for dragging, and 4000 means four pixels a step. Pixels left over are
    // not carried between moves: three moves of 3 would otherwise add up to two steps.
    field->setDivisors(4000, 1000);
    for (int i = 0; i < 3; ++i) {
        field->onMouseDrag(true, XGPoint{20, 10}, XGPoint{20, 7}, 0);  // 3 pixels: nothing
        field->onMouseDrag(true, XGPoint{20, 10}, XGPoint{20, 10}, 0);
    }
    EXPECT_EQ(field->getValue(), 45);
    field->onMouseDrag(true, XGPoint{20, 10}, XGPoint{20, 18}, 0);  // 8 down: two steps
    EXPECT_EQ(field->getValue(), 43);
    field->onMouseUp(true, XGPoint{20, 18}, 0, 0);
    // The drag's own begin and end enclose whatever changes it made.
    EXPECT_EQ(log.codes.front(), 1);
    EXPECT_EQ(log.codes.back(), 2);
}

// The warp's own event may never come (the button went up first): the next
// drag still steps on its first move.
TEST_F(NumberFixture, ADragAfterAnEndedOneStepsAtOnce) {
    field->onMouseDown(XGPoint{20, 10}, 0, 0);
    field->onMouseDrag(true, XGPoint{20, 10}, XGPoint{20, 5}, 0);
    field->onMouseUp(true, XGPoint{20, 5}, 0, 0);
    EXPECT_EQ(field->getValue(), 45);
    field->onMouseDown(XGPoint{20, 10}, 0, 0);
    // If the skip left pending by the first drag survived its release, this move would be
    // swallowed and the value would stay 45. Instead 3 up gives 48.
    field->onMouseDrag(true, XGPoint{20, 10}, XGPoint{20, 7}, 0);
    EXPECT_EQ(field->getValue(), 48);
    EXPECT_EQ(gWarps.size(), 2u);
    field->onMouseUp(true, XGPoint{20, 7}, 0, 0);
}

TEST_F(NumberFixture, WheelAccumulatesAndZeroDivisorsAreOne) {
    // The second divisor is for the wheel: 3000 asks for three notches a step. Unlike a drag, the
    // wheel keeps its remainder, so the value changes on the third and sixth notch.
    field->setDivisors(1000, 3000);
    const int want[] = {40, 40, 41, 41, 41, 42};
    for (int w : want) {
        field->onMouseWheel(XGPoint{}, 1, 0);
        EXPECT_EQ(field->getValue(), w);
    }
    field->setDivisors(0, 0);
    EXPECT_EQ(field->dragDivisorUp(), 1);
    EXPECT_EQ(field->wheelDivisorDown(), 1);
    // Puts multiplier and divisor at one to one, so a single notch down takes 42 to 41.
    field->setMultipliers(1, 1);
    field->onMouseWheel(XGPoint{}, -1, 0);
    EXPECT_EQ(field->getValue(), 41);
}

TEST_F(NumberFixture, ArrowsStepAndTheirWidthCutsTheText) {
    // The field is 80 wide and the arrows take 12, leaving text bounds of 68.
    EXPECT_EQ(field->getBounds().right, 80 - 12);
    const XGRect a = field->arrows()->getFrame();
    // port.mouse() takes window coordinates, so the field's origin (10, 10) is added to the
    // arrows' frame. Three pixels below their top falls on the upper arrow.
    port.mouse(1, 0, XGPoint{10 + a.left + 5, 10 + a.top + 3}, 0);
    port.mouse(2, 0, XGPoint{10 + a.left + 5, 10 + a.top + 3}, 0);
    EXPECT_EQ(field->getValue(), 41);
    EXPECT_EQ(log.codes, (std::vector<int>{1, 3, 2}));  // the arrows' 1 and 2 as the field's own
    // Width 0 hides the arrows and gives the text the full 80 again.
    field->setArrowsWidth(0, false);
    EXPECT_FALSE(field->arrows()->isVisible(false));
    EXPECT_EQ(field->getBounds().right, 80);
}
