#include "xg/XGTreeWidget.h"

#include <algorithm>
#include <cstring>

#include "xg/XGDrawContext.h"
#include "xg/XGImage.h"
#include "xg/XGRootWidget.h"
#include "xg/XGTextWidget.h"
#include "xg/XGWindowPort.h"

namespace {

void copyItemText(char* dst, const char* src) {
    const char* s = src ? src : "";
    const size_t len = std::strlen(s);
    size_t n = std::min<size_t>(len, 255);
    while (n > 0 && n < len && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
}

constexpr uint32_t kEditorId = XGFourCC("!txt");
constexpr uint32_t kScrollBarId = XGFourCC("!vsb");

XGPoint centred(const XGRect& cell, int w, int h) {
    return XGPoint{cell.left + (cell.width() - w) / 2, cell.top + (cell.height() - h) / 2};
}

}  // namespace

XGTreeWidget::XGTreeWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                           const XGColor& text, const XGColor& border, const XGColor& background,
                           const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                           int scrollBarWidth)
    : XGPanelWidget(id, frame, background, nullptr),
      rowHeight_(rowHeight > 0 ? rowHeight : 1),
      text_(text),
      selectedText_(selectedText),
      selectedBackground_(selectedBackground),
      hilite_(hilite),
      label_(this, "", font, fontSize, text, kXGAlignMiddle),
      doubleClickTime_(XGPlatformDoubleClickTime()) {
    XGWidget::setBorderColor(border, false);
    label_.setOffset(2, 0, false);
    setRange(-1, -1, false);
    setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget | kXGWidgetTimerTicks, true, false);
    root_ = new TREEITEM{};
    root_->id = -1;
    root_->expanded = true;
    root_->children = new XGArray<TREEITEM*>(32);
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

XGTreeWidget::~XGTreeWidget() {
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
    rowHeight_ = s->rowHeight_;
    indent_ = s->indent_;
    text_ = s->text_;
    chevronColour_ = s->chevronColour_;
    selectedText_ = s->selectedText_;
    selectedBackground_ = s->selectedBackground_;
    hilite_ = s->hilite_;
    chevronSize_ = s->chevronSize_;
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
    setCheckboxImage(s->showCheckboxes_, s->checkboxImage_);
    hasIcons_ = s->hasIcons_;
    updateScrollRange(false);
}

uint32_t XGTreeWidget::typeCode() { return XGFourCC("tree"); }

void XGTreeWidget::setBorderColor(const XGColor& colour, bool redraw) {
    XGWidget::setBorderColor(colour, false);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGTreeWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    XGWidget::setBorderThickness(thickness, false);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGTreeWidget::layoutScrollBar() {
    if (!scroll_) return;
    // A bar without its own border sits inside the tree's.
    const int t = hasBorder() && !scroll_->hasBorder() ? static_cast<int>(getBorderThickness()) : 0;
    for (int side : {0, 2, 1}) scroll_->setAnchor(side, t, false);
    layoutChildren(false);
}

bool XGTreeWidget::isOpaque() { return partial_ ? true : XGPanelWidget::isOpaque(); }

void XGTreeWidget::setFrame(const XGRect& frame, bool redraw) {
    XGPanelWidget::setFrame(frame, false);
    updateScrollRange(false);
    if (redraw) invalidate();
}

// ---- items ----

XGTreeWidget::TREEITEM* XGTreeWidget::addItem(TREEITEM* parent, int index, const char* text, XGImage* icon,
                                              int iconFrame, int32_t id, void* userData, uint32_t flags,
                                              bool redraw) {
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
    if (index < 0 || index >= static_cast<int>(parent->children->count())) parent->children->append(item);
    else parent->children->insertAt(static_cast<uint32_t>(index), item);
    if (parent->expanded) rebuildVisibleItems();
    updateScrollRange(false);
    if (redraw) invalidate();
    return item;
}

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
    if (!enabled && !checkDisabled_) setItemChecked(item, false, true, false);
    if (redraw) invalidate();
}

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
    if (!shown(hover_)) hover_ = nullptr;
    if (!shown(previousHover_)) previousHover_ = nullptr;
    if (!shown(editing_)) editing_ = nullptr;
    if (!shown(pendingEdit_)) pendingEdit_ = nullptr;
}

// ---- check states ----

int XGTreeWidget::checkState(TREEITEM* item) {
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

int XGTreeWidget::checkboxFrame(TREEITEM* item) {
    const bool pressed = item && item == pressedCheckbox_;
    switch (checkState(item)) {
    case 1: return pressed ? 4 : 1;
    case 2: return pressed ? 3 : 2;
    default: return pressed ? 3 : 0;
    }
}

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

int XGTreeWidget::selectedCount() const {
    int n = 0;
    for (uint32_t i = 0; i < rows_.count(); ++i) n += rows_.at(i)->selected ? 1 : 0;
    return n;
}

int XGTreeWidget::getSelectedItems(TREEITEM** out, int maximum) const {
    int n = 0;
    for (uint32_t i = 0; i < rows_.count() && n < maximum; ++i)
        if (rows_.at(i)->selected) out[n++] = rows_.at(i);
    return n;
}

XGTreeWidget::TREEITEM* XGTreeWidget::visibleItemAt(int index) const { return rowAt(index); }

int XGTreeWidget::visibleIndexOf(const TREEITEM* item) const {
    for (uint32_t i = 0; i < rows_.count(); ++i)
        if (rows_.at(i) == item) return static_cast<int>(i);
    return -1;
}

void XGTreeWidget::clearSelection(bool notifyChange, bool redraw) {
    bool any = false;
    for (uint32_t i = 0; i < rows_.count(); ++i) {
        any |= rows_.at(i)->selected;
        rows_.at(i)->selected = false;
    }
    current_ = anchor_ = cursor_ = -1;
    if (any) {
        if (notifyChange) notify(kXGNotifySelectionChanged, nullptr);
        if (redraw) invalidate();
    }
}

void XGTreeWidget::setSelectionMode(int mode, bool allowSelectingDisabled) {
    allowSelectingDisabled_ = allowSelectingDisabled;
    if (mode != mode_) {
        mode_ = mode;
        clearSelection(false, true);
    }
}

bool XGTreeWidget::selectable(int index) const {
    const TREEITEM* item = rowAt(index);
    return item && (!(item->flags & kItemDisabled) || allowSelectingDisabled_);
}

void XGTreeWidget::selectOnly(int index) {
    for (uint32_t i = 0; i < rows_.count(); ++i) rows_.at(i)->selected = static_cast<int>(i) == index;
}

// ---- geometry ----

int XGTreeWidget::depthOf(const TREEITEM* item) const {
    int d = 0;
    for (const TREEITEM* p = item ? item->parent : nullptr; p && p != root_; p = p->parent) ++d;
    return d;
}

XGRect XGTreeWidget::rowArea() {
    XGRect r = getLocalBounds();
    const XGRect local = r;
    if (getBorderColor().a != 0) {
        const int t = static_cast<int>(getBorderThickness());
        r = XGRect{r.left + t, r.top + t, r.right - t, r.bottom - t};
    }
    if (cornerRadius_ != 0) r = XGRect{r.left + cornerRadius_, r.top + cornerRadius_, r.right - cornerRadius_, r.bottom - cornerRadius_};
    if (scroll_->isVisible(false)) {
        const int t = hasBorder() ? static_cast<int>(getBorderThickness()) : 0;
        r.right = std::min(r.right, local.right - t - scroll_->getFrame().width());
    }
    return r;
}

XGRect XGTreeWidget::itemRowRect(TREEITEM* item) {
    const int v = visibleIndexOf(item);
    if (v < 0) return XGRect{};
    const XGRect a = rowArea();
    const int top = a.top + rowHeight_ * (v - scroll_->getValue());
    return XGRect{a.left, top, a.right, top + rowHeight_};
}

void XGTreeWidget::itemTextRect(XGRect* out, TREEITEM* item) {
    XGRect r = itemRowRect(item);
    if (r.isEmpty()) {
        *out = r;
        return;
    }
    r.left += indent_ * (depthOf(item) + (iconColumnShown() ? 2 : 1));
    *out = r;
}

XGTreeWidget::TREEITEM* XGTreeWidget::hitTest(const XGPoint& p, int* index, int* part) {
    int row = scroll_->getValue() + p.y / rowHeight_;
    if (p.y < 0 || !validIndex(row)) row = -1;
    TREEITEM* item = rowAt(row);
    int what = 0;
    if (item) {
        const int f = rowArea().left + indent_ * (depthOf(item) + 1);
        if (p.x >= f - indent_ && p.x <= f) what = 3;
        else what = 1;
        if (what != 3 && iconColumnShown() && p.x >= f && p.x <= f + indent_) what = 2;
    }
    if (index) *index = row;
    if (part) *part = what;
    return item;
}

void XGTreeWidget::updateScrollRange(bool redraw) {
    const int rows = getLocalBounds().height() / rowHeight_;
    scroll_->setScrollParameters(rows, visibleCount(), 1, rows, scroll_->getValue(), redraw);
}

// ---- appearance ----

void XGTreeWidget::setColors(const XGColor& text, const XGColor& border, const XGColor& background,
                             const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                             bool, bool redraw) {
    text_ = text;
    selectedText_ = selectedText;
    selectedBackground_ = selectedBackground;
    hilite_ = hilite;
    XGWidget::setBorderColor(border, false);
    setBackgroundColor(background, redraw);
    layoutScrollBar();
    if (redraw) invalidate();
}

void XGTreeWidget::setFont(const XGFont& font, int size, bool redraw) {
    label_.setFont(font, false);
    label_.setFontSize(size, false);
    if (redraw) invalidate();
}

void XGTreeWidget::setDisabledOpacity(float opacity, bool redraw) { label_.setDisabledOpacity(opacity, redraw); }

void XGTreeWidget::setRowHeight(int height, bool redraw) {
    rowHeight_ = height > 0 ? height : 1;
    updateScrollRange(false);
    if (redraw) invalidate();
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
    if (show && image) image->retain();
    if (checkboxImage_) checkboxImage_->release();
    checkboxImage_ = show ? image : nullptr;
}

// ---- drawing ----

void XGTreeWidget::draw(XGDrawContext* dc) {
    if (!partial_) XGPanelWidget::draw(dc);
    XGRect clip = getLocalBounds();
    if (getBorderColor().a != 0) {
        const int t = static_cast<int>(getBorderThickness());
        clip = XGRect{clip.left + t, clip.top + t, clip.right - t, clip.bottom - t};
    }
    if (scroll_->isVisible(false)) {
        const int t = hasBorder() ? static_cast<int>(getBorderThickness()) : 0;
        clip.right = std::min(clip.right, getLocalBounds().right - t - scroll_->getFrame().width());
    }
    dc->pushClipRect(clip);
    if (partial_) {
        if (previousHover_) drawRow(dc, previousHover_);
        if (hover_) drawRow(dc, hover_);
    } else {
        const XGRect area = rowArea();
        const int rows = clip.height() / rowHeight_;
        for (int i = 0; i <= rows; ++i) {
            TREEITEM* item = rowAt(scroll_->getValue() + i);
            if (item) {
                drawRow(dc, item);
            } else {
                const int top = area.top + rowHeight_ * i;
                dc->translate(XGPoint{area.left, top});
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
    dc->translate(r.topLeft());
    drawItem(dc, XGRect{0, 0, r.width(), r.height()}, indent_ * (d + 1), item);
    dc->translate(r.topLeft().negate());
    if (item->children->count() == 0) return;
    const XGRect col{r.left + indent_ * d, r.top, r.left + indent_ * (d + 1), r.bottom};
    if (chevronImage_) {
        const int frame = (item->expanded ? 2 : 0) + (item == pressedChevron_ ? 1 : 0);
        dc->drawImageAt(chevronImage_, centred(col, chevronImage_->frameWidth(), chevronImage_->frameHeight()), frame,
                        1.0f);
        return;
    }
    const bool pressed = item == pressedChevron_;
    const int size = chevronSize_ >= 1 ? chevronSize_ : std::max(rowHeight_ / 4, 4);
    const int dir = (item->expanded != pressed) ? 2 : 1;
    const bool noColour = chevronColour_.r == 0 && chevronColour_.g == 0 && chevronColour_.b == 0 && chevronColour_.a == 0;
    XGDrawChevron(dc, XGPoint{col.left + col.width() / 2, col.top + col.height() / 2 - 2}, dir, size,
                  noColour ? text_ : chevronColour_);
}

void XGTreeWidget::drawItem(XGDrawContext* dc, const XGRect& rect, int indent, TREEITEM* item) {
    const bool isEditing = item && item == editing_;
    const bool selected = item && item->selected && visibleIndexOf(item) >= 0 && !isEditing;
    const bool hovered = item && item == hover_ && !isEditing;
    XGColor bg;
    itemBackgroundColor(&bg, item);
    dc->fillRect(rect, selected ? selectedBackground_ : bg);
    if (!item) return;
    int textLeft = rect.left + indent;
    if (iconColumnShown()) {
        const XGRect cell{rect.left + indent, rect.top, rect.left + indent + indent_, rect.bottom};
        XGImage* image = showCheckboxes_ ? checkboxImage_ : item->icon;
        const int frame = showCheckboxes_ ? checkboxFrame(item) : item->iconFrame;
        if (image) dc->drawImageAt(image, centred(cell, image->frameWidth(), image->frameHeight()), frame, 1.0f);
        textLeft += indent_;
    }
    XGColor tc;
    itemTextColor(&tc, item);
    label_.setText(item->text, false);
    label_.setColor(selected ? selectedText_ : tc, false);
    label_.draw(dc, XGRect{textLeft, rect.top, rect.right, rect.bottom}, !(item->flags & kItemDisabled));
    if (hovered) dc->frameRect(rect, hilite_, 0);
}

bool XGTreeWidget::canEditItem(TREEITEM*) { return allowEditing_; }

void XGTreeWidget::itemTextColor(XGColor* out, TREEITEM*) { *out = text_; }

void XGTreeWidget::itemBackgroundColor(XGColor* out, TREEITEM*) { *out = getBackgroundColor(); }

void XGTreeWidget::partialRedraw() {
    partial_ = true;
    invalidate();
    partial_ = false;
}

// ---- keyboard ----

void XGTreeWidget::onKeyDown(int key, uint32_t mods, bool) {
    if (key == 52) {
        if (selectedCount() == 1) {
            TREEITEM* item = nullptr;
            getSelectedItems(&item, 1);
            pendingEdit_ = nullptr;
            notify(kXGNotifyItemActivated, item);
        }
        return;
    }
    if (key == 82) {
        beginEditItem(rowAt(current_));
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
            if (rowAt(n)->selected) rowAt(cursor_)->selected = false;
            rowAt(n)->selected = true;
            current_ = cursor_ = n;
            changed = true;
        }
    } else if (mods == 0) {
        int n = -1;
        if (!validIndex(current_)) {
            for (int i = 0; i < visibleCount() && n < 0; ++i)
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
        pendingEdit_ = nullptr;
        invalidate();
        notify(kXGNotifySelectionChanged, nullptr);
    }
}

// ---- mouse ----

void XGTreeWidget::onMouseDown(const XGPoint& p, int button, uint32_t mods) {
    pendingEdit_ = nullptr;
    setFlags(kXGWidgetDoubleClickAsPress, false, false);
    pressedChevron_ = pressedCheckbox_ = nullptr;
    int index = -1, part = 0;
    TREEITEM* item = hitTest(p, &index, &part);
    if (!item) return;
    if (button == 0 && (part == 3 || (part == 2 && showCheckboxes_))) {
        (part == 3 ? pressedChevron_ : pressedCheckbox_) = item;
        setFlags(kXGWidgetDoubleClickAsPress, true, false);
        invalidate();
        return;
    }
    if (button == 1) {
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
    if (item->selected && mods == 0 && selectedCount() == 1) {
        pendingEdit_ = item;
        pendingEditStart_ = lastClock_;
        return;
    }
    if (mode_ == 0 || !selectable(index)) return;
    if (mods == kXGModShift && mode_ == 2 && validIndex(anchor_) && validIndex(cursor_)) {
        bool changed = false;
        const int lo = std::min(anchor_, index), hi = std::max(anchor_, index);
        for (int i = 0; i < visibleCount(); ++i) {
            const bool want = i >= lo && i <= hi && selectable(i);
            changed |= rowAt(i)->selected != want;
            rowAt(i)->selected = want;
        }
        current_ = cursor_ = index;
        if (!changed) return;
    } else if (mods == 0) {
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
            item->expanded = !item->expanded;
            rebuildVisibleItems();
            updateScrollRange(false);
        }
        invalidate();
        return;
    }
    if (item && part == 2 && showCheckboxes_ && item == pressedCheckbox_) {
        pressedChevron_ = pressedCheckbox_ = nullptr;
        setItemChecked(item, checkState(item) != 1, true, true);
        return;
    }
    const bool hadPress = pressedChevron_ || pressedCheckbox_;
    pressedChevron_ = pressedCheckbox_ = nullptr;
    if (hadPress) invalidate();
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
    pendingEdit_ = nullptr;
    notify(kXGNotifySelectionChanged, nullptr);
    invalidate();
}

void XGTreeWidget::onDoubleClick(const XGPoint& p, int button, uint32_t) {
    if (button != 0) return;
    int part = 0;
    TREEITEM* item = hitTest(p, nullptr, &part);
    if (item && part == 1) {
        notify(kXGNotifyItemActivated, item);
        pendingEdit_ = nullptr;
    }
}

void XGTreeWidget::onMouseMove(const XGPoint& p, uint32_t) {
    if (!isEnabled(true) || editor_->isVisible(false)) return;
    TREEITEM* item = hitTest(p, nullptr, nullptr);
    if (!item || (item->flags & kItemDisabled) || item == hover_) return;
    previousHover_ = hover_;
    hover_ = item;
    partialRedraw();
}

void XGTreeWidget::onMouseEnter(const XGPoint&, uint32_t) {
    if (!isEnabled(true) || editor_->isVisible(false)) return;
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

void XGTreeWidget::onMouseDrag(bool, const XGPoint&, const XGPoint&, uint32_t) { pendingEdit_ = nullptr; }

void XGTreeWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (notches != 0) scroll_->scrollByLines(notches);
}

// ---- renaming and scrolling ----

void XGTreeWidget::onTimer(uint32_t clock) {
    if (redrawPending_ && static_cast<uint32_t>(redrawInterval_) < clock - lastRedraw_) {
        redrawPending_ = false;
        lastRedraw_ = clock;
        invalidate();
    }
    if (pendingEdit_ && doubleClickTime_ < clock - pendingEditStart_ && isRootFocus()) {
        TREEITEM* item = pendingEdit_;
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
    editing_ = item;
    XGTextLabel& l = editor_->label();
    l.setFont(label_.getFont(), false);
    l.setFontSize(label_.getFontSize(), false);
    int ox = 0, oy = 0;
    label_.getOffset(&ox, &oy);
    l.setOffset(ox, oy, false);
    l.setAlignment(label_.getAlignment(), false);
    editor_->setText(item->text, false);
    XGColor c;
    itemTextColor(&c, item);
    l.setColor(c, false);
    itemBackgroundColor(&c, item);
    editor_->setBackgroundColor(c, false);
    editor_->setFrame(r, false);
    editor_->setVisible(true, false);
    invalidate();
    if (!editor_->beginEditing() && !editor_->isEditing() && editing_ == item) {
        editing_ = nullptr;
        editor_->setVisible(false, false);
        invalidate();
    }
}

void XGTreeWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (source == scroll_) {
        if (code == kXGNotifyScrollBarChanged) {
            invalidate();
            return;
        }
        if (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram || code == 5) {
            if (XGRootWidget* root = getRoot()) root->resetState(0x10 | 0x2);
            if (redrawInterval_ > 0) redrawPending_ = true;
            else invalidate();
        }
    }
    if (source == editor_) {
        if (code == kXGNotifyValueByUser) {
            const char* t = editor_->getText();
            if (editing_ && std::strcmp(t, editing_->text) != 0) {
                copyItemText(editing_->text, t);
                notify(kXGNotifyItemRenamed, editing_);
            }
        } else if (code == kXGNotifyEditEnded) {
            editing_ = nullptr;
            editor_->setVisible(false, false);
            invalidate();
        }
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
