/*
 * Adapts a flat row list to a tree of linked items. The row-list base asks about rows by index,
 * and the protected overrides answer from rows_, the array of item pointers in row order.
 * Selection, expansion and check state are stored in the item itself, so they stay with it when
 * its row index changes. Hover, press and edit state are item pointers kept in the tree. A change
 * to which rows show must therefore bring rows_ up to date before an index is used again.
 */
#pragma once

// A hierarchy of items shown as indented rows of equal height, each with
// an expand chevron when it has children, an optional icon or tri-state
// checkbox, and its text. Selection, activation, renaming in place and
// hover follow the list box's rules on the visible rows. Items live until
// the tree is destroyed.

#include <cstdint>

#include "xg/core/XGArray.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRowListWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGTextLabel.h"

class XGImage;
class XGTextEditWidget;

class XGTreeWidget : public XGRowListWidget {
public:
    // The struct has no constructor and no default values, so code that makes an item must fill
    // every field, the pointers included, before anything reads it.
    struct TREEITEM {
        // Stored inside the item, so the text is limited to 255 bytes and its NUL.
        char text[256];
        XGImage* icon;
        int32_t iconFrame;
        int32_t id;
        void* userData;
        bool selected;
        uint32_t flags;  // 0x1 disabled
        bool expanded;
        bool checked;
        XGArray<TREEITEM*>* children;
        // The other end of the link in the parent's children array: moving or adding an item has
        // to change both.
        TREEITEM* parent;
    };
    static constexpr uint32_t kItemDisabled = 0x1;

    // A row height of 0 or less is taken as 1.
    XGTreeWidget(uint32_t id, const XGRect& frame, int rowHeight, const XGFont& font, int fontSize,
                 const XGColor& text, const XGColor& border, const XGColor& background, const XGColor& selectedText,
                 const XGColor& selectedBackground, const XGColor& hilite, int scrollBarWidth);
    ~XGTreeWidget() override;

    void onTimer(uint32_t clock) override;
    // The port may sleep until the time answered here, so code that gives the timer work between
    // ticks must also call wakeTimer, or that work waits for a later tick.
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

    virtual bool canEditItem(TREEITEM* item);
    virtual void drawItem(XGDrawContext* dc, const XGRect& rect, int indent, TREEITEM* item);
    virtual void itemTextColor(XGColor* out, TREEITEM* item);
    virtual void itemBackgroundColor(XGColor* out, TREEITEM* item);
    virtual void itemTextRect(XGRect* out, TREEITEM* item);

    // ---- items ----
    TREEITEM* addItem(TREEITEM* parent, int index, const char* text, XGImage* icon, int iconFrame, int32_t id,
                      void* userData, uint32_t flags, bool redraw);
    TREEITEM* findItemById(int32_t id) const;
    TREEITEM* rootItem() const { return root_; }
    void setItemText(TREEITEM* item, const char* text, bool redraw);
    void setItemIcon(TREEITEM* item, XGImage* image, bool redraw);
    void setItemIconIndex(TREEITEM* item, int frame, bool redraw);
    void setItemUserData(TREEITEM* item, void* data, bool redraw);
    void* itemUserData(TREEITEM* item) const { return item ? item->userData : nullptr; }
    // A null item counts as enabled, so a true answer does not prove that there is an item. Only
    // the item's own bit is tested: a disabled parent does not show here.
    bool isItemEnabled(TREEITEM* item) const { return !item || !(item->flags & kItemDisabled); }
    bool isItemExpanded(TREEITEM* item) const { return item && item->expanded; }
    void setItemExpanded(TREEITEM* item, bool expanded, bool redraw);
    void setItemEnabled(TREEITEM* item, bool enabled, bool redraw);
    // 0 unchecked, 1 checked, 2 mixed.
    int checkState(TREEITEM* item);
    void setItemChecked(TREEITEM* item, bool checked, bool notify, bool redraw);
    int checkboxFrame(TREEITEM* item);

    // ---- selection ----
    int getSelectedItems(TREEITEM** out, int maximum) const;
    TREEITEM* visibleItemAt(int index) const;
    int visibleIndexOf(const TREEITEM* item) const;
    int visibleCount() const { return static_cast<int>(rows_.count()); }
    // Not in the original set: the tree starts in mode 0 and only copying
    // changed it; this setter is the list box's.
    void setSelectionMode(int mode, bool allowSelectingDisabled);
    TREEITEM* hoverItem() const { return hover_; }
    TREEITEM* editingItem() const { return editing_; }
    TREEITEM* pendingEditItem() const { return pendingEdit_; }
    TREEITEM* pressedChevronItem() const { return pressedChevron_; }
    TREEITEM* pressedCheckboxItem() const { return pressedCheckbox_; }

    // ---- geometry ----
    XGRect itemRowRect(TREEITEM* item);
    // Part: 0 nothing, 1 text, 2 icon or checkbox, 3 chevron.
    TREEITEM* hitTest(const XGPoint& p, int* index, int* part);
    int depthOf(const TREEITEM* item) const;

    // ---- appearance ----
    void setColors(const XGColor& text, const XGColor& border, const XGColor& background,
                   const XGColor& selectedText, const XGColor& selectedBackground, const XGColor& hilite,
                   bool alsoScrollBar, bool redraw);
    int indent() const { return indent_; }
    int chevronSize() const { return chevronSize_; }
    const XGColor& chevronColor() const { return chevronColour_; }
    XGImage* chevronImage() const { return chevronImage_; }
    XGImage* checkboxImage() const { return checkboxImage_; }
    bool showsCheckboxes() const { return showCheckboxes_; }
    bool hasIcons() const { return hasIcons_; }
    void setIndent(int pixels, bool redraw);
    void setChevronColor(const XGColor& colour, bool redraw);
    void setChevronImage(XGImage* image, bool redraw);
    void setChevronSize(int size, bool redraw);
    void setCheckboxImage(bool show, XGImage* image);
    // Only stores the flag and, unlike the setters with a redraw argument, repaints nothing
    // itself.
    void setHasIcons(bool on) { hasIcons_ = on; }
    void setCheckDisabledItems(bool on) { checkDisabled_ = on; }

    void beginEditItem(TREEITEM* item);

protected:
    int rowCount() const override { return visibleCount(); }
    // This and the next two overrides do no validIndex check of their own, so the index must lie
    // in 0 .. rowCount() - 1. An index of -1 would be cast to 4294967295.
    bool rowSelected(int index) const override { return rows_.at(static_cast<uint32_t>(index))->selected; }
    void setRowSelected(int index, bool selected) override {
        rows_.at(static_cast<uint32_t>(index))->selected = selected;
    }
    bool rowDisabled(int index) const override {
        return (rows_.at(static_cast<uint32_t>(index))->flags & kItemDisabled) != 0;
    }
    void* rowItem(int index) const override { return rowAt(index); }
    // An invalid index reaches beginEditItem as null, so that method has to cope with a null item.
    void beginEditRow(int index) override { beginEditItem(rowAt(index)); }
    // Drops only the edit that is still waiting; editing_ is left as it is.
    void cancelPendingEdit() override { pendingEdit_ = nullptr; }

    // Inside the corners too.
    XGRect rowArea();
    void rebuildVisibleItems();
    void drawRow(XGDrawContext* dc, TREEITEM* item);
    // Either flag is enough: a tree with checkboxes has the column even while hasIcons_ is false.
    bool iconColumnShown() const { return hasIcons_ || showCheckboxes_; }
    void setCheckedRecursive(TREEITEM* item, bool checked, bool notify);
    // The checked way from index to item: null for an index that validIndex refuses.
    TREEITEM* rowAt(int index) const { return validIndex(index) ? rows_.at(static_cast<uint32_t>(index)) : nullptr; }

    XGArray<TREEITEM*> all_{32};
    // Holds the same item pointers that the tree links together, not copies, so a change made
    // through a row is a change to the item.
    XGArray<TREEITEM*> rows_{32};
    TREEITEM* root_ = nullptr;
    int indent_ = 16;
    XGColor chevronColour_;
    int chevronSize_ = 0;
    XGImage* chevronImage_ = nullptr;
    TREEITEM* hover_ = nullptr;
    TREEITEM* previousHover_ = nullptr;
    TREEITEM* editing_ = nullptr;
    TREEITEM* pendingEdit_ = nullptr;
    XGImage* checkboxImage_ = nullptr;
    bool showCheckboxes_ = false;
    bool checkDisabled_ = true;
    bool hasIcons_ = false;
    TREEITEM* pressedChevron_ = nullptr;
    TREEITEM* pressedCheckbox_ = nullptr;
};
