#pragma once

// Timing helpers shared by the benchmarks that report percentiles.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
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

}  // namespace benchstats
