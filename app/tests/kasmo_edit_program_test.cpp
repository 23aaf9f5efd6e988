// The program itself and its single-instance hand-over, each on a display of
// the test's own.

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/KaAppManager.h"
#include "app/KaMainWindow.h"
#include "app/KaShell.h"
#include "app/JxXGDialog.h"
#include "app/JxXGDialogController.h"
#include "app/KaSingleInstance.h"
#include "app/KasmoEditApp.h"
#include "ModalLoop.h"
#include "ProgramChild.h"
#include "RunnerOnDisplay.h"
#include "ProgramDisplay.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/testing/OffscreenPort.h"

namespace {

using programtest::Child;
using programtest::homeEnv;
using programtest::keepDisplayShot;
namespace pw = platform::window;
using testsupport::runCommand;
using testsupport::shellQuote;

// An application on an off-screen port, recording its UI events.
class ProgramRecordingApp : public KasmoEditApp {
public:
    ~ProgramRecordingApp() override {
        if (isInitialised()) exit();
    }
    bool handleUIEvent(const JxUIEvent& event) override {
        if (kindOf(event) == KaUIEvent::OpenFile) {
            const JxString* text = event.value.asString();
            paths.push_back(text ? text->cString() : "<not text>");
        }
        if (kindOf(event) == KaUIEvent::MenuCommand) commands.push_back(event.value.toInt32());
        return KasmoEditApp::handleUIEvent(event);
    }
    // Snapshot 1 is named, Cut is greyed; everything else as the base answers.
    bool queryMenuCommand(int32_t command, JxMenuItemState* state) override {
        if (command == 302) {
            state->text = "&1: Clean";
            return true;
        }
        if (command == 200) {
            state->enabled = false;
            return true;
        }
        return KasmoEditApp::queryMenuCommand(command, state);
    }
    // Nothing leaves the test: what would open is recorded and fails.
    bool openWithShellFor(const JxString& pathOrUrl) override {
        opened.push_back(pathOrUrl.cString());
        return false;
    }
    std::vector<std::string> paths;
    std::vector<int32_t> commands;
    std::vector<std::string> opened;

protected:
    XGRootWidget* attachWindow(pw::WindowHandle) override { return port_.rootWidget(); }

private:
    xgtesting::OffscreenPort port_{900, 700};
};

// The manager made the process's own, launching recording applications in
// real main windows; the first one's record.
KaLaunchRecord launchRecordingApp(KaAppManager& manager) {
    pw::registerClass(kKaWindowClass, &mainWindowProc);
    setKaAppManager(&manager);
    manager.setAppFactory([] { return new ProgramRecordingApp(); });
    manager.setWindowFactory([] { return createMainWindow(); });
    KaLaunchRecord record;
    record.resourcesFolder = KASMO_SOURCE_DIR "/res";
    manager.launch(record);
    return record;
}

// The toolkit keeps the process's folders (GLib keeps the first it is asked
// for), so they are asked for before a test points the environment elsewhere.
bool keepToolkitFolders() {
    g_get_user_config_dir();
    g_get_user_data_dir();
    return true;
}

// A recording application launched in this process, its preferences in a
// home folder of its own; the manager and its applications go with it.
struct RecordingLaunch {
    explicit RecordingLaunch(const char* folder) : home{folder} {}
    ~RecordingLaunch() {
        for (KasmoEditApp* made : manager.takeApps()) delete made;
        setKaAppManager(nullptr);
        kaResetQuit();
    }

    testsupport::TempFolder home;
    const std::map<std::string, std::string> env = homeEnv(home.path());
    const bool kept = keepToolkitFolders();
    testsupport::ScopedEnv data{"XDG_DATA_HOME", env.at("XDG_DATA_HOME").c_str()};
    testsupport::ScopedEnv config{"XDG_CONFIG_HOME", env.at("XDG_CONFIG_HOME").c_str()};
    KaAppManager manager;
    const KaLaunchRecord record = launchRecordingApp(manager);
    pw::WindowHandle window = record.mainWindow;
    ProgramRecordingApp* app = static_cast<ProgramRecordingApp*>(manager.appForWindow(window));
};

TEST(KasmoEditHandover, SecondStartHandsItsFileToTheFirstAndEnds) {
    ASSERT_TRUE(pw::testing::ensureDisplay());
    // The first instance, this process, shares the second's preferences.
    RecordingLaunch launch{"kasmo-handover"};
    const auto& env = launch.env;
    const KaLaunchRecord& record = launch.record;
    KaAppManager& manager = launch.manager;
    ProgramRecordingApp* app = launch.app;
    ASSERT_NE(nullptr, record.mainWindow);
    ASSERT_NE(nullptr, app);
    EXPECT_EQ(record.mainWindow, pw::findWindowByClass(kKaWindowClass));
    EXPECT_EQ(kKaWindowTitle, pw::windowTitle(record.mainWindow));

    KaSingleInstance first(env.at("XDG_RUNTIME_DIR"));
    ASSERT_TRUE(first.acquire());
    ASSERT_TRUE(first.listen(&kaReceiveHandover));
    KaSingleInstance other(env.at("XDG_RUNTIME_DIR"));
    EXPECT_FALSE(other.acquire());   // the lock excludes a second holder

    auto secondStart = [&](const std::vector<std::string>& args) {
        std::vector<std::string> command{KASMO_EDIT_PROGRAM};
        command.insert(command.end(), args.begin(), args.end());
        Child second(command, env);
        EXPECT_GT(second.pid(), 0);
        // The first instance serves the socket on this loop while the second waits.
        pw::testing::waitUntil([&] { return second.poll(); });
        app->processUIEvents();
        return second.waitExit();
    };
    pw::showWindow(record.mainWindow, false);
    EXPECT_EQ(0, secondStart({"/tmp/a folder/my preset.json", "ignored second"}));
    EXPECT_EQ((std::vector<std::string>{"/tmp/a folder/my preset.json"}), app->paths);
    EXPECT_TRUE(pw::isWindowVisible(record.mainWindow));   // brought forward

    app->paths.clear();
    EXPECT_EQ(0, secondStart({}));
    EXPECT_TRUE(app->paths.empty());   // only raised

    first.release();
    EXPECT_TRUE(other.acquire());   // the lock frees when the first ends
    other.release();

    manager.closeAll();
    pw::destroyWindow(record.mainWindow);
}

// A runtime folder whose path does not fit a socket address: the two starts
// still find each other, for each folder its own, and nothing is left behind.
TEST(KasmoEditHandover, ADeepRuntimeFolderStillHandsOver) {
    testsupport::TempFolder top{"kasmo-deep"};
    std::string deep = top.path();
    while (deep.size() < 150) deep += "/a-folder-deep-in-the-tree";
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(top / "short");
    struct Case {
        std::string folder;
        bool abstract;
    };
    for (const Case& c : {Case{deep, true}, Case{top / "short", false}}) {
        SCOPED_TRACE(c.folder);
        KaSingleInstance first(c.folder);
        ASSERT_TRUE(first.acquire());
        std::vector<std::string> got;
        ASSERT_TRUE(first.listen([&](const JxString& path) { got.push_back(path.cString() ? path.cString() : ""); }));
        EXPECT_EQ(!c.abstract, std::filesystem::exists(first.socketPath()));
        // Another folder's instance is another instance.
        KaSingleInstance stranger(c.abstract ? deep + "x" : top / "elsewhere");
        EXPECT_FALSE(stranger.handOver("/tmp/not for it.json", 200));

        KaSingleInstance second(c.folder);
        EXPECT_FALSE(second.acquire());
        std::atomic<int> handed{-1};
        std::thread start([&] { handed = second.handOver("/tmp/a folder/my preset.json", 5000) ? 1 : 0; });
        while (handed.load() < 0) {
            // This thread is the first instance's UI thread.
            if (!g_main_context_iteration(nullptr, false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        start.join();
        EXPECT_EQ(1, handed.load());
        EXPECT_EQ((std::vector<std::string>{"/tmp/a folder/my preset.json"}), got);
        first.release();
        EXPECT_FALSE(std::filesystem::exists(first.socketPath()));
        EXPECT_FALSE(second.handOver("", 200));   // nobody listens any more
    }
}

TEST(KasmoEditMainWindow, ProcedureRoutesMessagesToTheApplication) {
    ASSERT_TRUE(pw::testing::ensureDisplay());
    RecordingLaunch launch{"kasmo-mainwindow"};
    KaAppManager& manager = launch.manager;
    pw::WindowHandle window = launch.window;
    ProgramRecordingApp* app = launch.app;
    ASSERT_NE(nullptr, app);

    // A forwarded file is read up to its size and its first NUL.
    const char bytes[] = {'/', 'x', '.', 'j', 's', 'o', 'n', 0, 'j', 'u', 'n', 'k'};
    pw::CopyData copy;
    copy.size = 5;
    copy.data = bytes;
    pw::sendMessage(window, pw::kMsgCopyData, 0, reinterpret_cast<intptr_t>(&copy));
    copy.size = sizeof bytes;
    pw::sendMessage(window, pw::kMsgCopyData, 0, reinterpret_cast<intptr_t>(&copy));
    app->processUIEvents();
    EXPECT_EQ((std::vector<std::string>{"/x.js", "/x.json"}), app->paths);

    // Opening a menu puts the product name into the labels.
    pw::sendMessage(window, pw::kMsgInitMenu, 0, 0);
    EXPECT_EQ("About " + std::string(manager.productName().cString()) + "...", pw::menuItemLabel(window, 104));

    // Menu states come from the application's answers.
    EXPECT_EQ("1: Clean", pw::menuItemLabel(window, 32795));
    EXPECT_FALSE(pw::menuItemEnabled(window, 32774));
    EXPECT_TRUE(pw::menuItemEnabled(window, 32775));

    // Accelerators: Ctrl+Z undoes; Ctrl+X is swallowed while Cut is greyed;
    // a field holding a selection keeps Alt+Enter and Ctrl+Z for itself.
    EXPECT_TRUE(translateAcceleratorKey(window, 'Z', 0, pw::kModControl));
    EXPECT_TRUE(translateAcceleratorKey(window, 'X', 0, pw::kModControl));
    EXPECT_FALSE(translateAcceleratorKey(window, 'K', 0, pw::kModControl));
    pw::WindowDesc fieldDesc;
    fieldDesc.parent = window;
    fieldDesc.proc = [](pw::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
        if (m == pw::kMsgGetDlgCode) return pw::kDlgCodeHasSetSel;
        return pw::defaultWindowProc(w, m, wp, lp);
    };
    pw::WindowHandle field = pw::createWindow(fieldDesc);
    ASSERT_NE(nullptr, field);
    EXPECT_FALSE(translateAcceleratorKey(field, pw::kVkReturn, 0, pw::kModAlt));
    EXPECT_FALSE(translateAcceleratorKey(field, 'Z', 0, pw::kModControl));
    pw::destroyWindow(field);
    app->processUIEvents();
    EXPECT_EQ((std::vector<int32_t>{206}), app->commands);

    // A unit announced from another thread takes over the launch window.
    std::thread device([&] { manager.notifyDeviceArrived(12, 0x210007); });
    pw::testing::waitUntil([&] { return manager.windowOfApp(12) != nullptr; });
    device.join();
    EXPECT_EQ(window, manager.windowOfApp(12));
    EXPECT_EQ(12u, app->deviceKey());

    // The window's limits hold along each axis on its own.
    const pw::Rect current = pw::windowRect(window);
    pw::Rect proposed{current.left, current.top, current.left + 500, current.bottom + 100};
    pw::sendMessage(window, pw::kMsgSizing, 0, reinterpret_cast<intptr_t>(&proposed));
    EXPECT_EQ(current.right, proposed.right);          // narrower than 870: refused
    EXPECT_EQ(current.bottom + 100, proposed.bottom);  // taller: kept

    // Maximise and restore reach every application.
    pw::sendMessage(window, pw::kMsgSysCommand, pw::kScMaximize, 0);
    EXPECT_TRUE(app->maximized());
    pw::sendMessage(window, pw::kMsgSysCommand, pw::kScRestore, 0);
    EXPECT_FALSE(app->maximized());

    // With two windows shown, a close box only hides its window; toggled
    // again, the hidden window comes back.
    KasmoEditApp* second = manager.findOrCreateApp(13);
    ASSERT_NE(nullptr, second);
    pw::WindowHandle other = second->mainWindow();
    // Its own menu names the product too, not only the first one opened.
    pw::sendMessage(other, pw::kMsgInitMenu, 0, 0);
    EXPECT_EQ("About " + std::string(manager.productName().cString()) + "...", pw::menuItemLabel(other, 104));
    pw::showWindow(window, true);
    pw::showWindow(other, true);
    pw::sendMessage(other, pw::kMsgSysCommand, pw::kScClose, 0);
    EXPECT_FALSE(pw::isWindowVisible(other));
    EXPECT_TRUE(pw::isWindow(other));
    EXPECT_FALSE(kaQuitRequested());
    toggleAppWindow(13);
    EXPECT_TRUE(pw::isWindowVisible(other));
    pw::sendMessage(other, pw::kMsgSysCommand, pw::kScClose, 0);

    // The close box of the last visible window asks first: a refusal keeps it shown.
    pw::showWindow(window, true);
    app->libraryOperationRunning = true;
    pw::sendMessage(window, pw::kMsgSysCommand, pw::kScClose, 0);
    EXPECT_TRUE(pw::isWindowVisible(window));
    EXPECT_FALSE(kaQuitRequested());
    app->libraryOperationRunning = false;
    app->cancelModalDialog();
    pw::sendMessage(window, pw::kMsgSysCommand, pw::kScClose, 0);
    EXPECT_TRUE(kaQuitRequested());
    EXPECT_FALSE(pw::isWindow(window));
    EXPECT_FALSE(pw::isWindow(other));   // every window goes
    EXPECT_FALSE(app->isInitialised());
}

// A dialog that claims Copy, as one with a text field does, and records the
// menu commands it is given.
class CopyClaimingDialog : public JxXGDialogController {
public:
    explicit CopyClaimingDialog(JxApp* app)
        : JxXGDialogController(app, JxString("Global EQ"), JxString("dlg_globaleq.xml"), 1) {}
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override {
        if (command != toCode(KaMenuCommand::Copy)) return JxXGDialogController::handleMenuCommand(command, state);
        state->enabled = true;
        return true;
    }
    void handleAppEvent(const JxUIEvent& event) override {
        if (kindOf(event) == KaUIEvent::MenuCommand) given.push_back(event.value.toInt32());
        JxXGDialogController::handleAppEvent(event);
    }
    std::vector<int32_t> given;
};

// A remembered size larger than the screen (another monitor's, or edited by
// hand) is laid out within the work area of the window's monitor, menu bar
// included; one below the minimum at the minimum.
TEST(KasmoEditMainWindow, ARememberedSizeIsLaidOutWithinTheWorkArea) {
    ASSERT_TRUE(pw::testing::ensureDisplay());
    RecordingLaunch launch{"kasmo-worksize"};
    ProgramRecordingApp* app = launch.app;
    ASSERT_NE(nullptr, app);
    const pw::Rect outer = pw::windowRect(launch.window);
    pw::Rect work;
    ASSERT_TRUE(pw::monitorWorkArea(outer.left, outer.top, &work));
    int clientWidth = 0, clientHeight = 0;
    pw::getClientSize(launch.window, &clientWidth, &clientHeight);
    const int menuBar = (outer.bottom - outer.top) - clientHeight;
    ASSERT_GT(menuBar, 0);
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    ASSERT_GT(workWidth, 1000);
    ASSERT_GT(workHeight, 800);
    const struct {
        uint32_t width, height;
    } cases[] = {{100000, 100000}, {1000, 100000}, {100000, 700}, {16384, 16384}, {100, 100}, {1000, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        app->preferences()->set("UIWidth", JxVariant(c.width));
        app->preferences()->set("UIHeight", JxVariant(c.height));
        app->applyWindowSize();
        const XGRect frame = app->rootWidget()->getFrame();
        EXPECT_EQ(std::clamp(int(c.width), 870, workWidth), frame.width());
        EXPECT_EQ(std::clamp(int(c.height), 640, workHeight - menuBar), frame.height());
    }
}

// While a dialog runs, a shortcut pressed in it runs only what the main
// window's menu still offers (the help items, what the dialog claims); every
// other key the table names is the dialog's own.
TEST(KasmoEditMainWindow, ADialogKeepsTheShortcutsNoEnabledItemTakes) {
    ASSERT_TRUE(pw::testing::ensureDisplay());
    RecordingLaunch launch{"kasmo-dialogkeys"};
    pw::WindowHandle window = launch.window;
    ProgramRecordingApp* app = launch.app;
    ASSERT_NE(nullptr, app);

    struct Key {
        const char* name;
        uint32_t virtualKey, character, modifiers;
        bool runs;   // true: a menu item took it; false: it reaches the dialog
    };
    const Key keys[] = {
        {"Del", pw::kVkDelete, 0, 0, false},
        {"Ctrl+A", 'A', 0, pw::kModControl, false},
        {"Ctrl+X (greyed)", 'X', 0, pw::kModControl, false},
        {"Ctrl+Z", 'Z', 0, pw::kModControl, false},
        {"Ctrl+R", 'R', 0, pw::kModControl, false},
        {"F2", pw::kVkF1 + 1, 0, 0, false},
        {"Alt+Enter", pw::kVkReturn, 0, pw::kModAlt, false},
        {"Ctrl+G", 'G', 0, pw::kModControl, false},
        {"Ctrl+Q", 'Q', 'q', pw::kModControl, false},
        {"F1", pw::kVkF1, 0, 0, true},
        {"Ctrl+C (claimed)", 'C', 0, pw::kModControl, true},
    };
    // Made before the run, gone before the application is.
    auto* dialog = new CopyClaimingDialog(app);
    bool ran = false;
    apptest::whileRunning([&] {
        ran = true;
        pw::WindowHandle own = dialog->dialog() ? dialog->dialog()->windowHandle() : nullptr;
        ASSERT_NE(nullptr, own);
        pw::WindowDesc fieldDesc;
        fieldDesc.parent = own;
        pw::WindowHandle control = pw::createWindow(fieldDesc);
        for (pw::WindowHandle target : {own, control})
            for (const Key& k : keys)
                EXPECT_EQ(k.runs, translateAcceleratorKey(target, k.virtualKey, k.character, k.modifiers))
                    << k.name << (target == own ? " in the dialog" : " in a control of it");
        pw::destroyWindow(control);
        // The main window's menu still greys what the dialog does not claim.
        EXPECT_FALSE(pw::menuItemEnabled(window, 32771));   // Preferences
        EXPECT_FALSE(pw::menuItemEnabled(window, 32905));   // Undo
        EXPECT_TRUE(pw::menuItemEnabled(window, 32772));    // User Guide
        EXPECT_TRUE(pw::menuItemEnabled(window, 32773));    // Online Help
        app->processUIEvents();
        dialog->endDialog(2);
    });
    int32_t result = 0;
    EXPECT_TRUE(dialog->runModal(&result));
    EXPECT_TRUE(ran);
    EXPECT_EQ(2, result);
    // F1 opened the guide while the dialog ran; Ctrl+C went to the dialog.
    const int32_t guide = toCode(KaMenuCommand::UserGuide), copy = toCode(KaMenuCommand::Copy);
    EXPECT_EQ((std::vector<int32_t>{guide, copy, guide, copy}), app->commands);
    EXPECT_EQ((std::vector<int32_t>{guide, copy, guide, copy}), dialog->given);
    delete dialog;
    ASSERT_EQ(2u, app->opened.size());
    EXPECT_NE(std::string::npos, app->opened[0].find("Kasmo Edit User Guide.pdf")) << app->opened[0];

    // Once it has ended, the main window's greyed shortcut is swallowed again
    // and Quit still runs there.
    EXPECT_TRUE(translateAcceleratorKey(window, 'X', 0, pw::kModControl));
    EXPECT_FALSE(kaQuitRequested());
    EXPECT_TRUE(translateAcceleratorKey(window, 'Q', 'q', pw::kModControl));
    EXPECT_TRUE(kaQuitRequested());
    EXPECT_FALSE(pw::isWindow(window));
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

Geometry windowGeometry(const std::string& display, const std::string& id) {
    Geometry g;
    const auto r = runCommand("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id);
    std::sscanf(r.output.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
    return g;
}

std::string findWindow(const std::string& display) {
    const auto r = runCommand("DISPLAY=" + display + " xdotool search --onlyvisible --name '^Kasmo Edit$'");
    return r.status == 0 ? r.output.substr(0, r.output.find('\n')) : std::string();
}

int visibleWindowCount(const std::string& display) {
    const auto r = runCommand("DISPLAY=" + display + " xdotool search --onlyvisible --name ''");
    int lines = 0;
    for (char c : r.output) lines += c == '\n';
    return lines;
}

TEST(KasmoEditProgram, OpensCentredWithItsMenuAndRemembersItsSize) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    pw::testing::Xvfb server;
    ASSERT_TRUE(programtest::startAside(server));   // the test's own toolkit stays where it was
    const std::string display = server.display();
    testsupport::TempFolder home{"kasmo-program"};
    auto env = homeEnv(home.path());
    env["DISPLAY"] = display;

    // The program as the test runner runs it, which says when it has done
    // what it was asked.
    const std::string socketPath = home.path() + "/control";
    {
        Child program({KASMO_EDIT_RUNNER, "--control", socketPath, "--clock", "manual"}, env);
        programtest::Control control;
        ASSERT_TRUE(control.connect(socketPath, [&] { return program.running(); }));
        ASSERT_EQ("ok", control.idle());
        const std::string id = findWindow(display);
        ASSERT_FALSE(id.empty());
        const Geometry g = windowGeometry(display, id);
        EXPECT_EQ(870, g.width);
        EXPECT_NEAR((1600 - g.width) / 2, g.x, 1);
        EXPECT_NEAR((1200 - g.height) / 2, g.y, 1);
        EXPECT_GT(g.height, 640);   // the menu bar sits above the 640 px client area

        // The File menu opens under a click on its title.
        const int before = visibleWindowCount(display);
        runCommand("DISPLAY=" + display + " xdotool mousemove " + std::to_string(g.x + 15) + " " +
                   std::to_string(g.y + 10) + " click 1");
        EXPECT_EQ("ok", control.idle());
        EXPECT_GT(visibleWindowCount(display), before);
        EXPECT_TRUE(keepDisplayShot(display, "kasmoedit-menu-open"));
        runCommand("DISPLAY=" + display + " xdotool key Escape key Escape");
        EXPECT_EQ("ok", control.idle());

        // The program takes its new size at its next layout, after the
        // windowing system has it: its menu bar then reaches the right edge.
        runCommand("DISPLAY=" + display + " xdotool windowsize " + id + " 1000 " + std::to_string(700 + g.height - 640));
        EXPECT_EQ("ok", control.idle());
        EXPECT_EQ(1000, windowGeometry(display, id).width);
        programtest::Screen s(display, 1000, 700);
        // The bar's plain stretch past the old width looks as the one past its titles.
        EXPECT_TRUE(s.ok() && s.digest(940, -12, 50, 4) == s.digest(600, -12, 50, 4))
            << "the program was not laid out at 1000 px";
        runCommand("DISPLAY=" + display + " xdotool windowfocus --sync " + id + " key ctrl+q");
        EXPECT_EQ(0, program.waitExit());
        // The product's name comes from the program's version strings.
        EXPECT_TRUE(std::filesystem::exists(home.path() + "/data/Jexar/Kasmo Edit/Kasmo Edit.prefs"));
        EXPECT_FALSE(std::filesystem::exists(home.path() + "/data/Jexar/.prefs"));
    }
    {
        Child program({KASMO_EDIT_RUNNER, "--control", socketPath, "--clock", "manual"}, env);
        programtest::Control control;
        ASSERT_TRUE(control.connect(socketPath, [&] { return program.running(); }));
        ASSERT_EQ("ok", control.idle());
        const std::string id = findWindow(display);
        ASSERT_FALSE(id.empty());
        const Geometry g = windowGeometry(display, id);
        EXPECT_EQ(1000, g.width);
        EXPECT_NEAR((1600 - g.width) / 2, g.x, 1);
        runCommand("DISPLAY=" + display + " xdotool windowfocus --sync " + id + " key ctrl+q");
        EXPECT_EQ(0, program.waitExit());
    }
    server.stop();
}

}  // namespace
