/*
 * Works out where a grid's cells go before any window exists. From the record and the client size
 * it derives the two scroll ranges, the window height and one rectangle per cell, row by row. The
 * rectangles are for an unscrolled grid without its header, and the grid window shifts them later.
 * The cell order must match gridCellIndex, which turns a packed position into an index.
 */
#include "controlpanel/GridLayout.h"

#include "ControlPanelSupport.h"

#include <strings.h>

namespace controlpanel {

namespace {
// Counts on across all grids of the process, so cells of different grids don't share an id.
int32_t gNextCellId = kFirstGridCellId;

}  // namespace

int32_t nextGridCellId() { return gNextCellId++; }
void resetGridCellIdsForTesting() { gNextCellId = kFirstGridCellId; }

GridLayout layoutGrid(const GridRecord& record, int clientWidth, int clientHeight, int nonClientHeight,
                      int checkBoxWidth) {
    GridLayout out;
    out.windowHeight = clientHeight + nonClientHeight;
    // A row height of 0 would fit no row and divide by zero.
    const int fitting = record.rowHeight > 0 ? clientHeight / record.rowHeight : 0;
    if (record.rowHeight > 0 && fitting < record.rows) {
        out.vertical = {true, 0, record.rows - fitting, 1};
        // Shrinks the window to whole rows plus one pixel for the closing grid line. With 10 rows
        // of 20 in a height of 110, 5 rows fit, the scroll maximum is 5 and the height is 101 plus
        // the non-client part.
        out.windowHeight = fitting * record.rowHeight + nonClientHeight + 1;
    }
    int64_t total = 0;
    for (const GridColumn& c : record.columns) total += c.width;
    // The range is what sticks out on the right: columns of 500 in a width of 300 scroll from 0 to
    // 200.
    if (total > clientWidth) out.horizontal = {true, 0, static_cast<int>(total - clientWidth), 20};

    for (int r = 0; r < record.rows; ++r) {
        int x = 0;
        for (size_t c = 0; c < record.columns.size(); ++c) {
            const GridColumn& col = record.columns[c];
            GridCell cell;
            cell.row = r;
            cell.column = static_cast<int>(c);
            GridRect rc{x, r * record.rowHeight, x + col.width, (r + 1) * record.rowHeight};
            if (isClass(col.className, "Edit")) {
                rc = {rc.left + 2, rc.top + 3, rc.right - 2, rc.bottom - 3};
                if (col.style & kGridEditSpinStyle) {
                    cell.spin = true;
                    // The spin control takes a strip as wide as the row is high off the edit's
                    // right end. For a column from 0 to 80 and a row height of 20, the edit covers
                    // 2 to 58 and the spin 58 to 78.
                    rc.right -= record.rowHeight;
                    cell.spinRect = {rc.right, rc.top, rc.right + record.rowHeight, rc.bottom};
                }
            } else if (isClass(col.className, "Static")) {
                rc = {rc.left + 1, rc.top + 3, rc.right - 1, rc.bottom - 3};
            } else if (isClass(col.className, "ComboBox")) {
                // The height of a combo box includes its dropped list, so the cell reaches far
                // below its own row.
                rc.bottom += 400;
            } else if (isClass(col.className, "msctls_trackbar32")) {
                rc = {rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
            } else if (isClass(col.className, "Button") && (col.style & 3)) {
                const int centre = (rc.left + rc.right) / 2;
                // The right edge is the left edge plus the full width, so an odd width loses no
                // pixel: 13 around centre 50 gives 44 to 57.
                rc = {centre - checkBoxWidth / 2, rc.top + 1, centre - checkBoxWidth / 2 + checkBoxWidth, rc.bottom - 1};
            } else if (isClass(col.className, "JXMETER")) {
                rc = {rc.left + 1, rc.top + 2, rc.right - 1, rc.bottom};
            }
            cell.rect = rc;
            cell.id = nextGridCellId();
            out.cells.push_back(cell);
            x += col.width;
        }
    }
    return out;
}

// The column is in the high word and the row in the low word. With 5 columns, 0x00020003 is row 3,
// column 2, index 3 * 5 + 2 = 17. Positions outside the grid give -1.
int gridCellIndex(const GridRecord& record, uint32_t packed) {
    const int column = static_cast<int>(packed >> 16), row = static_cast<int>(packed & 0xFFFF);
    const int columns = static_cast<int>(record.columns.size());
    if (row >= record.rows || column >= columns) return -1;
    return row * columns + column;
}

}  // namespace controlpanel
