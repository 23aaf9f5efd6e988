// Buttons drawing the fixture script's strips: the frame on screen, read back
// from the port's pixels, for every state.

#include <gtest/gtest.h>

#include <string>

#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGToggleWidget.h"

namespace {

const std::string kStripData = KASMO_TEST_DATA_DIR;
// The script's frame colours, frame i having colour i.
const uint32_t kFrameColours[8] = {0x202020, 0xe03030, 0x30c030, 0x3030e0, 0xe0e030, 0x30e0e0, 0xe030e0, 0xf0f0f0};

XGImage* buttonStrip(const char* name, unsigned frames) {
    return XGImage::load(kStripData.c_str(), (std::string(name) + ".png").c_str(), 0, 0, 1, frames);
}

struct StripFixture : ::testing::Test {
    xgtesting::OffscreenPort port{200, 100};
    XGRootWidget* root = port.rootWidget();
    void SetUp() override {
        root->setBackgroundColor(XGColor{0, 0, 0, 255}, false);
        port.paintAll();
    }
    uint32_t pixel(int x, int y) {
        XGImage* shot = port.captureImage(XGRect{x, y, x + 1, y + 1});
        if (shot == nullptr) return 0xdeadbeef;
        uint32_t p = shot->pixels()[0] & 0xFFFFFF;
        shot->release();
        return p;
    }
    // The frame whose colour shows at the widget's centre, or -1.
    int frameShown(XGWidget* w) {
        w->invalidate();
        XGRect f = w->getFrameInRoot();
        uint32_t p = pixel((f.left + f.right) / 2, (f.top + f.bottom) / 2);
        for (int i = 0; i < 8; ++i)
            if (kFrameColours[i] == p) return i;
        return -1;
    }
};

}  // namespace

TEST_F(StripFixture, PushButtonShowsTheFrameOfEachState) {
    // Rows: normal, pressed, focused, hilited; columns: strips of 1 to 4 frames.
    const int expected[4][4] = {{0, 0, 0, 0}, {0, 1, 1, 1}, {0, 0, 2, 2}, {0, 0, 0, 3}};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        XGImage* image = buttonStrip(("button" + std::to_string(n)).c_str(), n);
        ASSERT_NE(image, nullptr);
        auto* b = new XGPushButtonWidget(3, XGPoint{20, 20}, image);
        image->release();
        root->addChild(b, true);
        EXPECT_EQ(b->getFrame().width(), 24);
        EXPECT_EQ(frameShown(b), expected[0][n - 1]);
        b->onMouseDown(XGPoint{1, 1}, 0, 0);
        EXPECT_EQ(frameShown(b), expected[1][n - 1]);
        b->onMouseUp(false, XGPoint{-9, -9}, 0, 0);
        root->setFocusWidget(b, false);
        EXPECT_EQ(frameShown(b), expected[2][n - 1]);
        root->setFocusWidget(nullptr, false);
        b->onMouseEnter(XGPoint{1, 1}, 0);
        EXPECT_EQ(frameShown(b), expected[3][n - 1]);
        root->removeChild(b, true);
        delete b;
    }
}

TEST_F(StripFixture, ToggleStripsOfTwoAndEight) {
    // off, on, pressed off, pressed on, focused off, focused on, hilite off, hilite on
    const int two[8] = {0, 1, 1, 0, 0, 1, 0, 1};
    const int eight[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (unsigned n : {2u, 8u}) {
        SCOPED_TRACE(n);
        const int* expected = n == 2 ? two : eight;
        XGImage* image = buttonStrip(("toggle" + std::to_string(n)).c_str(), n);
        ASSERT_NE(image, nullptr);
        auto* t = new XGToggleWidget(3, XGPoint{20, 20}, image);
        image->release();
        root->addChild(t, true);
        for (int on = 0; on <= 1; ++on) {
            t->setValue(on, 0, false);
            EXPECT_EQ(frameShown(t), expected[on]);
            t->onMouseDown(XGPoint{1, 1}, 0, 0);
            EXPECT_EQ(frameShown(t), expected[2 + on]);
            t->onMouseDrag(false, XGPoint{1, 1}, XGPoint{-9, -9}, 0);
            t->onMouseUp(false, XGPoint{-9, -9}, 0, 0);
            root->setFocusWidget(t, false);
            EXPECT_EQ(frameShown(t), expected[4 + on]);
            root->setFocusWidget(nullptr, false);
            t->onMouseEnter(XGPoint{1, 1}, 0);
            EXPECT_EQ(frameShown(t), expected[6 + on]);
            t->onMouseLeave(XGPoint{-9, -9}, 0);
        }
        root->removeChild(t, true);
        delete t;
    }
}

TEST_F(StripFixture, RadioStripShowsTheSelectionAndDisabledButtonsFade) {
    auto* group = new XGRadioWidget(8, XGRect{10, 10, 110, 40}, XGColor{0, 0, 0, 255}, nullptr);
    root->addChild(group, false);
    XGImage* image = buttonStrip("radio2", 2);
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < 3; ++i) group->addButton(new XGRadioButtonWidget(0, XGRect{4 + 30 * i, 4, 28 + 30 * i, 20}, image), false);
    image->release();
    group->setValue(1, 4, true);
    EXPECT_EQ(frameShown(group->buttonAt(0)), 0);
    EXPECT_EQ(frameShown(group->buttonAt(1)), 1);
    // Focus on the group shows on the selected button only (a 2-frame strip
    // has no focused frame: it stays on).
    root->setFocusWidget(group, false);
    EXPECT_EQ(group->buttonAt(1)->currentState(), 5);
    EXPECT_EQ(group->buttonAt(0)->currentState(), 0);
    root->setFocusWidget(nullptr, false);

    // Disabled: the frame at half opacity over the black group (whose own
    // disabled tint is cleared here).
    group->setDisabledColor(XGColor{0, 0, 0, 0}, false);
    group->setEnabled(false, false);
    group->buttonAt(1)->invalidate();
    XGRect f = group->buttonAt(1)->getFrameInRoot();
    uint32_t p = pixel((f.left + f.right) / 2, (f.top + f.bottom) / 2);
    const int r = (p >> 16) & 0xFF;
    EXPECT_NEAR(r, 0xe0 / 2, 2);
}
