/*
 * Shows a value as one frame of an image and changes it by drag, wheel, double click and keys.
 * User input first moves target_, clamped to the range, and without smoothing the value follows at
 * once. With smoothing a drag moves only target_, and onTimer brings the value nearer on each tick
 * while the widget has focus, so the end of a drag may be reported later than the mouse release.
 */
#include "xg/widgets/XGKnobWidget.h"

#include "XGWidgetHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"
#include "XGValueSteps.h"

namespace {
using xg_widgets::orOne;

}  // namespace

XGKnobWidget::XGKnobWidget(uint32_t id, const XGRect& frame, XGImage* image)
    : XGWidget(id, frame, XGColor{}, image) {
    setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget, true, false);
    setCursor(false, 4);
    setCursor(true, 2);
}

XGWidget* XGKnobWidget::clone(bool deep) {
    auto* copy = new XGKnobWidget(0, XGRect{}, nullptr);
    copy->copyFrom(this, deep);
    return copy;
}

void XGKnobWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    auto* s = dynamic_cast<XGKnobWidget*>(source);
    if (!s || s == this) return;
    factor_ = s->factor_;
    dragDown_ = s->dragDown_, dragUp_ = s->dragUp_, wheelUp_ = s->wheelUp_, wheelDown_ = s->wheelDown_;
    smallUp_ = s->smallUp_, smallDown_ = s->smallDown_, largeUp_ = s->largeUp_, largeDown_ = s->largeDown_;
    dragMultiplier_ = s->dragMultiplier_, wheelMultiplier_ = s->wheelMultiplier_;
    defaultValue_ = s->defaultValue_;
    smoothing_ = s->smoothing_;
    doubleClickReset_ = s->doubleClickReset_;
    disabledOpacity_ = s->disabledOpacity_;
    // The base copy may have changed the value; a target left from before would set the smoothing
    // timer moving.
    target_ = getValue();
}

uint32_t XGKnobWidget::typeCode() { return XGFourCC("knob"); }

void XGKnobWidget::setSmoothing(float factor) {
    // A factor outside 0.01 to 0.99, NaN included, turns smoothing off.
    smoothing_ = factor >= 0.01f && factor <= 0.99f;
    factor_ = smoothing_ ? factor : 0.0f;
}

void XGKnobWidget::setKeySteps(int small, int large) {
    smallUp_ = smallDown_ = small;
    largeUp_ = largeDown_ = large;
}

void XGKnobWidget::setDivisors(int drag, int wheel) {
    // A divisor of 0 would divide by zero: taken as 1.
    dragDown_ = dragUp_ = orOne(drag);
    wheelUp_ = wheelDown_ = orOne(wheel);
}

void XGKnobWidget::setMultipliers(int drag, int wheel) {
    dragMultiplier_ = drag;
    wheelMultiplier_ = wheel;
}

void XGKnobWidget::setDoubleClickReset(bool enabled, int defaultValue) {
    doubleClickReset_ = enabled;
    defaultValue_ = defaultValue;
}

void XGKnobWidget::setDisabledOpacity(float opacity, bool redraw) {
    // NaN is caught first because clamp would let it through.
    disabledOpacity_ = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    if (redraw) invalidate();
}

int XGKnobWidget::frameForValue(int value) {
    XGImage* image = getImage();
    const int frames = image ? static_cast<int>(image->frameCount()) : 0;
    if (frames <= 0) return 0;
    const double span = double(getMaximum()) - getMinimum();
    if (span <= 0) return 0;  // an empty range shows the first frame
    // Values below the minimum show the first frame, values above the maximum the last. With 31
    // frames and a range of 0 to 100, value 52 gives 30 * 0.52 + 0.5 = 16.1, so frame 16.
    const double x = std::max(0.0, (double(value) - getMinimum()) / span);
    return std::min(frames - 1, static_cast<int>(std::trunc((frames - 1) * x + 0.5)));
}

bool XGKnobWidget::isOpaque() {
    // A see-through disabled knob must not claim to cover what lies behind it.
    if (!isEffectivelyEnabled() && disabledOpacity_ < 1.0f) return false;
    return XGWidget::isOpaque();
}

int XGKnobWidget::clampTarget(int64_t v) const {
    // clamp needs a minimum that is not above the maximum.
    return static_cast<int>(std::clamp<int64_t>(v, getMinimum(), getMaximum()));
}

void XGKnobWidget::setValue(int value, int code, bool redraw) {
    // A value set by the program moves the target too, or the timer would pull the knob back to
    // the old one.
    if (code == kXGNotifyValueByProgram) target_ = value;
    if (dragging_) {
        const int clamped = clampTarget(value);
        // During a drag the caller's redraw wish is replaced: only a change of frame is worth
        // painting.
        redraw = frameForValue(clamped) != lastFrame_;
    }
    XGWidget::setValue(value, code, redraw);
}

void XGKnobWidget::draw(XGDrawContext* dc) {
    XGImage* image = getImage();
    if (!image) return;
    lastFrame_ = frameForValue(getValue());
    dc->drawImageAt(image, XGPoint{0, 0}, lastFrame_, isEffectivelyEnabled() ? 1.0f : disabledOpacity_);
    if (isRootFocus() && getForegroundColor().a > 0) dc->frameRect(getLocalBounds(), getForegroundColor(), 0);
}

void XGKnobWidget::onMouseDown(const XGPoint& p, int button, uint32_t) {
    if (button != 0) return;
    // While the end of the last drag is still owed, a new press continues it and reports no second
    // beginning.
    if (!endPending_) notify(kXGNotifyDragBegin, nullptr);
    target_ = getValue();
    lastDrag_ = p;
    dragging_ = true;
    // No frame has number -1, so the first change of the drag repaints.
    lastFrame_ = -1;
}

void XGKnobWidget::onMouseDrag(bool, const XGPoint&, const XGPoint& p, uint32_t) {
    const int64_t d = int64_t(lastDrag_.y) - p.y;
    const int64_t step = int64_t(dragMultiplier_) * d / (d > 0 ? dragUp_ : dragDown_);
    // lastDrag_ stays put here, so small moves add up. With multiplier 1 and divisor 4, 3 pixels
    // up give 0, and one more makes 4 / 4 = 1.
    if (step == 0) return;
    target_ = clampTarget(int64_t(target_) + step);
    lastDrag_ = p;
    if (!smoothing_) setValue(target_, kXGNotifyValueByUser, true);
}

void XGKnobWidget::onMouseUp(bool, const XGPoint&, int button, uint32_t) {
    if (button != 0) return;
    dragging_ = false;
    // With smoothing the value may still trail the target; onTimer then reports the end once it
    // has caught up.
    if (smoothing_ && getValue() != target_) endPending_ = true;
    else notify(kXGNotifyDragEnd, nullptr);
}

void XGKnobWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    const int64_t step =
        xgsteps::wheelStep(wheelTotal_, wheelApplied_, notches, wheelMultiplier_, wheelUp_, wheelDown_);
    if (step == 0) return;
    target_ = clampTarget(int64_t(target_) + step);
    wheelApplied_ = wheelTotal_;
    setValue(target_, kXGNotifyValueByUser, true);
}

void XGKnobWidget::onDoubleClick(const XGPoint&, int button, uint32_t) {
    if (!doubleClickReset_ || button != 0) return;
    // Clamped at use, since the range may have changed after the default was set.
    target_ = clampTarget(defaultValue_);
    setValue(target_, kXGNotifyValueByUser, true);
}

void XGKnobWidget::onKeyDown(int key, uint32_t modifiers, bool) {
    const int64_t step = xgsteps::keyStep(key, modifiers, smallUp_, smallDown_, largeUp_, largeDown_);
    // Steps from the value now shown, not from target_, so a step drops what was left of a
    // smoothed move.
    target_ = clampTarget(int64_t(getValue()) + step);
    setValue(target_, kXGNotifyValueByUser, true);
}

void XGKnobWidget::onFocusChanged(bool focused) {
    XGWidget::onFocusChanged(focused);
    if (!smoothing_) return;
    setFlags(kXGWidgetTimerTicks, focused, false);
    if (XGRootWidget* root = getRoot()) root->setTimerReceiver(this, focused);
    // The ticks stop with the focus, so an unfinished move jumps to its target and ends the drag
    // here.
    if (!focused && (target_ != getValue() || endPending_)) {
        XGWidget::setValue(target_, kXGNotifyDragEnd, true);
        endPending_ = false;
    }
}

// Smoothing steps every tick until the value reaches its target.
uint32_t XGKnobWidget::timerDueIn(uint32_t) const { return getValue() != target_ || endPending_ ? 1 : kXGTimerIdle; }

void XGKnobWidget::onTimer(uint32_t) {
    const int a = getValue(), b = target_;
    if (std::llabs(int64_t(a) - b) <= 1) {
        if (a != b) setValue(b, kXGNotifyValueByUser, true);
        if (endPending_) {
            endPending_ = false;
            notify(kXGNotifyDragEnd, nullptr);
        }
        return;
    }
    // factor_ is the share of the old value that is kept. From 0 to 10 with factor 0.5 the ticks
    // give 5, 8 and 9, and then the branch above sets 10.
    const double next = std::round(double(a) * factor_ + (1.0 - factor_) * double(b));
    setValue(static_cast<int>(next), kXGNotifyValueByUser, true);
}
