#pragma once

// The preset's chain on screen: twelve equal columns (input, the ten block
// slots, output) over a grey signal line, one selection, a bypass toggle and
// a delete button above the hovered item, a warning banner, arrow keys along
// the chain, the drop zones of a block drag, and the drag and drop handed
// to the controller's delegates. The view never talks to the librarian.

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "editor/models/KaSignalFlowData.h"
#include "editor/widgets/KaSFVItem.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGToggleWidget.h"
#include "xg/window/XGDragData.h"

class KaSFVItem;

// Drag payload formats: the dragged item's address, and the librarian's
// serialised block.
constexpr uint32_t kKaSFDragItem = XGFourCC("sfoL");
constexpr uint32_t kKaSFDragBlock = XGFourCC("sfoR");

class ISignalFlowDragSourceDelegate {
public:
    virtual ~ISignalFlowDragSourceDelegate() = default;
    virtual void beginDrag(KaSFVItem* item) = 0;
    virtual void dragFeedback(XGDropResult* result) = 0;
    virtual void dragEnd(bool droppedHere, XGDropResult* result) = 0;
};

class ISignalFlowDropTargetDelegate {
public:
    virtual ~ISignalFlowDropTargetDelegate() = default;
    virtual bool drop(XGWidget* source, const XGPoint& p, void* payload, XGDropResult* result) = 0;
    virtual void dragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers, XGDragData* data,
                          uint32_t allowedEffects, XGDropResult* result) = 0;
    virtual void dragLeave(XGWidget* source, XGDragData* data) = 0;
};

struct KaSFDropZone {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    KaSignalFlowData::SFObj* target = nullptr;
    int32_t type = -1;  // 0 the dragged block's own place, 2 before the slot's block, 3 after it
    int32_t slot = -1;
};

class KaSFBypassButton : public XGToggleWidget {
public:
    KaSFBypassButton();
    KaSFVItem* item = nullptr;
};

class KaSFDeleteButton : public XGPushButtonWidget {
public:
    KaSFDeleteButton();
    KaSFVItem* item = nullptr;
};

class KaSFBanner : public XGTextWidget {
public:
    KaSFBanner();
};

class KaSignalFlowView : public XGPanelWidget {
public:
    KaSignalFlowView(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image);
    // As the layout makes it: a 1 x 1 transparent panel until the layout applies its attributes.
    explicit KaSignalFlowView(uint32_t id);
    ~KaSignalFlowView() override;

    void setData(KaSignalFlowData* data);
    void setPreviewData(KaSignalFlowData* preview);
    KaSignalFlowData* data() const { return data_; }
    KaSignalFlowData* previewData() const { return preview_; }
    KaSFVItem* itemAtPosition(uint32_t slot) const;
    KaSFVItem* itemForKey(const JxString& key) const;
    KaSFVItem* chainNeighbour(int direction) const;
    void updateItems(bool redraw);
    void updateOpacities();
    void layoutItem(KaSFVItem* item, bool animate);
    void layoutItems(bool redraw, bool animate);
    void updateSignalLineEnds();
    void setBannerText(const char* text);
    void highlightItem(int32_t kind, int32_t category, int32_t n);
    void showItemButtons(KaSFVItem* item);
    void hideItemButtons();
    void buildDropZones(KaSFVItem* dragged, JxArray<KaSFDropZone>& out);

    // The item whose address the drag data's first "sfoL" block holds, when
    // it is one of this view's items; null for anything else. The address is
    // only compared, never followed, so foreign or stale data is harmless.
    KaSFVItem* itemFromDragData(const XGDragData* data) const;
    // The same for the one block a drop hands over.
    KaSFVItem* itemFromBlock(const XGDragData::Block* block) const;

    void setDropTargetDelegate(ISignalFlowDropTargetDelegate* d) { dropDelegate_ = d; }
    void setDragSourceDelegate(ISignalFlowDragSourceDelegate* d) { dragDelegate_ = d; }

    KaSFVItem* inputItem() const { return inputItem_; }
    KaSFVItem* outputItem() const { return outputItem_; }
    KaSFVItem* blockItem(int index) const { return index >= 0 && index < 10 ? blockItems_[index] : nullptr; }
    KaSFVItem* selectedItem() const { return selected_; }
    KaSFBypassButton* bypassButton() const { return bypass_; }
    KaSFDeleteButton* deleteButton() const { return delete_; }
    KaSFBanner* banner() const { return banner_; }
    XGPoint lineStart() const { return lineStart_; }
    XGPoint lineEnd() const { return lineEnd_; }

    void setFrame(const XGRect& frame, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    bool acceptsDrop(XGWidget* source, XGDragData* payload) override;
    void onDragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers, XGDragData* payload,
                    uint32_t allowedEffects, XGDropResult* result) override;
    void onDragLeave(XGWidget* source, XGDragData* payload) override;
    bool onDrop(XGWidget* source, const XGPoint& p, void* firstBlock, XGDropResult* result) override;
    void onDragSourceFeedback(bool fromThisWindow, XGDropResult* feedback) override;
    void onDragSourceEnd(bool fromThisWindow, XGDropResult* result) override;

private:
    void removeItems();
    void selectByKey(KaSFVItem* item);
    bool ownsItem(const KaSFVItem* item) const;

    KaSignalFlowData* data_ = nullptr;
    KaSignalFlowData* preview_ = nullptr;
    KaSFVItem* inputItem_ = nullptr;
    KaSFVItem* outputItem_ = nullptr;
    KaSFVItem* blockItems_[10] = {};
    KaSFVItem* selected_ = nullptr;
    ISignalFlowDropTargetDelegate* dropDelegate_ = nullptr;
    ISignalFlowDragSourceDelegate* dragDelegate_ = nullptr;
    KaSFBypassButton* bypass_ = nullptr;
    KaSFDeleteButton* delete_ = nullptr;
    KaSFBanner* banner_ = nullptr;
    XGPoint lineStart_;
    XGPoint lineEnd_;
};

// The panel around the view: the keyboard focus marker and focus on a press.
class KaSignalFlowContainerView : public XGPanelWidget {
public:
    KaSignalFlowContainerView(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image);
    // As the layout makes it: an empty frame.
    explicit KaSignalFlowContainerView(uint32_t id);
    ~KaSignalFlowContainerView() override;
    KaSignalFlowView* view() const { return view_; }
    void drawOverlay(XGDrawContext* dc) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    void onCommand(uint32_t command, void* argument) override;

private:
    KaSignalFlowView* view_ = nullptr;
};
