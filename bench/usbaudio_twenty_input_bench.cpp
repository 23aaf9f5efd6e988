// The twenty-input family's quantum: six high-speed milliseconds of 20
// capture and 2 playback channels through processQuantum (decode, watchdog,
// packet lengths, playback encoding; no client running, so no conversion),
// as CPU per millisecond of audio per channel (goal: under 2 us).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "drivers/usbaudio/TwentyInputBspDevice.h"
#include "platform/kernel/KernelSim.h"

static void BM_TwentyInputQuantum(benchmark::State& state) {
    auto family = std::make_unique<usbaudio::TwentyInputBspDevice>(nullptr);
    constexpr uint32_t kPackets = 48, kFrames = 6, kPacketRoom = 7 * 60;
    std::vector<uint8_t> urbBytes(96 + 12 * kPackets);
    std::vector<uint8_t> in(kPackets * kPacketRoom), out(kPackets * 7 * 6);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 7);
    }
    usbaudio::TransferSlot slot{};
    slot.in.urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
    slot.in.buffer = in.data();
    slot.in.bufferLength = static_cast<uint32_t>(in.size());
    slot.out.buffer = out.data();
    slot.out.bufferLength = static_cast<uint32_t>(out.size());
    slot.in.urb->NumberOfPackets = kPackets;
    for (uint32_t p = 0; p < kPackets; ++p) {
        slot.in.urb->IsoPacket[p].Offset = p * kPacketRoom;
        slot.in.urb->IsoPacket[p].Length = kFrames * 60;
    }
    family->setStreamState(usbaudio::StreamStreaming);
    for (auto _ : state) {
        family->processQuantum(&slot, false);
        // The engine takes the quantum's playback lengths as it submits.
        for (uint32_t p = 0; p < kPackets; ++p) {
            benchmark::DoNotOptimize(family->outPacketLength());
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds of CPU per millisecond of audio per channel: six milliseconds
    // of 22 channels an iteration.
    state.counters["per_ms_per_channel"] = benchmark::Counter(
        6.0 * 22.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    family.reset();
    platform::kernel::takeViolations();
}
BENCHMARK(BM_TwentyInputQuantum)->Repetitions(9)->ReportAggregatesOnly(true);
