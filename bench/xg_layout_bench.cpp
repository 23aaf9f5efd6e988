// The layout engine on the synthetic set of ten layouts (about 3,000 widget
// elements: nested panels, scrollable panels, buttons, images): each phase
// alone (parsing, reading into skin records, building widgets) and the whole
// set through XGSBuildFromFile with a warm and a cold image database.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/skin/XGSkin.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGWidget.h"

namespace {

// Splits loading a layout set into its stages and times each one: file to document, document to
// skin tree, skin tree to widgets. The output of the earlier stages is prepared before the loop
// and reused in each pass, so a stage is measured without the ones ahead of it. Two further
// benchmarks share one routine that runs all stages from the files, and differ in whether the
// image database is reset before each pass. Time for releasing documents and skin trees is part of
// the first two stages, while deleting widgets is not timed.
const std::string kLayouts = KASMO_SOURCE_DIR "/xg/tests/data/layouts/";

const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    return XGStartGdiplus();
}();

// Yields set_00.xml to set_09.xml in that order; the two-digit format supplies the leading zero.
std::vector<std::string> setPaths() {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "set_%02d.xml", i);
        paths.push_back(kLayouts + name);
    }
    return paths;
}

// After XGImageDB::shutdown() this has to be called again, since the registration belongs to the
// database that was shut down.
void warmImages() { XGImageDB::instance()->addBundle((kLayouts + "layouts.xgim").c_str()); }

void BM_ParseSet(benchmark::State& state) {
    xgtesting::XGSTestXmlEngine engine;
    const auto paths = setPaths();
    for (auto _ : state) {
        for (const auto& p : paths) {
            XGSElement root = nullptr;
            if (engine.loadDocument(p.c_str(), &root) != 0) state.SkipWithError("load");
            // Freed within the timed loop, so a pass leaves no document behind and the figure
            // covers parsing plus release.
            engine.freeDocument(root);
        }
    }
}
BENCHMARK(BM_ParseSet)->Unit(benchmark::kMillisecond);

void BM_ReadSet(benchmark::State& state) {
    xgtesting::XGSTestXmlEngine engine;
    std::vector<XGSElement> roots;
    for (const auto& p : setPaths()) {
        XGSElement root = nullptr;
        engine.loadDocument(p.c_str(), &root);
        roots.push_back(root);
    }
    for (auto _ : state) {
        // The tree goes straight from the reader to the release call, so both are timed. The
        // documents are only read, which lets all passes share them.
        for (XGSElement root : roots) XGSFreeSkinTree(XGSReadElement(&engine, root));
    }
    for (XGSElement root : roots) engine.freeDocument(root);
}
BENCHMARK(BM_ReadSet)->Unit(benchmark::kMillisecond);

void BM_BuildSet(benchmark::State& state) {
    warmImages();
    xgtesting::XGSTestXmlEngine engine;
    XGS_WidgetCreateDelegate stock;
    std::vector<XGSSkinNode*> trees;
    for (const auto& p : setPaths()) {
        XGSElement root = nullptr;
        engine.loadDocument(p.c_str(), &root);
        trees.push_back(XGSReadElement(&engine, root));
        // The document goes away as soon as the tree is read, yet the tree is built from in every
        // later pass. This holds only while skin records keep no pointers into the document.
        engine.freeDocument(root);
    }
    int widgets = 0;
    for (auto _ : state) {
        std::vector<XGWidget*> built;
        // The root node of each tree is not built, just its children, so the list holds the
        // top-level widgets of all ten layouts.
        for (XGSSkinNode* tree : trees)
            for (int i = 0; i < tree->childCount(); ++i) built.push_back(XGSBuildWidget(0, tree->child(i), &stock));
        state.PauseTiming();
        // Reset in each pass, so the counter reports the widgets of the last pass and not a
        // running total.
        widgets = 0;
        for (XGWidget* w : built) {
            // A failed build leaves a null in the list: it adds 0 to the count, and deleting null
            // does nothing.
            widgets += w ? 1 : 0;
            delete w;
        }
        state.ResumeTiming();
    }
    state.counters["top_level"] = widgets;
    for (XGSSkinNode* tree : trees) XGSFreeSkinTree(tree);
}
BENCHMARK(BM_BuildSet)->Unit(benchmark::kMillisecond);

// The whole set from files into a parent, as a window loads its views.
void buildWholeSet(benchmark::State& state, bool cold) {
    xgtesting::XGSTestXmlEngine engine;
    XGS_WidgetCreateDelegate stock;
    const auto paths = setPaths();
    warmImages();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            // The order matters: registering first and shutting down afterwards would leave the
            // build without its bundle. The previous pass has already deleted its widgets by now,
            // so none of them is alive across the shutdown.
            XGImageDB::shutdown();
            warmImages();  // the bundle index only: the images load during the build
            state.ResumeTiming();
        }
        XGPanelWidget parent(1, XGRect{0, 0, 1200, 800}, XGColor{}, nullptr);
        for (const auto& p : paths) {
            XGWidget* first = nullptr;
            if (XGSBuildFromFile(&engine, p.c_str(), &stock, &parent, true, &first) != 0 || !first)
                state.SkipWithError("build");
        }
        // Deleting the widgets is untimed and must finish before the next pass, where the cold run
        // shuts the database down.
        state.PauseTiming();
        while (parent.childCount() > 0) delete parent.childAt(0);
        state.ResumeTiming();
    }
}

// The registration macro takes a function with the state as its one parameter, so these wrappers
// fix the flag and give the two cases separate names in the results.
void BM_WholeSetWarmImages(benchmark::State& state) { buildWholeSet(state, false); }
void BM_WholeSetColdImages(benchmark::State& state) { buildWholeSet(state, true); }
BENCHMARK(BM_WholeSetWarmImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSetColdImages)->Unit(benchmark::kMillisecond);

}  // namespace
