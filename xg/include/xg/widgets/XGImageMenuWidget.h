#pragma once

// An image button that opens a popup menu below itself; the chosen item's
// value is its value and so the image frame it shows. And a status bar
// that fills part of an area in proportion to its value.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPopupMenuWidget.h"

class XGImageMenuWidget : public XGImageWidget, public XGWidget::INotifyReceiver {
public:
    XGImageMenuWidget(uint32_t id, const XGRect& frame, XGImage* image);
    ~XGImageMenuWidget() override;

    XGPopupMenuWidget& menu() { return *menu_; }
    bool isMenuOpen() const { return menuOpen_; }

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onWidgetNotify(int code, XGWidget* source, void* data, void* context) override;

private:
    XGPopupMenuWidget* menu_ = nullptr;
    bool menuOpen_ = false;
};

class XGStatusBarWidget : public XGWidget {
public:
    XGStatusBarWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image,
                      const XGRect& fillArea, XGImage* fillImage);
    ~XGStatusBarWidget() override;

    void setFillArea(const XGRect& rect, bool redraw);
    void setFillImage(XGImage* image, bool redraw);
    void setFillColor(const XGColor& colour, bool redraw);
    const XGRect& fillArea() const { return fillArea_; }
    XGImage* fillImage() const { return fillImage_; }
    const XGColor& fillColor() const { return fillColour_; }
    // The filled width for the current value: 0 for an empty range.
    int fillWidth();

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;

private:
    XGRect area();

    XGRect fillArea_;
    XGImage* fillImage_ = nullptr;
    XGColor fillColour_{};
};
