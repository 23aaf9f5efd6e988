// Frames, coordinates, anchors and percentages, hit testing and Tab order.

#include "XGWidgetPrivate.h"
#include "xg/widgets/XGWidgetAnimation.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

// Empty rectangles are not skipped; their corners still stretch the result.
XGRect unionWith(const XGRect& a, const XGRect& b) {
    return XGRect{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                  a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Caps the upper end only; the callers turn negative values into -1, which means unset.
int clampPercent(int percent) { return percent > 100 ? 100 : percent; }

}  // namespace

XGRect XGWidget::getFrame() const { return d_->frame; }
XGPoint XGWidget::getPosition() const { return d_->frame.topLeft(); }
XGRect XGWidget::getLocalBounds() const { return XGRect{0, 0, d_->frame.width(), d_->frame.height()}; }
// Empty draw bounds mean none were set, so drawing is limited to the widget's own area.
XGRect XGWidget::getDrawBounds() const { return d_->drawBounds.isEmpty() ? getLocalBounds() : d_->drawBounds; }
void XGWidget::setDrawBounds(const XGRect& r) { d_->drawBounds = r; }

// Adds up the frame corners to the top of the tree, the topmost widget's own corner included.
XGPoint XGWidget::getOriginInRoot() const {
    XGPoint p;
    for (const XGWidget* w = this; w; w = w->d_->parent) p = p.add(w->d_->frame.topLeft());
    return p;
}

XGRect XGWidget::getFrameInRoot() const {
    const XGPoint o = d_->parent ? d_->parent->getOriginInRoot() : XGPoint{};
    return XGRect{d_->frame.left + o.x, d_->frame.top + o.y, d_->frame.right + o.x, d_->frame.bottom + o.y};
}

// The ancestor's own corner is not added. If the ancestor is null or not above this widget, the
// walk runs to the top and equals getOriginInRoot.
XGPoint XGWidget::offsetTo(const XGWidget* ancestor) const {
    XGPoint p;
    for (const XGWidget* w = this; w && w != ancestor; w = w->d_->parent) p = p.add(w->d_->frame.topLeft());
    return p;
}

XGRect XGWidget::getBoundsRelativeTo(const XGWidget* ancestor) const {
    return makeRect(offsetTo(ancestor), d_->frame.width(), d_->frame.height());
}

void XGWidget::setFrame(const XGRect& frame, bool redraw) {
    // A running animation jumps to its end first.
    if (d_->animation && d_->animation->isRunning()) d_->animation->stop(true);
    if (d_->animating) setAnimating(false);
    const XGRect r = normalizeRect(frame.left, frame.top, frame.right, frame.bottom);
    XGRect common = r;
    common.intersect(d_->frame);
    // Equality means the new frame covers the whole old one, so no old area is exposed. Growing
    // from (0,0,50,50) to (0,0,80,50) passes; shifting to (10,0,60,50) does not, as the common
    // part is only (10,0,50,50).
    if (common == d_->frame) {
        d_->frame = r;
        layoutChildren(false);
    } else {
        // Hidden first, so that the old area is repainted without it.
        const bool wasVisible = d_->visible;
        // Read before hiding, so that focus can be given back once the frame has changed.
        const bool hadFocus = isRootFocus();
        setVisible(false, redraw);
        d_->frame = r;
        layoutChildren(false);
        if (hadFocus && (d_->flags & kXGWidgetFocusable)) setFocus(true, false);
        // Written directly, with no repaint of its own, because the invalidate below draws the
        // final state once. A widget that was hidden stays hidden.
        if (wasVisible) d_->visible = true;
    }
    if (redraw) invalidate();
}

// Used for animation steps: it neither stops a running animation nor moves the children, so
// anchored children keep their frames until a later layout.
void XGWidget::setFrameWithoutLayout(const XGRect& frame, bool redraw) {
    const XGRect r = normalizeRect(frame.left, frame.top, frame.right, frame.bottom);
    XGRect common = r;
    common.intersect(d_->frame);
    if (common == d_->frame) {
        d_->frame = r;
        if (redraw) invalidate();
        return;
    }
    const bool wasVisible = d_->visible;
    const bool hadFocus = isRootFocus();
    setVisible(false, redraw);
    d_->frame = r;
    if (hadFocus && (d_->flags & kXGWidgetFocusable)) setFocus(true, false);
    if (wasVisible) {
        d_->visible = true;
        if (redraw) invalidate();
    }
}

// The size is unchanged and child layout depends only on the parent's size, so the children need
// no new layout. Focus returns only if the widget was visible.
void XGWidget::moveTo(const XGPoint& p, bool redraw) {
    const bool wasVisible = d_->visible;
    const bool hadFocus = isRootFocus();
    setVisible(false, redraw);
    d_->frame = makeRect(p, d_->frame.width(), d_->frame.height());
    if (wasVisible) {
        if (hadFocus) setFocus(true, false);
        setVisible(true, redraw);
    }
}

void XGWidget::setFrameFromContent(bool redraw) {
    XGRect r{};
    if (d_->children.count() > 0) {
        // Starting from zeros keeps the widget's origin inside the box: a single child at
        // (10,10,60,30) gives (0,0,60,30).
        r = XGRect{0, 0, 0, 0};
        for (uint32_t i = 0; i < d_->children.count(); ++i) r = unionWith(r, d_->children.at(i)->d_->frame);
    }
    setFrame(r, redraw);
}

// Grows from the size of the content, not the current size, so repeated calls do not add up while
// the children keep their frames. Both frame changes are silent and one invalidate follows.
void XGWidget::growBy(int dx, int dy) {
    setFrameFromContent(false);
    if (dx != 0 || dy != 0) {
        XGRect r = d_->frame;
        r.right += dx;
        r.bottom += dy;
        setFrame(r, false);
    }
    invalidate();
}

void XGWidget::setAnchor(int index, int distance, bool redraw) {
    if (index < 0 || index > 3) return;
    // Any negative distance switches the anchor off, while 0 pins the widget flush to that edge.
    if (distance < 0) distance = -1;
    if (d_->anchors[index] == distance) return;
    d_->anchors[index] = distance;
    applyLayout(redraw);
}

int XGWidget::getAnchor(int index) const { return index >= 0 && index < 4 ? d_->anchors[index] : -1; }

void XGWidget::setRelativeX(int percent, int alignment, bool redraw) {
    percent = percent < 0 ? -1 : clampPercent(percent);
    if (percent == d_->relX && alignment == d_->alignX) return;
    d_->relX = percent;
    d_->alignX = alignment;
    applyLayout(redraw);
}

void XGWidget::setRelativeY(int percent, int alignment, bool redraw) {
    percent = percent < 0 ? -1 : clampPercent(percent);
    if (percent == d_->relY && alignment == d_->alignY) return;
    d_->relY = percent;
    d_->alignY = alignment;
    applyLayout(redraw);
}

void XGWidget::setRelativeWidth(int percent, bool redraw) {
    percent = percent < 0 ? -1 : clampPercent(percent);
    if (percent == d_->relW) return;
    d_->relW = percent;
    applyLayout(redraw);
}

void XGWidget::setRelativeHeight(int percent, bool redraw) {
    percent = percent < 0 ? -1 : clampPercent(percent);
    if (percent == d_->relH) return;
    d_->relH = percent;
    applyLayout(redraw);
}

int XGWidget::getRelativeX(int* alignment) const {
    if (alignment) *alignment = d_->alignX;
    return d_->relX;
}

int XGWidget::getRelativeY(int* alignment) const {
    if (alignment) *alignment = d_->alignY;
    return d_->relY;
}

int XGWidget::getRelativeWidth() const { return d_->relW; }
int XGWidget::getRelativeHeight() const { return d_->relH; }

// Percentages are applied first and anchors afterwards, so an anchor wins on its axis. Sizes come
// before positions because alignment needs the final width: in a parent 200 wide, width 50%, x 50%
// and alignment 1 give w = 100 and x = 100 - 50 = 50.
void XGWidget::applyLayout(bool redraw) {
    if (!d_->parent) return;
    const XGRect pf = d_->parent->d_->frame;
    const int pw = pf.width(), ph = pf.height();
    int w = d_->frame.width(), h = d_->frame.height();
    int x = d_->frame.left, y = d_->frame.top;
    if (d_->relW >= 0) w = pw * d_->relW / 100;
    if (d_->relH >= 0) h = ph * d_->relH / 100;
    if (d_->relX >= 0) {
        x = d_->relX * pw / 100;
        if (d_->alignX == 1) x -= w / 2;
        else if (d_->alignX == 2) x -= w;
    }
    if (d_->relY >= 0) {
        y = d_->relY * ph / 100;
        if (d_->alignY == 1) y -= h / 2;
        else if (d_->alignY == 2) y -= h;
    }
    const int top = d_->anchors[0], right = d_->anchors[1], bottom = d_->anchors[2], left = d_->anchors[3];
    // Two opposite anchors stretch the widget and one alone only places it. In a parent 200 wide,
    // left 10 and right 20 give w = 170; right 20 alone gives x = 180 - w.
    if (left >= 0) {
        x = left;
        if (right >= 0) w = pw - right - left;
    } else if (right >= 0) {
        x = pw - right - w;
    }
    if (top >= 0) {
        y = top;
        if (bottom >= 0) h = ph - bottom - top;
    } else if (bottom >= 0) {
        y = ph - bottom - h;
    }
    // Margins wider than the parent collapse the widget to zero size: a parent 20 wide with left
    // 15 and right 10 gives w = -5, so r stays at 15.
    const int r = w < 0 ? x : x + w;
    const int b = h < 0 ? y : y + h;
    // setFrame lays out this widget's children in turn, so a resize travels down the whole
    // subtree. It also ends a running animation of each widget it reaches, even if the frame comes
    // out the same.
    setFrame(normalizeRect(x, y, r, b), redraw);
}

void XGWidget::layoutChildren(bool redraw) {
    for (uint32_t i = 0; i < d_->children.count(); ++i) d_->children.at(i)->applyLayout(redraw);
}

// The point is in this widget's own coordinates. Children are tried from last to first because
// paint draws later ones on top.
XGWidget* XGWidget::hitTest(const XGPoint& p, uint32_t filter) {
    if (isVisible(true)) {
        for (uint32_t i = d_->children.count(); i-- > 0;) {
            XGWidget* child = d_->children.at(i);
            if (!child->d_->visible || !child->d_->frame.contains(p)) continue;
            // The topmost child holding the point answers, even when it
            // fails the filter: events never fall through to a sibling.
            return child->hitTest(XGPoint{p.x - child->d_->frame.left, p.y - child->d_->frame.top}, filter);
        }
    }
    // With no child under the point, the widget itself and then its ancestors are tried, so the
    // answer may lie above the widget first asked.
    for (XGWidget* w = this; w; w = w->d_->parent)
        if (w->passesFilter(filter)) return w;
    return nullptr;
}

// Walks the tree parent first, then children in order, and returns null at the end without
// wrapping. A widget that fails the filter is passed over, but its children are still visited.
XGWidget* XGWidget::nextInTabOrder(uint32_t filter) {
    XGWidget* from = this;
    for (;;) {
        XGWidget* candidate = nullptr;
        if (from->d_->children.count() > 0) {
            candidate = from->d_->children.at(0);
        } else {
            // A leaf continues with the next sibling of the nearest ancestor that has one,
            // counting itself first.
            for (XGWidget* w = from; w && !candidate; w = w->d_->parent) candidate = w->nextSibling();
        }
        if (!candidate) return nullptr;
        if (candidate->passesFilter(filter)) return candidate;
        from = candidate;
    }
}

// The exact reverse of nextInTabOrder. If A holds B and C, and B holds D, forward order is A, B,
// D, C; going back from C enters B and descends to its last leaf, D.
XGWidget* XGWidget::previousInTabOrder(uint32_t filter) {
    XGWidget* from = this;
    for (;;) {
        XGWidget* candidate = from->previousSibling();
        if (candidate) {
            while (candidate->d_->children.count() > 0)
                candidate = candidate->d_->children.at(candidate->d_->children.count() - 1);
        } else {
            candidate = from->d_->parent;
        }
        if (!candidate) return nullptr;
        if (candidate->passesFilter(filter)) return candidate;
        from = candidate;
    }
}
