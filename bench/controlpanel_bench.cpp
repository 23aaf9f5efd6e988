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
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Fakes.h"
#include "controlpanel/DriverPage.h"
#include "controlpanel/MainDialog.h"
#include "controlpanel/MavlinDevice.h"
#include "controlpanel/Meter.h"
#include "controlpanel/MeterWindow.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace {

namespace dio = platform::deviceio;
namespace fs = std::filesystem;
using namespace vuvizuvivi;

// The unit, the driver and the installed libraries for one benchmark.
class Rig {
public:
    Rig() {
        char pattern[] = "/tmp/vzbenchXXXXXX";
        data_ = mkdtemp(pattern);
        const fs::path folder = data_ / "Jexar/Vuvizuvivi";
        fs::create_directories(folder);
        fs::copy_file(KASMO_VUVIZUVIVI_MODULE, folder / vuvizuviviFileName());
        fs::copy_file(KASMO_BACKEND_MODULE, folder / fs::path(KASMO_BACKEND_MODULE).filename());
        fs::copy_file(KASMO_BACKEND_CONFIG, folder / "jxconfig_kasmo.xml");
        setenv("XDG_DATA_DIRS", data_.c_str(), 1);
        unit_ = std::make_unique<simunit::UnitUsbFace>(platform::usbsim::Speed::High, simunit::UnitUsbFace::kProductId,
                                                       48000);
        audio_ = std::make_unique<simunit::UnitAudioFace>(
            unit_->device(), simunit::UnitClock(48000, 0, platform::usbsim::Speed::High));
        unit_->plug(bus_);
        source_ = std::make_unique<platform::usbtarget::DeviceIoSource>(bus_);
        host_ = std::make_unique<platform::wdf::DriverHost>(2);
        if (!NT_SUCCESS(host_->load(KASMO_USBAUDIO_DRIVER))) return;
        platform::wdf::DeviceDescription d;
        for (const auto& n : dio::presentDevices()) {
            if (n.instanceId.find("USB\\VID_0E41&PID_") == 0) d.node = n;
        }
        if (!NT_SUCCESS(host_->addDevice(d, &device_)) || !NT_SUCCESS(host_->start(device_))) return;
        ready_ = true;
    }
    ~Rig() {
        host_->unload();
        host_.reset();
        source_.reset();
        audio_.reset();
        unit_.reset();
        bus_.stopScheduler();
        platform::kernel::stopDispatchWorkers();
        platform::usbtarget::releaseAll();
        platform::kernel::takeViolations();
        fs::remove_all(data_);
    }
    bool ready() const { return ready_; }

private:
    fs::path data_;
    platform::usbsim::Bus bus_;
    std::unique_ptr<simunit::UnitUsbFace> unit_;
    std::unique_ptr<simunit::UnitAudioFace> audio_;
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source_;
    std::unique_ptr<platform::wdf::DriverHost> host_;
    WDFDEVICE device_ = nullptr;
    bool ready_ = false;
};

}  // namespace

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
    Rig rig;
    if (!rig.ready()) {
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
    Rig rig;
    if (!rig.ready()) {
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
