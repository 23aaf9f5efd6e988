#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/JxViewController.h"
#include "corelib/containers/JxArray.h"
#include "corelib/text/JxString.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/views/IKaParameterPaneDelegate.h"
#include "edlib/edits/JxAssignRef.h"
#include "edlib/edits/JxBlockRef.h"

class IJxEditorEdits;
class IJxLibraryItems;
class IJxUnitState;
class IKaEditorHost;
class KaParamView;
class KaSelector;
class KaSliderFactory;
class XGPanelWidget;
class XGScrollablePanelWidget;

// The parameter pane of the inspector: one view per parameter of the
// selected block, every user action turned into a librarian edit, and the
// unit's changes written back into the views.
class KaParameterViewController : public JxViewController, public IKaParameterPaneDelegate {
public:
    static constexpr uint32_t kWiredModel = 0x210007;
    static constexpr uint32_t kWirelessModel = 0x210008;

    KaParameterViewController(IKaEditorHost* host, XGWidget* root);
    ~KaParameterViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void viewWillAppear() override { reload(); }
    void viewDidAppear() override;
    void handleAppEvent(const JxUIEvent& event) override;

    void setBlockKey(const JxString& key) {
        block_ = key;
        blockRef_ = JxBlockRef::fromGroup(key);
    }
    const JxString& blockKey() const { return block_; }
    void reload();
    void buildParamViews();
    void focusFirstControl() override;
    JxString focusedParamId() const override;
    JxString currentModelId() const;
    KaModelCatalog::ModelObj* currentModel() const;
    bool isBlockActive() const;
    // The controller entry of one of the block's parameters.
    JxAssignRef controllerEntry(const JxString& paramId) const {
        return JxAssignRef::controller(blockRef_, JxParamRef(paramId));
    }
    void assignController(int32_t number, const JxString& paramId);

    const JxArray<KaParamView*>& views() const { return views_; }
    KaParamView* findParamView(const JxString& paramId, bool* linkMatch = nullptr) const;
    KaSelector* inputSelector() const { return inputSelector_; }
    XGWidget* assignPopup() const { return popup_; }
    JxViewController* assignPanel() const { return panel_; }
    uint32_t deviceModelId() const { return deviceModel_; }
    KaParamView* draggingView() const { return dragging_; }

private:
    IKaEditorHost* host_;
    // The librarian in the roles the pane uses: its edits, the values it
    // shows, the impulse responses' names. Null without a host.
    IJxEditorEdits* edits() const;
    IJxUnitState* unitState() const;
    IJxLibraryItems* libraryItems() const;
    // One of the pane's own parameter views.
    bool isPaneView(const KaParamView* view) const;
    KaSliderFactory* sliderFactory() const;
    void fillInputSelector();
    void handleReport(const JxString& what, const JxVariant& payload);
    KaParamView* createParamView(uint32_t id, const JxString& name, const JxVariant& info, const XGColor& colour);
    void applyAssignment(KaParamView* view, bool redraw);
    void showRange(KaParamView* view, const JxVariant& minimum, const JxVariant& maximum, bool redraw);
    void editParameter(int code, KaParamView* view);
    void updateRange(int code, KaParamView* view);
    void paramChanged(const JxString& group, const JxString& paramId, const JxVariant& value, bool onDevice);
    void controllerAttributeChanged(bool onDevice, const JxString& path, const JxVariant& value);
    void refreshAssignable();
    void refreshAssignments();
    void refreshValues();
    void setNoiseGateActive(bool active, bool redraw);
    void setViewsDimmed(bool dim);
    void showInputSelector(bool show);
    void selectInputKind(int32_t kind, bool redraw);
    void openAssignPopup(KaParamView* view, const XGPoint& point);
    void keyNavigation(XGWidget* source, uint32_t packed);
    void moveFocus(bool forward);
    XGWidget* nextFocusable(int start) const;
    XGWidget* previousFocusable(int start) const;
    void focusTarget(XGWidget* target);
    void focusViewControl(KaParamView* view);
    void scrollToView(XGWidget* view);
    void forEachPanelView(const std::function<void(KaParamView*)>& fn) const;
    JxVariant readBlock(const JxString& block, const char* param) const;
    // An attribute of a parameter's controller entry; null when unread.
    JxVariant readController(const JxString& paramId, const char* attribute) const;
    void postAssignRow(const JxString& paramId);
    void showAssignPanel(bool show, const JxString& paramId);

    KaParamView* dragging_ = nullptr;
    // Parameters the pane has sent a value for whose echo has not come back:
    // a unit report on one of them may predate the pane's own value.
    std::vector<JxString> unechoed_;
    KaSelector* inputSelector_ = nullptr;
    XGScrollablePanelWidget* scroll_ = nullptr;
    XGPanelWidget* params_ = nullptr;
    JxString block_;
    JxBlockRef blockRef_;
    JxArray<KaParamView*> views_{8};
    XGWidget* popup_ = nullptr;
    uint32_t deviceModel_ = kWiredModel;
    uint32_t deviceVersion_ = 0;
    JxViewController* panel_ = nullptr;
    int32_t inputRowsFor_ = -1;
};
