#pragma once

#include "xg/widgets/XGPanelWidget.h"

// An image stepping through its frames, one step per timer tick that comes
// more than 100 ms after the last step ("dnax", "rnax"). Ticks arrive only
// while the widget has the toolkit flag 0x8.
class KaDeviceAnimationWidget : public XGImageWidget {
public:
    explicit KaDeviceAnimationWidget(uint32_t id);
    ~KaDeviceAnimationWidget() override;
    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;

private:
    uint32_t lastStep_ = 0;
};
