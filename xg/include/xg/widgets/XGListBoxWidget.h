/*
 * Keeps the rows of a scrolling text list as records and answers the base class's questions about
 * them. XGRowListWidget works with row indices; the protected row hooks turn an index into a
 * record in items_ and read or write its selected flag and disabled bit there. Selection therefore
 * lives in the records themselves. The hover, editing and pending-edit indices are kept beside the
 * records and start at -1, no row.
 */
#pragma once

// A flat list of text rows of equal height, scrolled by whole rows: none,
// single or multiple selection with Shift ranges and Control toggling,
// activation (double click, Return), renaming in place (F2 or a second
// slow click), disabled and separator rows, hover framing and alternate
// row colours. Row indices kept by the list (current, anchor, cursor,
// hover, editing) may point past the rows after a change of the items;
// every use checks them.

#include <cstdint>

#include "xg/core/XGArray.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRowListWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGTextLabel.h"

class XGTextEditWidget;

class XGListBoxWidget : public XGRowListWidget {
public:
    // Has no default member values, so a record made with a bare new holds indeterminate fields
    // until each one is written.
    struct LISTBOXITEM {
        // Room for 255 bytes and the terminating zero; in a multi-byte encoding that can be fewer
        // than 255 characters.
        char text[256];
        int32_t value;
        // A 32-bit integer, not a pointer as in XGPopupMenuWidget::MENUITEM: a 64-bit address does
        // not fit, so keep an index or a key here.
        int32_t userData;
        bool selected;
        uint32_t flags;  // 0x1 disabled, 0x2 separator under the row
    };
    // The bits combine: a disabled row with a separator has flags 0x3. The menu numbers its bits
    // differently (0x2 is the check mark there, 0x4 the separator), so flags cannot be handed from
    // one to the other unchanged.
    static constexpr uint32_t kItemDisabled = 0x1;
    static constexpr uint32_t kItemSeparator = 0x2;

    // A row height of 0 or less is taken as 1.
    XGListBoxWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                    const XGColor& text, const XGColor& border, const XGColor& background,
                    const XGColor& alternate, const XGColor& selectedText, const XGColor& selectedBackground,
                    const XGColor& hilite, int scrollBarWidth);
    ~XGListBoxWidget() override;

    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;

    virtual bool canEditItem(LISTBOXITEM* item);
    virtual void drawItem(XGDrawContext* dc, const XGRect& rect, LISTBOXITEM* item, int index);
    virtual void itemTextColor(XGColor* out, int index);
    virtual void itemBackgroundColor(XGColor* out, int index);
    virtual void itemTextRect(XGRect* out, int index);

    // ---- items ----
    LISTBOXITEM* insertItem(int index, const char* text, int32_t value, int32_t userData, uint32_t flags,
                            bool redraw);
    LISTBOXITEM* setItem(int index, const char* text, int32_t value, int32_t userData, uint32_t flags,
                         bool redraw);
    void setItemText(int index, const char* text, bool redraw);
    void setItemUserData(int index, int32_t data, bool redraw);
    void removeAllItems(bool redraw);
    int itemCount() const { return static_cast<int>(items_.count()); }
    // Returns the whole record, not just its text; itemAt is the same call under another name.
    LISTBOXITEM* itemText(int index) const;
    LISTBOXITEM* itemAt(int index) const { return itemText(index); }
    int indexOfItem(const LISTBOXITEM* item) const;
    LISTBOXITEM* itemAtPoint(const XGPoint& p, int* index);
    XGRect getItemRect(int index);
    // Asks the scroll bar each time, so the inherited scroll_ has to exist before this is called.
    int scrollPosition() const { return scroll_->getValue(); }

    // ---- selection ----
    void setSelectionMode(int mode, bool allowSelectingDisabled, bool rightClickSelects);
    void setItemSelected(bool selected, int index, bool notify, bool redraw);
    int singleSelectedIndex() const { return singleSelectedRow(); }
    int getSelectedIndices(int* out, int maximum) const;
    int getSelectedItems(LISTBOXITEM** out, int maximum) const;
    void scrollToItem(int index, int mode, bool redraw);
    int hoverIndex() const { return hover_; }
    int editingIndex() const { return editing_; }
    int pendingEditIndex() const { return pendingEdit_; }

    // ---- appearance ----
    void setColors(const XGColor& text, const XGColor& border, const XGColor& background, const XGColor& alternate,
                   const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                   bool alsoScrollBar, bool redraw);
    int leftMargin() const { return leftMargin_; }
    int rightMargin() const { return rightMargin_; }
    const XGColor& alternateColor() const { return alternate_; }
    void setLeftMargin(int pixels, bool redraw);
    void setRightMargin(int pixels, bool redraw);
    void setTextLimit(unsigned characters);

    void beginEditItem(LISTBOXITEM* item);

protected:
    int rowCount() const override { return itemCount(); }
    // The index is used as given, so callers keep it within 0 .. rowCount() - 1. The cast turns -1
    // into 4294967295, so a "no row" index must be stopped before the call.
    bool rowSelected(int index) const override { return items_.at(static_cast<uint32_t>(index))->selected; }
    // Writes the flag alone, with no notification and no redraw; setItemSelected is the call that
    // takes both as options.
    void setRowSelected(int index, bool selected) override {
        items_.at(static_cast<uint32_t>(index))->selected = selected;
    }
    // Flags 0x3 masked with 0x1 leave 1, a disabled row; flags 0x2 leave 0, so a row with only a
    // separator stays enabled.
    bool rowDisabled(int index) const override {
        return (items_.at(static_cast<uint32_t>(index))->flags & kItemDisabled) != 0;
    }
    void* rowItem(int index) const override { return itemText(index); }
    void beginEditRow(int index) override { beginEditItem(itemText(index)); }
    // Forgets the row waiting to be renamed. A rename already running is tracked by editing_ and
    // is not touched here.
    void cancelPendingEdit() override { pendingEdit_ = -1; }

    XGRect rowArea() { return contentArea(); }
    void drawRow(XGDrawContext* dc, int index);

    // Holds pointers, so when the array grows or shifts, the records stay where they are and a
    // LISTBOXITEM* remains usable until its record is deleted.
    XGArray<LISTBOXITEM*> items_{32};
    int leftMargin_ = 0, rightMargin_ = 0;
    XGColor alternate_;
    int hover_ = -1, previousHover_ = -1;
    int editing_ = -1;
    int pendingEdit_ = -1;
    bool rightClickSelects_ = false;
};
