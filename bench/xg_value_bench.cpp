// Value widgets on the off-screen port (antialiased, pinned fonts): a slider
// value set with redraw inside three stacked rounded panels, and opening a
// 50-item menu with submenus (measure, placement and first paint).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "xg/graphics/XGDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGSliderWidget.h"

namespace {

// Times two redraw paths on an off-screen port: a slider changing value beneath nested rounded
// panels, and a long menu being measured and opened. Widgets, items and the first window paint are
// prepared before the loops. The slider loop steps through its range so that the value changes in
// each pass. The menu loop reuses one menu object and closes it with the clock paused, so that the
// next pass can open it again.
const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    return XGStartGdiplus();
}();

const XGFont kSans("DejaVu Sans", 0, 0);
const XGColor kText{0xe8, 0xe8, 0xea, 255}, kBack{0x20, 0x22, 0x26, 255}, kSel{0x3a, 0x6e, 0xd0, 255};

void BM_SliderSetValueInRoundedPanels(benchmark::State& state) {
    xgtesting::OffscreenPort port(600, 400);
    XGWidget* parent = port.rootWidget();
    // Each panel becomes the parent of the next, so the slider added afterwards sits in the
    // innermost one. The last two rectangle values shrink by 40 per level (560 and 360, 520 and
    // 320, 480 and 280), and the red part of the fill goes 40, 70, 100, which makes the levels
    // distinguishable.
    for (int i = 0; i < 3; ++i) {
        auto* panel = new XGPanelWidget(10 + i, XGRect{10, 10, 560 - 40 * i, 360 - 40 * i},
                                        XGColor{uint8_t(40 + 30 * i), 0x40, 0x50, 255}, nullptr);
        panel->setCornerRadius(8, false);
        parent->addChild(panel, false);
        parent = panel;
    }
    auto* slider = new XGSliderWidget(1, XGRect{20, 20, 240, 44}, nullptr, nullptr, XGPoint{4, 8}, XGPoint{10, 12},
                                      200, false);
    slider->setThumbSize(XGSize{8, 16}, XGPoint{4, 8}, false);
    slider->setThumbColor(kSel, false);
    slider->setBackgroundColor(kBack, false);
    slider->setRange(0, 1000, false);
    parent->addChild(slider, false);
    // The pieces above were all added without redraw; this paints them once, so the loop measures
    // updates of a window already drawn.
    port.paintAll();
    int v = 0;
    for (auto _ : state) {
        // The modulus is the number of values in the range 0 to 1000. As 1001 = 7 * 143, the value
        // climbs 7, 14 up to 994, then returns to 0 after 143 steps. It never repeats from one
        // pass to the next, so setValue always has a change to draw.
        v = (v + 7) % 1001;
        slider->setValue(v, kXGNotifyValueByProgram, true);
    }
    state.SetLabel("setValue with redraw, three rounded panels deep");
}
BENCHMARK(BM_SliderSetValueInRoundedPanels)->Unit(benchmark::kMicrosecond);

void BM_OpenMenuOfFiftyWithSubmenus(benchmark::State& state) {
    xgtesting::OffscreenPort port(800, 600);
    port.paintAll();
    XGPopupMenuWidget menu(XGPopupMenuWidget::MENUPARAMS{1, 100, 0, 18, 3, kSans, 12, kText, kBack, kBack, kText});
    for (int i = 0; i < 50; ++i) {
        // Items 9, 19, 29, 39 and 49 carry submenus.
        const bool sub = i % 10 == 9;
        auto* item = menu.addItem(-1, ("Amp model number " + std::to_string(i)).c_str(), i, nullptr,
                                  sub ? XGPopupMenuWidget::kItemSubmenu : 0);
        // The submenu pointer is used just for items added with kItemSubmenu. The eight variants
        // get values such as 9000 to 9007, well clear of the 0 to 49 used by the main rows.
        if (sub)
            for (int k = 0; k < 8; ++k) item->submenu->addItem(-1, "Variant", 1000 * i + k, nullptr, 0);
        // Checks eight items, 0 to 49 in steps of 7. The loop counter serves as the item index
        // because items are appended in order.
        if (i % 7 == 0) menu.setItemChecked(i, true);
    }
    for (auto _ : state) {
        // Measuring comes before placement and is repeated in each pass, so its cost is part of
        // the result.
        menu.measureItems(80);
        menu.popup(port.rootWidget(), nullptr, XGPoint{20, 20}, 0, 0, 0, 25);
        state.PauseTiming();
        // The layer opened by popup is closed before the next pass opens the same menu, and the
        // closing is not timed.
        port.rootWidget()->closeModalLayer(true);
        state.ResumeTiming();
    }
    state.SetLabel("measure, place and first paint of 50 rows");
}
BENCHMARK(BM_OpenMenuOfFiftyWithSubmenus)->Unit(benchmark::kMicrosecond);

}  // namespace
