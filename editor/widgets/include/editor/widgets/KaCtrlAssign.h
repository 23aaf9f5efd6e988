#pragma once

#include "xg/widgets/XGPanelWidget.h"

class XGImage;

// The controller-assignment icon of a parameter view. Its value is the
// parameter's controller kind (0: none): unassigned it shows a faint
// outline, and the assign icon while hovered; a chevron while hovered.
class KaCtrlAssign : public XGImageWidget {
public:
    explicit KaCtrlAssign(uint32_t id);
    ~KaCtrlAssign() override;
    XGWidget* clone(bool deep) override;
    void draw(XGDrawContext* dc) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;

    bool isHovered() const { return hover_; }
    // The bundle's image 7, retained; null when the bundle has none.
    XGImage* assignIcon() const { return icon_; }

private:
    bool hover_ = false;
    XGImage* icon_ = nullptr;
};
