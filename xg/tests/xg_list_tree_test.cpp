// List box and tree widgets: selection, keys, renaming, scrolling, drawing.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "clipboard/ClipboardTesting.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "DrawTestSupport.h"

namespace {

using ListNotes = std::vector<std::string>;
// Relies on the function key codes being consecutive.
constexpr int kXGKeyF2 = kXGKeyF1 + 1;

using xgtest::kBlack;
using xgtest::kWhite;
const XGColor kAlt{230, 230, 230, 255};
const XGColor kSelText{255, 255, 0, 255};
const XGColor kSelBack{0, 0, 200, 255};
const XGColor kHilite{255, 0, 0, 255};
using xgtest::kNone;

// Notes codes of 100 and up as text and drops the lower ones, so the note counts in the tests
// leave those out. The tests see 101 for an activation, 102 for a rename and 103 for a changed
// check mark. The user pointer must be a ListNotes that outlives the widget.
void recordList(int code, XGWidget*, void* data, void* user) {
    if (code < 100) return;
    static_cast<ListNotes*>(user)->push_back(std::to_string(code));
}

// Returns a set so that comparisons don't depend on the order in which the list reports its rows.
// The buffer limits it to 256 selected rows, more than these tests ever fill.
std::set<int> listSelectedRows(XGListBoxWidget* l) {
    std::set<int> s;
    int buf[256];
    int n = l->getSelectedIndices(buf, 256);
    for (int i = 0; i < n; ++i) s.insert(buf[i]);
    return s;
}

// Gives the middle of a row, so row 3 is at y 35. This holds only for rows 10 pixels high in a
// list at the top of the root that is not scrolled. The default x of 100 stays left of the scroll
// bar, which begins at 184.
XGPoint listRowPoint(int row, int x = 100) { return XGPoint{x, row * 10 + 5}; }

// A list 100 pixels high with rows of 10, so ten rows fit; many expected numbers below rest on
// that. The order of the members matters: root is taken from port, so port comes first, and notes
// comes before both, so it is destroyed last and the callback's pointer stays valid while the port
// goes away.
struct ListFixture : ::testing::Test {
    ListNotes notes;
    xgtesting::OffscreenPort port{300, 200};
    XGRootWidget* root = port.rootWidget();
    XGListBoxWidget* list = nullptr;
    void SetUp() override {
        clipboard::testing::useInProcess(true);
        list = new XGListBoxWidget(1, XGRect{0, 0, 200, 100}, 10, XGFont("DejaVu Sans", 2, 0), 9, kBlack, kNone,
                                   kWhite, kAlt, kSelText, kSelBack, kHilite, 16);
        root->addChild(list, false);
        list->setCallback(recordList, &notes);
        root->setBackgroundColor(kWhite, false);
    }
    // Index -1 appends, so a second call adds to the rows already there and starts again at "row
    // 0": fill(5) and then fill(20) leave 25 rows.
    void fill(int n) {
        for (int i = 0; i < n; ++i) list->insertItem(-1, ("row " + std::to_string(i)).c_str(), i, 0, 0, false);
    }
};

}  // namespace

// ---- list box ----

TEST_F(ListFixture, SelectionByPressAndRelease) {
    struct Case {
        const char* name;
        // 0 selects nothing, 1 a single row, 2 several rows.
        int mode;
        // A set iterates in ascending order, so {1, 3} selects row 1 first and row 3 last.
        std::set<int> before;  // selected in this order; the last is current, the first the anchor
        int row, button;
        uint32_t mods;
        // Press and release are separate so that a case can show which of the two changes the
        // selection. Control acts on the release in multiple mode, but on the press in single
        // mode.
        bool press, release;
        std::set<int> after;
        int notified;
    };
    const Case cases[] = {
        {"plain press selects alone", 2, {1}, 3, 0, 0, true, false, {3}, 1},
        {"plain press on a selected row waits", 2, {1, 3}, 3, 0, 0, true, false, {1, 3}, 0},
        {"its release reduces to the row", 2, {1, 3}, 3, 0, 0, false, true, {3}, 1},
        {"control press in multiple mode does nothing", 2, {1}, 3, 0, kXGModControl, true, false, {1}, 0},
        {"control release toggles on", 2, {1}, 3, 0, kXGModControl, false, true, {1, 3}, 1},
        {"control release toggles off", 2, {1, 3}, 3, 0, kXGModControl, false, true, {1}, 1},
        {"control press in single mode selects alone", 1, {1}, 3, 0, kXGModControl, true, false, {3}, 1},
        {"control release in single mode does nothing", 1, {1}, 3, 0, kXGModControl, false, true, {1}, 0},
        {"shift press makes a range from the anchor", 2, {1}, 4, 0, kXGModShift, true, false, {1, 2, 3, 4}, 1},
        {"shift press without an anchor selects alone", 2, {}, 4, 0, kXGModShift, true, false, {4}, 1},
        {"shift press in single mode selects alone", 1, {1}, 4, 0, kXGModShift, true, false, {4}, 1},
        {"mode 0 selects nothing", 0, {}, 3, 0, 0, true, true, {}, 0},
        {"right click does not select by default", 2, {1}, 3, 1, 0, true, true, {1}, 0},
        {"press below the items", 2, {1}, 9, 0, 0, true, true, {1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->removeAllItems(false);
        list->clearSelection(false, false);  // the indices outlive the items
        list->setSelectionMode(2, true, false);
        fill(6);
        list->setSelectionMode(c.mode, true, false);
        for (int r : c.before) list->setItemSelected(true, r, false, false);
        // Cleared after the setup, so that only the press and release under test are counted.
        notes.clear();
        if (c.press) list->onMouseDown(listRowPoint(c.row), c.button, c.mods);
        if (c.release) list->onMouseUp(true, listRowPoint(c.row), c.button, c.mods);
        EXPECT_EQ(listSelectedRows(list), c.after);
        EXPECT_EQ(static_cast<int>(notes.size()), c.notified);
    }
    // A right click selects when asked to, and a disabled row only when allowed.
    list->removeAllItems(false);
    list->setSelectionMode(2, false, true);
    fill(6);
    // The second argument of the mode call above keeps disabled rows from being selected, and the
    // third lets the right button select. The right press on row 4 therefore works, while the left
    // press on row 2 changes neither the selection nor the current row.
    list->setItem(2, "off", 2, 0, XGListBoxWidget::kItemDisabled, false);
    list->onMouseDown(listRowPoint(4), 1, 0);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{4}));
    list->onMouseDown(listRowPoint(2), 0, 0);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{4}));
    EXPECT_EQ(list->currentIndex(), 4);
}

TEST_F(ListFixture, ShiftRangesGrowAndShrinkByKeys) {
    fill(6);
    list->setItemSelected(true, 2, false, false);
    // Row 2 stays the anchor while each shifted key moves the cursor by one, and the rows between
    // the two are selected. The cursor goes 3, 4, then back to 3, 2 and 1, so the range shrinks to
    // the anchor and grows again on its other side as {1, 2}.
    list->onKeyDown(kXGKeyDown, kXGModShift, false);
    list->onKeyDown(kXGKeyDown, kXGModShift, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{2, 3, 4}));
    EXPECT_EQ(list->anchorIndex(), 2);
    EXPECT_EQ(list->cursorIndex(), 4);
    list->onKeyDown(kXGKeyUp, kXGModShift, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{2, 3}));
    list->onKeyDown(kXGKeyUp, kXGModShift, false);
    list->onKeyDown(kXGKeyUp, kXGModShift, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{1, 2}));
    // One note for each of the five shifted keys; the selection made by the program at the start
    // added none.
    EXPECT_EQ(notes.size(), 5u);
    // Plain keys: one row alone; at the end nothing unless several are selected.
    list->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{2}));
    // From row 2 three presses reach row 5, the last one, and the other two leave it selected.
    for (int i = 0; i < 5; ++i) list->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{5}));
    notes.clear();
    list->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_TRUE(notes.empty());
    // With rows 0 and 5 both selected the same key has something to do: it reduces the selection
    // to the last row and notifies once.
    list->setItemSelected(true, 0, false, false);
    list->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{5}));
    EXPECT_EQ(notes.size(), 1u);
    // Disabled rows are skipped when they may not be selected.
    list->setSelectionMode(1, false, false);
    list->setItem(4, "off", 4, 0, XGListBoxWidget::kItemDisabled, false);
    list->setItemSelected(true, 5, false, false);
    // Row 4 is disabled, so the step up from row 5 lands on row 3.
    list->onKeyDown(kXGKeyUp, 0, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{3}));
}

TEST_F(ListFixture, KeysScrollTheCurrentRowIntoViewOneRowAtATime) {
    fill(30);
    // Row 9 is the last of the ten rows in view. Moving to row 10 needs row 1 at the top, since 10
    // - 10 + 1 = 1; a scroll by a whole page would give another number.
    list->setItemSelected(true, 9, false, false);
    list->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(list->currentIndex(), 10);
    EXPECT_EQ(list->scrollPosition(), 1);
}

TEST_F(ListFixture, ScrollToItemModes) {
    fill(100);
    // Mode 0 scrolls as little as it can: row 50 becomes the last one shown at 50 - 10 + 1 = 41,
    // and row 10, above the view, becomes the first. Mode 1 puts the row at the top, but leaves a
    // row already in view where it is, as with 9 from 0 and 35 from 30. Mode 2 centres it at 50 -
    // 5 = 45. The position can't pass 100 - 10 = 90, so row 99 in mode 1 ends there.
    struct Case {
        int first, index, mode, want;
    } cases[] = {{0, 50, 2, 45}, {0, 50, 1, 50}, {0, 50, 0, 41}, {0, 5, 2, 0}, {0, 9, 1, 0},
                 {30, 10, 0, 10}, {30, 35, 1, 30}, {0, 99, 1, 90}};
    for (const auto& c : cases) {
        // Sets the starting row directly, so no case depends on where the one before it ended.
        list->scrollBar()->setValue(c.first, kXGNotifyValueByProgram, false);
        list->scrollToItem(c.index, c.mode, false);
        EXPECT_EQ(list->scrollPosition(), c.want) << c.index << " mode " << c.mode;
    }
}

TEST_F(ListFixture, ReturnActivatesAndDoubleClickBeatsTheDelayedRename) {
    fill(5);
    // No row is selected yet, so there is nothing to activate.
    list->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_TRUE(notes.empty());
    list->setItemSelected(true, 2, false, false);
    list->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_EQ(notes, (ListNotes{"101"}));
    list->setFocus(true, false);
    notes.clear();

    const uint32_t dct = list->doubleClickTime();
    // The ticks stand for the passing of time, and a press counts as happening at the last tick.
    // The rename armed by the next press therefore starts at 1000.
    port.tick(1000);
    list->onMouseDown(listRowPoint(2), 0, 0);  // the sole selected row: a rename is armed
    EXPECT_EQ(list->pendingEditIndex(), 2);
    // The double click activates the row and must also drop the armed rename; the tick past the
    // double-click time shows that no edit opens afterwards.
    list->onDoubleClick(listRowPoint(2), 0, 0);
    EXPECT_EQ(notes, (ListNotes{"101"}));
    port.tick(1000 + dct + 1);
    EXPECT_EQ(list->editingIndex(), -1);
    EXPECT_FALSE(port.editOverlay().isOpen());

    list->onMouseDown(listRowPoint(2), 0, 0);
    port.tick(1000 + dct + 2);
    // Taking a double-click time of 500 as an example, the press is armed at 1501. At 2001 exactly
    // 500 have passed, which is not enough, and at 2002 the edit opens.
    port.tick(1000 + 2 * dct + 1);  // armed at the last tick: the double-click time has not passed
    EXPECT_EQ(list->editingIndex(), -1);
    port.tick(1000 + 2 * dct + 2);
    EXPECT_EQ(list->editingIndex(), 2);
    EXPECT_TRUE(port.editOverlay().isOpen());
    EXPECT_TRUE(list->editor()->isVisible(false));
}

TEST_F(ListFixture, RenamingInPlace) {
    fill(5);
    list->setItemSelected(true, 1, false, false);
    list->onKeyDown(kXGKeyF2, 0, false);
    ASSERT_EQ(list->editingIndex(), 1);
    port.key(1, kXGKeyReturn, 0);  // unchanged text: no rename
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(list->editingIndex(), -1);
    EXPECT_FALSE(list->editor()->isVisible(false));

    list->onKeyDown(kXGKeyF2, 0, false);
    // Text and keys go in through the port, which hands them to the open edit field. The typed
    // text replaces the old one: the row ends as "renamed", with nothing left of "row 1".
    port.text("renamed");
    port.key(1, kXGKeyReturn, 0);
    EXPECT_EQ(notes, (ListNotes{"102"}));
    EXPECT_STREQ(list->itemText(1)->text, "renamed");

    list->setAllowEditing(false);
    list->onKeyDown(kXGKeyF2, 0, false);
    EXPECT_EQ(list->editingIndex(), -1);
    // Scrolling ends an open edit without a rename.
    list->setAllowEditing(true);
    // Brings the list to 25 rows, so that there is room to scroll; five rows would all fit and the
    // wheel could move nothing.
    fill(20);
    list->onKeyDown(kXGKeyF2, 0, false);
    port.text("lost");
    // A negative wheel step scrolls down, one row for each unit. The typed "lost" is dropped, as
    // row 1 keeps its earlier name.
    list->onMouseWheel(XGPoint{5, 5}, -2, 0);
    EXPECT_EQ(list->scrollPosition(), 2);
    EXPECT_FALSE(port.editOverlay().isOpen());
    EXPECT_STREQ(list->itemText(1)->text, "renamed");
}

TEST_F(ListFixture, StaleIndicesAreCheckedAgainstTheRows) {
    fill(10);
    // Sets up the current row, the cursor, the hover and the open edit so that they all refer to
    // row 9, before the rows are taken away beneath them.
    list->setItemSelected(true, 8, false, false);
    list->onKeyDown(kXGKeyDown, kXGModShift, false);
    list->onMouseMove(listRowPoint(9), 0);
    list->onKeyDown(kXGKeyF2, 0, false);
    port.text("x");
    ASSERT_EQ(list->editingIndex(), 9);
    list->removeAllItems(true);
    // The numbers stay, as after an insert; nothing reads past the rows.
    EXPECT_EQ(list->currentIndex(), 9);
    port.key(1, kXGKeyReturn, 0);  // commits into a row that is gone
    EXPECT_TRUE(std::find(notes.begin(), notes.end(), "102") == notes.end());
    // Three new rows don't make index 9 valid again. Painting and each of the keys that follow
    // have to compare it with the row count before using it.
    fill(3);
    port.paintAll();
    list->onKeyDown(kXGKeyDown, kXGModShift, false);
    list->onKeyDown(kXGKeyReturn, 0, false);
    list->onKeyDown(kXGKeyF2, 0, false);
    EXPECT_EQ(list->editingIndex(), -1);
    // A plain Down from an index past the rows starts again at row 0.
    list->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(listSelectedRows(list), (std::set<int>{0}));
    // Inserting above doesn't move the current index, so 0 now refers to the new row "top" and no
    // longer to the row selected before.
    list->insertItem(0, "top", 0, 0, 0, false);
    EXPECT_EQ(list->currentIndex(), 0);  // not shifted
}

TEST_F(ListFixture, DeletingAListWhileARenameIsOpenClosesTheField) {
    fill(3);
    list->setItemSelected(true, 1, false, false);
    list->onKeyDown(kXGKeyF2, 0, false);
    ASSERT_TRUE(port.editOverlay().isOpen());
    // The list is deleted while it is still a child of the root and its edit is open. The text and
    // key sent afterwards must find no field, or they would reach a widget that no longer exists.
    delete list;
    EXPECT_FALSE(port.editOverlay().isOpen());
    port.text("x");
    port.key(1, kXGKeyReturn, 0);
}

TEST_F(ListFixture, RowHeightsOfZeroOrLessAreTakenAsOne) {
    auto* l = new XGListBoxWidget(2, XGRect{0, 100, 100, 150}, 0, XGFont{}, 9, kBlack, kNone, kWhite, kNone, kSelText,
                                  kSelBack, kHilite, 16);
    root->addChild(l, false);
    EXPECT_EQ(l->rowHeight(), 1);
    l->insertItem(-1, "a", 0, 0, 0, false);
    // The setter limits the height as the constructor does with its 0. Finding the row at a given
    // y needs a height of at least 1.
    l->setRowHeight(-4, false);
    EXPECT_EQ(l->rowHeight(), 1);
    port.paintAll();
    // Starts at -2, a value that is neither a row nor the -1 used for none, so the check below
    // passes only if the call writes the index.
    int index = -2;
    EXPECT_NE(l->itemAtPoint(XGPoint{5, 0}, &index), nullptr);
    EXPECT_EQ(index, 0);
}

TEST_F(ListFixture, AlternateRowsSeparatorAndHoverByProbes) {
    fill(4);
    list->setItem(1, "sep", 1, 0, XGListBoxWidget::kItemSeparator, false);
    port.paintAll();
    // Takes a new capture for each probe, so it shows what the call before it has repainted, with
    // no full paint in between. The image is released before the colour is read, so the probe
    // can't depend on the caller's reference to it.
    auto probe = [&](int x, int y) {
        XGImage* img = port.captureImage(XGRect{0, 0, 300, 200});
        xgtesting::PixelProbe p(img);
        img->release();
        return p.colorAt(x, y);
    };
    // Rows are 10 high, so y 4, 14, 24 and 34 fall in rows 0 to 3, and the odd ones take the
    // alternate colour. At x 150 the probe is clear of the short texts and of the scroll bar.
    EXPECT_EQ(probe(150, 4), kWhite);
    EXPECT_EQ(probe(150, 14), kAlt);
    EXPECT_EQ(probe(150, 19), kBlack);  // the separator on the row's last pixel row
    EXPECT_EQ(probe(150, 24), kWhite);
    EXPECT_EQ(probe(150, 34), kAlt);
    // The last argument asks for a redraw, which the probes rely on. The separator line of a
    // selected row takes the selected text colour, so it stays visible on the new background.
    list->setItemSelected(true, 1, false, true);
    EXPECT_EQ(probe(150, 14), kSelBack);
    EXPECT_EQ(probe(150, 19), kSelText);
    // An alternate colour of kNone turns the striping off: odd row 3 falls back to the plain
    // background.
    list->setColors(kBlack, kNone, kWhite, kNone, kSelText, kSelBack, kHilite, false, true);
    EXPECT_EQ(probe(150, 34), kWhite);

    // A hover move repaints just two rows, framed in the hilite colour.
    port.damage.clear();
    list->onMouseMove(listRowPoint(2), 0);
    EXPECT_EQ(list->hoverIndex(), 2);
    // Row 2 begins at y 20, so this probe meets the frame on its first pixel row. After the move
    // to row 3 the same pixel must be white again and the frame must show at y 30.
    EXPECT_EQ(probe(150, 20), kHilite);
    list->onMouseMove(listRowPoint(3), 0);
    EXPECT_EQ(probe(150, 20), kWhite);
    EXPECT_EQ(probe(150, 30), kHilite);
    list->onMouseLeave(listRowPoint(3), 0);
    EXPECT_EQ(list->hoverIndex(), -1);
    EXPECT_EQ(probe(150, 30), kWhite);
}

// ---- tree ----

namespace {

// A tree of two top items, with a expanded and b collapsed, so the rows shown are a, a1, a2, a3
// and b, and b1 is hidden. Rows are 10 high and each depth indents by 16. As in the list fixture,
// notes comes first so that it outlives the port.
struct TreeFixture : ::testing::Test {
    ListNotes notes;
    xgtesting::OffscreenPort port{300, 200};
    XGRootWidget* root = port.rootWidget();
    XGTreeWidget* tree = nullptr;
    XGTreeWidget::TREEITEM *a = nullptr, *a1 = nullptr, *a2 = nullptr, *a3 = nullptr, *b = nullptr,
                           *b1 = nullptr;
    void SetUp() override {
        clipboard::testing::useInProcess(true);
        root->setBackgroundColor(kWhite, false);
        tree = new XGTreeWidget(1, XGRect{0, 0, 200, 100}, 10, XGFont("DejaVu Sans", 2, 0), 9, kBlack, kNone, kWhite,
                                kSelText, kSelBack, kHilite, 16);
        root->addChild(tree, false);
        tree->setCallback(recordList, &notes);
        a = tree->addItem(nullptr, -1, "a", nullptr, 0, 1, nullptr, 0, false);
        a1 = tree->addItem(a, -1, "a1", nullptr, 0, 11, nullptr, 0, false);
        a2 = tree->addItem(a, -1, "a2", nullptr, 0, 12, nullptr, 0, false);
        a3 = tree->addItem(a, -1, "a3", nullptr, 0, 13, nullptr, 0, false);
        b = tree->addItem(nullptr, -1, "b", nullptr, 0, 2, nullptr, 0, false);
        b1 = tree->addItem(b, -1, "b1", nullptr, 0, 21, nullptr, 0, false);
        tree->setItemExpanded(a, true, false);
    }
    // Chevron column of depth d: x from 16 d to 16 (d + 1).
    XGPoint chevron(XGTreeWidget::TREEITEM* item) {
        // The middle of the chevron column: a1, at depth 1 in row 1, gives (24, 15). This and the
        // two helpers below need an item that is shown, since a hidden one has index -1 and would
        // give a y above the tree.
        return XGPoint{16 * tree->depthOf(item) + 8, tree->visibleIndexOf(item) * 10 + 5};
    }
    XGPoint text(XGTreeWidget::TREEITEM* item) {
        // An offset of 60 lies beyond the chevron and the checkbox or icon cell, so the point is
        // on the text whether or not those are turned on.
        return XGPoint{16 * tree->depthOf(item) + 60, tree->visibleIndexOf(item) * 10 + 5};
    }
    XGPoint box(XGTreeWidget::TREEITEM* item) {
        // The middle of the cell right after the chevron, which holds the checkbox or the icon: x
        // 40 at depth 1.
        return XGPoint{16 * tree->depthOf(item) + 24, tree->visibleIndexOf(item) * 10 + 5};
    }
    // Sends both halves at the same point, because some actions happen on the press and others,
    // such as expanding or a control toggle, only on the release.
    void click(const XGPoint& p, uint32_t mods = 0) {
        tree->onMouseDown(p, 0, mods);
        tree->onMouseUp(true, p, 0, mods);
    }
};

}  // namespace

TEST_F(TreeFixture, VisibleRowsAndHitParts) {
    EXPECT_EQ(tree->visibleCount(), 5);  // a a1 a2 a3 b
    EXPECT_EQ(tree->visibleItemAt(4), b);
    EXPECT_EQ(tree->findItemById(21), b1);
    EXPECT_EQ(tree->visibleIndexOf(b1), -1);
    int index = 0, part = 0;
    EXPECT_EQ(tree->hitTest(chevron(a1), &index, &part), a1);
    EXPECT_EQ(index, 1);
    // The part is 0 for nothing, 1 for the text, 2 for the cell after the chevron and 3 for the
    // chevron.
    EXPECT_EQ(part, 3);
    tree->hitTest(XGPoint{2, 15}, &index, &part);
    EXPECT_EQ(part, 1);  // left of the chevron column counts as text
    tree->hitTest(box(a1), &index, &part);
    // With neither icons nor checkboxes the cell after the chevron belongs to the text; turning
    // icons on makes the same point part 2.
    EXPECT_EQ(part, 1);
    tree->setHasIcons(true);
    tree->hitTest(box(a1), &index, &part);
    EXPECT_EQ(part, 2);
    // y 95 would be row 9, but only five rows are shown.
    tree->hitTest(XGPoint{50, 95}, &index, &part);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(part, 0);
    XGRect r;
    tree->itemTextRect(&r, a1);
    // At depth 1 the chevron column starts at 16 and ends at 32, and the icon cell, now turned on,
    // takes the next 16, so the text begins at 48.
    EXPECT_EQ(r.left, 48);
    tree->itemTextRect(&r, b1);
    EXPECT_TRUE(r.isEmpty());
}

TEST_F(TreeFixture, ChevronAndCheckboxPressesLeaveTheSelectionAlone) {
    tree->onMouseDown(text(a2), 1, 0);  // a right click selects even in mode 0
    ASSERT_EQ(tree->selectedCount(), 1);
    notes.clear();
    tree->onMouseDown(chevron(b), 0, 0);
    EXPECT_EQ(tree->pressedChevronItem(), b);
    EXPECT_TRUE(tree->getFlags() & kXGWidgetDoubleClickAsPress);
    tree->onMouseUp(true, chevron(b), 0, 0);
    // Expanding happens on the release, not on the press, and adds b1 as the sixth row.
    EXPECT_TRUE(tree->isItemExpanded(b));
    EXPECT_EQ(tree->visibleCount(), 6);
    click(chevron(a1));  // a leaf: nothing
    EXPECT_EQ(tree->visibleCount(), 6);
    // Checkboxes can be turned on without an image of their own.
    tree->setCheckboxImage(true, nullptr);
    click(box(a1));
    EXPECT_TRUE(a1->checked);
    EXPECT_EQ(tree->selectedCount(), 1);
    EXPECT_TRUE(a2->selected);
    // The one note is for the check mark of a1. Neither expanding b nor clicking the leaf's
    // chevron column sent anything with a code of 100 or more.
    EXPECT_EQ(notes, (ListNotes{"103"}));
    // A release elsewhere forgets the press.
    tree->onMouseDown(chevron(a), 0, 0);
    tree->onMouseUp(true, text(b), 0, 0);
    EXPECT_EQ(tree->pressedChevronItem(), nullptr);
    EXPECT_TRUE(tree->isItemExpanded(a));
}

TEST_F(TreeFixture, TriStateChecks) {
    tree->setCheckboxImage(true, nullptr);
    tree->setItemChecked(a1, true, false, false);
    // State 2 is mixed: a1 is checked but a2 and a3 are not. States 0 and 1 mean that the item is
    // unchecked or checked.
    EXPECT_EQ(tree->checkState(a), 2);
    EXPECT_EQ(tree->checkboxFrame(a), 2);
    // A click on a mixed box checks the whole subtree. Items that already have the new state are
    // not reported, so a1 is missing from the three notes.
    click(box(a));
    EXPECT_EQ(tree->checkState(a), 1);
    EXPECT_EQ(notes, (ListNotes{"103", "103", "103"}));  // a, a2, a3 changed
    notes.clear();
    click(box(a));
    EXPECT_EQ(tree->checkState(a), 0);
    // Now all of a, a1, a2 and a3 were checked, so clearing them sends four notes.
    EXPECT_EQ(notes.size(), 4u);
    // Disabled items keep and count their state while check disabled items is on.
    tree->setItemChecked(a1, true, false, false);
    tree->setItemEnabled(a1, false, false);
    EXPECT_EQ(tree->checkState(a1), 1);
    // Off: a disabled leaf counts as unchecked and cannot be checked.
    tree->setCheckDisabledItems(false);
    EXPECT_EQ(tree->checkState(a1), 0);
    // Checking a passes the mark on to a2 and a3 but not to the disabled a1.
    tree->setItemChecked(a, true, false, false);
    EXPECT_FALSE(a1->checked);
    EXPECT_EQ(tree->checkState(a), 2);  // a1 counts as 0, a2 and a3 as 1
    notes.clear();
    tree->setItemEnabled(a, false, false);  // the whole subtree unchecked, with notifications
    EXPECT_FALSE(a->checked || a2->checked || a3->checked);
    // The three are a, a2 and a3, which were checked. a1 was already unchecked and sends nothing.
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_EQ(tree->checkState(nullptr), 0);
}

TEST_F(TreeFixture, CollapsingForgetsHoverAndEditingButKeepsIndices) {
    tree->setSelectionMode(1, true);
    click(text(a3));
    tree->onMouseMove(text(a2), 0);
    ASSERT_EQ(tree->hoverItem(), a2);
    tree->onKeyDown(kXGKeyF2, 0, false);
    ASSERT_EQ(tree->editingItem(), a3);
    // Collapsing a leaves two rows, a and b. The hovered a2 and the edited a3 are no longer shown,
    // so both references are dropped, while the current index is kept as a plain number.
    tree->setItemExpanded(a, false, true);
    EXPECT_EQ(tree->hoverItem(), nullptr);
    EXPECT_EQ(tree->editingItem(), nullptr);
    EXPECT_EQ(tree->currentIndex(), 3);  // past the two rows now shown
    // Only shown rows are counted: a3 still has its selected flag, as the last check of this test
    // proves, yet it adds nothing here.
    EXPECT_EQ(tree->selectedCount(), 0);
    port.key(1, kXGKeyReturn, 0);  // the edit ends; nothing is renamed
    // The current index 3 is past the end, so the key has to cope with it and still ends with one
    // shown row selected.
    tree->onKeyDown(kXGKeyDown, 0, false);
    tree->onKeyDown(kXGKeyF2, 0, false);
    EXPECT_EQ(tree->selectedCount(), 1);
    EXPECT_TRUE(a3->selected);  // hidden items keep their flags
}

TEST_F(TreeFixture, SelectionRangesDoubleClickAndRename) {
    tree->onMouseDown(text(a1), 0, 0);
    EXPECT_EQ(tree->selectedCount(), 0);  // mode 0
    tree->setSelectionMode(2, true);
    click(text(a1));
    // The anchor is a1 in row 1, so two steps down select rows 1 to 3 and the step back up gives
    // a3 free again.
    tree->onKeyDown(kXGKeyDown, kXGModShift, false);
    tree->onKeyDown(kXGKeyDown, kXGModShift, false);
    EXPECT_EQ(tree->selectedCount(), 3);
    tree->onKeyDown(kXGKeyUp, kXGModShift, false);
    EXPECT_EQ(tree->selectedCount(), 2);
    EXPECT_FALSE(a3->selected);
    tree->onMouseDown(text(b), 0, kXGModControl);  // other modifiers do nothing on a press
    EXPECT_FALSE(b->selected);
    tree->onMouseUp(true, text(b), 0, kXGModControl);  // the release toggles, as in the list
    EXPECT_TRUE(b->selected);
    // Toggling b also made it the anchor, so the shifted click on a1 selects upward from row 4 to
    // row 1 and leaves out a in row 0.
    EXPECT_EQ(tree->anchorIndex(), 4);
    click(text(a1), kXGModShift);
    EXPECT_TRUE(a1->selected && a2->selected && a3->selected && b->selected);
    EXPECT_FALSE(a->selected);
    notes.clear();
    // A double click on the chevron is no activation; only one on the text sends 101.
    tree->onDoubleClick(chevron(a), 0, 0);
    EXPECT_TRUE(notes.empty());
    tree->onDoubleClick(text(a), 0, 0);
    EXPECT_EQ(notes, (ListNotes{"101"}));
    notes.clear();
    // The first click reduces the range to a2 alone, and the second lands on the only selected
    // row, which arms a delayed rename. F2 opens the edit at once all the same.
    click(text(a2));
    click(text(a2));
    tree->onKeyDown(kXGKeyF2, 0, false);
    ASSERT_EQ(tree->editingItem(), a2);
    port.key(1, kXGKeyReturn, 0);
    EXPECT_TRUE(std::find(notes.begin(), notes.end(), "102") == notes.end());
    tree->onKeyDown(kXGKeyF2, 0, false);
    port.text("two");
    port.key(1, kXGKeyReturn, 0);
    EXPECT_EQ(notes.back(), "102");
    EXPECT_STREQ(a2->text, "two");
}

TEST_F(TreeFixture, ReturnActivatesTheOneSelectedRow) {
    // Stores the data pointer in place of the code, since the test has to know which item was
    // activated. This callback takes the place of the fixture's, so notes stays empty here.
    std::vector<void*> activated;
    tree->setCallback(
        [](int code, XGWidget*, void* data, void* user) {
            if (code == kXGNotifyItemActivated) static_cast<std::vector<void*>*>(user)->push_back(data);
        },
        &activated);
    tree->setSelectionMode(2, true);
    tree->onKeyDown(kXGKeyReturn, 0, false);  // nothing selected
    click(text(a2));
    tree->onMouseDown(text(a2), 0, 0);  // the sole selected row: a rename is armed
    ASSERT_EQ(tree->pendingEditItem(), a2);
    // Return activates the row and also cancels the armed rename, so no edit opens later on.
    tree->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_EQ(tree->pendingEditItem(), nullptr);
    // A control release toggles without a press before it, which adds b and makes two selected
    // rows.
    tree->onMouseUp(true, text(b), 0, kXGModControl);
    ASSERT_EQ(tree->selectedCount(), 2);
    tree->onKeyDown(kXGKeyReturn, 0, false);  // two selected: nothing
    // Of the three Returns only the one with a single selected row activated anything.
    EXPECT_EQ(activated, (std::vector<void*>{a2}));
}

TEST_F(TreeFixture, ChevronColoursByProbes) {
    const XGColor red{200, 0, 0, 255};
    tree->setColors(red, kNone, kWhite, kSelText, kSelBack, kHilite, false, false);
    port.paintAll();
    // A drawn chevron may have blended pixels at its edges, so a fixed point is no good guide to
    // its colour. The lowest green is taken instead: white has 255 while both the red and the
    // black used here have 0, so a fully covered pixel wins.
    auto darkestIn = [&](const XGRect& r) {
        XGImage* img = port.captureImage(r);
        xgtesting::PixelProbe p(img);
        img->release();
        XGColor best = kWhite;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                if (p.colorAt(x, y).g < best.g) best = p.colorAt(x, y);
        return best;
    };
    // The chevron column of the first row, at depth 0: 16 wide and one row high.
    const XGRect column{0, 0, 16, 10};
    EXPECT_EQ(darkestIn(column), red);  // all-zero chevron colour: the text colour
    tree->setChevronColor(kBlack, true);
    EXPECT_EQ(darkestIn(column), kBlack);
}

TEST_F(TreeFixture, AWheelScrollsByRows) {
    // Makes 25 shown rows where ten fit, so the wheel has room to scroll.
    for (int i = 0; i < 20; ++i) tree->addItem(nullptr, -1, "x", nullptr, 0, 100 + i, nullptr, 0, false);
    tree->setRedrawInterval(0);
    tree->onMouseWheel(XGPoint{5, 5}, -3, 0);
    EXPECT_EQ(tree->scrollBar()->getValue(), 3);
    tree->onMouseWheel(XGPoint{5, 5}, 1, 0);
    EXPECT_EQ(tree->scrollBar()->getValue(), 2);
    // With an interval set, the wheel only marks a redraw as pending, and a later tick carries it
    // out. The interval of 0 above keeps this delay out of the first checks.
    tree->setRedrawInterval(40);
    tree->onMouseWheel(XGPoint{5, 5}, -1, 0);
    EXPECT_TRUE(tree->isRedrawPending());
    port.tick(100);
    EXPECT_FALSE(tree->isRedrawPending());
}

// Each frame of the two strips has its own colour, so one probe in the middle of a cell tells
// which frame was drawn. The box frames differ in red, from 20 to 180 in steps of 40, and the
// chevron frames in green, from 20 to 140.
TEST(TreeStrips, CheckboxAndChevronFramesByProbes) {
    const std::string data = KASMO_TEST_DATA_DIR;
    XGImage* boxes = XGImage::load(data.c_str(), "checkbox5.png", 0, 0, 1, 5);
    XGImage* chevrons = XGImage::load(data.c_str(), "chevron4.png", 0, 0, 1, 4);
    ASSERT_NE(boxes, nullptr);
    ASSERT_NE(chevrons, nullptr);
    ListNotes notes;
    xgtesting::OffscreenPort port(300, 200);
    auto* tree = new XGTreeWidget(1, XGRect{0, 0, 200, 160}, 16, XGFont("DejaVu Sans", 2, 0), 9, kBlack, kNone,
                                  kWhite, kSelText, kSelBack, kHilite, 16);
    port.rootWidget()->addChild(tree, false);
    tree->setCheckboxImage(true, boxes);
    tree->setChevronImage(chevrons, false);
    // The test gives up its references before anything is painted, so the tree must hold its own
    // for as long as it draws with the images.
    boxes->release();
    chevrons->release();
    auto* a = tree->addItem(nullptr, -1, "a", nullptr, 0, 1, nullptr, 0, false);
    auto* a1 = tree->addItem(a, -1, "a1", nullptr, 0, 2, nullptr, 0, false);
    tree->addItem(a, -1, "a2", nullptr, 0, 3, nullptr, 0, false);
    auto* b = tree->addItem(nullptr, -1, "b", nullptr, 0, 4, nullptr, 0, false);
    tree->addItem(b, -1, "b1", nullptr, 0, 5, nullptr, 0, false);
    tree->setItemExpanded(a, true, false);
    // One of the two children of a is checked, which makes a mixed. b stays collapsed and takes
    // row 3.
    tree->setItemChecked(a1, true, false, false);
    port.paintAll();
    auto colourAt = [&](int x, int y) {
        XGImage* img = port.captureImage(XGRect{0, 0, 300, 200});
        xgtesting::PixelProbe p(img);
        img->release();
        return p.colorAt(x, y);
    };
    // Rows: a, a1, a2, b; the checkbox cell of depth d centres at 16 (d + 1) + 8.
    auto box = [&](int row, int depth) { return colourAt(16 * (depth + 1) + 8, row * 16 + 8); };
    // x 8 is the chevron column of depth 0, so this serves only for the rows of a and b.
    auto chevron = [&](int row) { return colourAt(8, row * 16 + 8); };
    EXPECT_EQ(box(0, 0), (XGColor{100, 200, 100, 255}));  // mixed
    EXPECT_EQ(box(1, 1), (XGColor{60, 200, 100, 255}));   // checked
    EXPECT_EQ(box(2, 1), (XGColor{20, 200, 100, 255}));   // unchecked
    EXPECT_EQ(chevron(0), (XGColor{200, 100, 50, 255}));  // expanded
    EXPECT_EQ(chevron(3), (XGColor{200, 20, 50, 255}));   // collapsed
    // A press without a release, so that the pressed frame stays on show. (40, 40) is the box of
    // a2, in row 2 at depth 1.
    tree->onMouseDown(XGPoint{16 * 2 + 8, 2 * 16 + 8}, 0, 0);
    EXPECT_EQ(box(2, 1), (XGColor{140, 200, 100, 255}));  // pressed unchecked
    // The box of a2 was never released. A press on another box must still return it to its normal
    // frame, without checking it.
    tree->onMouseDown(XGPoint{16 * 2 + 8, 1 * 16 + 8}, 0, 0);
    EXPECT_EQ(box(1, 1), (XGColor{180, 200, 100, 255}));  // pressed checked
    EXPECT_EQ(box(2, 1), (XGColor{20, 200, 100, 255}));   // the other press forgotten
    tree->onMouseDown(XGPoint{8, 3 * 16 + 8}, 0, 0);
    EXPECT_EQ(chevron(3), (XGColor{200, 60, 50, 255}));   // collapsed, pressed
    // The release over the same chevron expands b, so the frame goes from collapsed and pressed
    // straight to expanded.
    tree->onMouseUp(true, XGPoint{8, 3 * 16 + 8}, 0, 0);
    EXPECT_EQ(chevron(3), (XGColor{200, 100, 50, 255}));  // expanded
    tree->onMouseDown(XGPoint{8, 8}, 0, 0);
    EXPECT_EQ(chevron(0), (XGColor{200, 140, 50, 255}));  // expanded, pressed
}

TEST_F(ListFixture, TheScrollBarChildScrollsTheList) {
    fill(30);
    list->setRedrawInterval(0);
    port.paintAll();
    XGScrollWidget* bar = list->scrollBar();
    ASSERT_EQ(list->findChild(XGFourCC("!vsb"), false), bar);
    EXPECT_TRUE(bar->isVisible(false));
    // The bar takes the last 16 pixels of the list's width, from 184 to 200, over its full height.
    EXPECT_EQ(bar->getFrame(), (XGRect{184, 0, 200, 100}));
    EXPECT_EQ(bar->getMaximum(), 20);  // 30 rows, 10 shown

    // A press in the track below the thumb pages down by the rows shown.
    const XGRect thumb = bar->thumbRect();
    // Sent through the port and not to the list, so the press has to find its way to the bar as a
    // child widget. x 192 is the middle of the bar.
    port.mouse(1, 0, XGPoint{192, thumb.bottom + 5}, 0);
    port.mouse(2, 0, XGPoint{192, thumb.bottom + 5}, 0);
    EXPECT_EQ(list->scrollPosition(), 10);
    int index = -1;
    // After paging by ten rows, the point in the first shown row must answer with row 10, which
    // proves that hit testing adds the scroll position.
    ASSERT_NE(list->itemAtPoint(XGPoint{20, 5}, &index), nullptr);
    EXPECT_EQ(index, 10);
    // The list's own wheel moves the bar.
    list->onMouseWheel(XGPoint{20, 5}, -2, 0);
    EXPECT_EQ(bar->getValue(), 12);

    // Fewer rows than fit: the bar hides and the rows take the whole width.
    list->removeAllItems(false);
    fill(3);
    EXPECT_FALSE(bar->isVisible(false));
    // With the bar hidden, a row reaches 200 and no longer stops at 184.
    EXPECT_EQ(list->getItemRect(0).right, 200);
}

TEST_F(ListFixture, TheScrollBarSitsInsideTheListBorder) {
    list->setBorderColor(kBlack, false);
    list->setBorderThickness(2, false);
    fill(30);
    // The border of 2 is kept free on each side: the right edge is 200 - 2 = 198, the top 2 and
    // the bottom 100 - 2 = 98. The rows then end where the bar begins.
    const XGRect f = list->scrollBar()->getFrame();
    EXPECT_EQ(f.right, 198);
    EXPECT_EQ(f.top, 2);
    EXPECT_EQ(f.bottom, 98);
    EXPECT_EQ(list->getItemRect(0).right, f.left);
}

// Both kinds of row list ring themselves while they hold the keyboard focus,
// over their rows and their scroll bar, in their focus colour or else the
// highlight, unless the area they are in marks the focus; without the focus
// the rows show to the edge.
TEST(RowListFocus, TheFocusedListOrTreeIsRinged) {
    const XGColor highlight{0x4C, 0x9F, 0xFE, 0xFF};
    const XGColor own{0, 160, 0, 255};
    struct Case {
        const char* name;
        bool tree;
        XGColor focus;  // the widget's focus colour; kNone: unset
        bool areaMarks;  // inside a panel that marks the focus within itself
        XGColor ring;    // kNone: no ring
    };
    const Case cases[] = {
        {"list, no focus colour", false, kNone, false, highlight},
        {"list, its own colour", false, own, false, own},
        {"tree, no focus colour", true, kNone, false, highlight},
        {"list in an area that marks the focus", false, kNone, true, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a port of its own, so neither focus nor widgets carry over to the next.
        xgtesting::OffscreenPort port{300, 200};
        XGRootWidget* root = port.rootWidget();
        root->setBackgroundColor(kWhite, false);
        // Held as the common base class, so that the focus steps below are the same for a list and
        // a tree.
        XGRowListWidget* rows = nullptr;
        if (c.tree) {
            auto* tree = new XGTreeWidget(1, XGRect{10, 10, 210, 110}, 10, XGFont("DejaVu Sans", 2, 0), 9, kBlack,
                                          kNone, kWhite, kSelText, kSelBack, kHilite, 16);
            // Twenty rows of 10 in a height of 100, so the scroll bar is shown and the right edge
            // probe falls on it.
            for (int i = 0; i < 20; ++i) tree->addItem(nullptr, -1, "row", nullptr, 0, i, nullptr, 0, false);
            rows = tree;
        } else {
            auto* list = new XGListBoxWidget(1, XGRect{10, 10, 210, 110}, 10, XGFont("DejaVu Sans", 2, 0), 9, kBlack,
                                             kNone, kWhite, kAlt, kSelText, kSelBack, kHilite, 16);
            for (int i = 0; i < 20; ++i) list->insertItem(-1, "row", i, 0, 0, false);
            rows = list;
        }
        rows->setFlags(kXGWidgetFocusable, true, false);
        if (c.focus.a != 0) rows->setForegroundColor(c.focus, false);
        XGWidget* area = root;
        if (c.areaMarks) {
            // The panel covers the whole root from its origin, so the rows keep the same place and
            // the probes need no change.
            area = new XGPanelWidget(2, XGRect{0, 0, 300, 200}, XGColor{}, nullptr);
            area->setFlags(kXGWidgetMarksFocusWithin, true, false);
            root->addChild(area, false);
        }
        area->addChild(rows, false);
        // The widget covers 10 up to but not including 210 across, and 10 up to 110 down, so its
        // outermost pixels are at 10 and 209, and at 10 and 109. The second left probe at 11
        // requires the ring to be at least two pixels thick there.
        auto edges = [&] {
            port.paintAll();
            XGImage* img = port.captureImage(XGRect{0, 0, 300, 200});
            xgtesting::PixelProbe p(img);
            img->release();
            // Left edge by the rows, right edge on the scroll bar, top and bottom.
            return std::vector<XGColor>{p.colorAt(10, 60), p.colorAt(11, 60), p.colorAt(209, 60),
                                        p.colorAt(100, 10), p.colorAt(100, 109)};
        };
        const std::vector<XGColor> unfocused = edges();
        // Makes sure that the highlight isn't already on an edge before the focus arrives;
        // otherwise the ring checks could pass with no ring drawn.
        for (const XGColor& e : unfocused) EXPECT_NE(highlight, e);
        root->setFocusWidget(rows, true);
        if (c.ring.a != 0) {
            for (const XGColor& e : edges()) EXPECT_EQ(c.ring, e);
        } else {
            // An area that marks the focus itself takes the ring away from the list, so nothing at
            // the edges may change.
            EXPECT_EQ(unfocused, edges());
        }
        root->setFocusWidget(nullptr, true);
        // Losing the focus has to bring back the very pixels of before, so no part of the ring may
        // stay behind.
        EXPECT_EQ(unfocused, edges());
    }
}
