// The USB audio driver's stereo converters: one channel pair per call at a
// quantum of 48 and 336 frames, in ns per output frame; and configuring the
// 20 converters of one client kind.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/usbaudio/Converter.h"

namespace {

using usbaudio::AudioFormat;
using usbaudio::SampleRateConverter;

// Fields not set here stay zero. 24 bits give 3 bytes a sample, so the samples are packed.
AudioFormat format(float rate, uint32_t bits) {
    AudioFormat f{};
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    f.bytesPerSample = bits / 8;
    return f;
}

// args: input rate, output rate, input bits, output bits, frames, silence
void BM_Convert(benchmark::State& state) {
    const auto inRate = static_cast<float>(state.range(0));
    const auto outRate = static_cast<float>(state.range(1));
    const auto inBits = static_cast<uint32_t>(state.range(2));
    const auto outBits = static_cast<uint32_t>(state.range(3));
    const auto frames = static_cast<uint32_t>(state.range(4));
    const bool silence = state.range(5) != 0;
    auto conv = std::make_unique<SampleRateConverter>();
    conv->configure(format(inRate, inBits), format(outRate, outBits));
    // Four bytes a frame is room for either width; at 24 bits 48 frames fill only 144 of the 192
    // bytes.
    std::vector<uint8_t> a(frames * 4), b(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = silence ? 0.0 : 0.5 * std::sin(i * 0.07);
        if (inBits == 32) {
            const auto f = static_cast<float>(v);
            std::memcpy(&a[4 * i], &f, 4);
            std::memcpy(&b[4 * i], &f, 4);
        } else if (inBits == 24) {
            // Half amplitude keeps the value within about 4194303 either way, well inside 24 bits.
            const auto x = static_cast<int32_t>(v * 8388607);
            for (int k = 0; k < 3; ++k) {
                // Stores the low byte first: 4194303 becomes FF FF 3F.
                a[3 * i + k] = b[3 * i + k] = static_cast<uint8_t>(x >> (8 * k));
            }
        }
    }
    // 32 bytes for each input frame is ample: doubling the rate at 24 bits needs about 6.
    std::vector<uint8_t> da(frames * 4 * 8), db(frames * 4 * 8);
    uint64_t out = 0;
    for (auto _ : state) {
        uint32_t m = 0;
        conv->convert(a.data(), b.data(), frames, da.data(), db.data(), m);
        benchmark::DoNotOptimize(da.data());
        // Adds up what each call reports, because the count can't be the same every time: 48
        // frames from 44100 to 48000 come to about 52.2.
        out += m;
    }
    // The inverted rate is seconds per output frame: a million frames in 0.01 s show as 10n.
    state.counters["ns_per_output_frame"] =
        benchmark::Counter(static_cast<double>(out), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void converterArgs(benchmark::internal::Benchmark* b) {
    for (int64_t frames : {48, 336}) {
        b->Args({44100, 48000, 24, 24, frames, 0});
        b->Args({44100, 48000, 24, 24, frames, 1});
        b->Args({48000, 96000, 24, 24, frames, 0});
        b->Args({48000, 48000, 32, 24, frames, 0});  // width change
        b->Args({48000, 48000, 24, 24, frames, 0});  // passthrough
    }
}
BENCHMARK(BM_Convert)->Apply(converterArgs);

void BM_Configure20(benchmark::State& state) {
    // Built before the loop, so only configure is timed. From the second iteration on, each call
    // configures a converter that has been configured before.
    std::vector<std::unique_ptr<SampleRateConverter>> convs;
    for (int i = 0; i < 20; ++i) {
        convs.push_back(std::make_unique<SampleRateConverter>());
    }
    for (auto _ : state) {
        for (auto& c : convs) {
            benchmark::DoNotOptimize(c->configure(format(44100, 24), format(48000, 24)));
        }
    }
}
BENCHMARK(BM_Configure20)->Unit(benchmark::kMillisecond);

}  // namespace
