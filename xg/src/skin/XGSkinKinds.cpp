// The one table of widget kinds the skin engine knows. A kind's stock
// widget, record, reader, settings and child rules are filled in here by the
// Part that builds the kind; a kind without a stock widget yet is still
// built when the delegate supplies one.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xg/XGImageDB.h"
#include "xg/XGImageMenuWidget.h"
#include "xg/XGKnobWidget.h"
#include "xg/XGListBoxWidget.h"
#include "xg/XGNumberTextEditWidget.h"
#include "xg/XGPanelWidget.h"
#include "xg/XGPushButtonWidget.h"
#include "xg/XGRadioWidget.h"
#include "xg/XGScrollablePanelWidget.h"
#include "xg/XGSkin.h"
#include "xg/XGSliderWidget.h"
#include "xg/XGTextMenuWidget.h"
#include "xg/XGTextWidget.h"
#include "xg/XGToggleWidget.h"
#include "xg/XGTreeWidget.h"

namespace {

using D = XGS_WidgetCreateDelegate;

const XGRect kUnitFrame{0, 0, 1, 1};

XGWidget* makePanel(const XGSAttributeRecord& r) { return new XGPanelWidget(r.id, kUnitFrame, XGColor{}, nullptr); }

XGWidget* makeScrollablePanel(const XGSAttributeRecord& r) {
    return new XGScrollablePanelWidget(r.id, kUnitFrame, XGSize{1, 1});
}

XGWidget* makeImage(const XGSAttributeRecord& r) {
    return new XGImageWidget(r.id, kUnitFrame, nullptr, 1.0f, XGImageWidget::kScaleNone);
}

XGWidget* makePushButton(const XGSAttributeRecord& r) {
    return new XGPushButtonWidget(r.id, kUnitFrame, static_cast<XGImage*>(nullptr));
}

// A panel child becomes the content (the last one wins); others are ordinary children.
bool adoptIntoScrollablePanel(XGWidget* parent, XGWidget* child, uint32_t) {
    auto* scroller = dynamic_cast<XGScrollablePanelWidget*>(parent);
    auto* panel = dynamic_cast<XGPanelWidget*>(child);
    if (!scroller || !panel) return false;
    scroller->setContent(panel);
    return true;
}


const XGFont kDefaultFont{"Helvetica", 4, 0};
constexpr int kDefaultFontSize = 12;
const XGColor kBlack{0, 0, 0, 255};

// The text of element's child "label" (bytes at most, never a cut character).
std::string readLabel(IXGS_XMLEngine* e, XGSElement element, size_t bytes) {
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

uint32_t readUIntValue(IXGS_XMLEngine* e, XGSElement element, const char* attribute, uint32_t fallback) {
    if (!element) return fallback;
    char v[kXGSNumberBuffer];
    XGSReadValue(e, element, attribute, v, sizeof v);
    return v[0] ? XGSParseUInt(v) : fallback;
}

// ---- text and text edit ----

struct TextRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new TextRecord(*this); }
    std::string label = "Text";
    uint32_t textLimit = 0;
};

XGSAttributeRecord* newTextRecord(const XGSKind& kind) {
    auto* r = new TextRecord;
    r->width = kind.defaultWidth;
    r->height = kind.defaultHeight;
    r->background = XGSMakeColor(kind.defaultBackground);
    return r;
}

void readText(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<TextRecord*>(record);
    if (XGSElement text = XGSFindChild(e, el, "text")) r->label = readLabel(e, text, 1023);
    r->textLimit = readUIntValue(e, XGSFindChild(e, el, "text_limit"), nullptr, r->textLimit);
}

void applyText(XGWidget* w, const XGSAttributeRecord& record) {
    auto* text = dynamic_cast<XGTextWidget*>(w);
    if (!text) return;
    const auto& r = static_cast<const TextRecord&>(record);
    // The limit first, so that the label is cut to it.
    text->setTextLimit(r.textLimit);
    text->setText(r.label.c_str(), false);
}

XGWidget* makeText(const XGSAttributeRecord& r) {
    return new XGTextWidget(r.id, kUnitFrame, "", kDefaultFont, kDefaultFontSize, kBlack, XGColor{}, nullptr);
}

XGWidget* makeTextEdit(const XGSAttributeRecord& r) {
    return new XGTextEditWidget(r.id, kUnitFrame, "", kDefaultFont, kDefaultFontSize, kBlack, XGColor{}, nullptr,
                                false);
}

// ---- list box and tree: their items ----

struct ItemSpec {
    int32_t id = 0;
    bool separator = false;
    std::string label;
    uint32_t image = 0, frame = 0;
    std::vector<ItemSpec> children;
};

struct ItemsRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new ItemsRecord(*this); }
    std::vector<ItemSpec> items;
};

XGSAttributeRecord* newItemsRecord(const XGSKind& kind) {
    auto* r = new ItemsRecord;
    r->width = kind.defaultWidth;
    r->height = kind.defaultHeight;
    r->background = XGSMakeColor(kind.defaultBackground);
    return r;
}

void readListItems(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    std::vector<XGSElement> items;
    XGSFindChildren(e, el, "listbox_item", items);
    for (XGSElement item : items) {
        ItemSpec spec;
        char v[kXGSNumberBuffer];
        XGSReadValue(e, item, "id", v, sizeof v);
        if (v[0]) spec.id = XGSParseInt(v);
        XGSReadValue(e, item, "separator", v, sizeof v);
        if (v[0]) spec.separator = XGSParseBool(v);
        spec.label = readLabel(e, item, 255);
        static_cast<ItemsRecord*>(record)->items.push_back(std::move(spec));
    }
}

// Layouts nest items only this deep; deeper ones are dropped, not recursed into.
constexpr int kTreeDepthLimit = 64;

void readTreeItemsInto(IXGS_XMLEngine* e, XGSElement el, std::vector<ItemSpec>& out, int depth) {
    if (depth >= kTreeDepthLimit) return;
    std::vector<XGSElement> items;
    XGSFindChildren(e, el, "tree_item", items);
    for (XGSElement item : items) {
        ItemSpec spec;
        char v[kXGSNumberBuffer];
        XGSReadValue(e, item, "id", v, sizeof v);
        if (v[0]) spec.id = XGSParseInt(v);
        spec.label = readLabel(e, item, 255);
        if (XGSElement image = XGSFindChild(e, item, "image")) {
            spec.image = readUIntValue(e, image, nullptr, 0);
            spec.frame = readUIntValue(e, image, "index", 0);
        }
        readTreeItemsInto(e, item, spec.children, depth + 1);
        out.push_back(std::move(spec));
    }
}

void readTreeItems(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    readTreeItemsInto(e, el, static_cast<ItemsRecord*>(record)->items, 0);
}

void applyListItems(XGWidget* w, const XGSAttributeRecord& record) {
    auto* list = dynamic_cast<XGListBoxWidget*>(w);
    if (!list) return;
    for (const ItemSpec& item : static_cast<const ItemsRecord&>(record).items)
        list->insertItem(-1, item.label.c_str(), item.id, 0, item.separator ? 2u : 0u, false);
}

void addTreeItems(XGTreeWidget* tree, XGTreeWidget::TREEITEM* parent, const std::vector<ItemSpec>& items) {
    for (const ItemSpec& item : items) {
        XGImage* image = item.image != 0 ? XGImageDB::instance()->imageForKey(item.image) : nullptr;
        XGTreeWidget::TREEITEM* added = tree->addItem(parent, -1, item.label.c_str(), image,
                                                      static_cast<int>(item.frame), item.id, nullptr, 0, false);
        if (added) addTreeItems(tree, added, item.children);
    }
}

void applyTreeItems(XGWidget* w, const XGSAttributeRecord& record) {
    if (auto* tree = dynamic_cast<XGTreeWidget*>(w)) addTreeItems(tree, nullptr, static_cast<const ItemsRecord&>(record).items);
}

constexpr uint32_t kListColours[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFFFF0000u};

XGWidget* makeListBox(const XGSAttributeRecord& r) {
    return new XGListBoxWidget(r.id, kUnitFrame, 16, kDefaultFont, kDefaultFontSize, XGSMakeColor(kListColours[0]),
                               XGColor{}, XGSMakeColor(0xFFFFFFFFu), XGSMakeColor(0xFFC0C0C0u),
                               XGSMakeColor(kListColours[1]), XGSMakeColor(kListColours[2]),
                               XGSMakeColor(kListColours[3]), 16);
}

XGWidget* makeTree(const XGSAttributeRecord& r) {
    return new XGTreeWidget(r.id, kUnitFrame, 16, kDefaultFont, kDefaultFontSize, XGSMakeColor(kListColours[0]),
                            XGColor{}, XGSMakeColor(0xFFFFFFFFu), XGSMakeColor(kListColours[1]),
                            XGSMakeColor(kListColours[2]), XGSMakeColor(kListColours[3]), 16);
}

XGWidget* makeToggle(const XGSAttributeRecord& r) {
    return new XGToggleWidget(r.id, kUnitFrame, static_cast<XGImage*>(nullptr));
}

XGWidget* makeRadioGroup(const XGSAttributeRecord& r) {
    return new XGRadioWidget(r.id, kUnitFrame, XGColor{}, nullptr);
}

XGWidget* makeRadioButton(const XGSAttributeRecord& r) { return new XGRadioButtonWidget(r.id, kUnitFrame, nullptr); }

// Radio buttons join the group; other children stay ordinary ones.
bool adoptIntoRadioGroup(XGWidget* parent, XGWidget* child, uint32_t) {
    auto* group = dynamic_cast<XGRadioWidget*>(parent);
    auto* button = dynamic_cast<XGRadioButtonWidget*>(child);
    if (!group || !button) return false;
    group->addButton(button, false);
    return true;
}

// ---- value widgets ----

int32_t readIntValue(IXGS_XMLEngine* e, XGSElement element, const char* attribute, int32_t fallback) {
    if (!element) return fallback;
    char v[kXGSNumberBuffer];
    XGSReadValue(e, element, attribute, v, sizeof v);
    return v[0] ? XGSParseInt(v) : fallback;
}

struct RangeSpec {
    int32_t minimum = 0, maximum = 100;
    float paramMin = 0.0f, paramMax = 1.0f;
};

void readRange(IXGS_XMLEngine* e, XGSElement el, RangeSpec& r) {
    XGSElement range = XGSFindChild(e, el, "range");
    if (!range) return;
    r.minimum = readIntValue(e, range, "min", r.minimum);
    r.maximum = readIntValue(e, range, "max", r.maximum);
    char v[kXGSNumberBuffer];
    XGSReadValue(e, range, "param_min", v, sizeof v);
    if (v[0]) r.paramMin = XGSParseFloat(v);
    XGSReadValue(e, range, "param_max", v, sizeof v);
    if (v[0]) r.paramMax = XGSParseFloat(v);
}

void applyRange(XGWidget* w, const RangeSpec& r) {
    w->setRange(r.minimum, r.maximum, true);
    w->setNormalizer(XGDefaultNormalizer, r.paramMin, r.paramMax);
    w->setDisplayConverter(XGDefaultNormalizer, r.paramMin, r.paramMax);
}

struct SliderRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new SliderRecord(*this); }
    XGPoint thumbCentre{0, 0};
    uint32_t thumbImage = 0;
    XGSize thumbSize{1, 1};
    XGColor thumbColour{0, 0, 0, 255};
    XGPoint trackStart{8, 8};
    int32_t trackLength = 84;
    uint32_t disabledOpacity = 128;
    bool vertical = false;
    RangeSpec range;
    bool snap = false;
    int32_t snapValue = 0, snapThreshold = 0;
    uint32_t smoothing = 0;
    uint32_t wheelMultiplier = 1000, wheelDivisor = 1000;
    uint32_t arrowStep = 1, pageStep = 1;
};

XGSAttributeRecord* newSliderRecord(const XGSKind& kind) {
    auto* r = new SliderRecord;
    r->width = kind.defaultWidth;
    r->height = kind.defaultHeight;
    r->background = XGSMakeColor(kind.defaultBackground);
    return r;
}

void readSlider(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<SliderRecord*>(record);
    if (XGSElement c = XGSFindChild(e, el, "thumb_center"))
        r->thumbCentre = XGPoint{readIntValue(e, c, "x", 0), readIntValue(e, c, "y", 0)};
    r->thumbImage = readUIntValue(e, XGSFindChild(e, el, "thumb_image"), nullptr, 0);
    if (XGSElement c = XGSFindChild(e, el, "thumb_size"))
        r->thumbSize = XGSize{readIntValue(e, c, "width", 1), readIntValue(e, c, "height", 1)};
    if (XGSElement c = XGSFindChild(e, el, "thumb_color")) {
        char v[kXGSNumberBuffer];
        XGSReadValue(e, c, nullptr, v, sizeof v);
        if (v[0]) r->thumbColour = XGSMakeColor(XGSParseHex(v));
    }
    if (XGSElement c = XGSFindChild(e, el, "pixel_range")) {
        r->trackStart = XGPoint{readIntValue(e, c, "x", 8), readIntValue(e, c, "y", 8)};
        r->trackLength = readIntValue(e, c, nullptr, 84);
        char v[kXGSNumberBuffer];
        XGSReadValue(e, c, "vert", v, sizeof v);
        if (v[0]) r->vertical = XGSParseBool(v);
    }
    r->disabledOpacity = readUIntValue(e, XGSFindChild(e, el, "disabled_opacity"), nullptr, 128);
    readRange(e, el, r->range);
    if (XGSElement c = XGSFindChild(e, el, "snap_default")) {
        char v[kXGSNumberBuffer];
        XGSReadValue(e, c, nullptr, v, sizeof v);
        if (v[0]) r->snap = XGSParseBool(v);
        r->snapValue = readIntValue(e, c, "value", 0);
        r->snapThreshold = readIntValue(e, c, "threshold", 0);
    }
    r->smoothing = readUIntValue(e, XGSFindChild(e, el, "smoothing"), nullptr, 0);
    r->wheelMultiplier = readUIntValue(e, XGSFindChild(e, el, "precision"), "wheel", 1000);
    XGSElement stepping = XGSFindChild(e, el, "stepping");
    r->wheelDivisor = readUIntValue(e, stepping, "wheel", 1000);
    r->arrowStep = readUIntValue(e, stepping, "arrow", 1);
    r->pageStep = readUIntValue(e, stepping, "page", 1);
}

void applySlider(XGWidget* w, const XGSAttributeRecord& record) {
    auto* slider = dynamic_cast<XGSliderWidget*>(w);
    if (!slider) return;
    const auto& r = static_cast<const SliderRecord&>(record);
    applyRange(slider, r.range);
    slider->setSnapDefault(r.snapValue, r.snapThreshold);
    slider->setSnapEnabled(r.snap);
    slider->setSmoothingFactor(static_cast<float>(r.smoothing) / 1000.0f);
    slider->setWheelMultiplier(static_cast<int>(r.wheelMultiplier));
    slider->setWheelDivisor(static_cast<int>(r.wheelDivisor));  // 0 is taken as 1
    slider->setKeySteps(static_cast<int>(r.arrowStep), static_cast<int>(r.pageStep));
    if (r.thumbImage != 0)
        slider->setThumbImage(XGImageDB::instance()->imageForKey(r.thumbImage), r.thumbCentre, false);
    slider->setThumbSize(r.thumbSize, r.thumbCentre, false);
    slider->setThumbColor(r.thumbColour, false);
    slider->setDisabledOpacity(static_cast<float>(r.disabledOpacity) / 255.0f, false);
    slider->setTrack(r.trackStart, r.trackLength, r.vertical, false);
}

XGWidget* makeSlider(const XGSAttributeRecord& r) {
    return new XGSliderWidget(r.id, kUnitFrame, nullptr, nullptr, XGPoint{0, 0}, XGPoint{8, 8}, 84, false);
}

XGWidget* makeUpDown(const XGSAttributeRecord& r) {
    const XGColor black{0, 0, 0, 255}, white{255, 255, 255, 255};
    return new XGUpDownWidget(r.id, kUnitFrame, black, white, black, black, white);
}

// ---- text menu ----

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
    std::vector<MenuItemSpec> items;
};

void readMenuItems(IXGS_XMLEngine* e, XGSElement el, std::vector<MenuItemSpec>& out, int depth) {
    if (depth >= kTreeDepthLimit) return;
    std::vector<XGSElement> items;
    XGSFindChildren(e, el, "menu_item", items);
    for (XGSElement item : items) {
        MenuItemSpec spec;
        spec.id = readIntValue(e, item, "id", 0);
        char v[kXGSNumberBuffer];
        XGSReadValue(e, item, "separator", v, sizeof v);
        if (v[0]) spec.separator = XGSParseBool(v);
        spec.label = readLabel(e, item, 255);
        readMenuItems(e, item, spec.children, depth + 1);
        out.push_back(std::move(spec));
    }
}

void readMenu(IXGS_XMLEngine* e, XGSElement el, MenuSpec& m) {
    XGSElement menu = XGSFindChild(e, el, "menu");
    if (!menu) return;
    m.itemHeight = readUIntValue(e, XGSFindChild(e, menu, "item_height"), nullptr, m.itemHeight);
    m.maxHeight = readIntValue(e, XGSFindChild(e, menu, "max_menu_height"), nullptr, m.maxHeight);
    m.minVisible = readUIntValue(e, XGSFindChild(e, menu, "min_visible_items"), nullptr, m.minVisible);
    readMenuItems(e, menu, m.items, 0);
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

void applyMenu(XGPopupMenuWidget* menu, const MenuSpec& m) {
    menu->setItemHeight(static_cast<int>(m.itemHeight));  // 0 is taken as 1
    menu->setMaxMenuHeight(m.maxHeight);
    menu->setMinVisibleItems(static_cast<int>(m.minVisible));
    buildMenuItems(menu, m.items);
}

struct TextMenuRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new TextMenuRecord(*this); }
    int32_t chevronMargin = 9, chevronSize = -1;
    uint32_t arrowsSize = 0;
    bool arrowsRight = false;
    std::string label = "Text";
    MenuSpec menu;
};

XGSAttributeRecord* newTextMenuRecord(const XGSKind& kind) {
    auto* r = new TextMenuRecord;
    r->width = kind.defaultWidth;
    r->height = kind.defaultHeight;
    r->background = XGSMakeColor(kind.defaultBackground);
    return r;
}

void readTextMenu(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<TextMenuRecord*>(record);
    r->chevronMargin = readIntValue(e, XGSFindChild(e, el, "chevron_pos"), nullptr, r->chevronMargin);
    r->chevronSize = readIntValue(e, XGSFindChild(e, el, "chevron_size"), nullptr, r->chevronSize);
    if (XGSElement text = XGSFindChild(e, el, "text")) r->label = readLabel(e, text, 1023);
    if (XGSElement arrows = XGSFindChild(e, el, "arrow_buttons")) {
        r->arrowsSize = readUIntValue(e, arrows, "size", 0);
        char v[kXGSNumberBuffer];
        XGSReadValue(e, arrows, "align", v, sizeof v);
        r->arrowsRight = v[0] && XGSParseHAlign(v) == 2;
    }
    readMenu(e, el, r->menu);
}

void applyTextMenu(XGWidget* w, const XGSAttributeRecord& record) {
    auto* menu = dynamic_cast<XGTextMenuWidget*>(w);
    if (!menu) return;
    const auto& r = static_cast<const TextMenuRecord&>(record);
    menu->setChevronMargin(r.chevronMargin, false);
    menu->setChevronSize(r.chevronSize, false);
    menu->setArrowsWidth(static_cast<int>(r.arrowsSize), false);
    applyMenu(menu->menu(), r.menu);
    menu->setText(r.label.c_str(), false);
    menu->setArrowsPosition(r.arrowsRight ? 2 : 0, false);
    menu->markValueDirty();
}

XGWidget* makeTextMenu(const XGSAttributeRecord& r) {
    return new XGTextMenuWidget(r.id, kUnitFrame, "", kDefaultFont, kDefaultFontSize, kBlack,
                                XGColor{255, 255, 255, 255}, nullptr, 0);
}

// ---- knob, number edit, image menu, status bar ----

struct Steps {
    uint32_t mouseMultiplier = 1000, wheelMultiplier = 1000;
    uint32_t mouseDivisor = 1000, wheelDivisor = 1000;
    uint32_t arrow = 1, page = 1;
};

void readSteps(IXGS_XMLEngine* e, XGSElement el, Steps& s) {
    XGSElement precision = XGSFindChild(e, el, "precision");
    s.mouseMultiplier = readUIntValue(e, precision, "mouse", s.mouseMultiplier);
    s.wheelMultiplier = readUIntValue(e, precision, "wheel", s.wheelMultiplier);
    XGSElement stepping = XGSFindChild(e, el, "stepping");
    s.mouseDivisor = readUIntValue(e, stepping, "mouse", s.mouseDivisor);
    s.wheelDivisor = readUIntValue(e, stepping, "wheel", s.wheelDivisor);
    s.arrow = readUIntValue(e, stepping, "arrow", s.arrow);
    s.page = readUIntValue(e, stepping, "page", s.page);
}

XGColor readColourValue(IXGS_XMLEngine* e, XGSElement el, const char* name, XGColor fallback) {
    XGSElement c = XGSFindChild(e, el, name);
    if (!c) return fallback;
    char v[kXGSNumberBuffer];
    XGSReadValue(e, c, nullptr, v, sizeof v);
    return v[0] ? XGSMakeColor(XGSParseHex(v)) : fallback;
}

template <class R>
XGSAttributeRecord* newRecordOf(const XGSKind& kind) {
    auto* r = new R;
    r->width = kind.defaultWidth;
    r->height = kind.defaultHeight;
    r->background = XGSMakeColor(kind.defaultBackground);
    return r;
}

struct KnobRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new KnobRecord(*this); }
    XGColor focus{};
    uint32_t disabledOpacity = 128;
    RangeSpec range;
    bool reset = false;
    int32_t resetValue = 0;
    uint32_t smoothing = 0;
    Steps steps;
};

void readKnob(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<KnobRecord*>(record);
    r->focus = readColourValue(e, el, "focus_color", r->focus);
    r->disabledOpacity = readUIntValue(e, XGSFindChild(e, el, "disabled_opacity"), nullptr, 128);
    readRange(e, el, r->range);
    if (XGSElement c = XGSFindChild(e, el, "snap_default")) {
        char v[kXGSNumberBuffer];
        XGSReadValue(e, c, nullptr, v, sizeof v);
        if (v[0]) r->reset = XGSParseBool(v);
        r->resetValue = readIntValue(e, c, "value", 0);
    }
    r->smoothing = readUIntValue(e, XGSFindChild(e, el, "smoothing"), nullptr, 0);
    readSteps(e, el, r->steps);
}

void applyKnob(XGWidget* w, const XGSAttributeRecord& record) {
    auto* knob = dynamic_cast<XGKnobWidget*>(w);
    if (!knob) return;
    const auto& r = static_cast<const KnobRecord&>(record);
    knob->setForegroundColor(r.focus, false);
    knob->setDisabledOpacity(static_cast<float>(r.disabledOpacity) / 255.0f, false);
    applyRange(knob, r.range);
    knob->setDoubleClickReset(r.reset, r.resetValue);
    knob->setSmoothing(static_cast<float>(r.smoothing) / 1000.0f);
    knob->setMultipliers(static_cast<int>(r.steps.mouseMultiplier), static_cast<int>(r.steps.wheelMultiplier));
    knob->setDivisors(static_cast<int>(r.steps.mouseDivisor), static_cast<int>(r.steps.wheelDivisor));
    knob->setKeySteps(static_cast<int>(r.steps.arrow), static_cast<int>(r.steps.page));
}

XGWidget* makeKnob(const XGSAttributeRecord& r) { return new XGKnobWidget(r.id, kUnitFrame, nullptr); }

struct NumberRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new NumberRecord(*this); }
    XGColor focus{};
    std::string label = "0";
    RangeSpec range;
    uint32_t textLimit = 0;
    Steps steps;
    uint32_t arrowsSize = 0;
    bool arrowsRight = true;
};

void readNumber(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<NumberRecord*>(record);
    r->focus = readColourValue(e, el, "focus_color", r->focus);
    if (XGSElement text = XGSFindChild(e, el, "text")) r->label = readLabel(e, text, 1023);
    readRange(e, el, r->range);
    r->textLimit = readUIntValue(e, XGSFindChild(e, el, "text_limit"), nullptr, 0);
    readSteps(e, el, r->steps);
    if (XGSElement arrows = XGSFindChild(e, el, "arrow_buttons")) {
        r->arrowsSize = readUIntValue(e, arrows, "size", 0);
        char v[kXGSNumberBuffer];
        XGSReadValue(e, arrows, "align", v, sizeof v);
        if (v[0]) r->arrowsRight = XGSParseHAlign(v) == 2;
    }
}

void applyNumber(XGWidget* w, const XGSAttributeRecord& record) {
    auto* field = dynamic_cast<XGNumberTextEditWidget*>(w);
    if (!field) return;
    const auto& r = static_cast<const NumberRecord&>(record);
    field->setForegroundColor(r.focus, false);
    field->setTextLimit(r.textLimit);
    field->setArrowsWidth(static_cast<int>(r.arrowsSize), false);
    applyRange(field, r.range);
    field->setMultipliers(static_cast<int>(r.steps.mouseMultiplier), static_cast<int>(r.steps.wheelMultiplier));
    field->setDivisors(static_cast<int>(r.steps.mouseDivisor), static_cast<int>(r.steps.wheelDivisor));
    field->setKeySteps(static_cast<int>(r.steps.arrow), static_cast<int>(r.steps.page));
    field->setText(r.label.c_str(), false);
    field->setArrowsPosition(r.arrowsRight ? 2 : 0, false);
}

XGWidget* makeNumber(const XGSAttributeRecord& r) {
    return new XGNumberTextEditWidget(r.id, kUnitFrame, "0", kDefaultFont, kDefaultFontSize, kBlack,
                                      XGColor{255, 255, 255, 255}, nullptr, 0);
}

struct ImageMenuRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new ImageMenuRecord(*this); }
    MenuSpec menu;
};

void readImageMenu(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    readMenu(e, el, static_cast<ImageMenuRecord*>(record)->menu);
}

void applyImageMenu(XGWidget* w, const XGSAttributeRecord& record) {
    auto* widget = dynamic_cast<XGImageMenuWidget*>(w);
    if (!widget) return;
    applyMenu(&widget->menu(), static_cast<const ImageMenuRecord&>(record).menu);
    widget->markValueDirty();
}

XGWidget* makeImageMenu(const XGSAttributeRecord& r) { return new XGImageMenuWidget(r.id, kUnitFrame, nullptr); }

struct StatusRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new StatusRecord(*this); }
    int32_t fillX = 0, fillY = 0;
    uint32_t fillWidth = 1, fillHeight = 1;
    uint32_t fillImage = 0;
    XGColor fillColour{};
    RangeSpec range;
};

void readStatus(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<StatusRecord*>(record);
    if (XGSElement area = XGSFindChild(e, el, "fill_area")) {
        // Here "top" is the horizontal origin and "left" the vertical one.
        r->fillX = readIntValue(e, area, "top", 0);
        r->fillY = readIntValue(e, area, "left", 0);
        r->fillWidth = readUIntValue(e, area, "width", 1);
        r->fillHeight = readUIntValue(e, area, "height", 1);
    }
    r->fillImage = readUIntValue(e, XGSFindChild(e, el, "fill_image"), nullptr, 0);
    r->fillColour = readColourValue(e, el, "fill_color", r->fillColour);
    readRange(e, el, r->range);
}

void applyStatus(XGWidget* w, const XGSAttributeRecord& record) {
    auto* bar = dynamic_cast<XGStatusBarWidget*>(w);
    if (!bar) return;
    const auto& r = static_cast<const StatusRecord&>(record);
    applyRange(bar, r.range);
    const int64_t right = int64_t(r.fillX) + r.fillWidth, bottom = int64_t(r.fillY) + r.fillHeight;
    bar->setFillArea(normalizeRect(r.fillX, r.fillY, static_cast<int>(std::min<int64_t>(right, INT32_MAX)),
                                   static_cast<int>(std::min<int64_t>(bottom, INT32_MAX))),
                     false);
    if (r.fillImage != 0) bar->setFillImage(XGImageDB::instance()->imageForKey(r.fillImage), false);
    bar->setFillColor(r.fillColour, false);
}

XGWidget* makeStatus(const XGSAttributeRecord& r) {
    return new XGStatusBarWidget(r.id, kUnitFrame, XGColor{}, nullptr, XGRect{}, nullptr);
}

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// element, code, delegate operation, width, height, background,
// record, reader, stock widget, settings, child rule, only under
const XGSKind kKinds[] = {
    {"xg", XGFourCC("root"), nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"panel_widget", XGFourCC("panl"), &D::createPanel, 100, 100, 0, nullptr, nullptr, makePanel, nullptr, nullptr, 0},
    {"scrollable_panel_widget", XGFourCC("scpn"), &D::createScrollablePanel, 100, 100, 0, nullptr, nullptr,
     makeScrollablePanel, nullptr, adoptIntoScrollablePanel, 0},
    {"image_widget", XGFourCC("imag"), &D::createImage, 1, 1, 0, nullptr, nullptr, makeImage, nullptr, nullptr, 0},
    {"knob_widget", XGFourCC("knob"), &D::createKnob, 1, 1, 0, newRecordOf<KnobRecord>, readKnob, makeKnob, applyKnob,
     nullptr, 0},
    {"pushbutton_widget", XGFourCC("pbtn"), &D::createPushButton, 1, 1, 0, nullptr, nullptr, makePushButton, nullptr,
     nullptr, 0},
    {"toggle_widget", XGFourCC("togl"), &D::createToggle, 1, 1, 0, nullptr, nullptr, makeToggle, nullptr, nullptr,
     0},
    {"radio_widget", XGFourCC("rdio"), &D::createRadioGroup, 1, 1, 0, nullptr, nullptr, makeRadioGroup, nullptr,
     adoptIntoRadioGroup, 0},
    {"radio_button_widget", XGFourCC("rdbt"), &D::createRadioButton, 1, 1, 0, nullptr, nullptr, makeRadioButton,
     nullptr, nullptr, XGFourCC("rdio")},
    {"text_widget", XGFourCC("text"), &D::createText, 50, 16, 0, newTextRecord, readText, makeText, applyText, nullptr,
     0},
    {"text_edit_widget", XGFourCC("tedt"), &D::createTextEdit, 50, 16, 0, newTextRecord, readText, makeTextEdit,
     applyText, nullptr, 0},
    {"number_text_edit_widget", XGFourCC("nted"), &D::createNumberTextEdit, 50, 16, 0, newRecordOf<NumberRecord>,
     readNumber, makeNumber, applyNumber, nullptr, 0},
    {"text_menu_widget", XGFourCC("tmnu"), &D::createTextMenu, 80, 16, 0, newTextMenuRecord, readTextMenu,
     makeTextMenu, applyTextMenu, nullptr, 0},
    {"image_menu_widget", XGFourCC("imnu"), &D::createImageMenu, 80, 16, 0, newRecordOf<ImageMenuRecord>,
     readImageMenu, makeImageMenu, applyImageMenu, nullptr, 0},
    {"statusbar_widget", XGFourCC("stat"), &D::createStatusBar, 50, 16, 0, newRecordOf<StatusRecord>, readStatus,
     makeStatus, applyStatus, nullptr, 0},
    {"slider_widget", XGFourCC("sldr"), &D::createSlider, 100, 16, 0, newSliderRecord, readSlider, makeSlider,
     applySlider, nullptr, 0},
    {"listbox_widget", XGFourCC("list"), &D::createListBox, 100, 200, kWhite, newItemsRecord, readListItems,
     makeListBox, applyListItems, nullptr, 0},
    {"tree_widget", XGFourCC("tree"), &D::createTree, 100, 200, kWhite, newItemsRecord, readTreeItems, makeTree,
     applyTreeItems, nullptr, 0},
    {"updown_widget", XGFourCC("updn"), &D::createUpDown, 100, 200, 0, nullptr, nullptr, makeUpDown, nullptr, nullptr,
     0},
    {"custom_widget", XGFourCC("cust"), &D::createCustom, 1, 1, kWhite, nullptr, nullptr, nullptr, nullptr, nullptr,
     0},
};

constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

}  // namespace

const XGSKind* XGSKinds(int* count) {
    if (count) *count = kKindCount;
    return kKinds;
}

const XGSKind* XGSKindForCode(uint32_t code) {
    if (code == 0) return nullptr;
    for (const XGSKind& k : kKinds)
        if (k.code == code) return &k;
    return nullptr;
}

const XGSKind* XGSKindForElement(const char* name) {
    if (!name) return nullptr;
    for (const XGSKind& k : kKinds)
        if (std::strcmp(k.element, name) == 0) return &k;
    return nullptr;
}
