#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "app/JxViewController.h"

class IKaEditorHost;
class KaPopupMenu;
class KaPresetLabelView;
class KaSnapshotContextMenu;
class KaTapTempoButton;
class IJxEditorEdits;
class IJxLibraryItems;
class IJxUnitState;
class XGPushButtonWidget;
class XGUpDownWidget;

// The strip above the signal flow: the playing preset's number and name
// (stepped, renamed, saved to the library), the snapshots (selected, copied,
// pasted), the tempo and how it is kept, tap tempo, undo and redo. Every
// change goes to the librarian or its worker; what it shows comes back as
// UI events. UI thread only.
class KaHeaderViewController : public JxViewController {
public:
    KaHeaderViewController(IKaEditorHost* host, XGWidget* root);
    ~KaHeaderViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;

    // The localized name of a librarian undo kind; "" for an unknown kind.
    JxString undoName(int32_t kind) const;
    // In beats per minute; 0 without a librarian or for a value that is not a float.
    float currentTempo() const;

    void rebuildSnapshotSelector(bool redraw);
    void renamePreset(const char* text);
    void selectSnapshot(int32_t n);
    void copySnapshot();
    void pasteSnapshot();
    void setTempo(float bpm);
    void refreshModified();

    // -1 while unknown: nothing is loaded or renamed in the library then.
    int32_t setlistIndex() const { return setlist_; }
    int32_t presetIndex() const { return preset_; }
    int32_t tempoMode() const { return tempoMode_; }
    bool externalClock() const { return external_; }

    XGUpDownWidget* stepper() const { return stepper_; }
    KaPresetLabelView* presetLabel() const { return label_; }
    XGPushButtonWidget* saveButton() const { return save_; }
    KaPopupMenu* snapshotSelector() const { return snapshots_; }
    KaSnapshotContextMenu* snapshotMenu() const { return menu_.get(); }
    KaPopupMenu* tempoModeSelector() const { return tempoSelector_; }
    KaTapTempoButton* tapButton() const { return tap_; }
    XGPushButtonWidget* undoButton() const { return undo_; }
    XGPushButtonWidget* redoButton() const { return redo_; }

private:
    IKaEditorHost* host_;
    // The librarian in the roles the header uses; null without a host.
    IJxEditorEdits* edits() const;
    IJxUnitState* unitState() const;
    IJxLibraryItems* libraryItems() const;
    void handleReport(const JxString& what, const JxVariant& payload);
    void deviceSettingChanged(const JxVariant& payload);
    // Where the unit plays, as far as known now.
    void askPresetLocation();
    void stepPreset(int32_t delta);
    void loadSteppedPreset(int32_t value);
    void showPreset(const char* name);
    // The playing slot's name as the librarian holds it, else read on the
    // worker (the UI thread never waits for the unit) and shown on arrival.
    void showSlotName();
    void askSlotName();
    void slotNameRead(const JxVariant& payload);
    // Something newer named the preset: a read under way no longer counts.
    void forgetNameRead();
    void applyTempoMode();
    void readTempoMode();
    void showTempo(float bpm);
    void setSnapshotImages(int32_t mode);
    void enableTempoSelector();
    void rebuildSnapshotMenu();
    void openSnapshotMenu(const XGPoint& press);
    // report: the name a later FailureReportEnded takes it away by, or null.
    void postError(const char* key, const char* fallback, int32_t status, const char* report = nullptr);
    // An edit the unit refused or did not answer, and one it took.
    void unitEditFailed(int32_t status);
    void unitEditTaken();
    // A contents report read from the unit: a failed read is shown, and
    // taken away by the next read that succeeds. False after a failed read.
    bool unitRead(const JxVariant& payload);
    // Ends a failed read's report, if one is shown.
    void endReadReport();
    // Says so and puts the selector back on the snapshot the preset plays.
    void snapshotRecallFailed(int32_t status);
    void resetWindow();
    void dismiss(bool onDevice);

    XGUpDownWidget* stepper_ = nullptr;
    KaPresetLabelView* label_ = nullptr;
    XGPushButtonWidget* save_ = nullptr;
    KaPopupMenu* snapshots_ = nullptr;
    std::unique_ptr<KaSnapshotContextMenu> menu_;
    KaPopupMenu* tempoSelector_ = nullptr;
    KaTapTempoButton* tap_ = nullptr;
    XGPushButtonWidget* undo_ = nullptr;
    XGPushButtonWidget* redo_ = nullptr;
    int32_t setlist_ = -1;
    int32_t preset_ = -1;
    int32_t tempoMode_ = 2;
    bool external_ = false;
    // Edits failed since the unit last took one; the first was reported.
    int32_t editFailures_ = 0;
    // A failed read of the unit's preset is shown and no read succeeded since.
    bool readFailed_ = false;
    // A name read on the worker for nameAskedFor_ not back yet; one that
    // failed, asked again once the unit next finishes a job.
    bool nameAsked_ = false;
    std::pair<int32_t, int32_t> nameAskedFor_{-1, -1};
    bool nameMissing_ = false;
};
