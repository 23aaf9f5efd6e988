// The firmware update view through the application's UI events: its steps,
// pages filled into the view's own folder, progress and failures.

#include "editor/views/KaUpdateViewController.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ViewRig.h"
#include "app/JxXmlBridge.h"
#include "devicelib/usbdevice/JxCvDeviceShim.h"
#include "editor/dialogs/KaBackupFolderDialogController.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"

using namespace viewrig;
namespace fs = std::filesystem;

namespace {

using Step = KaUpdateViewController;

// Replaces the controller's calls to the outside with recorders, so steps, texts and buttons run
// through the real controller while no check, download, browser or dialog is started. The tests
// then send the events that such work would have caused.
class UpdateView : public KaUpdateViewController {
public:
    using KaUpdateViewController::KaUpdateViewController;
    // Handed out at every status read. A test changes it between two actions to show the view a
    // new situation.
    KaUpdateStatus given;
    int checks = 0;
    std::vector<std::pair<uint32_t, uint32_t>> updates;
    std::vector<std::string> pages, browsed;
    // The answers that the two opening calls give; setting one to false plays the failure to open.
    bool backupOpens = true;
    bool browserStarts = true;
    int backups = 0;

protected:
    KaUpdateStatus readUpdateStatus() override { return given; }
    void checkForUpdates() override { ++checks; }
    // Keeps the key and handle of each start, so a test can check both their values and that
    // nothing was started twice.
    void updateDeviceFirmware(uint32_t key, uint32_t handle) override { updates.push_back({key, handle}); }
    void showUrl(const JxString& url) override { pages.push_back(str(url)); }
    bool openInBrowser(const JxString& url) override {
        browsed.push_back(str(url));
        return browserStarts;
    }
    bool openBackupDialog() override {
        ++backups;
        return backupOpens;
    }
};

// A file that cannot be opened gives an empty string rather than an error; unpressableChoices
// relies on this to report a page that is not there.
std::string slurpPage(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

JxVariant withEntry(const char* key, const JxVariant& value) {
    JxVariant v;
    v.makeDictionary();
    v[key] = value;
    return v;
}

// Gives each test its own copy of the resources, a relaunched application, an attached unit and a
// view that has not appeared yet. The view is declared after the bench and so is destroyed before
// the application it points to.
struct UpdateFixture : ::testing::Test {
    ViewBench bench;
    std::unique_ptr<UpdateView> view;

    void SetUp() override {
        // The strings the pages are filled with.
        fs::create_directories(bench.home.path() + "/res");
        // The tests add pages and replace the strings, so they work on a copy. Copying comes
        // before the strings are written, because a plain recursive copy fails on a file that
        // already exists at the target.
        fs::copy(bench.resources, bench.home.path() + "/res", fs::copy_options::recursive);
        std::ofstream(bench.home.path() + "/res/strings/appStrings_eng.json")
            << R"({"updater": {"step": {"backup": "Back up your %s first.",
                                       "update": "%s runs %s; %s is ready.",
                                       "done": "%s now runs %s (was %s). Enjoy your %s."},
                              "header": {"update": "Update your %s"}}})";
        // The bench comes with an application already running; it is ended and launched again with
        // the copied folder as its resources. The strings file is complete by then, as the
        // temporary stream closes at the end of its statement.
        bench.app.exit();
        ASSERT_TRUE(bench.launch(bench.home.path() + "/res"));
        // The unit has to arrive before the view appears, since a view without a unit asks for the
        // main view instead. The version 0x03100000 is shown as 3.10.
        bench.unitArrives(0x210007, 0x03100000);
        view = std::make_unique<UpdateView>(&bench.app);
        ASSERT_NE(nullptr, view->rootWidget());
        // The starting point for every test: the check is done and 3.20 waits for a unit at 3.10.
        // A test that needs something else changes single fields.
        view->given.checkDone = true;
        view->given.updateAvailable = true;
        view->given.unitVersion = 0x03100000;
        view->given.latestVersion = 0x03200000;
        view->given.deviceKey = 7;
        view->given.firmwareHandle = 42;
    }
    void TearDown() override { view.reset(); }

    // The array reference admits four-letter names only, as four characters and the terminator
    // make five; any other length does not compile. The result is null when no such widget exists
    // or it has another type, and most callers use it unchecked, so a wrong name crashes the test.
    template <class W>
    W* w(const char (&name)[5]) {
        return dynamic_cast<W*>(view->rootWidget()->findChild(id(name), true));
    }
    std::string statusLine() { return w<XGTextWidget>("stal")->getText(); }
    std::string mainLabel() { return w<XGPushButtonWidget>("uvnb")->label().getText(); }
    bool mainEnabled() { return w<XGWidget>("uvnb")->isEnabled(false); }
    // Hands the notification straight to the controller without passing through the widget, so a
    // click here proves nothing about the button being enabled. Tests ask mainEnabled for that.
    void click(const char (&name)[5]) { view->widgetEvent(kXGNotifyClicked, w<XGWidget>(name), nullptr, nullptr); }
    void event(KaUIEvent code, const JxVariant& value = JxVariant()) { view->handleAppEvent(uiEvent(code, value)); }
    std::string lastPage() { return view->pages.empty() ? "" : view->pages.back(); }
    std::string copyOf(const char* page) { return view->pagesFolder() + "/webpages/App/" + page; }
    // What each "choose ..." of the page shown names that is no button the
    // person can press now ("" when every one is).
    std::string unpressableChoices() {
        // Collects the labels of the buttons that are both visible and enabled, then checks that
        // the words after each "choose" or "choosing" in the page start with one of them. If only
        // "OK" can be pressed, a page saying "Choose Update to start" is reported with "Update to
        // start".
        std::vector<std::string> labels;
        for (XGPushButtonWidget* b : {w<XGPushButtonWidget>("uvnb"), w<XGPushButtonWidget>("uvbb")})
            if (b->isVisible(false) && b->isEnabled(false)) labels.push_back(b->label().getText());
        const std::string shown = lastPage();
        std::string page = slurpPage(shown.rfind("file://", 0) == 0 ? shown.substr(7) : shown);
        if (page.empty()) return "no page at " + shown;
        // A label may be broken across two lines in the page, so line ends become blanks before
        // the comparison.
        for (char& c : page) c = c == '\n' ? ' ' : c;
        std::string out;
        // The first letter is left off so that the verb is found with a capital as well as
        // without.
        for (const char* verb : {"hoose ", "hoosing "}) {
            for (size_t at = page.find(verb); at != std::string::npos; at = page.find(verb, at + 1)) {
                const std::string rest = page.substr(at + std::strlen(verb));
                bool named = false;
                for (const std::string& l : labels) named = named || rest.rfind(l, 0) == 0;
                if (!named) out += "\"" + rest.substr(0, 24) + "\" ";
            }
        }
        return out;
    }
    // Through backup and agreement to the update step.
    void toUpdateStep() {
        // Appearing starts the view over at the backup step, whatever step it was at, so a test
        // may call this again after a failure or a suspension. The first click opens the backup
        // dialog, the result 1 reports success, and the second click accepts the agreement.
        view->viewDidAppear();
        click("uvnb");
        view->dialogCompleted(bench.app.dialogController(4), 1);
        click("uvnb");
        ASSERT_EQ(Step::kStepUpdate, view->step());
    }
};

TEST_F(UpdateFixture, AppearingChecksShowsTheBackupStepAndFillsItsOwnCopyOfThePage) {
    const std::string installed = bench.home.path() + "/res/webpages/App/backup.html";
    const std::string before = slurpPage(installed);
    // With no check done, appearing has to ask for one. The second appearance below finds it done,
    // which is why the count stays at 1.
    view->given.checkDone = false;
    view->viewDidAppear();
    EXPECT_EQ(1, view->checks);
    EXPECT_EQ(Step::kStepBackup, view->step());
    EXPECT_EQ("OK", mainLabel());
    EXPECT_EQ(before, slurpPage(installed));   // the installed page is never written
    const std::string filled = slurpPage(copyOf("backup.html"));
    EXPECT_NE(std::string::npos, filled.find("Back up your Kasmo first.")) << filled;
    EXPECT_EQ("file://" + copyOf("backup.html"), lastPage());
    // The bar counts in hundredths of a percent, so half way is 5000.
    EXPECT_EQ(10000, w<XGWidget>("upba")->getMaximum());
    EXPECT_EQ(870, bench.app.rootWidget()->getMinimumSize().width);
    EXPECT_TRUE(bench.drainCode(KaUIEvent::SwitchUpdateView).empty());

    // A check done without an update: the unit's own version is the latest.
    view->given.checkDone = true;
    view->given.updateAvailable = false;
    view->given.latestVersion = 0;
    view->viewDidAppear();
    EXPECT_EQ(1, view->checks);
    EXPECT_EQ(0x03100000u, view->status().latestVersion);

    // No unit: back to the main view.
    bench.app.handleUIEvent(uiEvent(KaUIEvent::DeviceClosed));
    view->viewDidAppear();
    auto back = bench.drainCode(KaUIEvent::SwitchUpdateView);
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(1, back[0].value.toInt32());
}

TEST_F(UpdateFixture, PagesAreWalkedByWholeTagsAndEachViewHasItsOwnFolder) {
    const std::string dir = bench.home.path() + "/res/webpages/App";
    // The text belongs in the second paragraph, reached from cont through body to targ. The blanks
    // in " body " must not matter, and the first div is a trap: a plain substring search would
    // take "target" for "targ".
    std::ofstream(dir + "/walk.html") << R"(<html><body tag="cont">
        <div tag="target"><p tag="targ">decoy</p></div>
        <div tag=" body "><p tag="targ">old</p></div></body></html>)";
    // This page has a targ paragraph but no cont or body level above it, so finding the last tag
    // alone is not enough.
    std::ofstream(dir + "/flat.html") << R"(<html><body><p tag="targ">x</p></body></html>)";
    EXPECT_TRUE(view->setPageText("webpages/App/walk.html", "tag", "body", "new text"));
    const std::string filled = slurpPage(copyOf("walk.html"));
    EXPECT_NE(std::string::npos, filled.find("decoy")) << filled;   // "target" is not "targ"
    EXPECT_NE(std::string::npos, filled.find("new text")) << filled;
    EXPECT_EQ(std::string::npos, filled.find("old")) << filled;
    // A level without a tagged child ends the walk: nothing is written.
    EXPECT_FALSE(view->setPageText("webpages/App/flat.html", "tag", "body", "y"));
    EXPECT_FALSE(fs::exists(copyOf("flat.html")));
    EXPECT_FALSE(view->setPageText("webpages/App/missing.html", "tag", "body", "y"));

    // A second window fills its own copy; closing a view removes its folder.
    UpdateView other(&bench.app);
    EXPECT_TRUE(other.setPageText("webpages/App/walk.html", "tag", "body", "second"));
    EXPECT_NE(view->pagesFolder(), other.pagesFolder());
    EXPECT_NE(std::string::npos, slurpPage(copyOf("walk.html")).find("new text"));
    // The path is kept as a string because the view that knows it is destroyed on the next line.
    const std::string folder = view->pagesFolder();
    view.reset();
    EXPECT_FALSE(fs::exists(folder));
    view = std::make_unique<UpdateView>(&bench.app);
}

// One view goes through every step in order, and each part relies on the state the part before it
// left. The view starts nothing itself, so the events of the download and the installation are
// sent by hand.
TEST_F(UpdateFixture, TheWholePathFromBackupToDone) {
    view->viewDidAppear();
    EXPECT_TRUE(bench.shot("updater_1_backup"));
    // The dialog opens; the backup is under way once its Start began the job.
    click("uvnb");
    EXPECT_EQ(1, view->backups);
    EXPECT_EQ("Choose Start in the backup dialog to back up the unit.", statusLine());
    EXPECT_FALSE(mainEnabled());
    JxVariant job;
    // Any library job is announced by the same event, so the operation decides: a restore leaves
    // the status line alone and a backup changes it.
    job.makeDictionary();
    job["operation"] = int32_t(KaLibrarianWorker::kOpRestore);
    view->handleAppEvent(uiEvent(KaUIEvent::LibraryJobQueued, job));
    EXPECT_EQ("Choose Start in the backup dialog to back up the unit.", statusLine());
    job["operation"] = int32_t(KaLibrarianWorker::kOpBackup);
    view->handleAppEvent(uiEvent(KaUIEvent::LibraryJobQueued, job));
    EXPECT_EQ("Backing up...", statusLine());
    // A backup cancelled or failed stays at step 1, and says which.
    const struct {
        int32_t result;
        const char* status;
    } ends[] = {{2, "Backup cancelled. Click OK to back up the unit."},
                {KaBackupFolderDialogController::kResultFailed, "Backup failed. Click OK to retry."},
                {-1199, "Backup failed. Click OK to retry."}};
    // Result 2 means cancelled, while kResultFailed and the negative -1199 both count as failed.
    // Each ending must leave the button enabled, or the person could not try again.
    for (const auto& e : ends) {
        view->dialogCompleted(bench.app.dialogController(4), e.result);
        EXPECT_EQ(Step::kStepBackup, view->step()) << e.result;
        EXPECT_EQ(e.status, statusLine()) << e.result;
        EXPECT_TRUE(mainEnabled()) << e.result;
        EXPECT_EQ(std::string::npos, lastPage().find("eula.html")) << e.result;
    }
    // The result 1 would mean success, so nothing but the check of the sender keeps the view at
    // step 1.
    view->dialogCompleted(nullptr, 1);   // another controller: ignored
    EXPECT_EQ(Step::kStepBackup, view->step());
    view->backupOpens = false;
    click("uvnb");
    // When the dialog cannot open, no completion will ever follow, so the button has to come back
    // at once.
    EXPECT_EQ("Backup dialog failed to load. Click OK to retry.", statusLine());
    EXPECT_TRUE(mainEnabled());
    view->backupOpens = true;
    click("uvnb");
    view->dialogCompleted(bench.app.dialogController(4), 1);
    EXPECT_EQ(Step::kStepAgreement, view->step());
    EXPECT_NE(std::string::npos, lastPage().find("eula.html"));
    EXPECT_TRUE(bench.shot("updater_6_agreement"));
    click("uvnb");
    EXPECT_EQ(Step::kStepUpdate, view->step());
    EXPECT_EQ("Update", mainLabel());
    EXPECT_TRUE(bench.shot("updater_2_update"));
    const std::string page = slurpPage(copyOf("update.html"));
    // The product name and both versions are filled in: 0x03100000 becomes 3.10 and 0x03200000
    // becomes 3.20.
    EXPECT_NE(std::string::npos, page.find("Update your Kasmo")) << page;
    EXPECT_NE(std::string::npos, page.find("Kasmo runs 3.10; 3.20 is ready.")) << page;

    // Start: the download and installation events, progress and spinner.
    click("uvnb");
    EXPECT_TRUE(view->started());
    ASSERT_EQ(1u, view->updates.size());
    // The key 7 and the handle 42 come from the status the view read, and have to arrive in this
    // order.
    EXPECT_EQ(7u, view->updates[0].first);
    EXPECT_EQ(42u, view->updates[0].second);
    EXPECT_FALSE(mainEnabled());
    EXPECT_TRUE(view->timer()->running());
    std::vector<uint32_t> frames;
    // Each tick moves the spinner on by 2: the first gives 2, the 35th gives 70, and the 36th
    // would give 72 and wraps to 0.
    for (int i = 0; i < 36; ++i) {
        view->widgetEvent(KaSpinnerTimer::kNotifyTick, view->timer(), nullptr, nullptr);
        frames.push_back(view->spinnerFrame());
    }
    EXPECT_EQ(2u, frames.front());
    EXPECT_EQ(70u, frames[34]);
    EXPECT_EQ(0u, frames.back());
    EXPECT_EQ(0, w<XGWidget>("upsp")->getValue());
    event(KaUIEvent::FirmwareTransfer);
    EXPECT_EQ("Downloading firmware...", statusLine());
    event(KaUIEvent::FirmwareDownloaded, withEntry("result", JxVariant(int32_t(0))));
    EXPECT_EQ("Firmware downloaded successfully.", statusLine());
    event(KaUIEvent::FirmwareUpdateStarted);
    EXPECT_NE(std::string::npos, lastPage().find("updating.html"));
    EXPECT_EQ("Initializing firmware installation...", statusLine());
    // Text and bar are worked out separately. For 0.12345 the text cuts 12.345 down to 12 percent
    // while the bar rounds 1234.5 up to 1235. For 1.5 the text says 150 but the bar stops at its
    // maximum of 10000. An integer 1 is not taken as a float and reads as 0.
    struct Progress {
        JxVariant value;
        const char* text;
        int bar;
    } table[] = {
        {JxVariant(0.5f), "Installing device firmware... (50% complete)", 5000},
        {JxVariant(0.12345f), "Installing device firmware... (12% complete)", 1235},
        {JxVariant(1.0f), "Installing device firmware... (100% complete)", 10000},
        {JxVariant(1.5f), "Installing device firmware... (150% complete)", 10000},
        {JxVariant(int32_t(1)), "Installing device firmware... (0% complete)", 0},
    };
    for (const Progress& p : table) {
        event(KaUIEvent::FirmwareUpdateProgress, withEntry("progress", p.value));
        EXPECT_EQ(p.text, statusLine());
        EXPECT_EQ(p.bar, w<XGWidget>("upba")->getValue()) << p.text;
        // The first progress value swaps the spinner for the bar, and they are not shown together.
        EXPECT_TRUE(w<XGWidget>("upba")->isVisible(false));
        EXPECT_FALSE(w<XGWidget>("upsp")->isVisible(false));
    }
    event(KaUIEvent::FirmwareUpdateProgress, withEntry("progress", JxVariant(0.5f)));
    EXPECT_TRUE(bench.shot("updater_2_installing"));
    // Once the installation has begun, losing the unit is part of the process. The same event
    // before the start ends at the failure page, as the next failure test shows.
    event(KaUIEvent::UnitNotReady);   // the unit reboots into its installer
    EXPECT_EQ("Rebooting device to prepare for firmware installation...", statusLine());
    event(KaUIEvent::FirmwareUpdateEnded, withEntry("error", JxVariant(int32_t(0))));
    EXPECT_EQ(Step::kStepDone, view->step());
    EXPECT_FALSE(view->started());
    // The end of the installation has to stop the timer too, or the hidden spinner would go on
    // ticking.
    EXPECT_FALSE(view->timer()->running());
    EXPECT_FALSE(w<XGWidget>("upba")->isVisible(false));
    EXPECT_EQ("Back to Kasmo Edit", mainLabel());
    EXPECT_TRUE(bench.shot("updater_3_done"));
    EXPECT_EQ("Release Notes...", std::string(w<XGPushButtonWidget>("uvbb")->label().getText()));
    EXPECT_NE(std::string::npos, slurpPage(copyOf("done.html")).find("Kasmo now runs 3.10 (was 3.20). Enjoy your Kasmo."));
    click("uvbb");
    ASSERT_EQ(1u, view->browsed.size());
    EXPECT_NE(std::string::npos, view->browsed[0].find("/software/index.html?hardware=Kasmo&name=Flash%20Memory"));
    // No browser starts: the button and the link say so, with the page's address.
    view->browserStarts = false;
    click("uvbb");
    EXPECT_EQ("Could not open the web browser for " + view->browsed.back() + ".", statusLine());
    // The link is expected to write the same message as the button, so the line is emptied first;
    // otherwise the old text would satisfy the check.
    view->setStatusText("");
    click("urnb");
    EXPECT_EQ("Could not open the web browser for " + view->browsed.back() + ".", statusLine());
    view->browserStarts = true;
    // Earlier events are thrown away so that the single SwitchUpdateView counted below comes from
    // this click.
    bench.drain();
    click("uvnb");
    EXPECT_EQ(1u, bench.drainCode(KaUIEvent::SwitchUpdateView).size());
    // A new appearance starts over; the secondary label stays.
    view->viewDidAppear();
    EXPECT_EQ("OK", mainLabel());
    EXPECT_EQ("Release Notes...", std::string(w<XGPushButtonWidget>("uvbb")->label().getText()));
}

// Separates what ends the whole update, which leads to the failure step, from what can be retried,
// which stays at the update step with the button enabled.
TEST_F(UpdateFixture, InstallationFailuresEndAtTheFailurePage) {
    struct Case {
        const char* what;
        KaUIEvent code;
        JxVariant value;
        bool start;
    } cases[] = {
        {"FirmwareUpdateEnded negative, signed", KaUIEvent::FirmwareUpdateEnded, withEntry("error", JxVariant(int32_t(-5))), true},
        {"FirmwareUpdateEnded top bit set, unsigned", KaUIEvent::FirmwareUpdateEnded, withEntry("error", JxVariant(0x80000005u)), true},
        {"RecheckUnit negative", KaUIEvent::RecheckUnit, withEntry("error", JxVariant(int32_t(-1))), true},
        {"UnitNotReady before the installation began", KaUIEvent::UnitNotReady, JxVariant(), false},
    };
    // The cases share one view: each begins at the failure page of the one before, and
    // toUpdateStep brings it back. Where start is false, the event arrives before any installation
    // was started.
    for (Case& c : cases) {
        toUpdateStep();
        if (c.start) click("uvnb");
        event(c.code, c.value);
        EXPECT_EQ(Step::kStepFailure, view->step()) << c.what;
        // Retrying from here is not offered, so the secondary button has to stay enabled as the
        // way out.
        EXPECT_FALSE(mainEnabled()) << c.what;
        EXPECT_TRUE(w<XGWidget>("uvbb")->isEnabled(false)) << c.what;
        EXPECT_EQ("Firmware update error.", statusLine()) << c.what;
        EXPECT_NE(std::string::npos, lastPage().find("update-fail.html")) << c.what;
    }
    EXPECT_TRUE(bench.shot("updater_5_failure"));
    // A failed download brings the buttons back at step 2.
    toUpdateStep();
    click("uvnb");
    // A negative result of the download, unlike a negative error of the installation, leaves the
    // step as it is.
    event(KaUIEvent::FirmwareDownloaded, withEntry("result", JxVariant(int32_t(-2004))));
    EXPECT_EQ(Step::kStepUpdate, view->step());
    EXPECT_TRUE(mainEnabled());
    EXPECT_EQ("Firmware download failed! Click Update to retry.", statusLine());
    // Another unit updating: nothing starts.
    toUpdateStep();
    // Set after the update step was reached, so the click has to read the status afresh to notice
    // it.
    view->given.otherUnitUpdating = true;
    // Earlier cases have already recorded starts, so the test compares with the count before the
    // click rather than with zero.
    const size_t before = view->updates.size();
    click("uvnb");
    EXPECT_EQ(before, view->updates.size());
    EXPECT_EQ("Wait for other devices to finish updating, then click Update to retry.", statusLine());
}

TEST_F(UpdateFixture, InstallationEventsAtOtherStepsChangeNothing) {
    view->viewDidAppear();
    for (int32_t step : {int32_t(Step::kStepBackup), int32_t(Step::kStepAgreement), int32_t(Step::kStepDone)}) {
        view->goToStep(step);
        // Shown by hand so that a handler which wrongly acts, and hides or resets the bar, is
        // noticed.
        w<XGWidget>("upba")->setVisible(true, false);
        const std::string status = statusLine(), page = lastPage();
        for (KaUIEvent code : {KaUIEvent::FirmwareUpdateStarted, KaUIEvent::FirmwareUpdateProgress,
                               KaUIEvent::FirmwareUpdateSuspended, KaUIEvent::FirmwareTransfer,
                               KaUIEvent::FirmwareDownloaded, KaUIEvent::RecheckUnit}) {
            // One dictionary holds the entries of all these events, with failing values and
            // another page's address, so an event that was acted on would change the step, the
            // status line or the page.
            JxVariant v;
            v.makeDictionary();
            v["progress"] = 0.5f;
            v["result"] = int32_t(-1);
            v["error"] = int32_t(-1);
            v["url"] = "webpages/App/update-fail.html";
            event(code, v);
            EXPECT_EQ(step, view->step()) << toCode(code);
            EXPECT_EQ(status, statusLine()) << toCode(code);
            EXPECT_EQ(page, lastPage()) << toCode(code);
            EXPECT_TRUE(w<XGWidget>("upba")->isVisible(false)) << toCode(code);
        }
        // The end of an installation is the exception among these events: it hides the bar at any
        // step, yet still does not move the view to the done step.
        event(KaUIEvent::FirmwareUpdateEnded, withEntry("error", JxVariant(int32_t(0))));
        EXPECT_EQ(step, view->step());
        EXPECT_FALSE(w<XGWidget>("upba")->isVisible(false));
    }
    // The greyed menu commands while this view shows.
    for (int32_t command : {2, 100, 101, 200, 207, 300, 305, 400, 401}) {
        JxMenuItemState state;
        EXPECT_TRUE(view->handleMenuCommand(command, &state)) << command;
        EXPECT_FALSE(state.enabled) << command;
    }
    JxMenuItemState state;
    EXPECT_FALSE(view->handleMenuCommand(toCode(KaMenuCommand::About), &state));
    EXPECT_TRUE(state.enabled);
}

// Every page the view can be told to show is in the resources folder and
// reads as a document: its steps' own and those the device library names
// for a suspended installation, shown from the file the view is given.
TEST_F(UpdateFixture, EveryPageTheViewCanShowIsInTheResources) {
    std::vector<std::string> named(std::begin(KaUpdateViewController::kPages), std::end(KaUpdateViewController::kPages));
    // The range is wider than the reasons that have a page; a reason without one gives null and is
    // passed over.
    for (int32_t reason = -1; reason <= 8; ++reason)
        if (const char* page = devicelib::usbdevice::suspendedUpdatePage(reason)) named.push_back(page);
    // Without this check the loop above could find no page at all and the test would still pass.
    ASSERT_NE(nullptr, devicelib::usbdevice::suspendedUpdatePage(4));
    JxXmlBridge xml;
    for (const std::string& page : named) {
        const std::string path = bench.resources + "/" + page;
        EXPECT_TRUE(fs::is_regular_file(path)) << page;
        XGSElement root = nullptr;
        // Being present is not enough, since a page is filled by walking its elements and so has
        // to parse as a document. The root is freed only if loading produced one.
        EXPECT_EQ(0, xml.loadDocument(path.c_str(), &root)) << page;
        if (root) xml.freeDocument(root);
    }
    toUpdateStep();
    click("uvnb");
    // The suspensions follow one another without a resume in between, so the view has to accept a
    // new page while it is already suspended.
    for (int32_t reason = 1; reason <= 4; ++reason) {
        const char* page = devicelib::usbdevice::suspendedUpdatePage(reason);
        event(KaUIEvent::FirmwareUpdateSuspended, withEntry("url", JxVariant(page)));
        const std::string shown = lastPage();
        ASSERT_EQ(0u, shown.rfind("file://", 0)) << shown;
        EXPECT_TRUE(fs::is_regular_file(shown.substr(7))) << shown;
    }
}

// A page that tells the person to choose a button names one shown and
// enabled under it, at every step and suspension.
TEST_F(UpdateFixture, EveryButtonAPageNamesCanBePressed) {
    view->viewDidAppear();
    EXPECT_EQ("", unpressableChoices()) << "backup";
    click("uvnb");
    view->dialogCompleted(bench.app.dialogController(4), 1);
    ASSERT_EQ(Step::kStepAgreement, view->step());
    EXPECT_EQ("", unpressableChoices()) << "agreement";
    click("uvnb");
    // The first click accepts the agreement and this one starts the installation; a suspension is
    // ignored at the earlier steps.
    click("uvnb");
    for (int32_t reason = 1; reason <= 4; ++reason) {
        event(KaUIEvent::FirmwareUpdateSuspended,
              withEntry("url", JxVariant(devicelib::usbdevice::suspendedUpdatePage(reason))));
        EXPECT_EQ("", unpressableChoices()) << "suspended for reason " << reason;
    }
    // A negative error ends the installation even while it is suspended, and the failure page then
    // has to name a button that still works there.
    event(KaUIEvent::FirmwareUpdateEnded, withEntry("error", JxVariant(int32_t(-9207))));
    ASSERT_EQ(Step::kStepFailure, view->step());
    EXPECT_EQ("", unpressableChoices()) << "failure";
}

// Back from a suspended installation gives it up (nothing else would end
// it); Back from any other step only leaves.
TEST_F(UpdateFixture, BackFromASuspendedInstallationGivesItUp) {
    toUpdateStep();
    bench.drain();
    // Nothing has been started yet, so Back must not post a RecheckUnit that would act on an
    // installation which does not exist.
    click("uvbb");
    EXPECT_TRUE(bench.drainCode(KaUIEvent::RecheckUnit).empty()) << "not started";
    // Back has left the view, so the path is walked again from the backup step before the
    // installation is started.
    toUpdateStep();
    click("uvnb");
    event(KaUIEvent::FirmwareUpdateSuspended, withEntry("url", JxVariant("webpages/App/updating.html")));
    ASSERT_TRUE(view->suspended());
    bench.drain();
    click("uvbb");
    const auto rechecks = bench.drainCode(KaUIEvent::RecheckUnit);
    ASSERT_EQ(1u, rechecks.size());
    // Resuming posts the same event code, so the count alone would not show that the installation
    // was given up; this entry does.
    EXPECT_TRUE(rechecks[0].value["giveUp"].toBool());
    EXPECT_FALSE(view->suspended());
}

// The main button has two meanings at this step: it starts the installation, or resumes it while
// suspended() is true. A suspension enables the button again, and the click clears the state,
// posts one RecheckUnit and brings the spinner back.
TEST_F(UpdateFixture, ASuspendedInstallationResumesFromTheMainButton) {
    toUpdateStep();
    click("uvnb");
    event(KaUIEvent::FirmwareUpdateSuspended, withEntry("url", JxVariant("webpages/App/updating.html")));
    EXPECT_TRUE(view->suspended());
    EXPECT_TRUE(mainEnabled());
    EXPECT_EQ("Firmware update suspended, awaiting user response...", statusLine());
    // Clears what starting and suspending may have queued, so that the one RecheckUnit counted
    // below belongs to the resuming click.
    bench.drain();
    click("uvnb");
    EXPECT_FALSE(view->suspended());
    EXPECT_EQ(1u, bench.drainCode(KaUIEvent::RecheckUnit).size());
    EXPECT_EQ("Resuming firmware update...", statusLine());
    EXPECT_TRUE(w<XGWidget>("upsp")->isVisible(false));
    EXPECT_TRUE(view->timer()->running());
    EXPECT_EQ(1u, view->updates.size());   // nothing started a second time
}

}  // namespace
