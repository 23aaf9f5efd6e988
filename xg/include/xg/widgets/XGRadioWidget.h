#pragma once

// A radio group: a panel with a row or column of radio buttons of which one
// is on. The group's value is the index of that button; controllers listen
// to the group, never to its buttons.

#include "xg/core/XGArray.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGToggleWidget.h"

// A toggle in radio mode: a click switches it on, never off. Not focusable:
// the keyboard works on its group.
class XGRadioButtonWidget : public XGToggleWidget {
public:
    XGRadioButtonWidget(uint32_t id, const XGRect& frame, XGImage* image);
    ~XGRadioButtonWidget() override;

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
};

// Button ids start here, so they never collide with ordinary ids.
constexpr int32_t kXGRadioButtonFirstId = -65536;

class XGRadioWidget : public XGPanelWidget {
public:
    XGRadioWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image);
    ~XGRadioWidget() override;

    // Appends button (owned as a child) with the next id; the range becomes
    // 0 .. count - 1; the value is unchanged. Returns button.
    XGRadioButtonWidget* addButton(XGRadioButtonWidget* button, bool redraw);
    // Null at or past the count.
    XGRadioButtonWidget* buttonAt(int index) const;
    int buttonCount() const { return static_cast<int>(buttons_.count()); }

    XGWidget* clone(bool deep) override;
    // The panel's own settings and deep copies of the buttons; other
    // children are not copied.
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    // A value outside the range changes nothing and sends nothing.
    void setValue(int value, int code, bool redraw) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;

private:
    int indexOfButton(const XGWidget* widget) const;
    void appendButton(XGRadioButtonWidget* button);
    void updateRange();

    XGArray<XGRadioButtonWidget*> buttons_;
    bool adjustingRange_ = false;
};
