#pragma once

// A grid of equal cells holding real child widgets, with selection, hover
// tracking and arrow-key navigation. Either a fixed number of rows and
// columns whose cell size follows the frame, or a flowing layout with a
// fixed cell size whose column count follows the frame's width while the
// content height grows with the cell count. The grid draws only its panel
// background; item widgets draw their own selected and hovered looks.

#include <cstdint>

#include "xg/core/XGArray.h"
#include "xg/widgets/XGPanelWidget.h"

class XGGridView;

enum : int {
    kXGNotifyGridSelection = 101,
    kXGNotifyGridHover = 102,
};

class XGGridView : public XGPanelWidget {
public:
    struct GRIDCELL {
        int32_t index = 0;
        XGRect rect;
        int32_t rowSpan = 1;
        int32_t columnSpan = 1;
    };

    struct GRIDITEM {
        int32_t cell = 0;
        XGWidget* widget = nullptr;
        int32_t alignment = 0;
        int32_t width = 0, height = 0;
        int32_t xOffset = 0, yOffset = 0;
        void* userData = nullptr;
        bool selected = false;
        bool hovered = false;
        bool selectable = true;
    };

    XGGridView(uint32_t id, int rows, int columns, uint32_t horizontalSpacing, uint32_t verticalSpacing,
               const XGColor& itemColour, const XGColor& background, int left, int top, int right, int bottom,
               int leftMargin, int topMargin, int bottomMargin, int rightMargin);
    ~XGGridView() override;

    uint32_t typeCode() override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;

    virtual GRIDITEM* addItem(XGWidget* widget, int cell, int alignment, int width, int height, int xOffset,
                              int yOffset, void* userData, bool redraw);
    virtual void clearItems(bool redraw);
    virtual void removeAllItems(bool redraw);
    virtual GRIDITEM* itemLeftOf(GRIDITEM* item);
    virtual GRIDITEM* itemRightOf(GRIDITEM* item);
    virtual GRIDITEM* itemAbove(GRIDITEM* item);
    virtual GRIDITEM* itemBelow(GRIDITEM* item);
    virtual void layoutCells(bool redraw);

    // ---- cells ----
    // Cell count 0 becomes rows x columns; appends one cell per index.
    void createCells();
    // Empties the cell list (the owner re-creates it after changing the style).
    void removeAllCells() { cells_.removeAll(); }
    int cellCount() const { return static_cast<int>(cells_.count()); }
    GRIDCELL* cellAt(int index);
    XGRect cellRect(int index) const;
    XGRect cellBounds() const { return XGRect{0, 0, cellWidth_, cellHeight_}; }
    XGRect itemRect(int cell, int alignment, int width, int height, int dx, int dy) const;
    void computeCellSize();
    void positionItems();

    // ---- items ----
    int itemCount() const { return static_cast<int>(items_.count()); }
    GRIDITEM* itemAt(int index) const;
    int indexOfItem(const GRIDITEM* item) const;
    GRIDITEM* itemAtPoint(const XGPoint& p) const;
    GRIDITEM* hoverItem() const { return hover_; }

    // ---- selection ----
    int getSelectedItems(GRIDITEM** out, int maximum) const;
    GRIDITEM* singleSelectedItem() const;
    GRIDITEM* firstSelectableItem() const;
    GRIDITEM* lastSelectableItem() const;
    void clearSelection();
    void setItemSelected(bool selected, GRIDITEM* item, bool notify);
    // Changing the mode clears the selection.
    void setSelectionMode(int mode);
    int selectionMode() const { return selectionMode_; }
    void setAllSelectable(bool on) { allSelectable_ = on; }
    bool allSelectable() const { return allSelectable_; }

    // ---- layout settings the owner sets before createCells / layoutCells ----
    void setFlowing(bool on) { flowing_ = on; }
    bool isFlowing() const { return flowing_; }
    void setNoWrap(bool on) { noWrap_ = on; }
    bool isNoWrap() const { return noWrap_; }
    void setCellCountSetting(int count) { cellCountSetting_ = count; }
    int cellCountSetting() const { return cellCountSetting_; }
    void setRowsColumns(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
    }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    void setCellSize(int width, int height) {
        cellWidth_ = width;
        cellHeight_ = height;
    }
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    int contentWidth() const { return contentWidth_; }
    int contentHeight() const { return contentHeight_; }
    uint32_t horizontalSpacing() const { return hSpacing_; }
    uint32_t verticalSpacing() const { return vSpacing_; }
    const XGColor& itemColor() const { return itemColour_; }
    void getMargins(int* left, int* top, int* bottom, int* right) const;

private:
    bool mayBeSelected(const GRIDITEM* item) const { return item && (item->selectable || allSelectable_); }
    GRIDITEM* probe(GRIDITEM* item, int direction);
    void redrawItem(GRIDITEM* item);

    XGArray<GRIDCELL> cells_{32};
    XGArray<GRIDITEM*> items_{32};
    bool flowing_ = false;
    bool noWrap_ = false;
    int cellCountSetting_ = 0;
    int rows_, columns_;
    int contentWidth_ = 1, contentHeight_ = 1;
    int cellWidth_ = 1, cellHeight_ = 1;
    uint32_t hSpacing_, vSpacing_;
    int leftMargin_, topMargin_, bottomMargin_, rightMargin_;
    XGColor itemColour_;
    int selectionMode_ = 1;
    bool allSelectable_ = false;
    GRIDITEM* hover_ = nullptr;
};

// The usual item widget: a panel that knows its grid record. It lets the
// mouse through, so clicks and hover reach the grid.
class XGGridViewItemWidget : public XGPanelWidget {
public:
    XGGridViewItemWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image)
        : XGPanelWidget(id, frame, background, image) {
        setFlags(kXGWidgetIgnoresMouse, true, false);
    }
    XGGridView::GRIDITEM* gridItem() const { return item_; }
    void setGridItem(XGGridView::GRIDITEM* item) { item_ = item; }

private:
    XGGridView::GRIDITEM* item_ = nullptr;
};
