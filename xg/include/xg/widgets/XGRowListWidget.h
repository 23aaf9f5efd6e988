#pragma once

// What the list box and the tree share: rows of equal height under a
// vertical scroll bar, a text label that draws each row, an editor for
// renaming in place, hover redraws of single rows, and the selection rules
// (none, single or multiple with Shift ranges and Control toggling) worked
// on row indices. Each kind says what its rows are.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGTextLabel.h"

class XGTextEditWidget;

enum : int {
    kXGNotifySelectionChanged = 100,
    kXGNotifyItemActivated = 101,
    kXGNotifyItemRenamed = 102,
    kXGNotifyItemChecked = 103,
};

class XGRowListWidget : public XGPanelWidget {
public:
    // A row height of 0 or less is taken as 1.
    XGRowListWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                    const XGColor& text, const XGColor& border, const XGColor& background,
                    const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                    int scrollBarWidth, int selectionMode);

    void setBorderColor(const XGColor& colour, bool redraw) override;
    void setBorderThickness(uint32_t thickness, bool redraw) override;
    bool isOpaque() override;
    // The focused list frames itself as a focused button does.
    void drawOverlay(XGDrawContext* dc) override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;

    // ---- selection ----
    int selectionMode() const { return mode_; }
    void clearSelection(bool notify, bool redraw);
    int selectedCount() const;
    int currentIndex() const { return current_; }
    int anchorIndex() const { return anchor_; }
    int cursorIndex() const { return cursor_; }

    // ---- appearance ----
    void setFont(const XGFont& font, int size, bool redraw);
    void setDisabledOpacity(float opacity, bool redraw);
    void setRowHeight(int height, bool redraw);
    int rowHeight() const { return rowHeight_; }
    bool allowsEditing() const { return allowEditing_; }
    int redrawInterval() const { return redrawInterval_; }
    const XGColor& textColor() const { return text_; }
    const XGColor& selectedTextColor() const { return selectedText_; }
    const XGColor& selectedBackgroundColor() const { return selectedBackground_; }
    const XGColor& hiliteColor() const { return hilite_; }
    XGTextLabel& label() { return label_; }
    void setAllowEditing(bool on) { allowEditing_ = on; }
    void setRedrawInterval(int ms) { redrawInterval_ = ms; }
    uint32_t doubleClickTime() const { return doubleClickTime_; }

    XGTextEditWidget* editor() const { return editor_; }
    XGScrollWidget* scrollBar() const { return scroll_; }
    void layoutScrollBar();
    bool isRedrawPending() const { return redrawPending_; }

protected:
    // ---- what each kind says of its rows (index valid unless said) ----
    virtual int rowCount() const = 0;
    virtual bool rowSelected(int index) const = 0;
    virtual void setRowSelected(int index, bool selected) = 0;
    virtual bool rowDisabled(int index) const = 0;
    // What the activation notice carries for the row.
    virtual void* rowItem(int index) const = 0;
    // Any index, valid or not.
    virtual void beginEditRow(int index) = 0;
    virtual void cancelPendingEdit() = 0;

    // 255 bytes at most, never a cut character.
    static void copyItemText(char* dst, const char* src);

    // Inside the border, left of a shown scroll bar.
    XGRect contentArea();
    void updateScrollRange(bool redraw);
    bool validIndex(int index) const { return index >= 0 && index < rowCount(); }
    bool selectable(int index) const;
    void selectOnly(int index);
    // The one selected row, or -1 with none or several.
    int singleSelectedRow() const;
    void setMode(int mode);
    // Selects anchor .. index (the selectable rows): false when nothing changed.
    bool selectRangeTo(int index);
    // A plain or Control release on a selectable row.
    void selectOnRelease(int index, uint32_t modifiers);
    void partialRedraw();
    void setRowColors(const XGColor& text, const XGColor& border, const XGColor& background,
                      const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                      bool redraw);
    // The clone's scroll bar, editor and settings from another of the same kind.
    void copyRowsFrom(const XGRowListWidget& s);
    void redrawIfDue(uint32_t clock);
    // When the next tick has a redraw or a pending rename for it.
    uint32_t rowTimerDueIn(uint32_t clock, bool editPending) const;
    bool editDelayPassed(uint32_t clock) { return doubleClickTime_ < clock - pendingEditStart_ && isRootFocus(); }
    // Shows the editor over rect with the label's look and the given text.
    void showEditor(const char* text, const XGColor& textColour, const XGColor& background, const XGRect& rect);
    void hideEditor();
    // The new text into dst: false when the editor's text is dst's.
    bool takeEditedText(char* dst);
    // The scroll bar's notices: true when nothing else is to see the notice.
    bool onScrollNotify(int code);

    int rowHeight_;
    XGColor text_, selectedText_, selectedBackground_, hilite_;
    XGTextLabel label_;
    bool partial_ = false;
    XGScrollWidget* scroll_ = nullptr;
    XGTextEditWidget* editor_ = nullptr;
    uint32_t pendingEditStart_ = 0;
    uint32_t lastClock_ = 0;
    int current_ = -1, anchor_ = -1, cursor_ = -1;
    int redrawInterval_ = 40;
    bool redrawPending_ = false;
    uint32_t lastRedraw_ = 0;
    bool redrawOnScroll_ = true;
    int mode_;
    bool allowEditing_ = true;
    uint32_t doubleClickTime_;
    bool allowSelectingDisabled_ = true;
};

// The platform's double-click time, or 500 ms without a display.
uint32_t XGPlatformDoubleClickTime();
