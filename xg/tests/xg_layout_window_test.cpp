// A layout file built into a real window under a virtual display of the
// test's own: the wheel and a thumb drag from the X server scroll it, and the
// window shows what the off-screen port renders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/core/XGRuntime.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/skin/XGSkin.h"
#include "xg/window/XGWindowPortHWND.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "DrawTestSupport.h"

namespace win = platform::window;

namespace {

// The macro has to expand to a string literal, as the compiler joins it to "/layouts/" here. The
// closing slash lets file names be appended as they are.
const std::string kWindowLayouts = KASMO_TEST_DATA_DIR "/layouts/";

using xgtest::run;

// Builds the same layout under whichever root it is given, so the window and the off-screen port
// show the same widgets. It returns null when the build fails, and also when no widget with the id
// "scrl" is found or that widget is of another type.
XGScrollablePanelWidget* buildWindowLayout(XGRootWidget* root) {
    XGImageDB::instance()->addBundle((kWindowLayouts + "layouts.xgim").c_str());
    xgtesting::XGSTestXmlEngine engine;
    XGS_WidgetCreateDelegate stock;
    XGWidget* first = nullptr;
    if (XGSBuildFromFile(&engine, (kWindowLayouts + "window.xml").c_str(), &stock, root, true, &first) != 0) return nullptr;
    return dynamic_cast<XGScrollablePanelWidget*>(root->findChild(XGFourCC("scrl"), true));
}


}  // namespace

TEST(XGLayoutWindow, WheelAndThumbDragScrollTheBuiltLayout) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    win::WindowDesc d;
    d.clientWidth = 320;
    d.clientHeight = 240;
    win::WindowHandle window = win::createWindow(d);
    ASSERT_NE(window, nullptr);
    XGRootWidget* root = XGAttachWindow(window);
    ASSERT_NE(root, nullptr);
    XGWindowPortHWND* port = XGWindowPortHWND::fromWindow(window);
    XGScrollablePanelWidget* scroller = buildWindowLayout(root);
    ASSERT_NE(scroller, nullptr);
    XGScrollWidget* bar = scroller->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible(false));
    ASSERT_EQ(bar->getMaximum(), 740 - 220);
    root->setVisible(true, false);
    win::showWindow(window, true);
    EXPECT_TRUE(win::testing::settle());
    root->invalidate();
    win::processPending();

    // xdotool moves the pointer in screen coordinates while the test reckons in client ones, so
    // each point is translated first. The result is "x y", ready to be put into a command line.
    auto screen = [&](XGPoint p) {
        int x = p.x, y = p.y;
        win::clientToScreen(window, &x, &y);
        return std::to_string(x) + " " + std::to_string(y);
    };
    // Three notches down over the content: three lines of one pixel.
    ASSERT_TRUE(run("xdotool mousemove " + screen(XGPoint{150, 120}) + " click --repeat 3 --delay 40 5"));
    ASSERT_TRUE(win::testing::settle());
    // Button 5 is wheel down under X. Scrolling down raises the bar's value and moves the content
    // up, hence the opposite signs.
    EXPECT_TRUE(bar->getValue() == 3) << bar->getValue();
    EXPECT_EQ(scroller->content()->getPosition().y, -3);

    // Drag the thumb 60 pixels down.
    const XGRect thumb = bar->thumbRect();
    const XGPoint barAt = bar->getOriginInRoot();
    // The thumb rectangle is relative to the bar, so the bar's origin in the root is added. Half
    // the width and height put the grab point in the middle of the thumb.
    const XGPoint grab{barAt.x + thumb.left + thumb.width() / 2, barAt.y + thumb.top + thumb.height() / 2};
    const int offsetBefore = bar->thumbOffset();
    ASSERT_TRUE(run("xdotool mousemove " + screen(grab) + " mousedown 1 mousemove " +
                    screen(XGPoint{grab.x, grab.y + 30}) + " mousemove " + screen(XGPoint{grab.x, grab.y + 60}) +
                    " mouseup 1"));
    const int expectedOffset = offsetBefore + 60;
    // Multiplying before dividing matters in integers: with a travel of 200 and an offset of 61,
    // 520 * 61 / 200 gives 158, while 61 / 200 first would give 0.
    const int expectedValue = bar->getMaximum() * expectedOffset / bar->thumbTravel();
    ASSERT_TRUE(win::testing::settle());
    EXPECT_FALSE(bar->isDragging());
    EXPECT_EQ(bar->getValue(), expectedValue);
    EXPECT_EQ(scroller->content()->getPosition().y, -expectedValue);
    // Park the mouse outside the window so nothing is hilited, then compare.
    ASSERT_TRUE(run("xdotool mousemove 0 0"));
    EXPECT_TRUE(win::testing::settle());
    root->invalidate();
    win::processPending();

    xgtesting::OffscreenPort off(320, 240);
    XGScrollablePanelWidget* offScroller = buildWindowLayout(off.rootWidget());
    ASSERT_NE(offScroller, nullptr);
    // The value is copied from the real bar, so a difference in the images comes from drawing and
    // not from another scroll position.
    offScroller->setVerticalScroll(bar->getValue(), false);
    off.paintAll();
    XGImage* expected = off.captureImage(XGRect{0, 0, 320, 240});
    XGImage* actual = port->captureImage(XGRect{0, 0, 320, 240});
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(actual, nullptr);
    // Allows 76800 / 1000 = 76 differing pixels. A failure here doesn't end the test, so both
    // images are still written below.
    EXPECT_LE(xgtesting::differingPixels(actual, expected), 320 * 240 / 1000);
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/layout_window_actual.png", actual);
    xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/layout_window_expected.png", expected);
    expected->release();
    actual->release();
    win::destroyWindow(window);
}
