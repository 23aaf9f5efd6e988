#pragma once

// The toolkit's small value types: colour, integer geometry, font
// descriptor, four-character codes and the toolkit flags. Plain values: no
// locking, no sharing.

#include <cstdint>

// A colour as four bytes; a = 255 is opaque.
struct XGColor {
    uint8_t r = 0, g = 0, b = 0, a = 0;

    XGColor() = default;
    XGColor(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    XGColor(const XGColor& other) = default;
    XGColor& operator=(const XGColor& other) = default;
    void assign(const XGColor& other) { *this = other; }
    bool operator==(const XGColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// r, g, b from 0xRRGGBB; alpha clamped to [0, 1] and rounded to a byte.
XGColor makeColor(uint32_t rgb, float alpha);
XGColor makeColorARGB(uint32_t argb);
// Each of r, g, b loses factor of itself (rounded, never below 0); alpha stays.
XGColor darkenColor(const XGColor& color, float factor);

struct XGPoint {
    int x = 0, y = 0;

    XGPoint add(const XGPoint& other) const { return {x + other.x, y + other.y}; }
    XGPoint negate() const { return {-x, -y}; }
    bool operator==(const XGPoint& o) const { return x == o.x && y == o.y; }
};

struct XGSize {
    int width = 0, height = 0;
    bool operator==(const XGSize& o) const { return width == o.width && height == o.height; }
};

// Right and bottom are exclusive. The toolkit keeps rectangles normalised.
struct XGRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return left >= right || top >= bottom; }
    bool contains(const XGPoint& p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    void setCorners(int l, int t, int r, int b);
    XGPoint topLeft() const { return {left, top}; }
    XGPoint topRight() const { return {right, top}; }
    XGPoint bottomLeft() const { return {left, bottom}; }
    XGPoint bottomRight() const { return {right, bottom}; }
    // The common part; all zero when there is none.
    void intersect(const XGRect& other);
    bool operator==(const XGRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

XGRect normalizeRect(int l, int t, int r, int b);
// Corners origin and origin + (width, height), normalised.
XGRect makeRect(const XGPoint& origin, int width, int height);

// A font by name; the size travels beside it. Style bit 1 bold, bit 2 italic.
struct XGFont {
    char name[128] = {};  // UTF-8, NUL-terminated, at most 127 bytes
    int family = 0;
    int style = 0;

    XGFont() = default;
    XGFont(const char* fontName, int fontFamily, int fontStyle);
    XGFont(const XGFont& other);
    XGFont& operator=(const XGFont& other);
    void setName(const char* fontName);  // cut to 127 bytes
    // Names differ byte for byte, or family or style differ.
    bool differsFrom(const XGFont& other) const;
};

// Four-character codes: the first character is the most significant byte.
constexpr uint32_t XGFourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Toolkit flags (one process-wide word).
enum : uint32_t {
    kXGFlagOle = 0x1,
    kXGFlagNoKeyDispatch = 0x2,
    kXGFlagKeepGraphicsAtShutdown = 0x100,
    kXGFlagKeepDragOle = 0x200,
    kXGFlagKeepOleAtShutdown = 0x400,
    kXGFlagNoAntialias = 0x1000,
    kXGFlagKeysToParent = 0x2000,
    kXGFlagKeysToAncestors = 0x8000,
};

uint32_t XGToolkitFlags();
// Set by the toolkit's start-up; tests set it directly.
void XGSetToolkitFlags(uint32_t flags);

// The path separator of file names the toolkit builds.
char XGPathSeparator();
