/*
 * Declares the dialog that picks one backup archive and hands its ticked parts to a restore job.
 * The base class supplies the folder, the worker and the busy state, and calls back through the
 * protected overrides as a job starts, moves and ends. The chosen file, the rows and the progress
 * figures are kept here between those calls, so they belong to one loaded dialog and one job at a
 * time.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "editor/dialogs/KaBackupFolderDialogController.h"

class KaFileArchive;
class XGTextMenuWidget;

// Dialog 5: lists the backups of the backup folder that suit the unit,
// newest first, shows the chosen one and restores the ticked parts through
// the librarian worker, with progress per row.
class KaRestoreDialogController : public KaBackupFolderDialogController {
public:
    enum : int32_t { kMsgDone = 1, kAskRestore = 2, kAskRetry = 3 };
    // The two setlist rows carry their own ids just above their group's 100, so progress can be
    // shown for one setlist apart from the group.
    enum : int32_t { kRowSetlists = 100, kRowSetlist1 = 101, kRowSetlist2 = 102, kRowImpulses = 200,
                     kRowGlobals = 300 };

    // One listed backup while the folder is scanned.
    struct FILEREF {
        int64_t time;
        uint32_t nameIndex;
    };

    KaRestoreDialogController(IKaEditorHost* host, KaLibrarianWorker* worker);
    ~KaRestoreDialogController() override;

    bool widgetsLoaded(XGWidget* top) override;
    // OK and cancel are both refused while busy_ is set. The backup dialog asks about cancelling
    // in that state; this one gives a plain no.
    bool canEndWithOK() override { return !busy_; }
    bool canEndWithCancel() override { return !busy_; }
    void widgetsUnloaded() override;

    void scanBackupFolder();
    void showSelectedBackup();
    uint32_t selectedItemFlags() const;
    void confirmRestore();
    void updateBusyState() override;
    void onTaskProgress(const JxString& what, const JxVariant& payload) override;
    void reportResult(const JxVariant& payload) override;

    static JxString formatFirmwareVersion(uint32_t version, uint32_t build);
    // "March 5, 2020  12:05 AM" of a time in seconds since 1970, local time.
    static JxString formatBackupDate(int64_t time);

    // A reference to the member itself: it is good while the controller lives, and a new scan that
    // changes the list changes what the caller sees.
    const std::vector<JxString>& fileNames() const { return fileNames_; }
    int32_t row() const { return row_; }
    float taskProgress() const { return taskProgress_; }
    float setlistsProgress() const { return setlistsProgress_; }

protected:
    void startAction() override { confirmRestore(); }
    void folderChosen(const JxString& folder) override;
    void jobStarted() override;
    void jobEnded(const JxVariant& finish) override;
    // The row that spins is whatever row_ holds at the time of the call, so row_ has to name the
    // current task's row while a job runs.
    int32_t spinningRow() const override { return row_; }
    void rowSpun() override;
    void dialogWidgetEvent(int code, XGWidget* source) override;
    void otherBoxCompleted(int32_t messageId, int32_t result, const JxVariant* context) override;

private:
    void applyArchiveContents(KaFileArchive& archive);
    void clearDetails();
    void showDetails(bool on);
    void enableCloseButton(bool on);

    // The widget pointers are null until a tree is loaded, so code that can run before that has to
    // test them.
    XGTextMenuWidget* menu_ = nullptr;
    XGTextWidget* noFiles_ = nullptr;
    XGTextWidget* date_ = nullptr;
    XGTextWidget* device_ = nullptr;
    XGTextWidget* version_ = nullptr;
    XGTextWidget* description_ = nullptr;
    XGTextWidget* instructions_ = nullptr;
    std::vector<JxString> fileNames_;
    int32_t row_ = 0;
    float taskProgress_ = 0;
    float setlistsProgress_ = 0;
    bool taskRunning_ = false;
    bool settingMenu_ = false;
};
