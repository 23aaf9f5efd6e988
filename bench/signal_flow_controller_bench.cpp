// One drag-over step of a block dragged along the chain, as the window
// port hands it to the root of a window bound to a simulated unit (editor
// bench, off-screen port, manual clock): the controller's preview clone,
// drop zones, hover move, derived librarian move replayed on a fresh clone,
// and the items laid out with their slides started and the view redrawn.
// The pointer alternates between before slot 1 and after slot 8, so every
// step moves the block. Goal: under 2 ms.

#include <benchmark/benchmark.h>

#include <memory>

#include "app/KasmoEditApp.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorFactories.h"
#include "editor/views/KaEditorViewController.h"
#include "editor/views/KaMainViewController.h"
#include "editor/views/KaSignalFlowViewController.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGDragData.h"

namespace {

struct DraggingWindow {
    DraggingWindow() {
        saved = kaAppFactories();
        kaInstallEditorFactories();
        bench = std::make_unique<kabench::KaBench>(kabench::BenchOptions{1200, 800, 0});
        bench->settle();
        bench->plug(bench->addUnit());
        if (!bench->settle() || !bench->app().unitReady()) return;
        auto* main = dynamic_cast<KaMainViewController*>(bench->app().mainViewController());
        KaEditorViewController* editor = main ? main->editorController() : nullptr;
        auto* container =
            editor ? dynamic_cast<KaSignalFlowContainerViewController*>(editor->signalFlowController()) : nullptr;
        flow = container ? container->flowController() : nullptr;
        if (!flow) return;
        bench->step(600);
        KaSFVItem* item = flow->view()->itemAtPosition(4);
        if (!item || !item->object()) return;
        // Selected as the unit's cursor would select it, so the press below
        // writes nothing that waits for the unit.
        JxUIEvent cursor;
        cursor.code = 12;
        cursor.value.makeDictionary();
        cursor.value["what"] = JxVariant("EditBuffer_KasmoCursorChange");
        cursor.value["groupID"] = JxVariant(item->object()->key);
        bench->app().handleUIEvent(cursor);
        pressed = kabench::KaBench::centreOf(item);
        bench->mouse(5, 0, pressed);
        bench->mouse(1, 0, pressed);
        bench->mouse(5, 0, XGPoint{pressed.x + 12, pressed.y});
        ok = flow->draggedItem() == item && bench->app().port().lastDragPayload();
    }
    ~DraggingWindow() {
        if (ok) {
            XGDropResult none;
            bench->root()->onDragSourceEnd(false, &none);
            bench->mouse(2, 0, pressed);
        }
        bench.reset();
        kaAppFactories() = saved;
    }
    XGPoint column(int index, double fraction) const {
        KaSignalFlowView* view = flow->view();
        const XGRect b = view->getLocalBounds();
        const int width = b.width() / 12;
        const XGPoint o = view->getOriginInRoot();
        return XGPoint{o.x + index * width + int(width * fraction), o.y + b.height() / 2};
    }

    KaAppFactories saved;
    std::unique_ptr<kabench::KaBench> bench;
    KaSignalFlowViewController* flow = nullptr;
    XGPoint pressed;
    bool ok = false;
};

void controllerDragOverStep(benchmark::State& state) {
    DraggingWindow window;
    if (!window.ok) {
        state.SkipWithError("no drag on the window");
        return;
    }
    XGRootWidget* root = window.bench->root();
    XGDragData* payload = window.bench->app().port().lastDragPayload();
    const XGPoint points[2] = {window.column(2, 0.25), window.column(9, 0.75)};
    int step = 0;
    for (auto _ : state) {
        XGDropResult result;
        root->dragOver(true, points[step++ & 1], 0, payload, 3, &result);
        if (result.effect != 1) {
            state.SkipWithError("the drag was refused");
            break;
        }
    }
}
BENCHMARK(controllerDragOverStep)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
