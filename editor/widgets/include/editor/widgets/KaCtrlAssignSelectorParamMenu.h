#pragma once

#include "xg/widgets/XGTextMenuWidget.h"

// The parameter menu of the assignment selector ("pmnu"): a focus chevron
// at its left, and Shift with a key leaves it alone (the selector moves the
// focus on those keys). Its clone is a stock text menu.
class KaCtrlAssignSelectorParamMenu : public XGTextMenuWidget {
public:
    explicit KaCtrlAssignSelectorParamMenu(uint32_t id);
    ~KaCtrlAssignSelectorParamMenu() override;
    void draw(XGDrawContext* dc) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
};
