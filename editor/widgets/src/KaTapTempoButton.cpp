/*
 * Turns taps, wheel notches and typed numbers into a tempo in beats per minute, shows it on a push
 * button and reports it to the owner. Taps go through the estimator, which averages recent
 * intervals, while the wheel and the number edit supply a value directly. All three end in
 * produce(), which passes the value to setTempo() and then notifies. setTempo() also copies the
 * value into the estimator, so the next tap is compared with the tempo now shown. In external mode
 * taps, the hold and button 1 are ignored.
 */
#include "editor/widgets/KaTapTempoButton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/widgets/KaBasicTimer.h"
#include "platform/clock/Clock.h"
#include "xg/widgets/XGNumberTextEditWidget.h"

namespace {

// The multimedia time: milliseconds of the one system clock.
uint32_t timeGetTime() { return uint32_t(platform::clock::nowMs()); }

// The limits for the wheel and the number edit; taps are clamped to the estimator's own minimumBpm
// and maximumBpm.
constexpr float kMinimum = 20.0f, kMaximum = 240.0f;

}  // namespace

// Returns the averaged tempo, or 0 while there is no estimate. With lastTap at 0, taps at 1000,
// 1500 and 2000 give 0, then 120, then 2 * 60000 / (500 + 500) = 120.
float KaTapTempoEstimator::tap(uint32_t now) {
    const uint32_t previous = lastTap;
    lastTap = now;
    if (previous == 0) return 0;
    // Unsigned subtraction keeps the interval right when the 32-bit millisecond count wraps
    // between two taps.
    const uint32_t interval = now - previous;
    // A pause of over four seconds starts a new series. lastTap is already set, so this tap
    // becomes its first.
    if (interval > 4000) {
        count = 0;
        return 0;
    }
    // At 120, a 400 ms interval means 150 and drops the history. The next tap then finds count 0,
    // skips this test and sets the new pace.
    if (count > 0 && std::fabs(bpm - 60000.0f / float(interval)) >= 20.0f) {
        count = 0;
        return 0;
    }
    if (count < kHistorySize) {
        history[count++] = interval;
    } else {
        // With the history full, the shift drops the oldest interval and count stays at
        // kHistorySize.
        std::copy(history + 1, history + kHistorySize, history);
        history[kHistorySize - 1] = interval;
    }
    float sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += float(history[i]);
    bpm = std::clamp(float(count) * 60000.0f / sum, minimumBpm, maximumBpm);
    return bpm;
}

KaTapTempoButton::KaTapTempoButton(uint32_t id)
    : XGPushButtonWidget(id, XGRect{0, 0, 1, 1}, static_cast<XGImage*>(nullptr)) {
    setFlags(kXGWidgetDoubleClickAsPress | kXGWidgetWheelTarget, true, false);
}

KaTapTempoButton::~KaTapTempoButton() = default;

// The buffer must hold 32 bytes. The same function also formats the number edit, so both show the
// tempo alike.
void KaTapTempoButton::formatTempo(float value, int, char* buffer, XGWidget*) {
    if (value > 0.1f) std::snprintf(buffer, 32, "%.1f", double(value));
    else std::snprintf(buffer, 32, "--.--");
}

void KaTapTempoButton::setTempo(float bpm, bool external, bool redraw) {
    external_ = external;
    tempo_ = bpm;
    estimator_.bpm = bpm;
    setEnabled(true, false);
    if (external) {
        label().setFontSize(11, false);
        label().setText("[External]", false);
    } else {
        char text[32];
        formatTempo(bpm, 0, text, this);
        label().setFontSize(15, false);
        label().setText(text, false);
    }
    if (redraw) invalidate();
}

void KaTapTempoButton::produce(float bpm, bool redraw) {
    setTempo(bpm, external_, redraw);
    // Receivers get the address of a local, valid only until notify() returns.
    float value = bpm;
    notify(kNotifyTempo, &value);
}

void KaTapTempoButton::tap(uint32_t nowMs) {
    if (external_) return;
    const float estimate = estimator_.tap(nowMs);
    if (estimate > 0.1f) produce(estimate, true);
}

void KaTapTempoButton::beginEdit() {
    // Intervals tapped before the edit must not enter a later average.
    estimator_.count = 0;
    // Ends the press without a click.
    XGPushButtonWidget::onMouseUp(false, XGPoint{}, 0, 0);
    invalidate();
    if (!edit_) return;
    edit_->setNormalizedValue(tempo_, false, false);
    edit_->beginEditing();
    edit_->setVisible(true, true);
}

void KaTapTempoButton::stopHoldTimer() {
    if (holdTimer_) holdTimer_->stop();
}

void KaTapTempoButton::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    XGPushButtonWidget::onMouseDown(p, button, modifiers);
    if (external_) return;
    if (button == 0) {
        tap(timeGetTime());
        if (holdTimer_) {
            holdTimer_->setNotificationCode(-1);
            holdTimer_->start();
        }
    } else if (button == 1) {
        beginEdit();
    }
}

void KaTapTempoButton::onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) {
    XGPushButtonWidget::onMouseUp(inside, p, button, modifiers);
    if (button == 0) stopHoldTimer();
}

void KaTapTempoButton::onMouseLeave(const XGPoint& p, uint32_t modifiers) {
    XGPushButtonWidget::onMouseLeave(p, modifiers);
    // Without this, a hold could still open the edit after the pointer has left.
    stopHoldTimer();
}

void KaTapTempoButton::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    // From the unset tempo 0, one notch up gives 0.1, which the clamp raises to 20.
    produce(std::clamp(tempo_ + float(notches) * 0.1f, kMinimum, kMaximum), true);
}

void KaTapTempoButton::onChildNotify(int code, XGWidget* source, void* data) {
    // The parts' own notifications become the button's; the owner hears tempos only.
    if (holdTimer_ && source == holdTimer_) {
        if (code == 100 && !external_) beginEdit();
        return;
    }
    if (edit_ && source == edit_) {
        if (code == kXGNotifyValueByUser) {
            produce(edit_->getDisplayValue(), false);
            return;
        }
        if (code == 17) {
            edit_->setVisible(false, true);
            return;
        }
    }
    XGPushButtonWidget::onChildNotify(code, source, data);
}

void KaTapTempoButton::onCommand(uint32_t command, void* argument) {
    XGPushButtonWidget::onCommand(command, argument);
    // edit_ doubles as the mark that the parts exist, so a repeated build notice adds no second
    // set.
    if (command != kXGCommandLayoutBuilt || edit_) return;
    holdTimer_ = new KaBasicTimer(this, 500, false);
    const int radius = getCornerRadius();
    edit_ = new XGNumberTextEditWidget(XGFourCC("tedt"), getLocalBounds(), "", label().getFont(),
                                       label().getFontSize(), label().getColor(), XGColor{}, nullptr, 0);
    edit_->label().setAlignment(17, false);
    edit_->setAnchor(3, radius - 2, false);
    edit_->setAnchor(1, radius - 2, false);
    edit_->setAnchor(0, radius, false);
    edit_->setAnchor(2, radius, false);
    edit_->setRelativeY(50, 1, false);
    edit_->setRange(200, 2400, false);
    edit_->setNormalizer(XGDefaultNormalizer, kMinimum, kMaximum);
    edit_->setDisplayConverter(XGDefaultNormalizer, kMinimum, kMaximum);
    edit_->setFormatter(&KaTapTempoButton::formatTempo);
    edit_->setVisible(false, false);
    addChild(edit_, false);
    // Tempo 0 shows as "--.--" until a real value arrives.
    setTempo(0, external_, false);
}
