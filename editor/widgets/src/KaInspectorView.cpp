/*
 * Draws a ring over the panel while the root's focus widget is one of its descendants. Focus is
 * looked up at each overlay draw and not stored here, so a change shows once the panel is redrawn.
 */
#include "editor/widgets/KaInspectorView.h"

#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGRootWidget.h"

void kaDrawFocusMark(XGDrawContext* dc, const XGRect& bounds) {
    // A 2-pixel ring in the highlight colour: a corner mark went unseen.
    dc->frameRect(bounds, kaFocusRingColor, 0);
    // One pixel further in, so the two frames lie side by side as one ring.
    dc->frameRect(XGRect{bounds.left + 1, bounds.top + 1, bounds.right - 1, bounds.bottom - 1}, kaFocusRingColor, 0);
}

KaInspectorView::KaInspectorView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {
    setFlags(kXGWidgetMarksFocusWithin, true, false);
}

KaInspectorView::~KaInspectorView() = default;

void KaInspectorView::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    XGRootWidget* root = getRoot();
    XGWidget* focus = root ? root->getFocusWidget() : nullptr;
    if (focus && isAncestorOf(focus)) kaDrawFocusMark(dc, getLocalBounds());
}

void KaInspectorView::onChildNotify(int code, XGWidget* source, void* data) {
    XGPanelWidget::onChildNotify(code, source, data);
}
