/*
 * Puts one push button on an off-screen 200 x 100 port and checks its states, its notifications
 * and its pixels. The fixture's callback writes each notification as text into a shared log, so a
 * test counts strings such as "n6@5", where 5 is the button's id. Some tests call the button's
 * handlers directly, with points in the button's own coordinates. Others go through the root's
 * dispatch calls in root coordinates, which also exercises capture and the timer flag. Time comes
 * only from the values given to dispatchTimer, and colours are read back from captured or probed
 * pixels after a repaint.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "WidgetTestSupport.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGToggleWidget.h"

using xgtest::Log;

namespace {

XGImage* framesImage(unsigned frames) {
    // The size_t cast comes first so that the whole product is computed in that width. The frames
    // lie below one another: two frames make an image 10 wide and 20 high, 200 zeroed pixels.
    // Callers release the image and never touch the buffer again.
    auto* px = static_cast<uint32_t*>(std::calloc(size_t(10) * 10 * frames, sizeof(uint32_t)));
    return XGImage::create(px, 10, 10 * int(frames), frames, 1, false);
}

struct ButtonFixture : ::testing::Test {
    xgtesting::OffscreenPort port{200, 100};
    XGRootWidget* root = port.rootWidget();
    XGPushButtonWidget* button = nullptr;
    Log notes;
    void SetUp() override {
        button = new XGPushButtonWidget(5, XGRect{10, 10, 60, 40}, XGColor{90, 90, 90, 255}, "OK", XGFont{}, 12,
                                        XGColor{0, 0, 0, 255});
        // After this call nothing in the fixture deletes the button; it is left to the widget
        // tree.
        root->addChild(button, false);
        button->setCallback(xgtest::recordNotify, &notes);
        port.paintAll();
    }
    int count(const std::string& n) {
        int c = 0;
        // The comparison is of whole strings and adds 0 or 1, so a click of another widget or
        // another notification of this button does not count.
        for (const auto& e : notes) c += e == n;
        return c;
    }
};

}  // namespace

TEST_F(ButtonFixture, FramesPerStateForOneToFourFrames) {
    // state: 0 normal, 1 pressed, 2 focused, 3 hilited -> frame for n = 1..4
    const int expected[4][4] = {
        {0, 0, 0, 0},
        {0, 1, 1, 1},
        {0, 0, 2, 2},
        {0, 0, 0, 3},
    };
    // A state without a frame of its own falls back to frame 0, not to the nearest lower one.
    // Pressed needs two frames, focused three and hilited four.
    for (int n = 1; n <= 4; ++n) {
        // normal
        EXPECT_EQ(button->visualState(n), expected[0][n - 1]) << n;
        button->onMouseDown(XGPoint{1, 1}, 0, 0);
        EXPECT_EQ(button->visualState(n), expected[1][n - 1]) << n;
        // The release lies outside the button, so the press ends without a click and the next
        // check sees the focus alone.
        button->onMouseUp(false, XGPoint{100, 100}, 0, 0);
        root->setFocusWidget(button, false);
        EXPECT_EQ(button->visualState(n), expected[2][n - 1]) << n;
        // The button still has the focus here, yet with n = 3 the expected frame is 0 and not the
        // focus frame 2: the hilite is chosen first, and only then is its missing frame replaced.
        button->setHilite(true);
        EXPECT_EQ(button->visualState(n), expected[3][n - 1]) << n;
        // Both states are taken back so that the next n starts from normal again.
        button->setHilite(false);
        root->setFocusWidget(nullptr, false);
    }
}

TEST_F(ButtonFixture, RepeatFollowsTheTickClock) {
    button->setButtonRepeat(true);
    root->dispatchMouse(1, 0, XGPoint{20, 20}, 0);
    EXPECT_TRUE(button->matchesFlags(kXGWidgetTimerTicks));
    const uint32_t t0 = 1000;
    // One tick for each millisecond from 1000 to 2000, both included. The fifth repeat falls at
    // 905 ms; a sixth would be due at 1006, after the last tick.
    for (uint32_t t = t0; t <= t0 + 1000; ++t) root->dispatchTimer(t);
    root->dispatchMouse(2, 0, XGPoint{20, 20}, 0);
    EXPECT_EQ(count("n6@5"), 1);
    std::vector<std::string> clicks;
    for (const auto& n : notes)
        if (n == "n6@5" || n == "n7@5") clicks.push_back(n);
    // Calling front() on an empty vector is undefined, so the test must stop here if no click
    // arrived.
    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(clicks.front(), "n6@5");  // the click comes at the first tick
    // Repeats once the delay passed, then every interval: at 501, 602, ..., 905 ms.
    EXPECT_EQ(count("n7@5"), 5);
    // The press switched the timer flag on and the release must switch it off, or the button would
    // go on receiving ticks.
    EXPECT_FALSE(button->matchesFlags(kXGWidgetTimerTicks));
}

TEST_F(ButtonFixture, ReleaseBeforeTheFirstTickStillClicksOnce) {
    button->setButtonRepeat(true);
    root->dispatchMouse(1, 0, XGPoint{20, 20}, 0);
    // No tick has run since the press, so the release itself has to deliver the click that the
    // first tick would have sent.
    root->dispatchMouse(2, 0, XGPoint{20, 20}, 0);
    EXPECT_EQ(count("n6@5"), 1);
}

TEST_F(ButtonFixture, ReleaseOutsideSendsNothingAndDraggingBackClicks) {
    root->dispatchMouse(1, 0, XGPoint{20, 20}, 0);
    // The button ends at x 60 and y 40, so this point is outside. The captured button still gets
    // the move and drops its pressed look, which is why the release there sends nothing.
    root->dispatchMouse(5, 0, XGPoint{150, 80}, 0);
    EXPECT_FALSE(button->isPressed());
    root->dispatchMouse(2, 0, XGPoint{150, 80}, 0);
    EXPECT_EQ(count("n6@5"), 0);

    root->dispatchMouse(1, 0, XGPoint{20, 20}, 0);
    root->dispatchMouse(5, 0, XGPoint{150, 80}, 0);
    // Back inside, the same press counts again without a second button-down, and the release
    // clicks once.
    root->dispatchMouse(5, 0, XGPoint{30, 30}, 0);
    EXPECT_TRUE(button->isPressed());
    root->dispatchMouse(2, 0, XGPoint{30, 30}, 0);
    EXPECT_EQ(count("n6@5"), 1);
}

TEST_F(ButtonFixture, DisabledSendsNoClickAndOpacityIsClamped) {
    button->setDisabledOpacity(1.7f, false);
    EXPECT_EQ(button->getDisabledOpacity(), 1.0f);
    button->setDisabledOpacity(-0.2f, false);
    EXPECT_EQ(button->getDisabledOpacity(), 0.0f);
    button->setDisabledOpacity(0.5f, false);
    // The root is disabled, not the button: an ancestor's state is enough to block the click, even
    // for a press and release inside. At half opacity what lies beneath shows through, so the
    // button is no longer opaque.
    root->setEnabled(false, false);
    button->onMouseDown(XGPoint{1, 1}, 0, 0);
    button->onMouseUp(true, XGPoint{1, 1}, 0, 0);
    EXPECT_EQ(count("n6@5"), 0);
    EXPECT_FALSE(button->isOpaque());
    root->setEnabled(true, false);
}

TEST_F(ButtonFixture, ReturnKeyClicksOnRelease) {
    button->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(count("n6@5"), 0);
    button->onKeyUp(kXGKeyReturn, 0);
    EXPECT_EQ(count("n6@5"), 1);
    // A key release without a press before it adds no click; the count stays at 1.
    button->onKeyUp(kXGKeyReturn, 0);
    EXPECT_EQ(count("n6@5"), 1);
}

TEST_F(ButtonFixture, UnsetStateColourKeepsTheNormalOne) {
    // Alpha decides whether a colour is set. This one has red 255 but alpha 0, so the pressed
    // button keeps its grey of 90, which is 0x5A in each channel.
    button->setActiveStateColors(XGColor{255, 0, 0, 0}, XGColor{}, XGColor{}, false);
    button->onMouseDown(XGPoint{1, 1}, 0, 0);
    button->invalidate();
    XGImage* shot = port.captureImage(XGRect{30, 35, 31, 36});
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->pixels()[0] & 0xFFFFFF, 0x5A5A5Au);
    shot->release();
    button->setActiveStateColors(XGColor{255, 0, 0, 255}, XGColor{}, XGColor{}, false);
    button->invalidate();
    shot = port.captureImage(XGRect{30, 35, 31, 36});
    EXPECT_EQ(shot->pixels()[0] & 0xFFFFFF, 0xFF0000u);
    shot->release();
}

TEST_F(ButtonFixture, CloneCopiesSettingsNotState) {
    XGImage* icon = framesImage(2);
    button->setIcon(icon, false);
    button->setButtonRepeat(true);
    button->setDisabledOpacity(0.25f, false);
    // The clone is made in the middle of a press, so a copied pressed state would show.
    button->onMouseDown(XGPoint{1, 1}, 0, 0);
    auto* copy = static_cast<XGPushButtonWidget*>(button->clone(false));
    EXPECT_EQ(copy->typeCode(), XGFourCC("pbtn"));
    EXPECT_EQ(copy->getDisabledOpacity(), 0.25f);
    EXPECT_FALSE(copy->isPressed());
    EXPECT_STREQ(copy->label().getText(), "OK");
    delete copy;
    icon->release();
    button->onMouseUp(true, XGPoint{1, 1}, 0, 0);
}

TEST_F(ButtonFixture, BothKindsCloneTheWholeLook) {
    // Each of the six colours is different, so one that is swapped or left out in cloning fails at
    // its own index.
    const XGColor c[6] = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255},
                          {10, 11, 12, 255}, {13, 14, 15, 255}, {16, 17, 18, 255}};
    XGImage* icon = framesImage(2);
    XGToggleWidget toggle(6, XGRect{0, 0, 40, 20}, XGColor{}, "T", XGFont{}, 12, XGColor{});
    for (XGButtonWidget* b : {static_cast<XGButtonWidget*>(button), static_cast<XGButtonWidget*>(&toggle)}) {
        b->setActiveStateColors(c[0], c[1], c[2], false);
        b->setHiliteStateColors(c[3], c[4], c[5], false);
        b->setActiveStateOffset(3, -2, false);
        b->setIcon(icon, false);
        b->setIconRect(XGRect{1, 2, 8, 9}, 2, false);
        XGWidget* clone = b->clone(false);
        auto* copy = dynamic_cast<XGButtonWidget*>(clone);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(clone->typeCode(), b->typeCode());
        XGColor x[6];
        copy->getActiveStateColors(&x[0], &x[1], &x[2]);
        copy->getHiliteStateColors(&x[3], &x[4], &x[5]);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], c[i]) << i;
        EXPECT_EQ(copy->getActiveStateOffset(), (XGPoint{3, -2}));
        EXPECT_EQ(copy->getIcon(), icon);
        EXPECT_EQ(copy->getIconRect(), (XGRect{1, 2, 8, 9}));
        EXPECT_EQ(copy->getIconMode(), 2);
        delete clone;
    }
    icon->release();
}

// The keyboard focus shows as a 2-pixel ring inside the button: in the
// highlight colour when the layout gives no focus colour, else in that one.
TEST_F(ButtonFixture, FocusShowsATwoPixelRing) {
    button->setFlags(kXGWidgetFocusable, true, false);
    auto ringAt = [&](const XGColor& ring) {
        port.paintAll();
        xgtesting::PixelProbe probe(port.surface());
        // Right and bottom edges are exclusive, so the button's last column is 59 and its last row
        // 39. Column 12 must differ, which limits the ring to two pixels on the left.
        return probe.colorAt(10, 25) == ring && probe.colorAt(11, 25) == ring && probe.colorAt(59, 25) == ring &&
               probe.colorAt(58, 25) == ring && probe.colorAt(35, 10) == ring && probe.colorAt(35, 39) == ring &&
               !(probe.colorAt(12, 25) == ring);
    };
    const XGColor highlight{0x4C, 0x9F, 0xFE, 0xFF};
    EXPECT_FALSE(ringAt(highlight));
    root->setFocusWidget(button, false);
    EXPECT_TRUE(ringAt(highlight));
    button->setForegroundColor(XGColor{0, 200, 0, 255}, false);
    EXPECT_TRUE(ringAt(XGColor{0, 200, 0, 255}));
}

// A disabled button drawn from colours fades as an image button does, half
// way to what lies under it, so that it no longer looks pressable.
TEST_F(ButtonFixture, DisabledDrawnButtonFadesItsBackground) {
    const XGColor blue{47, 127, 208, 255};
    button->setBackgroundColor(blue, true);
    auto at = [&] {
        port.paintAll();
        xgtesting::PixelProbe probe(port.surface());
        return probe.colorAt(30, 35);
    };
    EXPECT_EQ(blue, at());
    // Hiding the button uncovers what it will be blended with. Over black, for instance, the blue
    // of 208 should fade to 104; the tolerance of 2 allows for rounding.
    button->setVisible(false, true);
    const XGColor under = at();
    button->setVisible(true, true);
    button->setEnabled(false, true);
    const XGColor off = at();
    EXPECT_NEAR(off.r, (blue.r + under.r) / 2, 2);
    EXPECT_NEAR(off.g, (blue.g + under.g) / 2, 2);
    EXPECT_NEAR(off.b, (blue.b + under.b) / 2, 2);
    button->setEnabled(true, true);
    EXPECT_EQ(blue, at());
}
