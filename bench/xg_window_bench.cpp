// The window port on a real window, under a virtual display of its own:
// the process's CPU time while a 1200 x 800 window idles with its 1 ms tick
// running the blocking message loop (user + system time over 10 s of wall
// time, as a share of one core) beside the same figure for bare 1 ms sleeps,
// and the paint that copies a whole window from the back buffer to the
// window.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/core/XGRuntime.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPortHWND.h"

namespace win = platform::window;

namespace {

struct Fixture {
    win::WindowHandle window = nullptr;
    XGWindowPortHWND* port = nullptr;
    XGRootWidget* root = nullptr;
    bool ok = false;

    Fixture() {
        ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
        if (!win::testing::ensureDisplay()) return;
        XGInitialize(nullptr, 0);
        win::WindowDesc d;
        d.clientWidth = 1200;
        d.clientHeight = 800;
        window = win::createWindow(d);
        root = XGAttachWindow(window);
        port = XGWindowPortHWND::fromWindow(window);
        if (root == nullptr || port == nullptr) return;
        root->setBackgroundColor(XGColor{0x1d, 0x1f, 0x23, 255}, false);
        for (int i = 0; i < 40; ++i) {
            auto* p = new XGPanelWidget(i + 1, XGRect{20 + (i % 8) * 145, 20 + (i / 8) * 150, 150 + (i % 8) * 145,
                                                      150 + (i / 8) * 150},
                                        XGColor{uint8_t(40 + i * 4), 0x42, 0x4b, 255}, nullptr);
            p->setCornerRadius(4, false);
            root->addChild(p, false);
        }
        root->setVisible(true, false);
        win::showWindow(window, true);
        root->invalidate();
        win::runUntil([] { return false; }, 300);
        ok = true;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The floor of this machine for the figure below (run first, before any
// window exists): a thread that only sleeps 1 ms at a time, measured the
// same way (on a virtual machine a wake-up alone can cost several per cent
// of a core at 1000 a second).
void BM_BareMillisecondSleeps(benchmark::State& state) {
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_percent"] = 100.0 * (cpuSeconds() - cpu0) / wall;
    }
}
BENCHMARK(BM_BareMillisecondSleeps)->Iterations(1)->Unit(benchmark::kSecond);

// Hears every tick and does nothing with it: keeps the port's 1 ms clock running.
struct IdleListener : IXGTimerReceiver {
    void onTimer(uint32_t) override {}
};

// Share of one core used while idle, with the port's tick running (a
// listener) or not; the figure is the counter "cpu_percent". The loop is
// ended by a window timer of its own: with nothing listening the port's
// clock stops and nothing else would wake the loop.
void idleTenSeconds(benchmark::State& state, bool ticking) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no X display");
        return;
    }
    IdleListener listener;
    if (ticking) f.root->setTimerReceiver(&listener, true);
    constexpr uint32_t kEndTimer = 77;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        win::setTimer(f.window, kEndTimer, 10050);
        // Wall time on purpose: this measures what ten real seconds cost.
        win::runMessageLoop([&] { return std::chrono::steady_clock::now() - t0 >= std::chrono::seconds(10); });
        win::killTimer(f.window, kEndTimer);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_percent"] = 100.0 * (cpuSeconds() - cpu0) / wall;
    }
    if (ticking) f.root->setTimerReceiver(&listener, false);
}

void BM_IdleWindowWithTick(benchmark::State& state) { idleTenSeconds(state, true); }
BENCHMARK(BM_IdleWindowWithTick)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleWindowNothingListening(benchmark::State& state) { idleTenSeconds(state, false); }
BENCHMARK(BM_IdleWindowNothingListening)->Iterations(1)->Unit(benchmark::kSecond);



// Times the paint message of a whole-window update: the copy of 1200 x 800
// pixels from the back buffer into the window.
std::chrono::steady_clock::duration gPaintTime{};
int gPaints = 0;
win::WindowProc gPortProc = nullptr;
intptr_t timingProc(win::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (m != win::kMsgPaint) return win::callWindowProc(gPortProc, w, m, wp, lp);
    const auto t0 = std::chrono::steady_clock::now();
    intptr_t r = win::callWindowProc(gPortProc, w, m, wp, lp);
    gPaintTime = std::chrono::steady_clock::now() - t0;
    ++gPaints;
    return r;
}

void BM_FullWindowPaint(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no X display");
        return;
    }
    gPortProc = win::setWindowProc(f.window, timingProc);
    for (auto _ : state) {
        const int before = gPaints;
        f.port->invalidateRect(nullptr);
        win::runMessageLoop([&] { return gPaints != before; });
        state.SetIterationTime(std::chrono::duration<double>(gPaintTime).count());
    }
    win::setWindowProc(f.window, gPortProc);
    state.counters["pixels"] = 1200.0 * 800.0;
}
BENCHMARK(BM_FullWindowPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
