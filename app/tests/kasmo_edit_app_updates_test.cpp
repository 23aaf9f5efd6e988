// The application as the update manager's delegate: registration, the
// reports turned into events, and the update status they leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AppTestSupport.h"

namespace {

using apptest::dict;

// SetUp sets this back to 0, so a test counts only the quits it caused itself.
int gUpdateQuits = 0;
void countUpdateQuit() { ++gUpdateQuits; }

// Keeps the ids of the dialogs the application asks for instead of opening them, so a test can
// check which ones were wanted.
class UpdateApp : public apptest::RecordingAppBase {
public:
    // Tests may simply drop an application that was initialised. exit() has to run in this
    // destructor, because once the body ends the override of showDialog and the dialogs vector are
    // gone, and virtual calls from a base destructor would no longer reach this class.
    ~UpdateApp() override {
        if (isInitialised()) exit();
    }
    std::vector<int32_t> dialogs;

protected:
    void showDialog(int32_t id) override { dialogs.push_back(id); }
};

// The update manager as the application sees it.
class RecordingService : public IKaUpdateService {
public:
    int32_t start() override {
        calls.push_back("start");
        return 0;
    }
    // The size is taken after the push, so a delegate added to an empty list gets 0 and one added
    // beside another gets 3. The application takes 0 as leave to register the program. Since
    // removal shrinks the list, an application made after the others have left gets 0 again.
    int32_t addDelegate(IKaUpdateManagerDelegate* delegate, void*) override {
        calls.push_back("add");
        delegates.push_back(delegate);
        return delegates.size() == 1 ? 0 : 3;
    }
    // Drops each entry equal to the pointer. An unknown pointer leaves the list as it was, but the
    // call is still logged.
    void removeDelegate(IKaUpdateManagerDelegate* delegate) override {
        calls.push_back("remove");
        delegates.erase(std::remove(delegates.begin(), delegates.end(), delegate), delegates.end());
    }
    // Logs one line with the arguments in parameter order, parted by spaces, so a test can match
    // the beginning or the end of the line alone.
    int32_t registerApp(const JxString& name, const JxString& provider, uint32_t version, uint32_t handle,
                        uint32_t softwareId, uint32_t midiId) override {
        calls.push_back(std::string("register ") + name.cString() + " " + provider.cString() + " " +
                        std::to_string(version) + " " + std::to_string(handle) + " " + std::to_string(softwareId) +
                        " " + std::to_string(midiId));
        return 0;
    }
    // Only notes the request and reports nothing back. A test plays the service's answer itself by
    // passing a completion report to the application.
    int32_t syncComponents() override {
        calls.push_back("sync");
        return 0;
    }
    std::vector<std::string> calls;
    // Borrowed pointers to the applications, in the order they were added. The service never
    // deletes them.
    std::vector<IKaUpdateManagerDelegate*> delegates;
};

// makeArray() comes before the loop so that an empty list is still an array, which the payloads
// without units or releases rely on.
JxVariant list(std::initializer_list<JxVariant> items) {
    JxVariant v;
    v.makeArray();
    for (const JxVariant& item : items) v.append(item);
    return v;
}

// A sync result naming one unit with one firmware component.
JxVariant syncResult(int32_t result, uint32_t handle, uint32_t version, const char* latest, bool inSync = true,
                     bool atLatest = false) {
    // A null latest gives an empty releases array, not a release without a version.
    JxVariant releases = latest ? list({dict({{"version", JxVariant(latest)}})}) : list({});
    JxVariant firmware = dict({{"inSync", JxVariant(inSync)}, {"atLatest", JxVariant(atLatest)},
                               {"version", JxVariant(version)}, {"releases", releases}});
    JxVariant unit = dict({{"handle", JxVariant(handle)}, {"firmware", list({firmware})}});
    return dict({{"result", JxVariant(result)}, {"deviceInfoArray", list({unit})}, {"appInfoArray", list({})}});
}

// The payload of a DeviceOpened event. The device value is the key that a sync result's unit
// handle is matched against, and version is the firmware the unit itself claims to run.
JxVariant identity(uint32_t device, uint32_t product, uint32_t version) {
    return dict({{"udid", JxVariant("KS1")}, {"product_id", JxVariant(product)}, {"version", JxVariant(version)},
                 {"buildSha", JxVariant(uint32_t(1))}, {"device", JxVariant(device)}});
}

class AppUpdates : public apptest::AppTest {
protected:
    AppUpdates() : AppTest("kasmo-appupdates") {}
    void SetUp() override {
        AppTest::SetUp();
        record_.quitCallback = &countUpdateQuit;
        kaAppFactories().librarian = nullptr;
        // The factory hands out the fixture's own member, so the applications of one test share a
        // single service and its log. It must outlive them, which holds because a test's local
        // applications are destroyed before the fixture.
        kaAppFactories().updateService = [this]() -> IKaUpdateService* { return &service_; };
        gUpdateQuits = 0;
    }
    // Delivers one report as the update manager would, then drains the queue and returns the
    // events that came of it. Anything still queued from earlier would show up in the result too,
    // so tests that compare it exactly drain first.
    std::vector<KaUIEvent> report(UpdateApp& app, const char* name, const JxVariant& payload) {
        app.handleUpdateNotification(name, payload, nullptr);
        return drain(app);
    }

    RecordingService service_;
};

TEST_F(AppUpdates, OnlyTheFirstApplicationRegistersTheProgramAndEachLeaves) {
    auto* first = new UpdateApp;
    auto* second = new UpdateApp;
    ASSERT_TRUE(first->init(record_));
    ASSERT_TRUE(second->init(record_));
    EXPECT_TRUE(first->registeredApp());
    EXPECT_FALSE(second->registeredApp());
    // Three calls from the first application (start, add, register) and two from the second, whose
    // add returned 3 and which therefore did not register.
    ASSERT_EQ(service_.calls.size(), 5u);
    EXPECT_EQ(service_.calls[0], "start");
    EXPECT_EQ(service_.calls[1], "add");
    EXPECT_EQ(service_.calls[2].rfind("register ", 0), 0u);
    // The tail of the line is the handle, the software id and the MIDI id. The version before them
    // is left out of the match, so a new program version does not break the test.
    EXPECT_NE(service_.calls[2].find(" 2795896832 55 0"), std::string::npos) << service_.calls[2];
    EXPECT_EQ((std::vector<std::string>{"start", "add"}),
              std::vector<std::string>(service_.calls.begin() + 3, service_.calls.end()));
    // Deleting runs exit(), which takes each delegate off the service. The list has to be empty
    // here, or the application made next would get 3 from add and not be the registering one.
    delete first;
    delete second;
    EXPECT_TRUE(service_.delegates.empty());

    // Only the registering application acts on the program's own update.
    UpdateApp app;
    ASSERT_TRUE(app.init(record_));
    ASSERT_TRUE(app.registeredApp());
    const auto appUpdate = [](uint32_t handle, int32_t result) {
        return dict({{"handle", JxVariant(handle)}, {"result", JxVariant(result)}});
    };
    // A success for a foreign handle does nothing. For the program's own handle, -7 stays silent,
    // -2010 shows a message and 0 starts the installer and quits.
    EXPECT_TRUE(report(app, "UM_AppComponentUpdate_Completed", appUpdate(0x1234, 0)).empty());
    EXPECT_TRUE(report(app, "UM_AppComponentUpdate_Completed", appUpdate(KasmoEditApp::kAppComponentHandle, -7)).empty());
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ShowMessage}),
              report(app, "UM_AppComponentUpdate_Completed", appUpdate(KasmoEditApp::kAppComponentHandle, -2010)));
    EXPECT_EQ((std::vector<std::string>{"info:Kasmo Edit was not able to launch installer."}), app.boxes);
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::InstallerStarted}),
              report(app, "UM_AppComponentUpdate_Completed", appUpdate(KasmoEditApp::kAppComponentHandle, 0)));
    // The count covers all four reports above, so it also shows that the first three did not quit
    // the program.
    EXPECT_EQ(1, gUpdateQuits);
}

// Each row opens a fresh application on unit 7, makes it ready or not, delivers one sync result,
// and compares the events and the status left behind.
TEST_F(AppUpdates, ComponentSyncTable) {
    struct Case {
        const char* name;
        JxVariant payload;
        bool ready;
        bool done, available;
        uint32_t latest;
        std::vector<KaUIEvent> events;
    };
    const uint32_t key = 7, version = 0x01320300;
    JxVariant empty = dict({{"result", JxVariant(int32_t(0))}, {"deviceInfoArray", list({})}});
    // The failure must be recognised after conversion to a signed number. Read as unsigned it
    // would be 4294965296, which is not negative and would pass for a finished check.
    JxVariant unsignedFailure = syncResult(0, key, version, "2.00");
    unsignedFailure["result"] = JxVariant(uint32_t(0xFFFFF830));   // -2000 kept in 32 unsigned bits
    const KaUIEvent done = KaUIEvent::ComponentSyncDone;
    // The "same" row reports 0x02000000 as the unit's version although the unit identified itself
    // with 0x01320300, and no update is expected: the comparison with the release uses the version
    // in the sync result. An empty unit list gives the unit's own version as the latest, while a
    // list naming only another unit leaves 0.
    const Case cases[] = {
        {"newer", syncResult(0, key, version, "2.00"), false, true, true, 0x02000000, {done}},
        {"newer, ready", syncResult(0, key, version, "2.00"), true, true, true, 0x02000000, {done, KaUIEvent::ShowUpdateDialog}},
        {"same", syncResult(0, key, 0x02000000, "2.00"), true, true, false, 0x02000000, {done}},
        {"at latest", syncResult(0, key, version, "2.00", true, true), true, true, false, 0, {done}},
        {"not in sync", syncResult(0, key, version, "2.00", false), true, true, false, 0, {done}},
        {"no releases", syncResult(0, key, version, nullptr), true, true, false, 0, {done}},
        {"another unit", syncResult(0, key + 1, version, "2.00"), true, true, false, 0, {done}},
        {"negative result", syncResult(-2004, key, version, "2.00"), true, false, false, 0, {done}},
        {"unsigned failure", unsignedFailure, true, false, false, 0, {done}},
        {"no units", empty, true, true, false, version, {done}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateApp app;
        ASSERT_TRUE(app.init(record_));
        drain(app, {uiEvent(KaUIEvent::DeviceOpened, identity(key, 0x210007, version))});
        // Readiness comes before the report, because the update dialog is asked for only when the
        // unit is ready as the newer version becomes known.
        if (c.ready) drain(app, {uiEvent(KaUIEvent::UnitReady)});
        std::vector<KaUIEvent> events = report(app, "UM_ComponentSync_Completed", c.payload);
        // Focus moves are not part of what the table describes, so they are taken out before the
        // exact comparison.
        events.erase(std::remove(events.begin(), events.end(), KaUIEvent::MoveFocus), events.end());
        EXPECT_EQ(c.events, events);
        EXPECT_EQ(c.done, app.updateCheckDone);
        EXPECT_EQ(c.available, app.updateAvailable);
        EXPECT_EQ(c.latest, app.latestFirmwareVersion);
        // This is the version from the unit's identity, even in the "same" row where the sync
        // result names another. A failed check is not held to it.
        if (c.done) { EXPECT_EQ(version, app.firmwareVersionAtCheck); }
        // The editor's views read the same through the host.
        const KaEditorUpdateStatus seen = app.updateStatus();
        EXPECT_EQ(std::tuple(c.done, c.available, c.latest),
                  std::tuple(seen.checkDone, seen.updateAvailable, seen.latestVersion));
    }
}

// A sync that completes before the unit's identity is applied once it comes.
TEST_F(AppUpdates, EarlySyncWaitsForTheUnitsIdentity) {
    UpdateApp app;
    ASSERT_TRUE(app.init(record_));
    // The application knows which unit it serves but not yet its firmware version, so the result
    // that follows can be matched to the unit but not applied.
    app.setDeviceKey(7);
    report(app, "UM_ComponentSync_Completed", syncResult(0, 7, 0x01320300, "2.00"));
    EXPECT_FALSE(app.updateCheckDone);
    drain(app, {uiEvent(KaUIEvent::DeviceOpened, identity(7, 0x210008, 0x01320300))});
    EXPECT_TRUE(app.updateCheckDone);
    EXPECT_TRUE(app.updateAvailable);
    EXPECT_EQ(0x01320300u, app.firmwareVersionAtCheck);
    // Ready: the update dialog, and no second sync.
    const std::vector<KaUIEvent> ready = drain(app, {uiEvent(KaUIEvent::UnitReady)});
    EXPECT_NE(ready.end(), std::find(ready.begin(), ready.end(), KaUIEvent::ShowUpdateDialog));
    EXPECT_EQ(app.dialogs, std::vector<int32_t>{6});
    // The held result already finished the check, so becoming ready had nothing left to ask the
    // service.
    EXPECT_EQ(std::count(service_.calls.begin(), service_.calls.end(), "sync"), 0);
}

TEST_F(AppUpdates, ReadyAsksForASyncUntilTheCheckIsDone) {
    UpdateApp app;
    ASSERT_TRUE(app.init(record_));
    drain(app, {uiEvent(KaUIEvent::DeviceOpened, identity(7, 0x210007, 0x01320300)), uiEvent(KaUIEvent::UnitReady)});
    EXPECT_EQ(std::count(service_.calls.begin(), service_.calls.end(), "sync"), 1);
    // Release 1.32 is not newer than the unit's 1.32.3, yet the check counts as done, and that
    // alone keeps the next UnitReady from asking again.
    report(app, "UM_ComponentSync_Completed", syncResult(0, 7, 0x01320300, "1.32"));
    drain(app, {uiEvent(KaUIEvent::UnitNotReady), uiEvent(KaUIEvent::UnitReady)});
    EXPECT_EQ(std::count(service_.calls.begin(), service_.calls.end(), "sync"), 1);
}

// The indicator clicked before any check finished (offline at start): a check
// now, and its failure or its result shown; a sync nobody asked for stays quiet.
TEST_F(AppUpdates, ResultAskedBeforeAnyCheckChecksAndAnswers) {
    UpdateApp app;
    ASSERT_TRUE(app.init(record_));
    drain(app, {uiEvent(KaUIEvent::DeviceOpened, identity(7, 0x210007, 0x01320300)), uiEvent(KaUIEvent::UnitReady)});
    const auto syncs = [&] { return std::count(service_.calls.begin(), service_.calls.end(), "sync"); };
    ASSERT_EQ(syncs(), 1);
    // This failure answers the sync that UnitReady started by itself, so no error bar appears. The
    // same report is shown further down, once the user has asked.
    report(app, "UM_ComponentSync_Completed", dict({{"result", JxVariant(int32_t(-2004))}}));
    EXPECT_TRUE(app.lastErrorBarText().isEmpty());

    // The failed sync left the check undone, so asking for the result starts a new sync, the
    // second, instead of showing an old answer.
    drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)});
    EXPECT_EQ(syncs(), 2);
    report(app, "UM_ComponentSync_Completed", dict({{"result", JxVariant(int32_t(-2004))}}));
    EXPECT_EQ("Could not check for updates. (The update service could not be reached. [code -2004])",
              std::string(app.lastErrorBarText().cString()));
    EXPECT_FALSE(app.updateCheckDone);

    // Asked again, and this time the service answers: the result is shown.
    drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)});
    EXPECT_EQ(syncs(), 3);
    const std::vector<KaUIEvent> shown = report(app, "UM_ComponentSync_Completed", syncResult(0, 7, 0x01320300, "1.32"));
    EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), KaUIEvent::UpToDate));
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0].rfind("info:", 0), 0u) << app.boxes[0];
    // The answer was given once: a later sync shows nothing more.
    report(app, "UM_ComponentSync_Completed", syncResult(0, 7, 0x01320300, "1.32"));
    EXPECT_EQ(app.boxes.size(), 1u);
}

TEST_F(AppUpdates, DeviceReportsReachOnlyTheirUnitsApplication) {
    KaAppManager manager;
    UpdateApp* app = nullptr;
    // The factory keeps a plain pointer to the application for the test's use. The manager holds
    // the application until takeApps() gives it up at the end.
    manager.setAppFactory([&] { return app = new UpdateApp(); });
    manager.launch(record_);
    ASSERT_NE(nullptr, app);
    manager.findOrCreateApp(7);   // the launch window takes unit 7
    ASSERT_EQ(7u, app->deviceKey());
    drain(*app);   // the launch's busy event

    JxVariant registered = dict(
        {{"result", JxVariant(int32_t(0))},
         {"deviceInfo", dict({{"handle", JxVariant(uint32_t(7))},
                              {"firmware", list({dict({{"handle", JxVariant(uint32_t(0x5151))}})})}})}});
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitRegistered}), report(*app, "UM_RegisterDevice_Completed", registered));
    EXPECT_EQ(0x5151u, app->firmwareComponentHandle);
    EXPECT_EQ(0x5151u, app->updateStatus().firmwareHandle);
    // Only the unit's handle changes from 7 to 8, so the silence that follows is due to the handle
    // and not to the rest of the payload.
    registered["deviceInfo"]["handle"] = JxVariant(uint32_t(8));
    EXPECT_TRUE(report(*app, "UM_RegisterDevice_Completed", registered).empty());

    auto firmware = [](uint32_t device, int32_t result) {
        return dict({{"deviceHandle", JxVariant(device)}, {"result", JxVariant(result)}});
    };
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::FirmwareTransfer}), report(*app, "UM_DevFirmwareComponentUpdate_Started", firmware(7, 0)));
    // The flag belongs to the manager and is shared by its applications. This application's own
    // transfer raises it too, and its status then shows otherUnitUpdating.
    EXPECT_TRUE(manager.firmwareUpdating.load());
    EXPECT_TRUE(app->updateStatus().otherUnitUpdating);
    EXPECT_TRUE(report(*app, "UM_DevFirmwareComponentUpdate_Started", firmware(8, 0)).empty());
    // Set by hand, as no sync ran in this test. The checks below show that no completion report
    // clears it.
    app->updateAvailable = true;
    // A failed hand-off keeps the update available, and so does a finished
    // one: the firmware is not installed until the installation ends well.
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::FirmwareDownloaded}), report(*app, "UM_DevFirmwareComponentUpdate_Completed", firmware(7, -9114)));
    EXPECT_TRUE(app->updateAvailable);
    // The failed completion, -9114, lowers the shared flag as well. If it stayed up, the status
    // would go on showing a transfer that has ended.
    EXPECT_FALSE(manager.firmwareUpdating.load());
    EXPECT_FALSE(app->updateStatus().otherUnitUpdating);
    EXPECT_TRUE(report(*app, "UM_DevFirmwareComponentUpdate_Completed", firmware(8, 0)).empty());
    EXPECT_TRUE(app->updateAvailable);
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::FirmwareDownloaded}), report(*app, "UM_DevFirmwareComponentUpdate_Completed", firmware(7, 0)));
    EXPECT_TRUE(app->updateAvailable);
    EXPECT_TRUE(app->updateStatus().updateAvailable);
    // These payloads carry the application's own unit handle, so it is the report's name that
    // makes them quiet.
    for (const char* quiet : {"UM_RegisterApp_Completed", "UM_ComponentSync_Started", "UM_Delegate_Set", "UM_Other"})
        EXPECT_TRUE(report(*app, quiet, dict({{"deviceHandle", JxVariant(uint32_t(7))}})).empty()) << quiet;

    // The windows are closed while the manager still holds its applications. Only then does
    // takeApps() pass them to the test, which has to delete them.
    manager.closeAll();
    for (KasmoEditApp* made : manager.takeApps()) delete made;
}

// The update manager reports from its worker while the UI thread drains;
// the status is written by the UI thread alone.
TEST_F(AppUpdates, ReportsFromTheUpdateThreadWhileTheUIThreadDrains) {
    UpdateApp app;
    ASSERT_TRUE(app.init(record_));
    drain(app, {uiEvent(KaUIEvent::DeviceOpened, identity(7, 0x210007, 0x01320300))});
    // Atomic because the worker writes it while this thread reads it in the loop condition. A
    // plain bool would itself be a data race.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) {
            app.handleUpdateNotification("UM_ComponentSync_Completed", syncResult(0, 7, 0x01320300, "2.00"), nullptr);
            app.handleUpdateNotification("UM_RegisterDevice_Completed",
                                         dict({{"deviceInfo", dict({{"handle", JxVariant(uint32_t(7))}})}}), nullptr);
        }
        done = true;
    });
    // This thread plays the UI thread. Even rounds post UnitNotReady and odd ones UnitReady, so
    // reports arrive in both states while events are being processed.
    for (int i = 0; !done; ++i) {
        app.processUIEvents();
        app.postUIEvent(uiEvent(i % 2 ? KaUIEvent::UnitReady : KaUIEvent::UnitNotReady));
    }
    // The worker's last reports may be queued after the loop's final pass. Joining first and
    // draining afterwards ensures they are applied before the status is read.
    worker.join();
    drain(app);
    EXPECT_TRUE(app.updateCheckDone);
    EXPECT_TRUE(app.updateAvailable);
}

}  // namespace
