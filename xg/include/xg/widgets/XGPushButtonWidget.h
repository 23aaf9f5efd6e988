/*
 * Declares a button that takes its input through overridden mouse, key and timer handlers. The
 * repeat settings outlast a press, while the private press fields belong to the one in progress.
 * The current state is a number that also picks the image frame to show.
 */
#pragma once

// The momentary push button: notifies a click (6), and while held with
// button repeat on, repeats (7) from the port's timer ticks.

#include "xg/widgets/XGButtonWidget.h"
#include "xg/widgets/XGTextLabel.h"
#include "xg/widgets/XGWidget.h"

class XGPushButtonWidget : public XGButtonWidget {
public:
    XGPushButtonWidget(uint32_t id, const XGPoint& position, XGImage* image);
    XGPushButtonWidget(uint32_t id, const XGRect& frame, const XGColor& background, const char* text,
                       const XGFont& font, int size, const XGColor& textColour);
    XGPushButtonWidget(uint32_t id, const XGRect& frame, XGImage* image);
    ~XGPushButtonWidget() override;

    // The frame of an image of frameCount frames for the current state.
    int visualState(int frameCount);
    // 1 pressed, 3 hilited, 2 focused, 0 normal.
    int currentState();

    void setButtonRepeat(bool on) { repeat_ = on; }
    // Stores both times unchecked and does not switch repeat on; setButtonRepeat does that. They
    // are unsigned, so a negative int wraps: -1 becomes 4294967295 ms, about 49 days.
    void setRepeatTiming(uint32_t delayMs, uint32_t intervalMs) {
        repeatDelay_ = delayMs;
        repeatInterval_ = intervalMs;
    }
    bool setHilite(bool on);
    bool buttonRepeat() const { return repeat_; }
    uint32_t repeatDelay() const { return repeatDelay_; }
    uint32_t repeatInterval() const { return repeatInterval_; }

    void onTimer(uint32_t clock) override;
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    // The repeat argument is the keyboard's own auto-repeat, not the button repeat held in
    // repeat_.
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onKeyUp(int key, uint32_t modifiers) override;

private:
    void stopRepeat();

    bool repeat_ = false;
    uint32_t repeatDelay_ = 500, repeatInterval_ = 100;
    bool firstTickPending_ = false;
    // Unsigned like onTimer's clock, because unsigned subtraction stays right when a 32-bit clock
    // wraps: 5 - 4294967290 gives 11.
    uint32_t pressTime_ = 0, lastRepeat_ = 0;
};
