/*
 * Defines the structures the drawing and text code share, and the conversions between straight
 * Argb and the premultiplied pixels of Cairo surfaces. Graphics holds saved in step with Cairo's
 * own save stack, and in Path the point last has meaning only while figureOpen is true.
 */
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/Graphics.h"

namespace platform::graphics {

struct Bitmap {
    int width = 0;
    int height = 0;
    int stride = 0;                      // of scan0, bytes
    Argb* scan0 = nullptr;               // straight pixels: the caller's or owned
    std::unique_ptr<Argb[]> owned;
    cairo_surface_t* surface = nullptr;  // premultiplied copy, drawn from and into
};

struct CachedBitmap {
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
};

struct SavedExtras {
    GraphicsState id;
    SmoothingMode smoothing;
    InterpolationMode interpolation;
    TextRenderingHint hint;
};

struct Graphics {
    cairo_t* cr = nullptr;
    Bitmap* target = nullptr;
    SmoothingMode smoothing = SmoothingMode::None;
    InterpolationMode interpolation = InterpolationMode::Bilinear;
    TextRenderingHint hint = TextRenderingHint::SystemDefault;
    std::vector<SavedExtras> saved;
    GraphicsState nextState = 1;
};

struct PathOp {
    enum Kind { Move, Line, Curve, Arc, Close } kind;
    float v[6];
};

struct Path {
    FillMode fill = FillMode::Alternate;
    std::vector<PathOp> ops;
    bool figureOpen = false;
    PointF last;
};

// Replays the path onto cr's current path (in cr's user space).
void appendPath(cairo_t* cr, const Path& path);
void applySmoothing(Graphics* g);

// Rounds to the nearest value: 0x80FF0000 gives red (255 * 128 + 127) / 255 = 128, so 0x80800000.
// At alpha 0 the colour is lost.
inline uint32_t premultiply(Argb v) {
    uint32_t a = v >> 24;
    if (a == 255) return v;
    if (a == 0) return 0;
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul((v >> 16) & 255) << 16) | (mul((v >> 8) & 255) << 8) | mul(v & 255);
}

// Undoes premultiply up to rounding: red 128 at alpha 128 gives (128 * 255 + 64) / 128 = 255. A
// component above its alpha would exceed 255 and spill into the next channel, hence the limit.
inline Argb unpremultiply(uint32_t v) {
    uint32_t a = v >> 24;
    if (a == 255) return v;
    if (a == 0) return 0;
    auto div = [a](uint32_t c) {
        uint32_t r = (c * 255 + a / 2) / a;
        return r > 255 ? 255u : r;
    };
    return (a << 24) | (div((v >> 16) & 255) << 16) | (div((v >> 8) & 255) << 8) | div(v & 255);
}

}  // namespace platform::graphics
