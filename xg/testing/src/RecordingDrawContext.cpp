/*
 * Keeps a list of drawing operations instead of making pixels, so tests can check what was drawn,
 * where and in which order. Each entry is stamped by log with the origin and clip depth of that
 * moment, and the text calls then add their string to the entry just made.
 */
#include "xg/testing/RecordingDrawContext.h"

#include <cstring>

namespace xgtesting {

std::vector<RecordingDrawContext::Call> RecordingDrawContext::callsOf(const std::string& op) const {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

// Gives positions in calls rather than copies, so that a test can compare the order of two fills.
std::vector<size_t> RecordingDrawContext::fillsOf(const XGColor& colour) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if ((c.op == "fillRect" || c.op == "fillRoundRect") && c.colour == colour) out.push_back(i);
    }
    return out;
}

void RecordingDrawContext::log(const char* op, const XGRect& r, const XGColor& c, int radius) {
    Call call;
    call.op = op;
    call.rect = r;
    call.colour = c;
    call.origin = origin_;
    call.radius = radius;
    call.clipDepth = clipDepth;
    calls.push_back(call);
}

void RecordingDrawContext::drawText(const XGPoint& p, const char* t, int n, const XGColor& c) {
    log("drawText", XGRect{p.x, p.y, p.x + static_cast<int>(measureText(t, n)), p.y}, c);
    calls.back().text = n > 0 ? std::string(t, static_cast<size_t>(n)) : std::string(t ? t : "");
}

void RecordingDrawContext::drawTextInWidth(const XGPoint& p, const char* t, int n, const XGColor& c, int width,
                                           int trim, bool ellipsis) {
    // The trim value travels in the radius field of the entry.
    log("drawTextInWidth", XGRect{p.x, p.y, p.x + width, p.y}, c, trim);
    calls.back().text = n > 0 ? std::string(t, static_cast<size_t>(n)) : std::string(t ? t : "");
    (void)ellipsis;
}

// A zero length means NUL-terminated. Width goes by bytes, not characters, so a two-byte UTF-8
// letter measures 2 * kCharWidth; no font is involved.
unsigned RecordingDrawContext::measureText(const char* t, int n) {
    if (!t || n < 0) return 0;
    const size_t bytes = n > 0 ? static_cast<size_t>(n) : std::strlen(t);
    return static_cast<unsigned>(bytes) * kCharWidth;
}

}  // namespace xgtesting
