// The preset form's cost: a preset of ten blocks written as the unit's form
// and read back, and a setlist's worth (128 presets) of the same. Each
// benchmark first checks the written bytes against stored digests. Pinned to
// one CPU for figures worth comparing:
//
//   taskset -c 3 ./preset_form_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdio>

#include "TenBlockPreset.h"

namespace {

using namespace tenblock;

// 64-bit FNV-1a of the form's bytes.
uint64_t digest(const JxBuffer& form) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < form.length(); ++i) h = (h ^ form.data()[i]) * 0x100000001B3ull;
    return h;
}

// The forms of the ten-block preset and of the preset read back from it, as
// the converter wrote them before it was made faster: a faster one must
// write the same bytes.
constexpr uint64_t kFormDigest = 0xBB5CCECAC4237854ull;
constexpr uint64_t kReadBackDigest = 0x65A751278A73FD6Bull;

bool checkForms() {
    JxKasmoPreset preset = tenBlockPreset();
    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 0, &catalogue().defs);
    const KasmoDeviceInfo info = deviceInfo();
    JxBuffer form, again;
    JxVariant meta;
    if (KasmoPresetForm(preset).toDeviceForm(&info, form, meta) != 0) return false;
    if (KasmoPresetForm(back).fromDeviceForm(&info, form.data(), form.length(), true) != 0) return false;
    if (KasmoPresetForm(back).toDeviceForm(&info, again, meta) != 0) return false;
    std::printf("form %u bytes, digest %016llx; read back and written again %u bytes, digest %016llx\n",
                form.length(), static_cast<unsigned long long>(digest(form)), again.length(),
                static_cast<unsigned long long>(digest(again)));
    return digest(form) == kFormDigest && digest(again) == kReadBackDigest;
}

bool formsUnchanged() {
    static const bool unchanged = checkForms();
    return unchanged;
}

void roundTrip(JxKasmoPreset& preset, JxKasmoPreset& back, const KasmoDeviceInfo& info, benchmark::State& state) {
    JxBuffer form;
    JxVariant meta;
    if (KasmoPresetForm(preset).toDeviceForm(&info, form, meta) != 0) state.SkipWithError("write");
    if (KasmoPresetForm(back).fromDeviceForm(&info, form.data(), form.length(), true) != 0)
        state.SkipWithError("read");
}

void BM_PresetFormRoundTrip(benchmark::State& state) {
    if (!formsUnchanged()) state.SkipWithError("the forms' bytes changed");
    JxKasmoPreset preset = tenBlockPreset();
    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 0, &catalogue().defs);
    const KasmoDeviceInfo info = deviceInfo();
    for (auto _ : state) roundTrip(preset, back, info, state);
}
BENCHMARK(BM_PresetFormRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SetlistOf128(benchmark::State& state) {
    if (!formsUnchanged()) state.SkipWithError("the forms' bytes changed");
    JxKasmoPreset preset = tenBlockPreset();
    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 0, &catalogue().defs);
    const KasmoDeviceInfo info = deviceInfo();
    for (auto _ : state)
        for (int i = 0; i < 128; ++i) roundTrip(preset, back, info, state);
}
BENCHMARK(BM_SetlistOf128)->Unit(benchmark::kMillisecond);

}  // namespace
