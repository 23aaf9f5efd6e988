/*
 * Shows a window onto a content panel that can be larger than itself, with one scroll bar at the
 * right and one at the bottom. layoutScrollBars() decides which bars are needed and sets their
 * ranges; it runs again when frame, border, content or step sizes change. The bars hold the scroll
 * position: a change of value comes back through onChildNotify(), which moves the content the
 * opposite way. updateContentClip() then limits drawing to the visible part, at once or from
 * onTimer() when redraws are spaced out.
 */
#include "xg/widgets/XGScrollablePanelWidget.h"

#include "XGWidgetHelpers.h"

namespace {
using xg_widgets::kOpaqueBlack;

const XGColor kThumbGrey{128, 128, 128, 255};

// Makes an auto-hiding bar, 16 pixels thick, with repeating arrows sized from that thickness. Its
// length of 1 is a placeholder until the anchors apply.
XGScrollWidget* makeBar(bool vertical) {
    const XGRect frame = vertical ? XGRect{0, 0, 16, 1} : XGRect{0, 0, 1, 16};
    return new XGScrollWidget(XGFourCC(vertical ? "!vsb" : "!hsb"), frame, vertical, kThumbGrey, kOpaqueBlack,
                              true, true, -1);
}

}  // namespace

XGScrollablePanelWidget::XGScrollablePanelWidget(uint32_t id, const XGRect& frame, const XGSize& contentSize)
    : XGPanelWidget(id, frame, XGColor{}, nullptr) {
    setFlags(kXGWidgetWheelTarget | kXGWidgetTimerTicks, true, false);
    content_ = new XGPanelWidget(XGFourCC("!cnt"), normalizeRect(0, 0, contentSize.width, contentSize.height),
                                 kOpaqueBlack, nullptr);
    addChild(content_, false);
    vbar_ = makeBar(true);
    vbar_->setAnchor(0, 0, false);
    vbar_->setAnchor(2, 0, false);
    vbar_->setAnchor(1, 0, false);
    hbar_ = makeBar(false);
    hbar_->setAnchor(3, 0, false);
    hbar_->setAnchor(1, 16, false);
    hbar_->setAnchor(2, 0, false);
    addChild(vbar_, false);
    addChild(hbar_, false);
    layoutScrollBars(false);
}

int XGScrollablePanelWidget::inset() { return hasBorder() ? static_cast<int>(borderThickness_) : 0; }

void XGScrollablePanelWidget::placeContentAtInset() {
    if (hasBorder()) content_->moveTo(XGPoint{inset(), inset()}, false);
}

// The two bars depend on each other, as a shown bar takes room from the other direction. In a
// borderless 200 by 200 panel with content of 190 by 300 and bars of 16, the height calls for the
// vertical bar. That leaves a width of 184, less than 190, so the horizontal bar is needed too.
// Both views are then 184, with ranges of 0 to 6 and 0 to 116.
void XGScrollablePanelWidget::layoutScrollBars(bool redraw) {
    const bool b = hasBorder();
    const int t = inset();
    // A bar without a border sits inside the panel's border, while one with its own lies over it
    // and costs less room. At 200 wide with a border of 2 and a bar of 16, the view is 180 in the
    // first case and 182 in the second.
    const bool shareH = b && !hbar_->hasBorder();
    const bool shareV = b && !vbar_->hasBorder();
    const XGRect local = getLocalBounds();
    const XGRect content = content_->getFrame();
    const int vWidth = vbar_->getFrame().width();
    const int hHeight = hbar_->getFrame().height();
    // The room left beside a bar that stays on screen.
    auto besideV = [&](int w) { return w - vWidth + (b && !shareV ? t : 0); };
    auto besideH = [&](int h) { return h - hHeight + (b && !shareH ? t : 0); };

    const int fullW = local.width() - (b ? 2 * t : 0);
    const int fullH = local.height() - (b ? 2 * t : 0);
    int w = vbar_->autoHides() ? fullW : besideV(fullW);
    bool needH = w < content.width();
    int h = hbar_->autoHides() ? fullH : besideH(fullH);
    bool needV = h < content.height();
    // One cross-check: one bar's thickness may make the other necessary.
    if (!needH && needV && vbar_->autoHides()) {
        needH = besideV(fullW) < content.width();
    } else if (needH && !needV && hbar_->autoHides()) {
        needV = besideH(fullH) < content.height();
    }
    // What stays visible beside a bar that is shown, so the content's far
    // edge can be scrolled out from under it.
    if (needV) w = besideV(fullW);
    if (needH) h = besideH(fullH);

    // Setting the parameters can show or hide a bar, which calls this method again through
    // onChildNotify(); the flag tells that inner run to leave out the repaint.
    inLayout_ = true;
    // A negative page step means one full view. The current value is passed back in to keep the
    // scroll position, while the zeros empty the range and let an auto-hiding bar disappear.
    if (needH)
        hbar_->setScrollParameters(w, content.width(), hLine_, hPage_ < 0 ? w : hPage_, hbar_->getValue(), false);
    else
        hbar_->setScrollParameters(0, 0, 0, 0, 0, false);
    if (needV)
        vbar_->setScrollParameters(h, content.height(), vLine_, vPage_ < 0 ? h : vPage_, vbar_->getValue(), false);
    else
        vbar_->setScrollParameters(0, 0, 0, 0, 0, false);
    inLayout_ = false;

    const int dv = shareV ? t : 0;
    const int dh = shareH ? t : 0;
    vbar_->setAnchor(0, dv, false);
    vbar_->setAnchor(2, dv, false);
    vbar_->setAnchor(1, dv, false);
    hbar_->setAnchor(1, dh, false);
    hbar_->setAnchor(3, dh, false);
    hbar_->setAnchor(2, dh, false);
    if (vbar_->isVisible(false)) hbar_->setAnchor(1, local.right - local.left - vbar_->getFrame().left, false);
    updateContentClip();
    if (redraw) invalidate();
}

// The view is worked out in the panel's coordinates, then shifted into the content's own. With the
// content at y = -50, a view from 0 to 184 becomes 50 to 234. Call it after the content has moved,
// or the wrong part is drawn.
void XGScrollablePanelWidget::updateContentClip() {
    XGRect view = getLocalBounds();
    if (hasBorder()) {
        const int t = inset();
        view = XGRect{view.left + t, view.top + t, view.right - t, view.bottom - t};
    }
    if (vbar_->isVisible(false)) view.right = vbar_->getFrame().left;
    if (hbar_->isVisible(false)) view.bottom = hbar_->getFrame().top;
    const XGPoint at = content_->getPosition();
    view = XGRect{view.left - at.x, view.top - at.y, view.right - at.x, view.bottom - at.y};
    view.intersect(content_->getLocalBounds());
    if (view.isEmpty()) view = XGRect{};
    content_->setDrawBounds(view);
}

void XGScrollablePanelWidget::setContentSize(const XGSize& size, bool redraw) {
    const XGRect f = content_->getFrame();
    if (f.width() == size.width && f.height() == size.height) return;
    content_->setFrame(normalizeRect(f.left, f.top, f.left + size.width, f.top + size.height), false);
    layoutScrollBars(false);
    if (redraw) invalidate();
}

// Takes ownership of the panel and deletes the former content, so pointers to the old one must not
// be kept. Null or the current content changes nothing.
void XGScrollablePanelWidget::setContent(XGPanelWidget* panel) {
    if (!panel || panel == content_) return;
    if (XGWidget* owner = panel->getParent()) owner->removeChild(panel, false);
    XGPanelWidget* old = content_;
    replaceChild(old, panel, false);
    content_ = panel;
    delete old;
    placeContentAtInset();
    layoutScrollBars(true);
}

// Takes a rectangle in content coordinates. With 50 to 234 in view, a bottom edge at 260 adds 26
// to the vertical value; the bar's notification then moves the content.
void XGScrollablePanelWidget::scrollRectToVisible(const XGRect& rect, bool redraw) {
    const XGRect d = content_->getDrawBounds();
    int dy = 0, dx = 0;
    if (rect.top < d.top) dy = rect.top - d.top;
    else if (d.bottom < rect.bottom) dy = rect.bottom - d.bottom;
    if (rect.left < d.left) dx = rect.left - d.left;
    else if (d.right < rect.right) dx = rect.right - d.right;
    if (dy != 0) vbar_->setValue(vbar_->getValue() + dy, kXGNotifyValueByProgram, false);
    if (dx != 0) hbar_->setValue(hbar_->getValue() + dx, kXGNotifyValueByProgram, false);
    if (redraw) invalidate();
}

void XGScrollablePanelWidget::setVerticalScroll(int position, bool redraw) {
    vbar_->setValue(position, kXGNotifyValueByProgram, false);
    if (redraw) invalidate();
}

void XGScrollablePanelWidget::setHorizontalStep(int line, int page) {
    hLine_ = line <= 0 ? 1 : line;
    hPage_ = page;
    layoutScrollBars(true);
}

void XGScrollablePanelWidget::setVerticalStep(int line, int page) {
    vLine_ = line <= 0 ? 1 : line;
    vPage_ = page;
    layoutScrollBars(true);
}

uint32_t XGScrollablePanelWidget::timerDueIn(uint32_t clock) const {
    if (!redrawPending_) return kXGTimerIdle;
    // One more than the interval, because onTimer() wants strictly more time to have passed. A
    // negative interval means the next tick.
    return redrawInterval_ < 0 ? 1 : XGTimerDueAfter(lastRedraw_, uint32_t(redrawInterval_) + 1, clock);
}

void XGScrollablePanelWidget::onTimer(uint32_t clock) {
    if (redrawPending_ && static_cast<int64_t>(redrawInterval_) < static_cast<int64_t>(clock - lastRedraw_)) {
        updateContentClip();
        content_->invalidate();
        redrawPending_ = false;
        lastRedraw_ = clock;
    }
}

XGWidget* XGScrollablePanelWidget::clone(bool deep) {
    auto* copy = new XGScrollablePanelWidget(getId(), getFrame(), XGSize{1, 1});
    copy->copyFrom(this, deep);
    return copy;
}

void XGScrollablePanelWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGScrollablePanelWidget*>(source);
    if (!s || s == this) {
        XGPanelWidget::copyFrom(source, deep);
        return;
    }
    // The panel's own settings; its content and bars are copied deeply below.
    XGPanelWidget::copyFrom(source, false);
    content_ = dynamic_cast<XGPanelWidget*>(s->content_->clone(true));
    // Covers a clone that is not a panel, so that content_ is never left null.
    if (!content_) content_ = new XGPanelWidget(XGFourCC("!cnt"), XGRect{0, 0, 1, 1}, kOpaqueBlack, nullptr);
    vbar_ = static_cast<XGScrollWidget*>(s->vbar_->clone(true));
    hbar_ = static_cast<XGScrollWidget*>(s->hbar_->clone(true));
    addChild(content_, false);
    addChild(vbar_, false);
    addChild(hbar_, false);
    redrawInterval_ = s->redrawInterval_;
    redrawPending_ = s->redrawPending_;
    lastRedraw_ = s->lastRedraw_;
    hLine_ = s->hLine_;
    hPage_ = s->hPage_;
    vLine_ = s->vLine_;
    vPage_ = s->vPage_;
}

uint32_t XGScrollablePanelWidget::typeCode() { return XGFourCC("scpn"); }

void XGScrollablePanelWidget::setBorderColor(const XGColor& colour, bool redraw) {
    XGPanelWidget::setBorderColor(colour, false);
    hbar_->setBorderColor(colour, false);
    vbar_->setBorderColor(colour, false);
    placeContentAtInset();
    layoutScrollBars(false);
    if (redraw) invalidate();
}

void XGScrollablePanelWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    XGPanelWidget::setBorderThickness(thickness, false);
    hbar_->setBorderThickness(thickness, false);
    vbar_->setBorderThickness(thickness, false);
    placeContentAtInset();
    layoutScrollBars(false);
    if (redraw) invalidate();
}

void XGScrollablePanelWidget::setFrame(const XGRect& frame, bool redraw) {
    XGPanelWidget::setFrame(frame, false);
    layoutScrollBars(redraw);
}

void XGScrollablePanelWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    // The wheel acts on the vertical bar alone, which updateThumb() disables when there is nothing
    // to scroll.
    if (notches != 0 && vbar_->getParent() == this && vbar_->isEnabled(true)) vbar_->scrollByLines(notches);
}

void XGScrollablePanelWidget::onChildNotify(int code, XGWidget* source, void* data) {
    const bool fromBar = source == hbar_ || source == vbar_;
    if (fromBar && code == kXGNotifyScrollBarChanged) {
        layoutScrollBars(!inLayout_);
        return;
    }
    if (fromBar && (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        const int t = inset();
        XGPoint at = content_->getPosition();
        // The content moves against the value: with an inset of 2, a value of 50 puts it at -48.
        if (source == hbar_) at.x = t - hbar_->getValue();
        else at.y = t - vbar_->getValue();
        content_->moveTo(at, false);
        // With an interval set, the content moves now but clipping and repaint wait for onTimer(),
        // so several steps can share one repaint.
        if (redrawInterval_ != 0) {
            redrawPending_ = true;
            wakeTimer();
        } else {
            updateContentClip();
            content_->invalidate();
        }
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
