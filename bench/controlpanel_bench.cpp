// The control panel's costs on the real-time clock:
// - painting a 10-segment, 200-pixel meter with Cairo into an image surface
//   (goal: at most 50 us);
// - `load` of the Driver page for a unit through the simulation: the
//   installed Vuvizuvivi and its back-end, the USB audio driver on the
//   simulated Kasmo (goal: at most 1 ms);
// - the main dialog under Xvfb, from its creation to its pixels on screen,
//   with the simulated unit listed (goal: at most 300 ms).

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>

#include "DriverOnUnit.h"
#include "Fakes.h"
#include "controlpanel/DriverPage.h"
#include "controlpanel/MainDialog.h"
#include "controlpanel/MavlinDevice.h"
#include "controlpanel/Meter.h"
#include "controlpanel/MeterWindow.h"
#include "platform/clock/Clock.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

static void BM_MeterPaint10Segments200Px(benchmark::State& state) {
    controlpanel::MeterState meter;
    meter.value = 8;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 16);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        controlpanel::paintMeter(cr, 200, 16, meter, 0xF0F0F0);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_MeterPaint10Segments200Px);

static void BM_DriverPageLoadThroughSimulation(benchmark::State& state) {
    DriverOnUnit rig;
    if (!rig.started()) {
        state.SkipWithError("the simulated unit did not start");
        return;
    }
    controlpanel::MavlinDeviceBag bag;
    if (bag.count() != 1) {
        state.SkipWithError("the unit is not listed");
        return;
    }
    controlpanel::MavlinDevice device(bag.library(), *bag.record(0));
    cp_test::FakeHost host;
    host.page.bindControls();
    host.device = &device;
    for (auto _ : state) host.page.load();
    if (host.ctrl(controlpanel::driverpage::kAsioBits).selectedData() == 0) state.SkipWithError("nothing loaded");
}
BENCHMARK(BM_DriverPageLoadThroughSimulation)->Unit(benchmark::kMicrosecond);

static void BM_MainDialogOpenToFirstPaint(benchmark::State& state) {
    if (!platform::window::testing::ensureDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    DriverOnUnit rig;
    if (!rig.started()) {
        state.SkipWithError("the simulated unit did not start");
        return;
    }
    namespace pw = platform::window;
    for (auto _ : state) {
        controlpanel::JxMainDialog dialog(nullptr, nullptr, 16967);
        if (dialog.createModeless(true, nullptr, nullptr) != 0) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        std::vector<uint32_t> pixels;
        pw::runUntil([&] {
            return platform::dialogs::isWindowShown(dialog.windowHandle()) &&
                   pw::readWindowPixels(dialog.windowHandle(), pw::Rect{0, 0, 8, 8}, &pixels);
        }, 5000);
        state.PauseTiming();
        dialog.endDialog(2);
        pw::processPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainDialogOpenToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);
