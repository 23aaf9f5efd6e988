// The twenty-input family's quantum: six high-speed milliseconds of 20
// capture and 2 playback channels through processQuantum (decode, watchdog,
// packet lengths, playback encoding; no client running, so no conversion),
// as CPU per millisecond of audio per channel (goal: under 2 us).

#include <benchmark/benchmark.h>

#include <memory>

#include "IsoTransferSlot.h"
#include "drivers/usbaudio/TwentyInputBspDevice.h"
#include "platform/kernel/KernelSim.h"

static void BM_TwentyInputQuantum(benchmark::State& state) {
    auto family = std::make_unique<usbaudio::TwentyInputBspDevice>(nullptr);
    constexpr uint32_t kPackets = 48, kFrames = 6, kPacketRoom = 7 * 60;
    IsoTransferSlot quantum(kPackets, kPacketRoom, kFrames * 60, kPackets * 7 * 6);
    family->setStreamState(usbaudio::StreamStreaming);
    for (auto _ : state) {
        family->processQuantum(&quantum.slot, false);
        // The engine takes the quantum's playback lengths as it submits.
        for (uint32_t p = 0; p < kPackets; ++p) {
            benchmark::DoNotOptimize(family->outPacketLength());
        }
        benchmark::DoNotOptimize(quantum.out.data());
    }
    // Seconds of CPU per millisecond of audio per channel: six milliseconds
    // of 22 channels an iteration.
    state.counters["per_ms_per_channel"] = benchmark::Counter(
        6.0 * 22.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    family.reset();
    platform::kernel::takeViolations();
}
BENCHMARK(BM_TwentyInputQuantum)->Repetitions(9)->ReportAggregatesOnly(true);
