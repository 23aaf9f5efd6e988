#pragma once

// The stock widgets' starting values, so that the editor's subclasses start
// where the toolkit's own would before a layout's settings are applied, and
// the colour and text helpers the editor's widgets share.

#include <algorithm>
#include <cstdint>

#include "editor/models/KaControlValues.h"
#include "xg/core/XGTypes.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGTextWidget.h"

namespace kawidgets {

inline const XGRect kUnitFrame{0, 0, 1, 1};
inline const XGFont kStockFont{"Helvetica", 4, 0};
constexpr int kStockFontSize = 12;
inline const XGColor kBlack{0, 0, 0, 255};
inline const XGColor kWhite{255, 255, 255, 255};
// The one highlight of selection and focus: a menu's hilited row, a focus ring.
inline const XGColor kAccent{0x4c, 0x9f, 0xfe, 255};
constexpr int kFocusRingWidth = 2;

// The editor's own menus.
inline const XGFont kMenuFont{"Roboto", 0, 0};

inline XGColor opaque(uint32_t rgb) { return XGColor{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}; }

// Each channel scaled by f, alpha kept.
inline XGColor times(const XGColor& c, double f) {
    auto ch = [f](uint8_t v) { return static_cast<uint8_t>(std::clamp(kaRound(v * f), 0, 255)); };
    return XGColor{ch(c.r), ch(c.g), ch(c.b), c.a};
}

// The width of a text widget's text in its font; 0 when it is empty.
inline int textWidth(XGTextWidget* text) {
    int width = 0;
    if (XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1})) {
        dc->setFont(text->label().getFont(), text->label().getFontSize());
        const char* s = text->getText();
        width = s && *s ? int(dc->measureText(s, 0)) : 0;
        XGDestroyDrawContext(dc);
    }
    return width;
}

}  // namespace kawidgets
