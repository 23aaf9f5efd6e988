#pragma once

#include <cstdint>
#include <string>

#include "xg/widgets/XGListBoxWidget.h"
#include "xg/window/XGDragData.h"

class XGImage;

// What a drop on a librarian list means; the list's controller answers.
class ILibrarianDropTargetDelegate {
public:
    virtual ~ILibrarianDropTargetDelegate() = default;
    // firstBlock: the drop's first block of the accepted format. Sets *keep
    // to leave the drop indicator up. True when handled.
    virtual bool dropItems(XGWidget* source, uint32_t effect, void* firstBlock, int dropIndex, bool* keep) = 0;
    // Fills the effect pair, the row the drop would go to (-1 none) and the
    // rows it covers (0: an insertion point).
    virtual void dragOverItems(XGWidget* source, const XGPoint& p, uint32_t keyState, XGDragData* data,
                               uint32_t allowedEffects, XGDropResult* result, int* dropIndex, int* dropCount) = 0;
};

// What a drag out of a librarian list carries; its controller prepares it,
// possibly as a librarian job, and sets the list's drag state when ready.
class ILibrarianDragSourceDelegate {
public:
    virtual ~ILibrarianDragSourceDelegate() = default;
    // True when preparation has started.
    virtual bool prepareDragData(XGDragData* data) = 0;
    virtual void dragEnded(XGDragData* data) = 0;
};

// The librarian's list of presets ("plst") or impulse responses ("ilst"):
// rows numbered the unit's way, banks shaded, the playing preset marked,
// drop positions shown while something is dragged over it, scrolling by
// itself near its edges, and drags of its selected rows with a picture.
// A row's userData is, in the impulse-response list, the slot's occupied
// mark (0 empty); flag 0x10 asks for the badge. UI thread only.
class KaLibrarianListBox : public XGListBoxWidget {
public:
    enum DragState : int32_t { kDragIdle = 0, kDragPreparing = 1, kDragReady = 2, kDragArmed = 3 };
    static constexpr uint32_t kItemBadge = 0x10;

    explicit KaLibrarianListBox(uint32_t id);
    ~KaLibrarianListBox() override;
    // A new list with id 0 and this one copied in.
    XGWidget* clone(bool deep) override;

    // "01A" ... for presets, "000" ... with plain numbering, "1" ... for
    // impulse responses.
    std::string rowNumber(int index) const;
    // The row boundary nearest to p's y, or -1 outside 0 .. item count.
    int insertIndexAt(const XGPoint& p);
    // The picture a drag of the blocks in data shows (the caller's reference).
    XGImage* makeDragPicture(XGDragData* data);

    void setCurrentItemIndex(int index) { playing_ = index; }
    int currentItemIndex() const { return playing_; }
    void setPlainNumbering(bool on) { plainNumbering_ = on; }
    bool plainNumbering() const { return plainNumbering_; }
    void setDropTargetDelegate(ILibrarianDropTargetDelegate* d) { dropDelegate_ = d; }
    void setDragSourceDelegate(ILibrarianDragSourceDelegate* d) { dragDelegate_ = d; }
    void setDragState(int32_t state) { dragState_ = state; }
    int32_t dragState() const { return dragState_; }
    XGDragData& dragData() { return dragData_; }
    // Shows the drop highlight as a drag over the list would, for rows that
    // wait on a question (index -1: none); drawn at the next redraw.
    void setDropHighlight(int index, int count) { dropIndex_ = index, dropCount_ = index < 0 ? 0 : count; }
    int dropIndex() const { return dropIndex_; }
    int dropCount() const { return dropCount_; }
    int autoScrollDirection() const { return scrollDirection_; }

    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onDragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers, XGDragData* payload,
                    uint32_t allowedEffects, XGDropResult* result) override;
    void onDragLeave(XGWidget* source, XGDragData* payload) override;
    bool onDrop(XGWidget* source, const XGPoint& p, void* firstBlock, XGDropResult* result) override;
    void onDragSourceEnd(bool fromThisWindow, XGDropResult* result) override;
    bool canEditItem(LISTBOXITEM* item) override;
    void drawItem(XGDrawContext* dc, const XGRect& rect, LISTBOXITEM* item, int index) override;
    void itemTextColor(XGColor* out, int index) override;
    void itemBackgroundColor(XGColor* out, int index) override;

private:
    bool isImpulseList() const;
    void clearAutoScroll() { scrollDirection_ = 0, scrollTime_ = 0; }
    void startDrag();

    int playing_ = -1;
    bool plainNumbering_ = false;
    int dropIndex_ = -1;
    int dropCount_ = 0;
    int scrollDirection_ = 0;
    uint32_t scrollTime_ = 0;
    uint32_t rowsPerBank_ = 4;
    ILibrarianDropTargetDelegate* dropDelegate_ = nullptr;
    ILibrarianDragSourceDelegate* dragDelegate_ = nullptr;
    int32_t dragState_ = kDragIdle;
    XGDragData dragData_;
    bool drawingPicture_ = false;
};
