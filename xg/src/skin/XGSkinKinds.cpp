// The one table of widget kinds the skin engine knows. A kind's stock
// widget, record, reader, settings and child rules are filled in here by the
// Part that builds the kind; a kind without a stock widget yet is still
// built when the delegate supplies one.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGKnobWidget.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/skin/XGSkin.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGToggleWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/widgets/XGGridView.h"
#include "xg/widgets/XGTableWidget.h"
#include "XGSkinGroups.h"

namespace {

using D = XGS_WidgetCreateDelegate;
using namespace xgskin;

// Frame the makers below construct with; none of them takes a size or position from the record.
const XGRect kUnitFrame{0, 0, 1, 1};
// Same name, size 12 and numbers 4 and 0 as the defaults in FontSpec, so a stock text widget
// starts out with the font that an element without a "font" child gets. Change both together.
const XGFont kDefaultFont{"Helvetica", 4, 0};
constexpr int kDefaultFontSize = 12;
const XGColor kBlack{0, 0, 0, 255};
const XGColor kWhite{255, 255, 255, 255};
// The hex form puts alpha first: 0x40 is the 64 in the last member and each 0x80 is a 128.
const XGColor kDisabledTint{128, 128, 128, 64};  // 40808080

// Builds a record of type R holding the kind's default size and background, for example 50 by 16
// for text_widget. The reader and the applier of the same table row static_cast the record back to
// R without a check, so all three entries of a row must agree on the type. The record is allocated
// with new and handed out as a base pointer.
template <class R>
XGSAttributeRecord* newRecordOf(const XGSKind& kind) {
    auto* r = new R;
    r->width = kind.defaultWidth;
    r->height = kind.defaultHeight;
    r->background = XGSMakeColor(kind.defaultBackground);
    return r;
}

// The minimum is taken while the value is still unsigned, so 4294967295 becomes 1048576 instead of
// turning into a negative int. Zero passes through.
int clampSize(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 1u << 20)); }

// ---- shared value groups ----

struct RangeSpec {
    // Integer bounds first, then the float bounds they are mapped onto: by default 0 to 100 onto
    // 0.0 to 1.0.
    int32_t minimum = 0, maximum = 100;
    float paramMin = 0.0f, paramMax = 1.0f;
};

// Works on the attributes of the "range" child. Without that child readAttributes returns at once
// and r keeps what the record set up, which differs by kind: 0 to 100 in most records, 0 to 1 for
// buttons. Each bound is optional too, so a range with only max 10 gives 0 to 10 on a slider.
// Nothing here checks that the minimum is below the maximum.
void XGSReadRange(IXGS_XMLEngine* e, XGSElement el, RangeSpec& r) {
    // The type of the member picks the parser: the int32_t bounds go through XGSParseInt and the
    // float ones through XGSParseFloat. Changing a member's type therefore changes how its text is
    // read.
    static constexpr Field<RangeSpec> kRange[] = {{"min", &RangeSpec::minimum},
                                                  {"max", &RangeSpec::maximum},
                                                  {"param_min", &RangeSpec::paramMin},
                                                  {"param_max", &RangeSpec::paramMax}};
    readAttributes(e, XGSFindChild(e, el, "range"), r, kRange);
}

// The normalizer and the display converter get the same function and the same float bounds, so
// both map a value alike. Change the two calls together.
void applyRange(XGWidget* w, const RangeSpec& r) {
    w->setRange(r.minimum, r.maximum, true);
    w->setNormalizer(XGDefaultNormalizer, r.paramMin, r.paramMax);
    w->setDisplayConverter(XGDefaultNormalizer, r.paramMin, r.paramMax);
}

// Multiplier and divisor both start at 1000, a ratio of 1, so a layout can scale up or down in
// thousandths by giving just one of them.
struct Steps {
    uint32_t mouseMultiplier = 1000, wheelMultiplier = 1000;
    uint32_t mouseDivisor = 1000, wheelDivisor = 1000;
    uint32_t arrow = 1, page = 1;
};

// The names "mouse" and "wheel" occur in both tables with different targets: under "precision"
// they are multipliers, under "stepping" divisors. A precision of mouse 2000 with no stepping
// element gives 2000 over 1000, a ratio of 2. No zero check is made on the divisors here.
void XGSReadStepping(IXGS_XMLEngine* e, XGSElement el, Steps& s) {
    static constexpr Field<Steps> kPrecision[] = {{"mouse", &Steps::mouseMultiplier},
                                                  {"wheel", &Steps::wheelMultiplier}};
    static constexpr Field<Steps> kStepping[] = {{"mouse", &Steps::mouseDivisor},
                                                 {"wheel", &Steps::wheelDivisor},
                                                 {"arrow", &Steps::arrow},
                                                 {"page", &Steps::page}};
    readAttributes(e, XGSFindChild(e, el, "precision"), s, kPrecision);
    readAttributes(e, XGSFindChild(e, el, "stepping"), s, kStepping);
}

// ---- panels and images ----

struct PanelRecord : XGSAttributeRecord {
    // Goes through the copy constructor of the derived type so that the members added here come
    // along. A record type that adds members needs its own override, since an inherited one would
    // build the parent type and drop them. The result is a new heap object.
    XGSAttributeRecord* copy() const override { return new PanelRecord(*this); }
    XGColor disabled = kDisabledTint;
};

// Hands the current value in as the fallback, so a layout without "disabled_color" keeps the tint
// the record was built with. The radio_widget row uses this reader and PanelRecord as well.
void readPanel(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<PanelRecord*>(record);
    r->disabled = readColour(e, el, "disabled_color", r->disabled);
}

// The widget is cast with dynamic_cast because a delegate may have supplied one of another class;
// such a widget is passed over without an error. The record needs no such test, as the table row
// pairs it with this function. The other appliers follow the same pattern.
void applyPanel(XGWidget* w, const XGSAttributeRecord& record) {
    if (auto* panel = dynamic_cast<XGPanelWidget*>(w))
        panel->setDisabledColor(static_cast<const PanelRecord&>(record).disabled, false);
}

// Like the other makers, this takes only the id from the record. The remaining settings reach the
// widget through the applier of the row, which also serves widgets that no maker here built.
XGWidget* makePanel(const XGSAttributeRecord& r) { return new XGPanelWidget(r.id, kUnitFrame, XGColor{}, nullptr); }

struct ScrollerRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new ScrollerRecord(*this); }
    XGColor disabled = kDisabledTint;
    uint32_t redrawInterval = 0;
    // Signed, unlike most step settings in this code: the page default of -1 is handed to the
    // panel unchanged, as is a negative number from the layout.
    int32_t vLine = 1, vPage = -1, hLine = 1, hPage = -1;
    ScrollSpec vscroll, hscroll;
};

// Settings come from three kinds of place: the colour and the interval are texts of their own
// child elements, the steps are attributes of "vscroll_step" and "hscroll_step", and the look of
// the bars comes from "vscroll" and "hscroll". The step elements and the bar elements are
// separate, so either can be left out alone.
void readScroller(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = ScrollerRecord;
    static constexpr Field<R> kScroller[] = {{"disabled_color", &R::disabled}, {"redraw_interval", &R::redrawInterval}};
    static constexpr Field<R> kVertical[] = {{"line", &R::vLine}, {"page", &R::vPage}};
    static constexpr Field<R> kHorizontal[] = {{"line", &R::hLine}, {"page", &R::hPage}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kScroller);
    readAttributes(e, XGSFindChild(e, el, "vscroll_step"), *r, kVertical);
    readAttributes(e, XGSFindChild(e, el, "hscroll_step"), *r, kHorizontal);
    XGSReadScrollBar(e, el, "vscroll", r->vscroll);
    XGSReadScrollBar(e, el, "hscroll", r->hscroll);
}

void applyScroller(XGWidget* w, const XGSAttributeRecord& record) {
    auto* panel = dynamic_cast<XGScrollablePanelWidget*>(w);
    if (!panel) return;
    const auto& r = static_cast<const ScrollerRecord&>(record);
    panel->setDisabledColor(r.disabled, false);
    // asInt caps the unsigned interval at INT32_MAX, so a huge number in the layout cannot arrive
    // as a negative one.
    panel->setRedrawInterval(asInt(r.redrawInterval));
    panel->setHorizontalStep(r.hLine, r.hPage);
    panel->setVerticalStep(r.vLine, r.vPage);
    // The panel has its own two bars; the settings are written onto those rather than onto bars
    // made here.
    XGSApplyScrollBar(panel->verticalScrollBar(), r.vscroll);
    XGSApplyScrollBar(panel->horizontalScrollBar(), r.hscroll);
}

XGWidget* makeScrollablePanel(const XGSAttributeRecord& r) {
    // Starts with a content size of 1 by 1; the content itself arrives later, when
    // adoptIntoScrollablePanel is handed a panel child.
    return new XGScrollablePanelWidget(r.id, kUnitFrame, XGSize{1, 1});
}

// A panel child becomes the content (the last one wins); others are ordinary children.
bool adoptIntoScrollablePanel(XGWidget* parent, XGWidget* child, uint32_t) {
    auto* scroller = dynamic_cast<XGScrollablePanelWidget*>(parent);
    // The test is on the class of the child, not on the element code in the unnamed third
    // parameter. A child of a class derived from XGPanelWidget therefore becomes the content too,
    // whatever element it was built from.
    auto* panel = dynamic_cast<XGPanelWidget*>(child);
    // False means the child was not taken and is still the caller's to place.
    if (!scroller || !panel) return false;
    scroller->setContent(panel);
    return true;
}

struct ImageRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new ImageRecord(*this); }
    uint32_t opacity = 255;
    // Differs from the kScaleNone that makeImage constructs with. applyImage sets this value over
    // it, so an image element without "scale_mode" ends up stretched.
    int scaleMode = XGImageWidget::kScaleStretch;
};

void readImage(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = ImageRecord;
    // Opacity is parsed by its member type, but the scale mode names its own parser: as a plain
    // int member it would be read with XGSParseInt instead.
    static constexpr Field<R> kImage[] = {{"opacity", &R::opacity}, {"scale_mode", &R::scaleMode, XGSParseScaleMode}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kImage);
    // Keeps the record within 0 to 255 before opacityOf sees it: 300 becomes 255. The minimum
    // alone is enough because the value is unsigned.
    r->opacity = std::min<uint32_t>(r->opacity, 255);
}

void applyImage(XGWidget* w, const XGSAttributeRecord& record) {
    auto* image = dynamic_cast<XGImageWidget*>(w);
    if (!image) return;
    const auto& r = static_cast<const ImageRecord&>(record);
    image->setOpacity(opacityOf(r.opacity), false);
    image->setScaleMode(r.scaleMode, false);
}

XGWidget* makeImage(const XGSAttributeRecord& r) {
    // Built without an image, and applyImage sets none: ImageRecord adds just the opacity and the
    // scale mode to the base record.
    return new XGImageWidget(r.id, kUnitFrame, nullptr, 1.0f, XGImageWidget::kScaleNone);
}

// ---- buttons ----

struct ButtonRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new ButtonRecord(*this); }
    uint32_t disabledOpacity = 128;
    XGColor focus{};
    IconSpec icon;
    // Two values, 0 and 1, instead of the usual 0 to 100. Of the button appliers, applyToggle
    // alone passes this range on.
    RangeSpec range{0, 1, 0.0f, 1.0f};
    LabelSpec label;
    StateSpec active, hilite;
    // Off unless the layout turns it on, whereas the repeat in ArrowSpec starts switched on with
    // the same 500 and 100.
    RepeatSpec repeat;
    // LabelSpec starts with both alignments at 0; buttons need 1. Setting them here, before any
    // reading, lets an alignment given in the layout still win.
    ButtonRecord() {
        label.hAlign = 1;
        label.vAlign = 1;
    }
};

// One reader for push buttons, toggles and radio buttons. It reads the whole record whatever the
// kind, and each applier picks what its widget can use: the range matters just for toggles, the
// repeat just for push buttons. A layout that gives a setting the kind does not use is accepted
// and the value stays in the record.
void readButton(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = ButtonRecord;
    static constexpr Field<R> kButton[] = {{"disabled_opacity", &R::disabledOpacity}, {"focus_color", &R::focus}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kButton);
    r->disabledOpacity = std::min<uint32_t>(r->disabledOpacity, 255);
    XGSReadIcon(e, el, r->icon);
    XGSReadRange(e, el, r->range);
    XGSReadTextLabel(e, el, r->label);
    readState(e, el, "active_state", r->active);
    readState(e, el, "hilite_state", r->hilite);
    XGSReadButtonRepeat(e, el, r->repeat);
}

// A template because push buttons and toggles are handled through their own classes; B has to
// offer every setter named here. withRange is a run-time flag, so applyRange must compile for both
// even though push buttons pass false.
template <class B>
void applyButtonCommon(B* b, const ButtonRecord& r, bool withRange) {
    b->setDisabledOpacity(opacityOf(r.disabledOpacity), false);
    b->setForegroundColor(r.focus, false);
    // Called without a null check, unlike the chevron images further down. The default key 0 is
    // looked up as well, and whatever imageFor returns is passed on.
    b->setIcon(imageFor(r.icon.key), false);
    b->setIconRect(r.icon.rect(), r.icon.scaleMode, false);
    // Decided by the caller: true from applyToggle, false for push buttons and radio buttons,
    // whose range in the record then has no effect.
    if (withRange) applyRange(b, r.range);
    // An empty label leaves the stock button's own label alone.
    if (!r.label.text.empty()) {
        // The style is set in this branch too, so a font, colour or alignment given together with
        // an empty label does nothing.
        b->label().setText(r.label.text.c_str(), false);
        applyLabelStyle(b->label(), r.label);
    }
    b->setActiveStateColors(r.active.background, r.active.foreground, r.active.border, true);
    b->setActiveStateOffset(r.active.offsetX, r.active.offsetY, true);
    // No offset call goes with this one: only the active state carries an offset into the widget,
    // and offsets in r.hilite are left unused.
    b->setHiliteStateColors(r.hilite.background, r.hilite.foreground, r.hilite.border, true);
}

void applyPushButton(XGWidget* w, const XGSAttributeRecord& record) {
    auto* b = dynamic_cast<XGPushButtonWidget*>(w);
    if (!b) return;
    const auto& r = static_cast<const ButtonRecord&>(record);
    applyButtonCommon(b, r, false);
    b->setButtonRepeat(r.repeat.on);
    // Set whether or not repeating is switched on, so the two times from the layout are not lost
    // when it is off.
    b->setRepeatTiming(r.repeat.delay, r.repeat.delta);
}

// Toggles take the range from the record, by default 0 to 1, along with the common button
// settings.
void applyToggle(XGWidget* w, const XGSAttributeRecord& record) {
    if (auto* t = dynamic_cast<XGToggleWidget*>(w)) applyButtonCommon(t, static_cast<const ButtonRecord&>(record), true);
}

// Works through XGToggleWidget, so a radio button gets these settings by being a toggle. It
// differs from applyToggle only in leaving the range alone, although readButton has read one.
void applyRadioButton(XGWidget* w, const XGSAttributeRecord& record) {
    if (auto* t = dynamic_cast<XGToggleWidget*>(w)) applyButtonCommon(t, static_cast<const ButtonRecord&>(record), false);
}

XGWidget* makePushButton(const XGSAttributeRecord& r) {
    // The cast gives the null pointer a type, so that overload resolution picks the constructor
    // taking an XGImage. A bare nullptr would fit any pointer parameter.
    return new XGPushButtonWidget(r.id, kUnitFrame, static_cast<XGImage*>(nullptr));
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
    // Both casts must succeed. The table allows radio_button_widget only under "rdio", but other
    // kinds of children can still turn up in a group, and false leaves those to the caller.
    if (!group || !button) return false;
    group->addButton(button, false);
    return true;
}

// ---- text, text edit, number edit ----

struct TextRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new TextRecord(*this); }
    XGColor focus{};
    LabelSpec label;
    uint32_t textLimit = 0;
    // The record serves three kinds that use different parts of it: applyTextEdit takes all four
    // flags, applyNumber only keepActive, and applyText none.
    bool keepActive = false, secure = false, activateOnFocus = false, wantsReturn = false;
    RangeSpec range;
    Steps steps;
    // Used by the number field alone. The size starts at 0, so the arrow width stays 0 unless the
    // layout gives one.
    ArrowSpec arrows;
};

// Record maker for three kinds, told apart by code. A "text" record starts with "Text" and
// vertical alignment 0, a "tedt" one with "Text" and 1, and an "nted" one with "0", 1 and arrow
// alignment 2. All of this happens before reading, so the layout can override each value.
XGSAttributeRecord* newTextRecord(const XGSKind& kind) {
    // The downcast holds because newRecordOf was asked for a TextRecord and returns it as a base
    // pointer.
    auto* r = static_cast<TextRecord*>(newRecordOf<TextRecord>(kind));
    r->label.text = "Text";
    if (kind.code != XGFourCC("text")) r->label.vAlign = 1;
    if (kind.code == XGFourCC("nted")) {
        // Assigns a single character, which makes the string "0" of length one.
        r->label.text = '0';
        // applyNumber compares this with 2 to place the arrows, so a number field whose layout
        // names no alignment gets position 2.
        r->arrows.align = 2;
    }
    return r;
}

// Shared by the same three kinds as newTextRecord and, like readButton, reads every setting for
// each of them. A plain text element with a range or arrow buttons is read without complaint, and
// applyText then leaves those values unused.
void readText(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = TextRecord;
    static constexpr Field<R> kText[] = {{"focus_color", &R::focus},
                                         {"text_limit", &R::textLimit},
                                         {"keep_active_text", &R::keepActive},
                                         {"secure", &R::secure},
                                         {"activate_on_focus", &R::activateOnFocus},
                                         {"wants_return", &R::wantsReturn}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kText);
    XGSReadTextLabel(e, el, r->label);
    XGSReadRange(e, el, r->range);
    XGSReadStepping(e, el, r->steps);
    XGSReadArrowButtons(e, el, r->arrows);
}

// Takes the base class, as text edits, number fields and text menus all convert to XGTextWidget.
// The text is set even when it is empty, unlike in applyButtonCommon, so an empty string in the
// record replaces the widget's own text.
void applyLabelTo(XGTextWidget* text, const LabelSpec& label) {
    text->setText(label.text.c_str(), false);
    applyLabelStyle(text->label(), label);
}

void applyText(XGWidget* w, const XGSAttributeRecord& record) {
    auto* text = dynamic_cast<XGTextWidget*>(w);
    if (!text) return;
    const auto& r = static_cast<const TextRecord&>(record);
    text->setForegroundColor(r.focus, false);
    // The limit first, so that the label is cut to it.
    text->setTextLimit(r.textLimit);
    applyLabelTo(text, r.label);
}

void applyTextEdit(XGWidget* w, const XGSAttributeRecord& record) {
    auto* edit = dynamic_cast<XGTextEditWidget*>(w);
    if (!edit) return;
    const auto& r = static_cast<const TextRecord&>(record);
    edit->setForegroundColor(r.focus, false);
    // Set ahead of the label for the same reason as in applyText; applyNumber keeps that order
    // too.
    edit->setTextLimit(r.textLimit);
    edit->setKeepActiveText(r.keepActive);
    edit->setActivateOnFocus(r.activateOnFocus);
    edit->setWantsReturn(r.wantsReturn);
    applyLabelTo(edit, r.label);
    // Comes once the text and its style are in place, and is the one setter in this function that
    // passes true as its last argument.
    edit->setSecure(r.secure, true);
}

void applyNumber(XGWidget* w, const XGSAttributeRecord& record) {
    auto* field = dynamic_cast<XGNumberTextEditWidget*>(w);
    if (!field) return;
    const auto& r = static_cast<const TextRecord&>(record);
    field->setForegroundColor(r.focus, false);
    field->setTextLimit(r.textLimit);
    // The unsigned size is capped before it becomes an int, so an oversized number gives 1048576
    // and not a negative width.
    field->setArrowsWidth(clampSize(r.arrows.size), false);
    field->setKeepActiveText(r.keepActive);
    // Mapping, then multipliers, divisors and key steps: together these carry the whole of
    // RangeSpec and Steps into the field. The text field kinds before this one skip them.
    applyRange(field, r.range);
    field->setMultipliers(asInt(r.steps.mouseMultiplier), asInt(r.steps.wheelMultiplier));
    field->setDivisors(asInt(r.steps.mouseDivisor), asInt(r.steps.wheelDivisor));
    field->setKeySteps(asInt(r.steps.arrow), asInt(r.steps.page));
    applyLabelTo(field, r.label);
    XGSApplyArrowButtons(field->arrows(), r.arrows);
    // Only 2 is kept; every other alignment counts as 0. An alignment of 1 in the layout therefore
    // gives position 0, while the default from newTextRecord gives 2.
    field->setArrowsPosition(r.arrows.align == 2 ? 2 : 0, false);
}

XGWidget* makeText(const XGSAttributeRecord& r) {
    // The empty string is replaced as soon as applyText runs, since the record carries "Text" by
    // default.
    return new XGTextWidget(r.id, kUnitFrame, "", kDefaultFont, kDefaultFontSize, kBlack, XGColor{}, nullptr);
}

XGWidget* makeTextEdit(const XGSAttributeRecord& r) {
    return new XGTextEditWidget(r.id, kUnitFrame, "", kDefaultFont, kDefaultFontSize, kBlack, XGColor{}, nullptr,
                                false);
}

XGWidget* makeNumber(const XGSAttributeRecord& r) {
    return new XGNumberTextEditWidget(r.id, kUnitFrame, "0", kDefaultFont, kDefaultFontSize, kBlack, kWhite, nullptr,
                                      0);
}

// ---- menus ----

struct TextMenuRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new TextMenuRecord(*this); }
    XGColor focus{};
    // The margin is read from "chevron_pos". Both values are signed and reach the widget without a
    // clamp, so -1 passes through as it is.
    int32_t chevronMargin = 9, chevronSize = -1;
    uint32_t chevronImage = 0;
    LabelSpec label;
    MenuSpec menu;
    ArrowSpec arrows;
    // A single kind uses this record, so its label defaults can live in the constructor;
    // TextRecord, shared by three kinds, needs newTextRecord for that. The arrow alignment stays 0
    // here, unlike for number fields.
    TextMenuRecord() {
        label.text = "Text";
        label.vAlign = 1;
    }
};

void readTextMenu(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = TextMenuRecord;
    static constexpr Field<R> kTextMenu[] = {{"focus_color", &R::focus},
                                             {"chevron_pos", &R::chevronMargin},
                                             {"chevron_size", &R::chevronSize},
                                             {"chevron_image", &R::chevronImage}};
    auto* r = static_cast<R*>(record);
    // Reads just the four direct settings; label, menu and arrow buttons each have a group reader
    // that looks for its own child element.
    readChildren(e, el, *r, kTextMenu);
    XGSReadTextLabel(e, el, r->label);
    XGSReadMenu(e, el, r->menu);
    XGSReadArrowButtons(e, el, r->arrows);
}

void applyTextMenu(XGWidget* w, const XGSAttributeRecord& record) {
    auto* menu = dynamic_cast<XGTextMenuWidget*>(w);
    if (!menu) return;
    const auto& r = static_cast<const TextMenuRecord&>(record);
    menu->setForegroundColor(r.focus, false);
    menu->setChevronMargin(r.chevronMargin, false);
    menu->setChevronSize(r.chevronSize, false);
    // With no image under the key the call is skipped, so the widget keeps the chevron it already
    // has.
    if (XGImage* chevron = imageFor(r.chevronImage)) menu->setChevronImage(chevron, false);
    menu->setArrowsWidth(clampSize(r.arrows.size), false);
    // The drop-down is a separate object inside the widget, and its settings and items are written
    // straight onto it.
    XGSApplyMenu(menu->menu(), r.menu);
    applyLabelTo(menu, r.label);
    XGSApplyArrowButtons(menu->arrows(), r.arrows);
    menu->setArrowsPosition(r.arrows.align == 2 ? 2 : 0, false);
    // Last, after the menu's items and the text have been replaced.
    menu->markValueDirty();
}

XGWidget* makeTextMenu(const XGSAttributeRecord& r) {
    return new XGTextMenuWidget(r.id, kUnitFrame, "", kDefaultFont, kDefaultFontSize, kBlack, kWhite, nullptr, 0);
}

struct ImageMenuRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new ImageMenuRecord(*this); }
    MenuSpec menu;
};

// Everything this kind adds to the base record comes from the "menu" child, so the menu group
// reader does all the work.
void readImageMenu(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    XGSReadMenu(e, el, static_cast<ImageMenuRecord*>(record)->menu);
}

void applyImageMenu(XGWidget* w, const XGSAttributeRecord& record) {
    auto* widget = dynamic_cast<XGImageMenuWidget*>(w);
    if (!widget) return;
    // Here menu() yields the object itself, hence the address; the text menu's accessor is passed
    // on directly as a pointer.
    XGSApplyMenu(&widget->menu(), static_cast<const ImageMenuRecord&>(record).menu);
    widget->markValueDirty();
}

XGWidget* makeImageMenu(const XGSAttributeRecord& r) { return new XGImageMenuWidget(r.id, kUnitFrame, nullptr); }

// ---- list box and tree ----

struct ItemSpec {
    // One type for list rows and tree nodes. The list reader fills id, separator and label; the
    // tree reader fills id, label, image, frame and children, and leaves separator false.
    int32_t id = 0;
    bool separator = false;
    std::string label;
    uint32_t image = 0, frame = 0;
    // A vector of the type still being defined is allowed since C++17, provided the type is
    // complete before the vector's members are used.
    std::vector<ItemSpec> children;
};

// For list rows only. Tree items have a table of their own without "separator".
constexpr Field<ItemSpec> kItemAttributes[] = {{"id", &ItemSpec::id}, {"separator", &ItemSpec::separator}};

struct ItemsRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new ItemsRecord(*this); }
    XGColor disabled = kDisabledTint;
    // The alternate row colour goes to the list box alone; applyTreeItems does not pass it on.
    XGColor alternate{192, 192, 192, 255}, text = kBlack, selectedText = kWhite, selectedBackground = kBlack,
            hilite{255, 0, 0, 255};
    FontSpec font;
    uint32_t itemHeight = 16;
    // The left margin has two uses: the list box takes it as a margin, the tree as its indent. The
    // right margin has an effect only on the list box.
    uint32_t leftMargin = 0, rightMargin = 0;
    uint32_t disabledOpacity = 85;
    bool allowEditing = true;
    uint32_t redrawInterval = 0;
    // From here to hasIcons the settings matter for trees only. readItemsCommon reads them for
    // list boxes too, where applyListItems leaves them unused.
    uint32_t chevronSize = 0;
    XGColor chevronColour{};
    uint32_t chevronImage = 0, checkboxImage = 0;
    bool hasIcons = false;
    ScrollSpec vscroll;
    std::vector<ItemSpec> items;
};

// Differs from the plain ItemsRecord only in a left margin of 16 in place of 0, which a
// "left_margin" child still overrides.
XGSAttributeRecord* newTreeRecord(const XGSKind& kind) {
    auto* r = static_cast<ItemsRecord*>(newRecordOf<ItemsRecord>(kind));
    r->leftMargin = 16;  // the tree's indent
    return r;
}

// The settings both kinds share, read before either reader gathers its items. The table is the
// union of what the two kinds need, so adding a setting here makes it readable for both; it takes
// effect only where an applier uses it.
void readItemsCommon(IXGS_XMLEngine* e, XGSElement el, ItemsRecord* r) {
    using R = ItemsRecord;
    static constexpr Field<R> kItems[] = {{"disabled_color", &R::disabled},
                                          {"alt_bg_color", &R::alternate},
                                          {"text_color", &R::text},
                                          {"selected_text_color", &R::selectedText},
                                          {"selected_bg_color", &R::selectedBackground},
                                          {"hilite_color", &R::hilite},
                                          {"item_height", &R::itemHeight},
                                          {"left_margin", &R::leftMargin},
                                          {"right_margin", &R::rightMargin},
                                          {"disabled_opacity", &R::disabledOpacity},
                                          {"allow_editing", &R::allowEditing},
                                          {"redraw_interval", &R::redrawInterval},
                                          {"chevron_size", &R::chevronSize},
                                          {"chevron_color", &R::chevronColour},
                                          {"chevron_image", &R::chevronImage},
                                          {"checkbox_image", &R::checkboxImage},
                                          {"has_icons", &R::hasIcons}};
    readChildren(e, el, *r, kItems);
    r->disabledOpacity = std::min<uint32_t>(r->disabledOpacity, 255);
    XGSReadFont(e, el, r->font);
    XGSReadScrollBar(e, el, "vscroll", r->vscroll);
}

void readListItems(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<ItemsRecord*>(record);
    readItemsCommon(e, el, r);
    std::vector<XGSElement> items;
    XGSFindChildren(e, el, "listbox_item", items);
    for (XGSElement item : items) {
        // A fresh spec for each row, so a row without an id or separator gets 0 and false and not
        // the values of the row before.
        ItemSpec spec;
        readAttributes(e, item, spec, kItemAttributes);
        // At most 255 bytes, not characters: a longer label in a multi-byte encoding is cut
        // earlier, at a character boundary.
        spec.label = readLabelText(e, item, 255);
        // Appends to the record, so reading twice into the same one would double the rows. The
        // move spares a copy of the label, and spec is not used afterwards.
        r->items.push_back(std::move(spec));
    }
}

// Walks the nested "tree_item" elements depth first and builds the same nesting in out. The first
// level is read at depth 0, so depths 0 to 63 are kept, 64 levels in all; the call for a 65th
// returns before it looks for elements, which bounds the recursion here and in addTreeItems.
void readTreeItemsInto(IXGS_XMLEngine* e, XGSElement el, std::vector<ItemSpec>& out, int depth) {
    if (depth >= kItemDepthLimit) return;
    std::vector<XGSElement> items;
    XGSFindChildren(e, el, "tree_item", items);
    static constexpr Field<ItemSpec> kTreeItem[] = {{"id", &ItemSpec::id}};
    // The null name stands for the element's own text. An "image" child with the text 1001 and
    // index 2 gives image key 1001 and frame 2.
    static constexpr Field<ItemSpec> kImage[] = {{nullptr, &ItemSpec::image}, {"index", &ItemSpec::frame}};
    for (XGSElement item : items) {
        ItemSpec spec;
        readAttributes(e, item, spec, kTreeItem);
        spec.label = readLabelText(e, item, 255);
        // Without an "image" child the call gets a null element and both stay 0, which
        // addTreeItems treats as no image.
        readAttributes(e, XGSFindChild(e, item, "image"), spec, kImage);
        // The children must be filled in before the item is moved into out on the next line, since
        // spec is left emptied by that move.
        readTreeItemsInto(e, item, spec.children, depth + 1);
        out.push_back(std::move(spec));
    }
}

void readTreeItems(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    auto* r = static_cast<ItemsRecord*>(record);
    readItemsCommon(e, el, r);
    readTreeItemsInto(e, el, r->items, 0);
}

void applyListItems(XGWidget* w, const XGSAttributeRecord& record) {
    auto* list = dynamic_cast<XGListBoxWidget*>(w);
    if (!list) return;
    const auto& r = static_cast<const ItemsRecord&>(record);
    list->setDisabledColor(r.disabled, false);
    // The border and background come from the base record, the other five colours from
    // ItemsRecord.
    list->setColors(r.text, r.borderColor, r.background, r.alternate, r.selectedText, r.selectedBackground, r.hilite,
                    false, false);
    list->setDisabledOpacity(opacityOf(r.disabledOpacity), false);
    // Font and size travel separately: font() supplies the first, and the size goes through the
    // clamp on its own.
    list->setFont(r.font.font(), clampSize(r.font.size), false);
    list->setRowHeight(clampSize(r.itemHeight), true);  // 0 is taken as 1
    list->setLeftMargin(clampSize(r.leftMargin), false);
    list->setRightMargin(clampSize(r.rightMargin), false);
    list->setAllowEditing(r.allowEditing);
    list->setRedrawInterval(asInt(r.redrawInterval));
    XGSApplyScrollBar(list->scrollBar(), r.vscroll);
    // The settings above went straight onto the bar object, so the list is asked to lay the bar
    // out again.
    list->layoutScrollBar();
    // Adds to whatever the list already holds; nothing here clears it first. A separator is marked
    // by 2 in the fifth argument and keeps its label and id.
    for (const ItemSpec& item : r.items)
        list->insertItem(-1, item.label.c_str(), item.id, 0, item.separator ? 2u : 0u, false);
}

// Adds each item before its children, because the children need the TREEITEM it returns as their
// parent. A null parent stands for the top level, as in the call from applyTreeItems.
void addTreeItems(XGTreeWidget* tree, XGTreeWidget::TREEITEM* parent, const std::vector<ItemSpec>& items) {
    for (const ItemSpec& item : items) {
        // Here key 0 means no image.
        XGImage* image = item.image != 0 ? XGImageDB::instance()->imageForKey(item.image) : nullptr;
        // The frame is unsigned in the record and capped at INT32_MAX on the way in; the id is
        // signed and passes unchanged.
        XGTreeWidget::TREEITEM* added = tree->addItem(parent, -1, item.label.c_str(), image,
                                                      asInt(item.frame),
                                                      item.id, nullptr, 0, false);
        // When an item could not be added its whole subtree is skipped. Going on with a null
        // parent would put the children at the top level.
        if (added) addTreeItems(tree, added, item.children);
    }
}

void applyTreeItems(XGWidget* w, const XGSAttributeRecord& record) {
    auto* tree = dynamic_cast<XGTreeWidget*>(w);
    if (!tree) return;
    const auto& r = static_cast<const ItemsRecord&>(record);
    tree->setDisabledColor(r.disabled, false);
    tree->setColors(r.text, r.borderColor, r.background, r.selectedText, r.selectedBackground, r.hilite, false, false);
    tree->setDisabledOpacity(opacityOf(r.disabledOpacity), false);
    tree->setFont(r.font.font(), clampSize(r.font.size), false);
    tree->setRowHeight(clampSize(r.itemHeight), true);
    // The shared left margin serves as the indent here, 16 by default from newTreeRecord.
    tree->setIndent(clampSize(r.leftMargin), false);
    tree->setChevronSize(clampSize(r.chevronSize), false);
    tree->setChevronColor(r.chevronColour, false);
    if (XGImage* chevron = imageFor(r.chevronImage)) tree->setChevronImage(chevron, false);
    XGImage* checkbox = imageFor(r.checkboxImage);
    // The flag follows the lookup, not the key: checkboxes are on exactly when an image was found.
    // Because imageFor looks up key 0 as well, a bundle with an image under key 0 turns them on
    // even if the layout names no checkbox image.
    tree->setCheckboxImage(checkbox != nullptr, checkbox);
    tree->setHasIcons(r.hasIcons);
    tree->setAllowEditing(r.allowEditing);
    tree->setRedrawInterval(asInt(r.redrawInterval));
    XGSApplyScrollBar(tree->scrollBar(), r.vscroll);
    // Done after all the settings, so the items are added to a tree that already has its font, row
    // height and icon setting.
    addTreeItems(tree, nullptr, r.items);
}

// Alpha first. In order: text, selected text, selected background and hilite, the same colours
// that ItemsRecord starts with. Keep the two in step, or a stock widget changes colour when its
// record is applied.
constexpr uint32_t kListColours[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFFFF0000u};

XGWidget* makeListBox(const XGSAttributeRecord& r) {
    // The grey 0xC0C0C0 is the 192, 192, 192 of the alternate row colour in ItemsRecord. The tree
    // below is built without it.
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

// ---- value widgets ----

struct SliderRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new SliderRecord(*this); }
    XGPoint thumbCentre{0, 0};
    uint32_t thumbImage = 0;
    XGSize thumbSize{1, 1};
    XGColor thumbColour{0, 0, 0, 255};
    // With the default kind size of 100 by 16, a track starting at 8 with length 84 ends at 92,
    // leaving 8 pixels at each end, and a y of 8 is half the height.
    XGPoint trackStart{8, 8};
    int32_t trackLength = 84;
    uint32_t disabledOpacity = 128;
    bool vertical = false;
    RangeSpec range;
    bool snap = false;
    int32_t snapValue = 0, snapThreshold = 0;
    // In thousandths; applySlider divides by 1000.
    uint32_t smoothing = 0;
    uint32_t wheelMultiplier = 1000, wheelDivisor = 1000;
    uint32_t arrowStep = 1, pageStep = 1;
};

// Shared by the thumb centre and the track start. It fills a bare XGPoint, so it works for any
// point read from "x" and "y" attributes.
constexpr Field<XGPoint> kPoint[] = {{"x", &XGPoint::x}, {"y", &XGPoint::y}};

// A fresh record's defaults are what a missing setting leaves.
void readSlider(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = SliderRecord;
    static constexpr Field<R> kSlider[] = {{"thumb_image", &R::thumbImage},
                                           {"thumb_color", &R::thumbColour},
                                           {"disabled_opacity", &R::disabledOpacity},
                                           {"smoothing", &R::smoothing}};
    static constexpr Field<XGSize> kThumbSize[] = {{"width", &XGSize::width}, {"height", &XGSize::height}};
    // The element's own text is the track length, while "vert" is an attribute beside it.
    static constexpr Field<R> kPixelRange[] = {{nullptr, &R::trackLength}, {"vert", &R::vertical}};
    // Again text plus attributes: the text of "snap_default" switches snapping on or off, and the
    // value and threshold are kept even when it is off.
    static constexpr Field<R> kSnap[] = {
        {nullptr, &R::snap}, {"value", &R::snapValue}, {"threshold", &R::snapThreshold}};
    // The slider reads these two elements itself instead of using XGSReadStepping, as it has no
    // mouse multiplier or divisor; a "mouse" attribute is ignored.
    static constexpr Field<R> kPrecision[] = {{"wheel", &R::wheelMultiplier}};
    static constexpr Field<R> kStepping[] = {
        {"wheel", &R::wheelDivisor}, {"arrow", &R::arrowStep}, {"page", &R::pageStep}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kSlider);
    r->disabledOpacity = std::min<uint32_t>(r->disabledOpacity, 255);
    readAttributes(e, XGSFindChild(e, el, "thumb_center"), r->thumbCentre, kPoint);
    readAttributes(e, XGSFindChild(e, el, "thumb_size"), r->thumbSize, kThumbSize);
    // One element feeds two targets: "x" and "y" go to the start point, the length and direction
    // to the record. If it is missing, both calls below return on the null element. The local name
    // hides xgskin::pixels for the rest of the function.
    XGSElement pixels = XGSFindChild(e, el, "pixel_range");
    readAttributes(e, pixels, r->trackStart, kPoint);
    readAttributes(e, pixels, *r, kPixelRange);
    XGSReadRange(e, el, r->range);
    readAttributes(e, XGSFindChild(e, el, "snap_default"), *r, kSnap);
    readAttributes(e, XGSFindChild(e, el, "precision"), *r, kPrecision);
    readAttributes(e, XGSFindChild(e, el, "stepping"), *r, kStepping);
}

void applySlider(XGWidget* w, const XGSAttributeRecord& record) {
    auto* slider = dynamic_cast<XGSliderWidget*>(w);
    if (!slider) return;
    const auto& r = static_cast<const SliderRecord&>(record);
    applyRange(slider, r.range);
    slider->setSnapDefault(r.snapValue, r.snapThreshold);
    slider->setSnapEnabled(r.snap);
    // The record holds thousandths, so 250 becomes 0.25. The cast comes first; an integer division
    // would give 0 for anything below 1000.
    slider->setSmoothingFactor(static_cast<float>(r.smoothing) / 1000.0f);
    slider->setWheelMultiplier(asInt(r.wheelMultiplier));
    slider->setWheelDivisor(asInt(r.wheelDivisor));  // 0 is taken as 1
    slider->setKeySteps(asInt(r.arrowStep), asInt(r.pageStep));
    // The centre goes along with both the image and the size, so it is set even when no image is
    // found and this call is skipped.
    if (XGImage* thumb = imageFor(r.thumbImage)) slider->setThumbImage(thumb, r.thumbCentre, false);
    slider->setThumbSize(r.thumbSize, r.thumbCentre, false);
    slider->setThumbColor(r.thumbColour, false);
    slider->setDisabledOpacity(opacityOf(r.disabledOpacity), false);
    slider->setTrack(r.trackStart, r.trackLength, r.vertical, false);
}

XGWidget* makeSlider(const XGSAttributeRecord& r) {
    // Same track numbers as the defaults in SliderRecord, so applying an unread record leaves the
    // track where the constructor put it.
    return new XGSliderWidget(r.id, kUnitFrame, nullptr, nullptr, XGPoint{0, 0}, XGPoint{8, 8}, 84, false);
}

struct UpDownRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new UpDownRecord(*this); }
    XGColor disabled = kDisabledTint;
    XGColor focus{};
    ArrowSpec arrows;
};

// Two colours are read directly; everything about the two buttons comes from the "arrow_buttons"
// group, which text menus and number fields share.
void readUpDown(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = UpDownRecord;
    static constexpr Field<R> kUpDown[] = {{"disabled_color", &R::disabled}, {"focus_color", &R::focus}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kUpDown);
    XGSReadArrowButtons(e, el, r->arrows);
}

void applyUpDown(XGWidget* w, const XGSAttributeRecord& record) {
    auto* arrows = dynamic_cast<XGUpDownWidget*>(w);
    if (!arrows) return;
    const auto& r = static_cast<const UpDownRecord&>(record);
    arrows->setDisabledColor(r.disabled, false);
    arrows->setForegroundColor(r.focus, false);
    // The widget is itself the arrow pair, so it goes straight to the group applier. Number fields
    // and text menus pass an inner one instead.
    XGSApplyArrowButtons(arrows, r.arrows);
}

XGWidget* makeUpDown(const XGSAttributeRecord& r) {
    const XGColor black{0, 0, 0, 255}, white{255, 255, 255, 255};
    return new XGUpDownWidget(r.id, kUnitFrame, black, white, black, black, white);
}

struct KnobRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new KnobRecord(*this); }
    XGColor focus{};
    uint32_t disabledOpacity = 128;
    RangeSpec range;
    // Read from the text of "snap_default", which on a slider means snapping.
    bool reset = false;
    int32_t resetValue = 0;
    uint32_t smoothing = 0;
    Steps steps;
};

void readKnob(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = KnobRecord;
    static constexpr Field<R> kKnob[] = {
        {"focus_color", &R::focus}, {"disabled_opacity", &R::disabledOpacity}, {"smoothing", &R::smoothing}};
    // The same element as for sliders, used differently: its text turns the double-click reset on
    // and "value" is what the knob resets to. A "threshold" is not read here.
    static constexpr Field<R> kSnap[] = {{nullptr, &R::reset}, {"value", &R::resetValue}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kKnob);
    r->disabledOpacity = std::min<uint32_t>(r->disabledOpacity, 255);
    XGSReadRange(e, el, r->range);
    readAttributes(e, XGSFindChild(e, el, "snap_default"), *r, kSnap);
    XGSReadStepping(e, el, r->steps);
}

void applyKnob(XGWidget* w, const XGSAttributeRecord& record) {
    auto* knob = dynamic_cast<XGKnobWidget*>(w);
    if (!knob) return;
    const auto& r = static_cast<const KnobRecord&>(record);
    knob->setForegroundColor(r.focus, false);
    knob->setDisabledOpacity(opacityOf(r.disabledOpacity), false);
    applyRange(knob, r.range);
    // The value is passed even when the reset is off.
    knob->setDoubleClickReset(r.reset, r.resetValue);
    // Thousandths again, as for the slider: 1000 gives 1.0.
    knob->setSmoothing(static_cast<float>(r.smoothing) / 1000.0f);
    knob->setMultipliers(asInt(r.steps.mouseMultiplier), asInt(r.steps.wheelMultiplier));
    knob->setDivisors(asInt(r.steps.mouseDivisor), asInt(r.steps.wheelDivisor));
    knob->setKeySteps(asInt(r.steps.arrow), asInt(r.steps.page));
}

XGWidget* makeKnob(const XGSAttributeRecord& r) { return new XGKnobWidget(r.id, kUnitFrame, nullptr); }

struct StatusRecord : XGSAttributeRecord {
    XGSAttributeRecord* copy() const override { return new StatusRecord(*this); }
    int32_t fillX = 0, fillY = 0;
    // Unsigned sizes beside a signed origin, so a negative width or height cannot be stored;
    // applyStatus turns them into right and bottom edges.
    uint32_t fillWidth = 1, fillHeight = 1;
    uint32_t fillImage = 0;
    XGColor fillColour{};
    RangeSpec range;
};

void readStatus(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* record) {
    using R = StatusRecord;
    static constexpr Field<R> kStatus[] = {{"fill_image", &R::fillImage}, {"fill_color", &R::fillColour}};
    // Here "top" is the horizontal origin and "left" the vertical one.
    static constexpr Field<R> kFillArea[] = {
        {"top", &R::fillX}, {"left", &R::fillY}, {"width", &R::fillWidth}, {"height", &R::fillHeight}};
    auto* r = static_cast<R*>(record);
    readChildren(e, el, *r, kStatus);
    readAttributes(e, XGSFindChild(e, el, "fill_area"), *r, kFillArea);
    XGSReadRange(e, el, r->range);
}

void applyStatus(XGWidget* w, const XGSAttributeRecord& record) {
    auto* bar = dynamic_cast<XGStatusBarWidget*>(w);
    if (!bar) return;
    const auto& r = static_cast<const StatusRecord&>(record);
    applyRange(bar, r.range);
    // The edges are summed in 64 bits because int32_t plus uint32_t would wrap in 32. With x 10
    // and width 4294967295 the sum is 4294967305, which the next lines cap at INT32_MAX; in 32
    // bits it would come out as 9. No lower cap is needed, as the width and height are never
    // negative.
    const int64_t right = int64_t(r.fillX) + r.fillWidth, bottom = int64_t(r.fillY) + r.fillHeight;
    bar->setFillArea(normalizeRect(r.fillX, r.fillY, static_cast<int>(std::min<int64_t>(right, INT32_MAX)),
                                   static_cast<int>(std::min<int64_t>(bottom, INT32_MAX))),
                     false);
    // Key 0 means no fill image here, unlike in imageFor, so the call is skipped and the widget
    // keeps what it has.
    if (r.fillImage != 0) bar->setFillImage(XGImageDB::instance()->imageForKey(r.fillImage), false);
    bar->setFillColor(r.fillColour, false);
}

XGWidget* makeStatus(const XGSAttributeRecord& r) {
    return new XGStatusBarWidget(r.id, kUnitFrame, XGColor{}, nullptr, XGRect{}, nullptr);
}

// ---- grid view and table: the common part only; the owner sets them up ----

XGWidget* makeGridView(const XGSAttributeRecord& r) {
    return new XGGridView(r.id, 1, 1, 0, 0, XGColor{}, XGColor{}, 0, 0, 1, 1, 0, 0, 0, 0);
}

// Child widgets become the grid's items, one per cell in order. Plain panels
// have no input of their own: they let the mouse through to the grid.
bool adoptIntoGrid(XGWidget* parent, XGWidget* child, uint32_t childCode) {
    auto* grid = dynamic_cast<XGGridView*>(parent);
    if (!grid) return false;
    // Decided by the element code rather than the class, so only children from "panel_widget" let
    // the mouse through; a scrollable panel or a radio group keeps its input.
    if (childCode == XGFourCC("panl")) child->setFlags(kXGWidgetIgnoresMouse, true, false);
    // Each child is passed with the same index of -1, so its place follows from the order in which
    // children are adopted.
    grid->addItem(child, -1, 0, 0, 0, 0, 0, nullptr, false);
    return true;
}

XGWidget* makeTable(const XGSAttributeRecord& r) {
    return new XGTableWidget(r.id, kUnitFrame, XGTableStyle{}, nullptr);
}

// Opaque white, the default background of list boxes, trees and custom widgets. The other rows use
// 0, whose alpha is zero too.
constexpr uint32_t kWhiteArgb = 0xFFFFFFFFu;

// element, code, delegate operation, width, height, background,
// record, reader, stock widget, settings, child rule, only under
const XGSKind kKinds[] = {
    {"xg", XGFourCC("root"), nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"panel_widget", XGFourCC("panl"), &D::createPanel, 100, 100, 0, newRecordOf<PanelRecord>, readPanel, makePanel,
     applyPanel, nullptr, 0},
    {"scrollable_panel_widget", XGFourCC("scpn"), &D::createScrollablePanel, 100, 100, 0, newRecordOf<ScrollerRecord>,
     readScroller, makeScrollablePanel, applyScroller, adoptIntoScrollablePanel, 0},
    {"image_widget", XGFourCC("imag"), &D::createImage, 1, 1, 0, newRecordOf<ImageRecord>, readImage, makeImage,
     applyImage, nullptr, 0},
    {"knob_widget", XGFourCC("knob"), &D::createKnob, 1, 1, 0, newRecordOf<KnobRecord>, readKnob, makeKnob, applyKnob,
     nullptr, 0},
    {"pushbutton_widget", XGFourCC("pbtn"), &D::createPushButton, 1, 1, 0, newRecordOf<ButtonRecord>, readButton,
     makePushButton, applyPushButton, nullptr, 0},
    {"toggle_widget", XGFourCC("togl"), &D::createToggle, 1, 1, 0, newRecordOf<ButtonRecord>, readButton, makeToggle,
     applyToggle, nullptr, 0},
    {"radio_widget", XGFourCC("rdio"), &D::createRadioGroup, 1, 1, 0, newRecordOf<PanelRecord>, readPanel,
     makeRadioGroup, applyPanel, adoptIntoRadioGroup, 0},
    {"radio_button_widget", XGFourCC("rdbt"), &D::createRadioButton, 1, 1, 0, newRecordOf<ButtonRecord>, readButton,
     makeRadioButton, applyRadioButton, nullptr, XGFourCC("rdio")},
    {"text_widget", XGFourCC("text"), &D::createText, 50, 16, 0, newTextRecord, readText, makeText, applyText, nullptr,
     0},
    {"text_edit_widget", XGFourCC("tedt"), &D::createTextEdit, 50, 16, 0, newTextRecord, readText, makeTextEdit,
     applyTextEdit, nullptr, 0},
    {"number_text_edit_widget", XGFourCC("nted"), &D::createNumberTextEdit, 50, 16, 0, newTextRecord, readText,
     makeNumber, applyNumber, nullptr, 0},
    {"text_menu_widget", XGFourCC("tmnu"), &D::createTextMenu, 80, 16, 0, newRecordOf<TextMenuRecord>, readTextMenu,
     makeTextMenu, applyTextMenu, nullptr, 0},
    {"image_menu_widget", XGFourCC("imnu"), &D::createImageMenu, 80, 16, 0, newRecordOf<ImageMenuRecord>,
     readImageMenu, makeImageMenu, applyImageMenu, nullptr, 0},
    {"statusbar_widget", XGFourCC("stat"), &D::createStatusBar, 50, 16, 0, newRecordOf<StatusRecord>, readStatus,
     makeStatus, applyStatus, nullptr, 0},
    {"slider_widget", XGFourCC("sldr"), &D::createSlider, 100, 16, 0, newRecordOf<SliderRecord>, readSlider,
     makeSlider, applySlider, nullptr, 0},
    {"listbox_widget", XGFourCC("list"), &D::createListBox, 100, 200, kWhiteArgb, newRecordOf<ItemsRecord>,
     readListItems, makeListBox, applyListItems, nullptr, 0},
    {"tree_widget", XGFourCC("tree"), &D::createTree, 100, 200, kWhiteArgb, newTreeRecord, readTreeItems, makeTree,
     applyTreeItems, nullptr, 0},
    {"updown_widget", XGFourCC("updn"), &D::createUpDown, 100, 200, 0, newRecordOf<UpDownRecord>, readUpDown,
     makeUpDown, applyUpDown, nullptr, 0},
    {"custom_widget", XGFourCC("cust"), &D::createCustom, 1, 1, kWhiteArgb, nullptr, nullptr, nullptr, nullptr,
     nullptr, 0},
    {"grid_view", XGFourCC("grid"), &D::createGridView, 100, 100, 0, nullptr, nullptr, makeGridView, nullptr,
     adoptIntoGrid, 0},
    {"table_widget", XGFourCC("tabl"), &D::createTable, 100, 100, 0, nullptr, nullptr, makeTable, nullptr, nullptr,
     0},
};

// Computed from the array, so a new row is counted without a change here.
constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

}  // namespace

// The pointer refers to a static table that lasts as long as the program; callers must not free
// it. Pass null when the count is not needed.
const XGSKind* XGSKinds(int* count) {
    if (count) *count = kKindCount;
    return kKinds;
}

const XGSKind* XGSKindForCode(uint32_t code) {
    // Zero is no kind's code. The last column of the table uses it for a kind that may stand under
    // any parent, so looking up such an entry gives null.
    if (code == 0) return nullptr;
    // A plain scan in which the first match wins, so two rows with the same code would leave the
    // second unreachable by code.
    for (const XGSKind& k : kKinds)
        if (k.code == code) return &k;
    return nullptr;
}

const XGSKind* XGSKindForElement(const char* name) {
    // strcmp must not be given a null pointer. Every row has an element name, so only the argument
    // needs the check.
    if (!name) return nullptr;
    // The match is exact and case-sensitive. An unknown element gives null, which the caller has
    // to expect.
    for (const XGSKind& k : kKinds)
        if (std::strcmp(k.element, name) == 0) return &k;
    return nullptr;
}
