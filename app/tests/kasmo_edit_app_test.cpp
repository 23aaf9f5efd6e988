/*
 * Exercises one application on its own and several under KaAppManager, without a real window.
 * PortApp replaces the window attachment by an off-screen port and records the events and quit
 * questions that reach it, while the fixture hands out made-up handles. In the manager tests
 * launch() creates the first application, findOrCreateApp() gives it a unit's key and adds further
 * ones, routeEvent() queues events, and processUIEvents() must run before the recorded lists can
 * be checked. closeAll() ends the applications but leaves them allocated, so each manager test
 * takes them back with takeApps() and deletes them.
 */
#include "app/KasmoEditApp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "librarian/KasmoEditorLibrarian.h"

namespace {

using WindowHandle = platform::window::WindowHandle;

// An application on an off-screen port; its "window" is a distinct token.
class PortApp : public KasmoEditApp {
public:
    // The log is borrowed, not owned, and may be null; several applications can share one, which
    // shows the order in which they were asked.
    explicit PortApp(std::vector<std::string>* log = nullptr) : log_(log) {}
    // exit() has to run here, while port_ still exists: by the time the base destructor runs, the
    // port that supplies the root widget is already destroyed.
    ~PortApp() override {
        if (isInitialised()) exit();
    }
    // Logs before deciding, so a refusing application still leaves its entry; without refuseQuit
    // the real answer of the base class counts.
    bool mayQuit() override {
        if (log_) log_->push_back("ask:" + std::to_string(deviceKey()));
        return refuseQuit ? false : KasmoEditApp::mayQuit();
    }
    bool handleUIEvent(const JxUIEvent& event) override {
        events.push_back(event);
        return KasmoEditApp::handleUIEvent(event);
    }
    bool refuseQuit = false;
    std::vector<JxUIEvent> events;

protected:
    // Ignores the handle it is given, which is why the tests can pass numbers cast to handles.
    XGRootWidget* attachWindow(WindowHandle) override { return port_.rootWidget(); }

private:
    xgtesting::OffscreenPort port_{1000, 800};
    std::vector<std::string>* log_;
};

class AppFixture : public apptest::AppTest {
protected:
    AppFixture() : AppTest("kasmo-app") {}
    void SetUp() override {
        AppTest::SetUp();
        // No librarian unless a test asks for one: it is a process-wide object.
        kaAppFactories().librarian = nullptr;
    }
    static WindowHandle token(uintptr_t n) { return reinterpret_cast<WindowHandle>(n); }
    static std::vector<KaUIEvent> codes(const PortApp* app) {
        std::vector<KaUIEvent> out;
        for (const JxUIEvent& e : app->events) out.push_back(kindOf(e));
        return out;
    }
};

TEST_F(AppFixture, InitLoadsTheMainLayoutAndAppliesTheStoredSize) {
    {
        // The first run has to end before the second application starts, since the window size is
        // written at close.
        PortApp app;
        ASSERT_TRUE(app.init(record_));
        app.setWindowLayout(1000, 700, false);
        EXPECT_EQ(1, app.currentView());
        ASSERT_NE(nullptr, app.mainViewController());
        EXPECT_NE(nullptr, app.errorBar());
        EXPECT_EQ(nullptr, app.errorBar()->getParent());   // taken out of the layout
        for (int32_t id : {0, 2, 3, 4, 5, 6}) EXPECT_NE(nullptr, app.dialogController(id)) << id;
        EXPECT_EQ(nullptr, app.dialogController(1));
        // Defaults are set once and kept afterwards.
        EXPECT_EQ(0, app.getPreference("StereoIRImport", JxVariant("x")).toInt32());
        // The fallback is the opposite of the expected value, so the check passes only if the
        // default was really stored.
        EXPECT_TRUE(app.getPreference("ShowBlockLabels", JxVariant(false)).toBool());
        app.setPreference("ShowBlockLabels", false);
        app.exit();
    }
    PortApp app;
    ASSERT_TRUE(app.init(record_));
    EXPECT_FALSE(app.getPreference("ShowBlockLabels", JxVariant(true)).toBool());
    EXPECT_EQ(1000, app.rootWidget()->getFrame().width());   // stored at close
    EXPECT_EQ(700, app.rootWidget()->getFrame().height());
    app.preferences()->set("UIWidth", uint32_t(800));        // below the minimum
    app.applyWindowSize();
    EXPECT_EQ(870, app.rootWidget()->getFrame().width());
}

TEST_F(AppFixture, StoredSettingsOutOfRangeAreClampedAtStart) {
    std::string path;
    {
        // Started only to learn where the preferences file lies; it is gone before the cases write
        // that file, so its own close cannot overwrite them.
        PortApp probe;
        ASSERT_TRUE(probe.init(record_));
        path = probe.preferences()->path().cString();
    }
    struct Case {
        const char* file;
        int32_t stereoIR, width, height;
    };
    // StereoIRImport values of 3, 99 and -1, a string and a number too big for 32 bits all become
    // 0. Sizes are held between 870 by 640 and 16384: a width of 16385 becomes 16384, -5 becomes
    // 870, and a missing or non-numeric size gives the minimum.
    const Case cases[] = {
        {R"({"StereoIRImport":2,"UIWidth":1000,"UIHeight":700})", 2, 1000, 700},
        {R"({"StereoIRImport":99,"UIWidth":1000,"UIHeight":2147483647})", 0, 1000, 16384},
        {R"({"StereoIRImport":3,"UIWidth":16385,"UIHeight":700})", 0, 16384, 700},
        {R"({"StereoIRImport":-1,"UIWidth":-5,"UIHeight":"tall"})", 0, 870, 640},
        {R"({"StereoIRImport":"1"})", 0, 870, 640},
        {R"({"StereoIRImport":18446744073709551615})", 0, 870, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        { std::ofstream(path) << c.file; }
        PortApp app;
        ASSERT_TRUE(app.init(record_));
        // -7 is no expected result in the table, so getting it would mean that the bad entry was
        // dropped instead of replaced by 0.
        EXPECT_EQ(c.stereoIR, app.getPreference("StereoIRImport", JxVariant(int32_t(-7))).toInt32());
        app.applyWindowSize();
        EXPECT_EQ(c.width, app.rootWidget()->getFrame().width());
        EXPECT_EQ(c.height, app.rootWidget()->getFrame().height());
    }
}

TEST_F(AppFixture, UpdaterViewIsFixedAndTheMainSizeComesBack) {
    PortApp app;
    ASSERT_TRUE(app.init(record_));
    app.setWindowLayout(1000, 720, false);
    app.showView(2, false);
    EXPECT_EQ(2, app.currentView());
    XGRootWidget* root = app.rootWidget();
    // 760 by 420 lies under the main view's minimum of 870 by 640, so the updater view must not go
    // through that limit.
    EXPECT_EQ(760, root->getFrame().width());
    EXPECT_EQ(420, root->getFrame().height());
    EXPECT_EQ(760, root->getMaximumSize().width);
    EXPECT_FALSE(app.acceptsWidth(900));
    app.showView(1, false);
    EXPECT_EQ(1000, root->getFrame().width());
    EXPECT_EQ(720, root->getFrame().height());
    EXPECT_TRUE(app.acceptsWidth(1200));
    // Closing while maximised stores no size.
    app.setMaximized();
    // If this size were stored at close, the next start would be 1300 wide instead of 1000.
    app.setWindowLayout(1300, 900, false);
    app.exit();
    PortApp again;
    ASSERT_TRUE(again.init(record_));
    EXPECT_EQ(1000, again.rootWidget()->getFrame().width());
}

TEST_F(AppFixture, ManagerRekeysTheLaunchWindowAndAddsWindowsWithoutTheFile) {
    KaAppManager manager;
    uintptr_t next = 1;
    std::vector<WindowHandle> shown;
    manager.setAppFactory([] { return new PortApp(); });
    manager.setWindowFactory([&] { return token(next++); });
    manager.setShowWindow([&](WindowHandle w) { shown.push_back(w); });
    const std::string preset = home_ / "a preset.json";
    home_.write("a preset.json", "{}");
    record_.fileToOpen = preset.c_str();
    manager.launch(record_);
    EXPECT_EQ(token(1), record_.mainWindow);
    auto* first = static_cast<PortApp*>(manager.appForWindow(token(1)));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(preset, first->fileToOpen().cString());

    // The first unit takes over the launch window.
    EXPECT_EQ(first, manager.findOrCreateApp(7));
    EXPECT_EQ(7u, first->deviceKey());
    EXPECT_EQ(token(1), manager.windowOfApp(7));
    // The application moved from key 0 to key 7 rather than being listed under both.
    EXPECT_EQ(nullptr, manager.windowOfApp(0));
    // A second unit gets a new window, initialised without the file.
    KasmoEditApp* second = manager.findOrCreateApp(9);
    ASSERT_NE(first, second);
    EXPECT_EQ(token(2), second->mainWindow());
    EXPECT_TRUE(second->fileToOpen().isEmpty());
    // A returning unit gets its old window back.
    EXPECT_EQ(first, manager.findOrCreateApp(7));
    // One entry per step: the launch, key 7 taking over, key 9's new window, and key 7 coming
    // back.
    EXPECT_EQ((std::vector<WindowHandle>{token(1), token(1), token(2), token(1)}), shown);
    // Starts with a stray handle to show that collectWindows() replaces the list instead of adding
    // to it.
    std::vector<WindowHandle> windows{token(99)};
    manager.collectWindows(windows);
    EXPECT_EQ((std::vector<WindowHandle>{token(1), token(2)}), windows);
    EXPECT_TRUE(manager.allAppsInitialized());

    manager.closeAll();
    // first can still be read here because closeAll() exits the applications without deleting
    // them; takeApps() then passes them to the test.
    EXPECT_FALSE(first->isInitialised());
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::DeviceBusy, int32_t(0))));   // nothing routed after close-all
    for (KasmoEditApp* app : manager.takeApps()) delete app;
}

TEST_F(AppFixture, ManagerRoutesDeviceEventsToTheirWindow) {
    KaAppManager manager;
    uintptr_t next = 1;
    manager.setAppFactory([] { return new PortApp(); });
    manager.setWindowFactory([&] { return token(next++); });
    manager.launch(record_);
    auto* a = static_cast<PortApp*>(manager.findOrCreateApp(3));
    auto* b = static_cast<PortApp*>(manager.findOrCreateApp(5));
    // Empties only the recorded lists; events still queued have to be processed first, which is
    // why a is run before the first call.
    auto drain = [&] {
        a->events.clear();
        b->events.clear();
    };
    a->processUIEvents();   // the launch's busy event
    drain();

    JxVariant device;
    device.makeDictionary();
    device["device"] = uint32_t(5);
    device["udid"] = "SN";
    device["deviceState"] = int32_t(2);
    // Key 0 in the busy event means no single unit: both applications receive it.
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::DeviceBusy, int32_t(0))));
    // The unit's key comes either as a plain number, as here, or inside a dictionary under device
    // or deviceHandle.
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::DeviceIdle, int32_t(5))));
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::DeviceState, device)));
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::DeviceClosed, device)));
    EXPECT_TRUE(manager.routeEvent(uiEvent(static_cast<KaUIEvent>(99), device)));        // not routed
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::DeviceIdle, int32_t(8))));     // no such unit: dropped
    JxVariant updating;
    updating.makeDictionary();
    updating["deviceHandle"] = uint32_t(3);
    // The transfer raises firmwareUpdating and the downloaded event clears it, even with a result
    // of -5.
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::FirmwareTransfer, updating)));
    EXPECT_TRUE(manager.firmwareUpdating);
    updating["result"] = int32_t(-5);
    updating["extra"] = "x";
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::FirmwareDownloaded, updating)));
    EXPECT_FALSE(manager.firmwareUpdating);
    JxVariant zero;
    zero.makeDictionary();
    zero["device"] = int32_t(0);
    EXPECT_TRUE(manager.routeEvent(uiEvent(KaUIEvent::FirmwareUpdateProgress, zero)));          // key 0 is not delivered
    a->processUIEvents();
    b->processUIEvents();

    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::DeviceBusy, KaUIEvent::FirmwareTransfer, KaUIEvent::FirmwareDownloaded}),
              codes(a));
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::DeviceBusy, KaUIEvent::DeviceIdle, KaUIEvent::DeviceState,
                                      KaUIEvent::DeviceClosed}),
              codes(b));
    // A state event is rebuilt on the way: device 5 and deviceState 2 arrive, while udid is left
    // out.
    const JxVariant& state = b->events[2].value;
    EXPECT_EQ(5u, state["device"].toUInt32());
    EXPECT_EQ(2, state["deviceState"].toInt32());
    EXPECT_EQ(nullptr, state["udid"].asString());
    // The dictionary has shrunk to the bare key, 5; the firmware transfer likewise arrives as 3.
    EXPECT_EQ(5u, b->events[3].value.toUInt32());
    EXPECT_EQ(3u, a->events[1].value.toUInt32());
    // Here result and device survive, with deviceHandle 3 now found under device, and extra is
    // dropped.
    EXPECT_EQ(-5, a->events[2].value["result"].toInt32());
    EXPECT_EQ(3u, a->events[2].value["device"].toUInt32());
    EXPECT_EQ(nullptr, a->events[2].value["extra"].asString());

    // A refused delivery (the application no longer runs) is reported.
    b->exit();
    EXPECT_FALSE(manager.routeEvent(uiEvent(KaUIEvent::DeviceIdle, int32_t(5))));
    manager.closeAll();
    for (KasmoEditApp* app : manager.takeApps()) delete app;
}

// An open or bind failure carries no unit in its value: it goes to the
// failing unit's application only, never dropped by the routing.
TEST_F(AppFixture, ManagerHandsAUnitsFailureToThatUnitAndAnswersTheDeviceManager) {
    KaAppManager manager;
    uintptr_t next = 1;
    manager.setAppFactory([] { return new PortApp(); });
    manager.setWindowFactory([&] { return token(next++); });
    std::vector<std::string> registered;
    manager.setUpdateRegistrar([&](const JxString& name, uint32_t id) {
        registered.push_back(std::string(name.cString()) + " " + std::to_string(id));
    });
    manager.launch(record_);
    auto* a = static_cast<PortApp*>(manager.findOrCreateApp(3));
    auto* b = static_cast<PortApp*>(manager.findOrCreateApp(5));
    a->processUIEvents();
    b->processUIEvents();
    a->events.clear();
    b->events.clear();

    EXPECT_TRUE(manager.hasAppForDevice(3));
    // Key 0 counts as present although the launch application now runs under 3, unlike key 8,
    // which no unit holds.
    EXPECT_TRUE(manager.hasAppForDevice(0));
    EXPECT_FALSE(manager.hasAppForDevice(8));
    EXPECT_EQ(nullptr, manager.librarianOfApp(8));
    manager.registerUpdateDevice("Kasmo", 5);
    EXPECT_EQ(std::vector<std::string>{"Kasmo 5"}, registered);

    manager.postDeviceFailure(5, -9122);
    manager.postDeviceFailure(8, -1);   // no such unit: nowhere to show it
    a->processUIEvents();
    b->processUIEvents();
    EXPECT_TRUE(codes(a).empty());
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ConnectFailed}), codes(b));
    // EXPECT does not stop the test, so an empty list has to be kept from the index below.
    if (!b->events.empty()) {
        EXPECT_EQ(JxVariant::kInt32, b->events[0].value.type());
        EXPECT_EQ(-9122, b->events[0].value.toInt32());
    }

    // Once closing is set, a posted failure reaches nobody, not even key 5, which has an
    // application.
    manager.closing = true;
    b->events.clear();
    manager.postDeviceFailure(5, -9122);
    b->processUIEvents();
    EXPECT_TRUE(codes(b).empty());
    manager.closeAll();
    for (KasmoEditApp* app : manager.takeApps()) delete app;
}

TEST_F(AppFixture, MayQuitAsksInKeyOrderAndStopsAtTheFirstRefusal) {
    std::vector<std::string> log;
    KaAppManager manager;
    uintptr_t next = 1;
    manager.setAppFactory([&] { return new PortApp(&log); });
    manager.setWindowFactory([&] { return token(next++); });
    EXPECT_TRUE(manager.mayQuit());   // no application
    manager.launch(record_);
    auto* a = static_cast<PortApp*>(manager.findOrCreateApp(2));
    auto* b = static_cast<PortApp*>(manager.findOrCreateApp(4));
    auto* c = static_cast<PortApp*>(manager.findOrCreateApp(6));
    EXPECT_TRUE(manager.mayQuit());
    EXPECT_EQ((std::vector<std::string>{"ask:2", "ask:4", "ask:6"}), log);
    log.clear();
    b->refuseQuit = true;
    EXPECT_FALSE(manager.mayQuit());
    // b's entry is there because PortApp logs before it refuses; c, with key 6, was not asked.
    EXPECT_EQ((std::vector<std::string>{"ask:2", "ask:4"}), log);
    log.clear();
    b->refuseQuit = false;
    a->quitAfterCancel = true;   // refuses without being asked
    EXPECT_FALSE(manager.mayQuit());
    EXPECT_TRUE(log.empty());
    a->quitAfterCancel = false;
    // A running library operation asks the user and refuses for now.
    c->libraryOperationRunning = true;
    EXPECT_FALSE(manager.mayQuit());
    c->libraryOperationRunning = false;
    manager.closeAll();
    for (KasmoEditApp* app : manager.takeApps()) delete app;
}

TEST_F(AppFixture, TwoWindowsShareOneLibrarianDeletedOnceByTheLast) {
    int releases = 0;
    KasmoEditorLibrarian* shared = nullptr;
    // Called for each application's init, but creates once: the second window gets the same
    // pointer.
    kaAppFactories().librarian = [&] {
        if (!shared) shared = new KasmoEditorLibrarian();
        return shared;
    };
    // Clearing shared along with the delete keeps the factory from handing out a dead pointer
    // later.
    kaAppFactories().releaseLibrarian = [&](KasmoEditorLibrarian* lib) {
        ++releases;
        delete lib;
        shared = nullptr;
    };
    KaAppManager manager;
    uintptr_t next = 1;
    manager.setAppFactory([] { return new PortApp(); });
    manager.setWindowFactory([&] { return token(next++); });
    manager.launch(record_);
    KasmoEditApp* a = manager.findOrCreateApp(1);
    KasmoEditApp* b = manager.findOrCreateApp(2);
    ASSERT_NE(nullptr, a->librarian());
    EXPECT_EQ(a->librarian(), b->librarian());
    EXPECT_EQ(2, KasmoEditApp::librarianUsers());
    // Takes the user count from 2 to 1, so the release must wait for b's exit in closeAll().
    a->exit();
    EXPECT_EQ(0, releases);   // the other window still uses it
    EXPECT_NE(nullptr, b->librarian()->lockEditBuffer());
    b->librarian()->unlockEditBuffer();
    manager.closeAll();
    EXPECT_EQ(1, releases);
    EXPECT_EQ(0, KasmoEditApp::librarianUsers());
    for (KasmoEditApp* app : manager.takeApps()) delete app;
}

TEST_F(AppFixture, OfflineTheEditBufferHoldsTheDefaultPreset) {
    // SetUp cleared this factory; the saved one is put back because this test needs a real
    // librarian.
    kaAppFactories().librarian = factories_.saved.librarian;
    PortApp app;
    ASSERT_TRUE(app.init(record_));
    KasmoEditorLibrarian* lib = app.librarian();
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(lib, KasmoEditorLibrarian::getEditorLibrarian(3));
    EXPECT_FALSE(lib->isDeviceReady());
    JxVariantArray items;
    // The call answers 0 on success and fills items; the flow has entries although no device is
    // ready.
    ASSERT_EQ(0, lib->getSignalFlowItems(0, items));
    EXPECT_GT(items.count(), 0u);
    EXPECT_FALSE(lib->isPresetModified());
    app.exit();
}

}  // namespace
