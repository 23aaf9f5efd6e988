#pragma once

#include <cstdint>

#include "controlpanel/GridLayout.h"

// The control grid as a window class of the window layer, "JxControlGrid": a
// header band, one child control per cell by its column's class, grid lines,
// and scrolling by the scroll messages. The creation record (a GridRecord)
// is the window's creation parameter; the grid keeps its own copy.
namespace controlpanel {

inline constexpr char kGridClass[] = "JxControlGrid";
enum : uint32_t { kGridCellWindow = 2025, kGridRowCount = 2026, kGridColumnCount = 2027, kGridSetHeader = 2028 };
// Grid window style: no header band.
inline constexpr uint32_t kGridNoHeaderStyle = 0x80000;

bool registerGridClass();
bool unregisterGridClass();

// A grid's scroll state (tests); false for another window.
struct GridScrollState {
    GridScroll vertical, horizontal;
    int verticalPosition = 0, horizontalPosition = 0;
    int headerHeight = 0;
};
bool gridScrollOf(void* window, GridScrollState* out);
// The up-down window beside a spin edit cell; null for other cells.
void* gridSpinWindow(void* window, int column, int row);

}  // namespace controlpanel
