#pragma once

// The setting groups several widget kinds read from layout elements (font,
// label, icon, button states, auto-repeat, arrow buttons, scroll bar and
// menu): one reader and one applier per group.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "xg/core/XGTypes.h"
#include "xg/skin/XGSkin.h"

class XGImage;
class XGPopupMenuWidget;
class XGScrollWidget;
class XGTextLabel;
class XGUpDownWidget;

namespace xgskin {

// A value of at most 31 bytes; false when it is empty (the default stays).
struct Value {
    char text[kXGSNumberBuffer];
    Value(IXGS_XMLEngine* e, XGSElement element, const char* attribute) {
        XGSReadValue(e, element, attribute, text, sizeof text);
    }
    explicit operator bool() const { return text[0] != '\0'; }
};

// One setting a group reads: the name it is read by and the member its text
// goes to, parsed by the member's type (a colour is hex), or an int member
// read by a parser of its own (alignments, modes, font style and family).
template <class S>
struct Field {
    struct Parsed {
        int S::*member;
        int (*parse)(const char*);
    };
    template <class M>
    constexpr Field(const char* n, M S::*m) : name(n), member(m) {}
    constexpr Field(const char* n, int S::*m, int (*parse)(const char*)) : name(n), member(Parsed{m, parse}) {}

    const char* name;
    std::variant<uint32_t S::*, int32_t S::*, bool S::*, float S::*, XGColor S::*, Parsed> member;
};

template <class S>
void storeField(S& out, const Field<S>& field, const char* text) {
    std::visit(
        [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, uint32_t S::*>) out.*m = XGSParseUInt(text);
            else if constexpr (std::is_same_v<M, int32_t S::*>) out.*m = XGSParseInt(text);
            else if constexpr (std::is_same_v<M, bool S::*>) out.*m = XGSParseBool(text);
            else if constexpr (std::is_same_v<M, float S::*>) out.*m = XGSParseFloat(text);
            else if constexpr (std::is_same_v<M, XGColor S::*>) out.*m = XGSMakeColor(XGSParseHex(text));
            else out.*(m.member) = m.parse(text);
        },
        field.member);
}

// Each field from element's attribute of its name (a null name: element's
// own text). A missing element or an empty value leaves the member alone.
template <class S, size_t N>
void readAttributes(IXGS_XMLEngine* e, XGSElement element, S& out, const Field<S> (&fields)[N]) {
    if (!element) return;
    for (const Field<S>& f : fields) {
        Value v{e, element, f.name};
        if (v) storeField(out, f, v.text);
    }
}

// Each field from the text of element's child of its name; a missing child
// or an empty text leaves the member alone.
template <class S, size_t N>
void readChildren(IXGS_XMLEngine* e, XGSElement element, S& out, const Field<S> (&fields)[N]) {
    for (const Field<S>& f : fields) {
        XGSElement child = XGSFindChild(e, element, f.name);
        if (!child) continue;
        Value v{e, child, nullptr};
        if (v) storeField(out, f, v.text);
    }
}

uint32_t readUInt(IXGS_XMLEngine* e, XGSElement element, const char* attribute, uint32_t fallback);
// Text of element's child name as a colour, else fallback.
XGColor readColour(IXGS_XMLEngine* e, XGSElement element, const char* name, XGColor fallback);
// The text of element's child "label", at most bytes long, never a cut character.
std::string readLabelText(IXGS_XMLEngine* e, XGSElement element, size_t bytes);
// Lookups keep the key as it is: a bundle may hold an image under key 0.
XGImage* imageFor(uint32_t key);
float opacityOf(uint32_t value);
// A count or time as an int: at most INT32_MAX.
int asInt(uint32_t value);
// A size in pixels: at most 4096.
int pixels(uint32_t value);

struct FontSpec {
    std::string name = "Helvetica";
    uint32_t size = 12;
    int style = 0;
    int family = 4;
    XGFont font() const;
};
// From element's child "font".
void XGSReadFont(IXGS_XMLEngine* e, XGSElement element, FontSpec& out);

struct LabelSpec {
    std::string text;
    FontSpec font;
    int hAlign = 0, vAlign = 0;
    bool multiline = false;
    int32_t offsetX = 0, offsetY = 0;
    XGColor colour{0, 0, 0, 255};
    uint32_t disabledOpacity = 85;
    uint8_t alignment() const;
};
// From element's child "text", when there is one.
void XGSReadTextLabel(IXGS_XMLEngine* e, XGSElement element, LabelSpec& out);
// Everything but the text, in the order of the vocabulary, without redraw.
void applyLabelStyle(XGTextLabel& label, const LabelSpec& spec);

struct IconSpec {
    uint32_t key = 0;
    int32_t left = 0, top = 0;
    uint32_t width = 0, height = 0;
    int scaleMode = 0;
    XGRect rect() const;
};
void XGSReadIcon(IXGS_XMLEngine* e, XGSElement element, IconSpec& out);

struct StateSpec {
    XGColor background{}, foreground{}, border{};
    int32_t offsetX = 0, offsetY = 0;
};
// Child "active_state" (with offset) or "hilite_state".
void readState(IXGS_XMLEngine* e, XGSElement element, const char* name, StateSpec& out);

struct RepeatSpec {
    bool on = false;
    uint32_t delay = 500, delta = 100;
};
void XGSReadButtonRepeat(IXGS_XMLEngine* e, XGSElement element, RepeatSpec& out);

struct ArrowSpec {
    uint32_t size = 0;
    int align = 0;
    int32_t chevronSize = -1;
    uint32_t imageUp = 0, imageDown = 0;
    XGColor foreground{0, 0, 0, 255}, background{255, 255, 255, 255}, border{0, 0, 0, 255};
    uint32_t borderThickness = 1;
    uint32_t cornerRadius = 0;
    StateSpec active, hilite;
    RepeatSpec repeat{true, 500, 100};
};
// Child "arrow_buttons"; defaultAlign when it names none.
void XGSReadArrowButtons(IXGS_XMLEngine* e, XGSElement element, ArrowSpec& out);
void XGSApplyArrowButtons(XGUpDownWidget* arrows, const ArrowSpec& spec);

struct ScrollSpec {
    uint32_t width = 16;
    XGColor border{0, 0, 0, 255};
    uint32_t borderThickness = 1;
    XGColor background{255, 255, 255, 255};
    ArrowSpec arrows;
    XGColor thumb{0, 0, 0, 255}, thumbHilite{0, 0, 0, 255};
    bool autoHide = true;
    ScrollSpec() { arrows.size = 16; }
};
// Child name ("vscroll" or "hscroll").
void XGSReadScrollBar(IXGS_XMLEngine* e, XGSElement element, const char* name, ScrollSpec& out);
void XGSApplyScrollBar(XGScrollWidget* bar, const ScrollSpec& spec);

struct MenuItemSpec {
    int32_t id = 0;
    bool separator = false;
    std::string label;
    std::vector<MenuItemSpec> children;
};

struct MenuSpec {
    uint32_t itemHeight = 20;
    int32_t maxHeight = -1;
    uint32_t minVisible = 3;
    uint32_t leftMargin = 12, rightMargin = 12;
    bool autoHideMargins = true;
    uint32_t checkedImage = 0, submenuImage = 0;
    FontSpec font;
    XGColor text{0, 0, 0, 255}, background{255, 255, 255, 255}, border{0, 0, 0, 255};
    uint32_t borderThickness = 1;
    XGColor hiliteText{255, 255, 255, 255}, hiliteBackground{0, 0, 0, 255};
    uint32_t disabledOpacity = 85;
    int align = 0;
    ScrollSpec scroll;
    std::vector<MenuItemSpec> items;
};
// Child "menu".
void XGSReadMenu(IXGS_XMLEngine* e, XGSElement element, MenuSpec& out);
void XGSApplyMenu(XGPopupMenuWidget* menu, const MenuSpec& spec);

// Layouts nest items only this deep; deeper ones are dropped, not recursed into.
constexpr int kItemDepthLimit = 64;

}  // namespace xgskin
