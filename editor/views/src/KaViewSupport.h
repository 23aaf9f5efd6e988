#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "app/JxApp.h"
#include "app/JxUIEvent.h"
#include "app/JxXGWidgetFactory.h"
#include "corelib/containers/JxVariant.h"
#include "xg/core/XGTypes.h"
#include "xg/widgets/XGWidget.h"

namespace kaview {

constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The layout loaded in place of root's placeholder id, in its place in the
// layout and under its id; null when the placeholder or the layout is missing.
inline XGWidget* placeLayout(JxApp* app, XGWidget* root, uint32_t id, const char* layout) {
    if (!root || !app || !app->widgetFactory()) return nullptr;
    XGWidget* placeholder = root->findChild(id, true);
    if (!placeholder || !placeholder->getParent()) return nullptr;
    int32_t status = 0;
    XGWidget* area = app->widgetFactory()->loadLayout(layout, nullptr, &status);
    if (!area) return nullptr;
    if (!placeholder->getParent()->replaceChildKeepingLayout(placeholder, area, true, true, false)) {
        delete area;
        return nullptr;
    }
    delete placeholder;
    area->setId(id);
    return area;
}

inline JxString text(const JxVariant& v) {
    const JxString* s = v.asString();
    return s ? *s : JxString();
}

inline bool same(const JxString& a, const char* b) { return a.cString() && std::strcmp(a.cString(), b) == 0; }
inline std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

// A quarter of the brightness: a background in a group's colour.
inline XGColor darker(const XGColor& c) {
    auto f = [](uint8_t v) {
        const int x = int(v - v * 0.76 + 0.5);
        return uint8_t(x < 0 ? 0 : x);
    };
    return XGColor{f(c.r), f(c.g), f(c.b), c.a};
}

// The widget under root with the four-letter id, as the kind the caller takes it for.
template <class W>
W* childOf(XGWidget* root, const char (&id)[5]) {
    return root ? dynamic_cast<W*>(root->findChild(fourCC(id), true)) : nullptr;
}

}  // namespace kaview
