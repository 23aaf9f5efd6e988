/*
 * Implements a one-line drop-down: the current item's text, a chevron and an optional pair of
 * arrows that step through the items. The items live in a popup menu that the widget owns, while
 * the chosen number is the widget's own value; setValue() keeps label text, check mark and popup
 * selection in line with it. A click or Return opens the popup, which answers through
 * onWidgetNotify(). Other keys, the wheel and the arrows go through step() and leave the popup
 * closed. Both routes end in setValue() with the by-user code.
 */
#include "xg/widgets/XGTextMenuWidget.h"

#include "XGWidgetHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {
using xg_widgets::kArrowsId;
using xg_widgets::kUpId;
using xg_widgets::kDownId;

}  // namespace

XGTextMenuWidget::XGTextMenuWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font,
                                   int fontSize, const XGColor& textColour, const XGColor& background, XGImage* image,
                                   int arrowsWidth)
    : XGTextWidget(id, frame, text, font, fontSize, textColour, background, image) {
    // The hilited row is drawn inverted.
    menu_ = new XGPopupMenuWidget(XGPopupMenuWidget::MENUPARAMS{
        1, frame.width(), 0, fontSize * 3 / 2 + 1, 3, font, fontSize, textColour, background, background,
        textColour});
    const XGRect arrowsFrame = normalizeRect(0, 0, arrowsWidth, 1);
    arrows_ = new XGUpDownWidget(kArrowsId, arrowsFrame, textColour, background, textColour, textColour, background);
    // The arrows must not take the focus, because the keys are handled by onKeyDown() of this
    // widget.
    arrows_->setFlags(kXGWidgetFocusable, false, false);
    arrows_->setRepeat(false);
    addChild(arrows_, false);
    layoutArrows();
    arrows_->setVisible(arrowsWidth != 0, false);
    // Item values are free numbers and -1 stands for "no item found", so the range has to cover
    // every int.
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true);
    setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget, true, false);
    setForegroundColor(textColour, true);
}

// The popup was not added as a child, so it is hidden if still open and then deleted here. The
// arrows went through addChild() and are left to the base class.
XGTextMenuWidget::~XGTextMenuWidget() {
    if (menu_ && menu_->isOpen()) menu_->hide();
    delete menu_;
    if (chevronImage_) chevronImage_->release();
}

XGWidget* XGTextMenuWidget::clone(bool deep) {
    auto* copy = new XGTextMenuWidget(0, XGRect{0, 0, 1, 1}, "", XGFont{}, 0, XGColor{}, XGColor{}, nullptr, 0);
    copy->copyFrom(this, deep);
    return copy;
}

// Anything but another text menu gets the plain base copy. Otherwise the base is copied without
// children, and the popup and the arrows are copied one by one, so that arrows_ points to the
// clone that belongs to this widget and has been added to it.
void XGTextMenuWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGTextMenuWidget*>(source);
    if (!s || s == this) {
        XGTextWidget::copyFrom(source, deep);
        return;
    }
    arrows_ = nullptr;  // the base copy deletes the children
    XGTextWidget::copyFrom(source, false);
    menu_->copyFrom(s->menu_, false);
    arrows_ = static_cast<XGUpDownWidget*>(s->arrows_->clone(true));
    arrows_->setId(kArrowsId);
    addChild(arrows_, false);
    chevronMargin_ = s->chevronMargin_;
    chevronSize_ = s->chevronSize_;
    setChevronImage(s->chevronImage_, false);
    upSelectsPrevious_ = s->upSelectsPrevious_;
    arrowsAtLeft_ = s->arrowsAtLeft_;
    layoutArrows();
}

uint32_t XGTextMenuWidget::typeCode() { return XGFourCC("tmnu"); }

// ---- items and value ----

XGPopupMenuWidget::MENUITEM* XGTextMenuWidget::addItem(int index, const char* text, int32_t value, void* userData,
                                                       uint32_t flags) {
    XGPopupMenuWidget::MENUITEM* item = menu_->addItem(index, text, value, userData, flags);
    // The new item may carry the current value. Marking it dirty makes the next setValue() look
    // the item up again even if the number is unchanged.
    markValueDirty();
    return item;
}

void XGTextMenuWidget::clearItems() {
    menu_->removeAllItems();
    markValueDirty();
}

// Moves the check mark, the label and the popup selection to the item with this value. With "Low"
// = 1 and "High" = 2, going from 1 to 2 unchecks Low and shows High; a value without an item, say
// 7, is still stored but shows an empty label.
void XGTextMenuWidget::setValue(int value, int code, bool redraw) {
    if (value != getValue() || isValueDirty()) {
        // The old item must be found before the base setValue() below replaces the number that
        // getValue() returns.
        if (XGPopupMenuWidget::MENUITEM* old = menu_->findItemByValue(getValue(), true))
            old->flags &= ~XGPopupMenuWidget::kItemChecked;
        XGPopupMenuWidget::MENUITEM* item = menu_->findItemByValue(value, true);
        XGTextWidget::setText(item ? item->text : "", false);
        if (item) item->flags |= XGPopupMenuWidget::kItemChecked;
        menu_->selectValue(value);
    }
    XGTextWidget::setValue(value, code, redraw);
}

// ---- appearance ----

void XGTextMenuWidget::setChevronImage(XGImage* image, bool redraw) {
    // Retained before the old image is released, so setting the image that is already in use
    // cannot drop its last reference.
    if (image) image->retain();
    if (chevronImage_) chevronImage_->release();
    chevronImage_ = image;
    if (redraw) invalidate();
}

void XGTextMenuWidget::setChevronMargin(int pixels, bool redraw) {
    chevronMargin_ = pixels;
    if (redraw) invalidate();
}

void XGTextMenuWidget::setChevronSize(int size, bool redraw) {
    chevronSize_ = size;
    if (redraw) invalidate();
}

void XGTextMenuWidget::setArrowsWidth(int width, bool redraw) {
    XGRect f = arrows_->getFrame();
    f.right = f.left + width;
    arrows_->setFrame(normalizeRect(f.left, f.top, f.right, f.bottom), false);
    layoutChildren(false);
    // Width 0 hides the arrows, and getTextRect() then gives their room back to the text.
    arrows_->setVisible(width != 0, false);
    if (redraw) invalidate();
}

void XGTextMenuWidget::setArrowsPosition(int position, bool redraw) {
    // Position 2 means the right side; any other number means the left.
    arrowsAtLeft_ = position != 2;
    layoutArrows();
    if (redraw) invalidate();
}

bool XGTextMenuWidget::arrowsNeedInset() { return hasBorder() && arrows_ && !arrows_->hasBorder(); }

// Pins the arrows to both edges 0 and 2 and to one side, while -1 frees the other side so that
// they keep their width. It may run while arrows_ is null, as copyFrom() clears it for a time.
void XGTextMenuWidget::layoutArrows() {
    if (!arrows_) return;
    // One pixel whatever the border thickness.
    const int s = arrowsNeedInset() ? 1 : 0;
    arrows_->setAnchor(0, s, false);
    arrows_->setAnchor(2, s, false);
    if (arrowsAtLeft_) {
        // The opposite anchor goes first: both at once would stretch the arrows.
        arrows_->setAnchor(1, -1, false);
        arrows_->setAnchor(3, s, false);
    } else {
        arrows_->setAnchor(3, -1, false);
        arrows_->setAnchor(1, s, false);
    }
    layoutChildren(false);
}

void XGTextMenuWidget::setBorderColor(const XGColor& colour, bool redraw) {
    const bool before = arrowsNeedInset();
    XGTextWidget::setBorderColor(colour, false);
    // The arrows move in by one pixel only while this widget has a border and they have none, so a
    // new layout is needed just when that answer changes.
    if (arrowsNeedInset() != before) layoutArrows();
    if (redraw) invalidate();
}

// The text gets what the arrows and the chevron leave over. With bounds from 0 to 100, arrows at
// the right starting at 84, chevron size 5 and margin 10, the right edge becomes 84 - (5 + 10 + 2)
// = 67.
XGRect XGTextMenuWidget::getTextRect() {
    XGRect r = XGTextWidget::getBounds();
    if (arrows_ && arrows_->isVisible(false)) {
        if (arrowsAtLeft_) r.left = arrows_->getFrame().right;
        else r.right = arrows_->getFrame().left;
    }
    if (chevronImage_) r.right -= chevronMargin_ + chevronImage_->frameWidth() + 2;
    else r.right -= chevronSize_ + chevronMargin_ + 2;
    return r;
}

void XGTextMenuWidget::draw(XGDrawContext* dc) {
    XGTextWidget::draw(dc);
    const XGRect r = XGTextWidget::getBounds();
    const bool enabled = isEffectivelyEnabled();
    // A margin of 0 or less turns the chevron off. Otherwise the margin is the distance from the
    // right edge, or from right-hand arrows, to the chevron's centre.
    if (chevronMargin_ > 0) {
        const int x = arrows_ && arrows_->isVisible(false) && !arrowsAtLeft_ ? arrows_->getFrame().left : r.right;
        if (chevronImage_) {
            dc->drawImageAt(chevronImage_,
                            XGPoint{x - chevronImage_->frameWidth() / 2 - chevronMargin_,
                                    r.top + (r.height() - chevronImage_->frameHeight()) / 2},
                            0, enabled ? 1.0f : label_.getDisabledOpacity());
        } else if (chevronSize_ != 0) {
            int size = chevronSize_;
            // A negative size follows the height: 20 pixels give 20 / 7 = 2 and so the minimum of
            // 4, while 28 pixels give 4 + 1 = 5.
            if (size < 0) size = r.height() / 7 < 3 ? 4 : r.height() / 7 + 1;
            XGColor c = label_.getColor();
            if (!enabled) c.a = static_cast<uint8_t>(std::lround(c.a * label_.getDisabledOpacity()));
            XGDrawChevron(dc, XGPoint{x - chevronMargin_, r.top + r.height() / 2}, 2, size, c);
        }
    }
    if (isRootFocus() || menuOpen_) dc->frameRect(r, getForegroundColor(), 0);
}

// ---- opening and choosing ----

int XGTextMenuWidget::menuPlacement(bool* leftAligned) {
    if (leftAligned) *leftAligned = true;
    return getLocalBounds().width();
}

// Returns false without opening when there are no items or the widget is not in a root. The popup
// point is in root coordinates, at the lower edge of this widget. menuOpen_ then stays set, and
// the focus frame visible, until onWidgetNotify() hears of a choice or a dismissal.
bool XGTextMenuWidget::openMenu() {
    XGRootWidget* root = getRoot();
    if (menu_->itemCount() == 0 || !root) return false;
    menuOpen_ = true;
    bool left = true;
    const int w = menuPlacement(&left);
    const XGRect local = getLocalBounds();
    const XGPoint origin = getOriginInRoot();
    const XGPoint p{origin.x + (left ? local.left : local.right), origin.y + local.bottom};
    menu_->setMenuWidth(w);
    menu_->popup(root, this, p, left ? 0 : 2, 0, -getFrame().height(), getValue());
    invalidate();
    return true;
}

void XGTextMenuWidget::onWidgetNotify(int code, XGWidget* source, void*, void*) {
    if (source != menu_) return;
    if (code == kXGNotifyClicked) {
        XGPopupMenuWidget::MENUITEM* item = menu_->findItemByValue(menu_->chosenValue(), true);
        // No redraw is asked for here because invalidate() follows once menuOpen_ is cleared.
        setValue(item ? item->value : -1, kXGNotifyValueByUser, false);
        menuOpen_ = false;
        invalidate();
    } else if (code == kXGNotifyPopupDismissed) {
        menuOpen_ = false;
        invalidate();
    }
}

// Moves one item and reports it as a user change; false means there was no item to move to. With
// upSelectsPrevious_ off the direction is reversed, so an "up" key picks the next item.
bool XGTextMenuWidget::step(bool towardsPrevious) {
    const bool previous = upSelectsPrevious_ ? towardsPrevious : !towardsPrevious;
    XGPopupMenuWidget::MENUITEM* item = menu_->stepSelection(!previous);
    if (!item) return false;
    setValue(item->value, kXGNotifyValueByUser, true);
    return true;
}

void XGTextMenuWidget::onKeyDown(int key, uint32_t, bool) {
    switch (key) {
        case 39: case kXGKeyPageUp: case kXGKeyUp: case kXGKeyLeft: step(true); break;
        case 40: case kXGKeyPageDown: case kXGKeyDown: case kXGKeyRight: step(false); break;
        case kXGKeyReturn: openMenu(); break;
        default: break;
    }
}

void XGTextMenuWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (notches > 0) step(true);
    else if (notches < 0) step(false);
}

void XGTextMenuWidget::onChildNotify(int code, XGWidget* source, void* data) {
    // Notifications with codes 1 to 4 from the arrows widget itself are swallowed; the steps come
    // from its two child buttons, tested below by their parent.
    if (source == arrows_ && code >= 1 && code <= 4) return;
    if ((code == kXGNotifyClicked || code == kXGNotifyRepeat) && source && source->getParent() == arrows_) {
        const uint32_t id = source->getId();
        // A step that finds no item falls through, so the base class still gets that click.
        if ((id == kUpId && step(true)) || (id == kDownId && step(false))) return;
    }
    XGTextWidget::onChildNotify(code, source, data);
}

void XGTextMenuWidget::onMouseDown(const XGPoint&, int button, uint32_t) {
    if (button != 0) return;
    setFocus(true, true);
    openMenu();
}
