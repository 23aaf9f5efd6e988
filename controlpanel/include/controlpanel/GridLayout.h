#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The control grid's geometry: scroll ranges, the fitted height, each cell's
// rectangle by its column's class, and cell control ids shared by all grids.
namespace controlpanel {

struct GridColumn {
    std::string header;     // at most 256 characters
    std::string className;  // "Edit", "Static", "ComboBox", "msctls_trackbar32", "Button", "JXMETER", ...
    int width = 0;
    uint32_t textColour = 0;
    uint32_t style = 0;
    int spinMinimum = 0, spinMaximum = 0;
};

struct GridRecord {
    int rows = 0;
    int rowHeight = 0;
    std::vector<GridColumn> columns;
    uint32_t windowStyle = 0;   // the grid window's own style bits
};

struct GridRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const GridRect&) const = default;
};

struct GridScroll {
    bool enabled = false;
    int minimum = 0, maximum = 0, page = 0;
};

struct GridCell {
    int row = 0, column = 0;
    int32_t id = 0;
    GridRect rect;
    bool spin = false;        // an up-down at the cell's right end, buddied to the edit
    GridRect spinRect;
};

struct GridLayout {
    GridScroll vertical, horizontal;
    int windowHeight = 0;     // the fitted height when rows were cut, else the given one
    std::vector<GridCell> cells;  // row by row
};

inline constexpr uint32_t kGridEditSpinStyle = 0x80000;
inline constexpr int32_t kFirstGridCellId = 10000;

// dialogUnitWidth: pixels of 12 horizontal dialog units (the check-box width).
GridLayout layoutGrid(const GridRecord& record, int clientWidth, int clientHeight, int nonClientHeight,
                      int checkBoxWidth);
// The next cell id; shared by every grid of the process.
int32_t nextGridCellId();
void resetGridCellIdsForTesting();
// Message 2025: (column << 16) + row to a cell index, -1 when out of range.
int gridCellIndex(const GridRecord& record, uint32_t packed);

}  // namespace controlpanel
