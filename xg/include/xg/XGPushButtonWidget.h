/*
 * Declares a clickable widget that plugs into XGWidget through its mouse, key, timer and drawing
 * overrides. Its look is kept beside its behaviour: a label, an icon, and separate colour sets for
 * the active and hilite states. The setters for colours, offset, opacity and icon take a redraw
 * flag, whereas the repeat settings are merely stored. Outside code may change the hilite through
 * setHilite, but the pressed flag has only a private setter, so callers can just read it.
 */
#pragma once

// The momentary push button: notifies a click (6), and while held with
// button repeat on, repeats (7) from the port's timer ticks.

#include "xg/XGTextLabel.h"
#include "xg/XGWidget.h"

class XGPushButtonWidget : public XGWidget {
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

    void setActiveStateColors(const XGColor& background, const XGColor& text, const XGColor& border, bool redraw);
    void setHiliteStateColors(const XGColor& background, const XGColor& text, const XGColor& border, bool redraw);
    void setActiveStateOffset(int x, int y, bool redraw);
    void setDisabledOpacity(float opacity, bool redraw);
    float getDisabledOpacity() const { return disabledOpacity_; }
    void setButtonRepeat(bool on) { repeat_ = on; }
    // Both values are stored as given, zero included, and the repeat switch is left alone, so
    // timing and setButtonRepeat can be called in either order.
    void setRepeatTiming(uint32_t delayMs, uint32_t intervalMs) {
        repeatDelay_ = delayMs;
        repeatInterval_ = intervalMs;
    }
    void setIcon(XGImage* image, bool redraw);
    void setIconRect(const XGRect& rect, int mode, bool redraw);
    bool setHilite(bool on);
    bool isPressed() const { return pressed_; }
    bool isHilited() const { return hilite_; }
    // Hands out the member itself, not a copy: changes made through it act on this button's label,
    // and the reference ends with the button.
    XGTextLabel& label() { return label_; }
    // Null pointers are skipped, so a caller who wants one colour passes null for the others;
    // getHiliteStateColors works alike.
    void getActiveStateColors(XGColor* background, XGColor* text, XGColor* border) const {
        if (background) *background = activeBackground_;
        if (text) *text = activeText_;
        if (border) *border = activeBorder_;
    }
    XGPoint getActiveStateOffset() const { return XGPoint{activeOffsetX_, activeOffsetY_}; }
    void getHiliteStateColors(XGColor* background, XGColor* text, XGColor* border) const {
        if (background) *background = hiliteBackground_;
        if (text) *text = hiliteText_;
        if (border) *border = hiliteBorder_;
    }
    bool buttonRepeat() const { return repeat_; }
    uint32_t repeatDelay() const { return repeatDelay_; }
    uint32_t repeatInterval() const { return repeatInterval_; }
    XGImage* getIcon() const { return icon_; }
    // Refers to the live member, so a held reference follows later changes; copy it to keep the
    // old rectangle.
    const XGRect& getIconRect() const { return iconRect_; }
    int getIconMode() const { return iconMode_; }

    void onTimer(uint32_t clock) override;
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    bool hasBorder() override;
    bool isOpaque() override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onKeyUp(int key, uint32_t modifiers) override;

private:
    void setPressed(bool on);
    void stopRepeat();

    bool pressed_ = false;
    bool hilite_ = false;
    XGTextLabel label_;
    XGColor activeBackground_, activeText_, activeBorder_;
    // Starts at (1, 1), where the toggle widget's matching offset starts at (0, 0).
    int activeOffsetX_ = 1, activeOffsetY_ = 1;
    XGColor hiliteBackground_, hiliteText_, hiliteBorder_;
    float disabledOpacity_ = 0.5f;
    bool repeat_ = false;
    uint32_t repeatDelay_ = 500, repeatInterval_ = 100;
    bool firstTickPending_ = false;
    uint32_t pressTime_ = 0, lastRepeat_ = 0;
    XGImage* icon_ = nullptr;
    XGRect iconRect_;
    int iconMode_ = 0;
};
