/*
 * Steps an image through its values on the timer, wrapping to 0 after the maximum; timerDueIn
 * derives the next wake-up from the time of the last step.
 */
#include "editor/widgets/KaDeviceAnimationWidget.h"

KaDeviceAnimationWidget::KaDeviceAnimationWidget(uint32_t id)
    : XGImageWidget(id, XGRect{0, 0, 1, 1}, nullptr, 1.0f, XGImageWidget::kScaleStretch) {}

KaDeviceAnimationWidget::~KaDeviceAnimationWidget() = default;

uint32_t KaDeviceAnimationWidget::timerDueIn(uint32_t clock) const { return XGTimerDueAfter(lastStep_, 101, clock); }

void KaDeviceAnimationWidget::onTimer(uint32_t clock) {
    XGImageWidget::onTimer(clock);
    // The unsigned difference stays right when the clock wraps.
    if (clock - lastStep_ <= 100) return;
    const int frames = getMaximum() + 1;
    setValueNotify(frames > 0 ? (getValue() + 1) % frames : 0, true, false);
    lastStep_ = clock;
}
