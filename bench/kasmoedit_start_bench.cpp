// Kasmo Edit's start and idle on a virtual display of its own (run the
// whole program under `taskset -c 0,1` for the two-core figures):
// - exec to the first painted frame of its window, as another X client sees
//   it (median of 10 cold starts, each with a fresh home folder), and the
//   CPU time the program spent until then (steadier than wall time on a
//   loaded machine), each start followed by one of an empty GTK window, so
//   that both meet the same load. Goal for the program's CPU median: under
//   150 ms on a quiet machine (load 1), under 250 ms at load 15, in a line
//   between (the load is the one-minute average, before and after); exits 1
//   when missed;
// - the in-process parts of a start: toolkit, resource scan, librarian,
//   main layout;
// - 30 s idle offline: CPU share and context switches per second of each
//   thread from procfs (the UI thread is the process's first); goal: the
//   whole process under 2 wake-ups/s (voluntary switches: each ends a
//   sleep), printed and missed as the start's goal is.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/KasmoEditApp.h"
#include "app/JxXGWidgetFactory.h"
#include "corelib/files/JxFileSystem.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/core/XGRuntime.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Server {
    platform::window::testing::Xvfb xvfb;
    std::string display;
    bool ok = false;
    Server() {
        ok = xvfb.start(1600, 1200);
        display = xvfb.display();
    }
};
Server& server() {
    static Server s;
    return s;
}

std::string freshHome() {
    char pattern[] = "/tmp/kasmoedit-bench-XXXXXX";
    if (!mkdtemp(pattern)) return {};
    const std::string home = pattern;
    for (const char* sub : {"/data", "/config", "/run"}) std::filesystem::create_directories(home + sub);
    return home;
}

// KASMO_EDIT_PROGRAM in the environment times another build of the program
// (beside its own res/), e.g. before and after a change, in one go.
const char* programPath() {
    const char* other = std::getenv("KASMO_EDIT_PROGRAM");
    return other && *other ? other : KASMO_EDIT_PROGRAM;
}

pid_t startProgram(const std::string& home, const char* program = programPath()) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0) continue;
        env.push_back(kv);
    }
    env.push_back("DISPLAY=" + server().display);
    env.push_back("HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/run");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

void stopProgram(pid_t pid, const std::string& home) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// The first top-level window of this title that is mapped and shows
// something other than the black root at the middle of its client area.
bool programPainted(Display* x, const char* title = "Kasmo Edit") {
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &count)) return false;
    bool painted = false;
    for (unsigned i = 0; i < count && !painted; ++i) {
        char* name = nullptr;
        if (!XFetchName(x, children[i], &name) || !name) continue;
        const bool ours = std::strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes a;
        if (!ours || !XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
        XImage* image = XGetImage(x, children[i], a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
        if (image) {
            painted = (XGetPixel(image, 0, 0) & 0xFFFFFF) != 0;
            XDestroyImage(image);
        }
    }
    if (children) XFree(children);
    return painted;
}

// User and system CPU time of all the process's threads so far, in ms.
double cpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return 1000.0 * ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The goal for the start's CPU median at a load: 150 ms quiet (load 1),
// 250 ms at load 15, in a line between and past them.
double startCpuGoalMs(double load) {
    const double clamped = std::min(std::max(load, 1.0), 15.0);
    return 150 + (clamped - 1) * (250.0 - 150) / 14;
}

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct StartFigures {
    double median = 0, min = 0, max = 0;
};
StartFigures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v.front(), v.back()};
}

// Set by the cold start: the program's CPU (infinite when no start painted)
// and the empty window's, with the load; no cold start ran while load < 0.
StartFigures gStartCpu, gEmptyCpu;
double gStartLoad = -1;
double gIdleWakeups = -1;   // the whole process, offline
constexpr double kIdleWakeupsGoal = 2.0;

// One cold start of program until its window titled title shows: wall and
// CPU ms; false when it never showed.
bool coldStart(Display* x, const char* program, const char* title, double& wallMs, double& cpu) {
    const std::string home = freshHome();
    const auto start = Clock::now();
    const pid_t pid = startProgram(home, program);
    bool seen = false;
    while (!seen && msSince(start) < 20000) {
        seen = programPainted(x, title);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    wallMs = msSince(start);
    if (seen) cpu = cpuMs(pid);
    stopProgram(pid, home);
    return seen;
}

void BM_ColdStartToFirstPaint(benchmark::State& state) {
    if (!server().ok) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Display* x = XOpenDisplay(server().display.c_str());
    if (!x) {
        state.SkipWithError("cannot open the display");
        return;
    }
    std::vector<double> samples, cpu, emptyWall, emptyCpu;
    gStartCpu.median = std::numeric_limits<double>::infinity();
    const double loadBefore = loadAverage();
    for (auto _ : state) {
        double ms = 0, used = 0;
        if (!coldStart(x, programPath(), "Kasmo Edit", ms, used)) {
            state.SkipWithError("the window never showed");
            break;
        }
        samples.push_back(ms);
        cpu.push_back(used);
        state.SetIterationTime(ms / 1000.0);
        // The empty window right after, under the same load.
        if (coldStart(x, KASMO_EMPTY_GTK_WINDOW, "Empty GTK", ms, used)) {
            emptyWall.push_back(ms);
            emptyCpu.push_back(used);
        }
    }
    XCloseDisplay(x);
    gStartLoad = (loadBefore + loadAverage()) / 2;
    if (samples.empty()) return;
    const StartFigures wall = figures(samples);
    state.counters["median_ms"] = wall.median;
    state.counters["min_ms"] = wall.min;
    state.counters["max_ms"] = wall.max;
    gStartCpu = figures(cpu);
    state.counters["cpu_median_ms"] = gStartCpu.median;
    state.counters["empty_gtk_median_ms"] = figures(emptyWall).median;
    gEmptyCpu = figures(emptyCpu);
    state.counters["empty_gtk_cpu_median_ms"] = gEmptyCpu.median;
    state.counters["load"] = gStartLoad;
}
BENCHMARK(BM_ColdStartToFirstPaint)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The parts of a start, in this process on the same display.
void BM_StartParts(benchmark::State& state) {
    if (!server().ok) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", server().display.c_str(), 1);
    const JxString res = KASMO_SOURCE_DIR "/res";
    double toolkit = 0, resources = 0, librarian = 0, layout = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        platform::window::initialize();
        XGInitialize(nullptr, 1);
        toolkit = msSince(t);
        t = Clock::now();
        enumerateDirectory(res, true, &KasmoEditApp::loadResourceFile, nullptr);
        resources = msSince(t);
        t = Clock::now();
        auto* lib = new KasmoEditorLibrarian();
        lib->initialize(res);
        librarian = msSince(t);
        t = Clock::now();
        JxXGWidgetFactory* factory = kaAppFactories().widgetFactory(pathJoin(res, "xgscripts"));
        int32_t status = 0;
        XGWidget* main = factory->loadLayout("main.xml", nullptr, &status);
        layout = msSince(t);
        delete main;
        delete factory;
        lib->shutdown();
        delete lib;
        XGShutdown();
    }
    state.counters["toolkit_ms"] = toolkit;
    state.counters["resources_ms"] = resources;
    state.counters["librarian_ms"] = librarian;
    state.counters["layout_ms"] = layout;
}
BENCHMARK(BM_StartParts)->Iterations(1)->Unit(benchmark::kMillisecond);

struct ProcTimes {
    double cpuTicks = 0;
    std::map<int, double> switches;   // per thread id
    std::map<int, std::string> names;
};

ProcTimes readProc(pid_t pid) {
    ProcTimes t;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        t.cpuTicks = utime + stime;
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        std::ifstream status(entry.path() / "status");
        std::string line;
        double n = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) t.names[tid] = line.substr(6);
            if (line.find("ctxt_switches:") != std::string::npos) n += std::stod(line.substr(line.find(':') + 1));
        }
        t.switches[tid] = n;
    }
    return t;
}

void BM_IdleOffline30s(benchmark::State& state) {
    if (!server().ok) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Display* x = XOpenDisplay(server().display.c_str());
    for (auto _ : state) {
        const std::string home = freshHome();
        const pid_t pid = startProgram(home);
        const auto start = Clock::now();
        while (x && !programPainted(x) && msSince(start) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::seconds(2));   // let the start settle
        const ProcTimes before = readProc(pid);
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const ProcTimes after = readProc(pid);
        const double seconds = msSince(idleStart) / 1000.0;
        const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["cpu_percent"] = 100.0 * (after.cpuTicks - before.cpuTicks) / ticks / seconds;
        double ui = 0, other = 0, all = 0;
        for (const auto& [tid, n] : after.switches) {
            const auto b = before.switches.find(tid);
            const double rate = (n - (b == before.switches.end() ? 0 : b->second)) / seconds;
            all += rate;
            if (tid == pid) ui = rate;
            else other = std::max(other, rate);
            std::fprintf(stderr, "thread %d (%s): %.1f wakeups/s\n", tid, after.names.count(tid) ? after.names.at(tid).c_str() : "?",
                         rate);
        }
        state.counters["ui_wakeups_per_s"] = ui;
        state.counters["busiest_other_thread_wakeups_per_s"] = other;
        state.counters["threads"] = static_cast<double>(after.switches.size());
        state.counters["wakeups_per_s"] = all;
        gIdleWakeups = all;
        stopProgram(pid, home);
    }
    if (x) XCloseDisplay(x);
}
BENCHMARK(BM_IdleOffline30s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool idleMet = true;
    if (gIdleWakeups >= 0) {
        idleMet = gIdleWakeups < kIdleWakeupsGoal;
        std::printf("\nidle without a unit: %.1f wake-ups/s; goal under %.0f: %s\n", gIdleWakeups, kIdleWakeupsGoal,
                    idleMet ? "met" : "MISSED");
    }
    if (gStartLoad < 0) return idleMet ? 0 : 1;
    const double goal = startCpuGoalMs(gStartLoad);
    const bool met = gStartCpu.median < goal;
    std::printf("\ncold start to first paint at load %.1f: cpu_median_ms %.0f (%.0f-%.0f); "
                "empty GTK window %.0f (%.0f-%.0f); goal under %.0f ms: %s\n",
                gStartLoad, gStartCpu.median, gStartCpu.min, gStartCpu.max, gEmptyCpu.median, gEmptyCpu.min,
                gEmptyCpu.max, goal, met ? "met" : "MISSED");
    return met && idleMet ? 0 : 1;
}
