#pragma once

// The two-state button: its value is its state (range 0 .. 1, minimum is
// off). In radio mode (set by the radio button) a click only switches it on.
// Its "active" look (named as the push button's, so that the skin sets both
// kinds alike) is the lit one.

#include "xg/widgets/XGButtonWidget.h"
#include "xg/widgets/XGTextLabel.h"
#include "xg/widgets/XGWidget.h"

class XGToggleWidget : public XGButtonWidget {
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

    bool isRadioMode() const { return radioMode_; }

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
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
    void toggleValue(bool redraw);

    bool radioMode_ = false;
};
