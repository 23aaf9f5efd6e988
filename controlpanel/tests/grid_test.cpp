/*
 * Checks the grid's layout arithmetic without opening a window: scroll ranges and fitted height,
 * cell rectangles by control class, and cell numbering. A record of rows and columns goes into
 * layoutGrid with the sizes to fit, and the result is compared with numbers worked out by hand.
 * Cell ids come from a counter that outlives a single layout, so the numbering test resets it
 * first.
 */
#include <gtest/gtest.h>

#include "controlpanel/GridLayout.h"

namespace cp = controlpanel;

namespace {
cp::GridRecord record(int rows, std::vector<cp::GridColumn> columns) { return {rows, 20, std::move(columns)}; }
}  // namespace

TEST(GridLayout, CutRowsScrollAndTheWindowFitsWholeRows) {
    const auto r = record(10, {{"A", "Static", 100}});
    // 90 pixels hold 4 whole rows of 20, so 10 - 4 = 6 rows are left to scroll; the height shrinks
    // to those 4 rows plus 16 and one pixel.
    const cp::GridLayout l = cp::layoutGrid(r, 300, 90, 16, 18);
    EXPECT_TRUE(l.vertical.enabled);
    EXPECT_EQ(l.vertical.maximum, 6);
    EXPECT_EQ(l.vertical.page, 1);
    EXPECT_EQ(l.windowHeight, 4 * 20 + 16 + 1);
    EXPECT_FALSE(l.horizontal.enabled);

    const cp::GridLayout wide = cp::layoutGrid(record(2, {{"A", "Static", 200}, {"B", "Static", 250}}), 300, 90, 16, 18);
    EXPECT_FALSE(wide.vertical.enabled);
    EXPECT_EQ(wide.windowHeight, 90 + 16);
    EXPECT_TRUE(wide.horizontal.enabled);
    EXPECT_EQ(wide.horizontal.maximum, 150);
    EXPECT_EQ(wide.horizontal.page, 20);

    // No row height: nothing fits, nothing divides by zero.
    EXPECT_FALSE(cp::layoutGrid({3, 0, {{"A", "Static", 10}}}, 100, 100, 0, 18).vertical.enabled);
}

TEST(GridLayout, CellRectanglesByClass) {
    struct Case {
        cp::GridColumn column;
        cp::GridRect rect;
    } cases[] = {
        {{"", "Edit", 100}, {102, 23, 198, 37}},
        {{"", "Static", 100}, {101, 23, 199, 37}},
        {{"", "ComboBox", 100}, {100, 20, 200, 440}},
        {{"", "msctls_trackbar32", 100}, {101, 21, 199, 39}},
        {{"", "Button", 100, 0, 3}, {141, 21, 159, 39}},  // check box centred at 18 pixels
        {{"", "Button", 100, 0, 0}, {100, 20, 200, 40}},  // push button: the whole cell
        {{"", "jxmeter", 100}, {101, 22, 199, 40}},
    };
    for (const Case& c : cases) {
        // cells[3] is the second column of the second row, a box from (100, 20) to (200, 40). The
        // expected rectangles lie within it, except the combo box, which runs 400 pixels past the
        // row.
        const cp::GridLayout l = cp::layoutGrid(record(2, {{"", "Static", 100}, c.column}), 1000, 1000, 0, 18);
        EXPECT_EQ(l.cells[3].rect, c.rect) << c.column.className;
    }
    cp::GridColumn spin{"", "Edit", 100, 0, cp::kGridEditSpinStyle, 1, 9};
    const cp::GridLayout l = cp::layoutGrid(record(1, {spin}), 1000, 1000, 0, 18);
    EXPECT_TRUE(l.cells[0].spin);
    // The edit's box would end at 98 after its inset of 2; the spin takes the last 20 pixels of
    // that.
    EXPECT_EQ(l.cells[0].rect.right, 98 - 20);
    EXPECT_EQ(l.cells[0].spinRect.right, 98);
}

TEST(GridLayout, CellIdsContinueAcrossGridsAndOutOfRangeIsNone) {
    cp::resetGridCellIdsForTesting();
    const auto r = record(2, {{"A", "Static", 50}, {"B", "Edit", 50}});
    const cp::GridLayout first = cp::layoutGrid(r, 500, 500, 0, 18);
    const cp::GridLayout second = cp::layoutGrid(r, 500, 500, 0, 18);
    EXPECT_EQ(first.cells.front().id, 10000);
    EXPECT_EQ(first.cells.back().id, 10003);
    EXPECT_EQ(second.cells.front().id, 10004);
    // The column is in the high half and the row in the low half, both counted from zero.
    EXPECT_EQ(cp::gridCellIndex(r, (1u << 16) | 1u), 3);
    EXPECT_EQ(cp::gridCellIndex(r, (2u << 16) | 0u), -1);
    EXPECT_EQ(cp::gridCellIndex(r, (0u << 16) | 2u), -1);
}
