#pragma once

// Pixel probes for tests that draw into memory contexts: the colour at a
// point and the bounding box of ink, read from an image the context makes.

#include <cstdint>
#include <vector>

#include "xg/core/XGTypes.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"

namespace xgtesting {

// The pixels of an image, owned and released with the probe.
class PixelProbe {
public:
    // Takes a snapshot of the context (null context or no image: an empty probe).
    explicit PixelProbe(XGDrawContext* dc) : image_(dc ? dc->createImage() : nullptr) {}
    // Borrows image (retained).
    explicit PixelProbe(XGImage* image) : image_(image) {
        if (image_) image_->retain();
    }
    ~PixelProbe() {
        if (image_) image_->release();
    }
    PixelProbe(const PixelProbe&) = delete;
    PixelProbe& operator=(const PixelProbe&) = delete;

    bool valid() const { return image_ != nullptr; }
    int width() const { return image_ ? image_->width() : 0; }
    int height() const { return image_ ? image_->height() : 0; }

    // 0xAARRGGBB at (x, y); 0 outside.
    uint32_t at(int x, int y) const {
        if (!image_ || x < 0 || y < 0 || x >= image_->width() || y >= image_->height()) return 0;
        return image_->pixels()[static_cast<size_t>(y) * image_->width() + x];
    }
    XGColor colorAt(int x, int y) const { return makeColorARGB(at(x, y)); }
    // The pixels of r, row by row.
    std::vector<uint32_t> pixelsIn(const XGRect& r) const {
        std::vector<uint32_t> out;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) out.push_back(at(x, y));
        return out;
    }
    uint8_t alphaAt(int x, int y) const { return uint8_t(at(x, y) >> 24); }

    // The smallest rectangle holding every pixel whose alpha is above
    // threshold; empty when there is none.
    XGRect inkBounds(uint8_t threshold = 0) const {
        XGRect r{};
        bool any = false;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                if (alphaAt(x, y) <= threshold) continue;
                if (!any) r = XGRect{x, y, x + 1, y + 1};
                if (x < r.left) r.left = x;
                if (y < r.top) r.top = y;
                if (x + 1 > r.right) r.right = x + 1;
                if (y + 1 > r.bottom) r.bottom = y + 1;
                any = true;
            }
        }
        return r;
    }

    // Pixels whose alpha is above threshold.
    int inkCount(uint8_t threshold = 0) const {
        int n = 0;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) n += alphaAt(x, y) > threshold;
        return n;
    }

private:
    XGImage* image_;
};

// Pixels of two same-sized images whose colour differs by more than
// tolerance in a channel, or (with requireOpaque) that are not opaque in
// actual: how a window capture is held against an off-screen render.
inline int differingPixels(XGImage* actual, XGImage* expected, int tolerance = 2, bool requireOpaque = true) {
    if (!actual || !expected || actual->width() != expected->width() || actual->height() != expected->height())
        return -1;
    int off = 0;
    const int n = actual->width() * actual->height();
    for (int i = 0; i < n; ++i) {
        const uint32_t a = actual->pixels()[i], e = expected->pixels()[i];
        bool differs = requireOpaque && (a >> 24) != 255;
        for (int s = 0; s < 24; s += 8) {
            const int d = int((a >> s) & 0xFF) - int((e >> s) & 0xFF);
            if (d > tolerance || d < -tolerance) differs = true;
        }
        off += differs;
    }
    return off;
}

}  // namespace xgtesting
