#pragma once

// The save-to-library dialog (application dialog 3): the edited preset is
// saved into a chosen slot of one of the unit's two setlists under the name
// in the name box. The slot it came from is saved at once; any other slot
// is asked about first. The save is the librarian worker's job; the dialog
// has ended by the time it finishes. It ends too when the unit goes. UI
// thread only.

#include <cstdint>

#include "app/JxXGDialogController.h"

class KaLibrarianListBox;
class KaLibrarianWorker;
class KaSelector;
class IKaEditorHost;
class XGTextEditWidget;

class KaSaveToLibraryDialogController : public JxXGDialogController {
public:
    static constexpr int32_t kQuestionOverwrite = 0;

    explicit KaSaveToLibraryDialogController(IKaEditorHost* host);
    ~KaSaveToLibraryDialogController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool widgetsLoaded(XGWidget* top) override;
    void widgetsUnloaded() override;
    bool canEndWithOK() override;
    // Question 0's answer; its context (a dictionary variant) is deleted here.
    void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) override;

    // True: the save has started (the slot the preset came from); false: a
    // question was asked, or there is no setlist or slot to save into.
    bool saveToSlot(int32_t slot);
    // Ends the dialog when the unit switched or saved its preset by itself.
    void closeOnDevicePresetChange(const JxString& what, const JxVariant& payload);

    int32_t currentSetlist() const { return currentSetlist_; }
    int32_t currentPreset() const { return currentPreset_; }

protected:
    // Seams for the message box and the end of the dialog.
    virtual void ask(int32_t messageId, int32_t buttonSet, const char* text, void* context);
    virtual void finish(int32_t result) { endDialog(result); }

private:
    void requestNames(int32_t setlist);
    void fillList(const JxVariant& payload);
    void startSave(int32_t setlist, int32_t slot);

    IKaEditorHost* host_;
    XGTextEditWidget* name_ = nullptr;
    KaSelector* setlists_ = nullptr;
    KaLibrarianListBox* list_ = nullptr;
    KaLibrarianWorker* worker_ = nullptr;
    int32_t currentSetlist_ = -1;
    int32_t currentPreset_ = -1;
    bool firstFill_ = false;
    // A replace question answered after its unit went saves nothing.
    bool unitGone_ = false;
};
