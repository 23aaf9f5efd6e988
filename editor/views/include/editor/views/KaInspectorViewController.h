/*
 * Declares a controller that keeps one block name and two child controllers, of which one at a
 * time is recorded as current. Widget events, application events and menu commands arrive through
 * the overrides, and the librarian is reached through two narrow interfaces, one for edits and one
 * for the unit's state.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "app/JxViewController.h"
#include "editor/models/KaAssignData.h"

class IKaEditorHost;
class KaContextMenu;
class KaModelLabelView;
class KaModelSelectViewController;
class KaParameterViewController;
class IJxEditorEdits;
class IJxUnitState;
class XGPanelWidget;
class XGToggleWidget;

// The inspector: the selected block's model bar and bypass switch over
// either its parameter pane or the model browser.
class KaInspectorViewController : public JxViewController {
public:
    KaInspectorViewController(IKaEditorHost* host, XGWidget* root);
    // Has to be defined where KaContextMenu is a complete type, because menu_ deletes it and this
    // header only forward-declares it.
    ~KaInspectorViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;

    void reload();
    void showPane(JxViewController* target);

    bool hasKeyboardFocus() const { return keyboardFocus_; }
    // Refers to the member itself, so copy the string if it must outlast the controller or a
    // change of block.
    const JxString& blockName() const { return block_; }
    KaParameterViewController* parameterPane() const { return pane_; }
    KaModelSelectViewController* modelBrowser() const { return browser_; }
    JxViewController* currentPane() const { return current_; }
    XGToggleWidget* bypassSwitch() const { return bypass_; }
    XGToggleWidget* paneSwitch() const { return paneSwitch_; }
    XGPanelWidget* modelBar() const { return modelBar_; }
    KaContextMenu* bypassMenu() const { return menu_.get(); }

private:
    IKaEditorHost* host_;
    // The librarian in the roles the inspector uses; null without a host.
    IJxEditorEdits* edits() const;
    IJxUnitState* unitState() const;
    void handleReport(const JxString& what, const JxVariant& payload);
    void showBypassMenu(const XGPoint& point, XGWidget* bypass);
    void bypassMenuChosen();
    // SwitchMenuItem is nested in KaAssignData and cannot be forward-declared, which is why this
    // header includes the whole model header.
    void applyBypassAssignment(const KaAssignData::SwitchMenuItem* record);
    void postError(const char* key, const char* fallback, int32_t status, bool withText);
    void toggleOtherPane();
    void refreshBrowserAvailability();
    bool assignPanelVisible() const;

    bool keyboardFocus_ = false;
    JxString block_;
    XGPanelWidget* modelBar_ = nullptr;
    XGToggleWidget* ctrlSwitch_ = nullptr;
    XGToggleWidget* paneSwitch_ = nullptr;
    KaModelLabelView* label_ = nullptr;
    XGToggleWidget* bypass_ = nullptr;
    std::unique_ptr<KaContextMenu> menu_;
    KaParameterViewController* pane_ = nullptr;
    KaModelSelectViewController* browser_ = nullptr;
    // Typed as the common base so that it can point to either pane_ or browser_.
    JxViewController* current_ = nullptr;
};
