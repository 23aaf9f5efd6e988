/*
 * Collects, as lines of text, the layout faults in a widget tree and in its painted window.
 * findFaults first judges frames, pictures and buttons from the widgets themselves, then paints
 * the window through a TextCutProbe over a marker colour to find cut texts and bare pixels. The
 * probe passes drawing calls on to the real context while mirroring its clip stack in root
 * coordinates, so it has to be in place before the first clip is pushed. The small helpers word
 * the messages; namedImageKeys stands apart and reads a layout file instead of a tree.
 */
#pragma once

// Looking at a laid-out widget tree as a person would: texts cut by their
// frame, widgets reaching outside their parent, pixels nobody painted,
// pictures that are missing or blank.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Joined.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGWidget.h"

namespace layoutprobe {

// Takes the highest byte first, so 0x73737075 reads "sspu"; the result is four characters long
// whatever the code.
inline std::string fourCC(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(code >> shift);
        // Bytes from 0x80 up fail one of the two bounds whether char is signed or not, so they
        // print as '?' too.
        s += c >= 32 && c < 127 ? c : '?';
    }
    return s;
}

inline std::string rectText(const XGRect& r) {
    std::ostringstream out;
    out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
    return out.str();
}

// Draws through to the surface and keeps every text that its clip or its
// width cut, in root coordinates.
class TextCutProbe : public XGDrawContext {
public:
    struct Cut {
        std::string text;
        XGRect box;    // where the whole text would stand
        XGRect clip;   // what was let through
        // Set when the width limit cut the text; false means that only the clip did.
        bool shortened = false;
    };
    // Grows with each paint and is not emptied here, so use a fresh probe for each paint to be
    // judged.
    std::vector<Cut> cuts;

    // The real context is borrowed and must outlive the probe.
    explicit TextCutProbe(XGDrawContext* real) : real_(real) {}

    void setOrigin(const XGPoint& p) override { real_->setOrigin(p); }
    XGPoint getOrigin() override { return real_->getOrigin(); }
    void translate(const XGPoint& d) override { real_->translate(d); }
    void resetTransform() override { real_->resetTransform(); }
    // The origin is read at the push, so a later translate does not move the stored clip. With
    // origin (10,20), a clip (0,0)-(50,30) is kept as (10,20)-(60,50), then narrowed to the clip
    // around it.
    void pushClipRect(const XGRect& r) override {
        XGRect c = inRoot(r);
        c.intersect(top());
        clips_.push_back(c);
        real_->pushClipRect(r);
    }
    // Several rectangles or an exclusion never widen the clip: keep it.
    void pushClipRects(const XGRect* r, int n) override {
        // An empty list adds no entry, so a caller must not pop for it: that pop would take an
        // outer clip off the mirror.
        if (n > 0) clips_.push_back(top());
        real_->pushClipRects(r, n);
    }
    void pushExcludeClipRect(const XGRect& r) override {
        // The excluded area is not recorded, so a text hidden by it is not reported as cut.
        clips_.push_back(top());
        real_->pushExcludeClipRect(r);
    }
    void pushExcludeClipRects(const XGRect* r, int n) override {
        if (n > 0) clips_.push_back(top());
        real_->pushExcludeClipRects(r, n);
    }
    void popClip() override {
        if (!clips_.empty()) clips_.pop_back();
        real_->popClip();
    }
    void setAntialias(bool on) override { real_->setAntialias(on); }
    void restoreAntialias() override { real_->restoreAntialias(); }
    void drawImage(XGImage* i, const XGRect& r, int f, float o) override { real_->drawImage(i, r, f, o); }
    void drawImageAt(XGImage* i, const XGPoint& p, int f, float o) override { real_->drawImageAt(i, p, f, o); }
    void drawImageRotated(XGImage* i, const XGPoint& p, const XGPoint& v, float a, float o) override {
        real_->drawImageRotated(i, p, v, a, o);
    }
    void blendPixel(const XGPoint& p, const XGColor& c) override { real_->blendPixel(p, c); }
    void fillRect(const XGRect& r, const XGColor& c) override { real_->fillRect(r, c); }
    void frameRect(const XGRect& r, const XGColor& c, float w) override { real_->frameRect(r, c, w); }
    void drawLine(const XGPoint& a, const XGPoint& b, const XGColor& c, float w) override { real_->drawLine(a, b, c, w); }
    void drawPolygon(const XGPoint* p, int n, const XGColor& c, float w) override { real_->drawPolygon(p, n, c, w); }
    void fillPolygon(const XGPoint* p, int n, const XGColor& c) override { real_->fillPolygon(p, n, c); }
    void drawRoundRect(const XGRect& r, const XGColor& c, float w, int radius) override {
        real_->drawRoundRect(r, c, w, radius);
    }
    void fillRoundRect(const XGRect& r, const XGColor& c, int radius) override { real_->fillRoundRect(r, c, radius); }
    void drawEllipse(const XGRect& r, const XGColor& c, float w) override { real_->drawEllipse(r, c, w); }
    void fillEllipse(const XGRect& r, const XGColor& c) override { real_->fillEllipse(r, c); }
    void drawBezier(const XGPoint& s, const XGPoint& e, const XGPoint& c1, const XGPoint& c2, const XGColor& c,
                    float w) override {
        real_->drawBezier(s, e, c1, c2, c, w);
    }
    void beginPath(const XGPoint& p) override { real_->beginPath(p); }
    void newFigure(const XGPoint& p) override { real_->newFigure(p); }
    void pathLineTo(const XGPoint& p) override { real_->pathLineTo(p); }
    void pathBezierTo(const XGPoint& e, const XGPoint& c1, const XGPoint& c2) override { real_->pathBezierTo(e, c1, c2); }
    void strokePath(const XGColor& c, float w, bool close) override { real_->strokePath(c, w, close); }
    void fillPath(const XGColor& c) override { real_->fillPath(c); }
    void setFont(const XGFont& font, int size) override { real_->setFont(font, size); }
    void drawText(const XGPoint& p, const char* t, int n, const XGColor& c) override {
        // Checked before drawing, with the font and origin this very call will use; width 0 means
        // no limit.
        check(p, t, n, 0, false);
        real_->drawText(p, t, n, c);
    }
    void drawTextInWidth(const XGPoint& p, const char* t, int n, const XGColor& c, int width, int trim,
                         bool ellipsis) override {
        // The width counts as a limit only when it is positive and trimming is on; otherwise only
        // the clip can cut the text.
        check(p, t, n, width > 0 && trim != 0 ? width : 0, true);
        real_->drawTextInWidth(p, t, n, c, width, trim, ellipsis);
    }
    float fontAscent() override { return real_->fontAscent(); }
    float fontBaseline() override { return real_->fontBaseline(); }
    float fontDescent() override { return real_->fontDescent(); }
    float lineSpacing() override { return real_->lineSpacing(); }
    unsigned measureText(const char* t, int n) override { return real_->measureText(t, n); }
    XGImage* createImage() override { return real_->createImage(); }

private:
    // Without a clip, a rectangle far larger than a window stands for "everything", which spares
    // check a special case.
    XGRect top() const { return clips_.empty() ? XGRect{-100000, -100000, 100000, 100000} : clips_.back(); }
    XGRect inRoot(const XGRect& r) {
        const XGPoint o = real_->getOrigin();
        return XGRect{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
    }
    // Works out where the whole text would stand and records it if the width or the clip takes
    // part of it away. It reads font metrics and origin from the real context, so it must run
    // before either changes.
    void check(const XGPoint& p, const char* t, int n, int width, bool inWidth) {
        // A length of 0 means the text runs to its terminating zero; null, empty and
        // negative-length texts are passed over, and so are texts of spaces, which leave no ink.
        if (!t || n < 0 || (n == 0 && !*t)) return;
        const std::string text = n > 0 ? std::string(t, size_t(n)) : std::string(t);
        if (text.find_first_not_of(' ') == std::string::npos) return;
        const int measured = int(real_->measureText(t, n));
        // The point is the left end of the baseline. With origin (100,50), point (5,12), ascent 9
        // and measured width 40, the box starts at (105,53) and ends at x 145.
        const XGPoint o = real_->getOrigin();
        // Ink reaches a pixel past the advance at most; the descent is the
        // font's, below the baseline.
        const XGRect box{o.x + p.x, o.y + p.y - int(real_->fontAscent()), o.x + p.x + measured,
                         o.y + p.y + int(real_->fontDescent())};
        const XGRect clip = top();
        const bool shortened = inWidth && width > 0 && measured > width;
        // A text measuring 75 in a width of 60 is drawn only up to left + 60, so the clip is
        // tested against that edge; the box keeps the full 75 for the message.
        const int drawnRight = shortened ? box.left + width : box.right;
        // One pixel of slack on each side: with the clip's right at 100, an edge at 101 passes and
        // 102 is cut.
        const bool outside = clip.isEmpty() ? false
                                            : box.left < clip.left - 1 || drawnRight > clip.right + 1 ||
                                                  box.top < clip.top - 1 || box.bottom > clip.bottom + 1;
        // Wholly outside the clip draws nothing: nothing a person sees is cut.
        XGRect seen = box;
        seen.intersect(clip);
        if ((shortened || outside) && !seen.isEmpty()) cuts.push_back({text, box, clip, shortened});
    }

    XGDrawContext* real_;
    // Root coordinates, the clip in force last; each entry lies within the one below it.
    std::vector<XGRect> clips_;
};

// A picture is blank when every pixel of it is the same.
inline bool isBlank(XGImage* image) {
    // A missing, empty or unreadable picture counts as blank, so callers that allow a missing one
    // must test for null first.
    if (!image || image->width() <= 0 || image->height() <= 0) return true;
    const uint32_t* pixels = image->pixels();
    // Locks only when the pixels are not at hand, and unlocks only what was locked here, after the
    // last read.
    const bool locked = !pixels;
    if (locked) pixels = image->lockPixels();
    if (!pixels) return true;
    // Reads the picture as one run of 32-bit pixels with no padding between rows.
    const size_t count = size_t(image->width()) * size_t(image->height());
    const bool blank = std::all_of(pixels, pixels + count, [&](uint32_t p) { return p == pixels[0]; });
    if (locked) image->unlockPixels();
    return blank;
}

// The image keys a layout file names ("<image>N</image>", "<icon ...>N</icon>").
inline std::vector<uint32_t> namedImageKeys(const std::string& path) {
    // A file that cannot be read yields no keys rather than an error, so an empty result may also
    // mean a wrong path.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    std::vector<uint32_t> keys;
    for (const char* tag : {"<image", "<icon"}) {
        for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) {
            // A tag at the very end of the text reads the string's terminating zero here and is
            // skipped.
            const char next = xml[at + std::strlen(tag)];
            if (next != '>' && next != ' ') continue;   // "<image_widget" names a kind, not a picture
            const size_t open = xml.find('>', at);
            if (open == std::string::npos) break;
            // Key 0 names no picture: the widget's controller gives it one.
            const unsigned long key = std::strtoul(xml.c_str() + open + 1, nullptr, 10);
            // Parsing stops at the first non-digit, so "55</icon>" gives 55. Repeated keys are
            // kept, those of images before those of icons.
            if (key) keys.push_back(uint32_t(key));
        }
    }
    return keys;
}

// Containers that scroll: what they hold may stand past their edge.
inline bool scrolls(XGWidget* w) {
    static const uint32_t kinds[] = {XGFourCC("scpn"), XGFourCC("list"), XGFourCC("tree"), XGFourCC("tedt"),
                                     XGFourCC("nted"), XGFourCC("tabl"), XGFourCC("menu")};
    // Starts at w itself and climbs to the top, so a widget deep inside a list counts as well;
    // null gives false.
    for (; w; w = w->getParent())
        if (std::find(std::begin(kinds), std::end(kinds), w->typeCode()) != std::end(kinds)) return true;
    return false;
}

// Climbs from w and puts each id before those already gathered. The topmost widget is left out, so
// it and null both read "/".
inline std::string path(XGWidget* w) {
    std::string out;
    for (; w && w->getParent(); w = w->getParent()) out = testsupport::joined({"/", fourCC(w->getId()), out});
    return out.empty() ? "/" : out;
}

struct Looks {
    // Turning this off silences the blank-icon check too; blank pictures of the widgets are still
    // reported.
    bool faces = true;       // every control shows a text or a picture (its controller has filled it)
    bool unpainted = true;   // the tree covers its window (not a part laid over another)
};

// What a person would call wrong with the tree under root, painted into port.
inline std::vector<std::string> findFaults(xgtesting::OffscreenPort& port, XGWidget* root, Looks looks = {}) {
    // Frames and faces are judged under root only, texts and pixels in the whole window that holds
    // it. An empty list means nothing was found.
    std::vector<std::string> faults;
    // Widgets: inside their parents, and no control or picture without a face.
    std::vector<XGWidget*> stack{root};
    while (!stack.empty()) {
        XGWidget* w = stack.back();
        stack.pop_back();
        // Skipped before its children are pushed, so nothing below a hidden widget is judged.
        if (!w->isVisible(false)) continue;
        for (int i = 0; i < w->childCount(); ++i) stack.push_back(w->childAt(i));
        XGWidget* parent = w->getParent();
        // Root's own place in its parent is not judged, nor is anything with a scrolling container
        // above it.
        if (parent && w != root && !scrolls(parent)) {
            // Both rectangles are in the parent's coordinates. Touching the edge is fine: in a
            // parent 100 wide, a right edge of 100 passes and 101 is a fault.
            const XGRect f = w->getFrame(), p = parent->getLocalBounds();
            if (f.left < p.left || f.top < p.top || f.right > p.right || f.bottom > p.bottom)
                faults.push_back(path(w) + " " + rectText(f) + " outside its parent " + rectText(p));
        }
        if (w->getImage() && isBlank(w->getImage())) faults.push_back(path(w) + " shows a blank picture");
        // Scroll arrows draw their own chevrons.
        auto* button = dynamic_cast<XGButtonWidget*>(w);
        if (button && looks.faces && !dynamic_cast<XGScrollButton*>(w)) {
            const char* text = button->label().getText();
            if (button->getIcon() && isBlank(button->getIcon())) faults.push_back(path(w) + " has a blank icon");
            // Even a blank picture counts as a face here, since it has been reported by itself;
            // buttons 4 pixels or less across either way are excused.
            if ((!text || !*text) && !button->getImage() && !button->getIcon() && w->getFrame().width() > 4 &&
                w->getFrame().height() > 4)
                faults.push_back(path(w) + " is a control with neither text nor picture");
        }
    }
    // Texts and pixels: the whole window painted over a colour nobody uses.
    XGRootWidget* windowRoot = root->getRoot();
    if (!windowRoot) return faults;
    // The same magenta as the background set below, as a pixel word; change both together. A
    // widget painting exactly this colour would count as unpainted.
    constexpr uint32_t kUnpainted = 0xFFFF00FF;
    const XGColor before = windowRoot->getBackgroundColor();
    windowRoot->setBackgroundColor(XGColor{255, 0, 255, 255}, false);
    TextCutProbe probe(port.surface());
    port.setDrawContextOverride(&probe);
    port.paintAll();
    // Taken off before the probe goes out of scope, and before the second paint could add the same
    // cuts again.
    port.setDrawContextOverride(nullptr);
    for (const TextCutProbe::Cut& cut : probe.cuts) {
        // The middle of the part still visible: a text from 90 to 150 in a clip from 100 to 130 is
        // looked up at x 115. The probe keeps only cuts with a visible part, so this point lies
        // within it.
        const XGPoint at{(std::max(cut.box.left, cut.clip.left) + std::min(cut.box.right, cut.clip.right)) / 2,
                         (std::max(cut.box.top, cut.clip.top) + std::min(cut.box.bottom, cut.clip.bottom)) / 2};
        XGWidget* owner = windowRoot->hitTest(at, 0);
        if (owner && scrolls(owner)) continue;
        faults.push_back("text \"" + cut.text + "\" " + rectText(cut.box) + (cut.shortened ? " shortened" : " cut") +
                         " by " + rectText(cut.clip) + " in " + path(owner));
    }
    // Captured while the marker colour is still in the window; restoring the background first
    // would hide the bare pixels.
    XGImage* shot = port.captureImage(XGRect{0, 0, port.width(), port.height()});
    // Restored and repainted before the null check, so the early return also leaves the window as
    // it was.
    windowRoot->setBackgroundColor(before, false);
    port.paintAll();
    if (!shot) {
        faults.push_back("no picture of the window");
        return faults;
    }
    int unpainted = 0;
    // Starts inside out, so the first hit sets all four sides. Right and bottom are exclusive:
    // hits at (3,5) and (7,6) give (3,5)-(8,7).
    XGRect where{shot->width(), shot->height(), 0, 0};
    for (int y = 0; y < shot->height(); ++y)
        for (int x = 0; x < shot->width(); ++x)
            if (shot->pixels()[size_t(y) * size_t(shot->width()) + size_t(x)] == kUnpainted) {
                ++unpainted;
                where = XGRect{std::min(where.left, x), std::min(where.top, y), std::max(where.right, x + 1),
                               std::max(where.bottom, y + 1)};
            }
    // Released only after the last pixel is read; the count and rectangle live on without it.
    shot->release();
    if (unpainted > 0 && looks.unpainted)
        faults.push_back(std::to_string(unpainted) + " pixels unpainted within " + rectText(where));
    return faults;
}

}  // namespace layoutprobe
