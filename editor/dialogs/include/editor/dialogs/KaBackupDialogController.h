/*
 * Adds a file name, a description and step tracking to the folder and job handling of the base
 * class. The base drives it through the overrides: startAction leads to startBackup, and
 * jobStarted, onTaskProgress and jobEnded then follow the worker's job. The step, setlist index
 * and progress kept here describe where that job stands.
 */
#pragma once

#include <cstdint>
#include <ctime>

#include "editor/dialogs/KaBackupFolderDialogController.h"

class XGTextEditWidget;

// Dialog 4: writes a whole backup of the unit into one ".kab" file through
// the librarian worker, with progress rows, abort and the result.
class KaBackupDialogController : public KaBackupFolderDialogController {
public:
    enum : int32_t { kStepNone = 0, kStepSetlists = 100, kStepImpulses = 200, kStepGlobals = 300 };
    // Answers come back by id through msgBoxCompleted, so these must differ from one another and
    // from the base's kMsgUnitGone, 150.
    enum : int32_t { kMsgInvalid = 0, kMsgDone = 2, kAskOverwrite = 101, kAskRetry = 102, kAskCancel = 103 };

    KaBackupDialogController(IKaEditorHost* host, KaLibrarianWorker* worker);
    ~KaBackupDialogController() override;

    bool widgetsLoaded(XGWidget* top) override;
    bool canEndWithOK() override;
    bool canEndWithCancel() override;
    void widgetsUnloaded() override;

    void makeDefaultFileName();
    JxString displayedFileName() const;
    void updateFolderDisplay();
    void checkFileName();
    void acceptFileName(const JxString& path);
    void startBackup();
    void updateBusyState() override;
    void onTaskProgress(const JxString& what, const JxVariant& payload) override;
    void reportResult(const JxVariant& payload) override;

    const JxString& fileName() const { return fileName_; }
    int32_t suffix() const { return suffix_; }
    int32_t step() const { return step_; }
    int32_t setlistIndex() const { return setlistIndex_; }
    float progress() const { return progress_; }
    // A Yes to 103 asked on closing: the dialog ends once the job has.
    bool closePending() const { return closeAfterJob_; }

protected:
    // Virtual so that a subclass can supply a fixed time in place of the system clock's.
    virtual std::time_t currentTime() const { return std::time(nullptr); }
    void startAction() override { startBackup(); }
    void folderChosen(const JxString& folder) override;
    void jobStarted() override;
    void jobEnded(const JxVariant& finish) override;
    // The step doubles as the id of the row that spins, so changing a kStep value also changes the
    // row.
    int32_t spinningRow() const override { return step_; }
    void dialogWidgetEvent(int code, XGWidget* source) override;
    void dialogAppEvent(const JxUIEvent& event) override;
    void otherBoxCompleted(int32_t messageId, int32_t result, const JxVariant* context) override;

private:
    void focusFileBox();

    XGTextEditWidget* fileBox_ = nullptr;
    XGTextEditWidget* descBox_ = nullptr;
    XGPushButtonWidget* abort_ = nullptr;
    XGTextWidget* status_ = nullptr;
    JxString fileName_;
    int32_t suffix_ = 0;
    int32_t step_ = kStepNone;
    // -1 means no setlist, since 0 is an index.
    int32_t setlistIndex_ = -1;
    float progress_ = 0;
    bool closeAfterJob_ = false;
};
