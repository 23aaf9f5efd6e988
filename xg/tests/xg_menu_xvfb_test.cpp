// A text menu on a real window under the test's own virtual display: opened
// by a click, chosen by keys, and drawn as the off-screen port draws it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/core/XGRuntime.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/window/XGWindowPortHWND.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "DrawTestSupport.h"

namespace win = platform::window;

namespace {

using xgtest::run;

using xgtest::kBlack;
using xgtest::kWhite;

// Keeps only changes reported as made by the user, so the setValue() done by program leaves no
// entry. The cast is unchecked: user must point to a live std::vector<int>.
void recordMenu(int code, XGWidget* w, void*, void* user) {
    if (code == kXGNotifyValueByUser) static_cast<std::vector<int>*>(user)->push_back(w->getValue());
}

// Builds the same menu for the real window and for the off-screen port, so a pixel comparison
// between them sees no difference in setup. The caller gets a plain pointer and must not delete
// it, as the menu has been added to the root.
XGTextMenuWidget* addTextMenu(XGRootWidget* root) {
    root->setBackgroundColor(kWhite, false);
    auto* menu = new XGTextMenuWidget(1, XGRect{20, 20, 160, 40}, "", XGFont("DejaVu Sans", 2, 0), 12, kBlack, kWhite,
                                      nullptr, 0);
    menu->setBorderColor(kBlack, false);
    const char* names[] = {"Clean", "Crunch", "Lead", "Bass", "Acoustic"};
    // Values run 10 to 50 while rows run 0 to 4, so a row index mistaken for a value shows up. The
    // start value 20 is "Crunch", row 1.
    for (int i = 0; i < 5; ++i) menu->addItem(-1, names[i], 10 * (i + 1), nullptr, 0);
    menu->setValue(20, kXGNotifyValueByProgram, false);
    root->addChild(menu, false);
    return menu;
}


}  // namespace

TEST(XvfbMenus, AClickOpensATextMenuAndKeysChoose) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    win::WindowDesc d;
    d.clientWidth = 320;
    d.clientHeight = 240;
    win::WindowHandle window = win::createWindow(d);
    ASSERT_NE(window, nullptr);
    XGRootWidget* root = XGAttachWindow(window);
    ASSERT_NE(root, nullptr);
    auto* port = XGWindowPortHWND::fromWindow(window);
    XGTextMenuWidget* menu = addTextMenu(root);
    std::vector<int> changes;
    // Attached only after addTextMenu() has set the start value, so changes is empty until the
    // keys choose a row.
    menu->setCallback(recordMenu, &changes);
    root->setVisible(true, false);
    win::showWindow(window, true);
    // X maps and sizes windows asynchronously. Clicking earlier could miss the window, so the test
    // first waits for the client width it asked for.
    win::testing::waitUntil([&] {
        int w = 0, h = 0;
        win::getClientSize(window, &w, &h);
        return w == 320;
    });
    win::setFocus(window);
    EXPECT_TRUE(win::testing::settle());
    // xdotool moves the pointer in screen coordinates, while the test thinks in client ones. x and
    // y are taken by value, so clientToScreen() rewrites local copies only.
    auto screen = [&](int x, int y) {
        win::clientToScreen(window, &x, &y);
        return std::to_string(x) + " " + std::to_string(y);
    };

    ASSERT_TRUE(run("xdotool mousemove " + screen(80, 30) + " click 1"));
    ASSERT_TRUE(win::testing::settle());
    ASSERT_TRUE(menu->isMenuOpen() && menu->menu()->isOpen());
    const XGRect shown = menu->menu()->getFrame();
    // The popup hangs directly under the field: its top is the field's bottom, 40, and its left is
    // the field's left, 20. The pointer, at y 30, therefore rests above the popup and not on a
    // row.
    EXPECT_EQ(shown.top, 40);
    EXPECT_EQ(shown.left, 20);
    root->invalidate();
    EXPECT_TRUE(win::testing::settle());

    // The same menu opened off screen draws the same pixels.
    xgtesting::OffscreenPort off(320, 240);
    XGTextMenuWidget* offMenu = addTextMenu(off.rootWidget());
    off.paintAll();
    ASSERT_TRUE(offMenu->openMenu());
    off.paintAll();
    // Both captures use the rectangle shown, so the frames must agree before comparing pixels
    // means anything.
    ASSERT_EQ(offMenu->menu()->getFrame(), shown);
    XGImage* expected = off.captureImage(shown);
    XGImage* actual = port->captureImage(shown);
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(actual, nullptr);
    // One pixel in a hundred may differ, rounded down by the integer division: an area of 14000
    // would allow 140.
    EXPECT_LE(xgtesting::differingPixels(actual, expected, 2, false), shown.width() * shown.height() / 100);
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    // Both pictures are written even when the comparison above fails, since EXPECT lets the test
    // go on. They must be written before the images are released.
    xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/text_menu_actual.png", actual);
    xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/text_menu_expected.png", expected);
    expected->release();
    actual->release();

    // From the current row "Crunch", two Downs pass "Lead" and reach "Bass", value 40, which
    // Return chooses. The delay spaces the keys 40 ms apart.
    ASSERT_TRUE(run("xdotool key --delay 40 Down Down Return"));
    ASSERT_TRUE(win::testing::settle());
    EXPECT_TRUE(!menu->isMenuOpen());
    EXPECT_FALSE(menu->menu()->isOpen());
    EXPECT_EQ(menu->getValue(), 40);
    EXPECT_STREQ(menu->getText(), "Bass");
    // A single entry shows that walking over "Lead" reports nothing; only the choice does.
    EXPECT_EQ(changes, std::vector<int>{40});
    win::destroyWindow(window);
}

TEST(XvfbMenus, ANumberFieldDragReturnsThePointer) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    win::WindowDesc d;
    d.clientWidth = 320;
    d.clientHeight = 240;
    win::WindowHandle window = win::createWindow(d);
    ASSERT_NE(window, nullptr);
    XGRootWidget* root = XGAttachWindow(window);
    ASSERT_NE(root, nullptr);
    root->setBackgroundColor(kWhite, false);
    auto* field = new XGNumberTextEditWidget(1, XGRect{20, 100, 120, 124}, "0", XGFont("DejaVu Sans", 2, 0), 12,
                                             kBlack, kWhite, nullptr, 0);
    field->setRange(0, 1000, false);
    field->setValue(100, kXGNotifyValueByProgram, false);
    root->addChild(field, false);
    root->setVisible(true, false);
    win::showWindow(window, true);
    win::testing::waitUntil([&] {
        int w = 0, h = 0;
        win::getClientSize(window, &w, &h);
        return w == 320;
    });
    EXPECT_TRUE(win::testing::settle());
    // A point halfway down the field, which spans y 100 to 124.
    int sx = 60, sy = 112;
    win::clientToScreen(window, &sx, &sy);
    const std::string at = std::to_string(sx) + " " + std::to_string(sy);
    // The button stays down when this command ends, so the pointer is checked in mid-drag and the
    // release comes later as a separate command.
    ASSERT_TRUE(run("xdotool mousemove " + at + " mousedown 1 mousemove " + std::to_string(sx) + " " +
                    std::to_string(sy - 3) + " mousemove " + std::to_string(sx) + " " + std::to_string(sy - 6)));
    ASSERT_TRUE(win::testing::settle());
    // Only the direction is checked here. Exact steps per pixel are pinned by the number edit
    // tests, which call the handlers directly.
    EXPECT_GT(field->getValue(), 100);
    int px = 0, py = 0;
    win::getPointerPosition(&px, &py);
    EXPECT_EQ(px, sx);
    EXPECT_EQ(py, sy);  // warped back to where the drag began
    ASSERT_TRUE(run("xdotool mouseup 1"));
    EXPECT_TRUE(win::testing::settle());
    win::destroyWindow(window);
}
