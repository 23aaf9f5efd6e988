#pragma once

#include "xg/widgets/XGPanelWidget.h"

// Marks, by its id and class, the range label of a parameter view; starts
// opaque black.
class KaMinMaxLabel : public XGPanelWidget {
public:
    explicit KaMinMaxLabel(uint32_t id);
    ~KaMinMaxLabel() override;
    // A KaMinMaxLabel with the same id and a deep copy of this one.
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
};
