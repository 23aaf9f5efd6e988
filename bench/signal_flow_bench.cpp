// The signal-flow view on the off-screen port (1200 x 150, ten blocks with
// pictures): one drag-over step as the controller takes it (a fresh preview
// cloned from the real flow, the drop zones, the hover move, the derived
// librarian move replayed on a second clone, the items bound and laid out
// with their slides started and the view repainted), and a full repaint of
// the view. Goal for the drag-over step: under 2 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "editor/models/KaModelCatalog.h"
#include "editor/models/KaSignalFlowData.h"
#include "editor/widgets/KaSignalFlowView.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/OffscreenPort.h"

namespace {

const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    const bool ok = XGStartGdiplus();
    XGImageDB::instance()->addBundle(KASMO_SOURCE_DIR "/res/images/Kasmo.imb");
    return ok;
}();

struct Flow {
    xgtesting::OffscreenPort port{1200, 150};
    KaModelCatalog::CategoryObj category;
    KaModelCatalog::SubcategoryObj sub;
    KaModelCatalog::ModelObj model;
    KaSignalFlowData real{nullptr};
    KaSignalFlowView* view = nullptr;

    Flow() {
        auto* pixels = static_cast<uint32_t*>(std::malloc(48 * 48 * 4));
        for (int i = 0; i < 48 * 48; ++i) pixels[i] = 0xFFE08020u;
        category.id = 1;
        category.color = XGColor{200, 100, 0, 255};
        category.cachedImage = XGImage::createFromPixels(pixels, 48, 48, false);
        sub.parent = &category;
        model.owner = &sub;
        model.status = 0;
        for (int i = 0; i < 10; ++i) {
            real.slot(i)->model = &model;
            real.slot(i)->canBypass = real.slot(i)->canClear = true;
        }
        real.rebuildChain();
        view = new KaSignalFlowView(XGFourCC("sfvx"), XGRect{0, 0, 1200, 150}, XGColor{26, 26, 28, 255}, nullptr);
        port.rootWidget()->addChild(view, false);
        view->setData(&real);
        port.paintAll();
    }
};

void BM_DragOverStep(benchmark::State& state) {
    Flow f;
    KaSFVItem* dragged = f.view->blockItem(4);
    dragged->setDragging(true);
    std::unique_ptr<KaSignalFlowData> preview;
    JxArray<KaSFDropZone> zones;
    JxArray<KaSignalFlowData::MoveOperation> ops;
    int step = 0;
    for (auto _ : state) {
        // A new hover target each step: alternately before slot 1 and after slot 8.
        const int x = (step++ & 1) ? 180 : 880;
        f.view->setPreviewData(nullptr);
        preview.reset(f.real.clone());
        preview->rebuildChain();
        f.view->setPreviewData(preview.get());
        f.view->buildDropZones(dragged, zones);
        const KaSFDropZone* hit = nullptr;
        for (uint32_t i = 0; i < zones.count() && !hit; ++i)
            if (zones.at(i).left - 1 <= x && x < zones.at(i).right + 1) hit = &zones.at(i);
        if (!hit || hit->type == 0) {
            state.SkipWithError("no zone");
            break;
        }
        KaSignalFlowData::SFObj* obj = hit->target;
        preview->moveBlock(obj, hit->slot, hit->type == 2);
        preview->computeMoves(&f.real, obj, ops);
        std::unique_ptr<KaSignalFlowData> replay(f.real.clone());
        replay->rebuildChain();
        for (uint32_t i = 0; i < ops.count(); ++i)
            if (!replay->moveBlock(replay->find(ops.at(i).key), ops.at(i).slot, !ops.at(i).after)) break;
        f.view->setPreviewData(replay.get());
        preview = std::move(replay);
        f.view->layoutItems(true, true);
    }
    f.view->setPreviewData(nullptr);
}
BENCHMARK(BM_DragOverStep)->Unit(benchmark::kMicrosecond);

void BM_SignalFlowRepaint(benchmark::State& state) {
    Flow f;
    f.view->blockItem(3)->setSelected();
    for (auto _ : state) f.port.paintAll();
}
BENCHMARK(BM_SignalFlowRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
