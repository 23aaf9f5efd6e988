#pragma once

// What the push button and the toggle share: the label, the pressed and
// hilite flags, the "active" look (pressed for the push button, lit for the
// toggle) and the hilite look, the icon drawn over the background and the
// opacity when disabled. Each kind draws and handles the mouse its own way.

#include "xg/widgets/XGTextLabel.h"
#include "xg/widgets/XGWidget.h"

class XGButtonWidget : public XGWidget {
public:
    ~XGButtonWidget() override;

    void setActiveStateColors(const XGColor& background, const XGColor& text, const XGColor& border, bool redraw);
    void setHiliteStateColors(const XGColor& background, const XGColor& text, const XGColor& border, bool redraw);
    void getActiveStateColors(XGColor* background, XGColor* text, XGColor* border) const;
    void getHiliteStateColors(XGColor* background, XGColor* text, XGColor* border) const;
    void setActiveStateOffset(int x, int y, bool redraw);
    XGPoint getActiveStateOffset() const { return XGPoint{activeOffsetX_, activeOffsetY_}; }
    void setDisabledOpacity(float opacity, bool redraw);
    float getDisabledOpacity() const { return disabledOpacity_; }
    void setIcon(XGImage* image, bool redraw);
    void setIconRect(const XGRect& rect, int mode, bool redraw);
    XGImage* getIcon() const { return icon_; }
    const XGRect& getIconRect() const { return iconRect_; }
    int getIconMode() const { return iconMode_; }
    bool isPressed() const { return pressed_; }
    bool isHilited() const { return hilite_; }
    XGTextLabel& label() { return label_; }

    bool hasBorder() override;
    bool isOpaque() override;

protected:
    // Focusable, a double click taken as a press; the label aligned as given.
    XGButtonWidget(uint32_t id, const XGPoint& position, XGImage* image, int labelAlignment);
    XGButtonWidget(uint32_t id, const XGRect& frame, const XGColor& background, const char* text,
                   const XGFont& font, int size, const XGColor& textColour);
    XGButtonWidget(uint32_t id, const XGRect& frame, XGImage* image, int labelAlignment);

    void setPressed(bool on);
    // The label, looks, opacity and icon of another button.
    void copyLookFrom(const XGButtonWidget& s);

    bool pressed_ = false;
    bool hilite_ = false;
    XGTextLabel label_;
    XGColor activeBackground_, activeText_, activeBorder_;
    int activeOffsetX_ = 0, activeOffsetY_ = 0;
    XGColor hiliteBackground_, hiliteText_, hiliteBorder_;
    float disabledOpacity_ = 0.5f;
    XGImage* icon_ = nullptr;
    XGRect iconRect_;
    int iconMode_ = 0;
};
