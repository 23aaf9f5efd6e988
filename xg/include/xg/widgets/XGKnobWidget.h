#pragma once

// The rotary knob: draws the frame of a filmstrip chosen from its value and
// changes the value by vertical dragging, the wheel, keys and an optional
// double-click reset; with smoothing the shown value follows a target on
// timer ticks.

#include <cstdint>

#include "xg/widgets/XGWidget.h"

class XGKnobWidget : public XGWidget {
public:
    XGKnobWidget(uint32_t id, const XGRect& frame, XGImage* image);

    // 0.01 .. 0.99 turns smoothing on; anything else (NaN too) turns it off.
    void setSmoothing(float factor);
    void setKeySteps(int small, int large);
    // Divisors of 0 are taken as 1.
    void setDivisors(int drag, int wheel);
    void setMultipliers(int drag, int wheel);
    void setDoubleClickReset(bool enabled, int defaultValue);
    void setDisabledOpacity(float opacity, bool redraw);
    // The frame the value shows; 0 for an empty range.
    int frameForValue(int value);

    int target() const { return target_; }
    bool isSmoothing() const { return smoothing_; }
    bool isEndPending() const { return endPending_; }
    int lastDrawnFrame() const { return lastFrame_; }
    int dragDivisorUp() const { return dragUp_; }
    int wheelDivisorUp() const { return wheelUp_; }
    int dragDivisorDown() const { return dragDown_; }
    int dragMultiplier() const { return dragMultiplier_; }
    int wheelMultiplier() const { return wheelMultiplier_; }
    int smallKeyStep() const { return smallUp_; }
    int largeKeyStep() const { return largeUp_; }
    float smoothingFactor() const { return factor_; }
    bool resetsOnDoubleClick() const { return doubleClickReset_; }
    int defaultValue() const { return defaultValue_; }
    float getDisabledOpacity() const { return disabledOpacity_; }

    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    bool isOpaque() override;
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onFocusChanged(bool focused) override;

private:
    int clampTarget(int64_t v) const;

    int target_ = 0;
    float factor_ = 0;
    XGPoint lastDrag_{0, 0};
    int wheelTotal_ = 0, wheelApplied_ = 0;
    int dragDown_ = 1000, dragUp_ = 1000;
    int wheelUp_ = 1000, wheelDown_ = 1000;
    int smallUp_ = 1, smallDown_ = 1, largeUp_ = 1, largeDown_ = 1;
    int dragMultiplier_ = 1000, wheelMultiplier_ = 1000;
    int defaultValue_ = 0;
    int lastFrame_ = -1;
    bool smoothing_ = false, endPending_ = false, doubleClickReset_ = false, dragging_ = false;
    float disabledOpacity_ = 0.5f;
};
