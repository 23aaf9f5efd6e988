// The base look of a widget and the immediate redraw into the port.

#include "XGWidgetHelpers.h"

#include "XGWidgetPrivate.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {
using xg_widgets::overlaps;

XGRect inset(const XGRect& r, int by) { return XGRect{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

}  // namespace

// An image decides alone because drawBackground paints it instead of the colour. A wrong true here
// makes redrawBody skip what lies behind, leaving old pixels in the gaps.
bool XGWidget::isOpaque() {
    if (image_) return image_->isOpaque();
    return background_.a == 255 && (cornerRadius_ == 0 || cornerMask_ == 0);
}

// Bits 1, 2, 4 and 8 stand for top left, top right, bottom left and bottom right. Chosen corners
// are packed from the front, so mask 9 fills rects[0] and rects[1] and sets the count to 2.
void XGWidget::getCornerRects(XGRect rects[4], int* count) const {
    const int r = cornerRadius_;
    const int w = d_->frame.width(), h = d_->frame.height();
    int n = 0;
    if (cornerMask_ & 1) rects[n++] = XGRect{0, 0, r, r};
    if (cornerMask_ & 2) rects[n++] = XGRect{w - r, 0, w, r};
    if (cornerMask_ & 4) rects[n++] = XGRect{0, h - r, r, h};
    if (cornerMask_ & 8) rects[n++] = XGRect{w - r, h - r, w, h};
    *count = n;
}

void XGWidget::drawBackground(XGDrawContext* dc, bool withBorder) {
    if (image_) {
        dc->drawImageAt(image_, XGPoint{0, 0}, frameIndex_, 1.0f);
    } else if (cornerRadius_ != 0 && cornerMask_ != 0) {
        XGRect r = getLocalBounds();
        if (hasBorder() && borderThickness_ > 1) r = inset(r, 1);
        XGRect corners[4];
        int n = 0;
        getCornerRects(corners, &n);
        dc->pushClipRects(corners, n);
        // Smooth corners: an antialiased rounded fill comes one pixel short on
        // the right and bottom, so it is asked one pixel larger there to meet
        // the plain fill beside it.
        dc->setAntialias(true);
        dc->fillRoundRect(XGRect{r.left, r.top, r.right + 1, r.bottom + 1}, background_, cornerRadius_);
        dc->restoreAntialias();
        // The count is 0 when the mask has none of its four low bits set; the pop is skipped in
        // that case, here and after the second pass.
        if (n > 0) dc->popClip();
        // The second pass covers all but the rounded corners, so unselected corners come out
        // square.
        dc->pushExcludeClipRects(corners, n);
        dc->fillRect(r, background_);
        if (n > 0) dc->popClip();
    } else {
        dc->fillRect(getLocalBounds(), background_);
    }
    if (withBorder) drawBorder(dc);
}

void XGWidget::drawBorder(XGDrawContext* dc) {
    const int t = static_cast<int>(borderThickness_);
    if (borderColor_.a == 0 || t == 0) return;
    const XGRect local = getLocalBounds();
    if (cornerRadius_ != 0 && cornerMask_ != 0) {
        // Moved in by half the thickness, so that a stroke centred on this outline stays within
        // the widget: t = 4 moves it by 2.
        const XGRect r = inset(local, t / 2);
        if ((cornerMask_ & 15) == 15) {
            dc->drawRoundRect(r, borderColor_, static_cast<float>(t), cornerRadius_);
            return;
        }
        XGRect corners[4];
        int n = 0;
        getCornerRects(corners, &n);
        dc->pushClipRects(corners, n);
        dc->drawRoundRect(r, borderColor_, static_cast<float>(t), cornerRadius_);
        if (n > 0) dc->popClip();
        dc->pushExcludeClipRects(corners, n);
        dc->drawRoundRect(r, borderColor_, static_cast<float>(t), 0);
        if (n > 0) dc->popClip();
        return;
    }
    // Excluding the inner area turns a plain fill into a frame t pixels wide.
    dc->pushExcludeClipRect(inset(local, t));
    dc->fillRect(local, borderColor_);
    dc->popClip();
}

// Expects the context's origin at this widget's corner and leaves it there. Children follow the
// widget's own drawing in list order, and the overlay comes last so that it covers them.
void XGWidget::paint(XGDrawContext* dc, bool repaintLaterSiblings) {
    dc->pushClipRect(getDrawBounds());
    if (isVisible(true)) {
        draw(dc);
        for (uint32_t i = 0; i < d_->children.count(); ++i) {
            XGWidget* child = d_->children.at(i);
            const XGPoint at = child->d_->frame.topLeft();
            dc->translate(at);
            child->paint(dc, false);
            dc->translate(at.negate());
        }
        drawOverlay(dc);
    }
    // Later siblings lie on top and must be drawn again where they overlap. They are painted under
    // this widget's clip, so nothing outside its draw bounds changes. Nested calls pass false,
    // since the loop around them already reaches the later siblings.
    if (repaintLaterSiblings && d_->parent) {
        XGWidget* parent = d_->parent;
        const int from = parent->indexOfChild(this) + 1;
        for (int i = from; i < parent->childCount(); ++i) {
            XGWidget* sibling = parent->childAt(i);
            if (!overlaps(sibling->d_->frame, d_->frame)) continue;
            const XGPoint at{sibling->d_->frame.left - d_->frame.left, sibling->d_->frame.top - d_->frame.top};
            dc->translate(at);
            sibling->paint(dc, false);
            dc->translate(at.negate());
        }
    }
    dc->popClip();
}

// Climbs first and draws on the way back, so the farthest needed ancestor is painted before nearer
// ones. The climb ends at an opaque parent or the top. The origin must be at the parent's corner
// on entry.
void XGWidget::paintParentsBehind(XGDrawContext* dc, XGWidget* parent, XGWidget* child) {
    if (!parent->isOpaque() && parent->d_->parent) {
        const XGPoint at = parent->d_->frame.topLeft();
        dc->translate(at.negate());
        paintParentsBehind(dc, parent->d_->parent, parent);
        dc->translate(at);
    }
    parent->draw(dc);
    // Only siblings before the child are behind it; paint handles those after it.
    const int upTo = parent->indexOfChild(child);
    for (int i = 0; i < upTo; ++i) {
        XGWidget* sibling = parent->childAt(i);
        if (!overlaps(sibling->d_->frame, child->d_->frame)) continue;
        const XGPoint at = sibling->d_->frame.topLeft();
        dc->translate(at);
        sibling->paint(dc, false);
        dc->translate(at.negate());
    }
}

// Ancestor overlays belong above their whole subtree, so they are redrawn after the widget,
// nearest ancestor first. This widget's own overlay was already drawn by paint.
void XGWidget::paintAncestorOverlays(XGDrawContext* dc) {
    const XGPoint saved = dc->getOrigin();
    XGPoint origin = saved;
    for (XGWidget* w = this; w->d_->parent; w = w->d_->parent) {
        origin = XGPoint{origin.x - w->d_->frame.left, origin.y - w->d_->frame.top};
        XGWidget* ancestor = w->d_->parent;
        if (!ancestor->isVisible(true)) continue;
        dc->setOrigin(origin);
        ancestor->drawOverlay(dc);
    }
    dc->setOrigin(saved);
}

// Steps shared by invalidate and redrawInContext once the clip is pushed.
void XGWidget::redrawBody(XGDrawContext* dc) {
    XGWidget* parent = d_->parent;
    // A hidden widget also takes this path: its area is filled with what lies behind, then paint
    // skips its content but still redraws the later siblings.
    if ((!isOpaque() || !isVisible(true)) && parent && parent->isVisible(true)) {
        const XGPoint at = d_->frame.topLeft();
        dc->translate(at.negate());
        paintParentsBehind(dc, parent, this);
        dc->translate(at);
    }
    paint(dc, true);
    paintAncestorOverlays(dc);
}

// Draws at once instead of waiting for a paint request, and does nothing without a root, a port or
// a context.
void XGWidget::invalidate() {
    XGRootWidget* root = getRoot();
    XGWindowPort* port = root ? root->getPort() : nullptr;
    if (!port) return;
    XGDrawContext* dc = port->beginDraw();
    if (!dc) return;
    dc->setOrigin(XGPoint{0, 0});
    // Keeps this drawing off the areas the root excludes for modal children. The returned number
    // of clips must be popped before endDraw.
    const int exclusions = this == root ? 0 : root->excludeModalChildren(dc, this);
    const XGPoint origin = getOriginInRoot();
    dc->setOrigin(origin);
    // The own draw bounds cut by every ancestor's, in this widget's coordinates.
    XGRect clip = getDrawBounds();
    XGPoint offset;
    for (const XGWidget* w = this; w->d_->parent; w = w->d_->parent) {
        offset = offset.add(w->d_->frame.topLeft());
        XGRect a = w->d_->parent->getDrawBounds();
        // Shifts the ancestor's bounds into this widget's coordinates: for a widget at (10,5) in a
        // 100 by 50 parent they become (-10,-5,90,45).
        a = XGRect{a.left - offset.x, a.top - offset.y, a.right - offset.x, a.bottom - offset.y};
        clip.intersect(a);
    }
    // An empty clip is still pushed, so the pop below always has its match.
    if (clip.isEmpty()) clip = XGRect{0, 0, 0, 0};
    dc->pushClipRect(clip);
    redrawBody(dc);
    dc->setOrigin(origin);
    dc->popClip();
    for (int i = 0; i < exclusions; ++i) dc->popClip();
    port->endDraw();
    const XGRect damage = getFrameInRoot();
    port->invalidateRect(&damage);
}

// The caller supplies the context with its origin at this widget. Only the widget's own draw
// bounds are clipped here, not those of its ancestors.
void XGWidget::redrawInContext(XGDrawContext* dc) {
    const XGPoint origin = dc->getOrigin();
    dc->pushClipRect(getDrawBounds());
    redrawBody(dc);
    dc->setOrigin(origin);
    dc->popClip();
}
