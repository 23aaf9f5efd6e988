#pragma once

// The text of a widget with the font, colour, offset and alignment it is
// drawn with: wraps into lines, aligns the block in a rectangle, cuts a
// line at the right edge or shortens a file path with "...". Also the
// toolkit's character-counting UTF-8 functions. UI thread only.

#include <cstddef>
#include <cstdint>

#include "xg/core/XGTypes.h"

class XGDrawContext;
class XGWidget;

enum : uint8_t {
    kXGAlignLeft = 0x0,
    kXGAlignCenter = 0x1,
    kXGAlignRight = 0x2,
    kXGAlignTop = 0x00,
    kXGAlignMiddle = 0x10,
    kXGAlignBottom = 0x20,
    kXGAlignMultiLine = 0x80,
};

class XGTextLabel {
public:
    // owner is borrowed (may be null); setters asked to redraw invalidate it.
    XGTextLabel(XGWidget* owner, const char* text, const XGFont& font, int size, const XGColor& colour,
                uint8_t alignment);
    // The disabled opacity, trimming and ellipsis start afresh (0.33, 0, true).
    XGTextLabel(const XGTextLabel& other);
    XGTextLabel& operator=(const XGTextLabel&) = delete;
    ~XGTextLabel();

    // A text is taken only when other has one.
    void copyFrom(const XGTextLabel& other, XGWidget* owner);

    const char* getText() const { return text_; }
    // Null leaves none; with a limit only the first limit characters are kept.
    void setText(const char* text, bool redraw);
    unsigned getTextLimit() const { return limit_; }
    void setTextLimit(unsigned limit);
    const XGFont& getFont() const { return font_; }
    void setFont(const XGFont& font, bool redraw);
    int getFontSize() const { return fontSize_; }
    void setFontSize(int pixels, bool redraw);
    const XGColor& getColor() const { return colour_; }
    void setColor(const XGColor& colour, bool redraw);
    void setOffset(int x, int y, bool redraw);
    void getOffset(int* x, int* y) const;
    int getOffsetX() const { return offsetX_; }
    uint8_t getAlignment() const { return alignment_; }
    void setAlignment(uint8_t flags, bool redraw);
    float getDisabledOpacity() const { return disabledOpacity_; }
    // Clamped to 0..1.
    void setDisabledOpacity(float value, bool redraw);
    int getTrimming() const { return trimming_; }
    bool getEllipsis() const { return ellipsis_; }
    // 0 uncut, 4 path shortening, anything else a cut at the right edge.
    void setTrimming(int mode, bool ellipsis);
    XGWidget* getOwner() const { return owner_; }

    // Lays out and draws; the number of lines.
    int draw(XGDrawContext* dc, const XGRect& rect, bool enabled);
    int lineCount(XGDrawContext* dc, const XGRect& rect);
    int layout(XGDrawContext* dc, const XGRect& rect, bool draw, bool enabled);
    void drawLines(XGDrawContext* dc, const XGRect& rect, bool enabled, const char* const* lines, int count);
    // The first baseline's start relative to rect's top-left (horizontal
    // alignment not applied).
    XGPoint textOrigin(const XGRect& rect);

private:
    void redrawOwner(bool redraw);

    XGWidget* owner_;
    char* text_ = nullptr;
    XGFont font_;
    int fontSize_;
    XGColor colour_;
    int offsetX_ = 0;
    int offsetY_ = 0;
    uint8_t alignment_;
    float disabledOpacity_ = 0.33f;
    unsigned limit_ = 0;
    int trimming_ = 1;
    bool ellipsis_ = true;
};

// Characters up to the NUL or the first invalid or cut sequence; 0 for null.
unsigned XGUtf8Length(const char* text);
// Copies whole characters until n are copied or the source ends, then a NUL;
// destination must hold them. n = 0 or no destination: nothing, 0. A
// malformed sequence ends the copy and gives 0.
unsigned XGUtf8CopyChars(char* destination, const char* source, unsigned n);
// The first character whose lead byte is in set, or null (also when a
// malformed sequence stops the scan).
const char* XGUtf8FindAnyOf(const char* text, const char* set);

// A new (malloc'd) shortened path that measures narrower than width, or null.
char* XGCompactPath(XGDrawContext* dc, const char* path, int width);
// Joins parts (removed ones are null) into buffer; whether it measures
// narrower than width. A buffer too small for the join gives false.
bool XGJoinPathParts(XGDrawContext* dc, const char* const* parts, int count, int width, char* buffer,
                     size_t bufferSize);
