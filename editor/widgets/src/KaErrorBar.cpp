/*
 * A message bar that sizes its own height to the wrapped text and closes the modal layer when
 * pressed. The layout-built command must come first: it finds the text child and measures line
 * height and margin, which setFrame then uses.
 */
#include "editor/widgets/KaErrorBar.h"

#include <algorithm>

#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

KaErrorBar::KaErrorBar(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {}

KaErrorBar::~KaErrorBar() = default;

void KaErrorBar::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    text_ = dynamic_cast<XGTextWidget*>(findChild(XGFourCC("etxt"), true));
    if (!text_) return;
    // A one-pixel context is enough, since it only supplies font metrics.
    if (XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1})) {
        dc->setFont(text_->label().getFont(), text_->label().getFontSize());
        lineHeight_ = int(dc->fontAscent() + dc->fontDescent() + 0.5f);
        XGDestroyDrawContext(dc);
    }
    // What remains of the built height beside one line. A bar 24 high with 14-pixel lines keeps
    // 10, so three lines give 3 * 14 + 10 = 52.
    textMargin_ = getFrame().height() - lineHeight_;
    text_->setFlags(kXGWidgetIgnoresMouse, true, false);
    // The close mark only shows that a click closes: the bar takes it.
    if (XGWidget* mark = findChild(XGFourCC("ecls"), true)) mark->setFlags(kXGWidgetIgnoresMouse, true, false);
}

void KaErrorBar::setFrame(const XGRect& frame, bool redraw) {
    XGRect adjusted = frame;
    if (text_) {
        int lines = 1;
        if (XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1})) {
            // The text keeps its side margins inside the new width.
            const int sideMargins = getFrame().width() - text_->getFrame().width();
            const int width = std::max(1, frame.width() - sideMargins);
            lines = std::max(1, text_->label().lineCount(dc, XGRect{0, 0, width, 1 << 20}));
            XGDestroyDrawContext(dc);
        }
        // Held at the foot of the window it grows upwards, else downwards.
        const int height = lines * lineHeight_ + textMargin_;
        if (getAnchor(0) < 0 && getAnchor(2) >= 0) adjusted.top = adjusted.bottom - height;
        else adjusted.bottom = adjusted.top + height;
    }
    XGPanelWidget::setFrame(adjusted, redraw);
}

void KaErrorBar::onMouseDown(const XGPoint&, int, uint32_t) {
    if (XGRootWidget* root = getRoot()) root->closeModalLayer(false);
}
