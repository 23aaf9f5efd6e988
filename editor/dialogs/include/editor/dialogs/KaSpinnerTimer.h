#pragma once

#include <cstdint>

#include "xg/widgets/XGWidget.h"

// A hidden child widget that sends notification 100 (itself as source) to
// its receiver every period while running, on the toolkit's timer ticks.
// Owned by the parent it is added to; ticks only while that tree has a root.
class KaSpinnerTimer : public XGWidget {
public:
    static constexpr int kNotifyTick = 100;

    KaSpinnerTimer(XGWidget* owner, XGWidget::INotifyReceiver* receiver, uint32_t periodMs);
    ~KaSpinnerTimer() override = default;

    void start();
    void stop();
    bool running() const { return running_; }
    uint32_t typeCode() override { return 0x74696D72; }   // "timr"
    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;

private:
    XGWidget::INotifyReceiver* receiver_;
    uint32_t period_;
    uint32_t last_ = 0;
    bool running_ = false;
    bool primed_ = false;
};
