// The inspector's parameter pane on the editor's bench with the real
// librarian over the zero-latency simulated unit, time following the wall
// clock (a thread moves the bench's clock on as real time passes, so the
// edit buffer's 10 ms flush period is 10 real milliseconds).
//
// SliderMoveRoundTrip: a slider of the pane dragged by injected mouse moves,
// 1,000 moves, each after the last one came back. Reported in milliseconds:
//   total_p50/p99      mouse move until the window handled its
//                      "EditBuffer_ParamChanged" (UI event 12)
//   unit_p50/p99       mouse move until the unit holds the value
//   tick_wait_p50/p99  the part of each move spent waiting for the edit
//                      buffer's 10 ms flush period (from the previous flush,
//                      taken as the moment the unit held the previous value)
//   less_tick_p50/p99  total less that wait
// The bench serves the window and looks at the unit every 50 us between
// sleeps, so each moment it takes is late by up to about 0.1 ms.
// PaneRebuild: the cursor moved to another block until the pane holds the
// new block's views (the notification served, the views rebuilt).
// Time-critical threads are allowed as the shipped program allows them (the
// router, its timer, the services' readers and the edit buffer's sender run
// raised where the process has the right, else with a short time slice), and
// the UI thread asks for a short slice as the program's main does. Goal: less_tick p99 under 2 ms;
// exits 1 when it is missed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "app/KasmoEditApp.h"
#include "devicelib/bsp/BspRouter.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorFactories.h"
#include "editor/views/KaEditorViewController.h"
#include "editor/views/KaInspectorViewController.h"
#include "editor/views/KaMainViewController.h"
#include "editor/views/KaParameterViewController.h"
#include "editor/widgets/KaParamView.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "platform/threads/Slice.h"
#include "platform/timers/Timers.h"
#include "xg/widgets/XGSliderWidget.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAmpSlot = 6;
constexpr double kFlushMs = 10.0;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using benchstats::percentile;

// Moves the bench's manual clock on as wall time passes.
class WallClockFollower {
public:
    WallClockFollower()
        : thread_([this] {
              // It stands for time itself, which no load holds back.
              platform::requestShortSlice();
              namespace clk = platform::clock;
              const auto origin = Clock::now();
              const uint64_t base = clk::nowNs();
              while (!stop_.load()) {
                  // Asleep until the clock's next deadline falls due in wall
                  // time, at most half a millisecond: a deadline set meanwhile
                  // is late by no more than that.
                  const uint64_t now = clk::nowNs();
                  const uint64_t next = std::clamp(clk::nextDeadlineNs(), now, now + 500'000);
                  std::this_thread::sleep_until(origin + std::chrono::nanoseconds(next - base));
                  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
                  const uint64_t sim = clk::nowNs() - base;
                  if (uint64_t(wall) > sim) {
                      clk::advance(uint64_t(wall) - sim);
                  }
              }
          }) {}
    ~WallClockFollower() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Inspector {
    Inspector() {
        // As the shipped program's main does.
        devicelib::bsp::BspRouter::setRealTimePriority(true);
        platform::timers::allowTimeCritical();
        platform::requestShortSlice();
        saved = kaAppFactories();
        kaInstallEditorFactories();
        bench = std::make_unique<kabench::KaBench>();
        bench->settle();
        unit = &bench->addUnit();
        bench->plug(*unit);
        ok = bench->settle() && bench->app().unitReady();
    }
    ~Inspector() {
        bench.reset();
        kaAppFactories() = saved;
    }
    KaInspectorViewController* inspector() {
        auto* main = dynamic_cast<KaMainViewController*>(bench->app().mainViewController());
        KaEditorViewController* editor = main ? main->editorController() : nullptr;
        return editor ? dynamic_cast<KaInspectorViewController*>(editor->inspectorController()) : nullptr;
    }
    KaParameterViewController* pane() { return inspector() ? inspector()->parameterPane() : nullptr; }
    // Serves the window until done() or the limit passes.
    template <class F>
    bool serveUntil(F&& done, Clock::duration limit = std::chrono::seconds(5)) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end) return false;
            bench->serve();
            // The program's UI thread sleeps in its main loop between
            // events and a post wakes it; spinning or yielding here would
            // hold the core the bench is pinned to (a thread that never
            // sleeps waits behind a busy core's other work when the post
            // comes). A look every 50 us stands for that wake.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }
    bool select(const char* block) {
        bench->app().librarian()->setParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"), JxVariant(block), 0);
        return serveUntil([&] { return inspector() && inspector()->blockName() == block && pane()->views().count() > 0; });
    }
    // Counted on from where the last call stopped: the events only grow, and
    // the whole list read on every round of a serve loop would be the UI
    // thread's largest cost by the thousandth move.
    size_t paramChanges(const JxString& param) {
        if (param != countedParam) {
            countedParam = param;
            counted = scanned = 0;
        }
        const std::vector<JxUIEvent>& events = bench->app().events;
        for (; scanned < events.size(); ++scanned) {
            const JxUIEvent& e = events[scanned];
            if (e.code == 12 && e.value["what"].toString() == "EditBuffer_ParamChanged" && e.value["paramID"].toString() == param) ++counted;
        }
        return counted;
    }

    KaAppFactories saved;
    std::unique_ptr<kabench::KaBench> bench;
    simunit::BusUnit* unit = nullptr;
    bool ok = false;
    JxString countedParam;
    size_t counted = 0, scanned = 0;
};

void SliderMoveRoundTrip(benchmark::State& state) {
    Inspector rig;
    if (!rig.ok) {
        state.SkipWithError("the unit did not become ready");
        return;
    }
    WallClockFollower wall;
    if (!rig.select("block5")) {
        state.SkipWithError("the amp was not selected");
        return;
    }
    KaParamView* view = rig.pane()->views().at(0);
    auto* slider = dynamic_cast<XGSliderWidget*>(view->findChild(XGFourCC("sldr"), true));
    if (!slider) {
        state.SkipWithError("no slider");
        return;
    }
    const JxString param = view->paramId();
    const XGRect thumb = slider->getThumbRect();
    const XGPoint origin = slider->getOriginInRoot();
    XGPoint p{origin.x + (thumb.left + thumb.right) / 2, origin.y + (thumb.top + thumb.bottom) / 2};
    const XGRect track = slider->getFrameInRoot();
    rig.bench->mouse(5, 0, p);
    rig.bench->mouse(1, 0, p);
    std::vector<double> total, unit, wait, less;
    Clock::time_point lastHeld = Clock::now() - std::chrono::seconds(1);
    int step = 3;
    for (auto _ : state) {
        // Back and forth along the track, a few pixels at a time.
        if (p.x + step > track.right - 4 || p.x + step < track.left + 4) step = -step;
        p.x += step;
        const std::vector<simunit::EditorUnit::Value> before = rig.unit->editor().block(kAmpSlot).params;
        const size_t seen = rig.paramChanges(param);
        const auto start = Clock::now();
        rig.bench->mouse(5, 0, p);
        Clock::time_point held{}, back{};
        const bool ok = rig.serveUntil([&] {
            const auto now = Clock::now();
            if (held == Clock::time_point{} && rig.unit->editor().block(kAmpSlot).params != before) held = now;
            if (back == Clock::time_point{} && rig.paramChanges(param) > seen) back = now;
            return held != Clock::time_point{} && back != Clock::time_point{};
        });
        if (!ok) {
            // A move too small to change the value sends nothing: the next one will.
            continue;
        }
        const auto end = std::max(held, back);
        const double sinceFlush = ms(start - lastHeld);
        const double tick = std::max(0.0, std::min(kFlushMs - sinceFlush, ms(held - start)));
        total.push_back(ms(end - start));
        unit.push_back(ms(held - start));
        wait.push_back(tick);
        less.push_back(ms(end - start) - tick);
        lastHeld = held;
    }
    rig.bench->mouse(2, 0, p);
    rig.serveUntil([] { return false; }, std::chrono::milliseconds(50));
    for (auto [name, v] : {std::pair{"total", &total}, {"unit", &unit}, {"tick_wait", &wait}, {"less_tick", &less}}) {
        state.counters[std::string(name) + "_p50"] = percentile(*v, 0.50);
        state.counters[std::string(name) + "_p99"] = percentile(*v, 0.99);
    }
    state.counters["moves"] = double(total.size());
    benchstats::Goals::instance().check("slider move less the tick, p99", percentile(less, 0.99), 2.0, "ms");
}
BENCHMARK(SliderMoveRoundTrip)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void PaneRebuild(benchmark::State& state) {
    Inspector rig;
    if (!rig.ok) {
        state.SkipWithError("the unit did not become ready");
        return;
    }
    WallClockFollower wall;
    if (!rig.select("block5")) {
        state.SkipWithError("the amp was not selected");
        return;
    }
    std::vector<double> times;
    bool amp = true;
    for (auto _ : state) {
        const char* next = amp ? "block7" : "block5";
        amp = !amp;
        state.PauseTiming();
        KaParamView* old = rig.pane()->views().count() ? rig.pane()->views().at(0) : nullptr;
        const JxString oldParam = old ? old->paramId() : JxString();
        rig.bench->app().librarian()->setParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"), JxVariant(next), 0);
        state.ResumeTiming();
        const auto start = Clock::now();
        const bool ok = rig.serveUntil([&] {
            return rig.inspector()->blockName() == next && rig.pane()->views().count() > 0 &&
                   rig.pane()->views().at(0)->paramId() != oldParam;
        });
        times.push_back(ms(Clock::now() - start));
        if (!ok) {
            state.SkipWithError("the pane was not rebuilt");
            break;
        }
    }
    state.counters["p50"] = percentile(times, 0.50);
    state.counters["p99"] = percentile(times, 0.99);
}
BENCHMARK(PaneRebuild)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchstats::runWithGoals(argc, argv); }
