/*
 * Draws and runs a scroll bar: two arrow buttons, a track between them and a thumb that shows
 * which part of a larger range is in view. State is derived in a fixed order: layout() places the
 * arrows and the track, updateThumb() turns the sizes into thumb length, travel and range, and
 * updateThumbOffset() turns the value into a pixel offset. Arrow clicks, track presses, the wheel
 * and drags end in setValue(), which reruns that last step. A press beside the thumb pages once,
 * then onTimer() repeats it until release or until the thumb reaches the pressed point.
 */
#include "xg/widgets/XGScrollWidget.h"

#include <algorithm>

#include "platform/clock/Clock.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"

namespace {

// Cut to 32 bits, so the reading wraps. Use only differences between two readings, taken in
// unsigned arithmetic as onTimer() does, since these survive the wrap.
uint32_t systemMs() { return static_cast<uint32_t>(platform::clock::nowMs()); }

// The product is formed in 64 bits so that two large int factors don't overflow before the
// division. The result is cut towards zero, and a zero divisor gives 0: scale(168, 100, 400) is
// 42.
int scale(int64_t a, int64_t b, int64_t c) { return c == 0 ? 0 : static_cast<int>(a * b / c); }

}  // namespace

// ---- arrow button ----

XGScrollButton::XGScrollButton(uint32_t id, const XGRect& frame, const XGColor& background,
                               const XGColor& chevronColour, int direction)
    : XGPushButtonWidget(id, frame, background, "", XGFont{}, 0, chevronColour), direction_(direction) {
    setFlags(kXGWidgetFocusable, false, false);
}

XGScrollButton::XGScrollButton(uint32_t id, const XGRect& frame, XGImage* image, int direction)
    : XGPushButtonWidget(id, frame, image), direction_(direction) {
    setFlags(kXGWidgetFocusable, false, false);
}

void XGScrollButton::setChevronSize(int size, bool redraw) {
    chevronSize_ = size;
    if (redraw) invalidate();
}

void XGScrollButton::setActiveChevronColor(const XGColor& colour) { activeChevron_ = colour; }
void XGScrollButton::setHiliteChevronColor(const XGColor& colour) { hiliteChevron_ = colour; }

// A size of zero or more is used as given; a negative one makes the size follow the frame. That is
// a third of the side across the direction, at most half of the side along it, plus one, and at
// least 4. A 16 by 16 button gives min(5, 8) + 1 = 6.
int XGScrollButton::chevronSizeFor() const {
    if (chevronSize_ >= 0) return chevronSize_;
    const XGRect f = getFrame();
    const bool sideways = direction_ == 1 || direction_ == 3;
    const int alongExtent = sideways ? f.width() : f.height();
    const int cross = sideways ? f.height() : f.width();
    return std::max(4, std::min(cross / 3, alongExtent / 2) + 1);
}

XGWidget* XGScrollButton::clone(bool deep) {
    auto* copy = new XGScrollButton(getId(), getFrame(), XGColor{}, XGColor{}, direction_);
    copy->copyFrom(this, deep);
    return copy;
}

void XGScrollButton::copyFrom(XGWidget* source, bool deep) {
    XGPushButtonWidget::copyFrom(source, deep);
    if (auto* s = dynamic_cast<XGScrollButton*>(source)) {
        chevronSize_ = s->chevronSize_;
        direction_ = s->direction_;
        activeChevron_ = s->activeChevron_;
        hiliteChevron_ = s->hiliteChevron_;
    }
}

uint32_t XGScrollButton::typeCode() { return XGFourCC("sbtn"); }

void XGScrollButton::draw(XGDrawContext* dc) {
    XGPushButtonWidget::draw(dc);
    if (image_) return;
    XGColor colour = label().getColor();
    const int state = currentState();
    // Zero alpha marks a state colour as not set, and the label's colour then stays in use.
    if (state == 1 && activeChevron_.a != 0) colour = activeChevron_;
    else if (state == 3 && hiliteChevron_.a != 0) colour = hiliteChevron_;
    const XGRect f = getFrame();
    XGDrawChevron(dc, XGPoint{f.width() / 2, f.height() / 2}, direction_, chevronSizeFor(), colour);
}

// ---- scroll bar ----

XGScrollWidget::XGScrollWidget(uint32_t id, const XGRect& frame, bool vertical, const XGColor& thumbColour,
                               const XGColor& background, bool autoHide, bool buttonRepeat, int arrowButtonSize)
    : XGPanelWidget(id, frame, background, nullptr),
      vertical_(vertical),
      autoHide_(autoHide),
      arrowSize_(arrowButtonSize),
      buttonRepeat_(buttonRepeat),
      thumbColour_(thumbColour),
      thumbHiliteColour_(thumbColour) {
    // Assigned directly, because setBorderColor() of this class runs layout(), which needs the two
    // buttons that makeButtons() has yet to create.
    borderColor_ = thumbColour;
    makeButtons(background, thumbColour);
    layout(false);
    setFlags(kXGWidgetDoubleClickAsPress | kXGWidgetWheelTarget, true, false);
    if (buttonRepeat_) setFlags(kXGWidgetTimerTicks, true, false);
}

// The 1 by 1 frames are placeholders until layout() runs. Orientation and repeat settings are read
// from the fields, so copyFrom() has to copy those before it calls this.
void XGScrollWidget::makeButtons(const XGColor& background, const XGColor& chevron) {
    up_ = new XGScrollButton(XGFourCC("!upb"), XGRect{0, 0, 1, 1}, background, chevron, vertical_ ? 0 : 3);
    down_ = new XGScrollButton(XGFourCC("!dnb"), XGRect{0, 0, 1, 1}, background, chevron, vertical_ ? 2 : 1);
    for (XGScrollButton* b : {up_, down_}) {
        b->setButtonRepeat(buttonRepeat_);
        b->setRepeatTiming(static_cast<uint32_t>(repeatDelay_), static_cast<uint32_t>(repeatInterval_));
        addChild(b, false);
    }
}

// Has to run after a change to frame, border or arrow size, since track and thumb are measured
// from them. A negative arrowSize_ makes the arrows about as long as the bar is thick; zero hides
// them and leaves their room to the track.
void XGScrollWidget::layout(bool redraw) {
    const bool b = hasBorder();
    const int inset = b ? static_cast<int>(borderThickness_) : 0;
    const XGRect local = getLocalBounds();
    const int length = arrowSize_ < 0 ? (vertical_ ? local.width() : local.height()) - (b ? 2 : 0) : arrowSize_;
    // Anchor indexes: 0 top, 1 right, 2 bottom, 3 left.
    if (vertical_) {
        up_->XGWidget::setFrame(normalizeRect(0, 0, 1, length), false);
        down_->XGWidget::setFrame(normalizeRect(0, 0, 1, length), false);
        for (int side : {0, 3, 1}) up_->setAnchor(side, inset, false);
        for (int side : {2, 1, 3}) down_->setAnchor(side, inset, false);
    } else {
        up_->XGWidget::setFrame(normalizeRect(0, 0, length, 1), false);
        down_->XGWidget::setFrame(normalizeRect(0, 0, length, 1), false);
        for (int side : {0, 3, 2}) up_->setAnchor(side, inset, false);
        for (int side : {2, 1, 0}) down_->setAnchor(side, inset, false);
    }
    up_->setVisible(arrowSize_ != 0, false);
    down_->setVisible(arrowSize_ != 0, false);
    layoutChildren(redraw);

    // The button frames read below are valid only after layoutChildren(). In a borderless vertical
    // bar of 16 by 200 with square arrows they cover 0 to 16 and 184 to 200, so the track runs
    // from 16 to 184.
    track_ = local;
    if (arrowSize_ != 0) {
        if (vertical_) {
            track_.top = up_->getFrame().bottom;
            track_.bottom = down_->getFrame().top;
        } else {
            track_.left = up_->getFrame().right;
            track_.right = down_->getFrame().left;
        }
    }
    // Along the bar, this inset also leaves room for the frame that draw() paints around each
    // arrow.
    if (b) {
        track_.left += inset;
        track_.top += inset;
        track_.right -= inset;
        track_.bottom -= inset;
    }
    updateThumb();
}

// Thumb length is track length times visible over total, raised to the track's thickness if
// smaller and then capped at the track length. On a track of 168 by 16, showing 100 of 400 gives a
// thumb of 42, a travel of 126 and a range of 0 to 300. Showing 100 of 4000 gives 4, which is
// raised to 16.
void XGScrollWidget::updateThumb() {
    const bool wasVisible = isVisible(false);
    const int length = vertical_ ? track_.height() : track_.width();
    const int across = vertical_ ? track_.width() : track_.height();
    if (totalSize_ != 0 && visibleSize_ < totalSize_) {
        int thumb = scale(length, visibleSize_, totalSize_);
        if (thumb < across) thumb = across;
        if (thumb > length) thumb = length;
        thumbLength_ = thumb;
        thumbTravel_ = std::max(0, length - thumb);
        setRange(0, totalSize_ - visibleSize_, false);
        setEnabled(true, false);
        setVisible(true, false);
    } else {
        thumbLength_ = length;
        thumbTravel_ = 0;
        setRange(0, 0, false);
        XGWidget::setValue(0, kXGNotifyValueByProgram, false);
        thumbOffset_ = 0;
        setEnabled(false, false);
        if (autoHide_) setVisible(false, false);
    }
    updateThumbOffset();
    // Reported only when visibility flips. An owner such as XGScrollablePanelWidget answers by
    // laying out its bars again, which leads back here, so a report on each call would never
    // settle.
    if (isVisible(false) != wasVisible) notify(kXGNotifyScrollBarChanged, nullptr);
}

XGRect XGScrollWidget::thumbRect() const {
    XGRect r = track_;
    if (vertical_) {
        r.top = track_.top + thumbOffset_;
        r.bottom = r.top + thumbLength_;
    } else {
        r.left = track_.left + thumbOffset_;
        r.right = r.left + thumbLength_;
    }
    return r;
}

void XGScrollWidget::setScrollParameters(int visibleSize, int totalSize, int lineStep, int pageStep, int value,
                                         bool redraw) {
    visibleSize_ = visibleSize;
    totalSize_ = totalSize;
    lineStep_ = lineStep;
    pageStep_ = pageStep;
    // The new range must be in place before the value is set, and it is derived here from the
    // sizes stored above.
    updateThumb();
    setValue(value, kXGNotifyValueByProgram, false);
    if (redraw) invalidate();
}

// A positive delta moves towards the start: with a line step of 10, a delta of 2 takes the value
// from 50 to 30.
void XGScrollWidget::scrollByLines(int delta) {
    setValue(getValue() - delta * lineStep_, kXGNotifyValueByProgram, true);
}

// The right edge of a vertical bar, or the bottom edge of a horizontal one, stays put. The frame
// is read again after setFrame() so that the notification depends on the thickness actually
// reached.
void XGScrollWidget::setThickness(int thickness, bool redraw) {
    XGRect f = getFrame();
    const int before = vertical_ ? f.width() : f.height();
    if (vertical_) f.left = f.right - thickness;
    else f.top = f.bottom - thickness;
    setFrame(f, redraw);
    const XGRect now = getFrame();
    if ((vertical_ ? now.width() : now.height()) != before) notify(kXGNotifyScrollBarChanged, nullptr);
}

void XGScrollWidget::setAutoHide(bool on) {
    if (on == autoHide_) return;
    autoHide_ = on;
    const bool wasVisible = isVisible(false);
    const bool scrolls = getMinimum() != getMaximum();
    if (on) {
        setVisible(scrolls, true);
    } else {
        setVisible(true, true);
        setEnabled(scrolls, true);
    }
    if (isVisible(false) != wasVisible) notify(kXGNotifyScrollBarChanged, nullptr);
}

void XGScrollWidget::setArrowButtonSize(int size, bool redraw) {
    arrowSize_ = size;
    layout(redraw);
}

void XGScrollWidget::setArrowImages(XGImage* startImage, XGImage* endImage, bool redraw) {
    up_->setImage(startImage, false);
    down_->setImage(endImage, false);
    if (redraw) invalidate();
}

void XGScrollWidget::setArrowColors(const XGColor& background, const XGColor& chevron, bool redraw) {
    for (XGScrollButton* b : {up_, down_}) {
        // The normal chevron colour lives in the button's label, where XGScrollButton::draw()
        // reads it.
        b->label().setColor(chevron, true);
        b->setBackgroundColor(background, true);
    }
    if (redraw) {
        up_->invalidate();
        down_->invalidate();
    }
}

void XGScrollWidget::setArrowActiveStateColors(const XGColor& background, const XGColor& text, bool redraw) {
    for (XGScrollButton* b : {up_, down_}) {
        b->setActiveStateColors(background, text, XGColor{}, redraw);
        b->setActiveChevronColor(text);
    }
}

void XGScrollWidget::setArrowHiliteStateColors(const XGColor& background, const XGColor& text, bool redraw) {
    for (XGScrollButton* b : {up_, down_}) {
        b->setHiliteStateColors(background, text, XGColor{}, redraw);
        b->setHiliteChevronColor(text);
    }
}

void XGScrollWidget::setChevronSize(int size, bool redraw) {
    up_->setChevronSize(size, redraw);
    down_->setChevronSize(size, redraw);
}

void XGScrollWidget::setButtonRepeat(bool on) {
    if (on == buttonRepeat_) return;
    buttonRepeat_ = on;
    setFlags(kXGWidgetTimerTicks, on, false);
    up_->setButtonRepeat(on);
    down_->setButtonRepeat(on);
}

void XGScrollWidget::setRepeatTiming(int delayMs, int intervalMs) {
    repeatDelay_ = delayMs;
    repeatInterval_ = intervalMs;
    for (XGScrollButton* b : {up_, down_})
        b->setRepeatTiming(static_cast<uint32_t>(delayMs), static_cast<uint32_t>(intervalMs));
}

void XGScrollWidget::setThumbColors(const XGColor& thumb, const XGColor& hilite) {
    thumbColour_ = thumb;
    thumbHiliteColour_ = hilite;
}

// ---- overridden operations ----

// A held page button repeats on its own clock; only a press starts it.
uint32_t XGScrollWidget::timerDueIn(uint32_t) const {
    // Asks for the next tick at once while paging; onTimer() itself checks whether enough time has
    // passed. A drag is moved by mouse events and needs no ticks.
    return buttonRepeat_ && paging_ && !dragging_ ? 1 : kXGTimerIdle;
}

void XGScrollWidget::onTimer(uint32_t clock) {
    if (buttonRepeat_ && paging_ && !dragging_) {
        // The press has already moved one page with pageCount_ at 0, so the first repeat waits for
        // the delay and later ones for the interval.
        const uint32_t wait = static_cast<uint32_t>(pageCount_ > 0 ? repeatInterval_ : repeatDelay_);
        const uint32_t now = systemMs();
        if (now - pageTime_ > wait) {
            ++pageCount_;
            pageTime_ = now;
            paging_ = pageStep();
        }
    }
    XGWidget::onTimer(clock);
}

// Performs one repeat of a held press and returns whether paging goes on. It aims at the point of
// the press, not the current pointer, since lastPress_ is set only in onMouseDown(). Once the
// thumb lies under that point, or both stand for the same value, the press turns into a drag and
// paging ends.
bool XGScrollWidget::pageStep() {
    const XGPoint p = lastPress_;
    const XGRect thumb = thumbRect();
    if (thumb.contains(p)) {
        dragAnchor_ = p;
        dragging_ = true;
        return false;
    }
    const int span = getMaximum() - getMinimum();
    const int current = thumbTravel_ == 0 ? 0 : scale(span, thumbOffset_, thumbTravel_);
    const int target = thumbTravel_ == 0 ? getMinimum() : scale(span, along(p), thumbTravel_);
    const int start = vertical_ ? thumb.top : thumb.left;
    const int end = vertical_ ? thumb.bottom : thumb.right;
    const int at = along(p);
    if (at < start || at > end) {
        if (current == target) {
            setValue(target, kXGNotifyValueByUser, true);
            dragAnchor_ = p;
            dragging_ = true;
        } else {
            setValue(getValue() + pageStep_ * (at > end ? 1 : -1), kXGNotifyValueByUser, true);
        }
    }
    return !dragging_;
}

XGWidget* XGScrollWidget::clone(bool deep) {
    auto* copy = new XGScrollWidget(getId(), getFrame(), vertical_, thumbColour_, getBackgroundColor(), autoHide_,
                                    buttonRepeat_, arrowSize_);
    copy->copyFrom(this, deep);
    return copy;
}

// Track and thumb geometry is taken over as it stands, without a new layout(). Paging and drag
// state is not among the fields copied here, as it belongs to a press on the source.
void XGScrollWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGScrollWidget*>(source);
    if (!s || s == this) {
        XGPanelWidget::copyFrom(source, deep);
        return;
    }
    // The panel part drops the children; the buttons are made again from the source's.
    XGPanelWidget::copyFrom(source, false);
    vertical_ = s->vertical_;
    autoHide_ = s->autoHide_;
    arrowSize_ = s->arrowSize_;
    visibleSize_ = s->visibleSize_;
    totalSize_ = s->totalSize_;
    lineStep_ = s->lineStep_;
    pageStep_ = s->pageStep_;
    buttonRepeat_ = s->buttonRepeat_;
    repeatDelay_ = s->repeatDelay_;
    repeatInterval_ = s->repeatInterval_;
    track_ = s->track_;
    thumbLength_ = s->thumbLength_;
    thumbOffset_ = s->thumbOffset_;
    thumbTravel_ = s->thumbTravel_;
    thumbHilite_ = s->thumbHilite_;
    thumbColour_ = s->thumbColour_;
    thumbHiliteColour_ = s->thumbHiliteColour_;
    makeButtons(s->up_->getBackgroundColor(), s->up_->label().getColor());
    up_->copyFrom(s->up_, deep);
    down_->copyFrom(s->down_, deep);
}

uint32_t XGScrollWidget::typeCode() { return XGFourCC("scrl"); }

void XGScrollWidget::setBackgroundColor(const XGColor& colour, bool redraw) {
    XGPanelWidget::setBackgroundColor(colour, redraw);
    up_->setBackgroundColor(colour, false);
    down_->setBackgroundColor(colour, false);
}

void XGScrollWidget::setBorderColor(const XGColor& colour, bool redraw) {
    XGPanelWidget::setBorderColor(colour, false);
    layout(false);
    reanchorInOwner();
    if (redraw) invalidate();
}

void XGScrollWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    XGPanelWidget::setBorderThickness(thickness, false);
    layout(false);
    reanchorInOwner();
    if (redraw) invalidate();
}

// Acts only for owners with one of the type codes below. A borderless bar in a bordered owner is
// set in by the thickness of that border; otherwise it lies flush with the edge, so that two
// borders overlap. An owner border of 2 gives 2 for a plain bar and 0 for a bordered one.
void XGScrollWidget::reanchorInOwner() {
    XGWidget* parent = getParent();
    if (!parent) return;
    const uint32_t code = parent->typeCode();
    if (code != XGFourCC("tree") && code != XGFourCC("list") && code != XGFourCC("menu") &&
        code != XGFourCC("scpn"))
        return;
    const int d = parent->hasBorder() && !hasBorder() ? static_cast<int>(parent->getBorderThickness()) : 0;
    if (vertical_)
        for (int side : {0, 2, 1}) setAnchor(side, d, false);
    else
        for (int side : {3, 1, 2}) setAnchor(side, d, false);
    parent->layoutChildren(true);
}

void XGScrollWidget::setFrame(const XGRect& frame, bool redraw) {
    XGPanelWidget::setFrame(frame, false);
    layout(false);
    if (redraw) invalidate();
}

// The base call is told not to redraw, so that the repaint is requested only after the thumb
// offset has caught up with the value.
void XGScrollWidget::setValue(int value, int code, bool redraw) {
    XGWidget::setValue(value, code, false);
    updateThumbOffset();
    if (redraw) invalidate();
}

// Maps the value to pixels, the reverse of the step in onMouseDrag(). With a range of 0 to 300 and
// a travel of 126, value 100 gives 42.
void XGScrollWidget::updateThumbOffset() {
    const int lo = getMinimum(), hi = getMaximum();
    if (thumbTravel_ == 0) thumbOffset_ = 0;
    else if (hi == lo) thumbOffset_ = thumbTravel_;
    else thumbOffset_ = scale(getValue() - lo, thumbTravel_, hi - lo);
}

void XGScrollWidget::draw(XGDrawContext* dc) {
    if (background_.a != 0) {
        dc->fillRect(getLocalBounds(), background_);
        drawBorder(dc);
    }
    const XGRect thumb = thumbRect();
    if (!thumb.isEmpty()) {
        // One pixel is left free on each side, and a radius of half the shorter side gives round
        // ends: 16 by 42 becomes 14 by 40 with radius 7.
        const XGRect inner{thumb.left + 1, thumb.top + 1, thumb.right - 1, thumb.bottom - 1};
        const int radius = std::min((thumb.width() - 2) / 2, (thumb.height() - 2) / 2);
        dc->fillRoundRect(inner, thumbHilite_ ? thumbHiliteColour_ : thumbColour_, radius);
    }
    if (borderColor_.a != 0 && borderThickness_ != 0) {
        const int t = static_cast<int>(borderThickness_);
        for (XGScrollButton* b : {up_, down_}) {
            if (!b->isVisible(true) || b->getImage()) continue;
            const XGRect f = b->getFrame();
            // The button's own area is cut out first, so that filling a rectangle larger by t on
            // each side leaves just a frame around it.
            dc->pushExcludeClipRect(f);
            dc->fillRect(XGRect{f.left - t, f.top - t, f.right + t, f.bottom + t}, borderColor_);
            dc->popClip();
        }
    }
}

// A press on the thumb starts a drag. A press before or after it moves one page that way at once
// and leaves paging_ set for onTimer().
void XGScrollWidget::onMouseDown(const XGPoint& p, int, uint32_t) {
    lastPress_ = p;
    const XGRect thumb = thumbRect();
    if (thumb.contains(p)) {
        dragAnchor_ = p;
        dragging_ = true;
        return;
    }
    if (!paging_) {
        paging_ = true;
        pageTime_ = systemMs();
        pageCount_ = 0;
    }
    const int at = along(p);
    const int start = vertical_ ? thumb.top : thumb.left;
    const int end = vertical_ ? thumb.bottom : thumb.right;
    if (at < start || at > end)
        setValue(getValue() + pageStep_ * (at > end ? 1 : -1), kXGNotifyValueByUser, true);
}

void XGScrollWidget::onMouseUp(bool, const XGPoint&, int, uint32_t) {
    dragging_ = false;
    paging_ = false;
}

void XGScrollWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (notches == 0) return;
    setValue(getValue() - notches * lineStep_, kXGNotifyValueByUser, true);
}

void XGScrollWidget::onMouseMove(const XGPoint& p, uint32_t) {
    const bool over = thumbRect().contains(p);
    if (over == thumbHilite_) return;
    thumbHilite_ = over;
    invalidate();
}

void XGScrollWidget::onMouseLeave(const XGPoint&, uint32_t) {
    thumbHilite_ = false;
    invalidate();
}

void XGScrollWidget::onMouseDrag(bool, const XGPoint&, const XGPoint& p, uint32_t) {
    if (!dragging_) return;
    int offset = thumbOffset_ + along(p) - along(dragAnchor_);
    offset = std::clamp(offset, 0, std::max(0, thumbTravel_));
    const int lo = getMinimum(), hi = getMaximum();
    const int value = thumbTravel_ == 0 ? lo : lo + scale(hi - lo, offset, thumbTravel_);
    // setValue() places the thumb from the rounded value. With a travel of 126 and a range of 300,
    // offset 43 gives value 102, which leads back to offset 42. Without the assignment that
    // follows, a drag of one pixel per event would stick there.
    setValue(value, kXGNotifyValueByUser, true);
    thumbOffset_ = offset;  // the pixel the mouse put it at, not the one the value rounds to
    // The anchor follows the pointer even when the offset was clamped, so turning back from beyond
    // the end moves the thumb at once.
    dragAnchor_ = p;
}

// A click and each repeat of an arrow move one line. The event goes on to the base class in either
// case.
void XGScrollWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if ((code == kXGNotifyClicked || code == kXGNotifyRepeat) && (source == up_ || source == down_))
        setValue(getValue() + (source == up_ ? -lineStep_ : lineStep_), kXGNotifyValueByUser, true);
    XGWidget::onChildNotify(code, source, data);
}
