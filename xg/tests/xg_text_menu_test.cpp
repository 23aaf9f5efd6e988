// Text menu: stepping by keys, wheel and arrows, shown text, choosing from the open menu.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/window/XGWindowPort.h"
#include "xg/testing/OffscreenPort.h"
#include "DrawTestSupport.h"
#include "testsupport/Joined.h"

namespace {

using xgtest::kBlack;
using xgtest::kWhite;

// Keeps only the changes reported as made by the user, so values set by the program never reach
// the list. The user pointer must be the vector given to setCallback.
void recordTextMenu(int code, XGWidget* w, void*, void* user) {
    if (code == kXGNotifyValueByUser) static_cast<std::vector<int>*>(user)->push_back(w->getValue());
}

struct TextMenuFixture : ::testing::Test {
    // The order of these members matters: root is initialised from port, so port has to be
    // declared first.
    xgtesting::OffscreenPort port{300, 200};
    XGRootWidget* root = port.rootWidget();
    XGTextMenuWidget* menu = nullptr;
    std::vector<int> changes;
    void SetUp() override {
        menu = new XGTextMenuWidget(1, XGRect{10, 10, 110, 30}, "", XGFont("DejaVu Sans", 2, 0), 10, kBlack, kWhite,
                                    nullptr, 12);
        root->addChild(menu, false);
        for (int v : {10, 20, 30}) menu->addItem(-1, testsupport::joined({"v", std::to_string(v)}).c_str(), v, nullptr, 0);
        // Starting on the middle item leaves room for a step in either direction.
        menu->setValue(20, kXGNotifyValueByProgram, false);
        menu->setCallback(recordTextMenu, &changes);
        port.paintAll();
    }
};

}  // namespace

TEST_F(TextMenuFixture, KeysWheelAndArrowsStepWithoutWrapping) {
    EXPECT_STREQ(menu->getText(), "v20");
    menu->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(menu->getValue(), 30);
    EXPECT_STREQ(menu->getText(), "v30");
    // A step past the last item neither wraps nor notifies. That is why the list below holds 30,
    // 20 and 10 with no second 30.
    menu->onKeyDown(kXGKeyDown, 0, false);  // the end: nothing
    menu->onKeyDown(kXGKeyUp, 0, false);
    menu->onKeyDown(kXGKeyUp, 0, false);
    EXPECT_EQ(menu->getValue(), 10);
    EXPECT_EQ(changes, (std::vector<int>{30, 20, 10}));
    menu->onMouseWheel(XGPoint{}, -1, 0);  // turned down: next
    EXPECT_EQ(menu->getValue(), 20);
    menu->onMouseWheel(XGPoint{}, 1, 0);
    EXPECT_EQ(menu->getValue(), 10);

    // The arrows (at the left, 12 wide): down button in the lower half.
    const XGRect a = menu->arrows()->getFrame();
    EXPECT_EQ(a.width(), 12);
    // The arrows' frame is relative to the menu, whose corner is at 10, 10, while the port expects
    // window coordinates. Hence the added 10 on both axes, for the press and for the release.
    port.mouse(1, 0, XGPoint{10 + a.left + 4, 10 + a.bottom - 3}, 0);
    port.mouse(2, 0, XGPoint{10 + a.left + 4, 10 + a.bottom - 3}, 0);
    EXPECT_EQ(menu->getValue(), 20);

    // The switch reverses the keys, the wheel and the arrows together: up now goes from 20 to 30,
    // and turning the wheel down goes back to 20.
    menu->setUpSelectsPrevious(false);
    menu->onKeyDown(kXGKeyUp, 0, false);
    EXPECT_EQ(menu->getValue(), 30);
    menu->onMouseWheel(XGPoint{}, -1, 0);
    EXPECT_EQ(menu->getValue(), 20);
    port.mouse(1, 0, XGPoint{10 + a.left + 4, 10 + a.top + 3}, 0);  // up arrow: next
    port.mouse(2, 0, XGPoint{10 + a.left + 4, 10 + a.top + 3}, 0);
    EXPECT_EQ(menu->getValue(), 30);
}

TEST_F(TextMenuFixture, UnknownValuesShowNothingAndAddedItemsShowAfterTheDirtyMark) {
    // A value that no item carries is still stored and returned; only the text goes empty and no
    // item stays checked.
    menu->setValue(99, kXGNotifyValueByProgram, false);
    EXPECT_STREQ(menu->getText(), "");
    EXPECT_EQ(menu->getValue(), 99);
    for (int i = 0; i < menu->itemCount(); ++i)
        EXPECT_EQ(menu->itemAt(i)->flags & XGPopupMenuWidget::kItemChecked, 0u);

    menu->clearItems();
    // The value is set while the list is empty, so the item added next is the first that can match
    // it.
    menu->setValue(20, kXGNotifyValueByProgram, false);
    EXPECT_STREQ(menu->getText(), "");
    menu->addItem(-1, "twenty", 20, nullptr, 0);
    menu->setValue(20, kXGNotifyValueByProgram, false);  // unchanged value, but marked dirty
    EXPECT_STREQ(menu->getText(), "twenty");
    EXPECT_NE(menu->itemAt(0)->flags & XGPopupMenuWidget::kItemChecked, 0u);
}

TEST_F(TextMenuFixture, ChoosingFromTheOpenMenu) {
    // The point lies in the field to the right of the arrows, which end at 22, so the click opens
    // the menu and does not step.
    port.mouse(1, 0, XGPoint{60, 20}, 0);
    port.mouse(2, 0, XGPoint{60, 20}, 0);
    ASSERT_TRUE(menu->isMenuOpen());
    XGPopupMenuWidget* popup = menu->menu();
    ASSERT_TRUE(popup->isOpen());
    EXPECT_EQ(popup->getFrame().left, 10);
    EXPECT_EQ(popup->getFrame().top, 30);  // under the field
    EXPECT_EQ(popup->getFrame().width(), 100);
    EXPECT_EQ(popup->hilitedIndex(), 1);  // the current item
    // Choosing the selected item again: no change, no 3.
    port.key(1, kXGKeyReturn, 0);
    EXPECT_FALSE(menu->isMenuOpen());
    EXPECT_FALSE(popup->isOpen());
    EXPECT_TRUE(changes.empty());

    // Return on the field opens the menu as a click does. The keys sent through the port then go
    // to the popup: down moves from item 1 to item 2, and Return chooses it, with one
    // notification.
    menu->onKeyDown(kXGKeyReturn, 0, false);
    ASSERT_TRUE(popup->isOpen());
    port.key(1, kXGKeyDown, 0);
    port.key(1, kXGKeyReturn, 0);
    EXPECT_EQ(menu->getValue(), 30);
    EXPECT_STREQ(menu->getText(), "v30");
    EXPECT_EQ(changes, std::vector<int>{30});

    menu->onKeyDown(kXGKeyReturn, 0, false);
    // Escape closes the menu and leaves the value as it was.
    port.key(1, kXGKeyEscape, 0);
    EXPECT_FALSE(menu->isMenuOpen());
    EXPECT_EQ(menu->getValue(), 30);
}

TEST_F(TextMenuFixture, TextRectLosesTheArrowsAndTheChevron) {
    menu->setChevronMargin(10, false);
    menu->setChevronSize(-1, false);
    // The rectangle is in the field's own coordinates, 0 to 100. The right edge gives up the
    // chevron's size, its margin and 2 more pixels, and a size of -1 enters the sum as it is: 100
    // - 11 = 89.
    XGRect r = menu->getTextRect();
    EXPECT_EQ(r.left, 12);
    EXPECT_EQ(r.right, 100 - (-1 + 10 + 2));
    // A width of 0 hides the arrows and returns their space, so the text starts at 0. With size 6
    // and margin 0 the right edge becomes 92.
    menu->setArrowsWidth(0, false);
    EXPECT_FALSE(menu->arrows()->isVisible(false));
    menu->setChevronMargin(0, false);
    menu->setChevronSize(6, false);
    r = menu->getTextRect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 100 - 8);
}
