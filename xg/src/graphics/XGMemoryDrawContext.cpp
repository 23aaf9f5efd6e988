/*
 * Sets up off-screen bitmaps with a graphics object to draw on them. The memory context supplies
 * its own zeroed pixel buffer and can copy it out as an XGImage, while the back buffer lets
 * createBitmap provide the storage and takes its size from the caller or the window port.
 */
#include "xg/graphics/XGMemoryDrawContext.h"

#include <cstdlib>
#include <cstring>

#include "platform/graphics/Graphics.h"
#include "xg/graphics/XGImage.h"
#include "xg/window/XGWindowPort.h"

namespace gfx = platform::graphics;

XGMemoryDrawContextGDIplus::XGMemoryDrawContextGDIplus(const XGSize& size) {
    // The cap of 2^28 pixels is 1 GiB at four bytes each, and it also keeps size.width * 4 within
    // int, at 2^30 or less.
    if (size.width <= 0 || size.height <= 0 || static_cast<uint64_t>(size.width) * size.height > (1ull << 28)) {
        return;
    }
    pixels_ = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(size.width) * size.height, 4));
    if (!pixels_) return;
    if (gfx::createBitmapFromClearedScan0(size.width, size.height, size.width * 4, pixels_, &bitmap_) != gfx::Status::Ok) {
        return;
    }
    if (gfx::createGraphicsForBitmap(bitmap_, &graphics_) != gfx::Status::Ok) return;
    inner_.attachGraphics(graphics_);
}

XGMemoryDrawContextGDIplus::~XGMemoryDrawContextGDIplus() {
    // Torn down in reverse of construction: the bitmap draws into pixels_, so the buffer is freed
    // last.
    inner_.detachGraphics();
    gfx::deleteGraphics(graphics_);
    gfx::deleteBitmap(bitmap_);
    std::free(pixels_);
}

XGImage* XGMemoryDrawContextGDIplus::createImage() {
    if (!bitmap_) return nullptr;
    int width = 0, height = 0;
    gfx::getImageSize(bitmap_, &width, &height);
    // The drawing lives premultiplied in the bitmap until written back.
    gfx::syncBitmapPixels(bitmap_);
    const size_t count = static_cast<size_t>(width) * height;
    auto* copy = static_cast<uint32_t*>(std::malloc(count * 4));
    if (!copy) return nullptr;
    std::memcpy(copy, pixels_, count * 4);
    bool translucent = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(copy);
    for (size_t i = 0; i < count; ++i) {
        // Byte 3 of a pixel is its alpha; one value below 255 is enough to mark the image
        // translucent.
        if (bytes[i * 4 + 3] != 255) {
            translucent = true;
            break;
        }
    }
    return XGImage::createFromPixels(copy, width, height, translucent);
}

XGDrawContext* XGCreateMemoryDrawContext(const XGSize& size) {
    if (!XGGdiplusAvailable()) return nullptr;
    return new XGMemoryDrawContextGDIplus(size);
}

void XGDestroyDrawContext(XGDrawContext* context) { delete context; }

XGBackBuffer::XGBackBuffer(XGWindowPort* port, const XGSize* size) {
    // An explicit size wins over the port's content size.
    if (size) {
        size_ = *size;
    } else if (port) {
        port->getContentSize(&size_.width, &size_.height);
    }
    if (gfx::createBitmap(size_.width, size_.height, &bitmap_) == gfx::Status::Ok) {
        gfx::createGraphicsForBitmap(bitmap_, &graphics_);
    }
}

XGBackBuffer::~XGBackBuffer() {
    gfx::deleteGraphics(graphics_);
    gfx::deleteBitmap(bitmap_);
}
