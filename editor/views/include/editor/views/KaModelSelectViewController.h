#pragma once

#include <cstdint>
#include <memory>

#include "app/JxViewController.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/widgets/KaBasicTimer.h"

class IKaEditorHost;
class IJxEditorEdits;
class IJxUnitState;
class KaModelGrid;
class KaSelector;
class XGPanelWidget;
class XGScrollablePanelWidget;

// The model browser of the inspector: groups of models in selectors, the
// models of one group as tiles, and the chosen tile put into the block.
class KaModelSelectViewController : public JxViewController, public KaBasicTimer2::IReceiver {
public:
    static constexpr int32_t kTimerId = 1001;
    static constexpr uint32_t kApplyDelayMs = 20;

    KaModelSelectViewController(IKaEditorHost* host, XGWidget* root);
    ~KaModelSelectViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void viewWillAppear() override { reload(); }
    void viewDidAppear() override;
    void handleAppEvent(const JxUIEvent& event) override;
    void onTimer(KaBasicTimer2* timer) override;

    void setBlockName(const JxString& name) { block_ = name; }
    const JxString& blockName() const { return block_; }
    void reload();
    void refreshCurrent();
    // Which models fit the block asked again, for a change elsewhere in the
    // preset (another block's model, a switch's assignments); the group shown stays.
    void refreshAvailability();
    void applyModel(KaModelCatalog::ModelObj* model);
    void focusContent();

    KaModelGrid* grid() const { return grid_; }
    KaSelector* currentSelector() const { return current_; }
    KaSelector* effectSelector() const { return fx_; }
    KaSelector* ampSelector() const { return amp_; }
    KaSelector* cabinetSelector() const { return cab_; }
    KaBasicTimer2* timer() const { return timer_.get(); }
    KaModelCatalog::ModelObj* currentModel() const { return model_; }

private:
    IKaEditorHost* host_;
    // The librarian in the roles the browser uses; null without a host.
    IJxEditorEdits* edits() const;
    IJxUnitState* unitState() const;
    KaModelCatalog* catalog() const;
    void updateSelectors();
    void enableGroups(KaSelector* selector);
    void showModels(KaModelCatalog::SubcategoryObj* group, bool redraw);
    void selectorKeyDown(int key, uint32_t modifiers);
    void postModel(KaModelCatalog::ModelObj* model);
    void postError(const char* text, int32_t status);
    void fillSelector(KaSelector* selector, int32_t categoryId);

    XGScrollablePanelWidget* scroll_ = nullptr;
    KaModelGrid* grid_ = nullptr;
    XGPanelWidget* irHint_ = nullptr;
    KaSelector* fx_ = nullptr;
    KaSelector* amp_ = nullptr;
    KaSelector* cab_ = nullptr;
    KaSelector* current_ = nullptr;
    std::unique_ptr<KaBasicTimer2> timer_;
    JxString block_;
    bool irModel_ = false;
    KaModelCatalog::ModelObj* model_ = nullptr;
};
