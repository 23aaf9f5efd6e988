/*
 * Shows catalog models as a flowing grid of 140 by 100 tiles, with arrow keys that move the
 * selection past disabled ones. Each added tile gets its own cell, its GRIDITEM carries the model
 * pointer, and the tile widget reads the selection from that item whenever it draws. After a
 * resize the grid takes the height of its content and then tells the enclosing scroll panel, if
 * there is one.
 */
#include "editor/widgets/KaModelGrid.h"

#include "KaWidgetDefaults.h"

#include <algorithm>

#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {
constexpr int kTileWidth = 140, kTileHeight = 100;
const XGColor kClear{0, 0, 0, 0};
const XGColor kSelectedTile{75, 77, 79, 255};
}  // namespace

KaModelGrid::KaModelGrid(uint32_t id)
    : XGGridView(id, 0, 0, 1, 10, kClear, kClear, 0, 0, 1, 1, 5, 5, 5, 5) {
    setFlowing(true);
    setCellSize(kTileWidth, kTileHeight);
    setSelectionMode(1);
    setAllSelectable(false);
}

KaModelGrid::~KaModelGrid() = default;

uint32_t KaModelGrid::typeCode() { return XGFourCC("grid"); }

void KaModelGrid::clear() {
    removeAllItems(false);
    removeAllCells();
    setCellCountSetting(0);
    setRowsColumns(0, 0);
}

KaModelGrid::GRIDITEM* KaModelGrid::addItem(uint32_t tileId, const char* name, XGImage* image,
                                            KaModelCatalog::ModelObj* model, bool enabled, bool selected) {
    // The new tile's cell index is the present item count, so tiles fill the cells in the order
    // they are added: the fourth goes to cell 3.
    const int cell = itemCount();
    // One cell per tile: the cells are made again with the count.
    removeAllCells();
    setCellCountSetting(cell + 1);
    createCells();
    auto* tile = new KaModelGridItemWidget(tileId, name, image);
    GRIDITEM* item = XGGridView::addItem(tile, cell, 0, 0, 0, 0, 0, model, false);
    if (item->selectable != enabled) {
        item->selectable = enabled;
        tile->setEnabled(enabled, false);
    }
    // A disabled tile is not selected here, even if the caller asks for it.
    if (enabled && selected) setItemSelected(true, item, false);
    layoutCells(false);
    return item;
}

KaModelCatalog::ModelObj* KaModelGrid::modelAt(int index) const {
    GRIDITEM* item = itemAt(index);
    // The cast relies on userData being the ModelObj pointer that addItem passed in.
    return item ? static_cast<KaModelCatalog::ModelObj*>(item->userData) : nullptr;
}

bool KaModelGrid::isItemEnabled(int index) const {
    GRIDITEM* item = itemAt(index);
    return item && item->selectable;
}

void KaModelGrid::setItemEnabled(int index, bool enabled) {
    GRIDITEM* item = itemAt(index);
    if (!item || item->selectable == enabled) return;
    // The selection is dropped while the item is still selectable, so a disabled tile does not
    // stay selected.
    if (!enabled && item->selected) setItemSelected(false, item, false);
    item->selectable = enabled;
    if (item->widget) item->widget->setEnabled(enabled, true);
}

void KaModelGrid::setFrame(const XGRect& frame, bool redraw) {
    XGGridView::setFrame(frame, false);
    // The first call sets the width, on which the number of columns and so contentHeight can
    // depend; the second gives the grid that height in place of the one asked for.
    XGGridView::setFrame(XGRect{frame.left, frame.top, frame.right, frame.top + contentHeight()}, false);
    XGWidget* parent = getParent();
    if (auto* scroller = dynamic_cast<XGScrollablePanelWidget*>(parent)) {
        // The grid is the scroll panel's content: only the bars follow.
        scroller->layoutScrollBars(redraw);
        if (redraw) scroller->invalidate();
        return;
    }
    auto* outer = parent ? dynamic_cast<XGScrollablePanelWidget*>(parent->getParent()) : nullptr;
    if (outer && outer->content() == parent) {
        const XGRect f = getFrame();
        // The grid sits in a panel that is itself the scroller's content, so the size passed on
        // must cover the grid's offset too: left 10 and width 200 give 210, not 200. Each side is
        // at least 1, even for an empty grid.
        outer->setContentSize(XGSize{std::max(f.right, 1), std::max(f.bottom, 1)}, redraw);
    } else if (redraw) {
        invalidate();
    }
}

void KaModelGrid::drawOverlay(XGDrawContext* dc) { XGPanelWidget::drawOverlay(dc); }

void KaModelGrid::onKeyDown(int key, uint32_t modifiers, bool) {
    if (key == kXGKeyUp && (modifiers & 0x1)) return;
    if (selectionMode() == 0) return;
    if (key != kXGKeyUp && key != kXGKeyDown && key != kXGKeyLeft && key != kXGKeyRight) return;
    const int n = itemCount();
    if (n == 0) return;
    auto firstEnabled = [&]() -> GRIDITEM* {
        for (int i = 0; i < n; ++i)
            if (itemAt(i)->selectable) return itemAt(i);
        return nullptr;
    };
    auto lastEnabled = [&]() -> GRIDITEM* {
        for (int i = n - 1; i >= 0; --i)
            if (itemAt(i)->selectable) return itemAt(i);
        return nullptr;
    };
    GRIDITEM* single = singleSelectedItem();
    GRIDITEM* target = nullptr;
    // With no single selected item, whichever arrow is pressed goes to the first enabled tile.
    if (!single) {
        target = firstEnabled();
    } else {
        const int perRow = std::max(columns(), 1);
        const int step = key == kXGKeyRight ? 1 : key == kXGKeyLeft ? -1 : key == kXGKeyDown ? perRow : -perRow;
        int i = indexOfItem(single);
        // triedLast lets Down stop at the last cell one time, after which it wraps, so the loop
        // ends even if that cell is disabled. With 10 tiles in rows of 4, Down from 7 gives 11 and
        // is turned into 9; if 9 is disabled, the next step is 13 and wraps to the first enabled
        // tile.
        bool triedLast = i == n - 1;
        while (!target) {
            int next = i + step;
            if (next >= n) {
                // Down past the end lands on the last cell once.
                if (key == kXGKeyDown && !triedLast) {
                    next = n - 1;
                } else {
                    target = firstEnabled();
                    break;
                }
            }
            // Left or Up past the start wraps to the last enabled tile, which is null when all are
            // disabled.
            if (next < 0) {
                target = lastEnabled();
                break;
            }
            i = next;
            if (i == n - 1) triedLast = true;
            if (itemAt(i)->selectable) target = itemAt(i);
        }
    }
    if (target && !target->selected) setItemSelected(true, target, true);
}

// ---- tiles ----

KaModelGridItemWidget::KaModelGridItemWidget(uint32_t id, const char* name, XGImage* image)
    : XGGridViewItemWidget(id, XGRect{0, 0, kTileWidth, kTileHeight}, kClear, nullptr) {
    setCornerRadius(5, false);
    setDisabledColor(kClear, false);

    auto* icon = new XGImageWidget(XGFourCC("icon"), XGRect{0, 0, kTileWidth * 65 / 100, kTileHeight * 65 / 100},
                                   image, 1.0f, XGImageWidget::kScaleFit);
    icon->setRelativeWidth(65, false);
    icon->setRelativeHeight(65, false);
    icon->setRelativeX(50, 1, false);
    icon->setRelativeY(50, 1, false);
    icon->setAnchor(0, 6, false);
    // The children ignore the mouse so that presses reach the tile.
    icon->setFlags(kXGWidgetIgnoresMouse, true, false);
    addChild(icon, false);

    auto* text = new XGTextWidget(XGFourCC("text"), XGRect{0, 0, kTileWidth, kTileHeight * 35 / 100}, name,
                                  XGFont("Roboto", 0, 0), 13, XGColor{208, 208, 208, 255}, kClear, nullptr);
    text->label().setDisabledOpacity(0.4f, false);
    text->label().setAlignment(0xA1, false);
    text->setRelativeHeight(35, false);
    text->setAnchor(2, 2, false);
    text->setAnchor(3, 0, false);
    text->setAnchor(1, 0, false);
    text->setFlags(kXGWidgetIgnoresMouse, true, false);
    addChild(text, false);
    applyLayout(false);
}

KaModelGridItemWidget::~KaModelGridItemWidget() = default;

void KaModelGridItemWidget::draw(XGDrawContext* dc) {
    XGGridView::GRIDITEM* item = gridItem();
    setBackgroundColor(item && item->selected ? kSelectedTile : kClear, false);
    XGGridViewItemWidget::draw(dc);
    auto* grid = dynamic_cast<KaModelGrid*>(getParent());
    if (!grid || !item || !grid->isRootFocus()) return;
    // With no single selection the ring goes on tile 0, so keyboard focus still shows.
    XGGridView::GRIDITEM* single = grid->singleSelectedItem();
    // The ring inside the tile, in whole pixels.
    if (single ? single == item : grid->indexOfItem(item) == 0)
        for (int i = 1; i <= kawidgets::kFocusRingWidth; ++i)
            dc->frameRect(XGRect{i, i, getFrame().width() - i, getFrame().height() - i}, kawidgets::kAccent, 1.0f);
}
