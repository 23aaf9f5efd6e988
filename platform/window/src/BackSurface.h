#pragma once

#include <cairo.h>

#include <cstdint>

#include "platform/window/Window.h"

namespace platform::window {

struct BackSurfaceImage;
class PageWarmer;

// A window's client pixels in memory shared with the display server, kept
// from frame to frame: a paint copies only its rectangles into it and the
// server takes them from there, instead of cairo filling a fresh shared
// segment and a fresh server image for every frame. Made at the client size
// on first use and made again when that size changes. UI thread only.
class BackSurface {
public:
    BackSurface() = default;
    ~BackSurface();
    BackSurface(const BackSurface&) = delete;
    BackSurface& operator=(const BackSurface&) = delete;

    // Copies rect (client coordinates, cut to the paint's clip and to
    // clientWidth x clientHeight) of the 0xAARRGGBB pixels into the surface
    // and puts it on the paint's X drawable at the paint's translation. False,
    // with nothing drawn, when the paint cannot take it this way (no shared
    // memory with the server, a target that is no X drawable of 24 bits, a
    // transform that is not a whole-pixel translation, a clip that is no
    // list of rectangles): the caller then draws through cairo.
    bool put(cairo_t* paint, const uint32_t* pixels, int width, int height, int strideBytes, const Rect& rect,
             int clientWidth, int clientHeight);
    // Whether the display's server takes pixels from our shared memory; asks
    // it once with a round trip (at start, while the server is idle) and
    // remembers the answer for every surface. Until it has answered yes,
    // put() declines.
    static bool probe();
    // Makes the surface at the client size ahead of the first paint and has
    // warmer fault its memory in before that paint; false when it cannot be
    // made (puts decline then too). The region leaves warmer when the
    // surface is let go.
    bool prepare(int clientWidth, int clientHeight, PageWarmer* warmer);
    // Gives the shared memory back; the next put makes it again.
    void release();
    // Which surface is current: a new number each time one is made, 0 none.
    uint64_t serial() const { return serial_; }

private:
    bool ensure(int width, int height);

    BackSurfaceImage* image_ = nullptr;
    PageWarmer* warmer_ = nullptr;   // holds the image's memory while it warms
    int width_ = 0, height_ = 0;
    uint64_t serial_ = 0;
};

}  // namespace platform::window
