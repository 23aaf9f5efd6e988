#pragma once

#include <cstdint>
#include <vector>

#include "editor/dialogs/KaLibraryListController.h"

// The list of the 128 presets of one setlist of the unit: names, the preset
// the unit plays, copy, paste, rename, load, and preset and setlist files
// in and out by dialog and by drag and drop.
class KaPresetViewController : public KaLibraryListController {
public:
    // Dialog and question ids.
    enum : int32_t { kDlgImportSetlist = 2, kDlgExportSetlist = 3, kDlgImportPresets = 4, kDlgExportFolder = 5,
                     kDlgExportPreset = 6 };
    enum : int32_t { kMsgImportPresets = 1, kMsgPaste = 2, kMsgImportSetlist = 3 };

    KaPresetViewController(JxApp* app, XGWidget* panel, IKaLibraryHost* host, uint32_t setlist);
    ~KaPresetViewController() override = default;

    void viewWillAppear() override;
    void viewDidAppear() override;
    void handleAppEvent(const JxUIEvent& event) override;
    // Besides the shared drops: one preset moved between rows, a setlist file
    // dropped onto the list.
    bool performDrop(XGWidget* source, XGDragData::Block* first, int32_t effect, int32_t target,
                     bool* keepHighlight) override;

    void updateCommandStates() override;
    void refreshCurrentPreset();

    // Commands.
    void copy() override;
    void paste(int32_t target) override;
    void pasteFrom(int32_t sourceSetlist, const std::vector<uint32_t>& indices, int32_t target);
    void rename() override;
    void importPresets() { importCommand(); }
    void exportPresets() { exportCommand(); }
    void importSetlist() override;
    void exportSetlist() override;
    void confirmPresetImport(const std::vector<JxString>& paths, int32_t target);
    void confirmSetlistImport(const JxString& path);

    uint32_t setlist() const { return setlist_; }
    int32_t currentSetlist() const { return currentSetlist_; }
    int32_t currentPreset() const { return currentPreset_; }
    int32_t pendingSelection() const { return pendingSelection_; }

private:
    void rowActivated(int32_t row) override;
    void rowRenamed(int32_t row, const JxString& name) override;
    bool importable(int32_t fileKind) const override { return fileKind == 2; }
    void exportRows(const std::vector<uint32_t>& indices, const std::vector<JxString>& files, bool silenced) override;
    void importFilesAt(const std::vector<JxString>& paths, int32_t target) override {
        confirmPresetImport(paths, target);
    }
    void pasteRowsAt(const std::vector<uint32_t>& indices, int32_t target) override {
        pasteFrom(int32_t(setlist_), indices, target);
    }
    void questionConfirmed(int32_t messageId, const JxVariant* data) override;
    void otherDialogCompleted(int32_t dialogId, const std::vector<JxString>& paths) override;
    bool rowsDraggedOver(const XGPoint& point, uint32_t keyState, int32_t n, KaLibrarianDropFeedback* feedback,
                         int32_t* target, int32_t* rowCount) override;
    bool filesDraggedOver(const std::vector<XGDragData::Block*>& files, KaLibrarianDropFeedback* feedback,
                          int32_t* target, int32_t* rowCount) override;
    bool finished(int32_t op, bool failed, const JxVariant& v) override;
    void notification(const JxVariant& v) override;
    void requestNames(uint32_t setlist, int32_t first, int32_t last, const JxString* failureText = nullptr);
    void rereadRows(int32_t first, int32_t last, const JxString* failureText) override;
    // Rows first..last after a job that changed them (failed: or may have).
    void refreshAfter(int32_t first, int32_t last, bool failed, bool saved = false);
    void readNumbering();

    uint32_t setlist_;
    int32_t currentSetlist_ = -1;
    int32_t currentPreset_ = -1;
    int32_t pendingSelection_ = -1;
    int32_t pendingReplies_ = 0;   // names replies still to come that select the pending row
    int32_t movedRow_ = -1;        // a move made here whose report from the unit is still to come
    bool scrollToCurrent_ = false;
};
