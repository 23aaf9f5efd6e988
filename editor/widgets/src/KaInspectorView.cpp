#include "editor/widgets/KaInspectorView.h"

#include "xg/XGDrawContext.h"
#include "xg/XGRootWidget.h"

void kaDrawFocusMark(XGDrawContext* dc) {
    dc->beginPath(XGPoint{0, 0});
    dc->pathLineTo(XGPoint{0, 15});
    dc->pathLineTo(XGPoint{15, 0});
    dc->fillPath(XGColor{0, 0, 160, 255});
}

KaInspectorView::KaInspectorView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {}

KaInspectorView::~KaInspectorView() = default;

void KaInspectorView::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    XGRootWidget* root = getRoot();
    XGWidget* focus = root ? root->getFocusWidget() : nullptr;
    if (focus && isAncestorOf(focus)) kaDrawFocusMark(dc);
}

void KaInspectorView::onChildNotify(int code, XGWidget* source, void* data) {
    XGPanelWidget::onChildNotify(code, source, data);
}
