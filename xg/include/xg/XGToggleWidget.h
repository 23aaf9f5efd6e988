#pragma once

// The two-state button: its value is its state (range 0 .. 1, minimum is
// off). In radio mode (set by the radio button) a click only switches it on.

#include "xg/XGTextLabel.h"
#include "xg/XGWidget.h"

class XGToggleWidget : public XGWidget {
public:
    XGToggleWidget(uint32_t id, const XGPoint& position, XGImage* image);
    XGToggleWidget(uint32_t id, const XGRect& frame, const XGColor& background, const char* text,
                   const XGFont& font, int size, const XGColor& textColour);
    XGToggleWidget(uint32_t id, const XGRect& frame, XGImage* image);
    ~XGToggleWidget() override;

    // 0 .. 7: bit 1 on; plus 2 pressed, else 6 hilited, else 4 focused.
    int currentState();
    // The frame of an image of frameCount frames for the current state.
    int visualState(int frameCount);
    // On and not pressed, or off and pressed: the look the release would give.
    bool isLit();
    bool isOn() const { return getValue() != getMinimum(); }

    // Named as the push button's, so that the skin sets both kinds alike;
    // for a toggle the "active" look is the lit one.
    void setActiveStateColors(const XGColor& background, const XGColor& text, const XGColor& border, bool redraw);
    void setHiliteStateColors(const XGColor& background, const XGColor& text, const XGColor& border, bool redraw);
    void getHiliteStateColors(XGColor* background, XGColor* text, XGColor* border) const;
    void setActiveStateOffset(int x, int y, bool redraw);
    void setDisabledOpacity(float opacity, bool redraw);
    float getDisabledOpacity() const { return disabledOpacity_; }
    void setIcon(XGImage* image, bool redraw);
    void setIconRect(const XGRect& rect, int mode, bool redraw);
    bool isPressed() const { return pressed_; }
    bool isHilited() const { return hilite_; }
    bool isRadioMode() const { return radioMode_; }
    XGTextLabel& label() { return label_; }
    void getActiveStateColors(XGColor* background, XGColor* text, XGColor* border) const {
        if (background) *background = onBackground_;
        if (text) *text = onText_;
        if (border) *border = onBorder_;
    }
    XGPoint getActiveStateOffset() const { return XGPoint{onOffsetX_, onOffsetY_}; }
    XGImage* getIcon() const { return icon_; }
    const XGRect& getIconRect() const { return iconRect_; }
    int getIconMode() const { return iconMode_; }

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    bool hasBorder() override;
    bool isOpaque() override;
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onKeyUp(int key, uint32_t modifiers) override;

protected:
    void setRadioMode(bool on) { radioMode_ = on; }
    bool isSelectedRadio() const { return radioMode_ && getValue() == getMaximum(); }

private:
    void setPressed(bool on);
    void toggleValue(bool redraw);

    bool pressed_ = false;
    bool hilite_ = false;
    bool radioMode_ = false;
    XGTextLabel label_;
    XGColor onBackground_, onText_, onBorder_;
    int onOffsetX_ = 0, onOffsetY_ = 0;
    XGColor hiliteBackground_, hiliteText_, hiliteBorder_;
    float disabledOpacity_ = 0.5f;
    XGImage* icon_ = nullptr;
    XGRect iconRect_;
    int iconMode_ = 0;
};
