// The main window on the editor's bench (off-screen port, simulated unit,
// manual clock): its first full paint once the unit is ready, a repaint of
// the whole window, and the model catalogue's load and its check against
// the connected unit's model set.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/KasmoEditApp.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/testing/ClockPump.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorModels.h"
#include "editor/views/KaEditorFactories.h"
#include "editor/views/KaEditorViewController.h"
#include "editor/views/KaInspectorViewController.h"
#include "editor/views/KaMainViewController.h"
#include "editor/views/KaParameterViewController.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "xg/testing/OffscreenPort.h"

namespace {

// A window bound to a ready unit, with the editor's factories.
struct ReadyWindow {
    // The bench is settled once before the unit is plugged in and again after, and ok needs both
    // the second settling and a ready unit. The editor's factories are installed before the bench
    // is made, so they are already in place while the bench is built.
    explicit ReadyWindow(kabench::BenchOptions options = {}) {
        saved = kaAppFactories();
        kaInstallEditorFactories();
        bench = std::make_unique<kabench::KaBench>(options);
        bench->settle();
        bench->plug(bench->addUnit());
        ok = bench->settle() && bench->app().unitReady();
    }
    ~ReadyWindow() {
        // Members would be destroyed only after this body has run, so the bench is dropped by
        // hand: its teardown then still sees the editor's factories, and only afterwards do the
        // saved ones return.
        bench.reset();
        kaAppFactories() = saved;
    }
    KaAppFactories saved;
    std::unique_ptr<kabench::KaBench> bench;
    // Stays false unless the constructor gets to its end with a ready unit. Every benchmark here
    // tests it before it touches the window.
    bool ok = false;
};

// Only the first invalidate of a new window is timed; building, settling and teardown fall in the
// paused stretches. A second iteration would need another new window, hence one iteration for each
// of the five repetitions, which gives five first paints to aggregate.
void firstPaintOnceReady(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<ReadyWindow>();
        if (!window->ok) {
            state.SkipWithError("the unit did not become ready");
            break;
        }
        XGRootWidget* root = window->bench->root();
        state.ResumeTiming();
        root->invalidate();
        state.PauseTiming();
        // Destroyed here, while the clock is stopped. Left to the end of the scope, the teardown
        // would come after ResumeTiming and be counted as paint time.
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(firstPaintOnceReady)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void repaint(benchmark::State& state) {
    ReadyWindow window;
    if (!window.ok) {
        state.SkipWithError("the unit did not become ready");
        return;
    }
    XGRootWidget* root = window.bench->root();
    // Takes the first paint's one-time costs before the loop, so that the 20 timed passes measure
    // repeats alone.
    root->invalidate();
    for (auto _ : state) root->invalidate();
}
BENCHMARK(repaint)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(10)->ReportAggregatesOnly(true);

// The editor area at the window's size: header, chain and the inspector's
// parameter pane showing the catalogue's largest model, painted whole.
void editorFullRepaint(benchmark::State& state) {
    kabench::BenchOptions options;
    options.width = int(state.range(0));
    options.height = int(state.range(1));
    ReadyWindow window(options);
    if (!window.ok) {
        state.SkipWithError("the unit did not become ready");
        return;
    }
    KasmoEditorLibrarian* librarian = window.bench->app().librarian();
    // A missing controller or a cast that fails gives null, which each following step passes on,
    // so the single test below covers the whole chain.
    auto* main = dynamic_cast<KaMainViewController*>(window.bench->app().mainViewController());
    auto* editor = main ? main->editorController() : nullptr;
    auto* inspector = editor ? dynamic_cast<KaInspectorViewController*>(editor->inspectorController()) : nullptr;
    KaEditorModels* models = KaEditorModels::of(&window.bench->app());
    if (!inspector || !inspector->parameterPane() || !models || !models->catalog()) {
        state.SkipWithError("no parameter pane");
        return;
    }
    KaModelCatalog* catalogue = models->catalog();
    // Picks the model with the most parameters among those with status 0 that are not hidden. The
    // comparison is strict, so with counts of 4, 9 and 9 the first 9 stays; null at the end means
    // that none qualified.
    KaModelCatalog::ModelObj* largest = nullptr;
    for (int c = 0; c < catalogue->categoryCount(); ++c)
        for (KaModelCatalog::SubcategoryObj* s : catalogue->categoryAt(c)->subcategories)
            for (KaModelCatalog::ModelObj* m : s->models)
                if (m->status == 0 && !m->hidden && (!largest || m->params.size() > largest->params.size())) largest = m;
    if (!largest) {
        state.SkipWithError("the unit knows no model of the catalogue");
        return;
    }
    // The librarian's calls wait for the unit, whose replies need the clock moved.
    int32_t status = 0;
    {
        // The pump lives just for this block: it moves the clock while the two calls wait, and is
        // gone before settle runs below.
        kabench::ClockPump pump;
        status = librarian->setParamValue(0, JxVariant("block0"), JxVariant("@model"), JxVariant(largest->id.cString()),
                                          0x80000000u);
        // Moves the cursor to the changed block, but only if the model was accepted. Otherwise
        // status keeps the first call's error for the test below.
        if (status >= 0)
            status = librarian->setParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"), JxVariant("block0"), 0);
    }
    window.bench->settle();
    // Read after settling. Zero views means that nothing reached the pane, and painting it would
    // time an empty area.
    const uint32_t shown = inspector->parameterPane()->views().count();
    if (status < 0 || shown == 0) {
        state.SkipWithError("the largest model did not reach the parameter pane");
        return;
    }
    xgtesting::OffscreenPort& port = window.bench->app().port();
    // One untimed paint first, so the loop times repaints of content that has been drawn before.
    port.paintAll();
    for (auto _ : state) port.paintAll();
    state.counters["parameters"] = double(largest->params.size());
    state.counters["views"] = double(shown);
}
BENCHMARK(editorFullRepaint)
    ->Args({1200, 800})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// Deleting the catalogue is part of the measured time, since each pass makes and frees its own.
void catalogueLoad(benchmark::State& state) {
    const JxString folder(kabench::KaBench::resourcesDir().c_str());
    for (auto _ : state) {
        KaModelCatalog* catalogue = KaModelCatalog::create(folder);
        benchmark::DoNotOptimize(catalogue);
        delete catalogue;
    }
}
BENCHMARK(catalogueLoad)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(10)->ReportAggregatesOnly(true);

// validateModels and updateAvailability for one block against the unit's definitions.
void catalogueCheck(benchmark::State& state) {
    ReadyWindow window;
    if (!window.ok) {
        state.SkipWithError("the unit did not become ready");
        return;
    }
    KasmoEditorLibrarian* librarian = window.bench->app().librarian();
    // A catalogue of the benchmark's own, loaded outside the loop, so loading is not timed. From
    // the second pass on, the checks run over models that have been checked already.
    std::unique_ptr<KaModelCatalog> catalogue(KaModelCatalog::create(JxString(kabench::KaBench::resourcesDir().c_str())));
    for (auto _ : state) {
        catalogue->validateModels(librarian);
        catalogue->updateAvailability(librarian, JxString("block0"));
    }
}
BENCHMARK(catalogueCheck)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
