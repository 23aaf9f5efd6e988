#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/IKaAssignmentData.h"
#include "app/IKaEditorHost.h"
#include "app/IKaUpdateManagerDelegate.h"
#include "app/JxApp.h"
#include "app/JxStringTable.h"
#include "app/JxXGDialogController.h"
#include "edlib/notifications/IEdLibNotificationDelegate.h"
#include "xg/core/XGTypes.h"

class KaAppManager;
class KaLibrarianWorker;
class KasmoEditorLibrarian;

// The dialogs an application shows by id (`showDialog`, the dialog factory).
namespace KaDialogId {
constexpr int32_t kAbout = 0, kPreferences = 2, kSaveToLibrary = 3, kBackup = 4, kRestore = 5, kUpdate = 6;
}

// Where the application gets the parts other subsystems supply. The defaults
// are the shell's own: a factory that leaves every widget to the toolkit, a
// plain controller over the main layout, a plain controller per dialog
// layout and an updater view without widgets of its own.
struct KaAppFactories {
    std::function<JxXGWidgetFactory*(const JxString& layoutFolder)> widgetFactory;
    std::function<JxViewController*(IKaEditorHost* host, XGWidget* layout)> mainViewController;
    std::function<JxXGDialogController*(IKaEditorHost* host, int32_t dialogId)> dialogController;
    std::function<JxViewController*(IKaEditorHost* host)> updateViewController;
    // The editor librarian of kind 3 and its release; null: none.
    std::function<KasmoEditorLibrarian*()> librarian;
    std::function<void(KasmoEditorLibrarian*)> releaseLibrarian;
    // The unit's assignment data, owned by the application; null: none.
    std::function<IKaAssignmentData*(IKaEditorHost* host)> assignData;
    // The global EQ dialog, made for one modal run; null: none.
    std::function<JxXGDialogController*(IKaEditorHost* host)> globalEQDialog;
    // What the program supplies of app_update (which depends on app): the
    // update manager, the support page's address for an application id, and
    // the web-view library's counted load and release.
    std::function<IKaUpdateService*()> updateService;
    std::function<JxString(uint32_t appId)> supportPageURL;
    std::function<void()> loadWebView;
    std::function<void()> unloadWebView;
};
KaAppFactories& kaAppFactories();

// The application object behind one unit window.
class KasmoEditApp : public JxApp,
                     public IKaEditorHost,
                     public JxXGDialogController::ICompletionDelegate,
                     public IEdLibNotificationDelegate,
                     public IKaUpdateManagerDelegate {
public:
    KasmoEditApp();
    ~KasmoEditApp() override;

    bool init(const KaLaunchRecord& record) override;
    void exit() override;
    bool queryMenuCommand(int32_t command, JxMenuItemState* state) override;
    void saveWindowSize() override;
    void applyWindowSize() override;
    void closeWindow() override;
    void dialogCompleted(JxXGDialogController*, int32_t) override {}

    // False when a running library operation has to be confirmed first.
    virtual bool mayQuit();
    void showView(int32_t view, bool fitWindow);
    void setWindowLayout(int32_t width, int32_t height, bool showBypassPanel);
    JxXGDialogController* dialogController(int32_t id) const override;

    void setManagers(KaAppManager* manager) { manager_ = manager; }
    KaAppManager* manager() const { return manager_; }
    uint32_t deviceKey() const override { return deviceKey_; }
    void setDeviceKey(uint32_t key) { deviceKey_ = key; }
    KasmoEditorLibrarian* librarian() const { return librarian_; }
    IJxEditorEdits* edits() const override;
    IJxUnitState* unitState() const override;
    IJxLibraryItems* libraryItems() const override;
    KaLibrarianWorker* worker() const override { return worker_.get(); }
    IKaAssignmentData* assignData() const override { return assignData_; }
    // Event 12's report applied to the assignment data; a changed record goes
    // on at once as AssignmentChanged.
    void applyAssignmentReport(const JxVariant& report);
    const JxString& fileToOpen() const { return fileToOpen_; }
    int32_t currentView() const { return currentView_; }
    bool maximized() const override { return maximizedState_; }
    void setMaximized() override { maximizedState_ = true; JxApp::setMaximized(); }
    void clearMaximized() override { maximizedState_ = false; JxApp::clearMaximized(); }
    XGWidget* errorBar() const { return errorBar_; }
    const JxStringTable& errorStrings() const { return errorStrings_; }

    bool handleUIEvent(const JxUIEvent& event) override;
    // The librarian's reports, on the thread that caused them: only posts.
    void notify(const JxString& name, const JxVariant& payload, uint32_t context) override;
    // The update manager's reports, on its worker: only posts and routes; the
    // update status is written when the posted events are handled.
    void handleUpdateNotification(const JxString& name, const JxVariant& payload, void* context) override;
    IJxDeviceLib* deviceLibrary() override;
    static constexpr uint32_t kAppComponentHandle = 0xA6A60000;
    bool registeredApp() const { return registeredApp_; }
    void msgBoxCompleted(int32_t messageId, int32_t result, bool checkBox, void* userData) override;
    void setPreference(const char* key, const JxVariant& value) override;

    JxString errorText(int32_t status) const override;
    void showErrorWithCode(const char* text, int32_t status);
    virtual void showErrorMessage(const char* text, int32_t status);
    virtual void showErrorBar(const char* text);
    // The bar in a notice's colours: something to know, not a fault.
    void showNoticeBar(const char* text);
    const JxString& lastErrorBarText() const { return lastErrorBarText_; }

    // The unit as this window sees it.
    const JxString& unitSerial() const { return unitSerial_; }
    int32_t unitProductId() const override { return unitProductId_; }
    uint32_t unitFirmwareVersion() const override { return unitFirmwareVersion_; }
    uint32_t unitFirmwareBuild() const override { return unitFirmwareBuild_; }
    bool unitReady() const override { return unitReady_; }
    bool unitWaitsForEditor() const override { return waitsForEditor_; }

    // The editor's face.
    JxApp* application() override { return this; }
    JxString text(const char* key, const char* def) const override { return localizedString(key, def); }
    bool post(KaUIEvent code, const JxVariant& value = JxVariant()) override;
    bool operationRunning() const override { return libraryOperationRunning; }
    bool operationLong() const override { return operationAffectsMany; }
    KaEditorUpdateStatus updateStatus() const override;
    JxVariant preference(const char* key, const JxVariant& def) override { return getPreference(key, def); }
    void savePreferences() override;

    bool libraryOperationRunning = false;
    bool quitAfterCancel = false;
    std::atomic<bool> clearAllRunning{false};   // read by the librarian's threads
    bool operationAffectsMany = false;
    // The update status; written on the UI thread only.
    bool updateCheckDone = false;
    bool updateAvailable = false;
    uint32_t firmwareVersionAtCheck = 0;
    // The unit's firmware component with the update manager (UnitRegistered).
    uint32_t firmwareComponentHandle = 0;
    uint32_t latestFirmwareVersion = 0;
    uint32_t deviceKeyAtCheck = 0;

    // The process's librarian users; the last to leave shuts it down.
    static int32_t librarianUsers();
    // This window hears the shared librarian from now on (its unit is being
    // connected to it). Any thread.
    void listenToLibrarian();

    // The resource scan's per-file step: image bundles, images with their
    // frame count, fonts.
    static bool loadResourceFile(const JxString& folder, const JxString& name, bool isFolder, void* context);

protected:
    // The message box for failures; a seam for tests.
    virtual void showErrorBox(const char* text) { showMessage(2, text); }
    virtual void showInfoBox(const char* text) { showMessage(0, text); }
    // Modeless, without completion delegate.
    virtual void showDialog(int32_t id) {
        if (JxXGDialogController* dialog = dialogController(id)) dialog->show(nullptr);
    }
    // Modeless with this application told of the end.
    virtual void showDialogWithDelegate(int32_t id) {
        if (JxXGDialogController* dialog = dialogController(id)) dialog->show(this);
    }
    // The shell's opening of a web page or document; a seam for tests.
    virtual bool openWithShellFor(const JxString& pathOrUrl);

private:
    class WorkerHost;
    void releaseLibrarian();
    void openFile(const JxVariant& value);
    // Why path cannot be opened as a file (localized), "" when it is a file.
    JxString notAFileText(const JxString& path) const;
    void applyComponentSync(const JxVariant& result);
    bool handleCommand(int32_t command);
    void libraryOperationQueued(const JxVariant& value);
    bool libraryOperationDone(const JxVariant& value);
    void clearUnitIdentity();
    void handleUnitHeldElsewhere();
    void showBar(const char* text, bool notice);
    // Closes the bar when it is shown.
    void closeBar();

    JxString unitSerial_;
    // Written on the UI thread, read by the librarian's and the worker's threads.
    std::atomic<int32_t> unitProductId_{-1};
    std::atomic<uint32_t> unitFirmwareVersion_{0};
    std::atomic<uint32_t> unitFirmwareBuild_{0};
    bool unitReady_ = false;
    bool waitsForEditor_ = false;
    JxString lastErrorBarText_;
    bool updateResultAsked_ = false;   // the person asked for a check that had not finished
    // What the shown bar tells of. A unit's bar ends with that unit (a new
    // unit's window is not left under it); a connection's also ends when the
    // connection is made; the program's own stays until dismissed.
    enum class BarSubject { kProgram, kUnit, kConnection };
    BarSubject barSubject_ = BarSubject::kProgram;
    void closeUnitBar();
    // The name of the failure report the bar shows ("" for none or an unnamed one).
    JxString barReport_;
    XGColor errorBarColour_, errorTextColour_;
    // The preferences are the UI thread's; the librarian's threads read this copy.
    std::atomic<int32_t> stereoIRImport_{0};

    KaAppManager* manager_ = nullptr;
    KasmoEditorLibrarian* librarian_ = nullptr;
    std::unique_ptr<WorkerHost> workerHost_;
    std::unique_ptr<KaLibrarianWorker> worker_;
    IKaAssignmentData* assignData_ = nullptr;
    std::atomic<bool> registeredApp_{false};
    bool delegateAdded_ = false;
    bool webViewLoaded_ = false;
    // A sync that came before the unit's identity, applied when it arrives.
    JxVariant pendingSync_;
    JxStringTable errorStrings_;
    std::map<int32_t, JxXGDialogController*> dialogs_;
    std::atomic<uint32_t> deviceKey_{0};
    XGWidget* errorBar_ = nullptr;
    JxViewController* mainView_ = nullptr;     // owned while not the base's controller
    JxViewController* updateView_ = nullptr;
    JxXGWidgetFactory* factory_ = nullptr;
    JxString fileToOpen_;
    int32_t currentView_ = 0;
    bool maximizedState_ = false;
};
