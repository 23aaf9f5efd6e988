/*
 * Builds and runs a tree of popup menus, and also serves as a selector whose items can be stepped
 * through while it is closed. A menu links down through MENUITEM::submenu and openSubmenu_ and up
 * through parentMenu_; a null parentMenu_ marks the top menu, the one that reports the chosen
 * value. Fill in items and sizes before calling popup, since an open menu refuses new items and
 * size changes. Two kinds of number run side by side: an item's index in the list and the value
 * its owner gave it.
 */
#pragma once

// The toolkit's menu: rows of text with check marks, shortcut texts,
// separator lines and cascading submenus, shown in the root's popup layer
// at a point in one of six directions so that it stays inside the window.
// Its value is the index of the selected item, which owners step without
// opening it. Notifies 6 when an item was chosen, 24 when dismissed, 3 when
// a selection step changed a menu's value.

#include <cstdint>

#include "xg/core/XGArray.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGTextLabel.h"

class XGImage;

class XGPopupMenuWidget : public XGPanelWidget {
public:
    // The bits combine: 0x3 is a disabled item with a check mark, 0x6 a checked one with a
    // separator.
    static constexpr uint32_t kItemDisabled = 0x1;
    static constexpr uint32_t kItemChecked = 0x2;
    static constexpr uint32_t kItemSeparator = 0x4;
    static constexpr uint32_t kItemSubmenu = 0x8;

    // Has no default member values, so every field, the two menu pointers included, must be
    // written when a record is made.
    struct MENUITEM {
        char text[256];
        // Room for 32 bytes and the terminating zero, shared by the key name and whatever text
        // stands for its modifiers.
        char shortcut[33];
        int32_t value;
        void* userData;
        uint32_t flags;
        XGPopupMenuWidget* submenu;
        XGPopupMenuWidget* owner;
    };

    // The font and the four colours are references: they are bound when the struct is filled in,
    // cannot be rebound, and must stay alive until the constructor has read them. Plain brace
    // initialisation goes by position, so check the order of the four ints after the id; a swapped
    // pair still compiles.
    struct MENUPARAMS {
        uint32_t id;
        int menuWidth;
        int maxMenuHeight;
        int itemHeight;
        int minVisibleItems;
        const XGFont& font;
        int fontSize;
        const XGColor& text;
        const XGColor& background;
        const XGColor& hiliteText;
        const XGColor& hiliteBackground;
    };

    // The rectangles and colours are copies, so a delegate may change them without altering the
    // menu's own. The item and label are pointers, and a change made through those lasts beyond
    // the call.
    struct DRAWITEMINFO {
        XGDrawContext* dc;
        int32_t index;
        MENUITEM* item;
        XGTextLabel* label;
        XGRect itemRect, textRect;
        bool hilited;
        XGColor text, background, black, hiliteText, hiliteBackground;
    };

    class IDrawItemDelegate {
    public:
        // Virtual, so that a delegate can be deleted through a pointer to this interface.
        virtual ~IDrawItemDelegate() = default;
        virtual bool drawItem(XGPopupMenuWidget* menu, DRAWITEMINFO* info) = 0;
    };

    explicit XGPopupMenuWidget(const MENUPARAMS& params);
    ~XGPopupMenuWidget() override;

    // ---- items ----
    // Null while open. Flag 0x8 creates the item's submenu.
    MENUITEM* addItem(int index, const char* text, int32_t value, void* userData, uint32_t flags);
    void removeItem(int index);
    void removeAllItems();
    int itemCount() const { return static_cast<int>(items_.count()); }
    MENUITEM* itemAt(int index) const;
    // Goes from an item's value to its position. For an item at index 2 holding the value 40, pass
    // 40 and not 2.
    int indexOfValue(int32_t value) const;
    MENUITEM* findItemByValue(int32_t value, bool recursive) const;
    void setItemChecked(int index, bool on);
    void setItemSeparator(int index, bool on);
    // Modifier bits: 0x2 Ctrl, 0x4 Alt, 0x1 Shift.
    void setItemShortcut(int32_t value, const char* keyName, uint32_t modifiers);

    // ---- appearance and sizes ----
    void setColors(const XGColor& text, const XGColor& background, const XGColor& border, bool alsoScrollBar);
    void setBorderColor(const XGColor& colour, bool redraw) override;
    void setBorderThickness(uint32_t thickness, bool redraw) override;
    void setHiliteColors(const XGColor& text, const XGColor& background);
    void setFont(const XGFont& font, int size);
    void setDisabledOpacity(float opacity, bool redraw);
    // 0 left, 1 centre, 2 right.
    void setTextAlignment(int alignment);
    void setCheckedImage(XGImage* image);
    void setSubmenuImage(XGImage* image);
    void setMargins(int left, int right, bool autoHide);
    void getMargins(int* left, int* right, bool* autoHide) const;
    // The four are ignored while open; a height below 1 is taken as 1.
    void setItemHeight(int height);
    void setMenuWidth(int width);
    void setMaxMenuHeight(int height);
    void setMinVisibleItems(int count);
    void measureItems(int minWidth);
    // Stores the pointer and nothing more: no redraw follows, and null takes the delegate away.
    void setDrawItemDelegate(IDrawItemDelegate* delegate) { delegate_ = delegate; }

    int itemHeight() const { return itemHeight_; }
    int menuWidth() const { return menuWidth_; }
    int maxMenuHeight() const { return maxMenuHeight_; }
    int minVisibleItems() const { return minVisibleItems_; }
    const XGColor& textColor() const { return text_; }
    const XGColor& hiliteTextColor() const { return hiliteText_; }
    const XGColor& hiliteBackgroundColor() const { return hiliteBackground_; }
    XGImage* checkedImage() const { return checkedImage_; }
    XGImage* submenuImage() const { return submenuImage_; }
    // Hands out the label itself, so a change made through the reference does not pass through the
    // menu, and the caller has to see to any redraw.
    XGTextLabel& label() { return label_; }
    XGScrollWidget* scrollBar() const { return scroll_; }
    bool isOpen() const { return open_; }
    XGPopupMenuWidget* openSubmenu() const { return openSubmenu_; }
    XGPopupMenuWidget* parentMenu() const { return parentMenu_; }
    int hilitedIndex() const { return hilited_; }
    int currentValue() const { return currentValue_; }

    // ---- showing and results ----
    void popup(XGRootWidget* root, INotifyReceiver* controller, const XGPoint& point, int direction, int flipOffsetX,
               int flipOffsetY, int currentValue);
    // A submenu answers -1 whatever it holds, so ask the top menu. The field also starts at -1,
    // which means that an item whose value is -1 cannot be told from no choice by this call; give
    // items other values.
    int chosenValue() const { return parentMenu_ ? -1 : chosenValue_; }
    // Stores the number alone, without selecting an item, notifying or redrawing; selectValue is
    // the separate call for selecting.
    void setCurrentValue(int value) { currentValue_ = value; }
    // Takes the same point, direction and flip offsets as popup but no root or controller, and
    // lets the caller rule out flipping on either axis.
    void place(const XGPoint& point, int direction, int flipOffsetX, int flipOffsetY, bool allowFlipX,
               bool allowFlipY, int currentValue);
    void openSubmenuAt(int index, bool byKeyboard);
    void hide();
    void commitHilited();
    void dismiss();

    // ---- selection without opening ----
    MENUITEM* stepSelection(bool forward);
    MENUITEM* selectedItem() const;
    void selectValue(int32_t value);

    // Used when this menu is placed as a submenu; owners write it directly.
    int submenuDirection = 0;

    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    // The pointer came in from outside: it moved, so its row lights at once.
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    void onModalDismissed() override;

private:
    // Private, so a menu with a parent is made only inside this class. Outside code builds a top
    // menu from MENUPARAMS and gets submenus by adding items flagged 0x8.
    explicit XGPopupMenuWidget(XGPopupMenuWidget* parent);
    void initCommon();
    void anchorScrollBar();
    bool scrollBarShown() const;
    int firstVisibleRow() const;
    void drawItem(XGDrawContext* dc, const XGRect& rowRect, int index, int first);
    void drawShortcut(XGDrawContext* dc, const XGRect& textRect, const char* shortcut, bool enabled);
    void partialRedraw();
    void hiliteRow(int index);
    void trackPointer(const XGPoint& p);
    void keepHiliteInView();
    bool enabledAt(int index) const;
    XGPopupMenuWidget* topMenu();
    MENUITEM* selectNextEnabled();
    MENUITEM* selectPreviousEnabled();
    MENUITEM* selectFirstEnabled();
    MENUITEM* selectLastEnabled();
    MENUITEM* selectAt(int index, bool forward);
    void deleteItem(MENUITEM* item);

    // Holds pointers, so a MENUITEM* keeps its address when items are inserted or removed around
    // it, while its index may change.
    XGArray<MENUITEM*> items_{32};
    int menuWidth_ = 1;
    int maxMenuHeight_ = 0;
    int itemHeight_ = 1;
    int minVisibleItems_ = 0;
    XGColor text_, hiliteText_, hiliteBackground_;
    XGTextLabel label_;
    XGPopupMenuWidget* openSubmenu_ = nullptr;
    XGPopupMenuWidget* parentMenu_ = nullptr;
    // -1 is no row, since 0 is the first item; test for it before using either as an index.
    int hilited_ = -1, previousHilited_ = -1;
    int chosenValue_ = -1;
    bool open_ = false, partial_ = false, hasSubmenus_ = false, hasChecked_ = false, chosen_ = false;
    int currentValue_ = -1;
    XGScrollWidget* scroll_ = nullptr;
    int leftMargin_ = 12, rightMargin_ = 12;
    bool autoHideMargins_ = true;
    XGImage* checkedImage_ = nullptr;
    XGImage* submenuImage_ = nullptr;
    IDrawItemDelegate* delegate_ = nullptr;
    XGPoint lastPointer_{-1, -1};
    bool pressedInside_ = false, timerArmed_ = false;
    int pendingSubmenu_ = -1;
    // Unsigned like the clock given to onTimer, so clock minus start stays right when the clock
    // wraps: a start of 4294967291 and a clock of 5 give 10.
    uint32_t timerStart_ = 0;
};
