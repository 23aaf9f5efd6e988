/*
 * Draws a small chevron handle for one end of a range and lets the mouse drag it along its parent.
 * The integer value is what is stored; the x position follows from it through the parent's
 * xForValue, and a drag goes the other way through valueAtX. Both need the direct parent to be a
 * KaParamView, and without one the thumb neither places itself nor follows a drag.
 */
#include "editor/widgets/KaMinMaxThumb.h"

#include "editor/widgets/KaParamView.h"
#include "xg/graphics/XGDrawContext.h"

// The width is odd, which gives the chevron a middle pixel column: size 5 makes a 9 by 5 thumb.
KaMinMaxThumb::KaMinMaxThumb(uint32_t id, bool isMinimum, int size, const XGColor& chevron)
    : XGPanelWidget(id, XGRect{0, 0, 2 * size - 1, size}, XGColor{0, 0, 0, 255}, nullptr),
      isMinimum_(isMinimum),
      chevron_(chevron) {
    setRange(0, 2147483647, false);
}

XGWidget* KaMinMaxThumb::clone(bool deep) {
    auto* copy = new KaMinMaxThumb(getId(), isMinimum_, getFrame().height(), chevron_);
    copy->copyFrom(this, deep);
    return copy;
}

void KaMinMaxThumb::copyFrom(XGWidget* source, bool deep) {
    XGPanelWidget::copyFrom(source, deep);
    if (auto* s = dynamic_cast<KaMinMaxThumb*>(source)) {
        isMinimum_ = s->isMinimum_;
        chevron_ = s->chevron_;
    }
}

void KaMinMaxThumb::place() {
    auto* view = dynamic_cast<KaParamView*>(getParent());
    if (!view) return;
    const XGRect f = getFrame();
    const int x = view->xForValue(getValue()) - f.width() / 2;
    moveTo(XGPoint{x, f.top}, false);
}

void KaMinMaxThumb::setValue(int value, int code, bool redraw) {
    const int before = getValue();
    const bool dirty = isValueDirty();
    XGPanelWidget::setValue(value, code, redraw);
    // A dirty value is placed even when the number is unchanged, since the position may not match
    // it yet.
    if (getValue() != before || dirty) place();
}

void KaMinMaxThumb::draw(XGDrawContext* dc) {
    XGPanelWidget::draw(dc);
    const XGRect b = getLocalBounds();
    const int size = b.height();
    const XGPoint centre{b.width() / 2, isMinimum_ ? (size - 1) / 2 : size / 2};
    XGDrawChevron(dc, centre, isMinimum_ ? 0 : 2, size, hovered_ ? XGColor{255, 255, 255, 255} : chevron_);
}

void KaMinMaxThumb::onMouseDown(const XGPoint& p, int button, uint32_t) {
    if (button != 0) return;
    auto* view = dynamic_cast<KaParamView*>(getParent());
    if (view) view->showRangeFeedback(true, isMinimum_);
    grabX_ = p.x + getFrame().left;
}

void KaMinMaxThumb::onMouseDrag(bool, const XGPoint&, const XGPoint& p, uint32_t) {
    auto* view = dynamic_cast<KaParamView*>(getParent());
    if (!view) return;
    // p is relative to the thumb, so adding the frame's left gives x in the parent's coordinates,
    // as valueAtX takes it.
    grabX_ = p.x + getFrame().left;
    setValue(valueForNormalized(view->valueAtX(grabX_)), 3, true);
}

void KaMinMaxThumb::onMouseUp(bool, const XGPoint&, int button, uint32_t) {
    if (button != 0) return;
    if (auto* view = dynamic_cast<KaParamView*>(getParent())) view->showRangeFeedback(false, isMinimum_);
    hovered_ = false;
    invalidate();
}

void KaMinMaxThumb::onMouseEnter(const XGPoint&, uint32_t) {
    hovered_ = true;
    invalidate();
}

void KaMinMaxThumb::onMouseLeave(const XGPoint&, uint32_t) {
    hovered_ = false;
    invalidate();
}
