/*
 * Lays out a row of radio buttons as labelled segments, packed against the right edge. setLabels
 * makes the buttons and records the widest text, layoutButtons turns that and the frame into
 * button frames, and applyRange limits which segments can be chosen. Layout, range and hit testing
 * go by usedButtons, so buttons left over from a longer label set stay hidden and take no room.
 */
#include "editor/widgets/KaParamSegmentWidget.h"

#include <algorithm>
#include <cstring>

#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/window/XGWindowPort.h"

KaParamSegmentWidget::KaParamSegmentWidget(uint32_t id, const XGRect& frame)
    : XGRadioWidget(id, frame, XGColor{}, nullptr) {}

XGWidget* KaParamSegmentWidget::clone(bool deep) {
    auto* copy = new KaParamSegmentWidget(getId(), getFrame());
    copy->copyFrom(this, deep);
    return copy;
}

void KaParamSegmentWidget::copyFrom(XGWidget* source, bool deep) {
    XGRadioWidget::copyFrom(source, deep);
    if (auto* s = dynamic_cast<KaParamSegmentWidget*>(source); s && s != this) {
        minButtonWidth_ = s->minButtonWidth_;
        widest_ = s->widest_;
        labelCount_ = s->labelCount_;
    }
}

int KaParamSegmentWidget::usedButtons() const {
    // While labelCount_ is 0, all the buttons the widget has count as used.
    return labelCount_ > 0 ? std::min(labelCount_, buttonCount()) : buttonCount();
}

void KaParamSegmentWidget::setLabels(const JxArray<JxString>& labels) {
    const int n = std::min<int>(static_cast<int>(labels.count()), kMaxButtons);
    XGRadioButtonWidget* first = buttonAt(0);
    // An empty list leaves the buttons as they are, and the first button is needed as the pattern
    // for the clones.
    if (n == 0 || !first) return;
    while (buttonCount() < n) {
        auto* copy = dynamic_cast<XGRadioButtonWidget*>(first->clone(true));
        if (!copy) break;
        addButton(copy, false);
    }
    labelCount_ = std::min(n, buttonCount());
    setRange(0, labelCount_ - 1, false);
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    const bool canMeasure = dc.hasBitmap();
    if (canMeasure) dc.setFont(first->label().getFont(), first->label().getFontSize());
    widest_ = 0;
    for (int i = 0; i < buttonCount(); ++i) {
        XGRadioButtonWidget* b = buttonAt(i);
        if (i >= labelCount_) {
            b->setVisible(false, false);
            continue;
        }
        b->setVisible(true, false);
        // The masks of the two end segments share no bits, and 5 and 10 together make the 15 of a
        // lone segment; inner segments get 0.
        uint8_t mask = 0;
        if (labelCount_ == 1) mask = 15;
        else if (i == 0) mask = 5;
        else if (i == labelCount_ - 1) mask = 10;
        b->setCornerMask(mask, false);
        const char* text = labels.at(static_cast<uint32_t>(i)).cString();
        b->label().setText(text, false);
        const int w = canMeasure ? static_cast<int>(dc.measureText(text, static_cast<int>(std::strlen(text)))) : 0;
        widest_ = std::max(widest_, w + 3);
    }
    layoutButtons(false);
}

void KaParamSegmentWidget::layoutButtons(bool redraw) {
    const int count = usedButtons();
    if (count <= 0) return;
    const int frameWidth = getFrame().width();
    const int preferred = std::max(widest_ + 6, minButtonWidth_);
    const int share = frameWidth / count;
    int remainder = frameWidth % count;
    // With a width of 100, 3 buttons and a preferred width of 30, the share is 33 and the
    // remainder 1. Going from the right, the last button gets 68 to 99, then 39 to 69 and 10 to
    // 40, so neighbours overlap by one pixel and spare room stays on the left.
    const int width = std::min(preferred, share);
    int right = getLocalBounds().width() - 1;
    for (int i = count - 1; i >= 0; --i) {
        XGRadioButtonWidget* b = buttonAt(i);
        int w = width;
        if (remainder > 0) {
            w = width + 1;
            --remainder;
        }
        const XGRect f = b->getFrame();
        b->setFrame(XGRect{right - w, f.top, right, f.bottom}, false);
        right = right - w + 1;
    }
    if (redraw) invalidate();
}

void KaParamSegmentWidget::applyRange() {
    const int count = usedButtons();
    if (rangeFirst_ >= 0 && rangeLast_ >= 0) {
        const int first = std::min(rangeFirst_, rangeLast_), last = std::max(rangeFirst_, rangeLast_);
        // The value is read before the range changes, so that one outside the new range is noticed
        // and moved to the nearer end: 4 with a range of 1 to 2 becomes 2.
        const int before = getValue();
        setRange(first, last, false);
        if (before < first || before > last) {
            markValueDirty();
            setValue(std::clamp(before, first, last), kXGNotifyValueByUser, true);
        }
        for (int i = 0; i < count; ++i) buttonAt(i)->setEnabled(i >= first && i <= last, false);
    } else {
        setRange(0, count - 1, false);
        for (int i = 0; i < count; ++i) buttonAt(i)->setEnabled(true, false);
    }
    invalidate();
}

int KaParamSegmentWidget::indexAtX(int x) {
    const int count = usedButtons();
    for (int i = 0; i < count; ++i) {
        const XGRect f = buttonAt(i)->getFrame();
        // The end segments reach out without limit, so a point beside the row picks the nearest
        // one. Where two overlap, the left one wins because it is tested first.
        const int64_t left = i == 0 ? INT32_MIN : f.left;
        const int64_t right = i == count - 1 ? INT32_MAX : f.right;
        if (left <= x && x <= right) return i;
    }
    return 0;
}

void KaParamSegmentWidget::setFrame(const XGRect& frame, bool redraw) {
    XGRadioWidget::setFrame(frame, false);
    layoutButtons(redraw);
}

void KaParamSegmentWidget::onKeyDown(int key, uint32_t modifiers, bool repeat) {
    if (key == kXGKeyLeft || key == kXGKeyRight) return;
    if (key == kXGKeyUp) key = kXGKeyDown;
    else if (key == kXGKeyDown) key = kXGKeyUp;
    XGRadioWidget::onKeyDown(key, modifiers, repeat);
}
