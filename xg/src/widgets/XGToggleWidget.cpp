/*
 * Implements a two-state button that works as a check box or, in radio mode, as one button of a
 * group. Mouse and key handlers set pressed_ and hilite_ and change the value on release.
 * currentState() folds these flags, the value and the focus into one number, from which
 * visualState() picks an image frame and draw() picks the colours. In radio mode a click can
 * select but not deselect, and the space key is ignored here.
 */
#include "xg/widgets/XGToggleWidget.h"

#include "XGWidgetHelpers.h"

#include "XGButtonIcon.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/window/XGWindowPort.h"

using xgbutton::isSet;

namespace {
using xg_widgets::kOpaqueBlack;
}  // namespace

XGToggleWidget::XGToggleWidget(uint32_t id, const XGPoint& position, XGImage* image)
    : XGButtonWidget(id, position, image, 17) {
    setRange(0, 1, false);
}

XGToggleWidget::XGToggleWidget(uint32_t id, const XGRect& frame, const XGColor& background, const char* text,
                               const XGFont& font, int size, const XGColor& textColour)
    : XGButtonWidget(id, frame, background, text, font, size, textColour) {
    setRange(0, 1, false);
}

XGToggleWidget::XGToggleWidget(uint32_t id, const XGRect& frame, XGImage* image)
    : XGButtonWidget(id, frame, image, 17) {
    hiliteBorder_ = kOpaqueBlack;
    setRange(0, 1, false);
}

XGToggleWidget::~XGToggleWidget() = default;

// The low bit is the on state; the rest is 2 for pressed, 4 for focused and 6 for hilited, so a
// hilited button that is on gives 7. Pressed wins over hilited, and hilited over focused.
int XGToggleWidget::currentState() {
    const int on = isOn() ? 1 : 0;
    if (pressed_) return 2 + on;
    if (hilite_ && isEnabled(true)) return 6 + on;
    bool focused;
    if (radioMode_) {
        // The keyboard works on the group: the selected button shows its focus.
        XGWidget* group = getParent();
        focused = group != nullptr && group->isRootFocus() && getValue() == getMaximum();
    } else {
        focused = isRootFocus();
    }
    return (focused ? 4 : 0) + on;
}

// A pressed button shows the value it would get on release: off and pressed (2) is lit, on and
// pressed (3) is not.
bool XGToggleWidget::isLit() {
    const int s = currentState();
    return s == 1 || s == 2 || s == 5 || s == 7;
}

// Maps the state to one of n image frames, falling back to plain off/on when the image has too
// few. For a pressed button that is on, n = 2 gives frame 0, n = 3 gives 2 and n = 4 gives 3.
// Hilite frames need exactly 8 frames, focus frames at least 6.
int XGToggleWidget::visualState(int n) {
    const int s = currentState();
    const int on = s & 1;
    switch (s & ~1) {
    case 2:
        if (n > 2) return n == 3 ? 2 : 2 + on;
        return (!on && n > 1) ? 1 : 0;
    case 6:
        if (n == 8) return 6 + on;
        break;
    case 4:
        if (n > 5) return 4 + on;
        break;
    default:
        break;
    }
    return (on && n > 1) ? 1 : 0;
}

XGWidget* XGToggleWidget::clone(bool deep) {
    auto* copy = new XGToggleWidget(getId(), getFrame(), XGColor{}, nullptr, XGFont{}, 0, XGColor{});
    copy->copyFrom(this, deep);
    return copy;
}

void XGToggleWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    auto* s = dynamic_cast<XGToggleWidget*>(source);
    if (s == nullptr) return;
    radioMode_ = s->radioMode_;
    copyLookFrom(*s);
}

uint32_t XGToggleWidget::typeCode() { return XGFourCC("togl"); }

void XGToggleWidget::setValue(int value, int code, bool redraw) {
    // A selected radio button does not react to the pointer, so its hilite is dropped as it
    // becomes selected.
    if (radioMode_ && value == getMaximum()) hilite_ = false;
    XGWidget::setValue(value, code, redraw);
}

void XGToggleWidget::draw(XGDrawContext* dc) {
    const bool enabled = isEffectivelyEnabled();
    const float opacity = enabled ? 1.0f : disabledOpacity_;
    const int state = currentState();
    const bool lit = state == 1 || state == 2 || state == 5 || state == 7;
    const bool hilited = state == 6 || state == 7;
    const XGRect bounds = getLocalBounds();
    if (XGImage* image = getImage()) {
        const int frame = visualState(static_cast<int>(image->frameCount()));
        dc->drawImageAt(image, XGPoint{0, 0}, frame, opacity);
        // Frames 4 and 5 already show the focus, so the ring is left out for them.
        if (isRootFocus() && frame != 4 && frame != 5) xgbutton::drawFocusRing(dc, bounds, getForegroundColor());
    } else {
        // The background is drawn from the widget's own colours, so these are swapped for the
        // state's colours and put back afterwards. Hilite colours come second and win over the
        // active ones. No call here asks for a redraw, since this runs inside draw().
        const XGColor background = getBackgroundColor(), border = getBorderColor();
        if (lit && isSet(activeBackground_)) setBackgroundColor(activeBackground_, false);
        if (lit && isSet(activeBorder_)) setBorderColor(activeBorder_, false);
        if (hilited && isSet(hiliteBackground_)) setBackgroundColor(hiliteBackground_, false);
        if (hilited && isSet(hiliteBorder_)) setBorderColor(hiliteBorder_, false);
        drawBackground(dc, true);
        if (isRootFocus()) xgbutton::drawFocusRing(dc, bounds, getForegroundColor());
        setBackgroundColor(background, false);
        setBorderColor(border, false);
    }
    if (icon_ != nullptr)
        xgbutton::drawIcon(dc, icon_, iconRect_, iconMode_, bounds, visualState(static_cast<int>(icon_->frameCount())),
                           opacity);
    if (label_.getText() != nullptr) {
        const XGColor colour = label_.getColor();
        XGRect r = bounds;
        if (lit) {
            if (isSet(activeText_)) label_.setColor(activeText_, false);
            r = XGRect{r.left + activeOffsetX_, r.top + activeOffsetY_, r.right + activeOffsetX_, r.bottom + activeOffsetY_};
        }
        if (hilited && isSet(hiliteText_)) label_.setColor(hiliteText_, false);
        label_.draw(dc, r, enabled);
        label_.setColor(colour, false);
    }
}

void XGToggleWidget::toggleValue(bool redraw) {
    setValue(isOn() ? getMinimum() : getMaximum(), kXGNotifyValueByUser, redraw);
}

void XGToggleWidget::onMouseDown(const XGPoint&, int button, uint32_t) {
    if (button != 0 || isSelectedRadio()) return;
    setPressed(true);
}

// Follows the pointer out of and back into the button. A selected radio button was not pressed by
// onMouseDown(), so dragging inside must not press it either.
void XGToggleWidget::onMouseDrag(bool inside, const XGPoint&, const XGPoint&, uint32_t) {
    if (isSelectedRadio() && inside) return;
    setPressed(inside);
}

void XGToggleWidget::onMouseUp(bool inside, const XGPoint&, int button, uint32_t) {
    if (button != 0 || !pressed_) return;
    pressed_ = false;
    // Cleared before the value changes, so listeners see a button at rest; it is worked out again
    // below, because the click may just have selected a radio button.
    hilite_ = false;
    if (inside && isEnabled(true)) {
        if (!radioMode_) toggleValue(false);
        else if (getValue() == getMinimum()) setValue(getMaximum(), kXGNotifyValueByUser, false);
    }
    hilite_ = inside && !isSelectedRadio();
    invalidate();
}

void XGToggleWidget::onMouseEnter(const XGPoint&, uint32_t) {
    if (!isEnabled(true) || isSelectedRadio() || hilite_) return;
    hilite_ = true;
    invalidate();
}

void XGToggleWidget::onMouseLeave(const XGPoint&, uint32_t) {
    if (!hilite_) return;
    hilite_ = false;
    invalidate();
}

void XGToggleWidget::onKeyDown(int key, uint32_t, bool) {
    if (key == kXGKeySpace && !radioMode_) pressed_ = true;
}

void XGToggleWidget::onKeyUp(int key, uint32_t) {
    if (key != kXGKeySpace || radioMode_ || !pressed_) return;
    // Released before the value changes, so the redraw and the listeners do not find it still
    // pressed.
    pressed_ = false;
    toggleValue(true);
}
