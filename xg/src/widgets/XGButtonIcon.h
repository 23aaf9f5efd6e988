#pragma once

// The icon both button kinds draw over their background, and what else
// their drawing shares.

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"

namespace xgbutton {

// mode 0 natural size at the rect's top-left, 1 stretched, 2 fitted; an
// empty rect centres the icon unscaled in bounds; other modes draw nothing.
inline void drawIcon(XGDrawContext* dc, XGImage* icon, const XGRect& rect, int mode, const XGRect& bounds,
                     int frame, float opacity) {
    const XGSize one{icon->frameWidth(), icon->frameHeight()};
    if (rect.left < rect.right && rect.top < rect.bottom) {
        if (mode == 0) dc->drawImageAt(icon, rect.topLeft(), frame, opacity);
        else if (mode == 1) dc->drawImage(icon, rect, frame, opacity);
        else if (mode == 2) dc->drawImage(icon, XGAspectFitRect(one, rect), frame, opacity);
    } else {
        dc->drawImageAt(icon, XGCenterInRect(one, bounds), frame, opacity);
    }
}

// Alpha 0 means "not set": the normal look stays.
inline bool isSet(const XGColor& c) { return c.a != 0; }

// The keyboard focus: a 2-pixel ring inside the bounds, in the button's focus
// colour, or the highlight when it has none (an unset colour showed nothing).
inline void drawFocusRing(XGDrawContext* dc, const XGRect& bounds, const XGColor& focus) {
    const XGColor c = isSet(focus) ? focus : XGColor{0x4C, 0x9F, 0xFE, 0xFF};
    dc->frameRect(bounds, c, 0);
    dc->frameRect(XGRect{bounds.left + 1, bounds.top + 1, bounds.right - 1, bounds.bottom - 1}, c, 0);
}

inline float clampOpacity(float opacity) {
    if (!(opacity == opacity)) return 0.0f;  // NaN
    return opacity < 0.0f ? 0.0f : opacity > 1.0f ? 1.0f : opacity;
}

}  // namespace xgbutton
