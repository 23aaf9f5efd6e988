// Image menu and status bar.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Checks how the status bar turns a value into filled pixels, and how the image menu widget takes
// the focus, opens its menu and reports a choice. The bar tests draw into a memory context and
// probe the pixels, or record the draw calls to see them before clipping. The menu tests share
// ImageMenuFixture, which sends mouse and key events through an offscreen port and collects the
// values changed by the user. Both use solid() for images of one colour, whose malloc buffer is
// handed on to XGImage::create.
XGImage* solid(int w, int h, uint32_t argb, unsigned frames = 1) {
    auto* px = static_cast<uint32_t*>(std::malloc(size_t(w) * h * 4));
    for (int i = 0; i < w * h; ++i) px[i] = argb;
    return XGImage::create(px, w, h, 1, frames, false);
}

// Alpha is in the top byte, followed by red, green and blue, so this is the pixel expected for
// XGColor{255, 0, 0, 255}.
constexpr uint32_t kRedArgb = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;

}  // namespace

TEST(XGStatusBar, FillsInProportionToTheValue) {
    XGStatusBarWidget bar(1, XGRect{0, 0, 220, 20}, XGColor{}, nullptr, XGRect{10, 2, 210, 18}, nullptr);
    bar.setRange(0, 100, false);
    bar.setFillColor(XGColor{255, 0, 0, 255}, false);
    struct Case {
        int value, filled;
    } cases[] = {{50, 100}, {0, 0}, {100, 200}, {25, 50}};
    // The fill area is 200 wide, so 25 of 100 fills 50 pixels: x from 10 to 59. Going from 100
    // back to 25 also shows that the fill can shrink.
    for (const Case& c : cases) {
        bar.setValue(c.value, 0, false);
        EXPECT_EQ(bar.fillWidth(), c.filled) << c.value;
        // A new context for each value keeps ink of a longer fill out of inkBounds.
        XGMemoryDrawContextGDIplus dc(XGSize{220, 20});
        bar.draw(&dc);
        xgtesting::PixelProbe probe(&dc);
        if (c.filled > 0) {
            EXPECT_EQ(probe.at(10, 2), kRedArgb) << c.value;
            EXPECT_EQ(probe.at(10 + c.filled - 1, 17), kRedArgb) << c.value;
            EXPECT_EQ(probe.inkBounds(), (XGRect{10, 2, 10 + c.filled, 18})) << c.value;  // the clip cuts the extra pixel
        } else {
            EXPECT_EQ(probe.inkCount(), 0) << c.value;
        }
    }
    // An empty fill area: the whole widget.
    bar.setFillArea(XGRect{5, 5, 5, 9}, false);
    bar.setValue(50, 0, false);
    EXPECT_EQ(bar.fillWidth(), 110);
    // An empty range fills nothing instead of dividing by zero.
    bar.setRange(7, 7, false);
    EXPECT_EQ(bar.fillWidth(), 0);
    XGMemoryDrawContextGDIplus dc(XGSize{220, 20});
    bar.draw(&dc);
    EXPECT_EQ(xgtesting::PixelProbe(&dc).inkCount(), 0);
}

TEST(XGStatusBar, TiledImageIsCutByTheClip) {
    XGImage* tile = solid(30, 10, kGreen);
    XGStatusBarWidget bar(1, XGRect{0, 0, 200, 10}, XGColor{}, nullptr, XGRect{0, 0, 200, 10}, tile);
    // The test gives up its reference before drawing, so the bar must hold one of its own.
    tile->release();
    bar.setRange(0, 200, false);
    bar.setValue(100, 0, false);
    xgtesting::RecordingDrawContext rec;
    bar.draw(&rec);
    // The fill is 100 wide and a tile 30, so tiles start at 0, 30, 60 and 90. The fourth would
    // reach 120, and the pixel checks below show it cut at 100.
    ASSERT_EQ(rec.callsOf("drawImageAt").size(), 4u);
    EXPECT_EQ(rec.callsOf("drawImageAt")[3].rect.left, 90);
    XGMemoryDrawContextGDIplus dc(XGSize{200, 10});
    bar.draw(&dc);
    xgtesting::PixelProbe probe(&dc);
    EXPECT_EQ(probe.at(99, 5), kGreen);
    EXPECT_EQ(probe.at(100, 5), 0u);
    EXPECT_EQ(probe.inkBounds(), (XGRect{0, 0, 100, 10}));
}

namespace {

// The port comes first because root is initialised from it.
struct ImageMenuFixture : ::testing::Test {
    xgtesting::OffscreenPort port{300, 200};
    XGRootWidget* root = port.rootWidget();
    XGImageMenuWidget* widget = nullptr;
    std::vector<int> changes;
    static void record(int code, XGWidget* w, void*, void* user) {
        // Changes made by the program are left out, so the initial setValue in a test does not
        // show up in changes.
        if (code == kXGNotifyValueByUser) static_cast<std::vector<int>*>(user)->push_back(w->getValue());
    }
    void SetUp() override {
        // Four frames across 64 pixels are 16 wide each, the size of the widget.
        XGImage* icons = solid(64, 16, kGreen, 4);
        widget = new XGImageMenuWidget(1, XGRect{20, 20, 36, 36}, icons);
        icons->release();
        root->addChild(widget, false);
        widget->setCallback(record, &changes);
        port.paintAll();
    }
};

}  // namespace

TEST_F(ImageMenuFixture, WithoutItemsAClickOnlyTakesTheFocus) {
    port.mouse(1, 0, XGPoint{25, 25}, 0);
    port.mouse(2, 0, XGPoint{25, 25}, 0);
    EXPECT_EQ(root->getFocusWidget(), widget);
    EXPECT_FALSE(widget->isMenuOpen());
    // With an empty menu no modal layer may stay behind, as it would hold on to the input.
    EXPECT_EQ(root->getModalLayer(), nullptr);
}

TEST_F(ImageMenuFixture, ChoosingMovesTheCheckMarkAndShowsTheFrame) {
    // The third argument is the value of the item, here equal to its index, so value 1 checks item
    // 1.
    for (int v = 0; v < 4; ++v) widget->menu().addItem(-1, "icon", v, nullptr, 0);
    widget->setValue(1, kXGNotifyValueByProgram, false);
    EXPECT_NE(widget->menu().itemAt(1)->flags & XGPopupMenuWidget::kItemChecked, 0u);

    port.mouse(1, 0, XGPoint{25, 25}, 0);
    port.mouse(2, 0, XGPoint{25, 25}, 0);
    ASSERT_TRUE(widget->isMenuOpen());
    EXPECT_EQ(widget->menu().getFrame().top, 36);  // below the widget
    EXPECT_EQ(widget->menu().hilitedIndex(), -1);  // nothing hilited at opening
    port.key(1, kXGKeyEscape, 0);  // dismissing changes nothing
    EXPECT_FALSE(widget->isMenuOpen());
    EXPECT_EQ(widget->getValue(), 1);
    EXPECT_TRUE(changes.empty());

    port.mouse(1, 0, XGPoint{25, 25}, 0);
    port.mouse(2, 0, XGPoint{25, 25}, 0);
    // Nothing is hilited after opening, so Up starts from the end and lands on item 3.
    port.key(1, kXGKeyUp, 0);  // the last row
    port.key(1, kXGKeyReturn, 0);
    EXPECT_EQ(widget->getValue(), 3);
    // One entry in all: neither the program's setValue nor the dismissed menu added any.
    EXPECT_EQ(changes, std::vector<int>{3});
    EXPECT_EQ(widget->menu().itemAt(1)->flags & XGPopupMenuWidget::kItemChecked, 0u);
    EXPECT_NE(widget->menu().itemAt(3)->flags & XGPopupMenuWidget::kItemChecked, 0u);
    EXPECT_EQ(root->getFocusWidget(), widget);

    // Keys step without opening.
    widget->onKeyDown(kXGKeyUp, 0, false);
    EXPECT_EQ(widget->getValue(), 2);
    EXPECT_FALSE(widget->isMenuOpen());
    widget->onKeyDown(kXGKeyDown, 0, false);
    widget->onKeyDown(kXGKeyDown, 0, false);
    // From 2 the first Down gives 3 and the second stays there: stepping stops at the last item
    // and does not wrap.
    EXPECT_EQ(widget->getValue(), 3);
}
