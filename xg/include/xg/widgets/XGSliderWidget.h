/*
 * Declares a slider and an up/down pair that join the toolkit's event, timer, drawing and cloning
 * calls by overriding widget methods. The slider describes its track by a start point, a length
 * and a direction, and offers conversions both ways between values and pixel offsets along it. Its
 * target is kept apart from the widget's own value, which lets a glide spread over several timer
 * calls. Settings for keys, wheel and snapping sit in fields of their own, beside the flags of a
 * running interaction. The up/down widget is a panel that reaches its arrow buttons through stored
 * pointers and hears from its children through onChildNotify.
 */
#pragma once

// Value widgets: a thumb travelling along a straight track (dragged,
// clicked, stepped by keys and wheel, snapping to a default, optionally
// gliding to its target), and a pair of arrow buttons stepping a value by
// one. Both notify 1 when an interaction begins, 2 when it ends and 3 for
// every value change by the user.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGScrollWidget.h"

class XGImage;

class XGSliderWidget : public XGWidget {
public:
    XGSliderWidget(uint32_t id, const XGRect& frame, XGImage* background, XGImage* thumb, const XGPoint& thumbCentre,
                   const XGPoint& trackStart, int trackLength, bool vertical);
    ~XGSliderWidget() override;

    void setThumbImage(XGImage* image, const XGPoint& centre, bool redraw);
    void setThumbSize(const XGSize& size, const XGPoint& centre, bool redraw);
    void setThumbColor(const XGColor& colour, bool redraw);
    void setTrack(const XGPoint& start, int length, bool vertical, bool redraw);
    void setDisabledOpacity(float value, bool redraw);
    void setSnapDefault(int value, int threshold);
    void setSnapDefaultNormalized(float value, int threshold);
    // Changes the switch alone: the snap value, the threshold and the engaged flag stay as they
    // were, so snapping can be turned off and on again without setting the default anew.
    void setSnapEnabled(bool on) { snapEnabled_ = on; }
    // 0.01 .. 0.99 turns smoothing on; anything else (NaN too) turns it off.
    void setSmoothingFactor(float factor);
    // Gives both directions the same step: setKeySteps(5, 20) becomes setKeyStepsEx(5, 5, 20, 20).
    // Use the longer form when up and down must differ.
    void setKeySteps(int arrow, int page) { setKeyStepsEx(arrow, arrow, page, page); }
    void setKeyStepsEx(int arrowUp, int arrowDown, int pageUp, int pageDown);
    // Stored without a check, so 0 and negative numbers are kept as given.
    void setWheelMultiplier(int n) { wheelMultiplier_ = n; }
    // A divisor of 0 is taken as 1.
    void setWheelDivisor(int d) { setWheelDivisors(d, d); }
    void setWheelDivisors(int up, int down);

    XGRect getThumbRect();
    int pixelOffsetForValue(int value);
    int valueForPixelOffset(int offset);
    void moveToPoint(const XGPoint& p);
    int thumbFrame();

    // While a glide is under way this can differ from the widget's current value; read this one to
    // learn where the thumb will come to rest.
    int target() const { return target_; }
    bool isSmoothing() const { return smoothing_; }
    float smoothingFactor() const { return factor_; }
    bool isSnapEngaged() const { return snapEngaged_; }
    bool isEndPending() const { return endPending_; }
    bool isPressed() const { return pressed_; }
    int wheelDivisorUp() const { return wheelUp_; }
    int wheelDivisorDown() const { return wheelDown_; }
    XGImage* thumbImage() const { return thumb_; }
    const XGPoint& thumbCentre() const { return thumbCentre_; }
    const XGSize& thumbSize() const { return thumbSize_; }
    const XGColor& thumbColor() const { return thumbColour_; }
    const XGPoint& trackStart() const { return trackStart_; }
    int trackLength() const { return trackLength_; }
    bool isVertical() const { return vertical_; }
    float getDisabledOpacity() const { return disabledOpacity_; }
    bool isSnapEnabled() const { return snapEnabled_; }
    int snapValue() const { return snapValue_; }
    int snapThreshold() const { return snapThreshold_; }
    int wheelMultiplier() const { return wheelMultiplier_; }
    // Reports the upward step only. After setKeyStepsEx(1, 2, 10, 20) this gives 1 and pageStep
    // gives 10, and the downward steps 2 and 20 have no getter.
    int arrowStep() const { return arrowUp_; }
    int pageStep() const { return pageUp_; }

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void onTimer(uint32_t clock) override;
    // Const, so asking when the timer is due cannot advance the glide; changes to the slider's
    // state belong in onTimer.
    uint32_t timerDueIn(uint32_t clock) const override;
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onFocusChanged(bool focused) override;

private:
    void applyTarget();
    bool heldBySnap(const XGPoint& adjusted) const;

    XGImage* thumb_ = nullptr;
    XGPoint thumbCentre_;
    XGSize thumbSize_{1, 1};
    XGColor thumbColour_{};
    XGPoint trackStart_;
    // Has no initial value here, and neither has vertical_, so a constructor has to set both
    // before anything reads the track.
    int trackLength_;
    float disabledOpacity_ = 0.5f;
    int target_ = 0;
    float factor_ = 0;
    bool smoothing_ = false;
    bool vertical_;
    bool endPending_ = false;
    bool pressed_ = false, hover_ = false;
    int wheelTotal_ = 0, wheelConsumed_ = 0;
    int arrowUp_ = 1, arrowDown_ = 1, pageUp_ = 1, pageDown_ = 1;
    // Both divisors and the multiplier start at 1000, a ratio of 1. Changing just one of the three
    // therefore changes the ratio for the directions it serves.
    int wheelUp_ = 1000, wheelDown_ = 1000;
    int wheelMultiplier_ = 1000;
    bool snapEngaged_ = false, snapEnabled_ = false;
    int snapValue_ = 0;
    XGPoint snapPoint_;
    // Has an initial value although snapping starts disabled, so setSnapEnabled(true) alone
    // already works with a threshold of 10 around the value 0.
    int snapThreshold_ = 10;
    XGPoint grab_;
};

class XGUpDownWidget : public XGPanelWidget {
public:
    XGUpDownWidget(uint32_t id, const XGRect& frame, const XGColor& border, const XGColor& buttonBackground,
                   const XGColor& arrow, const XGColor& pressedBackground, const XGColor& pressedArrow);
    XGUpDownWidget(uint32_t id, const XGRect& frame, const XGColor& border, XGImage* up, XGImage* down);

    void setArrowImages(XGImage* up, XGImage* down, bool redraw);
    void setChevronSize(int size, bool redraw);
    void setRepeat(bool on);
    void setRepeatTiming(int delayMs, int intervalMs);
    void setButtonColors(const XGColor& background, const XGColor& arrow, bool redraw);
    void setPressedColors(const XGColor& background, const XGColor& arrow, bool redraw);
    void setHoverColors(const XGColor& background, const XGColor& arrow, bool redraw);
    void setButtonCornerRadius(int radius, bool redraw);
    void layoutButtons();

    XGScrollButton* upButton() const { return up_; }
    XGScrollButton* downButton() const { return down_; }

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setBorderColor(const XGColor& colour, bool redraw) override;
    void setBorderThickness(uint32_t thickness, bool redraw) override;
    bool hasBorder() override;
    // Overridden along with the border setters because the buttons are laid out inside this
    // widget, so a new frame or border thickness affects their rectangles too.
    void setFrame(const XGRect& frame, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;

private:
    void setUpButtons();
    void insetInParent();

    // Both pointers start null, and upButton and downButton hand them out unchecked, so code that
    // runs during construction must not rely on them before they are set.
    XGScrollButton* up_ = nullptr;
    XGScrollButton* down_ = nullptr;
};
