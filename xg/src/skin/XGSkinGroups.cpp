/*
 * Reads groups of skin settings, such as fonts, labels, icons, arrow buttons, scroll bars and
 * menus, into plain spec structs, and applies several of those specs to widgets. The readers fill
 * a spec from tables that pair an XML name with a member, and the larger ones return before
 * touching the spec when their element is absent. The apply functions work from the spec alone,
 * turning image keys into images through XGImageDB and capping many of the numbers on the way.
 * Groups nest: a menu holds a scroll bar, which holds arrow buttons, which hold the button repeat.
 */
#include "XGSkinGroups.h"

#include <algorithm>
#include <cstring>

#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextLabel.h"

namespace xgskin {

uint32_t readUInt(IXGS_XMLEngine* e, XGSElement element, const char* attribute, uint32_t fallback) {
    // A null element is accepted, so the result of XGSFindChild can be passed straight in.
    if (!element) return fallback;
    Value v{e, element, attribute};
    return v ? XGSParseUInt(v.text) : fallback;
}

XGColor readColour(IXGS_XMLEngine* e, XGSElement element, const char* name, XGColor fallback) {
    XGSElement c = XGSFindChild(e, element, name);
    if (!c) return fallback;
    Value v{e, c, nullptr};
    // The text is parsed as hex and then converted by XGSMakeColor, while the fallback is returned
    // unconverted because it already is an XGColor.
    return v ? XGSMakeColor(XGSParseHex(v.text)) : fallback;
}

std::string readLabelText(IXGS_XMLEngine* e, XGSElement element, size_t bytes) {
    XGSElement label = XGSFindChild(e, element, "label");
    if (!label) return {};
    const int n = e->getTextLength(label);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n), '\0');
    e->getText(label, text.data(), n);
    // The buffer started as zeros, so strlen stops at the end of what getText wrote or at an
    // earlier zero byte, and the bytes limit is applied on top: a 300-byte label with a limit of
    // 255 is cut to 255.
    text.resize(std::min(std::strlen(text.c_str()), bytes));
    while (!text.empty() && text.size() < static_cast<size_t>(n) &&
           (static_cast<unsigned char>(text[text.size()]) & 0xC0) == 0x80)
        text.pop_back();
    return text;
}

// The first request for a key may read the image from its bundle; later ones return the cached
// pointer. The database holds the reference and drops it in purgeImages.
XGImage* imageFor(uint32_t key) { return XGImageDB::instance()->imageForKey(key); }

// 255 is fully opaque, and 128 becomes about 0.502. The label and menu readers cap the value at
// 255, which keeps the result at or below 1.
float opacityOf(uint32_t value) { return static_cast<float>(value) / 255.0f; }

// Values above INT32_MAX are held there, since a plain cast would turn 3000000000 negative.
int asInt(uint32_t value) { return static_cast<int>(std::min<uint32_t>(value, INT32_MAX)); }

// Caps at 4096, so 5000 becomes 4096. It serves sizes and margins, and the menu's visible item
// count as well.
int pixels(uint32_t value) { return static_cast<int>(std::min<uint32_t>(value, 4096)); }

// ---- font and label ----

XGFont FontSpec::font() const {
    // Only the first 127 bytes reach the font.
    std::string n = name.substr(0, 127);
    // Backs up when the cut falls inside a UTF-8 character. If a three-byte character fills bytes
    // 125 to 127, name[127] and name[126] are continuation bytes, so n shrinks from 127 to 125 and
    // the loop stops at the lead byte, which is left out as well. The test reads name because the
    // byte after the cut exists only there.
    while (!n.empty() && n.size() < name.size() && (static_cast<unsigned char>(name[n.size()]) & 0xC0) == 0x80)
        n.pop_back();
    return XGFont(n.c_str(), family, style);
}

void XGSReadFont(IXGS_XMLEngine* e, XGSElement element, FontSpec& out) {
    static constexpr Field<FontSpec> kFont[] = {{"size", &FontSpec::size},
                                                {"style", &FontSpec::style, XGSParseFontStyle},
                                                {"family", &FontSpec::family, XGSParseFontFamily}};
    XGSElement font = XGSFindChild(e, element, "font");
    if (!font) return;
    char name[kXGSNameBuffer];
    XGSReadValue(e, font, "name", name, sizeof name);
    // An empty name keeps the one already in the spec.
    if (name[0]) out.name = name;
    readAttributes(e, font, out, kFont);
}

uint8_t LabelSpec::alignment() const {
    // Horizontal bits sit in the low nibble, vertical ones above them and multiline in the top
    // bit: hAlign 1, vAlign 2 and multiline give 0x01 | 0x20 | 0x80 = 0xA1. Other align values set
    // no bit.
    uint8_t flags = 0;
    if (hAlign == 1) flags |= 0x01;
    else if (hAlign == 2) flags |= 0x02;
    if (vAlign == 1) flags |= 0x10;
    else if (vAlign == 2) flags |= 0x20;
    if (multiline) flags |= 0x80;
    return flags;
}

void XGSReadTextLabel(IXGS_XMLEngine* e, XGSElement element, LabelSpec& out) {
    static constexpr Field<LabelSpec> kLabel[] = {{"multiline", &LabelSpec::multiline},
                                                  {"text_color", &LabelSpec::colour},
                                                  {"disabled_opacity", &LabelSpec::disabledOpacity}};
    static constexpr Field<LabelSpec> kAlign[] = {{"horz", &LabelSpec::hAlign, XGSParseHAlign},
                                                  {"vert", &LabelSpec::vAlign, XGSParseVAlign}};
    static constexpr Field<LabelSpec> kOffset[] = {{"x", &LabelSpec::offsetX}, {"y", &LabelSpec::offsetY}};
    XGSElement text = XGSFindChild(e, element, "text");
    if (!text) return;
    // The text is replaced whenever a text element exists, so one without a label clears what the
    // spec held.
    out.text = readLabelText(e, text, 1023);
    XGSReadFont(e, text, out.font);
    readChildren(e, text, out, kLabel);
    readAttributes(e, XGSFindChild(e, text, "align"), out, kAlign);
    readAttributes(e, XGSFindChild(e, text, "offset"), out, kOffset);
    out.disabledOpacity = std::min<uint32_t>(out.disabledOpacity, 255);
}

// Covers the look only; spec.text is not passed to the label here.
void applyLabelStyle(XGTextLabel& label, const LabelSpec& spec) {
    label.setFont(spec.font.font(), false);
    label.setFontSize(pixels(spec.font.size), false);
    label.setAlignment(spec.alignment(), false);
    label.setOffset(spec.offsetX, spec.offsetY, false);
    label.setColor(spec.colour, false);
    label.setDisabledOpacity(opacityOf(spec.disabledOpacity), false);
}

// ---- icon, states, repeat ----

XGRect IconSpec::rect() const {
    // Summed in 64 bits because left plus width can pass INT32_MAX; such a sum is held at that
    // limit instead of wrapping to a negative edge. Left 10 and width 20 give right 30.
    const int64_t right = int64_t(left) + width, bottom = int64_t(top) + height;
    return normalizeRect(left, top, static_cast<int>(std::min<int64_t>(right, INT32_MAX)),
                         static_cast<int>(std::min<int64_t>(bottom, INT32_MAX)));
}

void XGSReadIcon(IXGS_XMLEngine* e, XGSElement element, IconSpec& out) {
    static constexpr Field<IconSpec> kIcon[] = {{nullptr, &IconSpec::key},          {"left", &IconSpec::left},
                                                {"top", &IconSpec::top},            {"width", &IconSpec::width},
                                                {"height", &IconSpec::height},
                                                {"scale_mode", &IconSpec::scaleMode, XGSParseScaleMode}};
    // A missing icon passes null on, which readAttributes has to accept.
    readAttributes(e, XGSFindChild(e, element, "icon"), out, kIcon);
}

void readState(IXGS_XMLEngine* e, XGSElement element, const char* name, StateSpec& out) {
    static constexpr Field<StateSpec> kState[] = {{"bg_color", &StateSpec::background},
                                                  {"fg_color", &StateSpec::foreground},
                                                  {"border_color", &StateSpec::border}};
    static constexpr Field<StateSpec> kOffset[] = {{"x", &StateSpec::offsetX}, {"y", &StateSpec::offsetY}};
    XGSElement state = XGSFindChild(e, element, name);
    if (!state) return;
    // The colours are child elements of the state, while x and y are attributes of its offset
    // child.
    readChildren(e, state, out, kState);
    readAttributes(e, XGSFindChild(e, state, "offset"), out, kOffset);
}

void XGSReadButtonRepeat(IXGS_XMLEngine* e, XGSElement element, RepeatSpec& out) {
    static constexpr Field<RepeatSpec> kRepeat[] = {
        {nullptr, &RepeatSpec::on}, {"delay", &RepeatSpec::delay}, {"delta", &RepeatSpec::delta}};
    readAttributes(e, XGSFindChild(e, element, "button_repeat"), out, kRepeat);
}

// ---- arrow buttons ----

void XGSReadArrowButtons(IXGS_XMLEngine* e, XGSElement element, ArrowSpec& out) {
    // size and align are attributes of arrow_buttons itself; the entries in kChildren are elements
    // below it. Moving a field between the two tables changes the XML that is accepted.
    static constexpr Field<ArrowSpec> kAttributes[] = {{"size", &ArrowSpec::size},
                                                       {"align", &ArrowSpec::align, XGSParseHAlign}};
    static constexpr Field<ArrowSpec> kChildren[] = {{"chevron_size", &ArrowSpec::chevronSize},
                                                     {"image_up_left", &ArrowSpec::imageUp},
                                                     {"image_down_right", &ArrowSpec::imageDown},
                                                     {"fg_color", &ArrowSpec::foreground},
                                                     {"bg_color", &ArrowSpec::background},
                                                     {"border_color", &ArrowSpec::border},
                                                     {"border_thickness", &ArrowSpec::borderThickness},
                                                     {"corner_radius", &ArrowSpec::cornerRadius}};
    XGSElement arrows = XGSFindChild(e, element, "arrow_buttons");
    if (!arrows) return;
    readAttributes(e, arrows, out, kAttributes);
    readChildren(e, arrows, out, kChildren);
    readState(e, arrows, "active_state", out.active);
    readState(e, arrows, "hilite_state", out.hilite);
    XGSReadButtonRepeat(e, arrows, out.repeat);
}

void XGSApplyArrowButtons(XGUpDownWidget* arrows, const ArrowSpec& s) {
    if (!arrows) return;
    XGImage* up = imageFor(s.imageUp);
    XGImage* down = imageFor(s.imageDown);
    // One image is enough to replace the pair, and the other is then passed as null. With neither
    // found the current images stay.
    if (up || down) arrows->setArrowImages(up, down, false);
    arrows->setChevronSize(s.chevronSize, false);
    arrows->setRepeat(s.repeat.on);
    arrows->setRepeatTiming(asInt(s.repeat.delay), asInt(s.repeat.delta));
    arrows->setButtonColors(s.background, s.foreground, false);
    arrows->setPressedColors(s.active.background, s.active.foreground, false);
    arrows->setHoverColors(s.hilite.background, s.hilite.foreground, false);
    arrows->setBorderColor(s.border, false);
    arrows->setBorderThickness(s.borderThickness, false);
    arrows->setButtonCornerRadius(pixels(s.cornerRadius), false);
}

// ---- scroll bar ----

void XGSReadScrollBar(IXGS_XMLEngine* e, XGSElement element, const char* name, ScrollSpec& out) {
    static constexpr Field<ScrollSpec> kBar[] = {{"width", &ScrollSpec::width},
                                                 {"border_color", &ScrollSpec::border},
                                                 {"border_thickness", &ScrollSpec::borderThickness},
                                                 {"bg_color", &ScrollSpec::background},
                                                 {"thumb_color", &ScrollSpec::thumb},
                                                 {"thumb_hilite_color", &ScrollSpec::thumbHilite},
                                                 {"auto_hide", &ScrollSpec::autoHide}};
    // The name is a parameter so that the caller can pick the bar; XGSReadMenu asks for "vscroll".
    XGSElement bar = XGSFindChild(e, element, name);
    if (!bar) return;
    readChildren(e, bar, out, kBar);
    XGSReadArrowButtons(e, bar, out.arrows);
}

void XGSApplyScrollBar(XGScrollWidget* bar, const ScrollSpec& s) {
    if (!bar) return;
    bar->setThickness(pixels(s.width), true);
    bar->setBorderColor(s.border, true);
    bar->setBorderThickness(s.borderThickness, true);
    bar->setBackgroundColor(s.background, true);
    bar->setArrowButtonSize(pixels(s.arrows.size), true);
    bar->setChevronSize(s.arrows.chevronSize, true);
    XGImage* start = imageFor(s.arrows.imageUp);
    XGImage* end = imageFor(s.arrows.imageDown);
    if (start || end) bar->setArrowImages(start, end, true);
    bar->setArrowColors(s.arrows.background, s.arrows.foreground, true);
    bar->setArrowActiveStateColors(s.arrows.active.background, s.arrows.active.foreground, true);
    bar->setArrowHiliteStateColors(s.arrows.hilite.background, s.arrows.hilite.foreground, true);
    bar->setThumbColors(s.thumb, s.thumbHilite);
    bar->setAutoHide(s.autoHide);
    bar->setButtonRepeat(s.arrows.repeat.on);
    bar->setRepeatTiming(asInt(s.arrows.repeat.delay), asInt(s.arrows.repeat.delta));
}

// ---- menu ----

namespace {

void readMenuItems(IXGS_XMLEngine* e, XGSElement element, std::vector<MenuItemSpec>& out, int depth) {
    // Depth starts at 0 for the top menu, so at most kItemDepthLimit levels are read. Deeper items
    // are dropped, which bounds the recursion here and, for specs read this way, in
    // buildMenuItems.
    if (depth >= kItemDepthLimit) return;
    std::vector<XGSElement> items;
    XGSFindChildren(e, element, "menu_item", items);
    static constexpr Field<MenuItemSpec> kItem[] = {{"id", &MenuItemSpec::id},
                                                    {"separator", &MenuItemSpec::separator}};
    for (XGSElement item : items) {
        MenuItemSpec spec;
        readAttributes(e, item, spec, kItem);
        spec.label = readLabelText(e, item, 255);
        readMenuItems(e, item, spec.children, depth + 1);
        // Moved only once its children are filled in, which avoids copying the subtree.
        out.push_back(std::move(spec));
    }
}

void buildMenuItems(XGPopupMenuWidget* menu, const std::vector<MenuItemSpec>& items) {
    for (const MenuItemSpec& spec : items) {
        // The count before the insert serves as the new item's index, so items go after those
        // already in the menu and setItemSeparator below addresses the same one.
        const int index = menu->itemCount();
        // A submenu is asked for only when the spec has children; the same function then fills it,
        // one level down.
        const uint32_t flags = spec.children.empty() ? 0u : XGPopupMenuWidget::kItemSubmenu;
        XGPopupMenuWidget::MENUITEM* item = menu->addItem(index, spec.label.c_str(), spec.id, nullptr, flags);
        if (!item) continue;
        if (spec.separator) menu->setItemSeparator(index, true);
        if (item->submenu) {
            buildMenuItems(item->submenu, spec.children);
            // The submenu is measured once its items, nested ones included, are in place.
            item->submenu->measureItems(10);
        }
    }
}

}  // namespace

void XGSReadMenu(IXGS_XMLEngine* e, XGSElement element, MenuSpec& m) {
    static constexpr Field<MenuSpec> kMenu[] = {{"item_height", &MenuSpec::itemHeight},
                                                {"max_menu_height", &MenuSpec::maxHeight},
                                                {"min_visible_items", &MenuSpec::minVisible},
                                                {"left_margin", &MenuSpec::leftMargin},
                                                {"right_margin", &MenuSpec::rightMargin},
                                                {"auto_hide_margins", &MenuSpec::autoHideMargins},
                                                {"checked_image", &MenuSpec::checkedImage},
                                                {"submenu_image", &MenuSpec::submenuImage},
                                                {"text_color", &MenuSpec::text},
                                                {"bg_color", &MenuSpec::background},
                                                {"border_color", &MenuSpec::border},
                                                {"border_thickness", &MenuSpec::borderThickness},
                                                {"hilite_text_color", &MenuSpec::hiliteText},
                                                {"hilite_bg_color", &MenuSpec::hiliteBackground},
                                                {"disabled_opacity", &MenuSpec::disabledOpacity}};
    static constexpr Field<MenuSpec> kAlign[] = {{"horz", &MenuSpec::align, XGSParseHAlign}};
    XGSElement menu = XGSFindChild(e, element, "menu");
    if (!menu) return;
    readChildren(e, menu, m, kMenu);
    m.disabledOpacity = std::min<uint32_t>(m.disabledOpacity, 255);
    XGSReadFont(e, menu, m.font);
    readAttributes(e, XGSFindChild(e, menu, "align"), m, kAlign);
    XGSReadScrollBar(e, menu, "vscroll", m.scroll);
    // Appends to m.items without clearing it, so a spec that is read twice would hold the items of
    // both reads.
    readMenuItems(e, menu, m.items, 0);
}

void XGSApplyMenu(XGPopupMenuWidget* menu, const MenuSpec& m) {
    if (!menu) return;
    menu->setItemHeight(pixels(m.itemHeight));  // 0 is taken as 1
    menu->setMaxMenuHeight(m.maxHeight);
    menu->setMinVisibleItems(pixels(m.minVisible));
    menu->setMargins(pixels(m.leftMargin), pixels(m.rightMargin), m.autoHideMargins);
    // A key that finds no image leaves the menu's current one in place, here and on the next line.
    if (XGImage* checked = imageFor(m.checkedImage)) menu->setCheckedImage(checked);
    if (XGImage* submenu = imageFor(m.submenuImage)) menu->setSubmenuImage(submenu);
    menu->setFont(m.font.font(), pixels(m.font.size));
    menu->setColors(m.text, m.background, m.border, false);
    menu->setBorderThickness(m.borderThickness, false);
    menu->setHiliteColors(m.hiliteText, m.hiliteBackground);
    menu->setDisabledOpacity(opacityOf(m.disabledOpacity), false);
    menu->setTextAlignment(m.align);
    XGSApplyScrollBar(menu->scrollBar(), m.scroll);
    // Adds to what the menu already holds, so applying the same spec twice repeats its items.
    buildMenuItems(menu, m.items);
}

}  // namespace xgskin
