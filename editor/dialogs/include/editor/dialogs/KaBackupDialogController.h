#pragma once

#include <cstdint>
#include <ctime>

#include "app/JxXGDialogController.h"
#include "corelib/JxString.h"
#include "corelib/JxVariant.h"

class KasmoEditApp;
class KaLibrarianWorker;
class KaSpinnerTimer;
class XGPanelWidget;
class XGPushButtonWidget;
class XGTextEditWidget;
class XGTextWidget;
class XGTreeWidget;

// The backup folder from the preference "BackupDir", else Documents/Jexar/
// Kasmo/Backups (created on demand); empty when none can be had. No
// trailing separator unless it is "/". UI thread.
JxString resolveBackupFolder(JxApp* app);
// The folder as shown: a leading Documents path becomes "[Documents]".
JxString backupFolderDisplayText(const JxString& folder);

// Dialog 4: writes a whole backup of the unit into one ".kab" file through
// the librarian worker, with progress rows, abort and the result. The
// worker is borrowed and must outlive the dialog; null takes the
// application's own. UI thread only.
class KaBackupDialogController : public JxXGDialogController {
public:
    enum : int32_t { kStepNone = 0, kStepSetlists = 100, kStepImpulses = 200, kStepGlobals = 300 };
    enum : int32_t { kMsgInvalid = 0, kMsgDone = 2, kAskOverwrite = 101, kAskRetry = 102, kAskCancel = 103 };

    KaBackupDialogController(KasmoEditApp* app, KaLibrarianWorker* worker);
    ~KaBackupDialogController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    void fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) override;
    bool widgetsLoaded(XGWidget* top) override;
    bool canEndWithOK() override;
    bool canEndWithCancel() override;
    void widgetsUnloaded() override;
    void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) override;

    void makeDefaultFileName();
    JxString displayedFileName() const;
    void updateFolderDisplay();
    void checkFileName();
    void acceptFileName(const JxString& path);
    void startBackup();
    void browseForFolder();
    void updateBusyState();
    void onTaskProgress(const JxString& what, const JxVariant& payload);
    void onSpinnerTick();
    void reportResult(const JxVariant& payload);

    const JxString& folder() const { return folder_; }
    const JxString& fileName() const { return fileName_; }
    int32_t suffix() const { return suffix_; }
    bool busy() const { return busy_; }
    int32_t step() const { return step_; }
    int32_t setlistIndex() const { return setlistIndex_; }
    float progress() const { return progress_; }
    int32_t spinnerFrame() const { return spinnerFrame_; }
    KaSpinnerTimer* timer() const { return timer_; }
    // A Yes to 103 asked on closing: the dialog ends once the job has.
    bool closePending() const { return closeAfterJob_; }

protected:
    // The boxes; tests answer them through msgBoxCompleted.
    virtual void tell(int32_t messageId, int32_t iconKind, const char* text) {
        showMessage(messageId, iconKind, text, nullptr);
    }
    virtual void ask(int32_t messageId, int32_t buttonSet, const char* text, void* context) {
        askQuestion(messageId, buttonSet, text, context, "");
    }
    virtual std::time_t currentTime() const { return std::time(nullptr); }
    virtual void openFolderBrowser();
    // The worker given, else the application's own.
    KaLibrarianWorker* worker() const;
    // Ends the dialog through the shell (the end passes canEndWith*).
    virtual void requestEnd(int32_t result) { endDialog(result); }

private:
    void setRowState(int32_t rowId, int32_t imageKey, int32_t frame, void* userData);
    void focusFileBox();

    KasmoEditApp* kaApp_;
    KaLibrarianWorker* worker_;
    XGPanelWidget* info_ = nullptr;
    XGTextWidget* folderLabel_ = nullptr;
    XGPushButtonWidget* browse_ = nullptr;
    XGTextEditWidget* fileBox_ = nullptr;
    XGTextEditWidget* descBox_ = nullptr;
    XGPushButtonWidget* start_ = nullptr;
    XGPushButtonWidget* abort_ = nullptr;
    XGTextWidget* status_ = nullptr;
    XGTreeWidget* tree_ = nullptr;
    XGPushButtonWidget* cancel_ = nullptr;
    KaSpinnerTimer* timer_ = nullptr;
    JxString folder_;
    JxString fileName_;
    int32_t suffix_ = 0;
    bool busy_ = false;
    int32_t step_ = kStepNone;
    int32_t setlistIndex_ = -1;
    float progress_ = 0;
    int32_t spinnerFrame_ = 0;
    bool closeAfterJob_ = false;
};
