#pragma once

// The signal-flow area's controllers. The container's shows the area once
// the window knows its unit and hands it the keyboard focus; the view's
// keeps the flow model in step with the edit buffer and turns the user's
// selections, keys, block actions and context menu into librarian calls.
// Every change goes through the librarian; the screen follows its reports.
// UI thread only.

#include <cstdint>

#include "app/JxViewController.h"
#include "editor/models/KaSignalFlowData.h"
#include "editor/widgets/KaSignalFlowView.h"

class KaContextMenu;
class KaModelCatalog;
class KasmoEditApp;
class KasmoEditorLibrarian;

class KaSignalFlowViewController : public JxViewController {
public:
    using SFObj = KaSignalFlowData::SFObj;

    // Action codes of canPerform.
    enum : int32_t { kActionClear = 1, kActionBypass = 3, kActionCut = 5, kActionCopy = 6, kActionPaste = 7 };

    KaSignalFlowViewController(KasmoEditApp* app, KaSignalFlowView* view);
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
    bool handleShortcutKey(int key, uint32_t modifiers);
    void handleReport(const JxString& name, const JxVariant& payload);
    void refresh();
    void handleParamChanged(const JxVariant& payload);

    // The catalogue the flow's objects take their models from; the
    // application holds none yet, so its owner hands it over.
    void setCatalog(KaModelCatalog* catalog) { catalog_ = catalog; }

    KaSignalFlowView* view() const { return view_; }
    KaSignalFlowData* data() const { return data_; }
    KaContextMenu* contextMenu() const { return menu_; }
    KaSFVItem* menuItem() const { return menuItem_; }
    uint32_t lastChangeTime() const { return lastChange_; }

private:
    KasmoEditorLibrarian* librarian() const;
    void reportError(const char* key, const char* text, int32_t status);
    void post(int32_t code, const JxVariant& value = JxVariant());
    void selectFollowingUnit(const JxString& key);
    bool menuVisible() const;
    KaSFVItem* itemOf(XGWidget* source) const;

    KasmoEditApp* editApp_;
    KaSignalFlowView* view_;
    KaSignalFlowData* data_ = nullptr;
    KaModelCatalog* catalog_ = nullptr;
    KaContextMenu* menu_ = nullptr;
    KaSFVItem* menuItem_ = nullptr;
    uint32_t lastChange_ = 0;
};

class KaSignalFlowContainerViewController : public JxViewController {
public:
    KaSignalFlowContainerViewController(KasmoEditApp* app, XGWidget* root);
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    // The signal-flow view's controller, or null when the tree has no view.
    KaSignalFlowViewController* flowController() const { return flow_; }

private:
    KaSignalFlowViewController* flow_ = nullptr;
};
