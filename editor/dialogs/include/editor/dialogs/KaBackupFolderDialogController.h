#pragma once

#include <cstdint>
#include <vector>

#include "app/JxXGDialogController.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

class IKaEditorHost;
class KaLibrarianWorker;
class KaSpinnerTimer;
class XGPanelWidget;
class XGPushButtonWidget;
class XGTextWidget;
class XGTreeWidget;

// The backup folder from the preference "BackupDir", else Documents/Jexar/
// Kasmo/Backups (created on demand); empty when none can be had. No
// trailing separator unless it is "/". UI thread.
JxString resolveBackupFolder(JxApp* app);
// The folder as shown: a leading Documents path becomes "[Documents]".
JxString backupFolderDisplayText(const JxString& folder);

// The part the backup and restore dialogs share: the backup folder (chosen
// with the folder browser, kept in "BackupDir" once the dialog had one), the
// worker's job with its spinner and row icons, and the boxes that end it.
// The worker is borrowed and must outlive the dialog; null takes the
// application's own. UI thread only.
class KaBackupFolderDialogController : public JxXGDialogController {
public:
    // What the two dialogs' jobs differ in.
    struct Job {
        int32_t operation;          // the worker's operation the dialog follows
        int32_t doneBox, retryBox;  // the box telling success and the question after a failure
        std::vector<int32_t> rows;  // the tree's rows that may carry a progress
    };

    // The dialog's end after a failed job the person gave up on: neither
    // the success of 1 nor the person's own Cancel (2).
    static constexpr int32_t kResultFailed = 3;
    // The message telling that the unit left while the job ran.
    static constexpr int32_t kMsgUnitGone = 150;

    ~KaBackupFolderDialogController() override = default;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    // Dialog 0 is the folder browser: its folder goes to folderChosen.
    void fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) override;
    void widgetsUnloaded() override;
    // The context is deleted after the answer.
    void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) override;

    void browseForFolder();
    void onSpinnerTick();
    virtual void reportResult(const JxVariant& payload) = 0;
    virtual void updateBusyState() = 0;
    virtual void onTaskProgress(const JxString& what, const JxVariant& payload) = 0;

    const JxString& folder() const { return folder_; }
    bool busy() const { return busy_; }
    int32_t spinnerFrame() const { return spinnerFrame_; }
    KaSpinnerTimer* timer() const { return timer_; }

protected:

    KaBackupFolderDialogController(IKaEditorHost* host, const JxString& title, const char* layout,
                                   KaLibrarianWorker* worker, const Job& job);

    // The boxes; tests answer them through msgBoxCompleted.
    virtual void tell(int32_t messageId, int32_t iconKind, const char* text) {
        showMessage(messageId, iconKind, text, nullptr);
    }
    virtual void ask(int32_t messageId, int32_t buttonSet, const char* text, void* context) {
        askQuestion(messageId, buttonSet, text, context, "");
    }
    // Ends the dialog through the shell (the end passes canEndWith*).
    virtual void requestEnd(int32_t result) { endDialog(result); }
    virtual void openFolderBrowser();
    // The worker given, else the application's own.
    KaLibrarianWorker* worker() const;

    // What the dialogs do themselves.
    virtual void startAction() = 0;  // the start button and the Return key
    virtual void folderChosen(const JxString& folder) = 0;
    virtual void jobStarted() = 0;
    virtual void jobEnded(const JxVariant& finish) = 0;
    virtual int32_t spinningRow() const = 0;
    virtual void rowSpun() {}
    virtual void dialogWidgetEvent(int, XGWidget*) {}
    virtual void dialogAppEvent(const JxUIEvent&) {}
    virtual void otherBoxCompleted(int32_t, int32_t, const JxVariant*) {}

    // The widgets both layouts have; false when one is missing.
    bool findFolderWidgets(XGWidget* top);
    // The folder label trimmed and the backup folder resolved; false without one.
    bool takeBackupFolder();
    // The text of a job's failure.
    JxString errorText(int32_t result) const;
    // A failed job: the question whether to try again (key: its text, taking
    // the error's text and code) while the unit is there; without a unit
    // nothing can be tried again, so a message says it left (goneKey). The
    // unit's leaving often fails the job before the program hears of it: the
    // question then gives way to that message.
    void jobFailed(int32_t result, const char* questionKey, const char* goneKey, const char* goneText);
    void setRowIcon(int32_t rowId, uint32_t imageKey, int32_t frame, void* userData);

    IKaEditorHost* host_;
    XGPanelWidget* info_ = nullptr;
    XGTextWidget* folderLabel_ = nullptr;
    XGPushButtonWidget* browse_ = nullptr;
    XGPushButtonWidget* start_ = nullptr;
    XGPushButtonWidget* cancel_ = nullptr;
    XGTreeWidget* tree_ = nullptr;
    KaSpinnerTimer* timer_ = nullptr;
    JxString folder_;
    bool busy_ = false;
    int32_t spinnerFrame_ = 0;

private:
    bool unitGone() const;
    void tellUnitGone();

    KaLibrarianWorker* worker_;
    const Job job_;
    bool retryAsked_ = false;
    const char* goneKey_ = nullptr;
    const char* goneText_ = nullptr;
};
