#pragma once

// The edit field a window port lays over a text edit widget while the user
// types: there is no native edit control here, so the port draws this field
// into its back buffer, feeds it keys, input-method text and the mouse,
// and reports its end to the widget. It offers what a plain single- or
// multi-line native field offers: caret, selection by Shift and by drag,
// arrows, Home, End, Backspace, Delete, select all, cut, copy and paste.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xg/core/XGTypes.h"

class XGDrawContext;
class XGTextEditWidget;
class XGWindowPort;

// The text model and its drawing, free of any port. Positions are
// character indices.
class XGEditField {
public:
    struct Style {
        XGFont font;
        int size = 12;
        XGColor background{255, 255, 255, 255};
        XGColor text{0, 0, 0, 255};
        XGColor cue{128, 128, 128, 255};
        std::string cueText;
        int alignment = 0;  // 0 left, 1 centre, 2 right
        bool multiLine = false;
        bool secure = false;
        unsigned limit = 0;  // characters; 0: none
    };
    static constexpr int kLeftMargin = 3;
    static constexpr int kRightMargin = 1;

    void setStyle(const Style& style) { style_ = style; }
    const Style& style() const { return style_; }
    void setRect(const XGRect& r) { rect_ = r; }
    const XGRect& rect() const { return rect_; }

    // Replaces the text (cut to the limit), caret at the end, nothing selected.
    void setText(const std::string& utf8);
    const std::string& text() const { return text_; }
    unsigned length() const { return static_cast<unsigned>(bounds_.size() - 1); }
    int caret() const { return caret_; }
    int anchor() const { return anchor_; }
    int selectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
    int selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
    void select(int anchor, int caret);
    void selectAll() { select(0, static_cast<int>(length())); }
    std::string selectedText() const;

    // Replaces the selection with text, whole characters cut to the limit;
    // true when the text changed.
    bool insert(const std::string& utf8);
    // Editing and movement keys (toolkit codes). Bit 1: the text changed;
    // bit 2: the key was the field's.
    int key(int key, uint32_t modifiers, XGDrawContext* dc);
    // A press (extend: Shift held) or a drag to p, client coordinates.
    void pointer(const XGPoint& p, bool extend, XGDrawContext* dc);

    // Lays out (wrapping, scrolling the caret into view) and draws.
    void draw(XGDrawContext* dc, bool caretOn);
    void layout(XGDrawContext* dc);
    // The caret's rectangle in client coordinates after the last layout.
    XGRect caretRect() const { return caretRect_; }
    int lineCount() const { return static_cast<int>(lines_.size()); }

private:
    struct Line {
        int start, end;  // characters; end excludes a line break
    };
    void reindex();
    // The shown form of characters [from, to): bullets in password mode.
    std::string shown(int from, int to) const;
    int xOf(XGDrawContext* dc, const Line& line, int index);
    int lineOf(int index) const;
    int lineLeft(XGDrawContext* dc, const Line& line);
    int indexAt(XGDrawContext* dc, const XGPoint& p);
    void measureMetrics(XGDrawContext* dc);
    void erase(int from, int to);

    Style style_;
    XGRect rect_;
    std::string text_;
    std::vector<size_t> bounds_{0};  // byte offset of each character, plus the end
    int caret_ = 0;
    int anchor_ = 0;
    std::vector<Line> lines_{Line{0, 0}};
    int scrollX_ = 0;
    int firstLine_ = 0;
    int ascent_ = 0;
    int lineHeight_ = 1;
    int preferredX_ = -1;
    XGRect caretRect_;
};

class XGTextEditOverlay {
public:
    explicit XGTextEditOverlay(XGWindowPort* port) : port_(port) {}
    ~XGTextEditOverlay();

    // Builds the field from the widget; false while one is open.
    bool begin(XGTextEditWidget* widget);
    bool isOpen() const { return widget_ != nullptr; }
    XGTextEditWidget* widget() const { return widget_; }
    // Closes without committing: the widget hears reason 2.
    void endByPort();
    // The field lost the focus: commit or discard by the widget's rules.
    void focusLost();

    // type 1 down, 3 repeat (others ignored); true when the field took it.
    bool key(int type, int key, uint32_t modifiers);
    void text(const char* utf8, int byteLength);
    // type 1 down, 2 up, 5 move; true when the field took the event. A
    // press outside ends the edit first and is not taken.
    bool mouse(int type, int button, const XGPoint& p, uint32_t modifiers);
    // The port clock: the caret blinks.
    void tick(uint32_t clock);
    // The port calls this at the end of every draw into its back buffer;
    // the field is drawn inside the widget's text rectangle, so the widget's
    // border and focus frame stay whole.
    void drawInto(XGDrawContext* dc);

    XGEditField& field() { return field_; }
    bool caretShown() const { return caretOn_; }
    // What the native field would have been asked for: 400 or 700, italic,
    // the pitch-and-family byte and the face name (31 characters at most).
    int fontWeight() const { return weight_; }
    bool fontItalic() const { return italic_; }
    int pitchAndFamily() const { return pitchAndFamily_; }
    const std::string& faceName() const { return faceName_; }

    // Told where the caret is after each change (the input method's spot).
    std::function<void(const XGRect&)> onCaretMoved;
    static constexpr uint32_t kBlinkMs = 530;

private:
    void refresh();
    void close();
    void changed();
    void copySelection();
    void paste();

    XGWindowPort* port_;
    XGTextEditWidget* widget_ = nullptr;
    XGEditField field_;
    XGRect clip_;   // the widget's text rectangle in the root
    bool wantsReturn_ = false;
    bool endedByReturn_ = false;
    bool tab_ = false;
    bool shiftTab_ = false;
    bool escape_ = false;
    bool caretOn_ = true;
    uint32_t lastBlink_ = 0;
    bool dragging_ = false;
    bool inRefresh_ = false;
    bool measuring_ = false;  // a draw opened only to measure: the field is drawn after
    int weight_ = 400;
    bool italic_ = false;
    int pitchAndFamily_ = 0;
    std::string faceName_;
};

// UTF-8 to UTF-16 code units and back (the clipboard's text form).
std::u16string XGUtf8ToUtf16(const std::string& utf8);
std::string XGUtf16ToUtf8(const std::u16string& utf16);
