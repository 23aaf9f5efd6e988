#pragma once

#include "xg/widgets/XGTextMenuWidget.h"

// The value menu of a slider parameter view ("menu" inside "slvw"): its
// list opens right-aligned under the menu, as wide as the menu.
class KaParamSliderMenu : public XGTextMenuWidget {
public:
    explicit KaParamSliderMenu(uint32_t id);
    ~KaParamSliderMenu() override;
    XGWidget* clone(bool deep) override;
    int menuPlacement(bool* leftAligned) override;
};
