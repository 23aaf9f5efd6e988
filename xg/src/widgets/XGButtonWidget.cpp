/*
 * Holds the state behind a button's look: a label, colours for the active and highlighted states,
 * an icon, a disabled opacity and a pressed flag. Setters store values and call invalidate to
 * request drawing, most of them only when their redraw argument is true, so several changes can
 * share one redraw. The widget keeps its own reference to the icon from setIcon until replacement
 * or destruction.
 */
#include "xg/widgets/XGButtonWidget.h"

#include "XGButtonIcon.h"
#include "xg/graphics/XGImage.h"

// The label starts with null text, a default font and size 0; only its alignment comes from the
// caller.
XGButtonWidget::XGButtonWidget(uint32_t id, const XGPoint& position, XGImage* image, int labelAlignment)
    : XGWidget(id, position, image), label_(this, nullptr, XGFont{}, 0, XGColor{}, labelAlignment) {
    setFlags(kXGWidgetFocusable | kXGWidgetDoubleClickAsPress, true, false);
}

XGButtonWidget::XGButtonWidget(uint32_t id, const XGRect& frame, const XGColor& background, const char* text,
                               const XGFont& font, int size, const XGColor& textColour)
    : XGWidget(id, frame, background, nullptr), label_(this, text, font, size, textColour, 17) {
    setFlags(kXGWidgetFocusable | kXGWidgetDoubleClickAsPress, true, false);
}

XGButtonWidget::XGButtonWidget(uint32_t id, const XGRect& frame, XGImage* image, int labelAlignment)
    : XGWidget(id, frame, XGColor{}, image), label_(this, nullptr, XGFont{}, 0, XGColor{}, labelAlignment) {
    setFlags(kXGWidgetFocusable | kXGWidgetDoubleClickAsPress, true, false);
}

// Gives back the reference that setIcon took.
XGButtonWidget::~XGButtonWidget() {
    if (icon_ != nullptr) icon_->release();
}

void XGButtonWidget::setActiveStateColors(const XGColor& b, const XGColor& t, const XGColor& r, bool redraw) {
    activeBackground_ = b;
    activeText_ = t;
    activeBorder_ = r;
    if (redraw) invalidate();
}

void XGButtonWidget::setHiliteStateColors(const XGColor& b, const XGColor& t, const XGColor& r, bool redraw) {
    hiliteBackground_ = b;
    hiliteText_ = t;
    hiliteBorder_ = r;
    if (redraw) invalidate();
}

// Any pointer may be null when the caller doesn't want that colour.
void XGButtonWidget::getActiveStateColors(XGColor* b, XGColor* t, XGColor* r) const {
    if (b != nullptr) *b = activeBackground_;
    if (t != nullptr) *t = activeText_;
    if (r != nullptr) *r = activeBorder_;
}

void XGButtonWidget::getHiliteStateColors(XGColor* b, XGColor* t, XGColor* r) const {
    if (b != nullptr) *b = hiliteBackground_;
    if (t != nullptr) *t = hiliteText_;
    if (r != nullptr) *r = hiliteBorder_;
}

void XGButtonWidget::setActiveStateOffset(int x, int y, bool redraw) {
    activeOffsetX_ = x;
    activeOffsetY_ = y;
    if (redraw) invalidate();
}

void XGButtonWidget::setDisabledOpacity(float opacity, bool redraw) {
    // Clamped to 0 to 1, so 1.5 is stored as 1 and NaN as 0.
    disabledOpacity_ = xgbutton::clampOpacity(opacity);
    if (redraw) invalidate();
}

void XGButtonWidget::setIcon(XGImage* image, bool redraw) {
    // Retain before release: if the same image is set again, releasing first could drop its last
    // reference.
    if (image != nullptr) image->retain();
    if (icon_ != nullptr) icon_->release();
    icon_ = image;
    if (redraw) invalidate();
}

// Stored unchecked. As xgbutton::drawIcon reads them, an empty rect centres the icon whatever the
// mode.
void XGButtonWidget::setIconRect(const XGRect& rect, int mode, bool redraw) {
    iconRect_ = rect;
    iconMode_ = mode;
    if (redraw) invalidate();
}

void XGButtonWidget::setPressed(bool on) {
    // Repeated calls with the same state cost no redraw.
    if (pressed_ == on) return;
    pressed_ = on;
    invalidate();
}

// Copies the look but not the pressed state, and doesn't invalidate, so the caller must request
// any redraw.
void XGButtonWidget::copyLookFrom(const XGButtonWidget& s) {
    label_.copyFrom(s.label_, this);
    activeBackground_ = s.activeBackground_;
    activeText_ = s.activeText_;
    activeBorder_ = s.activeBorder_;
    activeOffsetX_ = s.activeOffsetX_;
    activeOffsetY_ = s.activeOffsetY_;
    hiliteBackground_ = s.hiliteBackground_;
    hiliteText_ = s.hiliteText_;
    hiliteBorder_ = s.hiliteBorder_;
    disabledOpacity_ = s.disabledOpacity_;
    // Going through setIcon gives each button its own reference; assigning the pointer would leave
    // two owners for one reference.
    setIcon(s.icon_, false);
    iconRect_ = s.iconRect_;
    iconMode_ = s.iconMode_;
}

// A button with an image reports no border, whatever the base class holds.
bool XGButtonWidget::hasBorder() { return getImage() == nullptr && XGWidget::hasBorder(); }

bool XGButtonWidget::isOpaque() {
    // A disabled button drawn at less than full opacity lets what lies behind show through, so it
    // can't claim to cover its area.
    if (!isEffectivelyEnabled() && disabledOpacity_ < 1.0f) return false;
    return XGWidget::isOpaque();
}
