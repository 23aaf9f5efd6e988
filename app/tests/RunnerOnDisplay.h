#pragma once

// The test runner on a display of the test's own, in a home of its own, its
// control socket connected. A runner still running at the end is ended by
// its id, then the display.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/TempFolder.h"

namespace programtest {

// Starts server for the programs the test starts; the test's own DISPLAY
// stays where it was, and with it the test's own toolkit.
inline bool startAside(platform::window::testing::Xvfb& server, int width = 1600, int height = 1200) {
    const char* before = std::getenv("DISPLAY");
    const bool had = before != nullptr;
    const std::string saved = had ? before : "";
    const bool started = server.start(width, height);
    if (had) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    return started;
}

struct RunnerOnDisplay {
    explicit RunnerOnDisplay(const std::string& prefix) : home{prefix}, socketPath(home.path() + "/control") {}
    // The runner named (a build's KasmoEditRunner) on the manual clock; false
    // when the display could not start or the runner ended before it listened.
    // programArgs: the program's own (a file to open).
    bool start(const std::string& program = KASMO_EDIT_RUNNER, const std::vector<std::string>& programArgs = {}) {
        if (!startAside(server)) return false;
        display = server.display();
        std::vector<std::string> args{program, "--control", socketPath, "--clock", "manual"};
        args.insert(args.end(), programArgs.begin(), programArgs.end());
        runner = std::make_unique<Child>(args, env());
        return control.connect(socketPath, [&] { return runner->running(); });
    }
    // The environment the runner was started in: its home, its display.
    std::map<std::string, std::string> env() const {
        auto out = homeEnv(home.path());
        out["DISPLAY"] = display;
        return out;
    }

    platform::window::testing::Xvfb server;
    std::string display;
    testsupport::TempFolder home;
    std::string socketPath;
    std::unique_ptr<Child> runner;
    Control control;
};

}  // namespace programtest
