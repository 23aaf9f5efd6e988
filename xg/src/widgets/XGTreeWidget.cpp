/*
 * Implements a tree of items shown as a scrolling list of rows, with optional icons or check
 * boxes, selection and in-place renaming. all_ owns the items, each item's children array gives
 * the nesting, and rows_ is the flat list of items whose ancestors are all expanded. Drawing, hit
 * testing and selection work on row numbers in rows_, so a change of nesting or expansion must go
 * through rebuildVisibleItems() and then updateScrollRange(). Presses are remembered on mouse down
 * and carried out on release, while renaming starts later, from onTimer().
 */
#include "xg/widgets/XGTreeWidget.h"

#include <algorithm>
#include <cstring>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// A picture larger than the cell hangs over on both sides: 20 pixels in a cell of 16 start 2
// pixels to the left of it.
XGPoint centred(const XGRect& cell, int w, int h) {
    return XGPoint{cell.left + (cell.width() - w) / 2, cell.top + (cell.height() - h) / 2};
}

}  // namespace

XGTreeWidget::XGTreeWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                           const XGColor& text, const XGColor& border, const XGColor& background,
                           const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                           int scrollBarWidth)
    : XGRowListWidget(id, frame, rowHeight, font, fontSize, text, border, background, selectedText,
                      selectedBackground, hilite, scrollBarWidth, 0) {
    // The root is a hidden parent for the top-level items. It is in neither all_ nor rows_, so it
    // is not drawn, findItemById() cannot return it, and the destructor deletes it separately. It
    // is expanded so that its children become rows.
    root_ = new TREEITEM{};
    root_->id = -1;
    root_->expanded = true;
    root_->children = new XGArray<TREEITEM*>(32);
    updateScrollRange(false);
}

XGTreeWidget::~XGTreeWidget() {
    // The children arrays hold plain pointers to items that are also in all_, so walking all_
    // frees each item once, however deep it is nested.
    for (uint32_t i = 0; i < all_.count(); ++i) {
        TREEITEM* item = all_.at(i);
        if (item->icon) item->icon->release();
        delete item->children;
        delete item;
    }
    delete root_->children;
    delete root_;
    if (chevronImage_) chevronImage_->release();
    if (checkboxImage_) checkboxImage_->release();
}

XGWidget* XGTreeWidget::clone(bool deep) {
    auto* copy = new XGTreeWidget(0, XGRect{}, 16, XGFont{}, 0, XGColor{}, XGColor{}, XGColor{}, XGColor{}, XGColor{},
                                  XGColor{}, 16);
    copy->copyFrom(this, deep);
    return copy;
}

void XGTreeWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGTreeWidget*>(source);
    if (!s || s == this) {
        XGPanelWidget::copyFrom(source, deep);
        return;
    }
    XGPanelWidget::copyFrom(source, false);
    copyRowsFrom(*s);
    indent_ = s->indent_;
    chevronColour_ = s->chevronColour_;
    chevronSize_ = s->chevronSize_;
    // Goes through the setter so that this widget takes its own reference to the shared image.
    setCheckboxImage(s->showCheckboxes_, s->checkboxImage_);
    hasIcons_ = s->hasIcons_;
    updateScrollRange(false);
}

uint32_t XGTreeWidget::typeCode() { return XGFourCC("tree"); }

// ---- items ----

XGTreeWidget::TREEITEM* XGTreeWidget::addItem(TREEITEM* parent, int index, const char* text, XGImage* icon,
                                              int iconFrame, int32_t id, void* userData, uint32_t flags,
                                              bool redraw) {
    // A null parent means the top level.
    if (!parent) parent = root_;
    auto* item = new TREEITEM{};
    copyItemText(item->text, text);
    if (icon) icon->retain();
    item->icon = icon;
    item->iconFrame = iconFrame;
    item->id = id;
    item->userData = userData;
    item->flags = flags;
    item->children = new XGArray<TREEITEM*>(32);
    item->parent = parent;
    all_.append(item);
    // An index that is negative or past the end appends: with three children, -1 and 3 both
    // append, while 1 inserts before the second.
    if (index < 0 || index >= static_cast<int>(parent->children->count())) parent->children->append(item);
    else parent->children->insertAt(static_cast<uint32_t>(index), item);
    // Children of a collapsed parent are not in rows_, so nothing changes there until it is
    // expanded.
    if (parent->expanded) rebuildVisibleItems();
    updateScrollRange(false);
    if (redraw) invalidate();
    return item;
}

// Searches in the order the items were added, hidden ones included; if an id is used twice, the
// item added first is returned.
XGTreeWidget::TREEITEM* XGTreeWidget::findItemById(int32_t id) const {
    for (uint32_t i = 0; i < all_.count(); ++i)
        if (all_.at(i)->id == id) return all_.at(i);
    return nullptr;
}

void XGTreeWidget::setItemText(TREEITEM* item, const char* text, bool redraw) {
    if (!item) return;
    copyItemText(item->text, text);
    if (redraw) invalidate();
}

void XGTreeWidget::setItemIcon(TREEITEM* item, XGImage* image, bool redraw) {
    if (!item) return;
    // Retained first, so that setting the icon the item already has does not release it too early.
    if (image) image->retain();
    if (item->icon) item->icon->release();
    item->icon = image;
    if (redraw) invalidate();
}

void XGTreeWidget::setItemIconIndex(TREEITEM* item, int frame, bool redraw) {
    if (!item) return;
    item->iconFrame = frame;
    if (redraw) invalidate();
}

void XGTreeWidget::setItemUserData(TREEITEM* item, void* data, bool redraw) {
    if (!item) return;
    item->userData = data;
    if (redraw) invalidate();
}

void XGTreeWidget::setItemExpanded(TREEITEM* item, bool expanded, bool redraw) {
    if (!item || item->expanded == expanded) return;
    item->expanded = expanded;
    rebuildVisibleItems();
    updateScrollRange(false);
    if (redraw) invalidate();
}

// Applies to the whole subtree, and enabling also clears the flag on descendants that had been
// disabled one by one.
void XGTreeWidget::setItemEnabled(TREEITEM* item, bool enabled, bool redraw) {
    if (!item) return;
    struct Walk {
        static void run(TREEITEM* it, bool on) {
            if (on) it->flags &= ~kItemDisabled;
            else it->flags |= kItemDisabled;
            for (uint32_t i = 0; i < it->children->count(); ++i) run(it->children->at(i), on);
        }
    };
    Walk::run(item, enabled);
    // Where disabled items may not be checked, the subtree is unchecked, with a notification for
    // each item that changes.
    if (!enabled && !checkDisabled_) setItemChecked(item, false, true, false);
    if (redraw) invalidate();
}

// Refills rows_ depth first, each parent just ahead of its children and going down only into
// expanded items. Row numbers taken before this call may point to other items afterwards.
void XGTreeWidget::rebuildVisibleItems() {
    while (rows_.count() > 0) rows_.removeAt(rows_.count() - 1);
    struct Walk {
        static void run(XGArray<TREEITEM*>& rows, TREEITEM* it) {
            for (uint32_t i = 0; i < it->children->count(); ++i) {
                TREEITEM* c = it->children->at(i);
                rows.append(c);
                if (c->expanded) run(rows, c);
            }
        }
    };
    Walk::run(rows_, root_);
    auto shown = [this](TREEITEM* it) { return it && visibleIndexOf(it) >= 0; };
    // These pointers must refer to visible rows. An item that has just been hidden by a collapse
    // is forgotten here, which also cancels a rename waiting for it.
    if (!shown(hover_)) hover_ = nullptr;
    if (!shown(previousHover_)) previousHover_ = nullptr;
    if (!shown(editing_)) editing_ = nullptr;
    if (!shown(pendingEdit_)) pendingEdit_ = nullptr;
}

// ---- check states ----

int XGTreeWidget::checkState(TREEITEM* item) {
    // Returns 0 for unchecked, 1 for checked and 2 for mixed. An item with children ignores its
    // own checked field and answers from them: 1, 1, 0 gives 2. A disabled item counts as
    // unchecked unless checkDisabled_ is set, so it can make its parent mixed.
    if (!item) return 0;
    if ((item->flags & kItemDisabled) && !checkDisabled_) return 0;
    const uint32_t n = item->children->count();
    if (n == 0) return item->checked ? 1 : 0;
    bool any0 = false, any1 = false;
    for (uint32_t i = 0; i < n; ++i) {
        const int s = checkState(item->children->at(i));
        if (s == 2) return 2;
        (s == 1 ? any1 : any0) = true;
        if (any0 && any1) return 2;
    }
    return any1 ? 1 : 0;
}

// Frames 0, 1 and 2 are unchecked, checked and mixed. Pressed, a checked box uses 4 and the other
// two share 3.
int XGTreeWidget::checkboxFrame(TREEITEM* item) {
    const bool pressed = item && item == pressedCheckbox_;
    switch (checkState(item)) {
    case 1: return pressed ? 4 : 1;
    case 2: return pressed ? 3 : 2;
    default: return pressed ? 3 : 0;
    }
}

// Sets the item first and then its subtree, and notifies only for items whose own field changes.
// The notification is sent before the children are done, so a listener that calls checkState() on
// a parent may still see the old or a mixed state.
void XGTreeWidget::setCheckedRecursive(TREEITEM* item, bool checked, bool notifyChange) {
    bool value = checked;
    if (checked && !checkDisabled_ && (item->flags & kItemDisabled)) value = false;
    if (item->checked != value) {
        item->checked = value;
        if (notifyChange) notify(kXGNotifyItemChecked, item);
    }
    // A disabled item takes its whole subtree down with it.
    const bool childValue = value == checked ? checked : false;
    for (uint32_t i = 0; i < item->children->count(); ++i)
        setCheckedRecursive(item->children->at(i), childValue, notifyChange);
}

void XGTreeWidget::setItemChecked(TREEITEM* item, bool checked, bool notifyChange, bool redraw) {
    if (!item) return;
    setCheckedRecursive(item, checked, notifyChange);
    if (redraw) invalidate();
}

// ---- selection ----

int XGTreeWidget::getSelectedItems(TREEITEM** out, int maximum) const {
    // Walks rows_, so the result is in display order, and selected items inside a collapsed branch
    // are left out. The caller's array must have room for maximum entries.
    int n = 0;
    for (uint32_t i = 0; i < rows_.count() && n < maximum; ++i)
        if (rows_.at(i)->selected) out[n++] = rows_.at(i);
    return n;
}

XGTreeWidget::TREEITEM* XGTreeWidget::visibleItemAt(int index) const { return rowAt(index); }

// Linear search; -1 means the item is hidden inside a collapsed branch, is null or is not in the
// tree.
int XGTreeWidget::visibleIndexOf(const TREEITEM* item) const {
    for (uint32_t i = 0; i < rows_.count(); ++i)
        if (rows_.at(i) == item) return static_cast<int>(i);
    return -1;
}

void XGTreeWidget::setSelectionMode(int mode, bool allowSelectingDisabled) {
    allowSelectingDisabled_ = allowSelectingDisabled;
    setMode(mode);
}

// ---- geometry ----

int XGTreeWidget::depthOf(const TREEITEM* item) const {
    // Top-level items have depth 0, since the hidden root is not counted.
    int d = 0;
    for (const TREEITEM* p = item ? item->parent : nullptr; p && p != root_; p = p->parent) ++d;
    return d;
}

XGRect XGTreeWidget::rowArea() {
    XGRect r = contentArea();
    if (cornerRadius_ != 0) r = XGRect{r.left + cornerRadius_, r.top + cornerRadius_, r.right - cornerRadius_, r.bottom - cornerRadius_};
    return r;
}

XGRect XGTreeWidget::itemRowRect(TREEITEM* item) {
    const int v = visibleIndexOf(item);
    if (v < 0) return XGRect{};
    const XGRect a = rowArea();
    // The scroll value counts rows, not pixels: row 5 with the list scrolled by 2 and a row height
    // of 16 starts 48 pixels below the top. Rows scrolled out get a rectangle outside the area,
    // while a hidden item gets an empty one.
    const int top = a.top + rowHeight_ * (v - scroll_->getValue());
    return XGRect{a.left, top, a.right, top + rowHeight_};
}

void XGTreeWidget::itemTextRect(XGRect* out, TREEITEM* item) {
    XGRect r = itemRowRect(item);
    if (r.isEmpty()) {
        *out = r;
        return;
    }
    // One indent is reserved for the chevron, and one more for the icon column if shown. At depth
    // 1 with an indent of 16 the text starts at 48 with icons and at 32 without.
    r.left += indent_ * (depthOf(item) + (iconColumnShown() ? 2 : 1));
    *out = r;
}

XGTreeWidget::TREEITEM* XGTreeWidget::hitTest(const XGPoint& p, int* index, int* part) {
    int row = scroll_->getValue() + p.y / rowHeight_;
    // A negative y needs its own test, because integer division rounds towards zero and would
    // report -5 / 16 as the first row.
    if (p.y < 0 || !validIndex(row)) row = -1;
    TREEITEM* item = rowAt(row);
    int what = 0;
    if (item) {
        // f is the right edge of the chevron column. For depth 1, an indent of 16 and an area
        // starting at 0, x from 16 to 32 is the chevron (3), 33 to 48 the icon or check box (2),
        // and the rest of the row is 1. Part 3 is reported for items without children too, so
        // callers have to check for those.
        const int f = rowArea().left + indent_ * (depthOf(item) + 1);
        if (p.x >= f - indent_ && p.x <= f) what = 3;
        else what = 1;
        if (what != 3 && iconColumnShown() && p.x >= f && p.x <= f + indent_) what = 2;
    }
    if (index) *index = row;
    if (part) *part = what;
    return item;
}

// ---- appearance ----

void XGTreeWidget::setColors(const XGColor& text, const XGColor& border, const XGColor& background,
                             const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                             bool, bool redraw) {
    setRowColors(text, border, background, selectedText, selectedBackground, hilite, redraw);
}

void XGTreeWidget::setIndent(int pixels, bool redraw) {
    indent_ = pixels;
    if (redraw) invalidate();
}

void XGTreeWidget::setChevronColor(const XGColor& colour, bool redraw) {
    chevronColour_ = colour;
    if (redraw) invalidate();
}

void XGTreeWidget::setChevronImage(XGImage* image, bool redraw) {
    if (image) image->retain();
    if (chevronImage_) chevronImage_->release();
    chevronImage_ = image;
    if (redraw) invalidate();
}

void XGTreeWidget::setChevronSize(int size, bool redraw) {
    chevronSize_ = size;
    if (redraw) invalidate();
}

void XGTreeWidget::setCheckboxImage(bool show, XGImage* image) {
    showCheckboxes_ = show;
    // A reference is taken only when the boxes are shown; otherwise no image is kept. Taking it
    // before the release below allows the current image to be passed again.
    if (show && image) image->retain();
    if (checkboxImage_) checkboxImage_->release();
    checkboxImage_ = show ? image : nullptr;
}

// ---- drawing ----

void XGTreeWidget::draw(XGDrawContext* dc) {
    if (!partial_) XGPanelWidget::draw(dc);
    const XGRect clip = contentArea();
    dc->pushClipRect(clip);
    // A partial redraw repaints just the two rows touched by a hover change: the old one to lose
    // its frame and the new one to gain it. Background and border are left as they are.
    if (partial_) {
        if (previousHover_) drawRow(dc, previousHover_);
        if (hover_) drawRow(dc, hover_);
    } else {
        const XGRect area = rowArea();
        // The loop runs one row past this count to cover a row cut off at the bottom: a height of
        // 100 with rows of 16 gives 6, and the 7 rows drawn reach 112. The clip cuts off the
        // surplus.
        const int rows = clip.height() / rowHeight_;
        for (int i = 0; i <= rows; ++i) {
            TREEITEM* item = rowAt(scroll_->getValue() + i);
            if (item) {
                drawRow(dc, item);
            } else {
                const int top = area.top + rowHeight_ * i;
                dc->translate(XGPoint{area.left, top});
                // Lines below the last item are passed on with a null item, so they get their
                // background from itemBackgroundColor() as well.
                drawItem(dc, XGRect{0, 0, area.width(), rowHeight_}, 0, nullptr);
                dc->translate(XGPoint{-area.left, -top});
            }
        }
    }
    dc->popClip();
    if (!partial_) drawBorder(dc);
}

void XGTreeWidget::drawRow(XGDrawContext* dc, TREEITEM* item) {
    const XGRect r = itemRowRect(item);
    if (r.isEmpty()) return;
    const int d = depthOf(item);
    // drawItem() works in coordinates that start at the row's corner. The shift is undone right
    // after it, because the chevron below is placed in widget coordinates.
    dc->translate(r.topLeft());
    drawItem(dc, XGRect{0, 0, r.width(), r.height()}, indent_ * (d + 1), item);
    dc->translate(r.topLeft().negate());
    if (item->children->count() == 0) return;
    const XGRect col{r.left + indent_ * d, r.top, r.left + indent_ * (d + 1), r.bottom};
    if (chevronImage_) {
        // Collapsed uses frames 0 and 1, expanded 2 and 3, the odd one being the pressed look.
        const int frame = (item->expanded ? 2 : 0) + (item == pressedChevron_ ? 1 : 0);
        dc->drawImageAt(chevronImage_, centred(col, chevronImage_->frameWidth(), chevronImage_->frameHeight()), frame,
                        1.0f);
        return;
    }
    const bool pressed = item == pressedChevron_;
    const int size = chevronSize_ >= 1 ? chevronSize_ : std::max(rowHeight_ / 4, 4);
    // While pressed, the chevron already points the way it will after the release.
    const int dir = (item->expanded != pressed) ? 2 : 1;
    // An all-zero chevron colour means "not set", and the text colour is used.
    const bool noColour = chevronColour_.r == 0 && chevronColour_.g == 0 && chevronColour_.b == 0 && chevronColour_.a == 0;
    XGDrawChevron(dc, XGPoint{col.left + col.width() / 2, col.top + col.height() / 2 - 2}, dir, size,
                  noColour ? text_ : chevronColour_);
}

void XGTreeWidget::drawItem(XGDrawContext* dc, const XGRect& rect, int indent, TREEITEM* item) {
    const bool isEditing = item && item == editing_;
    // The item being renamed is drawn without selection or hover frame, as the editor lies over
    // its text.
    const bool selected = item && item->selected && visibleIndexOf(item) >= 0 && !isEditing;
    const bool hovered = item && item == hover_ && !isEditing;
    XGColor bg;
    itemBackgroundColor(&bg, item);
    dc->fillRect(rect, selected ? selectedBackground_ : bg);
    // A null item is an empty line and gets only the background.
    if (!item) return;
    int textLeft = rect.left + indent;
    if (iconColumnShown()) {
        const XGRect cell{rect.left + indent, rect.top, rect.left + indent + indent_, rect.bottom};
        // Check boxes take the place of the item icons; both use the same column.
        XGImage* image = showCheckboxes_ ? checkboxImage_ : item->icon;
        const int frame = showCheckboxes_ ? checkboxFrame(item) : item->iconFrame;
        if (image) dc->drawImageAt(image, centred(cell, image->frameWidth(), image->frameHeight()), frame, 1.0f);
        textLeft += indent_;
    }
    XGColor tc;
    itemTextColor(&tc, item);
    // One label serves all rows, so text and colour must be set again for each item before
    // drawing.
    label_.setText(item->text, false);
    label_.setColor(selected ? selectedText_ : tc, false);
    label_.draw(dc, XGRect{textLeft, rect.top, rect.right, rect.bottom}, !(item->flags & kItemDisabled));
    if (hovered) dc->frameRect(rect, hilite_, 0);
}

bool XGTreeWidget::canEditItem(TREEITEM*) { return allowEditing_; }

void XGTreeWidget::itemTextColor(XGColor* out, TREEITEM*) { *out = text_; }

void XGTreeWidget::itemBackgroundColor(XGColor* out, TREEITEM*) { *out = getBackgroundColor(); }

// ---- mouse ----

void XGTreeWidget::onMouseDown(const XGPoint& p, int button, uint32_t mods) {
    // Each press first cancels a waiting rename and forgets the previous press, even if it then
    // hits no item.
    pendingEdit_ = nullptr;
    setFlags(kXGWidgetDoubleClickAsPress, false, false);
    pressedChevron_ = pressedCheckbox_ = nullptr;
    int index = -1, part = 0;
    TREEITEM* item = hitTest(p, &index, &part);
    if (!item) return;
    // A press on the chevron or check box is only remembered here; onMouseUp() acts if the release
    // lands on the same part of the same item. The selection stays unchanged.
    if (button == 0 && (part == 3 || (part == 2 && showCheckboxes_))) {
        (part == 3 ? pressedChevron_ : pressedCheckbox_) = item;
        setFlags(kXGWidgetDoubleClickAsPress, true, false);
        invalidate();
        return;
    }
    if (button == 1) {
        // Button 1 selects an unselected item, but leaves the selection alone if the item is
        // already part of it.
        if (!item->selected && selectable(index)) {
            selectOnly(index);
            current_ = anchor_ = cursor_ = index;
            previousHover_ = hover_;
            hover_ = item;
            notify(kXGNotifySelectionChanged, nullptr);
            invalidate();
        }
        return;
    }
    if (button != 0) return;
    // A plain click on the one selected item asks for a rename. It is only noted here, with the
    // clock of the latest timer call, and onTimer() opens the editor after the delay unless
    // another event cancels it.
    if (item->selected && mods == 0 && selectedCount() == 1) {
        pendingEdit_ = item;
        pendingEditStart_ = lastClock_;
        return;
    }
    if (mode_ == 0 || !selectable(index)) return;
    // Shift extends the selection only in mode 2 and only if earlier clicks left a valid anchor
    // and cursor row.
    if (mods == kXGModShift && mode_ == 2 && validIndex(anchor_) && validIndex(cursor_)) {
        if (!selectRangeTo(index)) return;
    } else if (mods == 0) {
        // With several rows selected, a plain press on one of them keeps them all for now; the
        // release is passed to selectOnRelease().
        if (item->selected) return;
        selectOnly(index);
        current_ = anchor_ = cursor_ = index;
    } else {
        return;
    }
    previousHover_ = hover_;
    hover_ = item;
    notify(kXGNotifySelectionChanged, nullptr);
    invalidate();
}

void XGTreeWidget::onMouseUp(bool, const XGPoint& p, int button, uint32_t mods) {
    if (button != 0) return;
    int index = -1, part = 0;
    TREEITEM* item = hitTest(p, &index, &part);
    if (item && part == 3 && item == pressedChevron_) {
        pressedChevron_ = pressedCheckbox_ = nullptr;
        if (item->children->count() > 0) {
            // Row numbers are out of date after this, so the rows are rebuilt and the scroll range
            // is set before the redraw.
            item->expanded = !item->expanded;
            rebuildVisibleItems();
            updateScrollRange(false);
        }
        invalidate();
        return;
    }
    if (item && part == 2 && showCheckboxes_ && item == pressedCheckbox_) {
        // Cleared before setItemChecked(), which notifies, so listeners do not see the box still
        // pressed.
        pressedChevron_ = pressedCheckbox_ = nullptr;
        // A mixed box (2) becomes checked, like an unchecked one; only a fully checked box is
        // unchecked.
        setItemChecked(item, checkState(item) != 1, true, true);
        return;
    }
    const bool hadPress = pressedChevron_ || pressedCheckbox_;
    pressedChevron_ = pressedCheckbox_ = nullptr;
    if (hadPress) invalidate();
    // Reached when no chevron or check box action took place. The index is -1 if the release was
    // below the last row.
    selectOnRelease(index, mods);
}

void XGTreeWidget::onDoubleClick(const XGPoint& p, int button, uint32_t) {
    if (button != 0) return;
    int part = 0;
    TREEITEM* item = hitTest(p, nullptr, &part);
    if (item && part == 1) {
        notify(kXGNotifyItemActivated, item);
        // The first click of the pair may have asked for a rename, which must not open on top of
        // the activation.
        pendingEdit_ = nullptr;
    }
}

void XGTreeWidget::onMouseMove(const XGPoint& p, uint32_t) {
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    TREEITEM* item = hitTest(p, nullptr, nullptr);
    // Over empty space or a disabled item the hover stays on the last enabled row.
    if (!item || (item->flags & kItemDisabled) || item == hover_) return;
    previousHover_ = hover_;
    hover_ = item;
    partialRedraw();
}

void XGTreeWidget::onMouseEnter(const XGPoint&, uint32_t) {
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    // The old row is kept in previousHover_ so that the partial redraw can remove its frame.
    previousHover_ = hover_;
    hover_ = nullptr;
    partialRedraw();
}

void XGTreeWidget::onMouseLeave(const XGPoint&, uint32_t) {
    pendingEdit_ = nullptr;
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    previousHover_ = hover_;
    hover_ = nullptr;
    partialRedraw();
}

// ---- renaming and scrolling ----

uint32_t XGTreeWidget::timerDueIn(uint32_t clock) const { return rowTimerDueIn(clock, pendingEdit_ != nullptr); }

void XGTreeWidget::onTimer(uint32_t clock) {
    redrawIfDue(clock);
    if (pendingEdit_ && editDelayPassed(clock)) {
        TREEITEM* item = pendingEdit_;
        // Cleared before the editor opens, so that a refused rename is not tried again at the next
        // tick.
        pendingEdit_ = nullptr;
        beginEditItem(item);
    }
    lastClock_ = clock;
}

void XGTreeWidget::beginEditItem(TREEITEM* item) {
    // A second rename while one is open would be refused by the port and
    // tear down the open one's state.
    if (!item || !canEditItem(item) || editor_->isEditing()) return;
    XGRect r;
    itemTextRect(&r, item);
    if (r.isEmpty()) return;
    // Set before beginEditing(), since onChildNotify() needs it to know which item a commit
    // belongs to.
    editing_ = item;
    XGColor textColour, background;
    itemTextColor(&textColour, item);
    itemBackgroundColor(&background, item);
    showEditor(item->text, textColour, background, r);
    // beginEditing() can fail without an edit-ended notification, for example when the editor does
    // not fit inside an ancestor. The state is then undone here; if the notification did come,
    // onChildNotify() has already cleared editing_ and this is skipped.
    if (!editor_->beginEditing() && !editor_->isEditing() && editing_ == item) {
        editing_ = nullptr;
        hideEditor();
    }
}

void XGTreeWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (source == scroll_ && onScrollNotify(code)) return;
    if (source == editor_) {
        if (code == kXGNotifyValueByUser) {
            // The commit has to arrive before the edit-ended code below, which clears editing_; a
            // commit with no item being edited is not stored.
            if (editing_ && takeEditedText(editing_->text)) notify(kXGNotifyItemRenamed, editing_);
        } else if (code == kXGNotifyEditEnded) {
            editing_ = nullptr;
            hideEditor();
        }
    }
    // Editor notifications are passed on to the base class even after being handled here, unlike
    // scroll notifications that onScrollNotify() accepts.
    XGPanelWidget::onChildNotify(code, source, data);
}
