/*
 * Shared base for lists of equal-height rows: selection, keyboard movement, scrolling and in-place
 * renaming. The rows themselves live in the derived class, reached through calls such as rowCount,
 * rowSelected and setRowSelected. Every change of selection goes through those calls and keeps
 * current_, anchor_ and cursor_ in step. A scroll bar and a hidden text editor are permanent
 * children; the editor is shown over a row while it is renamed. Redraws after scrolling may be put
 * off to the timer.
 */
#include "xg/widgets/XGRowListWidget.h"

#include "XGButtonIcon.h"
#include "XGWidgetHelpers.h"

#include <algorithm>
#include <cstring>

#include "platform/window/Window.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {
using xg_widgets::kScrollBarId;

constexpr uint32_t kEditorId = XGFourCC("!txt");

}  // namespace

// The system setting is read on the UI thread alone; elsewhere 500 ms is used.
uint32_t XGPlatformDoubleClickTime() {
    return platform::window::isUiThread() ? platform::window::doubleClickTime() : 500;
}

XGRowListWidget::XGRowListWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                                 const XGColor& text, const XGColor& border, const XGColor& background,
                                 const XGColor& selectedText, const XGColor& selectedBackground,
                                 const XGColor& hilite, int scrollBarWidth, int selectionMode)
    : XGPanelWidget(id, frame, background, nullptr),
      rowHeight_(rowHeight > 0 ? rowHeight : 1),
      text_(text),
      selectedText_(selectedText),
      selectedBackground_(selectedBackground),
      hilite_(hilite),
      label_(this, "", font, fontSize, text, kXGAlignMiddle),
      mode_(selectionMode),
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
    // The editor stays hidden at a token size until showEditor gives it a row's place.
    editor_->setVisible(false, false);
}

// Copies at most 255 bytes and a terminator, so dst needs 256; null counts as empty text. A cut
// never splits a UTF-8 character: if a two-byte one occupies bytes 254 and 255, n steps back from
// 255 to 254 and the whole character is left out.
void XGRowListWidget::copyItemText(char* dst, const char* src) {
    const char* s = src ? src : "";
    const size_t len = std::strlen(s);
    size_t n = std::min<size_t>(len, 255);
    while (n > 0 && n < len && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
}

// Copies settings and clones the bar and the editor as children of this list; the rows are left to
// the caller. The label is bound to this widget, and both children get their fixed ids again after
// cloning.
void XGRowListWidget::copyRowsFrom(const XGRowListWidget& s) {
    rowHeight_ = s.rowHeight_;
    text_ = s.text_;
    selectedText_ = s.selectedText_;
    selectedBackground_ = s.selectedBackground_;
    hilite_ = s.hilite_;
    label_.copyFrom(s.label_, this);
    scroll_ = static_cast<XGScrollWidget*>(s.scroll_->clone(true));
    scroll_->setId(kScrollBarId);
    addChild(scroll_, false);
    layoutScrollBar();
    editor_ = static_cast<XGTextEditWidget*>(s.editor_->clone(true));
    editor_->setId(kEditorId);
    addChild(editor_, false);
    editor_->setVisible(false, false);
    redrawInterval_ = s.redrawInterval_;
    redrawPending_ = s.redrawPending_;
    mode_ = s.mode_;
    allowEditing_ = s.allowEditing_;
}

void XGRowListWidget::setBorderColor(const XGColor& colour, bool redraw) {
    XGWidget::setBorderColor(colour, false);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGRowListWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    XGWidget::setBorderThickness(thickness, false);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGRowListWidget::layoutScrollBar() {
    if (!scroll_) return;
    // A bar without its own border sits inside the rows' border.
    const int t = hasBorder() && !scroll_->hasBorder() ? static_cast<int>(getBorderThickness()) : 0;
    // The bar is moved in by the border's thickness, such as 2 pixels, when the list has a border
    // and the bar has none. A bar with its own border gets 0 and lies on the edge.
    for (int side : {0, 2, 1}) scroll_->setAnchor(side, t, false);
    layoutChildren(false);
}

bool XGRowListWidget::isOpaque() { return partial_ ? true : XGPanelWidget::isOpaque(); }

void XGRowListWidget::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    // Over the rows and the scroll bar: the keys' place must show.
    if (XGDrawsOwnFocusMark(this)) xgbutton::drawFocusRing(dc, getLocalBounds(), getForegroundColor());
}

void XGRowListWidget::setFrame(const XGRect& frame, bool redraw) {
    XGPanelWidget::setFrame(frame, false);
    updateScrollRange(false);
    if (redraw) invalidate();
}

// The area left for rows inside the border and beside a visible bar. Taking the smaller right edge
// avoids counting the border twice: at width 200, border 1 and bar 16, the edges are 199 and 183,
// and 183 wins.
XGRect XGRowListWidget::contentArea() {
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

// Counts whole rows only: a height of 105 with rows of 20 gives 5. rowHeight_ is kept at 1 or
// more, so the division cannot fail. The bar's present value is handed back to it, to keep the
// scroll position.
void XGRowListWidget::updateScrollRange(bool redraw) {
    const int rows = getLocalBounds().height() / rowHeight_;
    scroll_->setScrollParameters(rows, rowCount(), 1, rows, scroll_->getValue(), redraw);
}

// ---- selection ----

bool XGRowListWidget::selectable(int index) const {
    return validIndex(index) && (!rowDisabled(index) || allowSelectingDisabled_);
}

void XGRowListWidget::selectOnly(int index) {
    for (int i = 0; i < rowCount(); ++i) setRowSelected(i, i == index);
}

// A real change of mode drops the selection without a notification.
void XGRowListWidget::setMode(int mode) {
    if (mode != mode_) {
        mode_ = mode;
        clearSelection(false, true);
    }
}

// current_ is the row the keys start from, anchor_ the fixed end of a Shift range and cursor_ its
// moving end. All three go to -1 even if nothing was selected, but notification and redraw need an
// actual change.
void XGRowListWidget::clearSelection(bool notifyChange, bool redraw) {
    bool any = false;
    for (int i = 0; i < rowCount(); ++i) {
        any |= rowSelected(i);
        setRowSelected(i, false);
    }
    current_ = anchor_ = cursor_ = -1;
    if (any) {
        if (notifyChange) notify(kXGNotifySelectionChanged, nullptr);
        if (redraw) invalidate();
    }
}

int XGRowListWidget::selectedCount() const {
    int n = 0;
    for (int i = 0; i < rowCount(); ++i) n += rowSelected(i) ? 1 : 0;
    return n;
}

// Gives -1 both for no selected row and for several.
int XGRowListWidget::singleSelectedRow() const {
    int found = -1;
    for (int i = 0; i < rowCount(); ++i) {
        if (!rowSelected(i)) continue;
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

// Selects from anchor_ to index in either direction and deselects the rest. Rows that cannot be
// selected are left out: anchor 2, index 5 and row 4 disabled give 2, 3 and 5. The anchor stays
// for the next range; notifying is up to the caller, who gets whether anything changed.
bool XGRowListWidget::selectRangeTo(int index) {
    bool changed = false;
    const int lo = std::min(anchor_, index), hi = std::max(anchor_, index);
    for (int i = 0; i < rowCount(); ++i) {
        const bool want = i >= lo && i <= hi && selectable(i);
        changed |= rowSelected(i) != want;
        setRowSelected(i, want);
    }
    current_ = cursor_ = index;
    return changed;
}

// Handles the clicks that must wait for the release, so that pressing on a multiple selection does
// not break it up at once. Control toggles the row in mode 2; a plain click on one of several
// selected rows reduces the selection to it.
void XGRowListWidget::selectOnRelease(int index, uint32_t mods) {
    if (mode_ == 0 || !selectable(index)) return;
    bool changed = false;
    if (mods == kXGModControl) {
        if (mode_ != 2) return;
        setRowSelected(index, !rowSelected(index));
        changed = true;
    } else if (mods == 0 && rowSelected(index) && selectedCount() >= 2) {
        selectOnly(index);
        changed = true;
    }
    if (!changed) return;
    current_ = anchor_ = cursor_ = index;
    cancelPendingEdit();
    notify(kXGNotifySelectionChanged, nullptr);
    invalidate();
}

// ---- appearance ----

void XGRowListWidget::setRowColors(const XGColor& text, const XGColor& border, const XGColor& background,
                                   const XGColor& selectedText, const XGColor& selectedBackground,
                                   const XGColor& hilite, bool redraw) {
    text_ = text;
    selectedText_ = selectedText;
    selectedBackground_ = selectedBackground;
    hilite_ = hilite;
    XGWidget::setBorderColor(border, false);
    setBackgroundColor(background, redraw);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGRowListWidget::setFont(const XGFont& font, int size, bool redraw) {
    label_.setFont(font, false);
    label_.setFontSize(size, false);
    if (redraw) invalidate();
}

void XGRowListWidget::setDisabledOpacity(float opacity, bool redraw) { label_.setDisabledOpacity(opacity, redraw); }

void XGRowListWidget::setRowHeight(int height, bool redraw) {
    rowHeight_ = height > 0 ? height : 1;
    updateScrollRange(false);
    if (redraw) invalidate();
}

// The flag is up just during the call, so isOpaque reports true for that one request, whatever the
// background.
void XGRowListWidget::partialRedraw() {
    partial_ = true;
    invalidate();
    partial_ = false;
}

// ---- keyboard ----

void XGRowListWidget::onKeyDown(int key, uint32_t mods, bool) {
    if (key == 52) {
        const int index = singleSelectedRow();
        if (index >= 0) {
            cancelPendingEdit();
            notify(kXGNotifyItemActivated, rowItem(index));
        }
        return;
    }
    if (key == 82) {
        beginEditRow(current_);
        return;
    }
    if ((key != 59 && key != 60) || mode_ == 0) return;
    const int dir = key == 59 ? -1 : 1;
    // Passes over rows that cannot be selected, and returns the starting row when none is left
    // that way, so the callers see no movement.
    auto step = [&](int from) {
        int i = from + dir;
        while (validIndex(i) && !selectable(i)) i += dir;
        return validIndex(i) ? i : from;
    };
    bool changed = false;
    if (mods == kXGModShift && mode_ == 2 && validIndex(anchor_) && validIndex(cursor_)) {
        const int n = step(cursor_);
        if (n != cursor_) {
            // Rows may be selected apart from the anchor after Control clicks; they are dropped
            // before a new range grows from it.
            if (anchor_ == cursor_ && selectedCount() > 1) {
                selectOnly(anchor_);
                current_ = cursor_ = anchor_;
            }
            // If the next row is already selected, the range is shrinking, and the row being left
            // is deselected. With anchor 2 and cursor 4, going up leaves 2 and 3.
            if (rowSelected(n)) setRowSelected(cursor_, false);
            setRowSelected(n, true);
            current_ = cursor_ = n;
            changed = true;
        }
    } else if (mods == 0) {
        int n = -1;
        if (!validIndex(current_)) {
            // No current row (or one left past the rows): the first selectable one.
            for (int i = 0; i < rowCount() && n < 0; ++i)
                if (selectable(i)) n = i;
            changed = n >= 0;
        } else {
            n = step(current_);
            // At the first or last row the key still counts as a change if several rows are
            // selected, as they collapse to one.
            changed = n != current_ || selectedCount() > 1;
        }
        if (changed) selectOnly(n);
        if (n >= 0) current_ = anchor_ = cursor_ = n;
    }
    if (validIndex(current_)) {
        // The bar moves one row per key: with top 3 and 5 visible rows, 3 to 7 show, and reaching
        // row 8 makes the top 4.
        const int top = scroll_->getValue();
        if (current_ < top) scroll_->setValue(top - 1, kXGNotifyValueByProgram, false);
        else if (current_ > top + scroll_->visibleSize() - 1) scroll_->setValue(top + 1, kXGNotifyValueByProgram, false);
    }
    if (changed) {
        cancelPendingEdit();
        invalidate();
        notify(kXGNotifySelectionChanged, nullptr);
    }
}

// ---- mouse ----

void XGRowListWidget::onMouseDrag(bool, const XGPoint&, const XGPoint&, uint32_t) { cancelPendingEdit(); }

void XGRowListWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (notches != 0) scroll_->scrollByLines(notches);
}

// ---- renaming and scrolling ----

uint32_t XGRowListWidget::rowTimerDueIn(uint32_t clock, bool editPending) const {
    // The extra 1 matches the strict comparison in redrawIfDue: after a redraw at 1000 with
    // interval 50, the next is due at 1051, not 1050. An edit waits until the double-click time
    // has passed.
    uint32_t due = kXGTimerIdle;
    if (redrawPending_)
        due = redrawInterval_ < 0 ? 1 : XGTimerDueAfter(lastRedraw_, uint32_t(redrawInterval_) + 1, clock);
    if (editPending) due = std::min(due, XGTimerDueAfter(pendingEditStart_, doubleClickTime_ + 1, clock));
    return due;
}

// The unsigned difference also holds when the clock wraps.
void XGRowListWidget::redrawIfDue(uint32_t clock) {
    if (redrawPending_ && static_cast<uint32_t>(redrawInterval_) < clock - lastRedraw_) {
        redrawPending_ = false;
        lastRedraw_ = clock;
        invalidate();
    }
}

// Font, size, offset and alignment come from the row label, so the text does not jump when the
// editor replaces it. Colours are the caller's, as they depend on the row.
void XGRowListWidget::showEditor(const char* text, const XGColor& textColour, const XGColor& background,
                                 const XGRect& rect) {
    XGTextLabel& l = editor_->label();
    l.setFont(label_.getFont(), false);
    l.setFontSize(label_.getFontSize(), false);
    int ox = 0, oy = 0;
    label_.getOffset(&ox, &oy);
    l.setOffset(ox, oy, false);
    l.setAlignment(label_.getAlignment(), false);
    editor_->setText(text, false);
    l.setColor(textColour, false);
    editor_->setBackgroundColor(background, false);
    editor_->setFrame(rect, false);
    editor_->setVisible(true, false);
    invalidate();
}

void XGRowListWidget::hideEditor() {
    editor_->setVisible(false, false);
    invalidate();
}

// dst holds the old text and receives the new, so it must have the 256 bytes copyItemText needs.
// Returns false, with dst untouched, if the text is the same.
bool XGRowListWidget::takeEditedText(char* dst) {
    const char* t = editor_->getText();
    if (std::strcmp(t, dst) == 0) return false;
    copyItemText(dst, t);
    return true;
}

// Returns true when the notification is fully dealt with here; after a value change it returns
// false, so the caller can still pass it on.
bool XGRowListWidget::onScrollNotify(int code) {
    if (code == kXGNotifyScrollBarChanged) {
        invalidate();
        return true;
    }
    if (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram || code == 5) {
        // An open popup or text edit would stay in place while the rows move beneath it, so both
        // are ended.
        if (XGRootWidget* root = getRoot()) root->resetState(0x10 | 0x2);
        if (redrawOnScroll_) {
            // With an interval set, quick scroll steps are gathered into one redraw, which
            // redrawIfDue makes from the timer.
            if (redrawInterval_ > 0) {
                redrawPending_ = true;
                wakeTimer();
            } else {
                invalidate();
            }
        }
    }
    return false;
}
