/*
 * An invisible child widget that sends its receiver kNotifyTick once per period between start()
 * and stop(), driven by the window's timer calls to timerDueIn and onTimer.
 */
#include "editor/dialogs/KaSpinnerTimer.h"

KaSpinnerTimer::KaSpinnerTimer(XGWidget* owner, XGWidget::INotifyReceiver* receiver, uint32_t periodMs)
    : XGWidget(0x74696D72, XGRect{0, 0, 0, 0}, XGColor{0, 0, 0, 0}, nullptr),
      receiver_(receiver),
      period_(periodMs ? periodMs : 1) {
    setVisible(false, false);
    setFlags(kXGWidgetIgnoresMouse, true, false);
    if (owner) owner->addChild(this, false);
}

void KaSpinnerTimer::start() {
    running_ = true;
    primed_ = false;
    setFlags(kXGWidgetTimerTicks, true, false);
}

void KaSpinnerTimer::stop() {
    running_ = false;
    setFlags(kXGWidgetTimerTicks, false, false);
}

uint32_t KaSpinnerTimer::timerDueIn(uint32_t clock) const {
    if (!running_) return kXGTimerIdle;
    // Until the first tick has set last_ there is nothing to count from, so the earliest tick is
    // requested.
    return primed_ ? XGTimerDueAfter(last_, period_, clock) : 1;
}

void KaSpinnerTimer::onTimer(uint32_t clock) {
    if (!running_) return;
    // The first tick only sets the phase: a period starts at start().
    if (!primed_) {
        primed_ = true;
        last_ = clock;
        return;
    }
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 gives 32.
    if (clock - last_ < period_) return;
    last_ = clock;
    if (receiver_) receiver_->onWidgetNotify(kNotifyTick, this, nullptr, nullptr);
}
