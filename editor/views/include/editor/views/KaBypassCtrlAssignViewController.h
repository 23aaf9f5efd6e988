#pragma once

#include <vector>

#include <memory>

#include <cstdint>

#include "app/JxViewController.h"
#include "editor/models/KaAssignData.h"
#include "editor/views/IKaParameterPaneDelegate.h"

class IKaEditorHost;
class KaAssignTableViewController;
class KaCtrlAssignSelector;
class KaCtrlAssignSelectorParamMenu;
class KaParamView;
class IJxEditorEdits;
class IJxLibraryItems;
class IJxUnitState;
class XGPanelWidget;

// The bypass and controller assignment strip under the parameter pane: which
// switch drives the block's bypass or a parameter, and the assignment's
// attributes. Reads and writes through the assignment data.
class KaBypassCtrlAssignViewController : public JxViewController {
public:
    KaBypassCtrlAssignViewController(IKaEditorHost* host, XGWidget* root, IKaParameterPaneDelegate* pane);
    ~KaBypassCtrlAssignViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void viewWillAppear() override { refresh(); }
    void viewWillDisappear() override;
    void handleAppEvent(const JxUIEvent& event) override;

    void refresh();
    void selectParam(const JxString& paramId);
    void selectorChanged(uint32_t toggleId);
    void setCurrentParam(const JxString& paramId) { pending_ = paramId; }

    int32_t mode() const { return mode_; }
    const JxString& blockKey() const { return block_; }
    const JxString& paramId() const { return param_; }
    const KaAssignData::AssignObj* currentAssignment() const { return current_; }
    KaCtrlAssignSelector* selector() const { return selector_; }
    KaCtrlAssignSelectorParamMenu* paramMenu() const { return menu_; }
    KaParamView* attributeView(int n) const { return n == 1 ? attr1_ : n == 2 ? attr2_ : nullptr; }
    const JxString& pendingParam() const { return pending_; }

private:
    IKaEditorHost* host_;
    // The librarian in the roles the panel uses; null without a host.
    IJxEditorEdits* edits() const;
    IJxUnitState* unitState() const;
    IJxLibraryItems* libraryItems() const;
    KaAssignData* data() const;
    const KaModelCatalog::ModelObj* blockModel() const;
    void rebuildParamMenu();
    JxString paramSuffix(const KaParamAssignInfo& entry) const;
    void updateParamMenuTexts();
    void refreshSelector();
    // Says a write of that kind failed (clearing or setting) and shows the selector as it is.
    void writeFailed(int32_t kind, bool clearing, int32_t status);
    void refreshLedColors();
    void refreshSwitchMarks();
    void rebuildAttributeViews();
    void attributeViewChanged(int code, KaParamView* view);
    void assignmentChanged(bool onDevice, const KaAssignData::AssignObj* object, const JxString& attribute);
    void handleReport(const JxString& what, const JxVariant& payload);
    void clearMenuRecords();
    std::vector<std::unique_ptr<KaParamAssignInfo>> menuRecords_;   // the menu items' records
    XGColor neutral_{};   // the strip's colour from its layout, for a block without a model
    bool rootVisible() const;

    const KaAssignData::AssignObj* current_ = nullptr;
    int32_t mode_ = 0;
    // The last write made here, for its failure the unit reports later.
    int32_t lastKind_ = 0;
    bool lastClearing_ = false;
    JxString block_;
    JxString param_{"@enabled"};
    KaCtrlAssignSelector* selector_ = nullptr;
    KaCtrlAssignSelectorParamMenu* menu_ = nullptr;
    XGPanelWidget* attributes_ = nullptr;
    JxString pending_;
    IKaParameterPaneDelegate* pane_;
    KaParamView* attr1_ = nullptr;
    KaParamView* attr2_ = nullptr;
    KaAssignTableViewController* table_ = nullptr;

public:
    KaAssignTableViewController* tablePopup() const { return table_; }
};
