// The firmware update view on the bench with nothing stood in for: the
// process's update manager against the loopback release service, the
// application's update status, the backup dialog on the window's own worker
// over the simulated unit, and the device library handing the download to
// the unit.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FirmwareImage.h"
#include "ViewsBench.h"
#include "app/JxXGWidgetFactory.h"
#include "app/update/KaUpdateManager.h"
#include "edlib/notifications/KaUIEvent.h"
#include "simunit/UnitServices.h"
#include "simunit/UpdateService.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/views/KaStatusViewController.h"
#include "editor/views/KaUpdateViewController.h"
#include "platform/clock/Clock.h"
#include "testsupport/Eventually.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGToggleWidget.h"

// The update tests' loopback service and its script.
#pragma push_macro("KASMO_TEST_DATA_DIR")
#undef KASMO_TEST_DATA_DIR
#define KASMO_TEST_DATA_DIR KASMO_SOURCE_DIR "/app/update/tests/data"
#include "WebServiceFixture.h"
#pragma pop_macro("KASMO_TEST_DATA_DIR")

namespace {

namespace fs = std::filesystem;
using viewsbench::ViewsOnBench;

// 1.32.3 on the simulated unit; 2.00 on the service, its image downloadable or not.
std::string releaseTable(bool withImage) {
    std::string t = R"({"lists": {"5:2162695": {"releases": [{"version": "2.00", "id": 201,
                                                               "release_date_unix": 40}]}})";
    if (withImage) t += R"(, "images": {"201": "base64:)" + firmwareimage::base64(firmwareimage::firmwareFile()) + R"("})";
    return t + "}";
}

// The backup dialog as the application makes it, opened over the bench's
// window (there is no native dialog off screen); its boxes are kept for the
// test to answer, and its end reaches the view as the shell's would.
class BenchBackupDialog : public KaBackupDialogController {
public:
    explicit BenchBackupDialog(IKaEditorHost* host)
        : KaBackupDialogController(host, nullptr), app_(host->application()) {}
    ~BenchBackupDialog() override { close(); }

    bool open(ICompletionDelegate* delegate) {
        int32_t status = 0;
        tree_ = app_->widgetFactory()->loadLayout("dlg_backup.xml", nullptr, &status);
        if (!tree_) return false;
        app_->rootWidget()->addChild(tree_, false);
        bool loaded = false;
        kabench::withClockRunning([&] { loaded = widgetsLoaded(tree_); });
        if (!loaded) {
            close();
            return false;
        }
        delegate_ = delegate;
        app_->setCurrentDialogController(this);
        return true;
    }
    void answer(int32_t result) {
        ASSERT_FALSE(boxes.empty());
        const int32_t id = boxes.back();
        boxes.pop_back();
        msgBoxCompleted(id, result, false, nullptr);
    }
    std::vector<int32_t> boxes;

protected:
    void tell(int32_t id, int32_t, const char*) override { boxes.push_back(id); }
    void ask(int32_t id, int32_t, const char*, void* context) override {
        boxes.push_back(id);
        delete static_cast<JxVariant*>(context);
    }
    void requestEnd(int32_t result) override {
        ICompletionDelegate* delegate = delegate_;
        close();
        if (delegate) delegate->dialogCompleted(this, result);
    }

private:
    void close() {
        if (!tree_) return;
        app_->setCurrentDialogController(nullptr);
        widgetsUnloaded();
        app_->rootWidget()->removeChild(tree_, false);
        delete tree_;
        tree_ = nullptr;
        delegate_ = nullptr;
    }
    JxApp* app_;
    XGWidget* tree_ = nullptr;
    ICompletionDelegate* delegate_ = nullptr;
};

// The view with its real update manager, status and device library; only the
// backup dialog opens over the window, and the pages it loads are recorded.
class BenchUpdateView : public KaUpdateViewController {
public:
    using KaUpdateViewController::KaUpdateViewController;
    std::vector<std::string> pages;

protected:
    void showUrl(const JxString& url) override {
        pages.push_back(url.cString() ? url.cString() : "");
        KaUpdateViewController::showUrl(url);
    }
    bool openBackupDialog() override {
        auto* app = static_cast<KasmoEditApp*>(this->app());
        auto* dialog = app ? dynamic_cast<BenchBackupDialog*>(app->dialogController(4)) : nullptr;
        return dialog && dialog->open(this);
    }
};

class UpdateViewOnBench : public ViewsOnBench {
protected:
    void SetUp() override {}
    void begin(const std::string& table) {
        service = std::make_unique<updatetest::TestWebService>(table);
        ASSERT_TRUE(service->running());
        KaUpdateManager::instance()->setWebServiceConfig(updatetest::configFor(service->host(), service->caFile()));
        kaAppFactories().updateService = []() -> IKaUpdateService* { return KaUpdateManager::instance(); };
        kaAppFactories().dialogController = [stock = kaAppFactories().dialogController](
                                                IKaEditorHost* host, int32_t id) -> JxXGDialogController* {
            if (id == 4) return new BenchBackupDialog(host);
            return stock ? stock(host, id) : nullptr;
        };
        kaAppFactories().updateViewController = [this](IKaEditorHost* host) -> JxViewController* {
            made = new BenchUpdateView(host);
            return made;
        };
        start();
        bench->manager().setUpdateRegistrar([](const JxString& name, uint32_t deviceId) {
            KaUpdateManager::instance()->registerDevice(name, deviceId);
        });
        simunit::BusUnit& unit = bench->addUnit();
        unit.library().fillLibrary([](uint32_t, uint32_t) { return std::vector<uint8_t>(); }, 4);
        bench->plug(unit);
        ASSERT_TRUE(bench->settle());
        ASSERT_TRUE(bench->app().unitReady());
        ASSERT_TRUE(serveUntil([&] { return bench->app().updateCheckDone; }));
        ASSERT_TRUE(bench->app().updateAvailable);
        bench->app().setPreference("BackupDir", JxVariant(backups.path().c_str()));
    }
    void TearDown() override {
        if (updatePort) {
            // The unit leaves first, so nothing sends on its port any more.
            bench->unplug(bench->unit());
            bench->settle();
            updatePort.reset();
        }
        bench.reset();
        KaUpdateManager::instance()->shutdown();
        service.reset();
    }
    // Serves the window and moves time on while the loopback service and the
    // manager's worker run on the wall clock: each step once the program's
    // threads wait again, a millisecond of wall time apart. The wall-time
    // bound only reports a state never reached.
    bool serveUntil(const std::function<bool()>& done) {
        return testsupport::eventually([&] {
            bench->serve();
            if (done()) return true;
            bench->step(kabench::KaBench::kStepMs);
            return false;
        });
    }
    BenchUpdateView* view() { return made; }
    BenchBackupDialog* backup() { return dynamic_cast<BenchBackupDialog*>(bench->app().dialogController(4)); }
    template <class W>
    W* w(const char (&name)[5]) {
        return view() && view()->rootWidget()
                   ? dynamic_cast<W*>(view()->rootWidget()->findChild(XGFourCC(name), true))
                   : nullptr;
    }
    std::string statusLine() { return w<XGTextWidget>("stal") ? w<XGTextWidget>("stal")->getText() : "<none>"; }
    void clickMain() { view()->widgetEvent(kXGNotifyClicked, w<XGWidget>("uvnb"), nullptr, nullptr); }
    std::string filled(const char* page) {
        std::ifstream in(view()->pagesFolder() + "/webpages/App/" + page);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string lastPage() { return view()->pages.empty() ? "" : view()->pages.back(); }
    // The status bar's indicator as the window shows it.
    std::string indicator() {
        auto* updt = dynamic_cast<XGToggleWidget*>(bench->find("updt"));
        if (!updt || !updt->isVisible(false)) return "hidden";
        return updt->label().getText();
    }
    // The update dialog's Update button: the updater view takes the window.
    void toUpdater() {
        post(KaUIEvent::SwitchUpdateView, JxVariant(int32_t(2)));
        ASSERT_TRUE(bench->settle());
        ASSERT_NE(nullptr, view());
        ASSERT_EQ(KaUpdateViewController::kStepBackup, view()->step());
    }
    // Step 1: the backup dialog, a whole backup of the unit, its message answered.
    void backUp() {
        clickMain();
        ASSERT_NE(nullptr, backup());
        EXPECT_EQ("Choose Start in the backup dialog to back up the unit.", statusLine());
        EXPECT_FALSE(w<XGWidget>("uvnb")->isEnabled(false));
        uint32_t enter = kXGKeyReturn;
        backup()->widgetEvent(kXGNotifyKeyDown, bench->root(), &enter, nullptr);
        ASSERT_TRUE(bench->settle(2000, 600000));
        ASSERT_EQ(std::vector<int32_t>{KaBackupDialogController::kMsgDone}, backup()->boxes);
        backup()->answer(0);
        bench->serve();
    }

    testsupport::TempFolder backups{"kasmo-update-kab"};
    BenchUpdateView* made = nullptr;   // owned by the application
    simunit::UpdateService updates;
    std::unique_ptr<simunit::UpdatePort> updatePort;
    std::unique_ptr<updatetest::TestWebService> service;
};

TEST_F(UpdateViewOnBench, FromTheStatusBarThroughBackupAndAgreementToTheDownloadAndHandOff) {
    begin(releaseTable(true));
    if (HasFatalFailure()) return;
    EXPECT_EQ("Update available!", indicator());
    if (auto* updt = dynamic_cast<XGToggleWidget*>(bench->find("updt"))) {
        // Red is kept for faults; news of an update is no fault.
        const XGColor c = updt->label().getColor();
        EXPECT_FALSE(c.r > 180 && c.g < 90 && c.b < 90) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    EXPECT_EQ(0x02000000u, bench->app().latestFirmwareVersion);

    toUpdater();
    if (HasFatalFailure()) return;
    EXPECT_NE(std::string::npos, filled("backup.html").find("Kasmo")) << filled("backup.html");
    EXPECT_EQ(std::string("OK"), w<XGPushButtonWidget>("uvnb")->label().getText());
    // The logo is the unit's picture, a frame for each model, as wide as its place.
    {
        XGImageWidget* logo = w<XGImageWidget>("cvlo");
        ASSERT_NE(nullptr, logo);
        ASSERT_NE(nullptr, logo->getImage());
        EXPECT_EQ(1, logo->getValue());
        EXPECT_GE(logo->getImage()->frameCount(), 3u);
        EXPECT_EQ(logo->getFrame().width(), logo->getImage()->frameWidth());
    }
    EXPECT_TRUE(bench->screenshot("update_view_backup_step").size());

    backUp();
    if (HasFatalFailure()) return;
    EXPECT_EQ(KaUpdateViewController::kStepAgreement, view()->step());
    size_t kab = 0;
    for (const auto& e : fs::directory_iterator(backups.path())) kab += e.path().extension() == ".kab";
    EXPECT_EQ(1u, kab);
    EXPECT_NE(std::string::npos, lastPage().find("eula.html"));
    EXPECT_TRUE(bench->screenshot("update_view_agreement_step").size());

    clickMain();
    ASSERT_EQ(KaUpdateViewController::kStepUpdate, view()->step());
    const std::string page = filled("update.html");
    EXPECT_NE(std::string::npos, page.find("1.32.3")) << page;
    // Said once, in the step's text.
    const size_t keep = page.find("Keep the unit connected");
    EXPECT_NE(std::string::npos, keep) << page;
    EXPECT_EQ(std::string::npos, page.find("Keep the unit connected", keep + 1)) << page;
    EXPECT_NE(std::string::npos, page.find("2.00")) << page;
    EXPECT_EQ(std::string("Update"), w<XGPushButtonWidget>("uvnb")->label().getText());
    EXPECT_TRUE(bench->screenshot("update_view_update_step").size());

    // Update: the manager downloads 2.00 from the service and hands it on;
    // port B of the unit now answers as its update service.
    updates.setWidths(1, 4, 4, 4);
    simunit::UnitImage main;
    main.wordSize = 4;
    updates.addImage(main);
    updatePort = std::make_unique<simunit::UpdatePort>(bench->unit().modes(1), updates);
    clickMain();
    EXPECT_EQ("Beginning update process...", statusLine());
    ASSERT_TRUE(serveUntil([&] { return !service->requestsTo("/getrelease").empty(); }));
    ASSERT_TRUE(serveUntil([&] { return handledCount(KaUIEvent::FirmwareDownloaded) > 0; }));
    EXPECT_EQ(1, handledCount(KaUIEvent::FirmwareTransfer));
    EXPECT_EQ(1u, service->requestsTo("/getrelease").size());

    // The device library takes the unit over: the main image's update service
    // gets every word, then the unit would restart into its boot loader. The
    // simulated unit does not, so the installation waits for the user.
    ASSERT_TRUE(serveUntil([&] { return handledCount(KaUIEvent::FirmwareUpdateSuspended) > 0; }));
    EXPECT_EQ(1, handledCount(KaUIEvent::FirmwareUpdateStarted));
    EXPECT_EQ(0, handledCount(KaUIEvent::FirmwareUpdateEnded));
    const simunit::UnitImage written = updates.image(0);
    EXPECT_EQ(400u, written.words.size());
    EXPECT_TRUE(written.ended);
    EXPECT_EQ(0u, updates.sumMismatches());
    EXPECT_EQ(KaUpdateViewController::kStepUpdate, view()->step());
    EXPECT_EQ("Firmware update suspended, awaiting user response...", statusLine());
    EXPECT_NE(std::string::npos, lastPage().find(".html")) << lastPage();
    EXPECT_EQ(std::string::npos, lastPage().find("webpages/App/")) << lastPage();   // the device's page
    ASSERT_EQ(0u, lastPage().rfind("file://", 0)) << lastPage();
    EXPECT_TRUE(fs::is_regular_file(lastPage().substr(7))) << lastPage();
    EXPECT_TRUE(w<XGWidget>("uvnb")->isEnabled(false));
    EXPECT_FALSE(w<XGWidget>("upsp")->isVisible(false));
    EXPECT_FALSE(w<XGWidget>("upba")->isVisible(false));
    EXPECT_TRUE(bench->screenshot("update_view_suspended").size());

    // The main button resumes it: the application asks the device to look again.
    clickMain();
    EXPECT_EQ("Resuming firmware update...", statusLine());
    EXPECT_NE(std::string::npos, lastPage().find("webpages/App/updating.html"));
    EXPECT_FALSE(w<XGWidget>("uvnb")->isEnabled(false));
    EXPECT_TRUE(w<XGWidget>("upsp")->isVisible(false));
    bench->serve();
    EXPECT_EQ(1, handledCount(KaUIEvent::RecheckUnit));
    EXPECT_EQ(0, handledCount(KaUIEvent::FirmwareUpdateEnded));
    EXPECT_TRUE(bench->screenshot("update_view_resumed").size());

    // The unit never comes back: the installation fails, and says so.
    ASSERT_TRUE(serveUntil([&] { return handledCount(KaUIEvent::FirmwareUpdateEnded) > 0; })) << "the resumed installation never ended";
    bench->serve();
    EXPECT_EQ(KaUpdateViewController::kStepFailure, view()->step());
    EXPECT_EQ("Firmware update error.", statusLine());
    EXPECT_NE(std::string::npos, lastPage().find("webpages/App/update-fail.html"));
    EXPECT_FALSE(w<XGWidget>("uvnb")->isEnabled(false));
    EXPECT_TRUE(w<XGWidget>("uvbb")->isEnabled(false));
    // Nothing goes on: no spinner turns, and the page names the button that works.
    EXPECT_FALSE(w<XGWidget>("upsp")->isVisible(false));
    EXPECT_FALSE(view()->timer()->running());
    {
        std::ifstream in(lastPage().substr(lastPage().rfind("file://", 0) == 0 ? 7 : 0));
        const std::string page(std::istreambuf_iterator<char>(in), {});
        const std::string back = w<XGPushButtonWidget>("uvbb")->label().getText();
        EXPECT_NE(std::string::npos, page.find("choose " + back)) << page;
        EXPECT_EQ(std::string::npos, page.find("choose Update")) << page;
    }
    EXPECT_TRUE(bench->screenshot("update_view_failed").size());
}

// A backup that fails leaves the view at its backup step whatever the
// dialog is answered: nothing goes on to the installation without a backup.
TEST_F(UpdateViewOnBench, ABackupThatFailsKeepsTheBackupStepUntilOneIsMade) {
    begin(releaseTable(false));
    if (HasFatalFailure()) return;
    toUpdater();
    if (HasFatalFailure()) return;
    clickMain();
    ASSERT_NE(nullptr, backup());
    EXPECT_EQ("Choose Start in the backup dialog to back up the unit.", statusLine());
    simunit::ServiceEndpoint& librarian = bench->unit().services().librarianEndpoint;
    librarian.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
    uint32_t enter = kXGKeyReturn;
    backup()->widgetEvent(kXGNotifyKeyDown, bench->root(), &enter, nullptr);
    ASSERT_TRUE(bench->settle(2000, 600000));
    EXPECT_EQ("Backing up...", statusLine());
    ASSERT_EQ(std::vector<int32_t>{KaBackupDialogController::kAskRetry}, backup()->boxes);
    backup()->answer(1);   // Cancel: the person gives up
    bench->serve();
    EXPECT_EQ(nullptr, bench->app().currentDialogController());
    EXPECT_EQ(KaUpdateViewController::kStepBackup, view()->step());
    EXPECT_EQ("Backup failed. Click OK to retry.", statusLine());
    EXPECT_TRUE(w<XGWidget>("uvnb")->isEnabled(false));
    EXPECT_EQ(std::string::npos, lastPage().find("eula.html")) << lastPage();
    for (const auto& e : fs::directory_iterator(backups.path())) ADD_FAILURE() << "left behind: " << e.path();

    // The unit answers again: OK opens the dialog, and a backup made leads on.
    librarian.setAnswerDelayMs(0);
    backUp();
    if (HasFatalFailure()) return;
    EXPECT_EQ(KaUpdateViewController::kStepAgreement, view()->step());
    EXPECT_NE(std::string::npos, lastPage().find("eula.html"));
}

TEST_F(UpdateViewOnBench, AFailedDownloadLeavesTheUnitAloneAndUpdateCanBePressedAgain) {
    begin(releaseTable(false));   // the release is listed, its image is not there
    if (HasFatalFailure()) return;
    toUpdater();
    if (HasFatalFailure()) return;
    // Past the backup step as the dialog's completion takes it there.
    view()->dialogCompleted(bench->app().dialogController(4), 1);
    ASSERT_EQ(KaUpdateViewController::kStepAgreement, view()->step());
    clickMain();
    ASSERT_EQ(KaUpdateViewController::kStepUpdate, view()->step());
    clickMain();
    ASSERT_TRUE(serveUntil([&] { return handledCount(KaUIEvent::FirmwareDownloaded) > 0; }));
    bench->serve();
    EXPECT_EQ("Firmware download failed! Click Update to retry.", statusLine());
    EXPECT_EQ(KaUpdateViewController::kStepUpdate, view()->step());
    EXPECT_TRUE(w<XGWidget>("uvnb")->isEnabled(false));
    EXPECT_FALSE(w<XGWidget>("upsp")->isVisible(false));
    EXPECT_EQ(0, handledCount(KaUIEvent::FirmwareUpdateStarted));
    ASSERT_TRUE(bench->settle());
    EXPECT_TRUE(bench->app().unitReady());
    // The unit never left: opening it again is no connection failure.
    EXPECT_EQ(0, handledCount(KaUIEvent::ConnectFailed));

    // Again: the same refusal, the same page.
    clickMain();
    EXPECT_EQ("Beginning update process...", statusLine());
    ASSERT_TRUE(serveUntil([&] { return handledCount(KaUIEvent::FirmwareDownloaded) > 1; }));
    bench->serve();
    EXPECT_EQ("Firmware download failed! Click Update to retry.", statusLine());
    EXPECT_EQ(2u, service->requestsTo("/getrelease").size());
    ASSERT_TRUE(bench->settle());
    EXPECT_TRUE(bench->app().unitReady());
    EXPECT_EQ(0, handledCount(KaUIEvent::ConnectFailed));
}

}  // namespace
