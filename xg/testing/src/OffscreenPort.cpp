/*
 * Acts as a window port without a window: drawing lands in a bitmap in memory, input arrives
 * through plain calls, and posted messages wait until drainPosts delivers them. Keys, text and
 * mouse events are offered to the text-edit overlay first and go to the root widget when the
 * overlay does not take them. A successful beginDraw must be matched by endDraw, because drawing_
 * refuses a second draw until then. The end of the file turns images into PNG files, so that a
 * test can keep its picture.
 */
#include "xg/testing/OffscreenPort.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGMemoryDrawContext.h"

namespace xgtesting {

OffscreenPort::OffscreenPort(int width, int height) : width_(width), height_(height) {
    surface_ = new XGMemoryDrawContextGDIplus(XGSize{width, height});
    // Built after the surface, so that a root calling back into this port finds one.
    root_ = new XGRootWidget(this, width, height);
}

OffscreenPort::~OffscreenPort() {
    // The overlay closes while the widgets still exist, and the surface goes last because the root
    // may still reach it through the port.
    overlay_.endByPort();
    delete root_;
    delete surface_;
}

// Swaps in a new bitmap with the old picture at its top left: going from 100x50 to 80x60 keeps the
// left 80 columns and adds ten rows below the old picture. A pointer taken earlier from surface()
// dangles afterwards. The root widget is not told of the new size here.
void OffscreenPort::setContentSize(int width, int height) {
    if (width == width_ && height == height_) return;
    auto* bigger = new XGMemoryDrawContextGDIplus(XGSize{width, height});
    if (XGImage* old = surface_->createImage()) {
        bigger->drawImageAt(old, XGPoint{0, 0}, 0, 1.0f);
        old->release();
    }
    delete surface_;
    surface_ = bigger;
    width_ = width;
    height_ = height;
}

void OffscreenPort::getContentSize(int* width, int* height) {
    if (width) *width = width_;
    if (height) *height = height_;
}

XGDrawContext* OffscreenPort::surface() { return surface_; }

XGDrawContext* OffscreenPort::beginDraw() {
    // A null result owes no endDraw. Calling it after a refused nested begin would clear the flag
    // of the draw still open.
    if (drawing_) return nullptr;
    XGDrawContext* dc = override_ ? override_ : surface_;
    if (!override_ && !surface_->hasBitmap()) return nullptr;
    drawing_ = true;
    // The same context serves draw after draw, so what the last one left in its transform and
    // origin is cleared.
    dc->resetTransform();
    dc->setOrigin(XGPoint{0, 0});
    return dc;
}

void OffscreenPort::endDraw() {
    // Drawn last so that the editor lies over the widgets. The target is chosen again as in
    // beginDraw, so override_ must stay the same between the two.
    if (overlay_.isOpen()) overlay_.drawInto(override_ ? override_ : surface_);
    drawing_ = false;
}

bool OffscreenPort::beginTextEdit(XGTextEditWidget* widget) {
    // Counts requests, including those the overlay refuses.
    ++beginTextEditCount_;
    return overlay_.begin(widget);
}

void OffscreenPort::endTextEdit() {
    ++endTextEditCount_;
    overlay_.endByPort();
}

void OffscreenPort::key(int type, int key, uint32_t modifiers) {
    if (overlay_.key(type, key, modifiers)) return;
    root_->dispatchKey(type, key, modifiers);
}

void OffscreenPort::text(const char* utf8) {
    // One whole character a call, as the window layer delivers them.
    const std::string s = utf8 ? utf8 : "";
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        // The lead byte gives the length: 0xC3 starts a two-byte character, 0xE2 a three-byte one.
        // A stray continuation byte such as 0xA9 goes out alone, and the min below keeps a
        // sequence cut off at the end inside the string.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        n = std::min(n, s.size() - i);
        // Asked again for each character, since the one before may have opened or closed the
        // editor.
        if (overlay_.isOpen()) overlay_.text(s.data() + i, static_cast<int>(n));
        else root_->dispatchText(s.data() + i, static_cast<int>(n));
        i += n;
    }
}

void OffscreenPort::mouse(int type, int value, const XGPoint& p, uint32_t modifiers) {
    if (overlay_.mouse(type, value, p, modifiers)) return;
    root_->dispatchMouse(type, value, p, modifiers);
}

void OffscreenPort::tick(uint32_t clock) {
    // Unlike input, a tick goes to both; the overlay cannot swallow it.
    overlay_.tick(clock);
    root_->dispatchTimer(clock);
}

void OffscreenPort::invalidateRect(const XGRect* rect) {
    // A null rectangle stands for the whole content area.
    damage.push_back(rect ? *rect : XGRect{0, 0, width_, height_});
}

bool OffscreenPort::postDeferred(uint32_t wParam, uint32_t lParam) {
    // Queues only, under the lock that drainPosts also takes; the receivers run later, on the
    // thread that drains.
    std::lock_guard<std::mutex> lock(postLock_);
    posts_.emplace_back(wParam, lParam);
    return true;
}

void OffscreenPort::setMsgHandler(IMsgHandler* handler, void* context) {
    handler_ = handler;
    handlerContext_ = context;
}

void OffscreenPort::setPostCallback(PostCallback function, void* userData) {
    postCallback_ = function;
    postUserData_ = userData;
}

int OffscreenPort::drainPosts() {
    int n = 0;
    for (;;) {
        std::pair<uint32_t, uint32_t> post;
        {
            // The lock covers just the pop. Held during the calls below, it would deadlock a
            // receiver that posts again, as the mutex is not recursive. Such new posts are
            // delivered in this same drain, so a receiver that posts on each message keeps the
            // loop going. With no receiver set, posts are still removed and counted.
            std::lock_guard<std::mutex> lock(postLock_);
            if (posts_.empty()) return n;
            post = posts_.front();
            posts_.pop_front();
        }
        if (postCallback_) postCallback_(post.first, post.second, postUserData_);
        if (handler_) handler_->onPortMessage(post.first, post.second, handlerContext_);
        ++n;
    }
}

XGImage* OffscreenPort::captureImage(const XGRect& rect) {
    XGImage* all = surface_->createImage();
    if (!all) return nullptr;
    XGRect r = rect;
    // Clips to the picture: columns 90 to 120 of a 100-wide image give 10 columns, and a rectangle
    // wholly outside gives null.
    r.intersect(XGRect{0, 0, all->width(), all->height()});
    if (r.isEmpty()) {
        all->release();
        return nullptr;
    }
    auto* pixels = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * r.width() * r.height()));
    if (!pixels) {
        all->release();
        return nullptr;
    }
    bool translucent = false;
    for (int y = 0; y < r.height(); ++y) {
        const uint32_t* src = all->pixels() + static_cast<size_t>(r.top + y) * all->width() + r.left;
        std::memcpy(pixels + static_cast<size_t>(y) * r.width(), src, sizeof(uint32_t) * r.width());
        // Alpha is the top byte; a single pixel below 255 marks the whole image translucent.
        for (int x = 0; x < r.width(); ++x) translucent |= (src[x] >> 24) != 255;
    }
    all->release();
    return XGImage::createFromPixels(pixels, r.width(), r.height(), translucent);
}

void OffscreenPort::paintAll() {
    root_->setVisible(true, false);
    root_->invalidate();
}

// ---- PNG ----

namespace {

void put32(std::string& out, uint32_t v) {
    // PNG numbers are big-endian: 300 becomes 00 00 01 2C.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void chunk(std::string& out, const char* kind, const std::string& body) {
    // The length counts the body alone, whereas the checksum covers the four type letters too.
    // IEND therefore has length 0 but still a checksum over its name.
    put32(out, static_cast<uint32_t>(body.size()));
    std::string typed(kind, 4);
    typed += body;
    out += typed;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                           static_cast<uInt>(typed.size()))));
}

}  // namespace

bool writePng(const std::string& path, XGImage* image) {
    if (!image) return false;
    const int w = image->width(), h = image->height();
    std::string raw;
    raw.reserve(static_cast<size_t>(h) * (1 + 4 * static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y) {
        // Each PNG row starts with a filter byte, here 0 for unfiltered, so a 2x3 image takes 3 *
        // (1 + 8) = 27 raw bytes.
        raw.push_back('\0');
        for (int x = 0; x < w; ++x) {
            const uint32_t p = image->pixels()[static_cast<size_t>(y) * w + x];
            // Pixels hold alpha, red, green, blue from the top byte down, and PNG wants alpha
            // last: 0x80FF4020 is written as FF 40 20 80.
            const char rgba[4] = {char(p >> 16), char(p >> 8), char(p), char(p >> 24)};
            raw.append(rgba, 4);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    // compress2 has replaced the upper bound in size with the real length; the unused tail must
    // not enter the chunk.
    packed.resize(size);
    std::string header;
    put32(header, static_cast<uint32_t>(w));
    put32(header, static_cast<uint32_t>(h));
    // Eight bits a channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing. The explicit length is needed because the bytes include zeros.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", std::string());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose stands first so that the file is closed even after a short write, and because
    // buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

bool keepPicture(OffscreenPort& port, const std::string& folder, const std::string& name) {
    std::error_code ec;
    // The error is not looked at here: without a usable folder the fopen in writePng fails and the
    // result is false.
    std::filesystem::create_directories(folder, ec);
    XGImage* image = port.surface() ? port.surface()->createImage() : nullptr;
    if (!image) return false;
    const bool written = writePng(folder + "/" + name, image);
    image->release();
    return written;
}

}  // namespace xgtesting
