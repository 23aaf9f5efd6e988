/*
 * Wraps a radio group in a panel and gives its buttons a colour and a data pointer, both stored as
 * button properties. The value is held twice, by the panel and by the group, and setValue writes
 * both; arrow keys, the group's notifications and outside callers all go through it. The group is
 * found when the layout is built, or by the first addItem that needs it. Drawing reads the
 * selected button's colour back from its property to mark the choice along the bottom edge.
 */
#include "editor/widgets/KaSelector.h"

#include "KaWidgetDefaults.h"

#include <algorithm>

#include "editor/models/KaControlValues.h"
#include "editor/widgets/KaInspectorView.h"
#include "xg/core/XGVariant.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using kawidgets::times;

// One guard for every selector: a value set through the group comes back as its notification.
bool settingValue = false;

}  // namespace

KaSelector::KaSelector(uint32_t id) : XGPanelWidget(id, XGRect{}, XGColor{}, nullptr) {}

// Looks at direct children only and takes the first one that has the type code and also passes the
// cast. With no such child group_ stays null, which the other methods allow for.
void KaSelector::bindGroup() {
    group_ = nullptr;
    for (int i = 0; i < childCount(); ++i) {
        XGWidget* c = childAt(i);
        if (c->typeCode() == XGFourCC("rdio")) {
            group_ = dynamic_cast<XGRadioWidget*>(c);
            if (group_) {
                // The selector takes the keys for its group: a focusable group
                // would catch Tab and hand the focus straight back.
                group_->setFlags(kXGWidgetFocusable, false, false);
                break;
            }
        }
    }
}

void KaSelector::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    setFlags(kXGWidgetFocusable, true, false);
    bindGroup();
}

// The layout must supply at least one button, otherwise the result is null. With a single
// uncoloured button from 0 to 60, the first call fills that button; the second clones it to 60 to
// 120 and widens the group by 60.
XGRadioButtonWidget* KaSelector::addItem(const char* text, XGImage* image, const XGColor& colour, void* data) {
    if (!group_) bindGroup();
    if (!group_ || group_->buttonCount() == 0) return nullptr;
    XGRadioButtonWidget* templ = group_->buttonAt(group_->buttonCount() - 1);
    XGRadioButtonWidget* item = templ;
    // The colour property doubles as the sign that a button is taken: the last button is filled in
    // place while it has none, and cloned once it has one.
    const bool copy = templ->getProperty(kColourProperty).color() != nullptr;
    if (copy) {
        item = dynamic_cast<XGRadioButtonWidget*>(templ->clone(true));
        if (!item) return nullptr;
    }
    item->setProperty(kColourProperty, XGVariant::fromColor(colour));
    item->setProperty(kDataProperty, XGVariant::fromPointer(data));
    item->label().setColor(colour, false);
    item->label().setText(text ? text : "", false);
    item->setIcon(image, false);
    // Read first so that the background and border survive; only the highlight text colour
    // changes.
    XGColor bg, textColour, border;
    item->getHiliteStateColors(&bg, &textColour, &border);
    item->setHiliteStateColors(bg, times(colour, 1.66), border, false);
    if (copy) {
        const XGRect p = templ->getFrame();
        item->setFrame(XGRect{p.right, p.top, p.right + p.width(), p.bottom}, false);
        group_->addButton(item, false);
        const XGRect g = group_->getFrame();
        group_->setFrame(XGRect{g.left, g.top, g.right + p.width(), g.bottom}, false);
    }
    // Comes after addButton so that the panel takes over the group's range with the new button
    // counted.
    setRange(group_->getMinimum(), group_->getMaximum(), false);
    return item;
}

// An index outside the buttons, such as a value of -1 with nothing selected, gives null.
void* KaSelector::itemData(int index) const {
    if (!group_ || index < 0 || index >= group_->buttonCount()) return nullptr;
    return group_->buttonAt(index)->getProperty(kDataProperty).pointer();
}

void* KaSelector::selectedItemData() const { return itemData(getValue()); }

void KaSelector::setValue(int value, int code, bool redraw) {
    // The guard is shared, so while one selector is being set, a call on any selector returns
    // without effect. The group is set before the panel, so whoever hears of the panel's new value
    // finds the group already changed.
    if (settingValue) return;
    settingValue = true;
    if (group_) group_->setValue(value, 0, false);
    XGPanelWidget::setValue(value, code, false);
    settingValue = false;
    if (redraw) invalidate();
}

void KaSelector::draw(XGDrawContext* dc) {
    XGPanelWidget::draw(dc);
    if (!group_) return;
    XGRadioButtonWidget* selected = getValue() >= 0 ? group_->buttonAt(getValue()) : nullptr;
    const XGRect b = getLocalBounds();
    if (selected) {
        const XGColor* c = selected->getProperty(kColourProperty).color();
        // A colour with zero alpha draws neither line nor notch.
        if (c && c->a != 0) {
            dc->fillRect(XGRect{b.left, b.bottom - 2, b.right, b.bottom}, *c);
            const XGRect f = selected->getBoundsRelativeTo(this);
            const int cx = (f.left + f.right) / 2;
            // The notch rises into the room under the buttons only, never over
            // a button's picture or name; where that room is short it is lower
            // and narrower alike.
            const int top = std::max(b.bottom - 19, group_->getBoundsRelativeTo(this).bottom);
            // With the bottom at 100 and the buttons ending at 70, top is 81 and half is 18;
            // buttons ending at 91 give top 91 and half 9, so the slope stays the same.
            const int half = 18 * (b.bottom + 1 - top) / 20;
            const XGPoint tri[3] = {{cx, top}, {cx - half, b.bottom + 1}, {cx + half, b.bottom + 1}};
            dc->fillPolygon(tri, 3, times(*c, 0.24));
            dc->drawPolygon(tri, 3, *c, 2.0f);
        }
    }
    if (showFocusMarker_ && isRootFocus()) {
        const XGRect g = group_->getFrame();
        XGDrawChevron(dc, XGPoint{g.left - 5, (g.top + g.bottom) / 2}, 1, 7, XGColor{0, 128, 128, 255});
    }
}

void KaSelector::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    // Round the items, clear of the selected colour's line and notch below.
    if (!showFocusMarker_ && XGDrawsOwnFocusMark(this))
        kaDrawFocusMark(dc, group_ ? group_->getFrame() : getLocalBounds());
}

void KaSelector::onKeyDown(int key, uint32_t modifiers, bool) {
    if (modifiers != 0 || !group_) return;
    int step = 0;
    if (key == kXGKeyLeft) step = -1;
    else if (key == kXGKeyRight) step = 1;
    if (step == 0) return;
    // Skips disabled and hidden buttons and stops at the ends without wrapping. With three
    // buttons, the middle one disabled, Right moves from 0 to 2; from -1 it starts at 0.
    for (int i = getValue() + step; i >= 0 && i < group_->buttonCount(); i += step) {
        if (group_->buttonAt(i)->isEnabled(false) && group_->buttonAt(i)->isVisible(false)) {
            setValue(i, kXGNotifyValueByUser, true);
            return;
        }
    }
}

void KaSelector::onChildNotify(int code, XGWidget* source, void* data) {
    if (group_ && source == static_cast<XGWidget*>(group_)) {
        // Focus that lands on the group is moved to the selector, whose onKeyDown handles the
        // arrows.
        if (code == kXGNotifyFocus && group_->isRootFocus()) setFocus(true, true);
        // While setValue is running this call is stopped by settingValue; a change that starts in
        // the group passes and brings the panel up to date.
        if (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)
            setValue(group_->getValue(), code == kXGNotifyValueByUser ? kXGNotifyValueByUser : kXGNotifyValueByProgram,
                     true);
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
