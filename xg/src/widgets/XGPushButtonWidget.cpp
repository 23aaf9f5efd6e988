/*
 * Push button behaviour and drawing: mouse, key and timer handlers change the pressed and hilite
 * flags, and draw() turns those into a look. currentState() reduces the flags and focus to one
 * state code, which visualState() maps to an image frame. A click is normally sent on release, but
 * with repeat on, the first timer tick sends it and later ticks send repeats.
 */
#include "xg/widgets/XGPushButtonWidget.h"

#include <algorithm>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/window/XGWindowPort.h"
#include "XGButtonIcon.h"

using xgbutton::isSet;

XGPushButtonWidget::XGPushButtonWidget(uint32_t id, const XGPoint& position, XGImage* image)
    : XGButtonWidget(id, position, image, 0) {
    // draw() shifts the label by these offsets while the button is pressed.
    activeOffsetX_ = activeOffsetY_ = 1;
}

XGPushButtonWidget::XGPushButtonWidget(uint32_t id, const XGRect& frame, const XGColor& background,
                                       const char* text, const XGFont& font, int size, const XGColor& textColour)
    : XGButtonWidget(id, frame, background, text, font, size, textColour) {}

XGPushButtonWidget::XGPushButtonWidget(uint32_t id, const XGRect& frame, XGImage* image)
    : XGButtonWidget(id, frame, image, 0) {
    activeOffsetX_ = activeOffsetY_ = 1;
}

XGPushButtonWidget::~XGPushButtonWidget() = default;

// Test order sets precedence: pressed (1) beats hilite (3), which beats focus (2); 0 is the plain
// state. Hilite counts only while the button is enabled.
int XGPushButtonWidget::currentState() {
    if (pressed_) return 1;
    if (hilite_ && isEnabled(true)) return 3;
    if (isRootFocus()) return 2;
    return 0;
}

// Maps the state to a frame among n, falling back to frame 0 when the strip has none for it. A
// hilited button with 3 frames gets 0, since frame 3 needs exactly 4.
int XGPushButtonWidget::visualState(int n) {
    int s = currentState();
    if (s == 1 && n > 1) return 1;
    if (s == 3 && n == 4) return 3;
    if (s == 2 && n > 2) return 2;
    return 0;
}

// Returns whether the flag changed, so that callers repaint only when needed.
bool XGPushButtonWidget::setHilite(bool on) {
    if (hilite_ == on) return false;
    hilite_ = on;
    return true;
}

void XGPushButtonWidget::stopRepeat() { setFlags(kXGWidgetTimerTicks, false, false); }

void XGPushButtonWidget::onTimer(uint32_t t) {
    if (firstTickPending_) {
        pressTime_ = t;
        lastRepeat_ = 0;
        firstTickPending_ = false;
        notify(kXGNotifyClicked, nullptr);
        return;
    }
    // Both comparisons are strict. With delay 400, interval 100 and a first tick at 1000, the
    // first repeat comes after 1400; if that is 1401, the next needs a tick after 1501.
    if (t - pressTime_ > repeatDelay_ && t - lastRepeat_ > repeatInterval_) {
        lastRepeat_ = t;
        notify(kXGNotifyRepeat, nullptr);
    }
}

XGWidget* XGPushButtonWidget::clone(bool deep) {
    // Only the id and frame matter here; copyFrom() supplies the look and repeat settings.
    auto* copy = new XGPushButtonWidget(getId(), getFrame(), XGColor{}, nullptr, XGFont{}, 0, XGColor{});
    copy->copyFrom(this, deep);
    return copy;
}

void XGPushButtonWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    auto* s = dynamic_cast<XGPushButtonWidget*>(source);
    // A source of another widget type contributes only what the base copy takes.
    if (s == nullptr) return;
    copyLookFrom(*s);
    repeat_ = s->repeat_;
    repeatDelay_ = s->repeatDelay_;
    repeatInterval_ = s->repeatInterval_;
}

uint32_t XGPushButtonWidget::typeCode() { return XGFourCC("pbtn"); }

void XGPushButtonWidget::draw(XGDrawContext* dc) {
    const bool enabled = isEffectivelyEnabled();
    const float opacity = enabled ? 1.0f : disabledOpacity_;
    const int state = currentState();
    const XGRect bounds = getLocalBounds();
    if (XGImage* image = getImage()) {
        int frame = visualState(static_cast<int>(image->frameCount()));
        dc->drawImageAt(image, XGPoint{0, 0}, frame, opacity);
        // Frame 2 already stands for focus, so the ring is added only when another frame is shown.
        if (isRootFocus() && frame != 2) xgbutton::drawFocusRing(dc, bounds, getForegroundColor());
    } else {
        // The widget's own colours are swapped for drawBackground() and must be put back
        // afterwards, or the state colours would stick.
        XGColor background = getBackgroundColor(), border = getBorderColor();
        const XGColor& b = state == 1 ? activeBackground_ : hiliteBackground_;
        const XGColor& r = state == 1 ? activeBorder_ : hiliteBorder_;
        if ((state == 1 || state == 3) && isSet(b)) setBackgroundColor(b, false);
        if ((state == 1 || state == 3) && isSet(r)) setBorderColor(r, false);
        if (!enabled) {
            // A disabled button fades as an image button does: it no longer looks pressable.
            XGColor faded = getBackgroundColor(), fadedBorder = getBorderColor();
            // Adding 0.5 rounds to nearest: alpha 255 at opacity 0.5 gives 128. Fading comes after
            // the state colours are set, so it applies to them too.
            faded.a = static_cast<uint8_t>(faded.a * opacity + 0.5f);
            fadedBorder.a = static_cast<uint8_t>(fadedBorder.a * opacity + 0.5f);
            setBackgroundColor(faded, false);
            setBorderColor(fadedBorder, false);
        }
        drawBackground(dc, true);
        if (isRootFocus()) xgbutton::drawFocusRing(dc, bounds, getForegroundColor());
        setBackgroundColor(background, false);
        setBorderColor(border, false);
    }
    // The icon picks its frame from its own frame count, which may differ from the image's.
    if (icon_ != nullptr)
        xgbutton::drawIcon(dc, icon_, iconRect_, iconMode_, bounds, visualState(static_cast<int>(icon_->frameCount())),
                           opacity);
    if (label_.getText() != nullptr) {
        XGColor colour = label_.getColor();
        XGRect r = bounds;
        if (state == 1) {
            if (isSet(activeText_)) label_.setColor(activeText_, false);
            // Moving all four edges keeps the label's size while shifting it.
            r = XGRect{r.left + activeOffsetX_, r.top + activeOffsetY_, r.right + activeOffsetX_, r.bottom + activeOffsetY_};
        } else if (state == 3 && isSet(hiliteText_)) {
            label_.setColor(hiliteText_, false);
        }
        label_.draw(dc, r, enabled);
        label_.setColor(colour, false);
    }
}

void XGPushButtonWidget::onMouseDown(const XGPoint&, int button, uint32_t) {
    if (button != 0) {
        stopRepeat();
        return;
    }
    if (repeat_) {
        firstTickPending_ = true;
        setFlags(kXGWidgetTimerTicks, true, false);
    }
    setPressed(true);
}

void XGPushButtonWidget::onMouseDrag(bool inside, const XGPoint&, const XGPoint&, uint32_t) {
    // Dragging back inside presses the button again but does not restart the ticks.
    if (repeat_ && !inside) stopRepeat();
    setPressed(inside);
}

void XGPushButtonWidget::onMouseUp(bool inside, const XGPoint&, int button, uint32_t) {
    // Runs before the checks, so releasing any button ends the repeat.
    stopRepeat();
    if (button != 0 || !pressed_) return;
    pressed_ = false;
    hilite_ = inside;
    invalidate();
    // With button repeat the click went out at the first tick.
    bool clickedAlready = repeat_ && !firstTickPending_;
    // Cleared only after clickedAlready has read it. If the pointer left before the first tick,
    // the flag is still set, so returning and releasing inside still clicks.
    firstTickPending_ = false;
    if (inside && isEnabled(true) && !clickedAlready) notify(kXGNotifyClicked, nullptr);
}

void XGPushButtonWidget::onMouseEnter(const XGPoint&, uint32_t) {
    if (isEnabled(true) && setHilite(true)) invalidate();
}

void XGPushButtonWidget::onMouseLeave(const XGPoint&, uint32_t) {
    // Unlike entering, leaving has no enabled test, so a button disabled under the pointer still
    // loses its hilite.
    if (setHilite(false)) invalidate();
}

void XGPushButtonWidget::onKeyDown(int key, uint32_t, bool) {
    if (key == kXGKeyReturn) setPressed(true);
}

void XGPushButtonWidget::onKeyUp(int key, uint32_t) {
    if (key != kXGKeyReturn || !pressed_) return;
    pressed_ = false;
    invalidate();
    // Keys never start the timer, so the click is sent here even with repeat on. The pressed flag
    // is cleared first, so a handler sees the button released.
    notify(kXGNotifyClicked, nullptr);
}
