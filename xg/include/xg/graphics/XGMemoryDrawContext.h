/*
 * Carries drawing into bitmaps held in memory, in two ways. The memory context passes its drawing
 * calls straight to an XGDrawContextGDIplus it holds by value, so the origin, saved clip states,
 * font and current path live in that inner object and not here. Only createImage is not forwarded,
 * because the inner context answers it with null. The back buffer has no drawing calls of its own:
 * it hands out its bitmap and graphics, and a caller draws by binding a context to that graphics.
 */
#pragma once

// Off-screen drawing: a complete drawing context over pixels of its own,
// and the back buffer a window port paints into.

#include <cstdint>

#include "xg/graphics/XGDrawContext.h"

class XGWindowPort;

namespace platform::graphics {
struct Bitmap;
}

// A pure virtual added to XGDrawContext fails to compile until it is forwarded here, but one with
// a default body would silently run the base version.
class XGMemoryDrawContextGDIplus : public XGDrawContext {
public:
    // Transparent black pixels of size; without a bitmap (a zero or too large
    // size) every operation does nothing and createImage gives null.
    explicit XGMemoryDrawContextGDIplus(const XGSize& size);
    ~XGMemoryDrawContextGDIplus() override;
    XGMemoryDrawContextGDIplus(const XGMemoryDrawContextGDIplus&) = delete;
    XGMemoryDrawContextGDIplus& operator=(const XGMemoryDrawContextGDIplus&) = delete;

    bool hasBitmap() const { return bitmap_ != nullptr; }
    // Shares all state with this object: a clip pushed through one is popped through the other.
    // Binding another graphics to it sends this context's drawing there too.
    XGDrawContextGDIplus& inner() { return inner_; }

    void setOrigin(const XGPoint& p) override { inner_.setOrigin(p); }
    XGPoint getOrigin() override { return inner_.getOrigin(); }
    void translate(const XGPoint& d) override { inner_.translate(d); }
    void resetTransform() override { inner_.resetTransform(); }
    void pushClipRect(const XGRect& r) override { inner_.pushClipRect(r); }
    // With n of 0 nothing is pushed, so a popClip after it would undo an earlier clip.
    void pushClipRects(const XGRect* r, int n) override { inner_.pushClipRects(r, n); }
    void pushExcludeClipRect(const XGRect& r) override { inner_.pushExcludeClipRect(r); }
    void pushExcludeClipRects(const XGRect* r, int n) override { inner_.pushExcludeClipRects(r, n); }
    void popClip() override { inner_.popClip(); }
    void setAntialias(bool on) override { inner_.setAntialias(on); }
    void restoreAntialias() override { inner_.restoreAntialias(); }
    void drawImage(XGImage* i, const XGRect& r, int f, float o) override { inner_.drawImage(i, r, f, o); }
    void drawImageAt(XGImage* i, const XGPoint& p, int f, float o) override { inner_.drawImageAt(i, p, f, o); }
    void drawImageRotated(XGImage* i, const XGPoint& pos, const XGPoint& pivot, float a, float o) override {
        inner_.drawImageRotated(i, pos, pivot, a, o);
    }
    void blendPixel(const XGPoint& p, const XGColor& c) override { inner_.blendPixel(p, c); }
    void fillRect(const XGRect& r, const XGColor& c) override { inner_.fillRect(r, c); }
    void frameRect(const XGRect& r, const XGColor& c, float w) override { inner_.frameRect(r, c, w); }
    void drawLine(const XGPoint& a, const XGPoint& b, const XGColor& c, float w) override {
        inner_.drawLine(a, b, c, w);
    }
    void drawPolygon(const XGPoint* p, int n, const XGColor& c, float w) override { inner_.drawPolygon(p, n, c, w); }
    void fillPolygon(const XGPoint* p, int n, const XGColor& c) override { inner_.fillPolygon(p, n, c); }
    void drawRoundRect(const XGRect& r, const XGColor& c, float w, int rad) override {
        inner_.drawRoundRect(r, c, w, rad);
    }
    void fillRoundRect(const XGRect& r, const XGColor& c, int rad) override { inner_.fillRoundRect(r, c, rad); }
    void drawEllipse(const XGRect& r, const XGColor& c, float w) override { inner_.drawEllipse(r, c, w); }
    void fillEllipse(const XGRect& r, const XGColor& c) override { inner_.fillEllipse(r, c); }
    // Both end points come before the control points, which is not the order along the curve; all
    // four are XGPoint, so the compiler misses a swap.
    void drawBezier(const XGPoint& s, const XGPoint& e, const XGPoint& c1, const XGPoint& c2, const XGColor& c,
                    float w) override {
        inner_.drawBezier(s, e, c1, c2, c, w);
    }
    void beginPath(const XGPoint& p) override { inner_.beginPath(p); }
    void newFigure(const XGPoint& p) override { inner_.newFigure(p); }
    void pathLineTo(const XGPoint& p) override { inner_.pathLineTo(p); }
    void pathBezierTo(const XGPoint& e, const XGPoint& c1, const XGPoint& c2) override {
        inner_.pathBezierTo(e, c1, c2);
    }
    void strokePath(const XGColor& c, float w, bool close) override { inner_.strokePath(c, w, close); }
    void fillPath(const XGColor& c) override { inner_.fillPath(c); }
    // Forwarded although the base has a body: that one rounds, so x of 10.5 would become 11 and a
    // fine curve would show steps.
    void beginPathAt(float x, float y) override { inner_.beginPathAt(x, y); }
    void pathLineToAt(float x, float y) override { inner_.pathLineToAt(x, y); }
    void setFont(const XGFont& f, int size) override { inner_.setFont(f, size); }
    void drawText(const XGPoint& p, const char* t, int n, const XGColor& c) override { inner_.drawText(p, t, n, c); }
    void drawTextInWidth(const XGPoint& p, const char* t, int n, const XGColor& c, int w, int trim,
                         bool ellipsis) override {
        inner_.drawTextInWidth(p, t, n, c, w, trim, ellipsis);
    }
    float fontAscent() override { return inner_.fontAscent(); }
    float fontBaseline() override { return inner_.fontBaseline(); }
    float fontDescent() override { return inner_.fontDescent(); }
    float lineSpacing() override { return inner_.lineSpacing(); }
    unsigned measureText(const char* t, int n) override { return inner_.measureText(t, n); }
    // A copy of the pixels drawn so far as a one-frame image; the context
    // goes on drawing without changing it.
    XGImage* createImage() override;

private:
    // Destroyed only after the destructor's body has run, yet it merely borrows its graphics and
    // restores that graphics' state at detach, so the detach has to come before graphics_ is
    // deleted.
    XGDrawContextGDIplus inner_;
    // XGImage::create takes over the block it is given, so an image needs a copy; handing over
    // this one would leave two owners.
    uint32_t* pixels_ = nullptr;
    platform::graphics::Bitmap* bitmap_ = nullptr;
    platform::graphics::Graphics* graphics_ = nullptr;
};

// Null without graphics.
XGDrawContext* XGCreateMemoryDrawContext(const XGSize& size);
// Takes the base type, whose virtual destructor lets a delete through it reach the derived class.
void XGDestroyDrawContext(XGDrawContext* context);

// A window port's back buffer: a bitmap of the given size, or of the port's
// content size when none is given, and a graphics on it.
class XGBackBuffer {
public:
    // The port is not kept in a member and there is no resize, so a port that changes size needs a
    // new buffer.
    XGBackBuffer(XGWindowPort* port, const XGSize* size);
    ~XGBackBuffer();
    XGBackBuffer(const XGBackBuffer&) = delete;
    XGBackBuffer& operator=(const XGBackBuffer&) = delete;

    // Still owned by the buffer, so neither this pointer nor the graphics may be used after the
    // buffer is gone.
    platform::graphics::Bitmap* bitmap() const { return bitmap_; }
    platform::graphics::Graphics* graphics() const { return graphics_; }
    XGSize size() const { return size_; }

private:
    platform::graphics::Bitmap* bitmap_ = nullptr;
    platform::graphics::Graphics* graphics_ = nullptr;
    XGSize size_;
};
