#pragma once

#include "xg/widgets/XGTextLabel.h"
#include "xg/widgets/XGTreeWidget.h"

// A tree whose collapsed items may show a completion bar: an item's user
// data, when set, points to a float percentage (the item's owner keeps it).
class KaTreeWidget : public XGTreeWidget {
public:
    explicit KaTreeWidget(uint32_t id);
    ~KaTreeWidget() override;
    void drawItem(XGDrawContext* dc, const XGRect& rect, int indent, TREEITEM* item) override;

    const XGTextLabel& percentLabel() const { return percent_; }

private:
    XGTextLabel percent_;
};
