/*
 * Builds a table from a header, which is a radio group with one button per column, and a scroll
 * panel that holds the cell content. Both halves keep their own column list, so each insertion
 * goes to both and is followed by an update of the scroll extents. Choosing a header button or
 * flipping its arrow sends a notification up to the table, which tells its own listeners and then
 * sorts the rows through the sort delegate. Horizontal scrolling arrives by the same route and
 * shifts the header to match the cells.
 */
#include "xg/widgets/XGTableWidget.h"

#include <algorithm>
#include <cstring>

#include "xg/graphics/XGImage.h"

namespace {

const XGColor kTransparent{};

template <size_t N>
constexpr uint32_t idOf(const char (&code)[N]) { return XGFourCC(code); }

}  // namespace

// ---- column header button ----

XGTableHeaderWidget::COLUMN_HEADER::COLUMN_HEADER() : XGRadioButtonWidget(1, XGRect{0, 0, 1, 1}, nullptr) {
    setAnchor(0, 0, false);
    setAnchor(2, 1, false);
}

// The arrow is a two-state image: value 0 means ascending and 1 descending. It ignores the mouse
// so that a click on it reaches the button, whose onMouseDown does the flipping. It stays hidden
// until the button is chosen.
XGTableHeaderWidget::COLUMN_HEADER::COLUMN_HEADER(bool sortable, XGImage* arrowImage, int arrowInset)
    : COLUMN_HEADER() {
    sortable_ = sortable;
    arrow_ = new XGImageWidget(idOf("!chv"), XGPoint{0, 0}, arrowImage, 1.0f, XGImageWidget::kScaleNone);
    arrow_->setRange(0, 1, false);
    arrow_->setAnchor(1, arrowInset, false);
    arrow_->setRelativeY(50, 1, false);
    arrow_->setFlags(kXGWidgetIgnoresMouse, true, false);
    arrow_->setValue(0, 0, false);
    arrow_->setVisible(false, false);
    addChild(arrow_, false);
}

XGWidget* XGTableHeaderWidget::COLUMN_HEADER::clone(bool deep) {
    auto* copy = new COLUMN_HEADER();
    copy->copyFrom(this, deep);
    return copy;
}

void XGTableHeaderWidget::COLUMN_HEADER::copyFrom(XGWidget* source, bool deep) {
    XGRadioButtonWidget::copyFrom(source, deep);
    // The source's arrow_ points at the source's own child, so the copy has to find its arrow by
    // ID. If the search fails the pointer is null, which the methods that use the arrow check for.
    arrow_ = dynamic_cast<XGImageWidget*>(findChild(idOf("!chv"), true));
    if (auto* s = dynamic_cast<COLUMN_HEADER*>(source)) sortable_ = s->sortable_;
}

// Returns the direction to ascending whatever the new value is, so a column that is chosen again
// does not remember an earlier descending order. The arrow shows only on the chosen button of a
// sortable table.
void XGTableHeaderWidget::COLUMN_HEADER::showArrowFor(int value, bool redraw) {
    if (!arrow_) return;
    arrow_->setValue(0, kXGNotifyValueByUser, false);
    arrow_->setVisible(value == 1 && sortable_, redraw);
}

void XGTableHeaderWidget::COLUMN_HEADER::setValue(int value, int code, bool redraw) {
    // The arrow is reset before the base class takes the value, so a sort set off by that change
    // already reads the ascending direction.
    showArrowFor(value, true);
    XGRadioButtonWidget::setValue(value, code, redraw);
}

void XGTableHeaderWidget::COLUMN_HEADER::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    XGRadioButtonWidget::onMouseDown(p, button, modifiers);
    // The value is read after the base class has handled the press. Other mouse buttons and
    // columns that are not chosen leave the direction alone.
    if (button != 0 || getValue() != 1 || !arrow_) return;
    // Flips 0 to 1 and 1 to 0. The by-user code is what the table's onChildNotify accepts as a
    // change of direction, so another code could leave the rows unsorted.
    arrow_->setValue(arrow_->getValue() <= 0 ? 1 : 0, kXGNotifyValueByUser, false);
    arrow_->invalidate();
}

void XGTableHeaderWidget::COLUMN_HEADER::setSortArrow(XGImage* image, int inset, bool redraw) {
    if (!arrow_) return;
    arrow_->setImage(image, false);
    arrow_->setRange(0, 1, true);
    const XGRect f = arrow_->getFrame();
    // Without an image the arrow shrinks to a size of 1 by 1 instead of 0, and an image reporting
    // a zero dimension is treated the same way.
    const int w = image ? std::max(image->frameWidth(), 1) : 1;
    const int h = image ? std::max(image->frameHeight(), 1) : 1;
    arrow_->setFrameWithoutLayout(XGRect{f.left, f.top, f.left + w, f.top + h}, false);
    // The anchor is set again after the frame changes, and layoutChildren then places the resized
    // arrow by it.
    arrow_->setAnchor(1, inset, false);
    layoutChildren(false);
    if (redraw) invalidate();
}

// ---- header ----

XGTableHeaderWidget::XGTableHeaderWidget(XGTableWidget*, const XGTableStyle& style, bool sortable)
    : XGRadioWidget(idOf("!hdr"), XGRect{0, 0, 1, std::max(style.headerHeight, 1)}, style.background, nullptr) {
    setAnchor(3, 0, false);
    setAnchor(0, 0, false);
    // This button is a pattern that insertColumnHeader clones and is not itself part of the radio
    // group. Style changes must be applied to it as well, or columns inserted later would have the
    // old look.
    template_ = new COLUMN_HEADER(sortable, style.sortArrowImage, style.sortArrowInset);
    styleButton(template_, style);
}

// The template was never added as a child, so it has to be deleted here.
XGTableHeaderWidget::~XGTableHeaderWidget() { delete template_; }

uint32_t XGTableHeaderWidget::typeCode() { return idOf("thdr"); }

// Index 0 of the colour arrays is the normal state, 1 the active state and 2 the highlighted
// state.
void XGTableHeaderWidget::styleButton(COLUMN_HEADER* b, const XGTableStyle& style) {
    b->label().setFont(style.headerFont, false);
    b->label().setFontSize(style.headerFontSize, false);
    b->setBackgroundColor(style.headerBackground[0], true);
    b->label().setColor(style.headerText[0], false);
    b->setActiveStateColors(style.headerBackground[1], style.headerText[1], kTransparent, false);
    b->setHiliteStateColors(style.headerBackground[2], style.headerText[2], kTransparent, false);
    b->setBorderThickness(0, false);
}

// Returns null for an index out of range, which sort() and isDescending() rely on when the header
// is empty.
XGTableHeaderWidget::COLUMN_HEADER* XGTableHeaderWidget::column(int index) const {
    if (index < 0 || index >= columnCount()) return nullptr;
    return columns_.at(static_cast<uint32_t>(index));
}

XGTableHeaderWidget::COLUMN_HEADER* XGTableHeaderWidget::insertColumnHeader(int index, int width, uint32_t columnId,
                                                                           const char* text, uint8_t alignment,
                                                                           int32_t sortKey, bool redraw) {
    auto* button = static_cast<COLUMN_HEADER*>(template_->clone(true));
    const XGRect f = button->getFrame();
    // The right edge is inclusive: a width of 100 at left 0 gives a right edge of 99.
    // layoutColumns adds the 1 back when it steps to the next column.
    button->setFrameWithoutLayout(normalizeRect(f.left, f.top, f.left + width - 1, f.bottom), false);
    button->label().setText(text ? text : "", false);
    button->label().setAlignment(alignment, true);
    button->setSortKey(sortKey);
    // The scan runs before the new button joins, so it tells whether one of the existing columns
    // was already chosen.
    bool anyOn = false;
    for (uint32_t i = 0; i < columns_.count(); ++i) anyOn = anyOn || columns_.at(i)->getValue() == 1;
    addButton(button, false);
    // The ID is set after addButton so that columnId is the last one written. sort() later hands
    // this ID to the delegate.
    button->setId(columnId);
    // Until a column is chosen the header's value (0) names no button: the
    // first choice must still be reported, even of column 0.
    if (!anyOn) markValueDirty();
    button->applyLayout(false);
    // A negative index, or one at or past the end, appends. With three columns, index 1 inserts
    // before the second, while 3 and -1 both append.
    if (index < 0 || index >= columnCount()) columns_.append(button);
    else columns_.insertAt(static_cast<uint32_t>(index), button);
    layoutColumns(redraw);
    return button;
}

// Places the buttons edge to edge in columns_ order and makes the header as wide as their sum.
// Widths of 100 and 50 give positions 0 and 100 and a total of 150. It must run after each
// insertion, since all later columns shift.
void XGTableHeaderWidget::layoutColumns(bool redraw) {
    int x = 0;
    for (uint32_t i = 0; i < columns_.count(); ++i) {
        COLUMN_HEADER* b = columns_.at(i);
        b->moveTo(XGPoint{x, b->getFrame().top}, false);
        x += b->getLocalBounds().width() + 1;
    }
    const XGRect f = getFrame();
    // The left edge is kept, because onChildNotify uses it to hold the horizontal scroll offset.
    setFrameWithoutLayout(XGRect{f.left, f.top, f.left + x, f.bottom}, false);
    if (redraw) invalidate();
}

// Updates the template too, so later columns inherit the setting. Existing arrows go back to
// ascending, and only the chosen column's arrow can become visible.
void XGTableHeaderWidget::setSortable(bool on) {
    template_->setSortable(on);
    for (uint32_t i = 0; i < columns_.count(); ++i) {
        COLUMN_HEADER* b = columns_.at(i);
        b->setSortable(on);
        if (XGImageWidget* arrow = b->sortArrow()) {
            arrow->setValue(0, kXGNotifyValueByUser, false);
            arrow->setVisible(b->getValue() == 1 && on, true);
        }
    }
}

// A missing column or arrow counts as ascending.
bool XGTableHeaderWidget::isDescending(int index) const {
    COLUMN_HEADER* b = column(index);
    return b && b->sortArrow() && b->sortArrow()->getValue() != 0;
}

void XGTableHeaderWidget::setHeaderFont(const XGFont& font, int size) {
    auto apply = [&](COLUMN_HEADER* b) {
        b->label().setFont(font, false);
        b->label().setFontSize(size, true);
    };
    apply(template_);
    for (uint32_t i = 0; i < columns_.count(); ++i) apply(columns_.at(i));
}

void XGTableHeaderWidget::setHeaderColors(const XGTableStyle& style) {
    auto apply = [&](COLUMN_HEADER* b) {
        b->setBackgroundColor(style.headerBackground[0], false);
        b->label().setColor(style.headerText[0], false);
        b->setActiveStateColors(style.headerBackground[1], style.headerText[1], kTransparent, false);
        b->setHiliteStateColors(style.headerBackground[2], style.headerText[2], kTransparent, true);
    };
    apply(template_);
    for (uint32_t i = 0; i < columns_.count(); ++i) apply(columns_.at(i));
}

void XGTableHeaderWidget::setSortArrow(XGImage* image, int inset) {
    template_->setSortArrow(image, inset, false);
    for (uint32_t i = 0; i < columns_.count(); ++i) columns_.at(i)->setSortArrow(image, inset, true);
}

// ---- table ----

XGTableWidget::XGTableWidget(uint32_t id, const XGRect& frame, const XGTableStyle& style,
                             XGTableWidgetSortDelegate* sorter)
    : XGPanelWidget(id, frame, style.background, nullptr), sorter_(sorter) {
    setBorderColor(style.borderColor, true);
    setBorderThickness(static_cast<uint32_t>(std::max(style.borderThickness, 0)), true);
    header_ = new XGTableHeaderWidget(this, style, sorter != nullptr);
    addChild(header_, false);
    // The 1 by 1 frame is a placeholder: the anchors below and the final applyLayout give the
    // panel its real size.
    scroll_ = new XGScrollablePanelWidget(idOf("!scp"), XGRect{0, 0, 1, 1}, XGSize{1, 1});
    scroll_->setBorderThickness(static_cast<uint32_t>(std::max(style.scrollBorderThickness, 0)), false);
    scroll_->setBorderColor(style.scrollBorderColor, false);
    styleScrollBar(scroll_->verticalScrollBar(), style);
    styleScrollBar(scroll_->horizontalScrollBar(), style);
    const int border = std::max(style.borderThickness, 0);
    scroll_->setAnchor(3, border, false);
    scroll_->setAnchor(1, border, false);
    scroll_->setAnchor(2, border, false);
    // The panel starts below the header, so this anchor has to follow the header height.
    // applyStyle updates it when that height changes.
    scroll_->setAnchor(0, std::max(style.headerHeight, 0), false);
    scroll_->setRedrawInterval(style.redrawInterval);
    content_ = new XGTableContentWidget(this, style);
    scroll_->setContent(content_);
    addChild(scroll_, false);
    scroll_->applyLayout(false);
}

XGTableWidget::~XGTableWidget() = default;

uint32_t XGTableWidget::typeCode() { return idOf("tabl"); }

void XGTableWidget::styleScrollBar(XGScrollWidget* bar, const XGTableStyle& style) {
    // The bar pointer may be null, in which case there is nothing to style.
    if (!bar) return;
    bar->setArrowButtonSize(style.scrollArrowButtonSize, false);
    bar->setBorderThickness(static_cast<uint32_t>(std::max(style.scrollBorderThickness, 0)), false);
    bar->setBorderColor(style.scrollBorderColor, false);
    bar->setThickness(std::max(style.scrollBarThickness, 0), false);
    bar->setThumbColors(style.scrollThumb, style.scrollActiveThumb);
    bar->setBackgroundColor(style.scrollBackground, false);
}

// Header and content receive the same index and width. Inserting into just one of them would put
// the titles out of line with their cells.
void XGTableWidget::insertColumn(int index, int width, uint8_t cellAlignment, uint32_t columnId,
                                 const char* headerText, uint8_t headerAlignment, int32_t sortKey) {
    header_->insertColumnHeader(index, width, columnId, headerText, headerAlignment, sortKey, true);
    content_->insertColumn(index, width, cellAlignment, false);
    updateLayout(false);
}

// Returns the row position reported by the content. It does not call sort(), so a caller that
// wants the new row in sorted order has to ask for that.
int XGTableWidget::insertRow(int index, void* userData, const char* text, uint8_t textFlags, bool redraw) {
    const int row = content_->insertRow(index, userData, text, textFlags, false);
    updateLayout(redraw);
    return row;
}

void XGTableWidget::removeAllRows(bool redraw) {
    content_->removeAllRows(false);
    updateLayout(redraw);
}

// Passes the content's size and step widths to the scroll panel. It has to follow any change to
// rows, columns or row height, or the scroll range would be stale.
void XGTableWidget::updateLayout(bool redraw) {
    scroll_->setContentSize(content_->getContentSize(), false);
    // The row height is unsigned, so it is capped before the cast; a value above INT32_MAX could
    // otherwise become a negative step.
    const int h = static_cast<int>(std::min<uint32_t>(content_->rowHeight(), INT32_MAX));
    scroll_->setVerticalStep(h, h);
    const XGTableContentWidget::COLUMN_INFO* first = content_->columnAt(0);
    // One horizontal step is the width of the first column, or 0 while there are no columns.
    const int w = first ? first->width : 0;
    scroll_->setHorizontalStep(w, w);
    if (redraw) invalidate();
}

void XGTableWidget::setCellText(int row, int column, const char* text) { content_->setCellText(row, column, text); }

int XGTableWidget::rowOfUserData(void* userData) const { return content_->rowOfUserData(userData); }

// Null means either that there is no such row or that the row was stored with null data; callers
// cannot tell the two apart.
void* XGTableWidget::rowUserData(int index) const {
    XGTableContentWidget::ROWITEM* row = content_->rowAt(index);
    return row ? row->userData : nullptr;
}

// Setting the current mode again keeps the selection. A real change clears it, since rows selected
// under the old mode may not suit the new one.
void XGTableWidget::setSelectionMode(int mode) {
    if (mode == content_->selectionMode()) return;
    content_->setSelectionModeValue(mode);
    content_->clearSelection(false, true);
}

// Null and the widget already in use are ignored. The new widget learns its table before it is
// attached, and content_ is switched before updateLayout, which reads the sizes from it.
void XGTableWidget::setContentWidget(XGTableContentWidget* widget) {
    if (!widget || widget == content_) return;
    widget->setTable(this);
    scroll_->setContent(widget);
    content_ = widget;
    updateLayout(true);
}

// The delegate is stored first because setSortable resets the arrows with the by-user code, which
// can lead back into sort(). Passing null hides the arrows and leaves the rows in their present
// order.
void XGTableWidget::setSortDelegate(XGTableWidgetSortDelegate* delegate) {
    sorter_ = delegate;
    header_->setSortable(delegate != nullptr);
    if (delegate) sort(true);
}

// Does nothing without a delegate. The header's value picks the column, whose ID and sort key go
// to each comparison; with no matching column both are 0.
void XGTableWidget::sort(bool redraw) {
    if (!sorter_) return;
    const int column = header_->getValue();
    XGTableHeaderWidget::COLUMN_HEADER* button = header_->column(column);
    const int32_t key = button ? button->sortKey() : 0;
    const uint32_t columnId = button ? button->getId() : 0;
    const bool descending = header_->isDescending(column);
    XGTableWidgetSortDelegate* sorter = sorter_;
    XGTableContentWidget* content = content_;
    content_->sortRows([&](XGTableContentWidget::ROWITEM* a, XGTableContentWidget::ROWITEM* b) {
        int32_t c = sorter->compareRows(content, a->userData, b->userData, columnId, key);
        // The order is reversed by sign, not by negation, because negating INT32_MIN would
        // overflow. A result of 5 becomes -1, so a then sorts before b. Ties stay 0 and never
        // count as less, as a sort comparison requires.
        if (descending) c = c > 0 ? -1 : (c < 0 ? 1 : 0);
        return c < 0;
    });
    if (redraw) content_->invalidate();
}

// Each flag applies one group of settings and leaves the others untouched, so callers can restyle
// part of a table.
void XGTableWidget::applyStyle(uint32_t flags, const XGTableStyle& style) {
    if (flags & kStyleColours) {
        setBackgroundColor(style.background, false);
        scroll_->setBackgroundColor(style.background, false);
        content_->setBackgroundColor(style.background, false);
        setBorderColor(style.borderColor, true);
        setBorderThickness(static_cast<uint32_t>(std::max(style.borderThickness, 0)), true);
        content_->setGridColor(style.gridColor);
        // The draw delegate travels with the colour flag, so a style applied with that flag also
        // replaces the delegate, even with null.
        content_->setDrawDelegate(style.drawDelegate);
    }
    if (flags & kStyleHeaderHeight) {
        const int height = std::max(style.headerHeight, 0);
        const XGRect f = header_->getFrame();
        if (height != f.height()) {
            header_->setFrameWithoutLayout(XGRect{f.left, f.top, f.right, f.top + height}, false);
            header_->layoutChildren(false);
            // A height of 0 hides the header, and the anchor below then lets the scroll panel take
            // its space.
            header_->setVisible(height != 0, false);
            scroll_->setAnchor(0, height, false);
        }
    }
    if (flags & kStyleHeaderFont) header_->setHeaderFont(style.headerFont, style.headerFontSize);
    if (flags & kStyleHeaderColours) header_->setHeaderColors(style);
    if (flags & kStyleSortArrow) header_->setSortArrow(style.sortArrowImage, style.sortArrowInset);
    // The style value counts as at least 1 before it is compared, so a style height of 0 against a
    // current height of 1 is no change and skips the layout.
    if ((flags & kStyleRowHeight) && std::max<uint32_t>(style.rowHeight, 1) != content_->rowHeight()) {
        content_->setRowHeight(style.rowHeight);
        updateLayout(false);
    }
    if (flags & kStyleCellFont) content_->setCellFont(style.cellFont, style.cellFontSize);
    if (flags & kStyleRowColours) {
        content_->setRowColors(style.rowBackground);
        content_->setTextColors(style.cellText);
    }
    if (flags & kStyleScroll) {
        scroll_->setBorderThickness(static_cast<uint32_t>(std::max(style.scrollBorderThickness, 0)), false);
        scroll_->setBorderColor(style.scrollBorderColor, false);
        styleScrollBar(scroll_->verticalScrollBar(), style);
        styleScrollBar(scroll_->horizontalScrollBar(), style);
        scroll_->setRedrawInterval(style.redrawInterval);
    }
}

void XGTableWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (source && (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        const uint32_t id = source->getId();
        // Arrows are matched by ID because each column button has its own, and they all share this
        // one.
        if (id == idOf("!chv")) {
            // Listeners hear of the change before the rows are reordered.
            notify(kXGNotifyTableSortDirection, data);
            sort(true);
            return;
        }
        if (source == header_) {
            notify(kXGNotifyTableSortColumn, data);
            sort(true);
            return;
        }
        if (source == scroll_->horizontalScrollBar()) {
            // A scroll value of 120 puts the header's left edge at -120, keeping titles above
            // their cells. There is no return here, so the base class still handles the
            // notification.
            header_->moveTo(XGPoint{-source->getValue(), header_->getFrame().top}, true);
        }
    }
    if (source && (source == content_ || source == header_)) {
        if (code == kXGNotifyTableActivate || code == kXGNotifyTableContextClick) {
            // The data holds an x, y pair relative to the child and is changed in place to table
            // coordinates. A click at 10, 5 in content offset by 2, 20 is reported as 12, 25. Null
            // data is forwarded as it is.
            if (data) {
                const XGPoint at = source->offsetTo(this);
                auto* point = static_cast<int32_t*>(data);
                point[0] += at.x;
                point[1] += at.y;
            }
            notify(code, data);
            return;
        }
        if (code == kXGNotifyTableSelection) {
            notify(code, data);
            return;
        }
    }
    XGPanelWidget::onChildNotify(code, source, data);
}
