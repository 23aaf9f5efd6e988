// The one table of widget kinds the skin engine knows. A kind's stock
// widget, record, reader, settings and child rules are filled in here by the
// Part that builds the kind; a kind without a stock widget yet is still
// built when the delegate supplies one.

#include <cstring>

#include "xg/XGPanelWidget.h"
#include "xg/XGPushButtonWidget.h"
#include "xg/XGScrollablePanelWidget.h"
#include "xg/XGSkin.h"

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

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// element, code, delegate operation, width, height, background,
// record, reader, stock widget, settings, child rule, only under
const XGSKind kKinds[] = {
    {"xg", XGFourCC("root"), nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"panel_widget", XGFourCC("panl"), &D::createPanel, 100, 100, 0, nullptr, nullptr, makePanel, nullptr, nullptr, 0},
    {"scrollable_panel_widget", XGFourCC("scpn"), &D::createScrollablePanel, 100, 100, 0, nullptr, nullptr,
     makeScrollablePanel, nullptr, adoptIntoScrollablePanel, 0},
    {"image_widget", XGFourCC("imag"), &D::createImage, 1, 1, 0, nullptr, nullptr, makeImage, nullptr, nullptr, 0},
    {"knob_widget", XGFourCC("knob"), &D::createKnob, 1, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"pushbutton_widget", XGFourCC("pbtn"), &D::createPushButton, 1, 1, 0, nullptr, nullptr, makePushButton, nullptr,
     nullptr, 0},
    {"toggle_widget", XGFourCC("togl"), &D::createToggle, 1, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"radio_widget", XGFourCC("rdio"), &D::createRadioGroup, 1, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"radio_button_widget", XGFourCC("rdbt"), &D::createRadioButton, 1, 1, 0, nullptr, nullptr, nullptr, nullptr,
     nullptr, XGFourCC("rdio")},
    {"text_widget", XGFourCC("text"), &D::createText, 50, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"text_edit_widget", XGFourCC("tedt"), &D::createTextEdit, 50, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
     0},
    {"number_text_edit_widget", XGFourCC("nted"), &D::createNumberTextEdit, 50, 16, 0, nullptr, nullptr, nullptr,
     nullptr, nullptr, 0},
    {"text_menu_widget", XGFourCC("tmnu"), &D::createTextMenu, 80, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
     0},
    {"image_menu_widget", XGFourCC("imnu"), &D::createImageMenu, 80, 16, 0, nullptr, nullptr, nullptr, nullptr,
     nullptr, 0},
    {"statusbar_widget", XGFourCC("stat"), &D::createStatusBar, 50, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
     0},
    {"slider_widget", XGFourCC("sldr"), &D::createSlider, 100, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"listbox_widget", XGFourCC("list"), &D::createListBox, 100, 200, kWhite, nullptr, nullptr, nullptr, nullptr,
     nullptr, 0},
    {"tree_widget", XGFourCC("tree"), &D::createTree, 100, 200, kWhite, nullptr, nullptr, nullptr, nullptr, nullptr,
     0},
    {"updown_widget", XGFourCC("updn"), &D::createUpDown, 100, 200, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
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
