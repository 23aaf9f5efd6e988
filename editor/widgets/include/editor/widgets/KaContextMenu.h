#pragma once

#include "xg/widgets/XGPopupMenuWidget.h"

// The dark popup menu of the inspector and the signal flow.
class KaContextMenu : public XGPopupMenuWidget {
public:
    // owner is kept for the creator; the menu does not use it.
    KaContextMenu(uint32_t id, int32_t unused, void* owner);
    ~KaContextMenu() override;
    void* owner() const { return owner_; }

private:
    void* owner_;
};
