// Units arriving in the program and the application's event drain:
// - 1,000 queued "EditBuffer_ParamChanged" reports (UI event 12) handled by
//   one drain, footswitch values handing on event 40 at once (goal: under
//   20 ms);
// - on the real clock, the test runner (the program on the simulated bus)
//   on a virtual display of its own: plug to the unit's window on screen
//   (a second unit: the first re-keys the launch window, which shows no
//   change) and plug to the librarian reading the unit (the first unit).

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/KasmoEditApp.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/testing/OffscreenPort.h"

// Times the program's reaction to units in two ways. The first benchmark runs the application in
// this process, with an offscreen port and a stub for the assignment data, and drains a queue
// filled beforehand. The second, built only when a runner path is defined, starts the real program
// in a private home and display, gives it commands over a Unix socket, and polls its answers and
// its visible windows. The child's environment is built from this process's environ.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Accepts every footswitch setting with a record and an attribute name, which lets the application
// carry on with it, and refuses every controller setting.
class Assignments : public IKaAssignmentData {
public:
    void reload() override {}
    bool applyFootswitchSetting(const JxString&, const JxVariant&, void** record, JxString* attribute) override {
        *record = &record_;
        *attribute = JxString("lbl");
        return true;
    }
    bool applyControllerSetting(const JxString&, const JxVariant&, void**, JxString*) override { return false; }

private:
    int record_ = 0;
};

class BenchApp : public KasmoEditApp {
public:
    bool handleUIEvent(const JxUIEvent& event) override {
        // Each comparison adds 0 or 1. Follow-up events 40 count as well as the reports, so one
        // drain can count more than was posted.
        handled += event.code == 12 || event.code == 40;
        return KasmoEditApp::handleUIEvent(event);
    }
    int handled = 0;

protected:
    // Hands out the offscreen port's root, so the application gets a widget tree without a real
    // window.
    XGRootWidget* attachWindow(platform::window::WindowHandle) override { return port_.rootWidget(); }

private:
    xgtesting::OffscreenPort port_{900, 700};
};

void BM_ThousandParamChangedReports(benchmark::State& state) {
    kaAppFactories().librarian = nullptr;
    kaAppFactories().assignData = [](IKaEditorHost*) -> IKaAssignmentData* { return new Assignments(); };
    BenchApp app;
    KaLaunchRecord record;
    record.resourcesFolder = KASMO_SOURCE_DIR "/res";
    if (!app.init(record)) {
        state.SkipWithError("the application did not start");
        return;
    }
    JxUIEvent event;
    event.code = 12;
    event.value.makeDictionary();
    event.value["what"] = JxVariant("EditBuffer_ParamChanged");
    event.value["paramID"] = JxVariant("fs3.label");
    event.value["value"] = JxVariant(int32_t(3));
    const char* groups[] = {"footswitch", "controller", "block2"};
    double worst = 0;
    for (auto _ : state) {
        // Filling the queue is kept out of the measured time; only the drain counts.
        state.PauseTiming();
        app.handled = 0;
        for (int i = 0; i < 1000; ++i) {
            // The groups take turns: of 1,000 reports, 334 are for the footswitch and 333 for each
            // of the other two.
            event.value["groupID"] = JxVariant(groups[i % 3]);
            app.postUIEvent(event);
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        app.processUIEvents();
        // Kept with a clock of its own, because the framework reports a mean over the 50
        // iterations and would hide one slow drain.
        worst = std::max(worst, msSince(start));
        if (app.handled < 1000) state.SkipWithError("reports were dropped");
    }
    state.counters["worst_ms"] = worst;
    app.exit();
}
BENCHMARK(BM_ThousandParamChangedReports)->Unit(benchmark::kMillisecond)->Iterations(50);

#ifdef KASMO_EDIT_RUNNER
// Client end of the runner's control socket: one line out, one line back. It owns the descriptor,
// and -1 means not connected.
class Control {
public:
    ~Control() {
        if (fd_ >= 0) close(fd_);
    }
    bool connect(const std::string& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed struct then keeps the path
        // terminated.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        // The runner needs time to create its socket, so this tries for about 20 s (1,000 times 20
        // ms), with a fresh socket for each attempt.
        for (int i = 0; i < 1000; ++i) {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Reads byte by byte so that nothing after the newline is taken. A failed send gives an empty
    // string, and a closed connection gives whatever had arrived. MSG_NOSIGNAL turns a vanished
    // runner into an error instead of a SIGPIPE that would end the benchmark.
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0) return {};
        std::string answer;
        char c;
        while (read(fd_, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }

private:
    int fd_ = -1;
};

// Counts output lines, as xdotool prints one window id per line; -1 means the shell command could
// not be started.
int programWindows(const std::string& display) {
    const std::string command = "DISPLAY=" + display + " xdotool search --onlyvisible --classname CORVANEEDIT 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    int lines = 0;
    for (int c; (c = fgetc(p)) != EOF;) lines += c == '\n';
    pclose(p);
    return lines;
}

void BM_PlugToWindowAndReady(benchmark::State& state) {
    platform::window::testing::Xvfb server;
    // Copied into a string, since a later setenv may invalidate the pointer from getenv.
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (!server.start(1600, 1200)) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const std::string display = server.display();
    // This process goes back to its former display; the runner and xdotool are given the new one
    // explicitly.
    setenv("DISPLAY", saved.c_str(), 1);
    std::vector<double> windows, ready;
    for (auto _ : state) {
        // The process id keeps parallel runs apart, and wiping the folder before and after each
        // pass means no pass sees settings left by another.
        const std::string home = std::filesystem::temp_directory_path() / ("kasmo-units-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home + "/run");
        // The runtime directory must be accessible to its owner only, as the XDG rules demand.
        std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
        const std::string socketPath = home + "/control";
        std::vector<std::string> envs;
        // Drops inherited values of the keys set below, so each appears once. The "=" in the key
        // makes the prefix test exact: "HOME=" does not match "HOMEPAGE=x".
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            bool ours = false;
            for (const char* key : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "DISPLAY=",
                                    "KASMO_RUNNER_CONTROL="})
                ours = ours || kv.rfind(key, 0) == 0;
            if (!ours) envs.push_back(kv);
        }
        for (const char* kv : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR="})
            envs.push_back(std::string(kv) + home + (std::string(kv) == "XDG_RUNTIME_DIR=" ? "/run" : ""));
        envs.push_back("DISPLAY=" + display);
        envs.push_back("KASMO_RUNNER_CONTROL=" + socketPath);
        std::vector<char*> envp;
        // These pointers reach into the strings of envs, so envs must not change from here until
        // the spawn.
        for (std::string& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(KASMO_EDIT_RUNNER), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, KASMO_EDIT_RUNNER, nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("runner did not start");
            break;
        }
        Control control;
        if (!control.connect(socketPath)) {
            state.SkipWithError("no control socket");
            // Ends the runner and reaps it, so that neither a process nor a zombie stays behind.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        while (programWindows(display) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Ready: the librarian reads the unit's library.
        auto start = Clock::now();
        // The clock is already running, so the command's own round trip is part of the time.
        control.ask("plug wired");
        for (;;) {
            unsigned editor = 0, library = 0;
            // An answer such as "ok 4 1" ends the wait; "ok 4 0" or one that doesn't parse leads
            // to another poll 2 ms later.
            if (std::sscanf(control.ask("requests 0").c_str(), "ok %u %u", &editor, &library) == 2 && library > 0)
                break;
            if (msSince(start) > 60000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ready.push_back(msSince(start));
        // Window bound: a second unit's window on screen.
        start = Clock::now();
        control.ask("plug wireless");
        // The launch window is the first, so a count of two means the second unit's window is up.
        // Each check runs xdotool to its end, which paces the loop and sets its resolution.
        while (programWindows(display) < 2 && msSince(start) < 60000) {
        }
        windows.push_back(msSince(start));
        control.ask("quit");
        // Waits for the runner to exit before its home is deleted under it.
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(home);
    }
    // Takes a copy, so sorting leaves the caller's list alone. Three passes give the middle value,
    // index 1; an empty list gives 0.
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["plug_to_window_ms"] = median(windows);
    state.counters["plug_to_ready_ms"] = median(ready);
    server.stop();
}
BENCHMARK(BM_PlugToWindowAndReady)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace
