#include "XGSkinGroups.h"

#include <algorithm>
#include <cstring>

#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextLabel.h"

namespace xgskin {

int32_t readInt(IXGS_XMLEngine* e, XGSElement element, const char* attribute, int32_t fallback) {
    if (!element) return fallback;
    Value v{e, element, attribute};
    return v ? XGSParseInt(v.text) : fallback;
}

uint32_t readUInt(IXGS_XMLEngine* e, XGSElement element, const char* attribute, uint32_t fallback) {
    if (!element) return fallback;
    Value v{e, element, attribute};
    return v ? XGSParseUInt(v.text) : fallback;
}

bool readBool(IXGS_XMLEngine* e, XGSElement element, const char* attribute, bool fallback) {
    if (!element) return fallback;
    Value v{e, element, attribute};
    return v ? XGSParseBool(v.text) : fallback;
}

XGColor readColour(IXGS_XMLEngine* e, XGSElement element, const char* name, XGColor fallback) {
    XGSElement c = XGSFindChild(e, element, name);
    if (!c) return fallback;
    Value v{e, c, nullptr};
    return v ? XGSMakeColor(XGSParseHex(v.text)) : fallback;
}

uint32_t readChildUInt(IXGS_XMLEngine* e, XGSElement element, const char* name, uint32_t fallback) {
    return readUInt(e, XGSFindChild(e, element, name), nullptr, fallback);
}

int32_t readChildInt(IXGS_XMLEngine* e, XGSElement element, const char* name, int32_t fallback) {
    return readInt(e, XGSFindChild(e, element, name), nullptr, fallback);
}

bool readChildBool(IXGS_XMLEngine* e, XGSElement element, const char* name, bool fallback) {
    return readBool(e, XGSFindChild(e, element, name), nullptr, fallback);
}

std::string readLabelText(IXGS_XMLEngine* e, XGSElement element, size_t bytes) {
    XGSElement label = XGSFindChild(e, element, "label");
    if (!label) return {};
    const int n = e->getTextLength(label);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n), '\0');
    e->getText(label, text.data(), n);
    text.resize(std::min(std::strlen(text.c_str()), bytes));
    while (!text.empty() && text.size() < static_cast<size_t>(n) &&
           (static_cast<unsigned char>(text[text.size()]) & 0xC0) == 0x80)
        text.pop_back();
    return text;
}

XGImage* imageFor(uint32_t key) { return XGImageDB::instance()->imageForKey(key); }

float opacityOf(uint32_t value) { return static_cast<float>(value) / 255.0f; }

int asInt(uint32_t value) { return static_cast<int>(std::min<uint32_t>(value, INT32_MAX)); }

int pixels(uint32_t value) { return static_cast<int>(std::min<uint32_t>(value, 4096)); }

// ---- font and label ----

XGFont FontSpec::font() const {
    // Only the first 127 bytes reach the font.
    std::string n = name.substr(0, 127);
    while (!n.empty() && n.size() < name.size() && (static_cast<unsigned char>(name[n.size()]) & 0xC0) == 0x80)
        n.pop_back();
    return XGFont(n.c_str(), family, style);
}

void XGSReadFont(IXGS_XMLEngine* e, XGSElement element, FontSpec& out) {
    XGSElement font = XGSFindChild(e, element, "font");
    if (!font) return;
    char name[kXGSNameBuffer];
    XGSReadValue(e, font, "name", name, sizeof name);
    if (name[0]) out.name = name;
    out.size = readUInt(e, font, "size", out.size);
    Value style{e, font, "style"};
    if (style) out.style = XGSParseFontStyle(style.text);
    Value family{e, font, "family"};
    if (family) out.family = XGSParseFontFamily(family.text);
}

uint8_t LabelSpec::alignment() const {
    uint8_t flags = 0;
    if (hAlign == 1) flags |= 0x01;
    else if (hAlign == 2) flags |= 0x02;
    if (vAlign == 1) flags |= 0x10;
    else if (vAlign == 2) flags |= 0x20;
    if (multiline) flags |= 0x80;
    return flags;
}

void XGSReadTextLabel(IXGS_XMLEngine* e, XGSElement element, LabelSpec& out) {
    XGSElement text = XGSFindChild(e, element, "text");
    if (!text) return;
    out.text = readLabelText(e, text, 1023);
    XGSReadFont(e, text, out.font);
    if (XGSElement align = XGSFindChild(e, text, "align")) {
        Value h{e, align, "horz"};
        if (h) out.hAlign = XGSParseHAlign(h.text);
        Value v{e, align, "vert"};
        if (v) out.vAlign = XGSParseVAlign(v.text);
    }
    out.multiline = readChildBool(e, text, "multiline", out.multiline);
    if (XGSElement offset = XGSFindChild(e, text, "offset")) {
        out.offsetX = readInt(e, offset, "x", out.offsetX);
        out.offsetY = readInt(e, offset, "y", out.offsetY);
    }
    out.colour = readColour(e, text, "text_color", out.colour);
    out.disabledOpacity = std::min<uint32_t>(readChildUInt(e, text, "disabled_opacity", out.disabledOpacity), 255);
}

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
    const int64_t right = int64_t(left) + width, bottom = int64_t(top) + height;
    return normalizeRect(left, top, static_cast<int>(std::min<int64_t>(right, INT32_MAX)),
                         static_cast<int>(std::min<int64_t>(bottom, INT32_MAX)));
}

void XGSReadIcon(IXGS_XMLEngine* e, XGSElement element, IconSpec& out) {
    XGSElement icon = XGSFindChild(e, element, "icon");
    if (!icon) return;
    out.key = readUInt(e, icon, nullptr, out.key);
    out.left = readInt(e, icon, "left", out.left);
    out.top = readInt(e, icon, "top", out.top);
    out.width = readUInt(e, icon, "width", out.width);
    out.height = readUInt(e, icon, "height", out.height);
    Value mode{e, icon, "scale_mode"};
    if (mode) out.scaleMode = XGSParseScaleMode(mode.text);
}

void readState(IXGS_XMLEngine* e, XGSElement element, const char* name, StateSpec& out) {
    XGSElement state = XGSFindChild(e, element, name);
    if (!state) return;
    out.background = readColour(e, state, "bg_color", out.background);
    out.foreground = readColour(e, state, "fg_color", out.foreground);
    out.border = readColour(e, state, "border_color", out.border);
    if (XGSElement offset = XGSFindChild(e, state, "offset")) {
        out.offsetX = readInt(e, offset, "x", out.offsetX);
        out.offsetY = readInt(e, offset, "y", out.offsetY);
    }
}

void XGSReadButtonRepeat(IXGS_XMLEngine* e, XGSElement element, RepeatSpec& out) {
    XGSElement repeat = XGSFindChild(e, element, "button_repeat");
    if (!repeat) return;
    out.on = readBool(e, repeat, nullptr, out.on);
    out.delay = readUInt(e, repeat, "delay", out.delay);
    out.delta = readUInt(e, repeat, "delta", out.delta);
}

// ---- arrow buttons ----

void XGSReadArrowButtons(IXGS_XMLEngine* e, XGSElement element, ArrowSpec& out) {
    XGSElement arrows = XGSFindChild(e, element, "arrow_buttons");
    if (!arrows) return;
    out.size = readUInt(e, arrows, "size", out.size);
    Value align{e, arrows, "align"};
    if (align) out.align = XGSParseHAlign(align.text);
    out.chevronSize = readChildInt(e, arrows, "chevron_size", out.chevronSize);
    out.imageUp = readChildUInt(e, arrows, "image_up_left", out.imageUp);
    out.imageDown = readChildUInt(e, arrows, "image_down_right", out.imageDown);
    out.foreground = readColour(e, arrows, "fg_color", out.foreground);
    out.background = readColour(e, arrows, "bg_color", out.background);
    out.border = readColour(e, arrows, "border_color", out.border);
    out.borderThickness = readChildUInt(e, arrows, "border_thickness", out.borderThickness);
    out.cornerRadius = readChildUInt(e, arrows, "corner_radius", out.cornerRadius);
    readState(e, arrows, "active_state", out.active);
    readState(e, arrows, "hilite_state", out.hilite);
    XGSReadButtonRepeat(e, arrows, out.repeat);
}

void XGSApplyArrowButtons(XGUpDownWidget* arrows, const ArrowSpec& s) {
    if (!arrows) return;
    XGImage* up = imageFor(s.imageUp);
    XGImage* down = imageFor(s.imageDown);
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
    XGSElement bar = XGSFindChild(e, element, name);
    if (!bar) return;
    out.width = readChildUInt(e, bar, "width", out.width);
    out.border = readColour(e, bar, "border_color", out.border);
    out.borderThickness = readChildUInt(e, bar, "border_thickness", out.borderThickness);
    out.background = readColour(e, bar, "bg_color", out.background);
    XGSReadArrowButtons(e, bar, out.arrows);
    out.thumb = readColour(e, bar, "thumb_color", out.thumb);
    out.thumbHilite = readColour(e, bar, "thumb_hilite_color", out.thumbHilite);
    out.autoHide = readChildBool(e, bar, "auto_hide", out.autoHide);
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
    if (depth >= kItemDepthLimit) return;
    std::vector<XGSElement> items;
    XGSFindChildren(e, element, "menu_item", items);
    for (XGSElement item : items) {
        MenuItemSpec spec;
        spec.id = readInt(e, item, "id", 0);
        spec.separator = readBool(e, item, "separator", false);
        spec.label = readLabelText(e, item, 255);
        readMenuItems(e, item, spec.children, depth + 1);
        out.push_back(std::move(spec));
    }
}

void buildMenuItems(XGPopupMenuWidget* menu, const std::vector<MenuItemSpec>& items) {
    for (const MenuItemSpec& spec : items) {
        const int index = menu->itemCount();
        const uint32_t flags = spec.children.empty() ? 0u : XGPopupMenuWidget::kItemSubmenu;
        XGPopupMenuWidget::MENUITEM* item = menu->addItem(index, spec.label.c_str(), spec.id, nullptr, flags);
        if (!item) continue;
        if (spec.separator) menu->setItemSeparator(index, true);
        if (item->submenu) {
            buildMenuItems(item->submenu, spec.children);
            item->submenu->measureItems(10);
        }
    }
}

}  // namespace

void XGSReadMenu(IXGS_XMLEngine* e, XGSElement element, MenuSpec& m) {
    XGSElement menu = XGSFindChild(e, element, "menu");
    if (!menu) return;
    m.itemHeight = readChildUInt(e, menu, "item_height", m.itemHeight);
    m.maxHeight = readChildInt(e, menu, "max_menu_height", m.maxHeight);
    m.minVisible = readChildUInt(e, menu, "min_visible_items", m.minVisible);
    m.leftMargin = readChildUInt(e, menu, "left_margin", m.leftMargin);
    m.rightMargin = readChildUInt(e, menu, "right_margin", m.rightMargin);
    m.autoHideMargins = readChildBool(e, menu, "auto_hide_margins", m.autoHideMargins);
    m.checkedImage = readChildUInt(e, menu, "checked_image", m.checkedImage);
    m.submenuImage = readChildUInt(e, menu, "submenu_image", m.submenuImage);
    XGSReadFont(e, menu, m.font);
    m.text = readColour(e, menu, "text_color", m.text);
    m.background = readColour(e, menu, "bg_color", m.background);
    m.border = readColour(e, menu, "border_color", m.border);
    m.borderThickness = readChildUInt(e, menu, "border_thickness", m.borderThickness);
    m.hiliteText = readColour(e, menu, "hilite_text_color", m.hiliteText);
    m.hiliteBackground = readColour(e, menu, "hilite_bg_color", m.hiliteBackground);
    m.disabledOpacity = std::min<uint32_t>(readChildUInt(e, menu, "disabled_opacity", m.disabledOpacity), 255);
    if (XGSElement align = XGSFindChild(e, menu, "align")) {
        Value h{e, align, "horz"};
        if (h) m.align = XGSParseHAlign(h.text);
    }
    XGSReadScrollBar(e, menu, "vscroll", m.scroll);
    readMenuItems(e, menu, m.items, 0);
}

void XGSApplyMenu(XGPopupMenuWidget* menu, const MenuSpec& m) {
    if (!menu) return;
    menu->setItemHeight(pixels(m.itemHeight));  // 0 is taken as 1
    menu->setMaxMenuHeight(m.maxHeight);
    menu->setMinVisibleItems(pixels(m.minVisible));
    menu->setMargins(pixels(m.leftMargin), pixels(m.rightMargin), m.autoHideMargins);
    if (XGImage* checked = imageFor(m.checkedImage)) menu->setCheckedImage(checked);
    if (XGImage* submenu = imageFor(m.submenuImage)) menu->setSubmenuImage(submenu);
    menu->setFont(m.font.font(), pixels(m.font.size));
    menu->setColors(m.text, m.background, m.border, false);
    menu->setBorderThickness(m.borderThickness, false);
    menu->setHiliteColors(m.hiliteText, m.hiliteBackground);
    menu->setDisabledOpacity(opacityOf(m.disabledOpacity), false);
    menu->setTextAlignment(m.align);
    XGSApplyScrollBar(menu->scrollBar(), m.scroll);
    buildMenuItems(menu, m.items);
}

}  // namespace xgskin
