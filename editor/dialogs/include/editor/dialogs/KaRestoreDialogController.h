#pragma once

#include <cstdint>
#include <vector>

#include "app/JxXGDialogController.h"
#include "corelib/JxString.h"
#include "corelib/JxVariant.h"

class KasmoEditApp;
class KaFileArchive;
class KaLibrarianWorker;
class KaSpinnerTimer;
class XGPanelWidget;
class XGPushButtonWidget;
class XGTextMenuWidget;
class XGTextWidget;
class XGTreeWidget;

// Dialog 5: lists the backups of the backup folder that suit the unit,
// newest first, shows the chosen one and restores the ticked parts through
// the librarian worker, with progress per row. The worker is borrowed and
// must outlive the dialog; null takes the application's own. UI thread only.
class KaRestoreDialogController : public JxXGDialogController {
public:
    enum : int32_t { kMsgDone = 1, kAskRestore = 2, kAskRetry = 3 };
    enum : int32_t { kRowSetlists = 100, kRowSetlist1 = 101, kRowSetlist2 = 102, kRowImpulses = 200,
                     kRowGlobals = 300 };

    // One listed backup while the folder is scanned.
    struct FILEREF {
        int64_t time;
        uint32_t nameIndex;
    };

    KaRestoreDialogController(KasmoEditApp* app, KaLibrarianWorker* worker);
    ~KaRestoreDialogController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    void fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) override;
    bool widgetsLoaded(XGWidget* top) override;
    bool canEndWithOK() override { return !busy_; }
    bool canEndWithCancel() override { return !busy_; }
    void widgetsUnloaded() override;
    void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) override;

    void scanBackupFolder();
    void showSelectedBackup();
    uint32_t selectedItemFlags() const;
    void confirmRestore();
    void browseForFolder() { openFolderBrowser(); }
    void updateBusyState();
    void onTaskProgress(const JxString& what, const JxVariant& payload);
    void onSpinnerTick();
    void reportResult(const JxVariant& payload);

    static JxString formatFirmwareVersion(uint32_t version, uint32_t build);
    // "March 5, 2020  12:05 AM" of a time in seconds since 1970, local time.
    static JxString formatBackupDate(int64_t time);

    const JxString& folder() const { return folder_; }
    const std::vector<JxString>& fileNames() const { return fileNames_; }
    bool busy() const { return busy_; }
    int32_t row() const { return row_; }
    float taskProgress() const { return taskProgress_; }
    float setlistsProgress() const { return setlistsProgress_; }
    int32_t spinnerFrame() const { return spinnerFrame_; }
    KaSpinnerTimer* timer() const { return timer_; }

protected:
    virtual void tell(int32_t messageId, int32_t iconKind, const char* text) {
        showMessage(messageId, iconKind, text, nullptr);
    }
    virtual void ask(int32_t messageId, int32_t buttonSet, const char* text, void* context) {
        askQuestion(messageId, buttonSet, text, context, "");
    }
    virtual void requestEnd(int32_t result) { endDialog(result); }
    virtual void openFolderBrowser();
    // The worker given, else the application's own.
    KaLibrarianWorker* worker() const;

private:
    void applyArchiveContents(KaFileArchive& archive);
    void clearDetails();
    void showDetails(bool on);
    void enableCloseButton(bool on);
    void rowIcon(int32_t rowId, uint32_t imageKey, int32_t frame, void* userData);

    KasmoEditApp* kaApp_;
    KaLibrarianWorker* worker_;
    XGPanelWidget* info_ = nullptr;
    XGTextWidget* folderLabel_ = nullptr;
    XGPushButtonWidget* browse_ = nullptr;
    XGTextMenuWidget* menu_ = nullptr;
    XGTextWidget* noFiles_ = nullptr;
    XGTextWidget* date_ = nullptr;
    XGTextWidget* device_ = nullptr;
    XGTextWidget* version_ = nullptr;
    XGTextWidget* description_ = nullptr;
    XGPushButtonWidget* start_ = nullptr;
    XGTextWidget* instructions_ = nullptr;
    XGTreeWidget* tree_ = nullptr;
    XGPushButtonWidget* cancel_ = nullptr;
    KaSpinnerTimer* timer_ = nullptr;
    JxString folder_;
    std::vector<JxString> fileNames_;
    bool busy_ = false;
    int32_t row_ = 0;
    float taskProgress_ = 0;
    float setlistsProgress_ = 0;
    bool taskRunning_ = false;
    int32_t spinnerFrame_ = 0;
    bool settingMenu_ = false;
};
