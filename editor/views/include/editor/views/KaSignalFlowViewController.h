#pragma once

// The signal-flow area's controllers. The container's shows the area once
// the window knows its unit and hands it the keyboard focus; the view's
// keeps the flow model in step with the edit buffer and turns the user's
// selections, keys, block actions and context menu into librarian calls.
// Every change goes through the librarian; the screen follows its reports.
// UI thread only.

#include <cstdint>

#include "app/JxViewController.h"
#include "corelib/containers/JxArray.h"
#include "editor/models/KaAssignData.h"
#include "editor/models/KaSignalFlowData.h"
#include "editor/widgets/KaSignalFlowView.h"
#include "edlib/notifications/KaUIEvent.h"

class KaContextMenu;
class KaModelCatalog;
class IKaEditorHost;
class IJxEditorEdits;
class IJxUnitState;

// The controller is also the view's drag source and drop target: a block is
// dragged along the chain over a preview clone of the flow, and the drop
// sends the one librarian move that gives the preview's layout.
class KaSignalFlowViewController : public JxViewController,
                                   public ISignalFlowDropTargetDelegate,
                                   public ISignalFlowDragSourceDelegate {
public:
    using SFObj = KaSignalFlowData::SFObj;

    // Action codes of canPerform.
    enum : int32_t { kActionClear = 1, kActionBypass = 3, kActionCut = 5, kActionCopy = 6, kActionPaste = 7 };

    KaSignalFlowViewController(IKaEditorHost* host, KaSignalFlowView* view);
    ~KaSignalFlowViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;

    void clearBlock(KaSFVItem* item);
    void cutBlock(KaSFVItem* item);
    void copyBlock(KaSFVItem* item);
    void pasteBlock(KaSFVItem* item);
    void toggleBypass(KaSFVItem* item);
    void toggleSnapshotBypass(KaSFVItem* item);
    bool canPerform(int32_t action, const SFObj* obj);
    void showContextMenu(KaSFVItem* item, const XGPoint& point);
    void buildContextMenu(SFObj* obj);
    void showBypassAssignPopup(KaSFVItem* item, const XGPoint& point);
    void assignBypassSwitch(uint8_t index, const JxString& key);
    void applyBypassAssignment(const KaAssignData::SwitchMenuItem* record);
    bool handleShortcutKey(int key, uint32_t modifiers);
    void handleReport(const JxString& name, const JxVariant& payload);
    void refresh();
    void handleParamChanged(const JxVariant& payload);

    // Drag source and drop target.
    void beginDrag(KaSFVItem* item) override;
    void dragFeedback(XGDropResult* result) override;
    void dragEnd(bool droppedHere, XGDropResult* result) override;
    bool drop(XGWidget* source, const XGPoint& p, void* payload, XGDropResult* result) override;
    void dragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers, XGDragData* data,
                  uint32_t allowedEffects, XGDropResult* result) override;
    void dragLeave(XGWidget* source, XGDragData* data) override;

    // The catalogue the flow's objects take their models from, when the
    // application's models should not be used.
    void setCatalog(KaModelCatalog* catalog) { catalog_ = catalog; }

    KaSignalFlowView* view() const { return view_; }
    KaSignalFlowData* data() const { return data_; }
    KaContextMenu* contextMenu() const { return menu_; }
    KaSFVItem* menuItem() const { return menuItem_; }
    uint32_t lastChangeTime() const { return lastChange_; }
    XGWidget* bypassAssignPopup() const { return popup_; }
    KaSignalFlowData* preview() const { return preview_; }
    KaSFVItem* draggedItem() const { return dragged_; }
    int32_t dragState() const { return dragState_; }
    const KaSFDropZone& currentZone() const { return zone_; }

private:
    // The librarian in the roles the signal flow uses; null without a host.
    IJxEditorEdits* edits() const;
    IJxUnitState* unitState() const;
    void reportError(const char* key, const char* text, int32_t status);
    void post(KaUIEvent code, const JxVariant& value = JxVariant());
    void selectFollowingUnit(const JxString& key);
    bool menuVisible() const;
    KaSFVItem* itemOf(XGWidget* source) const;
    KaAssignData* assignData() const;
    void deleteMenu();
    void reportAssignError(bool clearing, int32_t status);
    // The preview replaced by a fresh clone of the real flow, shown.
    void resetPreview();
    void dropPreview();
    void clearDragClipboard();
    // The item this view's running drag began with, when the drag data names it.
    KaSFVItem* draggedItemOf(XGWidget* source, const XGDragData::Block* block) const;

    class Assignments;

    IKaEditorHost* host_;
    KaSignalFlowView* view_;
    KaSignalFlowData* data_ = nullptr;
    KaSignalFlowData* preview_ = nullptr;
    JxArray<KaSFDropZone> zones_{8};
    KaSFDropZone zone_;
    KaSFVItem* dragged_ = nullptr;
    int32_t dragState_ = 0;
    // The toolkit's drop result carries no source-removal flag: what this
    // view answered last stands in for it.
    bool sourceRemoval_ = false;
    KaModelCatalog* catalog_ = nullptr;
    Assignments* assignments_ = nullptr;
    KaContextMenu* menu_ = nullptr;
    KaSFVItem* menuItem_ = nullptr;
    XGWidget* popup_ = nullptr;
    uint32_t lastChange_ = 0;
};

class KaSignalFlowContainerViewController : public JxViewController {
public:
    KaSignalFlowContainerViewController(IKaEditorHost* host, XGWidget* root);
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    // The signal-flow view's controller, or null when the tree has no view.
    KaSignalFlowViewController* flowController() const { return flow_; }
    // Whether the widget of the area's last focus change holds the window's
    // keyboard: the Edit menu reaches the area only then.
    bool hasKeyboardFocus() const { return keyboardFocus_; }

private:
    KaSignalFlowViewController* flow_ = nullptr;
    bool keyboardFocus_ = false;
};
