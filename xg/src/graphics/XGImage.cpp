/*
 * Loads, holds and converts images as 32-bit pixels together with the platform bitmap used for
 * drawing. XGImage::load reads the encoded bytes but takes only the size from the PNG header;
 * decodeFile later turns them into pixels, once, even with several threads. Editing goes through
 * lockPixels and unlockPixels, which swap the byte order and rebuild the bitmap. Pixel and file
 * blocks come from malloc or calloc and are released with free. The bundle index reader checks
 * offsets against the file size before it hands out entries.
 */
#include "xg/graphics/XGImage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/files/FileHandle.h"
#include "platform/graphics/Graphics.h"
#include "xg/graphics/XGDrawContext.h"

namespace gfx = platform::graphics;
namespace files = platform::files;

// Builds the drawing record for tightly packed rows of width * 4 bytes. The pixels stay the
// caller's, also on failure.
XGImageBitmap* XGCreateImageBitmap(uint32_t* pixels, int width, int height) {
    if (!XGGdiplusAvailable() || !pixels) return nullptr;
    gfx::Bitmap* bitmap = nullptr;
    if (gfx::createBitmapFromScan0(width, height, width * 4, pixels, &bitmap) != gfx::Status::Ok) return nullptr;
    auto* record = new (std::nothrow) XGImageBitmap;
    if (!record) {
        gfx::deleteBitmap(bitmap);
        return nullptr;
    }
    record->bitmap = bitmap;
    return record;
}

void XGFreeImageBitmap(XGImageBitmap* record) {
    if (!record) return;
    gfx::deleteCachedBitmap(record->cached);
    gfx::deleteBitmap(record->bitmap);
    delete record;
}

XGImage* XGImage::create(uint32_t* pixels, int width, int height, unsigned frameRows, unsigned frameColumns,
                         bool translucent) {
    auto* image = new (std::nothrow) XGImage;
    if (!image) {
        // create takes over the pixels whatever happens, so they are freed here and the caller
        // must not free them after a null result. They must come from malloc, since the destructor
        // uses free.
        std::free(pixels);
        return nullptr;
    }
    image->pixels_ = pixels;
    image->width_ = width;
    image->height_ = height;
    image->frameRows_ = frameRows ? frameRows : 1;
    image->frameColumns_ = frameColumns ? frameColumns : 1;
    image->translucent_ = translucent;
    image->bitmap_ = XGCreateImageBitmap(pixels, width, height);
    return image;
}

XGImage* XGImage::createFromPixels(uint32_t* pixels, int width, int height, bool translucent) {
    return create(pixels, width, height, 1, 1, translucent);
}

namespace {

std::atomic<uint64_t> g_decodes{0};

bool readImageBytes(const char* folder, const char* name, uint32_t offset, uint32_t size, void** block,
                    size_t* count);

// The size a PNG's header gives, when the decoder would take it.
bool pngSize(const void* block, size_t size, int* width, int* height) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* p = static_cast<const uint8_t*>(block);
    // The first 24 bytes hold the signature, the IHDR chunk's length and name, and then width and
    // height. The length test comes first so that no later read passes the end of the block.
    if (size < 24 || std::memcmp(p, kSignature, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
    // The size is stored with the high byte first: 00 00 01 00 is 256.
    const uint32_t w = (uint32_t(p[16]) << 24) | (uint32_t(p[17]) << 16) | (uint32_t(p[18]) << 8) | p[19];
    const uint32_t h = (uint32_t(p[20]) << 24) | (uint32_t(p[21]) << 16) | (uint32_t(p[22]) << 8) | p[23];
    if (w == 0 || h == 0 || w > 32767 || h > 32767 || uint64_t(w) * h > gfx::kMaxDecodedPixels) return false;
    *width = int(w);
    *height = int(h);
    return true;
}

}  // namespace

XGImage* XGImage::load(const char* folder, const char* name, uint32_t offset, uint32_t size, unsigned frameRows,
                       unsigned frameColumns) {
    // Most of a start's images are of views not shown yet: only their size is read now.
    if (!XGGdiplusAvailable()) return nullptr;
    void* block = nullptr;
    size_t count = 0;
    if (!readImageBytes(folder, name, offset, size, &block, &count)) return nullptr;
    int width = 0, height = 0;
    auto* image = pngSize(block, count, &width, &height) ? new (std::nothrow) XGImage : nullptr;
    if (!image) {
        std::free(block);
        return nullptr;
    }
    image->width_ = width;
    image->height_ = height;
    image->frameRows_ = frameRows ? frameRows : 1;
    image->frameColumns_ = frameColumns ? frameColumns : 1;
    // The image now owns the encoded block and keeps it until decodeFile or the destructor frees
    // it.
    image->encoded_ = block;
    image->encodedSize_ = count;
    // Relaxed order is enough because no other thread can have this new image yet.
    image->decoded_.store(false, std::memory_order_relaxed);
    return image;
}

void XGImage::decodeFile() const {
    // Threads that arrive together wait here until the first one has finished, so they all return
    // to complete pixels.
    std::call_once(decodeOnce_, [this] {
        ++g_decodes;
        XGDecodedPixels decoded;
        if (XGDecodeImage(encoded_, encodedSize_, &decoded) && decoded.width == width_ && decoded.height == height_) {
            pixels_ = decoded.pixels;
            translucent_ = decoded.translucent;
        } else {
            std::free(decoded.pixels);
            // If decoding fails or gives another size than the header did, the image becomes fully
            // transparent at the size already reported, so layouts based on it still hold.
            pixels_ = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(width_) * height_, 4));
            translucent_ = true;
        }
        std::free(encoded_);
        encoded_ = nullptr;
        bitmap_ = XGCreateImageBitmap(pixels_, width_, height_);
        // Stored last and with release order, so a thread that reads true with acquire order also
        // sees the pixels and the bitmap.
        decoded_.store(true, std::memory_order_release);
    });
}

uint64_t XGImage::decodesForTesting() { return g_decodes.load(); }

XGImage::~XGImage() {
    // The bitmap was made from pixels_, so it goes first.
    XGFreeImageBitmap(bitmap_);
    std::free(pixels_);
    std::free(encoded_);
}

void XGImage::release() {
    if (--refCount_ == 0) delete this;
}

// Hands out the image's own pixels with the bytes of each one reversed. They stay reversed until
// unlockPixels, so each lock needs exactly one unlock.
uint32_t* XGImage::lockPixels() {
    decode();
    XGSwapPixelBytes(pixels_, static_cast<size_t>(width_) * height_ * 4);
    return pixels_;
}

void XGImage::unlockPixels() {
    const size_t count = static_cast<size_t>(width_) * height_;
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels_);
    for (size_t i = 0; i < count; ++i) {
        // While locked, the first byte in memory is the alpha, because the swap turned the
        // little-endian B, G, R, A into A, R, G, B. The scan must therefore run before the swap
        // back. It can set translucent_ but does not clear it.
        if (bytes[i * 4] != 255) {
            translucent_ = true;
            break;
        }
    }
    XGSwapPixelBytes(pixels_, count * 4);
    XGImageBitmap* old = bitmap_;
    // A new record also drops the cached copy, which would otherwise go on showing the old pixels.
    bitmap_ = XGCreateImageBitmap(pixels_, width_, height_);
    XGFreeImageBitmap(old);
}

XGRect XGAspectFitRect(const XGSize& size, const XGRect& rect) {
    if (size.width == 0 || size.height == 0) return rect;
    XGRect r = rect;
    const float rh = float(rect.height()) / float(size.height);
    const float rw = float(rect.width()) / float(size.width);
    // The smaller ratio limits the scale. A 200 x 100 size in a 100 x 100 rectangle has rh = 1 and
    // rw = 0.5, so the height becomes 50 and the top moves down by 25.
    if (rh >= rw) {
        const int h = int(float(size.height) * rw + 0.5f);
        r.top += (rect.height() - h) / 2;
        r.bottom = r.top + h;
    } else {
        const int w = int(float(size.width) * rh + 0.5f);
        r.left += (rect.width() - w) / 2;
        r.right = r.left + w;
    }
    return r;
}

XGPoint XGCenterInRect(const XGSize& size, const XGRect& rect) {
    // A size larger than the rectangle hangs over on both sides: width 30 in 20 starts at left -
    // 5.
    return {rect.left + (rect.width() - size.width) / 2, rect.top + (rect.height() - size.height) / 2};
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211. Applying it twice gives the value back.
uint32_t XGSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void XGSwapPixelBytes(void* buffer, size_t byteCount) {
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i + 4 <= byteCount; i += 4) {
        uint32_t v;
        // Copying through v avoids any demand on the buffer's alignment. One to three bytes left
        // over at the end are not touched.
        std::memcpy(&v, p + i, 4);
        v = XGSwap32(v);
        std::memcpy(p + i, &v, 4);
    }
}

namespace {

// Holds a file open for reading and closes it when the object goes out of scope, so the early
// returns in the readers below leak no handle.
class OpenFile {
public:
    explicit OpenFile(const char* path) {
        if (files::openFile(path, files::FileAccess::Read, files::FileShare::Read, files::FileDisposition::OpenExisting,
                            &handle_) != 0) {
            handle_ = files::kInvalidFileHandle;
        }
    }
    ~OpenFile() {
        if (ok()) files::closeFile(handle_);
    }
    bool ok() const { return handle_ != files::kInvalidFileHandle; }
    files::FileHandle handle() const { return handle_; }
    bool size(uint64_t* out) const {
        int64_t s = 0;
        if (files::fileSize(handle_, &s) != 0 || s < 0) return false;
        *out = static_cast<uint64_t>(s);
        return true;
    }
    bool readAt(uint64_t offset, void* into, uint32_t count) const {
        if (files::seekFile(handle_, static_cast<int64_t>(offset), files::SeekOrigin::Begin, nullptr) != 0) {
            return false;
        }
        uint32_t done = 0;
        // A short read counts as failure, so callers never work on a partly filled buffer.
        return files::readFile(handle_, into, count, &done) == 0 && done == count;
    }

private:
    files::FileHandle handle_ = files::kInvalidFileHandle;
};

uint32_t bigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

namespace {

bool readImageBytes(const char* folder, const char* name, uint32_t offset, uint32_t size, void** block,
                    size_t* count) {
    if (!folder) return false;
    std::string path = folder;
    if (name) {
        if (path.empty() || path.back() != XGPathSeparator()) path += XGPathSeparator();
        path += name;
    }
    OpenFile file(path.c_str());
    if (!file.ok()) return false;
    uint64_t fileSize = 0;
    if (!file.size(&fileSize)) return false;
    // A size of 0 means the whole file, which passes the next check only with offset 0. In a file
    // of 1000 bytes, offset 900 allows a size of at most 100.
    const uint64_t length = size ? size : fileSize;
    // Checked before allocating: the bytes must lie inside the file.
    if (length == 0 || offset > fileSize || length > fileSize - offset || length > 0xFFFFFFFFu) return false;
    void* bytes = std::malloc(static_cast<size_t>(length));
    if (!bytes) return false;
    if (!file.readAt(offset, bytes, static_cast<uint32_t>(length))) {
        std::free(bytes);
        return false;
    }
    *block = bytes;
    *count = static_cast<size_t>(length);
    return true;
}

}  // namespace

// Reads and decodes at once, unlike XGImage::load. On success the caller owns out->pixels.
bool XGReadImageFile(const char* folder, const char* name, uint32_t offset, uint32_t size, XGDecodedPixels* out) {
    if (!out) return false;
    void* block = nullptr;
    size_t count = 0;
    if (!readImageBytes(folder, name, offset, size, &block, &count)) return false;
    const bool ok = XGDecodeImage(block, count, out);
    std::free(block);
    return ok;
}

bool XGDecodeImage(const void* block, size_t size, XGDecodedPixels* out) {
    if (!out || !XGGdiplusAvailable()) return false;
    gfx::DecodedImage decoded;
    if (gfx::decodeImage(block, size, &decoded) != gfx::Status::Ok) return false;
    const size_t count = static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height);
    auto* pixels = static_cast<uint32_t*>(std::malloc(count * 4));
    if (!pixels) return false;
    // Copied into a malloc block because the decoded image frees its own storage on return, while
    // the caller needs pixels it can pass to free. out is written only once nothing more can fail.
    std::memcpy(pixels, decoded.pixels.data(), count * 4);
    bool translucent = false;
    for (size_t i = 0; i < count; ++i) {
        if ((pixels[i] >> 24) != 255) {
            translucent = true;
            break;
        }
    }
    out->pixels = pixels;
    out->width = decoded.width;
    out->height = decoded.height;
    out->translucent = translucent;
    return true;
}

// Reads the bundle's list of images into a malloc block that the caller frees. Both outputs are
// cleared first, so after a failure past the null checks they are null and 0.
bool XGSReadImageBundleIndex(const char* path, XGBundleIndexEntry** entries, uint32_t* count) {
    if (!path || !entries || !count) return false;
    *entries = nullptr;
    *count = 0;
    OpenFile file(path);
    if (!file.ok()) return false;
    uint64_t fileSize = 0;
    uint8_t header[16];
    if (!file.size(&fileSize) || !file.readAt(0, header, sizeof header)) return false;
    if (std::memcmp(header, "XGIM", 4) != 0) return false;
    // The count is at most 32 bits but is held in 64, so n * 20 cannot overflow in the check
    // below.
    const uint64_t indexOffset = bigEndian(header + 4);
    const uint64_t n = bigEndian(header + 8);
    // The whole index must lie inside the file before anything is allocated.
    if (indexOffset > fileSize || n * 20 > fileSize - indexOffset) return false;
    // An empty bundle is valid and returns true with entries still null.
    if (n == 0) return true;
    auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n * 20)));
    if (!raw) return false;
    if (!file.readAt(indexOffset, raw, static_cast<uint32_t>(n * 20))) {
        std::free(raw);
        return false;
    }
    auto* list = static_cast<XGBundleIndexEntry*>(std::malloc(static_cast<size_t>(n) * sizeof(XGBundleIndexEntry)));
    if (!list) {
        std::free(raw);
        return false;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* e = raw + i * 20;
        XGBundleIndexEntry& entry = list[i];
        // Each 20-byte record is five big-endian numbers, taken in the order of the entry's
        // fields.
        entry = {bigEndian(e), bigEndian(e + 4), bigEndian(e + 8), bigEndian(e + 12), bigEndian(e + 16)};
        // The same rule as in readImageBytes, so a listed entry is not turned down later for its
        // range in the same file. One entry outside the file rejects the whole index.
        const uint64_t bytes = entry.size ? entry.size : fileSize;
        if (entry.offset > fileSize || bytes > fileSize - entry.offset) {
            std::free(raw);
            std::free(list);
            return false;
        }
    }
    std::free(raw);
    *entries = list;
    *count = static_cast<uint32_t>(n);
    return true;
}
