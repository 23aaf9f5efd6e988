#pragma once

// The one drawing interface every widget draws through, its implementation
// over the platform graphics layer, and the toolkit's graphics runtime
// (start-up, shut-down, private fonts).
//
// Coordinates are integer pixels in the current coordinate system (origin
// and translation); widths, opacities and angles are floats. A text length
// of 0 means up to the NUL; a negative length is an empty text.

#include <cstdint>

#include "xg/core/XGTypes.h"

class XGImage;

namespace platform::graphics {
struct Graphics;
struct FontFamily;
struct Path;
}  // namespace platform::graphics

class XGDrawContext {
public:
    virtual ~XGDrawContext() = default;

    virtual void setOrigin(const XGPoint& p) = 0;
    virtual XGPoint getOrigin() = 0;
    virtual void translate(const XGPoint& offset) = 0;
    virtual void resetTransform() = 0;
    // Every push is balanced by one popClip.
    virtual void pushClipRect(const XGRect& r) = 0;
    // A count of 0 pushes nothing.
    virtual void pushClipRects(const XGRect* rects, int count) = 0;
    virtual void pushExcludeClipRect(const XGRect& r) = 0;
    virtual void pushExcludeClipRects(const XGRect* rects, int count) = 0;
    virtual void popClip() = 0;
    virtual void setAntialias(bool on) = 0;
    // Back to the toolkit default (on unless the flag 0x1000 is set).
    virtual void restoreAntialias() = 0;
    virtual void drawImage(XGImage* image, const XGRect& dst, int frame, float opacity) = 0;
    virtual void drawImageAt(XGImage* image, const XGPoint& p, int frame, float opacity) = 0;
    // Positive angles turn counter-clockwise about pivot (image pixels), which lands on pos.
    virtual void drawImageRotated(XGImage* image, const XGPoint& pos, const XGPoint& pivot, float angle,
                                  float opacity) = 0;
    virtual void blendPixel(const XGPoint& p, const XGColor& c) = 0;
    virtual void fillRect(const XGRect& r, const XGColor& c) = 0;
    virtual void frameRect(const XGRect& r, const XGColor& c, float width) = 0;
    virtual void drawLine(const XGPoint& from, const XGPoint& to, const XGColor& c, float width) = 0;
    virtual void drawPolygon(const XGPoint* points, int count, const XGColor& c, float width) = 0;
    virtual void fillPolygon(const XGPoint* points, int count, const XGColor& c) = 0;
    virtual void drawRoundRect(const XGRect& r, const XGColor& c, float width, int radius) = 0;
    virtual void fillRoundRect(const XGRect& r, const XGColor& c, int radius) = 0;
    virtual void drawEllipse(const XGRect& r, const XGColor& c, float width) = 0;
    virtual void fillEllipse(const XGRect& r, const XGColor& c) = 0;
    virtual void drawBezier(const XGPoint& start, const XGPoint& end, const XGPoint& c1, const XGPoint& c2,
                            const XGColor& c, float width) = 0;
    virtual void beginPath(const XGPoint& p) = 0;
    virtual void newFigure(const XGPoint& p) = 0;
    virtual void pathLineTo(const XGPoint& p) = 0;
    virtual void pathBezierTo(const XGPoint& end, const XGPoint& c1, const XGPoint& c2) = 0;
    virtual void strokePath(const XGColor& c, float width, bool close) = 0;
    virtual void fillPath(const XGColor& c) = 0;
    // A path through points between pixels, for a curve that whole pixels
    // would draw in steps; a context that does not draw takes them rounded.
    virtual void beginPathAt(float x, float y) { beginPath(XGPoint{roundToPixel(x), roundToPixel(y)}); }
    virtual void pathLineToAt(float x, float y) { pathLineTo(XGPoint{roundToPixel(x), roundToPixel(y)}); }
    virtual void setFont(const XGFont& font, int size) = 0;
    // p is the left end of the baseline.
    virtual void drawText(const XGPoint& p, const char* text, int length, const XGColor& c) = 0;
    // With width and trim nonzero the text stays on one line in the box,
    // cut at a character, with an ellipsis when asked.
    virtual void drawTextInWidth(const XGPoint& p, const char* text, int length, const XGColor& c, int width,
                                 int trim, bool ellipsis) = 0;
    virtual float fontAscent() = 0;
    virtual float fontBaseline() = 0;
    virtual float fontDescent() = 0;
    virtual float lineSpacing() = 0;
    // 0 for an empty text, without a usable font, or when detached.
    virtual unsigned measureText(const char* text, int length) = 0;
    // A new image of what was drawn (the caller's reference), or null.
    virtual XGImage* createImage() = 0;

protected:
    static int roundToPixel(float v) { return static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f); }
};

// The context over a borrowed platform graphics object.
class XGDrawContextGDIplus : public XGDrawContext {
public:
    static constexpr int kStateStackSize = 1024;

    XGDrawContextGDIplus();
    ~XGDrawContextGDIplus() override;
    XGDrawContextGDIplus(const XGDrawContextGDIplus&) = delete;
    XGDrawContextGDIplus& operator=(const XGDrawContextGDIplus&) = delete;

    // Detaches, then binds graphics (may be null) and imposes the toolkit's
    // settings on it; its previous state comes back at detach.
    void attachGraphics(platform::graphics::Graphics* graphics);
    void detachGraphics();
    platform::graphics::Graphics* graphics() const { return graphics_; }
    // Saved states held (-1 when none); refused pushes are not counted.
    int stateDepth() const { return stateIndex_; }
    bool hasFontFamily() const { return family_ != nullptr; }

    void setOrigin(const XGPoint& p) override;
    XGPoint getOrigin() override { return origin_; }
    void translate(const XGPoint& offset) override;
    void resetTransform() override;
    void pushClipRect(const XGRect& r) override;
    void pushClipRects(const XGRect* rects, int count) override;
    void pushExcludeClipRect(const XGRect& r) override;
    void pushExcludeClipRects(const XGRect* rects, int count) override;
    void popClip() override;
    void setAntialias(bool on) override;
    void restoreAntialias() override;
    void drawImage(XGImage* image, const XGRect& dst, int frame, float opacity) override;
    void drawImageAt(XGImage* image, const XGPoint& p, int frame, float opacity) override;
    void drawImageRotated(XGImage* image, const XGPoint& pos, const XGPoint& pivot, float angle,
                          float opacity) override;
    void blendPixel(const XGPoint& p, const XGColor& c) override;
    void fillRect(const XGRect& r, const XGColor& c) override;
    void frameRect(const XGRect& r, const XGColor& c, float width) override;
    void drawLine(const XGPoint& from, const XGPoint& to, const XGColor& c, float width) override;
    void drawPolygon(const XGPoint* points, int count, const XGColor& c, float width) override;
    void fillPolygon(const XGPoint* points, int count, const XGColor& c) override;
    void drawRoundRect(const XGRect& r, const XGColor& c, float width, int radius) override;
    void fillRoundRect(const XGRect& r, const XGColor& c, int radius) override;
    void drawEllipse(const XGRect& r, const XGColor& c, float width) override;
    void fillEllipse(const XGRect& r, const XGColor& c) override;
    void drawBezier(const XGPoint& start, const XGPoint& end, const XGPoint& c1, const XGPoint& c2,
                    const XGColor& c, float width) override;
    void beginPath(const XGPoint& p) override;
    void newFigure(const XGPoint& p) override;
    void pathLineTo(const XGPoint& p) override;
    void pathBezierTo(const XGPoint& end, const XGPoint& c1, const XGPoint& c2) override;
    void strokePath(const XGColor& c, float width, bool close) override;
    void fillPath(const XGColor& c) override;
    void beginPathAt(float x, float y) override;
    void pathLineToAt(float x, float y) override;
    void setFont(const XGFont& font, int size) override;
    void drawText(const XGPoint& p, const char* text, int length, const XGColor& c) override;
    void drawTextInWidth(const XGPoint& p, const char* text, int length, const XGColor& c, int width, int trim,
                         bool ellipsis) override;
    float fontAscent() override;
    float fontBaseline() override;
    float fontDescent() override;
    float lineSpacing() override;
    unsigned measureText(const char* text, int length) override;
    XGImage* createImage() override { return nullptr; }

private:
    // Saved state, or false (and nothing saved) past the stack's room.
    bool push();
    void pop();
    // Runs draw inside a temporary state.
    template <class F>
    void withState(F&& draw);
    float metricRatio(int which);

    platform::graphics::Graphics* graphics_ = nullptr;
    uint32_t attachState_ = 0;
    XGPoint origin_;
    platform::graphics::FontFamily* family_ = nullptr;
    XGFont font_;
    unsigned fontSize_ = 0;
    bool antialias_ = true;
    bool inPath_ = false;
    platform::graphics::Path* path_ = nullptr;
    float currentX_ = 0, currentY_ = 0;
    uint32_t states_[kStateStackSize] = {};
    int stateIndex_ = -1;
    // Pushes refused past the stack's room, undone by the pops that follow.
    int refusedPushes_ = 0;
};

// Draws a filled triangle pointing up (0), right (1), down (2) or left (3);
// other directions are up.
void XGDrawChevron(XGDrawContext* dc, const XGPoint& point, int direction, int size, const XGColor& colour);

// ---- graphics runtime ---------------------------------------------------------
// Whether graphics is available (set by XGStartGdiplus).
bool XGGdiplusAvailable();
// Starts the graphics library and the private font collection; false when
// graphics is missing or does not start.
bool XGStartGdiplus();
void XGShutdownGdiplus();
// Adds a font file to the private collection (searched first by exact name)
// and to the process's fonts; true when the private collection took it.
bool XGAddFontFileW(const char16_t* path);
