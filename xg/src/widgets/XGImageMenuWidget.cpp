/*
 * Two value widgets: an image that opens a popup menu, and a bar whose filled part follows its
 * value. A press opens the popup, and the choice comes back through onWidgetNotify into setValue,
 * where keyboard steps end up too; setValue keeps the check mark, the popup's selection and the
 * widget's value in step. The bar works out its fill width at each draw from value, range and
 * area.
 */
#include "xg/widgets/XGImageMenuWidget.h"

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

// ---- image menu ----

XGImageMenuWidget::XGImageMenuWidget(uint32_t id, const XGRect& frame, XGImage* image)
    : XGImageWidget(id, frame, image, 1.0f, kScaleStretch) {
    const XGFont font("Verdana", 0, 0);
    const XGColor black{0, 0, 0, 255}, white{255, 255, 255, 255};
    menu_ = new XGPopupMenuWidget(
        XGPopupMenuWidget::MENUPARAMS{1, frame.width(), -1, 20, 3, font, 10, black, white, white, black});
    setFlags(kXGWidgetFocusable, true, false);
}

XGImageMenuWidget::~XGImageMenuWidget() {
    // The widget owns the popup and hides it first, so that it is not deleted while open.
    if (menu_->isOpen()) menu_->hide();
    delete menu_;
}

XGWidget* XGImageMenuWidget::clone(bool deep) {
    auto* copy = new XGImageMenuWidget(0, XGRect{}, nullptr);
    copy->copyFrom(this, deep);
    return copy;
}

void XGImageMenuWidget::copyFrom(XGWidget* source, bool deep) {
    XGImageWidget::copyFrom(source, deep);
    if (auto* s = dynamic_cast<XGImageMenuWidget*>(source); s && s != this) menu_->copyFrom(s->menu_, false);
}

uint32_t XGImageMenuWidget::typeCode() { return XGFourCC("imnu"); }

void XGImageMenuWidget::setValue(int value, int code, bool redraw) {
    // The old check mark is found through getValue(), so this must run before the base class
    // stores the new value. A value without a menu item checks nothing.
    if (XGPopupMenuWidget::MENUITEM* old = menu_->findItemByValue(getValue(), true))
        old->flags &= ~XGPopupMenuWidget::kItemChecked;
    if (XGPopupMenuWidget::MENUITEM* item = menu_->findItemByValue(value, true))
        item->flags |= XGPopupMenuWidget::kItemChecked;
    menu_->selectValue(value);
    XGImageWidget::setValue(value, code, redraw);
}

void XGImageMenuWidget::draw(XGDrawContext* dc) {
    XGImageWidget::draw(dc);
    if (isRootFocus() || menuOpen_) dc->frameRect(getLocalBounds(), getForegroundColor(), 0);
}

void XGImageMenuWidget::onMouseDown(const XGPoint&, int button, uint32_t) {
    if (button != 0) return;
    setFocus(true, true);
    XGRootWidget* root = getRoot();
    if (menu_->itemCount() == 0 || !root) return;
    // Set before popup, so that a dismissal reported during that call is not overwritten.
    menuOpen_ = true;
    const XGPoint origin = getOriginInRoot();
    // The lower left corner in root coordinates: origin 40,60 and height 24 give 40,84.
    const XGPoint p{origin.x, origin.y + getFrame().height()};
    menu_->popup(root, this, p, 0, 0, -getFrame().height(), -1);
    invalidate();
}

void XGImageMenuWidget::onWidgetNotify(int code, XGWidget* source, void*, void*) {
    if (source != menu_) return;
    if (code == kXGNotifyClicked) {
        setFocus(true, false);
        XGPopupMenuWidget::MENUITEM* item = menu_->findItemByValue(menu_->chosenValue(), true);
        // A choice that matches no item becomes -1. Redraw is off because the invalidate below
        // covers both the value and the closed state.
        setValue(item ? item->value : -1, kXGNotifyValueByUser, false);
        menuOpen_ = false;
        invalidate();
    } else if (code == kXGNotifyPopupDismissed) {
        menuOpen_ = false;
        setFocus(true, true);
    }
}

void XGImageMenuWidget::onKeyDown(int key, uint32_t, bool) {
    bool forward;
    switch (key) {
        // Up goes back through the menu, the reverse of its sense in keyStep, where Up raises the
        // value.
        case 39: case kXGKeyPageUp: case kXGKeyUp: case kXGKeyLeft: forward = false; break;
        case 40: case kXGKeyPageDown: case kXGKeyDown: case kXGKeyRight: forward = true; break;
        default: return;
    }
    if (XGPopupMenuWidget::MENUITEM* item = menu_->stepSelection(forward))
        setValue(item->value, kXGNotifyValueByUser, true);
}

// ---- status bar ----

XGStatusBarWidget::XGStatusBarWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image,
                                     const XGRect& fillArea, XGImage* fillImage)
    : XGWidget(id, frame, background, image), fillArea_(fillArea) {
    setFillImage(fillImage, false);
}

XGStatusBarWidget::~XGStatusBarWidget() {
    if (fillImage_) fillImage_->release();
}

XGWidget* XGStatusBarWidget::clone(bool deep) {
    auto* copy = new XGStatusBarWidget(0, XGRect{}, XGColor{}, nullptr, XGRect{}, nullptr);
    copy->copyFrom(this, deep);
    return copy;
}

void XGStatusBarWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    auto* s = dynamic_cast<XGStatusBarWidget*>(source);
    if (!s || s == this) return;
    fillArea_ = s->fillArea_;
    // Goes through the setter so that this bar takes its own reference and drops the one on its
    // former image.
    setFillImage(s->fillImage_, false);
    fillColour_ = s->fillColour_;
}

uint32_t XGStatusBarWidget::typeCode() { return XGFourCC("stat"); }

void XGStatusBarWidget::setFillArea(const XGRect& rect, bool redraw) {
    fillArea_ = rect;
    if (redraw) invalidate();
}

void XGStatusBarWidget::setFillImage(XGImage* image, bool redraw) {
    // Retain comes before release: if the same image is set again and this bar holds the last
    // reference, releasing first would destroy it.
    if (image) image->retain();
    if (fillImage_) fillImage_->release();
    fillImage_ = image;
    if (redraw) invalidate();
}

void XGStatusBarWidget::setFillColor(const XGColor& colour, bool redraw) {
    fillColour_ = colour;
    if (redraw) invalidate();
}

// A fill area without width or height, or with swapped edges, stands for the whole widget.
XGRect XGStatusBarWidget::area() {
    const XGRect& a = fillArea_;
    return a.left >= a.right || a.top >= a.bottom ? getLocalBounds() : a;
}

int XGStatusBarWidget::fillWidth() {
    const int64_t span = int64_t(getMaximum()) - getMinimum();
    if (span <= 0) return 0;  // an empty range fills nothing rather than dividing by zero
    // Multiplies before dividing: value 50 in 0 to 200 over 120 pixels gives 50 * 120 / 200 = 30,
    // where 50 / 200 first would give 0.
    return static_cast<int>((int64_t(getValue()) - getMinimum()) * area().width() / span);
}

void XGStatusBarWidget::draw(XGDrawContext* dc) {
    if (getBackgroundColor().a > 0) dc->fillRect(getLocalBounds(), getBackgroundColor());
    if (XGImage* image = getImage()) dc->drawImageAt(image, XGPoint{0, 0}, getFrameIndex(), 1.0f);
    const XGRect a = area();
    const int w = fillWidth();
    // Leaves before the clip is pushed, so push and pop stay paired.
    if (w < 1) return;
    dc->pushClipRect(XGRect{a.left, a.top, a.left + w, a.bottom});
    if (fillColour_.a > 0) dc->fillRect(XGRect{a.left, a.top, a.left + w + 1, a.bottom + 1}, fillColour_);
    // An image without width would never cover anything: it is skipped.
    if (fillImage_ && fillImage_->width() > 0) {
        // One tile more than fits whole covers the remainder: 30 pixels with an 8 pixel image take
        // 30 / 8 + 1 = 4 tiles, and the clip cuts the last.
        const int count = w / fillImage_->width() + 1;
        for (int i = 0; i < count; ++i)
            dc->drawImageAt(fillImage_, XGPoint{a.left + i * fillImage_->width(), a.top}, -1, 1.0f);
    }
    dc->popClip();
}
