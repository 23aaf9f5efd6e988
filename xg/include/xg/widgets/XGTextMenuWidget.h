#pragma once

// A drop-down selector: shows the text of the selected item of its popup
// menu with a down chevron (or an image), and optional up/down arrows. A
// click or Return opens the menu under the field; arrows, keys and wheel
// step through the items without opening it. Its value is the selected
// item's value.

#include <cstdint>

#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextWidget.h"

class XGTextMenuWidget : public XGTextWidget, public XGWidget::INotifyReceiver {
public:
    XGTextMenuWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font, int fontSize,
                     const XGColor& textColour, const XGColor& background, XGImage* image, int arrowsWidth);
    ~XGTextMenuWidget() override;

    XGPopupMenuWidget::MENUITEM* addItem(int index, const char* text, int32_t value, void* userData, uint32_t flags);
    void clearItems();
    int itemCount() const { return menu_->itemCount(); }
    XGPopupMenuWidget::MENUITEM* itemAt(int index) const { return menu_->itemAt(index); }
    XGPopupMenuWidget::MENUITEM* findItemByValue(int32_t value) const { return menu_->findItemByValue(value, true); }
    XGPopupMenuWidget* menu() const { return menu_; }
    XGUpDownWidget* arrows() const { return arrows_; }
    int chevronMargin() const { return chevronMargin_; }
    int chevronSize() const { return chevronSize_; }
    XGImage* chevronImage() const { return chevronImage_; }
    bool arrowsAtLeft() const { return arrowsAtLeft_; }
    bool isMenuOpen() const { return menuOpen_; }

    bool openMenu();
    void setChevronImage(XGImage* image, bool redraw);
    void setChevronMargin(int pixels, bool redraw);
    void setChevronSize(int size, bool redraw);
    void setArrowsWidth(int width, bool redraw);
    // 2: right; anything else: left.
    void setArrowsPosition(int position, bool redraw);
    void setUpSelectsPrevious(bool on) { upSelectsPrevious_ = on; }
    void layoutArrows();
    // The width the menu opens with; left aligned unless told otherwise.
    virtual int menuPlacement(bool* leftAligned);

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setBorderColor(const XGColor& colour, bool redraw) override;
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    XGRect getTextRect() override;
    void onWidgetNotify(int code, XGWidget* source, void* data, void* context) override;

private:
    // forward: towards the next item (before the direction setting).
    bool step(bool towardsPrevious);
    bool arrowsNeedInset();

    XGPopupMenuWidget* menu_ = nullptr;
    bool menuOpen_ = false;
    XGUpDownWidget* arrows_ = nullptr;
    int chevronMargin_ = 10;
    int chevronSize_ = -1;
    XGImage* chevronImage_ = nullptr;
    bool upSelectsPrevious_ = true;
    bool arrowsAtLeft_ = true;
};
