// The editor's models and widgets on the off-screen port (pinned fonts):
// the model catalogue read from the resources and checked against a unit
// that knows every model, the availability of every model for a block, a
// full paint of the 128-preset list with banks, the drag picture of five
// presets, and the main layout built through the editor's widget factory.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "editor/models/KaModelCatalog.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "edlib/testing/NullEditorLibrarian.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"

namespace {

const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    return XGStartGdiplus();
}();

// A unit that knows every model and fits every model into every block.
class KnowsAll : public NullEditorLibrarian {
public:
    int32_t getModelInfo(const JxVariant&, JxVariant& out) override {
        out.makeDictionary();
        return 0;
    }
    int32_t canSetParamValue(const JxParamEdit&) override { return 0; }
};

void BM_CatalogLoadAndCheck(benchmark::State& state) {
    KnowsAll unit;
    for (auto _ : state) {
        KaModelCatalog* catalog = KaModelCatalog::create(JxString(KASMO_SOURCE_DIR "/res"));
        catalog->validateModels(&unit);
        benchmark::DoNotOptimize(catalog->findModel(JxString("None")));
        delete catalog;
    }
    state.SetLabel("read, parse, build, validate every model");
}
BENCHMARK(BM_CatalogLoadAndCheck)->Unit(benchmark::kMicrosecond);

void BM_CatalogAvailability(benchmark::State& state) {
    KnowsAll unit;
    KaModelCatalog* catalog = KaModelCatalog::create(JxString(KASMO_SOURCE_DIR "/res"));
    for (auto _ : state) catalog->updateAvailability(&unit, JxString("block3"));
    delete catalog;
}
BENCHMARK(BM_CatalogAvailability)->Unit(benchmark::kMicrosecond);

struct PresetList {
    xgtesting::OffscreenPort port{320, 700};
    KaLibrarianListBox* list = new KaLibrarianListBox(XGFourCC("plst"));
    PresetList() {
        list->setFrame(XGRect{0, 0, 320, 700}, false);
        list->setColors(XGColor{0xe8, 0xe8, 0xea, 255}, XGColor{}, XGColor{0x1d, 0x1f, 0x23, 255},
                        XGColor{0x27, 0x2a, 0x30, 255}, XGColor{0x4c, 0x9f, 0xfe, 255}, XGColor{}, XGColor{0x6b, 0x70, 0x78, 255},
                        false, false);
        list->setRowHeight(20, false);
        list->setLeftMargin(40, false);
        for (int i = 0; i < 128; ++i) list->insertItem(-1, ("Preset " + std::to_string(i)).c_str(), i, 1, 0, false);
        list->setCurrentItemIndex(5);
        port.rootWidget()->addChild(list, false);
        port.paintAll();
    }
};

void BM_PresetListPaint(benchmark::State& state) {
    PresetList w;
    for (auto _ : state) w.list->invalidate();
    state.SetLabel("35 rows with numbers, banks and the playing mark");
}
BENCHMARK(BM_PresetListPaint)->Unit(benchmark::kMicrosecond);

void BM_DragPicture(benchmark::State& state) {
    PresetList w;
    XGDragData data;
    for (int32_t row = 3; row < 8; ++row) data.add(XGFourCC("lbpr"), &row, sizeof row, 0, 0);
    for (auto _ : state) {
        XGImage* picture = w.list->makeDragPicture(&data);
        if (picture) picture->release();
    }
}
BENCHMARK(BM_DragPicture)->Unit(benchmark::kMicrosecond);

void BM_MainLayoutThroughFactory(benchmark::State& state) {
    KaWidgetFactory factory(JxString(KASMO_SOURCE_DIR "/res/xgscripts"));
    for (auto _ : state) {
        int32_t status = 0;
        XGWidget* main = factory.loadLayout("main.xml", nullptr, &status);
        benchmark::DoNotOptimize(main);
        delete main;
    }
}
BENCHMARK(BM_MainLayoutThroughFactory)->Unit(benchmark::kMicrosecond);

}  // namespace
