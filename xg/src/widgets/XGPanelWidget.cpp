/*
 * Provides a plain panel that fills its background and tints itself when disabled, and an image
 * widget that shows one frame of an image. The image widget's value is the frame index, so its
 * range follows the number of frames, and setImage works it out again. Both copy their own fields
 * on top of the base class's copy.
 */
#include "xg/widgets/XGPanelWidget.h"

#include "XGWidgetPrivate.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"

XGPanelWidget::XGPanelWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image)
    : XGWidget(id, frame, background, image) {}

XGWidget* XGPanelWidget::clone(bool deep) {
    auto* copy = new XGPanelWidget(0, XGRect{}, XGColor{}, nullptr);
    copy->copyFrom(this, deep);
    return copy;
}

void XGPanelWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    // A source of another type gives only what the base class copies.
    if (auto* panel = dynamic_cast<XGPanelWidget*>(source)) disabledColor_ = panel->disabledColor_;
}

uint32_t XGPanelWidget::typeCode() { return XGFourCC("panl"); }

// A panel with an image reports no border, whatever thickness or colour is set.
bool XGPanelWidget::hasBorder() { return image_ ? false : XGWidget::hasBorder(); }

void XGPanelWidget::draw(XGDrawContext* dc) { drawBackground(dc, true); }

void XGPanelWidget::drawOverlay(XGDrawContext* dc) {
    if (!isEffectivelyEnabled()) dc->fillRect(getLocalBounds(), disabledColor_);
}

void XGPanelWidget::setDisabledColor(const XGColor& colour, bool redraw) {
    disabledColor_ = colour;
    if (redraw) invalidate();
}

// ---- image widget ----

XGImageWidget::XGImageWidget(uint32_t id, const XGPoint& position, XGImage* image, float opacity, int scaleMode)
    : XGWidget(id, position, image), opacity_(opacity), scaleMode_(scaleMode) {
    updateRange();
}

XGImageWidget::XGImageWidget(uint32_t id, const XGRect& frame, XGImage* image, float opacity, int scaleMode)
    : XGWidget(id, frame, XGColor{}, image), opacity_(opacity), scaleMode_(scaleMode) {
    updateRange();
}

void XGImageWidget::updateRange() {
    // Four frames give a range of 0 to 3; no image or one without frames gives 0 to 0, and a value
    // beyond the new end is pulled back to it.
    const int last = image_ ? static_cast<int>(image_->frameCount()) - 1 : 0;
    // Silently, and without using up the first notifying setValue.
    d_->minimum = 0;
    d_->maximum = last < 0 ? 0 : last;
    if (d_->value < d_->minimum) d_->value = d_->minimum;
    if (d_->value > d_->maximum) d_->value = d_->maximum;
}

XGWidget* XGImageWidget::clone(bool deep) {
    auto* copy = new XGImageWidget(0, XGRect{}, nullptr, 1.0f, kScaleNone);
    copy->copyFrom(this, deep);
    return copy;
}

void XGImageWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    if (auto* other = dynamic_cast<XGImageWidget*>(source)) {
        opacity_ = other->opacity_;
        scaleMode_ = other->scaleMode_;
    }
}

uint32_t XGImageWidget::typeCode() { return XGFourCC("imag"); }

void XGImageWidget::setImage(XGImage* image, bool redraw) {
    // The new image must be in place first, because updateRange reads image_.
    XGWidget::setImage(image, false);
    updateRange();
    if (redraw) invalidate();
}

bool XGImageWidget::isOpaque() {
    // Answers true only if no pixel behind can show: a disabled widget is drawn at half opacity,
    // and kScaleFit may leave margins, so both give false.
    if (!image_ || !image_->isOpaque() || opacity_ < 1.0f || !isEffectivelyEnabled()) return false;
    if (scaleMode_ == kScaleStretch) return true;
    return scaleMode_ == kScaleNone && image_->frameWidth() >= d_->frame.width() &&
           image_->frameHeight() >= d_->frame.height();
}

void XGImageWidget::draw(XGDrawContext* dc) {
    const float opacity = isEffectivelyEnabled() ? opacity_ : opacity_ * 0.5f;
    if (!image_) return;
    // The cast turns a negative value into a huge one, so one test catches both ends; a bad index
    // draws frame 0.
    const int frame = static_cast<unsigned>(getValue()) < image_->frameCount() ? getValue() : 0;
    switch (scaleMode_) {
    case kScaleNone:
        dc->drawImageAt(image_, XGPoint{0, 0}, frame, opacity);
        break;
    case kScaleStretch:
        dc->drawImage(image_, getLocalBounds(), frame, opacity);
        break;
    case kScaleFit:
        dc->drawImage(image_, XGAspectFitRect(XGSize{image_->frameWidth(), image_->frameHeight()}, getLocalBounds()),
                      frame, opacity);
        break;
    // An unknown mode draws nothing.
    default:
        break;
    }
}

void XGImageWidget::setOpacity(float opacity, bool redraw) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    if (redraw) invalidate();
}

void XGImageWidget::setScaleMode(int mode, bool redraw) {
    if (mode == scaleMode_) return;
    scaleMode_ = mode;
    if (redraw) invalidate();
}
