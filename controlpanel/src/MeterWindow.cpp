/*
 * Implements the meter's window class: its procedure keeps a record for each window, answers the
 * messages that read or change it, and paints with cairo. The record is made on the create message
 * and erased on destroy; messages outside that span go to the default procedure. Painting fills
 * the background, then draws the rectangles that meterPaint computes from the record.
 */
#include "controlpanel/MeterWindow.h"

#include <cairo.h>

#include <map>

#include "platform/window/Messages.h"
#include "platform/window/Window.h"

namespace controlpanel {

namespace {

namespace pw = platform::window;

struct MeterInfo {
    MeterState state;
    uint32_t background = 0xF0F0F0;  // the button face
};

// The class's windows; one UI thread only.
std::map<pw::WindowHandle, MeterInfo>& meters() {
    static std::map<pw::WindowHandle, MeterInfo> m;
    return m;
}

void fillRgb(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

}  // namespace

void paintMeter(void* context, int width, int height, const MeterState& state, uint32_t background) {
    auto* cr = static_cast<cairo_t*>(context);
    const uint32_t bg = background;
    // Red is in the low byte, so 0x0000FF paints pure red.
    cairo_set_source_rgb(cr, (bg & 0xFF) / 255.0, ((bg >> 8) & 0xFF) / 255.0, ((bg >> 16) & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    for (const MeterRect& r : meterPaint(width, height, state)) {
        // The pen outlines the brush's fill, as a GDI rectangle draws.
        fillRgb(cr, kMeterBrushes[r.colour]);
        cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_fill(cr);
        fillRgb(cr, kMeterPens[r.colour]);
        cairo_set_line_width(cr, 1);
        // The half-pixel inset centres the one-pixel line on the edge pixels. A box 10 wide at 0
        // is outlined from 0.5 to 9.5, which keeps the pen inside the fill and the edges sharp.
        cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
        cairo_stroke(cr);
    }
}

namespace {

void paintMeterWindow(pw::WindowHandle w, const MeterInfo& info) {
    void* cr = pw::paintSurface(w);
    if (!cr) return;
    int width = 0, height = 0;
    pw::getClientSize(w, &width, &height);
    paintMeter(cr, width, height, info.state, info.background);
}

intptr_t meterProc(pw::WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto& all = meters();
    if (message == pw::kMsgCreate) {
        all[w] = MeterInfo{};
        return 0;
    }
    auto it = all.find(w);
    if (it == all.end()) return pw::defaultWindowProc(w, message, wParam, lParam);
    MeterInfo& info = it->second;
    MeterState& s = info.state;
    switch (message) {
    // Erasing the record leaves info and s dangling, so nothing may use them after this.
    case pw::kMsgDestroy: all.erase(it); return 0;
    case pw::kMsgPaint: paintMeterWindow(w, info); return 0;
    // Claims the background as done, because painting fills the whole client area itself.
    case pw::kMsgEraseBackground: return 1;
    case kMeterSetRange:
        setMeterRange(s, static_cast<uint32_t>(wParam));
        // A non-zero lParam also fits the window to the new range, so the range has to be stored
        // first. A meter of 200 by 20 with a range of 0 to 10 has an ideal length of 197 and
        // becomes 198 by 20.
        if (lParam) {
            int width = 0, height = 0;
            pw::getClientSize(w, &width, &height);
            const int length = meterIdealLength(width, height, s);
            if (length > 0) {
                if (width < height) pw::setClientSize(w, width + 1, length);
                else pw::setClientSize(w, length + 1, height);
            }
            pw::showWindow(w, true);
        }
        pw::invalidateRect(w, nullptr);
        return 0;
    // Packed as the setter takes it, with the minimum in the low word: 0 to 100 gives 0x00640000.
    case kMeterGetRange: return (static_cast<intptr_t>(s.maximum) << 16) + s.minimum;
    case kMeterSetValue:
        s.value = static_cast<int32_t>(wParam);
        // Without the flag the new value is stored but not seen until the next repaint.
        if (lParam) pw::invalidateRect(w, nullptr);
        return 0;
    case kMeterGetValue: return s.value;
    case kMeterSetThresholds:
        s.yellow = static_cast<int32_t>(wParam & 0xFFFF);
        s.red = static_cast<int32_t>((wParam >> 16) & 0xFFFF);
        if (lParam) pw::invalidateRect(w, nullptr);
        return 0;
    case kMeterGetThresholds: return (static_cast<intptr_t>(s.red) << 16) + s.yellow;
    case kMeterSetBackground: {
        const uint32_t old = info.background;
        info.background = static_cast<uint32_t>(wParam);
        if (lParam) pw::invalidateRect(w, nullptr);
        // The previous colour is returned, so a caller can put it back later.
        return old;
    }
    // Only measures: the rectangle is the client area with its longer side replaced by the ideal
    // length, which is 0 for an empty range.
    case kMeterIdealRect: {
        auto* r = reinterpret_cast<pw::Rect*>(lParam);
        if (!r) return 0;
        int width = 0, height = 0;
        pw::getClientSize(w, &width, &height);
        *r = pw::Rect{0, 0, width, height};
        const int length = meterIdealLength(width, height, s);
        if (width < height) r->bottom = length;
        else r->right = length;
        return 0;
    }
    default: return pw::defaultWindowProc(w, message, wParam, lParam);
    }
}

}  // namespace

bool registerMeterClass() { return pw::registerClass(kMeterClass, meterProc); }
bool unregisterMeterClass() { return pw::unregisterClass(kMeterClass); }

// Null for a window that is not a live meter. Otherwise the pointer leads into the map, where
// adding or removing other windows does not move it; it is valid until this window is destroyed.
const MeterState* meterStateOf(void* window) {
    auto it = meters().find(static_cast<pw::WindowHandle>(window));
    return it == meters().end() ? nullptr : &it->second.state;
}

}  // namespace controlpanel
