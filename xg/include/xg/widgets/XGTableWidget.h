/*
 * Declares a table split into a header, a body and an outer widget that holds both together with a
 * scroll panel and a sort delegate. The body owns the row order, the selection flags and the row
 * indices for current, anchor, extent and hover, where -1 means no row. The header keeps its own
 * array of column buttons, so a column exists once on each side and the outer widget's
 * insertColumn takes the arguments for both. Sorting rearranges the body's row pointers with the
 * merge sort at the end, driven by a comparison that its caller supplies. Appearance travels in
 * one style structure, which applyStyle takes together with flags naming its parts.
 */
#pragma once

// The toolkit's table: a header row of column buttons above a scrollable
// body of text cells. The body (XGTableContentWidget) holds rows of one
// height and columns of their own widths, single or multiple row
// selection, a hover row, optional grid lines and an optional draw
// delegate. Clicking a column header sorts the rows through the owner's
// sort delegate; clicking it again reverses the order.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "xg/core/XGArray.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGTextLabel.h"

class XGDrawContext;
class XGTableContentWidget;
class XGTableHeaderWidget;
class XGTableWidget;

// Numbered from 100, clear of the value codes 1 to 3 and the text codes 16 to 18, so one
// onChildNotify can tell them apart. The enum is unscoped and int based, which lets the names pass
// directly as int codes.
enum : int {
    kXGNotifyTableSelection = 100,
    kXGNotifyTableSortColumn = 101,
    kXGNotifyTableSortDirection = 102,
    kXGNotifyTableActivate = 103,
    kXGNotifyTableContextClick = 104,
};

// The data of notifications 103 and 104: a point (content coordinates from
// the body, table coordinates from the table), the modifiers and the row.
struct XGTableClick {
    int32_t x = 0, y = 0;
    // Eight bits wide, while the mouse handlers receive 32 bits of modifiers: a flag above 0xFF
    // cannot be carried here.
    uint8_t modifiers = 0;
    // Stays -1 unless the sender fills it in, so a receiver has to check it before using it as a
    // row index.
    int32_t row = -1;
};

class XGTableWidgetDrawDelegate {
public:
    virtual ~XGTableWidgetDrawDelegate() = default;
    // state: 0 normal, 1 selected, 2 hover. True: the delegate painted it.
    virtual bool drawRow(XGTableContentWidget* content, XGDrawContext* dc, const XGRect& rowRect, int row,
                         void* userData, int state, XGColor* rowColour) = 0;
    virtual bool drawCell(XGTableContentWidget* content, XGDrawContext* dc, const XGRect& cellRect, int row,
                          int column, void* userData, int state, XGTextLabel* label) = 0;
};

class XGTableWidgetSortDelegate {
public:
    // Implementations should compare rather than subtract: for the keys 2000000000 and -2000000000
    // the difference does not fit in int32_t, and the sign of the result would be meaningless.
    virtual ~XGTableWidgetSortDelegate() = default;
    // Negative, 0 or positive as row A sorts before, with or after row B ascending.
    virtual int32_t compareRows(XGTableContentWidget* content, void* userDataA, void* userDataB, uint32_t columnId,
                                int32_t sortKey) = 0;
};

// A plain value with working defaults, so a caller changes just the fields it needs. Copying it
// copies the delegate and image pointers, not the objects behind them.
struct XGTableStyle {
    XGColor background{0, 0, 0, 255};
    int32_t borderThickness = 0;
    XGColor borderColor{0, 0, 0, 0};
    XGColor gridColor{0, 0, 0, 0};
    XGTableWidgetDrawDelegate* drawDelegate = nullptr;
    int32_t headerHeight = 25;
    XGFont headerFont{"", 0, 0};
    int32_t headerFontSize = 10;
    XGColor headerBackground[3] = {{0, 0, 0, 255}, {128, 128, 128, 255}, {192, 192, 192, 255}};
    XGColor headerText[3] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
    XGImage* sortArrowImage = nullptr;
    int32_t sortArrowInset = 0;
    uint32_t rowHeight = 25;
    XGFont cellFont{"", 0, 0};
    int32_t cellFontSize = 10;
    // Indexed by the same states as the draw delegate uses: 0 normal, 1 selected, 2 hover.
    // cellText follows the same order, so the two arrays must be filled in step.
    XGColor rowBackground[3] = {{0, 0, 0, 255}, {128, 128, 128, 255}, {192, 192, 192, 255}};
    XGColor cellText[3] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
    int32_t scrollBorderThickness = 0;
    XGColor scrollBorderColor{128, 128, 128, 255};
    int32_t scrollArrowButtonSize = -1;
    int32_t scrollBarThickness = 12;
    XGColor scrollBackground{0, 0, 0, 255};
    XGColor scrollThumb{128, 128, 128, 255};
    XGColor scrollActiveThumb{192, 192, 192, 255};
    int32_t redrawInterval = 0;
};

class XGTableContentWidget : public XGPanelWidget {
public:
    struct Label {
        // Room for 255 bytes and the closing NUL. The limit counts bytes, so text with multi-byte
        // UTF-8 characters fits fewer than 255 of them. The initializer zeroes the array, which
        // makes a fresh label an empty string.
        char text[256] = {};
    };
    struct COLUMN_INFO {
        int32_t width = 0;
        uint8_t alignment = 0;
    };
    struct ROWITEM {
        // Null until a cell array is attached, so a reader has to test it before looking up a
        // cell.
        XGArray<Label>* cells = nullptr;
        void* userData = nullptr;
        // Kept in the row itself and not as a list of indices, which is why the selection follows
        // a row when the sort moves its pointer.
        bool selected = false;
        uint8_t textFlags = 0;
    };

    XGTableContentWidget(XGTableWidget* table, const XGTableStyle& style);
    ~XGTableContentWidget() override;

    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;

    // ---- columns and rows ----
    void insertColumn(int index, int width, uint8_t alignment, bool redraw);
    int columnCount() const { return static_cast<int>(columns_.count()); }
    const COLUMN_INFO* columnAt(int index) const;
    int insertRow(int index, void* userData, const char* firstCellText, uint8_t textFlags, bool redraw);
    void setCellText(int row, int column, const char* text);
    // Empty for a missing row or cell.
    const char* cellText(int row, int column) const;
    void removeAllRows(bool redraw);
    // Converted to int so that it compares correctly with row indices, where -1 means none;
    // against an unsigned count, -1 would turn into a huge number.
    int rowCount() const { return static_cast<int>(rows_.count()); }
    ROWITEM* rowAt(int index) const;
    int rowOfUserData(void* userData) const;
    int rowAtPoint(const XGPoint& p) const;
    int columnAtPoint(const XGPoint& p) const;
    XGSize getContentSize() const;
    // Reorders the rows by compare (a strict "sorts before"); selection flags travel with the rows.
    template <class Less>
    void sortRows(Less less);

    // ---- selection ----
    int selectedCount() const;
    int getSelectedRows(int* out, int maximum) const;
    void clearSelection(bool notify, bool redraw);
    int selectionMode() const { return mode_; }
    // Stores the mode and nothing else. Flags of rows already selected stay set, so a caller that
    // moves to a narrower mode has to clear the selection itself.
    void setSelectionModeValue(int mode) { mode_ = mode; }
    int currentRow() const { return current_; }
    int anchorRow() const { return anchor_; }
    int extentRow() const { return extent_; }
    int hoverRow() const { return hover_; }

    // ---- appearance ----
    // 0 is taken as 1.
    void setRowHeight(uint32_t height);
    uint32_t rowHeight() const { return rowHeight_; }
    void setCellFont(const XGFont& font, int size);
    const XGFont& cellFont() const { return cellFont_; }
    int cellFontSize() const { return cellFontSize_; }
    // The [3] in the parameter is not enforced by the language, since the array arrives as a
    // pointer; callers must pass three colours, in the order normal, selected, hover.
    void setTextColors(const XGColor colours[3]);
    void setRowColors(const XGColor colours[3]);
    // A state outside 0 to 2 falls back to the normal colour, so -1 or 3 reads entry 0 and never
    // runs past the array. rowColor does the same.
    const XGColor& textColor(int state) const { return textColours_[state < 0 || state > 2 ? 0 : state]; }
    const XGColor& rowColor(int state) const { return rowColours_[state < 0 || state > 2 ? 0 : state]; }
    void setGridColor(const XGColor& colour) { grid_ = colour; }
    const XGColor& gridColor() const { return grid_; }
    void setDrawDelegate(XGTableWidgetDrawDelegate* d) { delegate_ = d; }
    XGTableWidgetDrawDelegate* drawDelegate() const { return delegate_; }
    XGTableWidget* table() const { return table_; }
    void setTable(XGTableWidget* table) { table_ = table; }

private:
    // Rejects the -1 that marks no row as well as indices past the end: with three rows, 0 to 2
    // pass while -1 and 3 fail. An empty table has no valid row.
    bool validRow(int row) const { return row >= 0 && row < rowCount(); }
    int contentWidth() const;
    void selectOnly(int row);
    void repaintRow(int row);
    void setHover(int row);
    void keepCurrentVisible();
    void sendClick(int code, const XGPoint& p, uint32_t modifiers, int row);

    XGTableWidget* table_;
    XGArray<COLUMN_INFO> columns_{32};
    uint32_t rowHeight_;
    XGFont cellFont_;
    int cellFontSize_;
    XGColor textColours_[3];
    XGColor rowColours_[3];
    XGColor grid_;
    XGArray<ROWITEM*> rows_{32};
    int mode_ = 1;
    // These are positions, not row identities. sortRows leaves them alone, so after a sort they
    // may point at different rows, and removing rows can leave them past the end; validRow is the
    // check to make first.
    int current_ = -1, anchor_ = -1, extent_ = -1;
    int hover_ = -1;
    int singleRow_ = -1;
    XGTextLabel* label_ = nullptr;
    XGTableWidgetDrawDelegate* delegate_;
};

class XGTableHeaderWidget : public XGRadioWidget {
public:
    class COLUMN_HEADER : public XGRadioButtonWidget {
    public:
        COLUMN_HEADER();
        COLUMN_HEADER(bool sortable, XGImage* arrowImage, int arrowInset);

        XGWidget* clone(bool deep) override;
        void copyFrom(XGWidget* source, bool deep) override;
        void setValue(int value, int code, bool redraw) override;
        void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;

        void setSortArrow(XGImage* image, int inset, bool redraw);
        // Sets the flag for this button only and repaints nothing; the header has a setSortable of
        // its own.
        void setSortable(bool on) { sortable_ = on; }
        bool isSortable() const { return sortable_; }
        XGImageWidget* sortArrow() const { return arrow_; }
        int32_t sortKey() const { return sortKey_; }
        void setSortKey(int32_t key) { sortKey_ = key; }

    private:
        void showArrowFor(int value, bool redraw);

        bool sortable_ = false;
        XGImageWidget* arrow_ = nullptr;
        int32_t sortKey_ = 0;
    };

    XGTableHeaderWidget(XGTableWidget* table, const XGTableStyle& style, bool sortable);
    ~XGTableHeaderWidget() override;

    uint32_t typeCode() override;

    COLUMN_HEADER* insertColumnHeader(int index, int width, uint32_t columnId, const char* text, uint8_t alignment,
                                      int32_t sortKey, bool redraw);
    void layoutColumns(bool redraw);
    void setSortable(bool on);
    bool isDescending(int column) const;
    void setHeaderFont(const XGFont& font, int size);
    void setHeaderColors(const XGTableStyle& style);
    void setSortArrow(XGImage* image, int inset);
    int columnCount() const { return static_cast<int>(columns_.count()); }
    COLUMN_HEADER* column(int index) const;
    COLUMN_HEADER* templateButton() const { return template_; }

private:
    static void styleButton(COLUMN_HEADER* button, const XGTableStyle& style);

    // Separate from the body's columns_. Adding a column to one side alone makes the two counts
    // differ, and the same index would then no longer mean the same column.
    XGArray<COLUMN_HEADER*> columns_{32};
    COLUMN_HEADER* template_ = nullptr;
};

class XGTableWidget : public XGPanelWidget {
public:
    // Each flag is a bit of its own, so they combine with |: kStyleRowHeight | kStyleCellFont is
    // 0x60, and all nine together are 0x1FF. A new flag needs the next free bit, 0x200.
    enum StyleFlag : uint32_t {
        kStyleColours = 0x1,
        kStyleHeaderHeight = 0x2,
        kStyleHeaderFont = 0x4,
        kStyleHeaderColours = 0x8,
        kStyleSortArrow = 0x10,
        kStyleRowHeight = 0x20,
        kStyleCellFont = 0x40,
        kStyleRowColours = 0x80,
        kStyleScroll = 0x100,
    };

    XGTableWidget(uint32_t id, const XGRect& frame, const XGTableStyle& style, XGTableWidgetSortDelegate* sorter);
    ~XGTableWidget() override;

    uint32_t typeCode() override;
    void onChildNotify(int code, XGWidget* source, void* data) override;

    void insertColumn(int index, int width, uint8_t cellAlignment, uint32_t columnId, const char* headerText,
                      uint8_t headerAlignment, int32_t sortKey);
    int insertRow(int index, void* userData, const char* text, uint8_t textFlags, bool redraw);
    void removeAllRows(bool redraw);
    void updateLayout(bool redraw);
    void setCellText(int row, int column, const char* text);
    int rowOfUserData(void* userData) const;
    void* rowUserData(int index) const;
    void setSelectionMode(int mode);
    void setContentWidget(XGTableContentWidget* widget);

    void setSortDelegate(XGTableWidgetSortDelegate* delegate);
    XGTableWidgetSortDelegate* sortDelegate() const { return sorter_; }
    void sort(bool redraw);

    void applyStyle(uint32_t flags, const XGTableStyle& style);
    static void styleScrollBar(XGScrollWidget* bar, const XGTableStyle& style);

    XGScrollablePanelWidget* scrollPanel() const { return scroll_; }
    XGTableContentWidget* content() const { return content_; }
    XGTableHeaderWidget* header() const { return header_; }

private:
    XGScrollablePanelWidget* scroll_ = nullptr;
    XGTableContentWidget* content_ = nullptr;
    XGTableHeaderWidget* header_ = nullptr;
    XGTableWidgetSortDelegate* sorter_ = nullptr;
};

// Defined in the header because a template must be visible where it is used. less must return
// false for equal rows; for descending order swap its arguments, since negating the ascending
// result would make ties count as "before" and reverse them. It must not insert or remove rows, as
// the count is read once at the start.
template <class Less>
void XGTableContentWidget::sortRows(Less less) {
    // A bottom-up merge sort of our own: every loop is bounded by the row
    // count, so an owner's comparison that contradicts itself can only give
    // an odd order (the library sorts may run past the ends then).
    const size_t n = rows_.count();
    // a holds the runs sorted so far and b receives the merged ones. Working on copies leaves
    // rows_ untouched until the end, even if an allocation or less throws. Only pointers move, so
    // the address of a ROWITEM stays good across a sort.
    std::vector<ROWITEM*> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = rows_.at(static_cast<uint32_t>(i));
    // Sorted runs double in length with each pass: five rows take passes of width 1, 2 and 4. With
    // zero or one row the loop does not run at all.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Clamping to n handles a short last run. With n = 5, width = 2 and lo = 4, mid and hi
            // both become 5, so the right run is empty and the last row is simply copied.
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            // For the keys 3, 1, 2, 1 the first pass gives 1, 3 and 1, 2. The second takes the
            // left 1 on the tie, then the right 1, then 2, and the leftover 3 is copied by the
            // loops below.
            size_t i = lo, j = mid, k = lo;
            // Equal rows keep their order: the right one goes first only when strictly before.
            while (i < mid && j < hi) b[k++] = less(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid) b[k++] = a[i++];
            while (j < hi) b[k++] = a[j++];
        }
        // Makes the merged result the input of the next pass by exchanging the buffers without
        // copying elements. It also means a holds the newest order after the loop, whatever the
        // number of passes.
        a.swap(b);
    }
    // The one place where rows_ is written; the order becomes visible to the rest of the widget
    // here, with no repaint or notification, which are left to the caller.
    for (size_t i = 0; i < n; ++i) rows_.at(static_cast<uint32_t>(i)) = a[i];
}
