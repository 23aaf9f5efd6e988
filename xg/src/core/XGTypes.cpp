/*
 * Colour, rectangle and font values, plus the one process-wide flags word. Rectangles built from
 * corners or from an origin and size go through normalizeRect, so their edges come out ordered.
 * Font names live in a fixed array inside the object and are always written through setName.
 */
#include "xg/core/XGTypes.h"

#include <cstring>
#include <utility>

namespace {
uint32_t g_toolkitFlags = 0;
}

// rgb is 0xRRGGBB and its top byte is ignored. Alpha is clamped, then rounded: 0.5 gives 127.5 +
// 0.5 = 128.
XGColor makeColor(uint32_t rgb, float alpha) {
    if (!(alpha >= 0.0f)) alpha = 0.0f;  // NaN too
    if (alpha > 1.0f) alpha = 1.0f;
    return XGColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), uint8_t(int(alpha * 255.0f + 0.5f)));
}

XGColor makeColorARGB(uint32_t argb) {
    return XGColor(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24));
}

// Alpha is kept. 200 with factor 0.25 gives 200 - 50 + 0.5, cut to 150; a negative factor
// brightens, up to 255.
XGColor darkenColor(const XGColor& color, float factor) {
    auto one = [factor](uint8_t v) -> uint8_t {
        float f = float(v) - float(v) * factor + 0.5f;
        if (f < 0.0f) return 0;
        if (f > 255.0f) return 255;
        return uint8_t(int(f));
    };
    return XGColor(one(color.r), one(color.g), one(color.b), color.a);
}

void XGRect::setCorners(int l, int t, int r, int b) { *this = normalizeRect(l, t, r, b); }

void XGRect::intersect(const XGRect& other) {
    XGRect r{left > other.left ? left : other.left, top > other.top ? top : other.top,
             right < other.right ? right : other.right, bottom < other.bottom ? bottom : other.bottom};
    *this = r.isEmpty() ? XGRect{} : r;
}

XGRect normalizeRect(int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return XGRect{l, t, r, b};
}

// A negative size extends back from the origin: x 10 with width -4 covers 6 to 10.
XGRect makeRect(const XGPoint& origin, int width, int height) {
    return normalizeRect(origin.x, origin.y, origin.x + width, origin.y + height);
}

XGFont::XGFont(const char* fontName, int fontFamily, int fontStyle) : family(fontFamily), style(fontStyle) {
    setName(fontName);
}

XGFont::XGFont(const XGFont& other) : family(other.family), style(other.style) { setName(other.name); }

XGFont& XGFont::operator=(const XGFont& other) {
    if (this != &other) {
        setName(other.name);
        family = other.family;
        style = other.style;
    }
    return *this;
}

// Null gives an empty name, and a long one is cut to leave room for the NUL. The move tolerates a
// fontName that points into this same array.
void XGFont::setName(const char* fontName) {
    size_t n = fontName ? strnlen(fontName, sizeof name - 1) : 0;
    std::memmove(name, fontName ? fontName : "", n);
    name[n] = '\0';
}

bool XGFont::differsFrom(const XGFont& other) const {
    return std::strcmp(name, other.name) != 0 || family != other.family || style != other.style;
}

uint32_t XGToolkitFlags() { return g_toolkitFlags; }
void XGSetToolkitFlags(uint32_t flags) { g_toolkitFlags = flags; }

// Host paths use '/'.
char XGPathSeparator() { return '/'; }
