#pragma once

#include "xg/XGPanelWidget.h"

// The inspector's panel ("insp"): marks its top-left corner while the
// keyboard focus is inside it.
class KaInspectorView : public XGPanelWidget {
public:
    explicit KaInspectorView(uint32_t id);
    ~KaInspectorView() override;
    void drawOverlay(XGDrawContext* dc) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
};

// The focus mark: a triangle in the top-left corner of a panel holding the
// keyboard focus.
void kaDrawFocusMark(XGDrawContext* dc);
