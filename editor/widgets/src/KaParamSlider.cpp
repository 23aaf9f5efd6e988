/*
 * Draws a flat slider with a bar from its zero value to the thumb, and keeps the value between two
 * limits. updateTrack derives the track from the frame and thumb size, and both the drawing and
 * the limit pixels start from that track. Setting a limit neither moves the value nor redraws; the
 * next setValue and draw pick it up. A left press with a modifier does not start a drag: it is
 * noted on the nearest KaParamView above, which acts on it.
 */
#include "editor/widgets/KaParamSlider.h"

#include "KaWidgetDefaults.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "editor/models/KaControlValues.h"
#include "editor/widgets/KaParamView.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/window/XGWindowPort.h"

namespace {

using kawidgets::times;

// Halfway from the track to the thumb colour; a colour too near the track's
// for that to show gives a plainly lighter track instead.
XGColor mutedBar(const XGColor& track, const XGColor& thumb) {
    // The largest channel difference decides. A grey track of 40 and a thumb of 200 give 120; a
    // thumb of 60 is 20 apart, under 32, and gives 56.
    const int apart = std::max({std::abs(thumb.r - track.r), std::abs(thumb.g - track.g), std::abs(thumb.b - track.b)});
    auto mid = [](uint8_t a, uint8_t b) { return uint8_t((a + b + 1) / 2); };
    auto lighter = [](uint8_t a) { return uint8_t(std::min(255, a + 16)); };
    if (apart < 32) return XGColor{lighter(track.r), lighter(track.g), lighter(track.b), 255};
    return XGColor{mid(track.r, thumb.r), mid(track.g, thumb.g), mid(track.b, thumb.b), 255};
}

}  // namespace

KaParamSlider::KaParamSlider(uint32_t id, bool vertical)
    : XGSliderWidget(id, XGRect{0, 0, 1, 1}, nullptr, nullptr, XGPoint{6, 3}, XGPoint{0, 0}, 0, vertical) {
    setThumbColor(XGColor{255, 0, 0, 255}, false);
    setThumbSize(vertical ? XGSize{6, 12} : XGSize{12, 6}, XGPoint{6, 3}, false);
}

XGWidget* KaParamSlider::clone(bool deep) {
    auto* copy = new KaParamSlider(getId(), isVertical());
    copy->copyFrom(this, deep);
    return copy;
}

void KaParamSlider::copyFrom(XGWidget* source, bool deep) {
    XGSliderWidget::copyFrom(source, deep);
    auto* s = dynamic_cast<KaParamSlider*>(source);
    if (!s || s == this) return;
    zero_ = s->zero_;
    showRange_ = s->showRange_;
    band_ = s->band_;
    lower_ = s->lower_;
    upper_ = s->upper_;
    rangeMin_ = s->rangeMin_;
    rangeMax_ = s->rangeMax_;
    muted_ = s->muted_;
}

void KaParamSlider::setLowerLimit(int value) {
    // A vertical slider keeps its limits unchanged, as the limit pixels are worked out along x.
    if (!isVertical()) lower_ = value;
}

void KaParamSlider::setUpperLimit(int value) {
    if (!isVertical()) upper_ = value;
}

// Gives the left edge of a thumb standing at the lower limit, or -1 when no limit is set. With a
// range of 0 to 100, a track from 6 of length 200 and a thumb centre of 6, a limit of 25 gives 6 +
// 50 - 6 = 50. The product is taken in 64 bits, and a range of zero width skips the division.
int KaParamSlider::lowerLimitPixel() {
    if (lower_ == INT32_MIN) return -1;
    const int lo = getMinimum(), hi = getMaximum();
    int64_t x = trackStart().x;
    if (hi != lo) x += (int64_t(lower_) - lo) * trackLength() / (int64_t(hi) - lo);
    return static_cast<int>(std::clamp<int64_t>(x - thumbCentre().x, INT32_MIN, INT32_MAX));
}

int KaParamSlider::upperLimitPixel() {
    if (upper_ == INT32_MAX) return -1;
    const int lo = getMinimum(), hi = getMaximum();
    int64_t x = trackStart().x;
    if (hi != lo) x += (int64_t(upper_) - lo) * trackLength() / (int64_t(hi) - lo);
    // The right edge of the thumb is wanted here: with a thumb 12 wide and centre 6 on a track
    // from 6 of length 200, a limit of 75 in 100 gives 156 + 6 = 162.
    x += thumbSize().width - thumbCentre().x;
    return static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

void KaParamSlider::updateTrack() {
    const XGRect f = getFrame();
    const XGSize t = thumbSize();
    // The track is shorter than the frame by one thumb, so the thumb stays inside at both ends: a
    // width of 112 with a thumb of 12 gives a length of 100.
    if (isVertical()) setTrack(XGPoint{0, f.height() - t.height}, f.height() - t.height, true, false);
    else setTrack(XGPoint{thumbCentre().x, f.height() / 2}, f.width() - t.width, false, false);
}

void KaParamSlider::setFrame(const XGRect& frame, bool redraw) {
    XGSliderWidget::setFrame(frame, false);
    updateTrack();
    if (redraw) invalidate();
}

void KaParamSlider::onCommand(uint32_t command, void* argument) {
    XGSliderWidget::onCommand(command, argument);
    // The layout's own track gives way to the one the frame and thumb make.
    if (command == kXGCommandLayoutBuilt) updateTrack();
}

void KaParamSlider::setValue(int value, int code, bool redraw) {
    // std::clamp needs its bounds in order, and the two limits may have been set crossed.
    value = std::clamp(value, std::min(lower_, upper_), std::max(lower_, upper_));
    XGSliderWidget::setValue(value, code, redraw);
}

void KaParamSlider::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    if (button == 0 && modifiers != 0) {
        // The view decides what a modifier click means once it hears of the press.
        if (auto* view = dynamic_cast<KaParamView*>(getParent())) view->notePressModifiers(modifiers);
        for (XGWidget* w = getParent(); w; w = w->getParent()) {
            if (auto* view = dynamic_cast<KaParamView*>(w)) {
                view->notePressModifiers(modifiers);
                break;
            }
        }
        return;
    }
    XGSliderWidget::onMouseDown(p, button, modifiers);
}

void KaParamSlider::onKeyDown(int key, uint32_t modifiers, bool repeat) {
    if (key == kXGKeyLeft || key == kXGKeyRight) return;
    XGSliderWidget::onKeyDown(key, modifiers, repeat);
}

bool KaParamSlider::isOpaque() {
    // The name and value ride on the slider outside its band: what is behind
    // them must be drawn again under each new text.
    const bool banded = band_.right != band_.left || band_.bottom != band_.top;
    return !banded && XGSliderWidget::isOpaque();
}

void KaParamSlider::draw(XGDrawContext* dc) {
    XGRect clip = getLocalBounds();
    // Equal band edges mean no band on that axis, so the full extent stays.
    if (band_.right != band_.left) clip.left = band_.left, clip.right = band_.right;
    if (band_.bottom != band_.top) clip.top = band_.top, clip.bottom = band_.bottom;
    clip.intersect(getLocalBounds());
    dc->pushClipRect(clip);
    XGRect limits = clip;
    const int lowPx = lowerLimitPixel(), highPx = upperLimitPixel();
    // A pixel of 0 or less, which covers the -1 for no limit, leaves that side of the clip alone.
    if (lowPx > 0) limits.left = std::max(limits.left, lowPx);
    if (highPx > 0) limits.right = std::min(limits.right, highPx);
    if (limits.right < limits.left) limits.right = limits.left;
    dc->pushClipRect(limits);

    XGColor bar = times(thumbColor(), 0.4);
    XGColor thumb = thumbColor();
    if (!isEffectivelyEnabled()) {
        bar = times(bar, 0.75);
        thumb = times(thumb, 0.75);
    }
    if (muted_) bar = mutedBar(getBackgroundColor(), thumb);
    const XGRect bounds = getLocalBounds();
    dc->fillRect(bounds, getBackgroundColor());

    const XGRect t = getThumbRect();
    if (isVertical()) {
        const int z = trackStart().y - pixelOffsetForValue(zero_);
        dc->fillRect(XGRect{bounds.left, std::min(z, t.bottom), bounds.right, std::max(z, t.bottom)}, bar);
    } else {
        int z = pixelOffsetForValue(zero_);
        // A zero value at the start of the track keeps z at 0, so the bar fills from the widget's
        // edge and not from the track's first pixel.
        if (z > 0) z += trackStart().x;
        dc->fillRect(XGRect{std::min(z, t.right), bounds.top, std::max(z, t.right), bounds.bottom}, bar);
    }
    if (isRootFocus()) thumb = times(thumb, 1.25);
    XGRect shown = t;
    shown.top += band_.top;
    shown.bottom += band_.top;
    dc->fillRoundRect(shown, thumb, 2);

    if (showRange_) {
        int x1 = trackStart().x + pixelOffsetForValue(rangeMin_);
        int x2 = trackStart().x + pixelOffsetForValue(rangeMax_);
        if (x2 < x1) std::swap(x1, x2);
        dc->fillRect(XGRect{x1, band_.top, x2 + 1, band_.bottom + 1}, XGColor{128, 128, 128, 128});
        const XGColor white{255, 255, 255, 255};
        dc->drawLine(XGPoint{x2, band_.top}, XGPoint{x2, band_.bottom}, white, 1.0f);
        dc->drawLine(XGPoint{x1, band_.top}, XGPoint{x1, band_.bottom}, white, 1.0f);
    }
    dc->popClip();
    dc->popClip();
}
