/*
 * Hands keyboard focus to a list when a child reports a left press, and marks the panel while
 * focus is on a widget inside it.
 */
#include "editor/widgets/KaLibrarianView.h"

#include "editor/widgets/KaInspectorView.h"
#include "xg/widgets/XGRootWidget.h"

KaLibrarianView::KaLibrarianView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {
    setFlags(kXGWidgetMarksFocusWithin, true, false);
}

KaLibrarianView::~KaLibrarianView() = default;

void KaLibrarianView::onChildNotify(int code, XGWidget* source, void* data) {
    if (code == kXGNotifyLeftDown) {
        if (XGRootWidget* root = getRoot()) {
            // The two ids are tried in order, and the first list that is visible and is not the
            // source of the press takes the focus.
            for (const uint32_t id : {XGFourCC("plst"), XGFourCC("ilst")}) {
                XGWidget* list = findChild(id, true);
                if (list && list->isVisible(true) && list != source) {
                    root->setFocusWidget(list, false);
                    break;
                }
            }
        }
    }
    XGPanelWidget::onChildNotify(code, source, data);
}

void KaLibrarianView::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    XGRootWidget* root = getRoot();
    XGWidget* focus = root ? root->getFocusWidget() : nullptr;
    if (focus && isAncestorOf(focus)) kaDrawFocusMark(dc, getLocalBounds());
}
