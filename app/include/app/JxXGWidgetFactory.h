#pragma once

#include <cstdint>

class XGWidget;

// Builds widget trees from layout files of the resources folder.
class JxXGWidgetFactory {
public:
    virtual ~JxXGWidgetFactory() = default;
    // The tree's root, or null with the failure in status.
    virtual XGWidget* loadLayout(const char* layoutName, XGWidget* parent, int32_t* status) = 0;
};
