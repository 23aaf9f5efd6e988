// The preset form's cost: a preset of ten blocks written as the unit's form
// and read back, and a setlist's worth (128 presets) of the same. Pinned to
// one CPU for figures worth comparing:
//
//   taskset -c 3 ./preset_form_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "TenBlockPreset.h"

namespace {

using namespace tenblock;

void roundTrip(JxKasmoPreset& preset, JxKasmoPreset& back, const KasmoDeviceInfo& info, benchmark::State& state) {
    JxBuffer form;
    JxVariant meta;
    if (KasmoPresetForm(preset).toDeviceForm(&info, form, meta) != 0) state.SkipWithError("write");
    if (KasmoPresetForm(back).fromDeviceForm(&info, form.data(), form.length(), true) != 0)
        state.SkipWithError("read");
}

void BM_PresetFormRoundTrip(benchmark::State& state) {
    JxKasmoPreset preset = tenBlockPreset();
    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 0, &catalogue().defs);
    const KasmoDeviceInfo info = deviceInfo();
    for (auto _ : state) roundTrip(preset, back, info, state);
}
BENCHMARK(BM_PresetFormRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SetlistOf128(benchmark::State& state) {
    JxKasmoPreset preset = tenBlockPreset();
    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 0, &catalogue().defs);
    const KasmoDeviceInfo info = deviceInfo();
    for (auto _ : state)
        for (int i = 0; i < 128; ++i) roundTrip(preset, back, info, state);
}
BENCHMARK(BM_SetlistOf128)->Unit(benchmark::kMillisecond);

}  // namespace
