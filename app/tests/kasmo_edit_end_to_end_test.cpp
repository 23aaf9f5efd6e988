// The program end to end: the test runner (the program on the simulated bus)
// on a display of its own, its update service on loopback offering newer
// firmware, units plugged and unplugged through its control socket.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ProgramChild.h"
#include "RunnerOnDisplay.h"
#include "ProgramDisplay.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempFolder.h"

// The update tests' loopback service and its script.
#undef KASMO_TEST_DATA_DIR
#define KASMO_TEST_DATA_DIR KASMO_SOURCE_DIR "/app/update/tests/data"
#include "WebServiceFixture.h"

namespace {

using testsupport::runCommand;

using programtest::Control;
using programtest::xdotool;
using programtest::lineCount;

// 1.32.3 on the simulated units; 2.00 on the service.
const char* kUpdateTable = R"({
 "lists": {
  "5:2162695": {"releases": [{"version": "2.00", "id": 201, "release_date_unix": 40}]},
  "5:2162696": {"releases": [{"version": "2.00", "id": 202, "release_date_unix": 40}]}
 }
})";

TEST(KasmoEditEndToEnd, UnitsArriveTheUpdateDialogOpensUnitsLeaveAndCtrlQEnds) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    updatetest::TestWebService service(kUpdateTable);
    ASSERT_TRUE(service.running());

    // A copy of the runner whose resources name the loopback service.
    testsupport::TempFolder home{"kasmo-e2e"};
    namespace fs = std::filesystem;
    const fs::path runnerDir = fs::path(KASMO_EDIT_RUNNER).parent_path();
    const fs::path copy = fs::path(home.path()) / "program";
    fs::create_directories(copy);
    fs::copy_file(KASMO_EDIT_RUNNER, copy / "KasmoEditRunner");
    fs::copy(runnerDir / "res", copy / "res", fs::copy_options::recursive);
    std::ofstream(copy / "res" / "webservice.json")
        << "{\"apikey\": \"00000000000000000000000000000000\", \"host\": \"" << service.host()
        << "\", \"cafile\": \"" << service.caFile() << "\"}";

    platform::window::testing::Xvfb server;
    ASSERT_TRUE(programtest::startAside(server));   // the test's own toolkit stays where it was
    const std::string display = server.display();
    auto env = programtest::homeEnv(home.path() + "/home");
    env["DISPLAY"] = display;
    const std::string socketPath = home.path() + "/control";
    const std::string sanitizerLog = home.path() + "/sanitizer";
    programtest::sanitizerLogTo(env, sanitizerLog);

    programtest::Child program({(copy / "KasmoEditRunner").string(), "--control", socketPath, "--clock", "manual"}, env);
    Control control;
    ASSERT_TRUE(control.connect(socketPath, [&] { return program.running(); }));
    auto programWindows = [&] { return lineCount(xdotool(display, "search --onlyvisible --classname CORVANEEDIT")); };
    auto updateDialogs = [&] { return lineCount(xdotool(display, "search --onlyvisible --name '^Update Available$'")); };
    ASSERT_EQ("ok", control.idle());
    ASSERT_EQ(1, programWindows());
    const std::string launchWindow = xdotool(display, "search --onlyvisible --classname CORVANEEDIT");
    EXPECT_TRUE(programtest::keepDisplayShot(display, "e2e-offline"));

    // The first unit takes the launch window; once ready, newer firmware opens the dialog.
    EXPECT_EQ("ok 0", control.ask("plug wired"));
    EXPECT_EQ("ok", control.idle());
    EXPECT_EQ(1, updateDialogs());
    EXPECT_EQ(1, programWindows());
    EXPECT_EQ(launchWindow, xdotool(display, "search --onlyvisible --classname CORVANEEDIT"));
    EXPECT_TRUE(programtest::keepDisplayShot(display, "e2e-update-dialog"));
    EXPECT_FALSE(service.requestsTo("/api/rest/v1/release/list").empty());

    // Escape closes it.
    const std::string dialog = xdotool(display, "search --onlyvisible --name '^Update Available$'");
    xdotool(display, "windowfocus --sync " + dialog.substr(0, dialog.find('\n')) + " key Escape");
    EXPECT_EQ("ok", control.idle());
    EXPECT_EQ(0, updateDialogs());

    // A second unit brings a second window; leaving units keep their windows.
    EXPECT_EQ("ok 1", control.ask("plug wireless"));
    EXPECT_EQ("ok", control.idle());
    EXPECT_EQ(2, programWindows());
    EXPECT_EQ("ok", control.ask("unplug 0"));
    EXPECT_EQ("ok", control.ask("unplug 1"));
    EXPECT_EQ("ok unplugged 0x210008", control.ask("state 1"));
    EXPECT_EQ("ok", control.idle());
    EXPECT_EQ(2, programWindows());

    // Ctrl+Q on the window that showed the update dialog.
    EXPECT_TRUE(programtest::keepDisplayShot(display, "e2e-units-left"));
    const std::string first = launchWindow.substr(0, launchWindow.find('\n'));
    xdotool(display, "windowfocus --sync " + first + " key ctrl+q");
    const int exitCode = program.waitExit();
    const std::string report = programtest::sanitizerLog(sanitizerLog);
    if (programtest::onlyTheLeakTracerCrashed(exitCode, report)) {
        // The sanitizer's own crash, not the program's: this run's leak check
        // did not happen.
        std::cerr << "note: LeakSanitizer's tracer crashed at the program's exit:\n" << report;
    } else {
        EXPECT_EQ(0, exitCode) << report;
    }

    // The program let go of the units' interlock: another program takes it
    // (it says so on its first line, then holds it until ended by its id).
    const std::string said = home.path() + "/holder.txt";
    {
        programtest::Child holder({"/bin/sh", "-c", "exec " + std::string(KASMO_INTERLOCK_HOLDER) + " > " +
                                                        testsupport::shellQuote(said)},
                                  {{"XDG_DATA_HOME", env.at("XDG_DATA_HOME")}});
        const auto firstLine = [&] {
            std::ifstream in(said);
            std::string line;
            return std::getline(in, line) && in.good() ? line : std::string();
        };
        EXPECT_TRUE(testsupport::eventually([&] { return !firstLine().empty(); }));
        EXPECT_EQ("0", firstLine());
    }
    server.stop();
}

}  // namespace
