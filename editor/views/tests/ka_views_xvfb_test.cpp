// The program's test runner on an Xvfb of the test's own: the window's
// device and editor areas as the display shows them, read back as pixels
// once the runner says the program has done what it was asked ("idle").

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempFolder.h"

// The update tests' loopback service and its script.
#pragma push_macro("KASMO_TEST_DATA_DIR")
#undef KASMO_TEST_DATA_DIR
#define KASMO_TEST_DATA_DIR KASMO_SOURCE_DIR "/app/update/tests/data"
#include "WebServiceFixture.h"
#pragma pop_macro("KASMO_TEST_DATA_DIR")

namespace {

using testsupport::runCommand;

constexpr int kContentWidth = 870;
constexpr int kContentHeight = 640;

using programtest::Control;

// The window's content as the display shows it now.
class Screen : public programtest::Screen {
public:
    explicit Screen(const std::string& display) : programtest::Screen(display, kContentWidth, kContentHeight) {}
    // Where the content's top left corner is on the display.
    int left() const { return screenX(0); }
    int top() const { return screenY(0); }
};

// The unit's window: the first of the program's class shown, or "".
std::string unitWindow(const std::string& display) {
    const std::string ids = programtest::xdotool(display, "search --onlyvisible --classname CORVANEEDIT");
    return ids.substr(0, ids.find('\n'));
}

bool red(int r, int g, int b) { return r > 180 && g < 80 && b < 80; }
bool barBlue(int r, int g, int b) { return r < 90 && g > 140 && b > 200; }
bool light(int r, int g, int b) { return r > 140 && g > 140 && b > 140; }
bool errorRed(int r, int g, int b) { return r > 140 && g < 80 && b < 80; }

bool statusGrey(int r, int g, int b) { return r > 120 && g > 120 && b > 130 && b - r < 40; }
// The connecting bar's track (dark slate) or fill.
bool barShown(int r, int g, int b) { return barBlue(r, g, b) || (r >= 40 && r <= 64 && g >= 46 && g <= 68 && b >= 56 && b <= 80); }

// The device area's status text ("notx": 400 x 20 at 235, 330): grey while
// all is well, red only for a fault.
int statusGreyText(const Screen& s) { return s.count(235, 330, 400, 20, statusGrey); }
int statusRed(const Screen& s) { return s.count(235, 330, 400, 20, red); }
bool noDevice(const Screen& s) { return statusGreyText(s) > 20 && statusRed(s) == 0; }
// The connecting bar ("cnst": 200 x 8 at 335, 360), its track or its fill.
int barCover(const Screen& s) { return s.count(335, 360, 200, 8, barShown); }
// The unit's preset names in the librarian area's list (its top rows at 6, 44).
int listLight(const Screen& s) { return s.count(6, 44, 244, 160, light); }

// Input through xdotool. Pointer input ends with a query on xdotool's own
// connection: once it returns, the server has moved the pointer and queued
// the events for the program, whose round trip in "idle" then reads them;
// without it the program could answer idle before the pointer had moved.
// (Keys and text take the rest of the line: nothing may follow them.)
int sendInput(const std::string& display, const std::string& args) {
    const bool pointer = args.find("mouse") != std::string::npos || args.find("click") != std::string::npos;
    const bool keys = args.find("key ") != std::string::npos || args.find("type ") != std::string::npos;
    return runCommand("DISPLAY=" + display + " xdotool " + args + (pointer && !keys ? " getmouselocation" : "")).status;
}

// One display for the tests of a process: each test starts a program of its
// own, and a server's start cost more CPU than most tests' steps.
platform::window::testing::Xvfb* sharedServer() {
    static platform::window::testing::Xvfb* server = [] {
        auto* started = new platform::window::testing::Xvfb;
        if (!programtest::startAside(*started)) {
            delete started;
            started = nullptr;
        }
        // Ended by its id when the tests end.
        std::atexit([] {
            if (sharedServer()) sharedServer()->stop();
        });
        return started;
    }();
    return server;
}

class RunnerOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_NE(sharedServer(), nullptr);
        display = sharedServer()->display();
        // The pointer as a new server has it: released, at the middle of
        // the screen, whatever the test before left.
        ASSERT_EQ(0, runCommand("DISPLAY=" + display + " xdotool mouseup 1 mouseup 3 mousemove 800 600").status);
        auto env = programtest::homeEnv(home.path());
        env["DISPLAY"] = display;
        adjustEnvironment(env);
        socketPath = home.path() + "/control";
        runner = std::make_unique<programtest::Child>(
            std::vector<std::string>{program(), "--control", socketPath, "--clock", clock()}, env);
        ASSERT_TRUE(control.connect(socketPath, [&] { return runner->running(); }));
        ASSERT_EQ("ok", control.ask("ping"));
    }
    // The runner to start; a fixture may start a copy with other resources.
    virtual std::string program() { return KASMO_EDIT_RUNNER; }
    // The runner's environment beyond its home and display.
    virtual void adjustEnvironment(std::map<std::string, std::string>&) {}
    // The program's clock: stepped by idle and elapse, so no period of the
    // design is waited for in real time.
    virtual std::string clock() { return "manual"; }
    // Once the program has done all it was asked (uiOnly: once its UI thread
    // has, while the unit's connect runs on).
    void settled(bool uiOnly = false) { EXPECT_EQ("ok", control.idle(uiOnly)); }
    // What the display shows then, looked at once.
    bool shows(const std::function<bool(const Screen&)>& probe, bool uiOnly = false) {
        settled(uiOnly);
        const Screen screen(display);
        return screen.ok() && probe(screen);
    }
    void TearDown() override {
        if (runner) {
            if (runner->running()) control.ask("quit");
            if (runner->waitExit() != 0) ADD_FAILURE() << "the runner did not end cleanly";
            runner.reset();   // killed by its id if it had not ended
        }
    }

    std::string display;
    testsupport::TempFolder home{"kasmo-views-xvfb"};
    std::string socketPath;
    std::unique_ptr<programtest::Child> runner;
    Control control;
};

TEST_F(RunnerOnXvfb, StartsWithNoDeviceThenConnectsAndShowsTheAreas) {
    ASSERT_TRUE(shows(noDevice)) << "no status text in the device area";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_no_device"));
    {
        Screen s(display);
        EXPECT_EQ(0, listLight(s));   // the librarian area is hidden
    }

    // Its services start 3 s late: the program has taken the unit, and the
    // window says so while the connect runs on.
    ASSERT_EQ("ok 0", control.ask("plug wired slow"));
    // "Connecting..." with the bar filling on its timer.
    ASSERT_TRUE(shows([](const Screen& s) { return barCover(s) > 1200 && statusGreyText(s) > 20; }, true))
        << "no connecting bar";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_connecting"));

    // Ready: the device area steps aside for the librarian and editor areas.
    const bool shown = shows([](const Screen& s) { return listLight(s) > 30; });
    if (!shown) programtest::keepDisplayShot(display, "xvfb_areas_missing");
    ASSERT_TRUE(shown) << "the areas did not appear; the unit served " << control.ask("requests 0");
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_areas_shown"));
}

TEST_F(RunnerOnXvfb, FailedOpeningShowsTheErrorBar) {
    ASSERT_TRUE(shows(noDevice));
    ASSERT_EQ("ok 0", control.ask("plug wired failing"));
    // The error bar at the window's foot above the status bar (30 pixels), the
    // device area still saying why.
    ASSERT_TRUE(shows([](const Screen& s) { return s.count(0, kContentHeight - 56, kContentWidth, 20, errorRed) > 2000; }))
        << "no error bar";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_error_bar"));
    Screen s(display);
    EXPECT_GT(statusRed(s) + statusGreyText(s), 20);
    EXPECT_EQ(0, listLight(s));
}

// The header over the editor area (content coordinates of its widgets).
constexpr int kUndoX = 827, kRedoX = 853, kHeaderY = 26, kSnapshotsX = 606, kNameX = 336;
constexpr int kBypassX = 846, kBypassY = 230;
bool menuDark(int r, int g, int b) { return r == 0x28 && g == 0x28 && b == 0x2A; }

std::string editorRequests(Control& control) {
    const std::string answer = control.ask("requests 0");
    return answer.substr(0, answer.find(' ', 3));
}

TEST_F(RunnerOnXvfb, HeaderUndoRedoSnapshotMenuAndRename) {
    ASSERT_TRUE(shows(noDevice));
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_TRUE(shows([](const Screen& s) { return listLight(s) > 30; })) << "no editor area";
    // The header shows the unit's preset as it is.
    EXPECT_EQ(control.ask("preset 0"), control.ask("shown preset"));
    EXPECT_EQ(control.ask("modified 0"), control.ask("shown modified"));
    EXPECT_EQ(control.ask("snapshot 0"), control.ask("shown snapshot"));
    int left = 0, top = 0;
    {
        Screen s(display);
        left = s.left();
        top = s.top();
    }
    auto xdo = [&](const std::string& args) { return sendInput(display, args); };
    auto clickAt = [&](int x, int y, int button) {
        return xdo("mousemove " + std::to_string(left + x) + " " + std::to_string(top + y) + " click " +
                   std::to_string(button));
    };
    // Once the program is idle: the unit's Editor service has served more than before.
    auto servedMore = [&](const std::string& before) {
        settled();
        return editorRequests(control) != before;
    };

    // An edit to undo: the selected block's bypass switch.
    std::string before = editorRequests(control);
    ASSERT_EQ(0, clickAt(kBypassX, kBypassY, 1));
    ASSERT_TRUE(servedMore(before)) << "the bypass click reached no unit";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_header_edited"));
    before = editorRequests(control);
    ASSERT_EQ(0, clickAt(kUndoX, kHeaderY, 1));
    EXPECT_TRUE(servedMore(before)) << "undo reached no unit";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_header_undone"));
    before = editorRequests(control);
    ASSERT_EQ(0, clickAt(kRedoX, kHeaderY, 1));
    EXPECT_TRUE(servedMore(before)) << "redo reached no unit";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_header_redone"));
    EXPECT_EQ(control.ask("modified 0"), control.ask("shown modified"));

    // The snapshot menu opens under the pointer in its own dark colour.
    ASSERT_EQ(0, clickAt(kSnapshotsX, kHeaderY, 3));
    const bool menu = shows([](const Screen& s) { return s.count(kSnapshotsX, kHeaderY, 140, 40, menuDark) > 2000; });
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_header_snapshot_menu"));
    EXPECT_TRUE(menu) << "no snapshot menu";
    xdo("key Escape");
    settled();

    // The preset renamed in place reaches the stored preset on the unit.
    // The name's box: its look changes once the in-place editor opens.
    const auto nameBox = [](const Screen& s) {
        return s.count(kNameX - 40, kHeaderY - 10, 120, 20, [](int r, int g, int b) { return r + g + b > 300; });
    };
    const int closedLook = nameBox(Screen(display));
    ASSERT_EQ(0, clickAt(kNameX, kHeaderY, 1));
    EXPECT_TRUE(shows([&](const Screen& s) { return nameBox(s) != closedLook; })) << "the name did not open for typing";
    xdo("key ctrl+a");
    xdo("type --delay 20 'Xvfb Lead'");
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_header_renaming"));
    xdo("key Return");
    settled();
    EXPECT_EQ("ok Xvfb Lead", control.ask("slot 0 0 0"));
    EXPECT_EQ("ok Xvfb Lead", control.ask("shown preset"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_header_renamed"));
}

// A preset name cleared in the header still leaves a place to click where
// the name shows: the click there opens it for typing again.
TEST_F(RunnerOnXvfb, AnEmptiedPresetNameOpensByAClickWhereTheNameShows) {
    ASSERT_TRUE(shows(noDevice));
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_TRUE(shows([](const Screen& s) { return listLight(s) > 30; })) << "no editor area";
    int left = 0, top = 0;
    {
        Screen s(display);
        left = s.left();
        top = s.top();
    }
    auto xdo = [&](const std::string& args) { return sendInput(display, args); };
    auto clickName = [&] {
        return xdo("mousemove " + std::to_string(left + kNameX) + " " + std::to_string(top + kHeaderY) + " click 1");
    };
    const auto nameBox = [](const Screen& s) {
        return s.count(kNameX - 40, kHeaderY - 10, 120, 20, [](int r, int g, int b) { return r + g + b > 300; });
    };
    ASSERT_EQ(0, clickName());
    settled();
    xdo("key ctrl+a BackSpace Return");
    settled();
    ASSERT_EQ("ok ", control.ask("shown preset"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_header_name_emptied"));

    const int closedLook = nameBox(Screen(display));
    ASSERT_EQ(0, clickName());
    EXPECT_TRUE(shows([&](const Screen& s) { return nameBox(s) != closedLook; })) << "the empty name did not open";
    xdo("type --delay 20 'Named Again'");
    xdo("key Return");
    settled();
    EXPECT_EQ("ok Named Again", control.ask("shown preset"));
    EXPECT_EQ("ok Named Again", control.ask("slot 0 0 0"));
}

bool thumbRed(int r, int g, int b) { return r > 200 && g < 100 && b < 100; }

// The centre column of a slider's thumb in a row band of the parameter pane
// (content coordinates), -1 when none shows.
int thumbX(const Screen& s, int top) {
    int sum = 0, n = 0;
    for (int x = 250; x < 560; ++x)
        if (s.count(x, top, 1, 10, thumbRed) >= 8) {
            sum += x;
            ++n;
        }
    return n ? sum / n : -1;
}

// The amp's first two rows in the pane: Drive and Bass.
constexpr int kDriveThumbTop = 296;
constexpr int kBassThumbTop = 354;

double realOf(const std::string& answer) { return answer.rfind("ok ", 0) == 0 ? std::atof(answer.c_str() + 3) : -1.0; }

TEST_F(RunnerOnXvfb, InspectorEditsTheSelectedBlockOnTheUnit) {
    ASSERT_TRUE(shows(noDevice));
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_TRUE(shows([](const Screen& s) { return thumbX(s, kDriveThumbTop) > 0; }))
        << "the amp's pane did not appear; the unit served " << control.ask("requests 0");
    const auto xdo = [&](const std::string& args) { return sendInput(display, args); };
    // The amp (the unit's slot 6) selected by a click on its block in the
    // chain ("sfvx" at 260, 52 of the content, 50 px columns, input first):
    // the notch under the chain moves to its column.
    {
        Screen s(display);
        xdo("windowfocus --sync " + unitWindow(display));
        xdo("mousemove " + std::to_string(s.left() + 260 + 6 * 50 + 25) + " " + std::to_string(s.top() + 52 + 75) +
            " click 1");
    }
    ASSERT_TRUE(shows([](const Screen& s) {
        return s.count(260 + 6 * 50 + 16, 176, 18, 10, [](int r, int g, int b) { return r + g + b > 300; }) > 6 &&
               thumbX(s, kDriveThumbTop) > 0;
    })) << "a click on the amp's block selected nothing";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_inspector_pane"));

    // The amp's Drive slider dragged left by xdotool.
    const double before = realOf(control.ask("param 0 6 0"));
    ASSERT_GE(before, 0.0);
    int left = 0, top = 0, thumb = -1;
    {
        Screen s(display);
        left = s.left();
        top = s.top();
        thumb = thumbX(s, kDriveThumbTop);
    }
    ASSERT_GT(thumb, 0);
    const int y = top + kDriveThumbTop + 5;
    ASSERT_EQ(0, xdo("mousemove " + std::to_string(left + thumb) + " " + std::to_string(y) + " mousedown 1"));
    for (int dx = 10; dx <= 60; dx += 10)
        xdo("mousemove " + std::to_string(left + thumb - dx) + " " + std::to_string(y));
    ASSERT_EQ(0, xdo("mouseup 1"));
    // The unit's value follows the drag, and so does the thumb.
    EXPECT_TRUE(shows([&](const Screen& s) { return thumbX(s, kDriveThumbTop) < thumb - 4; }))
        << "the Drive thumb did not follow the mouse";
    EXPECT_LT(realOf(control.ask("param 0 6 0")), before);
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_inspector_dragged"));

    // A knob turned on the unit moves the Bass slider to the right.
    int bass = -1;
    {
        Screen s(display);
        bass = thumbX(s, kBassThumbTop);
    }
    ASSERT_GT(bass, 0);
    ASSERT_EQ("ok", control.ask("knob 0 6 1 0.95"));
    EXPECT_TRUE(shows([&](const Screen& s) { return thumbX(s, kBassThumbTop) > bass + 40; }))
        << "the Bass slider did not follow the unit";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_inspector_knob"));

    // Ctrl+B opens the bypass and controller assignment panel under the pane.
    const auto panelRed = [](const Screen& s) { return s.count(270, 540, 590, 60, [](int r, int g, int b) { return r == 52 && g == 17 && b == 14; }); };
    {
        Screen s(display);
        ASSERT_LT(panelRed(s), 1000);
    }
    ASSERT_EQ(0, xdo("search --onlyvisible --classname CORVANEEDIT windowfocus --sync key ctrl+b"));
    ASSERT_TRUE(shows([&](const Screen& s) { return panelRed(s) > 10000; })) << "no assignment panel";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_inspector_assign_panel"));

    // Over EXP 1 (used by the wah's Position) the "more" button shows, three
    // light dots in the toggle's top right corner; it opens the table of that
    // pedal's assignments.
    const auto tableDark = [](const Screen& s) { return s.count(0, 0, kContentWidth, kContentHeight, [](int r, int g, int b) { return r == 12 && g == 12 && b == 12; }); };
    const auto moreShown = [](const Screen& s) { return s.count(510, 550, 12, 4, light) >= 6; };
    const int darkBefore = tableDark(Screen(display));
    ASSERT_FALSE(moreShown(Screen(display)));
    ASSERT_EQ(0, xdo("mousemove " + std::to_string(left + 496) + " " + std::to_string(top + 596)));
    ASSERT_EQ(0, xdo("mousemove " + std::to_string(left + 496) + " " + std::to_string(top + 569)));
    ASSERT_TRUE(shows(moreShown)) << "no more button over EXP 1";
    ASSERT_EQ(0, xdo("mousemove " + std::to_string(left + 516) + " " + std::to_string(top + 551) + " click 1"));
    ASSERT_TRUE(shows([&](const Screen& s) { return tableDark(s) > darkBefore + 5000; })) << "no table popup";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_inspector_assign_table"));
}


// What one snapshot was given: the amp's Drive (on the snapshot controller),
// its bypass and the tempo.
struct SnapshotSet {
    int dragBy;          // pixels the Drive thumb is dragged
    bool on;             // the amp's bypass switch
    const char* tempo;   // typed into the tempo box
};

// The amp's Drive on the snapshot controller, its bypass following the
// snapshots and the tempo kept per snapshot: each snapshot selected by
// Ctrl+1..4 shows what was set in it, and the unit plays it.
TEST_F(RunnerOnXvfb, SnapshotsKeepTheirDriveBypassAndTempo) {
    ASSERT_TRUE(shows(noDevice));
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_TRUE(shows([](const Screen& s) { return thumbX(s, kDriveThumbTop) > 0; }))
        << "the amp's pane did not appear; the unit served " << control.ask("requests 0");
    int left = 0, top = 0;
    {
        Screen s(display);
        left = s.left();
        top = s.top();
    }
    const std::string window = unitWindow(display);
    const auto xdo = [&](const std::string& args) { return sendInput(display, args); };
    const auto at = [&](int x, int y) { return std::to_string(left + x) + " " + std::to_string(top + y); };
    const auto keys = [&](const std::string& k) {
        xdo("windowfocus --sync " + window + " key " + k);
        settled();
    };
    // The amp (slot 6) selected in the chain.
    xdo("windowfocus --sync " + window);
    xdo("mousemove " + at(260 + 6 * 50 + 25, 52 + 75) + " click 1");
    ASSERT_TRUE(shows([](const Screen& s) { return thumbX(s, kDriveThumbTop) > 0; }));
    // Drive's thumb pressed (it takes the focus and keeps its value), then
    // Ctrl+B and the Snapshots switch of the assignment panel.
    int thumb = thumbX(Screen(display), kDriveThumbTop);
    const std::string drive = control.ask("param 0 6 0");
    xdo("mousemove " + at(thumb, kDriveThumbTop + 5) + " click 1");
    settled();
    EXPECT_EQ(drive, control.ask("param 0 6 0"));
    keys("ctrl+b");
    xdo("mousemove " + at(591, 558) + " click 1");
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_snapshots_assigned"));

    // The tempo mode the unit keeps (Per Preset), stepped by Shift+T through
    // Global, where the unit's global tempo shows, to Per Snapshot.
    EXPECT_EQ("ok 1", control.ask("shown tempomode"));
    keys("shift+t");
    EXPECT_EQ("ok 2", control.ask("shown tempomode"));
    EXPECT_EQ("ok 2", control.ask("setting 0 14"));
    EXPECT_EQ("ok " + control.ask("setting 0 15").substr(3) + ".0", control.ask("shown tempo")) << "global mode shows no tempo";
    keys("shift+t");
    ASSERT_EQ("ok 0", control.ask("shown tempomode"));
    ASSERT_EQ("ok 0", control.ask("setting 0 14"));

    const SnapshotSet sets[4] = {{-60, true, "100"}, {40, false, "130"}, {-30, false, "90"}, {70, true, "140"}};
    std::string drives[4];
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        keys("ctrl+" + std::to_string(n + 1));
        ASSERT_EQ("ok " + std::to_string(n), control.ask("snapshot 0"));
        // A snapshot not set yet holds what the preset held: the amp on, Drive as it was.
        EXPECT_EQ(drive, control.ask("param 0 6 0"));
        ASSERT_EQ("ok true", control.ask("enabled 0 6")) << "the bypass of another snapshot";
        thumb = thumbX(Screen(display), kDriveThumbTop);
        ASSERT_GT(thumb, 0) << "no Drive slider";
        const int y = top + kDriveThumbTop + 5;
        xdo("mousemove " + std::to_string(left + thumb) + " " + std::to_string(y) + " mousedown 1");
        settled();
        for (int i = 1; i <= 6; ++i) {
            xdo("mousemove " + std::to_string(left + thumb + sets[n].dragBy * i / 6) + " " + std::to_string(y));
            settled(true);
        }
        xdo("mouseup 1");
        settled();
        drives[n] = control.ask("param 0 6 0");
        if (!sets[n].on) {
            xdo("mousemove " + at(kBypassX, kBypassY) + " click 1");
            settled();
        }
        EXPECT_EQ(sets[n].on ? "ok true" : "ok false", control.ask("enabled 0 6"));
        keys("ctrl+t");
        keys("ctrl+a");
        xdo("windowfocus --sync " + window + " type '" + std::string(sets[n].tempo) + "'");
        keys("Return");
        EXPECT_EQ("ok " + std::string(sets[n].tempo), control.ask("tempo 0"));
        // The preset's tempo is the preset's: the window and the unit both call it modified.
        EXPECT_EQ(control.ask("modified 0"), control.ask("shown modified"));
    }
    for (int n = 0; n < 4; ++n)
        for (int m = n + 1; m < 4; ++m) ASSERT_NE(drives[n], drives[m]) << "drags " << n << " and " << m << " gave one value";

    for (int n : {2, 0, 3, 1, 0}) {
        SCOPED_TRACE(n);
        keys("ctrl+" + std::to_string(n + 1));
        EXPECT_EQ("ok " + std::to_string(n), control.ask("shown snapshot"));
        EXPECT_EQ("ok " + std::to_string(n), control.ask("snapshot 0"));
        EXPECT_EQ(drives[n], control.ask("param 0 6 0"));
        EXPECT_EQ(sets[n].on ? "ok true" : "ok false", control.ask("enabled 0 6"));
        EXPECT_EQ(sets[n].on ? "ok true" : "ok false", control.ask("shown enabled"));
        EXPECT_EQ("ok " + std::string(sets[n].tempo), control.ask("tempo 0"));
        EXPECT_EQ("ok " + std::string(sets[n].tempo) + ".0", control.ask("shown tempo"));
        EXPECT_EQ("", programtest::inspectorDisagrees(control, 0, 6));
        EXPECT_EQ(control.ask("modified 0"), control.ask("shown modified"));
    }
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_snapshots_recalled"));
}

// The librarian pane of the program on the unit's library: the preset list's
// rows are 20 pixels high from y 44 of the content.
class LibrarianOnXvfb : public RunnerOnXvfb {
protected:
    static int rowY(int row) { return 69 + 20 * row; }
    // A message box of the program: titled with its name (or untitled), narrower than its window.
    bool messageBoxShown() const {
        for (const programtest::ShownWindow& w : programtest::shownWindows(display))
            if ((w.name.empty() || w.name == "Kasmo Edit") && w.width < kContentWidth && w.height >= 100) return true;
        return false;
    }
    void plugAndShow() {
        ASSERT_TRUE(shows(noDevice));
        ASSERT_EQ("ok 0", control.ask("plug wired"));
        ASSERT_TRUE(shows([](const Screen& s) { return listLight(s) > 30; }))
            << "no preset names; the unit served " << control.ask("requests 0");
        Screen s(display);
        ASSERT_TRUE(s.ok());
        left = s.left();
        top = s.top();
    }
    // A point of the content as xdotool takes it.
    std::string at(int x, int y) const { return std::to_string(left + x) + " " + std::to_string(top + y); }
    int xdo(const std::string& args) const { return sendInput(display, args); }
    // A pointer step, taken once the program has handled the one before.
    void move(int x, int y, bool uiOnly = true) {
        xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
        settled(uiOnly);
    }
    // A pointer drag in steps, each once the program has handled the one
    // before, so none is merged with another or outrun. Our lists start a
    // drag only once the worker has written the dragged presets' files: the
    // pointer moves on near the start once it has.
    void drag(int fromX, int fromY, int toX, int toY) {
        xdo("mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) + " mousedown 1");
        settled();
        move(fromX + 5, fromY + 1, false);
        move(fromX + 6, fromY + 1, false);
        for (int i = 1; i <= 12; ++i) move(fromX + (toX - fromX) * i / 12, fromY + (toY - fromY) * i / 12);
        move(toX, toY + 2);
        move(toX, toY);
        xdo("mouseup 1");
        settled();
    }
    // A click elsewhere first: the window's activation by the press would
    // otherwise take the list's mouse capture from the drag.
    void activate() {
        xdo("mousemove " + at(120, rowY(0)) + " click 1");
        settled();
    }
    int left = 0, top = 0;
};

TEST_F(LibrarianOnXvfb, RenameByF2TypingAndReturnRenamesTheUnitsPreset) {
    plugAndShow();
    ASSERT_EQ("ok S0P2", control.ask("slot 0 0 2"));
    xdo("mousemove " + at(120, rowY(2)) + " click 1");
    settled();
    xdo("key F2");
    settled();
    xdo("key ctrl+a type --delay 20 Lead");
    settled();
    xdo("key Return");
    settled();
    EXPECT_EQ("ok Lead", control.ask("slot 0 0 2"));
    EXPECT_EQ("ok S0P3", control.ask("slot 0 0 3"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_librarian_renamed"));
    // The User tab by its key: the unit's second setlist, where nothing plays
    // (the Factory list marks its first row in blue).
    auto marker = [](const Screen& s) {
        return s.count(6, rowY(0) - 10, 244, 20, [](int r, int, int b) { return b > 200 && r < 150; });
    };
    ASSERT_TRUE(shows([&](const Screen& s) { return marker(s) > 10; }));
    xdo("mousemove " + at(120, rowY(5)) + " click 1");
    settled();
    xdo("key u");
    EXPECT_TRUE(shows([&](const Screen& s) { return marker(s) == 0 && listLight(s) > 30; }));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_librarian_user"));
}

TEST_F(LibrarianOnXvfb, DragWithinTheListMovesTheUnitsPreset) {
    plugAndShow();
    activate();
    // Row 2, pressed and dragged to just above row 6, lands at 5.
    drag(left + 120, top + rowY(2), left + 120, top + rowY(6) - 6);
    EXPECT_EQ("ok S0P2", control.ask("slot 0 0 5"));
    EXPECT_EQ("ok S0P3", control.ask("slot 0 0 2"));
    EXPECT_EQ("ok S0P6", control.ask("slot 0 0 6"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_librarian_moved"));
}

#ifdef KASMO_DRAG_HELPER
// The helper X client of the toolkit's own tests, its output kept in a file.
struct DragHelper {
    DragHelper(const std::string& display, const std::string& out, std::vector<std::string> args) : out_(out) {
        std::string line = "exec " KASMO_DRAG_HELPER;
        for (const std::string& a : args) line += " '" + a + "'";
        child = std::make_unique<programtest::Child>(std::vector<std::string>{"/bin/sh", "-c", line + " > '" + out + "'"},
                                                     std::map<std::string, std::string>{{"DISPLAY", display}});
    }
    std::string output() const {
        std::ifstream in(out_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Until the helper has printed the word: its own report, waited for as
    // long as a loaded machine takes.
    bool printed(const std::string& word) const {
        return testsupport::eventually([&] { return output().find(word) != std::string::npos; });
    }
    // The presses and motions the helper has taken.
    int taken() const {
        const std::string out = output();
        int n = 0;
        for (size_t at = out.find("taken "); at != std::string::npos; at = out.find("taken ", at + 1)) ++n;
        return n;
    }
    // One xdotool command, then until the helper has taken what it did.
    bool step(const std::string& display, const std::string& command) const {
        const int before = taken();
        programtest::xdotool(display, command);
        return testsupport::eventually([&] { return taken() > before; });
    }
    // A drag the helper leads from its window: it begins once the helper says
    // so, each motion goes on once the helper has taken the one before, and
    // settle() waits for our program after each.
    void drag(const std::string& display, int fromX, int fromY, int toX, int toY, const std::function<void()>& settle) {
        const auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
        programtest::xdotool(display, "mousemove " + at(fromX, fromY) + " mousedown 1");
        if (!printed(" press\n")) return;
        if (!step(display, "mousemove " + at(fromX + 12, fromY + 2))) return;
        if (!step(display, "mousemove " + at(fromX + 16, fromY + 3)) || !printed("begin")) return;
        for (int i = 1; i <= 12; ++i) {
            if (!step(display, "mousemove " + at(fromX + (toX - fromX) * i / 12, fromY + (toY - fromY) * i / 12)))
                return;
            settle();
        }
        for (const int dy : {2, 0}) {
            if (!step(display, "mousemove " + at(toX, toY + dy))) return;
            settle();
        }
        programtest::xdotool(display, "mouseup 1");
    }
    std::string out_;
    std::unique_ptr<programtest::Child> child;   // ended by its id
};

TEST_F(LibrarianOnXvfb, PresetsDraggedOutReachAnotherProgramAsKapFiles) {
    plugAndShow();
    DragHelper helper(display, home.path() + "/helper.txt", {"target", "1400", "300", "application/x-kasmo-drag-6c627072"});
    ASSERT_TRUE(helper.printed("ready"));
    activate();
    drag(left + 120, top + rowY(4), 1460, 360);
    ASSERT_TRUE(helper.printed("done")) << helper.output();
    const std::string out = helper.output();
    // One file in the temporary folder, named after the preset, and no row numbers of ours.
    const char* tmp = std::getenv("TMPDIR");
    const std::string kap = std::string(tmp && *tmp ? tmp : "/tmp") + "/S0P4.kap";
    EXPECT_NE(std::string::npos, out.find("file " + kap + "\n")) << out;
    std::remove(kap.c_str());
    EXPECT_EQ(out.find("file "), out.rfind("file ")) << out;
    EXPECT_EQ(std::string::npos, out.find("pack 0")) << out;
}

TEST_F(LibrarianOnXvfb, AWavDroppedFromAnotherProgramFillsTheImpulseSlot) {
    const std::string wav = home.path() + "/Hall Room.wav";
    ASSERT_EQ(0, runCommand("sox -n -r 48000 -b 24 -c 1 '" + wav + "' synth 0.2 sine 440").status);
    plugAndShow();
    // The Impulses tab by its key, from the list.
    xdo("mousemove " + at(120, rowY(0)) + " click 1");
    settled();
    xdo("key i");
    settled();
    ASSERT_EQ("ok IR 3", control.ask("ir 0 3"));
    DragHelper helper(display, home.path() + "/helper.txt", {"source", "1400", "300", wav});
    ASSERT_TRUE(helper.printed("ready"));
    // The other program leads this drag: each step waits for it to have
    // taken the one before, then for this program.
    helper.drag(display, 1460, 360, left + 120, top + rowY(3), [&] { settled(true); });
    ASSERT_TRUE(helper.printed("end")) << helper.output();
    // The slot is full: its question (a message box over the program) is answered yes.
    settled();
    ASSERT_TRUE(messageBoxShown()) << "no question";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_librarian_ir_question"));
    xdo("key Return");
    settled();
    EXPECT_EQ("ok Hall Room", control.ask("ir 0 3"));
    EXPECT_FALSE(messageBoxShown()) << "the question stayed";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_librarian_ir_dropped"));
}
#endif


// ---- the librarian dialogs and the update view through the program's menus

using programtest::xdotool;

// Visible windows whose name matches the pattern, first id or "".
std::string windowNamed(const std::string& display, const std::string& pattern) {
    const std::string out = xdotool(display, "search --onlyvisible --name '" + pattern + "'");
    return out.substr(0, out.find('\n'));
}

// The window a top-level window stands over (its WM_TRANSIENT_FOR), 0 for none.
uint32_t standsOver(const std::string& display, const std::string& window) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    uint32_t owner = 0;
    if (!xcb_connection_has_error(c) && !window.empty()) {
        const auto cookie = xcb_get_property(c, 0, xcb_window_t(std::stoul(window)), XCB_ATOM_WM_TRANSIENT_FOR,
                                             XCB_ATOM_WINDOW, 0, 1);
        if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr)) {
            if (xcb_get_property_value_length(r) == 4) owner = *static_cast<const uint32_t*>(xcb_get_property_value(r));
            std::free(r);
        }
    }
    xcb_disconnect(c);
    return owner;
}

// A message box or question of the program shown: its window, "" for none.
std::string boxShown(const std::string& display) {
    for (const programtest::ShownWindow& w : programtest::shownWindows(display))
        if (w.name == "Kasmo Edit" && w.width < kContentWidth && w.height > 60) return w.id;
    return "";
}

// The librarian's requests the unit has served ("requests 0": editor, librarian).
int librarianRequests(Control& control) {
    int editor = 0, librarian = 0;
    std::sscanf(control.ask("requests 0").c_str(), "ok %d %d", &editor, &librarian);
    return librarian;
}

class LibrarianDialogsOnXvfb : public RunnerOnXvfb {
protected:
    // A wired unit plugged and its areas shown; the window's id.
    std::string plugReady() {
        EXPECT_EQ("ok 0", control.ask("plug wired"));
        EXPECT_TRUE(shows([](const Screen& s) { return listLight(s) > 30; })) << "the unit's areas did not appear";
        return unitWindow(display);
    }
    // A File menu item by its mnemonic, as the keyboard chooses it, once the
    // menu is shown.
    void fileMenu(const std::string& window, const char* mnemonic) {
        xdotool(display, "windowfocus --sync " + window + " key alt+f");
        settled();
        ASSERT_TRUE(menuShown()) << "the File menu did not open";
        xdotool(display, std::string("key ") + mnemonic);
        settled();
    }
    // The menu's popup: the one shown window of the runner's own class.
    bool menuShown() { return !xdotool(display, "search --onlyvisible --classname '^KasmoEditRunner$'").empty(); }
    std::string backupFolder() { return home.path() + "/Documents/Jexar/Kasmo/Backups"; }
    std::vector<std::string> backups() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(backupFolder(), ec))
            if (e.path().extension() == ".kab") out.push_back(e.path().string());
        return out;
    }
};

TEST_F(LibrarianDialogsOnXvfb, BackupMidProgressAndDoneThenRestoreWithTheBackupSelected) {
    const std::string window = plugReady();
    ASSERT_FALSE(window.empty());

    fileMenu(window, "c");
    ASSERT_FALSE(windowNamed(display, "^Create Backup$").empty()) << "no backup dialog";
    const std::string dialog = windowNamed(display, "^Create Backup$");
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_backup_dialog_idle"));

    // Enter starts the backup and leaves the dialog open.
    const int before = librarianRequests(control);
    xdotool(display, "windowfocus --sync " + dialog + " key Return");
    // A second of the program's clock: the backup reads the unit's library
    // one request at a time and is not done yet.
    settled(true);
    ASSERT_EQ("ok", control.elapse(1000));
    EXPECT_GT(librarianRequests(control), before + 20) << "the backup did not start";
    EXPECT_TRUE(backups().empty()) << "the backup was done within a second";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_backup_dialog_progress"));
    EXPECT_FALSE(windowNamed(display, "^Create Backup$").empty());

    // Done: the .kab is there, the unit is no longer asked anything, and the
    // message says so over the dialog.
    settled();
    ASSERT_EQ(1u, backups().size()) << "no backup written";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_backup_dialog_done"));
    // The message stands over the dialog, where no window manager can put it behind.
    ASSERT_FALSE(boxShown(display).empty()) << "the backup ended without a message";
    EXPECT_EQ(std::stoul(dialog), standsOver(display, boxShown(display)));
    xdotool(display, "key Return");   // the message's OK ends the dialog
    settled();
    ASSERT_TRUE(windowNamed(display, "^Create Backup$").empty()) << "the backup dialog stayed open";
    EXPECT_GT(std::filesystem::file_size(backups()[0]), 1000u);

    // The restore dialog lists it and shows its details.
    fileMenu(window, "r");
    ASSERT_FALSE(windowNamed(display, "^Restore From Backup$").empty()) << "no restore dialog";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_restore_dialog_selected"));
    xdotool(display, "windowfocus --sync " + windowNamed(display, "^Restore From Backup$") + " key Escape");
    settled();
    EXPECT_TRUE(windowNamed(display, "^Restore From Backup$").empty());
}

// The program's update service on loopback offers 2.00 for the unit's 1.32.3;
// its image is not there, so a download fails and leaves the unit alone.
class UpdateViewOnXvfb : public LibrarianDialogsOnXvfb {
protected:
    void SetUp() override {
        service = std::make_unique<updatetest::TestWebService>(table());
        ASSERT_TRUE(service->running());
        namespace fs = std::filesystem;
        const fs::path runnerDir = fs::path(KASMO_EDIT_RUNNER).parent_path();
        copy = fs::path(programFolder.path()) / "KasmoEditRunner";
        fs::copy_file(KASMO_EDIT_RUNNER, copy);
        fs::copy(runnerDir / "res", fs::path(programFolder.path()) / "res", fs::copy_options::recursive);
        std::ofstream(fs::path(programFolder.path()) / "res" / "webservice.json")
            << "{\"apikey\": \"00000000000000000000000000000000\", \"host\": \"" << service->host()
            << "\", \"cafile\": \"" << service->caFile() << "\"}";
        LibrarianDialogsOnXvfb::SetUp();
    }
    std::string program() override { return copy.string(); }
    // The updater's web view runs WebKit's threads to the end: the leak
    // check at the runner's exit takes place all the same.
    void TearDown() override {
        if (runner) {
            if (runner->running()) control.ask("quit");
            EXPECT_EQ(0, runner->waitExit()) << "the runner did not end cleanly";
            EXPECT_FALSE(runner->leakCheckLost()) << "LeakSanitizer's check at the runner's exit was lost";
            runner.reset();
        }
        LibrarianDialogsOnXvfb::TearDown();
    }
    virtual std::string table() {
        return R"({"lists": {"5:2162695": {"releases": [{"version": "2.00", "id": 201, "release_date_unix": 40}]}}})";
    }
    // From the update dialog through the backup and the agreement to the update step.
    void toUpdateStep(const std::string& window) {
        settled();
        ASSERT_FALSE(windowNamed(display, "^Update Available$").empty()) << "no update dialog";
        const std::string dialog = windowNamed(display, "^Update Available$");
        xdotool(display, "mousemove --window " + dialog + " --sync 356 153 click 1");
        settled();
        ASSERT_TRUE(windowNamed(display, "^Update Available$").empty());
        settled();
        mainButton(window);
        settled();
        ASSERT_FALSE(windowNamed(display, "^Create Backup$").empty());
        xdotool(display, "windowfocus --sync " + windowNamed(display, "^Create Backup$") + " key Return");
        settled();
        ASSERT_EQ(1u, backups().size()) << "no backup written";
        settled();
        xdotool(display, "key Return");
        settled();
        ASSERT_TRUE(windowNamed(display, "^Create Backup$").empty());
        settled();
        mainButton(window);
        settled();
    }
    // A click at a point of the window's content (under its menu bar).
    void clickContent(const std::string& window, int x, int y) {
        int wx = 0, wy = 0, ww = 0, wh = 0;
        const std::string g = xdotool(display, "getwindowgeometry --shell " + window);
        for (size_t at = 0; at < g.size();) {
            const size_t end = g.find('\n', at);
            const std::string line = g.substr(at, end == std::string::npos ? std::string::npos : end - at);
            std::sscanf(line.c_str(), "X=%d", &wx);
            std::sscanf(line.c_str(), "Y=%d", &wy);
            std::sscanf(line.c_str(), "WIDTH=%d", &ww);
            std::sscanf(line.c_str(), "HEIGHT=%d", &wh);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        const int top = wy + (wh > kContentHeight ? wh - kContentHeight : 0);
        xdotool(display, "mousemove --sync " + std::to_string(wx + x) + " " + std::to_string(top + y) + " click 1");
    }
    // The updater view fills the 870 x 640 content: its status line ("stal":
    // 670 x 16 at 20, 566) and its main button ("uvnb": 116 x 28 at 734, 600)
    // keep to the bottom and right edges.
    static int statusLine(const Screen& s) { return s.count(20, 566, 670, 16, light); }
    void mainButton(const std::string& window) { clickContent(window, 792, 614); }
    // Its other button ("uvbb": 116 x 28, 144 from the right edge), Back.
    void backButton(const std::string& window) { clickContent(window, 668, 614); }

    testsupport::TempFolder programFolder{"kasmo-views-program"};
    std::filesystem::path copy;
    std::unique_ptr<updatetest::TestWebService> service;
};

TEST_F(UpdateViewOnXvfb, FromTheUpdateDialogThroughBackupAgreementAndUpdateToAFailedDownload) {
    const std::string window = plugReady();
    ASSERT_FALSE(window.empty());
    settled();
    ASSERT_FALSE(windowNamed(display, "^Update Available$").empty()) << "no update dialog";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_dialog"));
    // Its Update button ("okay": 96 x 26 at 308, 140) switches the window to the updater view.
    const std::string dialog = windowNamed(display, "^Update Available$");
    xdotool(display, "mousemove --window " + dialog + " --sync 356 153 click 1");
    settled();
    ASSERT_TRUE(windowNamed(display, "^Update Available$").empty());
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_backup"));

    // Step 1: "OK" opens the backup dialog; its backup done, the agreement follows.
    mainButton(window);
    settled();
    ASSERT_FALSE(windowNamed(display, "^Create Backup$").empty()) << "the view did not open the backup dialog";
    xdotool(display, "windowfocus --sync " + windowNamed(display, "^Create Backup$") + " key Return");
    settled();
    ASSERT_EQ(1u, backups().size()) << "no backup written";
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_backup_done"));
    xdotool(display, "key Return");   // the message's OK
    settled();
    ASSERT_TRUE(windowNamed(display, "^Create Backup$").empty());
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_agreement"));

    // Step 6 to 2, then Update: the download fails and Update can be pressed again.
    mainButton(window);
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_update"));
    {
        Screen s(display);
        EXPECT_EQ(0, statusLine(s));   // nothing said yet
    }
    mainButton(window);
    settled();
    ASSERT_FALSE(service->requestsTo("/getrelease").empty())
        << "nothing downloaded";
    // The status line says so.
    EXPECT_TRUE(shows([&](const Screen& s) { return statusLine(s) > 40; }))
        << "no status after the failed download";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_download_failed"));
    EXPECT_EQ("ok plugged 0x210007", control.ask("state 0"));
}

// A backup that fails never leads on to the installation. The unit stops
// answering, the backup fails after the unit's time-out, and the person gives
// up on trying again: the view stays at its backup step, nothing is
// downloaded, no backup file is left and the unit's library is as it was. A
// backup the person cancels says so. The view fills the window at any size.
TEST_F(UpdateViewOnXvfb, ABackupThatFailsOrIsCancelledKeepsTheUpdateAtTheBackup) {
    const std::string window = plugReady();
    ASSERT_FALSE(window.empty());
    settled();
    const std::string dialog = windowNamed(display, "^Update Available$");
    ASSERT_FALSE(dialog.empty()) << "no update dialog";
    xdotool(display, "mousemove --window " + dialog + " --sync 356 153 click 1");
    settled();
    EXPECT_EQ("ok backup.html||OK on|Back on|still", control.ask("shown updater"));
    // The page reaches the window's bottom right: no band of another colour.
    auto panel = [](int r, int g, int b) { return r == 0x1c && g == 0x1c && b == 0x1e; };
    EXPECT_TRUE(shows([&](const Screen& s) { return s.count(780, 10, 80, 30, panel) > 2000; }))
        << "the updater does not fill the window";

    mainButton(window);
    settled();
    ASSERT_FALSE(windowNamed(display, "^Create Backup$").empty()) << "no backup dialog";
    EXPECT_EQ("ok backup.html|Choose Start in the backup dialog to back up the unit.|OK off|Back off|still",
              control.ask("shown updater"));
    ASSERT_EQ("ok", control.ask("answer 0 never"));
    xdotool(display, "windowfocus --sync " + windowNamed(display, "^Create Backup$") + " key Return");
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_backup_failed_question"));
    EXPECT_EQ("ok backup.html|Backing up...|OK off|Back off|still", control.ask("shown updater"));
    // The question's Escape is its Cancel: the dialog ends, the view stays.
    xdotool(display, "key Escape");
    settled();
    EXPECT_TRUE(windowNamed(display, "^Create Backup$").empty()) << "the backup dialog stayed open";
    EXPECT_EQ("ok backup.html|Backup failed. Click OK to retry.|OK on|Back on|still", control.ask("shown updater"));
    EXPECT_TRUE(shows([&](const Screen& s) { return statusLine(s) > 40; })) << "no status shown";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_backup_failed"));
    EXPECT_TRUE(backups().empty()) << "a failed backup left a file";
    EXPECT_TRUE(service->requestsTo("/getrelease").empty()) << "the firmware was downloaded without a backup";
    EXPECT_EQ("ok plugged 0x210007", control.ask("state 0"));

    // The unit answers again; the dialog opened and closed by Escape is a cancel.
    ASSERT_EQ("ok", control.ask("answer 0 0"));
    mainButton(window);
    settled();
    ASSERT_FALSE(windowNamed(display, "^Create Backup$").empty()) << "OK did not open the backup dialog again";
    xdotool(display, "windowfocus --sync " + windowNamed(display, "^Create Backup$") + " key Escape");
    settled();
    EXPECT_TRUE(windowNamed(display, "^Create Backup$").empty());
    EXPECT_EQ("ok backup.html|Backup cancelled. Click OK to back up the unit.|OK on|Back on|still",
              control.ask("shown updater"));
    EXPECT_EQ("ok S0P0", control.ask("slot 0 0 0"));
    EXPECT_TRUE(service->requestsTo("/getrelease").empty());

    // A backup under way, stopped by Escape and Yes to the question, is a
    // cancel too, not a failure.
    ASSERT_EQ("ok", control.ask("answer 0 500"));
    mainButton(window);
    settled();
    xdotool(display, "windowfocus --sync " + windowNamed(display, "^Create Backup$") + " key Return");
    settled(true);
    ASSERT_EQ("ok", control.elapse(1000));
    xdotool(display, "windowfocus --sync " + windowNamed(display, "^Create Backup$") + " key Escape");
    settled(true);
    ASSERT_EQ(0u, control.ask("shown box").rfind("ok Stop the backup?", 0)) << control.ask("shown box");
    xdotool(display, "key Return");
    settled();
    EXPECT_EQ("ok none", control.ask("shown box"));
    EXPECT_TRUE(windowNamed(display, "^Create Backup$").empty());
    EXPECT_EQ("ok backup.html|Backup cancelled. Click OK to back up the unit.|OK on|Back on|still",
              control.ask("shown updater"));
    ASSERT_EQ("ok", control.ask("answer 0 0"));
    EXPECT_TRUE(backups().empty()) << "a cancelled backup left a file";

    // Resized, the window keeps the page to its corners, whatever size it takes.
    xdotool(display, "windowsize " + window + " 1200 800");
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_view_resized"));
    int x = 0, y = 0, w = 0, h = 0;
    for (const programtest::ShownWindow& shown : programtest::shownWindows(display))
        if (shown.id == window) x = shown.x, y = shown.y, w = shown.width, h = shown.height;
    ASSERT_GE(w, kContentWidth);
    {
        Screen s(display);
        // Content coordinates of the grown window's bottom right, under its menu bar.
        const int right = x + w - s.left(), bottom = y + h - s.top();
        EXPECT_GT(s.count(right - 100, bottom - 60, 90, 20, panel), 1000) << "the new part of the window is not painted";
        EXPECT_GT(s.count(right - 136, bottom - 40, 116, 28, light), 20) << "the main button did not follow the corner";
    }
}

// The release's image is there and the unit's port B takes it: the
// installation starts, the unit never restarts into its boot loader, so it is
// suspended; resumed, it fails and the view ends at the failure page.
class UpdateInstallOnXvfb : public UpdateViewOnXvfb {
protected:
    std::string table() override {
        return R"({"lists": {"5:2162695": {"releases": [{"version": "2.00", "id": 201, "release_date_unix": 40}]}},
                  "images": {"201": "base64:)" +
               firmwareimage::base64(firmwareimage::firmwareFile()) + R"("}})";
    }
};

TEST_F(UpdateInstallOnXvfb, InstallingSuspendedAndFailedPages) {
    const std::string window = plugReady();
    ASSERT_FALSE(window.empty());
    toUpdateStep(window);
    if (HasFatalFailure()) return;
    ASSERT_EQ("ok", control.ask("updates 0"));
    // The main button's label is light while it is enabled; the spinner ("upsp": 32 x 32 at 694, 574).
    auto enabled = [](const Screen& s) { return s.count(754, 606, 76, 16, light) > 20; };
    auto spinner = [](const Screen& s) {
        return s.count(694, 574, 32, 32, [](int r, int g, int b) { return r + g + b > 240; });
    };
    // Installing: downloaded, something said, the buttons off, while the
    // unit's 20 s to come back have not passed.
    mainButton(window);
    settled(true);
    ASSERT_FALSE(service->requestsTo("/getrelease").empty()) << "nothing downloaded";
    {
        Screen s(display);
        EXPECT_GT(statusLine(s), 40);
        EXPECT_FALSE(enabled(s)) << "the buttons stayed on while installing";
    }
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_installing"));
    // The unit does not come back within its 20 s, which idle steps through:
    // suspended, the buttons on again.
    EXPECT_TRUE(shows([&](const Screen& s) { return enabled(s) && spinner(s) == 0; })) << "never suspended";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_suspended"));
    // Resumed, and after another 20 s the failure's short status line, the main button off.
    mainButton(window);
    int resuming = 0;
    EXPECT_TRUE(shows([&](const Screen& s) { return (resuming = statusLine(s)) > 40 && spinner(s) > 10 && !enabled(s); },
                      true))
        << "not resumed";
    EXPECT_TRUE(shows([&](const Screen& s) { return statusLine(s) > 40 && statusLine(s) < resuming * 9 / 10 && !enabled(s); }))
        << "the resumed installation never ended";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_step_failed"));
}

// The unit's port B takes an image, but the release's file is no image at
// all: the installation fails at once, with nothing handed to the unit and
// no page asking to switch it off and on. Back, the unit's window says its
// connection was interrupted, and no header is shown.
class UpdateRefusedOnXvfb : public UpdateViewOnXvfb {
protected:
    std::string table() override {
        std::string text;
        while (text.size() < 700) text += "This is not a firmware file at all\n";
        return R"({"lists": {"5:2162695": {"releases": [{"version": "2.00", "id": 201, "release_date_unix": 40}]}},
                  "images": {"201": "base64:)" +
               firmwareimage::base64(imagebytes::Bytes(text.begin(), text.begin() + 700)) + R"("}})";
    }
};

TEST_F(UpdateRefusedOnXvfb, AFileThatIsNoImageFailsAtOnce) {
    const std::string window = plugReady();
    ASSERT_FALSE(window.empty());
    toUpdateStep(window);
    if (HasFatalFailure()) return;
    ASSERT_EQ("ok", control.ask("updates 0"));
    mainButton(window);
    settled();
    EXPECT_EQ(0u, control.ask("shown updater").rfind("ok update-fail.html|Firmware update error.|", 0))
        << control.ask("shown updater");
    EXPECT_EQ("ok S0P0", control.ask("preset 0"));
    backButton(window);
    settled();
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_refused_back"));
    EXPECT_EQ("error no updater shown", control.ask("shown updater"));
    EXPECT_EQ("error no header shown", control.ask("shown preset"));
    EXPECT_EQ("error no header shown", control.ask("shown snapshot"));
    EXPECT_EQ("error no list shown", control.ask("shown list"));
    EXPECT_EQ("ok plugged 0x210007", control.ask("state 0"));
}

// Unplugged while the installation runs: the update ends as one whose unit
// never came back, and back from the updater the window shows what a plain
// unplug shows: no unit, no Reconnect button, no bar.
TEST_F(UpdateInstallOnXvfb, UnpluggedDuringTheInstallationTheWindowEndsWithoutTheUnit) {
    const std::string window = plugReady();
    ASSERT_FALSE(window.empty());
    toUpdateStep(window);
    if (HasFatalFailure()) return;
    ASSERT_EQ("ok", control.ask("updates 0"));
    mainButton(window);
    settled(true);
    for (int i = 0; i < 7; ++i) ASSERT_EQ("ok", control.elapse(250));
    ASSERT_EQ("ok", control.ask("unplug 0"));
    settled();
    mainButton(window);   // resumed: the unit does not come back
    settled();
    EXPECT_EQ(0u, control.ask("shown updater").rfind("ok update-fail.html|Firmware update error.|", 0))
        << control.ask("shown updater");
    backButton(window);
    settled();
    EXPECT_EQ("error no updater shown", control.ask("shown updater"));
    EXPECT_EQ("ok none", control.ask("shown bar"));
    EXPECT_EQ("error no header shown", control.ask("shown preset"));
    // The device area's Reconnect button ("reco": 120 x 26 at 375, 384) and its light label.
    EXPECT_TRUE(shows([](const Screen& s) { return s.count(375, 384, 120, 26, light) == 0; }))
        << "the window still offers to reconnect a unit that is gone";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_update_unplugged_back"));
    EXPECT_EQ(0u, control.ask("state 0").rfind("ok unplugged", 0));
}

// A block dragged along the chain by the pointer: the signal-flow view
// ("sfvx": 610 x 150 at 260, 52 of the content, twelve 50 px columns).
TEST_F(RunnerOnXvfb, ABlockDraggedAlongTheChainMovesOnTheUnit) {
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_TRUE(shows([](const Screen& s) { return listLight(s) > 30; })) << "no editor area";
    // The unit's slots after the input: the block at position 4 and the one at 1.
    const std::string moving = control.ask("model 0 5");
    const std::string second = control.ask("model 0 2");
    ASSERT_EQ(0u, moving.rfind("ok ", 0));
    ASSERT_NE("ok none", moving);

    // The content's place on the screen, under the menu bar.
    int x = 0, top = 0;
    {
        Screen s(display);
        x = s.left();
        top = s.top();
    }
    auto column = [&](int index, int dx) { return std::to_string(x + 260 + index * 50 + dx); };
    const std::string row = std::to_string(top + 52 + 75);
    // Slot 1's column as the display shows it, to see the preview arrive.
    auto slotOne = [](const Screen& s) {
        return s.count(367, 100, 36, 50, [](int r, int g, int b) { return r + g + b > 150; });
    };
    const int before = Screen(display).ok() ? slotOne(Screen(display)) : -1;

    // Pressed on the block of slot 4: it is selected (the notch under the
    // chain moves to its column), then moved with the button held until its
    // drag begins, then over the first half of slot 1.
    auto xdo = [&](const std::string& args) { sendInput(display, args); };
    // A pointer step, taken once the program has handled the one before.
    auto move = [&](const std::string& x) {
        xdo("mousemove " + x + " " + row);
        settled(true);
    };
    auto notchUnder = [](int index) {
        return [index](const Screen& s) {
            return s.count(260 + index * 50 + 16, 176, 18, 10, [](int r, int g, int b) { return r + g + b > 300; }) > 6;
        };
    };
    // The window holds the keyboard focus, so no change of activation ends the press.
    xdo("windowfocus --sync " + unitWindow(display));
    // A drag begins only 500 ms of the program's clock after the flow last
    // changed: the last change was before the program settled.
    settled();
    ASSERT_EQ("ok", control.elapse(500));
    xdo("mousemove " + column(5, 25) + " " + row + " mousedown 1");
    EXPECT_TRUE(shows(notchUnder(5), true)) << "slot 4 was not selected";
    move(column(5, 31));
    move(column(5, 37));
    for (int dx = 200; dx >= 0; dx -= 25) move(column(2, 12 + dx));
    // The preview slides the block into slot 1 while the button is held.
    const bool slid = shows([&](const Screen& s) { return slotOne(s) != before; }, true);
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_signal_flow_drag_mid"));
    EXPECT_TRUE(slid) << "the preview did not change slot 1";
    xdo("mousemove " + column(2, 14) + " " + row + " mouseup 1");

    // The unit's chain: the block now follows the first one.
    settled();
    EXPECT_EQ(moving, control.ask("model 0 2"));
    EXPECT_EQ(second, control.ask("model 0 3"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_signal_flow_drag_dropped"));
}

}  // namespace
