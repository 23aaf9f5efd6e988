/*
 * Declares a list widget whose rows are separate records reached through one array of pointers,
 * along with its notification codes. Input, timer and child events arrive through the overrides of
 * XGPanelWidget, while further virtual methods let a subclass change how a row looks and whether
 * it can be renamed. The scroll bar holds the scroll position, and the list asks it each time.
 * Whether a row is selected is stored in the row itself; the other row states are plain indices
 * that start at -1 for none.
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

#include "xg/XGArray.h"
#include "xg/XGPanelWidget.h"
#include "xg/XGScrollWidget.h"
#include "xg/XGTextLabel.h"

// Declared only, because this header uses nothing but pointers to it; code that calls the editor
// needs its full header.
class XGTextEditWidget;

// The underlying type is int, so the values pass directly as the code argument of onChildNotify().
enum : int {
    kXGNotifySelectionChanged = 100,
    kXGNotifyItemActivated = 101,
    kXGNotifyItemRenamed = 102,
    kXGNotifyItemChecked = 103,
};

class XGListBoxWidget : public XGPanelWidget {
public:
    // The selected mark is part of the record and moves with it when rows shift, whereas an index
    // such as current_ keeps its number and may then mean another row.
    struct LISTBOXITEM {
        // Room for 255 bytes and the closing zero. These are bytes, so text with multi-byte
        // characters holds fewer of them.
        char text[256];
        int32_t value;
        int32_t userData;
        bool selected;
        uint32_t flags;  // 0x1 disabled, 0x2 separator under the row
    };
    // The flags are separate bits and can be combined: 0x3 is a disabled row with a separator
    // under it.
    static constexpr uint32_t kItemDisabled = 0x1;
    static constexpr uint32_t kItemSeparator = 0x2;

    // A row height of 0 or less is taken as 1.
    XGListBoxWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                    const XGColor& text, const XGColor& border, const XGColor& background,
                    const XGColor& alternate, const XGColor& selectedText, const XGColor& selectedBackground,
                    const XGColor& hilite, int scrollBarWidth);
    // Overrides a virtual destructor, so deleting the list through a base pointer also runs this
    // one.
    ~XGListBoxWidget() override;

    void onTimer(uint32_t clock) override;
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setBorderColor(const XGColor& colour, bool redraw) override;
    void setBorderThickness(uint32_t thickness, bool redraw) override;
    bool isOpaque() override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;

    virtual bool canEditItem(LISTBOXITEM* item);
    virtual void drawItem(XGDrawContext* dc, const XGRect& rect, LISTBOXITEM* item, int index);
    // The colour is returned through out, so an override has to fill it in; the same goes for the
    // two methods that follow.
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
    // Converted to a signed number so that comparing it with an index of -1 works; against an
    // unsigned count, -1 would turn into a huge value.
    int itemCount() const { return static_cast<int>(items_.count()); }
    // Despite its name it returns the whole record, not just the string. The method is const but
    // the record is not, so a caller can change a row through it, and such a change does not
    // redraw the list by itself.
    LISTBOXITEM* itemText(int index) const;
    LISTBOXITEM* itemAt(int index) const { return itemText(index); }
    int indexOfItem(const LISTBOXITEM* item) const;
    LISTBOXITEM* itemAtPoint(const XGPoint& p, int* index);
    XGRect getItemRect(int index);
    // Needs the scroll bar to exist; the pointer is null until it has been set.
    int scrollPosition() const { return scroll_->getValue(); }

    // ---- selection ----
    void setSelectionMode(int mode, bool allowSelectingDisabled, bool rightClickSelects);
    int selectionMode() const { return mode_; }
    // The state comes before the index. Both convert silently, so swapped arguments still compile:
    // (3, true) would mean selecting row 1.
    void setItemSelected(bool selected, int index, bool notify, bool redraw);
    void clearSelection(bool notify, bool redraw);
    int selectedCount() const;
    int singleSelectedIndex() const;
    // The maximum is the room in the caller's array, counted in entries.
    int getSelectedIndices(int* out, int maximum) const;
    int getSelectedItems(LISTBOXITEM** out, int maximum) const;
    void scrollToItem(int index, int mode, bool redraw);
    int currentIndex() const { return current_; }
    int anchorIndex() const { return anchor_; }
    int cursorIndex() const { return cursor_; }
    int hoverIndex() const { return hover_; }
    int editingIndex() const { return editing_; }
    int pendingEditIndex() const { return pendingEdit_; }

    // ---- appearance ----
    void setColors(const XGColor& text, const XGColor& border, const XGColor& background, const XGColor& alternate,
                   const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                   bool alsoScrollBar, bool redraw);
    void setFont(const XGFont& font, int size, bool redraw);
    void setDisabledOpacity(float opacity, bool redraw);
    void setRowHeight(int height, bool redraw);
    int rowHeight() const { return rowHeight_; }
    int leftMargin() const { return leftMargin_; }
    int rightMargin() const { return rightMargin_; }
    bool allowsEditing() const { return allowEditing_; }
    int redrawInterval() const { return redrawInterval_; }
    const XGColor& textColor() const { return text_; }
    const XGColor& alternateColor() const { return alternate_; }
    const XGColor& selectedTextColor() const { return selectedText_; }
    const XGColor& selectedBackgroundColor() const { return selectedBackground_; }
    const XGColor& hiliteColor() const { return hilite_; }
    void setLeftMargin(int pixels, bool redraw);
    void setRightMargin(int pixels, bool redraw);
    // Only stores the setting. An edit that is already open is not touched, and nothing is
    // redrawn.
    void setAllowEditing(bool on) { allowEditing_ = on; }
    // Takes milliseconds and only stores them, without looking at a redraw that is already
    // pending.
    void setRedrawInterval(int ms) { redrawInterval_ = ms; }
    void setTextLimit(unsigned characters);
    uint32_t doubleClickTime() const { return doubleClickTime_; }

    void beginEditItem(LISTBOXITEM* item);
    XGTextEditWidget* editor() const { return editor_; }
    XGScrollWidget* scrollBar() const { return scroll_; }
    // Gives access to the list's own label and not a copy, so changes act on the list, and the
    // reference is good only while the list lives.
    XGTextLabel& label() { return label_; }
    void layoutScrollBar();
    bool isRedrawPending() const { return redrawPending_; }

protected:
    XGRect rowArea();
    void updateScrollRange(bool redraw);
    void drawRow(XGDrawContext* dc, int index);
    bool selectable(int index) const;
    void selectOnly(int index);
    void partialRedraw();
    // With 3 rows it accepts 0 to 2. The starting value -1 fails, and in an empty list every index
    // does. An index kept from before a change of the rows has to pass this before it is used.
    bool validIndex(int index) const { return index >= 0 && index < itemCount(); }

    // Holds pointers, so the records themselves stay where they are when the array has to move its
    // storage.
    XGArray<LISTBOXITEM*> items_{32};
    // Has no starting value here, and neither has doubleClickTime_, so every constructor must set
    // both.
    int rowHeight_;
    int leftMargin_ = 0, rightMargin_ = 0;
    XGColor text_, alternate_, selectedText_, selectedBackground_, hilite_;
    XGTextLabel label_;
    int hover_ = -1, previousHover_ = -1;
    bool partial_ = false;
    XGScrollWidget* scroll_ = nullptr;
    XGTextEditWidget* editor_ = nullptr;
    int editing_ = -1;
    // The row waiting for a rename to begin, kept apart from editing_, the row whose rename is
    // open. It belongs together with the start time below.
    int pendingEdit_ = -1;
    uint32_t pendingEditStart_ = 0;
    uint32_t lastClock_ = 0;
    int current_ = -1, anchor_ = -1, cursor_ = -1;
    // In milliseconds; 40 corresponds to 25 redraws a second.
    int redrawInterval_ = 40;
    bool redrawPending_ = false;
    uint32_t lastRedraw_ = 0;
    bool redrawOnScroll_ = true;
    int mode_ = 2;
    bool allowEditing_ = true;
    uint32_t doubleClickTime_;
    bool allowSelectingDisabled_ = true;
    bool rightClickSelects_ = false;
};

// The platform's double-click time, or 500 ms without a display.
uint32_t XGPlatformDoubleClickTime();
