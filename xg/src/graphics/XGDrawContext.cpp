/*
 * Draws shapes, images, paths and text for the toolkit through the platform graphics layer.
 * XGStartGdiplus creates the private font collection that setFont searches first. A context draws
 * only while a target is attached: attachGraphics saves the target's state and detachGraphics puts
 * it back. Clips sit on a bounded stack of saved states, while most shape and text calls wrap
 * themselves in withState so that their smoothing changes do not leak. Path calls gather points in
 * path_ until strokePath or fillPath consumes them, and text calls rely on the family and size
 * left by setFont.
 */
#include "xg/graphics/XGDrawContext.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "xg/core/XGUtf8.h"
#include "xg/graphics/XGImage.h"

namespace gfx = platform::graphics;

// ---- runtime --------------------------------------------------------------------

namespace {

bool g_graphicsAvailable = false;
bool g_started = false;
gfx::FontCollection* g_privateFonts = nullptr;

// Packs alpha into the top byte, then red, green and blue: a=255, r=255, g=128, b=0 gives
// 0xFFFF8000.
gfx::Argb argbOf(const XGColor& c) {
    return (uint32_t(c.a) << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | uint32_t(c.b);
}

bool defaultAntialias() { return (XGToolkitFlags() & kXGFlagNoAntialias) == 0; }

gfx::Pen makePen(const XGColor& c, float width, bool squareCaps) {
    gfx::Pen pen;
    pen.color = argbOf(c);
    // Widths below 0.01 are raised to 0.01, so the pen stays positive. Callers that pass 0 want
    // the thinnest line and also switch smoothing off.
    pen.width = width < 0.01f ? 0.01f : width;
    if (squareCaps) pen.startCap = pen.endCap = gfx::LineCap::Square;
    return pen;
}

// Owns a converted text for the length rules of the interface.
struct WideText {
    char16_t* text = nullptr;
    int length = 0;
    WideText(const char* utf8, int bytes) {
        // A failed conversion leaves text null and length 0, so users test text before reading it.
        text = XGUtf8ToWide(kXGCodePageUtf8, utf8, bytes);
        if (text) {
            while (text[length]) ++length;
        }
    }
    ~WideText() { std::free(text); }
    // Copying is barred because two objects holding the same buffer would both free it.
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
};

// Rounded rectangle of four d x d quarter arcs.
void XGBuildRoundRectPath(gfx::Path* path, int x, int y, int width, int height, int radius) {
    // The diameter is cut down when a side is too short for it: radius 4 gives d = 7, and a width
    // of 5 then lowers it to 4. The last check keeps d at 1 or more, which also covers a negative
    // radius or an empty rectangle.
    int d = 2 * radius - 1;
    if (width < d) d = width - 1;
    if (height < d) d = height - 1;
    if (d <= 0) d = 1;
    gfx::resetPath(path);
    const float fd = float(d);
    // The arcs run clockwise from the left edge through the top left, top right, bottom right and
    // bottom left corners. No straight sides are added, because the path joins the end of one arc
    // to the start of the next, and closeFigure adds the last side.
    gfx::addPathArc(path, float(x), float(y), fd, fd, 180, 90);
    gfx::addPathArc(path, float(x + width - d), float(y), fd, fd, 270, 90);
    gfx::addPathArc(path, float(x + width - d), float(y + height - d), fd, fd, 0, 90);
    gfx::addPathArc(path, float(x), float(y + height - d), fd, fd, 90, 90);
    gfx::closeFigure(path);
}

}  // namespace

bool XGGdiplusAvailable() { return g_graphicsAvailable; }

bool XGStartGdiplus() {
    if (!gfx::available()) {
        g_graphicsAvailable = false;
        return false;
    }
    g_graphicsAvailable = true;
    // A repeated call succeeds without a second startup, so the one shutdown in XGShutdownGdiplus
    // stays matched.
    if (g_started) return true;
    if (gfx::startup() != gfx::Status::Ok) return false;
    g_started = true;
    gfx::newPrivateFontCollection(&g_privateFonts);
    return true;
}

void XGShutdownGdiplus() {
    if (!g_graphicsAvailable || !g_started) return;
    // The font collection belongs to the graphics layer, so it goes before that layer is shut
    // down. Nulling it makes setFont and XGAddFontFileW treat it as absent.
    gfx::deletePrivateFontCollection(g_privateFonts);
    g_privateFonts = nullptr;
    gfx::shutdown();
    g_started = false;
}

// Registers the file twice, for the process and for the private collection. Only the private
// result is reported, as that is the collection setFont tries first.
bool XGAddFontFileW(const char16_t* path) {
    if (!g_graphicsAvailable || !g_privateFonts || !path) return false;
    char* utf8 = XGWideToUtf8(kXGCodePageUtf8, path, 0);
    if (!utf8) return false;
    // The process's first: the private faces are then copied from its scan.
    gfx::addProcessFontFile(utf8);
    const bool taken = gfx::privateAddFontFile(g_privateFonts, utf8) == gfx::Status::Ok;
    std::free(utf8);
    return taken;
}

// ---- context ----------------------------------------------------------------------

XGDrawContextGDIplus::XGDrawContextGDIplus() { gfx::createPath(gfx::FillMode::Alternate, &path_); }

XGDrawContextGDIplus::~XGDrawContextGDIplus() {
    // Detaching resets path_ and releases the font family, so it has to run before the path is
    // deleted.
    detachGraphics();
    gfx::deletePath(path_);
}

void XGDrawContextGDIplus::attachGraphics(gfx::Graphics* graphics) {
    // A target that is still attached gets its own state back before the pointer to it is
    // replaced.
    detachGraphics();
    graphics_ = graphics;
    if (!graphics_) return;
    // Saved before the first setting is changed, so that detachGraphics can undo the hint,
    // interpolation, smoothing, transform and clip set below.
    gfx::saveGraphics(graphics_, &attachState_);
    gfx::setTextRenderingHint(graphics_, gfx::TextRenderingHint::ClearTypeGridFit);
    gfx::setInterpolationMode(graphics_, gfx::InterpolationMode::HighQualityBicubic);
    antialias_ = defaultAntialias();
    gfx::setSmoothingMode(graphics_, antialias_ ? gfx::SmoothingMode::AntiAlias : gfx::SmoothingMode::None);
    origin_ = XGPoint{};
    gfx::resetWorldTransform(graphics_);
    gfx::resetClip(graphics_);
    inPath_ = false;
    gfx::resetPath(path_);
}

void XGDrawContextGDIplus::detachGraphics() {
    // The font is dropped along with the target, so setFont must be called again after the next
    // attachGraphics before text can be drawn.
    gfx::deleteFontFamily(family_);
    family_ = nullptr;
    font_ = XGFont();
    fontSize_ = 0;
    gfx::resetPath(path_);
    inPath_ = false;
    if (graphics_) {
        gfx::restoreGraphics(graphics_, attachState_);
        graphics_ = nullptr;
    }
}

// Saves the target's state on the stack. Callers check graphics_ beforehand and change the clip
// only when this returns true.
bool XGDrawContextGDIplus::push() {
    if (stateIndex_ >= kStateStackSize - 1) {
        // A push on a full stack is counted rather than stored, so that its matching pop does not
        // remove someone else's state.
        ++refusedPushes_;
        return false;
    }
    gfx::GraphicsState state = 0;
    gfx::saveGraphics(graphics_, &state);
    states_[++stateIndex_] = state;
    return true;
}

void XGDrawContextGDIplus::pop() {
    if (!graphics_) return;
    // Refused pushes are by nature the innermost ones, so they are used up before a stored state
    // is restored. With a full stack and two refused pushes, the first two pops change nothing and
    // the third restores.
    if (refusedPushes_ > 0) {
        --refusedPushes_;
        return;
    }
    if (stateIndex_ < 0) return;
    gfx::restoreGraphics(graphics_, states_[stateIndex_--]);
}

template <class F>
void XGDrawContextGDIplus::withState(F&& draw) {
    // A temporary state always saves and restores, deep stacks or not.
    gfx::GraphicsState state = 0;
    // The state is kept in a local and not in states_, so drawing does not use up the room that
    // clips need.
    gfx::saveGraphics(graphics_, &state);
    draw();
    gfx::restoreGraphics(graphics_, state);
}

void XGDrawContextGDIplus::setOrigin(const XGPoint& p) {
    if (!graphics_) return;
    origin_ = p;
    // A new matrix replaces the whole world transform, so earlier translations or rotations are
    // dropped, unlike in translate.
    gfx::Matrix m;
    m.dx = float(p.x);
    m.dy = float(p.y);
    gfx::setWorldTransform(graphics_, m);
}

void XGDrawContextGDIplus::translate(const XGPoint& d) {
    if (!graphics_) return;
    origin_ = origin_.add(d);
    // Append applies the shift after the existing transform, so d is measured in the target's
    // units and not along rotated or scaled axes.
    gfx::translateWorldTransform(graphics_, float(d.x), float(d.y), gfx::MatrixOrder::Append);
}

void XGDrawContextGDIplus::resetTransform() {
    if (graphics_) gfx::resetWorldTransform(graphics_);
}

void XGDrawContextGDIplus::pushClipRect(const XGRect& r) {
    // When push is refused the clip stays as it was, and the caller's popClip is still balanced by
    // the refused count.
    if (!graphics_ || !push()) return;
    gfx::setClipRect(graphics_, r.left, r.top, r.right - r.left, r.bottom - r.top, gfx::CombineMode::Intersect);
}

void XGDrawContextGDIplus::pushExcludeClipRect(const XGRect& r) {
    if (!graphics_ || !push()) return;
    gfx::setClipRect(graphics_, r.left, r.top, r.right - r.left, r.bottom - r.top, gfx::CombineMode::Exclude);
}

namespace {

// A list of rectangles as one clip path, combined with the current clip.
void combineClipRects(gfx::Graphics* graphics, const XGRect* rects, int count, gfx::CombineMode mode) {
    // All the rectangles go into one path because intersecting with them one after another would
    // leave only the area they have in common. If the path cannot be made the clip stays
    // unchanged, but the state already pushed still matches popClip.
    gfx::Path* path = nullptr;
    if (gfx::createPath(gfx::FillMode::Alternate, &path) != gfx::Status::Ok) return;
    for (int i = 0; i < count; ++i) {
        const XGRect& r = rects[i];
        gfx::addPathRectangle(path, float(r.left), float(r.top), float(r.right - r.left), float(r.bottom - r.top));
    }
    gfx::setClipPath(graphics, path, mode);
    gfx::deletePath(path);
}

}  // namespace

void XGDrawContextGDIplus::pushClipRects(const XGRect* rects, int count) {
    if (!graphics_ || count <= 0 || !rects || !push()) return;
    combineClipRects(graphics_, rects, count, gfx::CombineMode::Intersect);
}

void XGDrawContextGDIplus::pushExcludeClipRects(const XGRect* rects, int count) {
    if (!graphics_ || count <= 0 || !rects || !push()) return;
    combineClipRects(graphics_, rects, count, gfx::CombineMode::Exclude);
}

void XGDrawContextGDIplus::popClip() { pop(); }

void XGDrawContextGDIplus::setAntialias(bool on) {
    antialias_ = on;
    if (graphics_) gfx::setSmoothingMode(graphics_, on ? gfx::SmoothingMode::AntiAlias : gfx::SmoothingMode::None);
}

void XGDrawContextGDIplus::restoreAntialias() { setAntialias(defaultAntialias()); }

// ---- images --------------------------------------------------------------------

namespace {

bool drawable(gfx::Graphics* g, XGImage* image) { return g && image && image->bitmap() && image->bitmap()->bitmap; }

// The frame's source rectangle; false when the frame is the whole image.
bool frameSource(XGImage* image, int frame, gfx::Rect* src) {
    const int fw = image->frameWidth(), fh = image->frameHeight();
    // Frames smaller than a pixel are turned away here, which also keeps the division below from
    // dividing by zero.
    if (fw < 1 || fh < 1) return false;
    // Frames are numbered along each row, then downwards. In an image 96 wide with frames 32 wide,
    // perRow is 3, so frame 4 starts at x = 32 and y = one frame height.
    const int perRow = image->width() / fw;
    src->x = fw * (frame % perRow);
    src->y = fh * (frame / perRow);
    src->width = fw;
    src->height = fh;
    return true;
}

}  // namespace

void XGDrawContextGDIplus::drawImage(XGImage* image, const XGRect& dst, int frame, float opacity) {
    if (!drawable(graphics_, image)) return;
    gfx::Bitmap* bitmap = image->bitmap()->bitmap;
    const gfx::RectF d{float(dst.left), float(dst.top), float(dst.right - dst.left), float(dst.bottom - dst.top)};
    gfx::Rect src{0, 0, image->width(), image->height()};
    // A negative frame, a single-frame image or an unusable frame size draws the whole image
    // stretched into dst.
    if (frame < 0 || image->frameCount() < 2 || !frameSource(image, frame, &src)) {
        gfx::drawImageRect(graphics_, bitmap, d, gfx::Rect{0, 0, image->width(), image->height()}, opacity);
        return;
    }
    // A frame past the last lies outside the image: nothing is drawn.
    gfx::Bitmap* copy = nullptr;
    // The frame is cut out into its own bitmap, so scaling into dst has no pixels of neighbouring
    // frames to blend in at the edges.
    if (gfx::cloneBitmapArea(bitmap, src.x, src.y, src.width, src.height, &copy) != gfx::Status::Ok) return;
    gfx::drawImageRect(graphics_, copy, d, gfx::Rect{0, 0, src.width, src.height}, opacity);
    gfx::deleteBitmap(copy);
}

// Draws at natural size with p as the top left corner. Unlike drawImage, a frame number past the
// last one falls back to the whole image.
void XGDrawContextGDIplus::drawImageAt(XGImage* image, const XGPoint& p, int frame, float opacity) {
    if (!drawable(graphics_, image)) return;
    XGImageBitmap* record = image->bitmap();
    gfx::Rect src{0, 0, image->width(), image->height()};
    const bool whole = frame < 0 || image->frameCount() < 2 || unsigned(frame) >= image->frameCount() ||
                       !frameSource(image, frame, &src);
    // Sets the full rectangle again, so that src is right whichever of the conditions above chose
    // the whole image.
    if (whole) src = gfx::Rect{0, 0, image->width(), image->height()};
    // The cached bitmap is made on first use for the current target and kept in the image's
    // record, so later draws reuse it. XGFreeImageBitmap releases it.
    if (!record->cached) gfx::createCachedBitmap(record->bitmap, graphics_, &record->cached);
    if (opacity >= 1.0f) {
        // The cached copy holds the full image and takes no opacity, so it serves only opaque
        // draws of the whole. If it could not be made, the plain bitmap is drawn instead.
        if (whole && record->cached) gfx::drawCachedBitmap(graphics_, record->cached, p.x, p.y);
        else gfx::drawImagePointRect(graphics_, record->bitmap, p.x, p.y, src);
        return;
    }
    const gfx::RectF d{float(p.x), float(p.y), float(src.width), float(src.height)};
    if (whole) {
        gfx::drawImageRect(graphics_, record->bitmap, d, src, opacity);
        return;
    }
    gfx::Bitmap* copy = nullptr;
    if (gfx::cloneBitmapArea(record->bitmap, src.x, src.y, src.width, src.height, &copy) != gfx::Status::Ok) return;
    gfx::drawImageRect(graphics_, copy, d, gfx::Rect{0, 0, src.width, src.height}, opacity);
    gfx::deleteBitmap(copy);
}

void XGDrawContextGDIplus::drawImageRotated(XGImage* image, const XGPoint& pos, const XGPoint& pivot, float angle,
                                            float opacity) {
    if (!drawable(graphics_, image)) return;
    // The sign is flipped because y grows downwards. An angle of 90 gives c = 0 and s = -1, which
    // sends the point (1, 0) to (0, -1), so positive angles turn the image anticlockwise on
    // screen.
    const double t = -double(angle) * M_PI / 180.0;
    const float c = float(std::cos(t)), s = float(std::sin(t));
    // Move the pivot to the origin, turn, move to pos; then the world transform.
    gfx::Matrix m;
    m.m11 = c;
    m.m12 = s;
    m.m21 = -s;
    m.m22 = c;
    // The offset is pos minus the rotated pivot, so the pivot itself lands exactly on pos. With
    // pivot (10, 0), pos (50, 50) and angle 90, the rotated pivot is (0, -10) and the offset
    // becomes (50, 60).
    m.dx = float(pos.x) - (c * float(pivot.x) - s * float(pivot.y));
    m.dy = float(pos.y) - (s * float(pivot.x) + c * float(pivot.y));
    gfx::Matrix w;
    gfx::getWorldTransform(graphics_, &w);
    gfx::Matrix r;
    // Multiplies by hand so that a point goes through m first and the existing transform w second.
    // The other order would rotate the caller's origin as well.
    r.m11 = w.m11 * m.m11 + w.m21 * m.m12;
    r.m12 = w.m12 * m.m11 + w.m22 * m.m12;
    r.m21 = w.m11 * m.m21 + w.m21 * m.m22;
    r.m22 = w.m12 * m.m21 + w.m22 * m.m22;
    r.dx = w.m11 * m.dx + w.m21 * m.dy + w.dx;
    r.dy = w.m12 * m.dx + w.m22 * m.dy + w.dy;
    gfx::setWorldTransform(graphics_, r);
    gfx::drawImageRect(graphics_, image->bitmap()->bitmap,
                       gfx::RectF{0, 0, float(image->width()), float(image->height())},
                       gfx::Rect{0, 0, image->width(), image->height()}, opacity);
    // Only the transform was changed, so putting w back is enough and no saved state is needed.
    gfx::setWorldTransform(graphics_, w);
}

// ---- pixels and shapes ------------------------------------------------------------

void XGDrawContextGDIplus::blendPixel(const XGPoint& p, const XGColor& c) {
    if (!graphics_) return;
    int x = p.x, y = p.y;
    // Device pixels are addressed without the world transform, so the point has to be mapped by
    // hand first.
    gfx::transformPoint(graphics_, &x, &y);
    // An opaque colour replaces the pixel outright, which saves reading the old one.
    if (c.a == 255) {
        gfx::setDevicePixel(graphics_, x, y, argbOf(c));
        return;
    }
    gfx::Argb old = 0;
    if (gfx::getDevicePixel(graphics_, x, y, &old) != gfx::Status::Ok) return;
    const uint32_t a = c.a;
    // Weighted average in integers, rounded down: old 100, new 200 and a = 128 give (100 * 127 +
    // 200 * 128) / 255 = 150.
    auto mix = [a](uint32_t o, uint32_t n) { return (o * (255 - a) + n * a) / 255; };
    const uint32_t oa = old >> 24;
    // Alpha only grows: the new colour covers its share of what was still transparent. An old
    // alpha of 128 with a = 128 gives 128 + 127 * 128 / 255 = 191.
    const uint32_t na = oa + (255 - oa) * a / 255;
    gfx::setDevicePixel(graphics_, x, y,
                        (na << 24) | (mix((old >> 16) & 255, c.r) << 16) | (mix((old >> 8) & 255, c.g) << 8) |
                            mix(old & 255, c.b));
}

void XGDrawContextGDIplus::fillRect(const XGRect& r, const XGColor& c) {
    if (!graphics_) return;
    withState([&] {
        // Smoothing is off whatever setAntialias chose, so that rectangle edges stay hard and
        // adjoining fills show no soft seam.
        gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
        gfx::fillRectangle(graphics_, argbOf(c), float(r.left), float(r.top), float(r.right - r.left),
                           float(r.bottom - r.top));
    });
}

void XGDrawContextGDIplus::frameRect(const XGRect& r, const XGColor& c, float width) {
    if (!graphics_) return;
    withState([&] {
        // Width 0 asks for a hairline: without smoothing, the 0.01 pen from makePen is drawn as
        // crisp pixels instead of a faint blur. The other outline methods follow the same rule.
        if (width == 0.0f) gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
        // The right and bottom lines are pulled in by one so that they fall on the last pixels
        // inside r. A rectangle from 10 to 20 has its lines at 10 and 19.
        gfx::drawRectangle(graphics_, makePen(c, width, false), float(r.left), float(r.top),
                           float(r.right - r.left - 1), float(r.bottom - r.top - 1));
    });
}

void XGDrawContextGDIplus::drawLine(const XGPoint& a, const XGPoint& b, const XGColor& c, float width) {
    if (!graphics_) return;
    // A hairline without length is painted as a single pixel, so a one-point line still shows.
    if (a == b && width == 0.0f) {
        blendPixel(a, c);
        return;
    }
    withState([&] {
        if (width == 0.0f) gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
        // The square caps carry the line half a pen width past both of its ends.
        gfx::drawLine(graphics_, makePen(c, width, true), float(a.x), float(a.y), float(b.x), float(b.y));
    });
}

void XGDrawContextGDIplus::drawPolygon(const XGPoint* points, int count, const XGColor& c, float width) {
    if (!graphics_ || count <= 0 || !points) return;
    std::vector<gfx::PointF> pts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pts[size_t(i)] = {float(points[i].x), float(points[i].y)};
    withState([&] {
        if (width == 0.0f) gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
        gfx::drawPolygon(graphics_, makePen(c, width, false), pts.data(), count);
    });
}

void XGDrawContextGDIplus::fillPolygon(const XGPoint* points, int count, const XGColor& c) {
    if (!graphics_ || count <= 0 || !points) return;
    std::vector<gfx::PointF> pts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pts[size_t(i)] = {float(points[i].x), float(points[i].y)};
    withState([&] {
        // Starts as AntiAlias, so if the mode cannot be read the extra outline is left out.
        gfx::SmoothingMode mode = gfx::SmoothingMode::AntiAlias;
        gfx::getSmoothingMode(graphics_, &mode);
        // Aliased fills leave the right and bottom edges out; the outline puts them back.
        if (mode == gfx::SmoothingMode::None) gfx::drawPolygon(graphics_, makePen(c, 1, false), pts.data(), count);
        gfx::fillPolygon(graphics_, argbOf(c), pts.data(), count, gfx::FillMode::Alternate);
    });
}

void XGDrawContextGDIplus::drawRoundRect(const XGRect& r, const XGColor& c, float width, int radius) {
    // A radius of 0 must not reach the path builder, which would raise the diameter to 1 and still
    // draw arcs. frameRect does its own check for a missing target.
    if (radius == 0) {
        frameRect(r, c, width);
        return;
    }
    if (!graphics_) return;
    gfx::Path* path = nullptr;
    if (gfx::createPath(gfx::FillMode::Alternate, &path) != gfx::Status::Ok) return;
    XGBuildRoundRectPath(path, r.left, r.top, r.right - r.left - 1, r.bottom - r.top - 1, radius);
    withState([&] {
        if (width == 0.0f) gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
        gfx::drawPath(graphics_, makePen(c, width, false), path);
    });
    gfx::deletePath(path);
}

void XGDrawContextGDIplus::fillRoundRect(const XGRect& r, const XGColor& c, int radius) {
    if (radius == 0) {
        fillRect(r, c);
        return;
    }
    if (!graphics_) return;
    gfx::SmoothingMode mode = gfx::SmoothingMode::AntiAlias;
    gfx::getSmoothingMode(graphics_, &mode);
    // Follows the edge rule noted in fillPolygon. An aliased fill already leaves out the right and
    // bottom edges, so it gets the full size, while a smoothed one is made a pixel smaller: a
    // rectangle 10 wide gives a path 10 or 9 wide.
    const int shrink = mode == gfx::SmoothingMode::None ? 0 : 1;
    gfx::Path* path = nullptr;
    if (gfx::createPath(gfx::FillMode::Alternate, &path) != gfx::Status::Ok) return;
    XGBuildRoundRectPath(path, r.left, r.top, r.right - r.left - shrink, r.bottom - r.top - shrink, radius);
    withState([&] { gfx::fillPath(graphics_, argbOf(c), path); });
    gfx::deletePath(path);
}

void XGDrawContextGDIplus::drawEllipse(const XGRect& r, const XGColor& c, float width) {
    if (!graphics_) return;
    withState([&] {
        if (width == 0.0f) gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
        gfx::drawEllipse(graphics_, makePen(c, width, false), float(r.left), float(r.top),
                         float(r.right - r.left - 1), float(r.bottom - r.top - 1));
    });
}

void XGDrawContextGDIplus::fillEllipse(const XGRect& r, const XGColor& c) {
    if (!graphics_) return;
    withState([&] {
        gfx::SmoothingMode mode = gfx::SmoothingMode::AntiAlias;
        gfx::getSmoothingMode(graphics_, &mode);
        // Same choice as in fillRoundRect, so the filled ellipse stays within r in both smoothing
        // modes.
        const float shrink = mode == gfx::SmoothingMode::None ? 0.0f : 1.0f;
        gfx::fillEllipse(graphics_, argbOf(c), float(r.left), float(r.top), float(r.right - r.left) - shrink,
                         float(r.bottom - r.top) - shrink);
    });
}

void XGDrawContextGDIplus::drawBezier(const XGPoint& start, const XGPoint& end, const XGPoint& c1,
                                      const XGPoint& c2, const XGColor& c, float width) {
    if (!graphics_) return;
    withState([&] {
        if (width == 0.0f) gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
        // The end point comes second in this method's parameters but last in the graphics call,
        // after both control points.
        gfx::drawBezier(graphics_, makePen(c, width, true), {float(start.x), float(start.y)},
                        {float(c1.x), float(c1.y)}, {float(c2.x), float(c2.y)}, {float(end.x), float(end.y)});
    });
}

// ---- paths -------------------------------------------------------------------------

void XGDrawContextGDIplus::beginPath(const XGPoint& p) { beginPathAt(float(p.x), float(p.y)); }

// Opens path_ at a start point. A call while a path is already open is ignored, so the points
// gathered so far are kept. Points are stored untransformed, and the transform in force at
// strokePath or fillPath places them.
void XGDrawContextGDIplus::beginPathAt(float x, float y) {
    if (inPath_) return;
    gfx::resetPath(path_);
    gfx::startFigure(path_);
    currentX_ = x;
    currentY_ = y;
    inPath_ = true;
}

void XGDrawContextGDIplus::newFigure(const XGPoint& p) {
    if (!inPath_) return;
    // Moves the current point without adding a segment, so the next line or curve is not joined to
    // the previous figure.
    currentX_ = float(p.x);
    currentY_ = float(p.y);
    gfx::startFigure(path_);
}

void XGDrawContextGDIplus::pathLineTo(const XGPoint& p) { pathLineToAt(float(p.x), float(p.y)); }

void XGDrawContextGDIplus::pathLineToAt(float x, float y) {
    if (!inPath_) return;
    // Each segment is added with both its ends, so currentX_ and currentY_ must follow every
    // addition for the next one to connect.
    gfx::addPathLine(path_, currentX_, currentY_, x, y);
    currentX_ = x;
    currentY_ = y;
}

void XGDrawContextGDIplus::pathBezierTo(const XGPoint& end, const XGPoint& c1, const XGPoint& c2) {
    if (!inPath_) return;
    gfx::addPathBezier(path_, {currentX_, currentY_}, {float(c1.x), float(c1.y)},
                       {float(c2.x), float(c2.y)}, {float(end.x), float(end.y)});
    currentX_ = float(end.x);
    currentY_ = float(end.y);
}

// Outlines the gathered path and ends it. Without a target nothing is drawn, but the path is still
// reset, so the next beginPath is not ignored.
void XGDrawContextGDIplus::strokePath(const XGColor& c, float width, bool close) {
    if (!inPath_) return;
    if (graphics_) {
        if (close) gfx::closeFigure(path_);
        withState([&] {
            if (width == 0.0f) gfx::setSmoothingMode(graphics_, gfx::SmoothingMode::None);
            gfx::Pen pen = makePen(c, width, true);
            // Clips the long spikes that mitred joins would form at sharp corners.
            pen.join = gfx::LineJoin::MiterClipped;
            gfx::drawPath(graphics_, pen, path_);
        });
    }
    gfx::resetPath(path_);
    inPath_ = false;
}

void XGDrawContextGDIplus::fillPath(const XGColor& c) {
    if (!inPath_) return;
    if (graphics_) {
        gfx::closeFigure(path_);
        withState([&] { gfx::fillPath(graphics_, argbOf(c), path_); });
    }
    gfx::resetPath(path_);
    inPath_ = false;
}

// ---- text ----------------------------------------------------------------------------

void XGDrawContextGDIplus::setFont(const XGFont& font, int size) {
    // The family is looked up again only for a different font, so a change of size alone costs no
    // search. A failed lookup leaves family_ null, and the next call tries again.
    if (family_ && font.differsFrom(font_)) {
        gfx::deleteFontFamily(family_);
        family_ = nullptr;
    }
    if (!family_) {
        WideText name(font.name, 0);
        if (name.text) {
            if (g_privateFonts) {
                gfx::FontFamily* found = nullptr;
                if (gfx::createFontFamilyFromName(name.text, g_privateFonts, &found) == gfx::Status::Ok) {
                    std::u16string actual;
                    gfx::getFamilyName(found, &actual);
                    // Only the exact name picks the private file.
                    if (actual != std::u16string(name.text, size_t(name.length))) {
                        gfx::deleteFontFamily(found);
                        found = nullptr;
                    }
                }
                family_ = found;
            }
            // Fonts outside the private collection come from the system's, asked for by the same
            // name. If this fails too, drawing text does nothing and measuring gives 0.
            if (!family_) gfx::createFontFamilyFromName(name.text, nullptr, &family_);
        }
        font_ = font;
    }
    fontSize_ = static_cast<unsigned>(size);
}

float XGDrawContextGDIplus::metricRatio(int which) {
    if (!graphics_ || !family_) return 1.0f;
    // The same mask is applied when drawing and measuring, so the metrics belong to the face that
    // is shown.
    const int style = font_.style & 3;
    uint16_t em = 0, units = 0;
    gfx::Status s = gfx::getEmHeight(family_, style, &em);
    if (s != gfx::Status::Ok || em == 0) return 1.0f;
    switch (which) {
    case 0: s = gfx::getCellAscent(family_, style, &units); break;
    case 1: s = gfx::getCellDescent(family_, style, &units); break;
    default: s = gfx::getLineSpacing(family_, style, &units); break;
    }
    // Converts design units to a share of the font size. An ascent of 1854 in an em of 2048 gives
    // about 0.905, so size 12 has an ascent of about 10.9. The fallback of 1 makes a metric equal
    // to the font size.
    return s == gfx::Status::Ok ? float(units) / float(em) : 1.0f;
}

float XGDrawContextGDIplus::fontAscent() { return float(fontSize_) * metricRatio(0); }
float XGDrawContextGDIplus::fontBaseline() { return fontAscent(); }
float XGDrawContextGDIplus::fontDescent() { return float(fontSize_) * metricRatio(1); }
float XGDrawContextGDIplus::lineSpacing() { return float(fontSize_) * metricRatio(2); }

void XGDrawContextGDIplus::drawText(const XGPoint& p, const char* text, int length, const XGColor& c) {
    drawTextInWidth(p, text, length, c, 0, 0, false);
}

// Draws one run of text with its baseline at p.y. Trimming needs both width and trim to be
// non-zero; otherwise the text runs on unbounded and ellipsis has no effect.
void XGDrawContextGDIplus::drawTextInWidth(const XGPoint& p, const char* text, int length, const XGColor& c,
                                           int width, int trim, bool ellipsis) {
    if (!graphics_ || !family_ || fontSize_ == 0) return;
    WideText wide(text, length);
    if (!wide.text || wide.length == 0) return;
    const float size = float(fontSize_);
    const float a = fontAscent();
    // Text layout leaves a margin of a sixth of the font size before the first glyph. Starting
    // that much further left puts the glyph at p.x: size 12 at x = 100 starts from 98.
    const float pad = size / 6.0f;
    const gfx::Font font{family_, size, font_.style & 3};
    withState([&] {
        if (width != 0 && trim != 0) {
            gfx::StringFormat format = gfx::genericDefaultStringFormat();
            format.flags |= gfx::StringFormatFlagsNoWrap;
            format.trimming = ellipsis ? gfx::StringTrimming::EllipsisCharacter : gfx::StringTrimming::Character;
            // The box is widened by the rounded pad to make up for the shift left, so size 12 and
            // width 80 give 82. Its height of twice the ascent leaves room for the single line.
            const gfx::RectF box{float(p.x) - pad, float(p.y) - a, float(width) + float(unsigned(pad + 0.5f)), 2 * a};
            gfx::drawString(graphics_, wide.text, wide.length, font, box, &format, argbOf(c));
        } else {
            const gfx::RectF origin{float(p.x) - pad, float(p.y) - a, 0, 0};
            gfx::drawString(graphics_, wide.text, wide.length, font, origin, nullptr, argbOf(c));
        }
    });
}

unsigned XGDrawContextGDIplus::measureText(const char* text, int length) {
    if (!graphics_ || !family_ || fontSize_ == 0) return 0;
    WideText wide(text, length);
    if (!wide.text || wide.length == 0) return 0;
    const gfx::Font font{family_, float(fontSize_), font_.style & 3};
    gfx::RectF box;
    if (gfx::measureString(graphics_, wide.text, wide.length, font, &box) != gfx::Status::Ok) return 0;
    // Takes the sixth of a font size off again, in step with drawTextInWidth, and rounds to the
    // nearest pixel. A box 50.3 wide at size 12 gives 48.8, returned as 48 after the added half.
    const float w = box.width - float(fontSize_) / 6.0f + 0.5f;
    return w > 0 ? unsigned(w) : 0;
}

// ---- chevron ----------------------------------------------------------------------------

void XGDrawChevron(XGDrawContext* dc, const XGPoint& point, int direction, int size, const XGColor& colour) {
    if (!dc) return;
    if (direction < 0 || direction > 3) direction = 0;
    const int s = size > 2 ? size : 2;
    const int b = s - 1;
    // Three corners in a row, starting at direction, form the triangle: 0 points up, 1 right, 2
    // down and 3 left. The first two corners are repeated at the end so that direction 3 can read
    // on without wrapping.
    static const XGPoint kCorners[6] = {{0, 1}, {1, 0}, {2, 1}, {1, 2}, {0, 1}, {1, 0}};
    XGPoint triangle[3];
    for (int i = 0; i < 3; ++i) triangle[i] = {kCorners[direction + i].x * b, kCorners[direction + i].y * b};
    // Halving an even size loses no remainder, so directions 1 and 2 need one pixel back. At size
    // 4 this puts the right-hand tip 2 pixels from the point, as far as the upward tip.
    const int even = s % 2 == 0 ? 1 : 0;
    XGPoint offset;
    switch (direction) {
    // Moves the triangle so that it is centred on the point. Size 5 pointing up has corners (0,4),
    // (4,0) and (8,4), and the offset (-4,-2) turns them into (-4,2), (0,-2) and (4,2).
    case 0: offset = {1 - s, -(s / 2)}; break;
    case 1: offset = {1 - s / 2 - s + even, 1 - s}; break;
    case 2: offset = {1 - s, 1 - s / 2 - s + even}; break;
    default: offset = {-(s / 2), 1 - s}; break;
    }
    dc->translate(point);
    dc->translate(offset);
    dc->fillPolygon(triangle, 3, colour);
    // The shifts are whole numbers and are undone one by one, so the context's origin ends where
    // it began without using a clip stack entry.
    dc->translate(offset.negate());
    dc->translate(point.negate());
}
