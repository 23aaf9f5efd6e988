// Popup menu: placement, submenus, keys, choosing, shortcuts and selection steps.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"
#include "DrawTestSupport.h"

namespace {

using xgtest::kBlack;
using xgtest::kWhite;
// Differs from the black and white used for everything else, so a fill or pixel of this colour can
// only be the hilite.
const XGColor kHiliteBlue{0, 0, 200, 255};
const XGFont kFont("DejaVu Sans", 2, 0);

// Keeps just the two outcomes of a popup, chosen or dismissed, so a test can require exactly one
// of them.
struct PopupReceiver : XGWidget::INotifyReceiver {
    std::vector<int> codes;
    void onWidgetNotify(int code, XGWidget*, void*, void*) override {
        if (code == kXGNotifyClicked || code == kXGNotifyPopupDismissed) codes.push_back(code);
    }
};

// Builds a menu with rows 20 high and values starting at 100, so value 103 is row 3 and five rows
// make a height of 100. A maxHeight or minVisible of 0 sets no such limit.
std::unique_ptr<XGPopupMenuWidget> makeMenu(int count, int maxHeight = 0, int minVisible = 0, int width = 100) {
    auto m = std::make_unique<XGPopupMenuWidget>(XGPopupMenuWidget::MENUPARAMS{
        7, width, maxHeight, 20, minVisible, kFont, 10, kBlack, kWhite, kWhite, kHiliteBlue});
    for (int i = 0; i < count; ++i) m->addItem(-1, ("item " + std::to_string(i)).c_str(), 100 + i, nullptr, 0);
    return m;
}

struct MenuFixture : ::testing::Test {
    xgtesting::OffscreenPort port{400, 300};
    XGRootWidget* root = port.rootWidget();
    PopupReceiver receiver;
    // Harmless when nothing is open, so it can follow a refused popup. Tests close an open menu
    // before their unique_ptr destroys it, as the root would otherwise still be showing it.
    void close() {
        if (root->getModalLayer()) root->closeModalLayer(true);
    }
};

}  // namespace

TEST_F(MenuFixture, PlacementTable) {
    // current is an item's value, not its row, with -1 for none. Directions 0 to 3 open down or
    // up, to the right or left of the point; 4 and 5 lay a row over the point, opening right and
    // left. flipX and flipY shift the point when the menu has to turn round on that axis.
    struct Case {
        const char* name;
        int count, maxHeight, minVisible;
        XGPoint at;
        int direction, flipX, flipY, current;
        XGRect frame;
        bool scrolls;
        int first;
    };
    // The window is 400 by 300. At x 350 a width of 100 would end at 450, so the menu turns left
    // from 350 - 30 and spans 220 to 320. At y 250 only two rows fit below; with a minimum of
    // three it turns upward from 250 + 20 and spans 170 to 270. Under direction 4, row 3 at y 150
    // puts the top at 150 - 3 * 20 = 90. For value 120 only seven rows fit above the point, so the
    // list starts at row 20 - 7 = 13.
    const Case cases[] = {
        {"down right", 5, 0, 0, {50, 50}, 0, 0, 0, -1, {50, 50, 150, 150}, false, 0},
        {"up right", 5, 0, 0, {50, 200}, 1, 0, 0, -1, {50, 100, 150, 200}, false, 0},
        {"down left", 5, 0, 0, {200, 50}, 2, 0, 0, -1, {100, 50, 200, 150}, false, 0},
        {"up left", 5, 0, 0, {200, 200}, 3, 0, 0, -1, {100, 100, 200, 200}, false, 0},
        {"no room right: left, shifted", 5, 0, 0, {350, 50}, 0, -30, 0, -1, {220, 50, 320, 150}, false, 0},
        {"no room left: right, shifted", 5, 0, 0, {50, 50}, 2, 30, 0, -1, {80, 50, 180, 150}, false, 0},
        {"too few rows below: upward", 5, 0, 3, {50, 250}, 0, 0, 20, -1, {50, 170, 150, 270}, false, 0},
        {"few rows below, no minimum: scrolls", 5, 0, 0, {50, 250}, 0, 0, 20, -1, {50, 250, 150, 290}, true, 0},
        {"too few rows above: downward", 5, 0, 3, {50, 30}, 1, 0, 20, -1, {50, 50, 150, 150}, false, 0},
        {"30 rows, maximum 200", 30, 200, 0, {10, 10}, 0, 0, 0, -1, {10, 10, 110, 210}, true, 0},
        {"scrolled to the current row", 30, 200, 0, {10, 10}, 0, 0, 0, 115, {10, 10, 110, 210}, true, 15},
        {"one flip per axis", 5, 0, 3, {350, 250}, 0, -100, 20, -1, {150, 170, 250, 270}, false, 0},
        {"4: current row at the point", 5, 0, 0, {50, 150}, 4, 0, 0, 103, {50, 90, 150, 190}, false, 0},
        {"4: middle row at the point", 5, 0, 0, {50, 150}, 4, 0, 0, -1, {50, 110, 150, 210}, false, 0},
        {"4: kept below the top", 5, 0, 0, {50, 30}, 4, 0, 0, 103, {50, 10, 150, 110}, false, 0},
        {"5: middle row, leftward", 5, 0, 0, {200, 150}, 5, 0, 0, -1, {100, 110, 200, 210}, false, 0},
        {"4: scrolling, current row at the point", 30, 200, 0, {50, 150}, 4, 0, 0, 120, {50, 10, 150, 210}, true,
         13},
        {"4: no room right flips to 5", 5, 0, 0, {350, 150}, 4, -20, 0, -1, {230, 110, 330, 210}, false, 0},
    };
    for (const Case& c : cases) {
        auto menu = makeMenu(c.count, c.maxHeight, c.minVisible);
        menu->popup(root, nullptr, c.at, c.direction, c.flipX, c.flipY, c.current);
        EXPECT_TRUE(menu->isOpen()) << c.name;
        EXPECT_EQ(menu->getFrame(), c.frame) << c.name;
        // Even a menu pushed back inside the window moves by whole rows: at y 30 with row 3 the
        // top would be -30, and it becomes 10, not 0. The flipY values in the table are 0 or 20,
        // so they keep this alignment too.
        EXPECT_EQ((menu->getFrame().top - c.at.y) % 20, 0) << c.name << ": rows aligned with the point";
        EXPECT_EQ(menu->scrollBar()->isVisible(false), c.scrolls) << c.name;
        if (c.scrolls) {
            // The bar counts in rows, not pixels: its value is the first row shown and its visible
            // size the number of rows that fit.
            EXPECT_EQ(menu->scrollBar()->getValue(), c.first) << c.name;
            EXPECT_EQ(menu->scrollBar()->visibleSize(), menu->getFrame().height() / 20) << c.name;
            EXPECT_EQ(menu->scrollBar()->getFrame().right, 100) << c.name;  // the bar has its own border
        }
        close();
        EXPECT_FALSE(menu->isOpen()) << c.name;
    }
}

// A refused popup must leave everything as it was: no modal layer for an empty menu, and no new
// frame for one that is already open.
TEST_F(MenuFixture, PopupIsRefusedWithoutItemsWhileOpenAndOnSubmenus) {
    auto empty = makeMenu(0);
    empty->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    EXPECT_FALSE(empty->isOpen());
    EXPECT_EQ(root->getModalLayer(), nullptr);

    auto menu = makeMenu(3);
    auto* item = menu->addItem(-1, "more", 7, nullptr, XGPopupMenuWidget::kItemSubmenu);
    item->submenu->addItem(-1, "a", 1, nullptr, 0);
    // A submenu opens only through its parent's row, so a direct call does nothing.
    item->submenu->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    EXPECT_FALSE(item->submenu->isOpen());
    menu->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    const XGRect frame = menu->getFrame();
    menu->popup(root, nullptr, XGPoint{200, 200}, 0, 0, 0, -1);
    EXPECT_EQ(menu->getFrame(), frame);
    EXPECT_EQ(menu->addItem(-1, "late", 9, nullptr, 0), nullptr);  // no changes while open
    close();
}

TEST_F(MenuFixture, AZeroItemHeightIsTakenAsOne) {
    // The fourth value, the row height, is 0 here.
    auto menu = std::make_unique<XGPopupMenuWidget>(XGPopupMenuWidget::MENUPARAMS{
        7, 100, 0, 0, 3, kFont, 10, kBlack, kWhite, kWhite, kHiliteBlue});
    EXPECT_EQ(menu->itemHeight(), 1);
    menu->setItemHeight(0);
    EXPECT_EQ(menu->itemHeight(), 1);
    // With rows one pixel high, 500 of them need 500 pixels, but only 290 remain below y 10, so
    // the frame ends at the window's bottom, 300.
    for (int i = 0; i < 500; ++i) menu->addItem(-1, "x", i, nullptr, 0);
    menu->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    EXPECT_EQ(menu->getFrame(), (XGRect{10, 10, 110, 300}));
    close();
}

TEST_F(MenuFixture, SubmenuOpensAndClosesAfterTheHoverDelay) {
    auto menu = makeMenu(3);
    // Inserted at position 1, between "item 0" and "item 1", so the submenu's row covers y 20 to
    // 40 inside the menu.
    auto* item = menu->addItem(1, "more", 7, nullptr, XGPopupMenuWidget::kItemSubmenu);
    for (int i = 0; i < 3; ++i) item->submenu->addItem(-1, "sub", 50 + i, nullptr, 0);
    menu->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    // Handlers called directly take coordinates inside the menu: y 25 is row 1 wherever the menu
    // stands in the window.
    menu->onMouseMove(XGPoint{20, 25}, 0);  // the first move only records
    EXPECT_EQ(menu->hilitedIndex(), -1);
    menu->onMouseMove(XGPoint{20, 26}, 0);
    EXPECT_EQ(menu->hilitedIndex(), 1);
    // The delay is counted from the first tick after the hilite moved, and more than 150 must
    // pass: at 1150 the submenu is still shut, at 1151 it opens.
    root->dispatchTimer(1000);  // the first tick starts the delay
    root->dispatchTimer(1150);
    EXPECT_EQ(menu->openSubmenu(), nullptr);
    root->dispatchTimer(1151);
    ASSERT_EQ(menu->openSubmenu(), item->submenu);
    EXPECT_TRUE(item->submenu->isOpen());
    // Beside its row, to the right.
    EXPECT_EQ(item->submenu->getFrame(), (XGRect{110, 30, 210, 90}));

    // Leaving for a plain row closes the submenu after the same delay, so crossing a neighbouring
    // row briefly does not shut it.
    menu->onMouseMove(XGPoint{20, 5}, 0);  // a plain row
    root->dispatchTimer(2000);
    root->dispatchTimer(2150);
    EXPECT_TRUE(item->submenu->isOpen());
    root->dispatchTimer(2151);
    EXPECT_FALSE(item->submenu->isOpen());
    EXPECT_EQ(menu->openSubmenu(), nullptr);
    close();
}

TEST_F(MenuFixture, UpAndDownSkipDisabledRowsWithoutWrapping) {
    auto menu = makeMenu(0);
    // Only rows 1 and 3 can be hilited. With disabled rows at both ends, a key pressed at the edge
    // has to stay where it is.
    const uint32_t flags[] = {XGPopupMenuWidget::kItemDisabled, 0, XGPopupMenuWidget::kItemDisabled, 0,
                              XGPopupMenuWidget::kItemDisabled};
    for (int i = 0; i < 5; ++i) menu->addItem(-1, "x", i, nullptr, flags[i]);
    menu->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    struct Step {
        int key, hilited;
    } steps[] = {{kXGKeyDown, 1}, {kXGKeyDown, 3}, {kXGKeyDown, 3}, {kXGKeyUp, 1}, {kXGKeyUp, 1}};
    for (const Step& s : steps) {
        menu->onKeyDown(s.key, 0, false);
        EXPECT_EQ(menu->hilitedIndex(), s.hilited);
    }
    close();
    // Opening again starts without a hilite; row 1 from the first round is not remembered.
    menu->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    menu->onKeyDown(kXGKeyUp, 0, false);  // from no hilite: the last enabled row
    EXPECT_EQ(menu->hilitedIndex(), 3);
    close();
}

TEST_F(MenuFixture, KeysScrollTheHilitedRowIntoView) {
    auto menu = makeMenu(30, 200);
    menu->popup(root, nullptr, XGPoint{10, 10}, 0, 0, 0, -1);
    // The first Down only reaches row 0, so eleven presses end on row 10. Ten rows fit in a height
    // of 200, and the list scrolls just far enough, by one.
    for (int i = 0; i < 11; ++i) menu->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(menu->hilitedIndex(), 10);
    EXPECT_EQ(menu->scrollBar()->getValue(), 1);
    close();
}

// Follows focus and notifications through two levels. Closing a submenu is silent and hands the
// focus back to its parent; only the end of the whole popup tells the receiver, and does so once.
TEST_F(MenuFixture, EscapeClosesOnlyTheSubmenuAndReturnChooses) {
    auto menu = makeMenu(2);
    auto* item = menu->addItem(-1, "more", 7, nullptr, XGPopupMenuWidget::kItemSubmenu);
    item->submenu->addItem(-1, "off", 70, nullptr, XGPopupMenuWidget::kItemDisabled);
    item->submenu->addItem(-1, "on", 71, nullptr, 0);
    menu->popup(root, &receiver, XGPoint{10, 10}, 0, 0, 0, -1);
    // With nothing hilited, Up goes to the last enabled row, which is the one with the submenu.
    menu->onKeyDown(kXGKeyUp, 0, false);
    ASSERT_EQ(menu->hilitedIndex(), 2);
    // Keys open the submenu at once; no timer is dispatched here, unlike when hovering.
    menu->onKeyDown(kXGKeyRight, 0, false);
    ASSERT_TRUE(item->submenu->isOpen());
    EXPECT_EQ(item->submenu->hilitedIndex(), 1);  // by keyboard: its first enabled row
    EXPECT_EQ(root->getFocusWidget(), item->submenu);
    item->submenu->onKeyDown(kXGKeyEscape, 0, false);
    EXPECT_FALSE(item->submenu->isOpen());
    EXPECT_TRUE(menu->isOpen());
    EXPECT_EQ(menu->openSubmenu(), nullptr);
    EXPECT_EQ(root->getFocusWidget(), menu.get());
    EXPECT_TRUE(receiver.codes.empty());

    menu->onKeyDown(kXGKeyReturn, 0, false);  // opens it again at once
    ASSERT_TRUE(item->submenu->isOpen());
    // The submenu has its first enabled row, "on", hilited again, so Return picks 71. The choice
    // closes both levels and is read from the top menu, not from the submenu.
    item->submenu->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_FALSE(menu->isOpen());
    EXPECT_FALSE(item->submenu->isOpen());
    EXPECT_EQ(menu->chosenValue(), 71);
    EXPECT_EQ(receiver.codes, std::vector<int>{kXGNotifyClicked});

    receiver.codes.clear();
    menu->popup(root, &receiver, XGPoint{10, 10}, 0, 0, 0, -1);
    menu->onKeyDown(kXGKeyEscape, 0, false);
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(root->getModalLayer(), nullptr);
    // The 71 chosen earlier must not linger: a dismissed popup answers -1.
    EXPECT_EQ(menu->chosenValue(), -1);
    EXPECT_EQ(receiver.codes, std::vector<int>{kXGNotifyPopupDismissed});
}

TEST_F(MenuFixture, AReleaseChoosesOnlyWhenThePressBeganInTheMenu) {
    port.paintAll();
    auto menu = makeMenu(4);
    menu->popup(root, &receiver, XGPoint{10, 10}, 0, 0, 0, -1);
    // Two moves are needed, since the first one after opening only records the position.
    menu->onMouseMove(XGPoint{20, 45}, 0);
    menu->onMouseMove(XGPoint{20, 46}, 0);
    ASSERT_EQ(menu->hilitedIndex(), 2);
    // No press was given to the menu before this release. Without that rule, letting go of the
    // click that opened a menu could choose a row at once.
    menu->onMouseUp(true, XGPoint{20, 46}, 0, 0);  // the press was elsewhere
    EXPECT_TRUE(menu->isOpen());
    EXPECT_TRUE(receiver.codes.empty());

    // Through the root: a press and release on row 1.
    port.mouse(5, 0, XGPoint{30, 35}, 0);
    // Kinds 5, 1 and 2 are move, press and release, in window coordinates. The menu's top is at
    // 10, so y 35 is 25 inside it: row 1, value 101.
    port.mouse(1, 0, XGPoint{30, 35}, 0);
    port.mouse(2, 0, XGPoint{30, 35}, 0);
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(menu->chosenValue(), 101);
    EXPECT_EQ(receiver.codes, std::vector<int>{kXGNotifyClicked});

    // A click outside closes without a choice.
    receiver.codes.clear();
    menu->popup(root, &receiver, XGPoint{10, 10}, 0, 0, 0, -1);
    // The menu covers 10 to 110 across and 10 to 90 down, so this press misses it. The 101 from
    // the previous choice is replaced by -1.
    port.mouse(1, 0, XGPoint{300, 250}, 0);
    port.mouse(2, 0, XGPoint{300, 250}, 0);
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(menu->chosenValue(), -1);
    EXPECT_EQ(receiver.codes, std::vector<int>{kXGNotifyPopupDismissed});
}

// A person's pointer: one move into the menu lights the row it lands on, and
// a click chooses the row clicked, with or without a move before it.
TEST_F(MenuFixture, ThePointerComingInLightsItsRowAndAClickChoosesTheRowClicked) {
    port.paintAll();
    auto menu = makeMenu(4);
    menu->popup(root, &receiver, XGPoint{10, 10}, 0, 0, 0, -1);
    port.paintAll();
    // Sent through the root, a single move is enough to light the row, where a first move handed
    // directly to an open menu is only recorded. Here y 55 is 45 inside the menu, row 2.
    port.mouse(5, 0, XGPoint{30, 55}, 0);   // from outside the menu onto row 2
    EXPECT_EQ(menu->hilitedIndex(), 2);
    port.paintAll();
    {
        xgtesting::PixelProbe probe(port.surface());
        // Sampled near the right end of the row to show that the fill reaches across it. The
        // second sample, 20 higher, is in row 1 and must not be lit.
        EXPECT_EQ(kHiliteBlue, probe.colorAt(90, 55)) << "no hover highlight on the row entered";
        EXPECT_NE(kHiliteBlue, probe.colorAt(90, 35));
    }
    port.mouse(1, 0, XGPoint{30, 55}, 0);
    port.mouse(2, 0, XGPoint{30, 55}, 0);
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(menu->chosenValue(), 102);
    EXPECT_EQ(receiver.codes, std::vector<int>{kXGNotifyClicked});

    // Opened under a pointer that does not move: the press picks its own row.
    receiver.codes.clear();
    // Value 100 hilites row 0 on opening. The press at y 75 is 65 inside the menu, so row 3 and
    // value 103 must win over the hilited row.
    menu->popup(root, &receiver, XGPoint{10, 10}, 0, 0, 0, 100);
    port.mouse(1, 0, XGPoint{30, 75}, 0);
    port.mouse(2, 0, XGPoint{30, 75}, 0);
    EXPECT_EQ(menu->chosenValue(), 103);
    EXPECT_EQ(receiver.codes, std::vector<int>{kXGNotifyClicked});
}

TEST_F(MenuFixture, ShortcutTexts) {
    auto menu = makeMenu(3, 0, 0, 200);
    // The text is stored with a tab between modifiers and key; drawing later uses the tab to split
    // them into two columns.
    menu->setItemShortcut(100, "S", 0x2);
    EXPECT_STREQ(menu->itemAt(0)->shortcut, "Ctrl+\tS");
    menu->setItemShortcut(101, "F10", 0x1 | 0x4 | 0x8);
    EXPECT_STREQ(menu->itemAt(1)->shortcut, "Alt+Shift+\tF10");
    // This key name alone is 32 characters long, so with the modifiers in front it passes the
    // limit and the whole text is cut to 32.
    menu->setItemShortcut(102, "a-very-long-key-name-that-is-cut", 0x2 | 0x4 | 0x1);
    EXPECT_EQ(std::strlen(menu->itemAt(2)->shortcut), 32u);
    // A null key clears the shortcut even when modifiers are given.
    menu->setItemShortcut(102, nullptr, 0x2);
    EXPECT_STREQ(menu->itemAt(2)->shortcut, "");

    menu->popup(root, nullptr, XGPoint{0, 0}, 0, 0, 0, -1);
    // Draws into a recorder and gives each text with its left edge inside the menu, the
    // rectangle's left plus the drawing origin. The zero right and bottom are fillers. It reads
    // the menu afresh on every call, so it can be used again after the alignment changes.
    auto texts = [&] {
        xgtesting::RecordingDrawContext dc;
        menu->draw(&dc);
        std::vector<std::pair<std::string, XGRect>> out;
        for (const auto& c : dc.calls)
            if (c.op == "drawText" || c.op == "drawTextInWidth")
                out.emplace_back(c.text, XGRect{c.rect.left + c.origin.x, c.origin.y, 0, 0});
        return out;
    };
    // Returns a pointer into the vector passed in, so a result is valid only until that vector is
    // assigned again. Null means the exact text was not drawn.
    auto find = [](const std::vector<std::pair<std::string, XGRect>>& v, const std::string& t) -> const XGRect* {
        for (const auto& p : v)
            if (p.first == t) return &p.second;
        return nullptr;
    };
    auto drawn = texts();
    // The key letter in a column one "M" plus 3 from the right; the modifiers right-aligned before it.
    const XGRect* key = find(drawn, "S");
    const XGRect* mods = find(drawn, "Ctrl+");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(mods, nullptr);
    const int t = static_cast<int>(menu->getBorderThickness());
    // An "M" is 6 wide here, so with a border of 1 the key would start at 200 - 1 - 6 - 3 = 190.
    EXPECT_EQ(key->left, 200 - t - 6 - 3);
    // "Ctrl+" is five characters of 6, so its 30 pixels must end no later than the key begins.
    EXPECT_LE(mods->left + 5 * 6, key->left);
    // A longer key name is drawn whole, the tab shown as a space.
    EXPECT_NE(find(drawn, "Alt+Shift+ F10"), nullptr);
    EXPECT_EQ(find(drawn, "F10"), nullptr);

    close();
    menu->setTextAlignment(1);
    menu->popup(root, nullptr, XGPoint{0, 0}, 0, 0, 0, -1);
    drawn = texts();
    EXPECT_EQ(find(drawn, "S"), nullptr);  // centred: no shortcuts
    EXPECT_EQ(find(drawn, "Alt+Shift+ F10"), nullptr);
    close();
}

// The selection is a path: each menu on the way stores the row taken at its own level, and
// stepping moves the innermost one, entering and leaving submenus as it goes.
TEST_F(MenuFixture, StepSelectionWalksTheTreeDepthFirst) {
    auto menu = makeMenu(0);
    menu->addItem(-1, "a", 1, nullptr, 0);
    menu->addItem(-1, "b", 2, nullptr, XGPopupMenuWidget::kItemDisabled);
    auto* sub = menu->addItem(-1, "c", 3, nullptr, XGPopupMenuWidget::kItemSubmenu)->submenu;
    sub->addItem(-1, "c1", 31, nullptr, XGPopupMenuWidget::kItemDisabled);
    sub->addItem(-1, "c2", 32, nullptr, 0);
    sub->addItem(-1, "c3", 33, nullptr, 0);
    std::vector<int> seen;
    while (auto* item = menu->stepSelection(true)) seen.push_back(item->value);
    // Disabled "b" and "c1" are passed over, and so is "c" itself, because a row with a submenu is
    // only a way in.
    EXPECT_EQ(seen, (std::vector<int>{1, 32, 33}));
    EXPECT_EQ(menu->selectedItem()->value, 33);  // the end changes nothing
    // getValue() is a row index here, not an item value: row 2 of the top menu is "c", and row 2
    // of the submenu is "c3".
    EXPECT_EQ(menu->getValue(), 2);
    EXPECT_EQ(sub->getValue(), 2);
    EXPECT_EQ(menu->stepSelection(false)->value, 32);
    EXPECT_EQ(menu->stepSelection(false)->value, 1);
    // Past the first item there is no wrap to the end, just as the forward walk stopped after 33.
    EXPECT_EQ(menu->stepSelection(false), nullptr);

    // Selecting by value searches submenus too and sets the row at both levels.
    menu->selectValue(33);
    EXPECT_EQ(menu->getValue(), 2);
    EXPECT_EQ(sub->getValue(), 2);
    // The flag decides whether submenus are searched; the item found names the menu that directly
    // holds it as owner.
    EXPECT_EQ(menu->findItemByValue(32, true)->owner, sub);
    EXPECT_EQ(menu->findItemByValue(32, false), nullptr);
    menu->popup(root, nullptr, XGPoint{0, 0}, 0, 0, 0, -1);
    EXPECT_EQ(menu->stepSelection(true), nullptr);  // not while open
    close();
}

TEST_F(MenuFixture, RowsDrawChecksSeparatorsAndHilite) {
    auto menu = makeMenu(3);
    // The check and the separator are set by row index, while popup() below takes the item value
    // 101, which is row 1.
    menu->setItemChecked(0, true);
    menu->setItemSeparator(1, true);
    menu->popup(root, nullptr, XGPoint{0, 0}, 0, 0, 0, 101);
    xgtesting::RecordingDrawContext dc;
    menu->draw(&dc);
    const int t = static_cast<int>(menu->getBorderThickness());
    // The current row is hilited.
    bool hiliteFill = false;
    // Rows start below the border, so row 1 has its origin at t + 20. The colour alone would not
    // prove that the right row is lit.
    for (const auto& c : dc.callsOf("fillRect"))
        if (c.colour == kHiliteBlue && c.origin.y == t + 20) hiliteFill = true;
    EXPECT_TRUE(hiliteFill);
    // A check mark dot in the first row; a faint line under the second.
    ASSERT_EQ(dc.callsOf("fillEllipse").size(), 1u);
    EXPECT_EQ(dc.callsOf("fillEllipse")[0].origin.y, t);
    auto lines = dc.callsOf("drawLine");
    // Three rows but only one separator flag, so exactly one line; its origin is that of row 1,
    // the row it belongs to.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].origin.y, t + 20);
    // The line uses a third of full opacity: 255 / 3 is 85.
    EXPECT_EQ(lines[0].colour.a, 255 / 3);
    close();
}

TEST_F(MenuFixture, MeasureItemsSizesTheWidthFromTheTexts) {
    auto menu = makeMenu(0);
    menu->addItem(-1, "short", 1, nullptr, 0);
    menu->addItem(-1, "a much longer item text", 2, nullptr, 0);
    // The argument is a minimum width. At 10 the longer text decides the result, and at 1000 the
    // minimum does.
    menu->measureItems(10);
    const int measured = menu->menuWidth();
    // A lower bound of 93 only, as the exact width depends on how the font measures the text.
    EXPECT_GT(measured, 12 + 12 + 16 + 3 + 50);
    menu->measureItems(1000);
    EXPECT_EQ(menu->menuWidth(), 1000);
}
