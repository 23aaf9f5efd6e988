/*
 * Edits a text widget in place by laying a self-drawn text field over it. XGEditField holds the
 * UTF-8 text, selection, layout and drawing; XGTextEditOverlay takes font, colours and position
 * from the widget, feeds the field with keys, text and mouse events, and reports changes back.
 * Positions are character indexes, turned into byte offsets through bounds_, which must be rebuilt
 * after an edit. Line positions come from the last layout, so methods that need them lay out
 * first. An edit starts with begin and ends through focusLost, which may commit the text, or
 * endByPort, which does not.
 */
#include "xg/window/XGTextEditOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clipboard/Clipboard.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

constexpr const char* kBullet = "\xE2\x97\x8F";  // U+25CF
const XGColor kSelectionBackground{51, 153, 255, 255};
const XGColor kSelectionText{255, 255, 255, 255};

// Judges by the lead byte alone; 0 means a continuation byte or an invalid lead. A caller that
// advances by the result must rule out 0, or it would stand still.
size_t sequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 0;
}

// The length of the valid UTF-8 character at s[i], or 0: no overlong
// forms, no surrogates, nothing past U+10FFFF, no NUL.
size_t validAt(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return 0;
    const size_t n = sequenceLength(c);
    // Tested before the following bytes are read, so a character cut off at the end counts as
    // invalid.
    if (n == 0 || i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte; the continuation bytes add six bits each.
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    // Indexed by length: the smallest code point that needs this many bytes. C1 81 decodes to
    // 0x41, below 0x80, so it is rejected as overlong.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
    return n;
}

// Whole, valid characters of s; an invalid sequence ends the text.
std::string wellFormed(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t n = validAt(s, i);
        if (n == 0) break;
        i += n;
    }
    return s.substr(0, i);
}

}  // namespace

std::u16string XGUtf8ToUtf16(const std::string& in) {
    // Cleaning first guarantees lengths of 1 to 4 below, so the loop advances and s[i + k] stays
    // inside the string.
    std::string s = wellFormed(in);
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = sequenceLength(c);
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the upper bits, 0x3D, give D83D and the lower ten,
            // 0x200, give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Stops at a zero unit, which ends clipboard text. Replacing lone surrogates keeps the result
// valid UTF-8, so insert does not cut it short at that point.
std::string XGUtf16ToUtf8(const std::u16string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp == 0) break;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
            // Reverses the split: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
            // increment consumes the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // a lone surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC comes out as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---- XGEditField ----

void XGEditField::reindex() {
    // Maps character indexes to byte offsets: a one-byte character and then a three-byte one give
    // {0, 1, 4}. The closing entry lets an index at the end of the text be converted too.
    bounds_.clear();
    size_t i = 0;
    while (i < text_.size()) {
        bounds_.push_back(i);
        // At least one byte, so a bad lead byte cannot stall the loop.
        i += std::max<size_t>(1, sequenceLength(static_cast<unsigned char>(text_[i])));
    }
    bounds_.push_back(text_.size());
    const int n = static_cast<int>(length());
    // The text may now be shorter than the old positions.
    caret_ = std::clamp(caret_, 0, n);
    anchor_ = std::clamp(anchor_, 0, n);
}

// Goes through insert so that the limit, the single-line cut and the UTF-8 check apply here too.
// insert reads bounds_ and the selection, so these must first describe an empty text.
void XGEditField::setText(const std::string& utf8) {
    text_.clear();
    bounds_.assign(1, 0);
    caret_ = anchor_ = 0;
    insert(utf8);
    caret_ = anchor_ = static_cast<int>(length());
}

// The anchor is the fixed end and the caret the moving one, so either may be the smaller. Setting
// a selection also forgets the column kept for Up and Down.
void XGEditField::select(int anchor, int caret) {
    const int n = static_cast<int>(length());
    anchor_ = std::clamp(anchor, 0, n);
    caret_ = std::clamp(caret, 0, n);
    preferredX_ = -1;
}

std::string XGEditField::selectedText() const {
    return text_.substr(bounds_[selectionStart()], bounds_[selectionEnd()] - bounds_[selectionStart()]);
}

// Takes character indexes with from <= to. The caret goes to from, where the removed text began.
void XGEditField::erase(int from, int to) {
    text_.erase(bounds_[from], bounds_[to] - bounds_[from]);
    caret_ = anchor_ = from;
    reindex();
}

// Replaces the selection with what remains of raw after the cuts. An empty string thus deletes the
// selection, which is how cutting works; with nothing selected it changes nothing and returns
// false.
bool XGEditField::insert(const std::string& raw) {
    std::string add = wellFormed(raw);
    if (!style_.multiLine) {
        // A single-line field keeps only the first line, as a native one does.
        size_t nl = add.find_first_of("\r\n");
        if (nl != std::string::npos) add.resize(nl);
    }
    const int from = selectionStart(), to = selectionEnd();
    const bool hadSelection = from != to;
    if (style_.limit > 0) {
        // Selected characters are about to go, so they do not count: limit 5, length 5 and 2
        // selected give keep = 3 and room = 2. The limit counts characters, not bytes, and 0 means
        // no limit.
        unsigned keep = length() - static_cast<unsigned>(to - from);
        unsigned room = style_.limit > keep ? style_.limit - keep : 0;
        size_t i = 0;
        for (unsigned c = 0; c < room && i < add.size(); ++c)
            i += sequenceLength(static_cast<unsigned char>(add[i]));
        add.resize(std::min(i, add.size()));
    }
    if (add.empty() && !hadSelection) return false;
    // Read before the text changes, since reindex rebuilds bounds_. Replacing indexes 1 to 3 of
    // abcd with xyz gives axyzd, and the caret stops at 4, the first boundary at or past byte 1 +
    // 3.
    const size_t at = bounds_[from];
    text_.replace(at, bounds_[to] - at, add);
    reindex();
    // The caret lands after what was inserted.
    int c = from;
    while (c < static_cast<int>(length()) && bounds_[c] < at + add.size()) ++c;
    caret_ = anchor_ = c;
    preferredX_ = -1;
    return true;
}

// A secure field shows one bullet per character. Measuring and drawing both use this text, so
// caret and selection line up with the bullets, not with the hidden characters.
std::string XGEditField::shown(int from, int to) const {
    if (!style_.secure) return text_.substr(bounds_[from], bounds_[to] - bounds_[from]);
    std::string s;
    for (int i = from; i < to; ++i) s += kBullet;
    return s;
}

void XGEditField::measureMetrics(XGDrawContext* dc) {
    if (!dc) return;
    dc->setFont(style_.font, style_.size);
    ascent_ = static_cast<int>(std::lround(dc->fontAscent()));
    // At least 1, since layout divides by it.
    lineHeight_ = std::max(1, static_cast<int>(std::lround(dc->lineSpacing())));
}

// A line runs from start up to, but not including, end. A newline after ab gives {0,2} and {3,5}
// for ab and cd, so index 2 stays on the first line. A soft wrap of ab cd gives {0,3} and {3,5},
// and index 3 goes to the second.
int XGEditField::lineOf(int index) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        // An index at a wrap belongs to the next line; at the very end, to the last.
        if (index >= l.start && (index < l.end || (index == l.end && (i + 1 == lines_.size() || lines_[i + 1].start > l.end))))
            return static_cast<int>(i);
    }
    return static_cast<int>(lines_.size()) - 1;
}

// Gives the text's left edge relative to the field, before scrolling: alignment 0 is left, 1
// centred, other values right. Without a drawing context nothing can be measured, so the margin is
// used.
int XGEditField::lineLeft(XGDrawContext* dc, const Line& line) {
    const int width = rect_.width() - kLeftMargin - kRightMargin;
    if (style_.alignment == 0 || !dc) return kLeftMargin;
    std::string s = shown(line.start, line.end);
    int w = static_cast<int>(dc->measureText(s.c_str(), static_cast<int>(s.size())));
    if (style_.alignment == 1) return kLeftMargin + (width - w) / 2;
    return kLeftMargin + width - w;
}

// Measures the text from the line's start to index in one piece; the result is relative to the
// field and ignores scrolling.
int XGEditField::xOf(XGDrawContext* dc, const Line& line, int index) {
    int x = lineLeft(dc, line);
    if (!dc || index <= line.start) return x;
    std::string s = shown(line.start, std::min(index, line.end));
    return x + static_cast<int>(dc->measureText(s.c_str(), static_cast<int>(s.size())));
}

// Rebuilds lines_ and then scrolls until the caret is visible. It has to run after a change of
// text, caret, style or rectangle and before lines_ or caretRect_ is used. In single-line mode, or
// without a context to measure with, the text is one line.
void XGEditField::layout(XGDrawContext* dc) {
    measureMetrics(dc);
    lines_.clear();
    const int n = static_cast<int>(length());
    if (!style_.multiLine || !dc) {
        lines_.push_back(Line{0, n});
    } else {
        const int width = std::max(1, rect_.width() - kLeftMargin - kRightMargin);
        int start = 0;
        while (start <= n) {
            // Up to the next hard break, then greedy by words.
            int hard = start;
            while (hard < n && text_[bounds_[hard]] != '\n') ++hard;
            // end is where the next word to try begins, lastFit where the line may break. With a
            // width of 50, words of 30 and a space of 5, aaa bbb stops at 35 + 30 = 65 and becomes
            // {0,4} and {4,7}.
            int end = start, lastFit = start;
            int lineWidth = 0;  // of [start, end), word by word
            while (end < hard) {
                int next = end;
                while (next < hard && text_[bounds_[next]] != ' ') ++next;
                int wordEnd = next;
                while (next < hard && text_[bounds_[next]] == ' ') ++next;
                // Trailing spaces hang past the edge, as in a native field.
                std::string word = shown(end, wordEnd);
                const int wordWidth = static_cast<int>(dc->measureText(word.c_str(), static_cast<int>(word.size())));
                if (lineWidth + wordWidth > width && lastFit > start) break;
                if (lineWidth + wordWidth > width) {
                    // One word wider than the field: break it by characters.
                    int c = start + 1;
                    // c begins one past the line's start, so a field narrower than a character
                    // still takes one per line and the outer loop moves on.
                    while (c < wordEnd) {
                        std::string p = shown(start, c + 1);
                        if (static_cast<int>(dc->measureText(p.c_str(), static_cast<int>(p.size()))) > width) break;
                        ++c;
                    }
                    lastFit = c;
                    break;
                }
                std::string spaces = shown(wordEnd, next);
                lineWidth += wordWidth + static_cast<int>(dc->measureText(spaces.c_str(), static_cast<int>(spaces.size())));
                lastFit = next;
                end = next;
            }
            // The words up to the hard break fitted, or the line is empty.
            if (end >= hard) lastFit = hard;
            lines_.push_back(Line{start, lastFit});
            if (lastFit >= n) break;
            // A soft wrap goes on at the break itself; a hard one skips the newline.
            start = lastFit < hard ? lastFit : hard + 1;
            if (start > n) break;
            // A newline at the end of the text opens an empty last line for the caret: ab and a
            // newline give {0,2} and {3,3}.
            if (start == n && lastFit == hard) {
                lines_.push_back(Line{n, n});
                break;
            }
        }
    }
    // Keep the caret in view.
    const int li = lineOf(caret_);
    const Line& line = lines_[li];
    int cx = xOf(dc, line, caret_);
    if (!style_.multiLine) {
        const int right = rect_.width() - kRightMargin;
        // Scrolls a quarter of the field further than needed, so that typing on does not scroll at
        // once again. With a width of 200 and right at 198, a caret at 260 sets scrollX_ to 112
        // and appears at 148.
        if (cx - scrollX_ > right) scrollX_ = cx - right + rect_.width() / 4;
        if (cx - scrollX_ < kLeftMargin) scrollX_ = std::max(0, cx - kLeftMargin - rect_.width() / 4);
        if (scrollX_ < 0) scrollX_ = 0;
    } else {
        scrollX_ = 0;
        const int visible = std::max(1, rect_.height() / lineHeight_);
        if (li < firstLine_) firstLine_ = li;
        if (li >= firstLine_ + visible) firstLine_ = li - visible + 1;
        firstLine_ = std::clamp(firstLine_, 0, static_cast<int>(lines_.size()) - 1);
    }
    const int top = rect_.top + (li - firstLine_) * lineHeight_;
    caretRect_ = XGRect{rect_.left + cx - scrollX_, top, rect_.left + cx - scrollX_ + 1, top + lineHeight_};
}

// Needs lines_ from a current layout. The height picks the line, then the character boundary
// nearest to the point is taken; at equal distance the earlier index wins.
int XGEditField::indexAt(XGDrawContext* dc, const XGPoint& p) {
    int li = firstLine_ + (p.y - rect_.top) / std::max(1, lineHeight_);
    // Division rounds toward zero, so a point just above the field would count as the first
    // visible line. Going one line higher lets a drag above the field scroll up.
    if (p.y < rect_.top) li = firstLine_ - 1;
    li = std::clamp(li, 0, static_cast<int>(lines_.size()) - 1);
    const Line& line = lines_[li];
    const int x = p.x - rect_.left + scrollX_;
    int best = line.start, bestDist = 1 << 30;
    for (int i = line.start; i <= line.end; ++i) {
        int d = std::abs(xOf(dc, line, i) - x);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

void XGEditField::pointer(const XGPoint& p, bool extend, XGDrawContext* dc) {
    layout(dc);
    int i = indexAt(dc, p);
    if (extend) select(anchor_, i);
    else select(i, i);
}

// Returns 0 for a key it does not handle, 2 when handled with the text unchanged and 3 when the
// text changed; the overlay tests the lowest bit to notify the widget.
int XGEditField::key(int key, uint32_t mods, XGDrawContext* dc) {
    const bool shift = (mods & 1) != 0, control = (mods & 2) != 0;
    const int n = static_cast<int>(length());
    auto move = [&](int to) {
        // With Shift the anchor stays behind, so the selection grows or shrinks.
        if (shift) caret_ = std::clamp(to, 0, n);
        else caret_ = anchor_ = std::clamp(to, 0, n);
    };
    switch (key) {
    case 61:  // Left
        // Without Shift, an arrow collapses a selection to its edge instead of stepping on from
        // the caret.
        if (!shift && anchor_ != caret_) move(selectionStart());
        else move(caret_ - 1);
        preferredX_ = -1;
        return 2;
    case 62:  // Right
        if (!shift && anchor_ != caret_) move(selectionEnd());
        else move(caret_ + 1);
        preferredX_ = -1;
        return 2;
    case 55:  // Home
    case 56: {  // End
        layout(dc);
        const Line& line = lines_[lineOf(caret_)];
        if (control || !style_.multiLine) move(key == 55 ? 0 : n);
        else move(key == 55 ? line.start : line.end);
        preferredX_ = -1;
        return 2;
    }
    case 59:  // Up
    case 60: {  // Down
        if (!style_.multiLine) {
            move(key == 59 ? 0 : n);
            return 2;
        }
        layout(dc);
        int li = lineOf(caret_);
        // The first Up or Down sets the x to aim for and later ones reuse it, so crossing a short
        // line does not lose the column. Sideways moves and edits reset it to -1.
        int x = preferredX_ >= 0 ? preferredX_ : xOf(dc, lines_[li], caret_);
        int target = li + (key == 59 ? -1 : 1);
        if (target < 0 || target >= static_cast<int>(lines_.size())) return 2;
        const Line& line = lines_[target];
        int best = line.start, bestDist = 1 << 30;
        for (int i = line.start; i <= line.end; ++i) {
            int d = std::abs(xOf(dc, line, i) - x);
            if (d < bestDist) {
                bestDist = d;
                best = i;
            }
        }
        move(best);
        preferredX_ = x;
        return 2;
    }
    case 51:  // Backspace
        if (anchor_ != caret_) erase(selectionStart(), selectionEnd());
        else if (caret_ > 0) erase(caret_ - 1, caret_);
        else return 2;
        preferredX_ = -1;
        return 3;
    case 54:  // Delete (Shift+Delete cuts: the overlay handles it)
        if (anchor_ != caret_) erase(selectionStart(), selectionEnd());
        else if (caret_ < n) erase(caret_, caret_ + 1);
        else return 2;
        preferredX_ = -1;
        return 3;
    case 1:  // A
        if (!control) return 0;
        selectAll();
        return 2;
    default:
        return 0;
    }
}

void XGEditField::draw(XGDrawContext* dc, bool caretOn) {
    if (!dc) return;
    layout(dc);
    dc->fillRect(rect_, style_.background);
    dc->pushClipRect(rect_);
    if (text_.empty() && !style_.cueText.empty()) {
        // The cue stands in for the empty text, in its blended colour.
        dc->drawText(XGPoint{rect_.left + kLeftMargin, rect_.top + ascent_}, style_.cueText.c_str(),
                     static_cast<int>(style_.cueText.size()), style_.cue);
    }
    // One line more than fits, so that a line cut off at the bottom is drawn too; the clip trims
    // it.
    const int visible = rect_.height() / std::max(1, lineHeight_) + 1;
    const int selFrom = selectionStart(), selTo = selectionEnd();
    for (int li = firstLine_; li < static_cast<int>(lines_.size()) && li <= firstLine_ + visible; ++li) {
        const Line& line = lines_[li];
        const int top = rect_.top + (li - firstLine_) * lineHeight_;
        const int baseline = top + ascent_;
        const int left = rect_.left + lineLeft(dc, line) - scrollX_;
        std::string s = shown(line.start, line.end);
        dc->drawText(XGPoint{left, baseline}, s.c_str(), static_cast<int>(s.size()), style_.text);
        // Limits the selection to this line: line {4,9} with a selection from 2 to 6 gives 4 to 6.
        // That part is painted over the normal text, clipped so that its glyphs cannot spill past
        // the highlight.
        const int a = std::max(selFrom, line.start), b = std::min(selTo, line.end);
        if (a < b) {
            const int x0 = rect_.left + xOf(dc, line, a) - scrollX_, x1 = rect_.left + xOf(dc, line, b) - scrollX_;
            XGRect sel{x0, top, x1, top + lineHeight_};
            dc->fillRect(sel, kSelectionBackground);
            std::string part = shown(a, b);
            dc->pushClipRect(sel);
            dc->drawText(XGPoint{x0, baseline}, part.c_str(), static_cast<int>(part.size()), kSelectionText);
            dc->popClip();
        }
    }
    if (caretOn) dc->fillRect(caretRect_, style_.text);
    dc->popClip();
}

// ---- XGTextEditOverlay ----

XGTextEditOverlay::~XGTextEditOverlay() { widget_ = nullptr; }

// Takes style, place and text from the widget and starts the edit with everything selected.
// Returns false when w is null or an edit is already running.
bool XGTextEditOverlay::begin(XGTextEditWidget* w) {
    if (widget_ != nullptr || w == nullptr) return false;
    XGTextLabel& label = w->label();
    wantsReturn_ = w->wantsReturn();

    const XGFont& font = label.getFont();
    weight_ = (font.style & 1) ? 700 : 400;
    italic_ = (font.style & 2) != 0;
    static const int kPitch[] = {0, 0x31, 0x01, 0x12, 0x22};
    pitchAndFamily_ = font.family >= 1 && font.family <= 4 ? kPitch[font.family] : 0;
    // Face names are cut to 31 characters, whole characters only.
    faceName_.clear();
    {
        std::string name = font.name;
        size_t i = 0;
        for (int c = 0; c < 31 && i < name.size(); ++c)
            i += std::max<size_t>(1, sequenceLength(static_cast<unsigned char>(name[i])));
        faceName_ = name.substr(0, std::min(i, name.size()));
    }

    XGEditField::Style st;
    st.font = font;
    st.font.setName(faceName_.c_str());
    st.size = label.getFontSize();
    const XGColor bg = w->getBackgroundColor();
    // Opaque, so the field covers the widget's own text beneath it.
    st.background = XGColor{bg.r, bg.g, bg.b, 255};
    const XGColor tc = label.getColor();
    st.text = XGColor{tc.r, tc.g, tc.b, 255};
    const char* cueText = w->cueLabel().getText();
    if (w->isCueOn() && cueText && *cueText) {
        st.cueText = cueText;
        const XGColor c = w->cueLabel().getColor();
        // The background is solid, so a translucent cue can be mixed once here. Alpha 128 with a
        // cue value of 0 over 255 gives 127; adding 0.5 before truncating rounds to the nearest
        // value.
        const double o = c.a / 255.0;
        auto blend = [o](uint8_t b, uint8_t f) {
            return static_cast<uint8_t>(std::trunc(b * (1.0 - o) + f * o + 0.5));
        };
        st.cue = c.a == 255 ? XGColor{c.r, c.g, c.b, 255}
                            : XGColor{blend(st.background.r, c.r), blend(st.background.g, c.g),
                                      blend(st.background.b, c.b), 255};
    }
    st.alignment = label.getAlignment() & 0x3;
    st.multiLine = (label.getAlignment() & kXGAlignMultiLine) != 0;
    st.secure = w->isSecure();
    st.limit = w->textLimit();

    // Place the field over the text so that both baselines match.
    XGRect r = w->getTextRect();
    const XGPoint o = w->getOriginInRoot();
    r = XGRect{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
    // Kept before the shifts below, so drawInto clips to the text's own area.
    clip_ = r;
    const XGPoint origin = w->textOrigin();
    // Without a drawing context this value stays, and the vertical shift is 0.
    int ascent = origin.y;
    if (XGDrawContext* dc = port_->beginDraw()) {
        dc->setFont(st.font, st.size);
        ascent = static_cast<int>(std::lround(dc->fontAscent()));
        port_->endDraw();
    }
    if (!st.multiLine) {
        // The field draws its baseline ascent pixels below its top. With origin.y at 20 and an
        // ascent of 14, moving down by 6 brings the baseline to 20.
        r.top += origin.y - ascent;
        r.bottom += origin.y - ascent;
    }
    if (st.alignment == 0) r.left = r.left + origin.x - XGEditField::kLeftMargin;
    else if (st.alignment == 2) r.right = r.right + origin.x - 1;
    else r.left -= 3;

    field_ = XGEditField();
    // The style comes before the text, as setText applies the line mode and the limit.
    field_.setStyle(st);
    field_.setRect(r);
    field_.setText(label.getText() ? label.getText() : "");
    // A secure field starts empty instead of offering the existing text for editing.
    if (st.secure) field_.setText("");
    field_.selectAll();
    endedByReturn_ = tab_ = shiftTab_ = escape_ = false;
    dragging_ = false;
    caretOn_ = true;
    // Must be set before refresh, which does nothing without a widget.
    widget_ = w;
    refresh();
    return true;
}

void XGTextEditOverlay::refresh() {
    // Stops a nested call while painting. The paint in endDraw runs the field's layout, so the
    // caret rectangle reported at the end is current.
    if (!widget_ || inRefresh_) return;
    inRefresh_ = true;
    if (XGDrawContext* dc = port_->beginDraw()) {
        // endDraw paints the field itself.
        port_->endDraw();
        (void)dc;
    }
    XGRect r = field_.rect();
    port_->invalidateRect(&r);
    inRefresh_ = false;
    if (onCaretMoved) onCaretMoved(field_.caretRect());
}

void XGTextEditOverlay::drawInto(XGDrawContext* dc) {
    // measuring_ marks a context opened just to measure text; the painting is left to the refresh
    // that follows.
    if (!widget_ || !dc || measuring_) return;
    // The field's rectangle is in root coordinates, so transform and origin left by earlier
    // drawing must go.
    dc->resetTransform();
    dc->setOrigin(XGPoint{0, 0});
    // The field reaches its margin past the text's left edge to keep the text
    // where the widget drew it; that margin is not the field's to paint.
    dc->pushClipRect(clip_);
    field_.draw(dc, caretOn_);
    dc->popClip();
}

void XGTextEditOverlay::close() {
    XGTextEditWidget* w = widget_;
    // Cleared first, so that a call arriving while the edit closes finds none running.
    widget_ = nullptr;
    dragging_ = false;
    if (!w) return;
    // The widgets under the field take their pixels back.
    XGWidget* under = w->getParent() ? w->getParent() : w;
    under->invalidate();
    XGRect r = field_.rect();
    port_->invalidateRect(&r);
}

// Ends the edit without committing the text. Here the widget is told before the field closes, in
// focusLost after.
void XGTextEditOverlay::endByPort() {
    XGTextEditWidget* w = widget_;
    if (!w) return;
    w->onEditEnded(kXGEditEndedByPort);
    close();
}

// Commits the text unless the widget wants Return, the edit ended some other way and the widget
// does not keep active text. onEditEnded follows in both cases. The ending keys and a press
// outside the field also come through here.
void XGTextEditOverlay::focusLost() {
    XGTextEditWidget* w = widget_;
    if (!w) return;
    // Copied before the callbacks, which might begin another edit and overwrite these members.
    const bool byReturn = endedByReturn_, tab = tab_, shiftTab = shiftTab_, escape = escape_;
    const std::string text = field_.text();
    const bool discard = wantsReturn_ && !byReturn && !w->keepsActiveText();
    close();
    XGRootWidget* root = w->getRoot();
    if (!discard) w->onEditCommitted(text.c_str());
    w->onEditEnded(byReturn ? kXGEditEndedByReturn : kXGEditEndedOtherwise);
    if ((tab || shiftTab) && root) root->dispatchKey(1, 49, shiftTab ? 1 : 0);
    // Escape leaves the field and goes on, as Tab does: in a dialog it cancels
    // the dialog rather than waiting for a second press.
    if (escape && root) root->dispatchKey(1, kXGKeyEscape, 0);
}

void XGTextEditOverlay::changed() {
    caretOn_ = true;
    if (widget_) widget_->onEditChanged(field_.text().c_str());
}

void XGTextEditOverlay::copySelection() {
    // With nothing selected the clipboard keeps its content, and a secure field's text is not
    // copied to it.
    if (field_.style().secure || field_.selectionStart() == field_.selectionEnd()) return;
    std::u16string u = XGUtf8ToUtf16(field_.selectedText());
    // The terminator belongs to the data, and the size passed below includes it.
    u.push_back(u'\0');
    if (!clipboard::openClipboard()) return;
    clipboard::emptyClipboard();
    clipboard::setClipboardData(clipboard::kFormatUnicodeText, u.data(), u.size() * sizeof(char16_t));
    clipboard::closeClipboard();
}

void XGTextEditOverlay::paste() {
    std::vector<uint8_t> bytes;
    if (!clipboard::openClipboard()) return;
    bool got = clipboard::getClipboardData(clipboard::kFormatUnicodeText, bytes);
    // Closed before inserting, so the change callback does not run while the clipboard is held
    // open.
    clipboard::closeClipboard();
    if (!got) return;
    // An odd last byte is dropped, and the conversion stops at the text's terminator.
    std::u16string u(bytes.size() / 2, u'\0');
    std::memcpy(u.data(), bytes.data(), u.size() * 2);
    if (field_.insert(XGUtf16ToUtf8(u))) changed();
}

// Returns true for whatever arrives during an edit, releases and unhandled keys included, so the
// widgets below do not act on it as well.
bool XGTextEditOverlay::key(int type, int key, uint32_t mods) {
    if (!widget_) return false;
    if (type != 1 && type != 3) return true;
    const bool shift = (mods & 1) != 0, control = (mods & 2) != 0;
    if (key == 49 || key == 52 || key == 80 || key == 50) {
        // Repeats of a held key are swallowed, so Return, Tab and Escape need a fresh press to end
        // the edit.
        if (type == 3) return true;
        if (key == 52 || key == 80) endedByReturn_ = true;
        else if (key == 49) (shift ? shiftTab_ : tab_) = true;
        else escape_ = true;
        focusLost();
        return true;
    }
    measuring_ = true;
    XGDrawContext* dc = port_->beginDraw();
    int r = 0;
    if (control && key == 3) {  // C
        copySelection();
        r = 2;
    } else if (control && key == 24) {  // X
        copySelection();
        // Inserting an empty string removes the selection. In a secure field neither the copy nor
        // the removal happens.
        if (!field_.style().secure && field_.selectionStart() != field_.selectionEnd()) r = field_.insert("") ? 3 : 2;
    } else if (control && key == 22) {  // V
        // Pasting waits until the drawing context is closed, since it can call back into the
        // widget.
        r = 4;
    } else if (key == 53 && control) {  // Ctrl+Insert copies
        copySelection();
        r = 2;
    } else if (key == 53 && shift) {  // Shift+Insert pastes
        r = 4;
    } else if (key == 54 && shift && field_.selectionStart() != field_.selectionEnd()) {  // Shift+Delete cuts
        copySelection();
        r = field_.insert("") ? 3 : 2;
    } else {
        r = field_.key(key, mods, dc);
    }
    if (dc) port_->endDraw();
    // Has to be cleared before refresh, or drawInto would skip the field.
    measuring_ = false;
    // The callback may end the edit; refresh then finds no widget and returns.
    if (r == 4) paste();
    else if (r & 1) changed();
    caretOn_ = true;
    refresh();
    return true;
}

void XGTextEditOverlay::text(const char* utf8, int n) {
    if (!widget_ || !utf8 || n <= 0) return;
    std::string s(utf8, static_cast<size_t>(n));
    // Control characters come as keys.
    if (s.size() == 1 && (static_cast<unsigned char>(s[0]) < 32 || s[0] == 127)) return;
    if (field_.insert(s)) changed();
    caretOn_ = true;
    refresh();
}

bool XGTextEditOverlay::mouse(int type, int, const XGPoint& p, uint32_t mods) {
    if (!widget_) return false;
    if (type == 1) {
        // A press outside ends the edit and returns false, so that it can go on to what lies under
        // the pointer.
        if (!field_.rect().contains(p)) {
            focusLost();
            return false;
        }
        measuring_ = true;
        XGDrawContext* dc = port_->beginDraw();
        field_.pointer(p, (mods & 1) != 0, dc);
        if (dc) port_->endDraw();
        measuring_ = false;
        dragging_ = true;
        caretOn_ = true;
        refresh();
        return true;
    }
    // The anchor stays during a drag, and points outside the field count too, which scrolls the
    // text toward them.
    if (type == 5 && dragging_) {
        measuring_ = true;
        XGDrawContext* dc = port_->beginDraw();
        field_.pointer(p, true, dc);
        if (dc) port_->endDraw();
        measuring_ = false;
        refresh();
        return true;
    }
    if (type == 2 && dragging_) {
        dragging_ = false;
        return true;
    }
    // A double click inside the field is swallowed without moving the caret; what is left goes on
    // to the widgets.
    return type == 3 && field_.rect().contains(p);
}

void XGTextEditOverlay::tick(uint32_t clock) {
    if (!widget_) return;
    // Typing shows the caret but leaves lastBlink_ alone, so the next toggle can come sooner than
    // kBlinkMs.
    if (clock - lastBlink_ >= kBlinkMs) {
        lastBlink_ = clock;
        caretOn_ = !caretOn_;
        refresh();
    }
}
