/*
 * Maps progress from 0 to 1 through easing curves and uses the result to move a widget's frame
 * over time. A caller sets the widget, then the target, then starts; both setters refuse while a
 * run is active, and setWidget resets the target. While running, the root's timer calls onTimer,
 * which computes a frame and applies it to the widget. Natural end, stop and destruction all go
 * through finish, which undoes what start changed on the widget and the root.
 */
#include "xg/widgets/XGWidgetAnimation.h"

#include <algorithm>
#include <cmath>

#include "xg/widgets/XGRootWidget.h"

namespace {

constexpr double kPi = 3.14159;
constexpr double kTwoPi = 6.28318;

// Four parabolas of equal steepness, each shifted so that neighbours meet at exactly 1. At u =
// 4/11 the first gives 7.5625 * 16/121 = 1, and the second gives 7.5625 * 4/121 + 0.75 = 1.
// Changing one constant alone opens a jump between the arcs.
double bounce(double u) {
    if (u < 0.36363636363636365) return 7.5625 * u * u;
    if (u < 0.7272727272727273) {
        const double v = u - 0.5454545454545454;
        return 7.5625 * v * v + 0.75;
    }
    if (u < 0.9090909090909091) {
        const double v = u - 0.8181818181818182;
        return 7.5625 * v * v + 0.9375;
    }
    const double v = u - 0.9545454545454546;
    return 7.5625 * v * v + 0.984375;
}

}  // namespace

double XGEaseLinear(double x) { return x; }
double XGEaseQuadIn(double x) { return x * x; }
double XGEaseQuadOut(double x) { return -x * (x - 2); }
double XGEaseQuadInOut(double x) {
    const double y = 2 * x;
    if (y < 1) return 0.5 * y * y;
    return -0.5 * ((y - 1) * (y - 3) - 1);
}
double XGEaseCubicIn(double x) { return x * x * x; }
double XGEaseCubicOut(double x) {
    const double u = x - 1;
    return u * u * u + 1;
}
double XGEaseCubicInOut(double x) {
    const double y = 2 * x;
    if (y < 1) return 0.5 * y * y * y;
    const double u = y - 2;
    return 0.5 * (u * u * u + 2);
}
double XGEaseQuartIn(double x) { return x * x * x * x; }
double XGEaseQuartOut(double x) {
    const double u = x - 1;
    return -(u * u * u * u - 1);
}
double XGEaseQuartInOut(double x) {
    const double y = 2 * x;
    if (y < 1) return 0.5 * y * y * y * y;
    const double u = y - 2;
    return -0.5 * (u * u * u * u - 2);
}
double XGEaseQuintIn(double x) { return x * x * x * x * x; }
double XGEaseQuintOut(double x) {
    const double u = x - 1;
    return u * u * u * u * u + 1;
}
double XGEaseQuintInOut(double x) {
    const double y = 2 * x;
    if (y < 1) return 0.5 * y * y * y * y * y;
    const double u = y - 2;
    return 0.5 * (u * u * u * u * u + 2);
}
double XGEaseSineIn(double x) { return 1 - std::cos(x * kPi / 2); }
double XGEaseSineOut(double x) { return std::sin(x * kPi / 2); }
double XGEaseSineInOut(double x) { return -0.5 * (std::cos(kPi * x) - 1); }
// The power never reaches zero: at x = 0 it would give 2^-10, about 0.001. The cutoff makes the
// curve begin at exactly 0.
double XGEaseExpoIn(double x) { return x <= 0.00001 ? 0 : std::pow(2.0, 10 * (x - 1)); }
double XGEaseExpoOut(double x) { return x >= 0.99999 ? 1 : 1 - std::pow(2.0, -10 * x); }
double XGEaseExpoInOut(double x) {
    if (x <= 0.00001) return 0;
    if (x >= 0.99999) return 1;
    const double y = 2 * x;
    if (y < 1) return 0.5 * std::pow(2.0, 10 * (y - 1));
    return 0.5 * (2 - std::pow(2.0, -10 * (y - 1)));
}
double XGEaseCircIn(double x) { return x >= 0.99999 ? 1 : 1 - std::sqrt(1 - x * x); }
double XGEaseCircOut(double x) { return x >= 0.99999 ? 1 : std::sqrt(1 - (x - 1) * (x - 1)); }
double XGEaseCircInOut(double x) {
    const double y = 2 * x;
    if (y < 1) return -0.5 * (std::sqrt(1 - y * y) - 1);
    return 0.5 * (std::sqrt(1 - (y - 2) * (y - 2)) + 1);
}
// The sine has a period of 0.3 and is shifted by a quarter of it, 0.075, so the wave peaks at x =
// 1. Results swing outside 0..1 on the way.
double XGEaseElasticIn(double x) {
    if (x <= 0.00001) return 0;
    if (x >= 0.99999) return 1;
    return -(std::pow(2.0, 10 * (x - 1)) * std::sin((x - 1 - 0.075) * kTwoPi / 0.3));
}
double XGEaseElasticOut(double x) {
    if (x <= 0.00001) return 0;
    if (x >= 0.99999) return 1;
    return std::pow(2.0, -10 * x) * std::sin((x - 0.075) * kTwoPi / 0.3) + 1;
}
double XGEaseElasticInOut(double x) {
    if (x <= 0.00001) return 0;
    if (x >= 0.99999) return 1;
    const double y = 2 * x;
    const double s = std::sin((y - 1 - 0.1125) * kTwoPi / 0.45);
    if (y < 1) return -0.5 * std::pow(2.0, 10 * (y - 1)) * s;
    return 0.5 * std::pow(2.0, -10 * (y - 1)) * s + 1;
}
// Dips below zero before rising: x = 0.3 gives 0.09 * (0.810 - 1.702), about -0.08, so the widget
// first backs away from its target.
double XGEaseBackIn(double x) { return x * x * (2.70158 * x - 1.70158); }
double XGEaseBackOut(double x) {
    const double u = x - 1;
    return u * u * (2.70158 * u + 1.70158) + 1;
}
// The two factors differ by exactly 1, which makes both halves meet at 0.5 when y = 1.
double XGEaseBackInOut(double x) {
    const double y = 2 * x;
    if (y < 1) return 0.5 * y * y * (3.5949095 * y - 2.5949095);
    const double u = y - 2;
    return 0.5 * (u * u * (3.5949095 * u + 2.5949095) + 2);
}
double XGEaseBounceIn(double x) { return 1 - bounce(1 - x); }
double XGEaseBounceOut(double x) { return bounce(x); }
double XGEaseBounceInOut(double x) {
    if (x < 0.5) return 0.5 * (1 - bounce(1 - 2 * x));
    return 0.5 * bounce(2 * x - 1) + 0.5;
}

// The position in the table is the public curve number, so reordering entries changes what callers
// get. After linear at 0 come groups of In, Out and InOut; 4 is XGEaseCubicIn. Other numbers give
// null, which onTimer treats as linear.
XGEasingFunction XGEasingCurve(int type) {
    static const XGEasingFunction table[31] = {
        XGEaseLinear,     XGEaseQuadIn,      XGEaseQuadOut,      XGEaseQuadInOut,  XGEaseCubicIn,
        XGEaseCubicOut,   XGEaseCubicInOut,  XGEaseQuartIn,      XGEaseQuartOut,   XGEaseQuartInOut,
        XGEaseQuintIn,    XGEaseQuintOut,    XGEaseQuintInOut,   XGEaseSineIn,     XGEaseSineOut,
        XGEaseSineInOut,  XGEaseExpoIn,      XGEaseExpoOut,      XGEaseExpoInOut,  XGEaseCircIn,
        XGEaseCircOut,    XGEaseCircInOut,   XGEaseElasticIn,    XGEaseElasticOut, XGEaseElasticInOut,
        XGEaseBackIn,     XGEaseBackOut,     XGEaseBackInOut,    XGEaseBounceIn,   XGEaseBounceOut,
        XGEaseBounceInOut,
    };
    return type >= 0 && type <= 30 ? table[type] : nullptr;
}

// ---- animation ----

XGWidgetAnimation::~XGWidgetAnimation() {
    // Releases the timer and the widget's flags without onFinished or a notification. The widget
    // must still be alive here if a run is active.
    if (running_ && widget_) finish(false, false);
}

bool XGWidgetAnimation::setWidget(XGWidget* widget) {
    if (running_) return false;
    widget_ = widget;
    // The starting frame is captured here and not in start, so place the widget before calling
    // this. Without a later setTargetFrame the run ends where it began.
    from_ = to_ = widget ? widget->getFrame() : XGRect{};
    return true;
}

bool XGWidgetAnimation::setTargetFrame(const XGRect& rect) {
    if (running_) return false;
    to_ = rect;
    return true;
}

bool XGWidgetAnimation::start(uint32_t duration, XGEasingFunction curve) {
    if (!widget_ || running_ || widget_->isAnimating() || duration == 0) return false;
    XGRootWidget* root = widget_->getRoot();
    if (!root) return false;
    curve_ = curve;
    duration_ = duration;
    // The clock starts at the first tick, so a delay between start and that tick does not shorten
    // the run.
    startTime_ = 0;
    lastFrameTime_ = 0;
    firstTick_ = true;
    framed_ = false;
    mouseFlagSaved_ = (widget_->getFlags() & kXGWidgetIgnoresMouse) != 0;
    root_ = root;
    // Not yet marked animating: this setFlags must not count as the program's wish.
    widget_->setFlags(kXGWidgetIgnoresMouse, true, false);
    root->setTimerReceiver(this, true);
    widget_->setAnimating(true);
    // Set before onStarted and the notification, so a handler that calls stop finds a complete
    // running state.
    running_ = true;
    onStarted();
    widget_->notify(kXGNotifyAnimationStarted, this);
    return true;
}

uint32_t XGWidgetAnimation::timerDueIn(uint32_t clock) const {
    if (!running_ || !widget_) return kXGTimerIdle;
    if (firstTick_ || !framed_) return 1;
    // Unsigned subtraction stays right when the clock wraps: start 0xFFFFFFF0 and clock 0x10 give
    // 32.
    const uint32_t elapsed = clock - startTime_;
    if (elapsed >= duration_) return 1;
    // The wait never exceeds the time left, so the end is not delayed by frame pacing: at 990 of
    // 1000 the answer is at most 10.
    return std::min(XGTimerDueAfter(lastFrameTime_, 25, clock), duration_ - elapsed);
}

void XGWidgetAnimation::onTimer(uint32_t clock) {
    if (!running_ || !widget_) return;
    if (firstTick_) {
        startTime_ = clock;
        firstTick_ = false;
    }
    const uint32_t elapsed = clock - startTime_;
    if (elapsed < duration_) {
        // Early ticks are dropped to keep 25 clock units between frames. The closing step below is
        // not held back by this.
        if (framed_ && clock - lastFrameTime_ < 25) return;
        const double t = static_cast<double>(elapsed) / static_cast<double>(duration_);
        const double e = curve_ ? curve_(t) : t;
        auto edge = [e](int from, int to) {
            // Widened to 64 bits because the distance between two ints may not fit in an int.
            // Going from 100 to 200 with e = 0.256 gives 100 + int(25.6 + 0.5) = 126.
            const int64_t diff = static_cast<int64_t>(to) - from;
            return static_cast<int>(from + static_cast<int64_t>(static_cast<double>(diff) * e + 0.5));
        };
        // Curves that overshoot can carry an edge past its opposite when a widget shrinks: right
        // going from 100 to 0 with e = 1.1 lands at -9 while left stays at 0.
        const XGRect frame = normalizeRect(edge(from_.left, to_.left), edge(from_.top, to_.top),
                                           edge(from_.right, to_.right), edge(from_.bottom, to_.bottom));
        onFrame(t, frame);
        // setFrame would not do here: it stops the widget's running animation and lays out the
        // children on each step.
        widget_->setFrameWithoutLayout(frame, true);
        lastFrameTime_ = clock;
        framed_ = true;
        return;
    }
    // The last step uses to_ itself, so neither rounding nor a curve that misses 1 can leave the
    // widget off target.
    onFrame(1.0, to_);
    widget_->setFrameWithoutLayout(to_, true);
    finish(false, true);
}

void XGWidgetAnimation::stop(bool applyTarget) {
    if (!running_ || !widget_) return;
    finish(applyTarget, true);
}

void XGWidgetAnimation::finish(bool applyTarget, bool notifyEnd) {
    // The root unregisters us when the widget leaves its tree; a root being
    // deleted has already let go of the widget.
    if (root_ && widget_->getRoot() == root_) root_->setTimerReceiver(this, false);
    root_ = nullptr;
    // Cleared, like the widget's animating mark, before onFinished and the notification, so that a
    // handler may start a new run.
    running_ = false;
    widget_->setAnimating(false);
    widget_->setFlags(kXGWidgetIgnoresMouse, mouseFlagSaved_, false);
    if (applyTarget) widget_->setFrameWithoutLayout(to_, true);
    if (!notifyEnd) return;
    onFinished();
    widget_->notify(kXGNotifyAnimationEnded, this);
}
