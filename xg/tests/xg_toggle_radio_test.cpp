/*
 * Drives toggle and radio widgets on an offscreen port and checks their values, visual states,
 * notifications and painted pixels. Each fixture builds a small widget tree under the port's root
 * and attaches a recording callback, so a test can act on a widget and then read the log. Input
 * goes in either through the root, with points in port coordinates, or straight to a widget's
 * handlers, with points relative to the widget. Pixel checks capture a single point of the port,
 * which shows the colour or overlapping button that ended up on top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "WidgetTestSupport.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGToggleWidget.h"

using xgtest::Log;

namespace {

// Matches whole entries, so "n3@4" counts only notification 3 from the widget with id 4.
int count(const Log& log, const std::string& entry) {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// Captures a rectangle one pixel wide and high, since right and bottom are exclusive, and masks
// off the top byte to leave 0xRRGGBB. A failed capture gives 0, the same as black, so callers
// should expect colours other than black.
uint32_t pixelAt(xgtesting::OffscreenPort& port, int x, int y) {
    XGImage* shot = port.captureImage(XGRect{x, y, x + 1, y + 1});
    if (shot == nullptr) return 0;
    uint32_t p = shot->pixels()[0] & 0xFFFFFF;
    shot->release();
    return p;
}

// Holds one toggle with id 4 at x 10 .. 60, y 10 .. 40. The port is declared before root because
// members are initialised in order and root is taken from it.
struct ToggleFixture : ::testing::Test {
    xgtesting::OffscreenPort port{200, 100};
    XGRootWidget* root = port.rootWidget();
    XGToggleWidget* toggle = nullptr;
    Log notes;
    void SetUp() override {
        toggle = new XGToggleWidget(4, XGRect{10, 10, 60, 40}, XGColor{90, 90, 90, 255}, nullptr, XGFont{}, 12,
                                    XGColor{0, 0, 0, 255});
        root->addChild(toggle, false);
        toggle->setCallback(xgtest::recordNotify, &notes);
        port.paintAll();
    }
    // Sends press, drag and release (1, 5 and 2) through the root. The drag goes out only when the
    // two points differ, so the toggle learns that the pointer has left before the button comes
    // up.
    void click(const XGPoint& down, const XGPoint& up) {
        root->dispatchMouse(1, 0, down, 0);
        if (!(down == up)) root->dispatchMouse(5, 0, up, 0);
        root->dispatchMouse(2, 0, up, 0);
    }
};

}  // namespace

// With few frames, states share them. With two, a pressed toggle shows the frame of the value it
// is about to take (off shows 1, on shows 0); with three, both pressed states share frame 2; with
// six, hilite falls back to the plain frames 0 and 1.
TEST_F(ToggleFixture, FramesPerStateForTwoToEightFrames) {
    // Columns: off, on, pressed off, pressed on, focused off, focused on,
    // hilite off, hilite on.
    struct Row {
        int frames;
        // Read in off/on pairs: the base column of a state (0, 2, 4 or 6) plus the current value
        // gives the index.
        int expected[8];
    } const rows[] = {
        {1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {2, {0, 1, 1, 0, 0, 1, 0, 1}},
        {3, {0, 1, 2, 2, 0, 1, 0, 1}},
        {6, {0, 1, 2, 3, 4, 5, 0, 1}},
        {8, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Row& row : rows) {
        for (int on = 0; on <= 1; ++on) {
            // Sets the value directly, so the eight columns can be checked without depending on
            // clicks to get there.
            toggle->setValue(on, 0, false);
            EXPECT_EQ(toggle->visualState(row.frames), row.expected[on]) << row.frames << " on " << on;
            toggle->onMouseDown(XGPoint{1, 1}, 0, 0);
            EXPECT_EQ(toggle->visualState(row.frames), row.expected[2 + on]) << row.frames << " on " << on;
            toggle->onMouseDrag(false, XGPoint{1, 1}, XGPoint{-5, -5}, 0);  // not pressed any more
            // The release comes after the drag outside, so the value must stay as set. The
            // assertion below stops the test if it did not, because the later columns are indexed
            // by the same value.
            toggle->onMouseUp(false, XGPoint{-5, -5}, 0, 0);
            ASSERT_EQ(toggle->getValue(), on);
            root->setFocusWidget(toggle, false);
            EXPECT_EQ(toggle->visualState(row.frames), row.expected[4 + on]) << row.frames << " on " << on;
            // Focus is dropped before the pointer enters; otherwise the hilite check would run
            // with two states on at once.
            root->setFocusWidget(nullptr, false);
            toggle->onMouseEnter(XGPoint{1, 1}, 0);
            EXPECT_EQ(toggle->visualState(row.frames), row.expected[6 + on]) << row.frames << " on " << on;
            toggle->onMouseLeave(XGPoint{-1, -1}, 0);
        }
    }
}

// Clicks at (20, 20) fall inside the toggle's frame and (150, 80) falls outside it. Only a release
// inside changes the value and sends n3.
TEST_F(ToggleFixture, ReleaseInsideSwitchesReleaseOutsideDoesNot) {
    EXPECT_EQ(toggle->getMinimum(), 0);
    EXPECT_EQ(toggle->getMaximum(), 1);
    click(XGPoint{20, 20}, XGPoint{20, 20});
    EXPECT_EQ(toggle->getValue(), 1);
    EXPECT_EQ(count(notes, "n3@4"), 1);
    EXPECT_TRUE(toggle->isHilited());

    // The press starts inside but the release lands outside: the value stays 1 and the
    // notification count stays at 1.
    click(XGPoint{20, 20}, XGPoint{150, 80});
    EXPECT_EQ(toggle->getValue(), 1);
    EXPECT_EQ(count(notes, "n3@4"), 1);
    EXPECT_FALSE(toggle->isPressed());

    // Dragging back inside before the release switches it.
    root->dispatchMouse(1, 0, XGPoint{20, 20}, 0);
    root->dispatchMouse(5, 0, XGPoint{150, 80}, 0);
    root->dispatchMouse(5, 0, XGPoint{30, 30}, 0);
    EXPECT_TRUE(toggle->isPressed());
    EXPECT_FALSE(toggle->isLit());  // an on toggle pressed shows off: the look the release gives
    root->dispatchMouse(2, 0, XGPoint{30, 30}, 0);
    EXPECT_EQ(toggle->getValue(), 0);
    EXPECT_EQ(count(notes, "n3@4"), 2);

    // The right button does nothing.
    toggle->onMouseDown(XGPoint{1, 1}, 1, 0);
    toggle->onMouseUp(true, XGPoint{1, 1}, 1, 0);
    EXPECT_EQ(toggle->getValue(), 0);
}

// Space works like the mouse: key down only presses, and the matching key up switches the value.
// Return does not press the toggle at all.
TEST_F(ToggleFixture, SpaceSwitchesOnKeyUpAndDisabledDoesNotSwitch) {
    toggle->onKeyDown(kXGKeySpace, 0, false);
    EXPECT_TRUE(toggle->isPressed());
    EXPECT_EQ(toggle->getValue(), 0);
    toggle->onKeyUp(kXGKeySpace, 0);
    EXPECT_EQ(toggle->getValue(), 1);
    toggle->onKeyUp(kXGKeySpace, 0);  // not pressed: nothing
    EXPECT_EQ(toggle->getValue(), 1);
    toggle->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_FALSE(toggle->isPressed());

    // The opacity is clamped to 0 .. 1, so 1.7 is stored as 1 and -0.2 as 0.
    toggle->setDisabledOpacity(1.7f, false);
    EXPECT_EQ(toggle->getDisabledOpacity(), 1.0f);
    toggle->setDisabledOpacity(-0.2f, false);
    EXPECT_EQ(toggle->getDisabledOpacity(), 0.0f);
    // Disabling the root is enough to stop the toggle below it: a full press and release leaves
    // the value at 1.
    root->setEnabled(false, false);
    toggle->onMouseDown(XGPoint{1, 1}, 0, 0);
    toggle->onMouseUp(true, XGPoint{1, 1}, 0, 0);
    EXPECT_EQ(toggle->getValue(), 1);
    EXPECT_FALSE(toggle->isOpaque());
    toggle->onMouseEnter(XGPoint{1, 1}, 0);
    EXPECT_LT(toggle->currentState(), 6);  // no hilite shows while disabled
    root->setEnabled(true, false);
}

// The expected pixels are the colour channels in hex: 90 is 0x5A and 200 is 0xC8. The lit colour
// replaces the background while the value is 1, and a set hilite colour covers both while the
// pointer is over the toggle.
TEST_F(ToggleFixture, LitAndHiliteColoursWithHiliteWinning) {
    const XGPoint probe{35, 38};  // inside, off the border and the focus ring
    EXPECT_EQ(pixelAt(port, probe.x, probe.y), 0x5A5A5Au);
    toggle->setActiveStateColors(XGColor{0, 200, 0, 255}, XGColor{}, XGColor{}, false);
    toggle->setValue(1, 4, true);
    EXPECT_EQ(pixelAt(port, probe.x, probe.y), 0x00C800u);
    // A hilite colour with alpha 0 is unset: the lit colour stays.
    toggle->setHiliteStateColors(XGColor{200, 0, 0, 0}, XGColor{}, XGColor{}, false);
    toggle->onMouseEnter(XGPoint{1, 1}, 0);
    EXPECT_EQ(pixelAt(port, probe.x, probe.y), 0x00C800u);
    // The same red with alpha 255 now counts as set, so it wins over the green although the toggle
    // is still on.
    toggle->setHiliteStateColors(XGColor{200, 0, 0, 255}, XGColor{}, XGColor{}, true);
    EXPECT_EQ(pixelAt(port, probe.x, probe.y), 0xC80000u);
    toggle->onMouseLeave(XGPoint{-1, -1}, 0);
    toggle->setValue(0, 4, true);
    EXPECT_EQ(pixelAt(port, probe.x, probe.y), 0x5A5A5Au);
}

// The value counts as a setting here and is copied along with the opacity; the press in progress
// is not. A clone taken in the middle of a click must not start out pressed.
TEST_F(ToggleFixture, CloneCopiesSettingsNotState) {
    toggle->setDisabledOpacity(0.25f, false);
    toggle->setValue(1, 0, false);
    toggle->onMouseDown(XGPoint{1, 1}, 0, 0);
    auto* copy = static_cast<XGToggleWidget*>(toggle->clone(false));
    EXPECT_EQ(copy->typeCode(), XGFourCC("togl"));
    EXPECT_EQ(copy->getDisabledOpacity(), 0.25f);
    EXPECT_EQ(copy->getValue(), 1);
    EXPECT_FALSE(copy->isPressed());
    EXPECT_FALSE(copy->isRadioMode());
    // The clone was never added to a parent, so the test deletes it itself.
    delete copy;
    XGToggleWidget framed(1, XGRect{0, 0, 10, 10}, nullptr);
    XGColor b, t, r;
    // A toggle built without a background colour starts with opaque black as its third hilite
    // colour, so alpha 255 is checked along with the zero channels.
    framed.getHiliteStateColors(&b, &t, &r);
    EXPECT_EQ(r.a, 255);
    EXPECT_EQ(r.r + r.g + r.b, 0);
}

// ---- radio groups ----

namespace {

// A group with id 9 and three buttons, with separate logs for the group and the buttons so a test
// can tell who reported a change.
struct RadioFixture : ::testing::Test {
    xgtesting::OffscreenPort port{300, 100};
    XGRootWidget* root = port.rootWidget();
    XGRadioWidget* group = nullptr;
    Log groupNotes, buttonNotes;
    void SetUp() override {
        group = new XGRadioWidget(9, XGRect{0, 0, 300, 60}, XGColor{20, 20, 20, 255}, nullptr);
        root->addChild(group, false);
        // The buttons span x 10 .. 70, 60 .. 120 and 110 .. 170. Each has its own shade, red when
        // off and blue when lit (60, 120, 180), so one pixel tells both which button is on top and
        // whether it is selected.
        for (int i = 0; i < 3; ++i) {
            // Overlapping by 10 pixels, so the one drawn last shows on top.
            auto* b = new XGRadioButtonWidget(100 + i, XGRect{10 + 50 * i, 10, 70 + 50 * i, 50}, nullptr);
            b->setBackgroundColor(XGColor{uint8_t(60 + 60 * i), 0, 0, 255}, false);
            b->setActiveStateColors(XGColor{0, 0, uint8_t(60 + 60 * i), 255}, XGColor{}, XGColor{}, false);
            b->setCallback(xgtest::recordNotify, &buttonNotes);
            EXPECT_EQ(group->addButton(b, false), b);
        }
        group->setCallback(xgtest::recordNotify, &groupNotes);
        port.paintAll();
    }
    // Counts n3 and n4 entries from any sender. Searching backwards from position 0 can only match
    // at the start of the entry, which makes it a prefix test.
    int valueNotes(const Log& log) {
        int n = 0;
        for (const auto& e : log) n += e.rfind("n3@", 0) == 0 || e.rfind("n4@", 0) == 0;
        return n;
    }
    // Children are drawn in order, so the last one lies on top. The group must have at least one
    // child.
    XGWidget* lastChild() { return group->childAt(group->childCount() - 1); }
};

}  // namespace

// The ids 100 to 102 given at construction are replaced when the buttons are added: they become
// -65536, -65535 and -65534 when read as signed. Keyboard focus belongs to the group, so the
// buttons themselves are not focusable.
TEST_F(RadioFixture, ButtonsGetIdsFromMinus65536AndNewOnesStayOff) {
    EXPECT_EQ(group->typeCode(), XGFourCC("rdio"));
    EXPECT_EQ(group->buttonAt(0)->typeCode(), XGFourCC("rdbt"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<int32_t>(group->buttonAt(i)->getId()), -65536 + i);
        EXPECT_EQ(group->buttonAt(i)->getValue(), 0) << i;
        EXPECT_FALSE(group->buttonAt(i)->matchesFlags(kXGWidgetFocusable));
    }
    EXPECT_EQ(group->buttonAt(3), nullptr);
    EXPECT_EQ(group->buttonAt(-1), nullptr);
    EXPECT_EQ(group->getMinimum(), 0);
    EXPECT_EQ(group->getMaximum(), 2);
    EXPECT_TRUE(group->matchesFlags(kXGWidgetFocusable));
    EXPECT_EQ(valueNotes(groupNotes), 0);

    // Without buttons there is no last index to limit the value: the maximum is 32767 and 500 is
    // accepted. With three buttons the maximum is 2.
    XGRadioWidget empty(1, XGRect{0, 0, 10, 10}, XGColor{}, nullptr);
    EXPECT_EQ(empty.getMaximum(), 32767);
    empty.setValue(500, 4, false);
    EXPECT_EQ(empty.getValue(), 500);
}

TEST_F(RadioFixture, KeysStepWithoutWrapAndTheSelectedButtonIsDrawnLast) {
    group->setValue(0, 0, true);
    EXPECT_EQ(group->buttonAt(0)->getValue(), 1);
    const int up[] = {kXGKeyUp, kXGKeyLeft, kXGKeyMinus, kXGKeyPageUp};
    // All four keys step back, and at value 0 they must neither wrap to 2 nor send a value
    // notification.
    for (int key : up) group->onKeyDown(key, 0, false);
    EXPECT_EQ(group->getValue(), 0);
    EXPECT_EQ(valueNotes(groupNotes), 0);

    group->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(group->getValue(), 1);
    EXPECT_EQ(count(groupNotes, "n3@9"), 1);
    EXPECT_EQ(valueNotes(groupNotes), 1);
    // Selecting a button moves it to the end of the child list but not in the button order:
    // buttonAt(1) still finds it.
    EXPECT_EQ(lastChild(), group->buttonAt(1));
    EXPECT_EQ(group->buttonAt(0)->getValue(), 0);
    EXPECT_EQ(group->buttonAt(1)->getValue(), 1);
    // Button 1 lies over both neighbours where they overlap: its lit colour shows.
    EXPECT_EQ(pixelAt(port, 65, 30), 0x000078u);
    EXPECT_EQ(pixelAt(port, 115, 30), 0x000078u);

    group->onKeyDown(kXGKeyRight, 0, false);
    group->onKeyDown(kXGKeyEquals, 0, true);  // at the end: nothing, no wrap
    group->onKeyDown(kXGKeyPageDown, 0, false);
    group->onKeyDown(kXGKeySpace, 0, false);  // not a step key
    EXPECT_EQ(group->getValue(), 2);
    EXPECT_EQ(count(groupNotes, "n3@9"), 2);
    EXPECT_EQ(lastChild(), group->buttonAt(2));
}

// Values outside 0 .. 2 are refused, not clamped: after 3, 5 or -1 the selection is still button 1
// and nothing is reported, even for 3, which is just past the end.
TEST_F(RadioFixture, OutOfRangeValuesChangeNothing) {
    group->setValue(1, 4, false);
    groupNotes.clear();
    for (int v : {3, 5, -1}) {
        group->setValue(v, 4, true);
        EXPECT_EQ(group->getValue(), 1) << v;
        EXPECT_EQ(group->buttonAt(1)->getValue(), 1) << v;
    }
    EXPECT_TRUE(groupNotes.empty());
}

TEST_F(RadioFixture, ClicksSelectAndOnlyTheGroupReportsValues) {
    group->setValue(0, 4, false);
    groupNotes.clear();
    buttonNotes.clear();
    // Button 2 lies at x 110 .. 170; 150 is clear of button 1.
    root->dispatchMouse(1, 0, XGPoint{150, 30}, 0);
    root->dispatchMouse(2, 0, XGPoint{150, 30}, 0);
    EXPECT_EQ(group->getValue(), 2);
    EXPECT_EQ(group->buttonAt(2)->getValue(), 1);
    EXPECT_EQ(group->buttonAt(0)->getValue(), 0);
    // Unlike a plain toggle, a radio button is not left hilited after being clicked.
    EXPECT_FALSE(group->buttonAt(2)->isHilited());
    EXPECT_EQ(count(groupNotes, "n3@9"), 1);
    EXPECT_EQ(valueNotes(groupNotes), 1);  // the buttons' own changes never reach the group's callback

    // The selected button ignores the press: no value, no hilite change.
    groupNotes.clear();
    root->dispatchMouse(1, 0, XGPoint{150, 30}, 0);
    EXPECT_FALSE(group->buttonAt(2)->isPressed());
    root->dispatchMouse(2, 0, XGPoint{150, 30}, 0);
    EXPECT_EQ(group->getValue(), 2);
    EXPECT_FALSE(group->buttonAt(2)->isHilited());
    EXPECT_EQ(valueNotes(groupNotes), 0);
}

// A plain panel is added beside the buttons, so a clone that copied every child would have four
// children instead of three.
TEST_F(RadioFixture, CopiesCloneTheButtonsInOrder) {
    group->setValue(2, 4, false);
    auto* extra = new XGPanelWidget(77, XGRect{0, 0, 5, 5}, XGColor{}, nullptr);
    group->addChild(extra, false);
    groupNotes.clear();
    auto* copy = static_cast<XGRadioWidget*>(group->clone(true));
    EXPECT_TRUE(groupNotes.empty());  // copying sends nothing to the shared callback
    ASSERT_EQ(copy->buttonCount(), 3);
    EXPECT_EQ(copy->childCount(), 3);  // only the buttons
    for (int i = 0; i < 3; ++i) {
        XGRadioButtonWidget* b = copy->buttonAt(i);
        EXPECT_NE(b, group->buttonAt(i));
        EXPECT_EQ(static_cast<int32_t>(b->getId()), -65536 + i);
        EXPECT_TRUE(b->isRadioMode());
        EXPECT_EQ(b->getParent(), copy);
        EXPECT_EQ(b->getFrame().left, group->buttonAt(i)->getFrame().left);
    }
    EXPECT_EQ(copy->getMinimum(), 0);
    EXPECT_EQ(copy->getMaximum(), 2);
    EXPECT_EQ(copy->getValue(), 2);
    // The copy must drive its own buttons. Were they shared, selecting 0 here would also light
    // button 0 of the group, which still has button 2 selected.
    copy->setValue(0, 4, false);
    EXPECT_EQ(copy->buttonAt(0)->getValue(), 1);
    EXPECT_EQ(group->buttonAt(0)->getValue(), 0);
    delete copy;
}
