/*
 * Stands in for a real drawing target so a test can run drawing code and then read back what was
 * asked for, in order. Drawing and clip overrides funnel into log, which appends to calls; origin
 * changes, antialias, font and path-building calls leave no entry. The origin and clip depth are
 * running state shared by the overrides, so pushes and pops must balance for the depth to mean
 * anything.
 */
#pragma once

// A drawing context that draws nothing and logs every call: which
// operation, its rectangle or point and colour, and the origin it ran at.
// Text measures 6 pixels a byte with fixed metrics, so layouts are exact.

#include <cstdint>
#include <string>
#include <vector>

#include "xg/graphics/XGDrawContext.h"

namespace xgtesting {

class RecordingDrawContext : public XGDrawContext {
public:
    struct Call {
        std::string op;
        XGRect rect{};
        XGColor colour{};
        XGPoint origin{};
        std::string text;
        int radius = 0;
        int clipDepth = 0;
    };

    std::vector<Call> calls;
    // Running count of open clips; clear() leaves it and the origin as they are, so a test that
    // clears in mid-draw keeps its nesting.
    int clipDepth = 0;
    static constexpr int kCharWidth = 6;

    void clear() { calls.clear(); }
    // Calls of op, in order.
    std::vector<Call> callsOf(const std::string& op) const;
    // The indexes of fills of the colour, in order.
    std::vector<size_t> fillsOf(const XGColor& c) const;

    void setOrigin(const XGPoint& p) override { origin_ = p; }
    XGPoint getOrigin() override { return origin_; }
    // Offsets add up until setOrigin or resetTransform replaces them: from (10, 5), a translate by
    // (3, 0) gives (13, 5).
    void translate(const XGPoint& d) override { origin_ = origin_.add(d); }
    void resetTransform() override { origin_ = XGPoint{}; }
    // Logging comes before the increment here and after the decrement in popClip, so a push and
    // its matching pop are logged at the same depth: the outermost pair both run log with
    // clipDepth at 0.
    void pushClipRect(const XGRect& r) override { log("pushClipRect", r); ++clipDepth; }
    void pushClipRects(const XGRect* r, int n) override {
        // An empty list counts as no push: no entry and no deeper level, so a popClip after it
        // would take off an outer level. For longer lists only the first rectangle is kept, though
        // the whole list is one level.
        if (n <= 0) return;
        log("pushClipRects", r[0]);
        ++clipDepth;
    }
    void pushExcludeClipRect(const XGRect& r) override { log("pushExcludeClipRect", r); ++clipDepth; }
    void pushExcludeClipRects(const XGRect* r, int n) override {
        if (n <= 0) return;
        log("pushExcludeClipRects", r[0]);
        ++clipDepth;
    }
    void popClip() override { --clipDepth; log("popClip", XGRect{}); }
    void setAntialias(bool) override {}
    void restoreAntialias() override {}
    void drawImage(XGImage*, const XGRect& r, int, float) override { log("drawImage", r); }
    // The image's size is not consulted, so the entry is a zero-size rectangle that marks the
    // point only.
    void drawImageAt(XGImage*, const XGPoint& p, int, float) override { log("drawImageAt", XGRect{p.x, p.y, p.x, p.y}); }
    void drawImageRotated(XGImage*, const XGPoint& p, const XGPoint&, float, float) override {
        log("drawImageRotated", XGRect{p.x, p.y, p.x, p.y});
    }
    void blendPixel(const XGPoint& p, const XGColor& c) override { log("blendPixel", XGRect{p.x, p.y, p.x + 1, p.y + 1}, c); }
    void fillRect(const XGRect& r, const XGColor& c) override { log("fillRect", r, c); }
    void frameRect(const XGRect& r, const XGColor& c, float) override { log("frameRect", r, c); }
    void drawLine(const XGPoint& a, const XGPoint& b, const XGColor& c, float) override {
        // The rectangle holds the two end points as given, not sorted bounds: a line drawn
        // leftwards has right less than left.
        log("drawLine", XGRect{a.x, a.y, b.x, b.y}, c);
    }
    void drawPolygon(const XGPoint*, int, const XGColor& c, float) override { log("drawPolygon", XGRect{}, c); }
    void fillPolygon(const XGPoint*, int, const XGColor& c) override { log("fillPolygon", XGRect{}, c); }
    void drawRoundRect(const XGRect& r, const XGColor& c, float, int radius) override { log("drawRoundRect", r, c, radius); }
    void fillRoundRect(const XGRect& r, const XGColor& c, int radius) override { log("fillRoundRect", r, c, radius); }
    void drawEllipse(const XGRect& r, const XGColor& c, float) override { log("drawEllipse", r, c); }
    void fillEllipse(const XGRect& r, const XGColor& c) override { log("fillEllipse", r, c); }
    void drawBezier(const XGPoint&, const XGPoint&, const XGPoint&, const XGPoint&, const XGColor& c, float) override {
        log("drawBezier", XGRect{}, c);
    }
    void beginPath(const XGPoint&) override {}
    void newFigure(const XGPoint&) override {}
    void pathLineTo(const XGPoint&) override {}
    void pathBezierTo(const XGPoint&, const XGPoint&, const XGPoint&) override {}
    // A path shows up only when stroked or filled, with an empty rectangle, so its shape cannot be
    // checked from the log.
    void strokePath(const XGColor& c, float, bool) override { log("strokePath", XGRect{}, c); }
    void fillPath(const XGColor& c) override { log("fillPath", XGRect{}, c); }
    void setFont(const XGFont&, int) override {}
    void drawText(const XGPoint& p, const char* t, int n, const XGColor& c) override;
    void drawTextInWidth(const XGPoint& p, const char* t, int n, const XGColor& c, int width, int trim,
                         bool ellipsis) override;
    float fontAscent() override { return 9.0f; }
    float fontBaseline() override { return 9.0f; }
    float fontDescent() override { return 3.0f; }
    float lineSpacing() override { return 14.0f; }
    unsigned measureText(const char* t, int n) override;
    // There are no pixels to hand out; a PixelProbe made from this context is therefore empty and
    // reports valid() as false.
    XGImage* createImage() override { return nullptr; }

private:
    void log(const char* op, const XGRect& r, const XGColor& c = XGColor{}, int radius = 0);
    XGPoint origin_;
};

}  // namespace xgtesting
