// Grid view: cell tables, item placement, neighbours, selection and hover.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGGridView.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Drives XGGridView at three levels: the cell table that layoutCells fills, the items placed into
// those cells, and the selection and hover state that mouse and keys change. The layout tests
// build a free-standing grid with makeGrid, lay it out before reading rectangles, and delete it at
// the end. The interaction tests share GridFixture, which hangs a 2 by 3 grid with six items under
// the root widget of an offscreen port. There recordGrid copies notifications into notes, so a
// test can count them and see which item each one names, while selected() turns the selection into
// a bit mask.
struct GridNote {
    int code;
    void* data;
};

// Codes below 100 are dropped, so the note counts in the tests cover codes such as 101 and 102 and
// not other widget traffic. The user pointer must be the vector given to setCallback, because the
// cast is unchecked.
void recordGrid(int code, XGWidget*, void* data, void* user) {
    if (code >= 100) static_cast<std::vector<GridNote>*>(user)->push_back(GridNote{code, data});
}

const XGColor kGrey{128, 128, 128, 255};

// One spacing value serves both directions and one margin all four sides, which keeps the expected
// numbers easy to work out. The grid comes from new, so a test that never gives it a parent has to
// delete it.
XGGridView* makeGrid(int rows, int columns, int w, int h, uint32_t spacing, int margin) {
    return new XGGridView(1, rows, columns, spacing, spacing, kGrey, kGrey, 0, 0, w, h, margin, margin, margin,
                          margin);
}

TEST(XGGridView, FixedGridCellTable) {
    XGGridView* grid = makeGrid(2, 3, 320, 210, 10, 5);
    grid->layoutCells(false);
    ASSERT_EQ(grid->cellCount(), 6);
    // The room for cells is 320 - 2 * 5 for the margins - 2 * 10 for the gaps = 290. Rounding up
    // makes the last column end at 219 + 97 = 316, one pixel past the margin line at 315.
    EXPECT_EQ(grid->cellWidth(), 97);  // 290 / 3 = 96.67 rounds up
    // Here the division is exact: (210 - 10 - 10) / 2 = 95.
    EXPECT_EQ(grid->cellHeight(), 95);
    // Each start is the previous one plus a cell and a gap: 5 + 97 + 10 = 112, then 219; downwards
    // 5 + 95 + 10 = 110.
    const int xs[] = {5, 112, 219}, ys[] = {5, 110};
    for (int i = 0; i < 6; ++i) {
        const XGRect c = grid->cellRect(i);
        EXPECT_EQ(c, (XGRect{xs[i % 3], ys[i / 3], xs[i % 3] + 97, ys[i / 3] + 95})) << "cell " << i;
    }
    // An index on either side of the table gives an empty rectangle, so callers can pass a failed
    // lookup.
    EXPECT_EQ(grid->cellRect(6), XGRect{});
    EXPECT_EQ(grid->cellRect(-1), XGRect{});
    EXPECT_EQ(grid->contentWidth(), 320);
    EXPECT_EQ(grid->contentHeight(), 210);
    EXPECT_EQ(grid->typeCode(), XGFourCC("grid"));
    EXPECT_TRUE(grid->getFlags() & kXGWidgetFocusable);
    delete grid;
}

TEST(XGGridView, SpansCoverTheirCellsAndGaps) {
    XGGridView* grid = makeGrid(2, 3, 320, 210, 10, 5);
    // The spans must be set before layoutCells, which turns them into rectangles.
    grid->cellAt(0)->columnSpan = 2;
    grid->cellAt(0)->rowSpan = 2;
    grid->layoutCells(false);
    // Two cells and the 10-pixel gap: 97 + 10 + 97 wide (gap halved per span).
    EXPECT_EQ(grid->cellRect(0), (XGRect{5, 5, 5 + 2 * (97 + 5), 5 + 2 * (95 + 5)}));
    delete grid;
}

TEST(XGGridView, FlowingGridColumnsFollowTheWidth) {
    XGGridView* grid = makeGrid(1, 1, 200, 50, 1, 5);
    grid->setFlowing(true);
    grid->setCellSize(60, 40);
    // The grid already has cells from its construction. They are removed first so that createCells
    // builds the table anew from the count of 10.
    grid->removeAllCells();
    grid->setCellCountSetting(10);
    grid->createCells();
    grid->layoutCells(false);
    // Between the margins lie 190 pixels and a column takes 60 + 1, so 190 / 61 gives 3 columns.
    // Ten cells then need 4 rows, the last holding one cell.
    EXPECT_EQ(grid->columns(), 3);
    EXPECT_EQ(grid->rows(), 4);
    const XGRect last = grid->cellRect(9);
    EXPECT_EQ(last, (XGRect{5, 5 + 3 * 41, 65, 5 + 3 * 41 + 40}));
    // The bottom is 5 + 123 + 40 = 168, so the content is 173 high and outgrows the 50-pixel
    // frame.
    EXPECT_EQ(grid->contentHeight(), last.bottom + 5);
    EXPECT_EQ(grid->contentWidth(), 200);

    // No wrap: the content is as wide as the cells need.
    grid->setNoWrap(true);
    grid->layoutCells(false);
    EXPECT_EQ(grid->contentWidth(), 61 * 3 + 10);
    delete grid;
}

TEST(XGGridView, NarrowFramesAndHugeMarginsStayBounded) {
    // A flowing grid narrower than one cell still has one column.
    XGGridView* flowing = makeGrid(1, 1, 30, 50, 1, 5);
    flowing->setFlowing(true);
    flowing->setCellSize(60, 20);
    flowing->removeAllCells();
    flowing->setCellCountSetting(3);
    flowing->createCells();
    flowing->layoutCells(false);
    // The 20 pixels between the margins hold no whole 61-pixel column; the count is kept at 1,
    // which gives each of the three cells its own row.
    EXPECT_EQ(flowing->columns(), 1);
    EXPECT_EQ(flowing->rows(), 3);
    EXPECT_EQ(flowing->cellRect(2).top, 5 + 2 * 21);
    delete flowing;

    // Margins wider than the frame: cells of size 0, never negative.
    XGGridView* fixed = makeGrid(2, 2, 100, 100, 4, 400);
    fixed->layoutCells(false);
    // The plain sum would be 100 - 800 - 4, far below zero, so the size has to be clamped before
    // the rectangles are built.
    EXPECT_EQ(fixed->cellWidth(), 0);
    EXPECT_EQ(fixed->cellHeight(), 0);
    for (int i = 0; i < fixed->cellCount(); ++i) {
        const XGRect c = fixed->cellRect(i);
        EXPECT_GE(c.width(), 0);
        EXPECT_GE(c.height(), 0);
    }
    delete fixed;

    // Zero columns or rows from a caller: no division by zero.
    XGGridView* empty = makeGrid(0, 0, 100, 100, 0, 0);
    empty->layoutCells(false);
    EXPECT_EQ(empty->cellCount(), 0);
    EXPECT_EQ(empty->contentWidth(), 100);
    delete empty;
}

TEST(XGGridView, ItemPlacementByAlignment) {
    XGGridView* grid = makeGrid(2, 3, 320, 210, 10, 5);
    auto* fill = new XGGridViewItemWidget(10, XGRect{0, 0, 1, 1}, kGrey, nullptr);
    // Cell -1 asks for a free cell: the first item gets cell 0 and the next one cell 1. A width
    // and height of 0 make the item fill its cell, replacing the 1 by 1 frame it was created with.
    XGGridView::GRIDITEM* a = grid->addItem(fill, -1, 0, 0, 0, 0, 0, nullptr, false);
    EXPECT_EQ(a->cell, 0);
    EXPECT_EQ(fill->gridItem(), a);
    auto* small = new XGGridViewItemWidget(11, XGRect{0, 0, 1, 1}, kGrey, nullptr);
    XGGridView::GRIDITEM* b = grid->addItem(small, -1, 0, 40, 20, 0, 0, nullptr, false);
    EXPECT_EQ(b->cell, 1);
    grid->layoutCells(false);
    EXPECT_EQ(fill->getFrame(), grid->cellRect(0));
    // Centred in cell 1 with halves rounded down: (97 - 40) / 2 = 28 and (95 - 20) / 2 = 37.
    EXPECT_EQ(small->getFrame(), (XGRect{112 + 28, 5 + 37, 112 + 68, 5 + 57}));

    // Cell 4 = (112, 110, 209, 205); item 40 x 20; half spacings 5.
    struct Case {
        int alignment;
        XGPoint topLeft;
    } cases[] = {
        {1, {112 - 20 - 5, 110}},      {2, {112, 110 - 10 - 5}},      {3, {209 + 5 - 20, 110}},
        {4, {112, 110 + 10 + 5}},      {5, {112 - 20 - 5, 110 - 15}}, {6, {112 + 5 + 20, 110 - 15}},
        {7, {112 - 25, 110 + 15}},     {8, {112 + 25, 110 + 15}},     {0, {112 + 28, 110 + 37}},
        {42, {112 + 28, 110 + 37}},
    };
    for (const Case& c : cases) {
        // The offsets 3 and -2 are added after the alignment. Alignment 1 centres the item on the
        // middle of the left gap, x = 107, so it starts at 87 and ends up at (90, 108). The
        // unknown value 42 is centred in the cell just like 0.
        const XGRect r = grid->itemRect(4, c.alignment, 40, 20, 3, -2);
        EXPECT_EQ(r, (XGRect{c.topLeft.x + 3, c.topLeft.y - 2, c.topLeft.x + 43, c.topLeft.y + 18}))
            << "alignment " << c.alignment;
    }
    // A new frame lays the items out again.
    grid->setFrame(XGRect{0, 0, 620, 210}, false);
    EXPECT_EQ(fill->getFrame(), grid->cellRect(0));
    EXPECT_EQ(grid->indexOfItem(b), 1);
    EXPECT_EQ(grid->itemAtPoint(XGPoint{fill->getFrame().left, fill->getFrame().top}), a);
    // The right edge is exclusive: a point at x = right already lies in the gap and hits no item.
    EXPECT_EQ(grid->itemAtPoint(XGPoint{fill->getFrame().right, fill->getFrame().top}), nullptr);
    grid->removeAllItems(false);
    EXPECT_EQ(grid->itemCount(), 0);
    EXPECT_EQ(grid->childCount(), 0);
    // Removing the items takes their widgets out of the grid but leaves the cell table standing.
    EXPECT_EQ(grid->cellCount(), 6);
    delete grid;
}

// The port is declared before the grid, so it exists when SetUp attaches the grid to its root
// widget. Unlike the free-standing grids, this one is not deleted by the tests.
struct GridFixture : ::testing::Test {
    xgtesting::OffscreenPort port{400, 300};
    XGGridView* grid = makeGrid(2, 3, 320, 210, 10, 5);
    std::vector<XGGridView::GRIDITEM*> items;
    std::vector<GridNote> notes;

    void SetUp() override {
        port.rootWidget()->addChild(grid, false);
        for (int i = 0; i < 6; ++i)
            items.push_back(grid->addItem(new XGGridViewItemWidget(20 + i, XGRect{0, 0, 1, 1}, kGrey, nullptr), -1,
                                          0, 0, 0, 0, 0, nullptr, false));
        grid->layoutCells(false);
        // Set after the items are added, so adding them cannot leave entries in notes.
        grid->setCallback(recordGrid, &notes);
        port.paintAll();
    }
    XGPoint centre(int i) {
        const XGRect r = grid->cellRect(i);
        return XGPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Bit i stands for the item in cell i, so the order in which getSelectedItems returns the
    // items does not matter. The array of 8 is enough for the six items.
    int selected() {
        XGGridView::GRIDITEM* out[8];
        int n = grid->getSelectedItems(out, 8);
        int mask = 0;
        for (int i = 0; i < n; ++i) mask |= 1 << grid->indexOfItem(out[i]);
        return mask;
    }
};

TEST_F(GridFixture, Neighbours) {
    EXPECT_EQ(grid->itemRightOf(items[0]), items[1]);
    EXPECT_EQ(grid->itemLeftOf(items[1]), items[0]);
    EXPECT_EQ(grid->itemBelow(items[1]), items[4]);
    EXPECT_EQ(grid->itemAbove(items[4]), items[1]);
    // The search stops at the end of the row and does not wrap to item 3.
    EXPECT_EQ(grid->itemRightOf(items[2]), nullptr);  // last of its row
    EXPECT_EQ(grid->itemLeftOf(items[3]), nullptr);
    EXPECT_EQ(grid->itemBelow(items[5]), nullptr);
    // Unselectable items are jumped over.
    items[1]->selectable = false;
    EXPECT_EQ(grid->itemRightOf(items[0]), items[2]);
    // This overrides the flag of item 1, which is still false.
    grid->setAllSelectable(true);
    EXPECT_EQ(grid->itemRightOf(items[0]), items[1]);
    EXPECT_EQ(grid->firstSelectableItem(), items[0]);
    EXPECT_EQ(grid->lastSelectableItem(), items[5]);
}

TEST_F(GridFixture, ClickSelection) {
    port.mouse(1, 0, centre(1), 0);
    port.mouse(2, 0, centre(1), 0);
    EXPECT_EQ(selected(), 0b10);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, 101);
    EXPECT_EQ(port.rootWidget()->getFocusWidget(), grid);

    // A click on the selected item, or with modifiers in single mode: nothing.
    grid->onMouseDown(centre(1), 0, 0);
    grid->onMouseDown(centre(2), 0, kXGModShift);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(selected(), 0b10);

    // Multiple mode: Control toggles.
    grid->setSelectionMode(2);
    EXPECT_EQ(selected(), 0);  // changing the mode cleared it
    grid->onMouseDown(centre(0), 0, kXGModControl);
    // Shift adds the clicked item alone: items 1 and 2, which lie between, stay unselected.
    grid->onMouseDown(centre(3), 0, kXGModShift);
    EXPECT_EQ(selected(), 0b1001);
    grid->onMouseDown(centre(0), 0, kXGModControl);
    EXPECT_EQ(selected(), 0b1000);

    // An unselectable item changes nothing unless all are selectable.
    items[4]->selectable = false;
    notes.clear();
    grid->onMouseDown(centre(4), 0, 0);
    EXPECT_EQ(selected(), 0b1000);
    EXPECT_TRUE(notes.empty());
    grid->setAllSelectable(true);
    grid->onMouseDown(centre(4), 0, 0);
    // Without a modifier the click replaces the selection even in multiple mode, and dropping item
    // 3 while taking item 4 sends a single note.
    EXPECT_EQ(selected(), 0b10000);
    EXPECT_EQ(notes.size(), 1u);

    // Mode 0 and the right button select nothing.
    grid->setSelectionMode(0);
    grid->onMouseDown(centre(2), 0, 0);
    grid->setSelectionMode(1);
    grid->onMouseDown(centre(2), 1, 0);
    EXPECT_EQ(selected(), 0);
}

TEST_F(GridFixture, ArrowKeys) {
    // The keys go in through the port, so the grid must have the focus to receive them.
    grid->setFocus(true, false);
    port.key(1, kXGKeyRight, 0);  // no selection: the first selectable item
    EXPECT_EQ(selected(), 0b1);
    port.key(1, kXGKeyRight, 0);
    port.key(1, kXGKeyDown, 0);
    // The path is 0, right to 1, down to 4, then left to 3 and up to 0, with one note for each of
    // the five keys.
    EXPECT_EQ(selected(), 1 << 4);
    port.key(1, kXGKeyLeft, 0);
    port.key(1, kXGKeyUp, 0);
    EXPECT_EQ(selected(), 0b1);
    EXPECT_EQ(notes.size(), 5u);
    port.key(1, kXGKeyUp, 0);  // nothing above: unchanged, no note
    EXPECT_EQ(selected(), 0b1);
    EXPECT_EQ(notes.size(), 5u);

    // Multiple mode, Right on the last of a row: the selection is still cleared.
    grid->setSelectionMode(2);
    grid->setItemSelected(true, items[2], false);
    port.key(1, kXGKeyRight, 0);
    EXPECT_EQ(selected(), 0);
    // With Shift the selection is extended instead.
    grid->setItemSelected(true, items[0], false);
    port.key(1, kXGKeyRight, kXGModShift);
    EXPECT_EQ(selected(), 0b11);
}

TEST_F(GridFixture, HoverSendsLeftThenEntered) {
    port.mouse(5, 0, centre(0), 0);
    // No item was hovered before, so there is only the note for entering.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, 102);
    EXPECT_EQ(notes[0].data, items[0]);
    EXPECT_TRUE(items[0]->hovered);
    notes.clear();
    port.mouse(5, 0, centre(1), 0);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].code, 102);
    // Leaving carries the same code as entering, so a receiver tells them apart by the item in
    // data and its hovered flag.
    EXPECT_EQ(notes[0].data, items[0]);
    EXPECT_EQ(notes[1].data, items[1]);
    EXPECT_FALSE(items[0]->hovered);
    EXPECT_TRUE(items[1]->hovered);
    EXPECT_EQ(grid->hoverItem(), items[1]);
    notes.clear();
    // The point is outside the 320 by 210 grid but still inside the 400 by 300 port.
    port.mouse(5, 0, XGPoint{390, 290}, 0);  // off the grid
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].data, items[1]);
    EXPECT_EQ(grid->hoverItem(), nullptr);
    // Removing the items forgets the hover item.
    port.mouse(5, 0, centre(2), 0);
    // Without this reset the grid would keep pointing at an item it no longer holds.
    grid->removeAllItems(false);
    EXPECT_EQ(grid->hoverItem(), nullptr);
}

}  // namespace
