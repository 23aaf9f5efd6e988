// Preset and impulse-response transfers through the Librarian service against
// the zero-latency simulated unit (host-side cost: packing, the transport,
// the unit's model and the reply's decoding), each beside the bound a real
// link's credit window sets: one 4096-byte window per 10 ms credit tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/KasmoLibrarianService.h"
#include "services/testing/FakeDevicePort.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

namespace {

// Measures the host cost of moving presets and impulse responses through the service, without a
// real link. Each benchmark builds its own Bench, whose constructor joins port and endpoint in
// both directions, adds a setlist and opens the service. The resulting ok flag is checked inside
// the timed loops, so a failed open ends the run as an error instead of giving a time. After its
// loop each benchmark calls creditBound, which puts the theoretical link time beside the measured
// one. Members are declared in dependency order: unit needs endpoint, and service needs port.
struct Bench {
    FakeDevicePort port;
    simunit::ServiceEndpoint endpoint{2};
    simunit::LibrarianUnit unit{endpoint, nullptr};
    KasmoLibrarianService service{nullptr, &port, 0x210007, 1, 0};
    bool ok = false;
    Bench() {
        // Bytes the service sends through the port go to the endpoint, and the endpoint's replies
        // are pushed back into the port. Both must be connected before open(), which already talks
        // to the unit.
        port.setUnit([this](std::span<const uint8_t> b) { endpoint.feed(b); });
        endpoint.setSender([this](std::vector<uint8_t> b) { port.push(b); });
        unit.addSetlist("S", 4);
        ok = service.open() == 0;
    }
};

void creditBound(benchmark::State& state, uint64_t bytes) {
    state.counters["bytes"] = double(bytes);
    // Rounds up to whole windows, since a partly filled one still costs a tick: 16384 bytes give 4
    // windows and 40 ms, while 2048 bytes give 1 window and 10 ms.
    state.counters["credit_bound_ms"] = double((bytes + 4095) / 4096) * 10.0;
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

constexpr uint32_t kPresetBytes = 16 * 1024;

void BM_PresetWrite(benchmark::State& state) {
    Bench b;
    const JxBuffer form(std::vector<uint8_t>(kPresetBytes, 0x42).data(), kPresetBytes);
    for (auto _ : state) {
        if (!b.ok || b.service.writePreset(0, 1, form, nullptr, JxVariant(), false) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    creditBound(state, kPresetBytes);
}
BENCHMARK(BM_PresetWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PresetRead(benchmark::State& state) {
    Bench b;
    b.unit.setPreset(0, 1, "P", std::vector<uint8_t>(kPresetBytes, 0x42));
    JxString name;
    b.service.getPresetName(0, 1, name);
    for (auto _ : state) {
        JxBuffer out;
        bool isDefault = false;
        JxVariant info;
        if (!b.ok || b.service.readPreset(0, 1, out, isDefault, info) != 0 || out.length() != kPresetBytes) {
            state.SkipWithError("read failed");
            break;
        }
    }
    creditBound(state, kPresetBytes);
}
BENCHMARK(BM_PresetRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> deviceRecord(uint32_t frames, uint32_t channels) {
    // A 40-byte header (name at 0, frames at 32, channels at 36) precedes 4 bytes per sample, so
    // 512 mono frames make 2088 bytes.
    std::vector<uint8_t> r(40 + size_t(frames) * channels * 4, 0);
    std::memcpy(r.data(), "Bench", 5);
    std::memcpy(r.data() + 32, &frames, 4);
    std::memcpy(r.data() + 36, &channels, 4);
    for (size_t i = 40; i < r.size(); ++i) r[i] = uint8_t(i * 7);
    return r;
}

// Arguments: frames, channels.
void BM_ImpulseResponseWrite(benchmark::State& state) {
    Bench b;
    const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
    const auto record = deviceRecord(frames, channels);
    for (auto _ : state) {
        if (!b.ok || b.service.writeImpulseResponse(3, record.data(), uint32_t(record.size())) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // Counts sample bytes without the header: 2048 mono frames are 8192 bytes, exactly 2 windows,
    // where the extra 40 would round up to 3.
    creditBound(state, uint64_t(frames) * channels * 4);
}
BENCHMARK(BM_ImpulseResponseWrite)->Args({512, 1})->Args({2048, 1})->Args({2048, 2})->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ImpulseResponseRead(benchmark::State& state) {
    Bench b;
    const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
    const auto record = deviceRecord(frames, channels);
    // Fills slot 3 before timing starts, so the loop has a record to read back.
    if (b.service.writeImpulseResponse(3, record.data(), uint32_t(record.size())) != 0) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint32_t size = 0;
        if (b.service.readImpulseResponse(3, &out, nullptr, &size) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        // The buffer returned through out belongs to the caller, so each pass releases its own.
        std::free(out);
    }
    creditBound(state, uint64_t(frames) * channels * 4);
}
BENCHMARK(BM_ImpulseResponseRead)->Args({512, 1})->Args({2048, 1})->Args({2048, 2})->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
