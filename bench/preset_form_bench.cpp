// The preset form's cost: a preset of ten blocks written as the unit's form
// and read back (goal: under 60 us), and a setlist's worth (128 presets) of
// the same (goal: under 8 ms). Each benchmark first checks the written bytes
// against stored digests. The goals are checked on CPU time, from the medians
// when run with repetitions; the program exits non-zero when one is missed.
// Pinned to one CPU for figures worth comparing:
//
//   taskset -c 3 ./preset_form_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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

// Keeps each benchmark's CPU time per iteration in microseconds: the median
// of its repetitions, or its one run without repetitions.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            const double us = r.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    times_[name] = us;
                    fromMedian_[name] = true;
                }
            } else if (!fromMedian_[name]) {
                times_[name] = us;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints each measured time beside its goal; false when one is missed.
    bool printGoals() const {
        const struct {
            const char* name;
            double limitUs;
        } goals[] = {{"BM_PresetFormRoundTrip", 60.0}, {"BM_SetlistOf128", 8000.0}};
        bool met = true;
        std::printf("\n");
        for (const auto& g : goals) {
            const auto t = times_.find(g.name);
            if (t == times_.end()) continue;
            const bool ok = t->second < g.limitUs;
            std::printf("%-24s %10.1f us  (goal: under %.0f us)%s\n", g.name, t->second, g.limitUs,
                        ok ? "" : "  MISSED");
            met = met && ok;
        }
        return met;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> fromMedian_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.printGoals() && formsUnchanged();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
