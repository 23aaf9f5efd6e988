#pragma once

// Images: reference-counted blocks of 32-bit pixels 0xAARRGGBB (straight
// alpha, little-endian, rows top first) with the graphics bitmap drawn from
// them, cut into a grid of equal frames numbered row by row.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "xg/core/XGTypes.h"

namespace platform::graphics {
struct Bitmap;
struct CachedBitmap;
}  // namespace platform::graphics

// The graphics bitmap over an image's pixels and the cached bitmap the first
// unscaled full-opacity draw makes.
struct XGImageBitmap {
    platform::graphics::Bitmap* bitmap = nullptr;
    platform::graphics::CachedBitmap* cached = nullptr;
};

// Null without graphics.
XGImageBitmap* XGCreateImageBitmap(uint32_t* pixels, int width, int height);
void XGFreeImageBitmap(XGImageBitmap* record);

class XGImage {
public:
    // Takes pixels (allocated with malloc); rows or columns of 0 become 1.
    // One reference, the caller's. Null only when memory runs out (the
    // pixels are then freed).
    static XGImage* create(uint32_t* pixels, int width, int height, unsigned frameRows, unsigned frameColumns,
                           bool translucent);
    static XGImage* createFromPixels(uint32_t* pixels, int width, int height, bool translucent);
    // Reads a file (folder and name, or the folder as the file when name is
    // null) region; null when it cannot be read or holds no PNG of a size the
    // decoder takes. Its pixels are decoded on their first use (pixels,
    // bitmap, opacity, lock), on any thread; a body that then fails to decode
    // leaves the image clear.
    static XGImage* load(const char* folder, const char* name, uint32_t offset, uint32_t size, unsigned frameRows,
                         unsigned frameColumns);

    void retain() { ++refCount_; }
    // The last release frees the bitmap, the pixels and the image.
    void release();

    int width() const { return width_; }
    int height() const { return height_; }
    unsigned frameRows() const { return frameRows_; }
    unsigned frameColumns() const { return frameColumns_; }
    int frameWidth() const { return static_cast<int>(static_cast<unsigned>(width_) / frameColumns_); }
    int frameHeight() const { return static_cast<int>(static_cast<unsigned>(height_) / frameRows_); }
    unsigned frameCount() const { return frameRows_ * frameColumns_; }
    bool isOpaque() const {
        decode();
        return !translucent_;
    }
    XGImageBitmap* bitmap() const {
        decode();
        return bitmap_;
    }
    const uint32_t* pixels() const {
        decode();
        return pixels_;
    }
    int refCount() const { return refCount_; }

    // While locked, each pixel's bytes lie in memory as A, R, G, B. Every
    // lock needs exactly one unlock, which rebuilds the bitmap and marks the
    // image translucent when some alpha is below 255.
    uint32_t* lockPixels();
    void unlockPixels();

    // Images decoded from files so far, for tests.
    static uint64_t decodesForTesting();

private:
    XGImage() = default;
    ~XGImage();

    void decode() const {
        if (!decoded_.load(std::memory_order_acquire)) decodeFile();
    }
    void decodeFile() const;

    // The file's bytes until the first use decodes them (malloc'd).
    mutable void* encoded_ = nullptr;
    mutable size_t encodedSize_ = 0;
    mutable std::once_flag decodeOnce_;
    mutable std::atomic<bool> decoded_{true};
    mutable XGImageBitmap* bitmap_ = nullptr;
    mutable uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    unsigned frameRows_ = 1;
    unsigned frameColumns_ = 1;
    int refCount_ = 1;
    mutable bool translucent_ = false;
};

// The largest centred rectangle of size's aspect ratio inside rect.
XGRect XGAspectFitRect(const XGSize& size, const XGRect& rect);
XGPoint XGCenterInRect(const XGSize& size, const XGRect& rect);

uint32_t XGSwap32(uint32_t value);
void XGSwapPixelBytes(void* buffer, size_t byteCount);

// Decoded pixels for XGImage::create (malloc'd; the caller owns them).
struct XGDecodedPixels {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool translucent = false;
};

// Reads size bytes (0: the whole file) at offset of folder/name and decodes them.
bool XGReadImageFile(const char* folder, const char* name, uint32_t offset, uint32_t size, XGDecodedPixels* out);
bool XGDecodeImage(const void* block, size_t size, XGDecodedPixels* out);

// One index entry of an image bundle, in host order.
struct XGBundleIndexEntry {
    uint32_t key, offset, size, frameRows, frameColumns;
};
// Reads a bundle's index; false when the file cannot be read, is not a
// bundle, or any entry lies outside the file. *entries is malloc'd.
bool XGSReadImageBundleIndex(const char* path, XGBundleIndexEntry** entries, uint32_t* count);
