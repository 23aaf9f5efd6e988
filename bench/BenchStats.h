#pragma once

// Timing helpers shared by the benchmarks that report percentiles.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchstats {

using Clock = std::chrono::steady_clock;

inline double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The calling thread's CPU time, in microseconds.
inline double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The value below which the share p of v lies (0 for none).
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Counters <name>_p50_us and <name>_p99_us.
inline void reportP50P99(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
    state.counters[name + "_p50_us"] = percentile(v, 0.50);
    state.counters[name + "_p99_us"] = percentile(v, 0.99);
}

// The goals a bench states. Each figure is kept under its goal's name (the
// median when repetitions give several) and printed beside the goal when the
// run ends; runWithGoals exits 1 when one is missed.
class Goals {
public:
    static Goals& instance() {
        static Goals goals;
        return goals;
    }
    // value must stay below limit, or at most limit when inclusive.
    void check(const std::string& name, double value, double limit, const char* unit, bool inclusive = false) {
        Row& r = rows_[name];
        r.values.push_back(value);
        r.limit = limit;
        r.unit = unit;
        r.inclusive = inclusive;
    }
    bool print() const {
        bool met = true;
        if (!rows_.empty()) std::printf("\n");
        for (const auto& [name, r] : rows_) {
            std::vector<double> v = r.values;
            std::sort(v.begin(), v.end());
            const double x = v[v.size() / 2];
            const bool ok = r.inclusive ? x <= r.limit : x < r.limit;
            std::printf("%-40s %10.3f %s  (goal: %s %g %s)%s\n", name.c_str(), x, r.unit,
                        r.inclusive ? "at most" : "under", r.limit, r.unit, ok ? "" : "  MISSED");
            met = met && ok;
        }
        return met;
    }

private:
    struct Row {
        std::vector<double> values;
        double limit = 0;
        const char* unit = "";
        bool inclusive = false;
    };
    std::map<std::string, Row> rows_;
};

inline int runWithGoals(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return Goals::instance().print() ? 0 : 1;
}

}  // namespace benchstats
