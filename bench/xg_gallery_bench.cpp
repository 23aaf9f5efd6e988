// The gallery (every stock widget kind in one 1200 x 800 layout): a full
// paint into the off-screen port, the gallery and the ten-layout synthetic
// set loaded from files, and sorting a table of 1,000 rows by one of its six
// columns.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xg/graphics/XGDrawContext.h"
#include "xg/testing/Gallery.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGTableWidget.h"

namespace {

// Times a repaint of a prepared gallery, a load of eleven layout files into a fresh parent, and a
// table sort driven by a custom row comparison. Fonts and the graphics runtime are set up during
// static initialisation, before the benchmarks run. Each benchmark prepares its data ahead of its
// loop; the load and sort loops also pause the clock for work that is not to be measured, namely
// deleting the built widgets and switching the sort direction.
const std::string kLayouts = KASMO_SOURCE_DIR "/xg/tests/data/layouts/";

const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    return XGStartGdiplus();
}();

void BM_GalleryFullPaint(benchmark::State& state) {
    xgtesting::OffscreenPort port(1200, 800);
    if (!xgtesting::buildGallery(port.rootWidget(), kLayouts)) state.SkipWithError("build");
    port.paintAll();  // fonts and images loaded once, as in a running window
    for (auto _ : state) port.rootWidget()->invalidate();
}
BENCHMARK(BM_GalleryFullPaint)->Unit(benchmark::kMillisecond);

void BM_GalleryAndSetLoad(benchmark::State& state) {
    xgtesting::XGSTestXmlEngine engine;
    xgtesting::GalleryDelegate delegate;
    std::vector<std::string> paths{kLayouts + "gallery.xml"};
    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "set_%02d.xml", i);
        paths.push_back(kLayouts + name);
    }
    // The bundle is registered once before the loop, so registration is not part of the load time.
    XGImageDB::instance()->addBundle((kLayouts + "layouts.xgim").c_str());
    for (auto _ : state) {
        // A new parent for each pass means the builds start with no children left from the last
        // one.
        XGPanelWidget parent(1, XGRect{0, 0, 1200, 800}, XGColor{}, nullptr);
        for (const auto& p : paths) {
            XGWidget* first = nullptr;
            // Success needs both a zero result and a widget: a file that builds nothing counts as
            // a failure too.
            if (XGSBuildFromFile(&engine, p.c_str(), &delegate, &parent, true, &first) != 0 || !first)
                state.SkipWithError("build");
        }
        // Teardown is kept off the clock. The loop deletes child 0 until the count reaches zero,
        // which relies on a widget leaving its parent when it is deleted. The emptied parent
        // itself is destroyed after timing resumes.
        state.PauseTiming();
        while (parent.childCount() > 0) delete parent.childAt(0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GalleryAndSetLoad)->Unit(benchmark::kMillisecond);

struct Row {
    int numbers[3];
    std::string texts[3];
};

// Columns 0-2 compare numbers, 3-5 texts.
struct RowSorter : XGTableWidgetSortDelegate {
    // The key is a column number, and the result is negative, zero or positive in ascending order;
    // the direction is not looked at here. Numbers are compared, not subtracted, so no difference
    // can overflow. Texts compare by character: "item 10" sorts before "item 9".
    int32_t compareRows(XGTableContentWidget*, void* a, void* b, uint32_t, int32_t key) override {
        const auto* x = static_cast<Row*>(a);
        const auto* y = static_cast<Row*>(b);
        if (key < 3) return x->numbers[key] < y->numbers[key] ? -1 : x->numbers[key] > y->numbers[key] ? 1 : 0;
        return x->texts[key - 3].compare(y->texts[key - 3]);
    }
};

void BM_TableSort1000x6(benchmark::State& state) {
    std::vector<Row> rows(1000);
    uint32_t seed = 12345;
    // A linear congruential generator on unsigned arithmetic, which wraps modulo 2^32 by
    // definition. The fixed seed gives the same rows on every run: the first step yields
    // 3554416254, so the first number is 16254.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (Row& r : rows)
        for (int c = 0; c < 3; ++c) {
            r.numbers[c] = static_cast<int>(next() % 100000);
            r.texts[c] = "item " + std::to_string(next() % 100000);
        }
    RowSorter sorter;
    XGTableWidget table(1, XGRect{0, 0, 600, 400}, XGTableStyle{}, nullptr);
    for (int c = 0; c < 6; ++c) table.insertColumn(-1, 100, 0, static_cast<uint32_t>(c + 1), "col", 0, c);
    for (Row& r : rows) {
        // The table is given the address of the Row, which compareRows casts back. The vector must
        // therefore not be resized while the table is in use; being declared earlier, it also
        // outlives the table.
        const int i = table.insertRow(-1, &r, r.texts[0].c_str(), 0, false);
        // Cells 1 to 5 show texts 1, 2, 0, 1, 2. The delegate reads the Row and not the cell, so
        // what is shown has no effect on the order.
        for (int c = 1; c < 6; ++c) table.setCellText(i, c, r.texts[c % 3].c_str());
    }
    table.setSortDelegate(&sorter);
    // The argument picks the sort column: 0 compares numbers[0], 4 compares texts[1].
    const int key = static_cast<int>(state.range(0));
    table.header()->setValue(key, kXGNotifyValueByProgram, false);
    bool descending = false;
    for (auto _ : state) {
        // Alternate the direction so that every pass really reorders the rows.
        state.PauseTiming();
        descending = !descending;
        // The arrow is set without a redraw and with the clock paused, so the timed part is the
        // sort call alone. The first pass uses 1, the next 0.
        table.header()->column(key)->sortArrow()->setValue(descending ? 1 : 0, 0, false);
        state.ResumeTiming();
        table.sort(false);
    }
}
BENCHMARK(BM_TableSort1000x6)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
