// The application shell under a virtual display of its own: UI events
// posted from 8 threads at 10,000 events/s in all and the time each waits
// until the UI thread's handler has it (p50, p99, max; goal: p99 under
// 16 ms, on one loaded core too); 10,000 string-table look-ups in the shipped
// English table; a layout dialog from show() to the first paint of its
// window. Exits 1 when the goal is missed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/JxApp.h"
#include "app/JxStringTable.h"
#include "app/JxXGDialog.h"
#include "app/JxXGDialogController.h"
#include "app/JxXGWidgetFactory.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"

namespace win = platform::window;

namespace {

// Benchmarks the application shell with one Shell, built on first use and shared by the posting
// and the dialog benchmark; the look-ups need only a string table. Posted events carry their own
// send time, so the handler on the loop's thread can work out each latency alone. The dialog
// benchmark swaps a spy in as the window procedure to see the paint. The posting p99 is left in a
// global, which main reads after the run to choose the exit code.
constexpr double kPostedP99GoalUs = 16000;
// Stays negative when the posting benchmark is filtered out or skipped; main then returns 0
// without judging the goal.
double gPostedP99Us = -1;   // -1: not measured

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class BenchApp : public JxApp {
public:
    // Subtracts the send time in the event's value from the same steady clock, so the result is a
    // true duration in nanoseconds. The vector has no lock: this must run on the thread that runs
    // the message loop and its end condition.
    bool handleUIEvent(const JxUIEvent& event) override {
        if (event.code == 1) latencies.push_back(nowNs() - event.value.toInt64());
        return true;
    }
    void useFactory(JxXGWidgetFactory* f) { setWidgetFactory(f); }
    std::vector<int64_t> latencies;
};

struct Shell {
    win::WindowHandle window = nullptr;
    BenchApp app;
    JxStockWidgetFactory factory{JxString(KASMO_SOURCE_DIR "/res/xgscripts")};
    bool ok = false;
    Shell() {
        ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
        // With no display, ok stays false and no window is made; the benchmarks that need the
        // shell test ok and skip.
        if (!win::testing::ensureDisplay()) return;
        win::WindowDesc d;
        d.clientWidth = 1000;
        d.clientHeight = 700;
        window = win::createWindow(d);
        win::showWindow(window, true);
        KaLaunchRecord record;
        record.mainWindow = window;
        record.resourcesFolder = JxString(KASMO_SOURCE_DIR "/res");
        ok = app.init(record);
        app.useFactory(&factory);
    }
};

Shell& shell() {
    static Shell* s = new Shell;   // lives to the end: GTK keeps its windows
    return *s;
}

void BM_PostToHandlerFrom8Threads(benchmark::State& state) {
    Shell& s = shell();
    if (!s.ok) {
        state.SkipWithError("no display");
        return;
    }
    constexpr int kThreads = 8, kPerThread = 1250;   // 10,000 events over one second
    std::vector<int64_t> all;
    for (auto _ : state) {
        s.app.latencies.clear();
        std::vector<std::thread> posters;
        const int64_t start = nowNs();
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                // The due time comes from the common start, not from the previous post, so delays
                // don't add up: thread 3's post i = 2 is due (2 * 8 + 3) * 100 us = 1.9 ms after
                // the start.
                for (int i = 0; i < kPerThread; ++i) {
                    // Evenly spread: each thread posts every 800 us, offset by 100 us.
                    const int64_t due = start + (int64_t(i) * kThreads + t) * 100000;
                    // Sleeping, not spinning: eight spinning posters would starve the UI thread.
                    const int64_t wait = due - nowNs();
                    // A thread that is already late posts at once and so catches up with the
                    // schedule.
                    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
                    JxUIEvent e;
                    e.code = 1;
                    // Stamped after the sleep, so a late wake-up of the poster doesn't count as
                    // latency.
                    e.value = JxVariant(static_cast<int64_t>(nowNs()));
                    s.app.postUIEvent(e);
                }
            });
        }
        // Handles the events on this thread and ends when all 10,000 have been recorded; joining
        // the posters first would leave the queue unserved while they run.
        win::runMessageLoop([&] { return s.app.latencies.size() >= size_t(kThreads * kPerThread); });
        for (auto& p : posters) p.join();
        all.insert(all.end(), s.app.latencies.begin(), s.app.latencies.end());
    }
    std::sort(all.begin(), all.end());
    if (all.empty()) return;
    state.counters["p50_us"] = all[all.size() / 2] / 1000.0;
    // The three iterations are pooled: 30,000 sorted samples put p99 at index 29,700. Dividing by
    // 1000 turns nanoseconds into microseconds.
    state.counters["p99_us"] = all[all.size() * 99 / 100] / 1000.0;
    gPostedP99Us = all[all.size() * 99 / 100] / 1000.0;
    state.counters["max_us"] = all.back() / 1000.0;
    state.counters["events"] = double(all.size());
}
BENCHMARK(BM_PostToHandlerFrom8Threads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenThousandLookups(benchmark::State& state) {
    JxStringTable table;
    if (table.load(JxString(KASMO_SOURCE_DIR "/res/strings/appStrings_eng.json")) != 0) {
        state.SkipWithError("no string table");
        return;
    }
    const char* keys[] = {"app.otherapp", "app.overQ", "app.err.connect", "app.quitQ", "app.fw", "app.nothing.here",
                          "app", "app.err", "", "app.impsQ"};
    for (auto _ : state) {
        size_t total = 0;
        for (int i = 0; i < 10000; ++i) total += table.lookup(keys[i % 10], "default").length();
        // Using the summed lengths keeps the compiler from dropping the look-ups.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_TenThousandLookups)->Unit(benchmark::kMillisecond);

bool* gPainted = nullptr;
win::WindowProc gPrevious = nullptr;
// Notes the paint, then passes every message on to the replaced procedure, so the dialog goes on
// working as usual.
intptr_t paintSpy(win::WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == win::kMsgPaint && gPainted) *gPainted = true;
    return win::callWindowProc(gPrevious, w, message, wParam, lParam);
}

void BM_LayoutDialogShowToFirstPaint(benchmark::State& state) {
    Shell& s = shell();
    if (!s.ok) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        JxXGDialogController controller(&s.app, JxString("Create Backup"), JxString("dlg_backup.xml"), 1);
        bool painted = false;
        // The controller is built before the clock starts, so its construction is not counted.
        const auto start = std::chrono::steady_clock::now();
        if (!controller.show(nullptr)) {
            state.SkipWithError("dialog refused");
            return;
        }
        // The first paint message the window's procedure gets.
        win::WindowHandle window = controller.dialog()->windowHandle();
        gPainted = &painted;
        gPrevious = win::setWindowProc(window, &paintSpy);
        win::runUntil([&] { return painted; }, 5000);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!painted) state.SkipWithError("no paint");
        // The spy goes before the dialog closes; painted lives only for this pass.
        win::setWindowProc(window, gPrevious);
        controller.endDialog(2);
        // Keeps messages flowing until the controller has let go of its dialog, before the
        // controller itself goes out of scope.
        win::runUntil([&] { return controller.dialog() == nullptr; }, 2000);
    }
}
// Manual time reports just the span from show() to the paint and leaves closing the dialog out.
BENCHMARK(BM_LayoutDialogShowToFirstPaint)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gPostedP99Us < 0) return 0;
    // A strict comparison: a p99 of exactly 16,000 us misses the goal.
    const bool met = gPostedP99Us < kPostedP99GoalUs;
    std::printf("\nposted events, p99 %.2f ms (goal under %.0f ms): %s\n", gPostedP99Us / 1000.0,
                kPostedP99GoalUs / 1000.0, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
