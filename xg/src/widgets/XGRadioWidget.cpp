#include "xg/widgets/XGRadioWidget.h"

#include "xg/window/XGWindowPort.h"

// ---- radio button ----

XGRadioButtonWidget::XGRadioButtonWidget(uint32_t id, const XGRect& frame, XGImage* image)
    : XGToggleWidget(id, frame, image) {
    setRadioMode(true);
    setFlags(kXGWidgetFocusable, false, false);
}

XGRadioButtonWidget::~XGRadioButtonWidget() = default;

XGWidget* XGRadioButtonWidget::clone(bool deep) {
    auto* copy = new XGRadioButtonWidget(getId(), getFrame(), nullptr);
    copy->copyFrom(this, deep);
    return copy;
}

void XGRadioButtonWidget::copyFrom(XGWidget* source, bool deep) { XGToggleWidget::copyFrom(source, deep); }

uint32_t XGRadioButtonWidget::typeCode() { return XGFourCC("rdbt"); }

// ---- radio group ----

XGRadioWidget::XGRadioWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image)
    : XGPanelWidget(id, frame, background, image), buttons_(32) {
    setFlags(kXGWidgetFocusable, true, false);
}

XGRadioWidget::~XGRadioWidget() = default;

int XGRadioWidget::indexOfButton(const XGWidget* widget) const {
    for (uint32_t i = 0; i < buttons_.count(); ++i)
        if (buttons_.at(i) == widget) return static_cast<int>(i);
    return -1;
}

void XGRadioWidget::appendButton(XGRadioButtonWidget* button) {
    button->setId(static_cast<uint32_t>(static_cast<int32_t>(buttons_.count()) + kXGRadioButtonFirstId));
    buttons_.append(button);
    addChild(button, false);
}

void XGRadioWidget::updateRange() {
    // The range changes but the selection does not: a new button stays off.
    adjustingRange_ = true;
    setRange(0, static_cast<int>(buttons_.count()) - 1, false);
    adjustingRange_ = false;
}

XGRadioButtonWidget* XGRadioWidget::addButton(XGRadioButtonWidget* button, bool redraw) {
    if (button == nullptr) return nullptr;
    appendButton(button);
    updateRange();
    if (redraw) invalidate();
    return button;
}

XGRadioButtonWidget* XGRadioWidget::buttonAt(int index) const {
    if (index < 0 || static_cast<uint32_t>(index) >= buttons_.count()) return nullptr;
    return buttons_.at(static_cast<uint32_t>(index));
}

XGWidget* XGRadioWidget::clone(bool deep) {
    auto* copy = new XGRadioWidget(0, XGRect{}, XGColor{}, nullptr);
    copy->copyFrom(this, deep);
    return copy;
}

void XGRadioWidget::copyFrom(XGWidget* source, bool) {
    // The panel's own settings; its old children (the buttons) go with it.
    XGPanelWidget::copyFrom(source, false);
    while (buttons_.count() > 0) buttons_.removeAt(buttons_.count() - 1);
    auto* s = dynamic_cast<XGRadioWidget*>(source);
    if (s == nullptr || s == this) return;
    for (uint32_t i = 0; i < s->buttons_.count(); ++i) {
        auto* copy = dynamic_cast<XGRadioButtonWidget*>(s->buttons_.at(i)->clone(true));
        if (copy != nullptr) appendButton(copy);
    }
    // The range is set once all are in, so the copied selection is kept
    // rather than clamped away by the first, one-button range.
    if (buttons_.count() > 0) updateRange();
}

uint32_t XGRadioWidget::typeCode() { return XGFourCC("rdio"); }

void XGRadioWidget::setValue(int n, int code, bool redraw) {
    if (adjustingRange_) {
        XGWidget::setValue(n, code, redraw);
        return;
    }
    if (n < getMinimum() || n > getMaximum()) return;
    for (uint32_t i = 0; i < buttons_.count(); ++i) {
        XGRadioButtonWidget* b = buttons_.at(i);
        // A button taken out of the group is no longer ours to touch.
        if (indexOfChild(b) < 0) continue;
        b->setValue(static_cast<int>(i) == n ? 1 : 0, kXGNotifyValueByProgram, false);
    }
    // Drawn last, so overlapping button images show the selected one on top.
    if (XGRadioButtonWidget* b = buttonAt(n); b != nullptr && indexOfChild(b) >= 0) moveChildToFront(b, false);
    XGWidget::setValue(n, code, false);
    if (redraw) invalidate();
}

void XGRadioWidget::onKeyDown(int key, uint32_t, bool) {
    int step = 0;
    switch (key) {
    case kXGKeyMinus: case kXGKeyPageUp: case kXGKeyUp: case kXGKeyLeft: step = -1; break;
    case kXGKeyEquals: case kXGKeyPageDown: case kXGKeyDown: case kXGKeyRight: step = 1; break;
    default: return;
    }
    // No wrap-around: past either end the index is out of range.
    setValue(getValue() + step, kXGNotifyValueByUser, true);
}

void XGRadioWidget::onChildNotify(int code, XGWidget* source, void* data) {
    const int index = indexOfButton(source);
    if (index >= 0 && (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        // Button value changes stop here; a click on an off button selects it.
        if (code == kXGNotifyValueByUser && source->getValue() == 1) setValue(index, kXGNotifyValueByUser, true);
        return;
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
