// The librarian pane over the librarian worker and a full simulated unit
// (two setlists of 128 presets, 128 impulse responses) on in-memory ports,
// a zero-latency link; the worker's simulated threads run on the manual
// clock, so the wall time is the host's own work.
//   OpenPresetList   names of 128 presets read through the worker, the rows
//                    filled and the pane painted (goal under 100 ms)
//   SwitchTab        one tab switch of the loaded pane, painted (goal under 16 ms)
//   Repaint128       one full repaint of the pane with a 128-row list
#include <benchmark/benchmark.h>

#include <chrono>

#include "LibraryBench.h"
#include "editor/dialogs/KaLibrarianViewController.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pane {
    bench::Bench b{128};
    XGPanelWidget* root = nullptr;
    std::unique_ptr<KaLibrarianViewController> c;

    Pane() {
        const XGColor grey(60, 60, 60, 255);
        root = new XGPanelWidget(XGFourCC("livw"), XGRect{0, 0, 800, 700}, grey, nullptr);
        root->addChild(new XGPanelWidget(XGFourCC("lise"), XGRect{0, 0, 300, 30}, grey, nullptr), false);
        XGPanelWidget* prvw = bench::makeListPanel("plst", "^ppr", "pptx", "ppba", {"pcop", "ppas", "pren", "pimp", "pexp"});
        prvw->setId(XGFourCC("prvw"));
        root->addChild(prvw, false);
        XGPanelWidget* irvw = bench::makeListPanel("ilst", "^ipr", "iptx", "ipba", {"icop", "ipas"});
        irvw->setId(XGFourCC("irvw"));
        root->addChild(irvw, false);
        b.port.rootWidget()->addChild(root, false);
        c = std::make_unique<KaLibrarianViewController>(nullptr, root, &b.host);
    }
    ~Pane() {
        c.reset();
        b.port.rootWidget()->removeChild(root, false);
        delete root;
    }
    // Hands the worker's finished reports to the pane.
    void deliver() {
        for (auto& e : b.rig.takeEvents()) c->handleAppEvent(uiEvent(e.code, e.value));
        b.rig.client.take();
    }
};

void OpenPresetList(benchmark::State& state) {
    Pane pane;
    int rows = 0;
    for (auto _ : state) {
        pane.c->factory()->listBox()->removeAllItems(false);
        const size_t before = pane.b.rig.count(KaUIEvent::LibraryJobDone);
        const auto t0 = Clock::now();
        pane.b.rig.ui([&] { pane.c->factory()->viewWillAppear(); });
        pane.b.rig.waitFinished(before + 1);
        pane.deliver();
        pane.b.port.paintAll();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        rows = pane.c->factory()->listBox()->itemCount();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(OpenPresetList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void SwitchTab(benchmark::State& state) {
    Pane pane;
    for (KaPresetViewController* list : {pane.c->factory(), pane.c->user()}) {
        const size_t before = pane.b.rig.count(KaUIEvent::LibraryJobDone);
        pane.b.rig.ui([&] { list->viewWillAppear(); });
        pane.b.rig.waitFinished(before + 1);
        pane.deliver();
    }
    pane.b.port.paintAll();
    int tab = 0;
    for (auto _ : state) {
        tab = tab == 0 ? 1 : 0;
        pane.c->selectTab(tab);
        pane.b.port.paintAll();
    }
    state.counters["user_rows"] = pane.c->user()->listBox()->itemCount();
}
BENCHMARK(SwitchTab)->Unit(benchmark::kMillisecond);

void Repaint128(benchmark::State& state) {
    Pane pane;
    const size_t before = pane.b.rig.count(KaUIEvent::LibraryJobDone);
    pane.b.rig.ui([&] { pane.c->factory()->viewWillAppear(); });
    pane.b.rig.waitFinished(before + 1);
    pane.deliver();
    for (auto _ : state) {
        pane.c->factory()->listBox()->invalidate();
        pane.b.port.paintAll();
    }
    state.counters["rows"] = pane.c->factory()->listBox()->itemCount();
}
BENCHMARK(Repaint128)->Unit(benchmark::kMillisecond);

}  // namespace
