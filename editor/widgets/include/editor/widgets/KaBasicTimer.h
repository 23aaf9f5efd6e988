#pragma once

#include <cstdint>

#include "xg/widgets/XGWidget.h"

// An invisible child that notifies its owner (code 100 by default) once,
// or every period, after it is started. Runs on the window port's clock
// ticks, which reach it while it has the toolkit flag 0x8.
class KaBasicTimer : public XGWidget {
public:
    // Added to owner as a child; starts stopped.
    KaBasicTimer(XGWidget* owner, uint32_t periodMs, bool repeat);
    ~KaBasicTimer() override;
    uint32_t typeCode() override;
    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;

    void start();
    void stop();
    bool isRunning() const { return running_; }
    // Negative: 100.
    void setNotificationCode(int32_t code) { code_ = code; }

private:
    uint32_t period_;
    uint32_t startTime_ = 0;
    uint32_t elapsed_ = 0;
    bool running_ = false;
    bool repeat_;
    int32_t code_ = -1;
};

// A timer without a widget: registered with the root of a widget while it
// runs, it calls its receiver every period (once when one-shot).
class KaBasicTimer2 : public IXGTimerReceiver {
public:
    class IReceiver {
    public:
        virtual ~IReceiver() = default;
        virtual void onTimer(KaBasicTimer2* timer) = 0;
    };

    KaBasicTimer2(XGWidget* widget, IReceiver* receiver, int32_t id, uint32_t periodMs, bool oneShot);
    // Leaves the root's receivers: a gone timer is never ticked.
    ~KaBasicTimer2() override;
    KaBasicTimer2(const KaBasicTimer2&) = delete;
    KaBasicTimer2& operator=(const KaBasicTimer2&) = delete;

    void start();
    void stop();
    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;

    int32_t id() const { return id_; }
    bool isRunning() const { return running_; }
    uint32_t tickCount() const { return count_; }

private:
    XGWidget* widget_;
    IReceiver* receiver_;
    int32_t id_;
    uint32_t period_;
    bool oneShot_;
    uint32_t lastTick_ = 0;
    bool running_ = false;
    uint32_t count_ = 0;
};
