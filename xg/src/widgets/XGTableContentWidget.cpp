/*
 * Holds and paints the rows of a table and turns mouse and keyboard input into selection changes
 * and click notifications. Rows share one height, so a point maps to a row by division, while
 * columns are found by adding up widths. Selection is a flag on each row plus three indices:
 * current_ for the keyboard position, anchor_ for the fixed end of a range and extent_ for its
 * moving end. Input handlers change these first, then notify, then repaint. Drawing covers the
 * visible rows and columns using one shared label, and a delegate may take over rows or cells.
 */
#include <algorithm>
#include <cstring>

#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGTableWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// The handlers compare the whole modifier word with these values, so Shift and Control held
// together match neither.
constexpr uint32_t kShift = 0x1;
constexpr uint32_t kControl = 0x2;

// out needs room for 256 bytes; null text gives an empty string. When 255 bytes are reached, the
// byte after the cut shows whether a character was split: with 254 ASCII bytes followed by a
// two-byte character, text[255] is a continuation byte, so n drops to 254 and the whole character
// is left out.
void copyCellText(char* out, const char* text) {
    if (!text) {
        out[0] = '\0';
        return;
    }
    size_t n = std::min<size_t>(std::strlen(text), 255);
    // Never a cut UTF-8 character at the end.
    if (n == 255)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Carries over name, family and style only, with the name limited to 127 bytes.
XGFont truncatedFont(const XGFont& font) {
    XGFont f;
    copyCellText(f.name, font.name);
    f.name[127] = '\0';
    f.family = font.family;
    f.style = font.style;
    return f;
}

}  // namespace

XGTableContentWidget::XGTableContentWidget(XGTableWidget* table, const XGTableStyle& style)
    : XGPanelWidget(XGFourCC("tabl"), XGRect{0, 0, 1, 1}, style.background, nullptr),
      table_(table),
      rowHeight_(std::max<uint32_t>(style.rowHeight, 1)),
      cellFont_(truncatedFont(style.cellFont)),
      cellFontSize_(style.cellFontSize),
      grid_(style.gridColor),
      delegate_(style.drawDelegate) {
    for (int i = 0; i < 3; ++i) {
        textColours_[i] = style.cellText[i];
        rowColours_[i] = style.rowBackground[i];
    }
    // One label serves for drawing all cells; draw() reloads its colour, font, text and alignment
    // as it goes, and the destructor deletes it.
    label_ = new XGTextLabel(nullptr, "", XGFont{}, 0, XGColor{}, 0);
    setFlags(kXGWidgetFocusable, true, false);
}

XGTableContentWidget::~XGTableContentWidget() {
    // rows_ holds plain pointers, so the rows and their cell arrays have to be freed by hand.
    removeAllRows(false);
    delete label_;
}

uint32_t XGTableContentWidget::typeCode() { return XGFourCC("tbct"); }

// ---- columns and rows ----

const XGTableContentWidget::COLUMN_INFO* XGTableContentWidget::columnAt(int index) const {
    if (index < 0 || index >= columnCount()) return nullptr;
    return &columns_.at(static_cast<uint32_t>(index));
}

// An index that is negative or past the end appends. Existing rows get a blank cell at the same
// place so that later texts stay under their columns; a row too short for that index gets the
// blank at its end.
void XGTableContentWidget::insertColumn(int index, int width, uint8_t alignment, bool redraw) {
    const COLUMN_INFO info{width, alignment};
    const bool append = index < 0 || index >= columnCount();
    if (append) columns_.append(info);
    else columns_.insertAt(static_cast<uint32_t>(index), info);
    for (uint32_t r = 0; r < rows_.count(); ++r) {
        XGArray<Label>* cells = rows_.at(r)->cells;
        if (!append && static_cast<uint32_t>(index) < cells->count())
            cells->insertAt(static_cast<uint32_t>(index), Label{});
        else
            cells->append(Label{});
    }
    if (redraw) invalidate();
}

// Returns the index the row really got, which for a negative or too large index is the old row
// count. The row starts with just its first cell; setCellText() adds others when they are needed.
// userData is stored as given and is not freed here.
int XGTableContentWidget::insertRow(int index, void* userData, const char* firstCellText, uint8_t textFlags,
                                    bool redraw) {
    auto* row = new ROWITEM;
    row->cells = new XGArray<Label>(32);
    row->userData = userData;
    row->textFlags = textFlags;
    Label first;
    copyCellText(first.text, firstCellText);
    row->cells->append(first);
    if (index < 0 || index >= rowCount()) {
        index = rowCount();
        rows_.append(row);
    } else {
        rows_.insertAt(static_cast<uint32_t>(index), row);
    }
    if (redraw) invalidate();
    return index;
}

// Grows the row with blank cells up to the column, so writing column 3 of a one-cell row adds
// three. The text is copied and may be cut to 255 bytes. Nothing is repainted; that is up to the
// caller.
void XGTableContentWidget::setCellText(int row, int column, const char* text) {
    if (!validRow(row) || column < 0) return;
    XGArray<Label>* cells = rows_.at(static_cast<uint32_t>(row))->cells;
    // Cells past the columns are kept but never drawn; bound them anyway.
    if (column >= std::max(columnCount(), 1) + 1024) return;
    while (cells->count() <= static_cast<uint32_t>(column)) cells->append(Label{});
    copyCellText(cells->at(static_cast<uint32_t>(column)).text, text);
}

// The result points into the row's own storage, so it must not be kept after the row is removed. A
// cell that was never filled reads as an empty string.
const char* XGTableContentWidget::cellText(int row, int column) const {
    if (!validRow(row) || column < 0) return "";
    const XGArray<Label>* cells = rows_.at(static_cast<uint32_t>(row))->cells;
    if (static_cast<uint32_t>(column) >= cells->count()) return "";
    return cells->at(static_cast<uint32_t>(column)).text;
}

void XGTableContentWidget::removeAllRows(bool redraw) {
    for (uint32_t i = 0; i < rows_.count(); ++i) {
        delete rows_.at(i)->cells;
        delete rows_.at(i);
    }
    rows_.removeAll();
    // Row indices kept from before point at nothing now.
    current_ = anchor_ = extent_ = hover_ = singleRow_ = -1;
    if (redraw) invalidate();
}

XGTableContentWidget::ROWITEM* XGTableContentWidget::rowAt(int index) const {
    return validRow(index) ? rows_.at(static_cast<uint32_t>(index)) : nullptr;
}

// Linear search from the top; if several rows carry the same pointer, the lowest index wins.
int XGTableContentWidget::rowOfUserData(void* userData) const {
    for (uint32_t i = 0; i < rows_.count(); ++i)
        if (rows_.at(i)->userData == userData) return static_cast<int>(i);
    return -1;
}

int XGTableContentWidget::rowAtPoint(const XGPoint& p) const {
    // The cast turns a negative y into a huge number, which fails the count test and gives -1.
    // With a row height of 20, y = 45 is row 2.
    const uint32_t row = static_cast<uint32_t>(p.y) / rowHeight_;
    return row >= rows_.count() ? -1 : static_cast<int>(row);
}

// A column owns its left edge but not its right one: with widths 100 and 50, x = 100 is column 1
// and x = 150 is no column. A column of width 0 is never hit.
int XGTableContentWidget::columnAtPoint(const XGPoint& p) const {
    int64_t left = 0;
    for (uint32_t i = 0; i < columns_.count(); ++i) {
        const int64_t right = left + columns_.at(i).width;
        if (p.x >= left && p.x < right) return static_cast<int>(i);
        left = right;
    }
    return -1;
}

int XGTableContentWidget::contentWidth() const {
    int64_t w = 0;
    for (uint32_t i = 0; i < columns_.count(); ++i) w += columns_.at(i).width;
    return static_cast<int>(std::clamp<int64_t>(w, 0, INT32_MAX));
}

XGSize XGTableContentWidget::getContentSize() const {
    // Multiplied in 64 bits, then limited, because many rows times a large height can exceed int.
    const int64_t h = int64_t(rows_.count()) * rowHeight_;
    return XGSize{contentWidth(), static_cast<int>(std::min<int64_t>(h, INT32_MAX))};
}

// ---- selection ----

int XGTableContentWidget::selectedCount() const {
    int n = 0;
    for (uint32_t i = 0; i < rows_.count(); ++i) n += rows_.at(i)->selected ? 1 : 0;
    return n;
}

// Writes at most maximum indices, in ascending order, and returns how many were written.
int XGTableContentWidget::getSelectedRows(int* out, int maximum) const {
    int n = 0;
    for (uint32_t i = 0; i < rows_.count() && n < maximum; ++i)
        if (rows_.at(i)->selected) out[n++] = static_cast<int>(i);
    return n;
}

void XGTableContentWidget::clearSelection(bool notifyChange, bool redraw) {
    bool any = false;
    for (uint32_t i = 0; i < rows_.count(); ++i) {
        any = any || rows_.at(i)->selected;
        rows_.at(i)->selected = false;
    }
    current_ = anchor_ = extent_ = -1;
    // The indices are reset in any case, but listeners hear of it only if a row really lost its
    // selection.
    if (!any) return;
    if (notifyChange) notify(kXGNotifyTableSelection, nullptr);
    if (redraw) invalidate();
}

// Also makes the row the start of the next Shift range. It neither notifies nor repaints, so
// callers do both after it.
void XGTableContentWidget::selectOnly(int row) {
    for (uint32_t i = 0; i < rows_.count(); ++i) rows_.at(i)->selected = static_cast<int>(i) == row;
    current_ = anchor_ = extent_ = row;
}

// At least 1, because rowAtPoint(), keepCurrentVisible() and draw() divide by it.
void XGTableContentWidget::setRowHeight(uint32_t height) { rowHeight_ = std::max<uint32_t>(height, 1); }

void XGTableContentWidget::setCellFont(const XGFont& font, int size) {
    cellFont_ = truncatedFont(font);
    cellFontSize_ = size;
}

void XGTableContentWidget::setTextColors(const XGColor colours[3]) {
    for (int i = 0; i < 3; ++i) textColours_[i] = colours[i];
}

void XGTableContentWidget::setRowColors(const XGColor colours[3]) {
    for (int i = 0; i < 3; ++i) rowColours_[i] = colours[i];
}

// ---- mouse ----

void XGTableContentWidget::sendClick(int code, const XGPoint& p, uint32_t modifiers, int row) {
    // The record lives on the stack for the length of the notification; a receiver that wants it
    // later must copy it.
    XGTableClick click;
    click.x = p.x;
    click.y = p.y;
    click.modifiers = static_cast<uint8_t>(modifiers);
    click.row = row;
    notify(code, &click);
}

void XGTableContentWidget::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    const int row = rowAtPoint(p);
    if (row < 0) return;
    // A context click reports the row but leaves the selection alone, and it works even when mode_
    // is 0.
    if (button == 1) {
        sendClick(kXGNotifyTableContextClick, p, modifiers, row);
        return;
    }
    // Mode 0 disables selection. Mode 2 is the one that allows several rows, through Shift and
    // Control.
    if (button != 0 || mode_ == 0) return;
    if (modifiers == 0) {
        if (rows_.at(static_cast<uint32_t>(row))->selected) return;  // the release decides
        selectOnly(row);
        hover_ = row;
        notify(kXGNotifyTableSelection, nullptr);
        invalidate();
        return;
    }
    if (modifiers != kShift || mode_ != 2 || !validRow(anchor_) || !validRow(extent_)) return;
    // The anchor stays put and the range is rebuilt from it: with anchor 3, a click on 6 selects 3
    // to 6, and a following click on 1 selects 1 to 3.
    const int lo = std::min(anchor_, row), hi = std::max(anchor_, row);
    bool changed = false;
    for (uint32_t i = 0; i < rows_.count(); ++i) {
        const bool in = static_cast<int>(i) >= lo && static_cast<int>(i) <= hi;
        changed = changed || rows_.at(i)->selected != in;
        rows_.at(i)->selected = in;
    }
    current_ = extent_ = row;
    if (!changed) return;
    hover_ = row;
    notify(kXGNotifyTableSelection, nullptr);
    invalidate();
}

// Handles what the press left open. Control toggles a row here, and a plain click on one of
// several selected rows reduces the selection to it. The count test keeps a row that the press
// itself has just selected from being announced twice.
void XGTableContentWidget::onMouseUp(bool, const XGPoint& p, int button, uint32_t modifiers) {
    const int row = rowAtPoint(p);
    if (button != 0 || row < 0 || mode_ == 0) return;
    ROWITEM* item = rows_.at(static_cast<uint32_t>(row));
    if (modifiers == kControl) {
        if (mode_ != 2) return;
        item->selected = !item->selected;
        current_ = anchor_ = extent_ = row;
    } else if (modifiers == 0 && item->selected && selectedCount() > 1) {
        selectOnly(row);
    } else {
        return;
    }
    notify(kXGNotifyTableSelection, nullptr);
    invalidate();
}

void XGTableContentWidget::onDoubleClick(const XGPoint& p, int, uint32_t modifiers) {
    const int row = rowAtPoint(p);
    if (row >= 0) sendClick(kXGNotifyTableActivate, p, modifiers, row);
}

// While singleRow_ is set, draw() restricts itself to that row. It is reset as soon as
// invalidate() returns, so a draw that happens later covers the whole view.
void XGTableContentWidget::repaintRow(int row) {
    if (!validRow(row)) return;
    singleRow_ = row;
    invalidate();
    singleRow_ = -1;
}

void XGTableContentWidget::setHover(int row) {
    if (row == hover_) return;
    const int old = hover_;
    // hover_ is cleared before the old row is repainted; otherwise that row would be drawn in its
    // hover colours again.
    hover_ = -1;
    repaintRow(old);
    hover_ = row;
    repaintRow(row);
}

void XGTableContentWidget::onMouseEnter(const XGPoint& p, uint32_t modifiers) { onMouseLeave(p, modifiers); }

void XGTableContentWidget::onMouseLeave(const XGPoint&, uint32_t) {
    const int old = hover_;
    hover_ = -1;
    repaintRow(old);
}

void XGTableContentWidget::onMouseMove(const XGPoint& p, uint32_t) {
    if (!isEnabled(true)) return;
    const int row = rowAtPoint(p);
    if (row >= 0) setHover(row);
}

// ---- keyboard ----

void XGTableContentWidget::keepCurrentVisible() {
    auto* panel = dynamic_cast<XGScrollablePanelWidget*>(getParent());
    if (!panel || !validRow(current_)) return;
    const int64_t h = rowHeight_;
    // The content moves up as the panel scrolls, so its negated y position is the distance
    // scrolled.
    const int64_t s = -int64_t(getPosition().y);
    const int64_t H = panel->getFrame().height();
    const int64_t lastIndex = rowCount() - 1;
    // First and last row that count as visible. With height 20, scrolled 40 and a panel of 100,
    // these are 2 and 122 / 20 = 6. The extra 2 lets a row pass as visible with up to two pixels
    // cut off at the bottom.
    int64_t first = s / h, last = (s + H - h + 2) / h;
    if (first >= rowCount()) first = lastIndex;
    if (last >= rowCount()) last = lastIndex;
    XGScrollWidget* bar = panel->verticalScrollBar();
    // Moves by one row height per call, matching arrow keys that move the current row by one.
    if (current_ < first) bar->setValue(bar->getValue() - static_cast<int>(h), kXGNotifyValueByProgram, false);
    else if (current_ > last) bar->setValue(bar->getValue() + static_cast<int>(h), kXGNotifyValueByProgram, false);
}

void XGTableContentWidget::onKeyDown(int key, uint32_t modifiers, bool) {
    if (key == kXGKeyReturn) {
        // The full record here too: the table moves its first two fields.
        if (selectedCount() == 1) {
            int row = -1;
            getSelectedRows(&row, 1);
            const int64_t y = int64_t(row) * rowHeight_;
            sendClick(kXGNotifyTableActivate, XGPoint{0, static_cast<int>(std::min<int64_t>(y, INT32_MAX))},
                      modifiers, row);
        }
        return;
    }
    if ((key != kXGKeyUp && key != kXGKeyDown) || mode_ == 0 || rows_.count() == 0) return;
    const int step = key == kXGKeyUp ? -1 : 1;
    const int lastRow = rowCount() - 1;
    bool changed = false;
    if (modifiers == kShift) {
        if (mode_ != 2 || !validRow(anchor_) || !validRow(extent_)) return;
        const int next = extent_ + step;
        if (next < 0 || next > lastRow) return;
        // After a Control click, anchor and extent coincide while other rows may still be
        // selected; these are dropped before a new range starts.
        if (anchor_ == extent_ && selectedCount() > 1) selectOnly(anchor_);
        // If the next row is already selected, the range is shrinking and its old end is released.
        // With anchor 2 and extent 5, Up deselects 5, while Down adds 6.
        if (rows_.at(static_cast<uint32_t>(next))->selected)
            rows_.at(static_cast<uint32_t>(extent_))->selected = false;
        rows_.at(static_cast<uint32_t>(next))->selected = true;
        current_ = extent_ = next;
        changed = true;
    } else if (modifiers == 0) {
        // With no current row, either arrow key starts at row 0.
        if (!validRow(current_)) {
            selectOnly(0);
            changed = true;
        } else {
            const int next = std::clamp(current_ + step, 0, lastRow);
            if (!(next == current_ && rowCount() <= 1)) {
                // Has to be worked out before selectOnly() overwrites the flags. At the first or
                // last row next equals current_, and this still reports a change if other rows
                // were selected.
                changed = next != current_ || selectedCount() != 1 || !rows_.at(static_cast<uint32_t>(next))->selected;
                selectOnly(next);
            }
        }
    } else {
        return;
    }
    keepCurrentVisible();
    if (changed) {
        notify(kXGNotifyTableSelection, nullptr);
        invalidate();
    }
}

// ---- drawing ----

void XGTableContentWidget::draw(XGDrawContext* dc) {
    // A single-row repaint skips the panel's own drawing, which would paint over the rows that are
    // not redrawn.
    if (singleRow_ < 0) XGPanelWidget::draw(dc);
    if (rows_.count() == 0 || columns_.count() == 0) return;
    XGRect area = getLocalBounds();
    if (dynamic_cast<XGScrollablePanelWidget*>(getParent())) {
        const XGPoint at = getPosition();
        // Converts the bounds into content coordinates. Scrolled by 60 pixels, a top of 0 becomes
        // 60, and with 20-pixel rows drawing starts at row 3.
        area = XGRect{area.left - at.x, area.top - at.y, area.right - at.x, area.bottom - at.y};
    }
    const int h = static_cast<int>(std::min<uint32_t>(rowHeight_, INT32_MAX));
    const int lastRowIndex = rowCount() - 1, lastColumnIndex = columnCount() - 1;
    // A row past the end becomes the last row, so the loop bounds remain valid indices when the
    // view reaches below the content.
    auto clampRow = [&](int64_t r) { return (r < 0 || r > lastRowIndex) ? lastRowIndex : static_cast<int>(r); };
    int firstRow = clampRow(std::max(area.top, 0) / h);
    int lastRow = clampRow(std::max(area.bottom, 0) / h);
    int firstColumn = columnAtPoint(area.topLeft());
    int lastColumn = columnAtPoint(area.bottomRight());
    if (firstColumn < 0) firstColumn = lastColumnIndex;
    if (lastColumn < 0) lastColumn = lastColumnIndex;
    const int width = contentWidth();
    const bool single = validRow(singleRow_);
    if (single) {
        firstRow = lastRow = singleRow_;
        // Keeps everything drawn below inside the one row; popped at the very end under the same
        // flag.
        dc->pushClipRect(XGRect{0, singleRow_ * h, width, singleRow_ * h + h});
    }
    const bool lines = grid_.a > 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        ROWITEM* row = rows_.at(static_cast<uint32_t>(r));
        // Index into both colour arrays: 0 normal, 1 selected, 2 hovered. Selection wins over
        // hover.
        int state = 0;
        if (row->selected) state = 1;
        else if (r == hover_) state = 2;
        XGColor rowColour = rowColours_[state];
        label_->setColor(textColours_[state], false);
        label_->setFont(cellFont_, false);
        label_->setFontSize(cellFontSize_, false);
        const XGPoint rowOrigin{0, r * h};
        // From here coordinates are relative to the row. The translation and the clip pushed next
        // must both be undone before the next row.
        dc->translate(rowOrigin);
        const XGRect rowRect{0, 0, width, h};
        dc->pushClipRect(rowRect);
        if (!delegate_) {
            dc->fillRect(rowRect, rowColour);
        } else {
            dc->fillRect(rowRect, getBackgroundColor());
            // The delegate gets rowColour by pointer and may change it; returning false has the
            // row filled with whatever colour it then holds.
            if (!delegate_->drawRow(this, dc, rowRect, r, row->userData, state, &rowColour))
                dc->fillRect(rowRect, rowColour);
        }
        if (lines) {
            // Each row draws its bottom line and only row 0 a top one, so neighbours share a
            // single line. Columns do the same with left and right lines.
            if (r == 0) dc->drawLine(XGPoint{0, 0}, XGPoint{width, 0}, grid_, 0.0f);
            dc->drawLine(XGPoint{0, h - 1}, XGPoint{width, h - 1}, grid_, 0.0f);
        }
        int x = 0;
        // Skipped columns still take up space: with widths 100, 50 and 80 and firstColumn 2,
        // drawing starts at x = 150.
        for (int c = 0; c < firstColumn; ++c) x += columns_.at(static_cast<uint32_t>(c)).width;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const COLUMN_INFO& column = columns_.at(static_cast<uint32_t>(c));
            label_->setText(static_cast<uint32_t>(c) < row->cells->count() ? row->cells->at(static_cast<uint32_t>(c)).text
                                                                            : "",
                            false);
            // The low four bits come from the column and the high four from the row: 0x01 and 0x20
            // combine to 0x21.
            label_->setAlignment(static_cast<uint8_t>((column.alignment & 0x0F) | (row->textFlags & 0xF0)), false);
            dc->translate(XGPoint{x, 0});
            XGRect cell = normalizeRect(0, 0, column.width, h);
            if (lines) {
                if (c == 0) dc->drawLine(XGPoint{0, 0}, XGPoint{0, h}, grid_, 0.0f);
                dc->drawLine(XGPoint{cell.right - 1, 0}, XGPoint{cell.right - 1, h}, grid_, 0.0f);
            }
            // Leaves out the last pixel column and row, where the grid lines run, so text cannot
            // cover them. A 100 by 20 cell keeps 99 by 19.
            cell = XGRect{0, 0, std::max(cell.right - 1, 0), std::max(h - 1, 0)};
            dc->pushClipRect(cell);
            if (!delegate_) {
                label_->draw(dc, cell, true);
            } else {
                // The delegate works on a copy, so its changes cannot leak into later cells. If it
                // returns false, the untouched shared label is drawn instead.
                XGTextLabel copy(*label_);
                if (!delegate_->drawCell(this, dc, cell, r, c, row->userData, state, &copy)) label_->draw(dc, cell, true);
            }
            dc->popClip();
            dc->translate(XGPoint{-x, 0});
            x += column.width;
        }
        dc->popClip();
        dc->translate(XGPoint{-rowOrigin.x, -rowOrigin.y});
    }
    if (single) dc->popClip();
}
