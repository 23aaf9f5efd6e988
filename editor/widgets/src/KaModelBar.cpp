/*
 * Lets the base class lay out the children, then puts the mptg widget 4 pixels right of mlab, so
 * it follows the label's width.
 */
#include "editor/widgets/KaModelBar.h"

KaModelBar::KaModelBar(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {}

KaModelBar::~KaModelBar() = default;

void KaModelBar::layoutChildren(bool redraw) {
    XGPanelWidget::layoutChildren(false);
    XGWidget* button = findChild(XGFourCC("mptg"), true);
    XGWidget* label = findChild(XGFourCC("mlab"), true);
    if (button && label) button->moveTo(XGPoint{label->getFrame().right + 4, button->getFrame().top}, false);
    if (redraw) invalidate();
}
