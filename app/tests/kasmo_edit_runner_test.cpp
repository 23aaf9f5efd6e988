// The test runner on a display of the test's own: units plugged, queried and
// unplugged through its control socket while the program runs.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

namespace {

using testsupport::runCommand;

struct Rgb {
    int r, g, b;
};

// One line out, one line back.
using programtest::Control;

int programWindows(const std::string& display) {
    const auto r = runCommand("DISPLAY=" + display + " xdotool search --onlyvisible --classname CORVANEEDIT");
    int lines = 0;
    for (char c : r.output) lines += c == '\n';
    return lines;
}

uint64_t paints(Control& control) {
    const std::string answer = control.ask("paints");
    return answer.rfind("ok ", 0) == 0 ? std::stoull(answer.substr(3)) : 0;
}

// The librarian has read the unit's library: its Librarian service answered.
bool librarianRead(const std::string& answer) {
    unsigned editor = 0, library = 0;
    return std::sscanf(answer.c_str(), "ok %u %u", &editor, &library) == 2 && editor > 0 && library > 0;
}

TEST(KasmoEditRunner, PlugsQueriesAndUnplugsUnitsThroughItsControlSocket) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-runner");
    ASSERT_TRUE(on.start());
    const std::string& display = on.display;
    const std::string& socketPath = on.socketPath;
    Control& control = on.control;
    EXPECT_EQ("ok", control.ask("ping"));
    // Idle once the launch window is shown and painted.
    ASSERT_EQ("ok", control.idle());
    ASSERT_EQ(1, programWindows(display));
    const uint64_t offline = paints(control);
    EXPECT_GT(offline, 0u);
    EXPECT_EQ("error no header shown", control.ask("shown preset"));   // the device view shows no header

    // Idle once the unit is connected: its services answered and the areas painted.
    EXPECT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(librarianRead(control.ask("requests 0")));
    EXPECT_GT(paints(control), offline);
    EXPECT_EQ("ok plugged 0x210007", control.ask("state 0"));
    EXPECT_EQ("ok S0P0", control.ask("preset 0"));
    EXPECT_EQ("ok 0 0", control.ask("location 0"));
    EXPECT_EQ("ok S1P2", control.ask("slot 0 1 2"));
    EXPECT_EQ("ok SETLIST 2", control.ask("setlist 0 1"));
    EXPECT_EQ("ok IR 5", control.ask("ir 0 5"));
    // The Factory list shows the unit's first setlist, row by row.
    const std::string list = control.ask("shown list");
    EXPECT_EQ(0u, list.rfind("ok 0 S0P0|S0P1|", 0)) << list;
    EXPECT_EQ("ok " + list.substr(5), control.ask("slots 0 0"));
    EXPECT_EQ(0u, control.ask("irs 0").rfind("ok IR 0|IR 1|", 0));
    EXPECT_EQ("ok 0", control.ask("snapshot 0"));
    // What the header shows, as the unit has it.
    EXPECT_EQ("ok S0P0", control.ask("shown preset"));
    EXPECT_EQ("ok 01A", control.ask("shown number"));
    EXPECT_EQ("ok 0", control.ask("shown snapshot"));
    EXPECT_EQ("ok false", control.ask("shown modified"));
    // The unit's tempo (kept per preset) and settings as it starts; the header and the inspector show them.
    EXPECT_EQ("ok 120", control.ask("tempo 0"));
    EXPECT_EQ("ok 1", control.ask("setting 0 14"));
    EXPECT_EQ("ok 1", control.ask("shown tempomode"));
    EXPECT_EQ("ok 120.0", control.ask("shown tempo"));
    EXPECT_EQ("ok true", control.ask("enabled 0 6"));
    EXPECT_EQ("ok true", control.ask("shown enabled"));
    EXPECT_EQ(0u, control.ask("eq 0").find("ok 190=110 191=0.7 "));
    EXPECT_NE(std::string::npos, control.ask("globals 0").find(" 2:15=123.457 "));
    // The inspector shows the selected amplifier's parameters as the unit has them.
    EXPECT_EQ("", programtest::inspectorDisagrees(control, 0, 6));
    EXPECT_EQ(1, programWindows(display));   // the launch window took the unit
    EXPECT_TRUE(programtest::keepDisplayShot(display, "runner-one-unit"));

    // Wrong commands are answered, never fatal.
    EXPECT_EQ("error unknown command 'dance'", control.ask("dance"));
    EXPECT_EQ("error no unit 9", control.ask("preset 9"));
    EXPECT_EQ("error plug wired|wireless", control.ask("plug 0x123"));
    EXPECT_EQ("error no slot", control.ask("slot 0 5 0"));
    EXPECT_EQ("error idle [ui]", control.ask("idle now"));
    EXPECT_EQ("error elapse <ms>", control.ask("elapse"));
    EXPECT_EQ("error shown snapshot|number|preset|modified|tempo|tempomode|enabled|bar|updater|list [window]",
              control.ask("shown colour"));
    EXPECT_EQ("error no setlist 5", control.ask("slots 0 5"));
    EXPECT_EQ("error enabled <unit> <slot>", control.ask("enabled 0 12"));
    EXPECT_EQ("error slot 9 is empty", control.ask("enabled 0 9"));
    EXPECT_EQ("error setting <unit> <id>", control.ask("setting 0 -1"));
    EXPECT_EQ("error no window", control.ask("shown preset 3"));
    EXPECT_EQ("error shown params <unit> <slot> [window]", control.ask("shown params 0"));
    EXPECT_EQ("error no unit 9", control.ask("shown params 9 6"));

    EXPECT_EQ("ok 1", control.ask("plug wireless"));
    // Its own window; the one librarian stays with the first unit.
    EXPECT_EQ("ok", control.idle());
    EXPECT_EQ(2, programWindows(display));
    // No librarian of its own: the window waits, its header under the device area.
    EXPECT_EQ("error no header shown", control.ask("shown preset 1"));
    EXPECT_EQ("ok plugged 0x210008", control.ask("state 1"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "runner-two-units"));

    EXPECT_EQ("ok", control.ask("unplug 0"));
    EXPECT_EQ("ok unplugged 0x210007", control.ask("state 0"));
    EXPECT_EQ("error unit 0 is not plugged", control.ask("unplug 0"));
    EXPECT_EQ("ok", control.idle());
    EXPECT_EQ(2, programWindows(display));   // a unit leaving keeps its window

    EXPECT_EQ("ok", control.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

// The window enlarged and shrunk by the display server, as a window manager
// or a person does it: the content follows, the status bar along the bottom,
// the librarian down the left, and no part of the window is left unpainted.
TEST(KasmoEditRunner, ContentFollowsTheWindowEnlargedAndShrunk) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-resize");
    ASSERT_TRUE(on.start());
    const std::string& display = on.display;
    Control& control = on.control;
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_EQ("ok", control.idle());
    const std::string window = programtest::xdotool(display, "search --onlyvisible --classname CORVANEEDIT");
    ASSERT_FALSE(window.empty());
    constexpr int kMenuBar = 25;
    const Rgb bar{0x14, 0x14, 0x16};
    struct Size {
        int width, height;   // the window's, menu bar included
    };
    // Below its least size (no window manager holds the hints here) the
    // window takes that size back rather than cut its content away.
    for (const Size size : {Size{300, 200}, Size{1200, 800}, Size{870, 665}, Size{1000, 725}}) {
        const int w = std::max(size.width, 870), h = std::max(size.height, 665) - kMenuBar;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        programtest::xdotool(display, "windowsize " + window.substr(0, window.find('\n')) + " " +
                                          std::to_string(size.width) + " " + std::to_string(size.height));
        ASSERT_EQ("ok", control.idle());
        int shownWidth = 0, shownHeight = 0;
        for (const programtest::ShownWindow& sw : programtest::shownWindows(display))
            if (sw.name == "Kasmo Edit") shownWidth = sw.width, shownHeight = sw.height;
        EXPECT_EQ(std::max(size.width, 870), shownWidth);
        EXPECT_EQ(std::max(size.height, 665), shownHeight);
        programtest::Screen screen(display, w, h);
        ASSERT_TRUE(screen.ok());
        EXPECT_TRUE(programtest::keepDisplayShot(display, "resized-" + std::to_string(w) + "x" + std::to_string(h)));
        // Unpainted is black; nothing the program draws has an 8 x 8 block of it.
        std::vector<std::string> unpainted;
        for (int y = 0; y + 8 <= h; y += 8)
            for (int x = 0; x + 8 <= w; x += 8)
                if (screen.count(x, y, 8, 8, [](int r, int g, int b) { return r + g + b == 0; }) == 64)
                    unpainted.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ")");
        EXPECT_TRUE(unpainted.empty()) << unpainted.size() << " black blocks, the first at " << unpainted.front();
        // The status bar spans the bottom 30 pixels from edge to edge.
        auto isBar = [&](int r, int g, int b) { return r == bar.r && g == bar.g && b == bar.b; };
        for (const int x : {1, w / 2, w - 2}) {
            SCOPED_TRACE(x);
            EXPECT_EQ(1, screen.count(x, h - 1, 1, 1, isBar));
            EXPECT_EQ(1, screen.count(x, h - 29, 1, 1, isBar));
            EXPECT_EQ(0, screen.count(x, h - 31, 1, 1, isBar));
        }
    }
    EXPECT_EQ("ok", control.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// The program's unit windows, in stacking order.
std::vector<programtest::ShownWindow> unitWindows(const std::string& display) {
    std::vector<programtest::ShownWindow> out;
    for (const programtest::ShownWindow& w : programtest::shownWindows(display))
        if (w.name == "Kasmo Edit" && w.width >= 870) out.push_back(w);
    return out;
}

// A second unit while the first holds the editor: its window opens cascaded
// from the first and says, in a notice's colours, that it waits its turn; once
// the first unit leaves it connects and the notice goes.
TEST(KasmoEditRunner, ASecondUnitWaitsItsTurnInACascadedWindow) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-second");
    ASSERT_TRUE(on.start());
    const std::string& display = on.display;
    Control& control = on.control;
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_EQ("ok", control.idle());
    ASSERT_EQ("ok 1", control.ask("plug wireless"));
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(programtest::keepDisplayShot(display, "runner-second-unit-waits"));

    const std::vector<programtest::ShownWindow> windows = unitWindows(display);
    ASSERT_EQ(2u, windows.size());
    // The later window is the upper one, one cascade step down and right.
    EXPECT_EQ(windows[0].x + 30, windows[1].x);
    EXPECT_EQ(windows[0].y + 30, windows[1].y);

    // The bar's one line at the window's foot, above the 30-pixel status bar.
    constexpr int kWidth = 870, kHeight = 640, kBar = 28, kBarTop = kHeight - 30 - kBar;
    const auto red = [](int r, int g, int b) { return r > 150 && g < 90 && b < 90; };
    // The notice's slate blue (nearly opaque over the window), and its light text.
    const auto notice = [](int r, int g, int b) { return std::abs(r - 37) + std::abs(g - 56) + std::abs(b - 82) <= 9; };
    const auto light = [](int r, int g, int b) { return r > 180 && g > 180 && b > 180; };
    {
        programtest::Screen second(display, kWidth, kHeight, 1);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(0, second.count(0, 0, kWidth, kHeight, red)) << "a fault's red in a window that only waits";
        EXPECT_GT(second.count(0, kBarTop, kWidth, kBar, notice), kWidth * kBar * 3 / 4);
        EXPECT_GT(second.count(0, kBarTop, kWidth, kBar, light), 50);
        // The status under the picture says what it waits for, and offers no reconnect that cannot succeed.
        EXPECT_GT(second.count(235, 330, 400, 20, [](int r, int g, int b) { return r > 120 && g > 120 && b > 120; }), 50);
        EXPECT_EQ(0, second.count(375, 384, 120, 26, [](int r, int g, int b) { return r == 0x38 && g == 0x38 && b == 0x3a; }));
    }
    EXPECT_EQ("error no header shown", control.ask("shown preset 1"));

    ASSERT_EQ("ok", control.ask("unplug 0"));
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(librarianRead(control.ask("requests 1")));
    EXPECT_EQ("ok S0P0", control.ask("shown preset 1"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "runner-second-unit-connected"));
    {
        programtest::Screen second(display, kWidth, kHeight, 1);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(0, second.count(0, kBarTop, kWidth, kBar, notice)) << "the notice outlived the wait";
    }
    EXPECT_EQ("ok", control.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// The program loads its web-view module (the release notes and the updater
// pages) from where its build put it, which is not the program's own folder,
// and only once its window has painted: the first frame shows no web page.
TEST(KasmoEditRunner, LoadsItsWebViewModuleFromTheBuildTreeAfterTheFirstFrame) {
    if (std::string(KASMO_BUILD_MODULE_DIR).empty()) GTEST_SKIP() << "no web-view module in this build";
    programtest::RunnerOnDisplay on("kasmo-webview");
    ASSERT_TRUE(on.start());
    ASSERT_EQ("ok", on.control.idle());
    EXPECT_EQ("ok 0", on.control.ask("webviewatstart"));
    std::ifstream maps("/proc/" + std::to_string(on.runner->pid()) + "/maps");
    std::string line, mapped;
    while (std::getline(maps, line))
        if (line.find("/libJxWebView.so") != std::string::npos) mapped = line.substr(line.find('/'));
    EXPECT_EQ(std::string(KASMO_BUILD_MODULE_DIR) + "/libJxWebView.so", mapped);
    EXPECT_EQ("ok", on.control.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

// Commands that step the clock or read the window, sent before the launch
// window shows, wait for it rather than take the program for ending.
TEST(KasmoEditRunner, CommandsSentBeforeTheWindowShowsWaitForIt) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    for (const char* first : {"elapse 10", "paints", "shown box"}) {
        SCOPED_TRACE(first);
        programtest::RunnerOnDisplay on("kasmo-early");
        ASSERT_TRUE(on.start());
        const std::string answer = on.control.ask(first);
        EXPECT_EQ(0u, answer.rfind("ok", 0)) << answer;
        EXPECT_EQ("ok 0", on.control.ask("plug wired"));
        EXPECT_EQ("ok", on.control.elapse(10));
        EXPECT_EQ("ok", on.control.idle());
        EXPECT_EQ("ok S0P0", on.control.ask("shown preset"));
        EXPECT_EQ("ok", on.control.ask("quit"));
        EXPECT_EQ(0, on.runner->waitExit());
    }
}

TEST(KasmoEditRunner, RefusesToStartWithoutAControlSocket) {
    programtest::Child runner({KASMO_EDIT_RUNNER}, {{"KASMO_RUNNER_CONTROL", ""}});
    EXPECT_EQ(2, runner.waitExit());
}

}  // namespace
