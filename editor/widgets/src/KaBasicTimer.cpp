/*
 * Measures periods from the toolkit's clock ticks, either as a child widget that notifies its
 * owner or as a plain object that registers with the root widget and calls a receiver. In both,
 * start() only clears the stored time and the first tick after it sets the starting point, so a
 * stored time of 0 means not yet anchored.
 */
#include "editor/widgets/KaBasicTimer.h"

#include "xg/widgets/XGRootWidget.h"

KaBasicTimer::KaBasicTimer(XGWidget* owner, uint32_t periodMs, bool repeat)
    : XGWidget(0, XGRect{}, XGColor{}, nullptr), period_(periodMs), repeat_(repeat) {
    if (owner) owner->addChild(this, true);
}

KaBasicTimer::~KaBasicTimer() = default;

uint32_t KaBasicTimer::typeCode() { return XGFourCC("timr"); }

void KaBasicTimer::start() {
    startTime_ = 0;
    setFlags(kXGWidgetTimerTicks, true, false);
    running_ = true;
}

void KaBasicTimer::stop() {
    setFlags(kXGWidgetTimerTicks, false, false);
    running_ = false;
}

// The extra 1 matches onTimer(), which fires only once more than period_ has passed: with a period
// of 500 and a start at 1000, that is 1501. Before the first tick the answer is 1, to get that
// tick soon.
uint32_t KaBasicTimer::timerDueIn(uint32_t clock) const {
    return running_ && startTime_ != 0 ? XGTimerDueAfter(startTime_, period_ + 1, clock) : 1;
}

// Without the widget's own tick notice: its owner hears the period only.
void KaBasicTimer::onTimer(uint32_t clock) {
    if (startTime_ == 0) {
        running_ = true;
        startTime_ = clock;
    }
    elapsed_ = clock - startTime_;
    if (elapsed_ <= period_ || !running_) return;
    startTime_ = 0;
    // Stopped before the notice goes out, so a handler that calls start() again is not undone.
    if (!repeat_) stop();
    notify(code_ < 0 ? 100 : code_, nullptr);
}

KaBasicTimer2::KaBasicTimer2(XGWidget* widget, IReceiver* receiver, int32_t id, uint32_t periodMs, bool oneShot)
    : widget_(widget), receiver_(receiver), id_(id), period_(periodMs), oneShot_(oneShot) {}

KaBasicTimer2::~KaBasicTimer2() { stop(); }

void KaBasicTimer2::start() {
    lastTick_ = 0;
    if (XGRootWidget* root = widget_ ? widget_->getRoot() : nullptr) root->setTimerReceiver(this, true);
    count_ = 0;
    running_ = true;
}

void KaBasicTimer2::stop() {
    if (running_)
        if (XGRootWidget* root = widget_ ? widget_->getRoot() : nullptr) root->setTimerReceiver(this, false);
    running_ = false;
    lastTick_ = 0;
    count_ = 0;
}

uint32_t KaBasicTimer2::timerDueIn(uint32_t clock) const {
    return lastTick_ == 0 ? 1 : XGTimerDueAfter(lastTick_, period_, clock);
}

void KaBasicTimer2::onTimer(uint32_t clock) {
    if (lastTick_ == 0) {
        lastTick_ = clock;
        return;
    }
    if (clock - lastTick_ < period_) return;
    ++count_;
    lastTick_ = clock;
    if (receiver_) receiver_->onTimer(this);
    if (oneShot_) stop();
}
