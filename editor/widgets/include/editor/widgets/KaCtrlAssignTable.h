#pragma once

// The table of one switch's assignments in the assignment popup: the stock
// table in the popup's dark style, whose body shows a delete button at the
// left edge of the row under the mouse. Clicking it notifies 6 from "catd";
// the popup's controller reads the button's row. UI thread only.

#include <cstdint>

#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTableWidget.h"

// The toolkit's table style with the assignment table's neutral defaults
// (black body, grey states, white text, row and header height 25).
struct KaAssignTableStyle : XGTableStyle {
    KaAssignTableStyle();
};

class KaCtrlAssignTableDeleteButton : public XGPushButtonWidget {
public:
    KaCtrlAssignTableDeleteButton();
    int32_t row = -1;  // the row it stands on; -1 for none
};

class KaCtrlAssignTableContent : public XGTableContentWidget {
public:
    KaCtrlAssignTableContent();

    KaCtrlAssignTableDeleteButton* deleteButton() const { return delete_; }
    XGRect rowRect(int row) const;

    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;

private:
    KaCtrlAssignTableDeleteButton* delete_;
};

class KaCtrlAssignTable : public XGTableWidget {
public:
    explicit KaCtrlAssignTable(uint32_t id);

    // The table's own style, applied with a fresh body once its layout is built.
    static XGTableStyle tableStyle();

    void onCommand(uint32_t command, void* argument) override;
};
