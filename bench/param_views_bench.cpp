// Parameter views from the slider factory over the assembled resources: a
// pane of 20 views handed out from a warm cache (the views of the previous
// pane detached and free again) and from a cold one (a new factory and its
// templates), and 1,000 setValue calls with redraw on one view in a window.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "editor/models/KaSliderFactory.h"
#include "editor/widgets/KaParamViewKit.h"
#include "editor/widgets/KaSliderParamView.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "resources/testing/KaResourceScan.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

// Measures how a KaSliderFactory hands out parameter views and how one view takes a new value. The
// initializer of kStarted sets up fonts and resources during static initialization, ahead of the
// benchmarks. Both pane benchmarks read the rows of pane(), fill a panel with buildPane and empty
// it with detachAll; they differ in whether one factory lasts through the iterations or each makes
// its own.
const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    // Comes after setenv, because fontconfig reads that variable when it loads its configuration;
    // a failed start leaves out the resource scan.
    if (!XGStartGdiplus()) return false;
    kasmotesting::KaResourceScanCounts counts;
    kasmotesting::kaScanResources(JxString(KASMO_RES_DIR), counts);
    return true;
}();

// One row of the pane. The table below pairs type 1 with float bounds, 0 with int32_t and 2 with
// bool; keep that pairing in a new row.
struct Param {
    const char* control;
    int32_t type;
    JxVariant lo, hi;
};

// A pane like a block's: sliders, value menus and segment rows.
const std::vector<Param>& pane() {
    static const std::vector<Param> params = [] {
        std::vector<Param> p;
        const Param kinds[] = {
            {"knob_percent", 1, 0.0f, 1.0f},     {"gain_db", 1, -12.0f, 12.0f}, {"freq_hz", 1, 20.0f, 20000.0f},
            {"time_ms", 1, 0.0f, 2000.0f},       {"pan", 1, -1.0f, 1.0f},       {"filter_mode", 0, int32_t(0), int32_t(2)},
            {"input_route", 0, int32_t(0), int32_t(7)}, {"switch", 2, false, true}, {"integer", 0, int32_t(0), int32_t(4)},
            {"semitones", 0, int32_t(-24), int32_t(24)},
        };
        // Rows 10 to 19 repeat rows 0 to 9, so each control is asked for again while its first
        // view is still in the panel.
        for (int i = 0; i < 20; ++i) p.push_back(kinds[i % 10]);
        return p;
    }();
    return params;
}

void buildPane(KaSliderFactory& sliders, XGWidget* panel) {
    int y = 0;
    for (const Param& p : pane()) {
        KaParamView* v = sliders.createParamView(JxString(p.control), p.type, p.lo, p.hi, false);
        // Stops the program, since a pane with fewer than 20 views would give a time that can't be
        // compared.
        if (!v) std::abort();
        v->setLabel(p.control, false);
        v->setDefaultValue(0);
        panel->addChild(v, false);
        v->moveTo(XGPoint{0, y}, false);
        y += 50;
    }
}

void detachAll(XGWidget* panel) {
    while (panel->childCount() > 0) panel->removeChild(panel->childAt(panel->childCount() - 1), false);
}

void BM_PaneFromWarmCache(benchmark::State& state) {
    KaWidgetFactory widgets(JxString(KASMO_RES_DIR "/xgscripts"));
    KaSliderFactory sliders(&kaParamViewKit());
    sliders.init(&widgets, JxString(KASMO_RES_DIR));
    XGPanelWidget panel(1, XGRect{0, 0, 300, 1000}, XGColor{}, nullptr);
    // Fills the cache before the timed loop, so that the first iteration is as warm as the later
    // ones.
    buildPane(sliders, &panel);
    detachAll(&panel);
    for (auto _ : state) {
        buildPane(sliders, &panel);
        // Only the handing out is timed, but the views have to leave the panel before the next
        // round asks for them.
        state.PauseTiming();
        detachAll(&panel);
        state.ResumeTiming();
    }
    sliders.releaseViews();
}
BENCHMARK(BM_PaneFromWarmCache)->Unit(benchmark::kMicrosecond);

void BM_PaneFromColdCache(benchmark::State& state) {
    KaWidgetFactory widgets(JxString(KASMO_RES_DIR "/xgscripts"));
    for (auto _ : state) {
        KaSliderFactory sliders(&kaParamViewKit());
        sliders.init(&widgets, JxString(KASMO_RES_DIR));
        XGPanelWidget panel(1, XGRect{0, 0, 300, 1000}, XGColor{}, nullptr);
        buildPane(sliders, &panel);
        state.PauseTiming();
        detachAll(&panel);
        sliders.releaseViews();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaneFromColdCache)->Unit(benchmark::kMicrosecond);

void BM_SetValueWithRedraw(benchmark::State& state) {
    KaWidgetFactory widgets(JxString(KASMO_RES_DIR "/xgscripts"));
    KaSliderFactory sliders(&kaParamViewKit());
    sliders.init(&widgets, JxString(KASMO_RES_DIR));
    xgtesting::OffscreenPort port(320, 60);
    port.rootWidget()->setFrame(XGRect{0, 0, 320, 60}, false);
    KaParamView* v = sliders.createParamView(JxString(state.range(0) ? "input_route" : "gain_db"),
                                             state.range(0) ? 0 : 1, state.range(0) ? JxVariant(int32_t(0)) : JxVariant(-12.0f),
                                             state.range(0) ? JxVariant(int32_t(7)) : JxVariant(12.0f), false);
    port.rootWidget()->addChild(v, false);
    port.paintAll();
    int i = 0;
    for (auto _ : state) {
        // Steps through the range and wraps: with a minimum of 0 and a maximum of 7 the values run
        // from 0 to 7 and start at 0 again, so neighbouring calls ask for different values.
        v->setValue(v->getMinimum() + (i++ % (v->getMaximum() - v->getMinimum() + 1)), 4, true);
    }
    state.SetItemsProcessed(state.iterations());
    sliders.releaseViews();
}
// Argument 0: a slider with its number box; 1: a value menu.
BENCHMARK(BM_SetValueWithRedraw)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
