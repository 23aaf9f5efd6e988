/*
 * Shows a preset's number and its editable name side by side and keeps its own width equal to what
 * they need. The two text widgets are looked up when the layout-built command arrives; until then
 * both pointers may be null, and the methods check for that. Changes of text or font end in
 * layoutLabels, which sizes the labels, then this view, then asks the parent to lay out again.
 */
#include "editor/widgets/KaPresetLabelView.h"

#include <algorithm>
#include <cstdio>

#include "KaWidgetDefaults.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

void fitToText(XGTextWidget* text, int minimumWidth = 0) {
    const XGRect f = text->getFrame();
    // Only the right edge moves: text 40 wide gives 42, or 60 if the minimum is 60.
    const int width = std::max(kawidgets::textWidth(text) + 2, minimumWidth);
    text->setFrame(XGRect{f.left, f.top, f.left + width, f.bottom}, false);
}

// An empty or short name still leaves a place to click for its edit.
int nameMinimumWidth(XGTextWidget* name) {
    int width = 0;
    if (XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1})) {
        dc->setFont(name->label().getFont(), name->label().getFontSize());
        width = int(dc->measureText("MMMMM", 0)) + 2;
        XGDestroyDrawContext(dc);
    }
    return width;
}

}  // namespace

KaPresetLabelView::KaPresetLabelView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {}

KaPresetLabelView::~KaPresetLabelView() = default;

void KaPresetLabelView::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    number_ = dynamic_cast<XGTextWidget*>(findChild(XGFourCC("pidx"), true));
    name_ = dynamic_cast<XGTextEditWidget*>(findChild(XGFourCC("pnam"), true));
    if (number_) number_->setText("", false);
    if (name_) {
        name_->setText("", false);
        name_->setTextLimit(kNameLimit);
        normalFont_ = name_->label().getFont();
        normalSize_ = name_->label().getFontSize();
        // The edited font is the normal one with one more style bit; setPreset switches between
        // the two by the modified flag.
        editedFont_ = normalFont_;
        editedFont_.style |= 2;
        editedSize_ = normalSize_;
    }
    layoutLabels(false);
}

void KaPresetLabelView::setPreset(int index, const char* name, bool modified, IJxUnitState*) {
    char number[16] = "";
    // Four presets share a number and differ by letter: index 0 gives 01A, index 5 gives 02B. A
    // negative index leaves the number blank.
    if (index >= 0) std::snprintf(number, sizeof number, "%02d%c", index / 4 + 1, char('A' + index % 4));
    if (number_) number_->setText(number, false);
    layoutLabels(false);
    setName(name, false);
    if (name_) name_->label().setFont(modified ? editedFont_ : normalFont_, false);
    // setName measured the text in the previous font, so the widths are taken again after the font
    // change.
    layoutLabels(false);
    if (XGWidget* parent = getParent()) parent->invalidate();
}

void KaPresetLabelView::setName(const char* name, bool redraw) {
    if (name_) name_->setText(name ? name : "", false);
    layoutLabels(redraw);
}

void KaPresetLabelView::layoutLabels(bool redraw) {
    if (number_) fitToText(number_);
    if (name_) {
        fitToText(name_, nameMinimumWidth(name_));
        // The number must be fitted first, as the name starts 5 pixels after it: a number ending
        // at 30 puts the name at 35, and a name 60 wide makes this view 95 wide.
        if (number_) name_->moveTo(XGPoint{number_->getFrame().right + 5, name_->getFrame().top}, false);
        const XGRect f = getFrame();
        setFrameWithoutLayout(XGRect{f.left, f.top, f.left + name_->getFrame().right, f.bottom}, false);
    }
    if (XGWidget* parent = getParent()) {
        parent->layoutChildren(false);
        if (redraw) parent->invalidate();
    }
}
