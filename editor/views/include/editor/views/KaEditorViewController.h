#pragma once

#include <cstdint>

#include "app/JxViewController.h"
#include "editor/widgets/KaEditorView.h"
#include "xg/core/XGTypes.h"

class IKaEditorHost;

// The editor area: its header, signal flow and inspector shown while a unit
// is there, the whole area disabled while a library job runs or the unit's
// preset is being replaced, Save Preset and Save Preset As, and a preset
// file dropped onto the area.
class KaEditorViewController : public JxViewController, public IEditorViewDropTargetDelegate {
public:
    KaEditorViewController(IKaEditorHost* host, XGWidget* root);
    ~KaEditorViewController() override;

    void handleAppEvent(const JxUIEvent& event) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;
    void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) override;

    bool editorViewDrop(XGWidget* source, void* firstItem, XGDropResult* result) override;
    void editorViewDragOver(XGWidget* source, const XGPoint& p, uint32_t keyState, XGDragData* data,
                            uint32_t allowedEffects, XGDropResult* result) override;

    void updateEnabledState();

    bool presetChanging() const { return presetChanging_; }
    JxViewController* headerController() const { return header_; }
    JxViewController* signalFlowController() const { return signalFlow_; }
    JxViewController* inspectorController() const { return inspector_; }

private:
    bool unitReady() const;
    JxViewController* placeArea(const char* placeholder, const char* layout);

    IKaEditorHost* host_;
    bool presetChanging_ = false;
    JxViewController* header_ = nullptr;
    JxViewController* signalFlow_ = nullptr;
    JxViewController* inspector_ = nullptr;
};
