#include "editor/widgets/KaContextMenu.h"

#include "xg/XGScrollWidget.h"

namespace {
const XGFont kFont{"Roboto", 0, 0};
const XGColor kText{0xD0, 0xD0, 0xD0, 255};
const XGColor kBackground{0x28, 0x28, 0x2A, 255};
const XGColor kWhite{255, 255, 255, 255};
}  // namespace

KaContextMenu::KaContextMenu(uint32_t id, int32_t, void* owner)
    : XGPopupMenuWidget(XGPopupMenuWidget::MENUPARAMS{id, 145, 374, 22, 6, kFont, 12, kText, kBackground, kWhite,
                                                      XGColor{0x47, 0x47, 0x47, 255}}),
      owner_(owner) {
    setMaxMenuHeight(9999);
    setColors(kText, kBackground, XGColor{}, false);
    setBorderThickness(0, false);
    setMargins(8, 8, false);
    if (XGScrollWidget* bar = scrollBar()) {
        bar->setThickness(8, false);
        bar->setArrowButtonSize(0, false);
        bar->setBorderThickness(0, false);
    }
}

KaContextMenu::~KaContextMenu() = default;
