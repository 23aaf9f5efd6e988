/*
 * Shows a popup menu with nested submenus, as a scrolling column of equally high rows. popup puts
 * the menu in a modal layer of the root and place works out the frame, flipping or scrolling when
 * room is short. Pointer and keys move the highlight; a timer opens and closes submenus, each a
 * menu of its own with a link to its parent. A choice or dismissal is recorded in the top menu,
 * which alone reports it once the layer closes. Items can be added or removed only while the menu
 * is closed. Other methods select items without opening.
 */
#include "xg/widgets/XGPopupMenuWidget.h"

#include "XGWidgetHelpers.h"

#include <algorithm>
#include <cstring>

#include "xg/core/XGUtf8.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {
using xg_widgets::kScrollBarId;

// The delay has to be exceeded, not just reached: onTimer still waits at 150, and timerDueIn
// therefore asks for 151.
constexpr uint32_t kSubmenuDelay = 150;

void copyTextInto(char* dst, size_t size, const char* src) {
    // size - 1 bytes at most, never a cut character.
    const char* s = src ? src : "";
    const size_t length = std::strlen(s);
    // size must be at least 1, or size - 1 wraps round. Bytes of the form 10xxxxxx continue a
    // character, so the loop steps back over them: "abé" is 4 bytes, and with size 4 the cut at
    // byte 3 falls inside the é, leaving "ab".
    size_t n = std::min(length, size - 1);
    while (n > 0 && n < length && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
}

void appendText(char* dst, size_t size, const char* src) {
    const size_t used = std::strlen(dst);
    if (used + 1 >= size) return;
    copyTextInto(dst + used, size - used, src);
}

// Menu backgrounds lose their transparency because a partial redraw paints rows over the old ones
// without clearing first.
XGColor opaque(XGColor c) {
    c.a = 255;
    return c;
}

// Directions 0 and 1 open to the right, downwards and upwards; 2 and 3 do the same to the left; 4
// and 5 open right and left with the rows laid around the point. This swaps the side. An unknown
// direction gives -1, which means no flip.
int flipX(int direction) {
    static const int kFlip[6] = {2, 3, 0, 1, 5, 4};
    return direction >= 0 && direction < 6 ? kFlip[direction] : -1;
}

// Swaps down and up. Directions 4 and 5 already use the room on both sides of the point, so they
// have no flip; an unknown direction is placed like 0 and so flips to 1.
int flipY(int direction) {
    static const int kFlip[6] = {1, 0, 3, 2, -1, -1};
    return direction >= 0 && direction < 6 ? kFlip[direction] : 1;
}

}  // namespace

// ---- construction ----

XGPopupMenuWidget::XGPopupMenuWidget(const MENUPARAMS& p)
    : XGPanelWidget(p.id, XGRect{0, 0, 1, 1}, p.background, nullptr),
      menuWidth_(p.menuWidth),
      maxMenuHeight_(p.maxMenuHeight),
      itemHeight_(std::max(1, p.itemHeight)),
      minVisibleItems_(p.minVisibleItems),
      text_(p.text),
      hiliteText_(p.hiliteText),
      hiliteBackground_(p.hiliteBackground),
      label_(this, "", p.font, p.fontSize, p.text, kXGAlignMiddle) {
    XGPanelWidget::setBackgroundColor(opaque(p.background), false);
    XGWidget::setBorderColor(p.text, false);
    label_.setOffset(2, 0, false);
    scroll_ = new XGScrollWidget(kScrollBarId, XGRect{0, 0, 16, 1}, true, p.text, opaque(p.background), false, true,
                                 -1);
    initCommon();
}

// Makes the submenu of an item. It takes its sizes, colours, label, images and delegate from the
// parent at this moment, so settings changed on the parent afterwards do not reach it.
XGPopupMenuWidget::XGPopupMenuWidget(XGPopupMenuWidget* parent)
    : XGPanelWidget(0, XGRect{0, 0, 1, 1}, parent->getBackgroundColor(), nullptr),
      menuWidth_(parent->menuWidth_),
      maxMenuHeight_(parent->maxMenuHeight_),
      itemHeight_(parent->itemHeight_),
      minVisibleItems_(parent->minVisibleItems_),
      text_(parent->text_),
      hiliteText_(parent->hiliteText_),
      hiliteBackground_(parent->hiliteBackground_),
      label_(parent->label_),
      parentMenu_(parent),
      leftMargin_(parent->leftMargin_),
      rightMargin_(parent->rightMargin_),
      autoHideMargins_(parent->autoHideMargins_),
      delegate_(parent->delegate_) {
    label_.copyFrom(parent->label_, this);
    label_.setDisabledOpacity(parent->label_.getDisabledOpacity(), false);
    XGWidget::setBorderColor(parent->getBorderColor(), false);
    setCheckedImage(parent->checkedImage_);
    setSubmenuImage(parent->submenuImage_);
    scroll_ = static_cast<XGScrollWidget*>(parent->scroll_->clone(true));
    scroll_->setId(kScrollBarId);
    initCommon();
}

void XGPopupMenuWidget::initCommon() {
    setRange(-1, -1, false);
    XGWidget::setValue(-1, 0, false);
    setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget, true, false);
    addChild(scroll_, false);
    anchorScrollBar();
    scroll_->setVisible(false, false);
    setVisible(false, false);
}

XGPopupMenuWidget::~XGPopupMenuWidget() {
    // An open submenu sits beside this menu in the layer, not under it, so it has to be taken out
    // of there before deleteItem destroys it.
    if (openSubmenu_ && openSubmenu_->open_) openSubmenu_->hide();
    for (uint32_t i = 0; i < items_.count(); ++i) deleteItem(items_.at(i));
    if (checkedImage_) checkedImage_->release();
    if (submenuImage_) submenuImage_->release();
}

void XGPopupMenuWidget::deleteItem(MENUITEM* item) {
    if (!item) return;
    // The item owns its submenu; the pointer is dropped first so that openSubmenu_ does not
    // outlive the menu it refers to.
    if (item->submenu == openSubmenu_) openSubmenu_ = nullptr;
    delete item->submenu;
    delete item;
}

XGWidget* XGPopupMenuWidget::clone(bool deep) {
    const XGFont font;
    const XGColor none;
    auto* copy = new XGPopupMenuWidget(MENUPARAMS{0, 1, 0, 1, 0, font, 0, none, none, none, none});
    copy->copyFrom(this, deep);
    return copy;
}

void XGPopupMenuWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGPopupMenuWidget*>(source);
    if (!s || s == this) {
        XGPanelWidget::copyFrom(source, deep);
        return;
    }
    scroll_ = nullptr;  // the panel's copy deletes the children
    XGPanelWidget::copyFrom(source, false);
    menuWidth_ = s->menuWidth_;
    maxMenuHeight_ = s->maxMenuHeight_;
    itemHeight_ = s->itemHeight_;
    minVisibleItems_ = s->minVisibleItems_;
    text_ = s->text_;
    hiliteText_ = s->hiliteText_;
    hiliteBackground_ = s->hiliteBackground_;
    label_.copyFrom(s->label_, this);
    leftMargin_ = s->leftMargin_;
    rightMargin_ = s->rightMargin_;
    autoHideMargins_ = s->autoHideMargins_;
    hasSubmenus_ = s->hasSubmenus_;
    hasChecked_ = s->hasChecked_;
    currentValue_ = s->currentValue_;
    setCheckedImage(s->checkedImage_);
    setSubmenuImage(s->submenuImage_);
    delegate_ = s->delegate_;
    scroll_ = static_cast<XGScrollWidget*>(s->scroll_->clone(true));
    scroll_->setId(kScrollBarId);
    addChild(scroll_, false);
    anchorScrollBar();
    scroll_->setVisible(false, false);
    setRange(-1, itemCount() - 1, false);
}

uint32_t XGPopupMenuWidget::typeCode() { return XGFourCC("menu"); }

// ---- items ----

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::addItem(int index, const char* text, int32_t value, void* userData,
                                                        uint32_t flags) {
    // Items are fixed while the menu is open, because place has already set the frame, the scroll
    // range and the highlight from them. The caller gets null.
    if (open_) return nullptr;
    auto* item = new MENUITEM{};
    copyTextInto(item->text, sizeof item->text, text);
    item->value = value;
    item->userData = userData;
    item->flags = flags;
    item->owner = this;
    if (flags & kItemSubmenu) item->submenu = new XGPopupMenuWidget(this);
    // Any index outside the present rows, such as -1, appends. The returned item stays the menu's
    // property.
    if (index >= 0 && index < itemCount()) items_.insertAt(static_cast<uint32_t>(index), item);
    else items_.append(item);
    setRange(-1, itemCount() - 1, false);
    return item;
}

void XGPopupMenuWidget::removeItem(int index) {
    if (open_ || index < 0 || index >= itemCount()) return;
    MENUITEM* item = items_.at(static_cast<uint32_t>(index));
    items_.removeAt(static_cast<uint32_t>(index));
    deleteItem(item);
}

void XGPopupMenuWidget::removeAllItems() {
    if (open_) return;
    for (uint32_t i = 0; i < items_.count(); ++i) deleteItem(items_.at(i));
    while (items_.count() > 0) items_.removeAt(items_.count() - 1);
}

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::itemAt(int index) const {
    // Returning null for -1 and for rows past the end lets callers pass hilited_ or getValue()
    // without a range check of their own.
    return index >= 0 && index < itemCount() ? items_.at(static_cast<uint32_t>(index)) : nullptr;
}

int XGPopupMenuWidget::indexOfValue(int32_t value) const {
    for (int i = 0; i < itemCount(); ++i)
        if (itemAt(i)->value == value) return i;
    return -1;
}

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::findItemByValue(int32_t value, bool recursive) const {
    for (int i = 0; i < itemCount(); ++i) {
        MENUITEM* item = itemAt(i);
        if (item->value == value) return item;
        // A submenu is searched before the rows that follow its item, so with duplicate values the
        // first in that order wins.
        if (recursive && item->submenu)
            if (MENUITEM* found = item->submenu->findItemByValue(value, true)) return found;
    }
    return nullptr;
}

void XGPopupMenuWidget::setItemChecked(int index, bool on) {
    // Refused while open, since place has already used the flags to decide whether the left margin
    // is needed.
    MENUITEM* item = open_ ? nullptr : itemAt(index);
    if (!item) return;
    item->flags = on ? item->flags | kItemChecked : item->flags & ~kItemChecked;
}

void XGPopupMenuWidget::setItemSeparator(int index, bool on) {
    MENUITEM* item = open_ ? nullptr : itemAt(index);
    if (!item) return;
    item->flags = on ? item->flags | kItemSeparator : item->flags & ~kItemSeparator;
}

void XGPopupMenuWidget::setItemShortcut(int32_t value, const char* keyName, uint32_t modifiers) {
    MENUITEM* item = findItemByValue(value, true);
    if (!item) return;
    // Builds the modifiers, a tab and the key name, which drawShortcut splits at the tab:
    // modifiers 0x3 with "S" gives "Ctrl+Shift+", the tab, then "S". A null or empty key name just
    // clears the shortcut.
    item->shortcut[0] = '\0';
    if (!keyName || !*keyName) return;
    const size_t n = sizeof item->shortcut;
    if (modifiers & 0x2) appendText(item->shortcut, n, "Ctrl+");
    if (modifiers & 0x4) appendText(item->shortcut, n, "Alt+");
    if (modifiers & 0x1) appendText(item->shortcut, n, "Shift+");
    appendText(item->shortcut, n, "\t");
    appendText(item->shortcut, n, keyName);
}

// ---- appearance ----

void XGPopupMenuWidget::anchorScrollBar() {
    if (!scroll_) return;
    const int t = hasBorder() && !scroll_->hasBorder() ? static_cast<int>(getBorderThickness()) : 0;
    for (int side : {0, 2, 1}) scroll_->setAnchor(side, t, false);
    layoutChildren(false);
}

void XGPopupMenuWidget::setColors(const XGColor& text, const XGColor& background, const XGColor& border,
                                  bool alsoScrollBar) {
    text_ = text;
    XGPanelWidget::setBackgroundColor(opaque(background), true);
    // The base version is called because this class's own setBorderColor would recolour the scroll
    // bar even when alsoScrollBar is false.
    XGWidget::setBorderColor(border, false);
    if (alsoScrollBar && scroll_) {
        scroll_->setBackgroundColor(opaque(background), false);
        scroll_->setBorderColor(border, false);
    }
    anchorScrollBar();
}

void XGPopupMenuWidget::setBorderColor(const XGColor& colour, bool redraw) {
    XGWidget::setBorderColor(colour, false);
    if (scroll_) scroll_->setBorderColor(colour, false);
    anchorScrollBar();
    if (redraw) invalidate();
}

void XGPopupMenuWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    XGWidget::setBorderThickness(thickness, false);
    if (scroll_) scroll_->setBorderThickness(thickness, false);
    anchorScrollBar();
    if (redraw) invalidate();
}

void XGPopupMenuWidget::setHiliteColors(const XGColor& text, const XGColor& background) {
    hiliteText_ = text;
    hiliteBackground_ = background;
}

void XGPopupMenuWidget::setFont(const XGFont& font, int size) {
    label_.setFont(font, false);
    label_.setFontSize(size, false);
}

void XGPopupMenuWidget::setDisabledOpacity(float opacity, bool redraw) { label_.setDisabledOpacity(opacity, redraw); }

void XGPopupMenuWidget::setTextAlignment(int alignment) {
    const uint8_t h = alignment == 1 ? 1 : alignment == 2 ? 2 : 0;
    label_.setAlignment(static_cast<uint8_t>(h | kXGAlignMiddle), false);
    int oy = 0;
    label_.getOffset(nullptr, &oy);
    label_.setOffset(h == 1 ? 0 : h == 2 ? -2 : 2, oy, false);
}

void XGPopupMenuWidget::setCheckedImage(XGImage* image) {
    // Retained before the old one is released: if both are the same image, releasing first could
    // destroy it.
    if (image) image->retain();
    if (checkedImage_) checkedImage_->release();
    checkedImage_ = image;
}

void XGPopupMenuWidget::setSubmenuImage(XGImage* image) {
    if (image) image->retain();
    if (submenuImage_) submenuImage_->release();
    submenuImage_ = image;
}

void XGPopupMenuWidget::setMargins(int left, int right, bool autoHide) {
    leftMargin_ = left;
    rightMargin_ = right;
    autoHideMargins_ = autoHide;
}

void XGPopupMenuWidget::getMargins(int* left, int* right, bool* autoHide) const {
    if (left) *left = leftMargin_;
    if (right) *right = rightMargin_;
    if (autoHide) *autoHide = autoHideMargins_;
}

void XGPopupMenuWidget::setItemHeight(int height) {
    // Placement divides by the row height: 0 or less is taken as 1.
    if (!open_) itemHeight_ = std::max(1, height);
}

void XGPopupMenuWidget::setMenuWidth(int width) {
    if (!open_) menuWidth_ = width;
}

void XGPopupMenuWidget::setMaxMenuHeight(int height) {
    if (!open_) maxMenuHeight_ = height;
}

void XGPopupMenuWidget::setMinVisibleItems(int count) {
    if (!open_) minVisibleItems_ = count;
}

void XGPopupMenuWidget::measureItems(int minWidth) {
    if (open_) return;
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    if (!dc.hasBitmap()) return;
    dc.setFont(label_.getFont(), label_.getFontSize());
    int widest = 0;
    for (int i = 0; i < itemCount(); ++i) {
        const char* t = itemAt(i)->text;
        widest = std::max(widest, static_cast<int>(dc.measureText(t, static_cast<int>(std::strlen(t)))));
    }
    // For texts up to 80 wide, margins of 16 and 12 and a 16 wide scroll bar this gives 127;
    // minWidth is the lower limit.
    const int width = widest + leftMargin_ + rightMargin_ + (scroll_ ? scroll_->getFrame().width() : 0) + 3;
    menuWidth_ = std::max(width, minWidth);
}

// ---- showing ----

void XGPopupMenuWidget::popup(XGRootWidget* root, INotifyReceiver* controller, const XGPoint& point, int direction,
                              int flipOffsetX, int flipOffsetY, int currentValue) {
    if (!root || open_ || parentMenu_ || itemCount() == 0) return;
    chosenValue_ = -1;
    // Cleared because place takes over the value passed to it only when currentValue_ is -1.
    currentValue_ = -1;
    setController(controller, nullptr);
    XGModalLayer* layer = root->openPopupLayer();
    if (!layer) return;
    layer->addChild(this, false);
    place(point, direction, flipOffsetX, flipOffsetY, true, true, currentValue);
}

bool XGPopupMenuWidget::scrollBarShown() const {
    return scroll_ && scroll_->getParent() == this && scroll_->isVisible(false);
}

int XGPopupMenuWidget::firstVisibleRow() const { return scrollBarShown() ? scroll_->getValue() : 0; }

// Works out the frame and shows the menu. When it does not fit, it calls itself with the mirrored
// direction and a shifted point, then returns. Each flip switches off its own permission, so there
// is at most one sideways and one vertical flip, and the last attempt is taken even if it does not
// fit either.
void XGPopupMenuWidget::place(const XGPoint& point, int direction, int flipOffsetX, int flipOffsetY, bool allowFlipX,
                              bool allowFlipY, int currentValue) {
    // (-1, -1) means no pointer position is known. onMouseMove only records the first one, so a
    // menu opening under a resting pointer does not light the row there.
    lastPointer_ = XGPoint{-1, -1};
    if (direction == 4 || direction == 5) allowFlipY = false;
    pressedInside_ = false;
    timerArmed_ = false;
    if (currentValue_ == -1) currentValue_ = currentValue;

    hasSubmenus_ = hasChecked_ = false;
    for (int i = 0; i < itemCount(); ++i) {
        hasSubmenus_ = hasSubmenus_ || itemAt(i)->submenu != nullptr;
        hasChecked_ = hasChecked_ || (itemAt(i)->flags & kItemChecked) != 0;
    }

    open_ = true;
    // A submenu becomes a sibling of its parent menu, so it can lie outside the parent's frame.
    if (parentMenu_ && parentMenu_->getParent() && getParent() != parentMenu_->getParent())
        parentMenu_->getParent()->addChild(this, true);

    XGRootWidget* root = getRoot();
    if (!root) return;
    const XGRect bounds = root->getFrame();
    const int h = itemHeight_;
    const int count = itemCount();
    const int64_t all = int64_t(count) * h;
    int H = static_cast<int>(std::min<int64_t>(all, 1 << 30));
    // Cut down to whole rows: a limit of 100 with rows of 18 gives 5 rows, so 90.
    if (maxMenuHeight_ > 0) H = static_cast<int>(std::min<int64_t>(all, int64_t(maxMenuHeight_ / h) * h));
    const int W = menuWidth_;
    const XGPoint P = point;
    // The limits lie whole rows away from the point, so no row is cut by the root's edge. With a
    // point at y 50, rows of 18 and bounds from 0 to 200, they are 14 and 194.
    const int topLimit = P.y - ((P.y - bounds.top) / h) * h;
    const int bottomLimit = P.y + ((bounds.bottom - P.y) / h) * h;

    int l, t, r, b;
    switch (direction) {
        case 1: l = P.x, t = std::max(P.y - H, topLimit), r = P.x + W, b = P.y; break;
        case 2: l = P.x - W, t = P.y, r = P.x, b = std::min(P.y + H, bottomLimit); break;
        case 3: l = P.x - W, t = std::max(P.y - H, topLimit), r = P.x, b = P.y; break;
        case 4: l = P.x, t = topLimit, r = P.x + W, b = std::min(topLimit + H, bottomLimit); break;
        case 5: l = P.x - W, t = topLimit, r = P.x, b = std::min(topLimit + H, bottomLimit); break;
        default: l = P.x, t = P.y, r = P.x + W, b = std::min(P.y + H, bottomLimit); break;
    }
    XGRect rect = normalizeRect(l, t, r, b);

    const bool rightward = direction == 0 || direction == 1 || direction == 4;
    const bool leftward = direction == 2 || direction == 3 || direction == 5;
    const bool overflow = (rightward && rect.right > bounds.right) || (leftward && rect.left < bounds.left);
    if (overflow && allowFlipX && flipX(direction) >= 0) {
        place(XGPoint{P.x + flipOffsetX, P.y}, flipX(direction), 0, flipOffsetY, false, allowFlipY, currentValue_);
        return;
    }

    const int rows = rect.height() / h;
    if (rows < count) {
        // A shortened menu with a scroll bar is accepted only down to minVisibleItems_ rows; below
        // that the other vertical direction is tried.
        if (rows < minVisibleItems_ && allowFlipY && flipY(direction) >= 0) {
            place(XGPoint{P.x, P.y + flipOffsetY}, flipY(direction), flipOffsetX, 0, allowFlipX, false,
                  currentValue_);
            return;
        }
        int first = currentValue_ == -1 ? 0 : indexOfValue(currentValue_);
        // In directions 4 and 5 the current item belongs beside the point, not in the top row.
        // With the point at 50, the top at 14 and rows of 18 there are 2 rows above it, so item 7
        // gives a first row of 5.
        if (first >= 0 && (direction == 4 || direction == 5)) first -= std::max(0, (P.y - rect.top) / h);
        if (first == -1 && currentValue_ != -1) first = scroll_->getValue();
        scroll_->setScrollParameters(rows, count, 1, rows, first, false);
        scroll_->setVisible(true, false);
    } else {
        if (direction == 4 || direction == 5) {
            const int index = currentValue_ == -1 ? -1 : indexOfValue(currentValue_);
            const int s = index >= 0 ? index : count / 2;
            const int height = rect.height();
            // Puts the current row, or the middle one, at the point, then shifts back by whole
            // rows. With 5 rows of 18, item 4 and the point at 50, the top is -22; the limit of 14
            // moves it down 36, to 14.
            rect.top = P.y - s * h;
            rect.bottom = rect.top + height;
            if (rect.top < topLimit) {
                const int d = ((topLimit - rect.top) / h) * h;
                rect.top += d, rect.bottom += d;
            } else if (rect.bottom > bottomLimit) {
                const int d = ((rect.bottom - bottomLimit) / h) * h;
                rect.top -= d, rect.bottom -= d;
            }
        }
        scroll_->setScrollParameters(0, 0, 0, 0, 0, false);
        scroll_->setVisible(false, false);
    }

    setFrame(rect, false);
    root->setTimerReceiver(this, true);
    hilited_ = currentValue_ == -1 ? -1 : indexOfValue(currentValue_);
    previousHilited_ = -1;
    root->setFocusWidget(this, false);
    setVisible(true, false);
    invalidate();
}

void XGPopupMenuWidget::openSubmenuAt(int index, bool byKeyboard) {
    timerArmed_ = false;
    MENUITEM* item = itemAt(index);
    if (!item || !item->submenu || item->submenu == openSubmenu_) return;
    if (openSubmenu_) openSubmenu_->hide();
    openSubmenu_ = item->submenu;
    const XGRect f = getFrame();
    // The point is the upper right corner of the item's row: with the frame's right at 200, its
    // top at 30, rows of 18, item 5 and first row 2 it is (200, 84).
    const XGPoint p{f.right, f.top + (index - firstVisibleRow()) * itemHeight_};
    int value = currentValue_;
    // Opened by key, the submenu lights its first enabled item so that the arrow keys have a
    // starting point; opened by pointer, it gets no such default.
    if (value == -1 && byKeyboard) {
        for (int i = 0; i < openSubmenu_->itemCount(); ++i)
            if (openSubmenu_->enabledAt(i)) {
                value = openSubmenu_->itemAt(i)->value;
                break;
            }
    }
    // The offsets serve the flips: minus the width moves the point to the menu's left edge, and
    // one row height moves it to the bottom of the row, from where the submenu grows upwards.
    openSubmenu_->place(p, openSubmenu_->submenuDirection, -f.width(), itemHeight_, true, true, value);
}

void XGPopupMenuWidget::hide() {
    timerArmed_ = false;
    // The root has to be looked up before removeChild, which cuts the way to it.
    if (XGRootWidget* root = getRoot()) root->setTimerReceiver(this, false);
    if (scroll_) scroll_->setVisible(false, false);
    if (openSubmenu_) {
        XGPopupMenuWidget* sub = openSubmenu_;
        openSubmenu_ = nullptr;
        sub->hide();
    }
    setVisible(false, true);
    if (XGWidget* parent = getParent()) parent->removeChild(this, false);
    // While the parent is still open it takes the focus back, so that keys go on working there.
    if (parentMenu_ && parentMenu_->open_) {
        if (XGRootWidget* root = parentMenu_->getRoot()) root->setFocusWidget(parentMenu_, false);
    }
    open_ = false;
}

XGPopupMenuWidget* XGPopupMenuWidget::topMenu() {
    XGPopupMenuWidget* m = this;
    while (m->parentMenu_) m = m->parentMenu_;
    return m;
}

void XGPopupMenuWidget::commitHilited() {
    MENUITEM* item = itemAt(hilited_);
    XGPopupMenuWidget* top = topMenu();
    top->chosenValue_ = item ? item->value : -1;
    if (!top->getParent()) return;
    // Holds only during closeModalLayer, where onModalDismissed reads it to tell a choice from a
    // dismissal.
    top->chosen_ = true;
    if (XGRootWidget* root = top->getRoot()) root->closeModalLayer(false);
    top->chosen_ = false;
}

void XGPopupMenuWidget::dismiss() {
    XGPopupMenuWidget* top = topMenu();
    top->chosenValue_ = -1;
    top->chosen_ = false;
    if (XGRootWidget* root = top->getRoot()) root->closeModalLayer(false);
}

void XGPopupMenuWidget::onModalDismissed() {
    if (!open_) return;
    const bool chosen = chosen_;
    hide();
    // A submenu only hides itself; the top menu reports. It does so after hide, when open_ is
    // false and the receiver may change the items again.
    if (parentMenu_) return;
    if (!chosen) chosenValue_ = -1;
    notify(chosen ? kXGNotifyClicked : kXGNotifyPopupDismissed, nullptr);
}

// ---- pointer ----

bool XGPopupMenuWidget::enabledAt(int index) const {
    MENUITEM* item = itemAt(index);
    return item && !(item->flags & kItemDisabled);
}

void XGPopupMenuWidget::partialRedraw() {
    // The flag covers only a draw made within invalidate; draw then repaints just the two rows
    // that changed. A later draw paints everything.
    partial_ = true;
    invalidate();
    partial_ = false;
}

void XGPopupMenuWidget::hiliteRow(int index) {
    if (index == hilited_) return;
    previousHilited_ = hilited_;
    hilited_ = index;
    partialRedraw();
}

void XGPopupMenuWidget::trackPointer(const XGPoint& p) {
    if (parentMenu_) {
        // While the pointer is in a submenu, the row it belongs to stays lit in the parent, and
        // the parent's timer is stopped so that rows crossed on the way do not close the submenu.
        for (int i = 0; i < parentMenu_->itemCount(); ++i)
            if (parentMenu_->itemAt(i)->submenu == this) parentMenu_->hiliteRow(i);
        parentMenu_->timerArmed_ = false;
    }
    lastPointer_ = p;
    // Integer division rounds towards zero, so without this test a y of -5 would count as the
    // first visible row.
    if (p.y < 0) return;
    const int row = firstVisibleRow() + p.y / itemHeight_;
    if (!enabledAt(row)) return;
    hiliteRow(row);
    if (itemAt(row)->submenu) {
        // Moving within the same row does not start the delay again. A timerStart_ of 0 means the
        // clock is read at the next onTimer.
        if (pendingSubmenu_ != row) {
            timerArmed_ = true;
            pendingSubmenu_ = row;
            timerStart_ = 0;
        }
    } else if (pendingSubmenu_ != -1) {
        // A row without a submenu starts the same delay with -1, which closes the open submenu.
        // The pointer can thus cross other rows on its way into it.
        timerArmed_ = true;
        pendingSubmenu_ = -1;
        timerStart_ = 0;
    }
}

void XGPopupMenuWidget::onMouseMove(const XGPoint& p, uint32_t) {
    if (lastPointer_.x == -1 && lastPointer_.y == -1) {
        lastPointer_ = p;
        return;
    }
    trackPointer(p);
}

void XGPopupMenuWidget::onMouseDrag(bool inside, const XGPoint&, const XGPoint& p, uint32_t modifiers) {
    if (inside) onMouseMove(p, modifiers);
}

uint32_t XGPopupMenuWidget::timerDueIn(uint32_t clock) const {
    if (!timerArmed_) return kXGTimerIdle;
    // 1 asks for a tick as soon as possible, because onTimer first has to note the start time.
    return timerStart_ == 0 ? 1 : XGTimerDueAfter(timerStart_, kSubmenuDelay + 1, clock);
}

void XGPopupMenuWidget::onTimer(uint32_t clock) {
    if (!timerArmed_) return;
    if (timerStart_ == 0) {
        timerStart_ = clock;
        return;
    }
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x20 is 48.
    if (clock - timerStart_ <= kSubmenuDelay) return;
    const int pending = pendingSubmenu_;
    timerArmed_ = false;
    if (pending == -1) {
        if (openSubmenu_) {
            XGPopupMenuWidget* sub = openSubmenu_;
            openSubmenu_ = nullptr;
            sub->hide();
        }
    } else if (MENUITEM* item = itemAt(pending); item && item->submenu) {
        openSubmenuAt(pending, false);
    }
}

void XGPopupMenuWidget::onMouseEnter(const XGPoint& p, uint32_t) { trackPointer(p); }

void XGPopupMenuWidget::onMouseDown(const XGPoint& p, int, uint32_t) {
    pressedInside_ = true;
    // The row pressed is the one chosen, whether or not a move lit it first.
    trackPointer(p);
}

void XGPopupMenuWidget::onMouseUp(bool inside, const XGPoint&, int, uint32_t) {
    // A choice needs both press and release in the menu, so letting go of a press made elsewhere
    // chooses nothing.
    const bool pressed = pressedInside_;
    pressedInside_ = false;
    MENUITEM* item = itemAt(hilited_);
    if (inside && item && pressed && !item->submenu) commitHilited();
}

void XGPopupMenuWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (notches == 0 || !scroll_ || scroll_->getParent() != this) return;
    scroll_->setValue(scroll_->getValue() - notches * scroll_->lineStep(), kXGNotifyValueByUser, true);
}

void XGPopupMenuWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (source == scroll_ && (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        // Scrolling puts another row under a resting pointer, so its last position is looked up
        // again. The full invalidate follows because all rows have moved.
        if (lastPointer_.x != -1 || lastPointer_.y != -1) trackPointer(lastPointer_);
        invalidate();
    }
    XGPanelWidget::onChildNotify(code, source, data);
}

// ---- keyboard ----

void XGPopupMenuWidget::keepHiliteInView() {
    if (!scroll_ || scroll_->getParent() != this) return;
    const int first = scroll_->getValue();
    // The scroll range is the number of rows out of view: 20 items and a range of 0 to 12 leave 8
    // visible.
    const int visible = itemCount() - (scroll_->getMaximum() - scroll_->getMinimum());
    if (hilited_ < 0) return;
    if (hilited_ < first) scroll_->setValue(first - 1, kXGNotifyValueByUser, false);
    else if (hilited_ > first + visible - 1) scroll_->setValue(first + 1, kXGNotifyValueByUser, false);
}

void XGPopupMenuWidget::onKeyDown(int key, uint32_t, bool) {
    switch (key) {
        case kXGKeyEscape:
        case kXGKeyLeft:
            // In a submenu both keys close just that level. In the top menu Escape dismisses the
            // whole menu and Left does nothing.
            if (parentMenu_) {
                XGPopupMenuWidget* parent = parentMenu_;
                hide();
                // hide does not touch the parent's pointer; left in place, it would make
                // openSubmenuAt refuse to open this submenu again.
                if (parent->openSubmenu_ == this) parent->openSubmenu_ = nullptr;
            } else if (key == kXGKeyEscape) {
                dismiss();
            }
            return;
        case kXGKeyReturn: {
            MENUITEM* item = itemAt(hilited_);
            if (!item) return;
            if (item->submenu) openSubmenuAt(hilited_, true);
            else if (!(item->flags & kItemDisabled)) commitHilited();
            return;
        }
        case kXGKeyRight:
            if (MENUITEM* item = itemAt(hilited_); item && item->submenu) openSubmenuAt(hilited_, true);
            return;
        case kXGKeyUp:
        case kXGKeyDown: {
            const bool down = key == kXGKeyDown;
            int row = -1;
            // Without a highlight, Down starts at the first row and Up at the last. Disabled rows
            // are skipped, and there is no wrap at the ends: row stays -1 and nothing changes.
            if (hilited_ < 0) {
                for (int i = down ? 0 : itemCount() - 1; i >= 0 && i < itemCount(); i += down ? 1 : -1)
                    if (enabledAt(i)) {
                        row = i;
                        break;
                    }
            } else {
                for (int i = hilited_ + (down ? 1 : -1); i >= 0 && i < itemCount(); i += down ? 1 : -1)
                    if (enabledAt(i)) {
                        row = i;
                        break;
                    }
            }
            if (row < 0) return;
            hiliteRow(row);
            keepHiliteInView();
            return;
        }
        default:
            return;
    }
}

// ---- selection without opening ----

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::selectedItem() const {
    // A menu's value is the index of its selected row. Where that row has a submenu, the search
    // goes on there, and null comes back if nothing is selected inside it.
    MENUITEM* item = itemAt(getValue());
    if (!item) return nullptr;
    return item->submenu ? item->submenu->selectedItem() : item;
}

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::selectAt(int start, bool forward) {
    for (int i = start; i >= 0 && i < itemCount(); i += forward ? 1 : -1) {
        if (!enabledAt(i)) continue;
        // Set before the submenu is entered, so each menu on the way keeps the row that leads to
        // the item.
        setValue(i, kXGNotifyValueByUser, false);
        MENUITEM* item = itemAt(i);
        if (item->submenu) return forward ? item->submenu->selectFirstEnabled() : item->submenu->selectLastEnabled();
        return item;
    }
    return nullptr;
}

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::selectNextEnabled() {
    // When this menu has no further item, the parent goes on from its own value, which is the row
    // of this submenu. With rows A, B and C and a submenu under B, its last item is followed by C.
    if (MENUITEM* item = selectAt(getValue() + 1, true)) return item;
    return parentMenu_ ? parentMenu_->selectNextEnabled() : nullptr;
}

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::selectPreviousEnabled() {
    if (getValue() > 0)
        if (MENUITEM* item = selectAt(getValue() - 1, false)) return item;
    return parentMenu_ ? parentMenu_->selectPreviousEnabled() : nullptr;
}

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::selectFirstEnabled() { return selectAt(0, true); }

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::selectLastEnabled() { return selectAt(itemCount() - 1, false); }

XGPopupMenuWidget::MENUITEM* XGPopupMenuWidget::stepSelection(bool forward) {
    if (open_ || parentMenu_) return nullptr;
    MENUITEM* selected = selectedItem();
    if (!selected) return forward ? selectFirstEnabled() : selectLastEnabled();
    return forward ? selected->owner->selectNextEnabled() : selected->owner->selectPreviousEnabled();
}

void XGPopupMenuWidget::selectValue(int32_t value) {
    if (open_ || parentMenu_) return;
    MENUITEM* item = findItemByValue(value, true);
    if (!item) return;
    XGPopupMenuWidget* m = item->owner;
    m->setValue(m->indexOfValue(value), kXGNotifyValueByUser, false);
    // Climbs to the top and selects in each parent the row that holds the submenu, because
    // selectedItem follows this path from the top down.
    while (XGPopupMenuWidget* parent = m->parentMenu_) {
        for (int i = 0; i < parent->itemCount(); ++i)
            if (parent->itemAt(i)->submenu == m) parent->setValue(i, kXGNotifyValueByUser, false);
        m = parent;
    }
}

// ---- drawing ----

void XGPopupMenuWidget::draw(XGDrawContext* dc) {
    if (!partial_) XGPanelWidget::draw(dc);
    XGRect area = getLocalBounds();
    if (getBorderColor().a > 0) {
        const int t = static_cast<int>(getBorderThickness());
        area = XGRect{area.left + t, area.top + t, area.right - t, area.bottom - t};
    }
    int first = 0;
    if (scrollBarShown()) {
        first = scroll_->getValue();
        area.right = scroll_->getFrame().left;
    }
    dc->pushClipRect(area);
    const XGRect row{area.left, area.top, area.right, area.top + itemHeight_};
    if (partial_) {
        if (previousHilited_ != -1) drawItem(dc, row, previousHilited_, first);
        if (hilited_ != -1) drawItem(dc, row, hilited_, first);
    } else {
        // The loop runs one row past the whole rows that fit; the clip cuts it off, and drawItem
        // ignores indexes past the last item.
        const int n = area.height() / itemHeight_;
        for (int i = first; i <= first + n; ++i) drawItem(dc, row, i, first);
    }
    dc->popClip();
    if (!partial_) drawBorder(dc);
}

void XGPopupMenuWidget::drawItem(XGDrawContext* dc, const XGRect& rowRect, int index, int first) {
    MENUITEM* item = itemAt(index);
    if (!item) return;
    const XGPoint origin{rowRect.left, rowRect.top + (index - first) * itemHeight_};
    // Moves the origin to the row, so the item is drawn from (0, 0). The opposite translate at the
    // end must be reached, or the rows after this one shift.
    dc->translate(origin);
    const int w = rowRect.width(), h = itemHeight_;
    const XGRect itemRect{0, 0, w, h};
    const bool hilited = index == hilited_;
    const XGColor colour = hilited ? hiliteText_ : text_;
    label_.setColor(colour, false);
    label_.setText(item->text, false);
    XGRect textRect = itemRect;
    // With autoHideMargins_ a margin is reserved in all rows as soon as one item needs it, so that
    // the texts stay in line.
    if (hasChecked_ || !autoHideMargins_) textRect.left += leftMargin_;
    if (hasSubmenus_ || !autoHideMargins_) textRect.right -= rightMargin_;
    const bool enabled = !(item->flags & kItemDisabled);

    bool drawn = false;
    if (delegate_) {
        const XGColor black{0, 0, 0, 255};
        DRAWITEMINFO info{dc, index, item, &label_, itemRect, textRect, hilited,
                          text_, getBackgroundColor(), black, hiliteText_, hiliteBackground_};
        drawn = delegate_->drawItem(this, &info);
    }
    if (!drawn) {
        dc->fillRect(itemRect, hilited ? hiliteBackground_ : getBackgroundColor());
        label_.draw(dc, textRect, enabled);
        if ((label_.getAlignment() & 0x3) == 0 && item->shortcut[0]) drawShortcut(dc, textRect, item->shortcut, enabled);
        auto frameOf = [&](XGImage* image) { return hilited && image->frameCount() >= 2 ? 1 : 0; };
        if ((item->flags & kItemChecked) && leftMargin_ > 0) {
            if (checkedImage_) {
                dc->drawImageAt(checkedImage_,
                                XGPoint{(leftMargin_ - checkedImage_->frameWidth()) / 2,
                                        (h - checkedImage_->frameHeight()) / 2},
                                frameOf(checkedImage_), 1.0f);
            } else {
                const int e = std::min(leftMargin_ / 2 + 1, h / 3);
                const int x = std::max(1, (leftMargin_ - e) / 2), y = (h - e) / 2;
                dc->fillEllipse(XGRect{x, y, x + e, y + e}, colour);
            }
        }
        if (item->submenu && rightMargin_ > 0) {
            if (submenuImage_) {
                dc->drawImageAt(submenuImage_,
                                XGPoint{w - rightMargin_ + (rightMargin_ - submenuImage_->frameWidth()) / 2,
                                        (h - submenuImage_->frameHeight()) / 2},
                                frameOf(submenuImage_), 1.0f);
            } else {
                XGDrawChevron(dc, XGPoint{w - rightMargin_ / 2, h / 2}, 1, h / 5 + 1, colour);
            }
        }
        if (item->flags & kItemSeparator) {
            XGColor line = text_;
            line.a = static_cast<uint8_t>(line.a / 3);
            dc->drawLine(XGPoint{-1, h - 1}, XGPoint{w + 1, h - 1}, line, 0);
        }
    }
    dc->translate(origin.negate());
}

void XGPopupMenuWidget::drawShortcut(XGDrawContext* dc, const XGRect& textRect, const char* shortcut, bool enabled) {
    char buffer[33];
    copyTextInto(buffer, sizeof buffer, shortcut);
    char* tab = nullptr;
    int after = 0;
    for (char* p = buffer; *p;) {
        const int n = XGUtf8CharLength(p);
        if (n <= 0) break;
        if (tab) ++after;
        else if (*p == '\t') tab = p;
        p += n;
    }
    if (!tab) return;
    XGTextLabel label(label_);
    label.setDisabledOpacity(label_.getDisabledOpacity(), false);
    if (label.getFontSize() > 7) label.setFontSize(label.getFontSize() - 2, false);
    const uint8_t vertical = label_.getAlignment() & 0x30;
    int oy = 0;
    label_.getOffset(nullptr, &oy);
    // A single-character key gets a column as wide as an "M" plus 3, so the keys of several rows
    // line up. With the right edge at 200 and an "M" of 10, the modifiers end at 187 and the key
    // starts there.
    if (after == 1) {
        *tab = '\0';
        dc->setFont(label.getFont(), label.getFontSize());
        const int d = textRect.right - static_cast<int>(dc->measureText("M", 1)) - 3;
        label.setOffset(0, oy, false);
        label.setText(buffer, false);
        label.setAlignment(static_cast<uint8_t>(0x2 | vertical), false);
        label.draw(dc, XGRect{textRect.left, textRect.top, d, textRect.bottom}, enabled);
        label.setText(tab + 1, false);
        label.setAlignment(vertical, false);
        label.draw(dc, XGRect{d, textRect.top, textRect.right, textRect.bottom}, enabled);
    } else {
        *tab = ' ';
        // Longer names such as "F10" follow the modifiers after a space, with the whole text set
        // against the right edge.
        label.setOffset(-3, oy, false);
        label.setText(buffer, false);
        label.setAlignment(static_cast<uint8_t>(0x2 | vertical), false);
        label.draw(dc, textRect, enabled);
    }
}
