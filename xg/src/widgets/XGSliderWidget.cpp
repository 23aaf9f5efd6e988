/*
 * Implements two controls that edit an integer value: a slider that maps the value to a pixel
 * offset along a track, and a pair of stacked buttons that step it by one. On the slider, input
 * first sets target_, and applyTarget() pushes that through setValue() and reads back what was
 * kept. With smoothing on, mouse presses and drags move target_ alone, and onTimer() closes the
 * gap tick by tick. Drag begin and end notifications bracket a gesture, and the end may be held
 * back until the value has arrived. The button pair passes presses of its two children on as the
 * same begin and end notifications.
 */
#include "xg/widgets/XGSliderWidget.h"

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
using xg_widgets::kUpId;
using xg_widgets::kDownId;

// Takes the sum in 64 bits so that a step added near the end of the int range cannot wrap before
// it is limited. Needs lo <= hi, as std::clamp does.
int clampBetween(int64_t v, int lo, int hi) { return static_cast<int>(std::clamp<int64_t>(v, lo, hi)); }

}  // namespace

// ---- slider ----

XGSliderWidget::XGSliderWidget(uint32_t id, const XGRect& frame, XGImage* background, XGImage* thumb,
                               const XGPoint& thumbCentre, const XGPoint& trackStart, int trackLength, bool vertical)
    : XGWidget(id, frame, XGColor{}, background),
      thumbCentre_(thumbCentre),
      trackStart_(trackStart),
      trackLength_(trackLength),
      vertical_(vertical) {
    // The slider holds its own reference to the thumb image, given back in the destructor or when
    // the image is replaced.
    if (thumb) thumb->retain();
    thumb_ = thumb;
    // target_ must start equal to the value, because timerDueIn() treats a difference as
    // unfinished travel.
    target_ = getValue();
    setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget, true, false);
}

XGSliderWidget::~XGSliderWidget() {
    if (thumb_) thumb_->release();
}

// Builds an empty slider and lets copyFrom() fill it, so a new field needs copying in one place
// only.
XGWidget* XGSliderWidget::clone(bool deep) {
    auto* copy = new XGSliderWidget(0, XGRect{}, nullptr, nullptr, XGPoint{}, XGPoint{}, 0, false);
    copy->copyFrom(this, deep);
    return copy;
}

// Copies look, track, steps and snap settings. The state of a running gesture (pressed_, hover_,
// grab_, endPending_, the wheel totals) is left out, so a copy does not inherit somebody else's
// drag.
void XGSliderWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    auto* s = dynamic_cast<XGSliderWidget*>(source);
    if (!s || s == this) return;
    // Retain comes before release: if both sliders share one image, releasing first could drop its
    // last reference while it is still needed.
    if (s->thumb_) s->thumb_->retain();
    if (thumb_) thumb_->release();
    thumb_ = s->thumb_;
    thumbCentre_ = s->thumbCentre_;
    thumbSize_ = s->thumbSize_;
    thumbColour_ = s->thumbColour_;
    trackStart_ = s->trackStart_;
    trackLength_ = s->trackLength_;
    disabledOpacity_ = s->disabledOpacity_;
    factor_ = s->factor_;
    smoothing_ = s->smoothing_;
    vertical_ = s->vertical_;
    arrowUp_ = s->arrowUp_, arrowDown_ = s->arrowDown_, pageUp_ = s->pageUp_, pageDown_ = s->pageDown_;
    wheelUp_ = s->wheelUp_, wheelDown_ = s->wheelDown_, wheelMultiplier_ = s->wheelMultiplier_;
    snapEngaged_ = s->snapEngaged_, snapEnabled_ = s->snapEnabled_;
    snapValue_ = s->snapValue_, snapPoint_ = s->snapPoint_, snapThreshold_ = s->snapThreshold_;
    // Taken from this widget's own value after the base copy, not from the source's target_, so
    // the copy does not start gliding.
    target_ = getValue();
}

uint32_t XGSliderWidget::typeCode() { return XGFourCC("sldr"); }

// centre is the point inside the thumb that sits on the track, measured from the thumb's top left
// corner. Setting the image already in use works, since it is retained before the old reference is
// released.
void XGSliderWidget::setThumbImage(XGImage* image, const XGPoint& centre, bool redraw) {
    if (image) image->retain();
    if (thumb_) thumb_->release();
    thumb_ = image;
    thumbCentre_ = centre;
    if (redraw) invalidate();
}

// The size counts only while there is no thumb image, as getThumbRect() prefers the image's own
// size. The centre is shared by both kinds of thumb.
void XGSliderWidget::setThumbSize(const XGSize& size, const XGPoint& centre, bool redraw) {
    thumbSize_ = size;
    thumbCentre_ = centre;
    if (redraw) invalidate();
}

void XGSliderWidget::setThumbColor(const XGColor& colour, bool redraw) {
    thumbColour_ = colour;
    if (redraw) invalidate();
}

// start is where the minimum lies. A positive length runs to the right, or upwards when vertical.
void XGSliderWidget::setTrack(const XGPoint& start, int length, bool vertical, bool redraw) {
    trackStart_ = start;
    trackLength_ = length;
    vertical_ = vertical;
    if (redraw) invalidate();
}

void XGSliderWidget::setDisabledOpacity(float value, bool redraw) {
    // NaN is caught first because std::clamp would hand it back unchanged.
    disabledOpacity_ = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    if (redraw) invalidate();
}

// Makes value a sticky spot: once a drag lands on it, the pointer must travel threshold pixels
// along the track to leave. A threshold of 0 or less never holds the thumb, but double click still
// returns to the value. Any hold from an earlier setting is dropped.
void XGSliderWidget::setSnapDefault(int value, int threshold) {
    snapValue_ = value;
    snapThreshold_ = threshold;
    snapEnabled_ = true;
    snapEngaged_ = false;
    snapPoint_ = XGPoint{0, 0};
}

void XGSliderWidget::setSnapDefaultNormalized(float value, int threshold) {
    setSnapDefault(valueForNormalized(value), threshold);
}

// The factor is the share of the remaining gap that is kept per tick, so 0.9 covers a tenth of it
// and larger factors move more slowly. Anything outside 0.01 to 0.99, NaN included, turns
// smoothing off.
void XGSliderWidget::setSmoothingFactor(float factor) {
    if (factor >= 0.01f && factor <= 0.99f) {
        factor_ = factor;
        smoothing_ = true;
    } else {
        factor_ = 0;
        smoothing_ = false;
    }
}

void XGSliderWidget::setKeyStepsEx(int arrowUp, int arrowDown, int pageUp, int pageDown) {
    arrowUp_ = arrowUp, arrowDown_ = arrowDown, pageUp_ = pageUp, pageDown_ = pageDown;
}

void XGSliderWidget::setWheelDivisors(int up, int down) {
    // A divisor of 0 would divide by zero: taken as 1.
    wheelUp_ = up != 0 ? up : 1;
    wheelDown_ = down != 0 ? down : 1;
}

// ---- geometry ----

int XGSliderWidget::pixelOffsetForValue(int value) {
    const int lo = getMinimum(), hi = getMaximum();
    // An empty range would divide by zero below.
    if (hi == lo) return 0;
    const double product = static_cast<double>(int64_t(value) - lo) * trackLength_;
    // Adding 0.5 before truncating rounds to the nearest pixel. With range 0 to 100 and a track of
    // 50, value 33 gives 16.5 and lands on pixel 17.
    return static_cast<int>(std::trunc(static_cast<float>(product / static_cast<float>(int64_t(hi) - lo)) + 0.5f));
}

// Inverse of pixelOffsetForValue(), but not exact when the range has more values than the track
// has pixels: in a range of 0 to 100 on a track of 50, value 33 sits at pixel 17, which reads back
// as 34. Pressing the thumb therefore must not recompute the value.
int XGSliderWidget::valueForPixelOffset(int offset) {
    const int lo = getMinimum(), hi = getMaximum();
    const int L = trackLength_;
    if (L == 0) return lo;
    // The min and max pair keeps the bounds in order when the track length is negative, as
    // std::clamp requires.
    offset = std::clamp(offset, std::min(0, L), std::max(0, L));
    const float R = static_cast<float>(int64_t(hi) - lo);
    const float p = static_cast<float>(offset);
    const float fl = static_cast<float>(L);
    float q = 0;
    if (R != 0) q = R < fl ? p / (fl / R) : R * (p / fl);
    const double v = static_cast<double>(lo) + std::trunc(static_cast<double>(q) + 0.5);
    // Limited while still a double, so that float rounding on a very wide range cannot push the
    // cast outside int.
    return static_cast<int>(std::clamp<double>(v, lo, hi));
}

XGRect XGSliderWidget::getThumbRect() {
    const int c = pixelOffsetForValue(getValue());
    // Screen y grows downwards, so a vertical offset is subtracted and larger values sit higher.
    XGPoint origin = vertical_ ? XGPoint{trackStart_.x, trackStart_.y - c} : XGPoint{trackStart_.x + c, trackStart_.y};
    origin = XGPoint{origin.x - thumbCentre_.x, origin.y - thumbCentre_.y};
    const int w = thumb_ ? thumb_->width() : thumbSize_.width;
    const int h = thumb_ ? thumb_->height() : thumbSize_.height;
    return normalizeRect(origin.x, origin.y, origin.x + w, origin.y + h);
}

// Turns a pointer position into target_ without touching the value; callers decide whether to
// apply it at once or leave it to the timer. Landing exactly on the snap value records the point
// from which heldBySnap() measures.
void XGSliderWidget::moveToPoint(const XGPoint& p) {
    const int offset = vertical_ ? trackStart_.y - p.y : p.x - trackStart_.x;
    target_ = valueForPixelOffset(offset);
    if (snapEnabled_ && target_ == snapValue_) {
        snapEngaged_ = true;
        snapPoint_ = p;
    } else {
        snapEngaged_ = false;
    }
}

// Picks the image frame by state: 0 normal, 1 pressed, 2 focused, 3 hovered. Pressed wins over
// hover and hover over focus. A state whose frame the image lacks falls through to the next test,
// and hover needs exactly four frames.
int XGSliderWidget::thumbFrame() {
    if (!thumb_) return 0;
    const unsigned frames = thumb_->frameCount();
    if (pressed_ && frames >= 2) return 1;
    if (hover_ && frames == 4) return 3;
    if (isRootFocus() && frames >= 3) return 2;
    return 0;
}

// ---- value ----

void XGSliderWidget::setValue(int value, int code, bool redraw) {
    // A value set by the program also moves the target; otherwise the next tick would pull the
    // value back towards the old one.
    if (code == kXGNotifyValueByProgram) target_ = value;
    XGWidget::setValue(value, code, redraw);
}

void XGSliderWidget::applyTarget() {
    setValue(target_, kXGNotifyValueByUser, true);
    // The base class may keep a different value from the one asked for. Without reading it back,
    // timerDueIn() would go on asking for ticks.
    if (getValue() != target_) target_ = getValue();
}

// Compares movement along the track axis only. With a threshold of 8 and a snap at x = 120,
// positions 113 to 127 hold the thumb and 128 frees it.
bool XGSliderWidget::heldBySnap(const XGPoint& adjusted) const {
    if (!snapEnabled_ || !snapEngaged_) return false;
    const int d = vertical_ ? adjusted.y - snapPoint_.y : adjusted.x - snapPoint_.x;
    return std::abs(d) < snapThreshold_;
}

// ---- mouse ----

void XGSliderWidget::onMouseDown(const XGPoint& p, int button, uint32_t) {
    if (button != 0) return;
    // If the end of the previous drag is still owed, the new press joins that gesture and no
    // second begin is sent.
    if (!endPending_) notify(kXGNotifyDragBegin, nullptr);
    grab_ = XGPoint{0, 0};
    const XGRect thumb = getThumbRect();
    const bool onThumb = p.x >= thumb.left && p.x < thumb.right && p.y >= thumb.top && p.y < thumb.bottom;
    // Distance from the pointer to the thumb's centre point, added to later positions so the thumb
    // does not jump under the pointer. With the thumb's left at 40, centre 10 and a press at 43,
    // grab_.x is 7 and the adjusted x is 50, the centre itself.
    if (onThumb) grab_ = XGPoint{thumbCentre_.x - (p.x - thumb.left), thumbCentre_.y - (p.y - thumb.top)};
    const XGPoint adjusted{p.x + grab_.x, p.y + grab_.y};
    // A press on the thumb only takes hold of it; a press elsewhere on the track moves the thumb
    // there.
    if (!heldBySnap(adjusted) && !onThumb) {
        moveToPoint(adjusted);
        if (!smoothing_) applyTarget();
    }
    if (!pressed_) {
        pressed_ = true;
        invalidate();
    }
}

void XGSliderWidget::onMouseDrag(bool, const XGPoint&, const XGPoint& p, uint32_t) {
    if (!pressed_) return;
    const XGPoint adjusted{p.x + grab_.x, p.y + grab_.y};
    if (heldBySnap(adjusted)) return;
    moveToPoint(adjusted);
    if (!smoothing_) applyTarget();
}

void XGSliderWidget::onMouseUp(bool, const XGPoint&, int button, uint32_t) {
    if (button != 0 || !pressed_) return;
    pressed_ = false;
    invalidate();
    // While the value is still gliding the end is deferred; onTimer() sends it on arrival, so
    // listeners see the final value before the drag ends.
    if (smoothing_ && getValue() != target_) endPending_ = true;
    else notify(kXGNotifyDragEnd, nullptr);
}

void XGSliderWidget::onDoubleClick(const XGPoint&, int button, uint32_t) {
    if (button != 0 || !snapEnabled_) return;
    target_ = snapValue_;
    // Applied directly even with smoothing on, so the value jumps to the snap value instead of
    // gliding.
    applyTarget();
    snapEngaged_ = true;
}

void XGSliderWidget::onMouseEnter(const XGPoint&, uint32_t) {
    const bool h = isEnabled(true);
    if (h == hover_) return;
    hover_ = h;
    invalidate();
}

void XGSliderWidget::onMouseLeave(const XGPoint&, uint32_t) {
    if (!hover_) return;
    hover_ = false;
    invalidate();
}

void XGSliderWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    const int before = wheelTotal_;
    const int64_t q =
        xgsteps::wheelStep(wheelTotal_, wheelConsumed_, notches, wheelMultiplier_, wheelUp_, wheelDown_);
    // A zero result means no whole step is due yet, so the value and wheelConsumed_ stay as they
    // are.
    if (q == 0) return;
    // Counts from target_ rather than from the value, so turning the wheel during a glide adds to
    // where the slider is heading.
    target_ = clampBetween(int64_t(target_) + q, getMinimum(), getMaximum());
    wheelConsumed_ = wheelTotal_;
    applyTarget();
    if (getValue() != target_) {
        target_ = getValue();
        wheelTotal_ = wheelConsumed_ = before;
    }
}

// ---- keys ----

void XGSliderWidget::onKeyDown(int key, uint32_t modifiers, bool) {
    const int step = xgsteps::keyStep(key, modifiers, arrowUp_, arrowDown_, pageUp_, pageDown_);
    // Counts from the current value, unlike the wheel, so a key press abandons what is left of a
    // glide.
    target_ = clampBetween(int64_t(getValue()) + step, getMinimum(), getMaximum());
    applyTarget();
}

// ---- smoothing and focus ----

// Smoothing steps every tick until the value reaches its target.
uint32_t XGSliderWidget::timerDueIn(uint32_t) const { return getValue() != target_ || endPending_ ? 1 : kXGTimerIdle; }

void XGSliderWidget::onTimer(uint32_t) {
    const int a = getValue(), b = target_;
    // Rounding would stall on the last unit: with factor 0.75, 99 heading for 100 computes 99.25
    // and stays at 99. A gap below 2 is therefore closed in one go, and an owed drag end follows
    // the final value.
    if (std::abs(int64_t(a) - b) < 2) {
        if (a != b) XGWidget::setValue(b, kXGNotifyValueByUser, true);
        if (endPending_) {
            endPending_ = false;
            notify(kXGNotifyDragEnd, nullptr);
        }
        return;
    }
    const double next = std::round(double(a) * factor_ + double(b) * (1.0 - factor_));
    XGWidget::setValue(static_cast<int>(next), kXGNotifyValueByUser, true);
}

void XGSliderWidget::onFocusChanged(bool focused) {
    XGWidget::onFocusChanged(focused);
    if (!smoothing_) return;
    // Ticks are requested on gaining focus and given up on losing it.
    setFlags(kXGWidgetTimerTicks, focused, false);
    if (XGRootWidget* root = getRoot()) root->setTimerReceiver(this, focused);
    // Without ticks the glide cannot finish, so the value jumps to its target here. The drag end
    // travels as the code of this value change, which is why endPending_ is cleared without a
    // separate notification.
    if (!focused && (getValue() != target_ || endPending_)) {
        XGWidget::setValue(target_, kXGNotifyDragEnd, true);
        target_ = getValue();
        endPending_ = false;
    }
}

// ---- drawing ----

void XGSliderWidget::draw(XGDrawContext* dc) {
    if (getBackgroundColor().a != 0) dc->fillRect(getLocalBounds(), getBackgroundColor());
    if (XGImage* background = getImage()) dc->drawImageAt(background, XGPoint{0, 0}, getFrameIndex(), 1.0f);
    const XGRect thumb = getThumbRect();
    if (thumb_) dc->drawImageAt(thumb_, thumb.topLeft(), thumbFrame(), isEffectivelyEnabled() ? 1.0f : disabledOpacity_);
    else dc->fillRect(thumb, thumbColour_);
}

// ---- up/down ----

XGUpDownWidget::XGUpDownWidget(uint32_t id, const XGRect& frame, const XGColor& border,
                               const XGColor& buttonBackground, const XGColor& arrow,
                               const XGColor& pressedBackground, const XGColor& pressedArrow)
    : XGPanelWidget(id, frame, XGColor{}, nullptr) {
    const int w = frame.width();
    // The height of 1 is a placeholder; layoutButtons(), reached through setUpButtons(), sets the
    // real frames.
    up_ = new XGScrollButton(kUpId, XGRect{0, 0, w, 1}, buttonBackground, arrow, 0);
    down_ = new XGScrollButton(kDownId, XGRect{0, 0, w, 1}, buttonBackground, arrow, 2);
    for (XGScrollButton* b : {up_, down_}) {
        b->setActiveStateColors(pressedBackground, pressedArrow, XGColor{}, false);
        b->setBorderColor(border, false);
    }
    setUpButtons();
}

XGUpDownWidget::XGUpDownWidget(uint32_t id, const XGRect& frame, const XGColor& border, XGImage* up, XGImage* down)
    : XGPanelWidget(id, frame, XGColor{}, nullptr) {
    up_ = new XGScrollButton(kUpId, XGRect{0, 0, frame.width(), 1}, up, 0);
    down_ = new XGScrollButton(kDownId, XGRect{0, 0, frame.width(), 1}, down, 2);
    up_->setBorderColor(border, false);
    down_->setBorderColor(border, false);
    setUpButtons();
}

// Shared tail of both constructors. Both buttons must exist before it runs, since it adds them as
// children and lays them out.
void XGUpDownWidget::setUpButtons() {
    setFlags(kXGWidgetFocusable, true, false);
    for (XGScrollButton* b : {up_, down_}) {
        b->setButtonRepeat(true);
        b->setRepeatTiming(500, 100);
        addChild(b, false);
    }
    up_->setAnchor(3, 0, false), up_->setAnchor(1, 0, false), up_->setAnchor(0, 0, false);
    down_->setAnchor(3, 0, false), down_->setAnchor(1, 0, false), down_->setAnchor(2, 0, false);
    layoutButtons();
}

XGWidget* XGUpDownWidget::clone(bool deep) {
    auto* copy = new XGUpDownWidget(0, XGRect{0, 0, 1, 1}, XGColor{}, XGColor{}, XGColor{}, XGColor{}, XGColor{});
    copy->copyFrom(this, deep);
    return copy;
}

void XGUpDownWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGUpDownWidget*>(source);
    if (!s || s == this) {
        XGPanelWidget::copyFrom(source, deep);
        return;
    }
    up_ = down_ = nullptr;  // the panel's copy deletes the children
    // Asks for a shallow copy because the buttons are cloned by hand below, which lets up_ and
    // down_ point at the new ones.
    XGPanelWidget::copyFrom(source, false);
    up_ = static_cast<XGScrollButton*>(s->up_->clone(true));
    down_ = static_cast<XGScrollButton*>(s->down_->clone(true));
    addChild(up_, false);
    addChild(down_, false);
    layoutButtons();
}

uint32_t XGUpDownWidget::typeCode() { return XGFourCC("updn"); }

// The border belongs to the buttons, and the setters change both alike, so asking one is enough.
// The null test matters while copyFrom() has cleared the pointers.
bool XGUpDownWidget::hasBorder() { return up_ ? up_->hasBorder() : false; }

void XGUpDownWidget::layoutButtons() {
    if (!up_ || !down_) return;
    const int h = getFrame().height();
    int upH, downH;
    // With borders an odd height gives two equal buttons sharing the middle row: height 21 makes
    // both 11 high, and row 10 belongs to both. Without borders they split as 10 and 11 and do not
    // overlap.
    if (hasBorder()) upH = downH = (h + 1) / 2;
    else upH = h / 2, downH = h / 2 + (h % 2);
    const int w = getFrame().width();
    up_->setFrame(XGRect{0, 0, w, upH}, false);
    down_->setFrame(XGRect{0, h - downH, w, h}, false);
    layoutChildren(false);
}

void XGUpDownWidget::setFrame(const XGRect& frame, bool redraw) {
    // The base must store the new frame first, because layoutButtons() reads it back through
    // getFrame().
    XGPanelWidget::setFrame(frame, false);
    layoutButtons();
    if (redraw) invalidate();
}

// Does its work only inside the two parent types tested below. It leaves room for the parent's
// border when this widget draws none; if both have a border, the inset is 0 and they coincide.
void XGUpDownWidget::insetInParent() {
    XGWidget* parent = getParent();
    if (!parent) return;
    const uint32_t code = parent->typeCode();
    if (code != XGFourCC("nted") && code != XGFourCC("tmnu")) return;
    const int inset = parent->hasBorder() && !hasBorder() ? static_cast<int>(parent->getBorderThickness()) : 0;
    setAnchor(0, inset, false);
    setAnchor(2, inset, false);
    setAnchor(code == XGFourCC("nted") ? 1 : 3, inset, false);
    parent->layoutChildren(false);
}

// The buttons change first, since both the split of the height and the inset in the parent depend
// on hasBorder().
void XGUpDownWidget::setBorderColor(const XGColor& colour, bool redraw) {
    up_->setBorderColor(colour, false);
    down_->setBorderColor(colour, false);
    layoutButtons();
    insetInParent();
    if (redraw) invalidate();
}

void XGUpDownWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    up_->setBorderThickness(thickness, false);
    down_->setBorderThickness(thickness, false);
    layoutButtons();
    insetInParent();
    if (redraw) invalidate();
}

void XGUpDownWidget::setArrowImages(XGImage* up, XGImage* down, bool redraw) {
    up_->setImage(up, false);
    down_->setImage(down, false);
    layoutButtons();
    if (redraw) invalidate();
}

void XGUpDownWidget::setChevronSize(int size, bool redraw) {
    up_->setChevronSize(size, redraw);
    down_->setChevronSize(size, redraw);
}

void XGUpDownWidget::setRepeat(bool on) {
    up_->setButtonRepeat(on);
    down_->setButtonRepeat(on);
}

void XGUpDownWidget::setRepeatTiming(int delayMs, int intervalMs) {
    up_->setRepeatTiming(static_cast<uint32_t>(delayMs), static_cast<uint32_t>(intervalMs));
    down_->setRepeatTiming(static_cast<uint32_t>(delayMs), static_cast<uint32_t>(intervalMs));
}

void XGUpDownWidget::setButtonColors(const XGColor& background, const XGColor& arrow, bool redraw) {
    for (XGScrollButton* b : {up_, down_}) {
        b->setBackgroundColor(background, false);
        b->label().setColor(arrow, false);
        if (redraw) b->invalidate();
    }
}

void XGUpDownWidget::setPressedColors(const XGColor& background, const XGColor& arrow, bool redraw) {
    up_->setActiveStateColors(background, arrow, XGColor{}, redraw);
    down_->setActiveStateColors(background, arrow, XGColor{}, redraw);
}

void XGUpDownWidget::setHoverColors(const XGColor& background, const XGColor& arrow, bool redraw) {
    up_->setHiliteStateColors(background, arrow, XGColor{}, redraw);
    down_->setHiliteStateColors(background, arrow, XGColor{}, redraw);
}

void XGUpDownWidget::setButtonCornerRadius(int radius, bool redraw) {
    up_->setCornerRadius(radius, redraw);
    down_->setCornerRadius(radius, redraw);
}

void XGUpDownWidget::draw(XGDrawContext* dc) {
    XGPanelWidget::draw(dc);
    if (isRootFocus()) dc->frameRect(getLocalBounds(), getForegroundColor(), 0);
}

// Clicks and repeats from the two buttons step the value by one, limited to the range: up at a
// maximum of 10 stays at 10. Press and release become drag begin and end, so an owner can treat a
// held button like a slider drag. The panel still receives each notification afterwards.
void XGUpDownWidget::onChildNotify(int code, XGWidget* source, void* data) {
    const bool ours = source == up_ || source == down_;
    if (ours && (code == kXGNotifyClicked || code == kXGNotifyRepeat)) {
        // Stepped in 64 bits: a value at the end of the int range must not overflow.
        setValueNotify(clampBetween(int64_t(getValue()) + (source == up_ ? 1 : -1), getMinimum(), getMaximum()), true,
                       true);
    } else if (ours && code == kXGNotifyLeftDown) {
        notify(kXGNotifyDragBegin, nullptr);
        setFocus(true, true);
    } else if (ours && code == kXGNotifyLeftUp) {
        notify(kXGNotifyDragEnd, nullptr);
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
