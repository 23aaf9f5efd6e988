// The driver simulation's costs: a device-control request the driver
// completes at once (goal: median at most 5 us), and one clock event, a
// timer expiry whose DPC runs on the thread that steps the clock (goal:
// under 2 us), beside a set-and-wait of an event on one thread.

#include <benchmark/benchmark.h>

#include <atomic>

#include "TestDriverCodes.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/wdf/WdfHost.h"

namespace clk = platform::clock;
namespace dio = platform::deviceio;

static void BM_DeviceIoControlCompletedAtOnce(benchmark::State& state) {
    platform::wdf::DriverHost host;
    if (!NT_SUCCESS(host.load(KASMO_TEST_DRIVER))) {
        state.SkipWithError("driver not loaded");
        return;
    }
    platform::wdf::DeviceDescription d;
    d.node.instanceId = "USB\\VID_0E41&PID_4247\\BENCH";
    WDFDEVICE device;
    host.addDevice(d, &device);
    host.start(device);
    HANDLE h = dio::CreateFileA(host.interfacePaths(device).at(0).c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0,
                                nullptr);
    uint8_t in[16] = {1, 2, 3}, out[16];
    dio::DWORD returned;
    for (auto _ : state) {
        dio::DeviceIoControl(h, testdriver::kEcho, in, sizeof in, out, sizeof out, &returned, nullptr);
        benchmark::DoNotOptimize(out);
    }
    dio::CloseHandle(h);
    host.unload();
}
BENCHMARK(BM_DeviceIoControlCompletedAtOnce)->Repetitions(9)->ReportAggregatesOnly(true);

static void BM_TimerDpcPerClockStep(benchmark::State& state) {
    clk::installManual();
    platform::kernel::startDispatchWorkers(static_cast<unsigned>(state.range(0)));
    std::atomic<long> runs{0};
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID c, PVOID, PVOID) { ++*static_cast<std::atomic<long>*>(c); }, &runs);
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    due.QuadPart = -10000;  // 1 ms, then every millisecond
    KeSetTimerEx(&timer, due, 1, &dpc);
    for (auto _ : state) {
        clk::advanceMs(1);  // runs the DPC on this thread; the idle workers sleep on
    }
    KeCancelTimer(&timer);
    state.counters["dpcs"] = static_cast<double>(runs.load());
    platform::kernel::stopDispatchWorkers();
    clk::installReal();
}
BENCHMARK(BM_TimerDpcPerClockStep)->Arg(1)->Arg(2)->Repetitions(5)->ReportAggregatesOnly(true);

// One clock event without a thread switch: the only simulation thread waits
// 1 ms and the discrete clock jumps to its deadline.
static void BM_DiscreteClockEventOneThread(benchmark::State& state) {
    clk::installDiscrete();
    {
        clk::SimulationThread self;
        LARGE_INTEGER interval;
        interval.QuadPart = -10000;
        for (auto _ : state) {
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }
    clk::installReal();
}
BENCHMARK(BM_DiscreteClockEventOneThread)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_EventSetAndWaitOnOneThread(benchmark::State& state) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    LARGE_INTEGER poll;
    poll.QuadPart = 0;
    for (auto _ : state) {
        KeSetEvent(&event, 0, FALSE);
        benchmark::DoNotOptimize(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll));
    }
}
BENCHMARK(BM_EventSetAndWaitOnOneThread)->Repetitions(5)->ReportAggregatesOnly(true);
