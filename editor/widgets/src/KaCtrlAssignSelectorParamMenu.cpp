/*
 * Adds a focus mark to a text menu: a small chevron at the left edge, drawn after the menu itself
 * while it has the keyboard focus.
 */
#include "editor/widgets/KaCtrlAssignSelectorParamMenu.h"

#include "KaWidgetDefaults.h"
#include "xg/graphics/XGDrawContext.h"

using namespace kawidgets;

KaCtrlAssignSelectorParamMenu::KaCtrlAssignSelectorParamMenu(uint32_t id)
    : XGTextMenuWidget(id, kUnitFrame, "", kStockFont, kStockFontSize, kBlack, kWhite, nullptr, 0) {}

KaCtrlAssignSelectorParamMenu::~KaCtrlAssignSelectorParamMenu() = default;

void KaCtrlAssignSelectorParamMenu::draw(XGDrawContext* dc) {
    XGTextMenuWidget::draw(dc);
    if (!isRootFocus()) return;
    const XGRect b = getLocalBounds();
    XGDrawChevron(dc, XGPoint{b.left + 3, b.top + b.height() / 2}, 1, 7, XGColor{0, 128, 128, 255});
}

void KaCtrlAssignSelectorParamMenu::onKeyDown(int key, uint32_t modifiers, bool repeat) {
    // A key whose modifiers are exactly 1 is swallowed; other combinations, even those that
    // include 1, reach the menu.
    if (modifiers == 1) return;
    XGTextMenuWidget::onKeyDown(key, modifiers, repeat);
}
