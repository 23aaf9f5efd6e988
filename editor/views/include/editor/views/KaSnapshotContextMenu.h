#pragma once

#include "xg/widgets/XGPopupMenuWidget.h"

// The header's right-click menu on the snapshot selector (Copy, Paste): a
// dark menu that draws its own rows. UI thread only.
class KaSnapshotContextMenu : public XGPopupMenuWidget, public XGPopupMenuWidget::IDrawItemDelegate {
public:
    static constexpr uint32_t kId = 0x73736D6E;  // "ssmn"

    KaSnapshotContextMenu();
    ~KaSnapshotContextMenu() override;

    bool drawItem(XGPopupMenuWidget* menu, XGPopupMenuWidget::DRAWITEMINFO* info) override;

    const XGColor& separatorColor() const { return separator_; }

private:
    XGColor separator_;
};
