#pragma once

// Glides one widget's frame to a target over a duration along an easing
// curve, ticked by its root's timer and drawing at most one frame per 25 ms.

#include <cstdint>

#include "xg/core/XGTypes.h"
#include "xg/widgets/XGWidget.h"

using XGEasingFunction = double (*)(double);

// Types 0..30; null (linear) for any other.
XGEasingFunction XGEasingCurve(int type);

double XGEaseLinear(double x);
double XGEaseQuadIn(double x);
double XGEaseQuadOut(double x);
double XGEaseQuadInOut(double x);
double XGEaseCubicIn(double x);
double XGEaseCubicOut(double x);
double XGEaseCubicInOut(double x);
double XGEaseQuartIn(double x);
double XGEaseQuartOut(double x);
double XGEaseQuartInOut(double x);
double XGEaseQuintIn(double x);
double XGEaseQuintOut(double x);
double XGEaseQuintInOut(double x);
double XGEaseSineIn(double x);
double XGEaseSineOut(double x);
double XGEaseSineInOut(double x);
double XGEaseExpoIn(double x);
double XGEaseExpoOut(double x);
double XGEaseExpoInOut(double x);
double XGEaseCircIn(double x);
double XGEaseCircOut(double x);
double XGEaseCircInOut(double x);
double XGEaseElasticIn(double x);
double XGEaseElasticOut(double x);
double XGEaseElasticInOut(double x);
double XGEaseBackIn(double x);
double XGEaseBackOut(double x);
double XGEaseBackInOut(double x);
double XGEaseBounceIn(double x);
double XGEaseBounceOut(double x);
double XGEaseBounceInOut(double x);

enum : int {
    kXGNotifyAnimationStarted = 29,
    kXGNotifyAnimationEnded = 30,
};

class XGWidgetAnimation : public IXGTimerReceiver {
public:
    XGWidgetAnimation() = default;
    // A running animation ends without its target and without onFinished.
    ~XGWidgetAnimation() override;
    XGWidgetAnimation(const XGWidgetAnimation&) = delete;
    XGWidgetAnimation& operator=(const XGWidgetAnimation&) = delete;

    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;
    virtual void onStarted() {}
    virtual void onFrame(double progress, const XGRect& rect) {}
    virtual void onFinished() {}

    // False while running.
    bool setWidget(XGWidget* widget);
    bool setTargetFrame(const XGRect& rect);
    bool start(uint32_t duration, XGEasingFunction curve);
    bool startWithCurve(uint32_t duration, int type) { return start(duration, XGEasingCurve(type)); }
    void stop(bool applyTarget);

    bool isRunning() const { return running_; }
    XGWidget* widget() const { return widget_; }
    const XGRect& fromFrame() const { return from_; }
    const XGRect& toFrame() const { return to_; }
    // The widget's setFlags keeps the state to restore in step with the program.
    void setSavedIgnoresMouse(bool on) { mouseFlagSaved_ = on; }

private:
    void finish(bool applyTarget, bool notifyEnd);

    XGWidget* widget_ = nullptr;
    bool running_ = false;
    XGEasingFunction curve_ = nullptr;
    uint32_t duration_ = 0;
    uint32_t startTime_ = 0;
    uint32_t lastFrameTime_ = 0;
    XGRect from_{};
    XGRect to_{};
    bool mouseFlagSaved_ = false;
    // The root it ticks under: the widget may leave the tree meanwhile.
    XGRootWidget* root_ = nullptr;
    bool firstTick_ = true;
    bool framed_ = false;
};
