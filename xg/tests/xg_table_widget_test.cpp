// Table content, column header and table: cells, selection, keys, sorting,
// styling, notifications and drawing.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGTableWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Drives the table body on its own and then the whole table inside an offscreen port, and checks
// what comes out: row order, selection, pixels and notifications. Input goes either straight to
// the body's handlers or through the port's mouse and key calls, and a callback gathers the
// resulting notes in a vector owned by the fixture. Expected positions are worked out from the
// fixed sizes in testStyle, so a change there shifts many numbers below. Tests clear the notes
// after their preparation and before the step they measure.
struct TableNote {
    int code;
    XGTableClick click;
};

void recordTable(int code, XGWidget*, void* data, void* user) {
    // Codes below 100 are dropped, so that a check such as "exactly one note" counts the table's
    // own notifications and not general widget traffic.
    if (code < 100) return;
    TableNote n{code, {}};
    // The click record is read for 103 and 104 alone; for another code the data is left untouched
    // and the click stays zeroed. It is copied, because the tests look at it after the callback
    // has returned.
    if ((code == 103 || code == 104) && data) n.click = *static_cast<XGTableClick*>(data);
    static_cast<std::vector<TableNote>*>(user)->push_back(n);
}

std::set<int> tableSelectedRows(XGTableContentWidget* c) {
    int buf[64];
    // The return value is used as the number of entries filled, so this helper suits tests that
    // select no more than 64 rows.
    const int n = c->getSelectedRows(buf, 64);
    return std::set<int>(buf, buf + n);
}

// Depends on the row height of 20 in testStyle: row 2 gives y 43, inside its span of 40 to 59. The
// x of 5 falls in the first column.
XGPoint tableRowPoint(int row) { return XGPoint{5, row * 20 + 3}; }

XGTableStyle testStyle() {
    XGTableStyle s;
    s.rowHeight = 20;
    // This one pixel turns up again as the x of the body inside the table, and in the scroll
    // offsets, where the body's left edge is 1 minus the scroll value.
    s.scrollBorderThickness = 1;
    s.cellFont = XGFont("DejaVu Sans", 2, 0);
    s.headerFont = XGFont("DejaVu Sans", 2, 0);
    return s;
}

// ---- content ----

TEST(XGTableContent, CellsRowsAndHitTesting) {
    XGTableContentWidget c(nullptr, testStyle());
    EXPECT_EQ(c.getId(), XGFourCC("tabl"));
    EXPECT_TRUE(c.getFlags() & kXGWidgetFocusable);
    c.insertColumn(-1, 50, 0, false);
    // Both -1 and an index past the end append. The widths are now 50 and 30 in that order, which
    // the hit tests further down rely on.
    c.insertColumn(99, 30, 2, false);
    int a = 1, b = 2;
    EXPECT_EQ(c.insertRow(-1, &a, "alpha", 0, false), 0);
    EXPECT_EQ(c.insertRow(0, &b, "beta", 0x10, false), 0);  // before alpha
    // Rows are found by the pointer given at insertion. Inserting beta at 0 has pushed alpha down,
    // so its index is 1 and not the 0 that its own insertion returned.
    EXPECT_EQ(c.rowOfUserData(&a), 1);
    EXPECT_EQ(c.rowOfUserData(nullptr), -1);

    // Column 3 of a row with one cell: two empty cells, then the fourth.
    c.setCellText(1, 3, "fourth");
    ASSERT_EQ(c.rowAt(1)->cells->count(), 4u);
    EXPECT_STREQ(c.cellText(1, 1), "");
    EXPECT_STREQ(c.cellText(1, 2), "");
    EXPECT_STREQ(c.cellText(1, 3), "fourth");
    c.setCellText(2, 0, "ignored");  // no such row
    EXPECT_EQ(c.rowCount(), 2);

    // A new column in the middle shifts the cells right in every row.
    c.insertColumn(1, 10, 1, false);
    // Row 1 had four cells, so its "fourth" moves from index 3 to 4. Row 0 had just "beta" and
    // gets an empty second cell, which makes its count 2.
    EXPECT_STREQ(c.cellText(1, 4), "fourth");
    EXPECT_STREQ(c.cellText(0, 0), "beta");
    EXPECT_EQ(c.rowAt(0)->cells->count(), 2u);

    // Long texts keep 255 bytes, never a cut character.
    std::string longText(254, 'x');
    // The two bytes of this character would be bytes 255 and 256. Cutting at 255 would leave half
    // of it, so the whole character goes and 254 bytes remain.
    longText += "\xC3\xA9";  // é across the limit
    c.setCellText(0, 1, longText.c_str());
    EXPECT_EQ(std::string(c.cellText(0, 1)), std::string(254, 'x'));

    // Widths 50 + 10 + 30 give 90, and two rows of 20 give 40. The points below test both sides of
    // these edges.
    EXPECT_EQ(c.getContentSize().width, 90);
    EXPECT_EQ(c.getContentSize().height, 40);
    // Spans exclude their end: 39 / 20 is row 1, while 40 / 20 would be row 2, which does not
    // exist.
    EXPECT_EQ(c.rowAtPoint(XGPoint{0, 39}), 1);
    EXPECT_EQ(c.rowAtPoint(XGPoint{0, 40}), -1);
    EXPECT_EQ(c.rowAtPoint(XGPoint{0, -1}), -1);  // unsigned: far beyond
    EXPECT_EQ(c.columnAtPoint(XGPoint{49, 0}), 0);
    // The column inserted in the middle covers x 50 to 59, so 55 hits it, and the column of width
    // 30 now runs from 60 to 89.
    EXPECT_EQ(c.columnAtPoint(XGPoint{55, 0}), 1);
    EXPECT_EQ(c.columnAtPoint(XGPoint{89, 0}), 2);
    EXPECT_EQ(c.columnAtPoint(XGPoint{90, 0}), -1);
    EXPECT_EQ(c.columnAtPoint(XGPoint{-1, 0}), -1);

    // A zero row height is taken as 1: no division by zero.
    c.setRowHeight(0);
    EXPECT_EQ(c.rowHeight(), 1u);
    EXPECT_EQ(c.rowAtPoint(XGPoint{0, 1}), 1);
}

struct ContentFixture : ::testing::Test {
    xgtesting::OffscreenPort port{300, 300};
    XGTableContentWidget* c = new XGTableContentWidget(nullptr, testStyle());
    std::vector<TableNote> notes;
    void SetUp() override {
        // Six rows of 20 fill 120 of the 200 pixels, which leaves an area below the rows for the
        // click that should hit none.
        c->setFrame(XGRect{0, 0, 200, 200}, false);
        port.rootWidget()->addChild(c, false);
        c->insertColumn(-1, 100, 0, false);
        for (int i = 0; i < 6; ++i) c->insertRow(-1, nullptr, ("row " + std::to_string(i)).c_str(), 0, false);
        // Set after the rows are in, so the notes start empty whatever filling the table reports.
        c->setCallback(recordTable, &notes);
        // The hover test reads the surface without painting again, so a complete picture has to be
        // there first.
        port.paintAll();
    }
    // Calls the handlers directly, without the port's routing. Press and release belong together,
    // because a plain press on one of several selected rows changes the selection only at the
    // release.
    void click(int row, uint32_t mods, int button = 0) {
        c->onMouseDown(tableRowPoint(row), button, mods);
        c->onMouseUp(true, tableRowPoint(row), button, mods);
    }
};

TEST_F(ContentFixture, MouseSelection) {
    // Ranges and toggling need mode 2; the same Control-click is repeated in mode 1 below, with no
    // effect.
    c->setSelectionModeValue(2);
    // Shift-click with nothing clicked yet: no anchor, nothing happens.
    click(2, kXGModShift);
    EXPECT_TRUE(tableSelectedRows(c).empty());
    click(1, 0);
    // The plain click on 1 set the anchor. Shift-click selects from there to the clicked row and
    // moves only the extent, hence anchor 1 and extent 3.
    click(3, kXGModShift);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(c->anchorRow(), 1);
    EXPECT_EQ(c->extentRow(), 3);
    // Control-click toggles in mode 2.
    click(5, kXGModControl);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{1, 2, 3, 5}));
    // Toggling inside the range takes out row 2 alone and leaves a selection with gaps, which the
    // press below needs.
    click(2, kXGModControl);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{1, 3, 5}));
    // A press on one of several selected rows keeps them until the release.
    notes.clear();
    c->onMouseDown(tableRowPoint(3), 0, 0);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{1, 3, 5}));
    EXPECT_TRUE(notes.empty());
    // The release turns the held press into an ordinary click: {1, 3, 5} becomes {3}, reported by
    // a single 100 for the whole gesture.
    c->onMouseUp(true, tableRowPoint(3), 0, 0);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{3}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, 100);

    // Mode 1: Control-click does nothing.
    c->setSelectionModeValue(1);
    click(4, kXGModControl);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{3}));
    // Right button: 104 with the point and row, no selection change.
    notes.clear();
    // y 45 / 20 is row 2. Shift is held to show that a right press passes the modifiers on but
    // does not extend the selection.
    c->onMouseDown(XGPoint{7, 45}, 1, kXGModShift);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, 104);
    EXPECT_EQ(notes[0].click.x, 7);
    EXPECT_EQ(notes[0].click.y, 45);
    EXPECT_EQ(notes[0].click.modifiers, kXGModShift);
    EXPECT_EQ(notes[0].click.row, 2);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{3}));
    // Below the rows and in mode 0: nothing.
    c->onMouseDown(XGPoint{5, 150}, 0, 0);
    // Setting the mode on the body keeps the selected rows, here {3}. Setting it on the table is
    // another matter: a real change there clears them.
    c->setSelectionModeValue(0);
    click(0, 0);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{3}));
}

TEST_F(ContentFixture, Keyboard) {
    c->setSelectionModeValue(2);
    c->onKeyDown(kXGKeyDown, 0, false);  // no current row: row 0
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{0}));
    c->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{1}));
    // Row 1 stays the anchor while the other end moves: down to 2, back to 1, then up to 0, so the
    // range flips over the anchor from {1, 2} to {0, 1}.
    c->onKeyDown(kXGKeyDown, kXGModShift, false);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{1, 2}));
    c->onKeyDown(kXGKeyUp, kXGModShift, false);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{1}));
    c->onKeyDown(kXGKeyUp, kXGModShift, false);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{0, 1}));
    // The current row is the moving end of the range, not its anchor.
    EXPECT_EQ(c->currentRow(), 0);

    // Return with two rows selected sends nothing; with one, 103 with the full record.
    notes.clear();
    c->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_TRUE(notes.empty());
    // Up on the first row collapses the selection to it and reports it.
    c->onKeyDown(kXGKeyUp, 0, false);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{0}));
    ASSERT_EQ(notes.size(), 1u);
    notes.clear();
    // The row and the selection are both already at 0, so this key must not report a change that
    // did not happen.
    c->onKeyDown(kXGKeyUp, 0, false);  // nothing left to change
    EXPECT_TRUE(notes.empty());
    c->onKeyDown(kXGKeyDown, 0, false);
    c->onKeyDown(kXGKeyDown, 0, false);
    // The two moves from row 0 to row 2 report selection changes of their own, which must not
    // count towards Return's single note.
    notes.clear();
    c->onKeyDown(kXGKeyReturn, kXGModControl, false);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, 103);
    EXPECT_EQ(notes[0].click.row, 2);
    EXPECT_EQ(notes[0].click.x, 0);
    // Return has no mouse position, so the record carries the row's top left corner: x 0 and y 2 *
    // 20 = 40.
    EXPECT_EQ(notes[0].click.y, 40);
    EXPECT_EQ(notes[0].click.modifiers, kXGModControl);

    // Other modifiers and keys do nothing.
    notes.clear();
    c->onKeyDown(kXGKeyDown, kXGModControl, false);
    c->onKeyDown(kXGKeyLeft, 0, false);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{2}));
}

TEST_F(ContentFixture, StaleIndicesAfterRemovalAreNotUsed) {
    c->setSelectionModeValue(2);
    click(4, 0);
    // Leaves the anchor at 4 and the moving end at 5, and the mouse move adds a hover on 5. With
    // the single row inserted later, each of these would point past the end.
    click(5, kXGModShift);
    c->onMouseMove(tableRowPoint(5), 0);
    EXPECT_EQ(c->hoverRow(), 5);
    c->removeAllRows(false);
    EXPECT_EQ(c->currentRow(), -1);
    EXPECT_EQ(c->hoverRow(), -1);
    c->insertRow(-1, nullptr, "only", 0, false);
    c->onKeyDown(kXGKeyDown, kXGModShift, false);  // no anchor any more
    EXPECT_TRUE(tableSelectedRows(c).empty());
    // Leaving after the hovered row is gone must cope with a hover of -1.
    c->onMouseLeave(XGPoint{}, 0);
    c->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(tableSelectedRows(c), (std::set<int>{0}));
    // Painting reads hover and selection too, so it runs once more against the shortened table.
    port.paintAll();
}

TEST_F(ContentFixture, HoverRepaintsOnlyTheRows) {
    XGTableStyle s = testStyle();
    // No paintAll follows: the move itself has to bring the surface up to date. Entry 2 of the row
    // colours is the hover colour, and entry 0 the plain one.
    c->onMouseMove(tableRowPoint(2), 0);
    EXPECT_EQ(c->hoverRow(), 2);
    xgtesting::PixelProbe hovered(port.surface());
    // y 45 lies in row 2 and y 25 in row 1, so the two probes tell the hovered row from its
    // neighbour.
    EXPECT_EQ(hovered.colorAt(50, 45), s.rowBackground[2]);
    EXPECT_EQ(hovered.colorAt(50, 25), s.rowBackground[0]);
    // One move has to repaint two rows: the one left goes back to the plain colour and the one
    // entered takes the hover colour.
    c->onMouseMove(tableRowPoint(1), 0);
    xgtesting::PixelProbe moved(port.surface());
    EXPECT_EQ(moved.colorAt(50, 45), s.rowBackground[0]);
    EXPECT_EQ(moved.colorAt(50, 25), s.rowBackground[2]);
    c->onMouseLeave(XGPoint{}, 0);
    EXPECT_EQ(c->hoverRow(), -1);
    // Disabled: no hover.
    c->setEnabled(false, false);
    c->onMouseMove(tableRowPoint(3), 0);
    EXPECT_EQ(c->hoverRow(), -1);
}

// Records which cells the body asks to be drawn.
struct CellRecorder : XGTableWidgetDrawDelegate {
    std::vector<std::pair<int, int>> cells;
    std::vector<int> rowStates;
    bool drawRow(XGTableContentWidget*, XGDrawContext*, const XGRect&, int, void*, int state, XGColor*) override {
        // Returning false lets the body go on to the cells of the row; the scroll test expects
        // entries in both lists.
        rowStates.push_back(state);
        return false;
    }
    bool drawCell(XGTableContentWidget*, XGDrawContext*, const XGRect&, int row, int column, void*, int,
                  XGTextLabel* label) override {
        cells.emplace_back(row, column);
        lastText = label->getText();
        return true;
    }
    std::string lastText;
};

// ---- table ----

struct Record {
    // One value per column key, so a key given to insertColumn has to stay below 6.
    int values[6];
};

struct ColumnSorter : XGTableWidgetSortDelegate {
    int calls = 0;
    // The key is the last argument of insertColumn and picks the value to compare. The answer is
    // ascending in both directions of sorting; the table does the reversing. Comparing instead of
    // subtracting cannot overflow.
    int32_t compareRows(XGTableContentWidget*, void* a, void* b, uint32_t, int32_t key) override {
        ++calls;
        const int x = static_cast<Record*>(a)->values[key], y = static_cast<Record*>(b)->values[key];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
};

struct TableFixture : ::testing::Test {
    xgtesting::OffscreenPort port{400, 300};
    XGTableStyle style = testStyle();
    XGTableWidget* table = nullptr;
    // First values 3, 1, 2 and second values 1, 2, 0: ascending order by either column differs
    // from the insertion order and from the other. Rows keep pointers to these elements, so the
    // vector must not grow after build.
    std::vector<Record> records{{{3, 1, 0, 0, 0, 0}}, {{1, 2, 0, 0, 0, 0}}, {{2, 0, 0, 0, 0, 0}}};
    std::vector<TableNote> notes;
    ColumnSorter sorter;

    // With null the table starts without sorting. Columns come before rows, and the callback comes
    // last, so building leaves no notes.
    void build(XGTableWidgetSortDelegate* delegate) {
        table = new XGTableWidget(7, XGRect{0, 0, 300, 200}, style, delegate);
        port.rootWidget()->addChild(table, false);
        table->insertColumn(-1, 100, 0, 100, "First", 0, 0);
        table->insertColumn(-1, 100, 0, 101, "Second", 0, 1);
        for (Record& r : records) {
            const int row = table->insertRow(-1, &r, std::to_string(r.values[0]).c_str(), 0, false);
            // The second cell is addressed by the index that insertRow returned, which holds as
            // long as no sort has moved the row in between.
            table->setCellText(row, 1, std::to_string(r.values[1]).c_str());
        }
        table->setCallback(recordTable, &notes);
        port.paintAll();
    }
    std::vector<int> firstColumn() {
        std::vector<int> v;
        // Reads the user data and not the cell text, so it shows where the records themselves have
        // gone.
        for (int i = 0; i < table->content()->rowCount(); ++i)
            v.push_back(static_cast<Record*>(table->rowUserData(i))->values[0]);
        return v;
    }
    // Columns are 100 wide, so column 1 gives x 130; y 10 is within the header's height.
    XGPoint headerPoint(int column) { return XGPoint{column * 100 + 30, 10}; }
    void clickHeader(int column) {
        // In the port's mouse calls 1 is the press, 2 the release and 3 the double click. A header
        // choice takes the press and the release.
        port.mouse(1, 0, headerPoint(column), 0);
        port.mouse(2, 0, headerPoint(column), 0);
    }
    std::vector<int> codes() {
        std::vector<int> v;
        for (const TableNote& n : notes) v.push_back(n.code);
        return v;
    }
};

TEST_F(TableFixture, StructureAndIds) {
    build(nullptr);
    EXPECT_EQ(table->header()->getId(), XGFourCC("!hdr"));
    EXPECT_EQ(table->scrollPanel()->getId(), XGFourCC("!scp"));
    EXPECT_EQ(table->scrollPanel()->content(), table->content());
    ASSERT_EQ(table->header()->columnCount(), 2);
    EXPECT_EQ(table->header()->column(1)->getId(), 101u);
    // The button stops one pixel short of its 100 by 25 area, and the next one starts at 100, so a
    // line stays free between them.
    EXPECT_EQ(table->header()->column(0)->getFrame(), (XGRect{0, 0, 99, 24}));
    EXPECT_EQ(table->header()->column(1)->getFrame().left, 100);
    EXPECT_EQ(table->header()->getFrame().width(), 200);
    EXPECT_EQ(table->content()->getFrame().width(), 200);
    EXPECT_EQ(table->content()->getFrame().height(), 60);
    // Index 3 is one past the last row and answers null.
    EXPECT_EQ(table->rowUserData(3), nullptr);
    EXPECT_EQ(table->rowOfUserData(&records[2]), 2);
    EXPECT_EQ(table->scrollPanel()->verticalScrollBar()->lineStep(), 0);  // everything fits
}

TEST_F(TableFixture, DoubleClickPointInTableCoordinates) {
    build(nullptr);
    // The body starts below a 25 pixel header and inside the one pixel border: 25 + 1 = 26 down
    // and 1 across.
    ASSERT_EQ(table->content()->offsetTo(table), (XGPoint{1, 26}));
    // The double click's first click, as the window gives it.
    port.mouse(1, 0, XGPoint{1 + 10, 26 + 5}, kXGModShift);
    port.mouse(2, 0, XGPoint{1 + 10, 26 + 5}, kXGModShift);
    notes.clear();
    port.mouse(3, 0, XGPoint{1 + 10, 26 + 5}, kXGModShift);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, 103);
    // The body sees the point as 10, 5; the table adds its offset before passing the record on,
    // which gives 11, 31.
    EXPECT_EQ(notes[0].click.x, 11);
    EXPECT_EQ(notes[0].click.y, 31);
    EXPECT_EQ(notes[0].click.row, 0);
    EXPECT_EQ(notes[0].click.modifiers, kXGModShift);

    // Return's 103 gets the same offset (row 1 at content y 20).
    notes.clear();
    // Table y 51 is body y 25, which is row 1. The click also has to bring the keyboard to the
    // body, since the key call names no target.
    port.mouse(1, 0, XGPoint{20, 26 + 25}, 0);
    port.mouse(2, 0, XGPoint{20, 26 + 25}, 0);
    port.key(1, kXGKeyReturn, 0);
    ASSERT_EQ(codes(), (std::vector<int>{100, 103}));
    EXPECT_EQ(notes[1].click.x, 1);
    EXPECT_EQ(notes[1].click.y, 26 + 20);
    EXPECT_EQ(notes[1].click.row, 1);
}

TEST_F(TableFixture, SortToggling) {
    build(&sorter);
    EXPECT_EQ(firstColumn(), (std::vector<int>{3, 1, 2}));  // no column chosen yet
    clickHeader(0);  // the first choice is reported although the header's value stays 0
    EXPECT_EQ(firstColumn(), (std::vector<int>{1, 2, 3}));
    // 101 stands for another column chosen, 102 for a new direction of the same column.
    EXPECT_EQ(codes(), (std::vector<int>{101}));
    notes.clear();
    XGTableHeaderWidget::COLUMN_HEADER* first = table->header()->column(0);
    ASSERT_NE(first->sortArrow(), nullptr);
    EXPECT_TRUE(first->sortArrow()->isVisible(false));

    clickHeader(0);  // the selected column: descending
    EXPECT_EQ(firstColumn(), (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(table->header()->isDescending(0));
    EXPECT_EQ(codes(), (std::vector<int>{102}));
    clickHeader(0);
    EXPECT_EQ(firstColumn(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(table->header()->isDescending(0));

    notes.clear();
    // Leaves column 0 descending, so that the next click can show that the direction is not
    // carried over to column 1.
    clickHeader(0);  // descending again, then another column: ascending by it
    clickHeader(1);
    EXPECT_EQ(table->header()->getValue(), 1);
    EXPECT_FALSE(table->header()->isDescending(1));
    EXPECT_FALSE(first->sortArrow()->isVisible(false));
    EXPECT_TRUE(table->header()->column(1)->sortArrow()->isVisible(false));
    // Second column values 1, 2, 0 belong to rows 3, 1, 2.
    EXPECT_EQ(firstColumn(), (std::vector<int>{2, 3, 1}));
    ASSERT_FALSE(notes.empty());
    // The notes also hold the 102 of the first click, so only the last one is compared.
    EXPECT_EQ(notes.back().code, 101);
    EXPECT_EQ(table->content()->getFrame().height(), 60);
    // A column index past the end answers false.
    EXPECT_FALSE(table->header()->isDescending(5));
}

TEST_F(TableFixture, SortDelegateSetLater) {
    build(nullptr);
    // Chooses column 0 while there is no delegate: the choice is kept, but without sorting no
    // arrow appears.
    table->header()->setValue(0, kXGNotifyValueByProgram, false);
    XGTableHeaderWidget::COLUMN_HEADER* first = table->header()->column(0);
    EXPECT_FALSE(first->sortArrow()->isVisible(false));
    clickHeader(0);
    EXPECT_EQ(firstColumn(), (std::vector<int>{3, 1, 2}));  // no sorting without a delegate
    // Selection travels with its row.
    port.mouse(1, 0, XGPoint{20, 26 + 5}, 0);
    port.mouse(2, 0, XGPoint{20, 26 + 5}, 0);
    // Setting the delegate sorts at once by the column already chosen, with no click. The selected
    // record with value 3 moves from row 0 to row 2, and its selection goes along.
    table->setSortDelegate(&sorter);
    EXPECT_TRUE(first->sortArrow()->isVisible(false));
    EXPECT_FALSE(table->header()->column(1)->sortArrow()->isVisible(false));
    EXPECT_EQ(firstColumn(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tableSelectedRows(table->content()), (std::set<int>{2}));
    table->setSortDelegate(nullptr);
    EXPECT_FALSE(first->sortArrow()->isVisible(false));
}

TEST_F(TableFixture, SelectionModeAndStyle) {
    build(nullptr);
    // Selects row 0, so there is a selection to keep or to lose.
    table->content()->onKeyDown(kXGKeyDown, 0, false);
    notes.clear();
    table->setSelectionMode(1);  // the current mode
    EXPECT_EQ(tableSelectedRows(table->content()).size(), 1u);
    // A real change of mode drops the selection but sends no notification, so an owner must not
    // wait for one.
    table->setSelectionMode(2);
    EXPECT_TRUE(tableSelectedRows(table->content()).empty());
    EXPECT_TRUE(notes.empty());

    // Header height 0 hides the header and moves the body up.
    XGTableStyle s = style;
    s.headerHeight = 0;
    // Only the groups named in the mask are applied; the other members of the style have no effect
    // in this call.
    table->applyStyle(XGTableWidget::kStyleHeaderHeight, s);
    EXPECT_FALSE(table->header()->isVisible(false));
    EXPECT_EQ(table->scrollPanel()->getFrame().top, 0);
    s.headerHeight = 30;
    table->applyStyle(XGTableWidget::kStyleHeaderHeight, s);
    EXPECT_TRUE(table->header()->isVisible(false));
    EXPECT_EQ(table->scrollPanel()->getFrame().top, 30);
    // The column button stays one pixel lower than the header, as at the start: 30 - 1 = 29.
    EXPECT_EQ(table->header()->column(0)->getFrame().height(), 29);

    s.rowHeight = 0;  // taken as 1
    s.gridColor = XGColor{255, 0, 0, 255};
    s.rowBackground[0] = XGColor{0, 0, 255, 255};
    s.scrollBarThickness = 9;
    // Four groups in one call. The row height of 0 becomes 1, so three rows make the body 3 pixels
    // high.
    table->applyStyle(XGTableWidget::kStyleRowHeight | XGTableWidget::kStyleColours | XGTableWidget::kStyleRowColours |
                          XGTableWidget::kStyleScroll,
                      s);
    EXPECT_EQ(table->content()->rowHeight(), 1u);
    EXPECT_EQ(table->content()->getFrame().height(), 3);
    EXPECT_EQ(table->content()->gridColor(), s.gridColor);
    EXPECT_EQ(table->content()->rowColor(0), s.rowBackground[0]);
    EXPECT_EQ(table->scrollPanel()->verticalScrollBar()->getFrame().width(), 9);
}

TEST_F(TableFixture, HeaderFollowsSidewaysScroll) {
    build(nullptr);
    // Six columns of 100 make 600 in a table 300 wide, which gives the horizontal bar something to
    // scroll.
    for (int i = 0; i < 4; ++i) table->insertColumn(-1, 100, 0, 200 + i, "More", 0, 0);
    table->scrollPanel()->horizontalScrollBar()->setValue(250, kXGNotifyValueByUser, true);
    // The header has no border of its own, so it moves to -250 exactly, while the body starts from
    // 1 and ends at -249.
    EXPECT_EQ(table->header()->getFrame().left, -250);
    EXPECT_EQ(table->content()->getPosition().x, 1 - 250);
    // The body, scrolled so that its fourth column is at the left edge,
    // still draws from there on.
    CellRecorder cells;
    XGTableStyle s = style;
    s.drawDelegate = &cells;
    table->applyStyle(XGTableWidget::kStyleColours, s);
    // 301: the body sits one border pixel inside the scroll panel.
    table->scrollPanel()->horizontalScrollBar()->setValue(301, kXGNotifyValueByUser, false);
    table->setCellText(0, 3, "d0");
    // Drop what earlier repaints may have recorded; only the full paint below counts.
    cells.cells.clear();
    cells.rowStates.clear();
    port.paintAll();
    ASSERT_FALSE(cells.cells.empty());
    // Starts above the highest column index, 5, so the first recorded cell replaces it.
    int minColumn = 99;
    for (auto& rc : cells.cells) minColumn = std::min(minColumn, rc.second);
    // The body's left edge is at 1 - 301 = -300, so columns 0 to 2 lie wholly outside and must not
    // be asked for.
    EXPECT_EQ(minColumn, 3);
    std::set<int> rows;
    for (auto& rc : cells.cells) rows.insert(rc.first);
    EXPECT_EQ(rows, (std::set<int>{0, 1, 2}));
    EXPECT_FALSE(cells.rowStates.empty());
}

// An owner's comparison that contradicts itself reorders rows but never
// loses, duplicates or overruns them.
struct ContradictingSorter : XGTableWidgetSortDelegate {
    int n = 0;
    // Answers -1, 0, 1 in turn whatever the rows are, so even the same pair can compare
    // differently the next time.
    int32_t compareRows(XGTableContentWidget*, void*, void*, uint32_t, int32_t) override { return (n++ % 3) - 1; }
};

TEST_F(TableFixture, ContradictingComparisonKeepsEveryRow) {
    build(nullptr);
    // Given its full size at once, because the rows keep pointers to the elements.
    std::vector<Record> many(300);
    for (Record& r : many) table->insertRow(-1, &r, "x", 0, false);
    ContradictingSorter bad;
    table->setSortDelegate(&bad);
    table->header()->setValue(0, kXGNotifyValueByUser, false);
    // Shows that a sort really ran; without it the checks below would pass on an untouched table.
    EXPECT_GT(bad.n, 0);
    std::set<void*> seen;
    for (int i = 0; i < table->content()->rowCount(); ++i) seen.insert(table->rowUserData(i));
    // 300 new rows and the fixture's 3. A lost or doubled row would make the set of distinct
    // pointers smaller, while the row count catches a change in length.
    EXPECT_EQ(seen.size(), 303u);
    EXPECT_EQ(table->content()->rowCount(), 303);
}

TEST(XGTableContentDraw, GridLinesOnlyWithAlpha) {
    for (uint8_t alpha : {uint8_t(0), uint8_t(255)}) {
        xgtesting::OffscreenPort port{200, 100};
        XGTableStyle s = testStyle();
        s.gridColor = XGColor{255, 0, 0, alpha};
        // Black cells under red lines, so a missing line shows as plain black.
        s.rowBackground[0] = XGColor{0, 0, 0, 255};
        auto* c = new XGTableContentWidget(nullptr, s);
        c->insertColumn(-1, 50, 0, false);
        c->insertColumn(-1, 50, 0, false);
        // Empty texts, so that no glyph can cover a probed pixel.
        c->insertRow(-1, nullptr, "", 0, false);
        c->insertRow(-1, nullptr, "", 0, false);
        c->setFrame(XGRect{0, 0, 100, 40}, false);
        port.rootWidget()->addChild(c, false);
        port.paintAll();
        xgtesting::PixelProbe probe(port.surface());
        // Probe values have alpha in the top byte, then red, green and blue: opaque red with the
        // grid, opaque black without it.
        const uint32_t line = alpha ? 0xFFFF0000u : 0xFF000000u;
        // Lines lie inside the cell: row 0 covers y 0 to 19 and column 0 covers x 0 to 49, so
        // their last pixels carry the grid. The third probe, in the middle, stays background
        // either way.
        EXPECT_EQ(probe.at(25, 19), line) << int(alpha);  // bottom of row 0
        EXPECT_EQ(probe.at(49, 10), line) << int(alpha);  // right edge of column 0
        EXPECT_EQ(probe.at(25, 10), 0xFF000000u) << int(alpha);
    }
}

}  // namespace
