/*
 * Shows text rows in a scrolling list, with selection, hover and renaming in place. The scroll
 * bar's value is the index of the top row; hit tests, row rectangles and drawing start from it, so
 * a change in the number of items is followed by updateScrollRange. A left press on the only
 * selected item arms pendingEdit_, onTimer later opens the editor over the row, and the editor's
 * notifications bring the text back into the item. The list owns its items and deletes them.
 */
#include "xg/widgets/XGListBoxWidget.h"

#include <algorithm>
#include <cstring>

#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

XGListBoxWidget::XGListBoxWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                                 const XGColor& text, const XGColor& border, const XGColor& background,
                                 const XGColor& alternate, const XGColor& selectedText,
                                 const XGColor& selectedBackground, const XGColor& hilite, int scrollBarWidth)
    : XGRowListWidget(id, frame, rowHeight, font, fontSize, text, border, background, selectedText,
                      selectedBackground, hilite, scrollBarWidth, 2),
      alternate_(alternate) {
    updateScrollRange(false);
}

XGListBoxWidget::~XGListBoxWidget() {
    for (uint32_t i = 0; i < items_.count(); ++i) delete items_.at(i);
}

XGWidget* XGListBoxWidget::clone(bool deep) {
    // The sizes and colours here are placeholders that let the object be built; copyFrom then
    // brings in the settings of this list.
    auto* copy = new XGListBoxWidget(0, XGRect{}, 16, XGFont{}, 0, XGColor{}, XGColor{}, XGColor{}, XGColor{},
                                     XGColor{}, XGColor{}, XGColor{}, 16);
    copy->copyFrom(this, deep);
    return copy;
}

void XGListBoxWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGListBoxWidget*>(source);
    // A source of another type, or the list itself, has no rows to take over, so the panel's copy
    // is enough.
    if (!s || s == this) {
        XGPanelWidget::copyFrom(source, deep);
        return;
    }
    // The panel's own settings; the scroll bar and the editor are ours.
    XGPanelWidget::copyFrom(source, false);
    copyRowsFrom(*s);
    leftMargin_ = s->leftMargin_;
    rightMargin_ = s->rightMargin_;
    alternate_ = s->alternate_;
    // Comes last because the range depends on the rows just copied.
    updateScrollRange(false);
}

uint32_t XGListBoxWidget::typeCode() { return XGFourCC("list"); }

// ---- items ----

XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::insertItem(int index, const char* text, int32_t value,
                                                          int32_t userData, uint32_t flags, bool redraw) {
    auto* item = new LISTBOXITEM{};
    copyItemText(item->text, text);
    item->value = value;
    item->userData = userData;
    item->flags = flags;
    // An index that is negative or not below the count appends, so -1 is a handy way to add at the
    // end.
    if (index < 0 || index >= itemCount()) items_.append(item);
    else items_.insertAt(static_cast<uint32_t>(index), item);
    updateScrollRange(false);
    if (redraw) invalidate();
    return item;
}

XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::setItem(int index, const char* text, int32_t value,
                                                       int32_t userData, uint32_t flags, bool redraw) {
    // The item object is refilled rather than replaced, so pointers to it stay good. It loses its
    // selection without a notification.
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
    // Works from the end, so no remaining item has to move down.
    while (items_.count() > 0) {
        delete items_.at(items_.count() - 1);
        items_.removeAt(items_.count() - 1);
    }
    updateScrollRange(false);
    if (redraw) invalidate();
}

// Gives the whole item, of which the text is one field, and null for an invalid index; itemAtPoint
// and drawRow rely on that null.
XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::itemText(int index) const {
    return validIndex(index) ? items_.at(static_cast<uint32_t>(index)) : nullptr;
}

int XGListBoxWidget::indexOfItem(const LISTBOXITEM* item) const {
    for (int i = 0; i < itemCount(); ++i)
        if (items_.at(static_cast<uint32_t>(i)) == item) return i;
    return -1;
}

XGListBoxWidget::LISTBOXITEM* XGListBoxWidget::itemAtPoint(const XGPoint& p, int* index) {
    // With the scroll value at 5 and rows 16 high, y 40 is row 5 + 40 / 16 = 7.
    int row = scroll_->getValue() + p.y / rowHeight_;
    // The sign of y is tested by itself because division truncates toward zero: y -3 would
    // otherwise count as the top row.
    if (p.y < 0 || !validIndex(row)) row = -1;
    if (index) *index = row;
    return itemText(row);
}

XGRect XGListBoxWidget::getItemRect(int index) {
    const XGRect a = rowArea();
    // The inverse of the hit test: index 7 with the scroll value at 5 and rows 16 high lies 32
    // below the top of the area. Rows scrolled off above get a smaller top than the area.
    const int top = a.top + rowHeight_ * (index - scroll_->getValue());
    return XGRect{a.left, top, a.right, top + rowHeight_};
}

// ---- selection ----

void XGListBoxWidget::setSelectionMode(int mode, bool allowSelectingDisabled, bool rightClickSelects) {
    allowSelectingDisabled_ = allowSelectingDisabled;
    rightClickSelects_ = rightClickSelects;
    setMode(mode);
}

void XGListBoxWidget::setItemSelected(bool selected, int index, bool notifyChange, bool redraw) {
    if (mode_ == 0) return;
    // Taken before any flag changes, since it decides below whether the anchor moves.
    const bool anyBefore = selectedCount() > 0;
    bool changed = false;
    if (selectable(index)) {
        LISTBOXITEM* item = items_.at(static_cast<uint32_t>(index));
        if (item->selected != selected) {
            // Mode 1 holds one selected item at most, so the others go before this flag is set.
            if (mode_ == 1) selectOnly(-1);
            item->selected = selected;
            changed = true;
        }
    }
    // In mode 2 with something already selected the anchor stays, so a later Shift press still
    // extends from it.
    if (!anyBefore || mode_ == 1) current_ = anchor_ = cursor_ = index;
    if (changed) {
        if (notifyChange) notify(kXGNotifySelectionChanged, nullptr);
        if (redraw) invalidate();
    }
}

// out needs room for maximum entries. The result is the number written, which maximum may cut
// short.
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
    // The scroll range is the item count less the rows that fit: 100 items with a range of 0 to 90
    // mean 10 visible rows.
    const int visible = itemCount() - (scroll_->getMaximum() - scroll_->getMinimum());
    int delta;
    // An item above the view goes to the top whatever the mode, and one already in view doesn't
    // scroll. For index 35 with first 20 and 10 visible, mode 1 makes 35 the top row, mode 2
    // scrolls by 35 - (5 + 20) = 10 and puts it mid-view, and other modes scroll by 6, making it
    // the last row.
    if (index < first) delta = index - first;
    else if (index <= first + visible - 1) delta = 0;
    else if (mode == 1) delta = index - first;
    else if (mode == 2) delta = index - (visible / 2 + first);
    else delta = index + 1 - visible - first;
    // Holds the caller's redraw wish while the scroll bar reports its change, and goes back to
    // true for scrolling by the user.
    redrawOnScroll_ = redraw;
    scroll_->setValue(first + delta, kXGNotifyValueByUser, redraw);
    redrawOnScroll_ = true;
}

// ---- appearance ----

void XGListBoxWidget::setColors(const XGColor& text, const XGColor& border, const XGColor& background,
                                const XGColor& alternate, const XGColor& selectedText,
                                const XGColor& selectedBackground, const XGColor& hilite, bool, bool redraw) {
    alternate_ = alternate;
    setRowColors(text, border, background, selectedText, selectedBackground, hilite, redraw);
}

void XGListBoxWidget::setLeftMargin(int pixels, bool redraw) {
    leftMargin_ = pixels;
    if (redraw) invalidate();
}

void XGListBoxWidget::setRightMargin(int pixels, bool redraw) {
    rightMargin_ = pixels;
    if (redraw) invalidate();
}

// Label and editor share the limit, so the text drawn and the text typed are cut alike.
void XGListBoxWidget::setTextLimit(unsigned characters) {
    label_.setTextLimit(characters);
    editor_->setTextLimit(characters);
}

// ---- drawing ----

void XGListBoxWidget::draw(XGDrawContext* dc) {
    if (!partial_) XGPanelWidget::draw(dc);
    const XGRect area = rowArea();
    dc->pushClipRect(area);
    // A partial draw repaints just the row the hover left and the row it entered, with -1 for
    // none. Background and border are skipped because they are still on screen.
    if (partial_) {
        if (previousHover_ != -1) drawRow(dc, previousHover_);
        if (hover_ != -1) drawRow(dc, hover_);
    } else {
        const int rows = area.height() / rowHeight_;
        // Goes one row past the whole ones to cover a cut row at the bottom: height 100 with rows
        // of 16 has 6 whole rows and draws 7. Indexes past the last item paint plain background.
        for (int i = 0; i <= rows; ++i) drawRow(dc, scroll_->getValue() + i);
    }
    dc->popClip();
    if (!partial_) drawBorder(dc);
}

void XGListBoxWidget::drawRow(XGDrawContext* dc, int index) {
    const XGRect r = getItemRect(index);
    // Moves the origin so that drawItem can work from 0,0. The same offset must be undone below,
    // or later rows would drift.
    dc->translate(r.topLeft());
    drawItem(dc, XGRect{0, 0, r.width(), rowHeight_}, itemText(index), index);
    dc->translate(r.topLeft().negate());
}

void XGListBoxWidget::drawItem(XGDrawContext* dc, const XGRect& rect, LISTBOXITEM* item, int index) {
    // The row being renamed lies under the editor, so it is drawn without selection, separator or
    // hover frame.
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
    // The separator is a line on the row's last pixel line, drawn in addition to the text.
    if (separator)
        dc->drawLine(XGPoint{rect.left, rect.bottom - 1}, XGPoint{rect.right, rect.bottom - 1}, colour, 0);
    if (hovered) dc->frameRect(rect, hilite_, 0);
}

bool XGListBoxWidget::canEditItem(LISTBOXITEM*) { return allowEditing_; }

void XGListBoxWidget::itemTextColor(XGColor* out, int) { *out = text_; }

void XGListBoxWidget::itemBackgroundColor(XGColor* out, int index) {
    *out = (alternate_.a != 0 && (index & 1) != 0) ? alternate_ : getBackgroundColor();
}

// Uses the same margins as drawItem, so the editor opens right over the drawn text.
void XGListBoxWidget::itemTextRect(XGRect* out, int index) {
    XGRect r = getItemRect(index);
    *out = XGRect{r.left + leftMargin_, r.top, r.right - rightMargin_, r.bottom};
}

// ---- mouse ----

void XGListBoxWidget::onMouseDown(const XGPoint& p, int button, uint32_t mods) {
    // Each press cancels a rename that is still waiting; the branch for the only selected item may
    // arm it again.
    pendingEdit_ = -1;
    int index = -1;
    LISTBOXITEM* item = itemAtPoint(p, &index);
    if (!item) return;
    if (button == 1) {
        // A right press on an item that is already selected leaves a multiple selection as it is.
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
        // A press carries no time of its own, so the delay counts from the last timer tick.
        pendingEditStart_ = lastClock_;
        return;
    }
    if (mode_ == 0 || !selectable(index)) return;
    // A Control press in mode 2 is left to onMouseUp, which passes the modifiers to
    // selectOnRelease.
    if (mods == kXGModControl && mode_ == 2) return;
    if (mods == kXGModShift && mode_ == 2 && validIndex(anchor_) && validIndex(cursor_)) {
        if (!selectRangeTo(index)) return;
    } else {
        // A plain press on one of several selected items changes nothing yet; the release goes to
        // selectOnRelease.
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
    // index is written even when no item is hit, and is then -1.
    itemAtPoint(p, &index);
    selectOnRelease(index, mods);
}

void XGListBoxWidget::onDoubleClick(const XGPoint& p, int button, uint32_t) {
    if (button != 0) return;
    if (LISTBOXITEM* item = itemAtPoint(p, nullptr)) {
        notify(kXGNotifyItemActivated, item);
        // The first press of a double click may have armed a rename, which must not open after the
        // activation.
        pendingEdit_ = -1;
    }
}

void XGListBoxWidget::onMouseMove(const XGPoint& p, uint32_t) {
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    int index = -1;
    LISTBOXITEM* item = itemAtPoint(p, &index);
    // Over empty space or a disabled item the last hovered row stays marked.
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
    // Done before the early return, so a waiting rename is dropped even if the list is disabled.
    pendingEdit_ = -1;
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    previousHover_ = hover_;
    hover_ = -1;
    partialRedraw();
}

// ---- renaming and scrolling ----

uint32_t XGListBoxWidget::timerDueIn(uint32_t clock) const { return rowTimerDueIn(clock, pendingEdit_ != -1); }

void XGListBoxWidget::onTimer(uint32_t clock) {
    redrawIfDue(clock);
    if (pendingEdit_ != -1 && editDelayPassed(clock)) {
        const int index = pendingEdit_;
        // Cleared before the edit begins, so one press opens the editor once. If the row has gone
        // meanwhile, itemText gives null and beginEditItem does nothing.
        pendingEdit_ = -1;
        beginEditItem(itemText(index));
    }
    // Kept for onMouseDown, which stamps a waiting rename with it.
    lastClock_ = clock;
}

void XGListBoxWidget::beginEditItem(LISTBOXITEM* item) {
    if (!item || !canEditItem(item) || editor_->isEditing()) return;
    const int index = indexOfItem(item);
    if (index < 0) return;
    // Set before the editor starts, because onChildNotify uses it to find the item the text
    // belongs to.
    editing_ = index;
    XGColor textColour, background;
    itemTextColor(&textColour, index);
    itemBackgroundColor(&background, index);
    XGRect r;
    itemTextRect(&r, index);
    showEditor(item->text, textColour, background, r);
    // The editing_ test matters if the editor already reported its end during beginEditing:
    // onChildNotify has then reset the index and hidden the editor, and it isn't put away twice.
    if (!editor_->beginEditing() && !editor_->isEditing() && editing_ == index) {
        // Refused without a word (the row is clipped): put the editor away.
        editing_ = -1;
        hideEditor();
    }
}

void XGListBoxWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (source == scroll_ && onScrollNotify(code)) return;
    if (source == editor_) {
        if (code == kXGNotifyValueByUser) {
            // The text is stored while editing_ still names the row; the end of the edit resets
            // it. A rename is reported only if takeEditedText returns true.
            LISTBOXITEM* item = itemText(editing_);
            if (item && takeEditedText(item->text)) notify(kXGNotifyItemRenamed, item);
        } else if (code == kXGNotifyEditEnded) {
            editing_ = -1;
            hideEditor();
        }
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
