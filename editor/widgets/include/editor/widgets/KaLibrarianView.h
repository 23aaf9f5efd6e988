#pragma once

#include "xg/widgets/XGPanelWidget.h"

// The librarian panel ("livw"): a left press anywhere inside it gives the
// keyboard focus to its visible list ("plst", else "ilst"); marks its
// top-left corner while the focus is inside it.
class KaLibrarianView : public XGPanelWidget {
public:
    explicit KaLibrarianView(uint32_t id);
    ~KaLibrarianView() override;
    void drawOverlay(XGDrawContext* dc) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
};
