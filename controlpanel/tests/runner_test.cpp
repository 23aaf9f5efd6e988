// The runner loads the applet and calls it in the shell's order; the ASIO
// driver's control-panel call starts it by the command its configuration names.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "AsioHost.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "controlpanel/AppletEntry.h"
#include "controlpanel/JxSemaphore.h"

extern char** environ;

namespace cp = controlpanel;
namespace fs = std::filesystem;
namespace pa = platform::asio;

namespace {

int runRunner(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RunnerWithUnit : public asio_test::AsioHost {
protected:
    testsupport::TempFolder runtime{"cprunner"};
    testsupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    // Held here, so the runner's applet meets a running instance and opens no dialog.
    cp::JxSemaphore instance;
    void SetUp() override {
        AsioHost::SetUp();
        ASSERT_TRUE(instance.create(1, cp::kInstanceSemaphore));
        ASSERT_TRUE(instance.wait(0));
    }
};

}  // namespace

TEST_F(RunnerWithUnit, LoadsTheAppletWhichMeetsTheRunningInstance) {
    const std::string runner = KASMO_CPL_RUNNER;
    EXPECT_EQ(runRunner({runner, "shell32.dll,Control_RunDLL", std::string(KASMO_CPL_APPLET) + ",0,16967"}), 1);
    // A bare name is found beside the runner.
    EXPECT_EQ(runRunner({runner, "shell32.dll,Control_RunDLL",
                         fs::path(KASMO_CPL_APPLET).filename().string() + ",0,16967"}), 1);
    EXPECT_EQ(runRunner({runner, "shell32.dll,Control_RunDLL", "/nonexistent/x.cpl,0,1"}), 2);
    EXPECT_EQ(runRunner({runner}), 2);
}

TEST_F(RunnerWithUnit, TheAsioDriverStartsTheRunner) {
    createAndInit();
    {
        testsupport::ScopedEnv path{"PATH", "/nonexistent"};
        EXPECT_EQ(driver->controlPanel(), pa::ASE_NotPresent);
    }
    const std::string dir = fs::path(KASMO_CPL_RUNNER).parent_path().string();
    testsupport::ScopedEnv path{"PATH", (dir + ":" + std::getenv("PATH")).c_str()};
    EXPECT_EQ(driver->controlPanel(), pa::ASE_OK);
}
