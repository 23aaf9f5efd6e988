#pragma once

#include "xg/widgets/XGPanelWidget.h"

// The inspector's panel ("insp"): rings itself while the keyboard focus is
// inside it.
class KaInspectorView : public XGPanelWidget {
public:
    explicit KaInspectorView(uint32_t id);
    ~KaInspectorView() override;
    void drawOverlay(XGDrawContext* dc) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
};

// The focus mark: a 2-pixel ring in the highlight colour along the bounds of
// a panel holding the keyboard focus.
void kaDrawFocusMark(XGDrawContext* dc, const XGRect& bounds);
inline const XGColor kaFocusRingColor{0x4C, 0x9F, 0xFE, 0xFF};
