/*
 * Keeps each bitmap as two pixel stores: a premultiplied Cairo surface that drawing uses, and
 * straight pixels at scan0, either borrowed or owned. Creation fills the surface from the straight
 * pixels or starts both clear; after that data flows only from surface to scan0, and only when a
 * sync is asked for, so scan0 may lag behind the drawing. Copies between bitmaps therefore read
 * the surface, not scan0. PNG decoding stands apart and yields plain straight pixels with no
 * surface involved.
 */
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Internal.h"

namespace platform::graphics {

namespace {

// Checked where bitmaps are created and images decoded; bitmaps that already exist can still be
// read, synced and deleted after it is turned off.
bool g_available = true;

// Copies straight pixels into the premultiplied surface.
void fillSurface(cairo_surface_t* surface, const Argb* scan0, int stride, int width, int height) {
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards;
    // without them it may work from stale contents.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int dstStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Strides are in bytes, so rows are stepped through a char pointer. Widening y first keeps
        // the product out of int range limits.
        const Argb* src = reinterpret_cast<const Argb*>(reinterpret_cast<const char*>(scan0) +
                                                        static_cast<size_t>(y) * stride);
        uint32_t* dst = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * dstStride);
        for (int x = 0; x < width; ++x) dst[x] = premultiply(src[x]);
    }
    cairo_surface_mark_dirty(surface);
}

cairo_surface_t* newSurface(int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an error surface, not a null pointer. It is turned into null
    // here so that callers need a single test.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// Accepts 16384 x 16384, exactly 1 << 28 pixels, and refuses 16385 x 16384. The product is taken
// in 64 bits, and the limit on each side keeps width * 4 within int.
bool sizeOk(int width, int height) {
    return width > 0 && height > 0 && static_cast<uint64_t>(width) * height <= (1ull << 28) &&
           width <= 32767 && height <= 32767;
}

}  // namespace

bool available() { return g_available; }
void setAvailableForTesting(bool on) { g_available = on; }

namespace {

// Shared by both creators over caller memory. With cleared set, scan0 is stored but not read, so
// the caller's promise that it is all zero is what makes it agree with the new surface.
Status bitmapOverScan0(int width, int height, int stride, Argb* scan0, bool cleared, Bitmap** out) {
    if (!out) return Status::InvalidParameter;
    *out = nullptr;
    if (!g_available) return Status::NotAvailable;
    // sizeOk has to come first: it bounds width before width * 4 is computed.
    if (!sizeOk(width, height) || !scan0 || stride < width * 4) return Status::InvalidParameter;
    auto b = std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap);
    if (!b) return Status::OutOfMemory;
    b->surface = newSurface(width, height);
    if (!b->surface) return Status::OutOfMemory;
    b->width = width;
    b->height = height;
    b->stride = stride;
    b->scan0 = scan0;
    // A new surface is transparent already.
    if (!cleared) fillSurface(b->surface, scan0, stride, width, height);
    *out = b.release();
    return Status::Ok;
}

}  // namespace

Status createBitmapFromScan0(int width, int height, int stride, Argb* scan0, Bitmap** out) {
    return bitmapOverScan0(width, height, stride, scan0, false, out);
}

Status createBitmapFromClearedScan0(int width, int height, int stride, Argb* scan0, Bitmap** out) {
    return bitmapOverScan0(width, height, stride, scan0, true, out);
}

Status createBitmap(int width, int height, Bitmap** out) {
    if (!out) return Status::InvalidParameter;
    *out = nullptr;
    if (!g_available) return Status::NotAvailable;
    if (!sizeOk(width, height)) return Status::InvalidParameter;
    auto b = std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap);
    if (!b) return Status::OutOfMemory;
    // The trailing () zeroes the array, which matches the transparent new surface, so both stores
    // agree without a sync.
    b->owned.reset(new (std::nothrow) Argb[static_cast<size_t>(width) * height]());
    // A failed pixel allocation leaves the surface null as well, so the one test below covers both
    // failures.
    b->surface = b->owned ? newSurface(width, height) : nullptr;
    if (!b->surface) return Status::OutOfMemory;
    b->width = width;
    b->height = height;
    b->stride = width * 4;
    b->scan0 = b->owned.get();
    *out = b.release();
    return Status::Ok;
}

Status cloneBitmapArea(Bitmap* source, int x, int y, int width, int height, Bitmap** out) {
    if (!out) return Status::InvalidParameter;
    *out = nullptr;
    // The bounds are compared by subtraction because x + width could overflow for large arguments.
    // For a source 100 wide and a width of 30, x may be at most 70.
    if (!source || x < 0 || y < 0 || width <= 0 || height <= 0 || x > source->width - width ||
        y > source->height - height) {
        return Status::InvalidParameter;
    }
    Bitmap* b = nullptr;
    Status s = createBitmap(width, height, &b);
    if (s != Status::Ok) return s;
    cairo_t* cr = cairo_create(b->surface);
    // SOURCE copies colour and alpha as they are instead of blending them with the destination.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The negative offset brings the source pixel (x, y) to (0, 0) of the clone. Reading the
    // surface includes drawing that was never synced to the source's scan0.
    cairo_set_source_surface(cr, source->surface, -x, -y);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The paint reached only the surface; this brings the clone's own straight pixels up to date.
    syncBitmapPixels(b);
    *out = b;
    return Status::Ok;
}

Status getImageSize(const Bitmap* bitmap, int* width, int* height) {
    if (!bitmap) return Status::InvalidParameter;
    // Either output may be null when the caller wants only the other.
    if (width) *width = bitmap->width;
    if (height) *height = bitmap->height;
    return Status::Ok;
}

Status syncBitmapPixels(Bitmap* bitmap) {
    if (!bitmap) return Status::InvalidParameter;
    return syncBitmapPixels(bitmap, Rect{0, 0, bitmap->width, bitmap->height});
}

// Clips area to the bitmap and converts only that part; straight pixels outside it keep their old
// values. On a bitmap 100 wide, x 90 with width 20 gives right = 100 and converts columns 90 to
// 99.
Status syncBitmapPixels(Bitmap* bitmap, const Rect& area) {
    if (!bitmap) return Status::InvalidParameter;
    const int left = std::max(area.x, 0), top = std::max(area.y, 0);
    // In 64 bits: a rectangle reaching past INT_MAX is still only clipped.
    const int right = static_cast<int>(std::min<int64_t>(int64_t(area.x) + area.width, bitmap->width));
    const int bottom = static_cast<int>(std::min<int64_t>(int64_t(area.y) + area.height, bitmap->height));
    // An area wholly outside the bitmap, or an empty one, is a success with nothing written.
    if (left >= right || top >= bottom) return Status::Ok;
    cairo_surface_flush(bitmap->surface);
    const unsigned char* data = cairo_image_surface_get_data(bitmap->surface);
    int srcStride = cairo_image_surface_get_stride(bitmap->surface);
    for (int y = top; y < bottom; ++y) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * srcStride);
        Argb* dst = reinterpret_cast<Argb*>(reinterpret_cast<char*>(bitmap->scan0) +
                                            static_cast<size_t>(y) * bitmap->stride);
        for (int x = left; x < right; ++x) dst[x] = unpremultiply(src[x]);
    }
    return Status::Ok;
}

const uint32_t* straightBitmapPixels(Bitmap* bitmap, const Rect& area, int* stride) {
    if (!bitmap || !stride) return nullptr;
    const int left = std::max(area.x, 0), top = std::max(area.y, 0);
    const int right = static_cast<int>(std::min<int64_t>(int64_t(area.x) + area.width, bitmap->width));
    const int bottom = static_cast<int>(std::min<int64_t>(int64_t(area.y) + area.height, bitmap->height));
    if (left >= right || top >= bottom) return nullptr;
    cairo_surface_flush(bitmap->surface);
    const unsigned char* data = cairo_image_surface_get_data(bitmap->surface);
    const int rowBytes = cairo_image_surface_get_stride(bitmap->surface);
    for (int y = top; y < bottom; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * rowBytes);
        // Translucent is 1 .. 0xFEFFFFFF; wrapped by one, below 0xFEFFFFFF.
        uint32_t translucent = 0;
        // Unsigned wrap lets one comparison cover both allowed cases: 0 becomes 0xFFFFFFFF and
        // 0xFF000000 becomes 0xFEFFFFFF, neither below the limit, while 0x80000000 becomes
        // 0x7FFFFFFF and counts as translucent. Results are gathered with OR and tested once per
        // row, which keeps the inner loop free of branches.
        for (int x = left; x < right; ++x) translucent |= row[x] - 1u < 0xFEFFFFFFu;
        if (translucent) return nullptr;
    }
    *stride = rowBytes;
    // Points at the first pixel of the whole bitmap, not at area's corner, so the caller indexes
    // with bitmap coordinates. Only pixels inside area were checked.
    return reinterpret_cast<const uint32_t*>(data);
}

void* bitmapDrawingMemory(Bitmap* bitmap, size_t* bytes) {
    // Cleared before the checks so that a null return comes with a size of 0.
    if (bytes != nullptr) *bytes = 0;
    if (!bitmap || !bitmap->surface || !bytes) return nullptr;
    unsigned char* data = cairo_image_surface_get_data(bitmap->surface);
    if (data == nullptr) return nullptr;
    *bytes = static_cast<size_t>(cairo_image_surface_get_stride(bitmap->surface)) *
             static_cast<size_t>(cairo_image_surface_get_height(bitmap->surface));
    return data;
}

Status readBitmapPixels(Bitmap* bitmap, std::vector<Argb>* pixels) {
    if (!bitmap || !pixels) return Status::InvalidParameter;
    // Syncs the whole bitmap first, so a borrowed buffer is overwritten with the current drawing
    // as a side effect.
    Status s = syncBitmapPixels(bitmap);
    if (s != Status::Ok) return s;
    pixels->resize(static_cast<size_t>(bitmap->width) * bitmap->height);
    for (int y = 0; y < bitmap->height; ++y) {
        // Copied row by row to drop the padding: with width 3 and stride 16, 12 bytes are taken
        // and 4 skipped.
        std::memcpy(pixels->data() + static_cast<size_t>(y) * bitmap->width,
                    reinterpret_cast<char*>(bitmap->scan0) + static_cast<size_t>(y) * bitmap->stride,
                    static_cast<size_t>(bitmap->width) * 4);
    }
    return Status::Ok;
}

void deleteBitmap(Bitmap* bitmap) {
    if (!bitmap) return;
    // The surface is a counted Cairo reference released by hand, before the struct that holds the
    // pointer goes.
    cairo_surface_destroy(bitmap->surface);
    delete bitmap;
}

Status createCachedBitmap(Bitmap* bitmap, Graphics* graphics, CachedBitmap** out) {
    if (!out) return Status::InvalidParameter;
    *out = nullptr;
    // The graphics is only required to be non-null; nothing else of it is used.
    if (!bitmap || !graphics) return Status::InvalidParameter;
    auto c = std::unique_ptr<CachedBitmap>(new (std::nothrow) CachedBitmap);
    if (!c) return Status::OutOfMemory;
    c->surface = newSurface(bitmap->width, bitmap->height);
    if (!c->surface) return Status::OutOfMemory;
    cairo_t* cr = cairo_create(c->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Copies the pixels into a surface of its own, so later drawing into the bitmap does not
    // change the snapshot.
    cairo_set_source_surface(cr, bitmap->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    c->width = bitmap->width;
    c->height = bitmap->height;
    *out = c.release();
    return Status::Ok;
}

void deleteCachedBitmap(CachedBitmap* cached) {
    if (!cached) return;
    cairo_surface_destroy(cached->surface);
    delete cached;
}

Status decodeImage(const void* data, size_t size, DecodedImage* out) {
    if (!out || (!data && size)) return Status::InvalidParameter;
    *out = DecodedImage{};
    if (!g_available) return Status::NotAvailable;
    // The size test comes first because the signature compare reads 8 bytes. It also catches null
    // data with size 0, which the parameter check lets through.
    if (size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) {
        return Status::UnknownImageFormat;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng's simplified API expects a zeroed structure with the version set before the read
    // begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        png_image_free(&image);
        return Status::GenericError;
    }
    // Checked before allocating: a few header bytes may claim any size.
    if (image.width == 0 || image.height == 0 || image.width > 32767 || image.height > 32767 ||
        static_cast<uint64_t>(image.width) * image.height > kMaxDecodedPixels) {
        png_image_free(&image);
        return Status::OutOfMemory;
    }
    // B, G, R, A in memory: 0xAARRGGBB little-endian, straight alpha.
    image.format = PNG_FORMAT_BGRA;
    std::vector<Argb> pixels;
    // A failed allocation is turned into a Status here, and the libpng state is released before
    // returning.
    try {
        pixels.resize(static_cast<size_t>(image.width) * image.height);
    } catch (const std::bad_alloc&) {
        png_image_free(&image);
        return Status::OutOfMemory;
    }
    // The row stride counts components, one byte each in this format, so a packed row is width *
    // 4. The width limit above keeps that small enough for png_int_32.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), static_cast<png_int_32>(image.width * 4),
                               nullptr)) {
        png_image_free(&image);
        return Status::GenericError;
    }
    // Filled only after the whole image has decoded, so on failure out stays the empty image set
    // at the start.
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels = std::move(pixels);
    png_image_free(&image);
    return Status::Ok;
}

}  // namespace platform::graphics
