/*
 * Sets up a popup menu in dark colours, with no border, a maximum height of 9999 and a thin scroll
 * bar without arrow buttons.
 */
#include "editor/widgets/KaContextMenu.h"

#include "KaWidgetDefaults.h"

#include "xg/widgets/XGScrollWidget.h"

namespace {
const XGColor kText{0xD0, 0xD0, 0xD0, 255};
const XGColor kBackground{0x28, 0x28, 0x2A, 255};
using kawidgets::kWhite;
}  // namespace

KaContextMenu::KaContextMenu(uint32_t id, int32_t, void* owner)
    : XGPopupMenuWidget(XGPopupMenuWidget::MENUPARAMS{id, 145, 374, 22, 6, kawidgets::kMenuFont, 12, kText, kBackground, kWhite,
                                                      kawidgets::kAccent}),
      owner_(owner) {
    setMaxMenuHeight(9999);
    setColors(kText, kBackground, XGColor{}, false);
    setBorderThickness(0, false);
    setMargins(8, 8, false);
    // The bar is styled only if the menu has one at this point.
    if (XGScrollWidget* bar = scrollBar()) {
        bar->setThickness(8, false);
        bar->setArrowButtonSize(0, false);
        bar->setBorderThickness(0, false);
    }
}

KaContextMenu::~KaContextMenu() = default;
