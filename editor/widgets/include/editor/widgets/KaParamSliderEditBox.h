#pragma once

#include "xg/widgets/XGNumberTextEditWidget.h"

// The number box of a slider parameter view ("edit" inside "slvw").
class KaParamSliderEditBox : public XGNumberTextEditWidget {
public:
    explicit KaParamSliderEditBox(uint32_t id);
    ~KaParamSliderEditBox() override;
    XGWidget* clone(bool deep) override;
};
