/*
 * Lays out a grid of cells and places child widgets in them, with selection, hover and arrow-key
 * movement on top. A new frame goes through layoutCells, which sizes the cells, derives their
 * rectangles and the content size, and then has positionItems move the widgets. Mouse hits are
 * tested against those widget frames, so input depends on a layout having run. Items carry their
 * own selected and hovered flags, while hover_ points at the item under the mouse. The grid owns
 * the items and their widgets and deletes both when it is emptied.
 */
#include "xg/widgets/XGGridView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "xg/window/XGWindowPort.h"

namespace {

// Either bit makes a press in selection mode 2 toggle one item, and an arrow key add to the
// selection, instead of replacing it.
constexpr uint32_t kShiftOrControl = 0x1 | 0x2;

// Clamps a 64-bit intermediate into the int range.
int clampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A cell size from the frame: never negative, whatever the margins.
int fittedCellSize(int frame, uint32_t spacing, int count, int marginA, int marginB) {
    if (count <= 0) count = 1;
    // There is one gap fewer than there are cells. Frame 100, spacing 4, 3 cells and margins 5 and
    // 5 leave 100 - 8 - 10 = 82, and 82 / 3 + 0.5 = 27.83 truncates to 27.
    const double free = double(frame) - double(spacing) * (count - 1) - marginA - marginB;
    const double size = std::trunc(free / count + 0.5);
    if (!(size > 0.0)) return 0;
    return size >= double(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
}

}  // namespace

// The edges only give a size: left 10 and right 210 make a frame 200 wide at 0,0. The bottom
// margin comes before the right one, here and in getMargins. The cells keep default rectangles
// until layoutCells runs.
XGGridView::XGGridView(uint32_t id, int rows, int columns, uint32_t horizontalSpacing, uint32_t verticalSpacing,
                       const XGColor& itemColour, const XGColor& background, int left, int top, int right,
                       int bottom, int leftMargin, int topMargin, int bottomMargin, int rightMargin)
    : XGPanelWidget(id, XGRect{0, 0, right - left, bottom - top}, background, nullptr),
      rows_(rows),
      columns_(columns),
      hSpacing_(horizontalSpacing),
      vSpacing_(verticalSpacing),
      leftMargin_(leftMargin),
      topMargin_(topMargin),
      bottomMargin_(bottomMargin),
      rightMargin_(rightMargin),
      itemColour_(itemColour) {
    setFlags(kXGWidgetFocusable, true, false);
    createCells();
}

XGGridView::~XGGridView() { removeAllItems(false); }

uint32_t XGGridView::typeCode() { return XGFourCC("grid"); }

void XGGridView::getMargins(int* left, int* top, int* bottom, int* right) const {
    if (left) *left = leftMargin_;
    if (top) *top = topMargin_;
    if (bottom) *bottom = bottomMargin_;
    if (right) *right = rightMargin_;
}

// ---- cells ----

void XGGridView::createCells() {
    // A nonzero cellCountSetting_ wins over rows times columns. The product is taken in 64 bits
    // because two ints can overflow, and a negative count is taken as 0.
    if (cellCountSetting_ == 0) {
        const int64_t n = int64_t(std::max(rows_, 0)) * std::max(columns_, 0);
        // A layout asking for absurd counts gets a bounded grid, not an exhausted heap.
        cellCountSetting_ = static_cast<int>(std::min<int64_t>(n, 1 << 16));
    }
    for (int i = 0; i < cellCountSetting_; ++i) cells_.append(GRIDCELL{i, XGRect{}, 1, 1});
}

XGGridView::GRIDCELL* XGGridView::cellAt(int index) {
    if (index < 0 || index >= cellCount()) return nullptr;
    return &cells_.at(static_cast<uint32_t>(index));
}

XGRect XGGridView::cellRect(int index) const {
    if (index < 0 || index >= cellCount()) return XGRect{};
    return cells_.at(static_cast<uint32_t>(index)).rect;
}

void XGGridView::computeCellSize() {
    // In flowing and no-wrap layouts the cell size is an input, and fitting it to the frame would
    // overwrite it.
    if (flowing_ || noWrap_) return;
    const XGRect f = getFrame();
    cellWidth_ = fittedCellSize(f.width(), hSpacing_, columns_, leftMargin_, rightMargin_);
    cellHeight_ = fittedCellSize(f.height(), vSpacing_, rows_, topMargin_, bottomMargin_);
}

void XGGridView::layoutCells(bool redraw) {
    const XGRect f = getFrame();
    // An empty frame keeps the previous rectangles, item positions and content size.
    if (f.isEmpty()) return;
    computeCellSize();
    const int count = cellCount();
    if (flowing_) {
        // Each column takes a cell and one spacing. A frame 320 wide with margins 10 and 10 has
        // room 300; cells of 70 with spacing 5 step by 75, which gives 4 columns.
        const int64_t room = int64_t(f.right) - rightMargin_ - leftMargin_ - f.left;
        const int64_t step = int64_t(std::max(cellWidth_, 0)) + hSpacing_;
        // Narrower than one cell (or no step at all): still one column.
        const int64_t columns = (room > 0 && step > 0) ? room / step : 0;
        columns_ = static_cast<int>(std::clamp<int64_t>(columns, 1, INT32_MAX));
        // Rounds up so that a part-filled last row counts: 10 cells in 4 columns give (10 + 3) / 4
        // = 3 rows.
        rows_ = (count + columns_ - 1) / columns_;
    }
    // A fixed grid may carry zero or fewer columns, and the loop divides by this number.
    const int columns = std::max(columns_, 1);
    const int64_t width = f.width();
    const int64_t stepX = int64_t(cellWidth_) + hSpacing_;
    const int64_t stepY = int64_t(cellHeight_) + vSpacing_;
    for (int i = 0; i < count; ++i) {
        GRIDCELL& cell = cells_.at(static_cast<uint32_t>(i));
        const int64_t r = i / columns, c = i % columns;
        int64_t x = c * stepX + leftMargin_;
        if (!noWrap_) x %= width;
        const int64_t y = r * stepY + topMargin_;
        const int64_t right = x + int64_t(cell.columnSpan) * (cellWidth_ + ((cell.columnSpan - 1) * int64_t(hSpacing_)) / 2);
        const int64_t bottom = y + int64_t(cell.rowSpan) * (cellHeight_ + ((cell.rowSpan - 1) * int64_t(vSpacing_)) / 2);
        cell.rect = normalizeRect(clampToInt(x), clampToInt(y), clampToInt(right), clampToInt(bottom));
    }
    // In a fixed grid the content is the frame itself. The count test also keeps count - 1 below
    // from pointing before the first cell.
    if ((!flowing_ && !noWrap_) || count == 0) {
        contentWidth_ = f.width();
        contentHeight_ = f.height();
    } else {
        contentHeight_ = clampToInt(int64_t(cells_.at(static_cast<uint32_t>(count - 1)).rect.bottom) + bottomMargin_);
        contentWidth_ = noWrap_ ? clampToInt(stepX * columns + rightMargin_ + leftMargin_) : f.width();
    }
    // Items read the cell rectangles, so they move after the loop has set them. They move without
    // a redraw, and one invalidate covers the whole layout.
    positionItems();
    if (redraw) invalidate();
}

// A width or height of 0 takes the cell's own. An alignment outside 1 to 8 centres the item in its
// cell, and dx and dy shift the result whatever the alignment.
XGRect XGGridView::itemRect(int cell, int alignment, int w, int h, int dx, int dy) const {
    const XGRect c = cellRect(cell);
    if (w == 0) w = c.width();
    if (h == 0) h = c.height();
    const int hs = static_cast<int>(hSpacing_ / 2), vs = static_cast<int>(vSpacing_ / 2);
    // Centres the item on the middle of the gap beside the cell. With c.left 100, w 20 and spacing
    // 8, x is 100 - 10 - 4 = 86, so the item spans 86 to 106 around 96.
    const int leftGap = c.left - w / 2 - hs, topGap = c.top - h / 2 - vs;
    const int below = c.top + h / 2 + vs, rightCorner = c.left + hs + w / 2;
    int x = 0, y = 0;
    switch (alignment) {
        case 1: x = leftGap; y = c.top; break;
        case 2: x = c.left; y = topGap; break;
        case 3: x = c.right + hs - w / 2; y = c.top; break;
        case 4: x = c.left; y = below; break;
        case 5: x = leftGap; y = topGap; break;
        case 6: x = rightCorner; y = topGap; break;
        case 7: x = leftGap; y = below; break;
        case 8: x = rightCorner; y = below; break;
        default:
            x = c.left + (c.width() - w) / 2;
            y = c.top + (c.height() - h) / 2;
            break;
    }
    x += dx;
    y += dy;
    return XGRect{x, y, x + w, y + h};
}

void XGGridView::positionItems() {
    for (uint32_t i = 0; i < items_.count(); ++i) {
        GRIDITEM* item = items_.at(i);
        if (!item->widget) continue;
        item->widget->setFrame(
            itemRect(item->cell, item->alignment, item->width, item->height, item->xOffset, item->yOffset), false);
    }
}

void XGGridView::setFrame(const XGRect& frame, bool redraw) {
    // The panel must store the frame first, because layoutCells reads it back through getFrame.
    // The redraw is left to the layout so that it is asked for once.
    XGPanelWidget::setFrame(frame, false);
    layoutCells(redraw);
}

// ---- items ----

XGGridView::GRIDITEM* XGGridView::addItem(XGWidget* widget, int cell, int alignment, int width, int height,
                                         int xOffset, int yOffset, void* userData, bool redraw) {
    // The grid takes over the widget along with the item; removeAllItems deletes them. Nothing
    // here works out the widget's frame from its cell: that waits for the next layoutCells.
    auto* item = new GRIDITEM;
    // A negative cell means the next one by count, read before the append: the first item gets 0,
    // the second 1.
    item->cell = cell < 0 ? itemCount() : cell;
    item->widget = widget;
    item->alignment = alignment;
    item->width = width;
    item->height = height;
    item->xOffset = xOffset;
    item->yOffset = yOffset;
    item->userData = userData;
    // The cast gives null for a null widget and for other widget types, which are not told about
    // their item.
    if (auto* itemWidget = dynamic_cast<XGGridViewItemWidget*>(widget)) itemWidget->setGridItem(item);
    items_.append(item);
    if (widget) addChild(widget, redraw);
    return item;
}

void XGGridView::clearItems(bool redraw) { removeAllItems(redraw); }

void XGGridView::removeAllItems(bool redraw) {
    // hover_ points at one of the items deleted below, so it is dropped first.
    hover_ = nullptr;
    for (uint32_t i = 0; i < items_.count(); ++i) {
        GRIDITEM* item = items_.at(i);
        if (item->widget) {
            // The widget leaves the child list before it is deleted, or the panel would be left
            // with a dead pointer.
            removeChild(item->widget, false);
            delete item->widget;
        }
        delete item;
    }
    items_.removeAll();
    if (redraw) invalidate();
}

XGGridView::GRIDITEM* XGGridView::itemAt(int index) const {
    if (index < 0 || index >= itemCount()) return nullptr;
    return items_.at(static_cast<uint32_t>(index));
}

int XGGridView::indexOfItem(const GRIDITEM* item) const {
    for (uint32_t i = 0; i < items_.count(); ++i)
        if (items_.at(i) == item) return static_cast<int>(i);
    return -1;
}

// Where frames overlap the item added first wins. Items without a widget can't be hit.
XGGridView::GRIDITEM* XGGridView::itemAtPoint(const XGPoint& p) const {
    for (uint32_t i = 0; i < items_.count(); ++i) {
        GRIDITEM* item = items_.at(i);
        if (item->widget && item->widget->getFrame().contains(p)) return item;
    }
    return nullptr;
}

// direction 0 left, 1 right, 2 above, 3 below.
XGGridView::GRIDITEM* XGGridView::probe(GRIDITEM* item, int direction) {
    const int index = indexOfItem(item);
    if (index < 0) return nullptr;
    const XGRect c = cellRect(index);
    int columnSpan = 1, rowSpan = 1;
    // Spans divide the size back into single cells, so a wide cell doesn't make the walk jump over
    // narrow neighbours: 200 wide with span 2 steps by 100.
    if (GRIDCELL* cell = cellAt(index)) {
        columnSpan = std::max(cell->columnSpan, 1);
        rowSpan = std::max(cell->rowSpan, 1);
    }
    // A zero-sized cell still advances, so the walk always ends.
    const int64_t uW = std::max<int64_t>(uint32_t(c.width()) / uint32_t(columnSpan), 1);
    const int64_t uH = std::max<int64_t>(uint32_t(c.height()) / uint32_t(rowSpan), 1);
    const XGRect bounds = getLocalBounds();
    int64_t x = 0, y = 0, dx = 0, dy = 0;
    switch (direction) {
        // Starts half a unit outside the cell's edge. For a cell from x 200 to 300 with span 1,
        // the leftward probes fall at 150 and 50, and -50 ends the walk.
        case 0: y = c.top + uH / 2; x = c.left - uW / 2; dx = -uW; break;
        case 1: y = c.top + uH / 2; x = c.right + uW / 2; dx = uW; break;
        case 2: x = c.left + uW / 2; y = c.top - uH / 2; dy = -uH; break;
        default: x = c.left + uW / 2; y = c.bottom + uH / 2; dy = uH; break;
    }
    // Empty spots, the starting item and items that may not be selected are stepped over, not
    // treated as the end.
    while (x >= 0 && y >= 0 && x < bounds.width() && y < bounds.height()) {
        GRIDITEM* found = itemAtPoint(XGPoint{static_cast<int>(x), static_cast<int>(y)});
        if (found && found != item && mayBeSelected(found)) return found;
        x += dx;
        y += dy;
    }
    return nullptr;
}

XGGridView::GRIDITEM* XGGridView::itemLeftOf(GRIDITEM* item) { return probe(item, 0); }
XGGridView::GRIDITEM* XGGridView::itemRightOf(GRIDITEM* item) { return probe(item, 1); }
XGGridView::GRIDITEM* XGGridView::itemAbove(GRIDITEM* item) { return probe(item, 2); }
XGGridView::GRIDITEM* XGGridView::itemBelow(GRIDITEM* item) { return probe(item, 3); }

// ---- selection ----

int XGGridView::getSelectedItems(GRIDITEM** out, int maximum) const {
    int n = 0;
    for (uint32_t i = 0; i < items_.count() && n < maximum; ++i)
        if (items_.at(i)->selected) out[n++] = items_.at(i);
    return n;
}

// Null means none or more than one, so the arrow keys get a starting point only when it is
// unambiguous.
XGGridView::GRIDITEM* XGGridView::singleSelectedItem() const {
    GRIDITEM* found = nullptr;
    for (uint32_t i = 0; i < items_.count(); ++i) {
        if (!items_.at(i)->selected) continue;
        if (found) return nullptr;
        found = items_.at(i);
    }
    return found;
}

XGGridView::GRIDITEM* XGGridView::firstSelectableItem() const {
    for (uint32_t i = 0; i < items_.count(); ++i)
        if (mayBeSelected(items_.at(i))) return items_.at(i);
    return nullptr;
}

XGGridView::GRIDITEM* XGGridView::lastSelectableItem() const {
    // Reads i - 1 because an unsigned index can't drop below 0 to end the loop.
    for (uint32_t i = items_.count(); i > 0; --i)
        if (mayBeSelected(items_.at(i - 1))) return items_.at(i - 1);
    return nullptr;
}

void XGGridView::redrawItem(GRIDITEM* item) {
    if (item && item->widget) item->widget->invalidate();
}

// Sends no notification, so a caller that replaces the selection can report it once.
void XGGridView::clearSelection() {
    for (uint32_t i = 0; i < items_.count(); ++i) {
        GRIDITEM* item = items_.at(i);
        if (!item->selected) continue;
        item->selected = false;
        redrawItem(item);
    }
}

// Goes by the item's own selectable flag, while mouse and keys ask mayBeSelected. In mode 1 the
// others are cleared before the flag is set, since clearing afterwards would drop the new
// selection too.
void XGGridView::setItemSelected(bool selected, GRIDITEM* item, bool notifyChange) {
    if (!item || !item->selectable) return;
    if (item->selected == selected) return;
    if (selectionMode_ == 1) clearSelection();
    item->selected = selected;
    redrawItem(item);
    if (notifyChange) notify(kXGNotifyGridSelection, nullptr);
}

void XGGridView::setSelectionMode(int mode) {
    if (mode == selectionMode_) return;
    selectionMode_ = mode;
    clearSelection();
}

// ---- input ----

void XGGridView::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    if (button != 0) return;
    // Focus comes before the hit test, so a press on an empty spot takes it too.
    setFocus(true, true);
    GRIDITEM* item = itemAtPoint(p);
    if (!item || selectionMode_ == 0 || !mayBeSelected(item)) return;
    if ((modifiers & kShiftOrControl) && selectionMode_ == 2) {
        // All-selectable items may lack their own flag: set it directly.
        item->selected = !item->selected;
        redrawItem(item);
        notify(kXGNotifyGridSelection, nullptr);
        return;
    }
    // A press on an item that is already selected leaves a multiple selection whole. With a
    // modifier that did not toggle above, the press does nothing.
    if (item->selected || modifiers) return;
    clearSelection();
    item->selected = true;
    redrawItem(item);
    notify(kXGNotifyGridSelection, nullptr);
}

void XGGridView::onKeyDown(int key, uint32_t modifiers, bool) {
    if (selectionMode_ == 0) return;
    if (key != kXGKeyUp && key != kXGKeyDown && key != kXGKeyLeft && key != kXGKeyRight) return;
    GRIDITEM* found = nullptr;
    // The neighbour is looked up before anything is cleared, because the search starts from the
    // selected flags.
    if (GRIDITEM* single = singleSelectedItem()) {
        switch (key) {
            case kXGKeyUp: found = itemAbove(single); break;
            case kXGKeyDown: found = itemBelow(single); break;
            case kXGKeyLeft: found = itemLeftOf(single); break;
            default: found = itemRightOf(single); break;
        }
    } else {
        found = firstSelectableItem();
    }
    // With A and B selected in mode 2, a plain arrow clears both and then selects the first
    // selectable item, even if that is A.
    if (selectionMode_ == 2 && !(modifiers & kShiftOrControl)) clearSelection();
    if (!found || found->selected) return;
    // Mode 1 clears this late so that an arrow at the edge, where nothing is found, keeps the
    // current item.
    if (selectionMode_ == 1) clearSelection();
    found->selected = true;
    redrawItem(found);
    notify(kXGNotifyGridSelection, nullptr);
}

// Acts only when the item under the mouse changes. The old item is switched off and reported
// before the new one, both with the same code; the item's hovered flag tells the two apart.
void XGGridView::onMouseMove(const XGPoint& p, uint32_t) {
    GRIDITEM* item = itemAtPoint(p);
    if (item == hover_) return;
    if (GRIDITEM* old = hover_) {
        hover_ = nullptr;
        if (old->hovered) {
            old->hovered = false;
            redrawItem(old);
        }
        notify(kXGNotifyGridHover, old);
    }
    if (item && item->selectable) {
        hover_ = item;
        if (!item->hovered) {
            item->hovered = true;
            redrawItem(item);
        }
        notify(kXGNotifyGridHover, item);
    }
}

// A hover left from before is dropped on entry, and the next move sets a new one.
void XGGridView::onMouseEnter(const XGPoint& p, uint32_t modifiers) { onMouseLeave(p, modifiers); }

void XGGridView::onMouseLeave(const XGPoint&, uint32_t) {
    GRIDITEM* old = hover_;
    if (!old) return;
    hover_ = nullptr;
    old->hovered = false;
    redrawItem(old);
    notify(kXGNotifyGridHover, old);
}
