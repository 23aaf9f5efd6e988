#pragma once

#include "editor/models/KaModelCatalog.h"
#include "xg/widgets/XGGridView.h"

// The model browser's grid ("mgrd"): fixed 140 x 100 tiles flowing in rows,
// one selected at a time, moved through with the arrow keys over the
// enabled tiles only. Always as tall as its rows of tiles; a scroll panel
// around it scrolls.
class KaModelGrid : public XGGridView {
public:
    explicit KaModelGrid(uint32_t id);
    ~KaModelGrid() override;
    uint32_t typeCode() override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void drawOverlay(XGDrawContext* dc) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;

    // Removes every tile and cell.
    void clear();
    // A tile in the next free cell showing the model (not owned). A disabled
    // tile is never selected.
    GRIDITEM* addItem(uint32_t tileId, const char* name, XGImage* image, KaModelCatalog::ModelObj* model,
                      bool enabled, bool selected);
    using XGGridView::addItem;

    // The model of a cell's tile, or null.
    KaModelCatalog::ModelObj* modelAt(int index) const;
    bool isItemEnabled(int index) const;
    // A tile disabled loses its selection.
    void setItemEnabled(int index, bool enabled);
};

// One tile: the model's image above its name, darker while selected, framed
// while the grid holds the keyboard focus.
class KaModelGridItemWidget : public XGGridViewItemWidget {
public:
    KaModelGridItemWidget(uint32_t id, const char* name, XGImage* image);
    ~KaModelGridItemWidget() override;
    void draw(XGDrawContext* dc) override;
};
