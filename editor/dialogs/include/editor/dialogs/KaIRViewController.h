#pragma once

#include <cstdint>
#include <vector>

#include "editor/dialogs/KaLibraryListController.h"

// The list of the unit's 128 impulse-response slots: names and empty slots,
// the slot the current preset's IR block uses, copy, paste, rename, clear,
// WAV files in and out, and loading a slot into the edited preset.
class KaIRViewController : public KaLibraryListController {
public:
    enum : int32_t { kDlgImport = 0, kDlgExportFolder = 1, kDlgExport = 2 };
    enum : int32_t { kMsgImport = 1, kMsgPaste = 2, kMsgClear = 3 };
    static constexpr const char* kIRModel = "VQ2_ImpulseResponse1024Mono";

    KaIRViewController(JxApp* app, XGWidget* panel, IKaLibraryHost* host);
    ~KaIRViewController() override = default;

    void viewWillAppear() override;
    void viewDidAppear() override;
    void handleAppEvent(const JxUIEvent& event) override;

    void updateCommandStates() override;

    void copy() override;
    void paste(const std::vector<uint32_t>& slots, int32_t target);
    // The copied slots at target.
    void paste(int32_t target) override;
    void rename() override;
    void clear() override;
    void importFiles(const std::vector<JxString>& paths, int32_t target);
    // Export only with an occupied slot selected.
    void exportCommand() override;
    // Puts the slot's impulse response into the edited preset's IR block.
    void loadIntoPreset(int32_t slot);

    const JxString& irGroup() const { return irGroup_; }
    bool anySelectedOccupied() const { return anyOccupied_; }

private:
    void rowActivated(int32_t row) override;
    void rowRenamed(int32_t row, const JxString& name) override;
    // Only occupied slots are exported and dragged; WAV files are imported.
    bool exportable(int32_t row) const override { return occupied(row); }
    bool importable(int32_t fileKind) const override;
    void exportRows(const std::vector<uint32_t>& slots, const std::vector<JxString>& files, bool silenced) override;
    void importFilesAt(const std::vector<JxString>& paths, int32_t target) override { importFiles(paths, target); }
    void pasteRowsAt(const std::vector<uint32_t>& slots, int32_t target) override { paste(slots, target); }
    void questionConfirmed(int32_t messageId, const JxVariant* data) override;
    bool rowsDraggedOver(const XGPoint& point, uint32_t keyState, int32_t n, KaLibrarianDropFeedback* feedback,
                         int32_t* target, int32_t* rowCount) override;
    bool filesDraggedOver(const std::vector<XGDragData::Block*>& files, KaLibrarianDropFeedback* feedback,
                          int32_t* target, int32_t* rowCount) override;
    bool finished(int32_t op, bool failed, const JxVariant& v) override;
    void notification(const JxVariant& v) override;
    // A slot's row shows a new name or "<EMPTY>", keeping its selection.
    void setSlotRow(int32_t slot, const char* text, bool filled);
    void requestNames(int32_t first, int32_t last, const JxString* failureText = nullptr);
    void rereadRows(int32_t first, int32_t last, const JxString* failureText) override;
    // Slots first..last after a job that changed them (failed: or may have).
    void refreshAfter(int32_t first, int32_t last, bool failed);
    void findIRBlock();
    bool occupied(int32_t row) const;
    std::vector<int32_t> occupiedSelection() const;
    void postError(const char* text, int32_t code, bool withCode);
    std::vector<uint32_t> copied() const;

    bool anyOccupied_ = false;
    bool namesUnread_ = false;   // a names read failed: the list asks again when next shown
    JxString irGroup_;
};
