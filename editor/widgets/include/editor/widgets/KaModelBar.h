#pragma once

#include "xg/widgets/XGPanelWidget.h"

// The inspector's model bar: keeps the "mptg" button just right of the
// model label "mlab", whose width follows the model's name.
class KaModelBar : public XGPanelWidget {
public:
    explicit KaModelBar(uint32_t id);
    ~KaModelBar() override;
    void layoutChildren(bool redraw) override;
};
