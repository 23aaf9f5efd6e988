#pragma once

#include <cstdint>
#include <string>

#include "app/JxViewController.h"
#include "app/JxXGDialogController.h"
#include "app/JxXmlBridge.h"
#include "corelib/text/JxString.h"

class IKaEditorHost;
class KaSpinnerTimer;
class XGImageWidget;
class XGPushButtonWidget;
class XGStatusBarWidget;
class XGTextWidget;
class XGWebView;

// The firmware-update screen (view 2): backup, agreement, update (download,
// hand-over, installation), done or failure, driven by the application's UI
// events. The help pages are filled into a folder of this view's own (made
// on first use, removed with the view) and shown from there, so the
// installed resources are never written. UI thread only.
class KaUpdateViewController : public JxViewController, public JxXGDialogController::ICompletionDelegate {
public:
    enum Step : int32_t { kStepBackup = 1, kStepUpdate = 2, kStepDone = 3, kStepFailure = 5, kStepAgreement = 6 };
    // The view's own pages, under the resources folder.
    static constexpr const char* kPageBackup = "webpages/App/backup.html";
    static constexpr const char* kPageUpdate = "webpages/App/update.html";
    static constexpr const char* kPageUpdating = "webpages/App/updating.html";
    static constexpr const char* kPageDone = "webpages/App/done.html";
    static constexpr const char* kPageFailure = "webpages/App/update-fail.html";
    static constexpr const char* kPageAgreement = "webpages/App/eula.html";
    static constexpr const char* kPages[] = {kPageBackup, kPageUpdate, kPageUpdating,
                                             kPageDone,   kPageFailure, kPageAgreement};

    // What the view keeps of the application's update status.
    struct KaUpdateStatus {
        bool checkDone = false;
        bool updateAvailable = false;
        uint32_t unitVersion = 0;
        uint32_t latestVersion = 0;
        uint32_t deviceKey = 0;
        uint32_t firmwareHandle = 0;
        bool otherUnitUpdating = false;
    };

    explicit KaUpdateViewController(IKaEditorHost* host);
    ~KaUpdateViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;
    void dialogCompleted(JxXGDialogController* controller, int32_t result) override;

    void goToStep(int32_t step);
    void refreshState();
    // Fills the first element the walk reaches (tags start, "cont", "targ")
    // of the page's own copy with text; false when the page stays as it was.
    bool setPageText(const char* page, const char* attribute, const char* startName, const char* text);
    void loadPage(const char* relativePath);
    void setStatusText(const char* text);

    int32_t step() const { return step_; }
    bool suspended() const { return suspended_; }
    bool started() const { return started_; }
    const KaUpdateStatus& status() const { return status_; }
    uint32_t spinnerFrame() const { return spinnerFrame_; }
    KaSpinnerTimer* timer() const { return timer_; }
    // The folder the filled pages live in ("" until the first fill).
    const std::string& pagesFolder() const { return pagesFolder_; }
    // The URL last handed to the web view.
    const JxString& shownPage() const { return shownPage_; }
    // The release-notes page of the unit's firmware.
    JxString releaseNotesUrl() const;

protected:
    // Seams to the update manager, the web view, the browser and dialog 4.
    virtual KaUpdateStatus readUpdateStatus();
    virtual void checkForUpdates();
    virtual void updateDeviceFirmware(uint32_t deviceKey, uint32_t firmwareHandle);
    virtual void showUrl(const JxString& url);
    // false when no browser started.
    virtual bool openInBrowser(const JxString& url);
    void showReleaseNotes();
    virtual bool openBackupDialog();

private:
    void findWidgets();
    void setButtonsEnabled(bool on);
    void setLabel(XGPushButtonWidget* button, const char* text);
    void show(XGWidget* widget, bool visible);
    void stopSpinner();
    void startSpinner();
    void mainButton();
    JxString unitName() const;
    bool ensurePagesFolder();

    IKaEditorHost* host_;
    int32_t step_ = kStepBackup;
    XGPushButtonWidget* notesLink_ = nullptr;
    XGPushButtonWidget* secondary_ = nullptr;
    XGPushButtonWidget* main_ = nullptr;
    XGWebView* webView_ = nullptr;
    XGTextWidget* statusLine_ = nullptr;
    XGStatusBarWidget* progressBar_ = nullptr;
    XGImageWidget* spinner_ = nullptr;
    XGImageWidget* logo_ = nullptr;
    bool suspended_ = false;
    bool started_ = false;
    KaUpdateStatus status_;
    KaSpinnerTimer* timer_ = nullptr;
    uint32_t spinnerFrame_ = 0;
    JxXmlBridge xml_;
    std::string pagesFolder_;
    JxString shownPage_;
    int32_t webViewLoads_ = 0;
};
