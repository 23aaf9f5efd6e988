/*
 * Stores a widget's text with its font, colour, alignment and trimming, and measures, wraps and
 * draws it in a rectangle. Drawing and line counting share layout(), so a count matches what would
 * be drawn in the same context and rectangle. Wrapping works on a temporary copy cut into lines,
 * which drawLines then positions, and a single line that is too wide can be shortened as a path.
 * The UTF-8 helpers at the top keep counting, copying and searching on whole characters. Each
 * label owns its text buffer and does not own the widget it asks to redraw.
 */
#include "xg/widgets/XGTextLabel.h"

#include "XGWidgetHelpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xg/core/XGUtf8.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGWidget.h"

// ---- UTF-8 ----
// Every walk goes through XGUtf8CharLength, which checks each continuation
// byte, so a sequence cut by the NUL or a stray byte ends the walk there.

unsigned XGUtf8Length(const char* text) {
    // Null counts as empty. Malformed text is counted only up to the first bad byte.
    if (!text) return 0;
    unsigned n = 0;
    for (int len; (len = XGUtf8CharLength(text)) > 0; text += len) ++n;
    return n;
}

// Here n counts characters, not bytes, so the destination needs room for the bytes of n characters
// plus the NUL. With a null destination or n of 0 nothing is written, not even a terminator.
unsigned XGUtf8CopyChars(char* destination, const char* source, unsigned n) {
    if (!destination || n == 0) return 0;
    if (!source) {
        destination[0] = '\0';
        return 0;
    }
    unsigned copied = 0;
    size_t at = 0;
    while (copied < n && source[at] != '\0') {
        const int len = XGUtf8CharLength(source + at);
        if (len == 0) {
            // A bad sequence ends the copy with a result of 0, although the good characters before
            // it stay in the destination. "ab" followed by a stray byte leaves "ab" and returns 0.
            destination[at] = '\0';
            return 0;
        }
        std::memcpy(destination + at, source + at, static_cast<size_t>(len));
        at += static_cast<size_t>(len);
        ++copied;
    }
    destination[at] = '\0';
    return copied;
}

const char* XGUtf8FindAnyOf(const char* text, const char* set) {
    if (!text || !set) return nullptr;
    for (int len; (len = XGUtf8CharLength(text)) > 0; text += len) {
        // Only the first byte of a character is looked up, so the set should hold ASCII
        // characters.
        if (std::strchr(set, *text) && *text != '\0') return text;
    }
    return nullptr;
}

// ---- path shortening ----

bool XGJoinPathParts(XGDrawContext* dc, const char* const* parts, int count, int width, char* buffer,
                     size_t bufferSize) {
    // A null part stands for a removed one, and neighbouring removed parts share one "...": C:,
    // null, null, f.txt joins as C:, "..." and f.txt. The result is true only if the text is
    // narrower than width. When it is merely too wide, the buffer still holds the joined text;
    // when the buffer is too small, it is left empty.
    if (!buffer || bufferSize == 0) return false;
    const char sep = XGPathSeparator();
    size_t at = 0;
    bool first = true;
    bool previousRemoved = false;
    auto put = [&](const char* s, size_t n) {
        // Using >= keeps one byte free for the final NUL.
        if (at + n >= bufferSize) return false;
        std::memcpy(buffer + at, s, n);
        at += n;
        return true;
    };
    for (int i = 0; i < count; ++i) {
        const bool removed = parts[i] == nullptr;
        if (removed && previousRemoved) continue;
        if (!first && !put(&sep, 1)) {
            buffer[0] = '\0';
            return false;
        }
        const char* text = removed ? "..." : parts[i];
        if (!put(text, std::strlen(text))) {
            buffer[0] = '\0';
            return false;
        }
        first = false;
        previousRemoved = removed;
    }
    buffer[at] = '\0';
    return dc && static_cast<int>(dc->measureText(buffer, 0)) < width;
}

// Shortens a path by dropping parts from the left of its middle until it fits. With '/' as
// separator, /a/b/c/d is tried as /a/.../c/d, /a/.../d and then /.../d. The full path is not
// tried, so callers check that first. The result must be released with free(); null means that no
// form fits or there is nothing to shorten.
char* XGCompactPath(XGDrawContext* dc, const char* path, int width) {
    if (!path) return nullptr;
    const char sep = XGPathSeparator();
    std::string copy(path);
    std::vector<const char*> parts;
    // Offsets are collected instead of pointers because the string may still be cut short in the
    // loop. They become pointers once it no longer changes.
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < copy.size();) {
        const int len = XGUtf8CharLength(copy.c_str() + i);
        if (len == 0) {
            // Text from the first malformed byte on is dropped.
            copy.resize(i);
            break;
        }
        if (copy[i] == sep) {
            copy[i] = '\0';
            starts.push_back(i + 1);
        }
        i += static_cast<size_t>(len);
    }
    for (size_t s : starts) parts.push_back(s <= copy.size() ? copy.c_str() + s : "");
    const int count = static_cast<int>(parts.size());
    int k = -1, l = -1;
    for (int i = 0; i < count; ++i) {
        // Finds the first and last parts that are not empty. A leading separator yields an empty
        // first part, which is kept so that the joined path still starts with the separator.
        if (parts[i][0] == '\0') continue;
        if (k < 0) k = i;
        l = i;
    }
    if (k < 0) return nullptr;
    // Room for the longest join: every part kept or "...", with separators.
    size_t room = 1;
    for (const char* p : parts) room += std::strlen(p) + 3 + 1;
    char* buffer = static_cast<char*>(std::malloc(room));
    if (!buffer) return nullptr;
    for (int i = k + 1; i < l; ++i) {
        parts[static_cast<size_t>(i)] = nullptr;
        if (XGJoinPathParts(dc, parts.data(), count, width, buffer, room)) return buffer;
    }
    // The first part goes last of all, and the final one is always kept. A path with a single part
    // has nothing to remove.
    if (k != l) {
        parts[static_cast<size_t>(k)] = nullptr;
        if (XGJoinPathParts(dc, parts.data(), count, width, buffer, room)) return buffer;
    }
    std::free(buffer);
    return nullptr;
}

// ---- label ----

namespace {
using xg_widgets::copyText;

}  // namespace

XGTextLabel::XGTextLabel(XGWidget* owner, const char* text, const XGFont& font, int size, const XGColor& colour,
                         uint8_t alignment)
    : owner_(owner), text_(copyText(text)), font_(font), fontSize_(size), colour_(colour), alignment_(alignment) {}

XGTextLabel::XGTextLabel(const XGTextLabel& other)
    : owner_(other.owner_),
      text_(copyText(other.text_)),
      font_(other.font_),
      fontSize_(other.fontSize_),
      colour_(other.colour_),
      offsetX_(other.offsetX_),
      offsetY_(other.offsetY_),
      alignment_(other.alignment_),
      limit_(other.limit_),
      trimming_(0) {}

// Text is released with free(), so each buffer stored in text_ must come from malloc or a matching
// allocator.
XGTextLabel::~XGTextLabel() { std::free(text_); }

void XGTextLabel::copyFrom(const XGTextLabel& other, XGWidget* owner) {
    owner_ = owner;
    // Comparing the pointers protects a label copied onto itself, whose text would otherwise be
    // freed before it is read. A source without text leaves the current text in place.
    if (other.text_ && other.text_ != text_) {
        std::free(text_);
        text_ = copyText(other.text_);
    }
    font_ = other.font_;
    fontSize_ = other.fontSize_;
    colour_ = other.colour_;
    offsetX_ = other.offsetX_;
    offsetY_ = other.offsetY_;
    alignment_ = other.alignment_;
    disabledOpacity_ = other.disabledOpacity_;
    limit_ = other.limit_;
    trimming_ = other.trimming_;
    ellipsis_ = other.ellipsis_;
}

void XGTextLabel::redrawOwner(bool redraw) {
    if (redraw && owner_) owner_->invalidate();
}

void XGTextLabel::setText(const char* text, bool redraw) {
    // The old buffer is freed last because text may point into it: setTextLimit passes text_
    // itself.
    char* old = text_;
    text_ = nullptr;
    if (text) {
        if (limit_ != 0 && XGUtf8Length(text) > limit_) {
            // At most six bytes a character, plus the NUL.
            text_ = static_cast<char*>(std::malloc(static_cast<size_t>(limit_) * 6 + 1));
            if (text_) XGUtf8CopyChars(text_, text, limit_);
        } else {
            text_ = copyText(text);
        }
    }
    std::free(old);
    redrawOwner(redraw);
}

void XGTextLabel::setTextLimit(unsigned limit) {
    limit_ = limit;
    // The text is cut for good. Raising the limit later does not bring back the lost characters.
    if (limit_ != 0 && text_ && XGUtf8Length(text_) > limit_) setText(text_, true);
}

void XGTextLabel::setFont(const XGFont& font, bool redraw) {
    font_ = font;
    redrawOwner(redraw);
}

void XGTextLabel::setFontSize(int pixels, bool redraw) {
    fontSize_ = pixels;
    redrawOwner(redraw);
}

void XGTextLabel::setColor(const XGColor& colour, bool redraw) {
    colour_ = colour;
    redrawOwner(redraw);
}

void XGTextLabel::setOffset(int x, int y, bool redraw) {
    offsetX_ = x;
    offsetY_ = y;
    redrawOwner(redraw);
}

void XGTextLabel::getOffset(int* x, int* y) const {
    if (x) *x = offsetX_;
    if (y) *y = offsetY_;
}

void XGTextLabel::setAlignment(uint8_t flags, bool redraw) {
    alignment_ = flags;
    redrawOwner(redraw);
}

void XGTextLabel::setDisabledOpacity(float value, bool redraw) {
    // Clamping to 0..1 keeps the scaled alpha in drawLines within a byte.
    disabledOpacity_ = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    redrawOwner(redraw);
}

// Asks for no redraw, so the new mode shows at the next draw.
void XGTextLabel::setTrimming(int mode, bool ellipsis) {
    trimming_ = mode;
    ellipsis_ = ellipsis;
}

int XGTextLabel::draw(XGDrawContext* dc, const XGRect& rect, bool enabled) { return layout(dc, rect, true, enabled); }

int XGTextLabel::lineCount(XGDrawContext* dc, const XGRect& rect) { return layout(dc, rect, false, true); }

// Returns the number of lines, or 0 without text or a context. The font is set first, since all
// the measuring below depends on it.
int XGTextLabel::layout(XGDrawContext* dc, const XGRect& rect, bool draw, bool enabled) {
    if (!text_ || text_[0] == '\0' || !dc) return 0;
    dc->setFont(font_, fontSize_);
    const int w = rect.right - rect.left;
    // Wrapping needs the multi-line flag and also a reason: text wider than the rectangle or
    // containing a newline.
    const bool wraps = (alignment_ & kXGAlignMultiLine) &&
                       (static_cast<int>(dc->measureText(text_, 0)) > w || std::strchr(text_, '\n'));
    if (!wraps) {
        if (draw) {
            const char* line = text_;
            drawLines(dc, rect, enabled, &line, 1);
        }
        return 1;
    }
    std::string copy(text_);
    // The extra space gives the last word a break after it, so the loop measures that word like
    // the others.
    copy.push_back(' ');
    char* buf = copy.data();
    std::vector<const char*> lines;
    char* q = buf;        // start of the current line
    char* p = nullptr;    // last break candidate
    char* s = const_cast<char*>(XGUtf8FindAnyOf(q, " \n"));
    // Say the width fits 8 equal characters and the text is "one two three". The spaces after
    // "one" and "two" fit and become candidates; "one two three" does not, so the line is cut
    // after "two". "three" is then measured afresh and becomes the second line.
    while (s) {
        // A length of 0 would measure up to the NUL: an empty segment is 0 wide.
        const bool fits = s == q || static_cast<int>(dc->measureText(q, static_cast<int>(s - q))) <= w;
        bool endAtS = false;
        if (fits && *s == ' ') {
            p = s;
        } else if (!fits && p) {
            *p = '\0';
            lines.push_back(q);
            q = p + 1;
            p = nullptr;
            if (*s == ' ') {
                // The words after the break are measured again on the new line.
                s = const_cast<char*>(XGUtf8FindAnyOf(q, " \n"));
                continue;
            }
            // At a newline the remainder after the cut is a single word, since p was the last
            // space before it. It could not be split further, so it becomes a line without another
            // measurement.
            endAtS = true;
        } else {
            // Reached at a newline that fits, or when one word alone is wider than the rectangle.
            // Such a word gets its own line and overflows.
            endAtS = true;
        }
        if (endAtS) {
            *s = '\0';
            lines.push_back(q);
            p = nullptr;
            q = s + 1;
        }
        s = const_cast<char*>(XGUtf8FindAnyOf(s + 1, " \n"));
    }
    // If the last word was already ended at the added space, q is past the text and no empty line
    // is added. Text ending in a newline does get an empty last line, so "a\n" gives 2.
    if (q < buf + copy.size()) lines.push_back(q);
    // The space appended for the scan is no part of the text: a last line
    // keeping it would sit a space off when centred or right-aligned.
    buf[copy.size() - 1] = '\0';
    // The lines point into the local copy, so they must be drawn before it goes out of scope.
    if (draw) drawLines(dc, rect, enabled, lines.data(), static_cast<int>(lines.size()));
    return static_cast<int>(lines.size());
}

void XGTextLabel::drawLines(XGDrawContext* dc, const XGRect& rect, bool enabled, const char* const* lines,
                            int count) {
    if (!dc || count <= 0) return;
    const float ascent = dc->fontAscent();
    // The last line adds only ascent and descent, not full spacing. With spacing 20, ascent 14 and
    // descent 4, three lines take 58.
    const float height = dc->lineSpacing() * static_cast<float>(count - 1) + ascent + dc->fontDescent();
    dc->pushClipRect(rect);
    float top = static_cast<float>(rect.top);
    // Vertical alignment sits in the 0x70 bits and horizontal alignment in the low four. A block
    // of 58 centred in a height of 100 starts 21 below the top.
    if ((alignment_ & 0x70) == kXGAlignMiddle)
        top = static_cast<float>(rect.bottom - rect.top - height) * 0.5f + static_cast<float>(rect.top);
    else if ((alignment_ & 0x70) == kXGAlignBottom)
        top = static_cast<float>(rect.bottom) - height;
    float y = static_cast<float>(offsetY_) + top + ascent;
    XGColor colour = colour_;
    // The added half rounds the scaled alpha: 255 at an opacity of 0.5 gives 128.
    if (!enabled) colour.a = static_cast<uint8_t>(std::trunc(colour.a * disabledOpacity_ + 0.5f));
    const int rectWidth = rect.right - rect.left;
    for (int i = 0; i < count; ++i) {
        const char* line = lines[i];
        const int m = static_cast<int>(dc->measureText(line, 0));
        int x = rect.left;
        const int horizontal = alignment_ & 0x0F;
        if (horizontal == kXGAlignCenter) {
            // Without trimming, a line too wide is centred and spills over both sides: 140 in 100
            // starts 20 to the left. With trimming it stays at the left edge, so its beginning
            // remains visible.
            if (rectWidth >= m || trimming_ == 0) x = rect.left + (rectWidth - m) / 2;
        } else if (horizontal == kXGAlignRight) {
            x = rect.right - m;
        }
        x += offsetX_;
        const XGPoint at{x, static_cast<int>(std::trunc(y + 0.5f))};
        if (count == 1) {
            // Mode 4 shortens a single line as a path, and only when the line is too wide. The
            // short form must measure less than the rectangle's width minus 10; if none does, the
            // full line is drawn and clipped.
            if (trimming_ == 4) {
                if (m <= rectWidth) {
                    dc->drawTextInWidth(at, line, 0, colour, rect.right - x + 1, 4, ellipsis_);
                } else if (char* shortForm = XGCompactPath(dc, line, rectWidth - 10)) {
                    dc->drawText(at, shortForm, 0, colour);
                    std::free(shortForm);
                } else {
                    dc->drawText(at, line, 0, colour);
                }
            } else {
                dc->drawTextInWidth(at, line, 0, colour, rect.right - x + 1, trimming_, ellipsis_);
            }
        } else {
            dc->drawText(at, line, 0, colour);
        }
        y += dc->lineSpacing();
    }
    dc->popClip();
}

// Gives the baseline of a single line relative to the top of the rectangle, using the same
// vertical rules as drawLines. A height of 40, ascent 14 and descent 4, centred without offset,
// gives 25. The x value is just the stored offset, without horizontal alignment.
XGPoint XGTextLabel::textOrigin(const XGRect& rect) {
    // Font metrics need a drawing context, so a tiny temporary one is created and destroyed again
    // below. If that fails, y is reported as 0.
    XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1});
    if (!dc) return XGPoint{offsetX_, 0};
    dc->setFont(font_, fontSize_);
    const float ascent = dc->fontAscent();
    const float h = dc->fontDescent() + ascent;
    float top = static_cast<float>(rect.top);
    if ((alignment_ & 0x70) == kXGAlignMiddle)
        top = static_cast<float>(rect.bottom - rect.top - h) * 0.5f + static_cast<float>(rect.top);
    else if ((alignment_ & 0x70) == kXGAlignBottom)
        top = static_cast<float>(rect.bottom) - h;
    const int baseline = static_cast<int>(std::trunc(ascent + static_cast<float>(offsetY_) + top + 0.5f));
    XGDestroyDrawContext(dc);
    return XGPoint{offsetX_, baseline - rect.top};
}
