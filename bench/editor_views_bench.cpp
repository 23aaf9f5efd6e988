// The main window on the editor's bench (off-screen port, simulated unit,
// manual clock): its first full paint once the unit is ready, a repaint of
// the whole window, and the model catalogue's load and its check against
// the connected unit's model set.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/KasmoEditApp.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/testing/KaBench.h"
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
    explicit ReadyWindow(kabench::BenchOptions options = {}) {
        saved = kaAppFactories();
        kaInstallEditorFactories();
        bench = std::make_unique<kabench::KaBench>(options);
        bench->settle();
        bench->plug(bench->addUnit());
        ok = bench->settle() && bench->app().unitReady();
    }
    ~ReadyWindow() {
        bench.reset();
        kaAppFactories() = saved;
    }
    KaAppFactories saved;
    std::unique_ptr<kabench::KaBench> bench;
    bool ok = false;
};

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
    root->invalidate();
    for (auto _ : state) root->invalidate();
}
BENCHMARK(repaint)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(10)->ReportAggregatesOnly(true);

// The editor area at the window's size: header, chain and the inspector's
// parameter pane for the block with the most parameters, painted whole.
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
    auto* main = dynamic_cast<KaMainViewController*>(window.bench->app().mainViewController());
    auto* editor = main ? main->editorController() : nullptr;
    auto* inspector = editor ? dynamic_cast<KaInspectorViewController*>(editor->inspectorController()) : nullptr;
    if (!inspector || !inspector->parameterPane()) {
        state.SkipWithError("no parameter pane");
        return;
    }
    // The bench moves time while this thread waits for the unit.
    auto select = [&](const char* block) {
        librarian->setParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"), JxVariant(block), 0);
        window.bench->settle();
        return inspector->parameterPane()->views().count();
    };
    JxString fullest("block0");
    uint32_t most = 0;
    for (int b = 0; b < 10; ++b) {
        const JxString block = JxString::formatted("block%d", b);
        const uint32_t count = select(block.cString());
        if (count > most) {
            most = count;
            fullest = block;
        }
    }
    select(fullest.cString());
    xgtesting::OffscreenPort& port = window.bench->app().port();
    port.paintAll();
    for (auto _ : state) port.paintAll();
    state.counters["parameters"] = double(most);
}
BENCHMARK(editorFullRepaint)
    ->Args({1200, 800})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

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
    std::unique_ptr<KaModelCatalog> catalogue(KaModelCatalog::create(JxString(kabench::KaBench::resourcesDir().c_str())));
    for (auto _ : state) {
        catalogue->validateModels(librarian);
        catalogue->updateAvailability(librarian, JxString("block0"));
    }
}
BENCHMARK(catalogueCheck)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
