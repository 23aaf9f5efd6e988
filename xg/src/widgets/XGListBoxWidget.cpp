#include "xg/XGListBoxWidget.h"

#include <algorithm>
#include <cstring>

#include "platform/window/Window.h"
#include "xg/XGDrawContext.h"
#include "xg/XGRootWidget.h"
#include "xg/XGTextWidget.h"
#include "xg/XGWindowPort.h"

namespace {

void copyItemText(char* dst, const char* src) {
    // 255 bytes at most, never a cut character.
    const char* s = src ? src : "";
    size_t n = std::min<size_t>(std::strlen(s), 255);
    while (n > 0 && n < std::strlen(s) && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
}

constexpr uint32_t kEditorId = XGFourCC("!txt");
constexpr uint32_t kScrollBarId = XGFourCC("!vsb");

}  // namespace

uint32_t XGPlatformDoubleClickTime() {
    return platform::window::isUiThread() ? platform::window::doubleClickTime() : 500;
}

// ---- XGListBoxWidget ----

XGListBoxWidget::XGListBoxWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                                 const XGColor& text, const XGColor& border, const XGColor& background,
                                 const XGColor& alternate, const XGColor& selectedText,
                                 const XGColor& selectedBackground, const XGColor& hilite, int scrollBarWidth)
    : XGPanelWidget(id, frame, background, nullptr),
      rowHeight_(rowHeight > 0 ? rowHeight : 1),
      text_(text),
      alternate_(alternate),
      selectedText_(selectedText),
      selectedBackground_(selectedBackground),
      hilite_(hilite),
      label_(this, "", font, fontSize, text, kXGAlignMiddle),
      doubleClickTime_(XGPlatformDoubleClickTime()) {
    XGWidget::setBorderColor(border, false);
    label_.setOffset(2, 0, false);
    setRange(-1, -1, false);
    setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget | kXGWidgetTimerTicks, true, false);
    scroll_ = new XGScrollWidget(kScrollBarId, XGRect{frame.width() - scrollBarWidth, 0, frame.width(), frame.height()},
                                 true, border, background, true, true, -1);
    addChild(scroll_, false);
    layoutScrollBar();
    editor_ = new XGTextEditWidget(kEditorId, XGRect{0, 0, 1, 1}, "", font, fontSize, text, background, nullptr,
                                   false);
    addChild(editor_, false);
    editor_->setVisible(false, false);
    updateScrollRange(false);
}

XGListBoxWidget::~XGListBoxWidget() {
    for (uint32_t i = 0; i < items_.count(); ++i) delete items_.at(i);
}

XGWidget* XGListBoxWidget::clone(bool deep) {
    auto* copy = new XGListBoxWidget(0, XGRect{}, 16, XGFont{}, 0, XGColor{}, XGColor{}, XGColor{}, XGColor{},
                                     XGColor{}, XGColor{}, XGColor{}, 16);
    copy->copyFrom(this, deep);
    return copy;
}

void XGListBoxWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGListBoxWidget*>(source);
    if (!s || s == this) {
        XGPanelWidget::copyFrom(source, deep);
        return;
    }
    // The panel's own settings; the editor is ours, copied below.
    XGPanelWidget::copyFrom(source, false);
    editor_ = nullptr;
    rowHeight_ = s->rowHeight_;
    leftMargin_ = s->leftMargin_;
    rightMargin_ = s->rightMargin_;
    text_ = s->text_;
    alternate_ = s->alternate_;
    selectedText_ = s->selectedText_;
    selectedBackground_ = s->selectedBackground_;
    hilite_ = s->hilite_;
    label_.copyFrom(s->label_, this);
    scroll_ = static_cast<XGScrollWidget*>(s->scroll_->clone(true));
    scroll_->setId(kScrollBarId);
    addChild(scroll_, false);
    layoutScrollBar();
    editor_ = static_cast<XGTextEditWidget*>(s->editor_->clone(true));
    editor_->setId(kEditorId);
    addChild(editor_, false);
    editor_->setVisible(false, false);
    redrawInterval_ = s->redrawInterval_;
    redrawPending_ = s->redrawPending_;
    mode_ = s->mode_;
    allowEditing_ = s->allowEditing_;
    updateScrollRange(false);
}

uint32_t XGListBoxWidget::typeCode() { return XGFourCC("list"); }

void XGListBoxWidget::setBorderColor(const XGColor& colour, bool redraw) {
    XGWidget::setBorderColor(colour, false);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGListBoxWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    XGWidget::setBorderThickness(thickness, false);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGListBoxWidget::layoutScrollBar() {
    if (!scroll_) return;
    // A bar without its own border sits inside the list's.
    const int t = hasBorder() && !scroll_->hasBorder() ? static_cast<int>(getBorderThickness()) : 0;
    for (int side : {0, 2, 1}) scroll_->setAnchor(side, t, false);
    layoutChildren(false);
}

bool XGListBoxWidget::isOpaque() { return partial_ ? true : XGPanelWidget::isOpaque(); }

void XGListBoxWidget::setFrame(const XGRect& frame, bool redraw) {
    XGPanelWidget::setFrame(frame, false);
    updateScrollRange(false);
    if (redraw) invalidate();
}

XGRect XGListBoxWidget::rowArea() {
    XGRect r = getLocalBounds();
    const XGRect local = r;
    if (getBorderColor().a != 0) {
        const int t = static_cast<int>(getBorderThickness());
        r = XGRect{r.left + t, r.top + t, r.right - t, r.bottom - t};
    }
    if (scroll_->isVisible(false)) {
        const int t = hasBorder() ? static_cast<int>(getBorderThickness()) : 0;
        r.right = std::min(r.right, local.right - t - scroll_->getFrame().width());
    }
    return r;
}

void XGListBoxWidget::updateScrollRange(bool redraw) {
    const int rows = getLocalBounds().height() / rowHeight_;
    scroll_->setScrollParameters(rows, itemCount(), 1, rows, scroll_->getValue(), redraw);
}

// ---- items ----

XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::insertItem(int index, const char* text, int32_t value,
                                                          int32_t userData, uint32_t flags, bool redraw) {
    auto* item = new LISTBOXITEM{};
    copyItemText(item->text, text);
    item->value = value;
    item->userData = userData;
    item->flags = flags;
    if (index < 0 || index >= itemCount()) items_.append(item);
    else items_.insertAt(static_cast<uint32_t>(index), item);
    updateScrollRange(false);
    if (redraw) invalidate();
    return item;
}

XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::setItem(int index, const char* text, int32_t value,
                                                       int32_t userData, uint32_t flags, bool redraw) {
    if (!validIndex(index)) return nullptr;
    LISTBOXITEM* item = items_.at(static_cast<uint32_t>(index));
    copyItemText(item->text, text);
    item->value = value;
    item->userData = userData;
    item->flags = flags;
    item->selected = false;
    if (redraw) invalidate();
    return item;
}

void XGListBoxWidget::setItemText(int index, const char* text, bool redraw) {
    if (!validIndex(index)) return;
    copyItemText(items_.at(static_cast<uint32_t>(index))->text, text);
    if (redraw) invalidate();
}

void XGListBoxWidget::setItemUserData(int index, int32_t data, bool redraw) {
    if (!validIndex(index)) return;
    items_.at(static_cast<uint32_t>(index))->userData = data;
    if (redraw) invalidate();
}

void XGListBoxWidget::removeAllItems(bool redraw) {
    while (items_.count() > 0) {
        delete items_.at(items_.count() - 1);
        items_.removeAt(items_.count() - 1);
    }
    updateScrollRange(false);
    if (redraw) invalidate();
}

XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::itemText(int index) const {
    return validIndex(index) ? items_.at(static_cast<uint32_t>(index)) : nullptr;
}

int XGListBoxWidget::indexOfItem(const LISTBOXITEM* item) const {
    for (int i = 0; i < itemCount(); ++i)
        if (items_.at(static_cast<uint32_t>(i)) == item) return i;
    return -1;
}

XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::itemAtPoint(const XGPoint& p, int* index) {
    int row = scroll_->getValue() + p.y / rowHeight_;
    if (p.y < 0 || !validIndex(row)) row = -1;
    if (index) *index = row;
    return itemText(row);
}

XGRect XGListBoxWidget::getItemRect(int index) {
    const XGRect a = rowArea();
    const int top = a.top + rowHeight_ * (index - scroll_->getValue());
    return XGRect{a.left, top, a.right, top + rowHeight_};
}

// ---- selection ----

bool XGListBoxWidget::selectable(int index) const {
    const LISTBOXITEM* item = itemText(index);
    return item && (!(item->flags & kItemDisabled) || allowSelectingDisabled_);
}

void XGListBoxWidget::selectOnly(int index) {
    for (int i = 0; i < itemCount(); ++i) items_.at(static_cast<uint32_t>(i))->selected = i == index;
}

void XGListBoxWidget::setSelectionMode(int mode, bool allowSelectingDisabled, bool rightClickSelects) {
    allowSelectingDisabled_ = allowSelectingDisabled;
    rightClickSelects_ = rightClickSelects;
    if (mode != mode_) {
        mode_ = mode;
        clearSelection(false, true);
    }
}

void XGListBoxWidget::setItemSelected(bool selected, int index, bool notifyChange, bool redraw) {
    if (mode_ == 0) return;
    const bool anyBefore = selectedCount() > 0;
    bool changed = false;
    if (selectable(index)) {
        LISTBOXITEM* item = items_.at(static_cast<uint32_t>(index));
        if (item->selected != selected) {
            if (mode_ == 1) selectOnly(-1);
            item->selected = selected;
            changed = true;
        }
    }
    if (!anyBefore || mode_ == 1) current_ = anchor_ = cursor_ = index;
    if (changed) {
        if (notifyChange) notify(kXGNotifySelectionChanged, nullptr);
        if (redraw) invalidate();
    }
}

void XGListBoxWidget::clearSelection(bool notifyChange, bool redraw) {
    bool any = false;
    for (int i = 0; i < itemCount(); ++i) {
        LISTBOXITEM* item = items_.at(static_cast<uint32_t>(i));
        any |= item->selected;
        item->selected = false;
    }
    current_ = anchor_ = cursor_ = -1;
    if (any) {
        if (notifyChange) notify(kXGNotifySelectionChanged, nullptr);
        if (redraw) invalidate();
    }
}

int XGListBoxWidget::selectedCount() const {
    int n = 0;
    for (int i = 0; i < itemCount(); ++i) n += items_.at(static_cast<uint32_t>(i))->selected ? 1 : 0;
    return n;
}

int XGListBoxWidget::singleSelectedIndex() const {
    int found = -1;
    for (int i = 0; i < itemCount(); ++i) {
        if (!items_.at(static_cast<uint32_t>(i))->selected) continue;
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

int XGListBoxWidget::getSelectedIndices(int* out, int maximum) const {
    int n = 0;
    for (int i = 0; i < itemCount() && n < maximum; ++i)
        if (items_.at(static_cast<uint32_t>(i))->selected) out[n++] = i;
    return n;
}

int XGListBoxWidget::getSelectedItems(LISTBOXITEM** out, int maximum) const {
    int n = 0;
    for (int i = 0; i < itemCount() && n < maximum; ++i)
        if (items_.at(static_cast<uint32_t>(i))->selected) out[n++] = items_.at(static_cast<uint32_t>(i));
    return n;
}

void XGListBoxWidget::scrollToItem(int index, int mode, bool redraw) {
    const int first = scroll_->getValue();
    const int visible = itemCount() - (scroll_->getMaximum() - scroll_->getMinimum());
    int delta;
    if (index < first) delta = index - first;
    else if (index <= first + visible - 1) delta = 0;
    else if (mode == 1) delta = index - first;
    else if (mode == 2) delta = index - (visible / 2 + first);
    else delta = index + 1 - visible - first;
    redrawOnScroll_ = redraw;
    scroll_->setValue(first + delta, kXGNotifyValueByUser, redraw);
    redrawOnScroll_ = true;
}

// ---- appearance ----

void XGListBoxWidget::setColors(const XGColor& text, const XGColor& border, const XGColor& background,
                                const XGColor& alternate, const XGColor& selectedText,
                                const XGColor& selectedBackground, const XGColor& hilite, bool, bool redraw) {
    text_ = text;
    alternate_ = alternate;
    selectedText_ = selectedText;
    selectedBackground_ = selectedBackground;
    hilite_ = hilite;
    XGWidget::setBorderColor(border, false);
    setBackgroundColor(background, redraw);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGListBoxWidget::setFont(const XGFont& font, int size, bool redraw) {
    label_.setFont(font, false);
    label_.setFontSize(size, false);
    if (redraw) invalidate();
}

void XGListBoxWidget::setDisabledOpacity(float opacity, bool redraw) { label_.setDisabledOpacity(opacity, redraw); }

void XGListBoxWidget::setRowHeight(int height, bool redraw) {
    rowHeight_ = height > 0 ? height : 1;
    updateScrollRange(false);
    if (redraw) invalidate();
}

void XGListBoxWidget::setLeftMargin(int pixels, bool redraw) {
    leftMargin_ = pixels;
    if (redraw) invalidate();
}

void XGListBoxWidget::setRightMargin(int pixels, bool redraw) {
    rightMargin_ = pixels;
    if (redraw) invalidate();
}

void XGListBoxWidget::setTextLimit(unsigned characters) {
    label_.setTextLimit(characters);
    editor_->setTextLimit(characters);
}

// ---- drawing ----

void XGListBoxWidget::draw(XGDrawContext* dc) {
    if (!partial_) XGPanelWidget::draw(dc);
    const XGRect area = rowArea();
    dc->pushClipRect(area);
    if (partial_) {
        if (previousHover_ != -1) drawRow(dc, previousHover_);
        if (hover_ != -1) drawRow(dc, hover_);
    } else {
        const int rows = area.height() / rowHeight_;
        for (int i = 0; i <= rows; ++i) drawRow(dc, scroll_->getValue() + i);
    }
    dc->popClip();
    if (!partial_) drawBorder(dc);
}

void XGListBoxWidget::drawRow(XGDrawContext* dc, int index) {
    const XGRect r = getItemRect(index);
    dc->translate(r.topLeft());
    drawItem(dc, XGRect{0, 0, r.width(), rowHeight_}, itemText(index), index);
    dc->translate(r.topLeft().negate());
}

void XGListBoxWidget::drawItem(XGDrawContext* dc, const XGRect& rect, LISTBOXITEM* item, int index) {
    const bool isEditing = index == editing_;
    const bool selected = item && item->selected && !isEditing;
    const bool separator = item && (item->flags & kItemSeparator) && !isEditing;
    const bool hovered = index == hover_ && !isEditing;
    XGColor bg;
    itemBackgroundColor(&bg, index);
    dc->fillRect(rect, selected ? selectedBackground_ : bg);
    if (!item) return;
    XGColor tc;
    itemTextColor(&tc, index);
    const XGColor& colour = selected ? selectedText_ : tc;
    label_.setText(item->text, false);
    label_.setColor(colour, false);
    label_.draw(dc, XGRect{rect.left + leftMargin_, rect.top, rect.right - rightMargin_, rect.bottom},
                !(item->flags & kItemDisabled));
    if (separator)
        dc->drawLine(XGPoint{rect.left, rect.bottom - 1}, XGPoint{rect.right, rect.bottom - 1}, colour, 0);
    if (hovered) dc->frameRect(rect, hilite_, 0);
}

bool XGListBoxWidget::canEditItem(LISTBOXITEM*) { return allowEditing_; }

void XGListBoxWidget::itemTextColor(XGColor* out, int) { *out = text_; }

void XGListBoxWidget::itemBackgroundColor(XGColor* out, int index) {
    *out = (alternate_.a != 0 && (index & 1) != 0) ? alternate_ : getBackgroundColor();
}

void XGListBoxWidget::itemTextRect(XGRect* out, int index) {
    XGRect r = getItemRect(index);
    *out = XGRect{r.left + leftMargin_, r.top, r.right - rightMargin_, r.bottom};
}

void XGListBoxWidget::partialRedraw() {
    partial_ = true;
    invalidate();
    partial_ = false;
}

// ---- keyboard ----

void XGListBoxWidget::onKeyDown(int key, uint32_t mods, bool repeat) {
    if (key == 52) {
        if (LISTBOXITEM* item = itemText(singleSelectedIndex())) {
            pendingEdit_ = -1;
            notify(kXGNotifyItemActivated, item);
        }
        return;
    }
    if (key == 82) {
        beginEditItem(itemText(current_));
        return;
    }
    if ((key != 59 && key != 60) || mode_ == 0) return;
    const int dir = key == 59 ? -1 : 1;
    auto step = [&](int from) {
        int i = from + dir;
        while (validIndex(i) && !selectable(i)) i += dir;
        return validIndex(i) ? i : from;
    };
    bool changed = false;
    if (mods == kXGModShift && mode_ == 2 && validIndex(anchor_) && validIndex(cursor_)) {
        const int n = step(cursor_);
        if (n != cursor_) {
            if (anchor_ == cursor_ && selectedCount() > 1) {
                selectOnly(anchor_);
                current_ = cursor_ = anchor_;
            }
            if (items_.at(static_cast<uint32_t>(n))->selected) items_.at(static_cast<uint32_t>(cursor_))->selected = false;
            items_.at(static_cast<uint32_t>(n))->selected = true;
            current_ = cursor_ = n;
            changed = true;
        }
    } else if (mods == 0) {
        int n = -1;
        if (!validIndex(current_)) {
            // No current row (or one left past the rows): the first selectable one.
            for (int i = 0; i < itemCount() && n < 0; ++i)
                if (selectable(i)) n = i;
            changed = n >= 0;
        } else {
            n = step(current_);
            changed = n != current_ || selectedCount() > 1;
        }
        if (changed) selectOnly(n);
        if (n >= 0) current_ = anchor_ = cursor_ = n;
    }
    if (validIndex(current_)) {
        const int top = scroll_->getValue();
        if (current_ < top) scroll_->setValue(top - 1, kXGNotifyValueByProgram, false);
        else if (current_ > top + scroll_->visibleSize() - 1) scroll_->setValue(top + 1, kXGNotifyValueByProgram, false);
    }
    if (changed) {
        pendingEdit_ = -1;
        invalidate();
        notify(kXGNotifySelectionChanged, nullptr);
    }
}

// ---- mouse ----

void XGListBoxWidget::onMouseDown(const XGPoint& p, int button, uint32_t mods) {
    pendingEdit_ = -1;
    int index = -1;
    LISTBOXITEM* item = itemAtPoint(p, &index);
    if (!item) return;
    if (button == 1) {
        if (rightClickSelects_ && !item->selected && selectable(index)) {
            selectOnly(index);
            current_ = anchor_ = cursor_ = index;
            previousHover_ = hover_;
            hover_ = index;
            notify(kXGNotifySelectionChanged, nullptr);
            invalidate();
        }
        return;
    }
    if (button != 0) return;
    if (item->selected && mods == 0 && selectedCount() == 1) {
        pendingEdit_ = index;
        pendingEditStart_ = lastClock_;
        return;
    }
    if (mode_ == 0 || !selectable(index)) return;
    if (mods == kXGModControl && mode_ == 2) return;
    if (mods == kXGModShift && mode_ == 2 && validIndex(anchor_) && validIndex(cursor_)) {
        bool changed = false;
        const int lo = std::min(anchor_, index), hi = std::max(anchor_, index);
        for (int i = 0; i < itemCount(); ++i) {
            LISTBOXITEM* it = items_.at(static_cast<uint32_t>(i));
            const bool want = i >= lo && i <= hi && selectable(i);
            changed |= it->selected != want;
            it->selected = want;
        }
        current_ = cursor_ = index;
        if (!changed) return;
    } else {
        if (item->selected) return;
        selectOnly(index);
        current_ = anchor_ = cursor_ = index;
    }
    previousHover_ = hover_;
    hover_ = index;
    notify(kXGNotifySelectionChanged, nullptr);
    invalidate();
}

void XGListBoxWidget::onMouseUp(bool, const XGPoint& p, int button, uint32_t mods) {
    if (button != 0) return;
    int index = -1;
    LISTBOXITEM* item = itemAtPoint(p, &index);
    if (!item || mode_ == 0 || !selectable(index)) return;
    bool changed = false;
    if (mods == kXGModControl) {
        if (mode_ != 2) return;
        item->selected = !item->selected;
        changed = true;
    } else if (mods == 0 && item->selected && selectedCount() >= 2) {
        selectOnly(index);
        changed = true;
    }
    if (!changed) return;
    current_ = anchor_ = cursor_ = index;
    pendingEdit_ = -1;
    notify(kXGNotifySelectionChanged, nullptr);
    invalidate();
}

void XGListBoxWidget::onDoubleClick(const XGPoint& p, int button, uint32_t) {
    if (button != 0) return;
    if (LISTBOXITEM* item = itemAtPoint(p, nullptr)) {
        notify(kXGNotifyItemActivated, item);
        pendingEdit_ = -1;
    }
}

void XGListBoxWidget::onMouseMove(const XGPoint& p, uint32_t) {
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    int index = -1;
    LISTBOXITEM* item = itemAtPoint(p, &index);
    if (!item || (item->flags & kItemDisabled) || index == hover_) return;
    previousHover_ = hover_;
    hover_ = index;
    partialRedraw();
}

void XGListBoxWidget::onMouseEnter(const XGPoint&, uint32_t) {
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    previousHover_ = hover_;
    hover_ = -1;
    partialRedraw();
}

void XGListBoxWidget::onMouseLeave(const XGPoint&, uint32_t) {
    pendingEdit_ = -1;
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    previousHover_ = hover_;
    hover_ = -1;
    partialRedraw();
}

void XGListBoxWidget::onMouseDrag(bool, const XGPoint&, const XGPoint&, uint32_t) { pendingEdit_ = -1; }

void XGListBoxWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (notches != 0) scroll_->scrollByLines(notches);
}

// ---- renaming and scrolling ----

void XGListBoxWidget::onTimer(uint32_t clock) {
    if (redrawPending_ && static_cast<uint32_t>(redrawInterval_) < clock - lastRedraw_) {
        redrawPending_ = false;
        lastRedraw_ = clock;
        invalidate();
    }
    if (pendingEdit_ != -1 && doubleClickTime_ < clock - pendingEditStart_ && isRootFocus()) {
        const int index = pendingEdit_;
        pendingEdit_ = -1;
        beginEditItem(itemText(index));
    }
    lastClock_ = clock;
}

void XGListBoxWidget::beginEditItem(LISTBOXITEM* item) {
    if (!item || !canEditItem(item) || editor_->isEditing()) return;
    const int index = indexOfItem(item);
    if (index < 0) return;
    editing_ = index;
    XGTextLabel& l = editor_->label();
    l.setFont(label_.getFont(), false);
    l.setFontSize(label_.getFontSize(), false);
    int ox = 0, oy = 0;
    label_.getOffset(&ox, &oy);
    l.setOffset(ox, oy, false);
    l.setAlignment(label_.getAlignment(), false);
    editor_->setText(item->text, false);
    XGColor c;
    itemTextColor(&c, index);
    l.setColor(c, false);
    itemBackgroundColor(&c, index);
    editor_->setBackgroundColor(c, false);
    XGRect r;
    itemTextRect(&r, index);
    editor_->setFrame(r, false);
    editor_->setVisible(true, false);
    invalidate();
    if (!editor_->beginEditing() && !editor_->isEditing() && editing_ == index) {
        // Refused without a word (the row is clipped): put the editor away.
        editing_ = -1;
        editor_->setVisible(false, false);
        invalidate();
    }
}

void XGListBoxWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (source == scroll_) {
        if (code == kXGNotifyScrollBarChanged) {
            invalidate();
            return;
        }
        if (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram || code == 5) {
            if (XGRootWidget* root = getRoot()) root->resetState(0x10 | 0x2);
            if (redrawOnScroll_) {
                if (redrawInterval_ > 0) redrawPending_ = true;
                else invalidate();
            }
        }
    }
    if (source == editor_) {
        if (code == kXGNotifyValueByUser) {
            LISTBOXITEM* item = itemText(editing_);
            const char* t = editor_->getText();
            if (item && std::strcmp(t, item->text) != 0) {
                copyItemText(item->text, t);
                notify(kXGNotifyItemRenamed, item);
            }
        } else if (code == kXGNotifyEditEnded) {
            editing_ = -1;
            editor_->setVisible(false, false);
            invalidate();
        }
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
